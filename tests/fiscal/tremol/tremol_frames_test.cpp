#include <gtest/gtest.h>

#include "fiscal/tremol/TremolFrames.h"

namespace {

using namespace kv::tremol;

std::string B(std::initializer_list<int> v) {
    std::string s;
    for (int c : v) s += static_cast<char>(c);
    return s;
}

TEST(TremolFrames, CommandAndAcknowledgementAreByteExact) {
    // LEN 20h+3+8, NBL 20h, CMD 30h, data, XOR 3Ah as "3" ":", ETX.
    EXPECT_EQ(BuildFrame(0x20, 0x30, "1;0000;0"),
              B({0x02, 0x2B, 0x20, 0x30}) + "1;0000;0" + B({0x33, 0x3A, 0x0A}));
    // No data: LEN 23h.
    const std::string empty = BuildFrame(0x7F, 0x20, "");
    EXPECT_EQ(empty.size(), 7u);
    EXPECT_EQ(empty.substr(0, 4), B({0x02, 0x23, 0x7F, 0x20}));
    EXPECT_EQ(BuildAck({0x21, 0x30, 0x32}), B({0x06, 0x21, 0x30, 0x32, 0x32, 0x33, 0x0A}));
    EXPECT_THROW(BuildFrame(0x20, 0x31, std::string(kMaxData + 1, 'x')), std::length_error);
    EXPECT_NO_THROW(BuildFrame(0x20, 0x31, std::string(kMaxData, 'x')));
}

TEST(TremolFrames, ScanAndParseTellEachAnswerApart) {
    const std::string frame = BuildFrame(0x25, 0x61, "RO1;500;1");
    const std::string ack = BuildAck({0x26, 0x30, 0x30});
    struct Case {
        std::string bytes;
        TScan kind;
        std::size_t size;
    };
    const Case cases[] = {
        {"", TScan::NeedMore, 0},
        {frame.substr(0, 5), TScan::NeedMore, 0},
        {frame + "tail", TScan::Frame, frame.size()},
        {ack.substr(0, 6), TScan::NeedMore, 0},
        {ack, TScan::Ack, 7},
        {B({0x15}), TScan::Nak, 1},
        {B({0x0E, 0x0E}), TScan::Retry, 1},
        {B({0x40}), TScan::Noise, 1},
        {B({0x02, 0x10}), TScan::Noise, 1},  // a length below the least frame
    };
    for (const auto& c : cases) {
        const auto r = Scan(c.bytes);
        EXPECT_EQ(r.Kind, c.kind) << HexBytes(c.bytes);
        EXPECT_EQ(r.Size, c.size) << HexBytes(c.bytes);
    }
    TTremolFrame f;
    ASSERT_TRUE(ParseFrame(frame, f));
    EXPECT_EQ(f.Nbl, 0x25);
    EXPECT_EQ(f.Cmd, 0x61);
    EXPECT_EQ(f.Data, "RO1;500;1");
    std::string bad = frame;
    bad[bad.size() - 2] ^= 1;
    EXPECT_FALSE(ParseFrame(bad, f));
    TTremolAck a;
    ASSERT_TRUE(ParseAck(ack, a));
    EXPECT_EQ(a.Nbl, 0x26);
    bad = ack;
    bad[3] = 0x31;
    EXPECT_FALSE(ParseAck(bad, a));
}

TEST(TremolFrames, FieldsAndStatusBits) {
    EXPECT_EQ(SplitFields("a;;b;"), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_TRUE(SplitFields("").empty());
    EXPECT_EQ(JoinFields({"1", "", "x"}), "1;;x");
    std::string st(7, static_cast<char>(0x80));
    st[2] = static_cast<char>(0x82);
    st[6] = static_cast<char>(0x81);
    EXPECT_TRUE(StatusBit(st, tsOpenedFiscalReceipt));
    EXPECT_FALSE(StatusBit(st, tsOpenedNonFiscalReceipt));
    EXPECT_TRUE(StatusBit(st, tsNearPaperEnd));
    EXPECT_FALSE(StatusBit(st.substr(0, 3), tsNearPaperEnd));
    EXPECT_NE(TremolErrorText(0x30, 0x34).find("Parola gresita"), std::string::npos);
    EXPECT_NE(TremolErrorText(0x30, 0x34).find("STE2=34"), std::string::npos);
}

}  // namespace
