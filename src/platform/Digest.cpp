/*
 * Computes SHA-1 and SHA-256 digests in one OpenSSL call each, through a shared helper that throws
 * when OpenSSL refuses, and compares two byte strings in constant time.
 */
#include "platform/Digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace kv {

namespace {

std::string Digest(std::string_view data, const EVP_MD* md, const char* name) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1)
        throw std::runtime_error(std::string(name) + " a esuat");
    // Built with the length, since raw digest bytes may include zeros.
    return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace

std::string Sha1Digest(std::string_view data) {
    return Digest(data, EVP_sha1(), "SHA-1");
}

std::string Sha256Digest(std::string_view data) {
    return Digest(data, EVP_sha256(), "SHA-256");
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp takes one length for both sides, so the sizes must agree first.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kv
