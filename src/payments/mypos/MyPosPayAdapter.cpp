#include "payments/mypos/MyPosPayAdapter.h"

#include <fmt/format.h>

#include "payments/JsonText.h"
#include "platform/Timeouts.h"

namespace kv {

using namespace jsontext;

namespace {

constexpr const char* kAgent = "MyPOS-Tavrin/1.0";

int PollMs() {
    return TimeoutMs("card.mypos.poll", 1500);
}
int WaitMs() {
    return TimeoutMs("card.mypos.wait", 120000);
}

std::string AmountMember(std::int64_t AAmount) {
    return "\"amount\":" + std::to_string(AAmount);
}

}  // namespace

std::string MyPosPurchaseBody(std::int64_t AAmount) {
    return "{" + AmountMember(AAmount) + R"(,"currency":"RON","transactionType":"PURCHASE"})";
}

std::string MyPosPurchaseTipBody(std::int64_t AAmount, std::int64_t ATip) {
    return "{" + AmountMember(AAmount) + ",\"tip\":" + std::to_string(ATip) +
           R"(,"currency":"RON","transactionType":"PURCHASE"})";
}

std::string MyPosPurchaseCashbackBody(std::int64_t AAmount, std::int64_t ACashback) {
    return "{" + AmountMember(AAmount) + ",\"cashback\":" + std::to_string(ACashback) +
           R"(,"currency":"RON","transactionType":"PURCHASE_CASHBACK"})";
}

std::string MyPosAuthorizationBody(std::int64_t AAmount) {
    return "{" + AmountMember(AAmount) + R"(,"currency":"RON","transactionType":"AUTHORIZATION"})";
}

std::string MyPosVoidBody(std::int64_t AAmount, const std::string& ARRN,
                          const std::string& AAuthID) {
    return "{" + AmountMember(AAmount) + ",\"rrn\":\"" + JsonEscape(ARRN) + "\",\"authId\":\"" +
           JsonEscape(AAuthID) + R"(","currency":"RON","transactionType":"VOID"})";
}

TMyPosPayAdapter::TMyPosPayAdapter(const TProviderConfig& AConfig)
    : TAdapterBase(AConfig, "[MyPOS] ", TReportFamily::Network) {}

TMyPosPayAdapter::~TMyPosPayAdapter() {
    FHttp.Abort();
    std::unique_ptr<TTerminalWorker> poll;
    {
        std::lock_guard lock(FPollLock);
        poll = std::move(FPollThread);
    }
    poll.reset();  // a quiet stop, then the join
    FConnected = false;
}

TTerminalHttpRequest TMyPosPayAdapter::Request(const std::string& AVerb,
                                               const std::string& APath) const {
    TTerminalHttpRequest rq;
    rq.Host = FConfig.MyPOSHost;
    rq.Port = FConfig.MyPOSPort;
    rq.Verb = AVerb;
    rq.Path = APath;
    rq.UserAgent = kAgent;
    rq.HeaderBlock =
        AVerb == "POST"
            ? "Content-Type: application/json\r\nX-API-Key: " + FConfig.MyPOSApiKey + "\r\n"
            : "X-API-Key: " + FConfig.MyPOSApiKey + "\r\n";
    return rq;
}

int TMyPosPayAdapter::Send(TTerminalHttp& AHttp, const std::string& AVerb, const std::string& APath,
                           const std::string* ABody, std::string& AResp, bool* AReached) {
    return AHttp.Send(Request(AVerb, APath), ABody, AResp, AReached);
}

int TMyPosPayAdapter::HttpPost(const std::string& APath, const std::string& AJsonBody,
                               std::string& AResp) {
    return Send(FHttp, "POST", APath, &AJsonBody, AResp);
}

int TMyPosPayAdapter::HttpGet(const std::string& APath, std::string& AResp) {
    return Send(FHttp, "GET", APath, nullptr, AResp);
}

bool TMyPosPayAdapter::Connect() {
    Log(fmt::format("Conectare la {}:{}", FConfig.MyPOSHost, FConfig.MyPOSPort));
    std::string resp;
    const int status = HttpGet("/terminal/info", resp);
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
    Info = TTerminalInfo{};
    std::string resp;
    const int status = HttpGet("/terminal/info", resp);
    if (status != 200) {
        SetLastError("GetTerminalInfo HTTP " + std::to_string(status));
        return false;
    }
    Info.ModelName = JsonStrValue(resp, "model");
    Info.SerialNumber = JsonStrValue(resp, "serialNumber");
    Info.FirmwareVer = JsonStrValue(resp, "firmwareVersion");
    Info.TerminalID = JsonStrValue(resp, "terminalId");
    Info.Provider = ppMyPOS;
    return true;
}

bool TMyPosPayAdapter::StartPayment(const std::string& ABody) {
    if (!FConnected) {
        SetLastError("Nu este conectat");
        return false;
    }
    StopPollThread();
    std::lock_guard lock(FPollLock);
    FPollThread = std::make_unique<TTerminalWorker>(
        [this, ABody](TTerminalWorker& AWorker) { PollBody(AWorker, ABody); });
    return true;
}

bool TMyPosPayAdapter::Purchase(std::int64_t AmountCents) {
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
    auto send = [&](const std::string& AVerb, const std::string& APath, const std::string* ABody,
                    std::string& AResp, bool* AReached = nullptr) {
        return Send(AWorker.Http(), AVerb, APath, ABody, AResp, AReached);
    };

    std::string resp;
    bool reached = false;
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

    const int pollMs = PollMs();
    // Measured on the clock, so slow polls cannot stretch the wait.
    const TDeadline deadline(WaitMs());
    for (;;) {
        if (AWorker.StopRequested() || deadline.Expired()) {
            if (AWorker.Quiet()) return;
            TPayResult res;
            res.Result = kPayError;
            res.ErrorCode = kPayOutcomeUnknown;
            res.RawResponse = "MyPOS: Timeout tranzactie.";
            Status("MyPOS: Timeout tranzactie.");
            FireTransComplete(res);
            return;
        }
        if (!AWorker.Pause(pollMs)) return;
        status = send("GET", "/payment/result", nullptr, resp);
        if (status != 200) continue;
        const std::string state = JsonStrValue(resp, "status");
        if (state == "PENDING") {
            Status("MyPOS: In procesare...");
            continue;
        }
        TPayResult res;
        res.RawResponse = resp;
        res.RRN = JsonStrValue(resp, "rrn");
        res.AuthID = JsonStrValue(resp, "authId");
        res.Amount = JsonIntValue(resp, "amount");
        res.MaskedPAN = JsonStrValue(resp, "maskedPan");
        res.CardScheme = JsonStrValue(resp, "cardScheme");
        res.ProviderRef = JsonStrValue(resp, "transactionId");
        if (state == "APPROVED") {
            res.Result = kPayApproved;
            res.ErrorCode = 0;
        } else if (state == "DECLINED") {
            res.Result = kPayDeclined;
            res.ErrorCode = -6;
        } else {
            res.Result = kPayError;
            // A final reply without its status cannot be read: the card may
            // have been charged.
            res.ErrorCode = state.empty() ? kPayOutcomeUnknown : -99;
        }
        const std::string confirm = R"({"confirmed":true})";
        std::string ignored;
        send("POST", "/payment/confirm", &confirm, ignored);
        if (AWorker.Quiet()) return;
        FireTransComplete(res);
        return;
    }
}

std::int64_t TMyPosPayAdapter::LongestWaitMs() const {
    // The start, the polling and its last request, then the confirmation.
    return 3 * TerminalHttpRequestWaitMs() + WaitMs();
}

bool TMyPosPayAdapter::VoidPurchase(std::int64_t AmountCents, const std::string& RRN,
                                    const std::string& AuthID) {
    if (!FConnected) {
        SetLastError("Nu este conectat");
        return false;
    }
    std::string resp;
    const int status = HttpPost("/payment/void", MyPosVoidBody(AmountCents, RRN, AuthID), resp);
    TPayResult res;
    res.RawResponse = resp;
    if (status == 200) {
        if (JsonStrValue(resp, "status") == "APPROVED") {
            res.Result = kPayApproved;
            res.ErrorCode = 0;
            res.RRN = JsonStrValue(resp, "rrn");
            res.AuthID = JsonStrValue(resp, "authId");
        } else {
            res.Result = kPayDeclined;
            res.ErrorCode = -6;
        }
        FireTransComplete(res);
        return true;
    }
    res.Result = kPayError;
    res.ErrorCode = -99;
    SetLastError("VoidPurchase HTTP " + std::to_string(status));
    FireTransComplete(res);
    return false;
}

bool TMyPosPayAdapter::VoidAuthorization(std::int64_t AmountCents, const std::string& RRN,
                                         const std::string& AuthID) {
    return VoidPurchase(AmountCents, RRN, AuthID);
}

bool TMyPosPayAdapter::VoidLastTransaction() {
    Log("VoidLastTransaction: MyPOS necesita RRN si AuthID. Folositi VoidPurchase.");
    SetLastError("MyPOS: VoidLastTransaction necesita RRN si AuthID explicit.");
    return false;
}

bool TMyPosPayAdapter::TestConnection() {
    std::string resp;
    const int status = HttpGet("/terminal/info", resp);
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
    const int status = HttpPost("/payment/eod", "{}", resp);
    TPayResult res;
    res.RawResponse = resp;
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

bool TMyPosPayAdapter::SetDateTime(TTimePoint /*ADateTime*/) {
    Log("SetDateTime: MyPOS sincronizeaza automat ora prin NTP – comanda ignorata.");
    return true;
}

bool TMyPosPayAdapter::GetDateTime(TTimePoint& ADateTime) {
    ADateTime = TTimePoint{};
    std::string resp;
    const int status = HttpGet("/terminal/info", resp);
    if (status != 200) {
        SetLastError("GetDateTime HTTP " + std::to_string(status));
        return false;
    }
    std::string value = JsonStrValue(resp, "dateTime");
    if (value.empty()) value = JsonStrValue(resp, "currentTime");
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
