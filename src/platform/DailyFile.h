// Files kept one per day in a folder of the home folder:
//   <home>/<folder>/<prefix>yyyymmdd<suffix>   e.g. Log/kestrova-20300615.log
// The day is the local date of the moment each append is for, so the caller
// that stamps a line with a time also picks the file with it, and a line
// written at midnight never lands in the other day's file.
//
// Each append goes out with write() on a descriptor opened with O_APPEND: it
// lands whole at the end of the file, never interleaved with what another
// writer (another process included) appends at the same time.
//
// Naming (PathFor, Folder) may be used from any thread. Appending is not
// thread-safe: the owner serialises its writers, and keeps its own line
// format, batching and failure handling on top.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Clock.h"
#include "platform/UniqueFd.h"

namespace kv {

struct TDailyFileOptions {
    std::string Folder;  // under the home folder ("Log"); made when missing
    std::string Prefix;  // before the date ("kestrova-")
    std::string Suffix;  // after the date (".log")
    mode_t Mode = 0644;  // permission bits of a new file (the umask applies)
    // Keep the day's file open between appends (a busy log). Otherwise each
    // append opens the file and closes it again, and a close that fails
    // fails the append.
    bool KeepOpen = false;
};

// What one append did.
struct TFileAppend {
    bool Ok = false;
    size_t Written = 0;     // bytes that landed in the file
    int Errno = 0;          // why not; 0 when the system took no more and said nothing
    std::string Path;       // the file appended to
    off_t SizeBefore = -1;  // its size before the append; -1 when unknown (kept-open files)
};

class TDailyFile {
public:
    explicit TDailyFile(TDailyFileOptions options);
    TDailyFile(const TDailyFile&) = delete;
    TDailyFile& operator=(const TDailyFile&) = delete;

    // The file of the day of `when`; makes nothing.
    std::string PathFor(TTimePoint when) const;
    // The same, with the folder made when missing.
    std::string PreparedPathFor(TTimePoint when) const;
    // The folder, made when missing; no trailing slash.
    std::string Folder() const;

    // Appends `data` to the file of the day of `when`. With `sync` the bytes
    // are on the disk before it returns, and a failed fsync fails the append.
    TFileAppend Append(std::string_view data, TTimePoint when, bool sync = false);
    // The same into a file PathFor named earlier (a caller that queues lines
    // keys its queue by file).
    TFileAppend AppendTo(const std::string& path, std::string_view data, bool sync = false);
    // Takes a failed append back: the file is cut to its size before it.
    // False when that cannot be done (size unknown, or the cut refused).
    static bool CutBack(const TFileAppend& append);

    // Closes the file kept open; the next append opens it again.
    void Close();

    // A size cap for the day's file (0: none). An append that would take the
    // file past it first renames the file to the first free numbered name
    // (<prefix>yyyymmdd.1<suffix>, .2, ...) and starts the day's file anew;
    // an append larger than the cap still lands whole in the new file.
    void SetMaxBytes(std::uint64_t maxBytes) { FMaxBytes.store(maxBytes); }
    // The numbered name of the day's file `path` (n >= 1).
    std::string NumberedPath(const std::string& path, unsigned n) const;

private:
    bool EnsureOpen(const std::string& path, int& err);
    bool StillSameFile() const;
    void RollOver(const std::string& path);

    TDailyFileOptions FOptions;
    TUniqueFd FFd;
    std::string FPath;  // what FFd is open on
    std::chrono::steady_clock::time_point FLastCheck{};
    std::atomic<std::uint64_t> FMaxBytes{0};
};

}  // namespace kv
