// The card-terminal adapter for Verifone terminals that speak the ECR
// protocol on a serial line (provider kind ppVerifone), through a
// TVerifoneEcrLink, whose reader thread runs from Connect to Disconnect.
//
// Money operations and the settlement run one exchange on a transaction
// thread and report from there; the other requests wait on the caller's
// thread and answer "busy" while a transaction thread still waits, so one
// reply is never taken by two waiters.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "payments/AdapterBase.h"
#include "payments/AdapterThread.h"
#include "payments/verifone/VerifoneEcrFrames.h"
#include "payments/verifone/VerifoneEcrLink.h"

namespace kv {

class TVerifoneEcrAdapter final : public TAdapterBase {
public:
    explicit TVerifoneEcrAdapter(const TProviderConfig& AConfig);
    ~TVerifoneEcrAdapter() override;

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
    bool SetDateTime(TTimePoint ADateTime) override;
    bool SetCurrentDateTime() override;
    bool GetDateTime(TTimePoint& ADateTime) override;

    // A payment, void or settlement waits this long for its reply.
    std::int64_t LongestWaitMs() const override;

private:
    bool StartTransaction(std::uint8_t ACmd, const std::string& AData, const std::string& AStatus);
    // Joins a finished transaction thread; true (with the busy text) while
    // one still waits for its reply.
    bool RefuseWhenBusy();

    TVerifoneEcrLink FLink;
    std::unique_ptr<TAdapterThread> FTransThread;
    std::atomic<bool> FTransRunning{false};
    std::string FTransStatusText;  // written and read on the transaction thread only
};

}  // namespace kv
