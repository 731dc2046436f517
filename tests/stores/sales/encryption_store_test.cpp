/*
 * Checks AES-256-CBC encryption of text values and the handling of the key file behind it. Fixed
 * ciphertexts and the openssl tool pin the stored layout from outside, so encryption and
 * decryption cannot drift together unnoticed. The later tests go through the key file: the store's
 * keyless calls use the key found there, while a field cipher keeps the one it read when built.
 * Rotation goes through a second, pending file, which is committed, discarded, or resolved against
 * a stored value after a crash. The fixture points the home path at a temporary directory, which
 * is where these files are written.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/Paths.h"
#include "stores/sales/EncryptionStore.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

// Made with: openssl enc -aes-256-cbc -K <sha256 of the key text> -iv
// 00112233445566778899aabbccddeeff (IV in front, Base64 in 76-character lines).
const std::string kKey = "cheie-test \xC8\x99";  // "cheie-test ș"
// These 13 bytes take 3 bytes of padding to fill one AES block. With the 16-byte IV in front that
// makes 32 bytes, or 44 Base64 characters on a single line.
const std::string kCnp = "1850101123456";
const std::string kCnpCipher = "ABEiM0RVZneImaq7zN3u/2DychCRemeUlHKWgE3M2/g=";
// Exactly 48 bytes, a whole number of blocks, so padding adds a full fourth block: 16 + 64 = 80
// bytes, or 108 Base64 characters. That is long enough to force a line break after the 76th.
const std::string kMail = "ana.maria.popescu.ionescu@exemplu-magazin.ro.com";
const std::string kMailCipher =
    "ABEiM0RVZneImaq7zN3u/6grMh4s+CHMcYgp8Olf4jvr9tkQXEfRHcm0a1ufuZfzE3Yi9poTslBd\r\n"
    "OEvb3ZJTvxfe7UxkKKu6q0jztaxc5dw=";

// googletest builds a new fixture object for each test, so a key file written by one test is not
// seen by the next. The key file tests rely on this when they expect to start without a key.
class EncryptionStoreTest : public ::testing::Test {
protected:
    void SetUp() override { TPaths::SetHomeForTests(FDir.Path()); }
    // Runs before FDir is destroyed, so the home path stops pointing at the directory while the
    // directory object still exists.
    void TearDown() override { TPaths::SetHomeForTests(""); }
    kvtest::TTempDir FDir;
};

// Returns the message of an EEncryptionError, or a marker when nothing was thrown. Other exception
// types are not caught here, so they fail the calling test instead of passing for an expected
// error.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EEncryptionError& e) {
        return e.what();
    }
    return "<no error>";
}

// Collects what the command writes to standard output and drops the line ends at its end, so
// results can be compared or pasted into the next command. The exit status is not looked at: a
// command that fails shows up only through missing or different output.
std::string Shell(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace

TEST_F(EncryptionStoreTest, KnownAnswersAndLayout) {
    EXPECT_EQ(TEncryptionStore::DecryptWithKey(kCnpCipher, kKey), kCnp);
    EXPECT_EQ(TEncryptionStore::DecryptWithKey(kMailCipher, kKey), kMail);

    std::string cnp = TEncryptionStore::EncryptWithKey(kCnp, kKey);
    EXPECT_EQ(cnp.size(), 44u);
    EXPECT_EQ(cnp.find('\r'), std::string::npos);
    std::string mail = TEncryptionStore::EncryptWithKey(kMail, kKey);
    ASSERT_EQ(mail.size(), 110u);  // 76 + CR LF + 32
    EXPECT_EQ(mail.substr(76, 2), "\r\n");
    EXPECT_EQ(mail.substr(0, 76).find_first_of("\r\n"), std::string::npos);

    // A new IV every time; both still decrypt.
    std::string again = TEncryptionStore::EncryptWithKey(kCnp, kKey);
    // The same text and key must give different ciphertexts, which is why tests compare decrypted
    // values or lengths and not the output of two encryptions.
    EXPECT_NE(again, cnp);
    EXPECT_EQ(TEncryptionStore::DecryptWithKey(again, kKey), kCnp);
    EXPECT_EQ(TEncryptionStore::DecryptWithKey(mail, kKey), kMail);

    // The empty text is one block of padding; the empty key text hashes the empty input.
    std::string empty = TEncryptionStore::EncryptWithKey("", "");
    EXPECT_EQ(empty.size(), 44u);
    EXPECT_EQ(TEncryptionStore::DecryptWithKey(empty, ""), "");
    std::string utf =
        "\xC8\x98"
        "tefan \xC8\x9A\xC4\x83ranu";  // Ștefan Țăranu
    // The text holds two-byte UTF-8 characters, so the round trip shows that bytes are kept as
    // they are.
    EXPECT_EQ(TEncryptionStore::DecryptWithKey(TEncryptionStore::EncryptWithKey(utf, kKey), kKey),
              utf);
}

TEST_F(EncryptionStoreTest, CiphertextMatchesTheOpensslTool) {
    if (Shell("command -v openssl").empty()) GTEST_SKIP() << "openssl tool not installed";
    std::string value = TEncryptionStore::EncryptWithKey(kMail, kKey);
    // The value without its line breaks, to match the single line that base64 -w0 prints below.
    std::string flat;
    for (char c : value)
        if (c != '\r' && c != '\n') flat += c;
    // The IV is random, so it is taken from the value itself: the first 16 decoded bytes, printed
    // as 32 hex digits. Reusing it makes the tool's output repeatable and comparable.
    std::string ivHex = Shell("printf '%s' '" + flat + "' | base64 -d | head -c 16 | xxd -p");
    ASSERT_EQ(ivHex.size(), 32u);
    // printf '%s' adds no newline, which would otherwise be hashed as part of the key text. The
    // digest is the first 64 characters of the line; cut drops the file name that -r prints after
    // it.
    std::string keyHex = Shell("printf '%s' '" + kKey + "' | openssl dgst -sha256 -r | cut -c1-64");
    // Rebuilds the whole stored form, raw IV bytes followed by the ciphertext, and encodes both in
    // one go. Encoding them apart would give different text, since 16 bytes do not end on a 3-byte
    // Base64 group.
    std::string expected =
        Shell("( printf '%s' " + ivHex + " | xxd -r -p; printf '%s' '" + kMail +
              "' | openssl enc -aes-256-cbc -K " + keyHex + " -iv " + ivHex + " ) | base64 -w0");
    EXPECT_EQ(flat, expected);
}

TEST_F(EncryptionStoreTest, DecryptFailuresAreReportedNotGarbage) {
    const std::string wrongKey =
        "CryptDecrypt esuat (cod ";  // followed by the code and the wrong-key warning
    const std::string tooShort = "Ciphertext invalid (prea scurt pentru a contine IV).";
    struct TCase {
        std::string cipher, key, expectStart;
    } cases[] = {
        {kCnpCipher, "alta cheie", wrongKey},
        {kCnpCipher, kKey + " ", wrongKey},            // key text is not trimmed
        {"ABEiM0RVZneImaq7zN3u/w==", kKey, tooShort},  // IV alone
        {kMailCipher.substr(0, 64), kKey, wrongKey},   // truncated (48 bytes)
        {"ABEiM0RVZneImaq7zN3u/2Dy#hCRemeUlHKWgE3M2/g=", kKey, wrongKey},  // not Base64
    };
    for (const auto& c : cases) {
        std::string err = ErrorOf([&] { TEncryptionStore::DecryptWithKey(c.cipher, c.key); });
        // rfind with position 0 can match only at the very start, so this is a prefix test. The
        // rest of the message holds a code that the test does not fix.
        EXPECT_EQ(err.rfind(c.expectStart, 0), 0u) << c.cipher << " -> " << err;
        // Only the decryption failures carry the hint about a wrong key; a value too short to hold
        // more than the IV has its own message.
        if (c.expectStart == wrongKey) {
            EXPECT_NE(err.find(") - cheia de criptare este posibil GRESITA."), std::string::npos)
                << err;
        }
    }
    // A wrong key passes the padding check now and then; it must still never
    // come back as text.
    for (int i = 0; i < 1000; ++i) {
        // Random bytes end in valid padding about once in 256 tries, so roughly 4 of these 1000
        // keys should get past the padding check. Those few need a further check on the decrypted
        // bytes to be reported like the rest.
        std::string key = "k" + std::to_string(i);
        EXPECT_EQ(
            ErrorOf([&] { TEncryptionStore::DecryptWithKey(kCnpCipher, key); }).rfind(wrongKey, 0),
            0u)
            << key;
    }
    // Blank values need no key.
    EXPECT_EQ(TEncryptionStore::DecryptWithKey(" \r\n ", ""), "");
}

TEST_F(EncryptionStoreTest, KeyFileLifecycle) {
    std::string path = TEncryptionStore::KeyFilePath();
    EXPECT_EQ(path, FDir.Path() + "/Config/encryption.key");
    EXPECT_FALSE(TEncryptionStore::HasKey());
    EXPECT_EQ(TEncryptionStore::GetCurrentKeyText(), "");
    const std::string noKey = "Nicio cheie de criptare configurata (" + path + " lipseste).";
    EXPECT_EQ(ErrorOf([] { TEncryptionStore::Encrypt("x"); }), noKey);
    EXPECT_EQ(ErrorOf([] { TEncryptionStore::Decrypt(kCnpCipher); }), noKey);

    EXPECT_EQ(ErrorOf([] { TEncryptionStore::SetKeyText("   "); }),
              "Cheia de criptare nu poate fi goala.");
    // A refused key must not leave a file behind, or HasKey would report a key that was never
    // accepted.
    EXPECT_FALSE(TEncryptionStore::HasKey());

    // Stored as given, trailing blank included, with a BOM, readable by the owner only.
    TEncryptionStore::SetKeyText(kKey + " ");
    EXPECT_TRUE(TEncryptionStore::HasKey());
    EXPECT_EQ(kvtest::ReadText(path), "\xEF\xBB\xBF" + kKey + " ");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(TEncryptionStore::GetCurrentKeyText(), kKey + " ");
    std::string v = TEncryptionStore::Encrypt(kCnp);
    EXPECT_EQ(TEncryptionStore::Decrypt(v), kCnp);
    // The value was made with the trailing blank in the key, so the same text without it must
    // fail.
    EXPECT_NE(ErrorOf([&] { TEncryptionStore::DecryptWithKey(v, kKey); }), "<no error>");

    // Written by another editor without a BOM: read the same.
    kvtest::WriteText(path, kKey);
    // kCnpCipher fits kKey without the blank, so this passes only if the file is read again after
    // the change and not remembered from SetKeyText.
    EXPECT_EQ(TEncryptionStore::Decrypt(kCnpCipher), kCnp);
}

TEST_F(EncryptionStoreTest, FieldCipherReadsTheKeyOnceAndNeverFailsReads) {
    TFieldCipher none;
    EXPECT_FALSE(none.HasKey());
    EXPECT_EQ(none.EncryptField("  "), "");  // blank: stored empty, no key needed
    // Reading and writing differ on purpose in this test: without a key, DecryptField gives an
    // empty text, while EncryptField below throws, so a value is not silently lost on its way in.
    EXPECT_EQ(none.DecryptField(kCnpCipher), "");
    EXPECT_NE(ErrorOf([&] { none.EncryptField(kCnp); }).find("Nicio cheie"), std::string::npos);

    TEncryptionStore::SetKeyText(kKey);
    TFieldCipher cipher;
    // The key was read when the cipher was made; removing the file later
    // changes nothing for this operation.
    std::remove(TEncryptionStore::KeyFilePath().c_str());
    std::string v = cipher.EncryptField(kCnp);
    EXPECT_EQ(cipher.DecryptField(v), kCnp);
    EXPECT_EQ(cipher.DecryptField(kCnpCipher), kCnp);
    EXPECT_EQ(cipher.DecryptField(""), "");
    EXPECT_EQ(cipher.DecryptField("ABEiM0RVZneImaq7zN3u/w=="), "");
    // A key passed to the constructor is used in place of the file. A wrong one yields the same
    // empty text as an empty field, so callers cannot tell the two apart from the result.
    EXPECT_EQ(TFieldCipher("alta cheie").DecryptField(kCnpCipher), "");
}

// Staging leaves the current key in force; only the commit replaces it. Discarding drops the
// staged key and keeps the current one, and a commit with nothing staged is an error.
TEST_F(EncryptionStoreTest, StagedKeyRotation) {
    TEncryptionStore::SetKeyText("vechea cheie");
    EXPECT_EQ(TEncryptionStore::GetPendingKeyText(), "");
    EXPECT_NE(ErrorOf([] { TEncryptionStore::CommitPendingKey(); }), "<no error>");
    EXPECT_EQ(ErrorOf([] { TEncryptionStore::StagePendingKey(" "); }),
              "Cheia de criptare nu poate fi goala.");

    TEncryptionStore::StagePendingKey("noua cheie");
    struct stat st {};
    ASSERT_EQ(::stat(TEncryptionStore::PendingKeyFilePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(TEncryptionStore::GetPendingKeyText(), "noua cheie");
    EXPECT_EQ(TEncryptionStore::GetCurrentKeyText(), "vechea cheie");

    TEncryptionStore::DiscardPendingKey();
    EXPECT_EQ(TEncryptionStore::GetPendingKeyText(), "");
    EXPECT_EQ(TEncryptionStore::GetCurrentKeyText(), "vechea cheie");

    TEncryptionStore::StagePendingKey("noua cheie");
    TEncryptionStore::CommitPendingKey();
    EXPECT_EQ(TEncryptionStore::GetCurrentKeyText(), "noua cheie");
    EXPECT_FALSE(FileExists(TEncryptionStore::PendingKeyFilePath()));
}

TEST_F(EncryptionStoreTest, StagedKeyLeftByACrashIsResolvedByTheStoredData) {
    TEncryptionStore::SetKeyText("vechea cheie");
    std::string oldValue = TEncryptionStore::Encrypt(kCnp);
    // Made with an explicit key because the key file still holds the old one; it stands for data
    // already re-encrypted.
    std::string newValue = TEncryptionStore::EncryptWithKey(kCnp, "noua cheie");

    EXPECT_FALSE(TEncryptionStore::ResolvePendingKey(oldValue));  // nothing staged

    // Crash before the re-encryption committed: the data still fits the old key.
    TEncryptionStore::StagePendingKey("noua cheie");
    // Returns true only when the staged key becomes the current one. Here the sample opens with
    // the current key, so the staged file is removed and the result is false.
    EXPECT_FALSE(TEncryptionStore::ResolvePendingKey(oldValue));
    EXPECT_EQ(TEncryptionStore::GetCurrentKeyText(), "vechea cheie");
    EXPECT_FALSE(FileExists(TEncryptionStore::PendingKeyFilePath()));

    // Crash after it committed: the data fits the staged key only.
    TEncryptionStore::StagePendingKey("noua cheie");
    EXPECT_TRUE(TEncryptionStore::ResolvePendingKey(newValue));
    EXPECT_EQ(TEncryptionStore::GetCurrentKeyText(), "noua cheie");
    EXPECT_EQ(TEncryptionStore::Decrypt(newValue), kCnp);

    // No encrypted data to tell: the unconfirmed key is dropped.
    TEncryptionStore::StagePendingKey("a treia cheie");
    // The current key is by now the one promoted in the step above, and it must survive the
    // dropped third key.
    EXPECT_FALSE(TEncryptionStore::ResolvePendingKey(""));
    EXPECT_EQ(TEncryptionStore::GetCurrentKeyText(), "noua cheie");
}
