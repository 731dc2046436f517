/*
 * Encrypts and decrypts whole buffers held in memory. Each call makes its own context and runs
 * init, update and final in that order, then cuts the output to the bytes really written. A step
 * that does not return 1 ends the call with an ECipherError carrying the step and OpenSSL's code,
 * while the smart pointer frees the context.
 */
#include "platform/Cipher.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace kv {
namespace {

struct TCipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using TCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, TCipherCtxFree>;

[[noreturn]] void Fail(ECipherStep step) {
    throw ECipherError(step, TakeCryptoErrorCode());
}

TCipherCtx NewContext() {
    TCipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) Fail(ECipherStep::Context);
    return ctx;
}

}  // namespace

ECipherError::ECipherError(ECipherStep AStep, std::string ACode)
    : std::runtime_error("AES-256-CBC a esuat (cod " + ACode + ")"),
      FStep(AStep),
      FCode(std::move(ACode)) {}

std::string TakeCryptoErrorCode() {
    // The newest queued error is read first, because clearing the queue would lose it.
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    return std::to_string(code);
}

std::vector<unsigned char> Aes256CbcEncrypt(const TAes256Key& key, const unsigned char* iv,
                                            std::string_view plain) {
    TCipherCtx ctx = NewContext();
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv) != 1)
        Fail(ECipherStep::Init);
    // Padding adds 1 to 16 bytes, so one extra block is enough: 20 bytes of text give 32, and 16
    // bytes also give 32.
    std::vector<unsigned char> out(plain.size() + kAesBlockSize);
    int n1 = 0, n2 = 0;
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &n1,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1)
        Fail(ECipherStep::Update);
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + n1, &n2) != 1) Fail(ECipherStep::Final);
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

std::vector<unsigned char> Aes256CbcDecrypt(const TAes256Key& key, const unsigned char* iv,
                                            const unsigned char* data, size_t size) {
    TCipherCtx ctx = NewContext();
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv) != 1)
        Fail(ECipherStep::Init);
    std::vector<unsigned char> plain(size + kAesBlockSize);
    int n1 = 0, n2 = 0;
    if (EVP_DecryptUpdate(ctx.get(), plain.data(), &n1, data, static_cast<int>(size)) != 1)
        Fail(ECipherStep::Update);
    // Update holds back the last full block, since it may carry padding: for 32 bytes n1 is 16 and
    // n2 is 0 to 15. Empty input or a length that is not a multiple of 16 fails here.
    if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + n1, &n2) != 1) Fail(ECipherStep::Final);
    plain.resize(static_cast<size_t>(n1 + n2));
    return plain;
}

}  // namespace kv
