// The card-terminal adapter for Hypercom T7 terminals with the FIP-11 ECR
// interface (provider kind ppAimHypercom). Every operation runs to its end
// on the caller's thread and raises the completion hook before it returns.
#pragma once

#include <cstdint>
#include <string>

#include "payments/AdapterBase.h"
#include "payments/aim/AimHypercomLink.h"

namespace kv {

class TAimHypercomAdapter : public TAdapterBase {
public:
    explicit TAimHypercomAdapter(const TProviderConfig& AConfig);
    ~TAimHypercomAdapter() override;

    bool Connect() override;
    void Disconnect() override;
    bool IsConnected() override;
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
    // The initiate's tries, its response and the authorisation result.
    std::int64_t LongestWaitMs() const override;

    const TPayResult& LastResult() const { return FLastResult; }
    const std::string& LastInvoiceNumber() const { return FLastInvoiceNumber; }
    int PortDescriptor() const { return FLink.Descriptor(); }

private:
    // One run: 10 -> ACK, 11 -> ACK, (12 -> ACK -> 13) unless end of day.
    bool RunTransaction(const std::string& ACode, const std::string& AField, bool AEndOfDay,
                        std::int64_t AAmount);
    // After a failed step: a line that is gone leaves the adapter unconnected.
    void CheckLine();

    TAimHypercomLink FLink;
    TPayResult FLastResult;
    std::string FLastInvoiceNumber;
};

}  // namespace kv
