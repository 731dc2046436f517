// The card-terminal adapter for terminals that speak the GPE protocol
// (provider kind ppGPE), over a serial line or over TCP with a new
// connection for every exchange.
//
// Money operations and end of day return at once and run one exchange on a
// transaction thread (TGpeThread); the outcome arrives through the
// completion handler from that thread. Every message with data is
// acknowledged by a header-only confirmation; a terminal that goes silent
// after confirming a request is asked up to three times to repeat its last
// message. A new operation stops a running exchange at once (its reads end
// at the stop request) and waits for its thread. Terminal information and
// the connection test run on the caller's thread and answer "busy" while a
// transaction thread runs, so two threads never share the line.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "payments/AdapterBase.h"
#include "payments/AdapterThread.h"
#include "payments/gpe/GpeFrames.h"
#include "payments/gpe/GpeLink.h"

namespace kv {

class TGpeAdapter;

class TGpeThread {
public:
    TGpeThread(TGpeAdapter* AOwner, std::string ATransType, std::int64_t AAmount,
               std::string AAuthCode, std::vector<std::string> AExtra);
    void WaitFor() { FThread->WaitFor(); }

private:
    TPayResult Execute();
    void Done(const TPayResult& ARes);

    TGpeAdapter* FOwner;
    std::string FTransType;
    std::int64_t FAmount;
    std::string FAuthCode;
    std::vector<std::string> FExtra;
    std::unique_ptr<TAdapterThread> FThread;  // last: starts once the fields are set
};

class TGpeAdapter final : public TAdapterBase {
public:
    explicit TGpeAdapter(const TProviderConfig& AConfig);
    ~TGpeAdapter() override;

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
    // The request, its reply and the repeats of the last message.
    std::int64_t LongestWaitMs() const override;

    std::string BuildECRId() const;
    bool SendMessage(const std::string& ATransType, const std::vector<std::string>& AFields);
    bool RecvMessage(std::vector<std::string>& AFIDs, std::string& ARawMsg,
                     std::string& ARecvCRCHex, int ATimeoutMs);
    bool SendConfirmation();
    bool RecvConfirmationOrResponse(std::vector<std::string>& AFIDs, int ATimeoutMs);
    bool RepeatLastMessage(std::vector<std::string>& AFIDs);
    void FireResult(const TPayResult& ARes);
    void LogReceipt(const std::string& ARawText, const std::vector<std::string>& AFields);

    std::string TerminalID() const;
    TPayResult LastResult() const;
    bool WaitTransEvent(int ATimeoutMs);

private:
    friend class TGpeThread;

    bool StartTransaction(const std::string& AType, std::int64_t AAmount,
                          const std::string& AAuthCode, const std::vector<std::string>& AExtra,
                          const std::string& AStatus);
    bool CheckAmounts(std::initializer_list<std::int64_t> AAmounts);
    void StopThread();
    bool RefuseWhenBusy();
    bool OpenSerial();
    bool OpenTcp();
    // Opens the line for one exchange (TCP: a new connection; serial: the
    // port must be open) and empties what the serial line holds.
    bool OpenLink();
    void CloseLinkAfterExchange();
    // The handshake (type 23) on the caller's thread: true when a reply came,
    // with its response code.
    bool Handshake23(std::string& AResponseCode, bool& AReplied);
    TPayResult RunTransaction(const std::string& AType, std::int64_t AAmount,
                              const std::string& AAuthCode, const std::vector<std::string>& AExtra);
    bool AwaitReply(std::vector<std::string>& AFIDs, int AT1Ms, bool AFromRepeat);

    TGpeLink FLink;
    bool FUseTCP = false;
    std::unique_ptr<TGpeThread> FThread;
    std::atomic<bool> FCommandRunning{false};
    std::atomic<bool> FTCPReady{false};

    TTransEvent FTransEvent;

    mutable std::mutex FStateLock;
    TPayResult FLastResult;
    std::string FTerminalID;
    std::string FTransTimestamp;
};

}  // namespace kv
