/*
 * Gives adapters a resettable event to wait on, a thread that runs one exchange and passes its
 * result to a callback, and a CR LF line joiner.
 */
#include "payments/AdapterThread.h"

#include <chrono>
#include <exception>

namespace kv {

void TTransEvent::Set() {
    {
        std::lock_guard lock(FLock);
        FSet = true;
    }
    FCv.notify_all();
}

void TTransEvent::Clear() {
    std::lock_guard lock(FLock);
    FSet = false;
}

bool TTransEvent::IsSet() const {
    std::lock_guard lock(FLock);
    return FSet;
}

bool TTransEvent::Wait(int ATimeoutMs) {
    std::unique_lock lock(FLock);
    // The predicate is tested before sleeping, so an event set earlier returns true at once, and a
    // spurious wake-up does not end the wait.
    return FCv.wait_for(lock, std::chrono::milliseconds(ATimeoutMs), [this] { return FSet; });
}

TAdapterThread::TAdapterThread(std::function<TPayResult()> AWork,
                               std::function<void(const TPayResult&)> ADone) {
    // The callables are moved into the thread, which uses no member of this object. A
    // std::exception from work becomes code -3 with its message, and done still runs.
    FThread = std::thread([work = std::move(AWork), done = std::move(ADone)] {
        TPayResult res;
        try {
            res = work();
        } catch (const std::exception& e) {
            res = TPayResult{};
            res.ErrorCode = -3;
            res.Result = kPayError;
            res.RawResponse = e.what();
        }
        done(res);
    });
}

TAdapterThread::~TAdapterThread() {
    WaitFor();
}

void TAdapterThread::WaitFor() {
    if (FThread.joinable()) FThread.join();
}

std::string JoinLinesCrLf(const std::vector<std::string>& ALines) {
    std::string out;
    for (size_t i = 0; i < ALines.size(); ++i) {
        if (i) out += "\r\n";
        out += ALines[i];
    }
    return out;
}

}  // namespace kv
