// The card-terminal adapter for a Viva Wallet terminal on the shop's network
// (provider kind ppViva), on the bodies and readers of VivaPayFrames.h and
// the line of VivaPayLink.h. Every card transaction is a
// session on the terminal: created by a POST on a transaction thread of the
// adapter, followed every 1500 ms ("card.viva.poll") for at most 120000 ms of
// pauses ("card.viva.wait") until it is final, and voided by deleting it.
// A transaction runs to its end on its own; Disconnect only clears the flags.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "payments/AdapterBase.h"
#include "payments/TerminalHttp.h"
#include "payments/viva/VivaPayFrames.h"
#include "payments/viva/VivaPayLink.h"

namespace kv {

class TVivaPayAdapter : public TAdapterBase {
public:
    explicit TVivaPayAdapter(const TProviderConfig& AConfig);
    // Aborts the requests in flight, wakes the transaction threads' pauses
    // and joins them; raises nothing.
    ~TVivaPayAdapter() override;

    bool Connect() override;
    void Disconnect() override;
    bool GetTerminalInfo(TTerminalInfo& Info) override;
    bool Purchase(std::int64_t AmountCents) override;
    bool PurchaseWithTip(std::int64_t AmountCents, std::int64_t TipCents) override;
    bool PurchaseWithCashback(std::int64_t AmountCents, std::int64_t CashbackCents) override;
    bool Authorization(std::int64_t AmountCents) override;
    bool VoidPurchase(std::int64_t AmountCents, const std::string& RRN,
                      const std::string& AuthID) override;
    bool VoidAuthorization(std::int64_t AmountCents, const std::string& RRN,
                           const std::string& AuthID) override;
    bool VoidLastTransaction() override;
    bool TestConnection() override;
    bool EndOfDay() override;
    bool SetDateTime(TTimePoint ADateTime) override;
    bool GetDateTime(TTimePoint& ADateTime) override;
    std::int64_t LongestWaitMs() const override;

    // The terminal's id of the session being run (kept after a time-out).
    std::string CurrentSession() const;

private:
    bool ExecuteTransaction(const std::string& ABody);
    void TransactionBody(TTerminalWorker& AWorker, const std::string& ABody);
    void SetCurrentSession(const std::string& AId);

    TVivaPayLink FLink;
    mutable std::mutex FSessionLock;
    std::string FCurrentSession;
    TTerminalWorkers FWorkers;
};

}  // namespace kv
