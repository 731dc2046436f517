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

std::string LogFilePathFor(TTimePoint when) {
    std::string dir = TPaths::Folder("Log");
    return dir + "/" + TPaths::ExeName() + "-" + FormatDayFile(when) + ".log";
}

}  // namespace

std::string GetLogFilePath() {
    return LogFilePathFor(TClock::Now());
}

void ServiceLog(const std::string& message) {
    try {
        // The same moment names the file and stamps the line, so a line
        // written at midnight never lands in the other day's file.
        std::lock_guard lock(gLogMutex);
        auto now = TClock::Now();
        std::string line = "[" + FormatDateTime(now) + "] " + message + "\r\n";
        std::string path = LogFilePathFor(now);
        if (path.empty()) return;
        if (FILE* f = std::fopen(path.c_str(), "ab")) {
            std::fwrite(line.data(), 1, line.size(), f);
            std::fclose(f);
        }
    } catch (...) {
        // Logging never fails its caller.
    }
}

}  // namespace kv
