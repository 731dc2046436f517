#include "stores/sales/EncryptionStore.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/Base64.h"
#include "platform/Cipher.h"
#include "platform/Digest.h"
#include "platform/Paths.h"
#include "platform/Random.h"
#include "platform/Text.h"

namespace kv {
namespace {

using TBytes = std::vector<unsigned char>;

constexpr size_t kIvSize = kAesBlockSize;
constexpr size_t kBase64Line = 76;
const std::string kBom = "\xEF\xBB\xBF";

// Serialises every read and write of the key files. Taken after the sales
// write lock when both are held (the rotation stores its key inside its write
// section), never before it.
std::mutex gKeyLock;

[[noreturn]] void FailStep(const std::string& step, const std::string& code) {
    throw EEncryptionError(step + " esuat (cod " + code + ").");
}

[[noreturn]] void FailDecrypt(const std::string& code) {
    throw EEncryptionError("CryptDecrypt esuat (cod " + code +
                           ") - cheia de criptare este posibil GRESITA.");
}

TAes256Key DeriveAesKey(const std::string& keyText) {
    std::string digest;
    try {
        digest = Sha256Digest(keyText);
    } catch (const std::runtime_error&) {
        FailStep("CryptCreateHash", TakeCryptoErrorCode());
    }
    TAes256Key key{};
    if (digest.size() != key.size()) FailStep("CryptDeriveKey", TakeCryptoErrorCode());
    std::copy(digest.begin(), digest.end(), key.begin());
    return key;
}

// Stored fields are Base64 in lines of kBase64Line characters joined by CR LF.
std::string WrappedBase64(const TBytes& data) {
    const std::string flat = Base64Encode(data);
    std::string out;
    out.reserve(flat.size() + 2 * (flat.size() / kBase64Line));
    for (size_t i = 0; i < flat.size(); i += kBase64Line) {
        if (i) out += "\r\n";
        out.append(flat, i, kBase64Line);
    }
    return out;
}

// Line breaks and other white space are ignored; anything else that is not
// Base64 fails.
bool UnwrapBase64(const std::string& text, TBytes& out) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (!(c == '\r' || c == '\n' || c == ' ' || c == '\t')) clean += c;
    return Base64Decode(clean, out);
}

// Strict UTF-8 (no overlong forms, no surrogates). A wrong key passes the
// padding check about once in 256 tries; what it yields then is random bytes,
// which this check turns into the wrong-key failure instead of garbage text.
bool IsValidUtf8(const TBytes& s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        size_t n = 0;
        unsigned int cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// The operator's text of a failed cipher step: setting up names the step;
// running the data through names the direction, and for decryption the
// likely cause (a wrong key fails the padding check).
[[noreturn]] void FailCipher(const ECipherError& e, bool decrypting) {
    if (e.Step() == ECipherStep::Context) FailStep("CryptAcquireContext", e.Code());
    if (e.Step() == ECipherStep::Init) FailStep("CryptSetKeyParam(KP_IV)", e.Code());
    if (decrypting) FailDecrypt(e.Code());
    FailStep("CryptEncrypt", e.Code());
}

std::string EncryptRaw(const std::string& plainText, const TAes256Key& key) {
    TBytes out = RandomBytes(kIvSize);
    try {
        const TBytes sealed = Aes256CbcEncrypt(key, out.data(), plainText);
        out.insert(out.end(), sealed.begin(), sealed.end());
    } catch (const ECipherError& e) {
        FailCipher(e, false);
    }
    return WrappedBase64(out);
}

std::string DecryptRaw(const std::string& cipherText, const TAes256Key& key) {
    TBytes raw;
    if (!UnwrapBase64(cipherText, raw)) FailDecrypt("0");
    if (raw.size() <= kIvSize)
        throw EEncryptionError("Ciphertext invalid (prea scurt pentru a contine IV).");
    TBytes plain;
    try {
        plain = Aes256CbcDecrypt(key, raw.data(), raw.data() + kIvSize, raw.size() - kIvSize);
    } catch (const ECipherError& e) {
        FailCipher(e, true);
    }
    if (!IsValidUtf8(plain)) FailDecrypt("0");
    return std::string(plain.begin(), plain.end());
}

std::string NoKeyText() {
    return "Nicio cheie de criptare configurata (" + TEncryptionStore::KeyFilePath() +
           " lipseste).";
}

// Reads a key file: "" when it does not exist; the BOM is skipped.
std::string ReadKeyFileLocked(const std::string& path) {
    std::string content;
    if (!FileExists(path)) return "";
    if (!ReadFile(path, content))
        throw EEncryptionError("Nu se poate citi fisierul " + path + ": " + std::strerror(errno));
    if (content.compare(0, kBom.size(), kBom) == 0) content.erase(0, kBom.size());
    return content;
}

void RefuseBlankKey(const std::string& keyText) {
    if (IsBlankControl(keyText)) throw EEncryptionError("Cheia de criptare nu poate fi goala.");
}

}  // namespace

std::string TEncryptionStore::KeyFilePath() {
    return TPaths::Folder("Config") + "/encryption.key";
}

bool TEncryptionStore::HasKey() {
    return FileExists(KeyFilePath());
}

std::string TEncryptionStore::GetCurrentKeyText() {
    std::string path = KeyFilePath();
    std::lock_guard lock(gKeyLock);
    return ReadKeyFileLocked(path);
}

void TEncryptionStore::SetKeyText(const std::string& keyText) {
    RefuseBlankKey(keyText);
    std::string path = KeyFilePath();
    std::lock_guard lock(gKeyLock);
    // Atomic replace: a failed write leaves the old key file as it was.
    WriteFileAtomic(path, kBom + keyText, 0600);
}

bool TEncryptionStore::CreateKeyText(const std::string& keyText) {
    RefuseBlankKey(keyText);
    const std::string path = KeyFilePath();
    std::lock_guard lock(gKeyLock);
    // The whole file is written under a name of its own first, then linked
    // to the key file's name: link() fails when the name exists, so the key
    // file appears complete or not at all, and only once.
    const std::vector<unsigned char> tag = RandomBytes(8);
    const std::string staged = path + ".init-" + HexLower(tag.data(), tag.size());
    WriteFileAtomic(staged, kBom + keyText, 0600);
    const bool created = ::link(staged.c_str(), path.c_str()) == 0;
    const int err = errno;
    ::unlink(staged.c_str());
    if (!created && err != EEXIST)
        throw EEncryptionError(std::string("Cheia de criptare nu poate fi scrisa: ") +
                               std::strerror(err));
    if (created) SyncFolder(TPaths::Folder("Config"));
    return created;
}

std::string TEncryptionStore::Encrypt(const std::string& plainText) {
    return TFieldCipher().Encrypt(plainText);
}

std::string TEncryptionStore::Decrypt(const std::string& cipherText) {
    return TFieldCipher().Decrypt(cipherText);
}

std::string TEncryptionStore::EncryptWithKey(const std::string& plainText,
                                             const std::string& keyText) {
    return EncryptRaw(plainText, DeriveAesKey(keyText));
}

std::string TEncryptionStore::DecryptWithKey(const std::string& cipherText,
                                             const std::string& keyText) {
    if (IsBlankControl(cipherText)) return "";
    return DecryptRaw(cipherText, DeriveAesKey(keyText));
}

std::string TEncryptionStore::PendingKeyFilePath() {
    return KeyFilePath() + ".new";
}

void TEncryptionStore::StagePendingKey(const std::string& keyText) {
    RefuseBlankKey(keyText);
    std::string path = PendingKeyFilePath();
    std::lock_guard lock(gKeyLock);
    WriteFileAtomic(path, kBom + keyText, 0600);
}

std::string TEncryptionStore::GetPendingKeyText() {
    std::string path = PendingKeyFilePath();
    std::lock_guard lock(gKeyLock);
    return ReadKeyFileLocked(path);
}

void TEncryptionStore::CommitPendingKey() {
    std::string target = KeyFilePath();
    std::string staged = target + ".new";
    std::lock_guard lock(gKeyLock);
    if (::rename(staged.c_str(), target.c_str()) != 0)
        throw EEncryptionError("Nu se poate inlocui fisierul " + target + ": " +
                               std::strerror(errno));
}

void TEncryptionStore::DiscardPendingKey() {
    std::string path = PendingKeyFilePath();
    std::lock_guard lock(gKeyLock);
    std::remove(path.c_str());
}

bool TEncryptionStore::ResolvePendingKey(const std::string& sampleCipherText) {
    std::string pending = GetPendingKeyText();
    if (pending.empty()) {
        DiscardPendingKey();  // an empty staged file is no key
        return false;
    }
    bool newKeyFits = !IsBlankControl(sampleCipherText) &&
                      !TFieldCipher(pending).DecryptField(sampleCipherText).empty();
    bool oldKeyFits =
        !IsBlankControl(sampleCipherText) && !TFieldCipher().DecryptField(sampleCipherText).empty();
    if (newKeyFits && !oldKeyFits) {
        CommitPendingKey();
        return true;
    }
    DiscardPendingKey();
    return false;
}

TFieldCipher::TFieldCipher() {
    std::string keyText = TEncryptionStore::GetCurrentKeyText();
    FHasKey = !keyText.empty();
    if (FHasKey) FKey = DeriveAesKey(keyText);
}

TFieldCipher::TFieldCipher(const std::string& keyText)
    : FKey(DeriveAesKey(keyText)), FHasKey(true) {}

std::string TFieldCipher::Encrypt(const std::string& plainText) const {
    if (!FHasKey) throw EEncryptionError(NoKeyText());
    return EncryptRaw(plainText, FKey);
}

std::string TFieldCipher::Decrypt(const std::string& cipherText) const {
    if (!FHasKey) throw EEncryptionError(NoKeyText());
    if (IsBlankControl(cipherText)) return "";
    return DecryptRaw(cipherText, FKey);
}

std::string TFieldCipher::EncryptField(const std::string& plainText) const {
    if (IsBlankControl(plainText)) return "";
    return Encrypt(plainText);
}

std::string TFieldCipher::DecryptField(const std::string& cipherText) const {
    if (cipherText.empty() || !FHasKey) return "";
    try {
        return DecryptRaw(cipherText, FKey);
    } catch (const std::exception&) {
        return "";
    }
}

}  // namespace kv
