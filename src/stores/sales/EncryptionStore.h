// Encryption of the personal fields kept in the sales database (client phone,
// e-mail and CNP, address phone, cash-movement recipient data).
//
// The operator's key text lives in Config/encryption.key (UTF-8 with a BOM).
// AES-256 key = SHA-256 of the key text's UTF-8 bytes. A stored value is the
// Base64 text (76-character lines joined by CR LF) of a random 16-byte IV
// followed by the AES-256-CBC ciphertext with PKCS#5 padding.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/Cipher.h"

namespace kv {

// Every failure of this unit; the message is the operator-facing text.
class EEncryptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TEncryptionStore {
public:
    // Full path of the key file; creates the folder "Config" when missing.
    static std::string KeyFilePath();
    // The key file exists.
    static bool HasKey();
    // The key file's text (BOM skipped, untrimmed), or "" when there is no key file.
    static std::string GetCurrentKeyText();
    // Stores the key text unchanged (atomically, mode 0600). Blank text is refused.
    static void SetKeyText(const std::string& keyText);
    // The first key: creates the key file only when there is none, in one
    // step that two callers (threads or processes) cannot both win, so no
    // data is ever written under a key that a second caller then replaced.
    // False, with nothing written, when a key file exists. Blank text is refused.
    static bool CreateKeyText(const std::string& keyText);

    // With the current key; fail when no key file exists.
    static std::string Encrypt(const std::string& plainText);
    static std::string Decrypt(const std::string& cipherText);

    // With a key text given by the caller (key rotation: decrypt with the old
    // key, encrypt with the new one).
    static std::string EncryptWithKey(const std::string& plainText, const std::string& keyText);
    static std::string DecryptWithKey(const std::string& cipherText, const std::string& keyText);

    // Key rotation. The new key is first staged beside the key file as
    // "encryption.key.new"; the rotation re-encrypts the stored values in one
    // write transaction and, once committed, promotes the staged key with
    // CommitPendingKey (an atomic rename). If the process dies in between, the
    // staged file still holds the key the database was re-encrypted with.
    static std::string PendingKeyFilePath();
    static void StagePendingKey(const std::string& keyText);  // blank refused, mode 0600
    static std::string GetPendingKeyText();                   // "" when nothing staged
    static void CommitPendingKey();                           // throws when nothing staged
    static void DiscardPendingKey();
    // After a crash: a staged key left behind is kept when a stored value
    // (sampleCipherText, any encrypted field of the database) decrypts with it
    // and not with the current key - the re-encryption had committed - and
    // dropped otherwise. True when the staged key became the current one.
    static bool ResolvePendingKey(const std::string& sampleCipherText);
};

// Encrypts and decrypts many fields with one key: the key file is read and the
// AES key derived once, when the object is made, not once per field. This is
// the form the stores use; it follows the fields' convention:
//  - EncryptField: a value blank after trimming is stored as "" and needs no
//    key; otherwise it is encrypted, and a missing key fails the write.
//  - DecryptField: never fails; "" for an empty value, a missing key, a wrong
//    key or a damaged value.
class TFieldCipher {
public:
    // With the current key file (read once, here).
    TFieldCipher();
    // With a key text given by the caller (rotation).
    explicit TFieldCipher(const std::string& keyText);

    bool HasKey() const { return FHasKey; }
    std::string EncryptField(const std::string& plainText) const;
    std::string DecryptField(const std::string& cipherText) const;
    // Strict forms: fail like TEncryptionStore::Encrypt / Decrypt.
    std::string Encrypt(const std::string& plainText) const;
    std::string Decrypt(const std::string& cipherText) const;

private:
    TAes256Key FKey{};
    bool FHasKey = false;
};

}  // namespace kv
