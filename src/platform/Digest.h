// Message digests on OpenSSL's EVP layer.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// The 20 raw bytes of the SHA-1 digest of `data`.
std::string Sha1Digest(std::string_view data);
// The 32 raw bytes of the SHA-256 digest of `data`.
std::string Sha256Digest(std::string_view data);

}  // namespace kv
