// Product labels (100 x 30 mm at 8 dots per millimetre) in the four printer
// languages the shop's label printers speak: the job bytes only, no I/O. The
// text languages (TSPL, ZPL, EPL) are built here whole; the TPCL job is a
// picture, so this file gives its command frame around a raster the caller
// draws. Every function is pure and re-entrant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

// Millimetres with one decimal and a point, whatever the locale.
std::string LabelMmText(double value);

enum class TLabelPrinterProtocol { lppTSPL = 0, lppZPL = 1, lppEPL = 2, lppTPCL = 3 };

struct TLabelExtraInfo {
    std::string DateTimeText;
    std::string OrderText;
    std::string Username;
    std::string ShopName;
    std::string WorkpointLine;
    std::string WorkpointPhone;
};

// The label's fixed size in dots, and the printer's resolution.
inline constexpr int kLabelDpi = 203;
inline constexpr int kLabelWidthDots = 800;
inline constexpr int kLabelHeightDots = 240;
// How many characters of the product name a label holds.
inline constexpr int kLabelNameChars = 32;

// Romanian diacritics (comma-below and cedilla forms) as plain letters.
std::string LabelFoldDiacritics(const std::string& text);
// The texts trimmed, the empty ones skipped, the rest joined by `separator`.
std::string JoinNonEmpty(const std::vector<std::string>& texts, const std::string& separator);
// `number` in decimal with zeros in front up to `width` (never cut).
std::string ZeroPad(int64_t number, int width);
// Millimetres at `dpi` as whole dots (a half to the even number).
int MmToDots(int dpi, double mm);
bool IsAllDigits(const std::string& text);
// The 95 modules ("0"/"1") of an EAN-13 code, empty unless it has exactly 13
// characters. The check digit is neither computed nor checked: the printer
// draws what the shop's nomenclature holds.
std::string Ean13Modules(const std::string& code);

// The texts of one label after the common preparation (folded, name cut),
// shared by the four languages and the drawn label.
struct TLabelTexts {
    std::string ShopName;
    std::string Info;
    std::string Name;
    std::string Price;
    std::string WorkpointLine;
    std::string WorkpointPhone;
    std::string Barcode;
};
TLabelTexts PrepareLabelTexts(const std::string& productName, const std::string& priceText,
                              const std::string& barcode, const TLabelExtraInfo& extra);

// UTF-8 text as one byte per character: code points up to 255 as their code,
// any other as "?".
std::string LabelLatin1Bytes(const std::string& text);

std::string BuildTsplLabel(const TLabelTexts& texts, int quantity, double gapMm);
std::string BuildZplLabel(const TLabelTexts& texts, int quantity);
std::string BuildEplLabel(const TLabelTexts& texts, int quantity, double gapMm);

// The TPCL job around a 1-bit raster of `widthDots` x `heightDots` (rows from
// the top, widthDots / 8 bytes a row, the leftmost dot in the highest bit).
std::string BuildTpclJob(const std::string& raster, int widthDots, int heightDots, int quantity,
                         double gapMm);

// The job for a text language (TSPL, ZPL, EPL). A quantity below 1 prints one
// label. TPCL raises std::invalid_argument: its label is drawn.
std::string BuildTextLabelBytes(TLabelPrinterProtocol protocol, const std::string& productName,
                                const std::string& priceText, const std::string& barcode,
                                const TLabelExtraInfo& extra, int quantity, double gapMm);

}  // namespace kv
