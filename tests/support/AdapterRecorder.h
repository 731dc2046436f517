// Records what a card-terminal adapter reports through its hooks (log lines
// and transaction results), for tests that drive an adapter directly.
#pragma once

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

private:
    mutable std::mutex FLock;
    std::vector<std::string> FLog;
    std::vector<std::string> FStatuses;
    std::vector<kv::TPayResult> FResults;
};

}  // namespace kvtest
