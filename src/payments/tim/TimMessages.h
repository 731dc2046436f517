// The TIM terminal's JSON messages, built as text with the members in a
// fixed order and no blanks, and its replies read with the text getters.
// Also the client's WebSocket text frame, for fakes and tests that check
// the bytes on the wire. Pure functions: no I/O.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "payments/PaymentProvider.h"

namespace kv {

// `"requestType":"<type>","workstationID":"<id>","requestID":"<id>"`
// (without braces); the workstation id is escaped.
std::string TimCommonFields(std::string_view ARequestType, std::string_view AWorkstationID,
                            std::uint64_t ARequestID);
// The login with the point of sale's own name and version.
std::string TimLoginMessage(std::string_view AWorkstationID, std::uint64_t ARequestID);
// "logout", "diagnosis", "applicationInformation", "balance": the common
// members only.
std::string TimPlainMessage(std::string_view ARequestType, std::string_view AWorkstationID,
                            std::uint64_t ARequestID);
// A "purchase" or "reservation": the amount in minor units; the tip only when
// above 0; the currency's alphabetic code only when ACurrencyCode (numeric) is
// not empty ("RON" for a code the currency table does not list).
std::string TimTransactionMessage(std::string_view AWorkstationID, std::uint64_t ARequestID,
                                  std::string_view ATransactionType, std::int64_t AAmount,
                                  std::int64_t ATip, std::string_view ACurrencyCode);
// A "reversal" of the receipt number given (escaped).
std::string TimReversalMessage(std::string_view AWorkstationID, std::uint64_t ARequestID,
                               std::int64_t AAmount, std::string_view AOriginalReceipt);

// True when the message carries a "resultCode" member. Only such a message
// answers a request; the terminal's notifications carry none.
bool TimHasResultCode(std::string_view AMessage);

struct TTimTransactionOutcome {
    TPayResult Result;
    std::string Error;  // "TIM resultCode=<code>: <resultText>" when not approved
};
// resultCode 0: approved with the card's details (the amount only when it is
// a quoted whole number); 3: declined (1/-6); any other: error (2/-99).
TTimTransactionOutcome TimParseTransactionResult(std::string_view AReply);

// One masked text frame, final, as the client sends it: 0x81, the mask bit
// with a 7-bit, 16-bit or 64-bit length, the key, the payload XORed with it.
std::vector<std::uint8_t> TimClientTextFrame(std::string_view APayload,
                                             const std::array<std::uint8_t, 4>& AMaskKey);

}  // namespace kv
