#include "payments/TransactionLog.h"

#include <fmt/format.h>

#include <cstdio>

#include "platform/Clock.h"
#include "platform/Paths.h"

namespace kv {

std::string TTransactionLog::FilePath() {
    std::string dir = TPaths::Folder("Log");
    return dir + "/TransactionResponses-" + FormatDayFile(TClock::Now()) + ".log";
}

std::string TTransactionLog::FormatLine(const std::string& ATime, const std::string& AKey,
                                        const std::string& AText) {
    return fmt::format("[{}] {:<22} {}", ATime, AKey, AText);
}

void TTransactionLog::Write(const std::string& AKey, const std::string& AText) {
    try {
        std::string line = FormatLine(NowText(), AKey, AText) + "\r\n";
        std::lock_guard lock(FTxLogLock);
        std::string path = FilePath();
        if (FILE* f = std::fopen(path.c_str(), "ab")) {
            std::fwrite(line.data(), 1, line.size(), f);
            std::fclose(f);
        }
    } catch (...) {
        // The log never fails a request.
    }
}

}  // namespace kv
