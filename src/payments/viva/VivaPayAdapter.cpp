#include "payments/viva/VivaPayAdapter.h"

#include <fmt/format.h>

#include "payments/JsonText.h"
#include "platform/Timeouts.h"

namespace kv {

using namespace jsontext;

namespace {

constexpr const char* kAgent = "Viva-Tavrin/1.0";

// A member's text, or the other one's when it is empty.
std::string StrOr(const std::string& AReply, const char* AFirst, const char* ASecond) {
    std::string v = JsonStrValue(AReply, AFirst);
    return v.empty() ? JsonStrValue(AReply, ASecond) : v;
}

int WaitMs() {
    return TimeoutMs("card.viva.wait", 120000);
}

}  // namespace

std::string VivaTransactionBody(std::int64_t AAmount, int ATransactionTypeId) {
    return fmt::format(R"({{"amount":{},"currencyCode":"RON","transactionTypeId":{}}})", AAmount,
                       ATransactionTypeId);
}

std::string VivaTipBody(std::int64_t AAmount, std::int64_t ATip) {
    return fmt::format(
        R"({{"amount":{},"tipAmount":{},"currencyCode":"RON","transactionTypeId":0}})", AAmount,
        ATip);
}

TVivaPayAdapter::TVivaPayAdapter(const TProviderConfig& AConfig)
    : TAdapterBase(AConfig, "[Viva] ", TReportFamily::Network) {}

TVivaPayAdapter::~TVivaPayAdapter() {
    FHttp.Abort();
    FWorkers.StopAll();
    FConnected = false;
}

TTerminalHttpRequest TVivaPayAdapter::Request(const std::string& AVerb,
                                              const std::string& APath) const {
    TTerminalHttpRequest rq;
    rq.Host = FConfig.VivaHost;
    rq.Port = FConfig.VivaPort;
    rq.Verb = AVerb;
    rq.Path = APath;
    rq.UserAgent = kAgent;
    rq.HeaderBlock = "Content-Type: application/json\r\nAuthorization: Bearer " +
                     FConfig.VivaApiKey + "\r\nX-Viva-Merchant-Id: " + FConfig.VivaMerchant +
                     "\r\nX-Viva-Terminal-Id: " + FConfig.VivaTerminal + "\r\n";
    return rq;
}

int TVivaPayAdapter::Send(TTerminalHttp& AHttp, const std::string& AVerb, const std::string& APath,
                          const std::string* ABody, std::string& AReply, bool* AReached) {
    return AHttp.Send(Request(AVerb, APath), ABody, AReply, AReached);
}

std::string TVivaPayAdapter::CurrentSession() const {
    std::lock_guard lock(FSessionLock);
    return FCurrentSession;
}

void TVivaPayAdapter::SetCurrentSession(const std::string& AId) {
    std::lock_guard lock(FSessionLock);
    FCurrentSession = AId;
}

bool TVivaPayAdapter::Connect() {
    Log(fmt::format("Conectare la Viva {}:{} MerchantID={} TerminalID={}", FConfig.VivaHost,
                    FConfig.VivaPort, FConfig.VivaMerchant, FConfig.VivaTerminal));
    std::string reply;
    const int status = Send(FHttp, "GET", "/terminal/info", nullptr, reply);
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
    Info = TTerminalInfo{};
    std::string reply;
    const int status = Send(FHttp, "GET", "/terminal/info", nullptr, reply);
    if (status != 200) {
        SetLastError("GetTerminalInfo HTTP " + std::to_string(status));
        return false;
    }
    Info.ModelName = JsonStrValue(reply, "model");
    Info.SerialNumber = JsonStrValue(reply, "serialNumber");
    Info.FirmwareVer = JsonStrValue(reply, "softwareVersion");
    Info.TerminalID = FConfig.VivaTerminal;
    Info.Provider = ppViva;
    return true;
}

bool TVivaPayAdapter::ExecuteTransaction(const std::string& ABody) {
    if (!FConnected) {
        SetLastError("Nu este conectat");
        return false;
    }
    FWorkers.Start([this, ABody](TTerminalWorker& AWorker) { TransactionBody(AWorker, ABody); });
    return true;
}

bool TVivaPayAdapter::Purchase(std::int64_t AmountCents) {
    Log(fmt::format("Purchase {} bani", AmountCents));
    return ExecuteTransaction(VivaTransactionBody(AmountCents, 0));
}

bool TVivaPayAdapter::PurchaseWithTip(std::int64_t AmountCents, std::int64_t TipCents) {
    Log(fmt::format("Purchase+Tip {} + {} bani", AmountCents, TipCents));
    return ExecuteTransaction(VivaTipBody(AmountCents, TipCents));
}

bool TVivaPayAdapter::PurchaseWithCashback(std::int64_t AmountCents, std::int64_t CashbackCents) {
    Log(CashbackChargedText("Viva", AmountCents, CashbackCents));
    // The cash handed out is charged with the goods: a purchase of the
    // amount alone would pay out money the card was never charged for.
    std::int64_t total = 0;
    if (__builtin_add_overflow(AmountCents, CashbackCents, &total)) {
        SetLastError("Suma depaseste limita.");
        return false;
    }
    return ExecuteTransaction(VivaTransactionBody(total, 0));
}

bool TVivaPayAdapter::Authorization(std::int64_t AmountCents) {
    Log(fmt::format("Authorization {} bani", AmountCents));
    return ExecuteTransaction(VivaTransactionBody(AmountCents, 2));
}

std::int64_t TVivaPayAdapter::LongestWaitMs() const {
    // The session's start, the polling and its last request.
    return 2 * TerminalHttpRequestWaitMs() + WaitMs();
}

TPayResult TVivaPayAdapter::FillResult(const std::string& AReply, bool AApproved) const {
    TPayResult res;
    res.RawResponse = AReply;
    res.RRN = StrOr(AReply, "retrievalReferenceNumber", "rrn");
    res.AuthID = StrOr(AReply, "authorizationId", "authCode");
    res.Amount = JsonIntValue(AReply, "amount");
    res.MaskedPAN = JsonStrValue(AReply, "maskedPan");
    res.CardScheme = JsonStrValue(AReply, "cardType");
    res.ProviderRef = StrOr(AReply, "sessionId", "transactionId");
    res.Result = AApproved ? kPayApproved : kPayDeclined;
    res.ErrorCode = AApproved ? 0 : -6;
    return res;
}

void TVivaPayAdapter::TransactionBody(TTerminalWorker& AWorker, const std::string& ABody) {
    auto http = [&](const std::string& AVerb, const std::string& APath, const std::string* ABody2,
                    std::string& AReply, bool* AReached = nullptr) {
        return Send(AWorker.Http(), AVerb, APath, ABody2, AReply, AReached);
    };
    auto quiet = [&] { return AWorker.Quiet(); };

    // Creating the session.
    std::string reply;
    bool reached = false;
    int status = http("POST", "/sessions", &ABody, reply, &reached);
    if (quiet()) return;
    Log(fmt::format("StartSession HTTP {}: {}", status, reply));
    std::string id;
    if (status == 200 || status == 201) {
        id = StrOr(reply, "sessionId", "id");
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
    const int pollMs = TimeoutMs("card.viva.poll", 1500);
    // Measured on the clock, so slow polls cannot stretch the wait.
    const TDeadline deadline(WaitMs());
    bool final = false;
    std::string state;
    while (!deadline.Expired()) {
        if (!AWorker.Pause(pollMs)) return;
        status = http("GET", "/sessions/" + PathSegment(id), nullptr, reply);
        if (quiet()) return;
        if (status != 200) continue;
        state = JsonStrValue(reply, "status");
        Log("PollSession status: " + state);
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
        res.ErrorCode = kPayOutcomeUnknown;
        res.RawResponse = GetLastError();
        Status("Viva: Timeout.");
        FireTransComplete(res);
        return;
    }

    TPayResult res;
    if (state == "Approved") {
        res = FillResult(reply, true);
        Status("Viva: Aprobat!");
    } else if (state == "Declined") {
        res = FillResult(reply, false);
        Status("Viva: Refuzat.");
    } else {
        res.Result = kPayError;
        // A final reply without its status cannot be read: the card may have
        // been charged.
        res.ErrorCode = state.empty() ? kPayOutcomeUnknown : -99;
        res.RawResponse = reply;
        Status("Viva: Eroare - " + state);
    }
    // Cleared before the result goes out, so whoever the result wakes finds
    // no session running.
    SetCurrentSession("");
    FireTransComplete(res);
}

bool TVivaPayAdapter::VoidPurchase(std::int64_t AmountCents, const std::string& RRN,
                                   const std::string& AuthID) {
    if (!FConnected) {
        SetLastError("Nu este conectat");
        return false;
    }
    Log(fmt::format("VoidPurchase RRN={} AuthID={}", RRN, AuthID));
    Status("Viva: Anulare in curs...");
    std::string reply;
    const int status = Send(FHttp, "DELETE", "/sessions/" + PathSegment(RRN), nullptr, reply);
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
    if (!FConnected) {
        SetLastError("Nu este conectat");
        return false;
    }
    Log("VoidLastTransaction via Viva");
    Status("Viva: Anulare ultima tranzactie...");
    return VoidPurchase(0, "last", "");
}

bool TVivaPayAdapter::TestConnection() {
    std::string reply;
    const int status = Send(FHttp, "GET", "/terminal/info", nullptr, reply);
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
    const int status = Send(FHttp, "POST", "/sessions/eod", &body, reply);
    TPayResult res;
    res.RawResponse = reply;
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

bool TVivaPayAdapter::SetDateTime(TTimePoint /*ADateTime*/) {
    Log("SetDateTime: Viva sincronizeaza automat ora prin NTP – comanda ignorata.");
    return true;
}

bool TVivaPayAdapter::GetDateTime(TTimePoint& ADateTime) {
    ADateTime = TTimePoint{};
    std::string reply;
    const int status = Send(FHttp, "GET", "/terminal/info", nullptr, reply);
    if (status != 200) {
        SetLastError("GetDateTime HTTP " + std::to_string(status));
        return false;
    }
    const std::string value = StrOr(reply, "dateTime", "currentTime");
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
