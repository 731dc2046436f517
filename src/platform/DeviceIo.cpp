/*
 * Provides the waiting that device links build on: a poll with a time limit that an abort signal
 * can end early, and a per-thread list of work put off until such a wait. WaitFd first runs the
 * calling thread's put-off work, then polls the device and the signal's eventfd together.
 * WaitForNextTurn turns its outcome into a go-on or stop answer for a link's loop. The work list
 * holds plain pointers to objects owned elsewhere, so an object takes itself off the list when it
 * is destroyed.
 */
#include "platform/DeviceIo.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kv {

const char* IoStatusName(TIoStatus status) {
    switch (status) {
        case TIoStatus::Ok:
            return "ok";
        case TIoStatus::Timeout:
            return "timeout";
        case TIoStatus::Aborted:
            return "aborted";
        case TIoStatus::Closed:
            return "closed";
        case TIoStatus::Error:
            return "error";
    }
    return "?";
}

// Non-blocking, so that Clear on a signal that was not raised returns at once instead of hanging.
TAbortSignal::TAbortSignal() : FFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!FFd) throw std::runtime_error("eventfd: " + std::to_string(errno));
}

void TAbortSignal::Raise() {
    uint64_t one = 1;
    // A full counter (impossible in practice) still leaves the fd readable.
    [[maybe_unused]] auto r = ::write(FFd.Get(), &one, sizeof one);
}

void TAbortSignal::Clear() {
    uint64_t value = 0;
    // One read takes the whole counter back to zero, so a single Clear undoes several Raise calls.
    [[maybe_unused]] auto r = ::read(FFd.Get(), &value, sizeof value);
}

bool TAbortSignal::Raised() const {
    pollfd p{FFd.Get(), POLLIN, 0};
    // A zero time-out makes this a look that neither waits nor uses up the signal.
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

bool WaitForNextTurn(int fd, short events, int64_t timeoutMs, const TAbortSignal& abort,
                     TIoResult& res) {
    int err = 0;
    switch (WaitFd(fd, events, timeoutMs, &abort, &err)) {
        case TWaitOutcome::Ready:
        case TWaitOutcome::Timeout:
            return true;
        case TWaitOutcome::Aborted:
            res.Status = TIoStatus::Aborted;
            return false;
        case TWaitOutcome::Error:
            res.Status = TIoStatus::Error;
            res.Errno = err;
            return false;
    }
    return true;
}

int64_t MsUntil(std::chrono::steady_clock::time_point t) {
    // The cast cuts toward zero, so 0.9 ms left already reads as 0.
    return std::chrono::duration_cast<std::chrono::milliseconds>(t -
                                                                 std::chrono::steady_clock::now())
        .count();
}

namespace {

thread_local std::vector<TDeviceWaitWork*> tWaitWork;

}  // namespace

TDeviceWaitWork::TDeviceWaitWork(std::function<void()> AWork) : FWork(std::move(AWork)) {
    // An empty function is not queued, and RunNow then has nothing to take off the list.
    if (FWork) tWaitWork.push_back(this);
}

TDeviceWaitWork::~TDeviceWaitWork() {
    RunNow();
}

void TDeviceWaitWork::RunNow() {
    if (!FWork) return;
    std::erase(tWaitWork, this);
    Run();
}

void TDeviceWaitWork::Run() {
    // Emptied before it runs, so it runs once.
    if (const auto work = std::exchange(FWork, nullptr)) work();
}

void RunDeviceWaitWork() {
    if (tWaitWork.empty()) return;
    // Taken out first: a work may put off more work of its own.
    std::vector<TDeviceWaitWork*> due;
    due.swap(tWaitWork);
    for (TDeviceWaitWork* w : due) w->Run();
}

TWaitOutcome WaitFd(int fd, short events, int64_t timeoutMs, const TAbortSignal* abort, int* err) {
    using Clock = std::chrono::steady_clock;
    if (timeoutMs != 0) RunDeviceWaitWork();
    // The clock starts after the put-off work, so that work does not eat into the caller's
    // time-out.
    const auto start = Clock::now();
    for (;;) {
        int waitMs = -1;
        if (timeoutMs >= 0) {
            auto spent =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            // After an interruption only the rest is waited for: 120 ms spent of 500 leaves 380.
            int64_t left = timeoutMs - spent;
            if (left < 0) left = 0;
            waitMs = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        }
        pollfd fds[2] = {{fd, events, 0}, {abort ? abort->Fd() : -1, POLLIN, 0}};
        int n = ::poll(fds, abort ? 2 : 1, waitMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (err) *err = errno;
            return TWaitOutcome::Error;
        }
        // Looked at before the device, so an abort wins when both are ready.
        if (abort && (fds[1].revents & POLLIN)) return TWaitOutcome::Aborted;
        if (n == 0) {
            // A slice shorter than INT_MAX was the whole remainder, so the time is really up.
            if (timeoutMs >= 0 && waitMs < INT_MAX) return TWaitOutcome::Timeout;
            continue;  // a very long wait is done in slices
        }
        // poll reports a descriptor that is not open as an event, not as a failure; without this
        // it would pass for Ready.
        if (fds[0].revents & POLLNVAL) {
            if (err) *err = EBADF;
            return TWaitOutcome::Error;
        }
        return TWaitOutcome::Ready;
    }
}

}  // namespace kv
