// The OderoPOS command bodies and reply readers alone, against golden texts:
// the bodies byte for byte, which replies are accepted, the references and
// settlement figures read from the extras, damaged ones included, and failed
// transfers in the device's words.
#include <gtest/gtest.h>

#include <cerrno>

#include "payments/oderopos/OderoPosFrames.h"

using namespace kv;

namespace {

// Accepted says whether the reply could be read at all, which needs an object with a Boolean
// success; Success is that Boolean. The text "true", the number 1 and an object inside an array
// are not accepted, and their Extras stay empty.
TEST(OderoPosReply, Acceptance) {
    const struct {
        const char* Reply;
        bool Accepted, Success;
        const char* Extras;
    } cases[] = {
        {R"({"success":true,"extras":"text"})", true, true, "text"},
        {R"({"success":false})", true, false, ""},
        {R"({"success":true,"extras":{"rrn":"1","n":2}})", true, true, R"({"rrn":"1","n":2})"},
        {R"({"success":true,"extras":{"t":"\u021b\n"}})", true, true, R"({"t":"\u021b\n"})"},
        {R"({"success":"true"})", false, false, ""},
        {R"({"success":1})", false, false, ""},
        {R"([{"success":true}])", false, false, ""},
        {"not json", false, false, ""},
        {"", false, false, ""},
    };
    for (const auto& c : cases) {
        const TOderoReply r = OderoParseReply(c.Reply);
        EXPECT_EQ(r.Accepted, c.Accepted) << c.Reply;
        EXPECT_EQ(r.Success, c.Success) << c.Reply;
        EXPECT_EQ(r.Extras, c.Extras) << c.Reply;
    }
}

TEST(OderoPosBodies, WithoutBlanks) {
    // The cashback is passed by pointer: null leaves the member out of the body, as in the first
    // case below.
    const std::int64_t cashback = 500;
    // An empty currency gives 946. The configured text "978" goes out as a bare number, not a
    // string.
    EXPECT_EQ(
        OderoPaymentBody("rq_1_1", 1234, nullptr, true, ""),
        R"({"requestId":"rq_1_1","callBack":"","amount":12.34,"shouldPrintReceipts":true,"currencyCode":946})");
    // The bodies are compared as text, so 1150 has to be written 11.50 with its last zero, which a
    // comparison of numbers would not notice.
    EXPECT_EQ(
        OderoPaymentBody("rq_1_2", 1150, &cashback, false, "978"),
        R"({"requestId":"rq_1_2","callBack":"","amount":11.50,"cashback":5.00,"shouldPrintReceipts":false,"currencyCode":978})");
    // The quote inside the receipt number must be escaped, or it would end the JSON string early.
    EXPECT_EQ(
        OderoVoidBody("rq_1_3", "00\"42"),
        R"({"requestId":"rq_1_3","callBack":"","command":"void_transaction","receiptNo":"00\"42"})");
    EXPECT_EQ(OderoSettlementBody("rq_1_4"),
              R"({"requestId":"rq_1_4","callBack":"","command":"settlement"})");
}

TEST(OderoPosExtras, ApprovalReferences) {
    const struct {
        const char* Extras;
        const char* RRN;
        const char* AuthID;
        const char* Receipt;
    } cases[] = {
        {R"({"rrn":"800112345678","approvalCode":"OD1234","receiptNumber":"0042"})", "800112345678",
         "OD1234", "0042"},
        // Numbers give their JSON text, null and missing members nothing.
        {R"({"rrn":123,"approvalCode":null,"receiptNumber":{"n":1}})", "123", "", R"({"n":1})"},
        {"{}", "", "", ""},
        // Not an object: a plain text, an array, a cut object, nothing.
        {"Aprobat", "", "", ""},
        {R"([{"rrn":"1"}])", "", "", ""},
        {R"({"rrn":"80011)", "", "", ""},
        {"", "", "", ""},
    };
    // Unreadable extras give three empty texts. Nothing is salvaged from the cut object, although
    // the first digits of its rrn are there.
    for (const auto& c : cases) {
        const TOderoApproval a = OderoReadApproval(c.Extras);
        EXPECT_EQ(a.RRN, c.RRN) << c.Extras;
        EXPECT_EQ(a.AuthID, c.AuthID) << c.Extras;
        EXPECT_EQ(a.ReceiptNumber, c.Receipt) << c.Extras;
    }
    // The extras of a reply whose extras were a string holding an object.
    const TOderoReply r =
        OderoParseReply(R"({"success":true,"extras":"{\"rrn\":\"R9\",\"approvalCode\":\"A9\"}"})");
    // Reading takes two steps: the parser removes the outer string's escapes, leaving
    // {"rrn":"R9","approvalCode":"A9"}, and the reader then treats that like extras sent as an
    // object.
    EXPECT_EQ(OderoReadApproval(r.Extras).RRN, "R9");
    EXPECT_EQ(OderoReadApproval(r.Extras).AuthID, "A9");
}

TEST(OderoPosExtras, SettlementFigures) {
    TOderoSettlement s = OderoReadSettlement(
        R"({"terminalId":"OD-1","batchNumber":12,"transactionDate":"2026-03-14","transactionTime":"22:00:00","items":[{},{}]})");
    EXPECT_EQ(s.TerminalId, "OD-1");
    // A number is kept as text, so 12 arrives as "12".
    EXPECT_EQ(s.BatchNumber, "12");
    EXPECT_EQ(s.TransactionDate, "2026-03-14");
    EXPECT_EQ(s.TransactionTime, "22:00:00");
    EXPECT_EQ(s.Items, 2u);

    // A null member is there, with an empty text; items that are no array
    // count nothing.
    s = OderoReadSettlement(R"({"terminalId":null,"items":{"a":1}})");
    // The fields are optional. Comparing with "" holds only for a field that is set, which
    // separates a null member from the absent ones below, tested by their presence.
    EXPECT_EQ(s.TerminalId, "");
    EXPECT_FALSE(s.BatchNumber);
    EXPECT_FALSE(s.TransactionDate);
    EXPECT_FALSE(s.Items);
    // An empty array counts as 0, which differs from having no count at all.
    EXPECT_EQ(OderoReadSettlement(R"({"items":[]})").Items, 0u);

    for (const char* damaged : {"", "nu", "[]", R"({"terminalId":"OD)"}) {
        // The whole structure is replaced for each text, so no figure from an earlier reading can
        // linger. The cut object gives no terminalId either.
        s = OderoReadSettlement(damaged);
        EXPECT_FALSE(s.TerminalId) << damaged;
        EXPECT_FALSE(s.BatchNumber) << damaged;
        EXPECT_FALSE(s.TransactionDate) << damaged;
        EXPECT_FALSE(s.Items) << damaged;
    }
}

TEST(OderoPosTransport, FailuresInTheDevicesWords) {
    // Sets the fields that these rows vary and leaves the rest of the result at its defaults.
    auto transfer = [](THttpFailure failure, THttpStage stage, int osErrno, std::string body) {
        THttpResult t;
        t.Failure = failure;
        t.Stage = stage;
        t.OsErrno = osErrno;
        t.Body = std::move(body);
        return t;
    };
    // The kind of failure and its stage choose the wording. Without a system error number a
    // time-out reports ETIMEDOUT and a stopped transfer ECANCELED, while a transfer that never
    // began keeps 0. The count of bytes is the length of the body received: {"success":t has 12.
    const struct {
        const char* Name;
        THttpResult Transfer;
        std::string Text;
    } cases[] = {
        {"refused", transfer(THttpFailure::Connect, THttpStage::Connect, ECONNREFUSED, ""),
         "InternetConnect esuat catre 10.0.0.5 :9292 (eroare Windows " +
             std::to_string(ECONNREFUSED) + ")"},
        {"silent", transfer(THttpFailure::Timeout, THttpStage::Send, 0, ""),
         "HttpSendRequest esuat (eroare Windows " + std::to_string(ETIMEDOUT) +
             ") - conexiunea catre 10.0.0.5 :9292 a fost stabilita, dar trimiterea cererii a "
             "esuat (posibil device ocupat/blocat)"},
        {"cut", transfer(THttpFailure::Receive, THttpStage::Receive, 104, "{\"success\":t"),
         "InternetReadFile esuat dupa 12 bytes cititi (eroare Windows 104)"},
        {"stopped", transfer(THttpFailure::Aborted, THttpStage::Receive, 0, ""),
         "InternetReadFile esuat dupa 0 bytes cititi (eroare Windows " + std::to_string(ECANCELED) +
             ")"},
        {"no transfer at all", transfer(THttpFailure::Init, THttpStage::Connect, 0, ""),
         "InternetOpen esuat (eroare Windows 0)"},
        {"request not made", transfer(THttpFailure::Setup, THttpStage::Connect, 22, ""),
         "HttpOpenRequest esuat pentru /command/bank (eroare Windows 22)"},
    };
    // The host ends in a blank that must show before ":9292", so the text uses it as given. Only
    // the row for a request that could not be made names the path.
    for (const auto& c : cases)
        EXPECT_EQ(OderoTransportText(c.Transfer, "10.0.0.5 ", 9292, "/command/bank"), c.Text)
            << c.Name;
}

}  // namespace
