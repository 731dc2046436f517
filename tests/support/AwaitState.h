// Waits for a state that another thread or process brings about (a job's
// status, a count), looking again every AEveryMs. There is no upper limit: on
// a loaded machine any limit is a guess, and a state that never comes is
// caught by the test runner's own time-out.
#pragma once

#include <chrono>
#include <thread>

namespace kvtest {

template <class TPred>
void AwaitState(TPred APred, int AEveryMs = 5) {
    while (!APred()) std::this_thread::sleep_for(std::chrono::milliseconds(AEveryMs));
}

}  // namespace kvtest
