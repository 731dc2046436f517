// AES-256 in CBC mode with PKCS#5 padding, on OpenSSL's EVP layer, for the
// callers that keep their own stored format around the raw bytes.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

using TAes256Key = std::array<unsigned char, 32>;
inline constexpr size_t kAesBlockSize = 16;

// The step of the cipher that failed.
enum class ECipherStep {
    Context,  // the cipher's working state could not be made
    Init,     // key and IV not taken
    Update,   // the data could not be run through
    Final,    // the last block (for decryption: the padding did not check)
};

// A failed step, with the library's error code of it in decimal.
class ECipherError : public std::runtime_error {
public:
    ECipherError(ECipherStep AStep, std::string ACode);
    ECipherStep Step() const { return FStep; }
    const std::string& Code() const { return FCode; }

private:
    ECipherStep FStep;
    std::string FCode;
};

// The ciphertext of `plain` under `key` and a 16-byte `iv` (the IV is not part
// of the result).
std::vector<unsigned char> Aes256CbcEncrypt(const TAes256Key& key, const unsigned char* iv,
                                            std::string_view plain);
// The plain bytes of `size` bytes of ciphertext under `key` and a 16-byte `iv`.
std::vector<unsigned char> Aes256CbcDecrypt(const TAes256Key& key, const unsigned char* iv,
                                            const unsigned char* data, size_t size);

// The library's code of the last failed cryptographic call of this thread, in
// decimal ("0" when none); the thread's error queue is cleared, so no stale
// error is left behind.
std::string TakeCryptoErrorCode();

}  // namespace kv
