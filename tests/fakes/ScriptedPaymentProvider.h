// A terminal adapter driven by a script instead of a terminal, for tests of
// the payment manager, the card routes and the runner. Each money operation
// takes the next scripted step (or the default step): its Boolean answer, its
// last error, and whether and when it raises the completion (before it
// returns, from a thread of its own after a delay, or only when the test
// releases it). Every call is recorded.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "payments/AdapterBase.h"

namespace kvtest {

enum class TCompletionMode {
    None,          // no completion at all
    BeforeReturn,  // on the caller's thread, before the operation returns
    FromThread,    // from the adapter's own thread, after DelayMs
    OnRelease,     // from the adapter's own thread, once Release() is called
};

struct TScriptedStep {
    bool Answer = true;
    std::string Error;  // last error when Answer is false
    TCompletionMode Completion = TCompletionMode::BeforeReturn;
    kv::TPayResult Result;  // raised through the completion handler
    int DelayMs = 0;
    // The money request went whole to the terminal's line and got no
    // readable answer (the adapter counts it as unanswered).
    bool Sent = false;
    // Before the operation starts, the exchange a previous run gave up on is
    // stopped and raises this result from its own thread as it ends (as the
    // adapters with an exchange thread do when a new operation stops it).
    bool EndsAbandonedExchange = false;
    kv::TPayResult AbandonedResult{};
};

// An approved result with the usual members filled.
kv::TPayResult ApprovedResult(std::int64_t amount);
// A declined result with decline fields.
kv::TPayResult DeclinedResult(std::int64_t amount, const std::string& code,
                              const std::string& reason);

class TScriptedPaymentProvider : public kv::TAdapterBase {
public:
    explicit TScriptedPaymentProvider(const kv::TProviderConfig& config,
                                      kv::TReportFamily family = kv::TReportFamily::Serial);
    ~TScriptedPaymentProvider() override;

    // ---- script ----
    void SetConnectAnswer(bool ok, const std::string& error = "");
    // While held, Connect blocks until ReleaseConnect() (or the adapter ends).
    void HoldConnect();
    void ReleaseConnect();
    void QueueStep(const TScriptedStep& step);
    void SetDefaultStep(const TScriptedStep& step);
    void SetTerminalInfo(const kv::TTerminalInfo& info, bool ok = true);
    void SetLastTransaction(const kv::TTransRecord& rec, bool ok = true);
    // What GetTransactionReport answers: the records, or false with the error.
    void SetTransactionReport(const kv::TTransRecordArray& records, bool ok = true,
                              const std::string& error = "");
    void SetCompletesThroughHandler(kv::TPayOperation op, bool value);
    void SetEndOfDayAnswer(bool ok, const std::string& error = "");
    // What LongestWaitMs answers (0 unless set).
    void SetLongestWaitMs(std::int64_t ms);
    // Lets every step waiting in OnRelease mode raise its completion.
    void Release();
    // Raises a completion now, on the calling thread (a late result).
    void FireNow(const kv::TPayResult& result);
    // The line to the terminal broke: no longer connected.
    void DropLink();
    // Ends the adapter's own threads (a pending completion is not raised).
    void StopThreads();

    // ---- observation ----
    std::vector<std::string> Calls() const;
    int CountCalls(const std::string& prefix) const;
    // Waits until a call starting with prefix was made (count times in all);
    // false when the time ran out (no limit when timeoutMs is negative).
    bool WaitForCall(const std::string& prefix, int count = 1, int timeoutMs = -1) const;

    // ---- IPaymentProvider ----
    bool Connect() override;
    void Disconnect() override;
    bool GetTerminalInfo(kv::TTerminalInfo& Info) override;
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
    bool GetLastTransactionInfo(kv::TTransRecord& Rec) override;
    bool GetTransactionReport(std::uint16_t RecordType, kv::TTransRecordArray& Records) override;
    bool CompletesThroughHandler(kv::TPayOperation Op) const override;
    std::int64_t LongestWaitMs() const override;

private:
    bool RunStep(const std::string& call);
    void Record(const std::string& call);

    mutable std::mutex FMutex;
    mutable std::condition_variable FCv;
    std::vector<std::string> FCalls;
    std::deque<TScriptedStep> FSteps;
    TScriptedStep FDefault;
    bool FConnectOk = true;
    std::string FConnectError;
    bool FConnectHeld = false;
    bool FReleased = false;
    bool FEnding = false;
    bool FInfoOk = true;
    kv::TTerminalInfo FInfo;
    bool FLastOk = false;
    bool FReportSet = false;  // SetTransactionReport was called
    kv::TTransRecordArray FReport;
    bool FReportOk = true;
    std::string FReportError;
    kv::TTransRecord FLast;
    bool FEodOk = true;
    std::string FEodError;
    std::map<kv::TPayOperation, bool> FCompletes;
    std::int64_t FLongestWaitMs = 0;
    std::vector<std::thread> FThreads;
};

}  // namespace kvtest
