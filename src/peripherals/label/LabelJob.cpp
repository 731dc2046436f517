/*
 * Turns the texts of a product label into the bytes a label printer reads. PrepareLabelTexts folds
 * and cuts the texts, then the TSPL, ZPL or EPL builder places them at fixed dot positions, each
 * value escaped for its language. The finished text job is converted to Latin-1 as the last step.
 * BuildTpclJob instead frames a raster it is handed. The helpers for dots, padding and EAN-13
 * modules serve the drawn labels too.
 */
#include "peripherals/label/LabelJob.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "kitchen/KitchenPrinter.h"
#include "platform/CodePageConverter.h"
#include "platform/Regional.h"
#include "platform/Text.h"

namespace kv {

std::string LabelMmText(double value) {
    return FormatFixed(value, 1, '.');
}

namespace {

// A control character inside a field would start a printer command of its
// own: every one becomes a blank.
std::string BlankControls(std::string text) {
    // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative there
    // and turn into blanks.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return text;
}

// Text inside a TSPL string: the double quote is written as \["].
std::string TsplField(const std::string& text) {
    std::string out;
    for (char c : BlankControls(text)) {
        if (c == '"')
            out += "\\[\"]";
        else
            out += c;
    }
    return out;
}

// Text inside an EPL string: the double quote and the backslash take a
// backslash (a trailing backslash would otherwise swallow the closing quote).
std::string EplField(const std::string& text) {
    std::string out;
    for (char c : BlankControls(text)) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// A ZPL field ("^FD...^FS"). The caret and the tilde start commands, so a
// text holding one goes through ^FH, where "_" introduces a hex byte: then
// ^, ~ and _ itself are written as _5E, _7E and _5F. Other texts are sent as
// they are.
std::string ZplField(const std::string& text) {
    const std::string clean = BlankControls(text);
    // Without ^FH an underscore is an ordinary character, so "A_B" needs no change. "A_B^C"
    // becomes ^FH^FDA_5FB_5EC^FS; if its underscore stayed bare, the printer would read the two
    // characters after it as a hex byte.
    if (clean.find_first_of("^~") == std::string::npos) return "^FD" + clean + "^FS";
    std::string out = "^FH^FD";
    for (char c : clean) {
        if (c == '^')
            out += "_5E";
        else if (c == '~')
            out += "_7E";
        else if (c == '_')
            out += "_5F";
        else
            out += c;
    }
    return out + "^FS";
}

// Applied by every job builder here, so a zero or negative quantity never reaches the printer.
int AtLeastOne(int quantity) {
    return quantity < 1 ? 1 : quantity;
}

}  // namespace

std::string LabelFoldDiacritics(const std::string& text) {
    // The kitchen's fold covers the same letters in both forms.
    return KitchenFoldDiacritics(text);
}

std::string JoinNonEmpty(const std::vector<std::string>& texts, const std::string& separator) {
    std::string out;
    for (const std::string& t : texts) {
        const std::string trimmed = Trim(t);
        if (trimmed.empty()) continue;
        // The separator goes in only once something has been written, so skipped texts leave no
        // gap: "10:30", " " and "Ana" give "10:30   Ana" with three blanks between.
        if (!out.empty()) out += separator;
        out += trimmed;
    }
    return out;
}

std::string ZeroPad(int64_t number, int width) {
    std::string s = std::to_string(number);
    // 300 at width 4 gives "0300"; 12345 stays "12345".
    if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
    return s;
}

int MmToDots(int dpi, double mm) {
    // 24 mm at 203 dpi is 191.8 and gives 192.
    return static_cast<int>(std::nearbyint(mm / 25.4 * dpi));
}

bool IsAllDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Ean13Modules(const std::string& code) {
    // Past this check every character is a digit, so the table lookups below stay within 0 to 9.
    if (code.size() != 13 || !IsAllDigits(code)) return {};
    // Set A (odd parity); set C is its complement and set B set C reversed.
    static const char* const kSetA[10] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                                          "0110001", "0101111", "0111011", "0110111", "0001011"};
    // Which of digits 2 to 7 take set B, by the first digit.
    static const char* const kParity[10] = {"AAAAAA", "AABABB", "AABBAB", "AABBBA", "ABAABB",
                                            "ABBAAB", "ABBBAA", "ABABAB", "ABABBA", "ABBABA"};
    // Works on a copy of the set A pattern: digit 4 is 0100011 in A and 1011100 in C.
    auto setC = [](int d) {
        std::string s = kSetA[d];
        for (char& c : s) c = c == '0' ? '1' : '0';
        return s;
    };
    std::string out = "101";
    // The first digit has no bars of its own; it shows only in the mix of sets A and B over the
    // next six. With a leading 5 the mix is ABBAAB, so the third digit uses B: a 4 there is its C
    // pattern read backwards, 0011101.
    const char* parity = kParity[code[0] - '0'];
    for (int i = 1; i <= 6; ++i) {
        const int d = code[i] - '0';
        if (parity[i - 1] == 'A') {
            out += kSetA[d];
        } else {
            std::string c = setC(d);
            out.append(c.rbegin(), c.rend());
        }
    }
    // The total is 3 + 42 + 5 + 42 + 3 = 95 modules: start guard, six digits, centre guard, six
    // digits, end guard.
    out += "01010";
    for (int i = 7; i <= 12; ++i) out += setC(code[i] - '0');
    out += "101";
    return out;
}

TLabelTexts PrepareLabelTexts(const std::string& productName, const std::string& priceText,
                              const std::string& barcode, const TLabelExtraInfo& extra) {
    TLabelTexts t;
    // Folding comes before the cut, so the limit counts the characters that will be printed.
    t.Name = Utf8Prefix(LabelFoldDiacritics(productName), kLabelNameChars);
    t.Info = LabelFoldDiacritics(
        JoinNonEmpty({extra.DateTimeText, extra.OrderText, extra.Username}, "   "));
    t.ShopName = LabelFoldDiacritics(extra.ShopName);
    t.Price = LabelFoldDiacritics(priceText);
    t.WorkpointLine = LabelFoldDiacritics(extra.WorkpointLine);
    t.WorkpointPhone = LabelFoldDiacritics(extra.WorkpointPhone);
    // Passed on untouched; the drawn label trims it and checks its digits itself.
    t.Barcode = barcode;
    return t;
}

// Meant for a whole text job: the commands are ASCII and pass unchanged. A raster must not go
// through here, as its bytes are not text.
std::string LabelLatin1Bytes(const std::string& text) {
    TCodePageOptions options;
    options.WholeUtf8Characters = true;
    return ConvertCodePage("ISO-8859-1", "UTF-8", text, options);
}

std::string BuildTsplLabel(const TLabelTexts& t, int quantity, double gapMm) {
    std::string s;
    s += "SIZE 100.0 mm, 30.0 mm\n";
    s += "GAP " + LabelMmText(gapMm) + " mm, 0 mm\n";
    s += "DIRECTION 1\n";
    // Clears the printer's image buffer, so it has to come before the first TEXT; PRINT comes
    // last.
    s += "CLS\n";
    // `at` holds the position and the quoted font; the rest is common to all lines, as in TEXT
    // 20,44,"5",0,1,1,"Paine". Empty optional texts are left out, while name and price are written
    // even when empty.
    auto text = [&](const char* at, const std::string& value, bool optional = true) {
        if (optional && value.empty()) return;
        s += std::string("TEXT ") + at + ",0,1,1,\"" + TsplField(value) + "\"\n";
    };
    text("20,4,\"2\"", t.ShopName);
    text("20,24,\"1\"", t.Info);
    text("20,44,\"5\"", t.Name, false);
    text("20,104,\"4\"", t.Price, false);
    text("20,142,\"1\"", t.WorkpointLine);
    text("20,160,\"1\"", t.WorkpointPhone);
    if (!t.Barcode.empty())
        s += "BARCODE 20,180,\"EAN13\",50,1,0,2,2,\"" + TsplField(t.Barcode) + "\"\n";
    s += "PRINT " + std::to_string(AtLeastOne(quantity)) + ",1\n";
    return LabelLatin1Bytes(s);
}

std::string BuildZplLabel(const TLabelTexts& t, int quantity) {
    // Everything up to ^XZ is one label format, so ^PQ has to stay inside it. The width and length
    // are in dots; no gap is sent.
    std::string s = "^XA\n^PW800\n^LL240\n";
    auto text = [&](const char* at, const std::string& value, bool optional = true) {
        if (optional && value.empty()) return;
        s += std::string(at) + ZplField(value) + "\n";
    };
    text("^FO20,4^A0N,18,18", t.ShopName);
    text("^FO20,24^A0N,16,16", t.Info);
    text("^FO20,44^A0N,40,40", t.Name, false);
    text("^FO20,104^A0N,32,32", t.Price, false);
    text("^FO20,142^A0N,16,16", t.WorkpointLine);
    text("^FO20,160^A0N,16,16", t.WorkpointPhone);
    text("^FO20,180^BY2^BEN,50,Y,N", t.Barcode);
    s += "^PQ" + std::to_string(AtLeastOne(quantity)) + "\n^XZ\n";
    return LabelLatin1Bytes(s);
}

std::string BuildEplLabel(const TLabelTexts& t, int quantity, double gapMm) {
    std::string s =
        "N\nq800\nQ240," + std::to_string(static_cast<int>(std::lround(gapMm * 8))) + "\n";
    auto text = [&](const char* at, const std::string& value, bool optional = true) {
        if (optional && value.empty()) return;
        s += std::string(at) + ",N,\"" + EplField(value) + "\"\n";
    };
    text("A20,4,0,1,1,1", t.ShopName);
    text("A20,24,0,1,1,1", t.Info);
    text("A20,44,0,3,2,2", t.Name, false);
    text("A20,104,0,3,1,1", t.Price, false);
    text("A20,142,0,1,1,1", t.WorkpointLine);
    text("A20,160,0,1,1,1", t.WorkpointPhone);
    if (!t.Barcode.empty()) s += "B20,180,0,E30,2,2,50,B,\"" + EplField(t.Barcode) + "\"\n";
    s += "P" + std::to_string(AtLeastOne(quantity)) + "\n";
    return LabelLatin1Bytes(s);
}

std::string BuildTpclJob(const std::string& raster, int widthDots, int heightDots, int quantity,
                         double gapMm) {
    // The pitch from one label to the next is in tenths of a millimetre: a 2 mm gap gives (2 + 30)
    // * 10 = 320, so the command is {D0320,1000,0300|}.
    const int pitch = static_cast<int>(std::lround((gapMm + 30) * 10));
    std::string s =
        "{D" + ZeroPad(pitch, 4) + "," + ZeroPad(1000, 4) + "," + ZeroPad(300, 4) + "|}";
    s += "{C|}";
    s += "{SG;0000,0000," + ZeroPad(widthDots, 4) + "," + ZeroPad(heightDots, 4) + ",1,";
    // Raw bytes, zeros included, with no length of their own: the raster must hold exactly
    // widthDots / 8 * heightDots bytes, 24000 for 800 x 240, or the printer misreads where the
    // commands resume.
    s += raster;
    s += "|}";
    s += "{XS;I," + ZeroPad(AtLeastOne(quantity), 4) + ",0000C3100|}";
    return s;
}

std::string BuildTextLabelBytes(TLabelPrinterProtocol protocol, const std::string& productName,
                                const std::string& priceText, const std::string& barcode,
                                const TLabelExtraInfo& extra, int quantity, double gapMm) {
    // One preparation serves all three languages, so they print the same texts. ZPL is the one
    // that ignores gapMm.
    const TLabelTexts t = PrepareLabelTexts(productName, priceText, barcode, extra);
    switch (protocol) {
        case TLabelPrinterProtocol::lppZPL:
            return BuildZplLabel(t, quantity);
        case TLabelPrinterProtocol::lppEPL:
            return BuildEplLabel(t, quantity, gapMm);
        case TLabelPrinterProtocol::lppTSPL:
            return BuildTsplLabel(t, quantity, gapMm);
        default:
            throw std::invalid_argument("TPCL labels are drawn, not written as text");
    }
}

}  // namespace kv
