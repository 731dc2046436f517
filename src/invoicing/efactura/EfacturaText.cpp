/*
 * Strict parsers, a UTF-8 cutter and the TLS trust setup that the e-invoice clients share. The two
 * strict parsers report bad input through their return value alone, so a caller must check it
 * before using `out`. EfacturaTrust asks for the INI value on each call and keeps nothing here.
 */
#include "invoicing/efactura/EfacturaText.h"

#include <charconv>

#include "host/AppSettings.h"
#include "platform/Paths.h"

namespace kv {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Clears `out` before reading `text`, so the two must be different strings. After false, `out`
// holds what was decoded before the broken escape.
bool PercentDecodeStrict(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return false;
        const int hi = HexValue(text[i + 1]);
        const int lo = HexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        // For "%4A" hi is 4 and lo is 10, which gives 74, the letter J.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

bool ParseInt64Strict(const std::string& text, int64_t& out) {
    if (text.empty()) return false;
    const char* b = text.data();
    const char* e = b + text.size();
    // from_chars accepts a minus sign but no plus, hence the skip.
    if (*b == '+') ++b;
    auto [ptr, ec] = std::from_chars(b, e, out);
    return ec == std::errc() && ptr == e && b != e;
}

std::string Utf8Prefix(const std::string& text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < text.size(); ++n) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t len = lead < 0x80           ? 1
                          : (lead >> 5) == 0x6  ? 2
                          : (lead >> 4) == 0xE  ? 3
                          : (lead >> 3) == 0x1E ? 4
                                                : 1;
        // A sequence cut short ends before the first byte that does not continue it, and that byte
        // starts the next character.
        std::size_t k = 1;
        while (k < len && i + k < text.size() &&
               (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80)
            ++k;
        i += k;
    }
    return text.substr(0, i);
}

std::string JsonTextMember(const nlohmann::ordered_json& object, const std::string& name) {
    if (!object.is_object()) return "";
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return "";
    return it->get<std::string>();
}

std::string EfacturaExtraCaFile() {
    return ReadIniValue(TPaths::IniFile(), "EFactura", "CAFile");
}

void EfacturaTrust(THttpTls& tls) {
    tls.CaFile = EfacturaExtraCaFile();
    if (!tls.CaFile.empty()) tls.CaPath = "/etc/ssl/certs";
}

}  // namespace kv
