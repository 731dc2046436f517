/*
 * Serves the card terminal's HTTP routes and turns completions that adapters raise on their own
 * threads into synchronous replies. A money route validates its JSON, builds an operation and
 * passes it to RunPaymentTransaction, which takes the terminal lock, reconnects if needed, opens a
 * run, starts the operation and waits until DoTransactionDone stores a result or time runs out.
 * FEventLock guards the run state shared with those threads, while a separate marker admits one
 * connect attempt at a time. Start supplies the settings and the provider; Stop joins the connect
 * thread and then disconnects.
 */
#include "payments/CardPayments.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "host/ServiceLog.h"
#include "payments/ProviderCatalog.h"
#include "platform/Clock.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr const char* kServerVersion = "1.6.0";
constexpr const char* kAppName = "Kestrova";
// Goes out as the errorMessage when the terminal lock cannot be had in time.
constexpr const char* kBusyText = "Terminalul POS bancar este ocupat cu o alta tranzactie in curs.";

// One member of the padded replies: the quoted key, ABlanks blanks, ": ", the value.
void AddMember(std::string& out, const char* AKey, int ABlanks, const std::string& AValue) {
    // Callers start the buffer with the opening brace alone, so a size above 1 means a member is
    // already there and a comma is due.
    if (out.size() > 1) out += ',';
    out += '"';
    out += AKey;
    out += '"';
    out.append(static_cast<size_t>(ABlanks), ' ');
    out += ": ";
    out += AValue;
}

std::string Quoted(const std::string& AText) {
    return "\"" + JsonEscape(AText) + "\"";
}
std::string Bool(bool AValue) {
    return AValue ? "true" : "false";
}
// Capitalised form for log lines; the JSON members use Bool, whose lower-case words are valid JSON
// literals.
std::string TrueFalse(bool AValue) {
    return AValue ? "True" : "False";
}

std::string IsoTimestamp() {
    // The local date and time with a 'T' between them; /status stamps every
    // reply with it, so it reuses the fast local-time text.
    std::string text = FormatDateTime(TClock::Now());
    // Only the first blank is replaced, and a text without one is returned unchanged.
    if (auto blank = text.find(' '); blank != std::string::npos) text[blank] = 'T';
    return text;
}

std::string TimeOfDay() {
    std::tm tm = LocalTm(TClock::Now());
    return fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The builtin reports overflow instead of running into the undefined behaviour of a plain signed
// addition: 9223372036854775807 + 1 answers true, 1000 + 500 answers false.
bool AddWouldOverflow(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    return __builtin_add_overflow(a, b, &r);
}

}  // namespace

// A code outside the three listed ones reads as "error", so the reply has a status word whatever
// the adapter reports.
std::string PayResultStatusText(std::int32_t AResult) {
    switch (AResult) {
        case kPayApproved:
            return "approved";
        case kPayDeclined:
            return "declined";
        case kPayTryAgain:
            return "try_again";
        default:
            return "error";
    }
}

// An empty detail adds nothing, which keeps the text from ending in a bare "Detaliu:".
std::string UnknownOutcomeText(const std::string& ADetail) {
    std::string text = kUnknownOutcomeText;
    if (!ADetail.empty()) text += " Detaliu: " + ADetail;
    return text;
}

// Whatever is not kPayApproved is written as REFUZAT, so communication errors and unknown outcomes
// carry that word too; ErrCode and the raw text tell them apart.
std::string TransactionDoneLine(const TPayResult& ARes) {
    if (ARes.Result == kPayApproved)
        return fmt::format("APROBAT  RRN:{}  Auth:{}  {}  {}", ARes.RRN, ARes.AuthID,
                           FormatAmountRON(ARes.Amount), ARes.MaskedPAN);
    return fmt::format("REFUZAT  ErrCode:{}  {}", ARes.ErrorCode, ARes.RawResponse);
}

// Merges two sources: the completion's result and, when HasRec is set, the record read from the
// terminal afterwards. Success, status, codes, amount and decline fields come from the result
// alone, so a record cannot turn a refusal into an approval.
std::string PayResultToJson(const TCardOutcome& AOutcome) {
    const TPayResult& R = AOutcome.Res;
    std::string rrn = R.RRN, authID = R.AuthID, maskedPAN = R.MaskedPAN, cardScheme = R.CardScheme,
                cardholder = R.Cardholder, merchantID = R.MerchantID, terminalID = R.TerminalID,
                aid = R.AID, stan = R.STAN, batchNum = R.BatchNumber,
                receiptNumber = R.ReceiptNumber;
    std::string hostRRN, hostAuthID, currency, transDate, transTime;
    std::int64_t hostCode = 0, payInterface = 0, tip = 0, cashback = 0;
    if (AOutcome.HasRec) {
        const TTransRecord& T = AOutcome.Rec;
        // For these five fields the record wins when it holds a value, and an empty one keeps the
        // completion's. With RRN "111" in the result, a record RRN of "222" replies "222" and a
        // blank one replies "111".
        if (!T.RRN.empty()) rrn = T.RRN;
        if (!T.AuthID.empty()) authID = T.AuthID;
        if (!T.MaskedPAN.empty()) maskedPAN = T.MaskedPAN;
        if (!T.CardScheme.empty()) cardScheme = T.CardScheme;
        if (!T.Cardholder.empty()) cardholder = T.Cardholder;
        // Copied as they stand, blanks and zeros included: a record without a currency gives an
        // empty currency, not the RON of the other branch.
        hostRRN = T.HostRRN;
        hostAuthID = T.HostAuthID;
        hostCode = T.HostCode;
        currency = T.Currency;
        transDate = T.TransDate;
        transTime = T.TransTime;
        payInterface = T.PayInterface;
        tip = T.Tip;
        cashback = T.Cashback;
        // Here the preference is reversed: the completion's value wins and the record fills gaps.
        // A zero STAN or batch number counts as absent, so the reply shows an empty text rather
        // than "0".
        if (merchantID.empty()) merchantID = T.MerchantID;
        if (terminalID.empty()) terminalID = T.TerminalID;
        if (stan.empty() && T.STAN != 0) stan = std::to_string(T.STAN);
        if (batchNum.empty() && T.BatchNum != 0) batchNum = std::to_string(T.BatchNum);
    } else {
        // Without a record, the date and time are those of the service's clock when the reply is
        // built, not the terminal's.
        currency = "RON";
        transDate = FormatDate(TClock::Now());
        transTime = TimeOfDay();
    }

    std::string out = "{";
    // Key length plus blanks comes to 13, which lines up the colons: "success" has 7 letters and
    // gets 6 blanks, "receiptNumber" has 13 and gets none. The two decline members come to 14.
    AddMember(out, "success", 6, Bool(R.Result == kPayApproved));
    AddMember(out, "status", 7, Quoted(PayResultStatusText(R.Result)));
    AddMember(out, "result", 7, std::to_string(R.Result));
    AddMember(out, "errorCode", 4, std::to_string(R.ErrorCode));
    AddMember(out, "errorMessage", 1, Quoted(R.RawResponse));
    AddMember(out, "reference", 4, Quoted(AOutcome.Reference));
    AddMember(out, "declineCode", 3, Quoted(R.DeclineCode));
    AddMember(out, "declineReason", 1, Quoted(R.DeclineReason));
    AddMember(out, "rrn", 10, Quoted(rrn));
    AddMember(out, "authID", 7, Quoted(authID));
    AddMember(out, "amount", 7, std::to_string(R.Amount));
    AddMember(out, "maskedPAN", 4, Quoted(maskedPAN));
    AddMember(out, "cardScheme", 3, Quoted(cardScheme));
    AddMember(out, "cardholder", 3, Quoted(cardholder));
    AddMember(out, "providerRef", 2, Quoted(R.ProviderRef));
    AddMember(out, "merchantID", 3, Quoted(merchantID));
    AddMember(out, "terminalID", 3, Quoted(terminalID));
    AddMember(out, "aid", 10, Quoted(aid));
    AddMember(out, "stan", 9, Quoted(stan));
    AddMember(out, "batchNum", 5, Quoted(batchNum));
    AddMember(out, "receiptNumber", 0, Quoted(receiptNumber));
    AddMember(out, "hostRRN", 6, Quoted(hostRRN));
    AddMember(out, "hostAuthID", 3, Quoted(hostAuthID));
    AddMember(out, "hostCode", 5, std::to_string(hostCode));
    AddMember(out, "tip", 10, std::to_string(tip));
    AddMember(out, "cashback", 5, std::to_string(cashback));
    AddMember(out, "currency", 5, Quoted(currency));
    AddMember(out, "transDate", 4, Quoted(transDate));
    AddMember(out, "transTime", 4, Quoted(transTime));
    AddMember(out, "payInterface", 1, std::to_string(payInterface));
    out += "}";
    return out;
}

// ---------------------------------------------------------------------------

TCardPayments::TCardPayments(TLogSink ALog, TPaymentProviderMaker AMaker)
    : FOnLog(std::move(ALog)), FManager(std::move(AMaker)) {
    // The fallback is in place before the manager's hooks are set, because those hooks log through
    // FOnLog.
    if (!FOnLog) FOnLog = [](const std::string& m) { ServiceLog(m); };
    FOnTransactionDone = [this](const TPayResult& r) { Log(TransactionDoneLine(r)); };
    FManager.SetOnTransComplete(
        [this](const void* s, const TPayResult& r) { DoTransactionDone(s, r); });
    FManager.SetOnStatusMsg([this](const void* s, const std::string& m) { DoStatusMessage(s, m); });
    FManager.SetOnLog([this](const void* s, const std::string& m) { DoManagerLog(s, m); });
}

TCardPayments::~TCardPayments() {
    // Stop goes first so that the connect thread has ended before the manager is cleared. Clearing
    // in the body, not in member destruction, means the members that the hooks use still exist if
    // a hook is raised meanwhile.
    Stop();
    FManager.ClearManager();
}

// Replaces the constructor's handler, so the APROBAT/REFUZAT line is no longer logged unless the
// new handler does it. DoTransactionDone reads the member without a lock, so set it before
// operations run. An empty handler switches the call off.
void TCardPayments::SetOnTransactionDone(std::function<void(const TPayResult&)> AHandler) {
    FOnTransactionDone = std::move(AHandler);
}

void TCardPayments::Log(const std::string& AMsg) {
    if (FOnLog) FOnLog(AMsg);
}

// Read from the shared settings at each call instead of being kept from Start; 120 seconds apply
// while no settings are stored.
int TCardPayments::TimeoutSecSetting() const {
    const TSharedSettings* settings = FSettings.load();
    if (!settings) return 120;
    return settings->Get().TimeoutSec;
}

int TCardPayments::PosConnectTimeoutMs() const {
    const TSharedSettings* settings = FSettings.load();
    if (!settings) return 8000;
    int sec = settings->Get().PosConnectTimeoutSec;
    if (sec < 0) sec = 0;
    // The cap of 2147483 keeps the product within a 32-bit int: 2147483 * 1000 = 2147483000, just
    // below 2147483647. A negative setting has become 0, which ConnectManagerWithDeadline takes as
    // "no deadline".
    if (sec > std::numeric_limits<int>::max() / 1000) sec = std::numeric_limits<int>::max() / 1000;
    return sec * 1000;
}

void TCardPayments::Start(const TSharedSettings* ASettings) {
    {
        std::lock_guard lock(FThreadsLock);
        // Clears the mark left by an earlier Stop; with it still set, connects with a deadline
        // would be refused.
        FStopping = false;
    }
    // The pointer alone is kept and is read again during later requests, so the settings object
    // must outlive them.
    FSettings.store(ASettings);
    TAppSettings s = ASettings ? ASettings->Get() : TAppSettings();
    FManager.SetProvider(s.Provider, s.ProvConfig);
}

// Connects on the caller's thread with no deadline, so it returns when the attempt itself ends. If
// another attempt holds the marker, it does not wait but answers with the link state of that
// moment. An exception counts as a failed connect, so the marker is given back on that path as
// well.
bool TCardPayments::StartupConnect() {
    if (FManager.IsConnected()) return true;
    if (!TryTakeMarker()) return FManager.IsConnected();  // another attempt runs
    bool ok = false;
    try {
        ok = FManager.Connect();
    } catch (...) {
        ok = false;
    }
    ReleaseMarker();
    return ok;
}

// The stop mark and the join share the lock under which ConnectManagerWithDeadline starts its
// thread, so that method cannot start another one after the join. The join lasts as long as the
// running Connect does. Disconnecting comes after it, otherwise that attempt could bring the link
// up again.
void TCardPayments::Stop() {
    {
        std::lock_guard lock(FThreadsLock);
        FStopping = true;
        if (FConnectThread.joinable()) FConnectThread.join();
    }
    if (FManager.IsConnected()) FManager.Disconnect();
}

// Startup, /ping and the payment path compete for this marker. The compare-and-swap makes test and
// set one step, so two callers cannot both win. Whoever gets true must see to ReleaseMarker on all
// paths, or later attempts would be refused.
bool TCardPayments::TryTakeMarker() {
    std::int32_t expected = 0;
    return FPosConnectBusy.compare_exchange_strong(expected, 1);
}

void TCardPayments::ReleaseMarker() {
    FPosConnectBusy.store(0);
}

// --- sinks -----------------------------------------------------------------

void TCardPayments::DoTransactionDone(const void* /*ASender*/, const TPayResult& ARes) {
    // Runs on whichever thread the adapter raises its completion. The result either completes the
    // waiting run or is logged as a stray; that choice is made under the lock, while logging and
    // the outside handler come after its release.
    bool taken = false;
    std::uint64_t abandoned = 0;
    {
        std::lock_guard lock(FEventLock);
        // Recognises a late result of an earlier exchange. Say run 4 timed out and run 5 is still
        // inside StartOperation when run 4's approval arrives from another thread: without this
        // test it would be taken as the result of run 5. A completion raised by the starting
        // thread itself belongs to the new run.
        const bool staleWhileStarting =
            FStarting && FAbandonedLive && std::this_thread::get_id() != FStartingThread;
        // The first result wins: once FCompleted is set, a second completion for the same run goes
        // to the stray branch and cannot overwrite the stored one.
        if (FWaitingRun != 0 && !FCompleted && !staleWhileStarting) {
            FLastPayResult = ARes;
            FCompleted = true;
            taken = true;
        } else {
            abandoned = FLastAbandonedRun;
            // The late result has now been seen, so the next one from another thread is no longer
            // held to be stale.
            FAbandonedLive = false;
        }
    }
    if (taken) {
        FEventCv.notify_all();
    } else {
        std::string text = fmt::format(
            "Rezultat terminal primit fara tranzactie in asteptare (ultima abandonata: #{}) - "
            "ignorat: "
            "result={} errorCode={} rrn={} authID={} amount={} {}",
            abandoned, ARes.Result, ARes.ErrorCode, ARes.RRN, ARes.AuthID, ARes.Amount,
            ARes.RawResponse);
        // Kept in both logs because a late approval may be the trace of a charge whose request was
        // already answered as unknown.
        Log(text);
        FTxLog.Write("POS", text);
    }
    // Strays reach the handler too, not just results that a run was waiting for.
    if (FOnTransactionDone) FOnTransactionDone(ARes);
}

void TCardPayments::DoStatusMessage(const void* /*ASender*/, const std::string& AMsg) {
    Log("Status: " + AMsg);
}

// Unlike status messages, these lines also go to the transaction log.
void TCardPayments::DoManagerLog(const void* /*ASender*/, const std::string& AMsg) {
    Log(AMsg);
    FTxLog.Write("POS", AMsg);
}

// Must be called before the operation starts, since an adapter may complete inside its own call
// and the result is kept only if a run is waiting. FWaitingRun at 0 means that nobody waits.
// Clearing the old result keeps it from being read as the new run's.
std::uint64_t TCardPayments::OpenRun() {
    std::lock_guard lock(FEventLock);
    FWaitingRun = ++FRunCounter;
    FCompleted = false;
    FLastPayResult = TPayResult{};
    return FWaitingRun;
}

void TCardPayments::CloseRun(std::uint64_t ARun, bool AAbandoned) {
    std::lock_guard lock(FEventLock);
    if (FWaitingRun == ARun) FWaitingRun = 0;
    // A run given up on may still deliver. FAbandonedLive stays set until a stray result arrives
    // or the next StartOperation has returned.
    if (AAbandoned) {
        FLastAbandonedRun = ARun;
        FAbandonedLive = true;
    }
}

// --- connecting ------------------------------------------------------------

bool TCardPayments::ConnectManagerWithDeadline(int ADeadlineMs, std::string& AError) {
    if (FManager.IsConnected()) return true;
    // The marker may still belong to an attempt whose deadline passed while its thread remained
    // inside Connect. A second Connect beside it is refused instead of queued.
    if (!TryTakeMarker()) {
        AError =
            "Terminalul POS bancar nu raspunde - o incercare anterioara de conectare este inca in "
            "curs.";
        return false;
    }
    // Zero or less means no deadline: the attempt runs on this thread for as long as it takes. A
    // setting of 0 seconds ends up here.
    if (ADeadlineMs <= 0) {
        bool ok = false;
        try {
            ok = FManager.Connect();
        } catch (...) {
            ok = false;
        }
        ReleaseMarker();
        if (!ok) AError = "Terminal neconectat: " + FManager.LastError();
        return ok;
    }
    auto started = steady_clock::now();
    {
        std::lock_guard lock(FThreadsLock);
        if (FStopping) {
            // The marker was taken above and no thread will be started to release it, so it is
            // given back here.
            ReleaseMarker();
            AError = "Terminal neconectat: serviciul se opreste.";
            return false;
        }
        // The previous attempt released the marker as its very last step, so
        // this join returns at once.
        if (FConnectThread.joinable()) FConnectThread.join();
        // Exceptions are swallowed because one that left the thread would end the process. The
        // release comes last, since the polling loop and the next caller's join both take it as
        // the sign that the attempt is over.
        FConnectThread = std::thread([this] {
            try {
                FManager.Connect();
            } catch (...) {
            }
            ReleaseMarker();
        });
    }
    const auto step = milliseconds(TimeoutMs("card.connect.poll", 50));
    // The attempt's end is awaited, not the link coming up: the link is up
    // while the attempt's thread is still inside Connect, and a request that
    // went on then would leave the marker taken, so the next request after a
    // dropped link would be refused as "still connecting".
    for (;;) {
        if (FPosConnectBusy.load() == 0) break;
        std::this_thread::sleep_for(step);
        // The clock is checked after a sleep, so the wait can overrun by about one step: with a
        // deadline of 8000 ms and steps of 50 ms it gives up at roughly 8050 ms.
        if (steady_clock::now() - started >= milliseconds(ADeadlineMs)) {
            // A link that is up at the deadline counts as success although Connect has not
            // returned; its thread still holds the marker until it does.
            if (FManager.IsConnected()) return true;
            // Giving up does not stop the thread. It goes on in the background and frees the
            // marker when Connect returns; until then new attempts are turned away.
            AError = fmt::format(
                "Terminalul POS bancar nu a raspuns in {} secunde la conectare - verifica daca "
                "este pornit, "
                "legat si configurat corect.",
                ADeadlineMs / 1000);
            return false;
        }
    }
    // The thread drops Connect's answer, so the link state decides the outcome here.
    if (FManager.IsConnected()) return true;
    AError = "Terminal neconectat: " + FManager.LastError();
    return false;
}

// --- the runner ------------------------------------------------------------

bool TCardPayments::StartOperation(const TCardOperation& AOp) {
    // The answer says whether the adapter carried the call through, not whether the card was
    // approved; for operations that complete through the handler, the verdict comes by way of
    // DoTransactionDone. Extra holds the tip or the cashback, depending on the kind.
    switch (AOp.Kind) {
        case TPayOperation::Purchase:
            return FManager.Purchase(AOp.Amount);
        case TPayOperation::PurchaseWithTip:
            return FManager.PurchaseWithTip(AOp.Amount, AOp.Extra);
        case TPayOperation::PurchaseWithCashback:
            return FManager.PurchaseWithCashback(AOp.Amount, AOp.Extra);
        case TPayOperation::Authorization:
            return FManager.Authorization(AOp.Amount);
        case TPayOperation::VoidPurchase:
            return FManager.VoidPurchase(AOp.Amount, AOp.RRN, AOp.AuthID);
        case TPayOperation::VoidAuthorization:
            return FManager.VoidAuthorization(AOp.Amount, AOp.RRN, AOp.AuthID);
        case TPayOperation::VoidLastTransaction:
            return FManager.VoidLastTransaction();
        case TPayOperation::EndOfDay:
            return FManager.EndOfDay();
    }
    return false;
}

// Carries one operation from lock to outcome. Past the connect step, a failure is reported as
// kPayNotSent when no request went out unanswered, as kPayOutcomeUnknown when the card may have
// been charged, or as the adapter's own result. Keep these apart when changing a path: a client
// told "not sent" may well charge again.
TCardOutcome TCardPayments::RunPaymentTransaction(const TCardOperation& AOp,
                                                  const std::string& AReference) {
    TCardOutcome outcome;
    outcome.Reference = AReference;

    // Held until the function returns, across the connect, the wait and the final record query, so
    // that another request cannot use the terminal in between.
    std::unique_lock<TTerminalLock> terminal(FLock, std::defer_lock);
    if (!terminal.try_lock_for(Timeout("card.lock", 3000))) {
        // Nothing has been sent yet, here or when connecting fails below, so both answer with the
        // plain code -1 and not as an unknown outcome.
        outcome.Res.ErrorCode = -1;
        outcome.Res.Result = kPayError;
        outcome.Res.RawResponse = kBusyText;
        Log("Terminal ocupat cu alta tranzactie - cerere respinsa imediat, fara asteptare.");
        return outcome;
    }

    if (!FManager.IsConnected()) {
        Log("Terminal neconectat - incerc reconectare...");
        std::string error;
        if (!ConnectManagerWithDeadline(PosConnectTimeoutMs(), error)) {
            outcome.Res.ErrorCode = -1;
            outcome.Res.Result = kPayError;
            outcome.Res.RawResponse = error;
            Log("Conectare la terminal esuata: " + error);
            return outcome;
        }
        Log("Terminal reconectat OK.");
    }

    const std::uint64_t run = OpenRun();
    bool abandoned = false;
    // Closes the run on each way out, exceptions included. It holds a reference to the flag, so
    // the value set on the time-out path is the one CloseRun receives. Being declared after the
    // terminal lock, it is destroyed before that lock is released, so the next request cannot open
    // its run before this one is closed.
    struct TRunCloser {
        TCardPayments* Self;
        std::uint64_t Run;
        bool& Abandoned;
        ~TRunCloser() { Self->CloseRun(Run, Abandoned); }
    } closer{this, run, abandoned};

    // Taken before the start so that a rise can be seen afterwards: 3 before and 4 after a failed
    // start means a request went out unanswered, 3 and 3 means that none did.
    const std::uint64_t unansweredBefore = FManager.UnansweredMoneyRequests();
    {
        std::lock_guard lock(FEventLock);
        // Together with the thread id, this lets DoTransactionDone tell a completion raised inside
        // StartOperation from a late one of an abandoned run.
        FStarting = true;
        FStartingThread = std::this_thread::get_id();
    }
    const bool started = StartOperation(AOp);
    {
        // The adapter has stopped whatever exchange was left running.
        std::lock_guard lock(FEventLock);
        FStarting = false;
        FAbandonedLive = false;
    }
    // Asked outside the event lock: an adapter may raise its completion while
    // holding a lock of its own.
    const bool viaHandler = FManager.CompletesThroughHandler(AOp.Kind);
    // The terminal may still be deciding while the adapter waits: never give
    // up before the adapter's own longest wait (and a little after it, so the
    // adapter's own word on the exchange comes first).
    const std::int64_t adapterWaitMs = FManager.LongestWaitMs();

    bool completed = false;
    {
        std::unique_lock lock(FEventLock);
        // The completion may already have come during StartOperation, and then there is nothing to
        // wait for. Nor is there when the start failed or when the adapter does not report this
        // kind through the handler.
        completed = FCompleted;
        if (!completed && started && viaHandler) {
            // Widened to 64 bits before multiplying, so a large setting cannot overflow. A setting
            // of 120 gives 120000 ms; an adapter wait of 180000 ms with a margin of 5000 ms raises
            // that to 185000 ms, while one of 60000 ms leaves it at 120000 ms.
            std::int64_t waitMs = static_cast<std::int64_t>(TimeoutSecSetting()) * 1000;
            if (adapterWaitMs > 0)
                waitMs = std::max(waitMs, adapterWaitMs + TimeoutMs("card.result.margin", 5000));
            if (waitMs < 0) waitMs = 0;
            // Logging is done without the lock so that it does not hold up the adapter's thread. A
            // completion arriving in this gap is not lost, because wait_for tests FCompleted
            // before it sleeps.
            lock.unlock();
            Log(fmt::format("Astept raspuns terminal (timeout {}s)...", (waitMs + 999) / 1000));
            lock.lock();
            completed =
                FEventCv.wait_for(lock, milliseconds(waitMs), [this] { return FCompleted; });
            if (!completed) {
                lock.unlock();
                // Makes the closer record this run as abandoned, so that a late result can be
                // recognised. The terminal may still approve the payment, hence the unknown
                // outcome instead of a refusal.
                abandoned = true;
                Log("TIMEOUT asteptare raspuns terminal!");
                outcome.Res.ErrorCode = kPayOutcomeUnknown;
                outcome.Res.Result = kPayError;
                outcome.Res.RawResponse = UnknownOutcomeText("Timeout asteptare raspuns terminal");
                return outcome;
            }
        }
        // Copied under the lock, because the adapter's thread writes this member.
        if (completed) outcome.Res = FLastPayResult;
    }

    if (!completed) {
        if (!started) {
            // The operation failed without reporting a result: answer at once
            // with its reason rather than waiting out the whole time-out. Once
            // its request went out, the terminal may have charged the card.
            const bool sent = FManager.UnansweredMoneyRequests() != unansweredBefore;
            outcome.Res.ErrorCode = sent ? kPayOutcomeUnknown : kPayNotSent;
            outcome.Res.Result = kPayError;
            outcome.Res.RawResponse =
                sent ? UnknownOutcomeText(FManager.LastError()) : FManager.LastError();
            Log("Operatie esuata fara raspuns de la terminal: " + outcome.Res.RawResponse);
            return outcome;
        }
        // The adapter confirms this operation by its answer alone.
        outcome.Res.Result = kPayApproved;
        // No completion came, so the requested amount is reported; the card fields stay empty
        // unless the record read below fills them.
        outcome.Res.Amount = AOp.Amount;
        Log("Operatie confirmata de terminal.");
    } else {
        Log("Raspuns terminal receptionat OK.");
        // The adapter's own reason becomes the detail of the standard text, so this case reads
        // like the time-out above.
        if (outcome.Res.Result != kPayApproved && outcome.Res.ErrorCode == kPayOutcomeUnknown)
            outcome.Res.RawResponse = UnknownOutcomeText(outcome.Res.RawResponse);
    }

    // Asked while the terminal lock is still held, so no other payment can slip in before the
    // record is read. When the adapter answers false, HasRec is false and the reply rests on the
    // completion alone.
    if (HasFlag(PayProviderFlags(FManager.Provider()), ffReports))
        outcome.HasRec = FManager.GetLastTransactionInfo(outcome.Rec);
    else
        outcome.HasRec = false;
    return outcome;
}

// Takes the terminal lock itself and waits for it without a limit, so a settlement queues behind a
// running payment, whereas a payment gives up after a while.
bool TCardPayments::EndOfDayUnderCardLock(std::string& AError) {
    std::lock_guard<TTerminalLock> terminal(FLock);
    // Absorb a completion the adapter may raise for its settlement, so it is
    // not reported as a stray result.
    const std::uint64_t run = OpenRun();
    bool ok = false;
    try {
        ok = FManager.EndOfDay();
    } catch (...) {
        // The run must be closed before the exception goes on; left open, it would quietly swallow
        // a later stray result.
        CloseRun(run, false);
        throw;
    }
    CloseRun(run, false);
    // Read before the terminal lock is released, so another operation's failure cannot replace the
    // reason first.
    if (!ok) AError = FManager.LastError();
    return ok;
}

// --- routes ----------------------------------------------------------------

void TCardPayments::HandlePing(const THttpRequest& /*ARequest*/, THttpResponse& AResponse) {
    Log("/ping - interogare terminal...");
    bool connected = FManager.IsConnected();
    // Tried without waiting, so a running payment does not hold up the ping; the reply then gives
    // the link state without terminal details.
    std::unique_lock<TTerminalLock> terminal(FLock, std::try_to_lock);
    // Connecting needs both the terminal lock and the marker, since a timed-out attempt may still
    // be running in the background. This Connect has no deadline and lasts as long as the adapter
    // takes.
    if (!connected && terminal.owns_lock() && TryTakeMarker()) {
        Log("/ping - terminal neconectat, incerc conectare on-demand...");
        try {
            FManager.Connect();
        } catch (...) {
            ReleaseMarker();
            throw;
        }
        ReleaseMarker();
        connected = FManager.IsConnected();
    }
    // True only when the terminal answered the query, so connected with terminalReady false means
    // the link is up but the terminal is busy or gave no details.
    bool ready = false;
    TTerminalInfo info;
    if (connected) {
        if (terminal.owns_lock())
            ready = FManager.GetTerminalInfo(info);
        else
            Log("/ping - terminal ocupat, returnez doar status conectare");
    }
    if (terminal.owns_lock()) terminal.unlock();
    // A failed query may have filled part of the record, so it is emptied and the reply does not
    // mix real and missing details.
    if (!ready) info = TTerminalInfo{};

    TPayProvider provider = FManager.Provider();
    std::string term = "{";
    AddMember(term, "model", 6, Quoted(info.ModelName));
    AddMember(term, "serial", 5, Quoted(info.SerialNumber));
    AddMember(term, "firmware", 3, Quoted(info.FirmwareVer));
    AddMember(term, "terminalID", 1, Quoted(info.TerminalID));
    AddMember(term, "merchantID", 1, Quoted(info.MerchantID));
    term += "}";

    std::string out = "{";
    AddMember(out, "pong", 10, "true");
    AddMember(out, "serverVersion", 1, Quoted(kServerVersion));
    AddMember(out, "appName", 7, Quoted(kAppName));
    AddMember(out, "provider", 6, Quoted(PayProviderName(provider)));
    AddMember(out, "providerCapabilities", 1, Quoted(PayProviderFlagsText(provider)));
    AddMember(out, "connected", 5, Bool(connected));
    AddMember(out, "terminalReady", 1, Bool(ready));
    AddMember(out, "terminal", 6, term);
    AddMember(out, "timestamp", 5, Quoted(IsoTimestamp()));
    out += "}";
    SendJson(AResponse, 200, out);
    Log("/ping OK - connected=" + TrueFalse(connected) + " model=" + info.ModelName +
        " serial=" + info.SerialNumber);
}

// Does not take the terminal lock and asks the terminal for no details, so unlike /ping it makes
// no connect attempt and can be polled during a payment.
void TCardPayments::HandleStatus(const THttpRequest& /*ARequest*/, THttpResponse& AResponse) {
    std::string out;
    out.reserve(192);
    out += '{';
    AddMember(out, "running", 7, "true");
    AddMember(out, "appName", 7, Quoted(kAppName));
    AddMember(out, "version", 7, Quoted(kServerVersion));
    AddMember(out, "provider", 6, Quoted(PayProviderName(FManager.Provider())));
    AddMember(out, "connected", 5, Bool(FManager.IsConnected()));
    AddMember(out, "timestamp", 5, Quoted(IsoTimestamp()));
    out += "}";
    SendJson(AResponse, 200, out);
}

void TCardPayments::HandleEOD(const THttpRequest& ARequest, THttpResponse& AResponse) {
    if (!RequirePost(ARequest, AResponse)) return;
    Log("EOD pornit...");
    std::string error;
    bool ok = EndOfDayUnderCardLock(error);
    Log("EOD done  ok=" + TrueFalse(ok));
    if (!ok) {
        // The adapter's last error is passed on as the reason, under the fixed code -99 and HTTP
        // 500.
        SendError(AResponse, 500, -99, "EOD esuat: " + error);
        return;
    }
    SendJson(AResponse, 200,
             "{\"success\":true,\"status\":\"eod_complete\",\"provider\":" +
                 Quoted(PayProviderName(FManager.Provider())) +
                 ",\"timestamp\":" + Quoted(IsoTimestamp()) + "}");
}

// This and the next three handlers differ in route value and path alone; the path serves as the
// label in the transaction log.
void TCardPayments::HandlePurchase(const THttpRequest& ARequest, THttpResponse& AResponse) {
    HandleMoneyRoute(TMoneyRoute::Purchase, "/purchase", ARequest, AResponse);
}
void TCardPayments::HandlePurchaseTip(const THttpRequest& ARequest, THttpResponse& AResponse) {
    HandleMoneyRoute(TMoneyRoute::Tip, "/purchase_tip", ARequest, AResponse);
}
void TCardPayments::HandlePurchaseCashback(const THttpRequest& ARequest, THttpResponse& AResponse) {
    HandleMoneyRoute(TMoneyRoute::Cashback, "/purchase_cashback", ARequest, AResponse);
}
void TCardPayments::HandleCOID(const THttpRequest& ARequest, THttpResponse& AResponse) {
    HandleMoneyRoute(TMoneyRoute::Coid, "/coid", ARequest, AResponse);
}

// Validates, builds the operation, runs it and replies. A refused request returns before the
// transaction log is written and before the terminal is touched, so new checks belong above that
// point.
void TCardPayments::HandleMoneyRoute(TMoneyRoute ARoute, const std::string& APath,
                                     const THttpRequest& ARequest, THttpResponse& AResponse) {
    if (!RequirePost(ARequest, AResponse)) return;
    const std::string& body = ReadRequestBody(ARequest);
    // The card routes' own, shorter text. A body that parses but is no object
    // (an array, a number) is as unusable as one that does not parse.
    TJson doc;
    if (!ParseJsonObjectBody(ARequest, AResponse, doc, "JSON invalid")) return;
    // Only /purchase has a text of its own for a missing amount; the tip and cashback routes leave
    // that case to the check for amount > 0.
    if (ARoute == TMoneyRoute::Purchase && !doc.contains("amount")) {
        SendError(AResponse, 400, 400, "\"amount\" obligatoriu");
        return;
    }

    TCardOperation op;
    std::int64_t amount = 0, extra = 0;
    const bool amountOk = JsonWholeNumber(doc, "amount", amount);
    // A null key marks a route without a second amount; its extra stays 0 and extraOk is true.
    const char* extraKey = ARoute == TMoneyRoute::Tip        ? "tip"
                           : ARoute == TMoneyRoute::Cashback ? "cashback"
                                                             : nullptr;
    const bool extraOk = !extraKey || JsonWholeNumber(doc, extraKey, extra);
    const std::string reference = JsonRefText(doc, "reference");

    if (ARoute == TMoneyRoute::Coid) {
        if (!amountOk) {
            SendError(AResponse, 400, 400, "\"amount\" trebuie sa fie un numar intreg (bani)");
            return;
        }
        op.RRN = JsonRefText(doc, "rrn");
        // The rrn member wins and receiptNumber is the fallback. Either one travels in op.RRN, so
        // the adapter is not told which it was. A missing authID is let through.
        if (op.RRN.empty()) op.RRN = JsonRefText(doc, "receiptNumber");
        op.AuthID = JsonRefText(doc, "authID");
        if (op.RRN.empty()) {
            SendError(AResponse, 400, 400,
                      "\"rrn\" sau \"receiptNumber\" obligatoriu (identificatorul depinde de "
                      "provider - vezi "
                      "manualul tehnic)");
            return;
        }
        op.Kind = TPayOperation::VoidPurchase;
    } else {
        if (!amountOk || amount <= 0) {
            SendError(AResponse, 400, 400, "amount trebuie > 0");
            return;
        }
        if (extraKey) {
            // A negative tip or cashback would lower the charged total; a sum
            // past the 64-bit range would wrap on the terminal's side.
            if (!extraOk || extra < 0) {
                SendError(AResponse, 400, 400, fmt::format("{} trebuie >= 0", extraKey));
                return;
            }
            if (AddWouldOverflow(amount, extra)) {
                SendError(AResponse, 400, 400,
                          fmt::format("amount + {} depaseste valoarea maxima", extraKey));
                return;
            }
        }
        op.Kind = ARoute == TMoneyRoute::Tip        ? TPayOperation::PurchaseWithTip
                  : ARoute == TMoneyRoute::Cashback ? TPayOperation::PurchaseWithCashback
                                                    : TPayOperation::Purchase;
    }
    // Amounts are whole bani: 1234 stands for 12.34 RON. Extra stays separate and is not added to
    // Amount here.
    op.Amount = amount;
    op.Extra = extra;

    switch (ARoute) {
        case TMoneyRoute::Purchase:
            Log(fmt::format("PURCHASE {} RON  ref:{}", FormatAmount2(amount), reference));
            break;
        case TMoneyRoute::Tip:
            Log(fmt::format("PURCHASE+TIP  {} + {} RON", FormatAmount2(amount),
                            FormatAmount2(extra)));
            break;
        case TMoneyRoute::Cashback:
            Log(fmt::format("PURCHASE+CASHBACK  {} + {} RON", FormatAmount2(amount),
                            FormatAmount2(extra)));
            break;
        case TMoneyRoute::Coid:
            Log(fmt::format("COID  {} RON  rrn:{}  authID:{}", FormatAmount2(amount), op.RRN,
                            op.AuthID));
            break;
    }
    // Written before the terminal is asked, so a payment that is cut short still leaves its
    // request in the log.
    FTxLog.Write(APath + " CERERE", body);

    TCardOutcome outcome = RunPaymentTransaction(op, reference);

    const bool approved = outcome.Res.Result == kPayApproved;
    if (ARoute == TMoneyRoute::Purchase)
        Log(fmt::format("PURCHASE done  approved={}  rrn={}  authID={}  pan={}",
                        TrueFalse(approved), outcome.Res.RRN, outcome.Res.AuthID,
                        outcome.Res.MaskedPAN));
    else if (ARoute == TMoneyRoute::Coid)
        Log(fmt::format("COID done  approved={}", TrueFalse(approved)));

    std::string reply = PayResultToJson(outcome);
    FTxLog.Write(APath + " RASPUNS", reply);
    // 402 covers refusals, a busy terminal, connection failures and unknown outcomes alike, so a
    // client has to read status and errorCode in the body before it decides to charge again.
    SendJson(AResponse, approved ? 200 : 402, reply);
}

void RegisterCardRoutes(TRouteTable& ATable, TCardPayments& ACard) {
    // The handlers keep a plain pointer, so ACard must outlive the route table.
    TCardPayments* c = &ACard;
    ATable.Add("/ping", [c](const THttpRequest& q, THttpResponse& r) { c->HandlePing(q, r); });
    ATable.Add("/status", [c](const THttpRequest& q, THttpResponse& r) { c->HandleStatus(q, r); });
    ATable.Add("/purchase",
               [c](const THttpRequest& q, THttpResponse& r) { c->HandlePurchase(q, r); });
    ATable.Add("/purchase_tip",
               [c](const THttpRequest& q, THttpResponse& r) { c->HandlePurchaseTip(q, r); });
    ATable.Add("/purchase_cashback",
               [c](const THttpRequest& q, THttpResponse& r) { c->HandlePurchaseCashback(q, r); });
    ATable.Add("/coid", [c](const THttpRequest& q, THttpResponse& r) { c->HandleCOID(q, r); });
    ATable.Add("/eod", [c](const THttpRequest& q, THttpResponse& r) { c->HandleEOD(q, r); });
}

}  // namespace kv
