// myPOS terminals on the shop's network (their small REST interface): the
// request bodies and header lines as pure functions (no I/O), and the
// records read from the terminal's replies, so both can be checked against
// golden texts. Replies are read as text (JsonText.h): a member is found by
// its quoted name, whatever its depth.
#pragma once

#include <cstdint>
#include <string>

#include "payments/PaymentProvider.h"

namespace kv {

// Request bodies, one JSON object without blanks each. Texts are escaped.
std::string MyPosPurchaseBody(std::int64_t AAmount);
std::string MyPosPurchaseTipBody(std::int64_t AAmount, std::int64_t ATip);
std::string MyPosPurchaseCashbackBody(std::int64_t AAmount, std::int64_t ACashback);
std::string MyPosAuthorizationBody(std::int64_t AAmount);
std::string MyPosVoidBody(std::int64_t AAmount, const std::string& ARRN,
                          const std::string& AAuthID);
// The confirmation of a final result, and the end of day's body.
std::string MyPosConfirmBody();
std::string MyPosEndOfDayBody();

// The header lines of a request: the key, after the content type on a POST.
std::string MyPosHeaderBlock(const std::string& AVerb, const std::string& AApiKey);

// A payment's "status": "PENDING" while it runs, then "APPROVED",
// "DECLINED" or another final word; empty when the reply has none.
std::string MyPosPaymentState(const std::string& AReply);
// A final payment result read into the card result: approved, declined, or
// an error (-99), whose outcome is unknown when the reply has no status.
TPayResult MyPosReadResult(const std::string& AReply);
// A void's answer: approved (with its references) when its status is
// "APPROVED", declined otherwise.
TPayResult MyPosReadVoid(const std::string& AReply);

// What the terminal's information tells, with its clock's text
// ("dateTime", else "currentTime").
struct TMyPosTerminalInfo {
    std::string Model;
    std::string SerialNumber;
    std::string FirmwareVersion;
    std::string TerminalId;
    std::string DateTime;
};
TMyPosTerminalInfo MyPosReadTerminalInfo(const std::string& AReply);

}  // namespace kv
