/*
 * Writes whole files by way of a temporary one and reads whole files into a string.
 * WriteFileAtomic throws through Fail, whose message takes its reason from errno, while both
 * ReadFile forms return false instead. SyncFolder is the last step of a write and can also be
 * called alone.
 */
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/Random.h"
#include "platform/UniqueFd.h"

namespace kv {
namespace {
[[noreturn]] void Fail(const std::string& what, const std::string& path) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}
}  // namespace

void WriteFileAtomic(const std::string& path, const std::string& content, mode_t mode) {
    // Four random bytes give eight hex digits, and O_EXCL refuses a name that already exists, so
    // two writers do not share a temporary file.
    auto rnd = RandomBytes(4);
    std::string tmp = path + ".tmp" + HexLower(rnd.data(), rnd.size());
    TUniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd) Fail("Nu se poate crea fisierul", tmp);
    // The umask may have cut bits the caller asked for (or kept ones it did not).
    ::fchmod(fd.Get(), mode);
    size_t done = 0;
    while (done < content.size()) {
        // A write may take fewer bytes than offered: if 4096 of 10000 go, the next pass starts at
        // offset 4096 with 5904 left.
        ssize_t n = ::write(fd.Get(), content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Closing and unlinking may change errno, which Fail still needs for its message.
            int saved = errno;
            fd.Reset();
            ::unlink(tmp.c_str());
            errno = saved;
            Fail("Scriere esuata in", tmp);
        }
        done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the new name
    // on incomplete content.
    if (::fsync(fd.Get()) != 0 || !fd.Close()) {
        int saved = errno;
        ::unlink(tmp.c_str());
        errno = saved;
        Fail("Scriere esuata in", tmp);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(tmp.c_str());
        errno = saved;
        Fail("Nu se poate inlocui fisierul", path);
    }
    // A bare name such as "a.json" has an empty parent path, which stands for the current folder.
    std::string dir = std::filesystem::path(path).parent_path().string();
    SyncFolder(dir.empty() ? "." : dir);
}

void SyncFolder(const std::string& dir) {
    TUniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd) ::fsync(dfd.Get());
}

void EnsureFileMode(const std::string& path, mode_t mode) {
    // There is no O_TRUNC, so an existing file keeps its content.
    TUniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode));
    if (fd) ::fchmod(fd.Get(), mode);
}

bool ReadFile(const std::string& path, std::string& content) {
    std::string error;
    return ReadFile(path, content, error);
}

bool ReadFile(const std::string& path, std::string& content, std::string& error) {
    TUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    // Opening a folder read-only succeeds, so it is turned away here with the matching system
    // wording.
    if (S_ISDIR(st.st_mode)) {
        error = std::strerror(EISDIR);
        return false;
    }
    std::string data;
    // The size is only a hint for the allocation; the loop reads until end of file, even if the
    // file grows meanwhile.
    if (S_ISREG(st.st_mode)) data.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            return false;
        }
        data.append(buf, static_cast<size_t>(n));
    }
    // Assigned only after a complete read, so a failure leaves the caller's content untouched.
    content = std::move(data);
    return true;
}

}  // namespace kv
