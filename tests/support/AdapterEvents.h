// What a terminal adapter raises through its three hooks, recorded from any
// thread, with waits for the results that arrive on the adapter's threads.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "payments/PaymentProvider.h"

namespace kvtest {

class TAdapterEvents {
public:
    // Sets the adapter's three hooks to this recorder.
    void Attach(kv::IPaymentProvider& adapter);

    std::vector<kv::TPayResult> Results() const;
    std::vector<std::string> Statuses() const;
    std::vector<std::string> Logs() const;
    int StatusCount(const std::string& text) const;
    bool HasLog(const std::string& text) const;  // a line holding the text
    // Waits until `count` results came; false when the time ran out (no
    // limit when timeoutMs is negative).
    bool WaitResults(std::size_t count, int timeoutMs = -1) const;
    void Clear();

private:
    mutable std::mutex FM;
    mutable std::condition_variable FCv;
    std::vector<kv::TPayResult> FResults;
    std::vector<std::string> FStatuses;
    std::vector<std::string> FLogs;
};

}  // namespace kvtest
