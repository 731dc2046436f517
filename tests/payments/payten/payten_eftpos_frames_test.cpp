// The ECR-EFTPOS forms alone: request texts and frames against golden bytes,
// the TLV walk, the final reply, the totals line and the version fields.
#include <gtest/gtest.h>

#include "fakes/FakePaytenEftpos.h"
#include "payments/payten/PaytenEftposFrames.h"

using namespace kv;
using kvtest::TFakePaytenEftpos;

namespace {

// The byte between the fields of a request or reply text. Runs of it in the expected texts are
// empty fields, so their number matters.
const std::string FS(1, '\x1c');

TEST(PeeFrames, PurchaseRequestAndItsFrames) {
    // Ten zeros, the type "01", a 1 because the second argument is true, then "00". The empty
    // currency turns into 946.
    const std::string text = PeeTransactionRequest("01", true, 1250, "");
    EXPECT_EQ(text, "000000000001100" + FS + "1250" + FS + FS + "+0" + FS + "946" + FS + FS + FS +
                        FS + FS + FS + FS + FS + FS + FS + FS + "00" + FS + FS + FS);
    const auto two = PeeFrame(text, true);
    const auto one = PeeFrame(text, false);
    // Keeps the indexing below inside the vector.
    ASSERT_GE(two.size(), 3u);
    EXPECT_EQ(two[0], 0x02);
    EXPECT_EQ(two[1], 0x02);
    EXPECT_NE(one[1], 0x02);
    EXPECT_EQ(two.back(), one.back());  // the LRC leaves the STX bytes out
    // The LRC is the XOR of the text and the closing 0x03, without the leading 0x02. Here 0x41 ^
    // 0x42 is 0x03, and with the closing 0x03 it comes to 0.
    EXPECT_EQ(PeeFrame("AB", false),
              (std::vector<std::uint8_t>{0x02, 'A', 'B', 0x03, 'A' ^ 'B' ^ 0x03}));
    EXPECT_EQ(PeeTransactionRequest("30", false, 0, "978").substr(0, 16), "000000000030000" + FS);
    const std::string v = PeeTransactionRequest("10", false, 0, "946", "004567", "AUTH1");
    // The 15 leading characters are followed directly by the six-digit number, so the first
    // separator stands at index 21.
    EXPECT_EQ(v.substr(0, 22), "000000000010000004567" + FS);
    EXPECT_EQ(v.substr(22, 1), FS);  // the amount field stays empty for 0
}

TEST(PeeFrames, VoidNumberAndTlvWalk) {
    // The number always has six digits: shorter ones are padded with zeros, longer ones keep their
    // last six, and blanks alone give an empty text.
    EXPECT_EQ(PeeVoidNumber("4567"), "004567");
    EXPECT_EQ(PeeVoidNumber(" 12345678 "), "345678");
    EXPECT_EQ(PeeVoidNumber("  "), "");
    struct TCase {
        const char* Tlv;
        const char* Tag;
        const char* Value;
    };
    // Lengths are hexadecimal and count bytes, two digits each: 07 takes the next 14 digits, 0A
    // the next 20. A tag is found wherever it stands, in either letter case.
    const TCase cases[] = {
        {"8407A00000000410109F120A4D415354455243415244", "84", "A0000000041010"},
        {"9F120A4D4153544552434152448407A0000000041010", "84", "A0000000041010"},
        {"9F120A4D415354455243415244", "9F12", "4D415354455243415244"},
        {"9f1202ABCD", "9F12", "ABCD"},
        {"5AZZ12348407A0000000041010", "84", ""},  // length not hexadecimal: the walk ends
        {"8409A000", "84", ""},                    // the value runs past the end
        {"95", "95", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PeeFindTag(c.Tlv, c.Tag), c.Value) << c.Tlv;
}

TEST(PeeFrames, FinalReply) {
    TPeeFinal f;
    std::string error;
    EXPECT_FALSE(PeeParseFinal("10000000000101", f, error));
    EXPECT_EQ(error, "Raspuns prea scurt (14 caractere)");
    // Fields are given by index, the others keeping the fake's values. Flag 05 makes it a decline:
    // Result 1 with ErrorCode -6.
    ASSERT_TRUE(PeeParseFinal(
        TFakePaytenEftpos::Final(
            "01", "05", "000321",
            {{0, " 990 "}, {19, " Fonduri insuficiente "}, {22, "9F1202ABCD"}, {27, "51"}}),
        f, error));
    EXPECT_EQ(f.Res.Result, 1);
    EXPECT_EQ(f.Res.ErrorCode, -6);
    EXPECT_EQ(f.Res.Amount, 990);
    EXPECT_EQ(f.Res.DeclineReason, "Fonduri insuficiente");
    EXPECT_EQ(f.Res.DeclineCode, "51");
    EXPECT_EQ(f.DeclineText, "Fonduri insuficiente (flag=05 code=51)");
    // With no tag 84 in the field, the value of 9F12 is used.
    EXPECT_EQ(f.Res.AID, "ABCD");
    EXPECT_EQ(f.Res.ProviderRef, "PEE-TxnNum=000321 Batch=0017 261217/101112");
    // The raw text keeps its blanks, while DeclineReason is trimmed.
    EXPECT_EQ(f.Res.RawResponse, " Fonduri insuficiente ");
}

TEST(PeeFrames, TotalsLineAndVersionFields) {
    // Ten characters of name, then a 4-digit count and a 12-digit sum in hundredths, twice: debit
    // first, then storno.
    const std::string rec =
        std::string("VISA      ") + "0003" + "000000012345" + "0001" + "000000000500";
    EXPECT_EQ(PeeTotalsLine(TFakePaytenEftpos::Final("32", "01", "000000", {{24, rec}})),
              "VISA          Debit: 0003 tranz. / 123.45 RON   Storno: 0001 tranz. / 5.00 RON");
    // Only a reply of type 32 gives a totals line.
    EXPECT_EQ(PeeTotalsLine(TFakePaytenEftpos::Final("01", "01", "000000", {{24, rec}})), "");
    // The value is what stands between the two markers, trimmed. Without the end marker it runs to
    // the end of the text; without the start marker it is empty.
    EXPECT_EQ(PeeVersionField("S/N: 1 MODEL: X ---- APPVER: 2 TYPE: A", "MODEL:", "----"), "X");
    EXPECT_EQ(PeeVersionField("S/N: 1 MODEL: X", "APPVER:", "TYPE:"), "");
    EXPECT_EQ(PeeVersionField("S/N: 1 MODEL: X", "MODEL:", "TYPE:"), "X");
}

}  // namespace
