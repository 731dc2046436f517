/*
 * Builds closing reports and cash dispositions as PDF bytes and checks what can be read back from
 * them: text lines, word positions, page sizes, fonts and pixels. A test takes a filled sample,
 * changes a few fields, passes it to the builder and hands the bytes to a probe, whose text is
 * split into lines. Expected lines must turn up in the given order, with other lines allowed in
 * between, and the absent ones must not turn up. The shared lists of lines are written for the
 * unchanged sample report, so changing a value there means changing them too.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <thread>

#include "invoicing/ZReportPdfBuilder.h"
#include "stores/sales/SalesStore.h"
#include "support/PdfTools.h"
#include "support/SalesDbFixture.h"

namespace {

using namespace kv;
using kvtest::HasLine;
using kvtest::MissingInOrder;
using kvtest::PdfLines;
using kvtest::TPdfProbe;

// The figures agree with each other: the sections add up to 800 + 469.75 = 1269.75 gross, less 10
// + 5.25 = 15.25 discount gives 1254.5 net, and the payments (1000 + 254.5) and the VAT gross
// (1190 + 64.5) reach the same sum. Keep that balance when changing one of them.
TZClosingReport SampleReport() {
    TZClosingReport r;
    r.IdCasaMarcat = "CASA1";
    r.NrRaportZ = 42;
    r.CreatedAt = "2026-03-14 22:05:00";
    r.Username = "ana";
    r.ReceiptCount = 12;
    r.FiscalizedCount = 10;
    r.FiscalizedTotal = 1234.5;
    r.CancelledCount = 1;
    r.CancelledTotal = 20;
    r.FailedCount = 1;
    r.FailedTotal = 15.25;
    r.Sections = {{1, "Bar rece", 800, 10, 0, 790}, {2, "Bucătărie", 469.75, 5.25, 0, 464.5}};
    r.TotalGross = 1269.75;
    r.TotalDiscount = 15.25;
    r.TotalNet = 1254.5;
    r.Categories = {{7, "Cafea", 300, 0, 0, 300}, {8, "Desert", 100, 4, 0, 96}};
    // The two products of category 7 stand on either side of one from category 8, so the report
    // has to group them by category itself.
    r.Products = {{7, "Cafea", 70, "Espresso", 10, 100, 0, 100},
                  {8, "Desert", 80, "Papanași", 2, 100, 4, 96},
                  {7, "Cafea", 71, "Latte", 8, 200, 0, 200}};
    r.PaymentModes = {{1, "Numerar", 1000}, {2, "Card", 254.5}};
    r.TotalIncasat = 1254.5;
    // The second bucket's name says 9% but its rate is 9.5; the expected row starts with "9.5%",
    // so the printed rate comes from the number.
    r.VatBuckets = {{"A", "TVA 19%", 19, 1000, 190, 1190}, {"B", "TVA 9%", 9.5, 59.17, 5.33, 64.5}};
    r.TotalVatGross = 1254.5;
    r.InvoicesIssued = {{3, "FCT", 17, "380", "Firma SRL", "RO123", 119, "2026-03-14 12:00:00"}};
    r.CuiReceipts = {{9, 33, "0042", "456", "Alt Client", 59.5, "2026-03-14 13:00:00"}};
    r.Reconciled = true;
    r.Found = true;
    return r;
}

// A row's label, count and amount come back as one line with single blanks, wherever they stand on
// the page: "FISCALIZATE: 10 1,234.50 lei". The three states add up to the receipts issued, 10 + 1
// + 1 = 12.
const std::vector<std::string> kHead = {
    "RAPORT INCHIDERE",
    "ID casa de marcat: CASA1",
    "Nr. Raport Z: 42",
    "Data: 2026-03-14 22:05:00",
    "Operator: ana",
    "BONURI EMISE: 12",
    "din care:",
    "FISCALIZATE: 10 1,234.50 lei",
    "ANULATE: 1 20.00 lei",
    "ESUATE: 1 15.25 lei",
};
// Section names are put in capitals for ASCII letters alone, so "Bucătărie" is expected as
// "BUCăTăRIE" with its small ă.
const std::vector<std::string> kSections = {
    "VANZARE PE SECTII:",
    "BAR RECE: 800.00 lei",
    "(-) discount 10.00 lei",
    "(+) adaos 0.00 lei",
    "net 790.00 lei",
    "BUCăTăRIE: 469.75 lei",
    "TOTAL PE SECTII: 1,269.75 lei",
    "(-) Discount: 15.25 lei",
    "(+) Adaos: 0.00 lei",
    "SUBTOTAL RECALCULAT: 1,254.50 lei",
};
// Products follow their category's heading, and their amount is the net one: Papanași shows 96.00,
// which is 100 less the 4 of discount. Quantities here keep two decimals, as in "x10.00".
const std::vector<std::string> kCategories = {
    "VANZARE PE CATEGORII:",    "CAFEA: 300.00 lei",     "Espresso x10.00 100.00 lei",
    "Latte x8.00 200.00 lei",   "net 300.00 lei",        "DESERT: 100.00 lei",
    "Papanași x2.00 96.00 lei", "(-) discount 4.00 lei",
};
const std::vector<std::string> kPaymentsAndVat = {
    "MODURI DE INCASARE:",          "Numerar: 1,000.00 lei", "Card: 254.50 lei",
    "TOTAL INCASAT: 1,254.50 lei",  "DEFALCARE TVA:",        "COTA NET TVA BRUT",
    "19% 1,000.00 190.00 1,190.00", "9.5% 59.17 5.33 64.50", "TOTAL TVA (BRUT): 1,254.50",
};
const std::vector<std::string> kInvoices = {
    "FACTURI EMISE:",
    "FCT 17 (380) - Firma SRL - CUI RO123",
    "data: 2026-03-14 12:00:00 119.00 lei",
    "BONURI EMISE CU CUI:",
    "Bon nr. 33 (0042) - Alt Client - CUI 456",
    "data: 2026-03-14 13:00:00 59.50 lei",
};
// With no cancelled pending orders the block is still drawn, with a sentence and a zero total in
// place of the rows.
const std::vector<std::string> kNoPending = {
    "COMENZI IN ASTEPTARE ANULATE:",
    "Nicio comanda in asteptare anulata in perioada acestui raport.",
    "TOTAL ANULATE IN ASTEPTARE (0): 0.00 lei",
    "(informativ - NU sunt incluse in totalurile de mai sus)",
    "RECONCILIAT OK.",
};

// The order of the parts matters, because the joined list is later searched from front to back.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

class ZReportPdfTest : public ::testing::Test {
protected:
    // The expected amounts use a comma for thousands and a point for decimals, which is how the C
    // locale's texts are written.
    void SetUp() override { std::setlocale(LC_NUMERIC, "C"); }
};

// A row names the blocks asked for, an edit to the sample, and what must and must not be printed.
// The unedited sample runs with both flags off, with both on and with products alone, so that an
// optional block is seen to come and go without moving its neighbours.
TEST_F(ZReportPdfTest, ClosingReportDrawsItsBlocksInOrder) {
    const struct {
        const char* Name;
        // Edits a fresh copy of the sample just before the build; an empty body keeps the sample
        // as it is.
        std::function<void(TZClosingReport&)> Change;
        // Asks for the categories with their products, drawn between the sections and the
        // payments.
        bool Products;
        // Asks for the issued invoices and the receipts with a CUI, drawn after the VAT table.
        bool Invoices;
        std::vector<std::string> Expected;
        std::vector<std::string> Absent;
    } cases[] = {
        {"zreport_plain",
         [](TZClosingReport&) {},
         false,
         false,
         Join({kHead, kSections, kPaymentsAndVat, kNoPending}),
         {"VANZARE PE CATEGORII:", "Espresso",
          "FACTURI EMISE:", "BONURI EMISE CU CUI:", "ALTA STARE:", "CASH NF:"}},
        {"zreport_all_flags",
         [](TZClosingReport&) {},
         true,
         true,
         Join({kHead, kSections, kCategories, kPaymentsAndVat, kInvoices, kNoPending}),
         {"Nicio factura emisa", "Niciun bon cu CUI"}},
        {"zreport_products_only",
         [](TZClosingReport&) {},
         true,
         false,
         Join({kSections, kCategories, kPaymentsAndVat, kNoPending}),
         {"FACTURI EMISE:"}},
        {"zreport_no_invoices",
         [](TZClosingReport& r) { r.InvoicesIssued.clear(); },
         false,
         true,
         {"FACTURI EMISE:", "Nicio factura emisa in perioada acestui raport.",
          "BONURI EMISE CU CUI:", "Bon nr. 33 (0042) - Alt Client - CUI 456"},
         {"FCT 17"}},
        {"zreport_nothing_with_cui",
         [](TZClosingReport& r) {
             // Both lists are emptied while their block is still asked for, so each must print its
             // own sentence instead of leaving a bare heading.
             r.InvoicesIssued.clear();
             r.CuiReceipts.clear();
         },
         false,
         true,
         {"Nicio factura emisa in perioada acestui raport.",
          "Niciun bon cu CUI emis in perioada acestui raport."},
         {}},
        {"zreport_other_states",
         [](TZClosingReport& r) {
             // The sample does not set these counters, and the plain case expects neither "ALTA
             // STARE:" nor "CASH NF:". The two lines show up once there is something to count.
             r.OtherCount = 2;
             r.OtherTotal = 30;
             r.CashNfCount = 3;
             r.CashNfTotal = 45.5;
         },
         false,
         false,
         {"ESUATE: 1 15.25 lei", "ALTA STARE: 2 30.00 lei", "CASH NF: 3 45.50 lei",
          "VANZARE PE SECTII:"},
         {}},
        {"zreport_cancelled_pending",
         [](TZClosingReport& r) {
             // The first order has two different users, which shows that the name printed after
             // "de" is the second one: "ion", not "ana".
             r.CancelledPending = {{"P-7", 7, "ana", "ion", "2026-03-14 15:00:00", 3, 42.5},
                                   {"P-9", 9, "ana", "ana", "2026-03-14 16:30:00", 1, 10}};
             // Count and total are fields of their own, so they are set here to match the rows:
             // two orders, 42.5 + 10 = 52.5.
             r.CancelledPendingCount = 2;
             r.CancelledPendingTotal = 52.5;
         },
         false,
         false,
         {"COMENZI IN ASTEPTARE ANULATE:", "Comanda P-7 (nr. 7) - 3 linii 42.50 lei",
          "anulata 2026-03-14 15:00:00 de ion", "Comanda P-9 (nr. 9) - 1 linii 10.00 lei",
          "anulata 2026-03-14 16:30:00 de ana", "TOTAL ANULATE IN ASTEPTARE (2): 52.50 lei",
          "(informativ - NU sunt incluse in totalurile de mai sus)", "RECONCILIAT OK."},
         {"Nicio comanda in asteptare"}},
        {"zreport_not_reconciled",
         [](TZClosingReport& r) {
             r.Reconciled = false;
             // A total that is not a number must not stop the document: its line shows the error
             // text and the rest is still drawn.
             r.TotalIncasat = std::numeric_limits<double>::quiet_NaN();
         },
         false,
         false,
         {"TOTAL INCASAT: EROARE CALCUL", "ATENTIE: sumele NU se reconciliaza exact."},
         {"RECONCILIAT OK."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The sample is made anew in each round, so one row's edit cannot reach the next.
        TZClosingReport r = SampleReport();
        c.Change(r);
        TPdfProbe pdf(BuildZReportPdf(r, c.Products, c.Invoices), c.Name);
        const auto lines = PdfLines(pdf.Text());
        // The helper answers with an empty text when nothing is missing, so a failed comparison
        // prints what it reported.
        EXPECT_EQ(MissingInOrder(lines, c.Expected), "");
        for (const auto& absent : c.Absent) EXPECT_FALSE(HasLine(lines, absent)) << absent;
    }
}

// Fills several pages and checks that the margins hold on every one, that no row is lost or moved
// at a page break, and that letters such as ș and ț need no other font family.
TEST_F(ZReportPdfTest, LongReportRunsOnA4PagesEachStartingAtTheTop) {
    TZClosingReport r = SampleReport();
    r.Products.clear();
    // The totals no longer match these rows, which does no harm because the test does not read
    // them.
    for (int i = 1; i <= 600; ++i)
        r.Products.push_back({7, "Cafea", i, "Produs ș ț ă î â " + std::to_string(i), 1, 2, 0, 2});
    TPdfProbe pdf(BuildZReportPdf(r, true, false), "zreport_600_products");

    const auto pages = pdf.Pages();
    ASSERT_GE(pages.size(), 3u);
    for (const auto& p : pages) {
        EXPECT_DOUBLE_EQ(p.Width, 595);
        EXPECT_DOUBLE_EQ(p.Height, 842);
    }
    // Pages are counted from 1, hence the extra slot at index 0. The starting values lose against
    // real positions, and a page without words would keep 1e9 and fail the check of its top.
    std::vector<double> firstY(pages.size() + 1, 1e9), lastBottom(pages.size() + 1, 0);
    for (const auto& w : pdf.Words()) {
        firstY[w.Page] = std::min(firstY[w.Page], w.YMin);
        lastBottom[w.Page] = std::max(lastBottom[w.Page], w.YMax);
    }
    // The top margin is 40 points, and 802 is the page height less the same margin: 842 - 40.
    for (std::size_t p = 1; p <= pages.size(); ++p) {
        EXPECT_NEAR(firstY[p], 40, 0.5) << "page " << p;
        EXPECT_LE(lastBottom[p], 802) << "page " << p;
    }

    const auto lines = PdfLines(pdf.Text());
    std::vector<std::string> rows;
    for (int i = 1; i <= 600; ++i)
        rows.push_back("Produs ș ț ă î â " + std::to_string(i) + " x1.00 2.00 lei");
    EXPECT_EQ(MissingInOrder(lines, rows), "");
    EXPECT_EQ(MissingInOrder(lines, {"RECONCILIAT OK."}), "");

    const auto fonts = pdf.Fonts();
    ASSERT_FALSE(fonts.empty());
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    for (const auto& f : fonts) EXPECT_EQ(f.rfind("LiberationSans", 0), 0u) << f;
}

// A payment with a beneficiary and a supplier both filled in. The cases take parts away from it,
// which shows whose name wins.
TCashMovement SamplePayment() {
    TCashMovement m;
    m.ID = 15;
    m.Tip = "plata";
    m.IdCasaMarcat = "CASA1";
    m.Suma = 1500.5;
    m.FurnizorID = 4;
    m.Explicatie = "Plata marfa";
    m.DestinatarNume = "Ion Popescu";
    m.DestinatarActIdentitate = "RX 123456";
    m.DestinatarTelefon = "0722000000";
    m.DestinatarEmail = "ion@example.ro";
    m.FiscalSuccess = true;
    m.Username = "ana";
    m.CreatedAt = "2026-03-14 10:00:00";
    m.Found = true;
    return m;
}

// For a payment the beneficiary is named first, then the supplier. For a receipt it is the client,
// and a dash when there is none. The supplier's and client's names go to the builder as arguments,
// because the movement itself holds just their IDs.
TEST_F(ZReportPdfTest, CashDispositionNamesThePersonAndTheOutcome) {
    const struct {
        const char* Name;
        std::function<void(TCashMovement&)> Change;
        std::string Unit;
        std::vector<std::string> Expected;
        std::vector<std::string> Absent;
    } cases[] = {
        {"cash_payment_beneficiary",
         [](TCashMovement&) {},
         "Magazinul Meu SRL",
         {"DISPOZITIE DE PLATA CATRE CASIERIE",
          "(Cod 14-4-4)",
          "Unitatea: Magazinul Meu SRL",
          "Nr.: 15",
          "Data: 2026-03-14 10:00:00",
          "Numele si prenumele: Ion Popescu",
          "Suma (in cifre): 1,500.50 lei",
          "(in litere): O mie cinci sute de lei si cincizeci de bani",
          "Scopul incasarii/platii:",
          "Plata marfa",
          "Date suplimentare privind beneficiarul sumei:",
          "Nume: Ion Popescu",
          "Act identitate: RX 123456",
          "Telefon: 0722000000",
          "Email: ion@example.ro",
          "Conducatorul unitatii Viza CFP Compt. financiar-contabil Casier",
          "Detalii sistem (POS):",
          "Casa de marcat: CASA1",
          "Operator: ana",
          "Furnizor: Furnizorul SA",
          "Emisa pe aparatul fiscal cu succes."},
         {"Client:", "Exceptie la preluare"}},
        {"cash_payment_beneficiary_name_only",
         [](TCashMovement& m) {
             // The kind is recognised in capitals too. Fields holding only blanks count as
             // missing: the identity line disappears, and the purpose is printed as "-".
             m.Tip = "PLATA";
             m.DestinatarActIdentitate = " ";
             m.DestinatarTelefon = "";
             m.DestinatarEmail = "";
             m.FurnizorID = 0;
             m.Explicatie = "  ";
         },
         "",
         {"DISPOZITIE DE PLATA CATRE CASIERIE", "Numele si prenumele: Ion Popescu",
          "Scopul incasarii/platii:", "-", "Date suplimentare privind beneficiarul sumei:",
          "Nume: Ion Popescu", "Detalii sistem (POS):"},
         {"Unitatea:", "Act identitate:", "Telefon:", "Email:", "Furnizor:"}},
        {"cash_payment_supplier",
         [](TCashMovement& m) { m.DestinatarNume = " "; },
         "Magazinul Meu SRL",
         {"Numele si prenumele: Furnizorul SA", "Furnizor: Furnizorul SA"},
         {"Date suplimentare", "Nume:"}},
        {"cash_receipt_no_client",
         [](TCashMovement& m) {
             // The beneficiary's name from the sample is still set here, yet "Ion Popescu" must
             // not appear: a receipt does not use it.
             m.Tip = "incasare";
             m.FurnizorID = 0;
             m.ClientID = 0;
             m.Suma = 0.01;
         },
         "Magazinul Meu SRL",
         {"DISPOZITIE DE INCASARE CATRE CASIERIE", "Numele si prenumele: -",
          "Suma (in cifre): 0.01 lei", "(in litere): Zero lei si un ban", "Operator: ana",
          "Emisa pe aparatul fiscal cu succes."},
         {"Client:", "Furnizor:", "Date suplimentare", "Ion Popescu"}},
        {"cash_receipt_client",
         [](TCashMovement& m) {
             // The supplier ID also stays set, and still no supplier line is expected on a
             // receipt.
             m.Tip = "incasare";
             m.ClientID = 8;
         },
         "",
         {"DISPOZITIE DE INCASARE CATRE CASIERIE", "Numele si prenumele: Clientul Ștefan",
          "Client: Clientul Ștefan"},
         {"Furnizor:", "Date suplimentare"}},
        {"cash_fiscal_error_exception",
         [](TCashMovement& m) {
             m.FiscalSuccess = false;
             m.FiscalErrorMessage = "Hartie terminata";
             m.ExceptieRegistruCasa = true;
             // Above the limit of 1e9 the figure becomes the error text, and as there are no words
             // for such an amount, the "(in litere)" line is left out.
             m.Suma = 2e9;
         },
         "",
         {"Suma (in cifre): EROARE CALCUL",
          "ATENTIE: aparatul fiscal a raportat o eroare: Hartie terminata",
          "Exceptie la preluare in Registrul de casa."},
         {"Emisa pe aparatul fiscal cu succes.", "(in litere)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TCashMovement m = SamplePayment();
        c.Change(m);
        TPdfProbe pdf(BuildCashDispositionPdf(m, "Furnizorul SA", "Clientul Ștefan", c.Unit),
                      c.Name);
        const auto lines = PdfLines(pdf.Text());
        EXPECT_EQ(MissingInOrder(lines, c.Expected), "");
        for (const auto& absent : c.Absent) EXPECT_FALSE(HasLine(lines, absent)) << absent;
        ASSERT_EQ(pdf.Pages().size(), 1u);
    }
}

TEST_F(ZReportPdfTest, TextWiderThanItsPlaceEndsInAnEllipsis) {
    TZClosingReport r = SampleReport();
    // 124 characters cannot fit beside the amount. The ending "TAIL" shows whether the text layer
    // kept the whole name.
    r.Sections = {{1, std::string(120, 'w') + "TAIL", 800, 0, 0, 800}};
    // A line break inside a value must become a blank, or the row would fall apart into two.
    r.Username = "line\nbreak";
    TPdfProbe pdf(BuildZReportPdf(r, false, false));
    const auto lines = PdfLines(pdf.Text());
    EXPECT_EQ(MissingInOrder(lines, {"Operator: line break", "VANZARE PE SECTII:"}), "");
    // The text layer keeps the whole name; the page shows it cut short of
    // the value's place, with the value whole.
    double top = 0, bottom = 0;
    // The name is looked for in capitals because section names are printed that way. Its box gives
    // the rows of pixels to examine below.
    for (const auto& w : pdf.Words())
        if (w.Text.rfind("WWW", 0) == 0) {
            EXPECT_LE(w.XMax, 300.5);
            top = w.YMin;
            bottom = w.YMax;
        }
    // If the word was not found both values are still 0; stopping here keeps the pixel loop from
    // passing on an empty range.
    ASSERT_GT(bottom, top);
    // At 72 dots per inch one pixel is one point, so word positions serve directly as pixel
    // coordinates.
    const auto page = pdf.Render72(1);
    int inked = 0;
    for (int y = static_cast<int>(top); y < static_cast<int>(bottom); ++y)
        for (int x = 302; x < 500; ++x)
            if (page.At(x, y)[0] < 128) ++inked;
    // No dark pixel may lie in the strip from 302 to 499, between the end of the shortened name
    // and the amount's place.
    EXPECT_EQ(inked, 0);
    EXPECT_TRUE(HasLine(lines, "TAIL: 800.00 lei"));
}

TEST_F(ZReportPdfTest, DocumentsBuildInParallelOnConnectionThreads) {
    // Each request thread draws its own document; fonts and layouts are not
    // shared between them.
    const TZClosingReport r = SampleReport();
    const std::string expected = TPdfProbe(BuildZReportPdf(r, true, true)).Text();
    // The vector has its final size before the threads start, so each writes to its own element
    // and none of them moves.
    std::vector<std::string> built(4);
    std::vector<std::thread> threads;
    // The index is captured by value, as the loop goes on changing its own copy while the threads
    // run.
    for (std::size_t i = 0; i < built.size(); ++i)
        threads.emplace_back([&, i] {
            // Repeating the build makes it likelier that the threads overlap; the last result is
            // the one compared.
            for (int n = 0; n < 3; ++n) built[i] = BuildZReportPdf(r, true, true);
        });
    for (auto& t : threads) t.join();
    for (const auto& b : built) EXPECT_EQ(TPdfProbe(b).Text(), expected);
}

using CashDispositionSettingsTest = kvtest::TSalesDbFixture;

TEST_F(CashDispositionSettingsTest, UnitComesFromTheCompanySetting) {
    // This fixture is not ZReportPdfTest, so the locale has to be set here as well.
    std::setlocale(LC_NUMERIC, "C");
    // The name is stored with blanks around it and expected without them.
    TSalesStore::SetSetting("company_denumire", "  Firma Mea SRL  ");
    TPdfProbe pdf(BuildCashDispositionPdf(SamplePayment(), "", ""));
    EXPECT_EQ(MissingInOrder(PdfLines(pdf.Text()), {"Unitatea: Firma Mea SRL", "Nr.: 15"}), "");
}

}  // namespace
