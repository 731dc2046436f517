/*
 * Seals short texts with AES-256-GCM under a key file of this machine and opens them again. Seal
 * and Open both get the key through GetKey, which keeps it in memory after the first read; Seal
 * may create a missing key file, Open may not. The marker in front of a sealed value tells it from
 * clear text and is also covered by the authentication tag. Seal throws on failure, while Open
 * answers false for a value it cannot open.
 */
#include "platform/SecretBox.h"

#include "platform/Base64.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/Random.h"
#include "platform/UniqueFd.h"

namespace kv {
namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

using TKey = std::array<unsigned char, kKeySize>;

// Guards the cached path, key and flag below. GetKey holds it while reading or creating the file
// too, so threads that start together end up with one key.
std::mutex gKeyLock;
std::string gCachedPath;
TKey gCachedKey{};
bool gCached = false;

bool ReadKeyFile(const std::string& path, TKey& key) {
    std::string content;
    // A key has exactly 32 bytes; a shorter or longer file is refused whole, not cut or padded.
    if (!ReadFile(path, content) || content.size() != kKeySize) return false;
    std::memcpy(key.data(), content.data(), kKeySize);
    return true;
}

// Writes a fresh key beside the target and links it into place. link() never
// replaces an existing file, so when two processes race the first key wins and
// both end up using it.
void CreateKeyFile(const std::string& dir, const std::string& path, TKey& key) {
    if (!MakeDirs(dir)) throw std::runtime_error("Nu se poate crea folderul " + dir);
    auto bytes = RandomBytes(kKeySize);
    auto rnd = RandomBytes(4);
    std::string tmp = path + ".tmp" + HexLower(rnd.data(), rnd.size());
    // O_EXCL refuses a name already in use, and the mode keeps other users out from the first
    // moment.
    TUniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd)
        throw std::runtime_error("Nu se poate crea cheia masinii " + path + ": " +
                                 std::strerror(errno));
    ::fchmod(fd.Get(), 0600);
    bool ok = ::write(fd.Get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // fsync and Close stand left of &&, so they run even after a failed write.
    ok = (::fsync(fd.Get()) == 0) && ok;
    ok = fd.Close() && ok;
    if (!ok) {
        ::unlink(tmp.c_str());
        throw std::runtime_error("Nu se poate scrie cheia masinii " + path);
    }
    int linked = ::link(tmp.c_str(), path.c_str());
    // Kept before unlink, which may change errno.
    int linkErr = errno;
    ::unlink(tmp.c_str());
    if (linked != 0) {
        // Another process was first: its key is taken and the bytes drawn here are dropped, or
        // values sealed by the two could not be opened by each other.
        if (linkErr == EEXIST && ReadKeyFile(path, key)) return;
        throw std::runtime_error("Nu se poate crea cheia masinii " + path + ": " +
                                 std::strerror(linkErr));
    }
    SyncFolder(dir);
    std::memcpy(key.data(), bytes.data(), kKeySize);
}

// The machine key, from the cache or the file; created when allowed and missing.
bool GetKey(bool create, TKey& key) {
    std::lock_guard lock(gKeyLock);
    std::string path = TSecretBox::KeyFilePath();
    // The path is part of the cache check because the home folder can change while the process
    // runs, and another home has another key.
    if (gCached && gCachedPath == path) {
        key = gCachedKey;
        return true;
    }
    if (!ReadKeyFile(path, key)) {
        if (FileExists(path)) {
            // A damaged key file is never replaced: that would orphan every
            // value sealed with it.
            if (create) throw std::runtime_error("Cheia masinii " + path + " este deteriorata.");
            return false;
        }
        if (!create) return false;
        CreateKeyFile(TPaths::File("Config"), path, key);
    }
    gCachedPath = path;
    gCachedKey = key;
    gCached = true;
    return true;
}

struct TCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using TCtx = std::unique_ptr<EVP_CIPHER_CTX, TCtxFree>;

const unsigned char* MarkerBytes() {
    return reinterpret_cast<const unsigned char*>(TSecretBox::kMarker);
}
int MarkerLen() {
    return static_cast<int>(std::strlen(TSecretBox::kMarker));
}

}  // namespace

bool TSecretBox::IsSealed(const std::string& value) {
    return value.rfind(kMarker, 0) == 0;
}

std::string TSecretBox::KeyFilePath() {
    return TPaths::File("Config/machine.key");
}

void TSecretBox::ResetCacheForTests() {
    std::lock_guard lock(gKeyLock);
    gCached = false;
    gCachedPath.clear();
}

std::string TSecretBox::Seal(const std::string& plain) {
    if (plain.empty()) return std::string();
    TKey key;
    GetKey(true, key);
    auto nonce = RandomBytes(kNonceSize);
    // The blob is nonce, ciphertext, tag. A text of 5 bytes makes 12 + 5 + 16 = 33 bytes. The
    // nonce is new for each call, as GCM demands under one key, so sealing a text twice gives
    // different results.
    std::vector<unsigned char> blob(nonce.begin(), nonce.end());
    blob.resize(kNonceSize + plain.size() + kTagSize);
    TCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int total = 0;
    // The update without an output buffer feeds the marker in as additional data: it is
    // authenticated but not encrypted. Open must feed the same bytes, so changing kMarker makes
    // older values unreadable.
    bool ok =
        ctx &&
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, MarkerBytes(), MarkerLen()) == 1 &&
        EVP_EncryptUpdate(ctx.get(), blob.data() + kNonceSize, &len,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) == 1;
    total = len;
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), blob.data() + kNonceSize + total, &len) == 1;
    total += len;
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                                   blob.data() + kNonceSize + total) == 1;
    if (!ok) throw std::runtime_error("Criptarea valorii protejate a esuat.");
    blob.resize(kNonceSize + total + kTagSize);
    return std::string(kMarker) + Base64Encode(blob);
}

bool TSecretBox::Open(const std::string& stored, std::string& plain) {
    plain.clear();
    if (!IsSealed(stored)) {
        plain = stored;
        return true;
    }
    // The smallest blob accepted is 28 bytes, nonce plus tag; this keeps the subtraction for
    // ctSize below from wrapping.
    std::vector<unsigned char> blob;
    if (!Base64Decode(stored.substr(std::strlen(kMarker)), blob) ||
        blob.size() < kNonceSize + kTagSize)
        return false;
    TKey key;
    try {
        if (!GetKey(false, key)) return false;
    } catch (...) {
        return false;
    }
    size_t ctSize = blob.size() - kNonceSize - kTagSize;
    std::vector<unsigned char> out(ctSize + 16);
    TCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int total = 0;
    bool ok =
        ctx &&
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), blob.data()) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, MarkerBytes(), MarkerLen()) == 1 &&
        EVP_DecryptUpdate(ctx.get(), out.data(), &len, blob.data() + kNonceSize,
                          static_cast<int>(ctSize)) == 1;
    total = len;
    // The tag must be set before the final step, which is where GCM compares it with the data.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                                   blob.data() + kNonceSize + ctSize) == 1;
    ok = ok && EVP_DecryptFinal_ex(ctx.get(), out.data() + total, &len) == 1;
    // The decrypted bytes in out are not yet verified when this check fails, so they are dropped
    // and plain stays empty.
    if (!ok) return false;
    total += len;
    plain.assign(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(total));
    return true;
}

}  // namespace kv
