/*
 * Joins the JSON texts sent to a myPOS terminal and picks single members out of its replies by
 * name. The payment and void bodies open with the same amount member and fix the currency to RON;
 * what sets them apart is the transactionType and the extra members. On the way back the status
 * word is read first, and both result readers choose their outcome from that word alone. Nothing
 * is kept between calls.
 */
#include "payments/mypos/MyPosPayFrames.h"

#include "payments/JsonText.h"

namespace kv {

using namespace jsontext;

namespace {

// The amount goes out as a bare whole number, with no decimal point put in: 1250 gives
// "amount":1250.
std::string AmountMember(std::int64_t AAmount) {
    return "\"amount\":" + std::to_string(AAmount);
}

}  // namespace

std::string MyPosPurchaseBody(std::int64_t AAmount) {
    return "{" + AmountMember(AAmount) + R"(,"currency":"RON","transactionType":"PURCHASE"})";
}

// The tip travels beside the amount and is not added to it; the type stays PURCHASE, so the tip
// member alone marks the difference.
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
    // Both references are escaped because they come from the caller: a quote inside one would
    // otherwise end the JSON string early.
    return "{" + AmountMember(AAmount) + ",\"rrn\":\"" + JsonEscape(ARRN) + "\",\"authId\":\"" +
           JsonEscape(AAuthID) + R"(","currency":"RON","transactionType":"VOID"})";
}

std::string MyPosConfirmBody() {
    return R"({"confirmed":true})";
}

std::string MyPosEndOfDayBody() {
    return "{}";
}

std::string MyPosHeaderBlock(const std::string& AVerb, const std::string& AApiKey) {
    // Each line brings its own CRLF, so the block can be joined to other header lines as it is.
    return AVerb == "POST" ? "Content-Type: application/json\r\nX-API-Key: " + AApiKey + "\r\n"
                           : "X-API-Key: " + AApiKey + "\r\n";
}

std::string MyPosPaymentState(const std::string& AReply) {
    return JsonStrValue(AReply, "status");
}

// Expects a final reply: a "PENDING" one would come out as error -99, like any other unlisted
// word. The references, amount and card data are copied before the status is judged, so a declined
// payment carries them too.
TPayResult MyPosReadResult(const std::string& AReply) {
    const std::string state = MyPosPaymentState(AReply);
    TPayResult res;
    res.RawResponse = AReply;
    res.RRN = JsonStrValue(AReply, "rrn");
    res.AuthID = JsonStrValue(AReply, "authId");
    res.Amount = JsonIntValue(AReply, "amount");
    res.MaskedPAN = JsonStrValue(AReply, "maskedPan");
    res.CardScheme = JsonStrValue(AReply, "cardScheme");
    res.ProviderRef = JsonStrValue(AReply, "transactionId");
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
    return res;
}

TPayResult MyPosReadVoid(const std::string& AReply) {
    TPayResult res;
    res.RawResponse = AReply;
    if (MyPosPaymentState(AReply) == "APPROVED") {
        res.Result = kPayApproved;
        res.ErrorCode = 0;
        res.RRN = JsonStrValue(AReply, "rrn");
        res.AuthID = JsonStrValue(AReply, "authId");
    } else {
        res.Result = kPayDeclined;
        res.ErrorCode = -6;
    }
    return res;
}

TMyPosTerminalInfo MyPosReadTerminalInfo(const std::string& AReply) {
    TMyPosTerminalInfo out;
    out.Model = JsonStrValue(AReply, "model");
    out.SerialNumber = JsonStrValue(AReply, "serialNumber");
    out.FirmwareVersion = JsonStrValue(AReply, "firmwareVersion");
    out.TerminalId = JsonStrValue(AReply, "terminalId");
    out.DateTime = JsonStrValue(AReply, "dateTime");
    if (out.DateTime.empty()) out.DateTime = JsonStrValue(AReply, "currentTime");
    return out;
}

}  // namespace kv
