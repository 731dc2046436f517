/*
 * Checks the byte layout of Datecs frames and the helpers that build and read them, without any
 * device. A request is 01, LEN, SEQ, CMD, data, 05, BCC, 03; a reply adds 04 and eight status
 * bytes after the data. LEN, CMD and BCC are four bytes each, with one hex digit in the low
 * nibble. The two sample frames anchor the tests in both directions, and the malformed replies are
 * made by altering the sample reply. One table of status bits drives the decoding checks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fiscal/datecs/DatecsFrames.h"

namespace {
using namespace kv;
using namespace kv::datecs;

// Takes int because constants such as 0x80 do not fit a signed char and would not compile in a
// list of char. Zero bytes are kept.
std::string B(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s.push_back(static_cast<char>(b));
    return s;
}

// LEN is 0x002A = 42: the 10 bytes from LEN through 05, plus 32. The BCC is the sum of those same
// bytes, 0x01C0.
const std::string kStatusRequest = B({0x01, 0x30, 0x30, 0x32, 0x3A, 0x21, 0x30, 0x30, 0x34, 0x3A,
                                      0x05, 0x30, 0x31, 0x3C, 0x30, 0x03});
// Here LEN is 0x0035 = 53, for 21 bytes plus 32. Data starts at offset 10, the 04 separator is at
// 12, the status at 13-20, 05 at 21 and the BCC at 22-25.
const std::string kStatusReply =
    B({0x01, 0x30, 0x30, 0x33, 0x35, 0x21, 0x30, 0x30, 0x34, 0x3A, 0x30, 0x09, 0x04, 0x80,
       0x80, 0x88, 0x80, 0x86, 0x88, 0x80, 0x80, 0x05, 0x30, 0x36, 0x30, 0x3F, 0x03});
const TStatusBytes kStatus{0x80, 0x80, 0x88, 0x80, 0x86, 0x88, 0x80, 0x80};

// One decoded bit: the status byte, its mask and the member it must set. The member pointer lets a
// loop test any flag without naming it.
struct TStatusField {
    int Byte;
    int Mask;
    bool TDatecsStatus::*Field;
    const char* Name;
};
// The member's name is written once and serves as both the pointer and the printed text.
#define KV_FIELD(b, m, f) \
    { b, m, &TDatecsStatus::f, #f }
const TStatusField kStatusFields[] = {
    KV_FIELD(0, 0x40, CoverOpen),
    KV_FIELD(0, 0x20, GeneralError),
    KV_FIELD(0, 0x10, PrinterFailure),
    KV_FIELD(0, 0x08, NoClientDisplay),
    KV_FIELD(0, 0x04, ClockNotSynced),
    KV_FIELD(1, 0x04, Over24Hours),
    KV_FIELD(2, 0x20, NonFiscalReceiptOpen),
    KV_FIELD(2, 0x10, EJNearlyFull),
    KV_FIELD(2, 0x08, FiscalReceiptOpen),
    KV_FIELD(2, 0x04, EJFull),
    KV_FIELD(2, 0x01, EndOfPaper),
    KV_FIELD(4, 0x40, FMNotFoundOrDamaged),
    KV_FIELD(4, 0x10, FMFull),
    KV_FIELD(4, 0x08, FMLessThan60Reports),
    KV_FIELD(4, 0x04, SerialAndFMNumSet),
    KV_FIELD(4, 0x02, TaxNumberSet),
    KV_FIELD(5, 0x08, DeviceFiscalized),
    KV_FIELD(5, 0x02, FMFormatted),
};
#undef KV_FIELD

TEST(DatecsFrames, StatusRequestAndReplyMatchTheDeviceBytes) {
    EXPECT_EQ(BytesToHex(BuildFrame(0x21, 74, "")), BytesToHex(kStatusRequest));
    EXPECT_EQ(BytesToHex(BuildReplyFrame(0x21, 74, "0\t", kStatus)), BytesToHex(kStatusReply));
    EXPECT_EQ(DecodeNibbles(kStatusRequest, 11), 0x01C0);
    EXPECT_EQ(DecodeNibbles(kStatusReply, 22), 0x060F);

    TDatecsFrame f;
    ASSERT_TRUE(ParseFrame(kStatusReply, f));
    EXPECT_EQ(f.Seq, 0x21);
    EXPECT_EQ(f.Cmd, 74);
    EXPECT_EQ(f.Data, "0\t");
    EXPECT_EQ(f.Status, std::string(kStatusReply.substr(13, 8)));

    // Collecting the names of all set flags also catches a flag that is wrongly on. 0x88 in byte
    // 2, 0x86 in byte 4 and 0x88 in byte 5 give these four.
    TDatecsStatus s = DecodeStatus(f.Status);
    std::vector<std::string> set;
    for (const auto& c : kStatusFields)
        if (s.*(c.Field)) set.push_back(c.Name);
    EXPECT_EQ(set, (std::vector<std::string>{"FiscalReceiptOpen", "SerialAndFMNumSet",
                                             "TaxNumberSet", "DeviceFiscalized"}));
    EXPECT_EQ(s.RawBytes.size(), 8u);

    TDatecsFrame req;
    ASSERT_TRUE(ParseRequestFrame(kStatusRequest, req));
    EXPECT_EQ(req.Seq, 0x21);
    EXPECT_EQ(req.Cmd, 74);
    EXPECT_EQ(req.Data, "");
}

TEST(DatecsFrames, FourDigitFieldsBothWays) {
    for (unsigned v : {0x0000u, 0x002Au, 0x060Fu, 0x1234u, 0xFFFFu}) {
        std::string e = EncodeNibbles(static_cast<std::uint16_t>(v));
        ASSERT_EQ(e.size(), 4u);
        for (char c : e) EXPECT_TRUE(c >= 0x30 && c <= 0x3F);
        EXPECT_EQ(DecodeNibbles(e, 0), v);
    }
    // Only the low nibble of each byte counts.
    EXPECT_EQ(DecodeNibbles(B({0x40, 0x71, 0x32, 0xFA}), 0), 0x012A);
}

// The largest payload brings LEN to 0xFFFF, the most four digits can hold: 65493 data bytes + 10 +
// 32 = 65535. One more byte would overflow the field, so BuildFrame throws. The 16 extra bytes are
// the fixed part of a request.
TEST(DatecsFrames, DataLengthLimit) {
    std::string f = BuildFrame(0x20, 49, std::string(kMaxDataLength, 'x'));
    EXPECT_EQ(f.size(), kMaxDataLength + 16);
    EXPECT_EQ(DecodeNibbles(f, 1), 0xFFFF);
    EXPECT_THROW(BuildFrame(0x20, 49, std::string(kMaxDataLength + 1, 'x')), std::length_error);
}

TEST(DatecsFrames, MalformedRepliesAreRejected) {
    auto withByte = [](std::size_t at, int value) {
        std::string s = kStatusReply;
        s[at] = static_cast<char>(value);
        return s;
    };
    // A reply without data has LEN 0x33 = 51, the minimum. The text "0032" is the bytes 30 30 33
    // 32, which read as 0x32, one too few.
    const std::string lenTooSmall = BuildReplyFrame(0x21, 74, "", kStatus).replace(1, 4, "0032");
    struct TCase {
        const char* Name;
        std::string Bytes;
    } cases[] = {
        {"empty", ""},
        {"five bytes", kStatusReply.substr(0, 5)},
        {"no preamble", withByte(0, 0x02)},
        {"LEN below minimum", lenTooSmall},
        {"truncated", kStatusReply.substr(0, 25)},
        {"separator missing", withByte(12, 0x09)},
        {"postamble missing", withByte(21, 0x06)},
        {"one BCC digit wrong", withByte(25, 0x3E)},
        {"data byte changed", withByte(10, 0x31)},
    };
    for (const auto& c : cases) {
        TDatecsFrame f;
        EXPECT_FALSE(ParseFrame(c.Bytes, f)) << c.Name;
    }
    // The terminator and anything behind the frame are not examined.
    TDatecsFrame f;
    EXPECT_TRUE(ParseFrame(withByte(26, 0x00) + "junk", f));
}

TEST(DatecsFrames, EveryStatusBitLandsInItsField) {
    for (const auto& c : kStatusFields) {
        // Bit 7 is set in all eight bytes, as in real replies, and must not count as a flag.
        std::string raw(8, '\x80');
        raw[c.Byte] = static_cast<char>(0x80 | c.Mask);
        TDatecsStatus s = DecodeStatus(raw);
        int set = 0;
        for (const auto& other : kStatusFields) set += (s.*(other.Field)) ? 1 : 0;
        EXPECT_TRUE(s.*(c.Field)) << c.Byte << "/" << c.Mask;
        EXPECT_EQ(set, 1) << c.Byte << "/" << c.Mask;
    }
    // Bits that are not decoded, and a short status, leave everything false.
    std::string undecoded = B({0x83, 0xFB, 0x82, 0xFF, 0x81, 0xF5, 0xFF, 0xFF});
    TDatecsStatus none = DecodeStatus(undecoded);
    for (const auto& c : kStatusFields) EXPECT_FALSE(none.*(c.Field));
    EXPECT_EQ(none.RawBytes, undecoded);
    // All bits are on but one byte is absent, so the result shows that a short status is not
    // decoded in part.
    TDatecsStatus shortOne = DecodeStatus(std::string(7, '\xFF'));
    for (const auto& c : kStatusFields) EXPECT_FALSE(shortOne.*(c.Field));
}

TEST(DatecsFrames, ReplyFieldsSplitAtTab) {
    using V = std::vector<std::string>;
    // A tab ends a field rather than separating two, so a trailing tab adds no empty field, while
    // two tabs in a row do. Text after the last tab still counts.
    EXPECT_EQ(SplitFields(""), V{});
    EXPECT_EQ(SplitFields("0\t"), V{"0"});
    EXPECT_EQ(SplitFields("0\t12\t\t3\t"), (V{"0", "12", "", "3"}));
    EXPECT_EQ(SplitFields("-1"), V{"-1"});
    // The second argument is a set of separators, any of which ends a field.
    EXPECT_EQ(SplitFields("0\t1,5\t", "\t,"), (V{"0", "1", "5"}));
    EXPECT_EQ(JoinFields({"W", "1", "x"}), "W\t1\tx\t");
    EXPECT_EQ(BytesToHex(B({0x01, 0xAB, 0x0F})), "01 AB 0F");
}

}  // namespace
