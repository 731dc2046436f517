// The machine's own log (syslog; the systemd journal takes it in): the few
// events an administrator looks for there, such as the service starting or
// failing. Without a log daemon the message is lost silently.
#pragma once

#include <string>

namespace kv {

// One message under the program's identifier (`ident`, e.g. "Kestrova") and
// process id, from the daemon facility, as an error or as information.
// Callable from any thread.
void SystemLog(const std::string& ident, const std::string& text, bool isError);

}  // namespace kv
