// The card-terminal adapter for terminals driven through the TIM API over a
// WebSocket (provider kind ppIngenicoTIM).
//
// The connection is a WebSocket client (platform/WebSocketClient.h) on
// "/timapi/v1" with the subprotocol "timapi"; every request is one JSON text
// message and the next message that answers it is its reply (there is no
// request id matching). The client's I/O thread hands the terminal's
// messages to a small queue here. Money operations and
// the end of day run on an operation thread of the adapter and report from
// there; the login, the test, the terminal information and the logout wait
// on the caller's thread and answer "busy" while an operation thread still
// waits, so one reply is never taken by two waiters.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "payments/AdapterBase.h"
#include "payments/AdapterThread.h"
#include "platform/WebSocketClient.h"

namespace kv {

enum TWsState { wsDisconnected, wsConnecting, wsConnected, wsClosing };

class TIngenicoTIMAdapter final : public TAdapterBase {
public:
    explicit TIngenicoTIMAdapter(const TProviderConfig& AConfig);
    // Disconnects (the logout included) and joins the operation thread.
    ~TIngenicoTIMAdapter() override;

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
    // A transaction waits this long for its reply.
    std::int64_t LongestWaitMs() const override;
    bool SetDateTime(TTimePoint ADateTime) override;
    bool GetDateTime(TTimePoint& ADateTime) override;

    TWsState WsState() const { return FWsState.load(); }

private:
    bool WsConnect();
    bool WsConnectFailed(const std::string& AError);
    void WsClose();
    bool WsSend(const std::string& AMessage);
    // On the client's I/O thread: a text message, and the end of the read.
    void OnMessage(std::string AMessage);
    void OnReadEnded(const std::string& AReason);
    // Sends the message and waits for its reply. With AResultOnly a message
    // without "resultCode" (a notification) answers nothing: it is logged
    // and the wait goes on. No reply: the last error is set.
    std::optional<std::string> SendAndWait(const std::string& AMessage, bool AResultOnly);
    bool Login();
    std::uint64_t RequestID() const;

    // Joins a finished operation thread; true (with the busy text) while
    // one still waits for its reply.
    bool RefuseWhenBusy();
    // Runs AWork on the operation thread; a result it gives is reported
    // there, none (no reply) raises no handler.
    bool StartOperation(const std::string& AStatus,
                        std::function<std::optional<TPayResult>()> AWork);
    bool StartTransaction(const std::string& AType, std::int64_t AAmount, std::int64_t ATip);
    bool StartReversal(std::int64_t AAmount, const std::string& AOriginalReceipt,
                       const std::string& AStatus);
    std::optional<TPayResult> RunTransaction(const std::string& AMessage);

    std::atomic<TWsState> FWsState{wsDisconnected};
    TWebSocketClient FSocket;

    // The messages received since the last request, oldest first: a
    // notification and the reply in one segment both stay.
    std::mutex FLock;
    std::condition_variable FResponseCv;
    std::deque<std::string> FResponses;
    bool FReaderEnded = true;  // under FLock: waits end at once

    std::unique_ptr<TAdapterThread> FOpThread;
    std::atomic<bool> FOpRunning{false};
    bool FOpHasResult = false;  // written and read on the operation thread only
};

}  // namespace kv
