// Pieces shared by the serial and TCP device links: the outcome of one I/O
// call, and the abort signal that lets a stopping owner end a blocked wait at
// once instead of sitting out a long device time-out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/UniqueFd.h"

namespace kv {

enum class TIoStatus {
    Ok,       // the call did what it was asked (see each call for what that means)
    Timeout,  // the time allowed ran out; Count holds what did move
    Aborted,  // the link's abort signal was raised
    Closed,   // the peer closed the connection or hung up the line
    Error,    // the system refused; Errno says why
};

struct TIoResult {
    size_t Count = 0;
    TIoStatus Status = TIoStatus::Ok;
    int Errno = 0;
    bool Ok() const { return Status == TIoStatus::Ok; }
    // The link cannot carry data any more (reconnect needed); a time-out or an
    // abort leaves it usable.
    bool Broken() const { return Status == TIoStatus::Closed || Status == TIoStatus::Error; }
};

const char* IoStatusName(TIoStatus status);

// A level-triggered wake-up line (an eventfd): once raised it stays raised,
// and every wait that watches it returns Aborted, until Clear().
// Raise() and Clear() may be called from any thread.
class TAbortSignal {
public:
    TAbortSignal();
    TAbortSignal(const TAbortSignal&) = delete;
    TAbortSignal& operator=(const TAbortSignal&) = delete;

    void Raise();
    void Clear();
    bool Raised() const;
    int Fd() const { return FFd.Get(); }

private:
    TUniqueFd FFd;
};

enum class TWaitOutcome { Ready, Timeout, Aborted, Error };

// Waits until `fd` reports one of `events` (POLLIN / POLLOUT; hang-up and
// error states count as ready so the following call sees them), the abort
// signal is raised, or timeoutMs passes (timeoutMs < 0: no limit).
// EINTR is retried with the remaining time. On Error, *err gets errno.
TWaitOutcome WaitFd(int fd, short events, int64_t timeoutMs, const TAbortSignal* abort,
                    int* err = nullptr);

// One wait of a link's read or write loop. True: go round again (the
// descriptor is ready, or the time ran out and the loop's own deadline check
// decides). False: the abort signal was raised or the system refused, and
// `res` says so.
bool WaitForNextTurn(int fd, short events, int64_t timeoutMs, const TAbortSignal& abort,
                     TIoResult& res);

// Work a thread puts off until it next waits for a device, so that it is
// done while the device is busy with the thread's last command rather than
// between an answer and the next command (waking another thread, say, costs
// tens of microseconds on some machines). The work is queued on the thread
// that makes this and runs once: at that thread's next wait for a device
// (a link's wait in WaitFd that may block, or an HTTP exchange's wait in
// THttpClient), at RunNow(), or at the latest in the destructor, so it is
// never lost. It must be run and destroyed on that thread, must not wait for a
// device itself, and must raise nothing.
class TDeviceWaitWork {
public:
    explicit TDeviceWaitWork(std::function<void()> AWork);
    ~TDeviceWaitWork();
    TDeviceWaitWork(const TDeviceWaitWork&) = delete;
    TDeviceWaitWork& operator=(const TDeviceWaitWork&) = delete;
    // Runs the work now unless it already ran.
    void RunNow();

private:
    friend void RunDeviceWaitWork();
    void Run();
    std::function<void()> FWork;  // empty once run
};

// Runs the work the calling thread put off (TDeviceWaitWork). The waits for
// devices call it before they may block.
void RunDeviceWaitWork();

// Milliseconds from now until `t` on the steady clock (negative once past).
int64_t MsUntil(std::chrono::steady_clock::time_point t);

}  // namespace kv
