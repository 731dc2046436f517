#include <gtest/gtest.h>

#include <cstdio>

#include "fiscal/tremol/TremolCommands.h"
#include "fiscal/tremol/TremolFrames.h"
#include "platform/Clock.h"
#include "platform/CodePageConverter.h"

namespace {

using namespace kv::tremol;

// "02 23 20" -> the bytes.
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

// "2026-12-16 10:20:30" as the local calendar time.
std::tm Local(const char* text) {
    kv::TTimePoint t;
    EXPECT_TRUE(kv::ParseDateTime(text, t)) << text;
    return kv::LocalTm(t);
}

// The worked examples of the published protocol, byte for byte.
TEST(TremolFrames, WorkedExamplesOfTheProtocol) {
    // Command 20h without data, NBL 20h.
    EXPECT_EQ(BuildFrame(0x20, 0x20, ""), H("02 23 20 20 32 33 0A"));
    // An acknowledgement with NBL 71h and STE 30h/34h.
    EXPECT_EQ(BuildAck({0x71, 0x30, 0x34}), H("06 71 30 34 37 35 0A"));
    // The checksum of a XOR of B5h.
    EXPECT_EQ(Checksum(H("B5")), H("3B 35"));
    // LEN runs up to 9Fh: 124 data bytes at most.
    EXPECT_EQ(BuildFrame(0x20, 0x37, std::string(124, 'x')).substr(0, 2), H("02 9F"));
    EXPECT_THROW(BuildFrame(0x20, 0x37, std::string(125, 'x')), std::length_error);
}

TEST(TremolFrames, ScanAndParseTellEachAnswerApart) {
    const std::string frame = BuildFrame(0x25, 0x61, "RO1;500;1");
    const std::string ack = BuildAck({0x26, 0x30, 0x30});
    struct Case {
        std::string bytes;
        TScan kind;
        std::size_t size;
    };
    const Case cases[] = {
        {"", TScan::NeedMore, 0},
        {frame.substr(0, 5), TScan::NeedMore, 0},
        {frame + "tail", TScan::Frame, frame.size()},
        {ack.substr(0, 6), TScan::NeedMore, 0},
        {ack, TScan::Ack, 7},
        {H("15"), TScan::Nak, 1},
        {H("0E 0E"), TScan::Retry, 1},
        {H("40"), TScan::Noise, 1},
        {H("02 10"), TScan::Noise, 1},  // a length below the least frame
    };
    for (const auto& c : cases) {
        const auto r = Scan(c.bytes);
        EXPECT_EQ(r.Kind, c.kind) << HexBytes(c.bytes);
        EXPECT_EQ(r.Size, c.size) << HexBytes(c.bytes);
    }
    TTremolFrame f;
    ASSERT_TRUE(ParseFrame(frame, f));
    EXPECT_EQ(f.Nbl, 0x25);
    EXPECT_EQ(f.Cmd, 0x61);
    EXPECT_EQ(f.Data, "RO1;500;1");
    std::string bad = frame;
    bad[bad.size() - 2] ^= 1;
    EXPECT_FALSE(ParseFrame(bad, f));
    TTremolAck a;
    ASSERT_TRUE(ParseAck(H("06 71 30 34 37 35 0A"), a));
    EXPECT_EQ(a.Nbl, 0x71);
    EXPECT_EQ(a.Ste2, 0x34);
    EXPECT_FALSE(ParseAck(H("06 71 30 35 37 35 0A"), a));
    EXPECT_EQ(SplitFields("a;;b;"), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_TRUE(SplitFields("").empty());
}

// The ping's answers: states are the printer's, with its sentence; the
// network session's answers have their own.
TEST(TremolFrames, PingAnswersAreStatesWithTheirSentences) {
    struct Case {
        std::uint8_t answer;
        TPingKind kind;
        const char* text;
    };
    const Case cases[] = {
        {0x40, TPingKind::State, "Casa de marcat pregatita (stare 40)"},
        {0x41, TPingKind::State, "Casa de marcat ocupata (stare 41)"},
        {0x42, TPingKind::State, "Lipsa hartie (stare 42)"},
        {0x43, TPingKind::State, "Lipsa hartie (stare 43)"},
        {0x44, TPingKind::State, "Cap de imprimare supraincalzit (stare 44)"},
        {0x45, TPingKind::State, "Cap de imprimare supraincalzit (stare 45)"},
        {0x48, TPingKind::State, "Lipsa display extern (stare 48)"},
        {0x49, TPingKind::State, "Lipsa display extern (stare 49)"},
        {0x4A, TPingKind::State, "Lipsa hartie; Lipsa display extern (stare 4A)"},
        {0x50, TPingKind::WaitingForPassword,
         "Casa de marcat asteapta parola conexiunii de retea (stare 50)"},
        {0x60, TPingKind::OtherClient,
         "Casa de marcat este ocupata de alta conexiune de retea (stare 60)"},
        {0x70, TPingKind::WrongPassword, "Parola conexiunii de retea este gresita (stare 70)"},
        {0x02, TPingKind::Unknown, "Raspuns neasteptat la ping (stare 02)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PingKind(c.answer), c.kind) << int(c.answer);
        EXPECT_EQ(TremolPingText(c.answer), c.text);
    }
}

TEST(TremolFrames, CountryQueryAndItsAnswer) {
    EXPECT_EQ(CountryQuery(), H("1D 4D"));
    std::string country, encoding;
    ASSERT_TRUE(ParseCountryAnswer("MRO;cp1250", country, encoding));
    EXPECT_EQ(country, "RO");
    EXPECT_EQ(encoding, "cp1250");
    ASSERT_TRUE(ParseCountryAnswer("MBG;cp1251;1;x", country, encoding));
    EXPECT_EQ(country, "BG");
    EXPECT_EQ(encoding, "cp1251");
    for (const char* bad : {"", "wRO;cp1250", "MROM;cp1250", "MRO", "MRO;"})
        EXPECT_FALSE(ParseCountryAnswer(bad, country, encoding)) << bad;
}

// Each byte of a refusal has its own sentence: a syntax error is no wrong
// password, and the 24-hour block keeps its words.
TEST(TremolFrames, ErrorBytesSayWhatTheDeviceSaid) {
    struct Case {
        std::uint8_t ste1, ste2;
        const char* text;
    };
    const Case cases[] = {
        {0x30, 0x34, "Eroare de sintaxa (STE1=30, STE2=34)"},
        {0x30, 0x31, "Comanda invalida (STE1=30, STE2=31)"},
        {0x33, 0x32, "Eroare ceas sau data si ora incorecte; Comanda nepermisa (STE1=33, STE2=32)"},
        {0x30, 0x33, "Raportul Z zilnic nu este zero (STE1=30, STE2=33)"},
        {0x30, 0x35, "Depasire registre de intrare (STE1=30, STE2=35)"},
        {0x30, 0x36, "Registre de intrare zero (STE1=30, STE2=36)"},
        {0x30, 0x37, "Tranzactie indisponibila pentru corectie (STE1=30, STE2=37)"},
        {0x30, 0x38, "Suma insuficienta in casa (STE1=30, STE2=38)"},
        {0x30, 0x39, "Conflict de grupe de TVA (STE1=30, STE2=39)"},
        {0x31, 0x32,
         "Lipsa hartie, capac deschis sau defect imprimanta; Comanda nepermisa (STE1=31, "
         "STE2=32)"},
        {0x35, 0x30, "Bonul nu este achitat integral (STE1=35, STE2=30)"},
        {0x36, 0x32, "Bon nefiscal deschis; Comanda nepermisa (STE1=36, STE2=32)"},
        {0x37, 0x32,
         "Plata inregistrata, bonul nu este inchis; Comanda nepermisa (STE1=37, STE2=32)"},
        {0x38, 0x30, "Eroare memorie fiscala (STE1=38, STE2=30)"},
        {0x39, 0x30, "Parola incorecta (STE1=39, STE2=30)"},
        {0x3A, 0x30, "Lipsa display extern (STE1=3A, STE2=30)"},
        {0x3B, 0x32,
         "Blocare 24 de ore - lipseste raportul Z; Comanda nepermisa (STE1=3B, STE2=32)"},
        {0x3C, 0x30, "Cap de imprimare supraincalzit (STE1=3C, STE2=30)"},
        {0x3D, 0x30, "Alimentare intrerupta in timpul bonului fiscal (STE1=3D, STE2=30)"},
        {0x3E, 0x30, "Jurnal electronic plin (STE1=3E, STE2=30)"},
        {0x3F, 0x30, "Conditii insuficiente (STE1=3F, STE2=30)"},
    };
    for (const auto& c : cases) EXPECT_EQ(TremolErrorText(c.ste1, c.ste2), c.text);
}

const double NG = kNotGiven;

// Every command the driver sends, as a whole frame. The data is written by
// the published syntax; the frame's head (STX, LEN, NBL, CMD) and tail (CS1,
// CS2, ETX) were computed apart from this code by the framing rules (LEN =
// 23h + data bytes, CS = the XOR of LEN..DATA, nibbles + 30h).
TEST(TremolCommands, EveryCommandIsByteExact) {
    const std::string blanks31(31, ' ');
    struct Case {
        const char* name;
        std::uint8_t nbl, cmd;
        std::string data;      // built by the command table
        std::string expected;  // as the protocol writes it
        const char* head;
        const char* tail;
    };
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
        {"clock set", 0x27, tcSetDateTime, SetDateTimeData(Local("2026-12-16 10:20:30")),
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
        EXPECT_EQ(BuildFrame(c.nbl, c.cmd, c.data), H(c.head) + c.expected + H(c.tail)) << c.name;
    }
}

// The data of the other calls, field by field.
TEST(TremolCommands, DataOfEachCall) {
    const std::string b33(33, ' ');
    struct Case {
        const char* name;
        std::string data, expected;
    };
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
        {"FM report",
         FMReportByDateData(Local("2026-01-05 12:00:00"), Local("2026-01-09 00:00:00")),
         "050126;090126"},
        {"Z from date", ReportDateData(Local("2026-01-05 00:00:00")), "050126"},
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
    for (int cmd : {tcSellPLU, tcPayment, tcCloseReceipt, tcCancelReceipt, tcOpenReceipt,
                    tcDailyReport, tcSetDateTime, tcPrintText, tcSetFiscalNum})
        EXPECT_FALSE(IsReadCommand(static_cast<std::uint8_t>(cmd))) << cmd;
}

// Texts go both ways through converters kept from one text to the next: a
// text that broke off inside a character, or held one the code page lacks,
// must leave the next text as a converter of its own would give it.
TEST(TremolCommands, EachTextIsConvertedAsIfAlone) {
    kv::TCodePageOptions whole;
    whole.WholeUtf8Characters = true;
    const std::string toDevice[] = {
        "P\xC3\xA2ine",           // in the code page
        "ab\xC4",                 // broken off inside a character
        "\xC8\x99i",              // the character it began was not this one's
        "\xE6\x97\xA5 \xC4\x83",  // one the code page lacks, then one it has
        "plain",
    };
    for (int round = 0; round < 2; ++round)
        for (const auto& text : toDevice)
            EXPECT_EQ(ToDevice(text), kv::ConvertCodePage("CP1250", "UTF-8", text, whole)) << text;
    const std::string fromDevice[] = {"P\xE2ine", "\x81\x83", "\xBA\xFE", "ok"};
    for (int round = 0; round < 2; ++round)
        for (const auto& bytes : fromDevice)
            EXPECT_EQ(FromDevice(bytes), kv::ConvertCodePage("UTF-8", "CP1250", bytes)) << bytes;
    EXPECT_EQ(FromDevice("P\xE2ine"), "P\xC3\xA2ine");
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
    for (const char* bad : {"16-12-2026 10:20:30", "16-13-2026 10:20", "16-12-26 10:20", ""})
        EXPECT_FALSE(ParseDateTime(bad, tm)) << bad;

    // The last receipt's number: one counter, or the library's two.
    TTremolLastAndTotalReceiptNumRes n;
    ASSERT_TRUE(ParseLastReceiptNum("000123", n));
    EXPECT_EQ(n.LastReceiptNum, 123);
    EXPECT_EQ(n.TotalReceiptCounter, 123);
    ASSERT_TRUE(ParseLastReceiptNum("12;40", n));
    EXPECT_EQ(n.LastReceiptNum, 12);
    EXPECT_EQ(n.TotalReceiptCounter, 40);
    EXPECT_FALSE(ParseLastReceiptNum("", n));
    EXPECT_FALSE(ParseLastReceiptNum("05-01-2026;3", n));

    // The current receipt: 20 fields, the open flag first and its number last.
    TTremolCurrentReceiptInfo info;
    ASSERT_TRUE(ParseCurrentReceiptInfo(
        "1;002;15.50;0.00;0.00;0;0;0;1;0;0;0;1.25;0;2.50;0.00;0.00;0.00;0.00;000042", info));
    EXPECT_TRUE(info.IsOpen);
    EXPECT_EQ(info.SalesNumber, 2);
    EXPECT_NEAR(info.Amount, 18.0, 1e-9);  // every VAT group's subtotal
    EXPECT_NEAR(info.ChangeAmount, 1.25, 1e-9);
    EXPECT_TRUE(info.InitiatedPayment);
    EXPECT_FALSE(info.FinalizedPayment);
    EXPECT_FALSE(info.PowerDown);
    EXPECT_EQ(info.CurrentReceiptNumber, 42);
    EXPECT_FALSE(ParseCurrentReceiptInfo("1;002;15.50", info));
    EXPECT_FALSE(ParseCurrentReceiptInfo(
        "2;002;15.50;0.00;0.00;0;0;0;1;0;0;0;0.00;0;0.00;0.00;0.00;0.00;0.00;000042", info));

    TTremolVATratesRes v;
    ASSERT_TRUE(ParseVATrates("21.00%;11.00%;05.00%;00.00%;00.00%;00.00%", v));
    EXPECT_EQ(v.VATrateA, 21);
    EXPECT_EQ(v.VATrateC, 5);
    EXPECT_FALSE(ParseVATrates("21.00%;11.00%", v));
    EXPECT_EQ(ParseSerialNum("ZT100200;50100200"), "ZT100200");
    EXPECT_EQ(ParseLine("1;  SC Test; SRL").Text, "  SC Test; SRL");
    double d = 0;
    for (const char* bad : {"", "12a", "05-01-2026", "1 2"})
        EXPECT_FALSE(ParseNumber(bad, d)) << bad;
    EXPECT_TRUE(ParseNumber("  +12.5", d));
    EXPECT_EQ(d, 12.5);
}

// The status bytes as P19 and PFU place them; bit 4.0 is the automatic
// cutting, not the display, which only the ping tells.
TEST(TremolCommands, StatusBitsAndThePingsStates) {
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
        std::string bytes(7, static_cast<char>(0x80));
        if (c.byte >= 0) bytes[c.byte] = static_cast<char>(0x80 | 1 << c.bit);
        TTremolStatusRes r;
        ASSERT_TRUE(ParseStatus(bytes, c.ping, r)) << c.name;
        EXPECT_TRUE(r.*c.member) << c.name;
        TTremolStatusRes none;
        ASSERT_TRUE(ParseStatus(std::string(7, static_cast<char>(0x80)), 0x40, none));
        EXPECT_FALSE(none.*c.member) << c.name;
    }
    // Auto-cut on (4.0), no mobile operator (5.1), no SIM (6.0), no modem
    // (6.1), no operator (6.2): none of the library's flags.
    std::string other(7, static_cast<char>(0x80));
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
    EXPECT_FALSE(ParseStatus(std::string(6, static_cast<char>(0x80)), 0x40, r));
}

}  // namespace
