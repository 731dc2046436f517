/*
 * Each delayed send gets a thread of its own, waiting on a condition variable that nothing
 * notifies, so the wait ends by timeout or stop request.
 */
#include "support/LateSender.h"

#include <chrono>

namespace kvtest {

void TLateSender::After(int AMs, std::function<void()> ASend) {
    std::jthread next([this, AMs, send = std::move(ASend)](std::stop_token AStop) {
        std::mutex m;
        std::unique_lock lock(m);
        FWake.wait_for(lock, AStop, std::chrono::milliseconds(AMs), [] { return false; });
        if (!AStop.stop_requested()) send();
    });
    std::jthread previous;
    {
        std::lock_guard lock(FLock);
        if (FStopped) {
            next.request_stop();
        } else {
            // Moved out first, because assigning over a running jthread stops and joins it, here
            // with FLock held.
            previous = std::move(FThread);
            FThread = std::move(next);
        }
    }
    // Outside the lock: a replaced or refused send is stopped and joined.
}

void TLateSender::Stop() {
    std::jthread last;
    {
        std::lock_guard lock(FLock);
        FStopped = true;
        last = std::move(FThread);
    }
}

}  // namespace kvtest
