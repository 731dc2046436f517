/*
 * Runs card payments as HTTP sessions on a terminal. Purchases and authorizations build a JSON
 * body and pass through ExecuteTransaction, which returns at once; a worker thread then creates
 * the session, polls it and reports through FireTransComplete. Voids, the end of day and the
 * information queries block the calling thread instead. Connect must have succeeded before
 * payments, voids and the end of day, which all test FConnected. The session id is shared between
 * threads behind FSessionLock.
 */
#include "payments/viva/VivaPayAdapter.h"

#include <fmt/format.h>

namespace kv {

// FConfig belongs to the base, which is constructed before FLink, so the link's settings can be
// read from it here.
TVivaPayAdapter::TVivaPayAdapter(const TProviderConfig& AConfig)
    : TAdapterBase(AConfig, "[Viva] ", TReportFamily::Network),
      FLink(TVivaLinkSettings{FConfig.VivaHost, FConfig.VivaPort, FConfig.VivaApiKey,
                              FConfig.VivaMerchant, FConfig.VivaTerminal}) {}

TVivaPayAdapter::~TVivaPayAdapter() {
    // The abort comes before the join: a thread blocked in a request would otherwise hold the
    // destructor until that request ended by itself.
    FLink.Abort();
    FWorkers.StopAll();
    FConnected = false;
}

std::string TVivaPayAdapter::CurrentSession() const {
    // The id is copied out under the lock because a worker may replace it at any moment.
    std::lock_guard lock(FSessionLock);
    return FCurrentSession;
}

void TVivaPayAdapter::SetCurrentSession(const std::string& AId) {
    std::lock_guard lock(FSessionLock);
    FCurrentSession = AId;
}

// Being connected means that one GET of /terminal/info was answered with 200. The requests made
// later in this class do not change the flag when they fail, so it says nothing about the line's
// present state.
bool TVivaPayAdapter::Connect() {
    Log(fmt::format("Conectare la Viva {}:{} MerchantID={} TerminalID={}", FConfig.VivaHost,
                    FConfig.VivaPort, FConfig.VivaMerchant, FConfig.VivaTerminal));
    std::string reply;
    const int status = FLink.Send("GET", "/terminal/info", nullptr, reply);
    if (status == 200) {
        FConnected = true;
        Log("Viva terminal online. " + reply);
        return true;
    }
    SetLastError(fmt::format(
        "HTTP {} – terminal indisponibil. Verificati IP, port, MerchantID si TerminalID.", status));
    Log("Eroare conexiune: " + GetLastError());
    return false;
}

void TVivaPayAdapter::Disconnect() {
    FConnected = false;
    SetCurrentSession("");
    Log("Deconectat Viva.");
}

bool TVivaPayAdapter::GetTerminalInfo(TTerminalInfo& Info) {
    // Reset first, so a failed call leaves default values and not those of an earlier terminal.
    Info = TTerminalInfo{};
    std::string reply;
    const int status = FLink.Send("GET", "/terminal/info", nullptr, reply);
    if (status != 200) {
        SetLastError("GetTerminalInfo HTTP " + std::to_string(status));
        return false;
    }
    const TVivaTerminalInfo terminal = VivaReadTerminalInfo(reply);
    Info.ModelName = terminal.Model;
    Info.SerialNumber = terminal.SerialNumber;
    Info.FirmwareVer = terminal.SoftwareVersion;
    // Taken from the configuration, not from the terminal's reply.
    Info.TerminalID = FConfig.VivaTerminal;
    Info.Provider = ppViva;
    return true;
}

// True means only that a worker was started; approval, refusal or failure comes later through
// FireTransComplete. When it returns false no event follows, only the last error is set.
bool TVivaPayAdapter::ExecuteTransaction(const std::string& ABody) {
    if (!FConnected) {
        SetLastError("Nu este conectat");
        return false;
    }
    // The body is captured by value because the thread goes on after the caller's string is gone.
    FWorkers.Start([this, ABody](TTerminalWorker& AWorker) { TransactionBody(AWorker, ABody); });
    return true;
}

bool TVivaPayAdapter::Purchase(std::int64_t AmountCents) {
    Log(fmt::format("Purchase {} bani", AmountCents));
    return ExecuteTransaction(VivaTransactionBody(AmountCents, 0));
}

// The tip travels as its own member and is not added to the amount: 5000 and 500 are sent as
// amount 5000 with tipAmount 500.
bool TVivaPayAdapter::PurchaseWithTip(std::int64_t AmountCents, std::int64_t TipCents) {
    Log(fmt::format("Purchase+Tip {} + {} bani", AmountCents, TipCents));
    return ExecuteTransaction(VivaTipBody(AmountCents, TipCents));
}

bool TVivaPayAdapter::PurchaseWithCashback(std::int64_t AmountCents, std::int64_t CashbackCents) {
    Log(CashbackChargedText("Viva", AmountCents, CashbackCents));
    // The cash handed out is charged with the goods: a purchase of the
    // amount alone would pay out money the card was never charged for.
    std::int64_t total = 0;
    // Goods of 5000 with 2000 in cash give a total of 7000. A sum that does not fit 64 bits is
    // refused before anything is sent.
    if (__builtin_add_overflow(AmountCents, CashbackCents, &total)) {
        SetLastError("Suma depaseste limita.");
        return false;
    }
    return ExecuteTransaction(VivaTransactionBody(total, 0));
}

bool TVivaPayAdapter::Authorization(std::int64_t AmountCents) {
    Log(fmt::format("Authorization {} bani", AmountCents));
    // Differs from a plain purchase only in the transaction type, 2 instead of 0; the session is
    // followed in the same way.
    return ExecuteTransaction(VivaTransactionBody(AmountCents, 2));
}

std::int64_t TVivaPayAdapter::LongestWaitMs() const {
    // The session's start, the polling and its last request.
    return 2 * TerminalHttpRequestWaitMs() + VivaWaitMs();
}

// Runs on a worker thread in three steps: create the session, poll it, report. Each way out calls
// FireTransComplete once, except when the worker is being stopped, where it returns without an
// event. A new exit must keep to this, or whoever waits for the result gets none or two.
void TVivaPayAdapter::TransactionBody(TTerminalWorker& AWorker, const std::string& ABody) {
    auto http = [&](const std::string& AVerb, const std::string& APath, const std::string* ABody2,
                    std::string& AReply, bool* AReached = nullptr) {
        return FLink.Send(AWorker.Http(), AVerb, APath, ABody2, AReply, AReached);
    };
    auto quiet = [&] { return AWorker.Quiet(); };

    // Creating the session.
    std::string reply;
    bool reached = false;
    int status = http("POST", "/sessions", &ABody, reply, &reached);
    // Tested after each request and before any log or status, since the request may have ended
    // only because the adapter is being destroyed.
    if (quiet()) return;
    Log(fmt::format("StartSession HTTP {}: {}", status, reply));
    std::string id;
    // Both failure branches set the last error, because the failed result below is built from its
    // text.
    if (status == 200 || status == 201) {
        id = VivaSessionIdOf(reply);
        if (id.empty()) SetLastError("sessionId absent in raspuns: " + reply);
    } else {
        SetLastError(fmt::format("StartSession HTTP {}: {}", status, reply));
    }
    if (id.empty()) {
        // A session answered without its id is a reply nobody can follow.
        TPayResult res = PaymentStartFailure(status == 200 || status == 201 ? -1 : status, reached,
                                             GetLastError());
        Status("Viva: Eroare initiere tranzactie.");
        FireTransComplete(res);
        return;
    }
    SetCurrentSession(id);
    Log("Sesiune Viva creata: " + id);
    Status("Viva: Prezentati cardul...");

    // Following it.
    const int pollMs = VivaPollMs();
    // Measured on the clock, so slow polls cannot stretch the wait.
    const TDeadline deadline(VivaWaitMs());
    bool final = false;
    std::string state;
    // The deadline is tested only between polls, so a poll begun just before it may end after it,
    // and a final state it brings still counts.
    while (!deadline.Expired()) {
        // The pause comes before the first poll as well, and a false return ends the work
        // silently.
        if (!AWorker.Pause(pollMs)) return;
        status = http("GET", VivaSessionPath(id), nullptr, reply);
        if (quiet()) return;
        // One failed poll tells nothing about the card, so it is repeated until the deadline.
        if (status != 200) continue;
        state = VivaSessionState(reply);
        Log("PollSession status: " + state);
        // Everything but "Pending" is final, even an empty state: a 200 reply without a status
        // leaves the loop and VivaReadSession reports its outcome as unknown.
        if (state != "Pending") {
            final = true;
            break;
        }
        Status("Viva: In procesare...");
    }
    if (!final) {
        SetLastError("Timeout asteptare raspuns Viva.");
        Log(GetLastError());
        TPayResult res;
        res.Result = kPayError;
        // The cardholder may still finish after the last poll, so this must not be reported as a
        // refusal. The session is not deleted and its id stays readable through CurrentSession.
        res.ErrorCode = kPayOutcomeUnknown;
        res.RawResponse = GetLastError();
        Status("Viva: Timeout.");
        FireTransComplete(res);
        return;
    }

    // Still holds the text of the poll that ended the loop.
    const TPayResult res = VivaReadSession(reply);
    if (state == "Approved")
        Status("Viva: Aprobat!");
    else if (state == "Declined")
        Status("Viva: Refuzat.");
    else
        Status("Viva: Eroare - " + state);
    // Cleared before the result goes out, so whoever the result wakes finds
    // no session running.
    SetCurrentSession("");
    FireTransComplete(res);
}

// Blocks for the DELETE and calls FireTransComplete before returning, whether the void worked or
// not; only the unconnected case raises no event. The request has no body, so AmountCents is not
// sent and only fills the result.
bool TVivaPayAdapter::VoidPurchase(std::int64_t AmountCents, const std::string& RRN,
                                   const std::string& AuthID) {
    if (!FConnected) {
        SetLastError("Nu este conectat");
        return false;
    }
    Log(fmt::format("VoidPurchase RRN={} AuthID={}", RRN, AuthID));
    Status("Viva: Anulare in curs...");
    std::string reply;
    const int status = FLink.Send("DELETE", VivaSessionPath(RRN), nullptr, reply);
    TPayResult res;
    res.RawResponse = reply;
    res.RRN = RRN;
    res.AuthID = AuthID;
    res.Amount = AmountCents;
    const bool ok = status == 200 || status == 204;
    if (ok) {
        res.Result = kPayApproved;
        res.ErrorCode = 0;
        Log("Void OK");
    } else {
        res.Result = kPayError;
        res.ErrorCode = -99;
        SetLastError("VoidPurchase HTTP " + std::to_string(status));
        Log(GetLastError());
    }
    Status(ok ? "Viva: Anulare aprobata." : "Viva: Anulare esuata.");
    FireTransComplete(res);
    return ok;
}

bool TVivaPayAdapter::VoidAuthorization(std::int64_t AmountCents, const std::string& RRN,
                                        const std::string& AuthID) {
    return VoidPurchase(AmountCents, RRN, AuthID);
}

bool TVivaPayAdapter::VoidLastTransaction() {
    // Tested here too, so that the status text below is not raised without a connection.
    if (!FConnected) {
        SetLastError("Nu este conectat");
        return false;
    }
    Log("VoidLastTransaction via Viva");
    Status("Viva: Anulare ultima tranzactie...");
    // Deletes /sessions/last; the result therefore carries "last" as its RRN and an amount of 0.
    return VoidPurchase(0, "last", "");
}

// Leaves FConnected alone, so it works before Connect but does not replace it.
bool TVivaPayAdapter::TestConnection() {
    std::string reply;
    const int status = FLink.Send("GET", "/terminal/info", nullptr, reply);
    if (status == 200) {
        Log("TestConnection OK");
        return true;
    }
    SetLastError("TestConnection HTTP " + std::to_string(status));
    Log(GetLastError());
    return false;
}

bool TVivaPayAdapter::EndOfDay() {
    if (!FConnected) {
        SetLastError("Nu este conectat");
        return false;
    }
    Log("EndOfDay");
    Status("Viva: Inchidere zi...");
    std::string reply;
    const std::string body = "{}";
    const int status = FLink.Send("POST", "/sessions/eod", &body, reply);
    TPayResult res;
    res.RawResponse = reply;
    // 204 is a success without a body, so RawResponse may then be empty.
    const bool ok = status == 200 || status == 204;
    if (ok) {
        res.Result = kPayApproved;
        res.ErrorCode = 0;
        Log("EndOfDay OK");
    } else {
        res.Result = kPayError;
        res.ErrorCode = -99;
        SetLastError("EndOfDay HTTP " + std::to_string(status));
        Log(GetLastError());
    }
    FireTransComplete(res);
    return ok;
}

// Sends nothing, so true does not mean that the terminal took the given time.
bool TVivaPayAdapter::SetDateTime(TTimePoint /*ADateTime*/) {
    Log("SetDateTime: Viva sincronizeaza automat ora prin NTP – comanda ignorata.");
    return true;
}

bool TVivaPayAdapter::GetDateTime(TTimePoint& ADateTime) {
    ADateTime = TTimePoint{};
    std::string reply;
    const int status = FLink.Send("GET", "/terminal/info", nullptr, reply);
    if (status != 200) {
        SetLastError("GetDateTime HTTP " + std::to_string(status));
        return false;
    }
    const std::string value = VivaReadTerminalInfo(reply).DateTime;
    // A reply without a clock is answered with this machine's time and still counts as success;
    // only a text that cannot be parsed fails.
    if (value.empty()) {
        ADateTime = TClock::Now();
        Log("GetDateTime: ora returnata de sistem (Viva nu expune endpoint dedicat).");
        return true;
    }
    if (ParseIsoDateTime(value, ADateTime)) return true;
    SetLastError("GetDateTime: format necunoscut: " + value);
    return false;
}

}  // namespace kv
