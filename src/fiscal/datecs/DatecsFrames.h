// Datecs fiscal printers: the records of the driver and the wire frames as
// pure functions (no I/O), so the byte layout can be checked on its own and
// shared with the fake printer of the tests.
//
// Request (host -> device), n = data length:
//   01 | LEN(4) = n+42 | SEQ | CMD(4) | DATA | 05 | BCC(4) | 03
// Reply (device -> host):
//   01 | LEN(4) = n+51 | SEQ | CMD(4) | DATA | 04 | S0..S7 | 05 | BCC(4) | 03
// Four-digit fields carry one nibble per byte (+30h); BCC is the sum of the
// bytes from LEN through the 05h postamble, modulo 10000h.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

enum class TDatecsConnType : std::uint8_t { dctSerial, dctTCP };

using TDatecsLogEvent = std::function<void(const std::string&)>;

enum class TDatecsVATClass : std::uint8_t { dvA, dvB, dvC, dvD, dvE, dvAlteTaxe, dvExempt };

enum class TDatecsPaymentType : std::uint8_t {
    dpCash,
    dpCard,
    dpCredit,
    dpMealVouchers,
    dpValueTickets,
    dpVoucher,
    dpModernPayment,
    dpCardCashAdvance,
    dpOtherMethods,
    dpForeignCurrency
};

enum class TDatecsReportType : std::uint8_t { drX, drZ };

struct TDatecsStatus {
    bool CoverOpen = false;
    bool GeneralError = false;
    bool PrinterFailure = false;
    bool NoClientDisplay = false;
    bool ClockNotSynced = false;
    bool Over24Hours = false;
    bool NonFiscalReceiptOpen = false;
    bool EJNearlyFull = false;
    bool FiscalReceiptOpen = false;
    bool EJFull = false;
    bool EndOfPaper = false;
    bool FMNotFoundOrDamaged = false;
    bool FMFull = false;
    bool FMLessThan60Reports = false;
    bool SerialAndFMNumSet = false;
    bool TaxNumberSet = false;
    bool DeviceFiscalized = false;
    bool FMFormatted = false;
    std::string RawBytes;  // the status bytes as received
};

struct TDatecsDiagInfo {
    bool Success = false;
    std::int32_t ErrorCode = 0;
    std::string Name;
    std::string FwRev;
    std::string FwDate;
    std::string FwTime;
    std::string SerialNumber;
    std::string FiscalNumber;
    std::string TaxNumber;
};

struct TDatecsReceiptResult {
    bool Success = false;
    std::int32_t ErrorCode = 0;
    std::int32_t SlipNumber = 0;
    std::int32_t DocNumber = 0;
    std::int32_t ZReportNum = 0;
    std::string ErrorMsg;
    double CashBalance = 0;
};

// Command 76: whether a fiscal receipt is open, the number of the open one or
// else of the last one closed, and, of the open one, its sale lines, total so
// far and what was paid (HasContent when the reply carried them).
struct TDatecsReceiptState {
    bool Open = false;
    std::int32_t Number = 0;
    bool HasContent = false;
    std::int32_t Items = 0;
    double Amount = 0;
    double Paid = 0;
};

struct TDatecsVATRates {
    double RateA = 0;
    double RateB = 0;
    double RateC = 0;
    double RateD = 0;
    double RateE = 0;
};

namespace datecs {

constexpr std::uint8_t kPreamble = 0x01;
constexpr std::uint8_t kSeparator = 0x04;
constexpr std::uint8_t kPostamble = 0x05;
constexpr std::uint8_t kTerminator = 0x03;
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kSyn = 0x16;
constexpr std::uint8_t kFirstSeq = 0x20;
// LEN must fit 16 bits: n + 42 <= FFFFh.
constexpr std::size_t kMaxDataLength = 65493;

using TStatusBytes = std::array<std::uint8_t, 8>;

struct TDatecsFrame {
    std::uint8_t Seq = 0;
    int Cmd = 0;
    std::string Data;
    std::string Status;  // 8 bytes in replies, empty in requests
};

// Four-digit field, most significant nibble first.
std::string EncodeNibbles(std::uint16_t value);
// Reads the low nibble of four bytes at offset; the caller guarantees the bytes exist.
std::uint16_t DecodeNibbles(std::string_view bytes, std::size_t offset);

// Request frame; throws std::length_error for data above kMaxDataLength bytes.
std::string BuildFrame(std::uint8_t seq, int cmd, std::string_view data);
// Reply frame as a device sends it.
std::string BuildReplyFrame(std::uint8_t seq, int cmd, std::string_view data,
                            const TStatusBytes& status);

// Validates a reply frame at the start of the buffer (preamble, LEN, separator,
// postamble, BCC); bytes after the frame are ignored.
bool ParseFrame(std::string_view buffer, TDatecsFrame& out);
// Validates a request frame at the start of the buffer.
bool ParseRequestFrame(std::string_view buffer, TDatecsFrame& out);

// Whole length a frame starting at buffer[0] (01h) announces through LEN, or 0
// while fewer than five bytes are there; replies and requests differ.
std::size_t ReplyFrameLength(std::string_view buffer);
std::size_t RequestFrameLength(std::string_view buffer);

TDatecsStatus DecodeStatus(std::string_view bytes);

// "01 30 3A": upper-case hex pairs separated by one space.
std::string BytesToHex(std::string_view bytes);

// Splits reply data at TAB. Every field the device sends is followed by a TAB,
// so the empty piece after the last TAB is not a field: "0\t" is one field and
// empty data none.
std::vector<std::string> SplitFields(std::string_view data, std::string_view separators = "\t");

// Joins fields, each followed by TAB.
std::string JoinFields(const std::vector<std::string>& fields);

}  // namespace datecs
}  // namespace kv
