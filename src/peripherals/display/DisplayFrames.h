// Customer display (two rows of 20 characters): the protocol names, the
// folding of texts to the display's ASCII, the row functions and the byte
// frames of the eleven command sets. Pure functions, no I/O.
//
// Texts come in as UTF-8. Lengths, cuts and padding count UTF-16 code units,
// the unit the display rows were always measured in (a character outside the
// basic plane counts two and folds to two blanks).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

enum class TDisplayProtocol : uint8_t {
    cdEPSON,
    cdUTC,
    cdUTCEnhance,
    cdCD5220,
    cdLogic,
    cdAEDEX,
    cdDSP800,
    cdEMAX,
    cdADM788,
    cdLD220,
    cdRAW,
};
inline constexpr int kDisplayProtocolCount = 11;

enum class TDisplayAlign { daLeft, daCenter, daRight };

// Characters per display row.
inline constexpr int kDisplayWidth = 20;

// "EPSON ESC/POS" .. "RAW Text".
std::string DisplayProtocolToStr(TDisplayProtocol protocol);
// Compares `text` with the eleven names in order, ignoring letter case; blanks
// around the text count as characters. False when none matches.
bool TryParseDisplayProtocol(std::string_view text, TDisplayProtocol& protocol);

// UTF-8 <-> UTF-16; malformed UTF-8 and lone surrogates become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// One byte per UTF-16 code unit: printable ASCII as is, accented Latin
// letters as their bare letter, dashes, quotes and bullets as their ASCII
// look-alike, anything else (control characters too) as a blank.
std::vector<uint8_t> DisplayToAscii(std::string_view text);

// Row functions on widths in UTF-16 code units.
std::string PadOrCut(std::string_view text, int width);
std::string AlignInWidth(std::string_view text, TDisplayAlign align, int width);
std::string JoinLeftRight(std::string_view left, std::string_view right, int width);

// `DisplayToAscii` of the text, padded with blanks or cut to 20 bytes.
std::vector<uint8_t> ToDisplayRow(std::string_view text);
// The two rows in the protocol's frame (42 to 54 bytes).
std::vector<uint8_t> BuildTextFrame(TDisplayProtocol protocol, std::string_view line1,
                                    std::string_view line2);
// The protocol's clear command.
std::vector<uint8_t> ClearFrame(TDisplayProtocol protocol);
// 1F 24 col row, row kept to 1..2 and col to 1..20 (every protocol).
std::vector<uint8_t> CursorFrame(int row, int col);

// "1B 40", "1b,40-0d": tokens split at blanks, commas and hyphens, each read
// as hexadecimal; a token that is not a hexadecimal number gives 00; a value
// above FF throws std::out_of_range.
std::vector<uint8_t> HexStringToBytes(std::string_view hex);
// "1B 40 0D": upper-case pairs separated by single blanks; empty for none.
std::string BytesToHex(const std::vector<uint8_t>& bytes);

// Number texts of the screens with the given decimal separator: amounts with
// two decimals ("0.00"), quantities with up to three ("0.###"; a whole
// quantity as an integer).
std::string DisplayAmountText(double amount, char separator);
std::string DisplayQuantityText(double quantity, char separator);

}  // namespace kv
