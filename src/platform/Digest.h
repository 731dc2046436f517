// Message digests on OpenSSL's EVP layer, and the comparison of secrets in constant time.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// The 20 raw bytes of the SHA-1 digest of `data`.
std::string Sha1Digest(std::string_view data);
// The 32 raw bytes of the SHA-256 digest of `data`.
std::string Sha256Digest(std::string_view data);
// Equality that takes the same time wherever the texts differ (a secret
// compared with what a caller sent).
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace kv
