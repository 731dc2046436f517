/*
 * Runs sales, voids and the end of day on a serial terminal, each as one blocking exchange. The
 * public operations check their input and choose a code and a field; RunTransaction() then does
 * all the talking through FLink. Connect() must have succeeded before, and a line found closed
 * after a failed step ends the connected state. FLastResult and FLastInvoiceNumber are set
 * together by a run that got its answer, and VoidLastTransaction() works from them.
 */
#include "payments/aim/AimHypercomAdapter.h"

#include <fmt/format.h>

#include "platform/Timeouts.h"

namespace kv {

TAimHypercomAdapter::TAimHypercomAdapter(const TProviderConfig& AConfig)
    : TAdapterBase(AConfig, "[AIM Hypercom T7] ", TReportFamily::Serial),
      FLink([this](const std::string& t) { Log(t); },
            [this](const std::string& t) { SetLastError(t); }) {}

TAimHypercomAdapter::~TAimHypercomAdapter() {
    Disconnect();
}

bool TAimHypercomAdapter::Connect() {
    // Cleared first, so each early return below leaves the adapter unconnected.
    FConnected = false;
    if (FConfig.AimComPort.empty()) {
        SetLastError("Nu e configurat portul COM pentru AIM Hypercom T7");
        return false;
    }
    if (!FLink.Open(FConfig.AimComPort)) return false;
    FConnected = true;
    Log("Conectat pe " + FConfig.AimComPort + " (9600, 7E1)");
    return true;
}

void TAimHypercomAdapter::Disconnect() {
    FLink.Close();
    FConnected = false;
    Log("Deconectat.");
}

bool TAimHypercomAdapter::IsConnected() {
    // The flag alone is not enough: the link can close during a run, before CheckLine() has passed
    // the loss on.
    return FConnected.load() && FLink.IsOpen();
}

// Passes on the error text already set, so a caller sets its own reason before calling this.
void TAimHypercomAdapter::CheckLine() {
    if (!FLink.IsOpen()) MarkLinkLost(GetLastError());
}

bool TAimHypercomAdapter::GetTerminalInfo(TTerminalInfo& Info) {
    Info = TTerminalInfo{};
    Info.ModelName = "Hypercom T7 (FIP-11 ECR Interface)";
    Info.Provider = ppAimHypercom;
    return IsConnected();
}

bool TAimHypercomAdapter::Purchase(std::int64_t AmountCents) {
    if (!IsConnected()) {
        SetLastError("Nu este conectat");
        return false;
    }
    // Checked before the amount is formatted, because HypercomAmountField() pads to 12 digits but
    // never cuts a longer number.
    if (RefuseAmount(AmountCents, kHcMaxAmount)) return false;
    return RunTransaction("MOL", HypercomAmountField(AmountCents), false, AmountCents);
}

// The terminal is sent one sum and is not told of the tip: 5000 and 500 go out as 5500. The result
// carries the sum too.
bool TAimHypercomAdapter::PurchaseWithTip(std::int64_t AmountCents, std::int64_t TipCents) {
    return Purchase(AddCents(AmountCents, TipCents));
}

bool TAimHypercomAdapter::PurchaseWithCashback(std::int64_t AmountCents,
                                               std::int64_t CashbackCents) {
    return Purchase(AddCents(AmountCents, CashbackCents));
}

bool TAimHypercomAdapter::Authorization(std::int64_t /*AmountCents*/) {
    SetLastError("Preauthorization neimplementat - nu exista in spec T7/FIP11");
    return false;
}

// RRN is the terminal's invoice number here, matching what HypercomToPayResult() puts into a
// result's RRN. The amount is not sent; it only ends up in the result.
bool TAimHypercomAdapter::VoidPurchase(std::int64_t AmountCents, const std::string& RRN,
                                       const std::string& /*AuthID*/) {
    if (RRN.empty()) {
        SetLastError("Invoice number-ul tranzactiei originale lipseste - necesar pentru VOID");
        return false;
    }
    if (!IsConnected()) {
        SetLastError("Nu este conectat");
        return false;
    }
    return RunTransaction("VOI", HypercomInvoiceField(RRN), false, AmountCents);
}

bool TAimHypercomAdapter::VoidAuthorization(std::int64_t AmountCents, const std::string& RRN,
                                            const std::string& AuthID) {
    return VoidPurchase(AmountCents, RRN, AuthID);
}

bool TAimHypercomAdapter::VoidLastTransaction() {
    // An end of day leaves an amount of 0 and no invoice number, so nothing can be voided this way
    // right after it.
    if (FLastResult.Amount <= 0 || FLastInvoiceNumber.empty()) {
        SetLastError("Nu exista o tranzactie anterioara cu invoice number cunoscut");
        return false;
    }
    return VoidPurchase(FLastResult.Amount, FLastInvoiceNumber, "");
}

bool TAimHypercomAdapter::EndOfDay() {
    // The code needs no amount or invoice, but the field still has its 12 characters, all zeros.
    return RunTransaction("STL", std::string(12, '0'), true, 0);
}

bool TAimHypercomAdapter::TestConnection() {
    if (!IsConnected()) {
        SetLastError("Nu este conectat");
        return false;
    }
    return true;
}

// The two response limits must use the same names and defaults as the waits in RunTransaction().
// By default they make 95000 ms, plus 1000 ms for each try at sending.
std::int64_t TAimHypercomAdapter::LongestWaitMs() const {
    return static_cast<std::int64_t>(kHcSendTries) * TimeoutMs("aim.hypercom.ack", 1000) +
           TimeoutMs("aim.hypercom.initiate", 30000) + TimeoutMs("aim.hypercom.result", 65000);
}

bool TAimHypercomAdapter::RunTransaction(const std::string& ACode, const std::string& AField,
                                         bool AEndOfDay, std::int64_t AAmount) {
    TPayResult res;
    if (!IsConnected()) {
        SetLastError("Nu este conectat");
        return false;
    }
    Status(fmt::format("AIM Hypercom: {} {}", ACode, AField));
    // Whatever came in since the last run belongs to no request of this one.
    FLink.DropReceived();
    // Once the terminal may hold the initiate, a missing or unreadable answer
    // no longer says it did nothing.
    bool taken = false;
    // Shared end of the steps that fail after sending has begun. The money request is noted as
    // unanswered only if the terminal may hold it; otherwise the failure is a plain one.
    auto unanswered = [&] {
        if (taken) NoteUnansweredMoneyRequest();
        CheckLine();
        return false;
    };
    // The link gets a pointer to taken, so it can report that the terminal may have the message
    // even when no acknowledgement came.
    if (!FLink.SendFrameWithAck(HypercomInitiate(ACode, AField), &taken)) {
        // When the line itself is gone, no text is set here, which leaves the last error as it
        // was.
        if (FLink.IsOpen())
            SetLastError("Initiate Transaction (10) nu a fost confirmat de terminal - offline?");
        return unanswered();
    }
    taken = true;
    std::string msg;
    bool reasonSet = false;
    if (!FLink.RecvFrame(TimeoutMs("aim.hypercom.initiate", 30000), msg, reasonSet)) {
        // RecvFrame() tells through reasonSet that a more exact error is already in place; the
        // general text must not replace it.
        if (!reasonSet)
            SetLastError("Nu am primit Initiate Response (11) in 30s - terminal offline");
        return unanswered();
    }
    Log("RX " + msg);
    FLink.SendByte(kHcAck);

    // An end of day has no message 12 to wait for, so the arrival of message 11 completes it. The
    // content of that message is only logged.
    if (AEndOfDay) {
        res.Result = kPayApproved;
        res.ErrorCode = 0;
        res.Amount = 0;
        FLastResult = res;
        FLastInvoiceNumber.clear();
        FireTransComplete(res);
        return true;
    }

    if (!FLink.RecvFrame(TimeoutMs("aim.hypercom.result", 65000), msg, reasonSet)) {
        if (!reasonSet)
            SetLastError(
                "Nu am primit Authorization Result (12) - posibil terminal offline dupa procesare "
                "(bon tiparit dar notificare nereusita catre ECR)");
        return unanswered();
    }
    FLink.SendByte(kHcAck);
    // The response code sits at positions 6 and 7, so a shorter message cannot tell the outcome
    // and is treated like a missing answer.
    if (msg.size() <= 7) {
        SetLastError("Authorization Result (12) prea scurt");
        return unanswered();
    }
    const THcAuthResult auth = HypercomParseAuthResult(msg);
    res = HypercomToPayResult(auth, AAmount);
    if (res.Result != kPayApproved) SetLastError(res.DeclineReason);
    Log(fmt::format("Authorization Result: cod={} INV={} AUTH={} CARD={}", auth.ResponseCode,
                    auth.Invoice, auth.AuthCode, auth.CardLabel));
    // Stored before the confirmation is sent, so a later void has the invoice number whether or
    // not message 13 is accepted.
    FLastInvoiceNumber = auth.Invoice;
    FLastResult = res;
    // A confirmation that is not accepted is only logged: the outcome was settled by message 12
    // and is still reported as it stands.
    if (!FLink.SendFrameWithAck(HypercomConfirm(ACode)))
        Log("Confirmarea (13) nu a fost acceptata de terminal");
    FireTransComplete(res);
    return res.Result == kPayApproved;
}

}  // namespace kv
