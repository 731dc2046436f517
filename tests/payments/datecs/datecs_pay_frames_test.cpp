// The Datecs pinpad's frames and TLV data against golden bytes; no port.
#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <string>

#include "payments/datecs/DatecsPayFrames.h"
#include "support/FakeDevice.h"

using namespace kv;
using kvtest::Bytes;

// The last byte is the XOR of all bytes before it. For the first frame 3E^3D=03, ^01=02, ^00=02;
// with data 1D the result is 02^1D=1F. The byte just before the data holds its length.
TEST(DatecsFrames, RequestsAreFramedByteForByte) {
    EXPECT_EQ(DatecsBuildFrame(0x3D, {0x00}), Bytes({0x3E, 0x3D, 0x00, 0x00, 0x01, 0x00, 0x02}));
    EXPECT_EQ(DatecsBuildFrame(0x3D, {0x1D}), Bytes({0x3E, 0x3D, 0x00, 0x00, 0x01, 0x1D, 0x1F}));
    TByteArray purchase = {0x01, 0x01};
    // 1234 is 0x04D2, sent as four bytes with the high byte first. Tag, length and value take 6
    // bytes, which with the 2 leading ones gives the length 08.
    TlvAddInt(purchase, tagAmount, 1234);
    EXPECT_EQ(DatecsBuildFrame(0x3D, purchase), Bytes({0x3E, 0x3D, 0x00, 0x00, 0x08, 0x01, 0x01,
                                                       0x81, 0x04, 0x00, 0x00, 0x04, 0xD2, 0x58}));
}

// A tag takes as many bytes as its number needs, high byte first.
TEST(DatecsTlv, TagsNumbersAndTexts) {
    EXPECT_EQ(TlvTagBytes(0x81), Bytes({0x81}));
    EXPECT_EQ(TlvTagBytes(0x9F04), Bytes({0x9F, 0x04}));
    EXPECT_EQ(TlvTagBytes(0xDF63), Bytes({0xDF, 0x63}));
    EXPECT_EQ(TlvTagBytes(0xE00102), Bytes({0xE0, 0x01, 0x02}));

    TByteArray d;
    TlvAddInt(d, 0x81, 0x1'0000'0102LL);  // only the low 32 bits travel
    TlvAddText(d, 0xDF01, "RRN1");
    EXPECT_EQ(d, Bytes({0x81, 0x04, 0x00, 0x00, 0x01, 0x02, 0xDF, 0x01, 0x04, 'R', 'R', 'N', '1'}));
    TByteArray longText;
    // The length field is a single byte, so 300 characters are cut to 255 and the length says 255
    // too.
    TlvAddText(longText, 0xDF01, std::string(300, 'x'));
    EXPECT_EQ(longText.size(), 2u + 1u + 255u);
    EXPECT_EQ(longText[2], 255);
}

TEST(DatecsTlv, FindsTagsAmongElementsOfEveryTagSize) {
    // 1-byte and 2-byte tags mixed, numbers of several lengths.
    const TByteArray data = Bytes({0x81, 0x02, 0x04, 0xD2,                  // amount 1234
                                   0x9A, 0x03, 0x25, 0x12, 0x16,            // date
                                   0xDF, 0x0A, 0x04, '1',  '2',  '*', '4',  // PAN
                                   0x9F, 0x41, 0x01, 0x07,                  // STAN 7
                                   0xDF, 0x05, 0x00,                        // empty value
                                   0x5F, 0x20, 0x03, 'I',  'O',  'N'});
    // Numbers are the value bytes read high byte first, whatever they hold: "12*4" reads as
    // 0x31322A34. An empty element counts as found, with 0 and an empty text, unlike a missing
    // one.
    struct {
        std::uint32_t tag;
        bool found;
        std::int64_t number;
        std::string text;
    } cases[] = {
        {0x81, true, 1234, "\x04\xC5\x87"},  // texts come in the pinpad's code page (D2: N caron)
        {0xDF0A, true, 0x31322A34, "12*4"}, {0x9F41, true, 7, "\x07"}, {0xDF05, true, 0, ""},
        {0x5F20, true, 0x494F4E, "ION"},    {0xDF09, false, 0, ""},    {0x84, false, 0, ""},
    };
    for (auto& c : cases) {
        // Both outputs start with values no case expects, so a result the parser failed to write
        // shows up. A missing tag must still set the number to 0; its text is not checked.
        std::int64_t n = -1;
        std::string s = "junk";
        EXPECT_EQ(ParseTLVInt(data, c.tag, n), c.found) << std::hex << c.tag;
        EXPECT_EQ(n, c.number) << std::hex << c.tag;
        EXPECT_EQ(ParseTLVStr(data, c.tag, s), c.found) << std::hex << c.tag;
        if (c.found) {
            EXPECT_EQ(s, c.text) << std::hex << c.tag;
        }
    }
    // Cut short: the walk ends without reading past the data.
    TByteArray value;
    // Tag 81 claims four bytes and only two follow, so the DF belongs to its value and must not be
    // taken for the start of another tag.
    EXPECT_FALSE(FindTLVBytes(Bytes({0x81, 0x04, 0x00, 0xDF}), 0xDF0A, value));
    // A truncated element is still found, with just the bytes that are there: one out of the
    // announced four.
    EXPECT_TRUE(FindTLVBytes(Bytes({0x81, 0x04, 0x00}), 0x81, value));
    EXPECT_EQ(value, Bytes({0x00}));
}
