// OderoPOS devices: the command bodies as pure functions (no I/O), the
// records read from the device's replies, and a failed transfer in the words
// of the device's own software, so all of them can be checked against golden
// texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/HttpClient.h"

namespace kv {

// A device's reply: accepted only when it is a JSON object whose "success"
// is a JSON Boolean. Extras: the value itself when it is a string, the
// compact JSON text of any other value, empty when missing.
struct TOderoReply {
    bool Accepted = false;
    bool Success = false;
    std::string Extras;
};
TOderoReply OderoParseReply(const std::string& AReply);

// Command bodies, one JSON object without blanks each.
std::string OderoPaymentBody(const std::string& ARequestId, std::int64_t AAmount,
                             const std::int64_t* ACashback, bool APrintReceipts,
                             const std::string& ACurrencyCode);
std::string OderoVoidBody(const std::string& ARequestId, const std::string& AReceiptNo);
std::string OderoSettlementBody(const std::string& ARequestId);

// The references of an approved payment, read from its extras when they are
// a JSON object (or a string holding one); a member that is not a string
// gives its JSON text, a missing or null one nothing.
struct TOderoApproval {
    std::string RRN;            // "rrn"
    std::string AuthID;         // "approvalCode"
    std::string ReceiptNumber;  // "receiptNumber"
};
TOderoApproval OderoReadApproval(const std::string& AExtras);

// What a settlement's extras tell, each member only when it is there (a
// null one as an empty text); the count of settled transactions only when
// "items" is an array.
struct TOderoSettlement {
    std::optional<std::string> TerminalId;
    std::optional<std::string> BatchNumber;
    std::optional<std::string> TransactionDate;
    std::string TransactionTime;  // read with the date
    std::optional<std::size_t> Items;
};
TOderoSettlement OderoReadSettlement(const std::string& AExtras);

// A transfer that failed (ATransfer.Success false), in the words of the
// device's own software: the stage it failed at, the address or path, and
// the OS error (a time-out as ETIMEDOUT and a stop as ECANCELED when the OS
// gave none).
std::string OderoTransportText(const THttpResult& ATransfer, const std::string& AHost, int APort,
                               const std::string& APath);

}  // namespace kv
