// The card-terminal adapter for a Datecs pinpad (provider kind ppDatecs): the
// payment operations onto the pinpad driver, its transaction results turned
// into TPayResult (with the card details read back from the pinpad's stored
// transaction), the pinpad's clock, and its stored transactions as reports.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "payments/AdapterBase.h"
#include "payments/datecs/DatecsPay.h"

namespace kv {

// The 36 tags asked for whenever a stored transaction is read (69 bytes).
const TByteArray& DatecsReportTagList();
// Text of a host response code.
std::string DatecsHostResponseText(std::int32_t AHostCode);
// A result event as the payment core sees it.
TPayResult DatecsToPayResult(const TTransactionResult& ARes, const std::string& ATerminalID);
// A stored transaction's TLV data as a report record.
TTransRecord DatecsToTransRecord(const TByteArray& ATlv);

class TDatecsProvider : public TAdapterBase {
public:
    explicit TDatecsProvider(const TProviderConfig& AConfig);
    ~TDatecsProvider() override;

    bool Connect() override;
    void Disconnect() override;
    bool IsConnected() override;
    std::string GetLastError() override;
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
    bool SetCurrentDateTime() override;
    bool GetTransactionReport(std::uint16_t RecordType, TTransRecordArray& Records) override;
    bool GetLastTransactionInfo(TTransRecord& Rec) override;
    bool GetTransactionRecordCount(std::uint16_t& Count) override;

private:
    std::shared_ptr<TDatecsPay> Pay() const;
    // The connected driver, or nullptr with "Nu este conectat".
    std::shared_ptr<TDatecsPay> ConnectedPay();
    // Runs a start operation; on false copies the driver's last error.
    template <class F>
    bool Run(F&& AStart);
    void ReadIdentity(TDatecsPay& APay);
    bool ReadLastTransaction(TDatecsPay& APay, TTransRecord& Rec);
    void DisconnectLocked();
    void OnDriverResult(TDatecsPay& APay, const TTransactionResult& ARes);
    TTransRecord ToRecord(const TByteArray& ATlv);
    void CopyDriverError(const std::shared_ptr<TDatecsPay>& APay);
    // The adapter's own failure text, stamped so GetLastError can tell it
    // from an older one of the driver.
    void SetLastError(const std::string& AText);
    std::atomic<std::uint64_t> FOwnErrorStamp{0};

    // Connect and Disconnect one at a time (the start-up connect and a
    // request's reconnect may meet).
    std::mutex FConnectLock;
    mutable std::mutex FPayLock;
    std::shared_ptr<TDatecsPay> FPay;

    // Written by the result handler, read by the caller's thread.
    std::mutex FStateLock;
    std::string FLastRRN;
    std::string FLastAuthID;
    std::int64_t FLastAmount = 0;
    std::string FLastMerchantID;
    std::string FCachedTID;
};

}  // namespace kv
