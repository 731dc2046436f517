// SmartPay ECR Link packets and fields against golden bytes.
#include <gtest/gtest.h>

#include "payments/smartpay/SmartPayFrames.h"

using namespace kv;

namespace {

// Taking ints lets a list mix literals with expressions such as crc >> 8, which promote to int and
// would be refused as narrowing in a list of bytes. Each value is cut to its low eight bits.
TSmartPayBytes B(std::initializer_list<int> v) {
    TSmartPayBytes out;
    for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
    return out;
}

// Copies the characters as they stand, with no terminating zero, so a checksum over the result
// covers the text alone.
TSmartPayBytes Text(const std::string& s) {
    return TSmartPayBytes(s.begin(), s.end());
}

TEST(SmartPayFrames, CrcIsUmtsAndRequestCarriesItHighByteFirst) {
    // 0xFEE8 is the published check value of CRC-16/UMTS for these nine digits. The register
    // starts at zero, so an empty input leaves 0x0000.
    EXPECT_EQ(SmartPayCrc16(Text("123456789")), 0xFEE8);
    EXPECT_EQ(SmartPayCrc16(TSmartPayBytes{}), 0x0000);

    const TSmartPayBytes packet = SmartPayRequestPacket({SmartPayTlvByte(0xA000, spGetInfo)});
    const TSmartPayBytes body = B({0xA0, 0x00, 0x01, 0x01});
    const std::uint16_t crc = SmartPayCrc16(body);
    // The length 0x0004 counts the body alone, and the checksum covers those same four bytes,
    // leaving out 0x02, the length and 0x03.
    EXPECT_EQ(packet, B({0x02, 0x00, 0x04, 0xA0, 0x00, 0x01, 0x01, 0x03, crc >> 8, crc & 0xFF}));
    // A reply carries it low byte first.
    const TSmartPayBytes reply = SmartPayReplyPacket(body);
    EXPECT_EQ(reply[reply.size() - 2], crc & 0xFF);
    EXPECT_EQ(reply.back(), crc >> 8);
}

TEST(SmartPayFrames, FieldForms) {
    struct Case {
        std::int64_t Amount;
        std::string Field;
    };
    // The field is always twelve digits. Shorter amounts get zeros in front, and the thirteen
    // digits of 1234567890123 lose their leading 1.
    for (const Case& c : std::vector<Case>{{1234, "000000001234"},
                                           {0, "000000000000"},
                                           {999999999999, "999999999999"},
                                           {1234567890123, "234567890123"}})
        EXPECT_EQ(SmartPayAmountField(c.Amount), c.Field) << c.Amount;

    // A void sends the first six characters of the reference, zero-padded.
    EXPECT_EQ(SmartPayVoidStan("1234567"), "123456");
    EXPECT_EQ(SmartPayVoidStan("42"), "000042");
    EXPECT_EQ(SmartPayVoidStan(""), "000000");

    EXPECT_EQ(SmartPayUID(1765881330, 7), "176588133007");    // 12 characters, kept
    EXPECT_EQ(SmartPayUID(1765881330, 123), "176588133023");  // sequence modulo 100
    // The number is followed by the two-digit sequence, then padded in front to twelve: 42 and 01
    // make 4201, then 000000004201.
    EXPECT_EQ(SmartPayUID(42, 1), "000000004201");
    EXPECT_EQ(SmartPayUID(17658813301, 5), "765881330105");  // the last 12 of a longer text

    EXPECT_EQ(SmartPayCurrencyAlpha("946"), "RON");
    EXPECT_EQ(SmartPayCurrencyAlpha("978"), "EUR");
    EXPECT_EQ(SmartPayCurrencyAlpha("498"), "MDL");
    // A code outside the table falls back to RON, the same answer as for 946.
    EXPECT_EQ(SmartPayCurrencyAlpha("999"), "RON");
}

TEST(SmartPayFrames, FinancialCommandsAndLogForms) {
    EXPECT_TRUE(SmartPayIsFinancial({SmartPayTlvByte(0xA000, spSale)}));
    EXPECT_TRUE(SmartPayIsFinancial({SmartPayTlvByte(0xA000, spSettlement)}));
    EXPECT_TRUE(SmartPayIsFinancial({SmartPayTlvByte(0xA000, spVoid)}));
    EXPECT_FALSE(SmartPayIsFinancial({SmartPayTlvByte(0xA000, spGetInfo)}));
    // The text "02" is two characters, 0x30 and 0x32, not the single command byte 0x02, so it
    // doesn't count as a sale. The next case has the right byte under the wrong tag.
    EXPECT_FALSE(SmartPayIsFinancial({SmartPayTlv(0xA000, "02")}));
    EXPECT_FALSE(SmartPayIsFinancial({SmartPayTlvByte(0xA001, spSale)}));

    EXPECT_EQ(SmartPayTlvLogText({SmartPayTlvByte(0xA000, 2), SmartPayTlv(0xA002, "RON"),
                                  SmartPayTlv(0xA007, ""), SmartPayTlv(0xA005, "X")}),
              "A000 COMANDA=$02; A002 VALUTA(alfa)=\"RON\" [524F4E]; A007 CASH BACK=(gol); "
              "A005=$58; ");
}

TEST(SmartPayFrames, ReplyLinesAndTagLookup) {
    TSmartPayBytes body =
        SmartPayBody({SmartPayTlvByte(0xA100, 0x09), SmartPayTlv(0xA107, "05"),
                      SmartPayTlv(0xA112, "\x01\xAB"), SmartPayTlv(0xA10D, "POPESCU/ION")});
    auto lines = SmartPayReplyLines(body);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "A100=09");
    EXPECT_EQ(lines[1], "A107=05");
    EXPECT_EQ(lines[2], "A112=01AB");
    EXPECT_EQ(lines[3], "A10D=POPESCU/ION");
    // The lookup ignores the case of the tag, and a tag that is absent reads as an empty string.
    EXPECT_EQ(SmartPayTagValue(lines, "a10d"), "POPESCU/ION");
    EXPECT_EQ(SmartPayTagValue(lines, "A108"), "");

    // A field whose length runs past the body is dropped, never read beyond it.
    TSmartPayBytes cut = SmartPayBody({SmartPayTlv(0xA107, "00")});
    // Tag A108 announces 0x20, that is 32 bytes, but only two follow. The complete field before it
    // must survive.
    cut.insert(cut.end(), {0xA1, 0x08, 0x20, 'X', 'Y'});
    lines = SmartPayReplyLines(cut);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "A107=00");
}

}  // namespace
