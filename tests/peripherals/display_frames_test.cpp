/*
 * Holds the display's frame builders and text helpers to literal expected values, with no port or
 * device involved. A text frame is built from two rows, each folded to one byte per character and
 * exactly 20 wide, with the protocol's control bytes around them. The remaining tests take the
 * helpers one at a time: clear and cursor commands, protocol names, folding, row layout, number
 * texts and hex parsing. They share no state, so their order does not matter.
 */
#include "peripherals/display/DisplayFrames.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kv {
namespace {

// Joins the parts in the order given, so each expected frame can show its control bytes as
// literals around the shared rows.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Every protocol's text frame, byte for byte: a name with a Romanian letter on
// row 1 (folded to ASCII, padded to 20) and a 25-character line on row 2 (cut
// to its first 20).
TEST(DisplayFrames, TextFrameOfEveryProtocol) {
    const std::string line2 = "ABCDEFGHIJKLMNOPQRSTUVWXY";
    // Six letters and 14 blanks fill the 20 columns; Ș becomes the single byte 53.
    const std::vector<uint8_t> r1 =
        Concat({{0x53, 0x74, 0x65, 0x66, 0x61, 0x6E}, std::vector<uint8_t>(14, 0x20)});
    const std::vector<uint8_t> r2(line2.begin(), line2.begin() + 20);
    struct TCase {
        TDisplayProtocol Protocol;
        std::vector<uint8_t> Frame;
        size_t Length;
    };
    using P = TDisplayProtocol;
    const TCase cases[] = {
        {P::cdEPSON, Concat({{0x1F, 0x01, 0x0C}, r1, {0x1F, 0x24, 0x01, 0x02}, r2}), 47},
        {P::cdUTC, Concat({{0x01}, r1, {0x02}, r2}), 42},
        {P::cdUTCEnhance,
         Concat({{0x1B, 0x5B, 0x31, 0x3B, 0x31, 0x48, 0x0C},
                 r1,
                 {0x1B, 0x5B, 0x32, 0x3B, 0x31, 0x48, 0x0D},
                 r2}),
         54},
        {P::cdCD5220, Concat({{0x1B, 0x51, 0x41}, r1, {0x0D, 0x1B, 0x51, 0x42}, r2, {0x0D}}), 48},
        {P::cdLogic, Concat({{0x0C}, r1, {0x0A}, r2}), 42},
        {P::cdAEDEX, Concat({{0x21, 0x23, 0x31}, r1, {0x21, 0x23, 0x32}, r2}), 46},
        {P::cdDSP800, Concat({{0x1B, 0x61}, r1, {0x1B, 0x62}, r2}), 44},
        {P::cdEMAX, Concat({{0x1B, 0xFE, 0x01}, r1, {0x1B, 0xFE, 0xC0}, r2}), 46},
        {P::cdADM788, Concat({{0x1E}, r1, {0x0D, 0x0A}, r2}), 43},
        {P::cdLD220, Concat({{0x1B, 0x0C}, r1, {0x1B, 0x0A}, r2}), 44},
        {P::cdRAW, Concat({r1, {0x0D, 0x0A}, r2}), 42},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(DisplayProtocolToStr(c.Protocol));
        const std::vector<uint8_t> frame = BuildTextFrame(c.Protocol, "Ștefan", line2);
        EXPECT_EQ(BytesToHex(frame), BytesToHex(c.Frame));
        // The literal length is a second check on the table itself: for CD5220, 3 + 20 + 4 + 20 +
        // 1 = 48, the last byte being the 0D after row 2.
        EXPECT_EQ(frame.size(), c.Length);
    }
}

TEST(DisplayFrames, ClearAndCursorBytes) {
    using P = TDisplayProtocol;
    // For EPSON, Logic and LD220 the clear command is also what opens the text frame; CD5220
    // clears with a byte that its text frame does not contain.
    const std::pair<P, std::string> clears[] = {
        {P::cdEPSON, "1F 01 0C"}, {P::cdCD5220, "0C"}, {P::cdLogic, "0C"},   {P::cdLD220, "1B 0C"},
        {P::cdUTC, "1B 40"},      {P::cdRAW, "1B 40"}, {P::cdEMAX, "1B 40"},
    };
    for (const auto& [protocol, hex] : clears) {
        EXPECT_EQ(BytesToHex(ClearFrame(protocol)), hex) << DisplayProtocolToStr(protocol);
    }
    // Arguments are row then column, but the bytes go out column first. Rows are held to 1..2 and
    // columns to 1..20, so (0, 99) becomes column 14 hex, row 1, and (5, -3) becomes column 1, row
    // 2.
    EXPECT_EQ(BytesToHex(CursorFrame(0, 99)), "1F 24 14 01");
    EXPECT_EQ(BytesToHex(CursorFrame(5, -3)), "1F 24 01 02");
}

// Names round-trip; the parse ignores case but not surrounding blanks.
TEST(DisplayFrames, ProtocolNames) {
    // The cast relies on the enum values running from 0 to the count without gaps.
    for (int i = 0; i < kDisplayProtocolCount; ++i) {
        const auto p = static_cast<TDisplayProtocol>(i);
        TDisplayProtocol back = TDisplayProtocol::cdRAW;
        ASSERT_TRUE(TryParseDisplayProtocol(DisplayProtocolToStr(p), back));
        EXPECT_EQ(back, p);
    }
    TDisplayProtocol p{};
    EXPECT_TRUE(TryParseDisplayProtocol("epson esc/pos", p));
    EXPECT_EQ(p, TDisplayProtocol::cdEPSON);
    EXPECT_TRUE(TryParseDisplayProtocol("raw TEXT", p));
    EXPECT_EQ(p, TDisplayProtocol::cdRAW);
    EXPECT_FALSE(TryParseDisplayProtocol(" CD5220", p));
    EXPECT_FALSE(TryParseDisplayProtocol("", p));
}

TEST(DisplayFrames, FoldingToDisplayAscii) {
    struct TCase {
        std::string In;
        std::string Out;
    };
    // Both the comma and the cedilla forms of ș and ț fold to plain letters. A character with no
    // counterpart becomes a blank and is not dropped, so columns stay aligned: the four blanks in
    // the last case are two separators plus one each for Ż and ż.
    const TCase cases[] = {
        {"ĂăÂâÎîȘșŞşȚțŢţ", "AaAaIiSsSsTtTt"},
        {"€ – — − • ·", "E - - - . ."},
        {"‘x’ “y”", "'x' \"y\""},
        {"a\tb\x7F", "a b "},
        {"😀", "  "},  // outside the basic plane: two units, two blanks
        {"Łł Żż Ññ", "Ll    Nn"},
    };
    for (const TCase& c : cases) {
        const std::vector<uint8_t> bytes = DisplayToAscii(c.In);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.Out) << c.In;
    }
}

TEST(DisplayFrames, RowFunctions) {
    EXPECT_EQ(PadOrCut("", 20), std::string(20, ' '));
    // Width is counted in characters, not bytes: six characters, seven bytes in UTF-8, get two
    // blanks.
    EXPECT_EQ(PadOrCut("Ștefan", 8), "Ștefan  ");
    // Of 5 spare columns 2 go left and 3 right, the odd one falling on the right.
    EXPECT_EQ(AlignInWidth("ab", TDisplayAlign::daCenter, 7), "  ab   ");
    EXPECT_EQ(AlignInWidth("ab", TDisplayAlign::daRight, 5), "   ab");
    // Text that is too long keeps its beginning, even when aligned right.
    EXPECT_EQ(AlignInWidth("abcdef", TDisplayAlign::daRight, 4), "abcd");
    // Left and right of 10 each fill the width exactly: the last character of
    // left goes and one blank separates them.
    EXPECT_EQ(JoinLeftRight("LLLLLLLLLL", "RRRRRRRRRR", 20), "LLLLLLLLL RRRRRRRRRR");
    EXPECT_EQ(JoinLeftRight("2x5.00", "10.00", 20), "2x5.00         10.00");
    // The right text is cut to 19 to keep the separating blank, which leaves no column for the
    // left text.
    EXPECT_EQ(JoinLeftRight("x", std::string(25, 'r'), 20), " " + std::string(19, 'r'));
}

TEST(DisplayFrames, NumberTexts) {
    EXPECT_EQ(DisplayAmountText(5, '.'), "5.00");
    EXPECT_EQ(DisplayAmountText(10.005, ','), "10,01");
    EXPECT_EQ(DisplayAmountText(-0.5, '.'), "-0.50");
    // Rounded on the decimal digits only, never twice.
    EXPECT_EQ(DisplayAmountText(2.62499, '.'), "2.62");
    // 2.625 is exact in binary, a true tie, and goes up; ties to even would give 2.62. Rounding
    // 2.62499 to three places first would have made it 2.63 too.
    EXPECT_EQ(DisplayAmountText(2.625, '.'), "2.63");
    // Quantities show at most three decimals and no trailing zeros.
    EXPECT_EQ(DisplayQuantityText(2, ','), "2");
    EXPECT_EQ(DisplayQuantityText(1.5, ','), "1,5");
    EXPECT_EQ(DisplayQuantityText(0.1234, '.'), "0.123");
}

TEST(DisplayFrames, HexStringToBytes) {
    struct TCase {
        std::string In;
        std::string Hex;
    };
    // Blanks, commas and dashes separate tokens, and runs of them add no bytes. A token that is
    // not hexadecimal, "0x1B" included, still yields one 00 byte. Size is judged by value and not
    // by digit count, so "000000041" is 41.
    const TCase cases[] = {
        {"1B 40", "1B 40"},
        {"1b,40-0d", "1B 40 0D"},
        {"1B, 40", "1B 40"},
        {"  0d  ", "0D"},
        {"ZZ", "00"},
        {"1B ZZ 40", "1B 00 40"},
        {"", ""},
        {" , - ", ""},
        {"0x1B", "00"},
        {"ff", "FF"},
        {"000000041", "41"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(BytesToHex(HexStringToBytes(c.In)), c.Hex) << c.In;
    }
    // Hexadecimal 100 is 256, one more than a byte holds. Oversized values throw, unlike
    // unreadable tokens, which turn into 00.
    EXPECT_THROW(HexStringToBytes("100"), std::out_of_range);
    EXPECT_THROW(HexStringToBytes("1B FFFFFFFFFFFFFFFFFF"), std::out_of_range);
}

}  // namespace
}  // namespace kv
