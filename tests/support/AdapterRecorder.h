// Records what a card-terminal adapter reports through its hooks (log lines
// and transaction results), for tests that drive an adapter directly.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "payments/PaymentProvider.h"

namespace kvtest {

class TAdapterRecorder {
public:
    // Sets the adapter's log, status and completion hooks; the recorder must
    // outlive the adapter's threads.
    void Attach(kv::IPaymentProvider& AAdapter);

    // Log lines containing AText.
    int LogCount(const std::string& AText) const;
    std::string LogText() const;
    std::vector<kv::TPayResult> Results() const;
    // The status texts, oldest first.
    std::vector<std::string> Statuses() const;
    // The newest result (empty when none came).
    kv::TPayResult LastResult() const;
    // Wait as long as it takes (the test program's own time-out is the
    // backstop): until `ACount` results came, or `ACount` log lines hold
    // `AText`.
    void WaitResults(std::size_t ACount) const;
    void WaitLog(const std::string& AText, int ACount = 1) const;

private:
    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    std::vector<std::string> FLog;
    std::vector<std::string> FStatuses;
    std::vector<kv::TPayResult> FResults;
};

}  // namespace kvtest
