// The daily service log: <home>/Log/<exe>-yyyymmdd.log, one line per call,
// "[yyyy-mm-dd hh:nn:ss] message" + CR LF. Callable from any thread at any time.
#pragma once

#include <string>

namespace kv {

std::string GetLogFilePath();
void ServiceLog(const std::string& message);

}  // namespace kv
