#include "payments/nexo/NexoPayAdapter.h"

#include <fmt/format.h>

#include <cmath>

#include "payments/JsonText.h"
#include "payments/ProviderCatalog.h"
#include "platform/Base64.h"
#include "platform/Random.h"
#include "platform/Text.h"
#include "platform/Timeouts.h"

namespace kv {

using namespace jsontext;

namespace {

int NexoWaitMs() {
    return TimeoutMs("card.nexo.wait", 120000);
}

constexpr const char* kAgent = "NexoPay-Tavrin/1.0";

std::string Quoted(const std::string& AValue) {
    return "\"" + JsonEscape(AValue) + "\"";
}

std::string Document(const std::string& ACategory, const TNexoHeader& AHeader,
                     const std::string& ARequestMember, const std::string& ARequest) {
    return R"({"SaleToPOIRequest":{"MessageHeader":{"MessageCategory":)" + Quoted(ACategory) +
           R"(,"MessageClass":"Service","MessageType":"Request","POIID":)" + Quoted(AHeader.POIID) +
           R"(,"ProtocolVersion":"3.1","SaleID":)" + Quoted(AHeader.SaleID) + R"(,"ServiceID":)" +
           Quoted(AHeader.ServiceID) + "},\"" + ARequestMember + "\":" + ARequest + "}}";
}

// The characters of a UTF-8 text as ASCII, every one above 127 as "?".
std::string AsciiOf(const std::string& AText) {
    std::string out;
    for (unsigned char c : AText) {
        if (c < 0x80)
            out += static_cast<char>(c);
        else if ((c & 0xC0) != 0x80)  // a lead byte; its continuation bytes add nothing
            out += '?';
    }
    return out;
}

// At most ACount bytes of a UTF-8 text, not ending inside a character.
std::string Head(const std::string& AText, std::size_t ACount) {
    if (AText.size() <= ACount) return AText;
    std::size_t n = ACount;
    while (n > 0 && (static_cast<unsigned char>(AText[n]) & 0xC0) == 0x80) --n;
    return AText.substr(0, n);
}

}  // namespace

std::string NexoAmount(std::int64_t ACents) {
    return FormatAmount2(ACents);
}

std::string NexoTimeStamp(TTimePoint ATime) {
    const std::tm tm = LocalTm(ATime);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(ATime.time_since_epoch()).count() %
        1000;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}+00:00", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                       ms < 0 ? ms + 1000 : ms);
}

std::string NexoCurrency(const std::string& ACurrencyCode) {
    return CurrencyRowAt(CurrencyIndexOf(ACurrencyCode)).Alpha;
}

std::string NexoHeaderBlock(const std::string& AUser, const std::string& APass) {
    std::string block = "Content-Type: application/json\r\n";
    if (!AUser.empty() || !APass.empty())
        block += "Authorization: Basic " + Base64Encode(AsciiOf(AUser + ":" + APass)) + "\r\n";
    return block;
}

std::string NexoNewGuid() {
    return LowerAscii(NewGuid());
}

std::string NexoPaymentRequest(const TNexoHeader& AHeader, const std::string& APaymentType,
                               const std::string& ACurrency, std::int64_t AAmount,
                               std::int64_t ATip, const std::string& ATimeStamp,
                               const std::string& ATransactionID) {
    std::string amounts =
        R"({"Currency":)" + Quoted(ACurrency) + ",\"RequestedAmount\":" + NexoAmount(AAmount);
    if (ATip > 0) amounts += ",\"TipAmount\":" + NexoAmount(ATip);
    amounts += "}";
    return Document("Payment", AHeader, "PaymentRequest",
                    R"({"PaymentData":{"PaymentType":)" + Quoted(APaymentType) +
                        R"(},"PaymentTransaction":{"AmountsReq":)" + amounts +
                        R"(},"SaleData":{"SaleTransactionID":{"TimeStamp":)" + Quoted(ATimeStamp) +
                        R"(,"TransactionID":)" + Quoted(ATransactionID) + "}}}");
}

std::string NexoReversalRequest(const TNexoHeader& AHeader, const std::string& ATransactionID,
                                const std::string& ATimeStamp, std::int64_t AAmount) {
    return Document("Reversal", AHeader, "ReversalRequest",
                    R"({"OriginalPOITransaction":{"POITransactionID":{"TransactionID":)" +
                        Quoted(ATransactionID) + R"(,"TimeStamp":)" + Quoted(ATimeStamp) +
                        R"(}},"ReversalReason":"MerchantCancel","ReversedAmount":)" +
                        NexoAmount(AAmount) + "}");
}

std::string NexoStatusRequest(const TNexoHeader& AHeader, const std::string& AFollowedServiceID) {
    return Document("TransactionStatus", AHeader, "TransactionStatusRequest",
                    R"({"MessageReference":{"MessageCategory":"Payment","ServiceID":)" +
                        Quoted(AFollowedServiceID) + R"(,"SaleID":)" + Quoted(AHeader.SaleID) +
                        "}}");
}

std::string NexoReconciliationRequest(const TNexoHeader& AHeader) {
    return Document("Reconciliation", AHeader, "ReconciliationRequest",
                    R"({"ReconciliationType":"SaleReconciliation"})");
}

std::string NexoDiagnosisRequest(const TNexoHeader& AHeader) {
    return Document("Diagnosis", AHeader, "DiagnosisRequest", R"({"HostDiagnosisFlag":false})");
}

// --- adapter ---------------------------------------------------------------

TNexoPayAdapter::TNexoPayAdapter(const TProviderConfig& AConfig)
    : TAdapterBase(AConfig, "[NEXO] ", TReportFamily::Network),
      FSaleID("QuillanPOS-" + std::to_string(static_cast<std::uint32_t>(TickCountMs()))) {
    if (FConfig.NexoPort == 0) FConfig.NexoPort = 7500;
    if (FConfig.NexoUser.empty()) FConfig.NexoUser = "user";
    if (FConfig.NexoPass.empty()) FConfig.NexoPass = "qovx";
}

TNexoPayAdapter::~TNexoPayAdapter() {
    FHttp.Abort();
    FWorkers.StopAll();
    FConnected = false;
}

TNexoHeader TNexoPayAdapter::Header() const {
    return TNexoHeader{FConfig.NexoPOIID, FSaleID, NexoNewGuid()};
}

int TNexoPayAdapter::Send(TTerminalHttp& AHttp, const std::string& ABody, std::string& AReply,
                          bool* AReached) {
    TTerminalHttpRequest rq;
    rq.Host = FConfig.NexoHost;
    rq.Port = FConfig.NexoPort;
    rq.Verb = "POST";
    rq.Path = "/";
    rq.UserAgent = kAgent;
    rq.HeaderBlock = NexoHeaderBlock(FConfig.NexoUser, FConfig.NexoPass);
    rq.HasBody = true;
    rq.Body = ABody;
    TTerminalHttpReply r = AHttp.Send(rq);
    AReply = std::move(r.Reply);
    if (AReached) *AReached = RequestReached(r);
    return r.Status;
}

int TNexoPayAdapter::SendRequest(const std::string& ABody, std::string& AReply) {
    return Send(FHttp, ABody, AReply);
}

bool TNexoPayAdapter::Diagnosis(std::string& AReply, int& AStatus) {
    AStatus = SendRequest(NexoDiagnosisRequest(Header()), AReply);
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

void TNexoPayAdapter::Disconnect() {
    FConnected = false;
    Log("Deconectat NEXO.");
}

bool TNexoPayAdapter::GetTerminalInfo(TTerminalInfo& Info) {
    Info = TTerminalInfo{};
    std::string reply;
    int status = 0;
    if (!Diagnosis(reply, status)) {
        SetLastError("GetTerminalInfo HTTP " + std::to_string(status));
        return false;
    }
    Info.ModelName = JsonStrValue(reply, "TerminalModel");
    if (Info.ModelName.empty()) Info.ModelName = JsonStrValue(reply, "Brand");
    Info.SerialNumber = JsonStrValue(reply, "SerialNumber");
    Info.FirmwareVer = JsonStrValue(reply, "SoftwareVersion");
    Info.TerminalID = FConfig.NexoPOIID;
    Info.Provider = ppNexo;
    return true;
}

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

bool TNexoPayAdapter::StartTransaction(const std::string& ADocument) {
    if (!FConnected) {
        SetLastError("Nu este conectat");
        return false;
    }
    FWorkers.Start(
        [this, ADocument](TTerminalWorker& AWorker) { TransactionBody(AWorker, ADocument); });
    return true;
}

bool TNexoPayAdapter::Payment(const std::string& ALogLine, const std::string& APaymentType,
                              std::int64_t AAmount, std::int64_t ATip) {
    Log(ALogLine);
    Status("NEXO: Prezentati cardul...");
    return StartTransaction(NexoPaymentRequest(Header(), APaymentType,
                                               NexoCurrency(FConfig.CurrencyCode), AAmount, ATip,
                                               NexoTimeStamp(TClock::Now()), NexoNewGuid()));
}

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
    if (!FConnected) {
        SetLastError("Nu este conectat");
        return false;
    }
    Log(fmt::format("Reversal {} RON AuthID={} via NEXO", LogAmount(AmountCents), AuthID));
    Status("NEXO: Anulare in curs...");
    return StartTransaction(
        NexoReversalRequest(Header(), AuthID, NexoTimeStamp(TClock::Now()), AmountCents));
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
    return StartTransaction(NexoReversalRequest(Header(), "", NexoTimeStamp(TClock::Now()), 0));
}

void TNexoPayAdapter::TransactionBody(TTerminalWorker& AWorker, const std::string& ADocument) {
    std::string reply;
    bool reached = false;
    const int status = Send(AWorker.Http(), ADocument, reply, &reached);
    if (AWorker.Quiet()) return;
    std::string final;
    if (status == 202) {
        Status("NEXO: Tranzactie in curs (async)...");
        if (!PollTransactionStatus(AWorker, JsonStrValue(ADocument, "ServiceID"), final)) {
            if (AWorker.Quiet()) return;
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
        TPayResult res = PaymentStartFailure(
            status, reached, reply.empty() ? "NEXO: Eroare HTTP " + std::to_string(status) : reply);
        Status("NEXO: Eroare HTTP " + std::to_string(status));
        FireTransComplete(res);
        return;
    }
    const TPayResult res = ParseResponse(final);
    Status(res.Result == kPayApproved ? "NEXO: Aprobat!"
                                      : "NEXO: " + JsonStrValue(final, "ErrorCondition"));
    FireTransComplete(res);
}

std::int64_t TNexoPayAdapter::LongestWaitMs() const {
    // The payment request, the polling and its last request.
    return 2 * TerminalHttpRequestWaitMs() + NexoWaitMs();
}

bool TNexoPayAdapter::PollTransactionStatus(TTerminalWorker& AWorker, const std::string& AServiceID,
                                            std::string& AFinal) {
    const int pollMs = TimeoutMs("card.nexo.poll", 1500);
    // Measured on the clock, so slow polls cannot stretch the wait.
    const TDeadline deadline(NexoWaitMs());
    while (!deadline.Expired()) {
        if (!AWorker.Pause(pollMs)) return false;
        std::string reply;
        const int status = Send(AWorker.Http(), NexoStatusRequest(Header(), AServiceID), reply);
        if (AWorker.Quiet()) return false;
        if (status != 200) continue;
        if (reply.find("\"RepeatedMessageResponse\"") != std::string::npos) {
            Status("NEXO: In procesare...");
            continue;
        }
        const std::string result = JsonStrValue(reply, "Result");
        if (result == "Success" || result == "Failure") {
            AFinal = reply;
            return true;
        }
        Status("NEXO: Astept raspuns...");
    }
    SetLastError("NEXO: Timeout asteptare raspuns terminal.");
    Log(GetLastError());
    return false;
}

TPayResult TNexoPayAdapter::ParseResponse(const std::string& AResponse) {
    TPayResult res;
    res.RawResponse = AResponse;
    const std::string result = JsonStrValue(AResponse, "Result");
    if (result == "Success") {
        res.Result = kPayApproved;
        res.ErrorCode = 0;
        res.AuthID = JsonStrValue(AResponse, "AuthorizationCode");
        res.MaskedPAN = JsonStrValue(AResponse, "MaskedPan");
        res.CardScheme = JsonStrValue(AResponse, "Brand");
        res.ProviderRef = JsonStrValue(AResponse, "TerminalID");
        const double authorized = JsonFloatValue(AResponse, "AuthorizedAmount");
        // Rounded to the nearest cent, a half to the even neighbour.
        if (authorized > 0)
            res.Amount = static_cast<std::int64_t>(std::nearbyint(authorized * 100));
    } else if (result == "Failure") {
        const std::string condition = JsonStrValue(AResponse, "ErrorCondition");
        const bool cancelled = condition == "Cancel";
        res.Result = cancelled ? kPayDeclined : kPayError;
        res.ErrorCode = cancelled ? -6 : -99;
        SetLastError(condition + " - " + JsonStrValue(AResponse, "AdditionalResponse"));
    } else {
        // A final reply without its result cannot be read: the terminal may
        // have charged the card.
        res.Result = kPayError;
        res.ErrorCode = kPayOutcomeUnknown;
    }
    return res;
}

bool TNexoPayAdapter::EndOfDay() {
    if (!FConnected) {
        SetLastError("Nu este conectat");
        return false;
    }
    Log("EndOfDay (Reconciliation) via NEXO");
    Status("NEXO: Inchidere zi...");
    std::string reply;
    const int status = SendRequest(NexoReconciliationRequest(Header()), reply);
    TPayResult res;
    res.RawResponse = reply;
    const std::string result = JsonStrValue(reply, "Result");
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
