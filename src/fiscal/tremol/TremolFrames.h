// Tremol fiscal printers: the wire frames as pure functions (no I/O) and the
// one table of command codes and field layouts the library layer uses.
//
// Host -> device (one command), n = data length:
//   02 | LEN = 20h+3+n | NBL = 20h+seq | CMD | DATA | CS1 CS2 | 0A
// DATA holds the fields separated by ";", texts in the printer's code page
// (CP1250). CS is the XOR of the bytes LEN..DATA, sent as two bytes: high
// nibble + 30h, low nibble + 30h. seq runs 0..5Fh and wraps.
//
// Before every command the host pings with 09; the device answers 40 (ready)
// or 41 (busy: ping again). Any other answer is an error.
//
// Device -> host, the answer to a command:
//   - an acknowledgement:  06 | NBL | STE1 | STE2 | CS1 CS2 | 0A
//     (CS over NBL, STE1, STE2); STE1 30h and STE2 30h mean done, anything
//     else is the device's error (TremolErrorText);
//   - a data answer, the same frame as the host's, with the command's fields;
//   - 15 (NAK): the device did not take the frame; the host sends it again;
//   - 0E (RETRY): still working; the host keeps waiting.
// Answers whose NBL or CMD is not the command's are late answers of an
// earlier command and are dropped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::tremol {

constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEtx = 0x0A;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kRetry = 0x0E;
constexpr std::uint8_t kPing = 0x09;
constexpr std::uint8_t kReady = 0x40;
constexpr std::uint8_t kBusy = 0x41;
constexpr std::uint8_t kSteOk = 0x30;
constexpr std::uint8_t kLenBase = 0x20;
constexpr std::uint8_t kSeqBase = 0x20;
constexpr std::uint8_t kSeqCount = 0x60;
// The most data one frame carries: LEN is one byte.
constexpr std::size_t kMaxData = 0xFF - kLenBase - 3;

// Command codes. Written after the maker's public protocol description for
// its Romanian models (command list and answer layouts); the field layouts
// are those of TTremolFP's calls (TremolFP.cpp), which send the fields in the
// order their arguments are listed there. This is the one place to correct a
// code.
enum TTremolCmd : std::uint8_t {
    tcReadStatus = 0x20,               // -> 7 status bytes
    tcReadVersion = 0x21,              // -> version text
    tcOpenNonFiscalReceipt = 0x2E,     // OperNum;OperPass;OptionNonFiscalPrintType
    tcCloseNonFiscalReceipt = 0x2F,    // -
    tcOpenReceipt = 0x30,              // OperNum;OperPass;OptionFiscalReceiptPrintType
    tcSellPLU = 0x31,                  // NamePLU;OptionVATClass;Price;Quantity;DiscAddP;DiscAddV;
                                       //   DiscNamed;Category;NamePLUextension;AdditionalNamePLU
    tcPrintDiscountOrAddition = 0x32,  // OptionType;OptionDisplay;DiscAddV;DiscAddP -> amount
    tcSubtotal = 0x33,                 // OptionPrinting;OptionDisplay;DiscAddV;DiscAddP -> subtotal
    tcStornoPLU = 0x34,                // as tcSellPLU
    tcPayment = 0x35,                  // OptionPaymentType;Amount;PaymentName
    tcPayExactSum = 0x36,              // OptionPaymentType;PaymentName
    tcPrintText = 0x37,                // Text
    tcCloseReceipt = 0x38,             // -
    tcCancelReceipt = 0x39,            // -
    tcReceivedOnAccountPaidOut = 0x3B,     // OperNum;OperPass;Amount;Text
    tcOpenSpecialDocumentReceipt = 0x3C,   // OperNum;OperPass;OptionCustomerReceiptPrintType;
                                           //   CustomerVATNum;InvRecipient;InvFree1..4;Address
    tcPrintDailyReport = 0x7D,             // OptionZeroing
    tcPrintBriefFMReportByDate = 0x7B,     // StartDate;EndDate (dd-mm-yyyy)
    tcReadFirstZReportNumFromDate = 0x73,  // DateFrom (dd-mm-yyyy) -> number
    tcReadLastZReportNumFromDate = 0x74,   // DateFrom (dd-mm-yyyy) -> number
    tcReadLastAndTotalReceiptNum = 0x71,   // -> LastReceiptNum;TotalReceiptCounter
    tcReadSerialNum = 0x60,                // -> serial number
    tcReadVATNum = 0x61,                   // -> VATNum;FMnum;OptionTypeVATregistration
    tcReadDateTime = 0x68,                 // -> dd-mm-yyyy hh:mm:ss
    tcSetDateTime = 0x48,                  // dd-mm-yyyy hh:mm:ss
    tcReadVATrates = 0x62,                 // -> VATrateA..E;AlteTaxeF
    tcProgVATrates = 0x42,                 // Password;VATrateA;VATrateB;VATrateC;VATrateD
    tcReadHeader = 0x69,                   // OptionHeaderLine -> OptionHeaderLine;HeaderText
    tcProgHeader = 0x49,                   // OptionHeaderLine;HeaderText
    tcStoreCurrentHeaderInFM = 0x4A,       // Password
    tcReadFooter = 0x6A,                   // OptionFooterLine -> OptionFooterLine;FooterText
    tcProgFooter = 0x4B,                   // OptionFooterLine;FooterText
    tcReadPayments = 0x64,                 // -> NamePaym0..NamePaym8
    tcProgPayment = 0x44,                  // OptionPaymentNum;Name;Rate
    tcSetFiscalNum = 0x41,                 // Password;VATNum;FMNum;OptionTypeVATregistration
    tcConfirmFiscalization = 0x43,         // Password
    tcLanPassword = 0x7E,                  // Password: first frame of a network session
    tcDirect = 0x7C,                       // '|': the raw command texts of DirectCommand
};

// Status bits of tcReadStatus: byte index (0..6) and bit (0..6); bit 7 of
// every status byte is always set.
enum TTremolStatusBit : std::uint8_t {
    tsFMReadOnly = 0x00,
    tsPrinterNotReadyOverheated = 0x02,
    tsIncorrectTime = 0x03,
    tsIncorrectDate = 0x04,
    tsRAMReset = 0x05,
    tsPrinterNotReadyNoPaper = 0x10,
    tsOpenedNonFiscalReceipt = 0x20,
    tsOpenedFiscalReceipt = 0x21,
    tsNoFMModule = 0x30,
    tsFMError = 0x31,
    tsFMFull = 0x32,
    tsFMNearFull = 0x33,
    tsFMFiscalized = 0x35,
    tsFMProduced = 0x36,
    tsMissingExternalDisplay = 0x40,
    tsBlockingAfter24Hours = 0x51,
    tsNearPaperEnd = 0x60,
    tsEJNearFull = 0x61,
    tsEJFull = 0x62,
};
constexpr int kStatusBytes = 7;
inline bool StatusBit(const std::string& status, TTremolStatusBit b) {
    const std::size_t i = static_cast<std::size_t>(b >> 4);
    return i < status.size() && (static_cast<std::uint8_t>(status[i]) >> (b & 0x0F) & 1) != 0;
}

struct TTremolFrame {
    std::uint8_t Nbl = 0;
    std::uint8_t Cmd = 0;
    std::string Data;
};

struct TTremolAck {
    std::uint8_t Nbl = 0;
    std::uint8_t Ste1 = kSteOk;
    std::uint8_t Ste2 = kSteOk;
};

// Two checksum bytes of the XOR of `bytes`.
std::string Checksum(std::string_view bytes);
// The frame for one command; throws std::length_error when the data does
// not fit one frame.
std::string BuildFrame(std::uint8_t nbl, std::uint8_t cmd, std::string_view data);
std::string BuildAck(const TTremolAck& ack);

// What the bytes at the front of `buf` are. Complete*: `size` bytes form it.
enum class TScan { NeedMore, Frame, Ack, Nak, Retry, Noise };
struct TScanResult {
    TScan Kind = TScan::NeedMore;
    std::size_t Size = 0;
};
TScanResult Scan(std::string_view buf);
// Parses a complete frame or acknowledgement (Scan's Size bytes); false on a
// bad checksum or a broken end byte.
bool ParseFrame(std::string_view bytes, TTremolFrame& out);
bool ParseAck(std::string_view bytes, TTremolAck& out);

std::vector<std::string> SplitFields(std::string_view data);
std::string JoinFields(const std::vector<std::string>& fields);

// The device's own wording of an error answer.
std::string TremolErrorText(std::uint8_t ste1, std::uint8_t ste2);

std::string HexBytes(std::string_view bytes);

}  // namespace kv::tremol
