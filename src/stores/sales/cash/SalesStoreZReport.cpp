#include "stores/sales/cash/SalesStoreZReport.h"

#include <cmath>
#include <map>

#include "stores/sales/SalesStoreSettings.h"
#include "stores/sales/cash/SalesStoreClosures.h"
#include "stores/sales/catalogue/SalesStoreNomenclatures.h"
#include "stores/sqlite/SalesDb.h"

namespace kv {
namespace {

// The guard inside SQL, per value read: NULL, infinite or beyond 1e9 gives 0.
std::string G(const std::string& expr) {
    return "(CASE WHEN ABS(" + expr + ") <= 1e9 THEN (" + expr + ") ELSE 0 END)";
}

// A sum of guarded values is not guarded again for its size, only kept a
// number.
double Finite(double v) {
    return std::isfinite(v) ? v : 0;
}

struct TScope {
    bool Report = false;
    int32_t ClosureID = 0;
    std::string Casa;
    bool IncludeNonFiscal = false;

    // Condition on the receipts alias r: the report's receipts.
    std::string Receipts() const {
        if (Report) return "r.fiscal_closure_id = :cid";
        std::string s = "r.fiscal_closure_id IS NULL AND r.id_casa_marcat = :casa";
        if (!IncludeNonFiscal) s += " AND r.fiscal_skipped_by_operator = 0";
        return s;
    }
    // The counted receipts.
    std::string Counted() const {
        return Receipts() +
               " AND r.fiscal_status NOT IN ('cancelled', 'failed', 'blocked', 'invalid')";
    }
    void Bind(TSqliteStatement& st) const {
        if (Report)
            st.Bind(":cid", ClosureID);
        else
            st.Bind(":casa", Casa);
    }
};

// The counted lines with their attribution: from the closure's record when
// the line has one, else from the current products, sections, categories.
std::string LinesCte(const TScope& scope) {
    return "WITH lx AS (SELECT l.product_id AS pid, l.product_name AS pname, " + G("l.quantity") +
           " AS qty, " + G("l.quantity * l.unit_price - l.tier_discount_value") + " AS gross, " +
           G("l.discount_value - l.tier_discount_value") + " AS disc, l.vat_class AS vc, " +
           G("l.line_total") +
           " AS lt, CASE WHEN x.line_id IS NOT NULL THEN x.section_id ELSE COALESCE(s.id, 0) END "
           "AS sid, CASE WHEN x.line_id IS NOT NULL THEN x.section_name ELSE COALESCE(s.name, "
           "'Fara sectie') END AS sname, CASE WHEN x.line_id IS NOT NULL THEN x.category_id ELSE "
           "COALESCE(c.id, 0) END AS cid, CASE WHEN x.line_id IS NOT NULL THEN x.category_name "
           "ELSE COALESCE(c.name, 'Fara categorie') END AS cname, CASE WHEN x.line_id IS NOT NULL "
           "THEN 1 ELSE 0 END AS snap, COALESCE(x.vat_found, 0) AS vfound, "
           "COALESCE(x.vat_denumire, '') AS vden, COALESCE(x.vat_procent, 0) AS vproc FROM "
           "sales_receipt_lines l JOIN sales_receipts r ON r.id = l.receipt_id LEFT JOIN products "
           "p ON p.id = l.product_id LEFT JOIN sections s ON s.id = p.section_id LEFT JOIN "
           "categories c ON c.id = p.category_id LEFT JOIN fiscal_closure_line_refs x ON "
           "x.line_id = l.id AND x.closure_id = r.fiscal_closure_id WHERE " +
           scope.Counted() + ") ";
}

void Build(TZClosingReport& z, const TScope& scope) {
    auto conn = TSalesDb::NewPooledConnection();
    const std::string cte = LinesCte(scope);

    // 1. Sections.
    {
        auto st = conn->Prepare(cte +
                                "SELECT sid, sname, SUM(gross), SUM(disc) FROM lx GROUP BY sid, "
                                "sname ORDER BY sname");
        scope.Bind(st);
        while (st.Step()) {
            TZReportSectionTotal s;
            s.SectionID = st.Int(0);
            s.SectionName = st.Text(1);
            s.Gross = Finite(st.Double(2));
            s.Discount = Finite(st.Double(3));
            s.Net = s.Gross - s.Discount + s.Markup;
            z.TotalGross += s.Gross;
            z.TotalDiscount += s.Discount;
            z.TotalMarkup += s.Markup;
            z.Sections.push_back(std::move(s));
        }
        z.TotalNet = z.TotalGross - z.TotalDiscount + z.TotalMarkup;
    }
    // 2. Categories.
    {
        auto st = conn->Prepare(cte +
                                "SELECT cid, cname, SUM(gross), SUM(disc) FROM lx GROUP BY cid, "
                                "cname ORDER BY cname");
        scope.Bind(st);
        while (st.Step()) {
            TZReportCategoryTotal c;
            c.CategoryID = st.Int(0);
            c.CategoryName = st.Text(1);
            c.Gross = Finite(st.Double(2));
            c.Discount = Finite(st.Double(3));
            c.Net = c.Gross - c.Discount + c.Markup;
            z.Categories.push_back(std::move(c));
        }
    }
    // 3. Products.
    {
        auto st = conn->Prepare(cte +
                                "SELECT cid, cname, pid, pname, SUM(qty), SUM(gross), SUM(disc) "
                                "FROM lx GROUP BY cid, cname, pid, pname ORDER BY cname, pname");
        scope.Bind(st);
        while (st.Step()) {
            TZReportProductTotal p;
            p.CategoryID = st.Int(0);
            p.CategoryName = st.Text(1);
            p.ProductID = st.Int(2);
            p.ProductName = st.Text(3);
            p.Quantity = Finite(st.Double(4));
            p.Gross = Finite(st.Double(5));
            p.Discount = Finite(st.Double(6));
            p.Net = p.Gross - p.Discount;
            z.Products.push_back(std::move(p));
        }
    }
    // 4. Receipts with a buyer tax code.
    {
        auto st = conn->Prepare(
            "SELECT r.id, r.order_nr, r.fiscal_slip_number, r.buyer_cui, r.buyer_denumire, " +
            G("r.total") + ", r.created_at FROM sales_receipts r WHERE " + scope.Counted() +
            " AND r.buyer_cui IS NOT NULL AND TRIM(r.buyer_cui, ' ') <> '' ORDER BY r.id");
        scope.Bind(st);
        while (st.Step()) {
            TZReportCuiReceipt c;
            c.ReceiptID = st.Int(0);
            c.OrderNr = st.Int(1);
            c.FiscalSlipNumber = st.Text(2);
            c.BuyerCUI = st.Text(3);
            c.BuyerDenumire = st.Text(4);
            c.Total = Finite(st.Double(5));
            c.CreatedAt = st.Text(6);
            z.CuiReceipts.push_back(std::move(c));
        }
    }
    // 5. The period window: after the previous successful closure of the
    // register, up to the report's own time.
    std::string start;
    {
        std::string sql =
            "SELECT created_at FROM fiscal_closures WHERE success = 1 AND id_casa_marcat = :casa";
        if (scope.Report) sql += " AND id < :cid";
        sql += " ORDER BY id DESC LIMIT 1";
        auto st = conn->Prepare(sql);
        st.Bind(":casa", z.IdCasaMarcat);
        if (scope.Report) st.Bind(":cid", scope.ClosureID);
        if (st.Step()) start = st.Text(0);
    }
    const std::string end = z.CreatedAt;
    // 6. Invoices issued in the window (of every register).
    {
        std::string sql =
            "SELECT id, series, number, invoice_type, buyer_denumire, buyer_cui, " + G("total") +
            ", created_at FROM invoices WHERE COALESCE(status, '') <> 'anulata' AND created_at "
            "<= :end";
        if (!start.empty()) sql += " AND created_at > :start";
        sql += " ORDER BY id";
        auto st = conn->Prepare(sql);
        st.Bind(":end", end);
        if (!start.empty()) st.Bind(":start", start);
        while (st.Step()) {
            TZReportInvoiceSummary i;
            i.ID = st.Int(0);
            i.Series = st.Text(1);
            i.Number = st.Int(2);
            i.InvoiceType = st.Text(3);
            i.BuyerDenumire = st.Text(4);
            i.BuyerCUI = st.Text(5);
            i.Total = Finite(st.Double(6));
            i.CreatedAt = st.Text(7);
            z.InvoicesIssued.push_back(std::move(i));
        }
    }
    // 7. Pending orders cancelled in the window.
    {
        std::string sql =
            "SELECT code, pending_nr, username, cancelled_by, cancelled_at, line_count, " +
            G("total") + " FROM pending_orders_cancelled WHERE cancelled_at <= :end";
        if (!start.empty()) sql += " AND cancelled_at > :start";
        sql += " ORDER BY id";
        auto st = conn->Prepare(sql);
        st.Bind(":end", end);
        if (!start.empty()) st.Bind(":start", start);
        double sum = 0;
        while (st.Step()) {
            TZReportCancelledPending c;
            c.Code = st.Text(0);
            c.PendingNr = st.Int(1);
            c.Username = st.Text(2);
            c.CancelledBy = st.Text(3);
            c.CancelledAt = st.Text(4);
            c.LineCount = st.Int(5);
            c.Total = Finite(st.Double(6));
            sum += c.Total;
            z.CancelledPending.push_back(std::move(c));
        }
        z.CancelledPendingCount = static_cast<int32_t>(z.CancelledPending.size());
        z.CancelledPendingTotal = ZReportGuardAmount(sum);
    }
    // 8. Payment modes; a counted receipt without payment rows counts its
    // total under its header's mode.
    {
        const std::string counted = scope.Counted();
        auto st = conn->Prepare(
            "SELECT mid, mname, skip, SUM(amt) FROM (SELECT p.payment_mode_id AS mid, "
            "p.payment_mode_name AS mname, r.fiscal_skipped_by_operator AS skip, " +
            G("p.amount") +
            " AS amt FROM sales_receipt_payments p JOIN sales_receipts r ON r.id = p.receipt_id "
            "WHERE " +
            counted +
            " UNION ALL SELECT r.payment_mode_id, r.payment_mode_name, "
            "r.fiscal_skipped_by_operator, " +
            G("r.total") + " FROM sales_receipts r WHERE " + counted +
            " AND NOT EXISTS (SELECT 1 FROM sales_receipt_payments p2 WHERE p2.receipt_id = "
            "r.id)) GROUP BY mid, mname, skip ORDER BY mname, skip, mid");
        scope.Bind(st);
        while (st.Step()) {
            TZReportPaymentMode m;
            m.PaymentModeID = st.Int(0);
            m.PaymentModeName = st.Int(2) == 1 ? "NUMERAR NF" : st.Text(1);
            m.Amount = Finite(st.Double(3));
            z.TotalIncasat += m.Amount;
            z.PaymentModes.push_back(std::move(m));
        }
    }
    // 9. VAT per class.
    {
        auto st = conn->Prepare(cte +
                                "SELECT vc, SUM(lt), MAX(snap), MAX(vfound), MAX(vden), "
                                "MAX(vproc) FROM lx GROUP BY vc ORDER BY vc");
        scope.Bind(st);
        while (st.Step()) {
            TZReportVatBucket b;
            b.VatClass = st.Text(0);
            b.Gross = Finite(st.Double(1));
            bool found = false;
            if (st.Int(2) == 1) {
                found = st.Int(3) == 1;
                if (found) {
                    b.Denumire = st.Text(4);
                    b.Procent = st.Double(5);
                }
            } else {
                TSalesTvaRate rate = TSalesStoreNomenclatures::TryGetTvaRateByDFiscal(b.VatClass);
                found = rate.Found;
                if (found) {
                    b.Denumire = rate.Denumire;
                    b.Procent = rate.Procent;
                }
            }
            if (!found) {
                b.Denumire = b.VatClass;
                b.Procent = 0;
            }
            b.Net = b.Procent > 0 ? b.Gross / (1 + b.Procent / 100) : b.Gross;
            b.Vat = b.Gross - b.Net;
            z.TotalVatGross += b.Gross;
            z.VatBuckets.push_back(std::move(b));
        }
    }
    // 10. Status counts over all the report's receipts.
    {
        auto st = conn->Prepare(
            "SELECT r.fiscal_status, r.fiscal_skipped_by_operator, COUNT(*), "
            "SUM(" +
            G("r.total") + ") FROM sales_receipts r WHERE " + scope.Receipts() +
            " GROUP BY r.fiscal_status, r.fiscal_skipped_by_operator");
        scope.Bind(st);
        int32_t all = 0;
        while (st.Step()) {
            const std::string status = st.Text(0);
            const bool skipped = st.Int(1) == 1;
            const int32_t count = st.Int(2);
            const double total = Finite(st.Double(3));
            all += count;
            if (status == "completed") {
                z.FiscalizedCount += count;
                z.FiscalizedTotal += total;
            } else if (status == "cancelled") {
                z.CancelledCount += count;
                z.CancelledTotal += total;
            } else if (status == "failed" || status == "blocked" || status == "invalid") {
                z.FailedCount += count;
                z.FailedTotal += total;
            } else if (skipped) {
                z.CashNfCount += count;
                z.CashNfTotal += total;
            } else {
                z.OtherCount += count;
                z.OtherTotal += total;
            }
        }
        if (!scope.Report) z.ReceiptCount = all;
    }
    // 11.
    z.Reconciled = std::fabs(z.TotalIncasat - z.TotalNet) < 0.01 &&
                   std::fabs(z.TotalVatGross - z.TotalNet) < 0.01;
}

}  // namespace

double ZReportGuardAmount(double value) {
    if (!std::isfinite(value) || std::fabs(value) > 1e9) return 0;
    return value;
}

TZClosingReport TSalesStoreZReport::GetFiscalClosureReport(int32_t AClosureID) {
    TZClosingReport z;
    TFiscalClosure closure = TSalesStoreClosures::TryGetFiscalClosureByID(AClosureID);
    if (!closure.Found) return z;
    z.ClosureID = closure.ID;
    z.IdCasaMarcat = closure.IdCasaMarcat;
    z.NrRaportZ = closure.NrRaportZ;
    z.CreatedAt = closure.CreatedAt;
    z.Username = closure.Username;
    z.ReceiptCount = closure.ReceiptCount;
    z.Found = true;
    TScope scope;
    scope.Report = true;
    scope.ClosureID = AClosureID;
    Build(z, scope);
    return z;
}

TZClosingReport TSalesStoreZReport::GetFiscalClosurePreview(const std::string& AIdCasaMarcat,
                                                            bool AIncludeNonFiscalCash) {
    TZClosingReport z;
    z.IdCasaMarcat = AIdCasaMarcat;
    z.CreatedAt = SalesNowText();
    z.Found = true;
    TScope scope;
    scope.Casa = AIdCasaMarcat;
    scope.IncludeNonFiscal = AIncludeNonFiscalCash;
    Build(z, scope);
    return z;
}

}  // namespace kv
