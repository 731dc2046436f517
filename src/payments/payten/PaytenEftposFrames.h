// The ECR-EFTPOS serial protocol: frames of STX (two for transaction-type
// requests), ASCII text, ETX and an LRC over the text and the ETX; request
// texts with a fixed header and 18 fields separated by FS; final replies with
// a 36-character header and FS-separated fields; the hex TLV walk for the
// AID; the totals record and the version texts. Pure functions, no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "payments/PaymentProvider.h"

namespace kv {

inline constexpr std::uint8_t kPeeStx = 0x02;
inline constexpr std::uint8_t kPeeEtx = 0x03;
inline constexpr std::uint8_t kPeeAck = 0x06;
inline constexpr std::uint8_t kPeeNak = 0x15;
inline constexpr char kPeeFs = '\x1c';
inline constexpr std::size_t kPeeMaxFrame = 4096;
inline constexpr const char* kPeeInfoRequest = "000000000032";

// XOR of every text byte and the ETX.
std::uint8_t PeeLrc(const std::string& AText);
std::vector<std::uint8_t> PeeFrame(const std::string& AText, bool ADoubleStx);

// A transaction-type request ("01", "02", "10", "30", "32", "34"). AAmount 0
// leaves the amount field empty; ATxnNumber and AAuthID only for "10".
std::string PeeTransactionRequest(const std::string& AType, bool APrintReceipt,
                                  std::int64_t AAmount, const std::string& ACurrency,
                                  const std::string& ATxnNumber = {},
                                  const std::string& AAuthID = {});
// A version request: the command code and three FS.
std::string PeeVersionRequest(const std::string& ACode);
// The transaction number of a void: trimmed, its last six characters, or
// padded with leading zeros to six; empty when the text is empty.
std::string PeeVoidNumber(const std::string& ARRN);

// The value of a tag in hexadecimal TLV text, empty when absent or when the
// walk meets malformed text first.
std::string PeeFindTag(const std::string& ATlvHex, const std::string& ATag);

struct TPeeFinal {
    std::string Type, Flag, TxnNumber, Batch, Date, Time;
    std::vector<std::string> Fields;
    TPayResult Res;
    std::string DeclineText;  // for a declined reply: reason (flag, code), trimmed
};
// A final reply ("10"); false with AError for one under 36 characters.
bool PeeParseFinal(const std::string& AText, TPeeFinal& AOut, std::string& AError);

// One totals line from a "10" reply to "32"; empty when the reply does not
// carry one.
std::string PeeTotalsLine(const std::string& AText);

// The value after ALabel up to ANextLabel (or the end), trimmed.
std::string PeeVersionField(const std::string& AInfo, const std::string& ALabel,
                            const std::string& ANextLabel);

}  // namespace kv
