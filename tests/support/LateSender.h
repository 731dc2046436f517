// A fake device's late answer: After() runs the send on a thread of its own
// once the delay has passed (a terminal that takes its time, a cardholder
// typing the PIN). A later After() replaces a send not yet made; Stop()
// (also the destructor) drops the one waiting and joins, and no send starts
// after it. Safe from any thread, the fake's I/O thread included.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kvtest {

class TLateSender {
public:
    TLateSender() = default;
    ~TLateSender() { Stop(); }
    TLateSender(const TLateSender&) = delete;
    TLateSender& operator=(const TLateSender&) = delete;

    void After(int AMs, std::function<void()> ASend);
    void Stop();

private:
    std::mutex FLock;
    bool FStopped = false;
    std::condition_variable_any FWake;
    std::jthread FThread;
};

}  // namespace kvtest
