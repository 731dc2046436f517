#include "payments/TransactionLog.h"

#include <fmt/format.h>

#include "platform/Clock.h"
#include "platform/DailyFile.h"

namespace kv {
namespace {

// Opened per line, with the permissions any new file of the process gets.
TDailyFileOptions FileOptions() {
    return {"Log", "TransactionResponses-", ".log", 0666, false};
}

}  // namespace

std::string TTransactionLog::FilePath() {
    return TDailyFile(FileOptions()).PreparedPathFor(TClock::Now());
}

std::string TTransactionLog::FormatLine(const std::string& ATime, const std::string& AKey,
                                        const std::string& AText) {
    return fmt::format("[{}] {:<22} {}", ATime, AKey, AText);
}

void TTransactionLog::Write(const std::string& AKey, const std::string& AText) {
    try {
        // The same moment stamps the line and names the file.
        const TTimePoint now = TClock::Now();
        std::string line = FormatLine(FormatDateTime(now), AKey, AText) + "\r\n";
        std::lock_guard lock(FTxLogLock);
        TDailyFile(FileOptions()).Append(line, now);
    } catch (...) {
        // The log never fails a request.
    }
}

}  // namespace kv
