// Z closing report data on a migrated temporary database: one closure with a
// cancelled, a failed and an operator-skipped receipt, a line whose product
// was deleted, an unknown VAT class, a receipt without payment rows and an
// absurd total; the recorded report against later catalogue edits; the
// invoice and cancelled-order windows.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/Paths.h"
#include "stores/sales/SalesStore.h"
#include "stores/sqlite/SalesDb.h"
#include "support/SalesDbFixture.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

// Payment mode ids, used both in the receipt header and in the payment rows. Receipt() gives an id
// other than these two an empty name in the header.
constexpr int kCash = 1;
constexpr int kCard = 2;

// One receipt line. Discount already contains Tier, so Total is Qty x Price - Discount: 2 x 10
// with tier 2 and discount 2 gives 18, not 16. Vat is the class letter that is matched against
// tva_rates.dfiscal.
struct TLine {
    int Product;
    std::string Name;
    double Qty, Price, Tier, Discount, Total;
    std::string Vat;
};

// Receipt() writes rows by hand, Fixture() combines them with Catalogue() into one closing period,
// and ExpectFixtureReport() holds the figures worked out from those rows. A change to a fixture
// amount has to be carried through to the expected sections, payments, VAT buckets and counters.
class SalesZReportTest : public kvtest::TSalesDbFixture {
protected:
    // Inserts straight into the tables instead of going through the store, so a test can combine
    // states at will: a total that differs from the lines, a product that does not exist, a
    // missing payment. Nothing here checks that header, lines and payments agree. Register, order
    // number and creation time are the same for each receipt.
    static int32_t Receipt(const std::string& status, bool skipped, double total,
                           const std::vector<TLine>& lines,
                           const std::vector<std::pair<int, double>>& payments,
                           const std::string& buyerCui = "", int headerMode = kCash) {
        auto conn = TSalesDb::NewPooledConnection();
        auto st = conn->Prepare(
            "INSERT INTO sales_receipts (username, payment_mode_id, payment_mode_name, total, "
            "fiscal_status, id_casa_marcat, fiscal_skipped_by_operator, buyer_cui, order_nr, "
            "created_at) VALUES ('casier', :m, :mn, :t, :s, 'A', :skip, :cui, 7, '2024-05-10 "
            "10:00:00')");
        st.Bind(":m", headerMode)
            .Bind(":mn", headerMode == kCash   ? "Numerar"
                         : headerMode == kCard ? "Card"
                                               : "")
            .Bind(":t", total)
            .Bind(":s", status)
            .Bind(":skip", skipped)
            .Bind(":cui", buyerCui);
        st.Execute();
        // Read before the lines are inserted, because each further insert on this connection
        // changes the last row id, and both lines and payments need the receipt's id.
        const auto id = static_cast<int32_t>(conn->LastInsertRowId());
        for (const auto& l : lines) {
            // The line carries its own product name and VAT class, which is why a line can still
            // be named and taxed after its product has left the catalogue.
            auto ls = conn->Prepare(
                "INSERT INTO sales_receipt_lines (receipt_id, product_id, product_name, quantity, "
                "unit_price, tier_discount_value, discount_value, line_total, vat_class) VALUES "
                "(:r, :p, :n, :q, :u, :tier, :d, :t, :v)");
            ls.Bind(":r", id)
                .Bind(":p", l.Product)
                .Bind(":n", l.Name)
                .Bind(":q", l.Qty)
                .Bind(":u", l.Price)
                .Bind(":tier", l.Tier)
                .Bind(":d", l.Discount)
                .Bind(":t", l.Total)
                .Bind(":v", l.Vat);
            ls.Execute();
        }
        for (const auto& p : payments) {
            auto ps = conn->Prepare(
                "INSERT INTO sales_receipt_payments (receipt_id, payment_mode_id, "
                "payment_mode_name, amount) VALUES (:r, :m, :n, :a)");
            ps.Bind(":r", id)
                .Bind(":m", p.first)
                .Bind(":n", p.first == kCash ? "Numerar" : "Card")
                .Bind(":a", p.second);
            ps.Execute();
        }
        return id;
    }

    // Catalogue: two sections, two categories, VAT A 19 % and B 9 %, the
    // soup (kitchen/food) and the juice (bar/drinks).
    void Catalogue() {
        // Products refer to the reference code tables, which the reference
        // script creates in a real installation.
        Exec(
            "CREATE TABLE coduricpv (id INTEGER PRIMARY KEY, cod TEXT, denumire TEXT);"
            "CREATE TABLE codurinc (id INTEGER PRIMARY KEY, cod TEXT, denumire TEXT);");
        // The ids matter: the fixture lines refer to products 1 and 2, and the later catalogue
        // edits move product 1 from section and category 1 to 2.
        Exec(
            "INSERT INTO sections (id, code, name) VALUES (1, 'S1', 'Bucatarie'), (2, 'S2', "
            "'Bar');"
            "INSERT INTO categories (id, code, name) VALUES (1, 'C1', 'Mancare'), (2, 'C2', "
            "'Bauturi');"
            "INSERT INTO tva_rates (denumire, procent, dfiscal) VALUES ('TVA 19', 19, 'A'), "
            "('TVA 9', 9, 'B');"
            "INSERT INTO products (id, code, name, section_id, category_id) VALUES (1, 'P1', "
            "'Ciorba', 1, 1), (2, 'P2', 'Suc', 2, 2);");
    }

    // The closure's receipts (every one of register A).
    void Fixture() {
        Catalogue();
        // The tier discount case: the expected gross counts this line as 20 - 2 = 18 and its
        // discount as 2 - 2 = 0, so a tier price lowers the gross instead of showing up as a
        // discount.
        const TLine soup2{1, "Ciorba", 2, 10, 2, 2, 18, "A"};
        const TLine juice{2, "Suc", 1, 5, 0, 0, 5, "B"};
        const TLine soup{1, "Ciorba", 1, 10, 0, 0, 10, "A"};
        Receipt("completed", false, 23, {soup2, juice}, {{kCash, 23}});
        // The cancelled receipt, like the failed one below, shows up only in its own counter. Its
        // 10 is absent from the sections, payments and VAT.
        Receipt("cancelled", false, 10, {soup}, {{kCard, 10}});
        // Skipped by the operator: its lines count in the sections and VAT, but its cash is listed
        // apart as NUMERAR NF and it is not among the fiscalized receipts.
        Receipt("none", true, 10, {soup}, {{kCash, 10}});
        // Unknown product and VAT class, no payment rows: the header's mode.
        Receipt("completed", false, 4, {{999, "Produs vechi", 1, 4, 0, 0, 4, "X"}}, {}, "", kCard);
        Receipt("failed", false, 10, {soup}, {{kCash, 10}});
        Receipt("completed", false, 9, {{1, "Ciorba", 1, 10, 0, 1, 9, "A"}}, {{kCard, 9}},
                " RO123 ");
        // An absurd stored total, no lines, no payments.
        Receipt("pending", false, 1e12, {}, {}, "", 3);
        // The juice leaves the catalogue before the closure.
        Exec("DELETE FROM products WHERE id = 2");
    }

    // Shared by the preview and the recorded report, so it checks only what both have in common;
    // closure id, Z number and user are left to the caller. A failed ASSERT leaves this helper
    // only and the calling test goes on, hence the traces around the calls.
    static void ExpectFixtureReport(const TZClosingReport& z) {
        ASSERT_TRUE(z.Found);
        ASSERT_EQ(z.Sections.size(), 2u);
        EXPECT_EQ(z.Sections[0].SectionName, "Bucatarie");
        EXPECT_EQ(z.Sections[0].SectionID, 1);
        // Soup lines of the counted receipts: 18 + 10 + 10 = 38 gross. The only discount left is
        // the 1 on the receipt with a buyer code, so net is 37.
        EXPECT_DOUBLE_EQ(z.Sections[0].Gross, 38);
        EXPECT_DOUBLE_EQ(z.Sections[0].Discount, 1);
        EXPECT_DOUBLE_EQ(z.Sections[0].Net, 37);
        EXPECT_EQ(z.Sections[1].SectionName, "Fara sectie");
        EXPECT_EQ(z.Sections[1].SectionID, 0);
        // The deleted juice (5) and the unknown product (4) have no catalogue row to give a
        // section, so both land under id 0.
        EXPECT_DOUBLE_EQ(z.Sections[1].Gross, 9);
        EXPECT_DOUBLE_EQ(z.TotalGross, 47);
        EXPECT_DOUBLE_EQ(z.TotalDiscount, 1);
        EXPECT_DOUBLE_EQ(z.TotalMarkup, 0);
        EXPECT_DOUBLE_EQ(z.TotalNet, 46);

        ASSERT_EQ(z.Categories.size(), 2u);
        EXPECT_EQ(z.Categories[0].CategoryName, "Fara categorie");
        EXPECT_DOUBLE_EQ(z.Categories[0].Net, 9);
        EXPECT_EQ(z.Categories[1].CategoryName, "Mancare");
        EXPECT_DOUBLE_EQ(z.Categories[1].Net, 37);

        // The deleted product keeps its own id and name.
        ASSERT_EQ(z.Products.size(), 3u);
        // The expected order follows the category name first and the product name second: the two
        // products without a category come before the soup under Mancare.
        EXPECT_EQ(z.Products[0].ProductName, "Produs vechi");
        EXPECT_EQ(z.Products[0].ProductID, 999);
        EXPECT_EQ(z.Products[1].ProductName, "Suc");
        EXPECT_EQ(z.Products[1].ProductID, 2);
        EXPECT_EQ(z.Products[1].CategoryID, 0);
        EXPECT_EQ(z.Products[2].ProductName, "Ciorba");
        // Quantities 2 + 1 + 1 from the three counted receipts with soup.
        EXPECT_DOUBLE_EQ(z.Products[2].Quantity, 4);
        EXPECT_DOUBLE_EQ(z.Products[2].Net, 37);

        ASSERT_EQ(z.CuiReceipts.size(), 1u);
        // The buyer code comes back with its surrounding spaces, exactly as stored.
        EXPECT_EQ(z.CuiReceipts[0].BuyerCUI, " RO123 ");
        EXPECT_DOUBLE_EQ(z.CuiReceipts[0].Total, 9);

        struct TPay {
            int Id;
            std::string Name;
            double Amount;
        };
        // Card is 4 from the header of the receipt without payment rows plus 9 from a payment row.
        // That second receipt has a cash header, so payment rows take precedence over the header.
        // The receipt with the absurd total still lists its mode, with amount 0.
        const std::vector<TPay> pays = {
            {3, "", 0}, {kCard, "Card", 13}, {kCash, "Numerar", 23}, {kCash, "NUMERAR NF", 10}};
        ASSERT_EQ(z.PaymentModes.size(), pays.size());
        for (size_t i = 0; i < pays.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(z.PaymentModes[i].PaymentModeID, pays[i].Id);
            EXPECT_EQ(z.PaymentModes[i].PaymentModeName, pays[i].Name);
            EXPECT_DOUBLE_EQ(z.PaymentModes[i].Amount, pays[i].Amount);
        }
        // 0 + 13 + 23 + 10, equal to the total net and the VAT gross, as Reconciled below expects.
        EXPECT_DOUBLE_EQ(z.TotalIncasat, 46);

        ASSERT_EQ(z.VatBuckets.size(), 3u);
        EXPECT_EQ(z.VatBuckets[0].VatClass, "A");
        EXPECT_EQ(z.VatBuckets[0].Denumire, "TVA 19");
        EXPECT_DOUBLE_EQ(z.VatBuckets[0].Procent, 19);
        EXPECT_DOUBLE_EQ(z.VatBuckets[0].Gross, 37);
        // Prices include VAT, so the net is the gross divided by 1.19: 37 gives about 31.09 net
        // and 5.91 VAT. The values are compared without rounding to cents.
        EXPECT_DOUBLE_EQ(z.VatBuckets[0].Net, 37 / 1.19);
        EXPECT_DOUBLE_EQ(z.VatBuckets[0].Vat, 37 - 37 / 1.19);
        EXPECT_DOUBLE_EQ(z.VatBuckets[1].Net, 5 / 1.09);
        EXPECT_EQ(z.VatBuckets[2].VatClass, "X");
        // No rate exists for class X, so the letter stands in for the name and the rate is 0,
        // which makes the whole 4 net.
        EXPECT_EQ(z.VatBuckets[2].Denumire, "X");
        EXPECT_DOUBLE_EQ(z.VatBuckets[2].Procent, 0);
        EXPECT_DOUBLE_EQ(z.VatBuckets[2].Net, 4);
        EXPECT_DOUBLE_EQ(z.VatBuckets[2].Vat, 0);
        EXPECT_DOUBLE_EQ(z.TotalVatGross, 46);
        EXPECT_TRUE(z.Reconciled);

        // The counters split the 7 receipts without overlap: 3 + 1 + 1 + 1 + 1. The fiscalized
        // total is 23 + 4 + 9 = 36.
        EXPECT_EQ(z.FiscalizedCount, 3);
        EXPECT_DOUBLE_EQ(z.FiscalizedTotal, 36);
        EXPECT_EQ(z.CancelledCount, 1);
        EXPECT_DOUBLE_EQ(z.CancelledTotal, 10);
        EXPECT_EQ(z.FailedCount, 1);
        EXPECT_DOUBLE_EQ(z.FailedTotal, 10);
        EXPECT_EQ(z.CashNfCount, 1);
        EXPECT_DOUBLE_EQ(z.CashNfTotal, 10);
        EXPECT_EQ(z.OtherCount, 1);
        EXPECT_DOUBLE_EQ(z.OtherTotal, 0);  // 1e12 is no amount
    }
};

TEST_F(SalesZReportTest, RecordedReportHasTheBucketsAndStaysAsItWasAfterCatalogueEdits) {
    Fixture();
    // Has to run before the closure, which stamps these receipts and takes them out of the open
    // period.
    const TZClosingReport preview = TSalesStore::GetFiscalClosurePreview("A", true);
    {
        SCOPED_TRACE("preview");
        ExpectFixtureReport(preview);
        EXPECT_EQ(preview.ReceiptCount, 7);
        EXPECT_EQ(preview.ClosureID, 0);
    }
    // Without the operator-skipped receipt.
    const TZClosingReport fiscalOnly = TSalesStore::GetFiscalClosurePreview("A", false);
    EXPECT_EQ(fiscalOnly.ReceiptCount, 6);
    EXPECT_EQ(fiscalOnly.CashNfCount, 0);
    // 46 less the 10 of the skipped receipt.
    EXPECT_DOUBLE_EQ(fiscalOnly.TotalNet, 36);

    int32_t count = 0;
    double total = 0;
    const int32_t cid = TSalesStore::CreateFiscalClosure("A", "sef", true, 12, "", count, total);
    const TZClosingReport recorded = TSalesStore::GetFiscalClosureReport(cid);
    {
        SCOPED_TRACE("recorded");
        ExpectFixtureReport(recorded);
        EXPECT_EQ(recorded.ClosureID, cid);
        EXPECT_EQ(recorded.NrRaportZ, 12);
        EXPECT_EQ(recorded.ReceiptCount, 7);
        EXPECT_EQ(recorded.Username, "sef");
    }

    // The catalogue changes after the closure.
    Exec(
        "UPDATE tva_rates SET procent = 21, denumire = 'TVA 21' WHERE dfiscal = 'A';"
        "INSERT INTO tva_rates (denumire, procent, dfiscal) VALUES ('TVA 5', 5, 'X');"
        "UPDATE sections SET name = 'Restaurant' WHERE id = 1;"
        "UPDATE products SET section_id = 2, category_id = 2 WHERE id = 1;"
        "INSERT INTO products (id, code, name, section_id, category_id) VALUES (999, 'P999', "
        "'Nou', 2, 2);");
    {
        SCOPED_TRACE("recorded, after the edits");
        ExpectFixtureReport(TSalesStore::GetFiscalClosureReport(cid));
    }

    // The preview of the next period follows the current catalogue.
    Receipt("completed", false, 11.9, {{1, "Ciorba", 1, 11.9, 0, 0, 11.9, "A"}}, {{kCash, 11.9}});
    // Sees only the receipt just added, although its creation time lies before the closure: what
    // makes a receipt open is the missing closure stamp, not its date.
    const TZClosingReport next = TSalesStore::GetFiscalClosurePreview("A", false);
    ASSERT_EQ(next.Sections.size(), 1u);
    // Product 1 now belongs to section 2, whose name was not edited.
    EXPECT_EQ(next.Sections[0].SectionName, "Bar");
    ASSERT_EQ(next.VatBuckets.size(), 1u);
    EXPECT_EQ(next.VatBuckets[0].Denumire, "TVA 21");
    EXPECT_DOUBLE_EQ(next.VatBuckets[0].Procent, 21);
    EXPECT_TRUE(next.Reconciled);
}

TEST_F(SalesZReportTest, EmptyPreviewMissingClosureAndLinesThatDoNotAddUp) {
    TZClosingReport empty = TSalesStore::GetFiscalClosurePreview("A", true);
    EXPECT_TRUE(empty.Found);
    EXPECT_TRUE(empty.Sections.empty());
    EXPECT_TRUE(empty.PaymentModes.empty());
    EXPECT_EQ(empty.ReceiptCount, 0);
    EXPECT_DOUBLE_EQ(empty.TotalNet, 0);
    EXPECT_TRUE(empty.Reconciled);
    // Even an empty preview has a timestamp, 19 characters long as in 2024-05-10 10:00:00.
    EXPECT_EQ(empty.CreatedAt.size(), 19u);

    TZClosingReport missing = TSalesStore::GetFiscalClosureReport(4242);
    EXPECT_FALSE(missing.Found);
    EXPECT_TRUE(missing.IdCasaMarcat.empty());

    Catalogue();
    // Line total off by 0.02 from quantity x price - discount.
    Receipt("completed", false, 10.02, {{1, "Ciorba", 1, 10, 0, 0, 10.02, "A"}}, {{kCash, 10.02}});
    // Header, line total and payment all say 10.02, so the mismatch with 1 x 10 - 0 is enough by
    // itself to clear the flag.
    EXPECT_FALSE(TSalesStore::GetFiscalClosurePreview("A", true).Reconciled);
}

// Closures are created now and then moved back in time by SQL. This works because the invoice and
// cancelled-order windows follow the created_at stored when the report is read, not when the
// closure was made.
TEST_F(SalesZReportTest, InvoicesAndCancelledOrdersFollowTheWindowSinceThePreviousClosure) {
    Exec(
        "INSERT INTO invoices (series, number, invoice_type, total, status, created_at) VALUES "
        "('F', 1, '380', 100, 'emisa', '2023-12-31 10:00:00'), "
        "('F', 2, '380', 200, 'anulata', '2024-02-01 10:00:00'), "
        "('F', 3, '751', 300, 'emisa', '2024-02-01 11:00:00'), "
        "('F', 4, '380', 400, 'emisa', '2999-01-01 00:00:00');"
        "INSERT INTO pending_orders_cancelled (code, total, cancelled_at) VALUES "
        "('AAA', 12.5, '2023-12-31 10:00:00'), ('BBB', 1e12, '2024-02-01 10:00:00'), "
        "('CCC', 7.5, '2024-02-01 10:00:00');");
    int32_t count = 0;
    double total = 0;
    const int32_t first = TSalesStore::CreateFiscalClosure("A", "sef", true, 1, "", count, total);
    Exec("UPDATE fiscal_closures SET created_at = '2024-01-01 00:00:00' WHERE id = " +
         std::to_string(first));
    // Another register's closure and a failed one do not open a window.
    const int32_t other = TSalesStore::CreateFiscalClosure("B", "sef", true, 1, "", count, total);
    Exec("UPDATE fiscal_closures SET created_at = '2024-01-15 00:00:00' WHERE id = " +
         std::to_string(other));
    TSalesStore::CreateFiscalClosure("A", "sef", false, 0, "eroare", count, total);
    Exec("UPDATE fiscal_closures SET created_at = '2024-01-20 00:00:00' WHERE success = 0");
    const int32_t second = TSalesStore::CreateFiscalClosure("A", "sef", true, 2, "", count, total);

    auto z1 = TSalesStore::GetFiscalClosureReport(first);
    // With no earlier closure of A the window has no lower end, and it stops at 2024-01-01, so
    // only the rows of 2023-12-31 fall inside.
    ASSERT_EQ(z1.InvoicesIssued.size(), 1u);
    EXPECT_EQ(z1.InvoicesIssued[0].Number, 1);
    EXPECT_EQ(z1.CancelledPendingCount, 1);
    EXPECT_DOUBLE_EQ(z1.CancelledPendingTotal, 12.5);

    auto z2 = TSalesStore::GetFiscalClosureReport(second);
    ASSERT_EQ(z2.InvoicesIssued.size(), 1u);
    // Invoice 1 belongs to the previous window, 2 is cancelled and 4 is dated after this closure.
    // Type 751 is listed just as 380 is.
    EXPECT_EQ(z2.InvoicesIssued[0].Number, 3);
    EXPECT_EQ(z2.InvoicesIssued[0].InvoiceType, "751");
    ASSERT_EQ(z2.CancelledPendingCount, 2);
    EXPECT_EQ(z2.CancelledPending[0].Code, "BBB");
    // The absurd 1e12 reads as 0 but the order is still counted, so there are two orders with a
    // total of 7.5.
    EXPECT_DOUBLE_EQ(z2.CancelledPending[0].Total, 0);
    EXPECT_DOUBLE_EQ(z2.CancelledPendingTotal, 7.5);
}

}  // namespace
