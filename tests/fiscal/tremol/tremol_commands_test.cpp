/*
 * Checks the Tremol builders, the framing and the parsers as plain functions, with no printer
 * attached. Builders turn values into data fields parted by semicolons, BuildFrame wraps that data
 * with length, block number, command and checksum, and the parsers take an answer's data apart
 * again. Whole frames are compared with bytes worked out separately, while further tables cover
 * single fields and status bits. Malformed answers must make a parser return false rather than
 * yield a partly read value.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

#include "fiscal/tremol/TremolCommands.h"
#include "fiscal/tremol/TremolFrames.h"

namespace {

using namespace kv::tremol;

// Turns a hex dump into bytes: "02 5C" gives two. %n stores how many characters were read, which
// moves hex on to the next pair; it does not count in sscanf's result, so 1 means one byte was
// read. The loop ends at the end of the text or at anything that is not hex.
std::string H(const char* hex) {
    std::string out;
    unsigned b = 0;
    int used = 0;
    while (std::sscanf(hex, " %2x%n", &b, &used) == 1) {
        out += static_cast<char>(b);
        hex += used;
    }
    return out;
}

// Takes the calendar's year and month and stores them as std::tm does, years from 1900 and months
// from 0: 2026 and 12 become 126 and 11. The weekday, day of year and daylight flag stay 0, as
// nothing normalises them.
std::tm Local(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return tm;
}

// Marks an argument as absent, which is not the same as 0: the field is left out together with its
// separator, so a sale without a quantity ends at the price.
const double NG = kNotGiven;

// Every command the driver sends, as a whole frame. The data is written by
// the published syntax; the frame's head (STX, LEN, NBL, CMD) and tail (CS1,
// CS2, ETX) were computed apart from this code by the framing rules (LEN =
// 23h + data bytes, CS = the XOR of LEN..DATA, nibbles + 30h).
TEST(TremolCommands, EveryCommandIsByteExact) {
    // Names fill 36 characters, so a five-letter name is followed by 31 blanks.
    const std::string blanks31(31, ' ');
    // Data and frame are checked separately, so a failure shows whether the command table or the
    // framing is at fault.
    struct Case {
        const char* name;
        std::uint8_t nbl, cmd;
        std::string data;      // built by the command table
        std::string expected;  // as the protocol writes it
        const char* head;
        const char* tail;
    };
    // Worked through for the payment: 7 data bytes give LEN 23h + 7 = 2Ah. For the clock read,
    // with no data, CS is 23h ^ 26h ^ 68h = 6Dh, sent as 36h 3Dh. A percent follows a comma and a
    // value follows a colon, and VAT rates are padded to two digits before the point, as in 05.00.
    const Case cases[] = {
        {"sale with quantity and percent", 0x21, tcSellPLU, SaleData("Cafea", "A", 10, 2, -10, NG),
         "Cafea" + blanks31 + ";A;10.00*2.000,-10.00", "02 5C 21 31", "36 3A 0A"},
        {"sale with a value discount", 0x22, tcSellPLU, SaleData("Paine", "B", 3.5, 1, NG, -0.5),
         "Paine" + blanks31 + ";B;3.50*1.000:-0.50", "02 5A 22 31", "36 39 0A"},
        {"subtotal without adjustment", 0x23, tcSubtotal, SubtotalData("0", "0", NG, NG), "0;0",
         "02 26 23 33", "30 3D 0A"},
        {"payment", 0x24, tcPayment, PaymentData("1", 10, ""), "1;10.00", "02 2A 24 35",
         "31 3E 0A"},
        {"cash out", 0x25, tcCashInOut, CashInOutData(1, "0000", -20, "Ridicare"),
         "1;0000;0;-20.00;Ridicare", "02 3B 25 3B", "30 36 0A"},
        {"clock read", 0x26, tcReadDateTime, "", "", "02 23 26 68", "36 3D 0A"},
        {"clock set", 0x27, tcSetDateTime, SetDateTimeData(Local(2026, 12, 16, 10, 20, 30)),
         "16-12-26 10:20:30", "02 34 27 48", "37 3B 0A"},
        {"X report", 0x28, tcDailyReport, "X", "X", "02 24 28 7C", "32 38 0A"},
        {"Z report", 0x29, tcDailyReport, "Z", "Z", "02 24 29 7C", "32 3B 0A"},
        {"header line", 0x2A, tcProgHeader, LineData("1", "SC Test SRL"), "1;SC Test SRL",
         "02 30 2A 49", "33 32 0A"},
        {"VAT rates", 0x2B, tcProgVATrates, VATratesData("9999", 21, 11, 5, 0),
         "9999;21.00;11.00;05.00;00.00", "02 3F 2B 42", "35 30 0A"},
        {"last receipt number", 0x2C, tcReadLastReceiptNum, "", "", "02 23 2C 71", "37 3E 0A"},
        {"open receipt", 0x2D, tcOpenReceipt, OpenReceiptData(1, "0000", "0"), "1;0000;0",
         "02 2B 2D 30", "33 37 0A"},
        {"exact sum", 0x2E, tcPayment, ExactSumData("1", ""), "1;\"", "02 26 2E 35", "31 35 0A"},
        {"cash in without text", 0x2F, tcCashInOut, CashInOutData(1, "0000", 50, ""),
         "1;0000;0;50.00", "02 31 2F 3B", "33 34 0A"},
        {"confirm the registration", 0x30, tcSetFiscalNum, ConfirmFiscalisationData("9999"),
         "9999;2", "02 29 30 41", "35 31 0A"},
        {"current receipt", 0x31, tcReadCurrentReceiptInfo, "", "", "02 23 31 72", "36 30 0A"},
        {"subtotal discount", 0x32, tcDiscountOrAddition, DiscountOrAdditionData("1", "0", NG, 5),
         "1;0,5.00", "02 2B 32 3E", "32 3A 0A"},
        {"status", 0x7F, tcReadStatus, "", "", "02 23 7F 20", "37 3C 0A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.data, c.expected) << c.name;
        // Built from the expected text rather than from c.data, so a wrong builder cannot make its
        // own frame look right.
        EXPECT_EQ(BuildFrame(c.nbl, c.cmd, c.data), H(c.head) + c.expected + H(c.tail)) << c.name;
    }
}

// The data of the other calls, field by field.
TEST(TremolCommands, DataOfEachCall) {
    // The same 36 characters, here for the three-letter names.
    const std::string b33(33, ' ');
    struct Case {
        const char* name;
        std::string data, expected;
    };
    // The long name shows the order of steps: its first 11 characters take 13 bytes in UTF-8 but
    // 11 in the code page, and 25 of the 40 x's still fit, so the cut at 36 comes after the
    // conversion. Empty fields at the end of a special document are dropped, but kept as bare
    // semicolons when a later one is filled. Report dates are DDMMYY and ignore the time of day.
    // An exchange rate has five decimals, and -0.001 loses its sign.
    const Case cases[] = {
        // A correction is a sale with a negative price.
        {"correction", SaleData("Suc", "B", -5, 2, NG, NG), "Suc" + b33 + ";B;-5.00*2.000"},
        // The name in the code page, ';' made ',', cut at 36 characters.
        {"name", SaleData("P\xC3\xA2ine;alb\xC4\x83 " + std::string(40, 'x'), "E", 2, 1, NG, NG),
         "P\xE2ine,alb\xE3 " + std::string(25, 'x') + ";E;2.00*1.000"},
        {"no quantity", SaleData("Apa", "F", 1, NG, NG, NG), "Apa" + b33 + ";F;1.00"},
        {"subtotal with value", SubtotalData("1", "0", -2, NG), "1;0:-2.00"},
        {"discount by value", DiscountOrAdditionData("1", "0", -2, NG), "1;0:-2.00"},
        {"payment with a name", PaymentData("7", 12.5, "Tichete"), "7;12.50;Tichete"},
        {"exact sum with a name", ExactSumData("10", "Valuta"), "10;\";Valuta"},
        {"non-fiscal", OpenNonFiscalData(2, "0000", "0"), "2;0000;0;0"},
        {"special document",
         OpenSpecialDocumentData(2, "0000", "1", "RO123", "", "", "", "", "", ""),
         "2;0000;1;RO123"},
        {"special document, address",
         OpenSpecialDocumentData(2, "0000", "1", "RO1", "", "", "", "", "", "Str. A"),
         "2;0000;1;RO1;;;;;;Str. A"},
        {"FM report", FMReportByDateData(Local(2026, 1, 5, 12, 0, 0), Local(2026, 1, 9, 0, 0, 0)),
         "050126;090126"},
        {"Z from date", ReportDateData(Local(2026, 1, 5, 0, 0, 0)), "050126"},
        {"registration", FiscalNumData("9999", "RO9", "5001", "0"), "9999;RO9;5001;0"},
        {"payment name", PaymentNameData("3", "Bon valoric", NG), "3;Bon valoric"},
        {"payment name and rate", PaymentNameData("9", "EUR", 4.9765), "9;EUR;4.97650"},
        {"zero is never negative", PaymentData("0", -0.001, ""), "0;0.00"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.data, c.expected) << c.name;
    // Reads go to a printer that shows a state; nothing else does.
    for (int cmd : {tcReadStatus, tcReadDateTime, tcReadLastReceiptNum, tcReadCurrentReceiptInfo,
                    tcReadVATrates, tcReadHeader})
        EXPECT_TRUE(IsReadCommand(static_cast<std::uint8_t>(cmd))) << cmd;
    // Sales, payments, reports, printing and programming are all represented, so a rule that let
    // one of these groups pass as a read would fail here.
    for (int cmd : {tcSellPLU, tcPayment, tcCloseReceipt, tcCancelReceipt, tcOpenReceipt,
                    tcDailyReport, tcSetDateTime, tcPrintText, tcSetFiscalNum})
        EXPECT_FALSE(IsReadCommand(static_cast<std::uint8_t>(cmd))) << cmd;
}

TEST(TremolCommands, AnswersAreRead) {
    // The clock: DD-MM-YYYY HH:MM, no seconds.
    std::tm tm{};
    ASSERT_TRUE(ParseDateTime("16-12-2026 10:20", tm));
    EXPECT_EQ(tm.tm_mday, 16);
    EXPECT_EQ(tm.tm_mon, 11);
    EXPECT_EQ(tm.tm_year, 126);
    EXPECT_EQ(tm.tm_hour, 10);
    EXPECT_EQ(tm.tm_min, 20);
    EXPECT_EQ(tm.tm_sec, 0);
    // In turn: seconds added, month 13, a two-digit year, and no text at all.
    for (const char* bad : {"16-12-2026 10:20:30", "16-13-2026 10:20", "16-12-26 10:20", ""})
        EXPECT_FALSE(ParseDateTime(bad, tm)) << bad;

    // The last receipt's number: one counter, or the library's two.
    TTremolLastAndTotalReceiptNumRes n;
    // Leading zeros do not make the number octal: "000123" is 123. With a single counter both
    // fields take its value.
    ASSERT_TRUE(ParseLastReceiptNum("000123", n));
    EXPECT_EQ(n.LastReceiptNum, 123);
    EXPECT_EQ(n.TotalReceiptCounter, 123);
    ASSERT_TRUE(ParseLastReceiptNum("12;40", n));
    EXPECT_EQ(n.LastReceiptNum, 12);
    EXPECT_EQ(n.TotalReceiptCounter, 40);
    EXPECT_FALSE(ParseLastReceiptNum("", n));
    // A date in the first field must not be read as the number 5.
    EXPECT_FALSE(ParseLastReceiptNum("05-01-2026;3", n));

    // The current receipt: 20 fields, the open flag first and its number last.
    TTremolCurrentReceiptInfo info;
    // The ninth field carries the started payment; the sales count and the receipt number lose
    // their leading zeros.
    ASSERT_TRUE(ParseCurrentReceiptInfo(
        "1;002;15.50;0.00;0.00;0;0;0;1;0;0;0;0.00;0;0.00;0.00;0.00;0.00;0.00;000042", info));
    EXPECT_TRUE(info.IsOpen);
    EXPECT_EQ(info.SalesNumber, 2);
    EXPECT_TRUE(info.InitiatedPayment);
    EXPECT_FALSE(info.FinalizedPayment);
    EXPECT_FALSE(info.PowerDown);
    EXPECT_EQ(info.CurrentReceiptNumber, 42);
    // Three fields are too few, even though each could be read.
    EXPECT_FALSE(ParseCurrentReceiptInfo("1;002;15.50", info));
    // Has all 20 fields, but the open flag is 2, and only 0 or 1 will do.
    EXPECT_FALSE(ParseCurrentReceiptInfo(
        "2;002;15.50;0.00;0.00;0;0;0;1;0;0;0;0.00;0;0.00;0.00;0.00;0.00;0.00;000042", info));

    TTremolVATratesRes v;
    // The rates come with a percent sign, which must be stripped; they are taken by position, so
    // the third is C. An answer with only two rates is rejected whole.
    ASSERT_TRUE(ParseVATrates("21.00%;11.00%;05.00%;00.00%;00.00%;00.00%", v));
    EXPECT_EQ(v.VATrateA, 21);
    EXPECT_EQ(v.VATrateC, 5);
    EXPECT_FALSE(ParseVATrates("21.00%;11.00%", v));
    EXPECT_EQ(ParseSerialNum("ZT100200;50100200"), "ZT100200");
    // Only the first semicolon separates the line number from the text; later ones and the leading
    // blanks belong to the text.
    EXPECT_EQ(ParseLine("1;  SC Test; SRL").Text, "  SC Test; SRL");
    double d = 0;
    // The whole text must be a number, so "12a" is refused rather than read as 12. Leading blanks
    // and a plus sign are accepted.
    for (const char* bad : {"", "12a", "05-01-2026", "1 2"})
        EXPECT_FALSE(ParseNumber(bad, d)) << bad;
    EXPECT_TRUE(ParseNumber("  +12.5", d));
    EXPECT_EQ(d, 12.5);
}

// The status bytes as P19 and PFU place them; bit 4.0 is the automatic
// cutting, not the display, which only the ping tells.
TEST(TremolCommands, StatusBitsAndThePingsStates) {
    // byte and bit name the one status bit to raise, and byte -1 raises none, leaving the flag to
    // the ping alone. The member pointer lets one loop check a different flag for each row.
    struct Case {
        const char* name;
        int byte, bit;
        std::uint8_t ping;
        bool TTremolStatusRes::*member;
    };
    const Case cases[] = {
        {"FM read-only", 0, 0, 0x40, &TTremolStatusRes::FM_Read_only},
        {"overheat", 0, 2, 0x40, &TTremolStatusRes::Printer_not_ready_or_overheated},
        {"clock not set", 0, 3, 0x40, &TTremolStatusRes::Incorrect_time},
        {"no paper", 1, 0, 0x40, &TTremolStatusRes::Printer_not_ready_or_no_paper},
        {"fiscal receipt", 2, 1, 0x40, &TTremolStatusRes::Opened_Fiscal_Receipt},
        {"EJ near full", 2, 5, 0x40, &TTremolStatusRes::EJ_near_full},
        {"EJ full", 2, 6, 0x40, &TTremolStatusRes::EJ_full},
        {"fiscalised", 3, 5, 0x40, &TTremolStatusRes::FM_fiscalized},
        {"near paper end", 6, 4, 0x40, &TTremolStatusRes::Near_Paper_end},
        {"no paper by ping", -1, 0, 0x42, &TTremolStatusRes::Printer_not_ready_or_no_paper},
        {"overheated by ping", -1, 0, 0x44, &TTremolStatusRes::Printer_not_ready_or_overheated},
        {"no display by ping", -1, 0, 0x48, &TTremolStatusRes::Missing_external_display},
    };
    for (const auto& c : cases) {
        // Seven idle bytes: the top bit is set in each and no state bit is.
        std::string bytes(7, static_cast<char>(0x80));
        // The shift binds tighter than the or, so byte 2 with bit 5 becomes 80h | 20h = A0h.
        if (c.byte >= 0) bytes[c.byte] = static_cast<char>(0x80 | 1 << c.bit);
        TTremolStatusRes r;
        ASSERT_TRUE(ParseStatus(bytes, c.ping, r)) << c.name;
        EXPECT_TRUE(r.*c.member) << c.name;
        // The counter-check: with idle bytes and an idle ping the same flag must be off, or a
        // parser that always set it would pass.
        TTremolStatusRes none;
        ASSERT_TRUE(ParseStatus(std::string(7, static_cast<char>(0x80)), 0x40, none));
        EXPECT_FALSE(none.*c.member) << c.name;
    }
    // Auto-cut on (4.0), no mobile operator (5.1), no SIM (6.0), no modem
    // (6.1), no operator (6.2): none of the library's flags.
    std::string other(7, static_cast<char>(0x80));
    // 81h raises bit 0, 82h bit 1, and 87h bits 0 to 2.
    other[4] = static_cast<char>(0x81);
    other[5] = static_cast<char>(0x82);
    other[6] = static_cast<char>(0x87);
    TTremolStatusRes r;
    ASSERT_TRUE(ParseStatus(other, 0x40, r));
    EXPECT_FALSE(r.Missing_external_display);
    EXPECT_FALSE(r.Blocking_after_24_hours);
    EXPECT_FALSE(r.Near_Paper_end);
    EXPECT_FALSE(r.EJ_near_full);
    EXPECT_FALSE(r.EJ_full);
    // Six bytes are one short, and the parser must refuse them rather than read past the end.
    EXPECT_FALSE(ParseStatus(std::string(6, static_cast<char>(0x80)), 0x40, r));
}

}  // namespace
