/*
 * Fixes the bytes of label jobs in the three text languages TSPL, ZPL and EPL, and tests the
 * helpers behind them. The tests go through Job, which fills in defaults and calls
 * BuildTextLabelBytes, and then compare either the whole job or the one field or command at stake.
 * The rest covers the EAN-13 modules, the padding, unit and joining helpers, and BuildTpclJob,
 * which frames a finished raster.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "peripherals/label/LabelJob.h"

using namespace kv;

namespace {

using P = TLabelPrinterProtocol;

// The defaults give the smallest label, a name and a price, so a test passes just the values it is
// about.
std::string Job(P protocol, const std::string& name, const std::string& price = "9.99 Lei",
                const std::string& barcode = "", const TLabelExtraInfo& extra = {},
                int quantity = 1, double gap = 2) {
    return BuildTextLabelBytes(protocol, name, price, barcode, extra, quantity, gap);
}

TEST(LabelTextJob, TsplLabelOfAPlainProductIsByteExact) {
    const std::string expected =
        "SIZE 100.0 mm, 30.0 mm\n"
        "GAP 2.0 mm, 0 mm\n"
        "DIRECTION 1\n"
        "CLS\n"
        "TEXT 20,44,\"5\",0,1,1,\"Strudel cu mere\"\n"
        "TEXT 20,104,\"4\",0,1,1,\"9.99 Lei\"\n"
        "BARCODE 20,180,\"EAN13\",50,1,0,2,2,\"1234567890128\"\n"
        "PRINT 1,1\n";
    // The two bytes C8 98 are one letter, S with a comma below, and reach the printer as a plain
    // S.
    EXPECT_EQ(Job(P::lppTSPL, "\xC8\x98trudel cu mere", "9.99 Lei", "1234567890128"), expected);
}

// Fills the optional texts, with diacritics and stray blanks where the expected jobs show them
// folded and trimmed. The empty order text must vanish together with its separator: the date and
// the user are joined by a single group of three blanks.
TLabelExtraInfo FullExtra() {
    TLabelExtraInfo e;
    e.DateTimeText = " 17.12.2026 10:05 ";
    e.OrderText = "";
    e.Username = "Ana";
    // The literal is split because "a" is a hexadecimal digit and would otherwise become part of
    // the escape before it.
    e.ShopName =
        "Magazinul Pia\xC8\x9B"
        "a";
    e.WorkpointLine = "Str. Lung\xC4\x83 1, Bra\xC8\x99ov";
    e.WorkpointPhone = "0268 000 000";
    return e;
}

TEST(LabelTextJob, ZplAndEplWithEveryElementAreByteExact) {
    const TLabelExtraInfo e = FullExtra();
    // Both jobs carry the same texts at the same positions, so a change of layout has to be made
    // in both expectations. The quantity 3 ends up in the closing command, not in repeated labels.
    EXPECT_EQ(Job(P::lppZPL, "P\xC3\xA2ine", "3.50 Lei", "5901234123457", e, 3),
              "^XA\n^PW800\n^LL240\n"
              "^FO20,4^A0N,18,18^FDMagazinul Piata^FS\n"
              "^FO20,24^A0N,16,16^FD17.12.2026 10:05   Ana^FS\n"
              "^FO20,44^A0N,40,40^FDPaine^FS\n"
              "^FO20,104^A0N,32,32^FD3.50 Lei^FS\n"
              "^FO20,142^A0N,16,16^FDStr. Lunga 1, Brasov^FS\n"
              "^FO20,160^A0N,16,16^FD0268 000 000^FS\n"
              "^FO20,180^BY2^BEN,50,Y,N^FD5901234123457^FS\n"
              "^PQ3\n^XZ\n");
    EXPECT_EQ(Job(P::lppEPL, "P\xC3\xA2ine", "3.50 Lei", "5901234123457", e, 3),
              "N\nq800\nQ240,16\n"
              "A20,4,0,1,1,1,N,\"Magazinul Piata\"\n"
              "A20,24,0,1,1,1,N,\"17.12.2026 10:05   Ana\"\n"
              "A20,44,0,3,2,2,N,\"Paine\"\n"
              "A20,104,0,3,1,1,N,\"3.50 Lei\"\n"
              "A20,142,0,1,1,1,N,\"Str. Lunga 1, Brasov\"\n"
              "A20,160,0,1,1,1,N,\"0268 000 000\"\n"
              "B20,180,0,E30,2,2,50,B,\"5901234123457\"\n"
              "P3\n");
}

TEST(LabelTextJob, EmptyTelephoneLeavesOnlyItsCommandOut) {
    TLabelExtraInfo e = FullExtra();
    for (P p : {P::lppTSPL, P::lppZPL, P::lppEPL}) {
        const std::string with = Job(p, "Lapte", "5 Lei", "", e);
        const std::string phoneLine = p == P::lppTSPL ? "TEXT 20,160,\"1\",0,1,1,\"0268 000 000\"\n"
                                      : p == P::lppZPL ? "^FO20,160^A0N,16,16^FD0268 000 000^FS\n"
                                                       : "A20,160,0,1,1,1,N,\"0268 000 000\"\n";
        // An assertion that stops the test, because erase throws when find returned npos.
        ASSERT_NE(with.find(phoneLine), std::string::npos) << static_cast<int>(p);
        // The expected job is the full one with the telephone line taken out, which proves that
        // the other lines neither move nor change.
        std::string expected = with;
        expected.erase(expected.find(phoneLine), phoneLine.size());
        e.WorkpointPhone = "";
        EXPECT_EQ(Job(p, "Lapte", "5 Lei", "", e), expected) << static_cast<int>(p);
        // Restored for the next language, whose job must again start with a telephone line.
        e.WorkpointPhone = "0268 000 000";
    }
}

TEST(LabelTextJob, NameIsCutTo32CharactersAndQuantityIsAtLeastOne) {
    // 40 characters, diacritics among them, so the cut counts characters.
    const std::string name =
        "\xC8\x98"
        "123456789012345678901234567890"
        "ABCDEFGHI";
    // One folded letter, thirty digits and the "A" make 32 characters. A cut after 32 bytes of the
    // UTF-8 name would lose the "A", because its first letter takes two bytes.
    const std::string cut = "S123456789012345678901234567890A";
    struct Case {
        P protocol;
        std::string field;
        std::string end;
    } cases[] = {
        {P::lppTSPL, "\"" + cut + "\"\n", "PRINT 1,1\n"},
        {P::lppZPL, "^FD" + cut + "^FS\n", "^PQ1\n^XZ\n"},
        {P::lppEPL, "\"" + cut + "\"\n", "P1\n"},
    };
    for (const Case& c : cases) {
        for (int quantity : {0, -4}) {
            const std::string job = Job(c.protocol, name, "1 Leu", "", {}, quantity);
            // The field is searched with its closing delimiter, so a longer name does not match.
            EXPECT_NE(job.find(c.field), std::string::npos) << job;
            EXPECT_EQ(job.substr(job.size() - c.end.size()), c.end) << job;
        }
    }
}

TEST(LabelTextJob, CharactersBeyondOneByteBecomeQuestionMarks) {
    // Greek alpha, then e acute (fits one byte), then the euro sign.
    const std::string job = Job(P::lppTSPL, "\xCE\xB1 caf\xC3\xA9 \xE2\x82\xAC");
    // E acute is expected as the single byte E9, not as the two bytes C3 A9 it has in the UTF-8
    // input.
    EXPECT_NE(job.find("\"? caf\xE9 ?\"\n"), std::string::npos) << job;
}

TEST(LabelTextJob, GapIsWrittenInEachLanguagesUnit) {
    // EPL takes the gap in dots, eight to the millimetre: 2.5 mm gives 20, 0.0625 mm gives 0.5 and
    // is written as 1, and 0.1875 mm gives 1.5 and is written as 2. At the 799 dots per 100 mm of
    // MmToDots the last two would fall just below the half and round down. TSPL takes millimetres
    // with one decimal.
    struct Case {
        P protocol;
        double gap;
        std::string expected;
    } cases[] = {
        {P::lppEPL, 2.5, "Q240,20\n"},           {P::lppEPL, 0.0625, "Q240,1\n"},
        {P::lppEPL, 0.1875, "Q240,2\n"},         {P::lppTSPL, 2, "GAP 2.0 mm, 0 mm\n"},
        {P::lppTSPL, 0.5, "GAP 0.5 mm, 0 mm\n"},
    };
    for (const Case& c : cases) {
        const std::string job = Job(c.protocol, "X", "1", "", {}, 1, c.gap);
        EXPECT_NE(job.find(c.expected), std::string::npos) << c.gap << "\n" << job;
    }
}

// A text must stay inside its field: a double quote or a line feed in a name
// would otherwise end the string early or start a command of its own.
TEST(LabelTextJob, QuotesAndControlCharactersStayInsideTheField) {
    // Each language has its own escape. TSPL writes a quote as \["], EPL puts a backslash before a
    // quote or a backslash, and ZPL writes ^, ~ and _ as an underscore with the hexadecimal code,
    // announced by ^FH. A name like snake_case needs no ^FH, so its underscore stays as it is.
    // Control characters turn into one blank each, as the two blanks after "PRINT 9" show.
    struct Case {
        P protocol;
        std::string name;
        std::string field;
    } cases[] = {
        {P::lppTSPL, "Vin \"Cotnari\"", "\"Vin \\[\"]Cotnari\\[\"]\"\n"},
        {P::lppEPL, "Vin \"Cotnari\"", ",N,\"Vin \\\"Cotnari\\\"\"\n"},
        {P::lppEPL, "Cale C:\\", ",N,\"Cale C:\\\\\"\n"},
        {P::lppZPL, "Vin \"Cotnari\"", "^FDVin \"Cotnari\"^FS\n"},
        {P::lppZPL, "A^XZ~JR_1", "^FH^FDA_5EXZ_7EJR_5F1^FS\n"},
        {P::lppZPL, "snake_case", "^FDsnake_case^FS\n"},
        {P::lppTSPL, "Ap\xC4\x83\nPRINT 9\r\t", "\"Apa PRINT 9  \"\n"},
        {P::lppEPL, "Ap\xC4\x83\nP9", "\"Apa P9\"\n"},
        {P::lppZPL, "Ap\xC4\x83\n^XZ", "^FH^FDApa _5EXZ^FS\n"},
    };
    for (const Case& c : cases) {
        const std::string job = Job(c.protocol, c.name);
        EXPECT_NE(job.find(c.field), std::string::npos) << c.name << "\n" << job;
        // Only the commands of a label with name and price, whatever the name
        // holds.
        const size_t lines = std::count(job.begin(), job.end(), '\n');
        // TSPL has four setup lines, two texts and PRINT; ZPL has three opening lines, two fields,
        // ^PQ and ^XZ; EPL has three setup lines, two texts and P. A line feed let through from
        // the name would raise the count.
        EXPECT_EQ(lines, c.protocol == P::lppZPL    ? 7u
                         : c.protocol == P::lppTSPL ? 7u
                                                    : 6u)
            << c.name << "\n"
            << job;
    }
}

TEST(LabelTextJob, TpclIsNotATextLanguage) {
    // TPCL prints a raster, so the text builder refuses it with an exception instead of returning
    // an empty job.
    EXPECT_THROW(Job(P::lppTPCL, "X"), std::invalid_argument);
}

// A code has 3 + 6 * 7 + 5 + 6 * 7 + 3 = 95 modules. The first digit gets no bars of its own; it
// shows in the choice between sets A and B for the six digits after it.
TEST(LabelEan13, ModulesMatchKnownCodes) {
    // Written out from the GS1 tables: guard, left half (set A/B by the first
    // digit), centre guard, right half (set C), guard.
    EXPECT_EQ(Ean13Modules("5901234123457"),
              "101"
              "0001011"
              "0100111"
              "0110011"
              "0010011"
              "0111101"
              "0011101"  // 9 0 1 2 3 4: ABBAAB
              "01010"
              "1100110"
              "1101100"
              "1000010"
              "1011100"
              "1001110"
              "1000100"  // 1 2 3 4 5 7
              "101");
    // With a leading 0 the six left digits all use set A, so each half repeats a single pattern.
    EXPECT_EQ(
        Ean13Modules("0000000000000"), "101" +
                                           [] {
                                               std::string s;
                                               for (int i = 0; i < 6; ++i) s += "0001101";
                                               return s;
                                           }() +
                                           "01010" +
                                           [] {
                                               std::string s;
                                               for (int i = 0; i < 6; ++i) s += "1110010";
                                               return s;
                                           }() +
                                           "101");
    // The check digit is not checked: a wrong one still encodes.
    EXPECT_EQ(Ean13Modules("1234567890120").size(), 95u);
    // Lengths 0, 12 and 14, then a letter in the last place: each gives an empty string, not an
    // exception.
    for (const char* bad : {"", "123456789012", "12345678901234", "123456789012A"})
        EXPECT_EQ(Ean13Modules(bad), "") << bad;
}

TEST(LabelHelpers, PaddingDotsAndJoining) {
    EXPECT_EQ(ZeroPad(320, 4), "0320");
    // The width is a minimum: a longer number keeps all its digits.
    EXPECT_EQ(ZeroPad(12345, 4), "12345");
    EXPECT_EQ(ZeroPad(1, 0), "1");
    // 100 mm comes to 799 dots, one less than the 800 that the SG command carries, so the raster's
    // width cannot be replaced by this conversion.
    EXPECT_EQ(MmToDots(kLabelDpi, 100), 799);
    EXPECT_EQ(MmToDots(kLabelDpi, 30), 240);
    EXPECT_EQ(MmToDots(kLabelDpi, 2), 16);
    EXPECT_EQ(MmToDots(kLabelDpi, 24), 192);
    // Parts are trimmed first, and those left empty are dropped with their separator.
    EXPECT_EQ(JoinNonEmpty({" a ", "", "  ", "b"}, "   "), "a   b");
    EXPECT_EQ(JoinNonEmpty({"", " "}, "-"), "");
    // The letters with a cedilla fold as those with a comma below do, while e acute is left alone.
    EXPECT_EQ(LabelFoldDiacritics("\xC5\x9E\xC5\xA2\xC3\x8E\xC3\x82\xC4\x82 \xC3\xA9"),
              "STIAA \xC3\xA9");
}

TEST(LabelTpclJob, RasterSitsBetweenTheExactCommands) {
    const std::string raster(kLabelWidthDots / 8 * kLabelHeightDots, '\x5A');
    // The first number is the pitch in tenths of a millimetre: a 30 mm label and a 2 mm gap make
    // 320. Quantity 0 is sent as 0001.
    const std::string job = BuildTpclJob(raster, kLabelWidthDots, kLabelHeightDots, 0, 2);
    const std::string head = "{D0320,1000,0300|}{C|}{SG;0000,0000,0800,0240,1,";
    const std::string tail = "|}{XS;I,0001,0000C3100|}";
    ASSERT_EQ(job.size(), head.size() + 24000 + tail.size());
    EXPECT_EQ(job.substr(0, head.size()), head);
    EXPECT_EQ(job.substr(head.size(), 24000), raster);
    EXPECT_EQ(job.substr(head.size() + 24000), tail);
    // The pitch is rounded half away from zero: 30.25 mm is 302.5 tenths.
    EXPECT_EQ(BuildTpclJob("", 8, 1, 12, 0.25).substr(0, 7), "{D0303,");
    EXPECT_NE(BuildTpclJob("", 8, 1, 12, 0.25).find("{XS;I,0012,"), std::string::npos);
}

}  // namespace
