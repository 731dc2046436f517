/*
 * Checks that sealed values open to the same text under a key file kept in the home folder, and
 * that damaged or foreign ones open to nothing. Sealing makes the key when there is none, while
 * opening does not, so the order of the two calls decides whether a key file exists. The home
 * folder and the cached key are shared by the process; the fixture sets the home and clears the
 * cache around each test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <thread>

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/SecretBox.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

// Each test gets its own home, so its own machine key.
class SecretBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        TPaths::SetHomeForTests(FHome.Path());
        TSecretBox::ResetCacheForTests();
    }
    void TearDown() override {
        TPaths::SetHomeForTests("");
        TSecretBox::ResetCacheForTests();
    }
    // Reads the key from disk, past the cache, so a test sees what another process would find.
    std::string KeyText() {
        std::string key;
        ReadFile(TSecretBox::KeyFilePath(), key);
        return key;
    }
    // A member outlives TearDown, so the folder object still exists while the home is moved away
    // from it.
    kvtest::TTempDir FHome;
};

TEST_F(SecretBoxTest, SealedValuesOpenToTheOriginal) {
    // The last three texts are 1, 2 and 3 bytes long, which covers every remainder modulo 3 that
    // Base64 pads differently. The text with a null inside gives its length of 10, or it would end
    // after "nul".
    const std::string values[] = {"qovx",
                                  "parola cu spatii si = egal",
                                  "\xC8\x99\xC4\x83 \xF0\x9F\x98\x80",
                                  std::string(1000, 'x'),
                                  std::string("nul\0inside", 10),
                                  "a",
                                  "ab",
                                  "abc"};
    for (const auto& v : values) {
        std::string sealed = TSecretBox::Seal(v);
        EXPECT_TRUE(TSecretBox::IsSealed(sealed)) << sealed;
        // One to three characters can turn up in the sealed text by chance, so only longer values
        // are searched for.
        if (v.size() >= 4) {
            EXPECT_EQ(sealed.find(v), std::string::npos) << "clear text inside the sealed form";
        }
        // The bounds shut out the space (32) and delete (127). Bytes above ASCII fail as well,
        // being negative where char is signed and over 127 where it is not.
        for (char c : sealed) ASSERT_TRUE(c > 32 && c < 127) << "sealed value must be printable";
        std::string plain;
        ASSERT_TRUE(TSecretBox::Open(sealed, plain)) << v;
        EXPECT_EQ(plain, v);
    }
    // A fresh nonce each time: the same secret never seals to the same text.
    EXPECT_NE(TSecretBox::Seal("same"), TSecretBox::Seal("same"));
    EXPECT_EQ(TSecretBox::Seal(""), "");
}

TEST_F(SecretBoxTest, MachineKeyIsMadeOnceWithOwnerOnlyMode) {
    std::string plain;
    // Opening never creates a key: with no key a sealed value simply fails.
    EXPECT_FALSE(TSecretBox::Open(
        std::string(TSecretBox::kMarker) + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", plain));
    EXPECT_FALSE(FileExists(TSecretBox::KeyFilePath()));

    std::string sealed = TSecretBox::Seal("secret");
    EXPECT_EQ(TSecretBox::KeyFilePath(), FHome.File("Config/machine.key"));
    struct stat st {};
    ASSERT_EQ(::stat(TSecretBox::KeyFilePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string key = KeyText();
    EXPECT_EQ(key.size(), 32u);

    // Another process (no cache) reads the same key and opens the value.
    TSecretBox::ResetCacheForTests();
    // After the reset this call has to take the key from the file. Had it made a new one, the
    // comparison below would differ and the earlier value would no longer open.
    TSecretBox::Seal("other");
    EXPECT_EQ(KeyText(), key);
    ASSERT_TRUE(TSecretBox::Open(sealed, plain));
    EXPECT_EQ(plain, "secret");
}

TEST_F(SecretBoxTest, ConcurrentFirstUseMakesOneKey) {
    std::vector<std::string> sealed(8);
    std::vector<std::thread> threads;
    // All eight threads may find no key and set out to make one. Each writes only its own element
    // of sealed, so the vector needs no lock.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { sealed[i] = TSecretBox::Seal("v" + std::to_string(i)); });
    for (auto& t : threads) t.join();
    // With the cache empty, opening relies on the key on disk; a value sealed under any other key
    // would fail here.
    TSecretBox::ResetCacheForTests();
    for (int i = 0; i < 8; ++i) {
        std::string plain;
        ASSERT_TRUE(TSecretBox::Open(sealed[i], plain));
        EXPECT_EQ(plain, "v" + std::to_string(i));
    }
}

TEST_F(SecretBoxTest, UnmarkedTextIsClearAndDamagedValuesOpenToNothing) {
    std::string plain;
    // Text without the marker counts as opened and is handed back unchanged.
    ASSERT_TRUE(TSecretBox::Open("scris de mana", plain));
    EXPECT_EQ(plain, "scris de mana");

    std::string sealed = TSecretBox::Seal("secret");
    std::string body = sealed.substr(std::string(TSecretBox::kMarker).size());
    std::string flipped = sealed;
    // Takes A or B, whichever differs from the present character, so the text really changes and
    // the new letter is still in the Base64 alphabet.
    flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
    const std::string damaged[] = {
        flipped,                                               // one character changed
        sealed.substr(0, sealed.size() - 4),                   // cut short
        std::string(TSecretBox::kMarker) + "!!!!" + body,      // not Base64
        std::string(TSecretBox::kMarker),                      // marker alone
        std::string(TSecretBox::kMarker) + body.substr(0, 8),  // shorter than nonce + tag
    };
    for (const auto& d : damaged) {
        // A leftover text shows that a failed open empties its output.
        plain = "stale";
        EXPECT_FALSE(TSecretBox::Open(d, plain)) << d;
        EXPECT_EQ(plain, "");
    }

    // A value sealed on another machine (another key) does not open here.
    kvtest::TTempDir other;
    // The cache is not reset at either change of home, so the test passes only if the key in use
    // follows the home.
    TPaths::SetHomeForTests(other.Path());
    std::string foreign = TSecretBox::Seal("secret");
    TPaths::SetHomeForTests(FHome.Path());
    EXPECT_FALSE(TSecretBox::Open(foreign, plain));
    EXPECT_EQ(plain, "");
}

TEST_F(SecretBoxTest, DamagedKeyFileIsNeverReplaced) {
    kvtest::WriteText(FHome.File("Config/machine.key"), "short");
    // Five bytes cannot be the 32-byte key. Writing a new key over the file would leave values
    // sealed under the old one impossible to open, so sealing throws and the file stays as it was.
    EXPECT_THROW(TSecretBox::Seal("secret"), std::runtime_error);
    EXPECT_EQ(KeyText(), "short");
}

}  // namespace
