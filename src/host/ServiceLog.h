// The daily service log: <home>/Log/<exe>-yyyymmdd.log, one line per call,
// "[yyyy-mm-dd hh:nn:ss] message" + CR LF. Callable from any thread at any
// time, also before the settings are loaded. Writers are serialised, so lines
// written at the same moment all land whole, one after the other; a line that
// cannot be written (disk full, no rights) is dropped without a word.
#pragma once

#include <string>

namespace kv {

// The current day's file; creates the Log folder when it is missing.
std::string GetLogFilePath();
void ServiceLog(const std::string& message);

}  // namespace kv
