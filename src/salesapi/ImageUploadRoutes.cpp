#include "salesapi/ImageUploadRoutes.h"

#include <exception>
#include <string>

#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "host/ServerRoutes.h"
#include "platform/AtomicFile.h"
#include "platform/Base64.h"
#include "platform/Random.h"
#include "platform/Text.h"
#include "salesapi/CatalogueRouteChecks.h"
#include "salesapi/SessionChecks.h"

namespace kv {
namespace {

bool IsImageExtension(const std::string& AExt) {
    for (const char* e : {"png", "jpg", "jpeg", "gif", "webp"})
        if (AExt == e) return true;
    return false;
}

// A fresh GUID as 32 lower-case hexadecimal digits.
std::string NewFileStem() {
    std::string stem;
    for (char c : LowerAscii(NewGuid()))
        if (c != '-') stem += c;
    return stem;
}

void HandleUploadImage(const THttpRequest& request, THttpResponse& response) {
    TJson body;
    if (!ReadSignedInPost(request, response, body)) return;
    const std::string data = JsonStr(body, "data");
    const std::string ext = LowerAscii(TrimControl(JsonStr(body, "ext")));
    const std::string category = LowerAscii(TrimControl(JsonStr(body, "category")));
    if (data.empty()) return SendError(response, 400, 400, "Lipseste continutul imaginii.");
    if (!IsUploadCategory(category))
        return SendError(response, 400, 400, "Categorie de upload invalida.");
    if (!IsImageExtension(ext))
        return SendError(response, 400, 400, "Extensie neacceptata - doar png/jpg/jpeg/gif/webp.");
    // The decoder skips what is no Base64 letter, so it cannot refuse a text;
    // the content is not examined.
    const std::string bytes = Base64DecodeLenient(data);
    const std::string name = NewFileStem() + "." + ext;
    try {
        WriteFileAtomic(UploadsFolder(category) + "/" + name, bytes);
    } catch (const std::exception& e) {
        return SendFailure(response, 200,
                           std::string("Eroare la scrierea fisierului: ") + e.what());
    }
    TJson reply;
    reply["success"] = true;
    reply["path"] = "/uploads/" + category + "/" + name;
    SendJsonDoc(response, 200, reply);
}

}  // namespace

void RegisterImageUploadRoutes(TRouteTable& routes) {
    routes.Add("/sale/upload-image", HandleUploadImage, kFileBodyLimit);
}

}  // namespace kv
