// The Verifone ECR serial frames. A request is STX, a two-byte length (high
// byte first) of command and data, the command byte, ASCII data and an LRC,
// the XOR of length, command and data; there is no end byte. A reply is STX,
// the length L of command, status and data, the command, the status byte,
// L - 2 data bytes and an LRC (not checked). Pure functions: no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "payments/PaymentProvider.h"

namespace kv {

using TVerifoneBytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kVfSTX = 0x02;

// Command bytes.
inline constexpr std::uint8_t vfPurchase = '1';
inline constexpr std::uint8_t vfVoid = '2';
inline constexpr std::uint8_t vfSettlement = '3';
inline constexpr std::uint8_t vfStatus = '4';
inline constexpr std::uint8_t vfVoidLast = ':';
inline constexpr std::uint8_t vfSetDateTime = ';';
inline constexpr std::uint8_t vfGetDateTime = '<';
inline constexpr std::uint8_t vfTerminalInfo = '=';

// Money commands and the settlement wait long for the cardholder; the others
// are answered by the terminal alone.
bool VerifoneIsLongCommand(std::uint8_t ACmd);

// The XOR of every byte.
std::uint8_t VerifoneLrc(const std::uint8_t* AData, size_t ASize);
// STX, n + 1 high byte first, command, data, LRC: n + 5 bytes.
TVerifoneBytes VerifoneRequestFrame(std::uint8_t ACmd, const TVerifoneBytes& AData);

// Texts as ASCII bytes; characters above 127 become "?" (a UTF-8 sequence
// gives one "?" per byte).
TVerifoneBytes VerifoneAscii(std::string_view AText);

// The count of minor units in decimal, left-padded with "0" to 12 digits; a
// longer number is written whole.
std::string VerifoneAmount12(std::int64_t AAmount);
// "<amount12>" or "<amount12>|<tip12>" when the tip is given.
std::string VerifonePurchaseData(std::int64_t AAmount, std::optional<std::int64_t> ATip = {});
// "<amount12>|<rrn>|<authid>".
std::string VerifoneVoidData(std::int64_t AAmount, std::string_view ARRN, std::string_view AAuthID);

// The bytes a reply frame needs in all when ABytes begins with one (at least
// 5 bytes, STX first, L + 4 in all); 0 while it is incomplete.
size_t VerifoneCompleteFrameSize(const TVerifoneBytes& ABytes);

struct TVerifoneReply {
    bool Valid = false;
    std::uint8_t Cmd = 0;
    std::uint8_t Status = 0xFF;
    std::string Data;
};
// A frame is valid with at least 5 bytes, STX first and L + 4 bytes in all;
// the LRC and the command are not checked.
TVerifoneReply VerifoneParseReply(const TVerifoneBytes& AFrame);

// Gathers the reader's bytes into frames. Bytes are kept across reads until
// a frame is complete, so a reply split over the reader's turns arrives
// whole; bytes before an STX are dropped; what follows a complete frame stays
// for the next one.
class TVerifoneFrameGatherer {
public:
    void Add(const std::uint8_t* AData, size_t ASize);
    // The next complete frame, if one is gathered.
    std::optional<TVerifoneBytes> Take();
    size_t Pending() const { return FBuffer.size(); }

private:
    TVerifoneBytes FBuffer;
};

// Reply data split at "|", each field trimmed of blanks, at least AMinFields
// fields (missing trailing ones empty).
std::vector<std::string> VerifoneFields(std::string_view AData, size_t AMinFields);

// An approved money reply's data: RRN|AuthID|amount|masked PAN|scheme, each
// trimmed of blanks. No data: Result 2, ErrorCode -99.
TPayResult VerifoneFillResult(std::string_view AData);

// How a money operation or the settlement ends: the result and the one
// status text raised before it. AReply.Valid false is a failed exchange.
struct TVerifoneTransOutcome {
    TPayResult Result;
    std::string StatusText;
};
TVerifoneTransOutcome VerifoneTransOutcome(const TVerifoneReply& AReply);

// Fourteen digits: year (4), month, day, hour, minute, second (2 each).
std::string VerifoneDateTimeText(int AYear, int AMonth, int ADay, int AHour, int AMin, int ASec);

struct TVerifoneDateTime {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};
// The first 14 characters read as a date and time; empty when they are not
// digits or do not make a valid date and time.
std::optional<TVerifoneDateTime> VerifoneParseDateTime(std::string_view AText);

// Two upper-case hex digits ("05", "FF").
std::string VerifoneStatusHex(std::uint8_t AStatus);

}  // namespace kv
