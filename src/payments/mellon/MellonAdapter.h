// The card-terminal adapter for Mellon terminals (provider kind ppMellon),
// over TCP or a serial line through a TMellonLink.
//
// It keeps no line open: Connect proves the terminal answers an echo and
// closes the link again; every later exchange opens the link, talks and
// closes it, however it ends. Every operation is synchronous on the caller's
// thread and fires the completion handler there before it returns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "payments/AdapterBase.h"
#include "payments/mellon/MellonLink.h"

namespace kv {

class TMellonAdapter final : public TAdapterBase {
public:
    explicit TMellonAdapter(const TProviderConfig& AConfig);
    ~TMellonAdapter() override;

    bool Connect() override;
    void Disconnect() override;
    bool IsConnected() override { return FConnected.load(); }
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
    // The end of day answers by its Boolean alone.
    bool CompletesThroughHandler(TPayOperation Op) const override;
    // The first reply and the result.
    std::int64_t LongestWaitMs() const override;

    int LastSession() const { return FLastSession; }
    int ReceiptCounter() const { return FReceiptCounter; }

private:
    // Opens the line the configuration names (TCP when no serial port is set).
    bool OpenLink();
    // Echo on the open link; true when a reply came.
    bool Echo(std::string& APayload);
    // One transaction on a link opened and closed here. True when a result
    // reply with a processing code came back (approved or not).
    bool Exchange(char AType, std::int64_t AAmount, TPayResult& ARes);
    bool RunMoney(char AType, std::int64_t AAmount, bool AVoid);

    TMellonLink FLink;
    bool FUseTCP = true;
    int FLastSession = 0;
    int FReceiptCounter = 0;
    std::int64_t FLastAuthorizedAmount = 0;
};

}  // namespace kv
