// The card-payment side of the server: the card-terminal lock, the
// completion event, the connection marker, the transaction runner, the
// transaction log and the routes /ping /status /purchase /purchase_tip
// /purchase_cashback /coid /eod. The routes are open without a sale session:
// the sale stations call them directly.
//
// One TCardPayments lives in the service beside the server: Start() is the
// server's payment-manager start step (the adapter is made, not connected),
// StartupConnect() the body of the server's start-up terminal connect, and
// Stop() its card-terminal stop step. Every thread this object starts is
// joined by Stop().
//
// Locks, outermost first: a fiscal device lock (when the fiscal Z report
// closes the card day through EndOfDayUnderCardLock), the card-terminal lock,
// the transaction-log lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "host/AppSettings.h"
#include "host/HttpTypes.h"
#include "host/RouteTable.h"
#include "payments/PaymentManager.h"
#include "payments/PaymentProvider.h"
#include "payments/TransactionLog.h"

namespace kv {

// One money operation as the runner starts it through the payment manager.
struct TCardOperation {
    TPayOperation Kind = TPayOperation::Purchase;
    std::int64_t Amount = 0;
    std::int64_t Extra = 0;  // tip or cashback
    std::string RRN;         // void identifier
    std::string AuthID;
};

// What a run leaves for the reply.
struct TCardOutcome {
    TPayResult Res;
    TTransRecord Rec;
    bool HasRec = false;
    std::string Reference;  // the caller's reference of this request
};

// The first words of every reply whose outcome is unknown (errorCode -3):
// the request may have reached the terminal, so the cashier looks at it
// before charging again.
inline constexpr const char* kUnknownOutcomeText =
    "Rezultat necunoscut - cardul poate sa fi fost debitat. Verificati ecranul sau bonul "
    "terminalului inainte de a incasa din nou.";
// kUnknownOutcomeText followed by the adapter's own reason.
std::string UnknownOutcomeText(const std::string& ADetail);

// "approved", "declined", "try_again" or "error".
std::string PayResultStatusText(std::int32_t AResult);
// The one-line reply of the money routes, members padded as the sale
// stations expect them.
std::string PayResultToJson(const TCardOutcome& AOutcome);
// The service log line for a finished transaction.
std::string TransactionDoneLine(const TPayResult& ARes);

// A lock with a bounded wait, built on a mutex and a condition variable.
class TTerminalLock {
public:
    void lock() {
        std::unique_lock l(FMutex);
        FFree.wait(l, [this] { return !FHeld; });
        FHeld = true;
    }
    bool try_lock() {
        std::lock_guard l(FMutex);
        if (FHeld) return false;
        FHeld = true;
        return true;
    }
    template <class R, class P>
    bool try_lock_for(const std::chrono::duration<R, P>& AWait) {
        std::unique_lock l(FMutex);
        if (!FFree.wait_for(l, AWait, [this] { return !FHeld; })) return false;
        FHeld = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard l(FMutex);
            FHeld = false;
        }
        FFree.notify_one();
    }

private:
    std::mutex FMutex;
    std::condition_variable FFree;
    bool FHeld = false;
};

class TCardPayments {
public:
    using TLogSink = std::function<void(const std::string&)>;

    // ALog receives every server line (default: the service log); AMaker
    // makes the terminal's adapters (default: the built-in ones).
    explicit TCardPayments(TLogSink ALog = {}, TPaymentProviderMaker AMaker = {});
    ~TCardPayments();
    TCardPayments(const TCardPayments&) = delete;
    TCardPayments& operator=(const TCardPayments&) = delete;

    // Start step: keeps the settings (may be null: then TimeoutSec 120 and
    // PosConnectTimeoutSec 8) and gives the manager the configured provider
    // (adapter made, not connected).
    void Start(const TSharedSettings* ASettings);
    // The start-up connection attempt (the server runs it on its own thread
    // 2000 ms after the listeners opened): connects under the connection
    // marker; skipped when another attempt holds it. True when connected.
    bool StartupConnect();
    // Joins the connection thread and disconnects the terminal when
    // connected. Harmless when repeated.
    void Stop();

    TPaymentManager& Manager() { return FManager; }
    TTransactionLog& TxLog() { return FTxLog; }
    void SetOnTransactionDone(std::function<void(const TPayResult&)> AHandler);

    // End of day for callers outside the card routes (the fiscal Z report):
    // takes the card-terminal lock without a time limit, runs the manager's
    // EndOfDay (no connection on demand) and releases the lock. Call it while
    // holding the fiscal device lock, never the other way round. On false
    // AError holds the manager's last error.
    bool EndOfDayUnderCardLock(std::string& AError);

    // The runner: one terminal operation under the card-terminal lock.
    TCardOutcome RunPaymentTransaction(const TCardOperation& AOp, const std::string& AReference);
    bool ConnectManagerWithDeadline(int ADeadlineMs, std::string& AError);

    void HandlePing(const THttpRequest& ARequest, THttpResponse& AResponse);
    void HandleStatus(const THttpRequest& ARequest, THttpResponse& AResponse);
    void HandlePurchase(const THttpRequest& ARequest, THttpResponse& AResponse);
    void HandlePurchaseTip(const THttpRequest& ARequest, THttpResponse& AResponse);
    void HandlePurchaseCashback(const THttpRequest& ARequest, THttpResponse& AResponse);
    void HandleCOID(const THttpRequest& ARequest, THttpResponse& AResponse);
    void HandleEOD(const THttpRequest& ARequest, THttpResponse& AResponse);

    void Log(const std::string& AMsg);

private:
    enum class TMoneyRoute { Purchase, Tip, Cashback, Coid };
    void HandleMoneyRoute(TMoneyRoute ARoute, const std::string& APath,
                          const THttpRequest& ARequest, THttpResponse& AResponse);
    bool StartOperation(const TCardOperation& AOp);

    // The manager's three sinks.
    void DoTransactionDone(const void* ASender, const TPayResult& ARes);
    void DoStatusMessage(const void* ASender, const std::string& AMsg);
    void DoManagerLog(const void* ASender, const std::string& AMsg);

    // Opens the completion window of a new numbered run; closes it.
    std::uint64_t OpenRun();
    void CloseRun(std::uint64_t ARun, bool AAbandoned);

    bool TryTakeMarker();
    void ReleaseMarker();
    int TimeoutSecSetting() const;
    int PosConnectTimeoutMs() const;

    std::atomic<const TSharedSettings*> FSettings{nullptr};
    TLogSink FOnLog;
    std::function<void(const TPayResult&)> FOnTransactionDone;
    TTransactionLog FTxLog;

    // The card-terminal lock: one terminal operation at a time.
    TTerminalLock FLock;

    // The completion event. Each run gets a number; a completion is kept only
    // while a run waits for it (FWaitingRun), so a result that arrives after
    // its run gave up is logged and dropped instead of answering the next one.
    std::mutex FEventLock;
    std::condition_variable FEventCv;
    std::uint64_t FRunCounter = 0;
    std::uint64_t FWaitingRun = 0;
    std::uint64_t FLastAbandonedRun = 0;
    // An exchange a run gave up on may still be live in the adapter. A new
    // operation stops it first, and its result, raised from the adapter's
    // thread while the new operation starts, belongs to the abandoned run.
    bool FAbandonedLive = false;
    bool FStarting = false;
    std::thread::id FStartingThread;
    bool FCompleted = false;
    TPayResult FLastPayResult;

    // The connection marker: 1 while a connection attempt on the terminal runs.
    std::atomic<std::int32_t> FPosConnectBusy{0};

    // The connection thread of ConnectManagerWithDeadline (at most one runs,
    // as the marker admits one attempt), joined by Stop().
    std::mutex FThreadsLock;
    std::thread FConnectThread;
    bool FStopping = false;  // under FThreadsLock

    // Last, so it goes first: the adapter (and any thread of it still inside
    // a sink) ends while everything the sinks touch is still alive.
    TPaymentManager FManager;
};

// Adds the seven card routes to the table; the handlers call ACard.
void RegisterCardRoutes(TRouteTable& ATable, TCardPayments& ACard);

}  // namespace kv
