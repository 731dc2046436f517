/*
 * Builds invoices as PDF bytes, reads them back through a probe and checks the texts, word
 * positions, page sizes, fonts and pictures found there. A test starts from a valid default
 * invoice, changes the fields it is about and passes the whole to one build helper. Some tests
 * also call the table, figures and VAT summary functions directly, next to what the page prints.
 * The logo tests write blue pictures into a temporary folder and find them again by colour on the
 * rendered page.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <fstream>
#include <functional>
#include <set>

#include "invoicing/InvoicePdfBuilder.h"
#include "invoicing/PdfTexts.h"
#include "support/PdfTools.h"
#include "support/TempDir.h"

namespace {

using namespace kv;
using kvtest::HasLine;
using kvtest::MissingInOrder;
using kvtest::PdfLines;
using kvtest::TPdfProbe;

// The price includes VAT, so the net is taken out of the gross: 2 x 59.50 at 19% gives 119, split
// into 100 net and 19 VAT. Nothing is rounded here.
TSalesInvoiceLine Line(const std::string& name, double qty, double price, double vat,
                       const std::string& um = "buc") {
    TSalesInvoiceLine l;
    l.ProductName = name;
    l.Quantity = qty;
    l.UnitMeasure = um;
    l.UnitPrice = price;
    l.VatPercent = vat;
    l.LineTotal = qty * price;
    l.NetValue = l.LineTotal / (1 + vat / 100);
    l.TvaValue = l.LineTotal - l.NetValue;
    return l;
}

// The totals agree with the single default line of TInvoiceCase. The buyer's CUI has no RO prefix
// while the buyer is a VAT payer, so the printed prefix has to come from the builder.
TSalesInvoice SampleInvoice() {
    TSalesInvoice inv;
    inv.ID = 3;
    inv.Series = "FCT";
    inv.Number = 17;
    inv.InvoiceType = "380";
    inv.CreatedAt = "2026-03-14 12:00:00";
    inv.Status = "emisa";
    inv.BuyerDenumire = "Cumpărător Țară SRL";
    inv.BuyerCUI = "9435289";
    inv.BuyerIsVatPayer = true;
    inv.BuyerNrRegCom = "J40/1/2020";
    inv.BuyerAddress = "Str. Lungă 1";
    inv.TotalNet = 100;
    inv.TotalTva = 19;
    inv.Total = 119;
    inv.Found = true;
    return inv;
}

TInvoicePrintSeller SampleSeller() {
    TInvoicePrintSeller s;
    s.Denumire = "Magazinul Meu SRL";
    s.Cui = "RO123456";
    s.NrRegCom = "J12/34/2010";
    s.Adresa = "Str. Mare 2";
    s.JudetLocalitate = "Cluj, Cluj-Napoca";
    s.Iban = "RO49AAAA1B31007593840000";
    s.Banca = "Banca Test";
    s.PlatitorTvaText = "Da";
    return s;
}

// The member initialisers give every new case its own complete invoice, so a test may change its
// copy freely. Buyer and Options keep their own defaults.
struct TInvoiceCase {
    TSalesInvoice Invoice = SampleInvoice();
    std::vector<TSalesInvoiceLine> Lines = {Line("Cafea boabe", 2, 59.5, 19, "kg")};
    TInvoicePrintSeller Seller = SampleSeller();
    TInvoicePrintBuyer Buyer;
    TInvoicePrintOptions Options;
};

class InvoicePdfTest : public ::testing::Test {
protected:
    // The numeric locale belongs to the whole process. Setting it before each test keeps a decimal
    // point in C library number formatting, as the expected texts have.
    void SetUp() override { std::setlocale(LC_NUMERIC, "C"); }
    static std::string Build(const TInvoiceCase& c) {
        return BuildInvoicePdf(c.Invoice, c.Lines, c.Seller, c.Buyer, c.Options);
    }
};

TEST_F(InvoicePdfTest, InvoiceDrawsItsBlocksInOrder) {
    const struct {
        const char* Name;
        // Receives a fresh TInvoiceCase, so no change leaks into the next case.
        std::function<void(TInvoiceCase&)> Change;
        std::vector<std::string> Expected;
        std::vector<std::string> Absent;
    } cases[] = {
        {"invoice_plain",
         [](TInvoiceCase&) {},
         {"FACTURA",
          "Serie / Numar: FCT 17",
          "Data emiterii: 2026-03-14 12:00:00",
          "Cod 380 - factura normala",
          "FURNIZOR:",
          "Denumire: Magazinul Meu SRL",
          "CUI: RO123456",
          "Nr. Reg. Com.: J12/34/2010",
          "Adresa: Str. Mare 2",
          "Judet/Localitate: Cluj, Cluj-Napoca",
          "IBAN: RO49AAAA1B31007593840000",
          "Banca: Banca Test",
          "Platitor de TVA: Da",
          "CUMPARATOR:",
          "Denumire: Cumpărător Țară SRL",
          "CUI: RO9435289",
          "Nr. Reg. Com.: J40/1/2020",
          "Adresa: Str. Lungă 1",
          "PRODUSE/SERVICII:",
          "Cantitate Pret Pret unitar %TVA Valoare fara TVA TVA",
          "Denumire UM",
          "2 59.50 50.00 19% 100.00 19.00",
          "1. CAFEA BOABE kg",
          "Total fara TVA: 100.00 lei",
          "Total TVA: 19.00 lei",
          "TOTAL DE PLATA: 119.00 lei",
          "Document generat de sistemul de casa (POS) - fara semnatura/stampila, conform legii."},
         {"Stare:", "Punct de lucru:", "Observatii", "Mod de plata:", "Recapitulatie", "Telefon:"}},
        {"invoice_cancelled_prefixed_cui",
         [](TInvoiceCase& c) {
             c.Invoice.Status = "anulata";
             // The prefix is already part of the value here; the absent RORO proves that it is not
             // added twice.
             c.Invoice.BuyerCUI = "RO9435289";
         },
         {"Data emiterii: 2026-03-14 12:00:00", "Stare: ANULATA", "Cod 380 - factura normala",
          "CUI: RO9435289"},
         {"RORO"}},
        {"invoice_buyer_not_vat_payer",
         [](TInvoiceCase& c) {
             // With this off the same CUI must print bare, as 9435289.
             c.Invoice.BuyerIsVatPayer = false;
             c.Invoice.InvoiceType = "384";
             // The braces fill the struct by position: phone, county and town, VAT payer text.
             // Reordering its members would print these under the wrong labels.
             c.Buyer = {"0744111222", "Iasi, Iasi", "Nu", ""};
             c.Invoice.BuyerIban = "RO02BBBB";
             c.Invoice.BuyerBanca = "Alta Banca";
         },
         {"FACTURA DE CORECTIE", "Cod 384 - factura de corectie", "CUMPARATOR:", "CUI: 9435289",
          "Nr. Reg. Com.: J40/1/2020", "Adresa: Str. Lungă 1", "Judet/Localitate: Iasi, Iasi",
          "Telefon: 0744111222", "IBAN: RO02BBBB", "Banca: Alta Banca", "Platitor de TVA: Nu",
          "PRODUSE/SERVICII:"},
         {"RO9435289"}},
        {"invoice_buyer_without_cui",
         [](TInvoiceCase& c) {
             // The buyer still counts as a VAT payer, yet an empty CUI prints as a dash and not as
             // a lone RO. The empty name drops its whole line.
             c.Invoice.BuyerCUI = "";
             c.Invoice.BuyerDenumire = "";
             // A code without a known description falls back to the plain title and prints the
             // bare code.
             c.Invoice.InvoiceType = "999";
         },
         {"FACTURA", "Cod 999", "CUMPARATOR:", "CUI: -", "Nr. Reg. Com.: J40/1/2020"},
         {"Denumire: Cumpărător"}},
        {"invoice_workpoint_notes_modes_remarks",
         [](TInvoiceCase& c) {
             c.Invoice.InvoiceType = "389";
             // Only the address and phone of the workpoint are set; the absent text checks that
             // the empty county and town leave no line with a lone comma.
             c.Seller.WorkpointAdresa = "Str. Mică 3";
             c.Seller.WorkpointTelefon = "0264000000";
             // The two option notes are expected above the title, while the invoice's own remarks
             // come after the total and the payment modes.
             c.Options.NoteProcentTva = "TVA la incasare";
             c.Options.NoteObservatii = "Marfa circula pe riscul cumparatorului";
             c.Options.ShowPaymentModes = true;
             c.Options.PaymentModesText = "Numerar, Card";
             c.Invoice.Observatii = "Livrare la sediu";
         },
         {"Observatii factura:", "Procent TVA: TVA la incasare",
          "Marfa circula pe riscul cumparatorului", "AUTOFACTURA", "Cod 389 - autofactura",
          "Platitor de TVA: Da", "Punct de lucru:", "Adresa: Str. Mică 3", "Telefon: 0264000000",
          "CUMPARATOR:", "TOTAL DE PLATA: 119.00 lei", "Mod de plata: Numerar, Card",
          "Observatii:", "Livrare la sediu",
          "Document generat de sistemul de casa (POS) - fara semnatura/stampila, conform legii."},
         {"Judet/Localitate: ,"}},
        {"invoice_modes_off_blank_notes",
         [](TInvoiceCase& c) {
             // Notes made only of blanks count as empty, so not even their headings may appear.
             c.Options.NoteProcentTva = " ";
             c.Options.NoteObservatii = "\t";
             // The flag decides, not the text: the modes stay hidden although a text is given.
             c.Options.ShowPaymentModes = false;
             c.Options.PaymentModesText = "Numerar";
             c.Invoice.Observatii = "  ";
         },
         {"FACTURA", "TOTAL DE PLATA: 119.00 lei"},
         {"Observatii", "Mod de plata:"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TInvoiceCase ic;
        c.Change(ic);
        TPdfProbe pdf(Build(ic), c.Name);
        const auto lines = PdfLines(pdf.Text());
        // The result names what was not found, so an empty string means that every expected text
        // came in the given order.
        EXPECT_EQ(MissingInOrder(lines, c.Expected), "");
        for (const auto& absent : c.Absent) EXPECT_FALSE(HasLine(lines, absent)) << absent;
    }
}

TEST_F(InvoicePdfTest, TableEndsAtColumnEightyWithOrWithoutVatColumns) {
    for (bool showVat : {true, false}) {
        SCOPED_TRACE(showVat);
        TInvoiceCase c;
        c.Options.ShowVatBreakdown = showVat;
        c.Lines = {Line("Cafea boabe", 2, 59.5, 19, "kg"), Line("Zahăr", 0, 4.5, 9),
                   Line("Apa", 1.5, 3, 9)};
        // The texts are the table's: 80 characters, the figures to the right.
        const TInvoiceTable table = InvoiceTable(c.Lines, InvoiceFigures(c.Lines, true), showVat);
        // Row 1 is the line with quantity 0, and its Ă takes two bytes in UTF-8 but one column.
        for (const TInvoiceTableRow* row : {&table.Header, &table.Rows[1]}) {
            ASSERT_EQ(row->Figures.size(), 1u);
            ASSERT_EQ(row->Name.size(), 1u);
            EXPECT_EQ(TextLength(row->Figures[0]), 80u);
            EXPECT_EQ(TextLength(row->Name[0]), 80u);
        }
        // Quantity 0: the unit price stands as the unit net price.
        EXPECT_EQ(
            PdfLines(table.Rows[1].Figures[0]),
            std::vector<std::string>{showVat ? "0 4.50 4.50 9% 0.00 0.00" : "0 4.50 4.50 0.00"});

        TPdfProbe pdf(Build(c), showVat ? "invoice_vat_columns" : "invoice_no_vat_columns");
        const auto lines = PdfLines(pdf.Text());
        EXPECT_EQ(HasLine(lines, "%TVA"), showVat);
        // The third line works out as 1.5 x 3.00 = 4.50 gross; at 9% that is 4.13 net and 0.37
        // VAT, with a unit net price of 2.75.
        EXPECT_EQ(
            MissingInOrder(
                lines,
                {showVat ? "Cantitate Pret Pret unitar %TVA Valoare fara TVA TVA"
                         : "Cantitate Pret Pret unitar Valoare fara TVA",
                 "2 59.50 50.00" + std::string(showVat ? " 19% 100.00 19.00" : " 100.00"),
                 "1. CAFEA BOABE kg", "2. ZAHĂR buc",
                 "1.5 3.00 2.75" + std::string(showVat ? " 9% 4.13 0.37" : " 4.13"), "3. APA buc"}),
            "");
        // Every table line ends where 80 fixed-pitch characters end.
        const auto words = pdf.Words();
        // Words that can close a table line, with or without the VAT columns. Other lines of the
        // page end in different words, such as lei or Da, and so stay out of the count.
        const std::set<std::string> lineEnds = {"UM",   "kg",     "buc",  "TVA", "19.00",
                                                "0.37", "100.00", "4.13", "0.00"};
        int endsAt80 = 0;
        // A word is the last on its line when no other word of the same page, with its top less
        // than 1 point away, reaches further right.
        for (const auto& w : words) {
            bool lastOnLine = true;
            for (const auto& o : words)
                if (o.Page == w.Page && std::abs(o.YMin - w.YMin) < 1 && o.XMax > w.XMax)
                    lastOnLine = false;
            if (!lastOnLine || !lineEnds.count(w.Text)) continue;
            // The left margin is 40 points and a character is 5.4 points wide, so column 80 ends
            // at 40 + 432 = 472.
            EXPECT_NEAR(w.XMax, 40 + 80 * 5.4, 1.0) << w.Text;
            ++endsAt80;
        }
        // Two header lines and two lines for each of the three products make 8. Without this count
        // the loop would also pass when it matched nothing.
        EXPECT_EQ(endsAt80, 8);
    }
}

TEST_F(InvoicePdfTest, NoAmountOrNameIsEverCut) {
    // Amounts near the limit the documents show, names of 100 characters and
    // remarks of 300: every text reaches the page whole, within the margins.
    TInvoiceCase c;
    const std::string longName =
        "Ciocolată neagră cu alune de pădure și stafide, tabletă mare de degustare pentru "
        "cadouri de sfârșit";
    c.Lines = {Line("Cafea", 1, 114049.5, 19), Line(longName, 12.5, 80000.25, 9),
               Line("Servicii de consultanta", 1, 99999999.99, 19)};
    c.Options.ShowVatSummary = true;
    // The run of 30 letters has no blank to break at, and the sentences after it must wrap over
    // several lines.
    c.Invoice.Observatii =
        std::string(30, 'x') + " " +
        "Livrarea se face la sediul cumparatorului, in intervalul orar convenit "
        "telefonic, cu doua zile inainte; ambalajele se returneaza la urmatoarea "
        "livrare, iar paletii raman in custodia cumparatorului pana la ridicare. "
        "Termen de plata: 30 de zile de la data facturii.";
    const TInvoiceFigures figures = InvoiceFigures(c.Lines, true);
    const TInvoiceTable table = InvoiceTable(c.Lines, figures, true);
    // The limit is checked on the table's own texts first, so a failure here points at the table
    // and not at the page drawing.
    for (const TInvoiceTableRow& row : table.Rows) {
        for (const std::string& line : row.Figures)
            EXPECT_LE(TextLength(line), kInvoiceTableMaxChars);
        for (const std::string& line : row.Name) EXPECT_LE(TextLength(line), kInvoiceTableMaxChars);
    }
    EXPECT_GT(table.Rows[1].Name.size(), 1u) << "a long name goes on over a second line";

    TPdfProbe pdf(Build(c), "invoice_nothing_cut");
    const std::string text = pdf.Text();
    EXPECT_EQ(text.find("\u2026"), std::string::npos) << "an ellipsis: something was cut";
    EXPECT_EQ(text.find("…"), std::string::npos) << "an ellipsis: something was cut";
    // These strings come from the same figures and formatters as the code under test, so the check
    // is that they arrive whole, not that the sums are right.
    const std::vector<std::string> amounts = {FormatMoney(CentsValue(figures.Lines[2].NetCents)),
                                              FormatLei(CentsValue(figures.GrossCents)),
                                              "Baza (fara TVA)", "Valoare TVA"};
    for (const std::string& a : amounts) EXPECT_NE(text.find(a), std::string::npos) << a;
    // The page is 595 points wide with margins of 40, which leaves 40 to 555; half a point is
    // allowed for measuring.
    for (const auto& w : pdf.Words()) {
        EXPECT_GE(w.XMin, 39.5) << w.Text;
        EXPECT_LE(w.XMax, 555.5) << w.Text;
    }
    // Wrapping may split a sentence at any blank. Joining the lines with a space makes it
    // searchable again wherever the break fell.
    std::string joined;
    for (const std::string& line : PdfLines(text)) joined += line + " ";
    EXPECT_NE(joined.find("ridicare. Termen de plata: 30 de zile de la data facturii."),
              std::string::npos)
        << "the remarks, whole";
    // Product names print in capitals, so the search is for the capital form, Â and Ș included.
    EXPECT_NE(joined.find("SFÂRȘIT"), std::string::npos) << "the name's last word";
}

TEST_F(InvoicePdfTest, VatSummaryJoinsRatesCloserThanAThousandth) {
    TInvoiceCase c;
    // 19.0004 differs from 19 by 0.0004, less than a thousandth, so lines A and C share one row of
    // 119 + 119 = 238. The row keeps the rate 19.
    c.Lines = {Line("A", 1, 119, 19), Line("B", 1, 109, 9), Line("C", 1, 119, 19.0004)};
    const auto rows = BuildVatSummary(c.Lines);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_DOUBLE_EQ(rows[0].VatPercent, 19);
    EXPECT_NEAR(rows[0].Total, 238, 1e-9);
    EXPECT_NEAR(rows[0].Net + rows[0].Tva, 238, 1e-9);
    EXPECT_DOUBLE_EQ(rows[1].VatPercent, 9);
    EXPECT_NEAR(rows[1].Net, 100, 1e-9);

    c.Options.ShowVatSummary = true;
    TPdfProbe pdf(Build(c), "invoice_vat_summary");
    const auto lines = PdfLines(pdf.Text());
    // The invoice header still says 119, so the printed 347 must be summed from the lines: 119 +
    // 109 + 119. The joined net is a hair under 200 and rounds to 200.00.
    EXPECT_EQ(MissingInOrder(lines, {"TOTAL DE PLATA: 347.00 lei", "Recapitulatie pe cote de TVA:",
                                     "19% 200.00 lei 38.00 lei 238.00 lei",
                                     "9% 100.00 lei 9.00 lei 109.00 lei"}),
              "");
    c.Options.ShowVatSummary = false;
    EXPECT_FALSE(HasLine(PdfLines(TPdfProbe(Build(c)).Text()), "Recapitulatie"));
}

TEST_F(InvoicePdfTest, LongInvoiceRunsOnA4PagesWithBothFacesEmbedded) {
    TInvoiceCase c;
    c.Lines.clear();
    // The number at the end makes each name unique, so a line lost or moved at a page break is
    // noticed.
    for (int i = 1; i <= 300; ++i)
        c.Lines.push_back(Line("Produs șțăîâ " + std::to_string(i), 1, 11.9, 19));
    c.Invoice.BuyerDenumire = "Școala Ână Îți Țară";
    TPdfProbe pdf(Build(c), "invoice_300_lines");
    const auto pages = pdf.Pages();
    ASSERT_GE(pages.size(), 3u);
    for (const auto& p : pages) {
        EXPECT_DOUBLE_EQ(p.Width, 595);
        EXPECT_DOUBLE_EQ(p.Height, 842);
    }
    // Pages count from 1, so slot 0 stays unused. A page without words would keep 1e9 and fail the
    // check below.
    std::vector<double> firstY(pages.size() + 1, 1e9);
    for (const auto& w : pdf.Words()) firstY[w.Page] = std::min(firstY[w.Page], w.YMin);
    // The first word of every page, not just of the first one, must start at the top margin of 40
    // points.
    for (std::size_t p = 1; p <= pages.size(); ++p) EXPECT_NEAR(firstY[p], 40, 0.5) << p;

    const auto lines = PdfLines(pdf.Text());
    EXPECT_TRUE(HasLine(lines, "Denumire: Școala Ână Îți Țară"));
    std::vector<std::string> names;
    // The first number is the one the table gives the line, the second is part of the product
    // name; both must agree through all 300 lines.
    for (int i = 1; i <= 300; ++i)
        names.push_back(std::to_string(i) + ". PRODUS ȘȚĂÎÂ " + std::to_string(i) + " buc");
    EXPECT_EQ(MissingInOrder(lines, names), "");

    bool sans = false, mono = false;
    for (const auto& f : pdf.Fonts()) {
        // A search from the end limited to position 0 is a test for a prefix, which lets style
        // suffixes through.
        sans = sans || f.rfind("LiberationSans", 0) == 0;
        mono = mono || f.rfind("LiberationMono", 0) == 0;
        EXPECT_TRUE(f.rfind("Liberation", 0) == 0) << f;
    }
    EXPECT_TRUE(sans);
    EXPECT_TRUE(mono);
}

// ---------------------------------------------------------------------------
// Logos

// A GIF of one colour, written with 8-bit LZW codes that never grow: a clear
// code after every 126 pixels keeps the table below 256 entries.
void WriteGif(const std::string& path, int w, int h) {
    std::string b = "GIF89a";
    // GIF stores 16-bit numbers with the low byte first.
    auto u16 = [&b](int v) {
        b += static_cast<char>(v & 0xFF);
        b += static_cast<char>((v >> 8) & 0xFF);
    };
    u16(w);
    u16(h);
    // The top bit announces a global table and the low three bits hold 6, which means 2^(6+1) =
    // 128 entries.
    b += static_cast<char>(0xF6);  // global table of 128 colours
    b += '\0';
    b += '\0';
    // Entry 0 is the blue that BlueBox looks for; the rest are black. The lengths are given
    // because a plain C string would stop at the first zero byte.
    for (int i = 0; i < 128; ++i)
        b += i == 0 ? std::string("\x00\x00\xC8", 3) : std::string(3, '\0');
    b += ',';
    u16(0);
    u16(0);
    u16(w);
    u16(h);
    b += '\0';
    // The minimum code size 7 makes 128 the clear code and 129 the end code, and codes start 8
    // bits wide. Each code is therefore exactly one byte, with no bit packing.
    b += static_cast<char>(7);
    std::string codes;
    const long pixels = static_cast<long>(w) * h;
    for (long i = 0; i < pixels; ++i) {
        // New entries start at 130. The first code after a clear adds none, so 126 pixels add 125
        // and the table ends at 254, before codes would widen to 9 bits.
        if (i % 126 == 0) codes += static_cast<char>(0x80);  // clear
        codes += '\0';
    }
    codes += static_cast<char>(0x81);  // end
    // A data block states its length in one byte, so it holds at most 255 bytes.
    for (std::size_t at = 0; at < codes.size(); at += 255) {
        const std::string block = codes.substr(at, 255);
        b += static_cast<char>(block.size());
        b += block;
    }
    // A block of length zero ends the picture data.
    b += '\0';
    b += ';';
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // caller reads it.
    std::ofstream(path, std::ios::binary) << b;
}

// A picture of one colour in the given format; with `halfClear` its right
// half is transparent black (PNG only).
void WritePicture(const std::string& path, const char* format, int w, int h,
                  bool halfClear = false) {
    // GIF has its own writer because gdk-pixbuf cannot save that format.
    if (std::string(format) == "gif") return WriteGif(path, w, h);
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, halfClear, 8, w, h);
    ASSERT_NE(pb, nullptr);
    // The value is read as RGBA: red 0, green 0, blue 200, fully opaque.
    gdk_pixbuf_fill(pb, 0x0000C8FF);
    if (halfClear) {
        guchar* px = gdk_pixbuf_get_pixels(pb);
        // Rows may be padded, so each one is reached by the stride and not by width times 4. The 4
        // bytes per pixel hold because this branch has an alpha channel.
        const int stride = gdk_pixbuf_get_rowstride(pb);
        for (int y = 0; y < h; ++y)
            for (int x = w / 2; x < w; ++x) std::fill_n(px + y * stride + x * 4, 4, 0);
    }
    GError* err = nullptr;
    const bool ok = gdk_pixbuf_save(pb, path.c_str(), format, &err, nullptr);
    if (err) g_error_free(err);
    // The pixbuf is released before the assertion, which returns from this helper on failure and
    // would otherwise leak it. The calling test goes on after such a return.
    g_object_unref(pb);
    ASSERT_TRUE(ok) << format;
}

// Starts inside out, so the first pixel found sets all four edges. The edges are inclusive, hence
// the + 1. With no pixel found the sizes are hugely negative and the size checks fail.
struct TBox {
    int X1 = 1 << 30, Y1 = 1 << 30, X2 = -1, Y2 = -1;
    int Width() const { return X2 - X1 + 1; }
    int Height() const { return Y2 - Y1 + 1; }
};

// Where the logo's blue lies on page 1 rendered at 72 dpi.
TBox BlueBox(const TPdfProbe& pdf) {
    // At 72 dpi one pixel is one point, so the box can be compared directly with page positions.
    const auto r = pdf.Render72(1);
    TBox box;
    for (int y = 0; y < r.Height; ++y)
        for (int x = 0; x < r.Width; ++x) {
            const unsigned char* p = r.At(x, y);
            // The bounds are loose around the written colour 0, 0, 200, because JPEG compression
            // and scaling shift it slightly.
            if (p[0] < 60 && p[1] < 60 && p[2] > 150) {
                box.X1 = std::min(box.X1, x);
                box.Y1 = std::min(box.Y1, y);
                box.X2 = std::max(box.X2, x);
                box.Y2 = std::max(box.Y2, y);
            }
        }
    return box;
}

TEST_F(InvoicePdfTest, LogoIsDrawnAtMost160By50PointsInEveryFormat) {
    kvtest::TTempDir dir;
    // The drawn size uses the smaller of 160/W and 50/H. For 300 x 150 these are 0.53 and 0.33, so
    // the height decides and gives 100 x 50; for 1000 x 200 the width decides and gives 160 x 32.
    const struct {
        const char* Format;
        int W, H;
        int DrawnW, DrawnH;
    } cases[] = {
        {"png", 1000, 200, 160, 32}, {"png", 200, 200, 50, 50}, {"jpeg", 400, 100, 160, 40},
        {"bmp", 300, 150, 100, 50},  {"gif", 320, 64, 160, 32},
    };
    for (const auto& c : cases) {
        const std::string name =
            std::string("logo_") + c.Format + "_" + std::to_string(c.W) + "x" + std::to_string(c.H);
        SCOPED_TRACE(name);
        const std::string path = dir.File(name + "." + c.Format);
        WritePicture(path, c.Format, c.W, c.H);
        TInvoiceCase ic;
        ic.Options.LogoPath = path;
        TPdfProbe pdf(Build(ic), "invoice_" + name);
        EXPECT_EQ(pdf.ImageCount(), 1);
        const TBox box = BlueBox(pdf);
        EXPECT_NEAR(box.X1, 40, 1);
        EXPECT_NEAR(box.Y1, 40, 1);
        EXPECT_NEAR(box.Width(), c.DrawnW, 1);
        EXPECT_NEAR(box.Height(), c.DrawnH, 1);
        // The heading follows 6 points below the logo.
        double titleTop = 0;
        for (const auto& w : pdf.Words())
            if (w.Text == "FACTURA") titleTop = w.YMin;
        // A logo 32 points high puts the title at 40 + 32 + 6 = 78. A missing title leaves 0 and
        // fails.
        EXPECT_NEAR(titleTop, 40 + c.DrawnH + 6, 1);
    }
}

TEST_F(InvoicePdfTest, TransparentLogoIsFlattenedOnWhite) {
    kvtest::TTempDir dir;
    const std::string path = dir.File("half.png");
    // The clear half is black under its zero alpha, so dropping the alpha instead of blending it
    // would show a black area.
    WritePicture(path, "png", 200, 100, true);
    TInvoiceCase ic;
    ic.Options.LogoPath = path;
    TPdfProbe pdf(Build(ic), "invoice_logo_transparent");
    const TBox box = BlueBox(pdf);
    EXPECT_NEAR(box.Width(), 50, 1);  // the left half of 100 x 50 points
    const auto r = pdf.Render72(1);
    // The logo starts at 40, 40 and is 100 x 50 points, so this is the middle of its clear right
    // half.
    const unsigned char* clear = r.At(40 + 75, 40 + 25);
    EXPECT_GT(clear[0], 240);
    EXPECT_GT(clear[1], 240);
    EXPECT_GT(clear[2], 240);
}

TEST_F(InvoicePdfTest, UnreadableLogoLeavesTheDocumentWithoutPicture) {
    kvtest::TTempDir dir;
    // Begins with a real PNG signature, so a check of the first bytes alone would accept it.
    kvtest::WriteText(dir.File("corrupt.png"), "\x89PNG\r\n\x1a\nthis is no picture");
    kvtest::WriteText(dir.File("empty.png"), "");
    kvtest::WriteText(dir.File("text.jpg"), "hello");
    // Besides the three files, the list has a name that was never written, a folder and a path of
    // blanks.
    for (const std::string& path :
         {dir.File("corrupt.png"), dir.File("empty.png"), dir.File("text.jpg"),
          dir.File("missing.png"), dir.Path(), std::string("   ")}) {
        SCOPED_TRACE(path);
        TInvoiceCase ic;
        ic.Options.LogoPath = path;
        TPdfProbe pdf(Build(ic));
        EXPECT_EQ(pdf.ImageCount(), 0);
        double titleTop = 0;
        for (const auto& w : pdf.Words())
            if (w.Text == "FACTURA") titleTop = w.YMin;
        // The title sits right at the top margin: a logo that fails to load must not leave its
        // height or the 6-point gap behind.
        EXPECT_NEAR(titleTop, 40, 0.5);
    }
}

}  // namespace
