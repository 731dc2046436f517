// Datecs card pinpads: the wire frames, the BER-TLV data they carry and the
// records read from them, as pure functions (no I/O), so the byte layout can
// be checked on its own against golden bytes.
//
// Wire format (both directions, numbers big-endian):
//   3E, command, status, length (2 bytes), data, checksum
// where the checksum is the XOR of every byte before it. Requests use command
// 3D (40 for the socket tunnel); replies carry the status in byte 2; frames
// the pinpad sends on its own have command 0E (status displays, transaction
// results) or 0F (socket tunnel) and the event code as first data byte.
// Transaction data travel as BER-TLV with one-byte lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv {

using TByteArray = std::vector<std::uint8_t>;

// --- frames ----------------------------------------------------------------

inline constexpr std::uint8_t kDatecsStx = 0x3E;
inline constexpr std::uint8_t kDatecsCmd = 0x3D;
inline constexpr std::uint8_t kDatecsCmdSocket = 0x40;
inline constexpr std::uint8_t kDatecsEvent = 0x0E;
inline constexpr std::uint8_t kDatecsSocketEvent = 0x0F;

std::uint8_t DatecsXor(const std::uint8_t* AData, size_t ASize);
// 3E, command, 00, length, data, checksum.
TByteArray DatecsBuildFrame(std::uint8_t ACommand, const TByteArray& AData);
// Any frame (reply or event) with the given byte 1 and byte 2.
TByteArray DatecsBuildReply(std::uint8_t ACommand, std::uint8_t AStatus, const TByteArray& AData);
// The two bytes at AAt as a big-endian number; the caller guarantees them.
std::uint16_t DatecsBe16(const TByteArray& AData, size_t AAt);

// --- TLV -------------------------------------------------------------------

// A tag below 100h is one byte, up to DFFFh two, from E000h three.
TByteArray TlvTagBytes(std::uint32_t ATag);
// Tag, one length byte, value: numbers as 4 bytes (the low 32 bits),
// texts as their bytes (at most 255).
void TlvAddInt(TByteArray& AOut, std::uint32_t ATag, std::int64_t AValue);
void TlvAddText(TByteArray& AOut, std::uint32_t ATag, const std::string& AText);
void TlvAddBytes(TByteArray& AOut, std::uint32_t ATag, const TByteArray& AValue);
// Looks for the tag among the elements of AData; each element is skipped by
// its own tag size (two bytes when the low five bits of its first byte are
// all ones, else one).
bool FindTLVBytes(const TByteArray& AData, std::uint32_t ATag, TByteArray& AValue);
// Big-endian value of any length; 0 when the tag is missing.
bool ParseTLVInt(const TByteArray& AData, std::uint32_t ATag, std::int64_t& AValue);
// The value's bytes as text (the pinpad's code page turned into UTF-8).
bool ParseTLVStr(const TByteArray& AData, std::uint32_t ATag, std::string& AValue);

// The pinpad's single-byte code page to UTF-8 and back (ASCII unchanged).
std::string DatecsAnsiToUtf8(const TByteArray& ABytes);
TByteArray DatecsUtf8ToAnsi(const std::string& AText);

// --- records ---------------------------------------------------------------

using TDatecsStatusMsg = std::uint8_t;

struct TTransactionResult {
    std::int32_t ErrorCode = -3;  // -3: no result yet; -6: declined
    std::uint8_t DeviceStatus = 0;
    std::int32_t Result = 0;  // 0 approved, 1 declined, others as the pinpad sends them
    std::string RRN;
    std::string AuthID;
    std::int64_t Amount = 0;
    std::int64_t STAN = 0;
    std::int32_t HostCode = 0;
    std::string MaskedPAN;
    std::string CardScheme;
    std::string Cardholder;
    std::string MerchantID;
    std::int64_t BatchNum = 0;
    std::int32_t Interface_ = 0;
    TByteArray RawTLV;
};

struct TPinpadInfo {
    std::string ModelName;
    std::string SerialNumber;
    std::string FirmwareVer;
    std::string TerminalID;
    std::uint8_t MenuType = 0;
};

struct TDatecsMenuInfo {
    std::string SerialNumber;
    std::string TerminalID;
    std::string MerchantID;
    std::string SoftVer;
    std::string CompDate;
    std::string CompTime;
    std::string AuthIP;
    std::uint16_t AuthPort = 0;
    std::string KeyLoadIP;
    std::uint16_t KeyLoadPort = 0;
    std::string TmsIP;
    std::uint16_t TmsPort = 0;
    std::string AuthNII;
    std::string KmcNII;
    std::uint8_t KeysState = 0;
    std::string KeysStateText;
};

struct TSocketEvent {
    std::uint8_t EventType = 0;
    std::uint8_t SocketID = 0;
    std::uint8_t SocketType = 0;
    std::uint8_t Address[4] = {0, 0, 0, 0};
    std::uint16_t Port = 0;
    std::uint16_t Timeout = 0;
};

// Text of a pinpad status code (status display events).
std::string DatecsStatusText(std::uint8_t ACode);
// Keys state of the menu information.
std::string DatecsKeysStateText(std::uint8_t AState);
// A transaction result event's data (after the event code).
TTransactionResult DatecsParseTransactionResult(const TByteArray& AEventData);
bool DatecsParsePinpadInfo(const TByteArray& AData, TPinpadInfo& AInfo);
bool DatecsParseMenuInfo(const TByteArray& AData, TDatecsMenuInfo& AInfo);

// Transaction types of the start-transaction command.
enum TDatecsTransType : std::uint8_t {
    dttPurchase = 1,
    dttPurchaseCashback = 2,
    dttAuthorization = 5,
    dttPurchaseCode = 6,
    dttVoidPurchase = 7,
    dttVoidAuthorization = 9,
    dttEndOfDay = 10,
    dttTestConnection = 14,
    dttTMSUpdate = 15,
};

// TLV tags of the protocol.
enum : std::uint32_t {
    tagAmount = 0x81,
    tagCashback = 0x9F04,
    tagTip = 0xDF63,
    tagRefRRN = 0xDF01,
    tagRefAuthID = 0xDF02,
    tagResult = 0xDF05,
    tagErrorCode = 0xDF06,
    tagHostRRN = 0xDF07,
    tagHostAuthID = 0xDF08,
    tagHostCode = 0xDF09,
    tagMaskedPAN = 0xDF0A,
    tagCardScheme = 0xDF00,
    tagInterface = 0xDF25,
    tagSTAN = 0x9F41,
};

}  // namespace kv
