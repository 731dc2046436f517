// Viva Wallet terminals on the shop's network: the request bodies, paths and
// header lines as pure functions (no I/O), and the records read from the
// terminal's replies, so both can be checked against golden texts. Replies
// are read as text (JsonText.h): a member is found by its quoted name,
// whatever its depth.
#pragma once

#include <cstdint>
#include <string>

#include "payments/PaymentProvider.h"

namespace kv {

// Transaction bodies, one JSON object without blanks each.
std::string VivaTransactionBody(std::int64_t AAmount, int ATransactionTypeId);
std::string VivaTipBody(std::int64_t AAmount, std::int64_t ATip);

// The header lines of every request, whatever its verb: the content type,
// the bearer key and the merchant and terminal identifiers.
std::string VivaHeaderBlock(const std::string& AApiKey, const std::string& AMerchant,
                            const std::string& ATerminal);
// "/sessions/<id>", the id one path segment whatever it holds.
std::string VivaSessionPath(const std::string& ASessionId);

// The id of a session just made ("sessionId", else "id"); empty when the
// reply names none.
std::string VivaSessionIdOf(const std::string& AReply);
// A session's "status": "Pending" while it runs, then "Approved",
// "Declined" or another final word; empty when the reply has none.
std::string VivaSessionState(const std::string& AReply);
// A final session reply read into the card result: approved, declined, or
// an error (-99), whose outcome is unknown when the reply has no status.
TPayResult VivaReadSession(const std::string& AReply);

// What the terminal's information tells: model, serial number, software
// version and its clock's text ("dateTime", else "currentTime").
struct TVivaTerminalInfo {
    std::string Model;
    std::string SerialNumber;
    std::string SoftwareVersion;
    std::string DateTime;
};
TVivaTerminalInfo VivaReadTerminalInfo(const std::string& AReply);

}  // namespace kv
