/*
 * Builds the JSON bodies, header lines and paths sent to the terminal and reads its replies into
 * result records. The readers look members up by name in the reply text, and some try a second
 * name when the first gives nothing. VivaSessionState decides which way VivaReadSession goes, so
 * polling and the final result judge the same word.
 */
#include "payments/viva/VivaPayFrames.h"

#include <fmt/format.h>

#include "payments/JsonText.h"
#include "payments/TerminalHttp.h"

namespace kv {

using namespace jsontext;

namespace {

// A member's text, or the other one's when it is empty.
std::string StrOr(const std::string& AReply, const char* AFirst, const char* ASecond) {
    std::string v = JsonStrValue(AReply, AFirst);
    return v.empty() ? JsonStrValue(AReply, ASecond) : v;
}

// Shared by approved and declined sessions, so a refusal keeps its card details too. The amount is
// the one in the reply, not the one requested.
TPayResult FillResult(const std::string& AReply, bool AApproved) {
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

}  // namespace

std::string VivaTransactionBody(std::int64_t AAmount, int ATransactionTypeId) {
    // Doubled braces are fmt's escape for single ones: 1250 with type 2 gives
    // {"amount":1250,"currencyCode":"RON","transactionTypeId":2}.
    return fmt::format(R"({{"amount":{},"currencyCode":"RON","transactionTypeId":{}}})", AAmount,
                       ATransactionTypeId);
}

std::string VivaTipBody(std::int64_t AAmount, std::int64_t ATip) {
    return fmt::format(
        R"({{"amount":{},"tipAmount":{},"currencyCode":"RON","transactionTypeId":0}})", AAmount,
        ATip);
}

std::string VivaHeaderBlock(const std::string& AApiKey, const std::string& AMerchant,
                            const std::string& ATerminal) {
    // Each line, the last included, ends in CR LF, so the block is made of whole header lines.
    return "Content-Type: application/json\r\nAuthorization: Bearer " + AApiKey +
           "\r\nX-Viva-Merchant-Id: " + AMerchant + "\r\nX-Viva-Terminal-Id: " + ATerminal + "\r\n";
}

std::string VivaSessionPath(const std::string& ASessionId) {
    return "/sessions/" + PathSegment(ASessionId);
}

std::string VivaSessionIdOf(const std::string& AReply) {
    return StrOr(AReply, "sessionId", "id");
}

std::string VivaSessionState(const std::string& AReply) {
    return JsonStrValue(AReply, "status");
}

TPayResult VivaReadSession(const std::string& AReply) {
    const std::string state = VivaSessionState(AReply);
    // The words are compared exactly, case included. Any other non-empty state gives -99 and no
    // card details, only the raw reply.
    if (state == "Approved") return FillResult(AReply, true);
    if (state == "Declined") return FillResult(AReply, false);
    TPayResult res;
    res.Result = kPayError;
    // A final reply without its status cannot be read: the card may have
    // been charged.
    res.ErrorCode = state.empty() ? kPayOutcomeUnknown : -99;
    res.RawResponse = AReply;
    return res;
}

TVivaTerminalInfo VivaReadTerminalInfo(const std::string& AReply) {
    TVivaTerminalInfo out;
    out.Model = JsonStrValue(AReply, "model");
    out.SerialNumber = JsonStrValue(AReply, "serialNumber");
    out.SoftwareVersion = JsonStrValue(AReply, "softwareVersion");
    // When both names give nothing the text stays empty, which GetDateTime takes as a terminal
    // without a clock.
    out.DateTime = StrOr(AReply, "dateTime", "currentTime");
    return out;
}

}  // namespace kv
