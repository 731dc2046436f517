#include "invoicing/InvoiceLogo.h"

#include "host/ServerRoutes.h"
#include "platform/Text.h"

namespace kv {

std::string UploadedFileName(std::string_view value) {
    const std::string text = Trim(value);
    const size_t slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

std::string InvoiceLogoLocalPath(std::string_view settingValue) {
    const std::string name = UploadedFileName(settingValue);
    // "..", or a name holding a backslash or colon, would leave the folder.
    if (!IsSafeUploadName(name)) return "";
    return UploadsFolder("facturi") + "/" + name;
}

}  // namespace kv
