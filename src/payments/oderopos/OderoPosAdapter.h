// The card-terminal adapter for an OderoPOS device (provider kind
// ppOderoPos), on the bodies and readers of OderoPosFrames.h and the line of
// OderoPosLink.h: one blocking exchange per operation on the caller's thread. The device has
// no test, information or report command, so Connect makes no traffic and
// those operations answer from the adapter's state. Purchases report through
// the completion handler before they return; voids and the settlement answer
// by their Boolean alone.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "payments/AdapterBase.h"
#include "payments/oderopos/OderoPosFrames.h"
#include "payments/oderopos/OderoPosLink.h"

namespace kv {

class TOderoPosAdapter : public TAdapterBase {
public:
    explicit TOderoPosAdapter(const TProviderConfig& AConfig);
    ~TOderoPosAdapter() override;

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
    bool CompletesThroughHandler(TPayOperation Op) const override;
    // One request: its connection and its whole reply.
    std::int64_t LongestWaitMs() const override;

    std::string NextRequestId();
    TPayResult LastResult() const;

private:
    // One exchange: the status (-1 when the request was not sent) and the
    // reply (what came of it when it was cut short).
    // AReached (when given): a connection stood, so the device may have the
    // request.
    int PostJson(const std::string& APath, const std::string& ABody, std::string& AReply,
                 bool* AReached = nullptr);
    void Complete(const TPayResult& AResult);
    bool Pay(std::int64_t AAmount, const std::int64_t* ACashback);

    TOderoPosLink FLink;
    mutable std::mutex FStateLock;
    std::int32_t FReqCounter = 0;
    TPayResult FLastResult;
};

}  // namespace kv
