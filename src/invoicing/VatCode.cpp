/*
 * Normalises VAT identifiers by trimming the code, dropping a typed country prefix and, for the
 * full form, putting the official prefix in front.
 */
#include "invoicing/VatCode.h"

#include "platform/Text.h"

namespace kv {
namespace {

bool StartsWithLetters(const std::string& text, const std::string& prefix) {
    // The prefix must already be in capitals, since only the text is converted.
    return text.size() >= prefix.size() && UpperAscii(text.substr(0, prefix.size())) == prefix;
}

}  // namespace

std::string VatPrefixOf(std::string_view country) {
    const std::string code = UpperAscii(Trim(country));
    if (code.empty()) return "RO";
    return code == "GR" ? "EL" : code;
}

std::string VatCodeWithoutPrefix(std::string_view code, std::string_view country) {
    std::string text = Trim(code);
    const std::string prefix = VatPrefixOf(country);
    // A Greek code may be typed with the country's own letters as well.
    for (const std::string& p : {prefix, UpperAscii(Trim(country))}) {
        // For Greece both "EL123" and "GR123" leave "123".
        if (!p.empty() && StartsWithLetters(text, p)) {
            text = Trim(std::string_view(text).substr(p.size()));
            // Only one prefix is dropped; what follows it is kept even if it looks like another.
            break;
        }
    }
    return text;
}

std::string VatCodeWithPrefix(std::string_view code, std::string_view country) {
    return VatPrefixOf(country) + VatCodeWithoutPrefix(code, country);
}

}  // namespace kv
