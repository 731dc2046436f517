// The card-terminal adapter for a myPOS terminal on the shop's network
// (provider kind ppMyPOS): JSON over plain HTTP to the terminal's small REST
// interface. A payment runs on a poll thread of the adapter: it starts the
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

namespace kv {

// Request bodies, one JSON object without blanks each. Texts are escaped.
std::string MyPosPurchaseBody(std::int64_t AAmount);
std::string MyPosPurchaseTipBody(std::int64_t AAmount, std::int64_t ATip);
std::string MyPosPurchaseCashbackBody(std::int64_t AAmount, std::int64_t ACashback);
std::string MyPosAuthorizationBody(std::int64_t AAmount);
std::string MyPosVoidBody(std::int64_t AAmount, const std::string& ARRN,
                          const std::string& AAuthID);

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

    // The status; AResp gets the reply.
    int HttpPost(const std::string& APath, const std::string& AJsonBody, std::string& AResp);
    int HttpGet(const std::string& APath, std::string& AResp);

private:
    TTerminalHttpRequest Request(const std::string& AVerb, const std::string& APath) const;
    int Send(TTerminalHttp& AHttp, const std::string& AVerb, const std::string& APath,
             const std::string* ABody, std::string& AResp, bool* AReached = nullptr);
    bool StartPayment(const std::string& ABody);
    void StopPollThread();
    void PollBody(TTerminalWorker& AWorker, const std::string& AStartBody);

    TTerminalHttp FHttp;
    std::mutex FPollLock;
    std::unique_ptr<TTerminalWorker> FPollThread;
};

}  // namespace kv
