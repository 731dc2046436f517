// The ePay forms alone: request texts and the frame against golden bytes,
// the transaction response, the terminal identifier taken from the device
// information and the transaction report.
#include <gtest/gtest.h>

#include <vector>

#include "payments/payten/PaytenEpayFrames.h"

using namespace kv;

namespace {

// Trailing empty fields are written as bare separators, so the counts below matter: "T1|010||1250"
// holds 4 fields and Bars(14) brings it to 18. The cashback and void texts also come to 18 fields,
// with 12 + 2 and 13 trailing bars.
std::string Bars(int ACount) {
    return std::string(static_cast<size_t>(ACount), '|');
}

// Amounts travel as whole minor units without a decimal point, so 1250 goes out as "1250". The
// cashback amount keeps a field of its own near the end and isn't added to the sale's 1000.
TEST(EpayFrames, RequestTextsAndFrame) {
    EXPECT_EQ(EpayAmountRequest("T1", "010", 1250), "T1|010||1250" + Bars(14));
    EXPECT_EQ(EpayCashbackRequest("T1", 1000, 500), "T1|020||1000" + Bars(12) + "500||");
    EXPECT_EQ(EpayVoidRequest("T1", 77, 1250), "T1|014|77|1250|0" + Bars(13));
    const auto frame = EpayFrame("T1|051");
    // STX, the text, ETX and a closing line feed. No length or checksum goes with them, so a
    // reader finds the end of a frame by ETX alone.
    const std::vector<std::uint8_t> golden = {0x02, 'T', '1', '|', '0', '5', '1', 0x03, 0x0A};
    EXPECT_EQ(frame, golden);
    // The invoice number goes back as text with its leading zeros, unlike in the void request,
    // which takes a number.
    EXPECT_EQ(EpayConfirmRequest("T1", "000123"), "T1|030|000123|1");
}

// A "010" response of 72 fields with the given ones set.
std::vector<std::string> Response(std::initializer_list<std::pair<int, const char*>> ASet) {
    // 72 fields make index 71, the RRN, the last one. The indexes in ASet aren't checked, so they
    // must stay within 0 to 71.
    std::vector<std::string> f(72);
    f[0] = "010";
    for (const auto& [index, value] : ASet) f[static_cast<size_t>(index)] = value;
    return f;
}

TEST(EpayFrames, TransactionResponse) {
    struct TCase {
        const char* Code;
        int Result;
    };
    // Codes "1" and "4" both count as approved. An empty code is a decline, so a response that
    // doesn't state its outcome can't pass for a sale.
    for (const TCase c : {TCase{"1", kPayApproved}, TCase{"4", kPayApproved},
                          TCase{"2", kPayDeclined}, TCase{"", kPayDeclined}}) {
        std::string decline;
        const TPayResult r = EpayParseTransaction(Response({{6, "4111****1111"},
                                                            {7, "000123"},
                                                            {9, "A1B2"},
                                                            {10, "51"},
                                                            {11, " Fonduri insuficiente"},
                                                            {12, c.Code},
                                                            {18, "VISA"},
                                                            {19, "T0001"},
                                                            {22, "7"},
                                                            {24, "42"},
                                                            {25, "M0001"},
                                                            {29, "1"},
                                                            {31, "A0000000031010"},
                                                            {71, "612345678901"}}),
                                                  decline);
        EXPECT_EQ(r.Result, c.Result) << c.Code;
        EXPECT_EQ(r.MaskedPAN, "4111****1111");
        // The receipt number and the reference are filled for declines as well, since these checks
        // run for all four codes.
        EXPECT_EQ(r.ReceiptNumber, "000123");
        EXPECT_EQ(r.ProviderRef, "ePay-Invoice=000123");
        EXPECT_EQ(r.AID, "A0000000031010");
        EXPECT_EQ(r.RRN, "612345678901");
        EXPECT_EQ(r.TerminalID, "T0001");
        EXPECT_EQ(r.MerchantID, "M0001");
        if (c.Result == kPayApproved) {
            EXPECT_EQ(r.ErrorCode, 0);
            EXPECT_EQ(decline, "");
        } else {
            // -6 is the adapter's own code for a decline; the terminal's "51" is kept apart in
            // DeclineCode. The text joins both, with the leading space of field 11 trimmed: "
            // Fonduri insuficiente" and "51" give "Fonduri insuficiente (51)".
            EXPECT_EQ(r.ErrorCode, -6);
            EXPECT_EQ(r.DeclineCode, "51");
            EXPECT_EQ(decline, "Fonduri insuficiente (51)");
        }
    }
    std::string decline;
    // No AID unless field 29 says one follows.
    EXPECT_EQ(EpayParseTransaction(Response({{12, "1"}, {31, "A0"}}), decline).AID, "");
    EXPECT_EQ(EpayNumber("000123"), 123);
    // The whole text must be digits: "12a" gives 0 and not 12, so 0 stands for "no usable number".
    EXPECT_EQ(EpayNumber("12a"), 0);
    EXPECT_EQ(EpayNumber(""), 0);
}

// A configuration name is taken as the terminal identifier when it is a single run of digits,
// blanks around it aside. A list is ambiguous and gives an empty text, as do letters and a sign.
TEST(EpayFrames, TidHeuristic) {
    struct TCase {
        const char* Names;
        const char* Tid;
    };
    for (const TCase c :
         {TCase{"12345678", "12345678"}, TCase{" 12345678 ", "12345678"},
          TCase{"12345678,87654321", ""}, TCase{"TERM1", ""}, TCase{"-5", ""}, TCase{"", ""}}) {
        EXPECT_EQ(EpayTidFromConfigNames(c.Names), c.Tid) << c.Names;
    }
}

TEST(EpayFrames, TransactionReport) {
    TTransRecordArray records;
    ASSERT_EQ(
        EpayParseReport(R"({"Reports":[{"BatchNumber":7,"Transactions":[)"
                        R"(["2026-12-17 10:30:00","RRN1",8,12.5,0,"4111****1111","VISA"],)"
                        R"(["2026-12-17 10:31:00","RRN2",16,"1250.0",0,"5555****4444","MC"]]}]})",
                        records),
        TEpayReportStatus::Ok);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].TransDate, "2026-12-17");
    EXPECT_EQ(records[0].TransTime, "10:30:00");
    EXPECT_EQ(records[0].RRN, "RRN1");
    // The terminal's type codes are mapped to the program's own: 8 becomes 1 here, and 16 becomes
    // 5 below.
    EXPECT_EQ(records[0].TransType, 1);
    EXPECT_EQ(records[0].Amount, 13);  // rounded to whole minor units
    EXPECT_EQ(records[0].BatchNum, 7);
    EXPECT_EQ(records[1].TransType, 5);
    // An amount may arrive as a JSON number or as a quoted one. Either way it is already in minor
    // units, so "1250.0" is 1250 and isn't multiplied by 100.
    EXPECT_EQ(records[1].Amount, 1250);
    EXPECT_EQ(records[1].CardScheme, "MC");

    struct TCase {
        const char* Json;
        TEpayReportStatus Status;
    };
    // Broken JSON and a wrong shape inside "Reports" share Invalid, while a root that is no object
    // and a missing "Reports" have statuses of their own. A report without "Transactions" is
    // accepted as one with no rows.
    for (const TCase c : {
             TCase{"{", TEpayReportStatus::Invalid},
             TCase{"[1]", TEpayReportStatus::NotObject},
             TCase{R"({"Other":[]})", TEpayReportStatus::NoReports},
             TCase{R"({"Reports":[{"Transactions":[["x"]]}]})", TEpayReportStatus::Invalid},
             TCase{R"({"Reports":[{"Transactions":{}}]})", TEpayReportStatus::Invalid},
             TCase{R"({"Reports":[{"BatchNumber":1}]})", TEpayReportStatus::Ok},
         }) {
        EXPECT_EQ(EpayParseReport(c.Json, records), c.Status) << c.Json;
    }
    // A report refused whole leaves no records read in part.
    EXPECT_EQ(
        EpayParseReport(R"({"Reports":[{"Transactions":[["a","b",8,1,0,"p","s"],[1]]}]})", records),
        TEpayReportStatus::Invalid);
    // The first row is complete and the second too short, so a parser appending as it goes would
    // leave one record here.
    EXPECT_TRUE(records.empty());
}

}  // namespace
