/*
 * Builds nexo request messages as JSON text and reads the terminal's replies by member name. Each
 * request function writes only its own part and passes it to Document, which wraps it in the
 * common envelope and header. Replies are judged by their "Result" word: NexoReadStatusReply
 * decides whether following a transaction can stop, and NexoReadResponse turns the final text into
 * the card result. No state is kept here; the IDs, and the time stamps where a request has one,
 * come from the caller.
 */
#include "payments/nexo/NexoPayFrames.h"

#include <fmt/format.h>

#include <cmath>

#include "payments/JsonText.h"
#include "payments/ProviderCatalog.h"
#include "platform/Base64.h"
#include "platform/Text.h"

namespace kv {

using namespace jsontext;

namespace {

// Takes raw text only: a value already escaped would be escaped twice.
std::string Quoted(const std::string& AValue) {
    return "\"" + JsonEscape(AValue) + "\"";
}

// ARequest must already be a complete JSON value, since it is inserted as it stands, while the
// header's texts are quoted here. The two closing braces end SaleToPOIRequest and the document.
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
    // Each character yields one output byte, whatever its length in UTF-8. For "é", bytes C3 A9,
    // the lead byte C3 gives "?" and A9 is skipped.
    for (unsigned char c : AText) {
        if (c < 0x80)
            out += static_cast<char>(c);
        else if ((c & 0xC0) != 0x80)  // a lead byte; its continuation bytes add nothing
            out += '?';
    }
    return out;
}

}  // namespace

// The text is placed in the messages without quotes, so it has to be a valid JSON number.
std::string NexoAmount(std::int64_t ACents) {
    return FormatAmount2(ACents);
}

std::string NexoTimeStamp(TTimePoint ATime) {
    const std::tm tm = LocalTm(ATime);
    // The remainder keeps the sign of the count, so a time before the epoch gives a negative one;
    // adding 1000 below brings it back into 0 to 999, as -1 becomes 999.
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
    // One of the two is enough for the line to be written; it is left out only when both are
    // empty.
    if (!AUser.empty() || !APass.empty())
        block += "Authorization: Basic " + Base64Encode(AsciiOf(AUser + ":" + APass)) + "\r\n";
    return block;
}

std::string NexoPaymentRequest(const TNexoHeader& AHeader, const std::string& APaymentType,
                               const std::string& ACurrency, std::int64_t AAmount,
                               std::int64_t ATip, const std::string& ATimeStamp,
                               const std::string& ATransactionID) {
    std::string amounts =
        R"({"Currency":)" + Quoted(ACurrency) + ",\"RequestedAmount\":" + NexoAmount(AAmount);
    // The member appears only for a tip above zero; a plain payment passes 0.
    if (ATip > 0) amounts += ",\"TipAmount\":" + NexoAmount(ATip);
    amounts += "}";
    // In the last piece the three braces close SaleTransactionID, SaleData and the request itself;
    // the amounts object was closed above.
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

// Two service IDs are in play: the one in AHeader belongs to this query, and AFollowedServiceID
// names the earlier message being asked about. The sale ID is the same for both.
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

// A payment or reversal document holds this member once, in its header, so the search by name
// finds the right one.
std::string NexoServiceIdOf(const std::string& AMessage) {
    return JsonStrValue(AMessage, "ServiceID");
}

std::string NexoResultOf(const std::string& AReply) {
    return JsonStrValue(AReply, "Result");
}

TNexoDiagnosis NexoReadDiagnosis(const std::string& AReply) {
    TNexoDiagnosis out;
    out.Model = JsonStrValue(AReply, "TerminalModel");
    // The brand stands in when the reply names no model.
    if (out.Model.empty()) out.Model = JsonStrValue(AReply, "Brand");
    out.SerialNumber = JsonStrValue(AReply, "SerialNumber");
    out.SoftwareVersion = JsonStrValue(AReply, "SoftwareVersion");
    return out;
}

TNexoStatusReply NexoReadStatusReply(const std::string& AReply) {
    if (AReply.find("\"RepeatedMessageResponse\"") != std::string::npos)
        return TNexoStatusReply::Repeated;
    const std::string result = NexoResultOf(AReply);
    // A failure is as final as a success and ends the following too; a missing or different word
    // leaves the caller polling.
    if (result == "Success" || result == "Failure") return TNexoStatusReply::Final;
    return TNexoStatusReply::Other;
}

// Sorts the response three ways. "Success" is approved; "Failure" is declined (-6) when the
// condition is "Cancel" and an error (-99) otherwise; anything else has an unknown outcome. Failed
// and ErrorText are set only for "Failure", so the caller records no error text for an unknown
// outcome.
TNexoResponse NexoReadResponse(const std::string& AResponse) {
    TNexoResponse out;
    TPayResult& res = out.Result;
    res.RawResponse = AResponse;
    out.Condition = JsonStrValue(AResponse, "ErrorCondition");
    const std::string result = NexoResultOf(AResponse);
    if (result == "Success") {
        res.Result = kPayApproved;
        res.ErrorCode = 0;
        res.AuthID = JsonStrValue(AResponse, "AuthorizationCode");
        res.MaskedPAN = JsonStrValue(AResponse, "MaskedPan");
        res.CardScheme = JsonStrValue(AResponse, "Brand");
        res.ProviderRef = JsonStrValue(AResponse, "TerminalID");
        // Rounding matters because a decimal amount is seldom exact in binary: 19.99 * 100 gives
        // 1998.9999999999998, which a plain cast would cut to 1998 cents and not 1999. Without a
        // positive amount in the reply, Amount keeps its initial value.
        const double authorized = JsonFloatValue(AResponse, "AuthorizedAmount");
        // Rounded to the nearest cent, a half to the even neighbour.
        if (authorized > 0)
            res.Amount = static_cast<std::int64_t>(std::nearbyint(authorized * 100));
    } else if (result == "Failure") {
        const bool cancelled = out.Condition == "Cancel";
        res.Result = cancelled ? kPayDeclined : kPayError;
        res.ErrorCode = cancelled ? -6 : -99;
        out.Failed = true;
        out.ErrorText = out.Condition + " - " + JsonStrValue(AResponse, "AdditionalResponse");
    } else {
        // A final reply without its result cannot be read: the terminal may
        // have charged the card.
        res.Result = kPayError;
        res.ErrorCode = kPayOutcomeUnknown;
    }
    return out;
}

}  // namespace kv
