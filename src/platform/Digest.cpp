#include "platform/Digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace kv {

std::string Sha1Digest(std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out, &len, EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("SHA-1 a esuat");
    return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace kv
