/*
 * Builds the Z closing report, either for a recorded closure or as a preview of a register's open
 * receipts. The two entry points fill the report's header fields and a TScope, which supplies the
 * SQL condition choosing the receipts; TZReportBuilder then fills in the rest. Sections,
 * categories, products and VAT come from one shared WITH clause over receipt lines, while payments
 * and status counts read the receipts themselves. Invoices and cancelled pending orders hang on no
 * closure and are picked by time window instead. Amounts are guarded on the way in, so a single
 * absurd or non-finite value cannot spoil the totals.
 */
#include "stores/sales/cash/SalesStoreZReport.h"

#include <cmath>
#include <map>
#include <variant>

#include "stores/sales/SalesStoreSettings.h"
#include "stores/sales/cash/SalesStoreClosures.h"
#include "stores/sales/catalogue/SalesStoreNomenclatures.h"
#include "stores/sqlite/SalesDb.h"

namespace kv {
namespace {

// The guard inside SQL, per value read: NULL, infinite or beyond 1e9 gives 0.
std::string G(const std::string& expr) {
    // ABS of NULL is NULL, which fails the comparison and falls to ELSE, so -50 stays -50 while
    // NULL and 2e9 become 0. The expression is pasted into the SQL twice as it stands, so it must
    // come from the code and never from data.
    return "(CASE WHEN ABS(" + expr + ") <= 1e9 THEN (" + expr + ") ELSE 0 END)";
}

// A sum of guarded values is not guarded again for its size, only kept a
// number.
double Finite(double v) {
    // Two lines of 9e8 each pass the guard and their sum of 1.8e9 is kept; only infinity and NaN
    // become 0.
    return std::isfinite(v) ? v : 0;
}

// The map's select list; a guarded amount's column goes through G.
template <class T, std::size_t N>
std::string SelectList(const TRecordMap<T, N>& AMap, const std::string& AAlias = {}) {
    // AAlias is a ready prefix including its dot, such as "r.". A guarded column turns into a CASE
    // expression without its plain name, so columns appended by a caller are read by position,
    // after those of the map.
    std::string out;
    for (const auto& f : AMap.Fields) {
        if (!out.empty()) out += ", ";
        const std::string column = AAlias + f.Column;
        out += (f.Flags & kZReportGuardedField) ? G(column) : column;
    }
    return out;
}

// A row of the map's columns, every amount kept a number.
template <class T, std::size_t N>
T ReadFinite(const TRecordMap<T, N>& AMap, const TSqliteStatement& st) {
    T out = AMap.Read(st);
    // Each field holds a variant of member pointers; get_if picks out the double members and
    // leaves texts and integers untouched.
    for (const auto& f : AMap.Fields)
        if (const auto* member = std::get_if<double T::*>(&f.Member))
            out.*(*member) = Finite(out.*(*member));
    return out;
}

// Which receipts a report covers. With Report set, ClosureID decides; otherwise Casa and
// IncludeNonFiscal do, over receipts not yet closed. Each condition uses exactly one placeholder,
// and Bind must supply that same one.
struct TScope {
    bool Report = false;
    int32_t ClosureID = 0;
    std::string Casa;
    bool IncludeNonFiscal = false;

    // Condition on the receipts alias r: the report's receipts.
    std::string Receipts() const {
        // A recorded closure shows whatever was stamped with it, including receipts the operator
        // did not fiscalise; IncludeNonFiscal matters only to the preview.
        if (Report) return "r.fiscal_closure_id = :cid";
        std::string s = "r.fiscal_closure_id IS NULL AND r.id_casa_marcat = :casa";
        if (!IncludeNonFiscal) s += " AND r.fiscal_skipped_by_operator = 0";
        return s;
    }
    // The counted receipts.
    std::string Counted() const {
        // Pending receipts remain counted, since only the four listed statuses are shut out.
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
    // Gross is taken after the tier discount, and disc holds only the rest of the discount, so the
    // tier part is not deducted twice: 3 pieces at 10 with a tier discount of 2 and a full
    // discount of 5 give gross 28 and disc 3. The closure's record is detected by x.line_id, not
    // by COALESCE per column, so recorded and current attribution never mix within a line. Open
    // receipts have a NULL closure id, so a preview finds no record and uses current data. The
    // LEFT JOINs keep lines whose product no longer exists.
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

// Reads the parts of one report in turn, each with its own query, on one
// pooled connection. The totals of a part go into the report as it is read;
// Build calls the parts in the order their totals depend on each other.
class TZReportBuilder {
public:
    // The report and the scope are held by reference and must outlive the builder; both callers
    // use it as a temporary within one statement. The WITH clause is built once and shared by four
    // queries.
    TZReportBuilder(TZClosingReport& z, const TScope& scope)
        : FZ(z), FScope(scope), FConn(TSalesDb::NewPooledConnection()), FLines(LinesCte(scope)) {}

    // IdCasaMarcat and CreatedAt must already be set in the report, because PeriodStart and the
    // window queries read them.
    void Build() {
        Sections();
        Categories();
        Products();
        CuiReceipts();
        const std::string start = PeriodStart();
        Invoices(start);
        CancelledPending(start);
        PaymentModes();
        VatBuckets();
        StatusCounts();
        // Compares three independent sums: money received, gross by VAT class, and net by section.
        // The tolerance absorbs rounding noise in doubles: against a net of 100, 100.004 passes
        // and 100.02 does not. This needs Sections, PaymentModes and VatBuckets to have run.
        FZ.Reconciled = std::fabs(FZ.TotalIncasat - FZ.TotalNet) < 0.01 &&
                        std::fabs(FZ.TotalVatGross - FZ.TotalNet) < 0.01;
    }

private:
    // A query bound to the report's receipts.
    TSqliteStatement ScopedQuery(const std::string& sql) {
        // The SQL passed in must contain the scope's condition, since its placeholder is bound
        // here unconditionally.
        auto st = FConn->Prepare(sql);
        FScope.Bind(st);
        return st;
    }

    // A query over the period window (of every register): after AStart when
    // there is one, up to the report's own time.
    TSqliteStatement WindowQuery(std::string sql, const char* AColumn, const std::string& AStart) {
        // The start is excluded and the end included, so a row stamped at exactly a closure's time
        // belongs to that closure's report and not to the register's next one. The SQL passed in
        // must already have a WHERE clause, because this appends with AND.
        if (!AStart.empty()) sql += std::string(" AND ") + AColumn + " > :start";
        sql += " ORDER BY id";
        auto st = FConn->Prepare(sql);
        st.Bind(":end", FZ.CreatedAt);
        if (!AStart.empty()) st.Bind(":start", AStart);
        return st;
    }

    void Sections() {
        // Grouping by id and name keeps a section that was renamed between recorded closures or
        // lines as separate rows instead of picking one name.
        auto st = ScopedQuery(FLines + "SELECT " + SelectList(kZReportSectionReadMap) +
                              " FROM lx GROUP BY sid, sname ORDER BY sname");
        while (st.Step()) {
            TZReportSectionTotal s = ReadFinite(kZReportSectionReadMap, st);
            // Gross 100 with discount 15 and markup 5 gives a net of 90.
            s.Net = s.Gross - s.Discount + s.Markup;
            FZ.TotalGross += s.Gross;
            FZ.TotalDiscount += s.Discount;
            FZ.TotalMarkup += s.Markup;
            FZ.Sections.push_back(std::move(s));
        }
        // The report's net total is set only here; the Reconciled check measures the other sums
        // against it.
        FZ.TotalNet = FZ.TotalGross - FZ.TotalDiscount + FZ.TotalMarkup;
    }

    void Categories() {
        // Regroups the same lines as Sections, so nothing is added to the report's totals; doing
        // so would count every line twice.
        auto st = ScopedQuery(FLines + "SELECT " + SelectList(kZReportCategoryReadMap) +
                              " FROM lx GROUP BY cid, cname ORDER BY cname");
        while (st.Step()) {
            TZReportCategoryTotal c = ReadFinite(kZReportCategoryReadMap, st);
            c.Net = c.Gross - c.Discount + c.Markup;
            FZ.Categories.push_back(std::move(c));
        }
    }

    void Products() {
        // The name is part of the key as well as the id, so a product sold under two names gets
        // one row for each, and likewise for two categories.
        auto st = ScopedQuery(FLines + "SELECT " + SelectList(kZReportProductReadMap) +
                              " FROM lx GROUP BY cid, cname, pid, pname ORDER BY cname, pname");
        while (st.Step()) {
            TZReportProductTotal p = ReadFinite(kZReportProductReadMap, st);
            p.Net = p.Gross - p.Discount;
            FZ.Products.push_back(std::move(p));
        }
    }

    // Receipts with a buyer tax code.
    void CuiReceipts() {
        // The "r." prefix ties the columns to the alias that the scope's condition expects. A tax
        // code made only of spaces counts as none.
        auto st = ScopedQuery("SELECT " + SelectList(kZReportCuiReceiptMap, "r.") +
                              " FROM sales_receipts r WHERE " + FScope.Counted() +
                              " AND r.buyer_cui IS NOT NULL AND TRIM(r.buyer_cui, ' ') <> '' ORDER "
                              "BY r.id");
        while (st.Step()) FZ.CuiReceipts.push_back(ReadFinite(kZReportCuiReceiptMap, st));
    }

    // The start of the period window: the previous successful closure of the
    // register (empty when there is none).
    std::string PeriodStart() {
        // The register comes from the report, not from the scope, whose Casa stays empty for a
        // recorded closure. Failed closures do not start a period, as they take no receipts.
        std::string sql =
            "SELECT created_at FROM fiscal_closures WHERE success = 1 AND id_casa_marcat = :casa";
        // A report on an older closure must look back from that closure; a preview simply takes
        // the latest one.
        if (FScope.Report) sql += " AND id < :cid";
        sql += " ORDER BY id DESC LIMIT 1";
        auto st = FConn->Prepare(sql);
        st.Bind(":casa", FZ.IdCasaMarcat);
        if (FScope.Report) st.Bind(":cid", FScope.ClosureID);
        // An empty result makes WindowQuery drop the lower bound, so a register's first period
        // reaches back to the oldest row.
        return st.Step() ? st.Text(0) : std::string();
    }

    void Invoices(const std::string& start) {
        // COALESCE keeps invoices with a NULL status, which a bare comparison would drop.
        auto st = WindowQuery("SELECT " + SelectList(kZReportInvoiceMap) +
                                  " FROM invoices WHERE COALESCE(status, '') <> 'anulata' AND "
                                  "created_at <= :end",
                              "created_at", start);
        while (st.Step()) FZ.InvoicesIssued.push_back(ReadFinite(kZReportInvoiceMap, st));
    }

    void CancelledPending(const std::string& start) {
        auto st = WindowQuery("SELECT " + SelectList(kZReportCancelledPendingMap) +
                                  " FROM pending_orders_cancelled WHERE cancelled_at <= :end",
                              "cancelled_at", start);
        double sum = 0;
        while (st.Step()) {
            TZReportCancelledPending c = ReadFinite(kZReportCancelledPendingMap, st);
            sum += c.Total;
            FZ.CancelledPending.push_back(std::move(c));
        }
        FZ.CancelledPendingCount = static_cast<int32_t>(FZ.CancelledPending.size());
        // The total passes the size guard again, unlike the section sums: two orders of 6e8 each
        // stay listed, but their sum of 1.2e9 is reported as 0.
        FZ.CancelledPendingTotal = ZReportGuardAmount(sum);
    }

    // A counted receipt without payment rows counts its total under its
    // header's mode.
    void PaymentModes() {
        const std::string counted = FScope.Counted();
        // UNION ALL is required, because UNION would merge two equal payments into one. NOT EXISTS
        // keeps a receipt from entering through both halves. The scope's placeholder appears in
        // each half, but SQLite treats a repeated name as one parameter, so a single Bind serves
        // both.
        auto st = ScopedQuery(
            "SELECT " + SelectList(kZReportPaymentModeMap) +
            ", skip FROM (SELECT p.payment_mode_id AS mid, "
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
        // The skip flag follows the map's columns, so its index is their number and shifts along
        // when the map grows.
        const int skipColumn = static_cast<int>(kZReportPaymentModeMap.Fields.size());
        while (st.Step()) {
            TZReportPaymentMode m = ReadFinite(kZReportPaymentModeMap, st);
            // Receipts the operator did not fiscalise get this label whatever their payment mode
            // was. Grouping by skip keeps them apart from fiscal payments in the same mode, and
            // their amounts still enter TotalIncasat.
            if (st.Int(skipColumn) == 1) m.PaymentModeName = "NUMERAR NF";
            FZ.TotalIncasat += m.Amount;
            FZ.PaymentModes.push_back(std::move(m));
        }
    }

    // VAT per class, at the rate the line had when its closure was recorded,
    // else at today's rate of the class.
    void VatBuckets() {
        // The MAX calls reduce the recorded rate to one value per class: one line with a closure
        // record is enough for the whole class to use recorded data.
        auto st = ScopedQuery(FLines +
                              "SELECT vc, SUM(lt), MAX(snap), MAX(vfound), MAX(vden), "
                              "MAX(vproc) FROM lx GROUP BY vc ORDER BY vc");
        while (st.Step()) {
            TZReportVatBucket b;
            b.VatClass = st.Text(0);
            b.Gross = Finite(st.Double(1));
            bool found = false;
            // Once a record exists, today's rate is not consulted, even if the record says that no
            // rate was found; a later rate change therefore cannot alter a recorded report.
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
            // Without a rate the class code stands in as the name and the whole gross becomes net
            // with zero VAT, so the amount still reaches TotalVatGross.
            if (!found) {
                b.Denumire = b.VatClass;
                b.Procent = 0;
            }
            // Line totals include VAT, so the tax is extracted and not added: 119 at 19 percent
            // gives net 100 and VAT 19. VAT is the remainder, so net and VAT add back up to the
            // gross.
            b.Net = b.Procent > 0 ? b.Gross / (1 + b.Procent / 100) : b.Gross;
            b.Vat = b.Gross - b.Net;
            FZ.TotalVatGross += b.Gross;
            FZ.VatBuckets.push_back(std::move(b));
        }
    }

    // Status counts over all the report's receipts, counted or not.
    void StatusCounts() {
        // Uses Receipts and not Counted, because the cancelled and failed receipts reported here
        // are the very ones Counted removes.
        auto st = ScopedQuery(
            "SELECT r.fiscal_status, r.fiscal_skipped_by_operator, COUNT(*), "
            "SUM(" +
            G("r.total") + ") FROM sales_receipts r WHERE " + FScope.Receipts() +
            " GROUP BY r.fiscal_status, r.fiscal_skipped_by_operator");
        int32_t all = 0;
        while (st.Step()) {
            const std::string status = st.Text(0);
            const bool skipped = st.Int(1) == 1;
            const int32_t count = st.Int(2);
            const double total = Finite(st.Double(3));
            all += count;
            // The status is tested before the skip flag, so a completed receipt counts as
            // fiscalised even when marked as skipped; the flag only sorts what no named status has
            // claimed.
            if (status == "completed") {
                FZ.FiscalizedCount += count;
                FZ.FiscalizedTotal += total;
            } else if (status == "cancelled") {
                FZ.CancelledCount += count;
                FZ.CancelledTotal += total;
            } else if (status == "failed" || status == "blocked" || status == "invalid") {
                FZ.FailedCount += count;
                FZ.FailedTotal += total;
            } else if (skipped) {
                FZ.CashNfCount += count;
                FZ.CashNfTotal += total;
            } else {
                FZ.OtherCount += count;
                FZ.OtherTotal += total;
            }
        }
        // A recorded closure keeps the receipt count stored when it was made; a preview has none
        // and takes the live one.
        if (!FScope.Report) FZ.ReceiptCount = all;
    }

    TZClosingReport& FZ;
    const TScope& FScope;
    TSalesPooledConnection FConn;
    const std::string FLines;  // the counted lines' WITH clause
};

}  // namespace

// The C++ counterpart of G, with the same limit: exactly 1e9 passes, -2e9 becomes 0. Keep the two
// limits equal.
double ZReportGuardAmount(double value) {
    if (!std::isfinite(value) || std::fabs(value) > 1e9) return 0;
    return value;
}

TZClosingReport TSalesStoreZReport::GetFiscalClosureReport(int32_t AClosureID) {
    TZClosingReport z;
    TFiscalClosure closure = TSalesStoreClosures::TryGetFiscalClosureByID(AClosureID);
    // For an unknown id the report goes back blank, with Found not set and no queries run for its
    // parts.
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
    TZReportBuilder(z, scope).Build();
    return z;
}

TZClosingReport TSalesStoreZReport::GetFiscalClosurePreview(const std::string& AIdCasaMarcat,
                                                            bool AIncludeNonFiscalCash) {
    TZClosingReport z;
    z.IdCasaMarcat = AIdCasaMarcat;
    // The current time closes the preview's window for invoices and cancelled orders, the role a
    // recorded closure's own time plays in its report. Nothing is written, so a preview can be
    // repeated.
    z.CreatedAt = SalesNowText();
    z.Found = true;
    TScope scope;
    scope.Casa = AIdCasaMarcat;
    scope.IncludeNonFiscal = AIncludeNonFiscalCash;
    TZReportBuilder(z, scope).Build();
    return z;
}

}  // namespace kv
