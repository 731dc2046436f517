// The pieces of a bill note's byte stream that need no drawing and no
// printer: two-column lines, money, the store code and the order barcode's
// digits, and the ESC/POS raster command of a picture. All pure.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

// Characters a line holds at normal size.
inline constexpr int kBillNoteLineChars = 48;

// One line of `width` characters: `left`, blanks (at least one), `right`.
// When both do not fit, `left` is cut to leave room for `right` and a blank
// (emptied when `right` alone fills the line); `right` is never cut. Lengths
// count characters of the UTF-8 texts.
std::string BillNoteTwoColumns(const std::string& left, const std::string& right,
                               int width = kBillNoteLineChars);
// Two decimals and a point whatever the regional settings, then " lei".
std::string BillNoteMoney(double amount);
// Three digits from the digits of `text`: none gives "000", fewer are padded
// with zeros in front, more keep the last three.
std::string BillNoteStoreCode3(const std::string& text);
// Store code, order id and order number (each at least six digits), then the
// check digit of the order part (weights 3, 1, ... from its right end).
std::string BillNoteOrderBarcodeText(int64_t orderId, int64_t orderNr, const std::string& storeNr);
// GS v 0 for a picture of 24-bit pixels (R, G, B a pixel, rows of `stride`
// bytes from the top): a dot is black when the mean of R, G and B is below
// 128; rows of (width + 7) / 8 bytes, the leftmost dot in the highest bit.
std::string BillNoteBitmapToRaster(const uint8_t* rgb, int width, int height, int stride);

// Dots a raster line of the bill-note printer holds.
inline constexpr int kBillNoteDots = 576;
// The pixel height of the header banner for a size name ("normal", "double",
// "triple", any letter case; anything else is normal).
int BillNoteBannerPixels(const std::string& sizeName);
// GS v 0 of `text` drawn black, centred on a white strip 576 dots wide and
// `pixelHeight` + 6 high, in the font named (fontconfig's substitute when it
// is not installed); an over-wide text starts at the left edge and is clipped.
std::string BillNoteTextBanner(const std::string& text, const std::string& fontName, bool bold,
                               int pixelHeight);
// GS v 0 of the picture file (BMP, JPEG, PNG or GIF) on white, stretched to
// 576 dots wide and its height in proportion (a half to the even number, at
// least 1); empty when there is no path, no file or no picture in it.
std::string BillNoteLogoRaster(const std::string& path);

}  // namespace kv
