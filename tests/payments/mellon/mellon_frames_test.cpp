// The Mellon message forms against golden bytes.
#include <gtest/gtest.h>

#include <set>

#include "payments/mellon/MellonFrames.h"

using namespace kv;

// Feeds fixed values to the message functions and compares whole strings and bytes, with no link
// or adapter involved. On the way out, a body gets the "ECR0101" prefix, then CR LF on serial or a
// two-byte length in front on TCP. On the way back, the length is checked, the prefix is split
// off, and the payload is sorted into a kind, a code and card details.
TEST(MellonFrames, PurchaseOverTcpAndSerial) {
    const std::string body = MellonTransactionBody('A', 123456, 1250, "946", "20261217103000", 1);
    EXPECT_EQ(body, "A/S123456/F1250:946:2/D20261217103000/R1/H1/T1/G000/M00000");

    const std::string tcpText = MellonText(body, false);
    EXPECT_EQ(tcpText, "ECR0101" + body);
    const auto frame = MellonTcpFrame(tcpText);
    ASSERT_EQ(frame.size(), tcpText.size() + 2);
    EXPECT_EQ(frame[0], 0);
    // The length leaves out its own two bytes: 7 + 58 = 65, which fits in the low byte.
    EXPECT_EQ(frame[1], tcpText.size());
    EXPECT_EQ(std::string(frame.begin() + 2, frame.end()), tcpText);

    const std::string serialText = MellonText(body, true);
    EXPECT_EQ(serialText, tcpText + "\r\n");  // CR LF counted in the length
    EXPECT_EQ(MellonStartSymbol(), "RCE");
    EXPECT_EQ(MellonLength(4096), (std::vector<std::uint8_t>{0x10, 0x00}));
    // The session is padded to six digits, 7 becoming 000007, while amount and counter are written
    // as they are.
    EXPECT_EQ(MellonTransactionBody('Z', 7, 5, "946", "x", 12),
              "Z/S000007/F5:946:2/Dx/R1/H1/T12/G000/M00000");
}

TEST(MellonFrames, ReplyLengthsAndParsing) {
    struct TCase {
        int Length;
        bool Plausible;
    } cases[] = {{6, false}, {7, true}, {4096, true}, {4097, false}, {0, false}};
    for (const auto& c : cases) EXPECT_EQ(MellonLengthPlausible(c.Length), c.Plausible) << c.Length;

    // Trailing blanks and CR LF are dropped from the payload, so both links parse alike.
    const TMellonReply r = MellonParseReply("POS0101R/S123456/C00/DVISA \r\n");
    EXPECT_EQ(r.Direction, "POS");
    EXPECT_EQ(r.Payload, "R/S123456/C00/DVISA");
    EXPECT_EQ(MellonParseReply("POS0101").Payload, "");
}

TEST(MellonFrames, SessionsStayInRangeAndNeverRepeatTheLast) {
    int previous = 0;
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
        // Only the session just before is excluded; an older one may come back.
        const int s = MellonNextSession(previous);
        ASSERT_GE(s, 100000);
        ASSERT_LE(s, 999999);
        ASSERT_NE(s, previous);
        seen.insert(s);
        previous = s;
    }
    // Among 900000 values, 2000 draws should repeat only about twice, so 1900 leaves a wide margin
    // for chance.
    EXPECT_GT(seen.size(), 1900u);  // drawn, not counted up from a seed
}

// A payload that begins with R/ but has no C field is malformed; one with another first letter, or
// an empty one, is of the other kind. The code stays empty unless the kind is Result.
TEST(MellonFrames, ReplyKindsAndDetails) {
    struct TCase {
        const char* Payload;
        TMellonReplyKind Kind;
        const char* Code;
        const char* Rrn;
    } cases[] = {
        {"E/999", TMellonReplyKind::Busy, "", ""},
        {"E/888", TMellonReplyKind::EmptyBatch, "", ""},
        {"E/123/x", TMellonReplyKind::Error, "", ""},
        {"R/S1/C33/D", TMellonReplyKind::Result, "33", ""},
        {"R/S1/C00/DVISA:4111***1111:a:b:c:d:e:RRN9:REC1:AUTH7:z", TMellonReplyKind::Result, "00",
         "RRN9"},
        {"R/S1/C00/DVISA:4111***1111:a", TMellonReplyKind::Result, "00", ""},  // < 11 items
        {"R/S1/C66/DVISA:4111***1111:a:b:c:d:e:RRN9:REC1:AUTH7:z", TMellonReplyKind::Result, "66",
         ""},  // details read only when approved
        {"R/S1", TMellonReplyKind::Malformed, "", ""},
        {"R/S1/X00", TMellonReplyKind::Malformed, "", ""},
        {"Q/S1/C00", TMellonReplyKind::Other, "", ""},
        {"", TMellonReplyKind::Other, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Payload);
        const TMellonResult r = MellonParseResult(c.Payload);
        EXPECT_EQ(r.Kind, c.Kind);
        EXPECT_EQ(r.Code, c.Code);
        EXPECT_EQ(r.RRN, c.Rrn);
    }
    // The D part has exactly 11 items here: scheme first, masked number second, then RRN, receipt
    // and authorization as eighth, ninth and tenth.
    const TMellonResult ok =
        MellonParseResult("R/S1/C00/DVISA:4111***1111:a:b:c:d:e:RRN9:REC1:AUTH7:z");
    EXPECT_EQ(ok.CardScheme, "VISA");
    EXPECT_EQ(ok.MaskedPAN, "4111***1111");
    EXPECT_EQ(ok.ReceiptNumber, "REC1");
    EXPECT_EQ(ok.AuthID, "AUTH7");
    EXPECT_EQ(MellonDeclineReason("33"),
              "Tranzactie refuzata/intrerupta (terminal/banca/comunicatie)");
    EXPECT_EQ(MellonDeclineReason("66"), "Eroare interna POS");
    EXPECT_EQ(MellonDeclineReason("05"), "Cod procesare necunoscut: 05");
}
