#include "platform/SystemLog.h"

#include <syslog.h>

#include <mutex>

namespace kv {

void SystemLog(const std::string& ident, const std::string& text, bool isError) {
    // openlog keeps the identifier for the calls that follow and the
    // process has one such setting: one message at a time.
    static std::mutex lock;
    std::lock_guard guard(lock);
    ::openlog(ident.c_str(), LOG_PID | LOG_NDELAY, LOG_DAEMON);
    ::syslog(isError ? LOG_ERR : LOG_INFO, "%s", text.c_str());
    ::closelog();
}

}  // namespace kv
