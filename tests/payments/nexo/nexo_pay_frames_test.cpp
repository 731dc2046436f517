// The nexo messages and replies alone, against golden texts: every request
// document byte for byte, the values inside them, and what is read from the
// terminal's replies, damaged ones included.
#include <gtest/gtest.h>

#include <regex>
#include <utility>
#include <vector>

#include "payments/nexo/NexoPayFrames.h"
#include "platform/Clock.h"

using namespace kv;

namespace {

// One header serves all the documents below, so their openings differ only in the message
// category.
const TNexoHeader kHeader{"POI-1", "QuillanPOS-42", "svc-1"};

TEST(NexoMessages, DocumentsWithoutBlanks) {
    // The text stops after the message header with two objects still open; each request part below
    // brings the braces that close them.
    const std::string head =
        R"({"SaleToPOIRequest":{"MessageHeader":{"MessageCategory":"%s","MessageClass":"Service","MessageType":"Request","POIID":"POI-1","ProtocolVersion":"3.1","SaleID":"QuillanPOS-42","ServiceID":"svc-1"},)";
    auto headOf = [&](const std::string& category) {
        std::string h = head;
        // The "%s" is a plain marker, two characters long, replaced in a copy so that the template
        // can be used again for the next category.
        h.replace(h.find("%s"), 2, category);
        return h;
    };
    // 1234 is written as 12.34 in the units of the currency. A tip of 0 leaves the TipAmount key
    // out instead of sending 0.00.
    EXPECT_EQ(
        NexoPaymentRequest(kHeader, "Normal", "EUR", 1234, 0, "TS", "tx-1"),
        headOf("Payment") +
            R"("PaymentRequest":{"PaymentData":{"PaymentType":"Normal"},"PaymentTransaction":{"AmountsReq":{"Currency":"EUR","RequestedAmount":12.34}},"SaleData":{"SaleTransactionID":{"TimeStamp":"TS","TransactionID":"tx-1"}}}}})");
    // Both decimals are kept, 10.00 and not 10, and the tip of 150 becomes 1.50 beside the
    // requested amount, without being added to it.
    EXPECT_EQ(
        NexoPaymentRequest(kHeader, "FirstReservation", "RON", 1000, 150, "TS", "tx-2"),
        headOf("Payment") +
            R"("PaymentRequest":{"PaymentData":{"PaymentType":"FirstReservation"},"PaymentTransaction":{"AmountsReq":{"Currency":"RON","RequestedAmount":10.00,"TipAmount":1.50}},"SaleData":{"SaleTransactionID":{"TimeStamp":"TS","TransactionID":"tx-2"}}}}})");
    EXPECT_EQ(
        NexoReversalRequest(kHeader, "N12345", "TS", 1234),
        headOf("Reversal") +
            R"("ReversalRequest":{"OriginalPOITransaction":{"POITransactionID":{"TransactionID":"N12345","TimeStamp":"TS"}},"ReversalReason":"MerchantCancel","ReversedAmount":12.34}}})");
    // A quote in the caller's reference cannot leave its string.
    EXPECT_NE(NexoReversalRequest(kHeader, "a\"b", "TS", 1).find(R"("TransactionID":"a\"b")"),
              std::string::npos);
    // Two service identifiers appear here: the header's svc-1 names this request, while svc-0 in
    // the reference names the payment asked about. Swapped, the terminal would be asked about the
    // wrong message.
    EXPECT_EQ(
        NexoStatusRequest(kHeader, "svc-0"),
        headOf("TransactionStatus") +
            R"("TransactionStatusRequest":{"MessageReference":{"MessageCategory":"Payment","ServiceID":"svc-0","SaleID":"QuillanPOS-42"}}}})");
    EXPECT_EQ(NexoReconciliationRequest(kHeader),
              headOf("Reconciliation") +
                  R"("ReconciliationRequest":{"ReconciliationType":"SaleReconciliation"}}})");
    EXPECT_EQ(NexoDiagnosisRequest(kHeader),
              headOf("Diagnosis") + R"("DiagnosisRequest":{"HostDiagnosisFlag":false}}})");
}

TEST(NexoMessages, ValuesInsideTheMessages) {
    EXPECT_EQ(NexoAmount(1234), "12.34");
    // Amounts below one unit are padded: 5 becomes 0.05, not .05 or 0.5.
    EXPECT_EQ(NexoAmount(5), "0.05");
    const struct {
        const char* Code;
        const char* Alpha;
    } currencies[] = {{"946", "RON"}, {"978", "EUR"}, {"840", "USD"},
                      {"826", "GBP"}, {"941", "RSD"}, {"348", "HUF"},
                      {"498", "MDL"}, {"", "RON"},    {"999", "RON"}};
    // The numeric codes map to their letters; an empty code and one that is not known, such as
    // 999, both fall back to RON.
    for (const auto& c : currencies) EXPECT_EQ(NexoCurrency(c.Code), c.Alpha) << c.Code;

    const TTimePoint t = TClock::Now();
    const std::string ts = NexoTimeStamp(t);
    EXPECT_TRUE(
        std::regex_match(ts, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}\+00:00)")))
        << ts;
    // The first 19 characters are the date and the time down to the second. Character 10 stands
    // between the two and is swapped for the T, so the rest must agree with FormatDateTime.
    EXPECT_EQ(ts.substr(0, 19), FormatDateTime(t).replace(10, 1, "T"));  // local time, unconverted

    const struct {
        const char* User;
        const char* Pass;
        const char* Block;
    } credentials[] = {
        {"user", "pass", "Content-Type: application/json\r\nAuthorization: Basic dXNlcjpwYXNz\r\n"},
        {"", "", "Content-Type: application/json\r\n"},
        {"", "p", "Content-Type: application/json\r\nAuthorization: Basic OnA=\r\n"},
        // "ș" (two bytes in UTF-8) is one character above 127: one "?".
        {"\xC8\x99", "x", "Content-Type: application/json\r\nAuthorization: Basic Pzp4\r\n"},
    };
    // The Authorization line is left out only when user and password are both empty; a password
    // alone still sends it.
    for (const auto& c : credentials) EXPECT_EQ(NexoHeaderBlock(c.User, c.Pass), c.Block);
}

TEST(NexoReplies, DiagnosisTellsTheTerminal) {
    const struct {
        const char* Reply;
        const char* Model;
        const char* Serial;
        const char* Version;
    } cases[] = {
        {R"({"SaleToPOIResponse":{"DiagnosisResponse":{"Response":{"Result":"Success"},"POIStatus":{"TerminalModel":"A920","Brand":"PAX","SerialNumber":"NX-SN-1","SoftwareVersion":"9.1"}}}})",
         "A920", "NX-SN-1", "9.1"},
        // Without a model the brand names the terminal.
        {R"({"POIStatus":{"Brand":"PAX","SerialNumber":"S2"}})", "PAX", "S2", ""},
        {"", "", "", ""},
        {R"({"POIStatus":{"TerminalModel":"A9)", "", "", ""},
    };
    // The second reply lacks the outer response levels and is read all the same. A cut reply gives
    // no partial values, so its model stays empty, not "A9".
    for (const auto& c : cases) {
        const TNexoDiagnosis d = NexoReadDiagnosis(c.Reply);
        EXPECT_EQ(d.Model, c.Model) << c.Reply;
        EXPECT_EQ(d.SerialNumber, c.Serial) << c.Reply;
        EXPECT_EQ(d.SoftwareVersion, c.Version) << c.Reply;
    }
}

TEST(NexoReplies, StatusRepliesWhileFollowing) {
    const struct {
        const char* Reply;
        TNexoStatusReply Kind;
    } cases[] = {
        // A repeated answer wins over the Failure it carries.
        {R"({"SaleToPOIResponse":{"TransactionStatusResponse":{"Response":{"Result":"Failure","ErrorCondition":"InProgress"},"RepeatedMessageResponse":{}}}})",
         TNexoStatusReply::Repeated},
        {R"({"PaymentResponse":{"Response":{"Result":"Success"}}})", TNexoStatusReply::Final},
        {R"({"PaymentResponse":{"Response":{"Result":"Failure"}}})", TNexoStatusReply::Final},
        {R"({"Response":{"Result":"Partial"}})", TNexoStatusReply::Other},
        {"{}", TNexoStatusReply::Other},
        {"", TNexoStatusReply::Other},
        {R"({"Response":{"Result":"Succ)", TNexoStatusReply::Other},
        {R"({"Response":{"Result":true}})", TNexoStatusReply::Other},
    };
    // Success and Failure are both final, since either one ends the following. A partial, missing,
    // cut or non-text result says nothing about the payment and counts as Other.
    for (const auto& c : cases) EXPECT_EQ(NexoReadStatusReply(c.Reply), c.Kind) << c.Reply;
}

TEST(NexoReplies, FinalResponsesReadIntoTheCardResult) {
    const std::string approved =
        R"({"SaleToPOIResponse":{"PaymentResponse":{"Response":{"Result":"Success"},"PaymentResult":{"AmountsResp":{"AuthorizedAmount":12.34},"PaymentInstrumentData":{"CardData":{"MaskedPan":"411111******1111"}},"AuthorizationCode":"N12345","Brand":"VISA","TerminalID":"NX-TERM"}}}})";
    // The fields lie at different depths of the reply: the amount under AmountsResp, the masked
    // number under CardData, the result under Response. 12.34 is turned back into 1234.
    TNexoResponse r = NexoReadResponse(approved);
    EXPECT_EQ(r.Result.Result, kPayApproved);
    EXPECT_EQ(r.Result.ErrorCode, 0);
    EXPECT_EQ(r.Result.Amount, 1234);
    EXPECT_EQ(r.Result.AuthID, "N12345");
    EXPECT_EQ(r.Result.MaskedPAN, "411111******1111");
    EXPECT_EQ(r.Result.CardScheme, "VISA");
    // The provider's reference is filled from the reply's TerminalID.
    EXPECT_EQ(r.Result.ProviderRef, "NX-TERM");
    EXPECT_EQ(r.Result.RawResponse, approved);
    EXPECT_FALSE(r.Failed);

    const struct {
        const char* Name;
        std::string Reply;
        std::int32_t Result, ErrorCode;
        // Failed is true only when the reply itself says Failure. An unreadable or unknown result
        // leaves it false, so a caller can tell a stated failure from an unknown outcome.
        bool Failed;
        const char* Condition;
        const char* ErrorText;
    } cases[] = {
        {"cancelled",
         R"({"Response":{"Result":"Failure","ErrorCondition":"Cancel","AdditionalResponse":"Cancelled by user"}})",
         kPayDeclined, -6, true, "Cancel", "Cancel - Cancelled by user"},
        {"refused",
         R"({"Response":{"Result":"Failure","ErrorCondition":"Refusal","AdditionalResponse":"51"}})",
         kPayError, -99, true, "Refusal", "Refusal - 51"},
        {"failure without reasons", R"({"Response":{"Result":"Failure"}})", kPayError, -99, true,
         "", " - "},
        // Without a readable result the card's fate is unknown.
        {"no result", R"({"SaleToPOIResponse":{}})", kPayError, kPayOutcomeUnknown, false, "", ""},
        {"empty", "", kPayError, kPayOutcomeUnknown, false, "", ""},
        {"cut", R"({"Response":{"Result":"Succ)", kPayError, kPayOutcomeUnknown, false, "", ""},
        {"unknown result", R"({"Response":{"Result":"Partial","ErrorCondition":"Busy"}})",
         kPayError, kPayOutcomeUnknown, false, "Busy", ""},
        {"result not a string", R"({"Response":{"Result":1}})", kPayError, kPayOutcomeUnknown,
         false, "", ""},
    };
    for (const auto& c : cases) {
        // Among the stated failures here, only the condition Cancel becomes a decline with -6.
        // Refusal, or no condition at all, gives an error with -99.
        r = NexoReadResponse(c.Reply);
        EXPECT_EQ(r.Result.Result, c.Result) << c.Name;
        EXPECT_EQ(r.Result.ErrorCode, c.ErrorCode) << c.Name;
        EXPECT_EQ(r.Result.Amount, 0) << c.Name;
        EXPECT_EQ(r.Result.RawResponse, c.Reply) << c.Name;
        EXPECT_EQ(r.Failed, c.Failed) << c.Name;
        // The condition is kept even when the result is not understood: "Busy" comes along with
        // Partial, while the error text stays empty.
        EXPECT_EQ(r.Condition, c.Condition) << c.Name;
        // For a failure the text is the condition, " - " and the additional response, joined
        // without a check for empty parts. With neither present only " - " is left.
        EXPECT_EQ(r.ErrorText, c.ErrorText) << c.Name;
    }

    // Amounts: half a cent to the even neighbour; zero, negative or no
    // number leaves 0.
    for (auto [text, cents] : std::vector<std::pair<std::string, std::int64_t>>{
             {"12.345", 1234}, {"0", 0}, {"-5", 0}, {"\"12\"", 0}, {"12.5", 1250}}) {
        // The text is set in without quotes of its own, so the row that brings its own quotes
        // makes the amount a JSON string, which is not taken as a number.
        const std::string reply =
            R"({"Response":{"Result":"Success"},"AuthorizedAmount":)" + text + "}";
        // 12.345 is 1234.5 cents, and the even neighbour is 1234; rounding halves up would give
        // 1235. 12.5 has no half cent and is simply 1250.
        EXPECT_EQ(NexoReadResponse(reply).Result.Amount, cents) << text;
    }
}

TEST(NexoReplies, IdentifiersAndResultOfAMessage) {
    const TNexoHeader header{"POI-1", "S", "svc-9"};
    // The identifier is read back from a message the builders made, so both sides have to agree on
    // where it stands.
    EXPECT_EQ(NexoServiceIdOf(NexoDiagnosisRequest(header)), "svc-9");
    // The header's ServiceID comes first, before the followed one.
    EXPECT_EQ(NexoServiceIdOf(NexoStatusRequest(header, "svc-0")), "svc-9");
    EXPECT_EQ(NexoResultOf(R"({"Response":{"Result":"Success"}})"), "Success");
    // A response without a result gives an empty text, not an error.
    EXPECT_EQ(NexoResultOf(R"({"Response":{}})"), "");
}

}  // namespace
