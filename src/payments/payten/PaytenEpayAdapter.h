// The card-terminal adapter for ePay terminals (provider kind ppPaytenEpay),
// over TCP (one connection, held open) or a serial line at 115200 8N1,
// through a TPaytenEpayLink.
//
// Every operation is synchronous on the caller's thread; the completion
// handler fires there before the operation returns. Replies are taken by
// their identifier alone, so every exchange empties the input before it
// writes its request: a reply that came after an earlier exchange gave up
// is never read as this one's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "payments/AdapterBase.h"
#include "payments/payten/PaytenEpayLink.h"

namespace kv {

class TPaytenEpayAdapter final : public TAdapterBase {
public:
    explicit TPaytenEpayAdapter(const TProviderConfig& AConfig);
    ~TPaytenEpayAdapter() override;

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
    bool GetTransactionReport(std::uint16_t RecordType, TTransRecordArray& Records) override;
    // The end of day answers by its Boolean alone.
    bool CompletesThroughHandler(TPayOperation Op) const override;
    std::int64_t LongestWaitMs() const override;

private:
    // A status, card reader or pinpad message: reported, true.
    bool Progress(const std::vector<std::string>& AFields);
    bool Exchange(const std::string& ARequest, const std::string& AId, std::int64_t AAmount);
    bool Confirm(const std::string& AInvoice);
    bool CheckConnected();

    TPaytenEpayLink FLink;
    bool FUseTCP = true;
    TPayResult FLastResult;
    std::int64_t FLastInvoiceNumber = 0;
    std::int64_t FLastAuthorizedAmount = 0;
};

}  // namespace kv
