/*
 * Runs card operations on an OderoPOS device as single HTTP exchanges and turns each answer into a
 * result and a last error text. Purchases go through Pay, while voids and the settlement build
 * their own bodies; all of them pass through PostJson, which clears the last error first and sets
 * it when the transfer fails. Callers that find it still empty afterwards add their own text.
 * Pay's outcomes are stored by Complete under FStateLock, and VoidLastTransaction later takes its
 * receipt number from there.
 */
#include "payments/oderopos/OderoPosAdapter.h"

#include <fmt/format.h>

#include <stdexcept>

#include "payments/ProviderCatalog.h"
#include "platform/Text.h"

namespace kv {
namespace {

// The settings' defaults for what the configuration leaves empty.
TProviderConfig WithDefaults(TProviderConfig AConfig) {
    if (AConfig.OderoPort == 0) AConfig.OderoPort = 9292;
    return AConfig;
}

}  // namespace

// The default port is filled in before the base class gets the configuration, because FLink is
// built after the base and reads the port from FConfig.
TOderoPosAdapter::TOderoPosAdapter(const TProviderConfig& AConfig)
    : TAdapterBase(WithDefaults(AConfig), "[OderoPOS] ", TReportFamily::Serial),
      FLink(FConfig.OderoHost, FConfig.OderoPort) {}

TOderoPosAdapter::~TOderoPosAdapter() {
    // The abort comes first, so that a request in flight ends and no later one can start while the
    // adapter is torn down.
    FLink.Abort();
    Disconnect();
}

std::string TOderoPosAdapter::NextRequestId() {
    std::lock_guard lock(FStateLock);
    // The tick count alone could repeat within one millisecond; the counter, raised under the
    // lock, keeps two such ids apart.
    ++FReqCounter;
    return fmt::format("rq_{}_{}", TickCountMs(), FReqCounter);
}

TPayResult TOderoPosAdapter::LastResult() const {
    std::lock_guard lock(FStateLock);
    return FLastResult;
}

bool TOderoPosAdapter::CompletesThroughHandler(TPayOperation Op) const {
    switch (Op) {
        case TPayOperation::VoidPurchase:
        case TPayOperation::VoidAuthorization:
        case TPayOperation::VoidLastTransaction:
        case TPayOperation::EndOfDay:
            return false;
        default:
            return true;
    }
}

std::int64_t TOderoPosAdapter::LongestWaitMs() const {
    return TerminalHttpRequestWaitMs();
}

int TOderoPosAdapter::PostJson(const std::string& APath, const std::string& ABody,
                               std::string& AReply, bool* AReached) {
    // Cleared before the exchange, so that an error text found afterwards belongs to this request
    // and not to an earlier one.
    SetLastError("");
    Log("TX POST " + APath + ": " + ABody);
    const TTerminalHttpReply r = FLink.Post(APath, ABody);
    AReply = r.Reply;
    // Once a connection stood, the request may have reached the device.
    if (AReached) *AReached = RequestReached(r);
    // A completed transfer is judged apart from its HTTP status: the status goes back as it is,
    // for the caller to judge, and the last error stays empty.
    if (r.Transport.Success) {
        Log(fmt::format("RX HTTP {}: {}", r.Status, AReply));
        return r.Status;
    }
    const std::string failure = FLink.FailureText(r, APath);
    SetLastError(failure);
    Log(fmt::format("RX HTTP {}: {}  [DIAGNOSTIC: {}]", r.Status, AReply, failure));
    return r.Status;
}

void TOderoPosAdapter::Complete(const TPayResult& AResult) {
    {
        // The lock covers the store alone and is released before the handler is fired. FStateLock
        // is not recursive, so a handler that calls LastResult or NextRequestId on this thread
        // would otherwise deadlock.
        std::lock_guard lock(FStateLock);
        FLastResult = AResult;
    }
    FireTransComplete(AResult);
}

bool TOderoPosAdapter::Connect() {
    if (Trim(FConfig.OderoHost).empty()) {
        SetLastError("IP-ul device-ului OderoPOS nu este configurat");
        return false;
    }
    // Connected means no more than that a host is configured; a device that is switched off shows
    // up at the first command.
    FConnected = true;
    Log(fmt::format(
        "Conectare optimista la {}:{} (fara endpoint de test dedicat pentru device fara fiscal)",
        FConfig.OderoHost, FConfig.OderoPort));
    return true;
}

void TOderoPosAdapter::Disconnect() {
    FConnected = false;
    Log("Deconectat.");
}

bool TOderoPosAdapter::TestConnection() {
    if (!FConnected) SetLastError("Nu este conectat");
    return FConnected;
}

bool TOderoPosAdapter::GetTerminalInfo(TTerminalInfo& Info) {
    Info = TTerminalInfo{};
    Info.Provider = ppOderoPos;
    SetLastError(
        "GetTerminalInfo neimplementat - niciun endpoint documentat pentru plati bancare simple");
    return false;
}

bool TOderoPosAdapter::Pay(std::int64_t AAmount, const std::int64_t* ACashback) {
    if (!FConnected) {
        SetLastError("Nu este conectat");
        return false;
    }
    // A null pointer means a plain purchase. A cashback of zero is still a cashback purchase, with
    // its own texts, error codes and body member.
    const bool cashback = ACashback != nullptr;
    Status((cashback ? "OderoPOS: Purchase+Cashback " : "OderoPOS: Purchase ") +
           FormatAmountRON(AAmount) + "...");
    const std::string requestId = NextRequestId();
    std::string reply;
    bool reached = false;
    const int status = PostJson("/command/payment",
                                OderoPaymentBody(requestId, AAmount, ACashback,
                                                 FConfig.PrintReceipts, FConfig.CurrencyCode),
                                reply, &reached);
    // The body is parsed for status 200 alone; any other status leaves Accepted and Success false.
    const TOderoReply parsed = status == 200 ? OderoParseReply(reply) : TOderoReply{};

    TPayResult res;
    // For a request that reached the device, status 503 gives 503 / 100 = 5 and counts as unknown,
    // as does -1, which gives 0. Status 404 gives 4 and falls through to the refusal below. A 200
    // counts as unknown when OderoParseReply did not accept its body.
    if (!reached || (status != 200 && status / 100 != 4) || (status == 200 && !parsed.Accepted)) {
        // No connection: nothing reached the device. Otherwise it took the
        // payment and its answer never came, came cut or unreadable, or was
        // the device's own failure: only the terminal knows what happened.
        if (GetLastError().empty())
            SetLastError(
                cashback ? fmt::format("HTTP {} / raspuns invalid la /command/payment", status)
                : status == 200 ? std::string("Raspuns JSON invalid de la /command/payment")
                                : fmt::format("HTTP {} la /command/payment", status));
        res = NoAnswerResult(reached, GetLastError());
        Complete(res);
        return false;
    }
    if (status != 200) {
        // The device refused the request itself (4xx): nothing was paid.
        SetLastError(cashback ? fmt::format("HTTP {} / raspuns invalid la /command/payment", status)
                              : fmt::format("HTTP {} la /command/payment", status));
        // Refused and declined cashback purchases carry error code 0 where plain ones carry -99 or
        // -6, so failure must be read from Result and not from ErrorCode.
        res.ErrorCode = cashback ? 0 : -99;
        res.Result = kPayError;
        res.RawResponse = GetLastError();
        Complete(res);
        return false;
    }
    if (!parsed.Success) {
        SetLastError("Plata refuzata/esuata: " + parsed.Extras);
        res.Result = kPayDeclined;
        res.ErrorCode = cashback ? 0 : -6;
        res.DeclineReason = parsed.Extras;
        res.Amount = cashback ? 0 : AAmount;
        Complete(res);
        return false;
    }
    res.Result = kPayApproved;
    // The amount is the purchase part alone; the cashback is told in ProviderRef.
    res.Amount = AAmount;
    // Extras that are no JSON object leave all three references empty. The payment is still
    // approved, but VoidLastTransaction then refuses for want of a receipt number.
    const TOderoApproval approval = OderoReadApproval(parsed.Extras);
    res.RRN = approval.RRN;
    res.AuthID = approval.AuthID;
    res.ReceiptNumber = approval.ReceiptNumber;
    res.ProviderRef = cashback ? fmt::format("OderoPOS-Cashback={}", FormatAmountRON(*ACashback))
                               : "OderoPOS-Req=" + requestId;
    Complete(res);
    return true;
}

bool TOderoPosAdapter::Purchase(std::int64_t AmountCents) {
    return Pay(AmountCents, nullptr);
}

bool TOderoPosAdapter::PurchaseWithTip(std::int64_t AmountCents, std::int64_t TipCents) {
    // The device has no tip field: the tip is charged with the amount.
    std::int64_t total = 0;
    // The sum is checked before anything is sent: 1000 with a tip of 150 is charged as 1150, while
    // a sum beyond 64 bits throws and no request goes out.
    if (__builtin_add_overflow(AmountCents, TipCents, &total))
        throw std::overflow_error("OderoPOS: suma cu bacsis depaseste 64 de biti");
    return Pay(total, nullptr);
}

bool TOderoPosAdapter::PurchaseWithCashback(std::int64_t AmountCents, std::int64_t CashbackCents) {
    // Pay blocks until the exchange is over, so the address of this parameter stays valid for as
    // long as it is used.
    return Pay(AmountCents, &CashbackCents);
}

bool TOderoPosAdapter::Authorization(std::int64_t /*AmountCents*/) {
    SetLastError("Authorization neimplementat - niciun endpoint documentat pentru preautorizare");
    return false;
}

bool TOderoPosAdapter::VoidPurchase(std::int64_t /*AmountCents*/, const std::string& RRN,
                                    const std::string& /*AuthID*/) {
    if (!FConnected) {
        SetLastError("Nu este conectat");
        return false;
    }
    // RRN carries the receipt number here and is sent as "receiptNo"; the amount and the
    // authorisation code are not sent at all.
    if (Trim(RRN).empty()) {
        SetLastError("Numarul de chitanta (receiptNo) lipseste - necesar pentru Void");
        return false;
    }
    Status("OderoPOS: Void chitanta=" + RRN + "...");
    std::string reply;
    bool reached = false;
    const int status =
        PostJson("/command/bank", OderoVoidBody(NextRequestId(), RRN), reply, &reached);
    if (status == 200) {
        const TOderoReply parsed = OderoParseReply(reply);
        // The device answered 200 but its text cannot be read, so the void may have been carried
        // out; it is noted as unanswered instead of being taken for a plain failure.
        if (!parsed.Accepted) {
            if (GetLastError().empty()) SetLastError("Raspuns JSON invalid la void_transaction");
            NoteUnansweredMoneyRequest();
            return false;
        }
        if (parsed.Success) return true;
        SetLastError("Void esuat: " + parsed.Extras);
        return false;
    }
    if (GetLastError().empty())
        SetLastError(fmt::format("HTTP {} la /command/bank (void_transaction)", status));
    // A 4xx is the device's refusal, and a request that never reached it cannot have voided
    // anything; what remains has an unknown outcome.
    if (reached && status / 100 != 4) NoteUnansweredMoneyRequest();
    return false;
}

bool TOderoPosAdapter::VoidAuthorization(std::int64_t AmountCents, const std::string& RRN,
                                         const std::string& AuthID) {
    // There is no separate command for an authorisation: the same "void_transaction" is sent with
    // the receipt number.
    return VoidPurchase(AmountCents, RRN, AuthID);
}

bool TOderoPosAdapter::VoidLastTransaction() {
    // Each payment outcome replaces the stored one. A declined payment after an approved one
    // therefore leaves no receipt number, and the older payment is not voided by mistake.
    const TPayResult last = LastResult();
    if (last.ReceiptNumber.empty()) {
        SetLastError("Nu exista tranzactie anterioara de anulat (receiptNumber gol).");
        return false;
    }
    return VoidPurchase(last.Amount, last.ReceiptNumber, last.AuthID);
}

bool TOderoPosAdapter::EndOfDay() {
    if (!FConnected) {
        SetLastError("Nu este conectat");
        return false;
    }
    Status("OderoPOS: Settlement (EOD)...");
    std::string reply;
    const int status = PostJson("/command/bank", OderoSettlementBody(NextRequestId()), reply);
    if (status != 200) {
        if (GetLastError().empty())
            SetLastError(fmt::format("HTTP {} la /command/bank (settlement)", status));
        return false;
    }
    const TOderoReply parsed = OderoParseReply(reply);
    if (!parsed.Accepted) {
        if (GetLastError().empty()) SetLastError("Raspuns JSON invalid la settlement");
        return false;
    }
    if (!parsed.Success) {
        SetLastError("Settlement esuat: " + parsed.Extras);
        return false;
    }
    // The settlement has succeeded by now. The extras feed just the log and the status line, so
    // missing or unreadable ones do not change the answer.
    const TOderoSettlement settlement = OderoReadSettlement(parsed.Extras);
    if (settlement.TerminalId) Log("Settlement terminalId=" + *settlement.TerminalId);
    if (settlement.BatchNumber) Log("Settlement batchNumber=" + *settlement.BatchNumber);
    if (settlement.TransactionDate)
        Log("Settlement transactionDate=" + *settlement.TransactionDate +
            " transactionTime=" + settlement.TransactionTime);
    if (settlement.Items) {
        Log(fmt::format("Settlement: {} tranzactii decontate", *settlement.Items));
        Status(fmt::format("OderoPOS: Settlement OK - {} tranzactii, batch={}", *settlement.Items,
                           settlement.BatchNumber.value_or("")));
    }
    return true;
}

}  // namespace kv
