// TIM messages, reply reading and client frames against golden text and bytes.
#include <gtest/gtest.h>

#include "payments/tim/TimMessages.h"

using namespace kv;

namespace {

// Checks the TIM text builders, the reply reader and the client frame builder by calling them
// directly, with no terminal or socket. The frame test masks a payload with this fixed key, so
// each byte can be predicted and then unmasked again. The request tests compare whole JSON
// strings, so the order of the fields, the escaping and the left-out fields all count. The reply
// tests feed in JSON text and check which messages count as answers and how a result code becomes
// an outcome.
const std::array<std::uint8_t, 4> kKey{0x11, 0x22, 0x33, 0x44};

TEST(TimMessages, ClientFrameHeadersByLength) {
    struct Case {
        size_t Size;
        std::vector<std::uint8_t> Header;
    };
    // The sizes sit around the borders of the WebSocket length field. The second byte is the mask
    // bit 0x80 plus a length: 100 gives 0xE4 and 125 gives 0xFD, the largest that fits. From 126
    // on the marker 126 (0xFE) is followed by two big-endian bytes, so 300 is 0x01 0x2C. Past
    // 65535 the marker 127 (0xFF) is followed by eight bytes, and 70000 is 0x11170.
    const std::vector<Case> cases = {
        {100, {0x81, 0xE4}},
        {125, {0x81, 0xFD}},
        {126, {0x81, 0xFE, 0x00, 0x7E}},
        {300, {0x81, 0xFE, 0x01, 0x2C}},
        {70000, {0x81, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x11, 0x70}},
    };
    for (const Case& c : cases) {
        std::string payload(c.Size, 'x');
        // Letters that change from byte to byte make a shifted or swapped payload show up, which a
        // run of equal characters could hide.
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
        const std::vector<std::uint8_t> frame = TimClientTextFrame(payload, kKey);
        ASSERT_EQ(frame.size(), c.Header.size() + 4 + c.Size) << c.Size;
        EXPECT_TRUE(std::equal(c.Header.begin(), c.Header.end(), frame.begin())) << c.Size;
        EXPECT_TRUE(std::equal(kKey.begin(), kKey.end(), frame.begin() + c.Header.size()))
            << c.Size;
        // Unmasking with the key gives the payload back.
        std::string unmasked;
        for (size_t i = 0; i < c.Size; ++i)
            unmasked.push_back(static_cast<char>(frame[c.Header.size() + 4 + i] ^ kKey[i % 4]));
        EXPECT_EQ(unmasked, payload) << c.Size;
    }
}

// The workstation name with a quote in it must come out escaped in both places where login writes
// it. The request number is written as a quoted string, while the amounts below are bare numbers.
TEST(TimMessages, RequestsAreBuiltInOrderWithoutBlanks) {
    EXPECT_EQ(TimLoginMessage("WS\"1", 42),
              R"({"requestType":"login","workstationID":"WS\"1","requestID":"42","posID":"WS\"1",)"
              R"("ecrInfo":[{"name":"QuillanPOS","version":"1.0"}]})");
    EXPECT_EQ(TimPlainMessage("diagnosis", "W1", 7),
              R"({"requestType":"diagnosis","workstationID":"W1","requestID":"7"})");

    struct Case {
        const char* What;
        std::string Type;
        std::int64_t Amount, Tip;
        std::string Currency;
        std::string Tail;
    };
    // Optional fields are left out, not written empty: a tip of 0 gives no gratuityAmount and an
    // empty currency gives no currency field. A numeric code is turned into letters, 978 into EUR,
    // and a code that is not known, such as 999, falls back to RON.
    const std::vector<Case> cases = {
        {"plain purchase, no currency", "purchase", 1500, 0, "",
         R"("transactionType":"purchase","amount":1500})"},
        {"tip and euro", "purchase", 2000, 250, "978",
         R"("transactionType":"purchase","amount":2000,"gratuityAmount":250,"currency":"EUR"})"},
        {"unlisted currency is lei", "reservation", 100, 0, "999",
         R"("transactionType":"reservation","amount":100,"currency":"RON"})"},
    };
    const std::string head =
        R"({"requestType":"transaction","workstationID":"W1","requestID":"9",)";
    for (const Case& c : cases)
        EXPECT_EQ(TimTransactionMessage("W1", 9, c.Type, c.Amount, c.Tip, c.Currency),
                  head + c.Tail)
            << c.What;

    // A reversal keeps its amount field even at 0, unlike the tip, which disappears at 0.
    EXPECT_EQ(TimReversalMessage("W1", 9, 0, "LAST"),
              head + R"("transactionType":"reversal","amount":0,"originalReceiptNumber":"LAST"})");
}

TEST(TimMessages, OnlyMessagesWithAResultCodeAnswer) {
    // The code 0 counts as an answer, so the test is whether the key is present, not whether its
    // value is non-zero.
    EXPECT_TRUE(TimHasResultCode(R"({"resultCode":0})"));
    EXPECT_TRUE(TimHasResultCode(R"({"x":1,"resultCode":5,"resultText":"no"})"));
    EXPECT_FALSE(TimHasResultCode(R"({"notification":"cardInserted"})"));
    // Here the word appears only as a value, so a plain text search for it would wrongly take this
    // message for an answer.
    EXPECT_FALSE(TimHasResultCode(R"({"resultText":"resultCode"})"));
}

TEST(TimMessages, TransactionResults) {
    struct Case {
        const char* What;
        std::string Reply;
        int Result, ErrorCode;
        std::int64_t Amount;
        std::string Error;
    };
    // Result code 0 is approved (0), 3 is declined (1, -6) and 17 is an error (2, -99). The amount
    // is read only from a quoted whole number: 1500 without quotes and "15.00" both leave it at 0,
    // yet the payment stays approved, so an Amount of 0 does not mean failure.
    const std::vector<Case> cases = {
        {"declined", R"({"resultCode":3,"resultText":"REFUZAT"})", 1, -6, 0,
         "TIM resultCode=3: REFUZAT"},
        {"error", R"({"resultCode":17,"resultText":"Card blocat"})", 2, -99, 0,
         "TIM resultCode=17: Card blocat"},
        {"amount as number is not read", R"({"resultCode":0,"amount":1500})", 0, 0, 0, ""},
        {"quoted amount", R"({"resultCode":0,"amount":"1500"})", 0, 0, 1500, ""},
        {"quoted non-number", R"({"resultCode":0,"amount":"15.00"})", 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        const TTimTransactionOutcome o = TimParseTransactionResult(c.Reply);
        EXPECT_EQ(o.Result.Result, c.Result) << c.What;
        EXPECT_EQ(o.Result.ErrorCode, c.ErrorCode) << c.What;
        EXPECT_EQ(o.Result.Amount, c.Amount) << c.What;
        EXPECT_EQ(o.Error, c.Error) << c.What;
        EXPECT_EQ(o.Result.RawResponse, c.Reply) << c.What;
    }

    // An approved reply with all its fields. The names differ on the two sides: transactionNumber
    // ends up in RRN, receiptNumber in ProviderRef and cardApplicationName in CardScheme.
    const TTimTransactionOutcome ok = TimParseTransactionResult(
        R"({"resultCode":0,"authorisationCode":"A1","maskedPan":"4111****1111",)"
        R"("cardApplicationName":"VISA","transactionNumber":"T77","receiptNumber":"R5","amount":"2345"})");
    EXPECT_EQ(ok.Result.AuthID, "A1");
    EXPECT_EQ(ok.Result.MaskedPAN, "4111****1111");
    EXPECT_EQ(ok.Result.CardScheme, "VISA");
    EXPECT_EQ(ok.Result.RRN, "T77");
    EXPECT_EQ(ok.Result.ProviderRef, "R5");
    EXPECT_EQ(ok.Result.Amount, 2345);
}

}  // namespace
