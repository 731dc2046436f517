// Verifone ECR frames, fields and reply data against golden bytes.
#include <gtest/gtest.h>

#include "payments/verifone/VerifoneEcrFrames.h"

using namespace kv;

namespace {

// Checks the pure functions under the Verifone adapter, with no port and no threads. Bytes written
// out by hand are compared with built requests and fed to the parser and the gatherer, which cuts
// whole frames out of a stream of reads. Further tests follow a reply onward, from its status and
// data to a payment result and a status text. Amount, text and date helpers are checked on their
// own. Expected frames are spelled out in full, so a mistake shared by builder and parser cannot
// cancel itself out.
TVerifoneBytes B(std::initializer_list<int> v) {
    TVerifoneBytes out;
    for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
    return out;
}

// Appends text and then closing bytes, normally the checksum, to a frame's opening bytes. The
// checksum is not calculated here, so a case whose text changes needs its length and last byte
// worked out again by hand.
TVerifoneBytes Cat(TVerifoneBytes a, const std::string& s, std::initializer_list<int> tail = {}) {
    a.insert(a.end(), s.begin(), s.end());
    for (int x : tail) a.push_back(static_cast<std::uint8_t>(x));
    return a;
}

TEST(VerifoneFrames, RequestFramesAreExactAndKeepTheLastDataByte) {
    struct Case {
        const char* What;
        std::uint8_t Cmd;
        std::string Data;
        TVerifoneBytes Expected;
    };
    // The two length bytes count the command and the data: 0x0D is 1 + 12 digits, and 0x1A is 1 +
    // 12 + 1 + 12 with a tip. The last byte is the XOR of what follows the start byte, so the
    // status request gives 0x00 ^ 0x01 ^ 0x34 = 0x35.
    const std::vector<Case> cases = {
        {"status", vfStatus, "", B({0x02, 0x00, 0x01, 0x34, 0x35})},
        // The amount's last digit stays: no end byte is written over it.
        {"purchase 2345", vfPurchase, VerifonePurchaseData(2345),
         Cat(B({0x02, 0x00, 0x0D, 0x31}), "000000002345", {0x3C})},
        {"tip", vfPurchase, VerifonePurchaseData(2000, 250),
         Cat(B({0x02, 0x00, 0x1A, 0x31}), "000000002000|000000000250", {0x52})},
        {"get date", vfGetDateTime, "", B({0x02, 0x00, 0x01, 0x3C, 0x3D})},
    };
    for (const Case& c : cases) {
        const TVerifoneBytes frame = VerifoneRequestFrame(c.Cmd, VerifoneAscii(c.Data));
        EXPECT_EQ(frame, c.Expected) << c.What;
        // The five extra bytes are the start byte, two length bytes, the command and the LRC.
        EXPECT_EQ(frame.size(), c.Data.size() + 5) << c.What;
        // The LRC covers length, command and data.
        EXPECT_EQ(VerifoneLrc(frame.data() + 1, frame.size() - 2), frame.back()) << c.What;
    }
}

TEST(VerifoneFrames, FieldsAndData) {
    EXPECT_EQ(VerifoneAmount12(0), "000000000000");
    EXPECT_EQ(VerifoneAmount12(1500), "000000001500");
    EXPECT_EQ(VerifoneAmount12(1234567890123), "1234567890123");  // longer: whole
    EXPECT_EQ(VerifoneVoidData(1500, "RRN1", "A1"), "000000001500|RRN1|A1");
    // The last letter is two bytes in UTF-8 and each becomes a question mark, so the byte count,
    // and with it the frame length, does not change.
    EXPECT_EQ(VerifoneAscii("Bun\xC4\x83"), B({'B', 'u', 'n', '?', '?'}));
    EXPECT_EQ(VerifoneDateTimeText(2025, 1, 31, 23, 59, 59), "20250131235959");
    EXPECT_EQ(VerifoneStatusHex(5), "05");
    EXPECT_EQ(VerifoneStatusHex(0xFF), "FF");
    // Commands fall into long and short ones: the purchase and the void are long, the status and
    // terminal information requests are not.
    EXPECT_TRUE(VerifoneIsLongCommand(vfPurchase));
    EXPECT_TRUE(VerifoneIsLongCommand(vfVoidLast));
    EXPECT_FALSE(VerifoneIsLongCommand(vfStatus));
    EXPECT_FALSE(VerifoneIsLongCommand(vfTerminalInfo));
}

TEST(VerifoneFrames, RepliesParse) {
    struct Case {
        const char* What;
        TVerifoneBytes Bytes;
        bool Valid;
        std::uint8_t Status;
        std::string Data;
    };
    // In a reply the length counts the command, the status and the data, so REFUZAT gives 2 + 7 =
    // 9. The right checksum for the first case would be 0x36, and 0x99 is accepted all the same.
    // The incomplete case announces seven data bytes and brings two. Whatever is not valid reports
    // status 0xFF, so it cannot be confused with the approved status 0.
    const std::vector<Case> cases = {
        {"status answered, bad LRC accepted", B({0x02, 0x00, 0x02, 0x34, 0x00, 0x99}), true, 0, ""},
        {"declined with data", Cat(B({0x02, 0x00, 0x09, 0x31, 0x01}), "REFUZAT", {0x72}), true, 1,
         "REFUZAT"},
        {"error status", B({0x02, 0x00, 0x02, 0x31, 0x05, 0x36}), true, 5, ""},
        {"too short", B({0x02, 0x00, 0x02, 0x34}), false, 0xFF, ""},
        {"incomplete", B({0x02, 0x00, 0x09, 0x31, 0x00, '1', '2'}), false, 0xFF, ""},
        {"no STX", B({0x06, 0x00, 0x02, 0x34, 0x00, 0x36}), false, 0xFF, ""},
    };
    for (const Case& c : cases) {
        const TVerifoneReply r = VerifoneParseReply(c.Bytes);
        EXPECT_EQ(r.Valid, c.Valid) << c.What;
        EXPECT_EQ(r.Status, c.Status) << c.What;
        EXPECT_EQ(r.Data, c.Data) << c.What;
    }
}

TEST(VerifoneFrames, GathererKeepsSplitFramesAndWhatFollowsAFrame) {
    // The length 0x20 is 32: command, status and 30 characters of data. With the start byte, two
    // length bytes and the checksum the frame has 36 bytes.
    const TVerifoneBytes first =
        Cat(B({0x02, 0x00, 0x20, 0x31, 0x00}), "123|456|1500|4111****1111|VISA", {0x1A});
    const TVerifoneBytes second = B({0x02, 0x00, 0x02, 0x34, 0x00, 0x36});

    TVerifoneFrameGatherer g;
    // Split across two reads: nothing until the rest arrives, then the whole.
    g.Add(first.data(), 7);
    EXPECT_FALSE(g.Take());
    g.Add(first.data() + 7, first.size() - 7);
    EXPECT_EQ(g.Take(), first);
    EXPECT_EQ(g.Pending(), 0u);

    // Two frames in one read, preceded by noise: both come out, in order.
    TVerifoneBytes both = B({0xFF, 0x00});
    both.insert(both.end(), first.begin(), first.end());
    both.insert(both.end(), second.begin(), second.end());
    g.Add(both.data(), both.size());
    EXPECT_EQ(g.Take(), first);
    EXPECT_EQ(g.Take(), second);
    EXPECT_FALSE(g.Take());

    // Bytes that never begin with STX are never a frame.
    const TVerifoneBytes junk = B({0x31, 0x00, 0x05, 0x34, 0x00, 0x35});
    g.Add(junk.data(), junk.size());
    EXPECT_FALSE(g.Take());
    // Bytes that cannot start a frame are thrown away rather than kept, so noise does not pile up
    // in the buffer.
    EXPECT_EQ(g.Pending(), 0u);

    // An STX with a length no reply has does not hold back the next frame.
    TVerifoneBytes bogus = B({0x02, 0xFF, 0xF0, 0x31});
    bogus.insert(bogus.end(), second.begin(), second.end());
    g.Add(bogus.data(), 2);
    EXPECT_FALSE(g.Take());  // the length is not known yet
    g.Add(bogus.data() + 2, bogus.size() - 2);
    EXPECT_EQ(g.Take(), second);
    EXPECT_EQ(g.Pending(), 0u);
}

TEST(VerifoneFrames, FillResultFromApprovedData) {
    // The fields are told apart by position alone: RRN, authorisation, amount, card number,
    // scheme. Blanks around each one are trimmed, but RawResponse keeps the text exactly as it
    // came.
    const TPayResult r = VerifoneFillResult("  RRN9 | A77 |1500 | 4111****1111|MASTERCARD ");
    EXPECT_EQ(r.Result, 0);
    EXPECT_EQ(r.ErrorCode, 0);
    EXPECT_EQ(r.RRN, "RRN9");
    EXPECT_EQ(r.AuthID, "A77");
    EXPECT_EQ(r.Amount, 1500);
    EXPECT_EQ(r.MaskedPAN, "4111****1111");
    EXPECT_EQ(r.CardScheme, "MASTERCARD");
    EXPECT_EQ(r.RawResponse, "  RRN9 | A77 |1500 | 4111****1111|MASTERCARD ");

    // Missing trailing fields stay empty; an amount that is no number is 0.
    const TPayResult partial = VerifoneFillResult("R1|A1|15.00");
    EXPECT_EQ(partial.Result, 0);
    EXPECT_EQ(partial.Amount, 0);
    EXPECT_EQ(partial.MaskedPAN, "");
    EXPECT_EQ(partial.CardScheme, "");

    // Approved without data is no result to trust.
    const TPayResult empty = VerifoneFillResult("");
    EXPECT_EQ(empty.Result, 2);
    EXPECT_EQ(empty.ErrorCode, -99);
}

TEST(VerifoneFrames, MoneyOutcomesByStatus) {
    struct Case {
        const char* What;
        TVerifoneReply Reply;
        int Result, ErrorCode;
        std::string Raw, StatusText;
    };
    // Data is kept as the raw response for a decline or an approval, but dropped for an error
    // status: the X in the second case does not come through. A default-made reply is not valid,
    // so its text speaks of a communication error instead of naming a status.
    const std::vector<Case> cases = {
        {"declined", {true, vfPurchase, 1, "REFUZAT"}, 1, -6, "REFUZAT", "Verifone: Refuzat."},
        {"error status", {true, vfPurchase, 0x05, "X"}, 2, -99, "", "Verifone: Eroare ST=05"},
        {"approved without data", {true, vfPurchase, 0, ""}, 2, -99, "", "Verifone: Aprobat!"},
        {"approved", {true, vfPurchase, 0, "R|A|1500"}, 0, 0, "R|A|1500", "Verifone: Aprobat!"},
        {"no valid reply", {}, 2, -99, "", "Verifone: Eroare comunicatie"},
    };
    for (const Case& c : cases) {
        const TVerifoneTransOutcome o = VerifoneTransOutcome(c.Reply);
        EXPECT_EQ(o.Result.Result, c.Result) << c.What;
        EXPECT_EQ(o.Result.ErrorCode, c.ErrorCode) << c.What;
        EXPECT_EQ(o.Result.RawResponse, c.Raw) << c.What;
        EXPECT_EQ(o.StatusText, c.StatusText) << c.What;
    }
}

TEST(VerifoneFrames, DateTimeReplies) {
    const auto dt = VerifoneParseDateTime("20250131235959");
    // Stops the test if there is no value, since the lines below read through the result.
    ASSERT_TRUE(dt);
    EXPECT_EQ(dt->Year, 2025);
    EXPECT_EQ(dt->Month, 1);
    EXPECT_EQ(dt->Day, 31);
    EXPECT_EQ(dt->Hour, 23);
    EXPECT_EQ(dt->Minute, 59);
    EXPECT_EQ(dt->Second, 59);
    EXPECT_TRUE(VerifoneParseDateTime("20240229000000xyz"));  // leap day; extra bytes ignored
    // In order: 13 digits instead of 14, the 30th of February, month 13, hour 24, and 14
    // characters of which the last is a letter. The date is checked against the calendar, not just
    // digit by digit.
    for (const char* bad :
         {"2025013123595", "20250230120000", "20251301000000", "20250131246000", "2025013123595A"})
        EXPECT_FALSE(VerifoneParseDateTime(bad)) << bad;
}

}  // namespace
