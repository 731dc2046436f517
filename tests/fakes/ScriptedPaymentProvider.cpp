/*
 * Stands in for a payment adapter whose answers a test sets beforehand. Money operations turn
 * their arguments into a text and go through RunStep, which takes the next queued step or the
 * default one, logs the call and delivers the result inside the call, from a thread, or not at
 * all. FMutex guards the scripted answers, the call log and the thread list, while FCv wakes
 * waiters when a call is logged, a hold is lifted or the threads must end. Completions are fired
 * with FMutex released, so a handler may call back into this object.
 */
#include "fakes/ScriptedPaymentProvider.h"

#include <chrono>

#include "support/AwaitState.h"

namespace kvtest {

kv::TPayResult ApprovedResult(std::int64_t amount) {
    kv::TPayResult r;
    r.Result = 0;
    r.Amount = amount;
    r.RRN = "123456789012";
    r.AuthID = "A1B2C3";
    r.MaskedPAN = "4111********1111";
    r.CardScheme = "VISA";
    r.TerminalID = "T0001";
    r.MerchantID = "M0001";
    return r;
}

kv::TPayResult DeclinedResult(std::int64_t amount, const std::string& code,
                              const std::string& reason) {
    kv::TPayResult r;
    r.Result = 1;
    r.ErrorCode = 5;
    r.Amount = amount;
    r.DeclineCode = code;
    r.DeclineReason = reason;
    r.RawResponse = "DECLINED";
    return r;
}

TScriptedPaymentProvider::TScriptedPaymentProvider(const kv::TProviderConfig& config,
                                                   kv::TReportFamily family)
    : TAdapterBase(config, "[Scripted] ", family) {}

// The threads use FMutex, FCv and the base class, so they must be joined before any of these is
// destroyed.
TScriptedPaymentProvider::~TScriptedPaymentProvider() {
    StopThreads();
}

// Cancels completions still waiting and joins their threads. The list is swapped out and joined
// without the lock, because a waiting thread needs FMutex to wake and leave. One already past its
// wait finishes its handler first, so this must not be called from a handler running on such a
// thread.
void TScriptedPaymentProvider::StopThreads() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(FMutex);
        FEnding = true;
        threads.swap(FThreads);
    }
    FCv.notify_all();
    for (auto& t : threads)
        if (t.joinable()) t.join();
    std::lock_guard lock(FMutex);
    // Lowered again so that steps run after this call can still complete.
    FEnding = false;
}

void TScriptedPaymentProvider::SetConnectAnswer(bool ok, const std::string& error) {
    std::lock_guard lock(FMutex);
    FConnectOk = ok;
    FConnectError = error;
}

void TScriptedPaymentProvider::HoldConnect() {
    std::lock_guard lock(FMutex);
    FConnectHeld = true;
}

void TScriptedPaymentProvider::ReleaseConnect() {
    {
        std::lock_guard lock(FMutex);
        FConnectHeld = false;
    }
    FCv.notify_all();
}

void TScriptedPaymentProvider::QueueStep(const TScriptedStep& step) {
    std::lock_guard lock(FMutex);
    FSteps.push_back(step);
}

void TScriptedPaymentProvider::SetDefaultStep(const TScriptedStep& step) {
    std::lock_guard lock(FMutex);
    FDefault = step;
}

void TScriptedPaymentProvider::SetTerminalInfo(const kv::TTerminalInfo& info, bool ok) {
    std::lock_guard lock(FMutex);
    FInfo = info;
    FInfoOk = ok;
}

void TScriptedPaymentProvider::SetLastTransaction(const kv::TTransRecord& rec, bool ok) {
    std::lock_guard lock(FMutex);
    FLast = rec;
    FLastOk = ok;
}

void TScriptedPaymentProvider::SetTransactionReport(const kv::TTransRecordArray& records, bool ok,
                                                    const std::string& error) {
    std::lock_guard lock(FMutex);
    // From here on the scripted report replaces the base class's answer, even when ok is false.
    FReportSet = true;
    FReport = records;
    FReportOk = ok;
    FReportError = error;
}

void TScriptedPaymentProvider::SetCompletesThroughHandler(kv::TPayOperation op, bool value) {
    std::lock_guard lock(FMutex);
    FCompletes[op] = value;
}

void TScriptedPaymentProvider::SetEndOfDayAnswer(bool ok, const std::string& error) {
    std::lock_guard lock(FMutex);
    FEodOk = ok;
    FEodError = error;
}

void TScriptedPaymentProvider::Release() {
    {
        std::lock_guard lock(FMutex);
        FReleased = true;
    }
    FCv.notify_all();
}

void TScriptedPaymentProvider::FireNow(const kv::TPayResult& result) {
    FireTransComplete(result);
}

void TScriptedPaymentProvider::DropLink() {
    MarkLinkLost("scripted drop");
}

std::vector<std::string> TScriptedPaymentProvider::Calls() const {
    std::lock_guard lock(FMutex);
    return FCalls;
}

// Matches the start of the logged text: "Purchase" also counts PurchaseWithTip and
// PurchaseWithCashback, while "Purchase(" counts plain purchases alone.
int TScriptedPaymentProvider::CountCalls(const std::string& prefix) const {
    std::lock_guard lock(FMutex);
    int n = 0;
    for (const auto& c : FCalls)
        if (c.rfind(prefix, 0) == 0) ++n;
    return n;
}

bool TScriptedPaymentProvider::WaitForCall(const std::string& prefix, int count,
                                           int timeoutMs) const {
    // Calls logged before the wait count too, so waiting for a second Connect takes a count of 2.
    std::unique_lock lock(FMutex);
    return AwaitSignal(FCv, lock, timeoutMs, [&] {
        int n = 0;
        for (const auto& c : FCalls)
            if (c.rfind(prefix, 0) == 0) ++n;
        return n >= count;
    });
}

// Takes FMutex itself, so it has to be called before the caller locks it.
void TScriptedPaymentProvider::Record(const std::string& call) {
    {
        std::lock_guard lock(FMutex);
        FCalls.push_back(call);
    }
    FCv.notify_all();
}

bool TScriptedPaymentProvider::Connect() {
    // Logged before the hold, so a test can wait for this call and then act while it is still
    // blocked.
    Record("Connect");
    std::unique_lock lock(FMutex);
    FCv.wait(lock, [this] { return !FConnectHeld || FEnding; });
    // Read after the hold, so an answer set while Connect is blocked is the one that applies. A
    // refusal leaves FConnected as it was.
    if (!FConnectOk) {
        lock.unlock();
        SetLastError(FConnectError);
        return false;
    }
    lock.unlock();
    FConnected = true;
    return true;
}

void TScriptedPaymentProvider::Disconnect() {
    Record("Disconnect");
    // Leaves the step threads running: a completion still waiting can arrive after the disconnect.
    FConnected = false;
}

bool TScriptedPaymentProvider::GetTerminalInfo(kv::TTerminalInfo& Info) {
    Record("GetTerminalInfo");
    std::lock_guard lock(FMutex);
    // On failure Info keeps what the caller had in it, unlike the record in
    // GetLastTransactionInfo.
    if (FInfoOk) Info = FInfo;
    return FInfoOk;
}

// Carries out one scripted money operation. The return value and the completion are independent: a
// step may answer false and still deliver a result, or answer true and never deliver one.
bool TScriptedPaymentProvider::RunStep(const std::string& call) {
    TScriptedStep step;
    {
        // The step is armed before the call becomes visible, so a Release()
        // that follows WaitForCall() is never lost.
        std::lock_guard lock(FMutex);
        if (!FSteps.empty()) {
            step = FSteps.front();
            FSteps.pop_front();
        } else {
            // The default is copied, not used up, so it serves every call made while the queue is
            // empty.
            step = FDefault;
        }
        // A Release() from before this step does not count for it. The flag is shared, so one
        // Release() can let several waiting steps go.
        if (step.Completion == TCompletionMode::OnRelease) FReleased = false;
    }
    Record(call);
    if (step.EndsAbandonedExchange) {
        // Delivers the older exchange's result on a thread other than the caller's. The join keeps
        // the reference to step valid and ends that delivery before the new request is noted.
        std::thread ending([this, &step] { FireTransComplete(step.AbandonedResult); });
        ending.join();
    }
    if (step.Sent) NoteUnansweredMoneyRequest();
    if (!step.Answer) SetLastError(step.Error);
    switch (step.Completion) {
        case TCompletionMode::None:
            break;
        case TCompletionMode::BeforeReturn:
            // The handler runs before the caller has seen the return value.
            FireTransComplete(step.Result);
            break;
        case TCompletionMode::FromThread:
        case TCompletionMode::OnRelease: {
            std::lock_guard lock(FMutex);
            // The step is captured by value because the thread outlives this call. The thread
            // stays in FThreads until StopThreads joins it.
            FThreads.emplace_back([this, step] {
                {
                    std::unique_lock lock(FMutex);
                    bool go;
                    // The two waits read their result in opposite ways. OnRelease goes ahead when
                    // the flag was raised, and gives up after 60 seconds without it. FromThread
                    // goes ahead when the wait times out, that is after DelayMs, since its only
                    // wake-up condition is FEnding.
                    if (step.Completion == TCompletionMode::OnRelease)
                        go = FCv.wait_for(lock, std::chrono::seconds(60), [this] {
                            return FReleased || FEnding;
                        }) && !FEnding;
                    else
                        go = !FCv.wait_for(lock, std::chrono::milliseconds(step.DelayMs),
                                           [this] { return FEnding; });
                    // Cancelled or never released: the thread ends without a completion.
                    if (!go) return;
                }
                FireTransComplete(step.Result);
            });
            break;
        }
    }
    return step.Answer;
}

bool TScriptedPaymentProvider::Purchase(std::int64_t AmountCents) {
    return RunStep("Purchase(" + std::to_string(AmountCents) + ")");
}

bool TScriptedPaymentProvider::PurchaseWithTip(std::int64_t AmountCents, std::int64_t TipCents) {
    return RunStep("PurchaseWithTip(" + std::to_string(AmountCents) + "," +
                   std::to_string(TipCents) + ")");
}

bool TScriptedPaymentProvider::PurchaseWithCashback(std::int64_t AmountCents,
                                                    std::int64_t CashbackCents) {
    return RunStep("PurchaseWithCashback(" + std::to_string(AmountCents) + "," +
                   std::to_string(CashbackCents) + ")");
}

bool TScriptedPaymentProvider::Authorization(std::int64_t AmountCents) {
    return RunStep("Authorization(" + std::to_string(AmountCents) + ")");
}

bool TScriptedPaymentProvider::VoidPurchase(std::int64_t AmountCents, const std::string& RRN,
                                            const std::string& AuthID) {
    // Arguments are logged without spaces, as in VoidPurchase(500,123,A1), and WaitForCall needs
    // the same spelling.
    return RunStep("VoidPurchase(" + std::to_string(AmountCents) + "," + RRN + "," + AuthID + ")");
}

bool TScriptedPaymentProvider::VoidAuthorization(std::int64_t AmountCents, const std::string& RRN,
                                                 const std::string& AuthID) {
    return RunStep("VoidAuthorization(" + std::to_string(AmountCents) + "," + RRN + "," + AuthID +
                   ")");
}

bool TScriptedPaymentProvider::VoidLastTransaction() {
    return RunStep("VoidLastTransaction");
}

// Succeeds whatever SetConnectAnswer or HoldConnect say, and leaves FConnected alone.
bool TScriptedPaymentProvider::TestConnection() {
    Record("TestConnection");
    return true;
}

bool TScriptedPaymentProvider::EndOfDay() {
    Record("EndOfDay");
    bool ok;
    std::string error;
    {
        std::lock_guard lock(FMutex);
        ok = FEodOk;
        error = FEodError;
    }
    if (!ok) SetLastError(error);
    return ok;
}

bool TScriptedPaymentProvider::GetLastTransactionInfo(kv::TTransRecord& Rec) {
    Record("GetLastTransactionInfo");
    std::lock_guard lock(FMutex);
    // A failure empties the record, so no values from an earlier call remain in it.
    Rec = FLastOk ? FLast : kv::TTransRecord{};
    return FLastOk;
}

bool TScriptedPaymentProvider::GetTransactionReport(std::uint16_t RecordType,
                                                    kv::TTransRecordArray& Records) {
    Record("GetTransactionReport " + std::to_string(RecordType));
    std::unique_lock lock(FMutex);
    if (!FReportSet) {
        // Unscripted: as the adapters of its report family answer.
        lock.unlock();
        return TAdapterBase::GetTransactionReport(RecordType, Records);
    }
    // A scripted failure hands back an empty list, even if records were given along with it.
    Records = FReportOk ? FReport : kv::TTransRecordArray{};
    if (!FReportOk) SetLastError(FReportError);
    return FReportOk;
}

void TScriptedPaymentProvider::SetLongestWaitMs(std::int64_t ms) {
    std::lock_guard lock(FMutex);
    FLongestWaitMs = ms;
}

std::int64_t TScriptedPaymentProvider::LongestWaitMs() const {
    std::lock_guard lock(FMutex);
    return FLongestWaitMs;
}

bool TScriptedPaymentProvider::CompletesThroughHandler(kv::TPayOperation Op) const {
    std::lock_guard lock(FMutex);
    auto it = FCompletes.find(Op);
    // Operations that were not set count as completing through the handler.
    return it == FCompletes.end() ? true : it->second;
}

}  // namespace kvtest
