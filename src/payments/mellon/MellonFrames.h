// The Mellon ECR message: "ECR" + "01" + "01" + a body of fields separated by
// '/'. Over TCP it travels as its length (two bytes, high first) and the
// text; over a serial line the start symbol "RCE" comes first and the text
// ends with CR LF, counted in the length. Replies have the same shape, their
// start symbol "RCE" or "LEM". Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

inline constexpr const char* kMellonSender = "ECR";
inline constexpr int kMellonMinText = 7;
inline constexpr int kMellonMaxText = 4096;
inline constexpr const char* kMellonEchoBody = "X/Test connection from ECR to POS";

// "ECR0101" + body, with CR LF after it over a serial line.
std::string MellonText(const std::string& ABody, bool ASerial);
// The start symbol of the sender code: its first three characters reversed.
std::string MellonStartSymbol(const std::string& ASender = kMellonSender);
// The two length bytes, high byte first.
std::vector<std::uint8_t> MellonLength(std::size_t ALength);
// TCP: length bytes and text, sent in one write.
std::vector<std::uint8_t> MellonTcpFrame(const std::string& AText);

// "%s/S%.6d/F%d:%s:2/D%s/R1/H1/T%d/G000/M00000".
std::string MellonTransactionBody(char AType, int ASession, std::int64_t AAmount,
                                  const std::string& ACurrency, const std::string& ADateTime,
                                  int AReceiptCounter);
// A session number from 100000 to 999999, never APrevious.
int MellonNextSession(int APrevious);

// A length a reply may carry.
bool MellonLengthPlausible(int ALength);

struct TMellonReply {
    std::string Direction;  // the first three characters of the text
    std::string Payload;    // from the eighth character, trailing blanks and controls removed
};
TMellonReply MellonParseReply(const std::string& AText);

// What a reply payload says, before the adapter acts on it.
enum class TMellonReplyKind {
    Busy,        // "E" with "999"
    EmptyBatch,  // "E" with "888"
    Error,       // "E" with any other code
    Result,      // "R" with a processing code in field 2
    Malformed,   // "R" without one
    Other,       // empty, or field 0 neither "E" nor "R"
};
struct TMellonResult {
    TMellonReplyKind Kind = TMellonReplyKind::Other;
    std::string Code;  // the processing code ("00" approved)
    // From the details of an approved result with at least 11 items.
    std::string CardScheme, MaskedPAN, RRN, ReceiptNumber, AuthID;
};
TMellonResult MellonParseResult(const std::string& APayload);
// The decline reason of a processing code other than "00".
std::string MellonDeclineReason(const std::string& ACode);

}  // namespace kv
