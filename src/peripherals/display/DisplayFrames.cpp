/*
 * Turns UTF-8 text into the bytes of a two-row display. BuildTextFrame passes both lines through
 * ToDisplayRow and DisplayToAscii, which decode to UTF-16 and fold each unit to one byte, then
 * sets the two 20-byte rows between the command bytes of the chosen protocol. The functions that
 * pad, align and join also work on UTF-16 but return UTF-8, so their result can serve as a line.
 * Apart from constant tables there is no shared state, and no order of calls is needed.
 */
#include "peripherals/display/DisplayFrames.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "platform/Regional.h"
#include "platform/Text.h"

namespace kv {
namespace {

// The order must match TDisplayProtocol, because the index is cast to the enum and back. A missing
// entry would still compile and leave a null pointer at the end. The names are also what the
// settings store, so changing one makes a saved display with the old name unreadable.
constexpr std::array<const char*, kDisplayProtocolCount> kProtocolNames = {
    "EPSON ESC/POS", "UTC Standard", "UTC Enhanced", "CD5220", "Logic Control", "AEDEX",
    "DSP-800",       "EMAX",         "ADM788",       "LD220",  "RAW Text",
};

bool InRange(char16_t c, char16_t lo, char16_t hi) {
    return c >= lo && c <= hi;
}

// Gives exactly one byte per unit, so folding leaves the number of columns unchanged. Both the
// cedilla and the comma forms are listed for S and T (0x015E and 0x0218 give 'S'), since texts
// come with either. Surrogates match none of the tests and reach the final blank, which is why a
// character outside the basic plane takes two blanks.
uint8_t FoldUnit(char16_t c) {
    if (InRange(c, 0x20, 0x7E)) return static_cast<uint8_t>(c);
    if (c == 0x00B7 || c == 0x2022) return '.';
    if (InRange(c, 0xC0, 0xC5) || c == 0x0102) return 'A';
    if (InRange(c, 0xE0, 0xE5) || c == 0x0103) return 'a';
    if (c == 0xC7 || c == 0x0106) return 'C';
    if (c == 0xE7 || c == 0x0107) return 'c';
    if (c == 0xD0 || c == 0x0110) return 'D';
    if (c == 0xF0 || c == 0x0111) return 'd';
    if (InRange(c, 0xC8, 0xCB) || c == 0x20AC) return 'E';
    if (InRange(c, 0xE8, 0xEB)) return 'e';
    if (InRange(c, 0xCC, 0xCF)) return 'I';
    if (InRange(c, 0xEC, 0xEF)) return 'i';
    if (c == 0x0141) return 'L';
    if (c == 0x0142) return 'l';
    if (c == 0xD1) return 'N';
    if (c == 0xF1) return 'n';
    if (InRange(c, 0xD2, 0xD6) || c == 0xD8) return 'O';
    if (InRange(c, 0xF2, 0xF6) || c == 0xF8) return 'o';
    if (c == 0x015E || c == 0x0160 || c == 0x0218) return 'S';
    if (c == 0xDF || c == 0x015F || c == 0x0161 || c == 0x0219) return 's';
    if (c == 0x0162 || c == 0x0164 || c == 0x021A) return 'T';
    if (c == 0x0163 || c == 0x0165 || c == 0x021B) return 't';
    if (InRange(c, 0xD9, 0xDC)) return 'U';
    if (InRange(c, 0xF9, 0xFC)) return 'u';
    if (c == 0xDD) return 'Y';
    if (c == 0xFD || c == 0xFF) return 'y';
    if (c == 0x0179 || c == 0x017D) return 'Z';
    if (c == 0x017A || c == 0x017E) return 'z';
    if (c == 0x2013 || c == 0x2014 || c == 0x2212) return '-';
    if (InRange(c, 0x2018, 0x201B)) return 0x27;
    if (InRange(c, 0x201C, 0x201F)) return 0x22;
    return 0x20;
}

std::u16string PadOrCut16(std::u16string s, int width) {
    // A negative width counts as 0; cast directly to size_t it would become a huge length and the
    // padding would fail.
    const size_t w = static_cast<size_t>(std::max(0, width));
    if (s.size() < w)
        s.append(w - s.size(), u' ');
    else
        s.resize(w);
    return s;
}

void Append(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes) {
    out.insert(out.end(), bytes);
}

void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::string DisplayProtocolToStr(TDisplayProtocol protocol) {
    const auto i = static_cast<size_t>(protocol);
    // A value cast from outside the enum gives an empty text instead of reading past the table.
    return i < kProtocolNames.size() ? kProtocolNames[i] : "";
}

bool TryParseDisplayProtocol(std::string_view text, TDisplayProtocol& protocol) {
    for (size_t i = 0; i < kProtocolNames.size(); ++i) {
        if (SameIgnoringCase(text, kProtocolNames[i])) {
            // Written on a match alone, so after a false return the caller's variable still has
            // its old value.
            protocol = static_cast<TDisplayProtocol>(i);
            return true;
        }
    }
    return false;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Enough for the whole result: a sequence of one to three bytes gives one unit and one of four
    // bytes gives two.
    out.reserve(text.size());
    size_t i = 0;
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    while (i < text.size()) {
        const uint8_t b = byte(i);
        // These defaults describe a bad byte: one U+FFFD, one byte consumed. A stray continuation
        // byte (0x80 to 0xBF) fits none of the lead patterns below and keeps them.
        char32_t cp = 0xFFFD;
        size_t len = 1;
        size_t need = 0;
        char32_t min = 0;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            // `need` is the number of continuation bytes and `min` the smallest code point that
            // requires this length. For E2 82 AC, need is 2 and cp goes from 0x02 to 0x82 to
            // 0x20AC.
            need = 1, cp = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            need = 2, cp = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            need = 3, cp = b & 0x07, min = 0x10000;
        }
        if (need > 0) {
            bool ok = true;
            for (size_t k = 1; ok && k <= need; ++k) {
                if (i + k >= text.size() || (byte(i + k) & 0xC0) != 0x80)
                    ok = false;
                else
                    cp = (cp << 6) | (byte(i + k) & 0x3F);
            }
            // Refuses overlong forms (C0 80 decodes to 0, below 0x80), surrogates and values above
            // 0x10FFFF. On failure len stays 1, so decoding resumes at the very next byte: a text
            // ending in the cut sequence E2 82 yields two U+FFFD, one per byte.
            if (ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
                len = need + 1;
            } else {
                cp = 0xFFFD;
            }
        }
        if (cp >= 0x10000) {
            // The 20 bits left are split in two halves of 10. For 0x1F600 the remainder is 0xF600,
            // giving the pair D83D DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += len;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // A high surrogate is joined with the next unit only if that one is a low surrogate; the
        // bounds test must come before text[i + 1]. Cutting a row can split a pair, and the half
        // left over then comes out as U+FFFD in the branch below.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

std::vector<uint8_t> DisplayToAscii(std::string_view text) {
    const std::u16string units = Utf8ToUtf16(text);
    std::vector<uint8_t> out;
    out.reserve(units.size());
    for (char16_t c : units) out.push_back(FoldUnit(c));
    return out;
}

std::string PadOrCut(std::string_view text, int width) {
    return Utf16ToUtf8(PadOrCut16(Utf8ToUtf16(text), width));
}

std::string AlignInWidth(std::string_view text, TDisplayAlign align, int width) {
    std::u16string s = Utf8ToUtf16(text);
    const size_t w = static_cast<size_t>(std::max(0, width));
    // Text that fills or exceeds the width loses its end whatever the alignment. Returning here
    // also keeps the subtraction for the gap from wrapping below zero.
    if (s.size() >= w) return Utf16ToUtf8(s.substr(0, w));
    const size_t gap = w - s.size();
    switch (align) {
        case TDisplayAlign::daLeft:
            return Utf16ToUtf8(PadOrCut16(s, width));
        case TDisplayAlign::daCenter:
            // An odd gap puts the extra blank on the right: 15 units in a width of 20 get 2 blanks
            // before and 3 after.
            return Utf16ToUtf8(std::u16string(gap / 2, u' ') + s +
                               std::u16string(gap - gap / 2, u' '));
        case TDisplayAlign::daRight:
            break;
    }
    return Utf16ToUtf8(std::u16string(gap, u' ') + s);
}

std::string JoinLeftRight(std::string_view left, std::string_view right, int width) {
    const std::u16string l = Utf8ToUtf16(left);
    const std::u16string r = Utf8ToUtf16(right);
    const size_t w = static_cast<size_t>(std::max(0, width));
    // Strictly less, so at least one blank separates the two texts. When the lengths add up to
    // exactly w, the left text gives up its last unit for that blank.
    if (l.size() + r.size() < w) {
        return Utf16ToUtf8(l + std::u16string(w - l.size() - r.size(), u' ') + r);
    }
    // The right text has priority and the left one is shortened. With width 20, 15 units on the
    // left and 8 on the right, keep is 11, and 11 + 1 + 8 makes 20. The signed type lets the
    // result go below zero before it is raised to 0, when the right text alone fills the row; the
    // joined text is then cut at the end.
    const long keep = std::max<long>(0, static_cast<long>(w) - static_cast<long>(r.size()) - 1);
    std::u16string joined = l.substr(0, static_cast<size_t>(keep)) + u' ' + r;
    if (joined.size() > w) joined.resize(w);
    return Utf16ToUtf8(joined);
}

std::vector<uint8_t> ToDisplayRow(std::string_view text) {
    std::vector<uint8_t> row = DisplayToAscii(text);
    // Resizing after the fold counts bytes that stand for one column each, so the row is exactly
    // 20 bytes even for an empty text.
    row.resize(kDisplayWidth, 0x20);
    return row;
}

std::vector<uint8_t> BuildTextFrame(TDisplayProtocol protocol, std::string_view line1,
                                    std::string_view line2) {
    const std::vector<uint8_t> r1 = ToDisplayRow(line1);
    const std::vector<uint8_t> r2 = ToDisplayRow(line2);
    std::vector<uint8_t> f;
    // The longest frame is cdUTCEnhance: 7 + 20 + 7 + 20 = 54 bytes. The shortest, such as cdUTC,
    // have 42.
    f.reserve(54);
    switch (protocol) {
        // The comma expressions run from left to right, so the bytes are added in the order
        // written. The four bytes between the rows equal CursorFrame(2, 1), column before row.
        case TDisplayProtocol::cdEPSON:
            Append(f, {0x1F, 0x01, 0x0C}), Append(f, r1), Append(f, {0x1F, 0x24, 0x01, 0x02}),
                Append(f, r2);
            break;
        case TDisplayProtocol::cdUTC:
            Append(f, {0x01}), Append(f, r1), Append(f, {0x02}), Append(f, r2);
            break;
        case TDisplayProtocol::cdUTCEnhance:
            Append(f, {0x1B, 0x5B, 0x31, 0x3B, 0x31, 0x48, 0x0C}), Append(f, r1);
            Append(f, {0x1B, 0x5B, 0x32, 0x3B, 0x31, 0x48, 0x0D}), Append(f, r2);
            break;
        case TDisplayProtocol::cdCD5220:
            Append(f, {0x1B, 0x51, 0x41}), Append(f, r1), Append(f, {0x0D, 0x1B, 0x51, 0x42});
            Append(f, r2), Append(f, {0x0D});
            break;
        case TDisplayProtocol::cdLogic:
            Append(f, {0x0C}), Append(f, r1), Append(f, {0x0A}), Append(f, r2);
            break;
        case TDisplayProtocol::cdAEDEX:
            Append(f, {0x21, 0x23, 0x31}), Append(f, r1), Append(f, {0x21, 0x23, 0x32}),
                Append(f, r2);
            break;
        case TDisplayProtocol::cdDSP800:
            Append(f, {0x1B, 0x61}), Append(f, r1), Append(f, {0x1B, 0x62}), Append(f, r2);
            break;
        case TDisplayProtocol::cdEMAX:
            Append(f, {0x1B, 0xFE, 0x01}), Append(f, r1), Append(f, {0x1B, 0xFE, 0xC0}),
                Append(f, r2);
            break;
        case TDisplayProtocol::cdADM788:
            Append(f, {0x1E}), Append(f, r1), Append(f, {0x0D, 0x0A}), Append(f, r2);
            break;
        case TDisplayProtocol::cdLD220:
            Append(f, {0x1B, 0x0C}), Append(f, r1), Append(f, {0x1B, 0x0A}), Append(f, r2);
            break;
        case TDisplayProtocol::cdRAW:
            Append(f, r1), Append(f, {0x0D, 0x0A}), Append(f, r2);
            break;
    }
    return f;
}

// For cdEPSON, cdLogic and cdLD220 these are the same bytes that open their text frame. The
// protocols without a case of their own share the default pair.
std::vector<uint8_t> ClearFrame(TDisplayProtocol protocol) {
    switch (protocol) {
        case TDisplayProtocol::cdEPSON:
            return {0x1F, 0x01, 0x0C};
        case TDisplayProtocol::cdCD5220:
        case TDisplayProtocol::cdLogic:
            return {0x0C};
        case TDisplayProtocol::cdLD220:
            return {0x1B, 0x0C};
        default:
            return {0x1B, 0x40};
    }
}

std::vector<uint8_t> CursorFrame(int row, int col) {
    // Out-of-range positions are moved to the nearest edge, not refused: row 5, column 25 gives 1F
    // 24 14 02. The column goes out first although it is the second parameter.
    row = std::clamp(row, 1, 2);
    col = std::clamp(col, 1, kDisplayWidth);
    return {0x1F, 0x24, static_cast<uint8_t>(col), static_cast<uint8_t>(row)};
}

std::vector<uint8_t> HexStringToBytes(std::string_view hex) {
    std::vector<uint8_t> out;
    const std::string text = Trim(hex);
    size_t start = 0;
    // The `<=` lets an empty text or one ending in a separator make a last pass with an empty
    // token, which is skipped. The last token sets start to size + 1, and that ends the loop.
    while (start <= text.size()) {
        size_t end = text.find_first_of(" ,-", start);
        if (end == std::string::npos) end = text.size();
        const std::string token = Trim(std::string_view(text).substr(start, end - start));
        start = end + 1;
        if (token.empty()) continue;
        // Any character that is not a hexadecimal digit makes the whole token
        // unreadable (00); a readable one above FF is refused outright.
        unsigned long long value = 0;
        // Sixteen hexadecimal digits fill 64 bits, so a longer token could overflow value. Its
        // digits are still scanned, but the value is not used.
        bool readable = token.size() <= 16;
        for (char c : token) {
            const int d = (c >= '0' && c <= '9')   ? c - '0'
                          : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                   : -1;
            if (d < 0) {
                readable = false;
                break;
            }
            value = value * 16 + static_cast<unsigned>(d);
        }
        if (!readable) {
            // Too many digits for any number but still all digits: out of range.
            if (token.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
                throw std::out_of_range("Valoare hexazecimala in afara intervalului: " + token);
            }
            out.push_back(0);
            continue;
        }
        if (value > 0xFF)
            throw std::out_of_range("Valoare hexazecimala in afara intervalului: " + token);
        out.push_back(static_cast<uint8_t>(value));
    }
    return out;
}

std::string BytesToHex(const std::vector<uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out += ' ';
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

std::string DisplayAmountText(double amount, char separator) {
    // Rounded as every printed amount is, once, on its decimal digits.
    return FormatFixed(amount, 2, separator);
}

std::string DisplayQuantityText(double quantity, char separator) {
    return FormatDecimal(quantity, 3, separator);
}

}  // namespace kv
