// Collects what a card-terminal adapter raises through its three hooks
// (results, status texts, log lines), from whatever thread raises them.
// Every wait is bounded and ends as soon as the awaited event happened.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "payments/PaymentProvider.h"

namespace kvtest {

class TPayHooks {
public:
    void Attach(kv::IPaymentProvider& AProvider);

    std::vector<kv::TPayResult> Results();
    std::vector<std::string> Statuses();
    std::vector<std::string> Logs();
    size_t ResultCount();
    kv::TPayResult LastResult();

    // A negative time (the default) waits as long as it takes.
    bool WaitResults(size_t ACount, int ATimeoutMs = -1);
    // A log line holding the text, waited for.
    bool WaitLog(const std::string& AText, int ATimeoutMs = -1);
    bool Logged(const std::string& AText);
    // Log lines holding the text.
    int CountLogs(const std::string& AText);

private:
    std::mutex FMutex;
    std::condition_variable FCv;
    std::vector<kv::TPayResult> FResults;
    std::vector<std::string> FStatuses;
    std::vector<std::string> FLogs;
};

}  // namespace kvtest
