#include "host/ServiceLog.h"

#include <cstdio>
#include <mutex>

#include "platform/Clock.h"
#include "platform/Paths.h"

namespace kv {
namespace {
// One lock for the append: two lines written at the same moment both land,
// one after the other, never interleaved.
std::mutex gLogMutex;
}  // namespace

std::string GetLogFilePath() {
    std::string dir = TPaths::Folder("Log");
    return dir + "/" + TPaths::ExeName() + "-" + FormatDayFile(TClock::Now()) + ".log";
}

void ServiceLog(const std::string& message) {
    auto now = TClock::Now();
    std::string line = "[" + FormatDateTime(now) + "] " + message + "\r\n";
    std::lock_guard lock(gLogMutex);
    std::string path = GetLogFilePath();
    if (path.empty()) return;
    if (FILE* f = std::fopen(path.c_str(), "ab")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
}

}  // namespace kv
