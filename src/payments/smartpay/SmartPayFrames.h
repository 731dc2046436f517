// The SmartPay ECR Link packet: STX, a two-byte body length (high byte
// first), a body of tag-length-value fields with two-byte tags, ETX and a
// CRC-16 of the body. Requests carry the CRC high byte first; replies carry
// it low byte first. Pure functions: no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

using TSmartPayBytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kSpSTX = 0x02;
inline constexpr std::uint8_t kSpETX = 0x03;
inline constexpr std::uint8_t kSpEOT = 0x04;
inline constexpr std::uint8_t kSpENQ = 0x05;
inline constexpr std::uint8_t kSpACK = 0x06;
inline constexpr std::uint8_t kSpNAK = 0x15;

// Command codes (the value of tag A000).
inline constexpr std::uint8_t spGetInfo = 0x01;
inline constexpr std::uint8_t spSale = 0x02;
inline constexpr std::uint8_t spSettlement = 0x03;
inline constexpr std::uint8_t spVoid = 0x06;

struct TSmartPayTlv {
    std::uint16_t Tag = 0;
    TSmartPayBytes Value;
};
using TSmartPayTlvs = std::vector<TSmartPayTlv>;

TSmartPayTlv SmartPayTlv(std::uint16_t ATag, const std::string& AText);
TSmartPayTlv SmartPayTlvByte(std::uint16_t ATag, std::uint8_t AByte);

// CRC-16/UMTS: polynomial 0x8005, initial 0, no reflection, no final XOR.
std::uint16_t SmartPayCrc16(const std::uint8_t* AData, size_t ASize);
inline std::uint16_t SmartPayCrc16(const TSmartPayBytes& AData) {
    return SmartPayCrc16(AData.data(), AData.size());
}

// The TLVs in order (values longer than 255 bytes are never built).
TSmartPayBytes SmartPayBody(const TSmartPayTlvs& ATlvs);
// STX, LEN, body, ETX, CRC high byte, CRC low byte.
TSmartPayBytes SmartPayRequestPacket(const TSmartPayTlvs& ATlvs);
// The same with the CRC low byte first (the terminal's form; for fakes and
// tests). AWrongCrc flips the CRC.
TSmartPayBytes SmartPayReplyPacket(const TSmartPayBytes& ABody, bool AWrongCrc = false);

// SALE, SETTLEMENT or VOID as the first tag: A000 of one byte 2, 3 or 6.
bool SmartPayIsFinancial(const TSmartPayTlvs& ATlvs);

// "A000 COMANDA" and the other request tags; any other tag as four hex digits.
std::string SmartPayTagName(std::uint16_t ATag);
// "<name>=<value>; " for each TLV (the value as TlvValueText shows it).
std::string SmartPayTlvLogText(const TSmartPayTlvs& ATlvs);

// The reply body as lines "TTTT=value": A100, A112 and A116 as upper-case
// hex, the others as text. A field whose declared length runs past the end
// of the body is dropped.
std::vector<std::string> SmartPayReplyLines(const TSmartPayBytes& ABody);
// The text after "<tag>=" on the first line that begins with it (case
// ignored); empty when none does.
std::string SmartPayTagValue(const std::vector<std::string>& ALines, const std::string& ATag);

std::string SmartPayStatusText(int AStatus);
// The terminal did not take the command (statuses 4 and 5).
bool SmartPayCommandRejected(int AStatus);

// The amount in decimal, left-padded with "0" to 12 digits.
std::string SmartPayAmountField(std::int64_t AAmount);
// Seconds since 1970 followed by the sequence modulo 100 (two digits),
// left-padded with "0" to 12 characters, the last 12 kept when longer.
std::string SmartPayUID(std::int64_t AUnixSeconds, std::int32_t ASeq);
// The alphabetic code sent beside a numeric one ("RON" for unknown codes).
std::string SmartPayCurrencyAlpha(const std::string& ANumeric);
// The STAN of a void: its first 6 characters, left-padded with "0" to 6.
std::string SmartPayVoidStan(const std::string& AText);

}  // namespace kv
