// The Mellon message forms against golden bytes.
#include <gtest/gtest.h>

#include <set>

#include "payments/mellon/MellonFrames.h"

using namespace kv;

TEST(MellonFrames, PurchaseOverTcpAndSerial) {
    const std::string body = MellonTransactionBody('A', 123456, 1250, "946", "20261217103000", 1);
    EXPECT_EQ(body, "A/S123456/F1250:946:2/D20261217103000/R1/H1/T1/G000/M00000");

    const std::string tcpText = MellonText(body, false);
    EXPECT_EQ(tcpText, "ECR0101" + body);
    const auto frame = MellonTcpFrame(tcpText);
    ASSERT_EQ(frame.size(), tcpText.size() + 2);
    EXPECT_EQ(frame[0], 0);
    EXPECT_EQ(frame[1], tcpText.size());
    EXPECT_EQ(std::string(frame.begin() + 2, frame.end()), tcpText);

    const std::string serialText = MellonText(body, true);
    EXPECT_EQ(serialText, tcpText + "\r\n");  // CR LF counted in the length
    EXPECT_EQ(MellonStartSymbol(), "RCE");
    EXPECT_EQ(MellonLength(4096), (std::vector<std::uint8_t>{0x10, 0x00}));
    EXPECT_EQ(MellonTransactionBody('Z', 7, 5, "946", "x", 12),
              "Z/S000007/F5:946:2/Dx/R1/H1/T12/G000/M00000");
}

TEST(MellonFrames, ReplyLengthsAndParsing) {
    struct TCase {
        int Length;
        bool Plausible;
    } cases[] = {{6, false}, {7, true}, {4096, true}, {4097, false}, {0, false}};
    for (const auto& c : cases) EXPECT_EQ(MellonLengthPlausible(c.Length), c.Plausible) << c.Length;

    const TMellonReply r = MellonParseReply("POS0101R/S123456/C00/DVISA \r\n");
    EXPECT_EQ(r.Direction, "POS");
    EXPECT_EQ(r.Payload, "R/S123456/C00/DVISA");
    EXPECT_EQ(MellonParseReply("POS0101").Payload, "");
}

TEST(MellonFrames, SessionsStayInRangeAndNeverRepeatTheLast) {
    int previous = 0;
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
        const int s = MellonNextSession(previous);
        ASSERT_GE(s, 100000);
        ASSERT_LE(s, 999999);
        ASSERT_NE(s, previous);
        seen.insert(s);
        previous = s;
    }
    EXPECT_GT(seen.size(), 1900u);  // drawn, not counted up from a seed
}
