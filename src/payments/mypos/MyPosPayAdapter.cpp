/*
 * Drives a myPOS terminal over HTTP requests sent through FLink. The four payment kinds go through
 * StartPayment to a worker thread running PollBody, which starts the payment, polls for its
 * result, confirms it and reports through FireTransComplete. Voids and the end of day run on the
 * caller's thread and report before they return. Connect must succeed first for all of these, but
 * not for the terminal information, clock and connection test. FPollLock guards the FPollThread
 * pointer, which is moved out under the lock so that the join happens without it.
 */
#include "payments/mypos/MyPosPayAdapter.h"

#include <fmt/format.h>

namespace kv {

TMyPosPayAdapter::TMyPosPayAdapter(const TProviderConfig& AConfig)
    : TAdapterBase(AConfig, "[MyPOS] ", TReportFamily::Network),
      FLink(TMyPosLinkSettings{FConfig.MyPOSHost, FConfig.MyPOSPort, FConfig.MyPOSApiKey}) {}

// The worker's lambda holds this, so the thread has to be joined while the members it uses still
// exist.
TMyPosPayAdapter::~TMyPosPayAdapter() {
    FLink.Abort();
    std::unique_ptr<TTerminalWorker> poll;
    {
        std::lock_guard lock(FPollLock);
        poll = std::move(FPollThread);
    }
    poll.reset();  // a quiet stop, then the join
    FConnected = false;
}

// Being connected means that the terminal once answered this request with 200; the payment methods
// test the flag and do not ask again.
bool TMyPosPayAdapter::Connect() {
    Log(fmt::format("Conectare la {}:{}", FConfig.MyPOSHost, FConfig.MyPOSPort));
    std::string resp;
    const int status = FLink.Send("GET", "/terminal/info", nullptr, resp);
    if (status == 200) {
        FConnected = true;
        Log("MyPOS online. " + resp);
        return true;
    }
    SetLastError(fmt::format(
        "HTTP {} – terminal indisponibil (verificati IP/port si ca terminalul este pornit in "
        "retea)",
        status));
    Log("Eroare: " + GetLastError());
    return false;
}

void TMyPosPayAdapter::Disconnect() {
    StopPollThread();
    FConnected = false;
}

// Returns after the old worker has ended, so a new payment does not start while an earlier one is
// still polling. Without a worker it does nothing.
void TMyPosPayAdapter::StopPollThread() {
    std::unique_ptr<TTerminalWorker> poll;
    {
        std::lock_guard lock(FPollLock);
        poll = std::move(FPollThread);
    }
    if (!poll) return;
    poll->Stop(false);
    poll->Join();
}

bool TMyPosPayAdapter::GetTerminalInfo(TTerminalInfo& Info) {
    // Cleared first, so a failed request leaves no values from an earlier call.
    Info = TTerminalInfo{};
    std::string resp;
    const int status = FLink.Send("GET", "/terminal/info", nullptr, resp);
    if (status != 200) {
        SetLastError("GetTerminalInfo HTTP " + std::to_string(status));
        return false;
    }
    const TMyPosTerminalInfo terminal = MyPosReadTerminalInfo(resp);
    Info.ModelName = terminal.Model;
    Info.SerialNumber = terminal.SerialNumber;
    Info.FirmwareVer = terminal.FirmwareVersion;
    Info.TerminalID = terminal.TerminalId;
    Info.Provider = ppMyPOS;
    return true;
}

// True means just that the worker was started; the outcome comes later through FireTransComplete.
// False means no worker was started and no result will follow.
bool TMyPosPayAdapter::StartPayment(const std::string& ABody) {
    if (!FConnected) {
        SetLastError("Nu este conectat");
        return false;
    }
    // StopPollThread takes FPollLock itself, so it has to run before the lock is taken here.
    StopPollThread();
    std::lock_guard lock(FPollLock);
    FPollThread = std::make_unique<TTerminalWorker>(
        [this, ABody](TTerminalWorker& AWorker) { PollBody(AWorker, ABody); });
    return true;
}

bool TMyPosPayAdapter::Purchase(std::int64_t AmountCents) {
    // StartPayment tests this too; testing here keeps a refused purchase out of the log.
    if (!FConnected) {
        SetLastError("Nu este conectat");
        return false;
    }
    Log(fmt::format("Purchase {} bani", AmountCents));
    return StartPayment(MyPosPurchaseBody(AmountCents));
}

bool TMyPosPayAdapter::PurchaseWithTip(std::int64_t AmountCents, std::int64_t TipCents) {
    return StartPayment(MyPosPurchaseTipBody(AmountCents, TipCents));
}

bool TMyPosPayAdapter::PurchaseWithCashback(std::int64_t AmountCents, std::int64_t CashbackCents) {
    return StartPayment(MyPosPurchaseCashbackBody(AmountCents, CashbackCents));
}

bool TMyPosPayAdapter::Authorization(std::int64_t AmountCents) {
    return StartPayment(MyPosAuthorizationBody(AmountCents));
}

void TMyPosPayAdapter::PollBody(TTerminalWorker& AWorker, const std::string& AStartBody) {
    // Binds each request to the worker's own Http() object, unlike the calls made on the caller's
    // thread.
    auto send = [&](const std::string& AVerb, const std::string& APath, const std::string* ABody,
                    std::string& AResp, bool* AReached = nullptr) {
        return FLink.Send(AWorker.Http(), AVerb, APath, ABody, AResp, AReached);
    };

    std::string resp;
    bool reached = false;
    // Purchase, tip, cashback and authorization all post to this path and differ only in the body.
    // Sent once without a retry, since a repeat could start a second payment.
    int status = send("POST", "/payment/purchase", &AStartBody, resp, &reached);
    if (AWorker.StopRequested()) return;
    if (status != 200) {
        TPayResult res = PaymentStartFailure(
            status, reached,
            resp.empty() ? fmt::format("HTTP {} la /payment/purchase", status) : resp);
        FireTransComplete(res);
        return;
    }
    Status("MyPOS: Prezentati cardul...");

    const int pollMs = MyPosPollMs();
    // Measured on the clock, so slow polls cannot stretch the wait.
    const TDeadline deadline(MyPosWaitMs());
    for (;;) {
        if (AWorker.StopRequested() || deadline.Expired()) {
            if (AWorker.Quiet()) return;
            TPayResult res;
            res.Result = kPayError;
            // Reported as unknown and not as declined, because the card may have been charged
            // although no result was read.
            res.ErrorCode = kPayOutcomeUnknown;
            res.RawResponse = "MyPOS: Timeout tranzactie.";
            Status("MyPOS: Timeout tranzactie.");
            FireTransComplete(res);
            return;
        }
        // The pause comes before the request, so both continue paths below also wait before asking
        // again.
        if (!AWorker.Pause(pollMs)) return;
        status = send("GET", "/payment/result", nullptr, resp);
        // A failed poll says nothing about the payment, so polling goes on until the deadline.
        if (status != 200) continue;
        if (MyPosPaymentState(resp) == "PENDING") {
            Status("MyPOS: In procesare...");
            continue;
        }
        // The result is read before the confirmation, whose answer is ignored: a failed
        // confirmation does not change the outcome reported. The quiet test comes after it, so a
        // quiet stop drops the report but not the confirmation.
        const TPayResult res = MyPosReadResult(resp);
        const std::string confirm = MyPosConfirmBody();
        std::string ignored;
        send("POST", "/payment/confirm", &confirm, ignored);
        if (AWorker.Quiet()) return;
        FireTransComplete(res);
        return;
    }
}

std::int64_t TMyPosPayAdapter::LongestWaitMs() const {
    // The start, the polling and its last request, then the confirmation.
    return 3 * TerminalHttpRequestWaitMs() + MyPosWaitMs();
}

bool TMyPosPayAdapter::VoidPurchase(std::int64_t AmountCents, const std::string& RRN,
                                    const std::string& AuthID) {
    if (!FConnected) {
        SetLastError("Nu este conectat");
        return false;
    }
    std::string resp;
    const std::string body = MyPosVoidBody(AmountCents, RRN, AuthID);
    const int status = FLink.Send("POST", "/payment/void", &body, resp);
    // The return value follows the HTTP status alone; whether the void was accepted is in the
    // result fired. An HTTP failure also fires a result, while a missing connection fires none.
    if (status == 200) {
        FireTransComplete(MyPosReadVoid(resp));
        return true;
    }
    TPayResult res;
    res.RawResponse = resp;
    res.Result = kPayError;
    res.ErrorCode = -99;
    SetLastError("VoidPurchase HTTP " + std::to_string(status));
    FireTransComplete(res);
    return false;
}

bool TMyPosPayAdapter::VoidAuthorization(std::int64_t AmountCents, const std::string& RRN,
                                         const std::string& AuthID) {
    // The terminal gets the same request for both kinds of void.
    return VoidPurchase(AmountCents, RRN, AuthID);
}

bool TMyPosPayAdapter::VoidLastTransaction() {
    Log("VoidLastTransaction: MyPOS necesita RRN si AuthID. Folositi VoidPurchase.");
    SetLastError("MyPOS: VoidLastTransaction necesita RRN si AuthID explicit.");
    return false;
}

// Leaves FConnected as it is, whatever the answer.
bool TMyPosPayAdapter::TestConnection() {
    std::string resp;
    const int status = FLink.Send("GET", "/terminal/info", nullptr, resp);
    if (status == 200) return true;
    SetLastError("TestConnection HTTP " + std::to_string(status));
    Log(GetLastError());
    return false;
}

bool TMyPosPayAdapter::EndOfDay() {
    if (!FConnected) {
        SetLastError("Nu este conectat");
        return false;
    }
    std::string resp;
    const std::string body = MyPosEndOfDayBody();
    const int status = FLink.Send("POST", "/payment/eod", &body, resp);
    TPayResult res;
    res.RawResponse = resp;
    // Status 200 alone counts as approved; the reply is not parsed but kept in RawResponse.
    const bool ok = status == 200;
    if (ok) {
        res.Result = kPayApproved;
        res.ErrorCode = 0;
    } else {
        res.Result = kPayError;
        res.ErrorCode = -99;
        SetLastError("EndOfDay HTTP " + std::to_string(status));
    }
    FireTransComplete(res);
    return ok;
}

// Answers true although nothing is sent, so a caller does not take it for a failure.
bool TMyPosPayAdapter::SetDateTime(TTimePoint /*ADateTime*/) {
    Log("SetDateTime: MyPOS sincronizeaza automat ora prin NTP – comanda ignorata.");
    return true;
}

bool TMyPosPayAdapter::GetDateTime(TTimePoint& ADateTime) {
    ADateTime = TTimePoint{};
    std::string resp;
    const int status = FLink.Send("GET", "/terminal/info", nullptr, resp);
    if (status != 200) {
        SetLastError("GetDateTime HTTP " + std::to_string(status));
        return false;
    }
    const std::string value = MyPosReadTerminalInfo(resp).DateTime;
    // A reply without a time falls back to this computer's clock and succeeds; a time that cannot
    // be parsed is an error.
    if (value.empty()) {
        ADateTime = TClock::Now();
        Log("GetDateTime: ora returnata de sistem (MyPOS nu expune endpoint dedicat).");
        return true;
    }
    if (ParseIsoDateTime(value, ADateTime)) return true;
    SetLastError("GetDateTime: format necunoscut: " + value);
    return false;
}

}  // namespace kv
