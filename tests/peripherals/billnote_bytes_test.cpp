/*
 * Checks the ESC/POS byte stream that BillNoteBuildBytes makes from a note's content, items,
 * totals and options, with no printer involved. One test compares a note using many options at
 * once with a stream written out by hand, which fixes the order of the sections and every style
 * switch. The others start from a small note, change one thing and search the stream for text that
 * must or must not be there. Lines are laid out for 48 columns, and the decimal separator passed
 * in applies to quantities, while money keeps its point.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peripherals/billnote/BillNoteBytes.h"
#include "platform/Clock.h"

using namespace kv;

namespace {

std::string Blanks(int n) {
    return std::string(n, ' ');
}

// The figures fit together: the soup is 2 x 15.50 = 31.00 less 3.00, so 28.00; with 4.00 for the
// water the subtotal is 32.00. Taking off 3.20 and adding the tip of 5.00 gives the total of
// 33.80.
TEST(BillNoteBytes, FullNoteIsByteExact) {
    TBillNoteContent c;
    c.Header2 = "Restaurant Mara";
    c.Footer1 = "Mul\xC8\x9Bumim!";
    std::vector<TBillNoteItem> items = {{"Ciorb\xC4\x83", 2, 15.5, 28, 3},
                                        {"Ap\xC4\x83", 0.5, 8, 4, 0}};
    TBillNoteMeta m;
    m.NoteNumber = 3;
    m.OrderNr = 3;
    m.StoreNr = "12";
    m.IdCasaMarcat = "AB1";
    m.Username = "ana";
    m.SaleModule = "market";
    // The second line holds only blanks and gets no bold switches in the expected bytes.
    m.ExtraInfoLines = {{"Masa 4", true, true}, {"  ", true, true}};
    m.BarcodeOrderID = 57;
    m.PaymentModeName = "Card";
    m.BigOrderNrFooter = true;
    m.FromPendingOrder = true;
    TBillNoteBonDiscount d;
    d.Active = true;
    d.IsPercent = true;
    // The percentage supplies the label "Discount 10%"; the sum taken off is the separate Amount
    // below.
    d.PercentOrValue = 10;
    d.Amount = 3.2;
    TTimePoint at;
    ASSERT_TRUE(ParseDateTime("2026-12-17 09:05:03", at));

    // A zero byte inside a plain literal would end the string there, so zeros that close a style
    // are appended through this one-character string.
    const std::string nul(1, '\0');
    const std::string rule = std::string(48, '-') + "\n";
    std::string e = "\x1B\x40";
    e += "\x1B\x61\x01"
         "Restaurant Mara\n"
         "\x1B\x61" +
         nul + "\n";
    e += "\x1B\x45\x01"
         "Nota nr: 3   Comanda Nr: 3\n"
         "\x1B\x45" +
         nul + rule;
    e += "\x1D\x21\x01";
    // Romanian letters are folded to plain ones, and the two UTF-8 bytes count as one column.
    e += "Ciorba\n";
    // The line shows the price before the reduction, which follows as a negative line of its own.
    e += "  2 x 15.50 lei" + Blanks(24) + "31.00 lei\n";
    e += "  Reducere" + Blanks(29) + "-3.00 lei\n";
    e += "Apa\n";
    e += "  0,5 x 8.00 lei" + Blanks(24) + "4.00 lei\n";
    e += "\x1D\x21" + nul + rule;
    e += "Subtotal" + Blanks(31) + "32.00 lei\n";
    e += "Discount 10%" + Blanks(27) + "-3.20 lei\n";
    e += "Bacsis" + Blanks(34) + "5.00 lei\n";
    e += "\x1B\x45\x01\x1D\x21\x01"
         "TOTAL" +
         Blanks(34) + "33.80 lei\n" + "\x1D\x21" + nul + "\x1B\x45" + nul;
    // The tax figures are printed as passed in, not worked out from the items: 30.00 is neither
    // the subtotal nor the discounted sum of 28.80.
    e += "\n\x1B\x45\x01"
         "Defalcare TVA\n"
         "\x1B\x45" +
         nul;
    e += "TVA 9%\n";
    e += "  Baza (neta)" + Blanks(26) + "27.52 lei\n";
    e += "  Valoare TVA" + Blanks(27) + "2.48 lei\n";
    e += "  Brut" + Blanks(33) + "30.00 lei\n";
    e += rule;
    e += "Mod de incasare" + Blanks(29) + "Card\n";
    e += "\x1B\x61\x01"
         "Multumim!\n"
         "\x1B\x61" +
         nul + "\n";
    e += "P: -  S: 12  Cod Amef: AB1\n";
    e += "17.12.2026 09:05:03  U: ana  M: market\n\n";
    // Barcode type 4 reads its data up to a zero byte, so the one after the digits belongs to the
    // command. The literal is split before the digits because a hex escape would otherwise swallow
    // them.
    e += "\x1B\x61\x01\x1D\x68\x50\x1D\x77\x02\x1D\x48\x02\x1D\x6B\x04"
         "0120000570000035" +
         nul + "\x1B\x61" + nul + "\n";
    e += rule +
         "\n\x1B\x45\x01"
         "Masa 4\n"
         "\x1B\x45" +
         nul + "\n\n";
    e += "\x1B\x61\x01\x1B\x45\x01\x1D\x21\x11"
         "3\n"
         "\x1D\x21" +
         nul +
         "ASTEPTARE\n"
         "\x1B\x45" +
         nul + "\x1B\x61" + nul + "\n";
    // Feeds the last lines past the cutter before the cut command.
    e += "\n\n\n\x1D\x56\x01";

    EXPECT_EQ(BillNoteBuildBytes(c, items, m, {{9, 27.52, 2.48, 30}}, d, 5, ',', at), e);
}

// One small note changed one way per case; each case names text that must be
// in the stream and text that must not.
TEST(BillNoteBytes, InformativeNoteCarriesItsWarningBeforeTheNumber) {
    const std::string nul(1, '\0');
    // The text runs on through the rule to the bold note number, so finding it proves the order as
    // well as the wording.
    const std::string warning =
        "\x1B\x61\x01\x1B\x45\x01"
        "ACEASTA ESTE O NOTA INFORMATIVA.\nVA RUGAM SA O VERIFICATI SI SA SOLICITATI\n"
        "EMITEREA BONULUI FISCAL LA MOMENTUL PLATII.\n\x1B\x45" +
        nul + "\x1B\x61" + nul + std::string(48, '-') + "\n\x1B\x45\x01Nota nr: 9\n";
    for (bool informative : {true, false}) {
        TBillNoteMeta m;
        m.NoteNumber = 9;
        m.IsPrenota = informative;
        const std::string bytes =
            BillNoteBuildBytes({}, {{"Paine", 1, 2, 2, 0}}, m, {}, {}, 0, '.', TTimePoint{});
        EXPECT_EQ(bytes.find(warning) != std::string::npos, informative) << informative;
        // Searching for a single word makes sure that an ordinary note carries no fragment of the
        // warning either.
        EXPECT_EQ(bytes.find("INFORMATIVA") != std::string::npos, informative);
    }
}

TEST(BillNoteBytes, OptionsAndEdgeCases) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas capture nothing and make their change through
        // the references. The tip is passed the same way because it is not part of the content.
        void (*change)(TBillNoteContent&, std::vector<TBillNoteItem>&, double& tip);
        char separator;
        std::vector<std::string> present, absent;
    };
    const Case cases[] = {
        {"tip added",
         [](TBillNoteContent&, std::vector<TBillNoteItem>&, double&) {},
         '.',
         {"Bacsis" + Blanks(34) + "5.00 lei\n", "TOTAL" + Blanks(34) + "25.00 lei\n"},
         {}},
        {"SkipTip",
         [](TBillNoteContent& c, std::vector<TBillNoteItem>&, double&) { c.SkipTip = true; },
         '.',
         {"TOTAL" + Blanks(34) + "20.00 lei\n"},
         {"Bacsis"}},
        {"tip 0",
         [](TBillNoteContent&, std::vector<TBillNoteItem>&, double& tip) { tip = 0; },
         '.',
         {"TOTAL" + Blanks(34) + "20.00 lei\n"},
         {"Bacsis"}},
        {"SkipHeader",
         [](TBillNoteContent& c, std::vector<TBillNoteItem>&, double&) { c.SkipHeader = true; },
         '.',
         {"Paine\n", "La colt\n"},
         {"Restaurant Mara"}},
        {"SkipFooter",
         [](TBillNoteContent& c, std::vector<TBillNoteItem>&, double&) { c.SkipFooter = true; },
         '.',
         {"Restaurant Mara\n"},
         {"La colt"}},
        {"half under a point",
         [](TBillNoteContent&, std::vector<TBillNoteItem>& i, double&) { i[0].Quantity = 0.5; },
         '.',
         {"  0.5 x 20.00 lei" + Blanks(22) + "10.00 lei\n"},
         {"0,5"}},
        {"whole quantity",
         [](TBillNoteContent&, std::vector<TBillNoteItem>& i, double&) {
             // The amount on the line is quantity times unit price, here 2 x 10.00. In the case
             // above, 0.5 x 20.00 prints 10.00 although the item's own total stays 20.
             i[0].Quantity = 2;
             i[0].UnitPrice = 10;
         },
         ',',
         {"  2 x 10.00 lei" + Blanks(24) + "20.00 lei\n"},
         {"2,"}},
        {"three decimals at most",
         [](TBillNoteContent&, std::vector<TBillNoteItem>& i, double&) {
             // Trailing zeros are dropped, so the quantity prints as 1,25 and not 1,250.
             i[0].Quantity = 1.25;
             i[0].UnitPrice = 16;
         },
         ',',
         {"  1,25 x 16.00 lei"},
         {"1,250"}},
        {"euro sign",
         [](TBillNoteContent&, std::vector<TBillNoteItem>& i, double&) {
             // A character with no plain counterpart becomes one question mark, not one for each
             // of its three UTF-8 bytes.
             i[0].ProductName = "Vin 5\xE2\x82\xAC";
         },
         '.',
         {"Vin 5?\n"},
         {"\xE2"}},
        {"line longer than the paper",
         [](TBillNoteContent&, std::vector<TBillNoteItem>& i, double&) {
             // The amount is kept whole and the left text gives way: 23 characters of amount and
             // one blank leave 24 of the 48 columns, which cuts the price after "123.0".
             i[0].Quantity = 1000;
             i[0].UnitPrice = 1234567890123;
         },
         '.',
         {"\n  1000 x 1234567890123.0 1234567890123000.00 lei\n"},
         {}},
        {"header picture keeps its letters, header lines are folded",
         [](TBillNoteContent& c, std::vector<TBillNoteItem>&, double&) {
             // Header1 is drawn as a picture and so keeps its accent, while Header2 goes out as
             // folded text. The picture strip is 72 bytes wide, or 576 dots.
             c.Header1 = "\xC8\x98trudel";
             c.Header2 = "\xC8\x98trudel";
         },
         '.',
         // A normal-size strip: 72 bytes a row, 38 rows.
         {std::string("\x1B\x40\x1D\x76\x30\x00\x48\x00\x26\x00", 10), "\x1B\x61\x01Strudel\n"},
         {"?trudel"}},
        {"missing logo",
         [](TBillNoteContent& c, std::vector<TBillNoteItem>&, double&) {
             // A logo that cannot be loaded is skipped: the header follows the reset directly and
             // no picture command is sent.
             c.LogoFullPath = "/nu/exista/logo.png";
         },
         '.',
         {"\x1B\x40\x1B\x61\x01Restaurant Mara\n"},
         {std::string("\x1D\x76\x30\x00", 4)}},
        {"reduced product font",
         [](TBillNoteContent& c, std::vector<TBillNoteItem>&, double&) {
             c.ReducedProductFont = true;
         },
         '.',
         {std::string("\x1D\x21\x00Paine\n", 9)},
         {"\x1D\x21\x01Paine"}},
    };
    for (const Case& k : cases) {
        // Built afresh for each case, so no change carries over to the next. Unchanged, the note
        // is 20.00 plus a tip of 5.00, giving 25.00.
        TBillNoteContent c;
        c.Header2 = "Restaurant Mara";
        c.Footer1 = "La colt";
        std::vector<TBillNoteItem> items = {{"Paine", 1, 20, 20, 0}};
        double tip = 5;
        k.change(c, items, tip);
        TBillNoteMeta m;
        m.NoteNumber = 1;
        const std::string bytes =
            BillNoteBuildBytes(c, items, m, {}, {}, tip, k.separator, TTimePoint{});
        for (const std::string& p : k.present)
            EXPECT_NE(bytes.find(p), std::string::npos) << k.name << ": " << p;
        for (const std::string& a : k.absent)
            EXPECT_EQ(bytes.find(a), std::string::npos) << k.name << ": " << a;
    }
}

}  // namespace
