/*
 * Runs AES-256-CBC encryption and decryption over a published vector, a short text and a truncated
 * ciphertext. Hex constants are turned into bytes and a key, sealed, and then opened with the same
 * key and IV, so one round trip covers both directions. The last test damages the sealed bytes and
 * looks at the exception and at the library's error state afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Cipher.h"
#include "platform/Random.h"

namespace kv {
namespace {

std::vector<unsigned char> FromHex(const std::string& hex) {
    std::vector<unsigned char> out;
    // An odd last digit is dropped: "0a1" gives the single byte 0x0a. An empty text gives no
    // bytes.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

TAes256Key KeyOf(const std::string& hex) {
    const auto bytes = FromHex(hex);
    TAes256Key key{};
    // The copy has no bound of its own, so the text must not decode to more bytes than the key
    // holds. The 64 digits of kKey give 32 bytes; a shorter text would leave the tail zero.
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

// The CBC-AES256 example of NIST SP 800-38A (F.2.5), its first two blocks,
// with the padding block that PKCS#5 adds to whole blocks.
const std::string kKey = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const std::string kIv = "000102030405060708090a0b0c0d0e0f";
const std::string kPlain = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51";
const std::string kCipher = "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d";

TEST(CipherTest, EncryptsTheKnownBlocksAndDecryptsThemBack) {
    const TAes256Key key = KeyOf(kKey);
    const auto iv = FromHex(kIv);
    const auto plain = FromHex(kPlain);
    const auto sealed = Aes256CbcEncrypt(
        key, iv.data(),
        std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
    ASSERT_EQ(sealed.size(), plain.size() + kAesBlockSize);
    // The sealed text is 48 bytes, 32 of data and 16 of padding. The comparison stops after 32
    // because kCipher has no padding block.
    EXPECT_EQ(HexLower(sealed.data(), plain.size()), kCipher);
    EXPECT_EQ(Aes256CbcDecrypt(key, iv.data(), sealed.data(), sealed.size()), plain);

    // A part of a block is padded to a whole one.
    const auto shortSealed = Aes256CbcEncrypt(key, iv.data(), "abc");
    EXPECT_EQ(shortSealed.size(), kAesBlockSize);
    const auto opened = Aes256CbcDecrypt(key, iv.data(), shortSealed.data(), shortSealed.size());
    EXPECT_EQ(std::string(opened.begin(), opened.end()), "abc");
}

TEST(CipherTest, CiphertextThatIsNoWholeBlockFailsAtTheLastStepWithTheLibrarysCode) {
    const TAes256Key key = KeyOf(kKey);
    const auto iv = FromHex(kIv);
    // These 14 characters are padded to 16 bytes, so cutting one off below leaves 15, which is no
    // whole block.
    const auto sealed = Aes256CbcEncrypt(key, iv.data(), "date personale");
    try {
        Aes256CbcDecrypt(key, iv.data(), sealed.data(), sealed.size() - 1);
        FAIL() << "a cut ciphertext was decrypted";
    } catch (const ECipherError& e) {
        EXPECT_EQ(e.Step(), ECipherStep::Final);
        EXPECT_NE(e.Code(), "0");
    }
    EXPECT_EQ(TakeCryptoErrorCode(), "0");  // nothing left behind on the thread
}

}  // namespace
}  // namespace kv
