// Base64 with the standard alphabet and "=" padding, on OpenSSL's block coder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv {

std::string Base64Encode(const unsigned char* data, size_t size);
inline std::string Base64Encode(std::string_view bytes) {
    return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}
inline std::string Base64Encode(const std::vector<unsigned char>& bytes) {
    return Base64Encode(bytes.data(), bytes.size());
}

// Strict: a multiple of four characters of the alphabet, "=" only as the last
// one or two. False for anything else (white space included), `out` then
// unspecified.
bool Base64Decode(std::string_view text, std::string& out);
bool Base64Decode(std::string_view text, std::vector<unsigned char>& out);

// Lenient: every character outside the alphabet (line breaks, blanks, "="
// and anything else) is skipped and the rest decoded; a last lone character
// carries no whole byte and is dropped. Never fails.
std::string Base64DecodeLenient(std::string_view text);

}  // namespace kv
