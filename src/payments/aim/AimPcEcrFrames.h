// AIM pcECR terminals: outer frames, inner messages and TLV payloads, as
// pure functions (no I/O).
//
// Outer frame: 12h, LEN (2 bytes, inner length + 2), a check byte (LEN high
// XOR LEN low), the inner message, its CRC-16/ARC (high byte first).
// Inner message: class, byte 1, sequence, 0, 0, frame kind (1 data, 2 ACK,
// 5 keep-alive), the request kind (data and keep-alive frames), the TLV
// payload (data frames), 13h.
// TLV: 00 00, 16-bit tag, 00 00, 16-bit length, value; numbers big-endian.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "payments/PaymentProvider.h"
#include "platform/SerialPort.h"

namespace kv {

using TEcrBytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kEcrStart = 0x12;
inline constexpr std::uint8_t kEcrEnd = 0x13;
inline constexpr std::uint8_t kEcrClass = 0x0B;
inline constexpr std::uint8_t kEcrKindData = 1;
inline constexpr std::uint8_t kEcrKindAck = 2;
inline constexpr std::uint8_t kEcrKindKeepAlive = 5;
inline constexpr std::uint8_t kEcrRequestTransaction = 1;
inline constexpr std::uint8_t kEcrRequestState = 5;
inline constexpr int kEcrMinLength = 3;
inline constexpr int kEcrMaxLength = 8192;

// Tags.
inline constexpr std::uint16_t tagEcrOperation = 0xA000;
inline constexpr std::uint16_t tagEcrCrn = 0xA001;
inline constexpr std::uint16_t tagEcrAmount = 0xA002;
inline constexpr std::uint16_t tagEcrCurrency = 0xA003;
inline constexpr std::uint16_t tagEcrResult = 0xA004;
inline constexpr std::uint16_t tagEcrVoidFlag = 0xA005;
inline constexpr std::uint16_t tagEcrTitle = 0xA006;
inline constexpr std::uint16_t tagEcrMessage = 0xA007;
inline constexpr std::uint16_t tagEcrRaw = 0xA008;
inline constexpr std::uint16_t tagEcrResponseCode = 0xA00C;
inline constexpr std::uint16_t tagEcrDetails = 0xA00D;
inline constexpr std::uint16_t tagEcrRRN = 0xA009;
inline constexpr std::uint16_t tagEcrPan = 0xB00C;
inline constexpr std::uint16_t tagEcrReceipt = 0xB00E;
inline constexpr std::uint16_t tagEcrAuthID = 0xB00F;
inline constexpr std::uint16_t tagEcrMID = 0xB01A;
inline constexpr std::uint16_t tagEcrTID = 0xB01B;
inline constexpr std::uint16_t tagEcrAID = 0xB01E;
inline constexpr std::uint16_t tagEcrScheme = 0xB025;
inline constexpr std::uint16_t tagEcrStan = 0xB026;
inline constexpr std::uint16_t tagEcrBatch = 0xC001;

// 115200 8N1; read interval 50, read constant 100, write constant 3000.
TSerialSettings PcEcrLineSettings();

// CRC-16/ARC: polynomial 8005h reflected, initial 0, no final XOR.
std::uint16_t Crc16Arc(const std::uint8_t* AData, size_t ASize);

// Inner message -> outer frame.
TEcrBytes PcEcrOuterFrame(const TEcrBytes& AInner);
// A data frame's inner message.
TEcrBytes PcEcrDataInner(std::uint8_t ASeq, std::uint8_t ARequestKind, const TEcrBytes& APayload);
// The ACK of a received inner message (its bytes 0, 1 and 2 repeated).
TEcrBytes PcEcrAckInner(const TEcrBytes& AReceived);
TEcrBytes PcEcrKeepAliveInner();

// Outer-frame checks once its header and LEN bytes are in: the check byte
// and the length range. Empty when good, else the failure text.
std::string PcEcrHeaderError(std::uint8_t AHigh, std::uint8_t ALow, std::uint8_t ACheck);
// LEN bytes after the header -> the inner message; empty text when good.
std::string PcEcrBodyError(const TEcrBytes& ABody, TEcrBytes& AInner);

void PcEcrAddText(TEcrBytes& AOut, std::uint16_t ATag, const std::string& AText);
void PcEcrAddNumber(TEcrBytes& AOut, std::uint16_t ATag, std::uint64_t AValue, size_t AWidth);
// The first TLV with the tag, walking from the start; false when absent or
// the list is malformed before it (fewer than 8 bytes left, a zero byte that
// is not zero, a value running past the end).
bool FindTlv(const TEcrBytes& AList, std::uint16_t ATag, TEcrBytes& AValue);
std::string FindTlvText(const TEcrBytes& AList, std::uint16_t ATag);
// A number's big-endian bytes; false when absent or wider than 8 bytes.
bool FindTlvNumber(const TEcrBytes& AList, std::uint16_t ATag, std::int64_t& AValue);

// The currency as a number ("946" when empty or not a number).
std::uint32_t PcEcrCurrency(const std::string& ACurrencyCode);
TEcrBytes PcEcrGetStatePayload();
TEcrBytes PcEcrSalePayload(std::int64_t ACrn, std::int64_t AAmount, std::uint32_t ACurrency);
TEcrBytes PcEcrVoidPayload(std::int64_t ACrn, std::int64_t AAmount);
TEcrBytes PcEcrSettlePayload(std::int64_t ACrn);

// A payload of a received data frame (offset 7 up to the end marker).
TEcrBytes PcEcrPayloadOf(const TEcrBytes& AInner);

// A CRN from 8 random bytes: the top bit cleared (so no negation can
// overflow), 0 turned into 1.
std::int64_t PcEcrCrnFrom(const std::uint8_t ABytes[8]);

// The result of a final response; false when it carries no A004.
bool PcEcrToPayResult(const TEcrBytes& APayload, std::int64_t AAmount, TPayResult& AResult);

}  // namespace kv
