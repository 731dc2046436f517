/*
 * Converts between bytes and Base64 text. Encoding and the strict decoder go through OpenSSL's
 * block functions, with one template serving both output types; the lenient decoder collects bits
 * by hand, because it has to step over foreign characters in the middle of the text.
 */
#include "platform/Base64.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace kv {
namespace {

bool IsAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// The block decoder skips white space at the ends and counts padding as data,
// so the text is checked here and the padding taken off afterwards.
template <typename TOut>
bool Decode(std::string_view text, TOut& out) {
    out.clear();
    if (text.size() % 4 != 0) return false;
    if (text.empty()) return true;
    size_t pad = 0;
    // The text has at least four characters here, so looking at the last two stays in range.
    if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
    for (size_t i = 0; i < text.size() - pad; ++i)
        if (!IsAlphabet(text[i])) return false;
    out.resize(text.size() / 4 * 3);
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) {
        // Leaves no entry in OpenSSL's error queue for a later, unrelated call to find.
        ERR_clear_error();
        return false;
    }
    // "TQ==" makes the decoder report 3 bytes; with a padding of 2 only the first, "M", is kept.
    out.resize(static_cast<size_t>(n) - pad);
    return true;
}

}  // namespace

std::string Base64Encode(const unsigned char* data, size_t size) {
    // The extra byte is for the terminating NUL that EVP_EncodeBlock writes. Four input bytes need
    // 4 * 2 + 1 = 9, and the resize below cuts that to 8.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string Base64DecodeLenient(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 4 * 3);
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        const int v = value(c);
        if (v < 0) continue;
        // For "TW" the values 19 and 22 make 19 * 64 + 22 = 1238 with 12 bits held; shifting right
        // by 4 gives 77, "M", and 4 bits wait for the next character. Older bits run off the top
        // harmlessly, since only the lowest ones are still used.
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

bool Base64Decode(std::string_view text, std::string& out) {
    return Decode(text, out);
}
bool Base64Decode(std::string_view text, std::vector<unsigned char>& out) {
    return Decode(text, out);
}

}  // namespace kv
