#include "invoicing/VatCode.h"

#include "platform/Text.h"

namespace kv {

std::string VatCodeWithoutPrefix(std::string_view code) {
    std::string text = Trim(code);
    if (text.size() >= 2 && (text[0] == 'R' || text[0] == 'r') &&
        (text[1] == 'O' || text[1] == 'o'))
        text = Trim(std::string_view(text).substr(2));
    return text;
}

std::string VatCodeWithPrefix(std::string_view code) {
    return "RO" + VatCodeWithoutPrefix(code);
}

}  // namespace kv
