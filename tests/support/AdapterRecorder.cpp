/*
 * Stores an adapter's log lines, statuses and results in arrival order behind one mutex. Log lines
 * and results also signal FChanged, which both waits share; a status is stored without a signal,
 * as no wait looks at it. Nothing removes entries, so the counts only grow.
 */
#include "support/AdapterRecorder.h"

#include <algorithm>

namespace kvtest {

void TAdapterRecorder::Attach(kv::IPaymentProvider& AAdapter) {
    AAdapter.SetOnLog([this](const void*, const std::string& m) {
        std::lock_guard lock(FLock);
        FLog.push_back(m);
        FChanged.notify_all();
    });
    AAdapter.SetOnStatusMsg([this](const void*, const std::string& m) {
        std::lock_guard lock(FLock);
        FStatuses.push_back(m);
    });
    AAdapter.SetOnTransComplete([this](const void*, const kv::TPayResult& r) {
        std::lock_guard lock(FLock);
        FResults.push_back(r);
        FChanged.notify_all();
    });
}

int TAdapterRecorder::LogCount(const std::string& AText) const {
    std::lock_guard lock(FLock);
    return static_cast<int>(std::count_if(FLog.begin(), FLog.end(), [&](const std::string& l) {
        return l.find(AText) != std::string::npos;
    }));
}

std::string TAdapterRecorder::LogText() const {
    std::lock_guard lock(FLock);
    std::string out;
    // The last line gets its newline too; an empty log gives an empty string.
    for (const auto& l : FLog) out += l + "\n";
    return out;
}

std::vector<kv::TPayResult> TAdapterRecorder::Results() const {
    std::lock_guard lock(FLock);
    return FResults;
}

std::vector<std::string> TAdapterRecorder::Statuses() const {
    std::lock_guard lock(FLock);
    return FStatuses;
}

kv::TPayResult TAdapterRecorder::LastResult() const {
    std::lock_guard lock(FLock);
    return FResults.empty() ? kv::TPayResult{} : FResults.back();
}

void TAdapterRecorder::WaitResults(std::size_t ACount) const {
    std::unique_lock lock(FLock);
    // The condition is checked before sleeping and after each wake, so earlier results count and a
    // wake caused by a log line does no harm.
    FChanged.wait(lock, [&] { return FResults.size() >= ACount; });
}

void TAdapterRecorder::WaitLog(const std::string& AText, int ACount) const {
    std::unique_lock lock(FLock);
    // Counts lines, not occurrences: one line holding the text twice is still 1, so an ACount of 2
    // needs a second line.
    FChanged.wait(lock, [&] {
        return std::count_if(FLog.begin(), FLog.end(), [&](const std::string& l) {
                   return l.find(AText) != std::string::npos;
               }) >= ACount;
    });
}

}  // namespace kvtest
