// The myPOS network terminal's bodies and header lines alone, against golden
// texts, and what is read from the terminal's replies, damaged ones included.
#include <gtest/gtest.h>

#include "payments/mypos/MyPosPayFrames.h"
#include "support/CardFields.h"

using namespace kv;
using kvtest::CardFields;
using kvtest::TCardFields;

namespace {

// The texts are compared whole, so a changed key order, an added blank or a different number
// format fails here even where the JSON would mean the same.
TEST(MyPosPayFrames, RequestsByteForByte) {
    EXPECT_EQ(MyPosPurchaseBody(1234),
              R"({"amount":1234,"currency":"RON","transactionType":"PURCHASE"})");
    // The builder writes the amount as the integer it is given, sign included. It does no range
    // check, so a caller that must not send -5 has to stop it earlier.
    EXPECT_EQ(MyPosPurchaseBody(-5),
              R"({"amount":-5,"currency":"RON","transactionType":"PURCHASE"})");
    EXPECT_EQ(MyPosConfirmBody(), R"({"confirmed":true})");
    EXPECT_EQ(MyPosEndOfDayBody(), "{}");
    // A GET has no body, so the content type goes out for POST only. Each line carries its own
    // CRLF, which lets the block be joined to other header lines as it is.
    EXPECT_EQ(MyPosHeaderBlock("POST", "key-123"),
              "Content-Type: application/json\r\nX-API-Key: key-123\r\n");
    EXPECT_EQ(MyPosHeaderBlock("GET", "key-123"), "X-API-Key: key-123\r\n");
    // An empty key still gives the header line, with nothing after the blank; the line is not
    // dropped.
    EXPECT_EQ(MyPosHeaderBlock("GET", ""), "X-API-Key: \r\n");
}

TEST(MyPosPayFrames, PaymentBodies) {
    // The tip stands beside the amount and is not added to it: 1000 and 150 stay apart, never
    // 1150. A tip keeps the type PURCHASE, while cashback changes it.
    EXPECT_EQ(MyPosPurchaseTipBody(1000, 150),
              R"({"amount":1000,"tip":150,"currency":"RON","transactionType":"PURCHASE"})");
    EXPECT_EQ(
        MyPosPurchaseCashbackBody(5000, 1000),
        R"({"amount":5000,"cashback":1000,"currency":"RON","transactionType":"PURCHASE_CASHBACK"})");
    EXPECT_EQ(MyPosAuthorizationBody(700),
              R"({"amount":700,"currency":"RON","transactionType":"AUTHORIZATION"})");
    // Plain references go out as they are; a quote cannot end the string.
    EXPECT_EQ(
        MyPosVoidBody(1234, "600112345678", "A1B2C3"),
        R"({"amount":1234,"rrn":"600112345678","authId":"A1B2C3","currency":"RON","transactionType":"VOID"})");
    // The quotes inside the rrn come out escaped, so the second "amount" stays text within that
    // value. The backslash is doubled, since a single one would escape the quote that closes
    // authId.
    EXPECT_EQ(
        MyPosVoidBody(1, "1\",\"amount\":9", "x\\"),
        R"({"amount":1,"rrn":"1\",\"amount\":9","authId":"x\\","currency":"RON","transactionType":"VOID"})");
}

TEST(MyPosPayFrames, FinalResultsReadIntoTheCardResult) {
    const struct {
        const char* Name;
        std::string Reply;
        TCardFields Want;
    } cases[] = {
        {"approved",
         R"({"status":"APPROVED","rrn":"R1","authId":"A1","amount":1234,"maskedPan":"4111********1111","cardScheme":"VISA","transactionId":"TX-9"})",
         {kPayApproved, 0, "R1", "A1", 1234, "4111********1111", "VISA", "TX-9"}},
        {"declined",
         R"({"status":"DECLINED","rrn":"R2","amount":1234})",
         {kPayDeclined, -6, "R2", "", 1234, "", "", ""}},
        // Another final word is an error; the fields still come along.
        {"cancelled",
         R"({"status":"CANCELLED","rrn":"R3","transactionId":"TX-3","amount":50})",
         {kPayError, -99, "R3", "", 50, "", "", "TX-3"}},
        // Final words are compared as written.
        {"lower case", R"({"status":"approved"})", {kPayError, -99, "", "", 0, "", "", ""}},
        // An amount written as a text is no amount.
        {"quoted amount",
         R"({"status":"APPROVED","amount":"1234"})",
         {kPayApproved, 0, "", "", 0, "", "", ""}},
        // Without a status the card's fate is unknown.
        {"no status", R"({"rrn":"R5"})", {kPayError, kPayOutcomeUnknown, "R5", "", 0, "", "", ""}},
        {"empty", "", {kPayError, kPayOutcomeUnknown, "", "", 0, "", "", ""}},
        {"cut", R"({"status":"APPRO)", {kPayError, kPayOutcomeUnknown, "", "", 0, "", "", ""}},
    };
    for (const auto& c : cases) {
        const TPayResult r = MyPosReadResult(c.Reply);
        // CardFields leaves out the raw reply, so that is compared on its own below; it must be
        // kept unchanged even when it is empty or cut.
        EXPECT_EQ(CardFields(r), c.Want) << c.Name;
        EXPECT_EQ(r.RawResponse, c.Reply) << c.Name;
    }
    EXPECT_EQ(MyPosPaymentState(R"({"status":"PENDING"})"), "PENDING");
    // A status that is a number is not turned into text; it reads the same as a missing one.
    EXPECT_EQ(MyPosPaymentState(R"({"status":1})"), "");
}

TEST(MyPosPayFrames, VoidAnswers) {
    TPayResult r = MyPosReadVoid(R"({"status":"APPROVED","rrn":"R1","authId":"A1","amount":5})");
    EXPECT_EQ(r.Result, kPayApproved);
    EXPECT_EQ(r.ErrorCode, 0);
    EXPECT_EQ(r.RRN, "R1");
    EXPECT_EQ(r.AuthID, "A1");
    // The void reader leaves the amount at 0 although the reply says 5.
    EXPECT_EQ(r.Amount, 0);
    // Anything but an approval is a decline, without references.
    for (const char* reply :
         {R"({"status":"DECLINED","rrn":"R2"})", "{}", "", R"({"status":"APP)"}) {
        // This differs from a payment: an empty or cut reply to a void counts as declined with -6,
        // not as an unknown outcome.
        r = MyPosReadVoid(reply);
        EXPECT_EQ(r.Result, kPayDeclined) << reply;
        EXPECT_EQ(r.ErrorCode, -6) << reply;
        EXPECT_EQ(r.RRN, "") << reply;
        EXPECT_EQ(r.RawResponse, reply) << reply;
    }
}

TEST(MyPosPayFrames, TerminalInformation) {
    TMyPosTerminalInfo info = MyPosReadTerminalInfo(
        R"({"model":"Go 2","serialNumber":"MP-1","firmwareVersion":"1.4","terminalId":"T-7","currentTime":"2026-03-14T09:26:53Z"})");
    EXPECT_EQ(info.Model, "Go 2");
    EXPECT_EQ(info.SerialNumber, "MP-1");
    EXPECT_EQ(info.FirmwareVersion, "1.4");
    EXPECT_EQ(info.TerminalId, "T-7");
    EXPECT_EQ(info.DateTime, "2026-03-14T09:26:53Z");
    // When both keys are present, dateTime wins over currentTime; the latter alone is enough, as
    // the reply above shows.
    EXPECT_EQ(MyPosReadTerminalInfo(R"({"dateTime":"D","currentTime":"C"})").DateTime, "D");
    // A cut reply gives no partial values: the model is empty, not "Go".
    info = MyPosReadTerminalInfo(R"({"model":"Go)");
    EXPECT_EQ(info.Model, "");
    EXPECT_EQ(info.DateTime, "");
}

}  // namespace
