/*
 * Builds kitchen tickets as ESC/POS byte strings and compares them with expected bytes, then sends
 * tickets and status queries over TCP to fake listeners. Small helpers assemble the expected bytes
 * from control sequences and text, so a mismatch in layout, emphasis or feed shows up as a plain
 * string difference. The ticket tests call the builder directly, where the separator and time can
 * be passed in. The wire tests go through the static printer calls and check what the peer
 * received, which sentence came back, and how long the call took.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fakes/FakeEscPosPrinter.h"
#include "kitchen/KitchenPrinter.h"
#include "platform/Clock.h"
#include "platform/Regional.h"
#include "support/FakeDevice.h"

using namespace kv;

namespace {

// Appending one char at a time keeps zero bytes, such as the last one in ESC E 0, which a string
// built from a C literal would end at.
std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

// 48 dashes and a line feed, 49 bytes; LinesPart and the wire test below locate parts of a ticket
// by it.
const std::string kRule = std::string(48, '-') + "\n";

// A parse failure marks the test as failed but does not stop it, and the default time point is
// returned.
TTimePoint At(const std::string& text) {
    TTimePoint t;
    EXPECT_TRUE(ParseDateTime(text, t));
    return t;
}

// One printed line of the ticket: bold quantity and name, notes, feed.
std::string LineBytes(const std::string& qty, const std::string& name,
                      const std::string& notes = "") {
    // Bold covers quantity, name and the line feed; it is off again before the notes, so these
    // print in normal weight.
    std::string s = B({0x1B, 'E', 1}) + qty + "x " + name + "\n" + B({0x1B, 'E', 0});
    if (!notes.empty()) s += "   >> " + notes + "\n";
    return s + B({0x1B, 'J', 16});
}

// Centring and bold are both undone after the text, so the line that follows starts left-aligned
// with its own emphasis.
std::string Heading(int group) {
    return B({0x1B, 'a', 1, 0x1B, 'E', 1}) + "- ORDINE SERVIRE " + std::to_string(group) + " -\n" +
           B({0x1B, 'E', 0, 0x1B, 'a', 0});
}

// The part of a ticket between the start of the lines and the closing rule.
std::string LinesPart(const std::string& ticket) {
    // The header also has size and alignment codes, but only the start of the lines has the rule
    // directly followed by GS ! 1.
    const std::string start = kRule + B({0x1D, '!', 1});
    const size_t from = ticket.rfind(start);
    // GS ! 0 plus a rule also stands before the lines, where the header ends. Searching from the
    // back finds the closing one; a forward search would give an end that lies before the start.
    const size_t to = ticket.rfind(B({0x1D, '!', 0}) + kRule);
    // A readable marker makes the comparison fail with a clear text instead of letting substr
    // throw on npos.
    if (from == std::string::npos || to == std::string::npos) return "<no lines part>";
    return ticket.substr(from + start.size(), to - from - start.size());
}

// The order here differs from the aggregate's: serving comes before notes in the arguments, and
// the two are swapped in the initialiser.
TKitchenTicketLine L(const std::string& name, double qty, int serving = 0,
                     const std::string& notes = "") {
    return {name, qty, notes, serving};
}

}  // namespace

TEST(KitchenTicket, WholeTicketByteForByte) {
    TKitchenTicketMeta meta;
    meta.PosNr = "1";
    // Spaces only and an empty string count alike: both this and the empty user name come out as
    // "-" in the footer.
    meta.StoreNr = "  ";
    meta.IdCasaMarcat = "AB123";
    meta.Username = "";
    meta.SaleModule = "restaurant";
    // The name covers two conversions: the two-byte S with comma below folds to "S", and the
    // three-byte euro sign becomes a single "?". The fixed time makes the footer reproducible.
    const std::string ticket = KitchenBuildTicket(
        "Pizzerie", "12",
        {L("Pizza \xC8\x98tefan \xE2\x82\xAC", 2, 0, "f\xC4\x83r\xC4\x83 ceap\xC4\x83")}, meta, ',',
        At("2026-03-05 14:07:09"));
    // ESC @ resets the printer first, so settings left by an earlier job do not carry over. The
    // title is in double width and height (GS ! 0x11), and the ticket ends with four line feeds
    // and the cut command GS V 1.
    const std::string expected =
        B({0x1B, '@', 0x1B, 'a', 1, 0x1B, 'E', 1, 0x1D, '!', 0x11}) + "BON DE MARCAJ\n" +
        B({0x1D, '!', 0, 0x1B, 'E', 0}) + "\n" + B({0x1B, 'a', 0, 0x1D, '!', 1, 0x1B, 'E', 0}) +
        "Sectia: " + B({0x1B, 'E', 1}) + "Pizzerie\n" + B({0x1B, 'E', 0}) +
        "Masa / Comanda: " + B({0x1B, 'E', 1}) + "12\n" + B({0x1B, 'E', 0, 0x1D, '!', 0}) + kRule +
        B({0x1D, '!', 1}) + LineBytes("2", "Pizza Stefan ?", "fara ceapa") + B({0x1D, '!', 0}) +
        kRule + "P: 1  S: -  Cod Amef: AB123\n" + "05.03.2026 14:07:09  U: -  M: restaurant\n" +
        "\n\n\n\n" + B({0x1D, 'V', 1});
    EXPECT_EQ(ticket, expected);
}

TEST(KitchenTicket, ServingGroupsSortStablyWithHeadings) {
    struct TCase {
        const char* Name;
        std::vector<TKitchenTicketLine> Lines;
        std::string Expected;
    };
    // Group 0 comes first and has no heading. In the first case Desert and Cafea share group 2 and
    // keep their input order, which an unstable sort would not guarantee; in the second, nothing
    // is reordered, not even by name.
    const std::vector<TCase> cases = {
        {"2,0,1,2",
         {L("Desert", 1, 2), L("Apa", 1, 0), L("Supa", 1, 1), L("Cafea", 1, 2)},
         LineBytes("1", "Apa") + Heading(1) + LineBytes("1", "Supa") + Heading(2) +
             LineBytes("1", "Desert") + LineBytes("1", "Cafea")},
        {"all 0",
         {L("Cafea", 1), L("Apa", 1), L("Supa", 1)},
         LineBytes("1", "Cafea") + LineBytes("1", "Apa") + LineBytes("1", "Supa")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinesPart(KitchenBuildTicket("S", "1", c.Lines, {}, '.')), c.Expected) << c.Name;
}

TEST(KitchenTicket, QuantitiesUseTheRegionalSeparator) {
    struct TCase {
        double Qty;
        char Sep;
        const char* Printed;
    };
    // At most two decimals, with trailing zeros dropped: 1.999 rounds to 2.00 and prints "2". The
    // double nearest to 1.005 lies slightly below it, so rounding its exact binary value would
    // give "1"; the ticket must show 1.01.
    const TCase cases[] = {
        {3, '.', "3"},        {3, ',', "3"},        {0.25, '.', "0.25"}, {0.25, ',', "0,25"},
        {1.005, '.', "1.01"}, {1.005, ',', "1,01"}, {1.5, ',', "1,5"},   {1.999, '.', "2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinesPart(KitchenBuildTicket("S", "1", {L("P", c.Qty)}, {}, c.Sep)),
                  LineBytes(c.Printed, "P"))
            << c.Qty << " " << c.Sep;
}

TEST(KitchenTicket, MentionsAndBlankFields) {
    TKitchenTicketMeta meta;
    meta.MentionLines = {"  ", ""};
    const std::string blank = KitchenBuildTicket("", "", {}, meta, '.', At("2026-01-01 00:00:00"));
    // Only blank remarks: the large centred block is still printed, empty.
    EXPECT_NE(blank.find(kRule +
                         B({0x1B, 'a', 1, 0x1B, 'E', 1, 0x1D, '!', 0x11, 0x1D, '!', 0, 0x1B, 'E', 0,
                            0x1B, 'a', 0}) +
                         kRule),
              std::string::npos);
    // A blank section stays empty after its label, whereas the blank footer fields below turn into
    // dashes.
    EXPECT_NE(blank.find("Sectia: " + B({0x1B, 'E', 1}) + "\n"), std::string::npos);
    EXPECT_NE(blank.find("P: -  S: -  Cod Amef: -\n01.01.2026 00:00:00  U: -  M: -\n"),
              std::string::npos);

    // The blank remark in the middle is dropped entirely and leaves no empty line between the
    // other two.
    meta.MentionLines = {"Alergie: nuci", " ", "La pachet"};
    const std::string withMentions = KitchenBuildTicket("S", "1", {}, meta, '.');
    EXPECT_NE(
        withMentions.find(B({0x1D, '!', 0x11}) + "Alergie: nuci\nLa pachet\n" + B({0x1D, '!', 0})),
        std::string::npos);
    // The dash replaces only text that is blank throughout; other text keeps its outer spaces, so
    // this does not trim.
    EXPECT_EQ(KitchenDashIfBlank("   "), "-");
    EXPECT_EQ(KitchenDashIfBlank(" a "), " a ");
}

TEST(KitchenTicket, FoldsEveryRomanianDiacritic) {
    // s and t appear in both Unicode spellings, comma below (C8 99, C8 9B) and cedilla (C5 9F, C5
    // A3), hence the doubled letters. The e with acute is not Romanian and passes through as its
    // two UTF-8 bytes.
    EXPECT_EQ(
        KitchenFoldDiacritics("\xC4\x83\xC3\xA2\xC3\xAE\xC8\x99\xC5\x9F\xC8\x9B\xC5\xA3"
                              "\xC4\x82\xC3\x82\xC3\x8E\xC8\x98\xC5\x9E\xC8\x9A\xC5\xA2 \xC3\xA9"),
        "aaisstt"
        "AAISSTT \xC3\xA9");
}

TEST(Regional, FormatDecimalAndLocaleRadix) {
    // The second argument is an upper limit on decimals, not a fixed width: 0.004 rounds to "0",
    // and -0.5 keeps its leading zero. A locale name that does not exist falls back to the point.
    EXPECT_EQ(FormatDecimal(2, 2, ','), "2");
    EXPECT_EQ(FormatDecimal(-0.5, 2, ','), "-0,5");
    EXPECT_EQ(FormatDecimal(0.004, 2, '.'), "0");
    EXPECT_EQ(DecimalSeparatorOf("C"), '.');
    EXPECT_EQ(DecimalSeparatorOf("xx_NOWHERE.UTF-8"), '.');
}

// ---- printer on the wire ----

TEST(KitchenPrinterWire, PrintsTheTicketOnOneConnection) {
    kvtest::TFakeEscPosPrinter printer;
    TKitchenTicketMeta meta;
    meta.Username = "ana";
    const auto r = TKitchenPrinter::PrintTicket("127.0.0.1", printer.Port(), "Bar", "7",
                                                {L("Limonada", 2)}, meta, 2000);
    ASSERT_TRUE(r.Success) << r.ErrorMsg;
    EXPECT_EQ(r.ErrorMsg, "");
    // The recorded bytes are read only after the connection has closed, so the ticket is complete
    // by then.
    ASSERT_TRUE(printer.WaitClosedConnections(1));
    const auto conns = printer.Connections();
    ASSERT_EQ(conns.size(), 1u);
    const std::string sent = conns[0];
    const std::string built = KitchenBuildTicket("Bar", "7", {L("Limonada", 2)}, meta);
    // Everything but the printed time is the same ticket.
    const size_t time = built.find(kRule + "P: ");
    ASSERT_NE(time, std::string::npos);
    // 60 bytes are the 49 of the rule plus the first 11 of the footer, which ends the comparison
    // before the printed time. The sizes can still be compared, since the time has a fixed width.
    EXPECT_EQ(sent.substr(0, time + 60), built.substr(0, time + 60));
    EXPECT_EQ(sent.size(), built.size());
    EXPECT_EQ(sent.substr(sent.size() - 7), "\n\n\n\n" + B({0x1D, 'V', 1}));
}

TEST(KitchenPrinterWire, FailuresComeBackAsResults) {
    kvtest::TFakeEscPosPrinter printer;
    printer.SetRefusing(true);
    const std::string where = "127.0.0.1:" + std::to_string(printer.Port());
    auto r = TKitchenPrinter::PrintTicket("127.0.0.1", printer.Port(), "Bar", "7", {}, {}, 1000);
    EXPECT_FALSE(r.Success);
    // rfind with position 0 tests for a prefix; the detail after the colon is left open.
    EXPECT_EQ(r.ErrorMsg.rfind("Nu s-a putut tipari la " + where + " (ConnectError): ", 0), 0u)
        << r.ErrorMsg;

    r = TKitchenPrinter::PrintTicket("", 9100, "Bar", "7", {}, {}, 1000);
    EXPECT_EQ(r.ErrorMsg, "IP-ul imprimantei nu e configurat pentru aceasta sectie.");

    kvtest::TStuckListener stuck;
    r = TKitchenPrinter::PrintTicket("127.0.0.1", stuck.Port(), "Bar", "7", {}, {}, 200);
    EXPECT_EQ(r.ErrorMsg.rfind("Nu s-a putut tipari la 127.0.0.1:" + std::to_string(stuck.Port()) +
                                   " (TimeoutError): ",
                               0),
              0u)
        << r.ErrorMsg;

    // A port outside 0 to 65535 is not reported as a print failure: it throws, for printing and
    // for the status query alike.
    EXPECT_THROW(TKitchenPrinter::PrintTicket("127.0.0.1", 70000, "Bar", "7", {}, {}, 100),
                 std::out_of_range);
    EXPECT_THROW(TKitchenPrinter::QueryPrinterStatus("127.0.0.1", -1, 100), std::out_of_range);
    EXPECT_EQ(TKitchenPrinter::QueryPrinterStatus("  ", 9100, 100),
              "Imprimanta nu are adresa IP configurata.");
    // The fake printer still refuses connections here, as set at the top of the test.
    EXPECT_EQ(TKitchenPrinter::QueryPrinterStatus("127.0.0.1", printer.Port(), 500)
                  .rfind("Imprimanta nu raspunde la " + where + " (", 0),
              0u);
}

TEST(KitchenPrinterWire, StatusSentences) {
    const std::string ready = "Imprimanta raspunde si se declara pregatita (fara erori raportate).";
    struct TCase {
        int N;
        int Byte;
        std::string Sentence;
    };
    // 0x12 holds the two fixed bits (0x10 and 0x02) of a status byte, and the other bits are the
    // conditions. 0x12 | 0x24 sets bits 2 and 5 of answer 2, so two phrases are joined by a comma.
    // 0x16 in answer 1 adds a bit that is no fault.
    const std::vector<TCase> cases = {
        {1, 0x16, ready},
        {1, 0x12 | 0x08, "Stare imprimanta: \"imprimanta OFFLINE\"."},
        {2, 0x12 | 0x04, "Stare imprimanta: \"CAPAC DESCHIS\"."},
        {2, 0x12 | 0x24, "Stare imprimanta: \"CAPAC DESCHIS\", \"OPRITA - fara hartie\"."},
        {2, 0x12 | 0x40, "Stare imprimanta: \"stare de eroare\"."},
        {3, 0x12 | 0x08, "Stare imprimanta: \"eroare la cuter\"."},
        {3, 0x12 | 0x20, "Stare imprimanta: \"EROARE NERECUPERABILA (necesita repornire)\"."},
        {3, 0x12 | 0x40, "Stare imprimanta: \"eroare recuperabila automat\"."},
        {4, 0x12 | 0x60, "Stare imprimanta: \"FARA HARTIE\"."},
        {4, 0x12 | 0x0C, "Stare imprimanta: \"hartie aproape terminata\"."},
        // A byte without both fixed bits does not count, whatever else it says.
        {2, 0x04, ready},
    };
    for (const auto& c : cases) {
        kvtest::TFakeEscPosPrinter printer;
        // All four answers start out without conditions, so the sentence can come only from the
        // one changed next.
        for (int n = 1; n <= 4; ++n) printer.SetStatus(n, 0x12);
        printer.SetStatus(c.N, static_cast<uint8_t>(c.Byte));
        EXPECT_EQ(TKitchenPrinter::QueryPrinterStatus("127.0.0.1", printer.Port(), 1000),
                  c.Sentence)
            << c.N << " " << c.Byte;
        ASSERT_TRUE(printer.WaitClosedConnections(1));
        // All four DLE EOT queries go out in order on one connection, even when an early answer
        // already reports a fault.
        EXPECT_EQ(printer.Connections()[0], B({0x10, 4, 1, 0x10, 4, 2, 0x10, 4, 3, 0x10, 4, 4}));
    }
}

TEST(KitchenPrinterWire, NoCountedReplyAfterFourWaits) {
    struct TCase {
        const char* Name;
        bool Silent;
    };
    for (const TCase c : {TCase{"0x00 replies", false}, TCase{"silent", true}}) {
        kvtest::TFakeEscPosPrinter printer;
        // 0x00 lacks the fixed bits, so these replies count no more than silence does, and both
        // cases must end in the same sentence.
        for (int n = 1; n <= 4; ++n) printer.SetStatus(n, 0x00);
        printer.SetSilent(c.Silent);
        const auto t0 = std::chrono::steady_clock::now();
        const std::string s = TKitchenPrinter::QueryPrinterStatus("127.0.0.1", printer.Port(), 150);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - t0)
                            .count();
        EXPECT_EQ(s, "Conexiune OK la 127.0.0.1:" + std::to_string(printer.Port()) +
                         ", dar imprimanta nu raspunde la interogarea de stare (model care nu "
                         "suporta DLE EOT) - starea reala nu poate fi citita.")
            << c.Name;
        if (c.Silent) {
            // The timeout applies to each query, not to the whole call: four waits of 150 ms make
            // 600, less 20 for clock tolerance. Replies of 0x00 arrive without waiting, so that
            // case has no lower bound.
            EXPECT_GE(ms, 4 * 150 - 20) << "four read waits";
        }
    }
}

TEST(KitchenPrinterWire, AbortEndsAWaitAtOnce) {
    kvtest::TStuckListener stuck;
    TKitchenPrintAbort abort;
    std::thread stopper([&] {
        // The pause is the case under test: the abort comes while the connect
        // waits (had it come first, the call would end at once all the same).
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        abort.AbortAll();
    });
    const auto t0 = std::chrono::steady_clock::now();
    const auto r =
        TKitchenPrinter::PrintTicket("127.0.0.1", stuck.Port(), "S", "1", {}, {}, 10000, &abort);
    // The thread uses the abort object by reference, so it must be joined before that object goes
    // out of scope.
    stopper.join();
    EXPECT_FALSE(r.Success);
    // Well under the 10 s timeout passed to the call, so an ordinary timeout cannot pass for an
    // abort.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    // Once aborted, later calls end at once too.
    EXPECT_FALSE(
        TKitchenPrinter::PrintTicket("127.0.0.1", stuck.Port(), "S", "1", {}, {}, 10000, &abort)
            .Success);
}
