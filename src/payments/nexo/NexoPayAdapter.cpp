/*
 * Runs card operations on a nexo terminal over HTTP. The payment methods go through Payment and
 * the reversals build their own request; both then meet in StartTransaction, which starts a worker
 * thread and returns at once. That thread runs TransactionBody, which sends the request, follows
 * it with PollTransactionStatus when the terminal answers 202, and hands the outcome to
 * FireTransComplete. FConnected is the gate: Connect sets it after a good diagnosis, and
 * transactions and end of day are refused without it.
 */
#include "payments/nexo/NexoPayAdapter.h"

#include <fmt/format.h>

namespace kv {

namespace {

// At most ACount bytes of a UTF-8 text, not ending inside a character.
std::string Head(const std::string& AText, std::size_t ACount) {
    if (AText.size() <= ACount) return AText;
    // AText[n] is the first byte left out. While it is a continuation byte the cut lies inside a
    // character, so it moves back to that character's lead byte. For "aé" (3 bytes) and a count of
    // 2, byte 2 is a continuation byte, n becomes 1 and "a" is returned.
    std::size_t n = ACount;
    while (n > 0 && (static_cast<unsigned char>(AText[n]) & 0xC0) == 0x80) --n;
    return AText.substr(0, n);
}

// The settings' defaults for what the configuration leaves empty.
TProviderConfig WithDefaults(TProviderConfig AConfig) {
    // Port 0 counts as not configured, as an empty text does for the user and the password.
    if (AConfig.NexoPort == 0) AConfig.NexoPort = 7500;
    if (AConfig.NexoUser.empty()) AConfig.NexoUser = "user";
    if (AConfig.NexoPass.empty()) AConfig.NexoPass = "qovx";
    return AConfig;
}

}  // namespace

// The defaults are filled in before the base class gets the configuration, so FLink must be built
// from FConfig and not from AConfig, which may still have gaps. The sale ID ends in the tick count
// cut to 32 bits, at most ten digits, and is made once per adapter.
TNexoPayAdapter::TNexoPayAdapter(const TProviderConfig& AConfig)
    : TAdapterBase(WithDefaults(AConfig), "[NEXO] ", TReportFamily::Network),
      FLink(TNexoLinkSettings{
          FConfig.NexoHost, FConfig.NexoPort, FConfig.NexoUser, FConfig.NexoPass, FConfig.NexoPOIID,
          "QuillanPOS-" + std::to_string(static_cast<std::uint32_t>(TickCountMs()))}) {}

TNexoPayAdapter::~TNexoPayAdapter() {
    // The abort comes before StopAll so that the join does not have to sit out a request in
    // flight. The joins must be over before the members go, because the transaction threads work
    // through this object and its FLink.
    FLink.Abort();
    FWorkers.StopAll();
    FConnected = false;
}

// Shared by Connect, GetTerminalInfo and TestConnection. The status is handed back as well, so
// that each of them can name it in its own error text.
bool TNexoPayAdapter::Diagnosis(std::string& AReply, int& AStatus) {
    AStatus = FLink.Send(NexoDiagnosisRequest(FLink.Header()), AReply);
    return AStatus == 200;
}

bool TNexoPayAdapter::Connect() {
    Log(fmt::format("Conectare la NEXO terminal {}:{} POIID={}", FConfig.NexoHost, FConfig.NexoPort,
                    FConfig.NexoPOIID));
    std::string reply;
    int status = 0;
    if (Diagnosis(reply, status)) {
        FConnected = true;
        Log("Terminal NEXO online. " + Head(reply, 120));
        return true;
    }
    SetLastError(fmt::format(
        "Diagnosis HTTP {} – terminal indisponibil (verificati IP, port si ca NEXO este activat "
        "in setarile terminalului)",
        status));
    Log("Eroare: " + GetLastError());
    return false;
}

// Sends nothing to the terminal; it only closes the gate for new transactions and end of day.
void TNexoPayAdapter::Disconnect() {
    FConnected = false;
    Log("Deconectat NEXO.");
}

bool TNexoPayAdapter::GetTerminalInfo(TTerminalInfo& Info) {
    // Cleared first, so a failed diagnosis leaves the caller an empty record and no values of an
    // earlier call.
    Info = TTerminalInfo{};
    std::string reply;
    int status = 0;
    if (!Diagnosis(reply, status)) {
        SetLastError("GetTerminalInfo HTTP " + std::to_string(status));
        return false;
    }
    const TNexoDiagnosis diagnosis = NexoReadDiagnosis(reply);
    Info.ModelName = diagnosis.Model;
    Info.SerialNumber = diagnosis.SerialNumber;
    Info.FirmwareVer = diagnosis.SoftwareVersion;
    // The terminal's ID is the configured POIID; the diagnosis record supplies only the model,
    // serial number and software version.
    Info.TerminalID = FConfig.NexoPOIID;
    Info.Provider = ppNexo;
    return true;
}

// Probes the line without touching FConnected, so a good test does not open the gate for payments.
bool TNexoPayAdapter::TestConnection() {
    std::string reply;
    int status = 0;
    if (Diagnosis(reply, status)) {
        Log("TestConnection OK");
        return true;
    }
    SetLastError("TestConnection HTTP " + std::to_string(status));
    Log(GetLastError());
    return false;
}

// True means only that the transaction was started. Whether the card was charged is told later,
// through the completion.
bool TNexoPayAdapter::StartTransaction(const std::string& ADocument) {
    if (!FConnected) {
        SetLastError("Nu este conectat");
        return false;
    }
    // The document is captured by value, because the caller's text may be gone by the time the
    // thread reads it.
    FWorkers.Start(
        [this, ADocument](TTerminalWorker& AWorker) { TransactionBody(AWorker, ADocument); });
    return true;
}

bool TNexoPayAdapter::Payment(const std::string& ALogLine, const std::string& APaymentType,
                              std::int64_t AAmount, std::int64_t ATip) {
    Log(ALogLine);
    Status("NEXO: Prezentati cardul...");
    return StartTransaction(NexoPaymentRequest(FLink.Header(), APaymentType,
                                               NexoCurrency(FConfig.CurrencyCode), AAmount, ATip,
                                               NexoTimeStamp(TClock::Now()), NexoNewGuid()));
}

// A tip of 0 makes NexoPaymentRequest leave the tip member out.
bool TNexoPayAdapter::Purchase(std::int64_t AmountCents) {
    return Payment(fmt::format("Purchase {} RON via NEXO", LogAmount(AmountCents)), "Normal",
                   AmountCents, 0);
}

bool TNexoPayAdapter::PurchaseWithTip(std::int64_t AmountCents, std::int64_t TipCents) {
    return Payment(fmt::format("Purchase+Tip {} + {} RON via NEXO", LogAmount(AmountCents),
                               LogAmount(TipCents)),
                   "Normal", AmountCents, TipCents);
}

bool TNexoPayAdapter::PurchaseWithCashback(std::int64_t AmountCents, std::int64_t CashbackCents) {
    // The cash handed out is charged with the goods: a payment of the amount
    // alone would pay out money the card was never charged for.
    std::int64_t total = 0;
    // The builtin returns true when the sum does not fit in 64 bits, and nothing is sent then.
    // Otherwise goods of 10000 and cash of 5000 are requested as one amount of 15000 cents.
    if (__builtin_add_overflow(AmountCents, CashbackCents, &total)) {
        SetLastError("Suma depaseste limita.");
        return false;
    }
    return Payment(CashbackChargedText("NEXO 3.1", AmountCents, CashbackCents), "Normal", total, 0);
}

bool TNexoPayAdapter::Authorization(std::int64_t AmountCents) {
    return Payment(fmt::format("Authorization {} RON via NEXO", LogAmount(AmountCents)),
                   "FirstReservation", AmountCents, 0);
}

bool TNexoPayAdapter::VoidPurchase(std::int64_t AmountCents, const std::string& /*RRN*/,
                                   const std::string& AuthID) {
    // Checked here as well as in StartTransaction, so that a reversal that cannot start is neither
    // logged nor announced.
    if (!FConnected) {
        SetLastError("Nu este conectat");
        return false;
    }
    Log(fmt::format("Reversal {} RON AuthID={} via NEXO", LogAmount(AmountCents), AuthID));
    Status("NEXO: Anulare in curs...");
    return StartTransaction(
        NexoReversalRequest(FLink.Header(), AuthID, NexoTimeStamp(TClock::Now()), AmountCents));
}

bool TNexoPayAdapter::VoidAuthorization(std::int64_t AmountCents, const std::string& RRN,
                                        const std::string& AuthID) {
    return VoidPurchase(AmountCents, RRN, AuthID);
}

bool TNexoPayAdapter::VoidLastTransaction() {
    if (!FConnected) {
        SetLastError("Nu este conectat");
        return false;
    }
    Log("VoidLastTransaction via NEXO");
    Status("NEXO: Anulare ultima tranzactie...");
    return StartTransaction(
        NexoReversalRequest(FLink.Header(), "", NexoTimeStamp(TClock::Now()), 0));
}

// Runs on the worker thread. Every path ends in exactly one completion, except that a quiet worker
// leaves without reporting anything; this is asked again after each blocking step.
void TNexoPayAdapter::TransactionBody(TTerminalWorker& AWorker, const std::string& ADocument) {
    std::string reply;
    bool reached = false;
    const int status = FLink.Send(AWorker.Http(), ADocument, reply, &reached);
    if (AWorker.Quiet()) return;
    std::string final;
    if (status == 202) {
        Status("NEXO: Tranzactie in curs (async)...");
        // The followed transaction is named by the ServiceID of the document that started it, so
        // it is read back from that text.
        if (!PollTransactionStatus(AWorker, NexoServiceIdOf(ADocument), final)) {
            if (AWorker.Quiet()) return;
            // The terminal accepted the transaction but its end was not seen, so the card may have
            // been charged. It is reported as unknown and not as declined; with no final reply to
            // show, the last error's text stands in for it.
            TPayResult res;
            res.Result = kPayError;
            res.ErrorCode = kPayOutcomeUnknown;
            res.RawResponse = GetLastError();
            FireTransComplete(res);
            return;
        }
    } else if (status == 200) {
        final = reply;
    } else {
        // Any status other than 200 and 202 lands here. The terminal's own reply is kept as the
        // text, and the HTTP status is used only when the reply is empty.
        TPayResult res = PaymentStartFailure(
            status, reached, reply.empty() ? "NEXO: Eroare HTTP " + std::to_string(status) : reply);
        Status("NEXO: Eroare HTTP " + std::to_string(status));
        FireTransComplete(res);
        return;
    }
    const TNexoResponse response = NexoReadResponse(final);
    if (response.Failed) SetLastError(response.ErrorText);
    Status(response.Result.Result == kPayApproved ? "NEXO: Aprobat!"
                                                  : "NEXO: " + response.Condition);
    FireTransComplete(response.Result);
}

std::int64_t TNexoPayAdapter::LongestWaitMs() const {
    // The payment request, the polling and its last request.
    return 2 * TerminalHttpRequestWaitMs() + NexoWaitMs();
}

// AFinal is written only when true is returned. The pause comes before the first query, so with
// the default times and instant replies there are about 120000 / 1500 = 80 queries.
bool TNexoPayAdapter::PollTransactionStatus(TTerminalWorker& AWorker, const std::string& AServiceID,
                                            std::string& AFinal) {
    const int pollMs = NexoPollMs();
    // Measured on the clock, so slow polls cannot stretch the wait.
    const TDeadline deadline(NexoWaitMs());
    while (!deadline.Expired()) {
        if (!AWorker.Pause(pollMs)) return false;
        std::string reply;
        const int status =
            FLink.Send(AWorker.Http(), NexoStatusRequest(FLink.Header(), AServiceID), reply);
        if (AWorker.Quiet()) return false;
        // One failed query says nothing about the payment, which may still be running on the
        // terminal; only the deadline or a stopped worker ends the following.
        if (status != 200) continue;
        const TNexoStatusReply kind = NexoReadStatusReply(reply);
        if (kind == TNexoStatusReply::Repeated) {
            Status("NEXO: In procesare...");
            continue;
        }
        if (kind == TNexoStatusReply::Final) {
            AFinal = reply;
            return true;
        }
        Status("NEXO: Astept raspuns...");
    }
    SetLastError("NEXO: Timeout asteptare raspuns terminal.");
    Log(GetLastError());
    return false;
}

// Blocks the caller for the whole request. Once the request has been sent, the completion is fired
// before the return on success and on failure alike; when not connected, only false and the last
// error tell.
bool TNexoPayAdapter::EndOfDay() {
    if (!FConnected) {
        SetLastError("Nu este conectat");
        return false;
    }
    Log("EndOfDay (Reconciliation) via NEXO");
    Status("NEXO: Inchidere zi...");
    std::string reply;
    const int status = FLink.Send(NexoReconciliationRequest(FLink.Header()), reply);
    TPayResult res;
    res.RawResponse = reply;
    const std::string result = NexoResultOf(reply);
    // Both are needed: a 200 only shows that the terminal answered, while the result word tells
    // whether the reconciliation worked.
    if (status == 200 && result == "Success") {
        res.Result = kPayApproved;
        res.ErrorCode = 0;
        Log("EndOfDay OK");
        FireTransComplete(res);
        return true;
    }
    res.Result = kPayError;
    res.ErrorCode = -99;
    SetLastError(fmt::format("EndOfDay HTTP {} – {}", status, result));
    Log(GetLastError());
    FireTransComplete(res);
    return false;
}

// No request is sent and the argument is ignored; true lets the caller carry on.
bool TNexoPayAdapter::SetDateTime(TTimePoint /*ADateTime*/) {
    Log("SetDateTime: terminalele NEXO sincronizeaza automat ora prin NTP.");
    return true;
}

bool TNexoPayAdapter::GetDateTime(TTimePoint& ADateTime) {
    ADateTime = TClock::Now();
    Log("GetDateTime: returnat ora sistemului (NEXO nu expune RTC dedicat).");
    return true;
}

}  // namespace kv
