// The card-terminal adapter for terminals driven through the ECR-EFTPOS
// serial protocol (provider kind ppPaytenEftpos), on a serial line held open
// through a TPaytenEftposLink.
//
// Every operation is synchronous on the caller's thread; the completion
// handler fires there before the operation returns. Each request is sent up
// to four times until the terminal acknowledges it; each frame received
// intact is acknowledged at once. A transaction waits for its final reply
// within one window: a reply that arrives damaged is asked for again (NAK)
// inside that window, and the input is emptied before every request, so a
// reply of an exchange that gave up is never read as the next one's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "payments/AdapterBase.h"
#include "payments/payten/PaytenEftposLink.h"

namespace kv {

class TPaytenEftposAdapter final : public TAdapterBase {
public:
    explicit TPaytenEftposAdapter(const TProviderConfig& AConfig);
    ~TPaytenEftposAdapter() override;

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
    // The request's tries and the transaction's window.
    std::int64_t LongestWaitMs() const override;

    // The information text of a version request ("31092", "31035").
    bool GetDeviceVersionInfo(std::string& AInfo, const std::string& ACode);
    static std::string ExtractVersionInfoField(const std::string& AInfo, const std::string& ALabel,
                                               const std::string& ANextLabel);
    // The current totals, one line per card type.
    bool GetCurrentTotals(std::string& ASummary);

private:
    // How a list (totals, report) ended: after at least one frame, with
    // nothing received in time, or failed (text set).
    enum class TListEnd { Ended, Nothing, Failed };
    bool CheckConnected();
    bool Exchange(const std::string& AType, const std::string& ARequest, std::int64_t AAmount);
    void TryFillVersionInfo(TTerminalInfo& AInfo);
    // Sends a list request of AType and hands every final reply to AOnFinal,
    // acknowledging each frame, until the terminal goes silent.
    TListEnd ReadList(const std::string& AType, const std::string& AErrorPrefix,
                      const std::function<void(const std::string&)>& AOnFinal);

    TPaytenEftposLink FLink;
    TPayResult FLastResult;
    std::string FLastTxnNumber;
};

}  // namespace kv
