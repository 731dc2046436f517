/*
 * Checks the text helpers at their edges: which characters each trim removes, case folding limited
 * to ASCII, and strict parsing of signed 64-bit integers. The trim and parse tests are tables,
 * where one row carries an input and the result expected from each call.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Each trimming flavour strips its own set and nothing more: callers rely on
// the difference (a form feed is kept by the plain Trim, a NUL by no one but
// TrimControl), and UTF-8 bytes are never touched.
TEST(Text, TrimFlavoursStripOnlyTheirOwnCharacters) {
    // The expected columns follow the calls in the loop: default Trim, Trim with kAnySpace,
    // TrimControl, and Trim with a single space as its set.
    struct TCase {
        std::string In, Line, Any, Control, Blank;
    };
    // Trimming stops at the first character outside the set: with only a space in it, "  ab c
    // \r\n" loses its two leading spaces but keeps the one before \r. Inputs holding a NUL need
    // the explicit length 3, or the literal would end at the NUL.
    const TCase cases[] = {
        {"", "", "", "", ""},
        {" \t\r\n", "", "", "", "\t\r\n"},
        {"  ab c \r\n", "ab c", "ab c", "ab c", "ab c \r\n"},
        {"\fab\v", "\fab\v", "ab", "ab", "\fab\v"},
        {std::string("\0x\0", 3), std::string("\0x\0", 3), std::string("\0x\0", 3), "x",
         std::string("\0x\0", 3)},
        {" \xC8\x98i ", "\xC8\x98i", "\xC8\x98i", "\xC8\x98i", "\xC8\x98i"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Trim(c.In), c.Line);
        EXPECT_EQ(Trim(c.In, kAnySpace), c.Any);
        EXPECT_EQ(TrimControl(c.In), c.Control);
        EXPECT_EQ(Trim(c.In, " "), c.Blank);
    }
    EXPECT_TRUE(IsBlank(" \r\n\t"));
    EXPECT_FALSE(IsBlank("\f"));
    EXPECT_TRUE(IsBlank("\f\v ", kAnySpace));
    EXPECT_TRUE(IsBlankControl(std::string("\0\x1f ", 3)));
    EXPECT_FALSE(IsBlankControl("\xC8\x98"));
}

TEST(Text, CaseFoldingTouchesAsciiLettersOnly) {
    EXPECT_EQ(LowerAscii("Super-User \xC8\x98"), "super-user \xC8\x98");
    EXPECT_EQ(UpperAscii("periodic \xC8\x99"), "PERIODIC \xC8\x99");
    EXPECT_TRUE(SameIgnoringCase("CaSh", "cash"));
    EXPECT_FALSE(SameIgnoringCase("cash", "cash "));
    // The two strings differ only in a non-ASCII byte, which folding leaves alone, so they stay
    // different.
    EXPECT_FALSE(SameIgnoringCase("\xC8\x98", "\xC8\x99"));
    EXPECT_TRUE(StartsWith("SECTORUL 3", "SECTOR"));
    EXPECT_FALSE(StartsWith("SECT", "SECTOR"));
}

}  // namespace
}  // namespace kv

TEST(Text, WholeDecimalIntegers) {
    struct TCase {
        const char* Text;
        bool Ok;
        std::int64_t Value;
    };
    const TCase cases[] = {
        {"0", true, 0},
        {"000123", true, 123},
        {"-45", true, -45},
        {"9223372036854775807", true, INT64_MAX},
        {"9223372036854775808", false, 7},
        {"", false, 7},
        {" 12", false, 7},
        {"12a", false, 7},
        {"+5", false, 7},
        {"1.5", false, 7},
    };
    for (const auto& c : cases) {
        // The 7 is a marker: rejected rows expect it back, so a failed parse must leave the output
        // untouched. INT64_MAX parses, while one more overflows and is rejected.
        std::int64_t v = 7;
        EXPECT_EQ(kv::ParseInt64(c.Text, v), c.Ok) << c.Text;
        EXPECT_EQ(v, c.Value) << c.Text;
    }
}
