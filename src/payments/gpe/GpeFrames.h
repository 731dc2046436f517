// The GPE message: STX, a 36-character ASCII header ("B001", terminal id,
// timestamp, "0000", data length and CRC-16/XMODEM of the data, both as four
// upper-case hex digits), the data (fields each preceded by FS and named by
// their first letter) and ETX. Header-only messages are confirmations (CRC
// field "A5A5") and the terminal's keep-alives (CRC field "0000"). Also the
// texts of response codes and the receipt text's log form. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

inline constexpr char kGpeSTX = 0x02;
inline constexpr char kGpeETX = 0x03;
inline constexpr char kGpeFS = 0x1C;
inline constexpr char kGpeGS = 0x1D;
inline constexpr size_t kGpeHeaderSize = 36;
inline constexpr const char* kGpeConfirmationCrc = "A5A5";
inline constexpr const char* kGpeKeepAliveCrc = "0000";

// CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final XOR.
std::uint16_t GpeCrc16(const std::string& AData);

// GS id GS name GS version GS "13.16", with "ECR00001", "Mirovantel" and
// "1.0" for empty values.
std::string GpeEcrId(const std::string& AEcrID, const std::string& AEcrName,
                     const std::string& AEcrVersion);
// FS "T" type, FS each field, FS "X" ECR identification.
std::string GpeRequestData(const std::string& AType, const std::vector<std::string>& AFields,
                           const std::string& AEcrId);
// The terminal id as the header carries it: padded with blanks or cut to 8.
std::string GpeHeaderTerminalId(const std::string& ATerminalId);
// "B001" + id + timestamp + "0000" + length + CRC of AData.
std::string GpeHeader(const std::string& ATerminalId, const std::string& ATimestamp,
                      const std::string& AData);
// A header-only message's header with the given CRC field.
std::string GpeEmptyHeader(const std::string& ATerminalId, const std::string& ATimestamp,
                           const std::string& ACrcField);
// STX + header + data + ETX.
std::string GpeMessage(const std::string& AHeader, const std::string& AData);
// "yyMMddHHmmss" of the local clock.
std::string GpeTimestampNow();

struct TGpeHeader {
    std::string TerminalId;  // characters 5 to 12, trimmed
    int DataLength = 0;      // characters 29 to 32 as hex (0 when not hex)
    std::string CrcField;    // characters 33 to 36
};
TGpeHeader GpeParseHeader(const std::string& AHeader);

// The non-empty fields between FS separators, in order.
std::vector<std::string> GpeSplitFields(const std::string& AData);
// The value (after the letter) of the first field whose first character is
// ALetter; empty when none.
std::string GpeGetFID(const std::vector<std::string>& AFields, char ALetter);

std::string GpeResponseText(const std::string& ACode);
// A response code that approves: a whole number from 0 to 10.
bool GpeApproved(const std::string& ACode);
// The receipt's "HOST RC" line, with the line after it (unless that is blank
// or a "---" rule); empty when the receipt has none.
std::string GpeHostRcLine(const std::string& AReceipt);
// The receipt text as log lines: layout codes as "[bold] "/"[centrat] "
// prefixes, placeholders resolved against the reply's fields.
std::vector<std::string> GpeFormatReceiptLines(const std::string& AReceipt,
                                               const std::vector<std::string>& AFields);

}  // namespace kv
