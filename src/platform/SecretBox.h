// Secrets bound to this machine: API keys and passwords kept in settings
// files are sealed with AES-256-GCM under a random 32-byte machine key
// (<home>/Config/machine.key, mode 0600, made on first use). A sealed value
// is printable: a fixed marker followed by Base64 of nonce, ciphertext and tag.
// Any process of this machine that may read the key file can open the value.
#pragma once

#include <string>

namespace kv {

class TSecretBox {
public:
    // Marker that starts every sealed value.
    static constexpr const char* kMarker = "kvsealed1:";

    // True when the text carries the marker (it may still fail to open).
    static bool IsSealed(const std::string& value);
    // Seals a value. An empty value stays empty (nothing to hide). Creates the
    // machine key on first use; throws std::runtime_error when it cannot.
    static std::string Seal(const std::string& plain);
    // Opens a stored value. A value without the marker is clear text from an
    // older file and comes back unchanged. A sealed value that does not open
    // (tampered, other machine, missing key) yields false and an empty plain.
    static bool Open(const std::string& stored, std::string& plain);
    // Path of the machine key file.
    static std::string KeyFilePath();
    // Tests: forget the cached key so the next call reads the file again.
    static void ResetCacheForTests();
};

}  // namespace kv
