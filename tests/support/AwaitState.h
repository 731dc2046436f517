// Waits for a state that another thread or process brings about (a job's
// status, a count), looking again every AEveryMs. There is no upper limit: on
// a loaded machine any limit is a guess, and a state that never comes is
// caught by the test runner's own time-out.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace kvtest {

// For a wait that has no way to stop but a limit (a future, a call of the
// code under test that takes one): far above any loaded run, and below the
// test runner's own time-out so the test still fails with its message.
inline constexpr std::chrono::seconds kLongestWait{120};

template <class TPred>
void AwaitState(TPred APred, int AEveryMs = 5) {
    while (!APred()) std::this_thread::sleep_for(std::chrono::milliseconds(AEveryMs));
}

// The same for the wait helpers that also take a limit, for the few callers
// that must stop on their own: false once ALimitMs ran out; a negative
// ALimitMs has no limit, like AwaitState.
template <class TPred>
bool AwaitStateWithin(int ALimitMs, TPred APred, int AEveryMs = 5) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ALimitMs);
    while (!APred()) {
        if (ALimitMs >= 0 && std::chrono::steady_clock::now() >= until) return APred();
        std::this_thread::sleep_for(std::chrono::milliseconds(AEveryMs));
    }
    return true;
}

// Waits on a condition variable (ALock held) until APred holds; false once
// ALimitMs ran out, no limit when it is negative.
template <class TPred>
bool AwaitSignal(std::condition_variable& ACv, std::unique_lock<std::mutex>& ALock, int ALimitMs,
                 TPred APred) {
    if (ALimitMs >= 0) return ACv.wait_for(ALock, std::chrono::milliseconds(ALimitMs), APred);
    ACv.wait(ALock, APred);
    return true;
}

// Waits until the thread ATid of this process sleeps in the kernel (a
// blocking read or poll), for a test that must act on a call that waits
// rather than on one about to start. The thread gives its id (gettid()) just
// before the call.
inline void AwaitThreadAsleep(pid_t ATid) {
    AwaitState([&] {
        std::ifstream stat("/proc/self/task/" + std::to_string(ATid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // "tid (name) S ...": the state follows the name, which may hold spaces.
        const auto close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
    });
}

}  // namespace kvtest
