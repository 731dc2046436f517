// The card-terminal adapter for a myPOS terminal on the shop's network
// (provider kind ppMyPOS), on the bodies and readers of MyPosPayFrames.h and
// the line of MyPosPayLink.h. A payment runs on a poll thread of the adapter: it starts the
// payment, asks for its result every 1500 ms ("card.mypos.poll") for at most
// 120000 ms of pauses ("card.mypos.wait"), confirms a final result and
// reports it through the completion handler. Voids and end of day run on the
// caller's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "payments/AdapterBase.h"
#include "payments/TerminalHttp.h"
#include "payments/mypos/MyPosPayFrames.h"
#include "payments/mypos/MyPosPayLink.h"

namespace kv {

class TMyPosPayAdapter : public TAdapterBase {
public:
    explicit TMyPosPayAdapter(const TProviderConfig& AConfig);
    // Aborts the request in flight, wakes the poll thread's pause and joins
    // it; raises nothing.
    ~TMyPosPayAdapter() override;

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

private:
    bool StartPayment(const std::string& ABody);
    void StopPollThread();
    void PollBody(TTerminalWorker& AWorker, const std::string& AStartBody);

    TMyPosPayLink FLink;
    std::mutex FPollLock;
    std::unique_ptr<TTerminalWorker> FPollThread;
};

}  // namespace kv
