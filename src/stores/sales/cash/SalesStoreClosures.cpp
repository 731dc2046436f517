/*
 * Records the outcome of a cash register's Z report and answers what is still open: receipts
 * without a closure, and unfinished orders. The link between the receipt methods is
 * fiscal_closure_id on sales_receipts: a successful CreateFiscalClosure stamps it, and from then
 * on those receipts drop out of the open summaries, which select on NULL. Only CreateFiscalClosure
 * writes, inside one write section and one transaction; the other methods each take a pooled
 * connection and read.
 */
#include "stores/sales/cash/SalesStoreClosures.h"

#include <stdexcept>

#include "platform/Clock.h"
#include "stores/sales/SalesRows.h"
#include "stores/sales/SalesStoreSettings.h"
#include "stores/sales/receipts/SalesStoreReceipts.h"
#include "stores/sqlite/SalesDb.h"

namespace kv {
namespace {

// The promise that nothing was applied rests on CreateFiscalClosure doing all its writes in one
// transaction, with Commit as the last database step inside the try block. A write moved after the
// Commit would break it.
const char* const kClosureFailure =
    "Inregistrarea inchiderii fiscale a esuat, NICIO modificare aplicata: ";

// The row is marked Found here so that callers can tell it from the blank record
// TryGetFiscalClosureByID returns for an unknown id.
TFiscalClosure ClosureFromRow(const TSqliteStatement& st) {
    TFiscalClosure f = kFiscalClosureMap.Read(st);
    f.Found = true;
    return f;
}

}  // namespace

int32_t TSalesStoreClosures::CreateFiscalClosure(const std::string& AIdCasaMarcat,
                                                 const std::string& AUsername, bool ASuccess,
                                                 int32_t ANrRaportZ,
                                                 const std::string& AErrorMessage,
                                                 int32_t& AReceiptCount, double& ATotalAmount) {
    // The outputs stay 0 if anything below throws; the real figures are handed over only once the
    // Commit has succeeded.
    AReceiptCount = 0;
    ATotalAmount = 0;
    try {
        // Declaration order matters: locals are destroyed in reverse, so the transaction ends
        // before the write section and its connection are released.
        TSalesWriteSection section;
        TSqliteConnection& c = section.Conn();
        TSqliteTransaction tx(c);
        // One time text serves both the closure row and the restart mark, so the two agree even if
        // the clock ticks over meanwhile.
        const std::string now = SalesNowText();
        TFiscalClosure closure;
        closure.IdCasaMarcat = AIdCasaMarcat;
        closure.NrRaportZ = ANrRaportZ;
        closure.Success = ASuccess;
        closure.ErrorMessage = AErrorMessage;
        closure.Username = AUsername;
        closure.CreatedAt = now;
        {
            // Must run before the stamping below, after which this condition would match nothing.
            // COALESCE turns the NULL sum of a register without open receipts into 0. Receipts of
            // 10, 20 and 5.50 give a count of 3 and a total of 35.50.
            auto st = c.Prepare(
                "SELECT COUNT(*), COALESCE(SUM(total), 0) FROM sales_receipts WHERE "
                "id_casa_marcat = :casa AND fiscal_closure_id IS NULL");
            st.Bind(":casa", AIdCasaMarcat);
            if (st.Step()) {
                closure.ReceiptCount = st.Int(0);
                closure.TotalAmount = st.Double(1);
            }
        }
        int32_t closureId = 0;
        {
            // The row goes in first because the stamping needs its id.
            auto st =
                c.Prepare("INSERT INTO fiscal_closures (" + kFiscalClosureFieldsMap.Columns() +
                          ") VALUES (" + kFiscalClosureFieldsMap.Params() + ")");
            kFiscalClosureFieldsMap.Bind(st, closure);
            st.Execute();
            closureId = NewRowId(c);
        }
        // After a failed device closure the receipts stay open, so the next attempt counts them
        // again: 12 receipts at a failure plus 3 new ones make 15 at the next closure.
        if (ASuccess) {
            // The condition is the same as in the count above and runs in the same transaction;
            // keep the two alike, or the stored count and total will no longer describe the
            // stamped receipts.
            auto stamp = c.Prepare(
                "UPDATE sales_receipts SET fiscal_closure_id = :cid WHERE id_casa_marcat = :casa "
                "AND fiscal_closure_id IS NULL");
            stamp.Bind(":cid", closureId).Bind(":casa", AIdCasaMarcat);
            stamp.Execute();
            // Every module's numbering starts again at 1, on every register.
            // The receipts written so far may carry the numbers that will now
            // be handed out again, so the duplicate look-up of a re-sent sale
            // must only consider receipts written after this point.
            auto mark = c.Prepare(
                "INSERT OR REPLACE INTO sales_settings (key, value, updated_at) VALUES (:key, "
                "(SELECT CAST(COALESCE(MAX(id), 0) AS TEXT) FROM sales_receipts), :now)");
            // With 840 as the highest receipt id the mark stores the text "840"; with no receipts
            // it stores "0".
            mark.Bind(":key", kOrderNrRestartReceiptIdKey).Bind(":now", now);
            mark.Execute();
            // The prefix is compared with substr because an underscore in a LIKE pattern matches
            // any character. The mark's own key must not start with this prefix, or the row just
            // written would be deleted too.
            c.Exec("DELETE FROM sales_settings WHERE substr(key, 1, 9) = 'order_nr_'");
        }
        tx.Commit();
        AReceiptCount = closure.ReceiptCount;
        ATotalAmount = closure.TotalAmount;
        return closureId;
    } catch (const std::exception& e) {
        // Only the message of the cause survives; callers catch a runtime_error whatever was
        // thrown inside.
        throw std::runtime_error(std::string(kClosureFailure) + e.what());
    }
}

std::vector<TFiscalClosure> TSalesStoreClosures::ListFiscalClosures(
    const std::string& AIdCasaMarcat, int32_t ALimit) {
    auto conn = TSalesDb::NewPooledConnection();
    std::string sql = "SELECT " + kFiscalClosureMap.Columns() + " FROM fiscal_closures";
    // The placeholder and its Bind below depend on the same test and must change together.
    if (!AIdCasaMarcat.empty()) sql += " WHERE id_casa_marcat = :casa";
    sql += " ORDER BY id DESC LIMIT :limit";
    auto st = conn->Prepare(sql);
    if (!AIdCasaMarcat.empty()) st.Bind(":casa", AIdCasaMarcat);
    st.Bind(":limit", ALimit);
    std::vector<TFiscalClosure> out;
    while (st.Step()) out.push_back(ClosureFromRow(st));
    return out;
}

TFiscalClosure TSalesStoreClosures::TryGetFiscalClosureByID(int32_t AID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("SELECT " + kFiscalClosureMap.Columns() +
                            " FROM fiscal_closures WHERE id = :id");
    st.Bind(":id", AID);
    if (st.Step()) return ClosureFromRow(st);
    // An unknown id is not an error: the caller gets a default record and has to check Found.
    return TFiscalClosure{};
}

bool TSalesStoreClosures::GetOpenReceiptsSummary(const std::string& AIdCasaMarcat,
                                                 int32_t& AReceiptCount, int32_t& APendingCount,
                                                 double& ATotalAmount, bool AIncludeNonFiscalCash) {
    AReceiptCount = 0;
    APendingCount = 0;
    ATotalAmount = 0;
    auto conn = TSalesDb::NewPooledConnection();
    // An aggregate without GROUP BY yields one row even when no receipt matches, and the COALESCE
    // calls make its sums 0 instead of NULL.
    std::string sql =
        "SELECT COUNT(*), COALESCE(SUM(total), 0), COALESCE(SUM(CASE WHEN fiscal_status = "
        "'pending' THEN 1 ELSE 0 END), 0) FROM sales_receipts WHERE id_casa_marcat = :casa AND "
        "fiscal_closure_id IS NULL";
    if (!AIncludeNonFiscalCash) sql += " AND fiscal_skipped_by_operator = 0";
    auto st = conn->Prepare(sql);
    st.Bind(":casa", AIdCasaMarcat);
    if (st.Step()) {
        // The column order differs from the parameter order: the total is column 1 and the pending
        // count column 2.
        AReceiptCount = st.Int(0);
        ATotalAmount = st.Double(1);
        APendingCount = st.Int(2);
    }
    return true;
}

bool TSalesStoreClosures::HasOpenFiscalReceiptOlderThan24h(const std::string& AIdCasaMarcat,
                                                           std::string& AFirstReceiptAt) {
    AFirstReceiptAt.clear();
    // 24 real hours back, written as local time: across a daylight-saving
    // change the local text differs by 23 or 25 hours, the elapsed time does not.
    const std::string cutoff = FormatDateTime(TClock::Now() - std::chrono::hours(24));
    auto conn = TSalesDb::NewPooledConnection();
    // Both MIN and the cutoff test compare text, so created_at and the cutoff must share a format
    // whose text order is also time order.
    auto st = conn->Prepare(
        "SELECT MIN(created_at) FROM sales_receipts WHERE id_casa_marcat = :casa AND "
        "fiscal_closure_id IS NULL AND emite_bon_fiscal = 1 AND created_at <= :cutoff");
    st.Bind(":casa", AIdCasaMarcat).Bind(":cutoff", cutoff);
    if (st.Step()) AFirstReceiptAt = st.Text(0);
    // MIN over no rows still returns a row, holding NULL, so a successful Step proves nothing; the
    // answer depends on whether the text is blank.
    return AFirstReceiptAt.find_first_not_of(" \t") != std::string::npos;
}

std::vector<TOpenTillSummary> TSalesStoreClosures::GetOpenCasaMarcatCodes() {
    auto conn = TSalesDb::NewPooledConnection();
    // Receipts with an empty or NULL register id are left out, since neither satisfies the
    // comparison with the empty string.
    auto st = conn->Prepare("SELECT " + kOpenTillSummaryMap.Columns() +
                            " FROM sales_receipts WHERE fiscal_closure_id IS NULL AND "
                            "id_casa_marcat <> '' GROUP BY id_casa_marcat ORDER BY id_casa_marcat");
    std::vector<TOpenTillSummary> out;
    while (st.Step()) out.push_back(kOpenTillSummaryMap.Read(st));
    return out;
}

int32_t TSalesStoreClosures::CountOpenOrders(std::string& ADetails) {
    ADetails.clear();
    auto conn = TSalesDb::NewPooledConnection();
    // Neither count is limited to a register: the figures cover the whole database.
    const int64_t pending = conn->QueryInt64("SELECT COUNT(*) FROM pending_orders", 0);
    const int64_t delivery = conn->QueryInt64(
        "SELECT COUNT(*) FROM delivery_orders WHERE status NOT IN ('finalizata', 'anulata')", 0);
    if (pending > 0)
        ADetails =
            std::to_string(pending) + " comanda/comenzi in asteptare (Market/Restaurant/Hotel)";
    if (delivery > 0) {
        // The separator is added only when both kinds exist. With 2 pending and 3 delivery orders
        // the result is 5 and the text has two parts joined by "; ".
        if (!ADetails.empty()) ADetails += "; ";
        ADetails += std::to_string(delivery) + " comanda/comenzi Delivery nefinalizate/nelivrate";
    }
    return static_cast<int32_t>(pending + delivery);
}

}  // namespace kv
