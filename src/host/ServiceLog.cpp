#include "host/ServiceLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "platform/Clock.h"
#include "platform/Paths.h"

namespace kv {
namespace {

// The day's file stays open between lines: every request writes one, and
// opening the file (and checking its folder) per line made the log the
// busiest lock of the server. Each line goes out as one write() on a file
// opened with O_APPEND, which the kernel applies whole and in turn, so lines
// written at the same moment all land, never interleaved. Writers share the
// lock; only switching to another file (a new day, another home folder, a file
// removed behind our back) takes it alone.
std::shared_mutex gLogMutex;
int gFd = -1;
std::string gFileKey;
std::string gFilePath;
std::chrono::steady_clock::time_point gLastCheck{};

std::string LogFilePathFor(TTimePoint when) {
    std::string dir = TPaths::Folder("Log");
    return dir + "/" + TPaths::ExeName() + "-" + FormatDayFile(when) + ".log";
}

// False when the open file is no longer the one its name points at (an
// operator cleared the Log folder): the next line opens the name again.
bool StillSameFileLocked() {
    struct stat open {}, named {};
    if (::fstat(gFd, &open) != 0 || ::stat(gFilePath.c_str(), &named) != 0) return false;
    return open.st_ino == named.st_ino && open.st_dev == named.st_dev;
}

// Under the exclusive lock: make gFd the file for `key`.
bool SwitchFileLocked(const std::string& key, TTimePoint now) {
    if (gFd >= 0 && gFileKey == key && StillSameFileLocked()) return true;
    if (gFd >= 0) ::close(gFd);
    gFd = -1;
    gFileKey.clear();
    std::string path = LogFilePathFor(now);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    gFd = fd;
    gFileKey = key;
    gFilePath = path;
    return true;
}

void WriteAll(int fd, const std::string& line) {
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a line that cannot be written is dropped
        done += static_cast<size_t>(n);
    }
}

}  // namespace

std::string GetLogFilePath() {
    return LogFilePathFor(TClock::Now());
}

void ServiceLog(const std::string& message) {
    try {
        // The same moment names the file and stamps the line, so a line
        // written at midnight never lands in the other day's file.
        auto now = TClock::Now();
        std::string line = "[" + FormatDateTime(now) + "] " + message + "\r\n";
        std::string key = TPaths::Home() + "|" + FormatDayFile(now);
        auto steady = std::chrono::steady_clock::now();
        {
            std::shared_lock lock(gLogMutex);
            bool fresh = steady - gLastCheck <= std::chrono::seconds(1);
            if (gFd >= 0 && gFileKey == key && fresh) {
                WriteAll(gFd, line);
                return;
            }
        }
        std::unique_lock lock(gLogMutex);
        if (!SwitchFileLocked(key, now)) return;
        gLastCheck = steady;
        WriteAll(gFd, line);
    } catch (...) {
        // Logging never fails its caller.
    }
}

}  // namespace kv
