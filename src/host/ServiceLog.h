// The daily service log: <home>/Log/<exe>-yyyymmdd.log, one line per call,
// "[yyyy-mm-dd hh:nn:ss] message" + CR LF. Callable from any thread at any
// time, also before the settings are loaded. Writers are serialised, so lines
// written at the same moment all land whole, one after the other; a line that
// cannot be written (disk full, no rights) is dropped without a word.
//
// ServiceLog returns once its line is in the file (unless a TServiceLogBatch
// is open on the calling thread, below). ServiceLogQueued, for the one line
// of every request, returns at once: the log's writer thread writes the line
// a moment later. Both kinds share one queue, so lines keep the
// order in which they were logged, and a ServiceLog call returns only after
// every line queued before it is written too. A queued line is lost only if
// the process dies before the writer gets to it; a normal stop writes them
// all (FlushServiceLog, also run at exit).
#pragma once

#include <cstdint>
#include <string>

namespace kv {

// The current day's file; creates the Log folder when it is missing.
std::string GetLogFilePath();
void ServiceLog(const std::string& message);
void ServiceLogQueued(const std::string& message);
// Returns once every line logged before the call is written.
void FlushServiceLog();

// While one lives on a thread, ServiceLog calls on that thread only queue
// their lines, which the writer thread writes within about a millisecond
// while it is busy, or else once the thread next waits for a device (within
// about 20 ms when it does not); its end returns once every line the thread
// logged meanwhile is written.
// For a run of device commands, whose trace lines would otherwise each wait
// for the disk between two commands: the writer writes them while the line
// carries the next bytes, and the run's caller still answers only once its
// lines are in the file. Scopes nest; the outermost one waits.
class TServiceLogBatch {
public:
    TServiceLogBatch();
    ~TServiceLogBatch();
    TServiceLogBatch(const TServiceLogBatch&) = delete;
    TServiceLogBatch& operator=(const TServiceLogBatch&) = delete;
};

// A size cap for the day's file, after which it rolls over to a numbered
// file (kestrova-yyyymmdd.1.log, ...); 0: no cap (the start-up value).
void SetServiceLogMaxBytes(std::uint64_t maxBytes);

}  // namespace kv
