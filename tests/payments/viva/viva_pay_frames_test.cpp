// The Viva Wallet bodies, paths and header lines alone, against golden texts,
// and what is read from the terminal's replies, damaged ones included.
#include <gtest/gtest.h>

#include "payments/viva/VivaPayFrames.h"
#include "support/CardFields.h"

using namespace kv;
using kvtest::CardFields;
using kvtest::TCardFields;

namespace {

// Amounts are whole hundredths, so 1234 stands for 12.34 RON. The texts are compared as strings,
// which fixes the order of the keys and the absence of spaces as well as the values.
TEST(VivaFrames, RequestsByteForByte) {
    EXPECT_EQ(VivaTransactionBody(1234, 0),
              R"({"amount":1234,"currencyCode":"RON","transactionTypeId":0})");
    EXPECT_EQ(VivaTransactionBody(700, 2),
              R"({"amount":700,"currencyCode":"RON","transactionTypeId":2})");
    // The tip travels beside the amount and is not added to it: 1000 and 150 stay two numbers,
    // never 1150.
    EXPECT_EQ(VivaTipBody(1000, 150),
              R"({"amount":1000,"tipAmount":150,"currencyCode":"RON","transactionTypeId":0})");
    EXPECT_EQ(VivaHeaderBlock("bearer-1", "M-7", "T-9"),
              "Content-Type: application/json\r\nAuthorization: Bearer bearer-1\r\n"
              "X-Viva-Merchant-Id: M-7\r\nX-Viva-Terminal-Id: T-9\r\n");
    // A session id stays one path segment, whatever it holds.
    const struct {
        const char* Id;
        const char* Path;
    } paths[] = {{"S-1", "/sessions/S-1"},
                 {"last", "/sessions/last"},
                 {"../eod?x=1", "/sessions/..%2Feod%3Fx%3D1"},
                 {"a b", "/sessions/a%20b"},
                 {"", "/sessions/"}};
    // Reserved characters are percent-encoded while dots stay: the slash becomes %2F, the question
    // mark %3F and the equals sign %3D. Left raw, they would split the id into further segments
    // and a query.
    for (const auto& p : paths) EXPECT_EQ(VivaSessionPath(p.Id), p.Path) << p.Id;
}

// An empty string is the answer for a missing, cut or wrongly typed field, so callers need no
// separate error path. The number 5 is not turned into the text "5", and a null status reads like
// an absent one.
TEST(VivaFrames, SessionIdsAndStates) {
    const struct {
        const char* Reply;
        const char* Id;
        const char* State;
    } cases[] = {
        {R"({"sessionId":"S-1","status":"Pending"})", "S-1", "Pending"},
        {R"({"id":"S-2"})", "S-2", ""},
        {R"({"sessionId":"S-3","id":"X"})", "S-3", ""},
        // An empty sessionId gives way to the id.
        {R"({"sessionId":"","id":"S-4"})", "S-4", ""},
        {R"({"other":1})", "", ""},
        {"", "", ""},
        {R"({"sessionId":"S-5)", "", ""},
        {R"({"sessionId":5,"status":null})", "", ""},
    };
    for (const auto& c : cases) {
        // A filled sessionId wins over id, as S-3 does over X; id counts only when sessionId is
        // empty or absent.
        EXPECT_EQ(VivaSessionIdOf(c.Reply), c.Id) << c.Reply;
        EXPECT_EQ(VivaSessionState(c.Reply), c.State) << c.Reply;
    }
}

// The wanted values run in the order result, error code, RRN, authorization, amount, masked PAN,
// card scheme and provider reference. A readable but unrecognised state gives -99 and drops even
// the RRN that came with it, while a reply without a readable status gives kPayOutcomeUnknown,
// since nothing then tells whether the card was charged.
TEST(VivaFrames, FinalSessionsReadIntoTheCardResult) {
    const struct {
        const char* Name;
        std::string Reply;
        TCardFields Want;
    } cases[] = {
        {"approved",
         R"({"status":"Approved","retrievalReferenceNumber":"R1","authorizationId":"A1","amount":1234,"maskedPan":"5413","cardType":"MC","sessionId":"S-1"})",
         {kPayApproved, 0, "R1", "A1", 1234, "5413", "MC", "S-1"}},
        // The short names stand in for the long ones.
        {"declined",
         R"({"status":"Declined","rrn":"R2","authCode":"A2","transactionId":"TX"})",
         {kPayDeclined, -6, "R2", "A2", 0, "", "", "TX"}},
        // Final states are compared as written.
        {"other final",
         R"({"status":"PENDING","rrn":"R3"})",
         {kPayError, -99, "", "", 0, "", "", ""}},
        {"no status", R"({"rrn":"R4"})", {kPayError, kPayOutcomeUnknown, "", "", 0, "", "", ""}},
        {"empty", "", {kPayError, kPayOutcomeUnknown, "", "", 0, "", "", ""}},
        {"cut", R"({"status":"Appro)", {kPayError, kPayOutcomeUnknown, "", "", 0, "", "", ""}},
    };
    for (const auto& c : cases) {
        const TPayResult r = VivaReadSession(c.Reply);
        EXPECT_EQ(CardFields(r), c.Want) << c.Name;
        // The reply is kept whole in the result even when it could not be parsed, so the cut text
        // is still there to look at.
        EXPECT_EQ(r.RawResponse, c.Reply) << c.Name;
    }
}

TEST(VivaFrames, TerminalInformation) {
    TVivaTerminalInfo info = VivaReadTerminalInfo(
        R"({"model":"Viva POS","serialNumber":"VV-77","softwareVersion":"3.2","currentTime":"2026-03-14T11:26:53+02:00"})");
    EXPECT_EQ(info.Model, "Viva POS");
    EXPECT_EQ(info.SerialNumber, "VV-77");
    EXPECT_EQ(info.SoftwareVersion, "3.2");
    // The time stays the text the terminal sent, offset included; no conversion happens at this
    // level.
    EXPECT_EQ(info.DateTime, "2026-03-14T11:26:53+02:00");
    // dateTime before currentTime; nothing when neither is there.
    EXPECT_EQ(VivaReadTerminalInfo(R"({"dateTime":"D","currentTime":"C"})").DateTime, "D");
    // A cut reply yields no partial values: the model is empty rather than "V", and nothing
    // remains from the earlier reading.
    info = VivaReadTerminalInfo(R"({"model":"V)");
    EXPECT_EQ(info.Model, "");
    EXPECT_EQ(info.DateTime, "");
}

}  // namespace
