/*
 * Turns the screens' filter values into parameterised SQL over receipts, receipt lines and card
 * attempts, and maps the rows into records. A list or statistic first builds a TReceiptFilter,
 * which holds the WHERE text together with the values its named parameters need. The text is then
 * pasted into the statement before Prepare, and Apply binds the values before the first Step. List
 * and count methods build their filter through the same helper, so a page and its total follow the
 * same conditions. No state is kept between calls.
 */
#include "stores/sales/receipts/SalesStoreQueries.h"

#include <utility>

#include "stores/sales/SalesStoreSettings.h"
#include "stores/sales/receipts/SalesStoreReceipts.h"
#include "stores/sqlite/SalesDb.h"

namespace kv {
namespace {

// The receipt filter as SQL conditions on the receipt alias "r" with their
// parameters; outside texts only ever travel as parameters.
struct TReceiptFilter {
    // The leading space lets it be appended straight after a table alias or a join; when empty,
    // the statement simply has no WHERE clause.
    std::string Where;  // " WHERE ..." or ""
    std::vector<std::pair<std::string, std::string>> Texts;
    std::vector<std::pair<std::string, int64_t>> Ints;

    // The first condition opens the clause and later ones are joined with AND. A condition that
    // contains OR must bring its own parentheses, otherwise AND would bind tighter and change its
    // meaning.
    void Add(const std::string& condition) {
        Where += Where.empty() ? " WHERE " : " AND ";
        Where += condition;
    }
    // The statement must have been prepared with this filter's Where, since binding goes by
    // parameter name. SQLite treats a parameter left unbound as NULL, and a comparison with NULL
    // matches no row.
    void Apply(TSqliteStatement& st) const {
        for (const auto& [name, value] : Texts) st.Bind(name, value);
        for (const auto& [name, value] : Ints) st.Bind(name, value);
    }
};

// The defaults are the no-filter values. The field order matters: the receipt list and its count
// fill this struct by position, and swapping two neighbouring strings would still compile.
struct TFilterArgs {
    std::string DateFrom, DateTo, Module;
    int32_t PaymentModeID = 0;
    std::string FiscalStatus, IdCasaMarcat, ClosureStatus;
    int32_t FiscalClosureID = 0;
    bool IncludeNonFiscalCash = true;
};

// Each condition is added together with the value for its parameter, so text and bindings cannot
// drift apart. With only DateFrom and Module set, the result is " WHERE r.created_at >= :dateFrom
// AND r.sale_module = :module" and two entries in Texts.
TReceiptFilter BuildFilter(const TFilterArgs& a) {
    TReceiptFilter f;
    if (!a.DateFrom.empty()) {
        f.Add("r.created_at >= :dateFrom");
        f.Texts.emplace_back(":dateFrom", SalesDayStartText(a.DateFrom));
    }
    if (!a.DateTo.empty()) {
        f.Add("r.created_at <= :dateTo");
        f.Texts.emplace_back(":dateTo", SalesDayEndText(a.DateTo));
    }
    if (!a.Module.empty()) {
        f.Add("r.sale_module = :module");
        f.Texts.emplace_back(":module", a.Module);
    }
    // Zero means no filter here, so receipts whose payment_mode_id is itself 0 cannot be singled
    // out.
    if (a.PaymentModeID != 0) {
        f.Add("r.payment_mode_id = :pmid");
        f.Ints.emplace_back(":pmid", a.PaymentModeID);
    }
    if (!a.FiscalStatus.empty()) {
        f.Add("r.fiscal_status = :fstatus");
        f.Texts.emplace_back(":fstatus", a.FiscalStatus);
    }
    if (!a.IdCasaMarcat.empty()) {
        f.Add("r.id_casa_marcat = :casa");
        f.Texts.emplace_back(":casa", a.IdCasaMarcat);
    }
    // The comparison is case-sensitive. Any other non-empty text adds the constant false condition
    // "0", so a mistyped status yields an empty result instead of silently returning every
    // receipt.
    if (a.ClosureStatus == "open")
        f.Add("r.fiscal_closure_id IS NULL");
    else if (a.ClosureStatus == "closed")
        f.Add("r.fiscal_closure_id IS NOT NULL");
    else if (!a.ClosureStatus.empty())
        f.Add("0");
    // Combined with AND like the rest: a closure id together with "open" contradicts itself and
    // finds nothing.
    if (a.FiscalClosureID != 0) {
        f.Add("r.fiscal_closure_id = :closureId");
        f.Ints.emplace_back(":closureId", a.FiscalClosureID);
    }
    if (!a.IncludeNonFiscalCash) f.Add("r.fiscal_skipped_by_operator = 0");
    return f;
}

// PaymentModeID and FiscalStatus stay at their defaults, so the statistics are never narrowed by
// payment mode or fiscal status.
TFilterArgs StatArgs(const std::string& from, const std::string& to, const std::string& module,
                     const std::string& casa, const std::string& closureStatus, int32_t closureId,
                     bool includeNonFiscalCash) {
    TFilterArgs a;
    a.DateFrom = from;
    a.DateTo = to;
    a.Module = module;
    a.IdCasaMarcat = casa;
    a.ClosureStatus = closureStatus;
    a.FiscalClosureID = closureId;
    a.IncludeNonFiscalCash = includeNonFiscalCash;
    return a;
}

// Reuses the filter type for the card attempts, so the query that takes it must give that table
// the alias "t".
TReceiptFilter BuildCardTxFilter(const std::string& from, const std::string& to,
                                 int32_t successFilter) {
    TReceiptFilter f;
    if (!from.empty()) {
        f.Add("t.created_at >= :dateFrom");
        f.Texts.emplace_back(":dateFrom", SalesDayStartText(from));
    }
    if (!to.empty()) {
        f.Add("t.created_at <= :dateTo");
        f.Texts.emplace_back(":dateTo", SalesDayEndText(to));
    }
    // The no-filter value is -1 because 0 is a real choice here, selecting the unsuccessful
    // attempts.
    if (successFilter != -1) {
        f.Add("t.success = :success");
        f.Ints.emplace_back(":success", successFilter);
    }
    return f;
}

// The three grouped statistics share their shape: a label, a sum, a count.
template <typename TStat, typename TFill>
std::vector<TStat> GroupedStat(const std::string& select, const TReceiptFilter& f,
                               const std::string& groupOrder, TFill fill) {
    // Declared before the statement so that it is destroyed after it; a statement must not outlive
    // its connection.
    auto conn = TSalesDb::NewPooledConnection();
    // The caller's select text stops before FROM, and groupOrder must carry a GROUP BY. With it, a
    // filter that matches nothing gives no rows and an empty vector; a bare SUM would still return
    // one row holding NULL.
    auto st = conn->Prepare(select + " FROM sales_receipts r" + f.Where + " " + groupOrder);
    f.Apply(st);
    std::vector<TStat> out;
    while (st.Step()) {
        TStat s;
        // The callback reads columns by position, so its indexes must follow the order in the
        // caller's select text.
        fill(s, st);
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace

std::vector<TSalesReceipt> TSalesStoreQueries::GetReceiptsFiltered(
    const std::string& ADateFrom, const std::string& ADateTo, const std::string& AModule,
    int32_t APaymentModeID, const std::string& AFiscalStatus, const std::string& AIdCasaMarcat,
    const std::string& AClosureStatus, int32_t AFiscalClosureID, bool AIncludeNonFiscalCash,
    int32_t ALimit, int32_t AOffset) {
    TFilterArgs a{ADateFrom,      ADateTo,          AModule,
                  APaymentModeID, AFiscalStatus,    AIdCasaMarcat,
                  AClosureStatus, AFiscalClosureID, AIncludeNonFiscalCash};
    const TReceiptFilter f = BuildFilter(a);
    auto conn = TSalesDb::NewPooledConnection();
    // Ordering by the unique id gives paging a definite order. Limit 20 with offset 40 returns the
    // 41st to 60th newest matches, though a receipt added between two calls shifts the later
    // pages.
    auto st = conn->Prepare("SELECT r.* FROM sales_receipts r" + f.Where +
                            " ORDER BY r.id DESC LIMIT :limit OFFSET :offset");
    f.Apply(st);
    st.Bind(":limit", ALimit).Bind(":offset", AOffset);
    std::vector<TSalesReceipt> out;
    while (st.Step()) out.push_back(SalesReceiptFromRow(st));
    return out;
}

int32_t TSalesStoreQueries::CountReceiptsFiltered(
    const std::string& ADateFrom, const std::string& ADateTo, const std::string& AModule,
    int32_t APaymentModeID, const std::string& AFiscalStatus, const std::string& AIdCasaMarcat,
    const std::string& AClosureStatus, int32_t AFiscalClosureID, bool AIncludeNonFiscalCash) {
    TFilterArgs a{ADateFrom,      ADateTo,          AModule,
                  APaymentModeID, AFiscalStatus,    AIdCasaMarcat,
                  AClosureStatus, AFiscalClosureID, AIncludeNonFiscalCash};
    // The arguments match those of GetReceiptsFiltered without the paging, so the result is the
    // full number of rows to page through. The two calls read separately, so a write in between
    // can make them differ.
    const TReceiptFilter f = BuildFilter(a);
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("SELECT COUNT(*) FROM sales_receipts r" + f.Where);
    f.Apply(st);
    return st.Step() ? st.Int(0) : 0;
}

std::vector<TSalesDailyStat> TSalesStoreQueries::GetReceiptDailyStats(
    const std::string& ADateFrom, const std::string& ADateTo, const std::string& AModule,
    const std::string& AIdCasaMarcat, const std::string& AClosureStatus, int32_t AFiscalClosureID,
    bool AIncludeNonFiscalCash) {
    const TReceiptFilter f =
        BuildFilter(StatArgs(ADateFrom, ADateTo, AModule, AIdCasaMarcat, AClosureStatus,
                             AFiscalClosureID, AIncludeNonFiscalCash));
    // The day is the first ten characters of created_at, and sorting that text also sorts by date.
    // A day without matching receipts gets no row, so a chart has to fill the gaps itself.
    return GroupedStat<TSalesDailyStat>(
        "SELECT substr(r.created_at, 1, 10) AS d, SUM(r.total), COUNT(*)", f,
        "GROUP BY d ORDER BY d", [](TSalesDailyStat& s, const TSqliteStatement& st) {
            s.SaleDate = st.Text(0);
            s.Total = st.Double(1);
            s.Cnt = st.Int(2);
        });
}

std::vector<TSalesPaymentModeStat> TSalesStoreQueries::GetReceiptPaymentModeStats(
    const std::string& ADateFrom, const std::string& ADateTo, const std::string& AModule,
    const std::string& AIdCasaMarcat, const std::string& AClosureStatus, int32_t AFiscalClosureID,
    bool AIncludeNonFiscalCash) {
    const TReceiptFilter f =
        BuildFilter(StatArgs(ADateFrom, ADateTo, AModule, AIdCasaMarcat, AClosureStatus,
                             AFiscalClosureID, AIncludeNonFiscalCash));
    // Grouping uses the stored mode name and the skip flag, not the label shown. Skipped receipts
    // under two different modes therefore come back as two rows both named "NUMERAR NF", so the
    // label is not a unique key.
    return GroupedStat<TSalesPaymentModeStat>(
        "SELECT CASE WHEN r.fiscal_skipped_by_operator = 1 THEN 'NUMERAR NF' ELSE "
        "r.payment_mode_name END, SUM(r.total) AS s, COUNT(*)",
        f, "GROUP BY r.payment_mode_name, r.fiscal_skipped_by_operator ORDER BY s DESC",
        [](TSalesPaymentModeStat& s, const TSqliteStatement& st) {
            s.PaymentModeName = st.Text(0);
            s.Total = st.Double(1);
            s.Cnt = st.Int(2);
        });
}

std::vector<TSalesModuleStat> TSalesStoreQueries::GetReceiptModuleStats(
    const std::string& ADateFrom, const std::string& ADateTo, const std::string& AIdCasaMarcat,
    const std::string& AClosureStatus, int32_t AFiscalClosureID, bool AIncludeNonFiscalCash) {
    // The empty module means no module filter, since this statistic splits the result by module
    // itself.
    const TReceiptFilter f =
        BuildFilter(StatArgs(ADateFrom, ADateTo, "", AIdCasaMarcat, AClosureStatus,
                             AFiscalClosureID, AIncludeNonFiscalCash));
    return GroupedStat<TSalesModuleStat>("SELECT r.sale_module, SUM(r.total) AS s, COUNT(*)", f,
                                         "GROUP BY r.sale_module ORDER BY s DESC",
                                         [](TSalesModuleStat& s, const TSqliteStatement& st) {
                                             s.SaleModule = st.Text(0);
                                             s.Total = st.Double(1);
                                             s.Cnt = st.Int(2);
                                         });
}

std::vector<TSalesProductStat> TSalesStoreQueries::GetReceiptTopProducts(
    const std::string& ADateFrom, const std::string& ADateTo, const std::string& AModule,
    const std::string& AIdCasaMarcat, const std::string& AClosureStatus, int32_t AFiscalClosureID,
    bool AIncludeNonFiscalCash, int32_t ALimit, bool AByQuantity) {
    TReceiptFilter f =
        BuildFilter(StatArgs(ADateFrom, ADateTo, AModule, AIdCasaMarcat, AClosureStatus,
                             AFiscalClosureID, AIncludeNonFiscalCash));
    auto conn = TSalesDb::NewPooledConnection();
    // Deposit-return packaging is not a sale of its own. A line whose product
    // was deleted since, or has no type, still counts.
    const int64_t sgrType =
        conn->QueryInt64("SELECT id FROM product_types WHERE name = 'SGR' ORDER BY id LIMIT 1", -1);
    // The NULL tests keep deleted and untyped products, because NULL <> :sgrType is not true and
    // would drop them. With SGR stored as id 7, a product of type 7 is left out while type 3 or no
    // type stays. If the type does not exist, the id is -1 and the condition excludes nothing as
    // long as real ids are positive.
    f.Add("(p.id IS NULL OR p.product_type_id IS NULL OR p.product_type_id <> :sgrType)");
    f.Ints.emplace_back(":sgrType", sgrType);
    // Rows are grouped by the name stored on the line, so a product sold under two names appears
    // twice. The sort column is chosen from two fixed aliases because SQL cannot take a column
    // name as a bound parameter.
    auto st = conn->Prepare(
        "SELECT l.product_name, SUM(l.quantity) AS q, SUM(l.line_total) AS v FROM "
        "sales_receipt_lines l JOIN sales_receipts r ON r.id = l.receipt_id LEFT JOIN products p "
        "ON p.id = l.product_id" +
        f.Where + " GROUP BY l.product_name ORDER BY " + (AByQuantity ? "q" : "v") +
        " DESC LIMIT :limit");
    f.Apply(st);
    st.Bind(":limit", ALimit);
    std::vector<TSalesProductStat> out;
    while (st.Step()) {
        TSalesProductStat s;
        s.ProductName = st.Text(0);
        s.Quantity = st.Double(1);
        s.Total = st.Double(2);
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<TSalesCardTxLogEntry> TSalesStoreQueries::GetCardTxLog(const std::string& ADateFrom,
                                                                   const std::string& ADateTo,
                                                                   int32_t ASuccessFilter,
                                                                   int32_t ALimit,
                                                                   int32_t AOffset) {
    const TReceiptFilter f = BuildCardTxFilter(ADateFrom, ADateTo, ASuccessFilter);
    auto conn = TSalesDb::NewPooledConnection();
    // The column order is a contract with the indexes 0 to 23 read below; a column inserted in the
    // middle shifts all that follow. The inner join leaves out an attempt whose receipt row no
    // longer exists.
    auto st = conn->Prepare(
        "SELECT t.id, t.receipt_id, r.uuid, r.order_nr, r.created_at, r.username, r.sale_module, "
        "r.fiscal_status, r.fiscal_slip_number, t.payment_mode_name, t.success, t.status, "
        "t.error_message, t.rrn, t.auth_id, t.amount, t.masked_pan, t.card_scheme, t.terminal_id, "
        "t.merchant_id, t.currency, t.trans_date, t.trans_time, t.created_at FROM "
        "sales_receipt_card_tx t JOIN sales_receipts r ON r.id = t.receipt_id" +
        f.Where + " ORDER BY t.id DESC LIMIT :limit OFFSET :offset");
    f.Apply(st);
    st.Bind(":limit", ALimit).Bind(":offset", AOffset);
    std::vector<TSalesCardTxLogEntry> out;
    while (st.Step()) {
        TSalesCardTxLogEntry e;
        e.ID = st.Int(0);
        e.ReceiptID = st.Int(1);
        e.ReceiptUuid = st.Text(2);
        e.OrderNr = st.Int(3);
        // Two created_at columns are selected: this one is the receipt's time, while column 23 is
        // the attempt's own time, the one the date bounds test.
        e.ReceiptCreatedAt = st.Text(4);
        e.Username = st.Text(5);
        e.SaleModule = st.Text(6);
        e.FiscalStatus = st.Text(7);
        e.FiscalSlipNumber = st.Text(8);
        e.PaymentModeName = st.Text(9);
        e.Success = st.Bool(10);
        e.Status = st.Text(11);
        e.ErrorMessage = st.Text(12);
        e.RRN = st.Text(13);
        e.AuthID = st.Text(14);
        // Read as a 64-bit integer and passed on unscaled, unlike the receipt totals, which are
        // read as doubles.
        e.Amount = st.Int64(15);
        e.MaskedPAN = st.Text(16);
        e.CardScheme = st.Text(17);
        e.TerminalID = st.Text(18);
        e.MerchantID = st.Text(19);
        e.Currency = st.Text(20);
        e.TransDate = st.Text(21);
        e.TransTime = st.Text(22);
        e.CreatedAt = st.Text(23);
        out.push_back(std::move(e));
    }
    return out;
}

int32_t TSalesStoreQueries::CountCardTxLog(const std::string& ADateFrom, const std::string& ADateTo,
                                           int32_t ASuccessFilter) {
    const TReceiptFilter f = BuildCardTxFilter(ADateFrom, ADateTo, ASuccessFilter);
    auto conn = TSalesDb::NewPooledConnection();
    // The filter touches only "t", but the join stays so that the count leaves out the same
    // attempts as GetCardTxLog.
    auto st = conn->Prepare(
        "SELECT COUNT(*) FROM sales_receipt_card_tx t JOIN sales_receipts r ON r.id = "
        "t.receipt_id" +
        f.Where);
    f.Apply(st);
    return st.Step() ? st.Int(0) : 0;
}

}  // namespace kv
