// The card-terminal adapter for a Viva Wallet terminal on the shop's network
// (provider kind ppViva): JSON over plain HTTP with a bearer key and the
// merchant and terminal identifiers in headers. Every card transaction is a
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

namespace kv {

// Transaction bodies, one JSON object without blanks each.
std::string VivaTransactionBody(std::int64_t AAmount, int ATransactionTypeId);
std::string VivaTipBody(std::int64_t AAmount, std::int64_t ATip);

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
    TTerminalHttpRequest Request(const std::string& AVerb, const std::string& APath) const;
    int Send(TTerminalHttp& AHttp, const std::string& AVerb, const std::string& APath,
             const std::string* ABody, std::string& AReply, bool* AReached = nullptr);
    bool ExecuteTransaction(const std::string& ABody);
    void TransactionBody(TTerminalWorker& AWorker, const std::string& ABody);
    TPayResult FillResult(const std::string& AReply, bool AApproved) const;
    void SetCurrentSession(const std::string& AId);

    TTerminalHttp FHttp;
    mutable std::mutex FSessionLock;
    std::string FCurrentSession;
    TTerminalWorkers FWorkers;
};

}  // namespace kv
