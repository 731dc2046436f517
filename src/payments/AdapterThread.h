// Pieces of the adapters that run each money exchange on a thread of their
// own and report its outcome from there: the transaction event the caller
// may wait on, the thread that runs one exchange and hands its result on,
// and the texts such adapters share.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "payments/AdapterBase.h"
#include "payments/PaymentProvider.h"

namespace kv {

// Amounts the terminal's 12-digit fields cannot carry (negative or longer).
inline constexpr std::int64_t kTerminalMaxAmount = 999999999999LL;
inline bool TerminalAmountInRange(std::int64_t AAmount) {
    return AAmount >= 0 && AAmount <= kTerminalMaxAmount;
}

// A manual-reset event: set stays set until cleared.
class TTransEvent {
public:
    void Set();
    void Clear();
    bool IsSet() const;
    bool Wait(int ATimeoutMs);

private:
    mutable std::mutex FLock;
    std::condition_variable FCv;
    bool FSet = false;
};

// One exchange on its own thread, started at construction: AWork's result
// (an escaping exception becomes a communication failure with its message)
// goes to ADone on the same thread. WaitFor and the destructor join it.
class TAdapterThread {
public:
    TAdapterThread(std::function<TPayResult()> AWork, std::function<void(const TPayResult&)> ADone);
    ~TAdapterThread();
    TAdapterThread(const TAdapterThread&) = delete;
    TAdapterThread& operator=(const TAdapterThread&) = delete;
    void WaitFor();

private:
    std::thread FThread;
};

// The lines joined with CR LF (raw responses).
std::string JoinLinesCrLf(const std::vector<std::string>& ALines);

}  // namespace kv
