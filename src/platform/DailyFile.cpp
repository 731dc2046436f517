/*
 * Turns a moment into the path of its day's file and appends bytes to that file. An append goes
 * through EnsureOpen, which opens or reuses the descriptor, then the size check, which may send it
 * through RollOver and a second EnsureOpen, then the write loop, the optional fsync and, unless
 * the file is kept open, the close. FFd and FPath are a pair, set together and emptied together,
 * so a path match on a held descriptor means the right file is open. System call failures come
 * back in TFileAppend.
 */
#include "platform/DailyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Paths.h"

namespace kv {

TDailyFile::TDailyFile(TDailyFileOptions options) : FOptions(std::move(options)) {}

std::string TDailyFile::PathFor(TTimePoint when) const {
    return TPaths::File(FOptions.Folder) + "/" + FOptions.Prefix + FormatDayFile(when) +
           FOptions.Suffix;
}

std::string TDailyFile::PreparedPathFor(TTimePoint when) const {
    Folder();
    return PathFor(when);
}

std::string TDailyFile::Folder() const {
    return TPaths::Folder(FOptions.Folder);
}

TFileAppend TDailyFile::Append(std::string_view data, TTimePoint when, bool sync) {
    return AppendTo(PathFor(when), data, sync);
}

// False when the open file is no longer the one its name points at (an
// operator cleared the folder): the next append opens the name again.
bool TDailyFile::StillSameFile() const {
    struct stat open {
    }, named{};
    // A name that is gone fails stat and counts as a different file, so EnsureOpen creates it
    // again.
    if (::fstat(FFd.Get(), &open) != 0 || ::stat(FPath.c_str(), &named) != 0) return false;
    // An inode number is unique only within one device, so both must match.
    return open.st_ino == named.st_ino && open.st_dev == named.st_dev;
}

bool TDailyFile::EnsureOpen(const std::string& path, int& err) {
    // A kept-open file's name is looked at again at most once a second:
    // checking it on every line would cost more than the write.
    const auto steady = std::chrono::steady_clock::now();
    const bool same = FFd && FPath == path;
    if (same && steady - FLastCheck <= std::chrono::seconds(1)) return true;
    if (same && StillSameFile()) {
        FLastCheck = steady;
        return true;
    }
    // Reached for a new day, a replaced file or no open file; emptying the pair first means a
    // failed open leaves nothing stale behind.
    FFd.Reset();
    FPath.clear();
    if (auto slash = path.rfind('/'); slash != std::string::npos && slash > 0)
        MakeDirs(path.substr(0, slash));
    TUniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, FOptions.Mode));
    if (!fd) {
        err = errno;
        return false;
    }
    FFd = std::move(fd);
    FPath = path;
    FLastCheck = steady;
    return true;
}

std::string TDailyFile::NumberedPath(const std::string& path, unsigned n) const {
    const std::string& suffix = FOptions.Suffix;
    const bool hasSuffix = path.size() >= suffix.size() &&
                           path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    // With suffix ".log" and n = 2, "kestrova-20300615.log" becomes "kestrova-20300615.2.log"; a
    // path without the suffix just gets ".2" at its end.
    const std::string base = hasSuffix ? path.substr(0, path.size() - suffix.size()) : path;
    return base + "." + std::to_string(n) + (hasSuffix ? suffix : std::string());
}

void TDailyFile::RollOver(const std::string& path) {
    FFd.Reset();
    FPath.clear();
    for (unsigned n = 1; n < 100000; ++n) {
        const std::string target = NumberedPath(path, n);
        struct stat st {};
        // lstat also sees a dangling link as a taken name. An error other than ENOENT proves
        // nothing about the name, so it is passed over too.
        if (::lstat(target.c_str(), &st) == 0 || errno != ENOENT) continue;
        ::rename(path.c_str(), target.c_str());
        return;
    }
}

TFileAppend TDailyFile::AppendTo(const std::string& path, std::string_view data, bool sync) {
    TFileAppend r;
    r.Path = path;
    if (!EnsureOpen(path, r.Errno)) return r;
    if (const std::uint64_t cap = FMaxBytes.load(); cap > 0) {
        struct stat st {};
        // With a cap of 1000, a file of 900 bytes rolls over for 200 more, while one of 800 is
        // filled to exactly 1000. An empty file is never rolled, or an oversized append would
        // leave empty numbered files.
        if (::fstat(FFd.Get(), &st) == 0 && st.st_size > 0 &&
            static_cast<std::uint64_t>(st.st_size) + data.size() > cap) {
            RollOver(path);
            if (!EnsureOpen(path, r.Errno)) return r;
        }
    }
    if (!FOptions.KeepOpen) {
        struct stat st {};
        // Taken after any rollover, so CutBack gets the size of the file that is really written
        // to.
        r.SizeBefore = ::fstat(FFd.Get(), &st) == 0 ? st.st_size : -1;
    }
    while (r.Written < data.size()) {
        ssize_t n = ::write(FFd.Get(), data.data() + r.Written, data.size() - r.Written);
        // A short write goes round again from r.Written; an interrupted one is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            r.Errno = n < 0 ? errno : 0;
            break;
        }
        r.Written += static_cast<size_t>(n);
    }
    r.Ok = r.Written == data.size();
    if (r.Ok && sync && ::fsync(FFd.Get()) != 0) {
        r.Ok = false;
        r.Errno = errno;
    }
    if (!FOptions.KeepOpen) {
        int err = 0;
        // An earlier error is kept in preference to the one from the close.
        if (!FFd.Close(&err) && r.Ok) {
            r.Ok = false;
            r.Errno = err;
        }
        FPath.clear();
    }
    return r;
}

bool TDailyFile::CutBack(const TFileAppend& append) {
    return append.SizeBefore >= 0 && ::truncate(append.Path.c_str(), append.SizeBefore) == 0;
}

void TDailyFile::Close() {
    FFd.Reset();
    FPath.clear();
}

}  // namespace kv
