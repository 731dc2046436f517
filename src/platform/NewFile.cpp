/*
 * Builds new files in two steps: content goes to a uniquely named temporary file that is synced
 * and closed, then that file can be linked under its final name and the temporary name removed.
 * Linking after the sync means the final name does not show half-written content.
 */
#include "platform/NewFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "platform/UniqueFd.h"

namespace kv {

namespace {

std::atomic<std::uint64_t> gTempCounter{0};

// A write may take only part of the text, so it loops from where the last one stopped; an
// interrupted call is repeated.
void WriteAll(int fd, const std::string& text, const std::string& path) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(SystemErrorText("scriere " + path, errno));
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace

std::string SystemErrorText(const std::string& what, int err) {
    return what + ": " + std::strerror(err);
}

std::string WriteSyncedTempFile(const std::string& APrefix, const std::string& content,
                                mode_t mode) {
    // The process id separates processes and the counter separates calls within one: prefix "a" in
    // process 812 first gives "a-812-0.tmp".
    const std::string path = APrefix + "-" + std::to_string(::getpid()) + "-" +
                             std::to_string(gTempCounter.fetch_add(1)) + ".tmp";
    TUniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd) throw std::runtime_error(SystemErrorText("creare " + path, errno));
    try {
        WriteAll(fd.Get(), content, path);
        if (::fsync(fd.Get()) != 0)
            throw std::runtime_error(SystemErrorText("fsync " + path, errno));
        int err = 0;
        // Closed explicitly because an error reported only at close must also fail the call.
        if (!fd.Close(&err)) throw std::runtime_error(SystemErrorText("inchidere " + path, err));
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
    return path;
}

bool LinkNewName(const std::string& from, const std::string& to, int& err) {
    // A hard link fails when the target name exists, so an existing file is not replaced; err is
    // set only on failure.
    if (::link(from.c_str(), to.c_str()) == 0) return true;
    err = errno;
    return false;
}

void RemoveFileName(const std::string& path) {
    ::unlink(path.c_str());
}

}  // namespace kv
