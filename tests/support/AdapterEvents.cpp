/*
 * Gathers results, status texts and log lines from an adapter's hooks into three vectors behind
 * one mutex, so hooks can append on one thread while a test reads on another. The list getters
 * return copies taken under the lock, which later events cannot change. Only a new result signals
 * the condition variable that WaitResults sleeps on.
 */
#include "support/AdapterEvents.h"

#include <algorithm>
#include <chrono>

#include "support/AwaitState.h"

namespace kvtest {

void TAdapterEvents::Attach(kv::IPaymentProvider& adapter) {
    // The hooks capture this, so the recorder must outlive every call the adapter makes through
    // them.
    adapter.SetOnTransComplete([this](const void*, const kv::TPayResult& res) {
        std::lock_guard lock(FM);
        FResults.push_back(res);
        FCv.notify_all();
    });
    adapter.SetOnStatusMsg([this](const void*, const std::string& msg) {
        std::lock_guard lock(FM);
        FStatuses.push_back(msg);
    });
    adapter.SetOnLog([this](const void*, const std::string& msg) {
        std::lock_guard lock(FM);
        FLogs.push_back(msg);
    });
}

std::vector<kv::TPayResult> TAdapterEvents::Results() const {
    std::lock_guard lock(FM);
    return FResults;
}

std::vector<std::string> TAdapterEvents::Statuses() const {
    std::lock_guard lock(FM);
    return FStatuses;
}

std::vector<std::string> TAdapterEvents::Logs() const {
    std::lock_guard lock(FM);
    return FLogs;
}

int TAdapterEvents::StatusCount(const std::string& text) const {
    std::lock_guard lock(FM);
    // Compares the whole text, unlike HasLog, which accepts a part of a line.
    return static_cast<int>(std::count(FStatuses.begin(), FStatuses.end(), text));
}

bool TAdapterEvents::HasLog(const std::string& text) const {
    std::lock_guard lock(FM);
    return std::any_of(FLogs.begin(), FLogs.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

bool TAdapterEvents::WaitResults(std::size_t count, int timeoutMs) const {
    std::unique_lock lock(FM);
    // Results already held count: with one stored since the last Clear, a wait for 1 returns at
    // once.
    return AwaitSignal(FCv, lock, timeoutMs, [&] { return FResults.size() >= count; });
}

void TAdapterEvents::Clear() {
    std::lock_guard lock(FM);
    FResults.clear();
    FStatuses.clear();
    FLogs.clear();
}

}  // namespace kvtest
