// myPOS K300 terminals: IPP packets and their key=value text, as pure
// functions (no I/O), so the layout can be checked against golden bytes.
//
// Packet (both directions): a 2-byte big-endian total length that counts
// itself, then a body of text lines each ended by CR LF. A request body opens
// with PROTOCOL, VERSION, METHOD, SID and LANG, then the method's own fields;
// a reply body is key=value lines, of which STAGE=5 marks the final one.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "payments/PaymentProvider.h"

namespace kv {

using TIppBytes = std::vector<std::uint8_t>;
using TIppLines = std::vector<std::string>;

inline constexpr int kIppMinLength = 2;
inline constexpr int kIppMaxLength = 65000;

// The message id: tick count, counter, counter XOR A5A5, counter + 1000h and
// the 64-bit product of the counter and a second tick count, in lower-case
// hex groups of at least 8, 4, 4, 4 and 12 digits.
std::string MyPosK300Sid(std::int32_t ACounter, std::uint32_t ATick, std::uint64_t ATick2);

// The request body: the five opening lines, then AExtra; every line ends with CR LF.
std::string MyPosK300Body(const std::string& AMethod, const std::string& ASid,
                          const TIppLines& AExtra);
// Length prefix + body.
TIppBytes MyPosK300Packet(const std::string& ABody);

// Reply body -> its lines: CR LF and LF both end a line, every line is
// trimmed and blank lines are dropped.
TIppLines MyPosK300Lines(const std::string& ABody);
// The value of the first line that starts with AKey and "=" (key compared
// without regard to case); empty when there is none.
std::string MyPosK300Field(const TIppLines& ALines, const std::string& AKey);
// AKey's value, or AOther's when that one is empty.
std::string MyPosK300Field(const TIppLines& ALines, const std::string& AKey,
                           const std::string& AOther);

// "12.34" for 1234 minor units.
std::string MyPosK300Amount(std::int64_t ACents);
// A decimal amount text in minor units, rounded; false when it is no number.
bool MyPosK300ParseAmount(const std::string& AText, std::int64_t& ACents);

// The extra fields of the money methods and of the end-of-day names.
TIppLines MyPosK300PurchaseFields(std::int64_t ACents, const std::string& ACurrency);
TIppLines MyPosK300RefundFields(std::int64_t ACents, const std::string& ACurrency,
                                const std::string& AOrigTranId, const std::string& AOrigStan);
TIppLines MyPosK300EodFields(const std::string& ACurrency);
// The end-of-day names, tried in this order.
const std::vector<std::string>& MyPosK300EodMethods();

// The decline text of a STATUS when the reply gives none.
std::string MyPosK300DeclineText(const std::string& AStatus);

// The outcome of a final reply: approved when STATUS is 0 and APPROVAL 00,
// else declined with its reason. AMerchantID is the last merchant id known
// (replaced by the reply's own when it carries one); ATerminalID the cached
// terminal id.
TPayResult MyPosK300Result(const TIppLines& AReply, std::int64_t ARequestedCents,
                           std::string& AMerchantID, const std::string& ATerminalID);

}  // namespace kv
