#include "payments/oderopos/OderoPosAdapter.h"

#include <fmt/format.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "payments/ProviderCatalog.h"
#include "platform/Text.h"

namespace kv {
namespace {

using TJson = nlohmann::ordered_json;

constexpr const char* kAgent = "OderoPOS-Tavrin/1.0";

// A text as a JSON string.
std::string Str(const std::string& AText) {
    return TJson(AText).dump(-1, ' ', false, TJson::error_handler_t::replace);
}

std::string Head(const std::string& ARequestId) {
    return "{\"requestId\":" + Str(ARequestId) + ",\"callBack\":\"\"";
}

// The extras as a JSON object, when they are one (or a string holding one).
bool ExtrasObject(const std::string& AExtras, TJson& AOut) {
    AOut = TJson::parse(AExtras, nullptr, false);
    return !AOut.is_discarded() && AOut.is_object();
}

std::string TextOf(const TJson& AObj, const char* AName) {
    auto it = AObj.find(AName);
    if (it == AObj.end() || it->is_null()) return "";
    return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

TOderoReply OderoParseReply(const std::string& AReply) {
    TOderoReply out;
    const TJson j = TJson::parse(AReply, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return out;
    auto success = j.find("success");
    if (success == j.end() || !success->is_boolean()) return out;
    out.Accepted = true;
    out.Success = success->get<bool>();
    auto extras = j.find("extras");
    if (extras != j.end())
        out.Extras = extras->is_string()
                         ? extras->get<std::string>()
                         : extras->dump(-1, ' ', true, TJson::error_handler_t::replace);
    return out;
}

std::string OderoPaymentBody(const std::string& ARequestId, std::int64_t AAmount,
                             const std::int64_t* ACashback, bool APrintReceipts,
                             const std::string& ACurrencyCode) {
    // Amounts are written with two decimals from the minor units (11.50, not
    // 11.5), and the currency as a bare number.
    std::string currency = CurrencyCodeOrDefault(ACurrencyCode);
    if (currency.empty() || currency.size() > 3 ||
        currency.find_first_not_of("0123456789") != std::string::npos)
        currency = "946";
    std::string body = Head(ARequestId) + ",\"amount\":" + FormatAmount2(AAmount);
    if (ACashback) body += ",\"cashback\":" + FormatAmount2(*ACashback);
    body += std::string(",\"shouldPrintReceipts\":") + (APrintReceipts ? "true" : "false") +
            ",\"currencyCode\":" + currency + "}";
    return body;
}

std::string OderoVoidBody(const std::string& ARequestId, const std::string& AReceiptNo) {
    return Head(ARequestId) + ",\"command\":\"void_transaction\",\"receiptNo\":" + Str(AReceiptNo) +
           "}";
}

std::string OderoSettlementBody(const std::string& ARequestId) {
    return Head(ARequestId) + ",\"command\":\"settlement\"}";
}

// --- adapter ---------------------------------------------------------------

TOderoPosAdapter::TOderoPosAdapter(const TProviderConfig& AConfig)
    : TAdapterBase(AConfig, "[OderoPOS] ", TReportFamily::Serial) {
    if (FConfig.OderoPort == 0) FConfig.OderoPort = 9292;
}

TOderoPosAdapter::~TOderoPosAdapter() {
    FHttp.Abort();
    Disconnect();
}

std::string TOderoPosAdapter::NextRequestId() {
    std::lock_guard lock(FStateLock);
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

std::string TOderoPosAdapter::TransportText(const TTerminalHttpReply& AReply,
                                            const std::string& APath) const {
    const THttpResult& t = AReply.Transport;
    int code = t.OsErrno;
    if (code == 0 && t.Failure == THttpFailure::Timeout) code = ETIMEDOUT;
    if (code == 0 && t.Failure == THttpFailure::Aborted) code = ECANCELED;
    const std::string& host = FConfig.OderoHost;
    const int port = FConfig.OderoPort;
    if (t.Failure == THttpFailure::Init)
        return fmt::format("InternetOpen esuat (eroare Windows {})", code);
    if (t.Failure == THttpFailure::Setup)
        return fmt::format("HttpOpenRequest esuat pentru {} (eroare Windows {})", APath, code);
    switch (t.Stage) {
        case THttpStage::Connect:
            return fmt::format("InternetConnect esuat catre {}:{} (eroare Windows {})", host, port,
                               code);
        case THttpStage::Send:
            return fmt::format(
                "HttpSendRequest esuat (eroare Windows {}) - conexiunea catre {}:{} a fost "
                "stabilita, dar trimiterea cererii a esuat (posibil device ocupat/blocat)",
                code, host, port);
        case THttpStage::Receive:
            break;
    }
    return fmt::format("InternetReadFile esuat dupa {} bytes cititi (eroare Windows {})",
                       t.Body.size(), code);
}

int TOderoPosAdapter::PostJson(const std::string& APath, const std::string& ABody,
                               std::string& AReply, bool* AReached) {
    SetLastError("");
    Log("TX POST " + APath + ": " + ABody);
    TTerminalHttpRequest rq;
    rq.Host = Trim(FConfig.OderoHost);
    rq.Port = FConfig.OderoPort;
    rq.Verb = "POST";
    rq.Path = APath;
    rq.UserAgent = kAgent;
    rq.HeaderBlock = "Content-Type: application/json\r\n";
    rq.HasBody = true;
    rq.Body = ABody;
    TTerminalHttpReply r = FHttp.Send(rq);
    AReply = r.Reply;
    // Once a connection stood, the request may have reached the device.
    if (AReached) *AReached = RequestReached(r);
    if (r.Transport.Success) {
        Log(fmt::format("RX HTTP {}: {}", r.Status, AReply));
        return r.Status;
    }
    const std::string failure = TransportText(r, APath);
    SetLastError(failure);
    Log(fmt::format("RX HTTP {}: {}  [DIAGNOSTIC: {}]", r.Status, AReply, failure));
    return r.Status;
}

void TOderoPosAdapter::Complete(const TPayResult& AResult) {
    {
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
    const TOderoReply parsed = status == 200 ? OderoParseReply(reply) : TOderoReply{};

    TPayResult res;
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
    res.Amount = AAmount;
    TJson extras;
    if (ExtrasObject(parsed.Extras, extras)) {
        res.RRN = TextOf(extras, "rrn");
        res.AuthID = TextOf(extras, "approvalCode");
        res.ReceiptNumber = TextOf(extras, "receiptNumber");
    }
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
    if (__builtin_add_overflow(AmountCents, TipCents, &total))
        throw std::overflow_error("OderoPOS: suma cu bacsis depaseste 64 de biti");
    return Pay(total, nullptr);
}

bool TOderoPosAdapter::PurchaseWithCashback(std::int64_t AmountCents, std::int64_t CashbackCents) {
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
    if (reached && status / 100 != 4) NoteUnansweredMoneyRequest();
    return false;
}

bool TOderoPosAdapter::VoidAuthorization(std::int64_t AmountCents, const std::string& RRN,
                                         const std::string& AuthID) {
    return VoidPurchase(AmountCents, RRN, AuthID);
}

bool TOderoPosAdapter::VoidLastTransaction() {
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
    TJson extras;
    if (ExtrasObject(parsed.Extras, extras)) {
        if (extras.contains("terminalId"))
            Log("Settlement terminalId=" + TextOf(extras, "terminalId"));
        if (extras.contains("batchNumber"))
            Log("Settlement batchNumber=" + TextOf(extras, "batchNumber"));
        if (extras.contains("transactionDate"))
            Log("Settlement transactionDate=" + TextOf(extras, "transactionDate") +
                " transactionTime=" + TextOf(extras, "transactionTime"));
        auto items = extras.find("items");
        if (items != extras.end() && items->is_array()) {
            Log(fmt::format("Settlement: {} tranzactii decontate", items->size()));
            Status(fmt::format("OderoPOS: Settlement OK - {} tranzactii, batch={}", items->size(),
                               TextOf(extras, "batchNumber")));
        }
    }
    return true;
}

}  // namespace kv
