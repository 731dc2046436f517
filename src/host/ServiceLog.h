// The daily service log: <home>/Log/<exe>-yyyymmdd.log, one line per call,
// "[yyyy-mm-dd hh:nn:ss] message" + CR LF. Callable from any thread at any
// time, also before the settings are loaded. Writers are serialised, so lines
// written at the same moment all land whole, one after the other; a line that
// cannot be written (disk full, no rights) is dropped without a word.
//
// ServiceLog returns once its line is in the file. ServiceLogQueued, for the
// one line of every request, returns at once: the log's writer thread writes
// the line a moment later. Both kinds share one queue, so lines keep the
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
// A size cap for the day's file, after which it rolls over to a numbered
// file (kestrova-yyyymmdd.1.log, ...); 0: no cap (the start-up value).
void SetServiceLogMaxBytes(std::uint64_t maxBytes);

}  // namespace kv
