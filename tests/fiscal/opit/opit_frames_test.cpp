/*
 * Pins the exact text exchanged with an OPit register, without a network. Commands are built as
 * JSON values and compared after RequestBody has turned them into bytes, so member order, spacing
 * and escapes are part of each expectation. ReadAnswer is tested the other way round, from a raw
 * body to its meaning. The amount, rounding, date and line-splitting helpers are checked on their
 * own first, since their formats recur inside the commands.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fiscal/opit/OPitFrames.h"
#include "platform/Clock.h"

namespace {

using namespace kv;
using opit::TJson;

// A moment of the local clock, "yyyy-mm-dd hh:nn:ss".
TTimePoint LocalTime(const std::string& AText) {
    TTimePoint t;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. After a failure the test goes on with whatever t holds.
    EXPECT_TRUE(ParseDateTime(AText, t)) << AText;
    return t;
}

TEST(OPitWire, AmountsDatesAndLineSplitting) {
    // Comma as the decimal mark, two decimals and no grouping of thousands. -0.001 rounds to zero
    // and must lose its sign: "0,00", not "-0,00".
    const std::vector<std::pair<double, std::string>> amounts = {
        {12.5, "12,50"}, {-3, "-3,00"}, {0, "0,00"}, {1234567.891, "1234567,89"}, {-0.001, "0,00"}};
    for (const auto& [v, want] : amounts) EXPECT_EQ(OPitFormatAmount(v), want) << v;

    // Halves go away from zero on both sides. 1.005 is stored slightly below its written value, so
    // simply rounding 100 times it would give 1.00; the helper must still reach 1.01.
    const std::vector<std::pair<double, double>> rounding = {
        {1.005, 1.01}, {-1.005, -1.01}, {2.344, 2.34}, {-2.345, -2.35}, {0.0, 0.0}};
    for (const auto& [v, want] : rounding) EXPECT_DOUBLE_EQ(RoundMoney(v), want) << v;

    const auto when = LocalTime("2025-02-03 14:05:09");
    // The time comes before the date: 14 05 09, then 03 02 25 for day, month and two-digit year.
    // The flag decides whether the seconds are written.
    EXPECT_EQ(OPitDateTime(when, true), "140509030225");
    EXPECT_EQ(OPitDateTime(when, false), "1405030225");

    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    // A line holds up to 25 characters. Text breaks at a space, which is dropped, or after a
    // hyphen, which stays on the first line: 20 letters and the hyphen make 21. A run without
    // either is cut at 25, so 60 gives 25, 25 and 10. Empty text still gives one empty line.
    const std::vector<Case> splits = {
        {"", {""}},
        {std::string(25, 'x'), {std::string(25, 'x')}},
        {std::string(60, 'y'), {std::string(25, 'y'), std::string(25, 'y'), std::string(10, 'y')}},
        {"alpha beta gamma delta epsilon", {"alpha beta gamma delta", "epsilon"}},
        {"aaaaaaaaaaaaaaaaaaaa-bbbbbbbbbb", {"aaaaaaaaaaaaaaaaaaaa-", "bbbbbbbbbb"}},
    };
    for (const auto& c : splits) {
        const auto got = OPitSplitTextLines(c.text);
        EXPECT_EQ(got, c.lines) << c.text;
        for (const auto& l : got) EXPECT_LE(l.size(), 25u) << c.text;
    }
}

// The bytes of the envelopes: compact, members in the register's order, the
// export's without "callBack", every character outside printable ASCII as a
// \u escape with four upper-case hex digits.
TEST(OPitFrames, EnvelopesTravelCompactAndEscaped) {
    EXPECT_EQ(opit::RequestBody(opit::Envelope("rq_0A1B2C3D", opit::Command("GetStatus"))),
              R"({"requestId":"rq_0A1B2C3D","callBack":"","fiscalCommand":)"
              R"({"command":{"cmdCode":"GetStatus"}}})");
    // XmlByZReport returns only the inner object; the export envelope puts it under "report". The
    // Z numbers travel as strings.
    EXPECT_EQ(opit::RequestBody(opit::ExportEnvelope("rq_FFFFFFFF", opit::XmlByZReport(4, 12))),
              R"({"requestId":"rq_FFFFFFFF","fiscalCommand":)"
              R"({"report":{"type":"XML","startZ":"4","stopZ":"12"}}})");
    EXPECT_EQ(opit::RequestBody(opit::Envelope("rq_1", opit::CashOperationCommand(-5,
                                                                                  "\xC8\x98"
                                                                                  "ef\tcasa\n"))),
              R"({"requestId":"rq_1","callBack":"","fiscalCommand":{"cashOperation":)"
              R"({"operationType":"Current","amount":"-5,00",)"
              R"("description":"\u0218ef\u0009casa\u000A"}}})");
}

TEST(OPitFrames, EachCommandHasItsShape) {
    // Starts in hour 00 on day 01, so a lost leading zero would shorten the expected text.
    const auto from = LocalTime("2026-12-01 00:59:58");
    const auto when = LocalTime("2026-12-31 23:59:58");
    // The periodic report writes its dates with seconds, the XML export by date without:
    // 005958011226 against 0059011226. An empty address is still sent as an empty member, while an
    // empty print line becomes a single space.
    const std::vector<std::pair<TJson, std::string>> cases = {
        {opit::ReportCommand(true), R"({"report":{"type":"Z"}})"},
        {opit::ReportCommand(false), R"({"report":{"type":"X"}})"},
        {opit::PeriodicReportCommand(from, when),
         R"({"report":{"type":"Periodic","startDate":"005958011226","stopDate":"235958311226",)"
         R"("media":"Printer","size":"Compressed"}})"},
        {opit::XmlByDateReport(from, when),
         R"({"type":"XMLByDate","startDate":"0059011226","stopDate":"2359311226"})"},
        {opit::DateTimeCommand(when), R"({"dateTime":{"value":"235958311226"}})"},
        {opit::VatRatesCommand({{"A", 21}, {"B", 9.5}}),
         R"({"VATRates":[{"vatId":"A","vatRate":"21,00"},{"vatId":"B","vatRate":"9,50"}]})"},
        {opit::CompanyDataCommand("Nume", "", "RO1", "AB1"),
         R"({"companyData":{"name":"Nume","address":"","cui":"RO1","fiscalSeries":"AB1"}})"},
        {opit::NonFiscalReceiptCommand({"", "Titlu"}),
         R"({"nonFiscalReceipt":{"hasHeader":true,"hasFooter":true,)"
         R"("textLines":[{"printLine":" "},{"printLine":"Titlu"}]}})"},
    };
    for (const auto& [command, want] : cases) EXPECT_EQ(opit::RequestBody(command), want);
}

// The whole receipt in one command: line adjustments per unit or in percent,
// payments by method, free texts at the head, and the subtotal adjustment
// spread over the VAT groups of the eligible lines in proportion to their
// totals, each share rounded, in the order the groups first appear.
TEST(OPitFrames, ASaleCarriesTheWholeReceipt) {
    TOPitReceipt receipt;
    receipt.PosNo = "2";
    receipt.Cashier = "Operator 3";
    receipt.Cui = "RO99";
    receipt.Texts = {"Multumim"};
    // Line totals after their own adjustment: 2 * (10 - 1) = 18, 12 less 50 percent = 6, and 3.
    // The last line is not eligible, so its 20 stays out of the spread although it is in group A
    // too.
    receipt.Products = {
        {"Paine", "buc", 2, 10, "A", "0", -1, true},   // 18
        {"Carte", "buc", 1, 12, "B", "1", -50, true},  // 6
        {"Apa", "buc", 1, 3, "A", "", 0, true},        // 3
        {"Tigari", "pac", 1, 20, "A", "", 0, false},
    };
    receipt.Payments = {{0, 27}, {3, 20}};
    receipt.TotDiscountSet = true;
    // An amount of -6 over the eligible 27: A has 18 + 3 = 21, so -6 * 21 / 27 = -4.67, and B has
    // 6, so -6 * 6 / 27 = -1.33. The rounded shares add up to -6 again.
    receipt.TotDiscountValue = -6;
    EXPECT_EQ(
        opit::RequestBody(opit::SaleCommand(receipt)),
        R"({"sale":{"sysInfo":{"posNo":"2","cashier":"Operator 3"},"custInfo":{"cui":"RO99"},)"
        R"("products":[{"name":"Paine","um":"buc","quantity":"2,00","price":"10,00",)"
        R"("vatId":"A","discountType":"0","discountValue":"-1,00"},)"
        R"({"name":"Carte","um":"buc","quantity":"1,00","price":"12,00","vatId":"B",)"
        R"("discountType":"1","discountValue":"-50,00"},)"
        R"({"name":"Apa","um":"buc","quantity":"1,00","price":"3,00","vatId":"A"},)"
        R"({"name":"Tigari","um":"pac","quantity":"1,00","price":"20,00","vatId":"A"}],)"
        R"("paymentMethods":[{"paymentMethodId":0,"value":"27,00"},)"
        R"({"paymentMethodId":3,"value":"20,00"}],)"
        R"("freeTexts":[{"freeText":"Multumim","position":"head"}],)"
        R"("totDiscount":[{"vatId":"A","discountType":"0","discountValue":"-4,67"},)"
        R"({"vatId":"B","discountType":"0","discountValue":"-1,33"}]}})");

    // Without a buyer, texts or an adjustment those members are left out.
    TOPitReceipt plain;
    plain.PosNo = "1";
    plain.Cashier = "Operator 1";
    // The empty discount type leaves both discount members out of the product, as for "Apa" above.
    plain.Products = {{"Suc", "buc", 1, 5, "C", "", 0, true}};
    plain.Payments = {{0, 5}};
    EXPECT_EQ(
        opit::RequestBody(opit::SaleCommand(plain)),
        R"({"sale":{"sysInfo":{"posNo":"1","cashier":"Operator 1"},)"
        R"("products":[{"name":"Suc","um":"buc","quantity":"1,00","price":"5,00","vatId":"C"}],)"
        R"("paymentMethods":[{"paymentMethodId":0,"value":"5,00"}]}})");
}

// Every answer body a register or a broken network can give: what it means,
// its text, and whether it proves the register did not act.
TEST(OPitFrames, AnAnswerIsReadOrSaysWhyNot) {
    // ok false with refused false is the uncertain outcome: the command may have been carried out,
    // so a caller must not simply send it again.
    struct Case {
        std::string body;
        bool ok;
        std::string error;
        bool refused;
    };
    // fiscalResult is JSON carried inside a JSON string, so its quotes need backslashes; in a raw
    // literal they stand as written.
    const std::string inner0 = R"({\"result\":{\"code\":0},\"saleResponse\":{\"recNo\":7}})";
    // Only a boolean true counts as success: the string "true" reads as a failure. fiscalResult
    // must be a string that holds an object, so a bare object and "[1]" are both turned down. A
    // code that is not a number becomes -1, with empty brackets when the result object exists but
    // has no native code, and without brackets when the object itself is missing.
    const std::vector<Case> cases = {
        {R"({"success":true,"extras":{"result":{"fiscalResult":")" + inner0 + R"("}}})", true, "",
         false},
        {R"({"success":false,"extras":"paper"})", false, "paper", true},
        {R"({"success":false,"extras":{"why":"jam"}})", false, R"({"why":"jam"})", true},
        {R"({"success":false})", false, "Comanda a esuat.", true},
        {R"({"success":"true"})", false, "Comanda a esuat.", true},
        {R"({"success":true})", false, R"(Raspuns fara camp "extras".)", false},
        {R"({"success":true,"extras":"x"})", false, R"(Raspuns fara camp "extras".)", false},
        {R"({"success":true,"extras":{}})", false, R"(Raspuns fara camp "extras.result".)", false},
        {R"({"success":true,"extras":{"result":{"fiscalResult":""}}})", false,
         R"(Raspuns fara camp "fiscalResult".)", false},
        {R"({"success":true,"extras":{"result":{"fiscalResult":null}}})", false,
         R"(Raspuns fara camp "fiscalResult".)", false},
        {R"({"success":true,"extras":{"result":{"fiscalResult":{"result":{"code":0}}}}})", false,
         "fiscalResult nu e JSON valid.", false},
        {R"({"success":true,"extras":{"result":{"fiscalResult":"[1]"}}})", false,
         "fiscalResult nu e JSON valid.", false},
        {R"({"success":true,"extras":{"result":{"fiscalResult":)"
         R"("{\"result\":{\"code\":12,\"nativeCode\":\"E12\"}}"}}})",
         false, "Cod eroare fiscal: 12 (E12)", true},
        {R"({"success":true,"extras":{"result":{"fiscalResult":"{\"result\":{\"code\":\"0\"}}"}}})",
         false, "Cod eroare fiscal: -1 ()", false},
        {R"({"success":true,"extras":{"result":{"fiscalResult":"{}"}}})", false,
         "Cod eroare fiscal: -1", false},
        {"<html>", false, "Raspuns invalid (nu e JSON).", false},
        {"[]", false, "Raspuns invalid (nu e JSON).", false},
    };
    for (const auto& c : cases) {
        const opit::TAnswer a = opit::ReadAnswer(c.body);
        EXPECT_EQ(a.Ok, c.ok) << c.body;
        EXPECT_EQ(a.Error, c.error) << c.body;
        EXPECT_EQ(a.Refused, c.refused) << c.body;
    }
    // Reads the first case again to show that Inner holds the parsed fiscalResult, from which the
    // receipt number can be fetched.
    const opit::TAnswer good = opit::ReadAnswer(cases[0].body);
    EXPECT_EQ(opit::IntAt(opit::ObjAt(good.Inner, "saleResponse"), "recNo"), 7);
}

}  // namespace
