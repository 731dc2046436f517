// The card-terminal adapter for terminals that speak the nexo retailer
// protocol (provider kind ppNexo), on the messages of NexoPayFrames.h and the
// line of NexoPayLink.h. The terminal answers a payment or reversal with its
// response (200) or accepts it for later (202), after which the transaction
// is followed every 1500 ms ("card.nexo.poll") for at most 120000 ms of
// pauses ("card.nexo.wait"). Payments and reversals run on transaction
// threads of the adapter that go on after Disconnect; diagnosis and
// reconciliation run on the caller's thread.
#pragma once

#include <cstdint>
#include <string>

#include "payments/AdapterBase.h"
#include "payments/TerminalHttp.h"
#include "payments/nexo/NexoPayFrames.h"
#include "payments/nexo/NexoPayLink.h"

namespace kv {

class TNexoPayAdapter : public TAdapterBase {
public:
    explicit TNexoPayAdapter(const TProviderConfig& AConfig);
    // Aborts the requests in flight, wakes the transaction threads' pauses
    // and joins them; raises nothing.
    ~TNexoPayAdapter() override;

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

    const std::string& SaleID() const { return FLink.SaleID(); }

private:
    bool Payment(const std::string& ALogLine, const std::string& APaymentType, std::int64_t AAmount,
                 std::int64_t ATip);
    bool StartTransaction(const std::string& ADocument);
    void TransactionBody(TTerminalWorker& AWorker, const std::string& ADocument);
    // The final response, or empty when following found none.
    bool PollTransactionStatus(TTerminalWorker& AWorker, const std::string& AServiceID,
                               std::string& AFinal);
    bool Diagnosis(std::string& AReply, int& AStatus);

    TNexoPayLink FLink;
    TTerminalWorkers FWorkers;
};

}  // namespace kv
