/*
 * Attach puts three callbacks on a provider; each appends to its own list under FMutex and wakes
 * the waiters. The getters return copies taken under the same lock, so a test can inspect them
 * while further events arrive. Lists never shrink, so counts run from the start.
 */
#include "support/PayHooks.h"

#include "support/AwaitState.h"

namespace kvtest {

// The callbacks capture `this`, so this object must outlive their last call.
void TPayHooks::Attach(kv::IPaymentProvider& AProvider) {
    AProvider.SetOnTransComplete([this](const void*, const kv::TPayResult& r) {
        std::lock_guard l(FMutex);
        FResults.push_back(r);
        FCv.notify_all();
    });
    AProvider.SetOnStatusMsg([this](const void*, const std::string& s) {
        std::lock_guard l(FMutex);
        FStatuses.push_back(s);
        FCv.notify_all();
    });
    AProvider.SetOnLog([this](const void*, const std::string& s) {
        std::lock_guard l(FMutex);
        FLogs.push_back(s);
        FCv.notify_all();
    });
}

std::vector<kv::TPayResult> TPayHooks::Results() {
    std::lock_guard l(FMutex);
    return FResults;
}
std::vector<std::string> TPayHooks::Statuses() {
    std::lock_guard l(FMutex);
    return FStatuses;
}
std::vector<std::string> TPayHooks::Logs() {
    std::lock_guard l(FMutex);
    return FLogs;
}
size_t TPayHooks::ResultCount() {
    std::lock_guard l(FMutex);
    return FResults.size();
}
// Gives a default-built result when none has come yet.
kv::TPayResult TPayHooks::LastResult() {
    std::lock_guard l(FMutex);
    return FResults.empty() ? kv::TPayResult{} : FResults.back();
}

// ACount is a total, not a number of further results: with two already collected, waiting for 2
// returns at once.
bool TPayHooks::WaitResults(size_t ACount, int ATimeoutMs) {
    std::unique_lock l(FMutex);
    return AwaitSignal(FCv, l, ATimeoutMs, [&] { return FResults.size() >= ACount; });
}

bool TPayHooks::WaitLog(const std::string& AText, int ATimeoutMs) {
    std::unique_lock l(FMutex);
    return AwaitSignal(FCv, l, ATimeoutMs, [&] {
        for (const auto& s : FLogs)
            if (s.find(AText) != std::string::npos) return true;
        return false;
    });
}

bool TPayHooks::Logged(const std::string& AText) {
    return CountLogs(AText) > 0;
}

// Counts lines, not occurrences: a line holding the text twice adds one.
int TPayHooks::CountLogs(const std::string& AText) {
    std::lock_guard l(FMutex);
    int n = 0;
    for (const auto& s : FLogs)
        if (s.find(AText) != std::string::npos) ++n;
    return n;
}

}  // namespace kvtest
