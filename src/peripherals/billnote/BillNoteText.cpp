/*
 * Builds strings for the bill-note printer from plain values, with no state kept between calls.
 * The text helpers return printable characters, while the raster helper returns a binary command
 * whose zero bytes are data, so its result must be handled by length and not as a C string.
 */
#include "peripherals/billnote/BillNoteText.h"

#include <cstddef>
#include <cstdio>

#include "platform/Regional.h"
#include "platform/Text.h"

namespace kv {

namespace {

std::string AtLeastSixDigits(int64_t value) {
    std::string s = std::to_string(value);
    if (s.size() < 6) s.insert(0, 6 - s.size(), '0');
    return s;
}

}  // namespace

std::string BillNoteTwoColumns(const std::string& left, const std::string& right, int width) {
    const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    const size_t rightLen = Utf8Length(right);
    std::string l = left;
    // With width 10, a ten-letter left text and "12.50" on the right, the left keeps 10 - 5 - 1 =
    // 4 letters and one blank follows.
    if (Utf8Length(l) + rightLen >= w) l = rightLen < w ? Utf8Prefix(l, w - rightLen - 1) : "";
    const size_t used = Utf8Length(l) + rightLen;
    // A right text that fills the width still gets its one blank, so that line comes out longer
    // than `width`.
    const size_t blanks = used < w ? w - used : 1;
    return l + std::string(blanks, ' ') + right;
}

std::string BillNoteMoney(double amount) {
    return FormatFixed(amount, 2, '.') + " lei";
}

std::string BillNoteStoreCode3(const std::string& text) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits += c;
    if (digits.empty()) digits = "0";
    if (digits.size() <= 3) return std::string(3 - digits.size(), '0') + digits;
    return digits.substr(digits.size() - 3);
}

std::string BillNoteOrderBarcodeText(int64_t orderId, int64_t orderNr, const std::string& storeNr) {
    const std::string part = AtLeastSixDigits(orderId) + AtLeastSixDigits(orderNr);
    int sum = 0;
    int weight = 3;
    for (auto it = part.rbegin(); it != part.rend(); ++it) {
        if (*it >= '0' && *it <= '9') sum += (*it - '0') * weight;
        weight = weight == 3 ? 1 : 3;
    }
    // Id 1 and number 2 give "000001000002" and the sum 2*3 + 1*3 = 9, so the check digit is 1;
    // the outer modulo turns 10 into 0.
    const int check = (10 - sum % 10) % 10;
    return BillNoteStoreCode3(storeNr) + part + static_cast<char>('0' + check);
}

std::string BillNoteBitmapToRaster(const uint8_t* rgb, int width, int height, int stride) {
    const int rowBytes = (width + 7) / 8;
    std::string out = {0x1D, 0x76, 0x30, 0x00};
    // Both sizes go low byte first: 576 dots are 72 bytes a row, sent as 0x48 0x00.
    out += static_cast<char>(rowBytes & 0xFF);
    out += static_cast<char>((rowBytes >> 8) & 0xFF);
    out += static_cast<char>(height & 0xFF);
    out += static_cast<char>((height >> 8) & 0xFF);
    for (int y = 0; y < height; ++y) {
        std::string row(static_cast<size_t>(rowBytes), '\0');
        const uint8_t* p = rgb + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x, p += 3)
            if ((p[0] + p[1] + p[2]) / 3.0 < 128) row[x / 8] |= static_cast<char>(0x80 >> (x % 8));
        out += row;
    }
    return out;
}

}  // namespace kv
