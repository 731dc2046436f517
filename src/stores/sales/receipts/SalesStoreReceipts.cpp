/*
 * Saves sale receipts to the sales database and reads them back. A save writes the header first,
 * then the lines, payments, card attempts and history rows under the header's new id, all in one
 * transaction, so a refusal part way leaves none of them. The two save functions share these
 * steps; one of them first looks for an earlier copy inside that same transaction. Helpers that
 * take a connection work within whatever the caller has open, while the public readers and fiscal
 * updates take a pooled connection of their own. Header look-ups report a missing receipt as a
 * default record without Found, not as an error.
 */
#include "stores/sales/receipts/SalesStoreReceipts.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "platform/Clock.h"
#include "platform/Text.h"
#include "stores/sales/SalesRows.h"
#include "stores/sales/SalesStoreSettings.h"
#include "stores/sqlite/SalesDb.h"

namespace kv {

// While no such setting is stored, the look-up by order number takes 0 in its place, so receipts
// with a positive id count as written after the restart.
const char* const kOrderNrRestartReceiptIdKey = "receipt_id_at_order_nr_restart";

namespace {

// Payment amounts are accepted within half a ban of each other. Amounts that
// differ by exactly 0.005 in decimal may differ by a hair more in binary, so
// the comparison allows for that rounding.
constexpr double kPaymentTolerance = 0.005;
// Far larger than the rounding error of a subtraction of ordinary sale amounts, and far smaller
// than one ban, so it cannot let a real difference through.
constexpr double kFloatSlack = 1e-9;

// The difference is signed: 0.005 passes, 0.01 exceeds, and a negative value never exceeds. A
// caller for whom both directions matter has to pass the absolute value.
bool ExceedsTolerance(double difference) {
    return difference > kPaymentTolerance + kFloatSlack;
}

// Added by the public save functions when they catch a failure. The insert helpers throw their
// bare text, so the prefix appears once.
const char* const kSaveFailure = "Salvarea bonului de vanzare a esuat, NICIO modificare aplicata: ";

// The rules that need no database: each payment is covered by what the
// customer handed over, and the payments add up to the receipt's total.
void CheckPayments(const TSalesReceiptInput& in) {
    // A receipt without payments is accepted: InsertPayments then writes a single payment for the
    // whole total, using the header's payment mode.
    if (in.Payments.empty()) return;
    double sum = 0;
    for (size_t i = 0; i < in.Payments.size(); ++i) {
        const auto& p = in.Payments[i];
        // Tests one direction. An amount of 50.00 with 49.99 tendered is refused here, while
        // tendering more passes, because whether change is allowed depends on the payment mode,
        // which InsertPayments reads from the database.
        if (ExceedsTolerance(p.Amount - p.TenderedAmount))
            throw ESalesReceiptRefused(
                "Suma primita de la client nu poate fi mai mica decat suma alocata platii "
                "(transa " +
                std::to_string(i + 1) + ", " + p.PaymentModeName + ").");
        sum += p.Amount;
    }
    // The tolerance covers the whole sum and does not grow with the number of payments: three of
    // 33.33 against a total of 100.00 are 0.01 short and are refused.
    if (ExceedsTolerance(std::fabs(sum - in.Total))) {
        // snprintf cuts the text to the buffer and still terminates it, so an enormous amount
        // shortens the message instead of overrunning the array.
        char text[160];
        std::snprintf(text, sizeof text,
                      "Suma platilor (%.2f) nu corespunde cu totalul bonului (%.2f).", sum,
                      in.Total);
        throw ESalesReceiptRefused(text);
    }
}

// Writes the sales_receipts row and returns its id. The one time passed in fills both created_at
// and updated_at, so a receipt not touched since has the two equal.
int32_t InsertHeader(TSqliteConnection& c, const TSalesReceiptInput& in, const std::string& now) {
    auto st = c.Prepare(
        "INSERT INTO sales_receipts (uuid, client_key, username, sale_module, order_nr, pos_nr, "
        "store_nr, payment_mode_id, payment_mode_name, emite_bon_fiscal, total, fiscal_status, "
        "fiscal_job_id, fiscal_slip_number, fiscal_error, buyer_cui, buyer_denumire, "
        "id_casa_marcat, fiscal_skipped_by_operator, created_at, updated_at) VALUES (:uuid, :ckey, "
        ":user, :module, :ordernr, :pos, :store, :pmid, :pmname, :fiscal, :total, :fstatus, :fjob, "
        ":fslip, :ferr, :cui, :den, :casa, :skipped, :now, :now)");
    // The uuid is generated here and not taken from the input. A repeated sale is recognised by
    // its client key or order number, so a re-sent copy does not need to carry the same uuid.
    st.Bind(":uuid", SalesRandomCode(15))
        .Bind(":ckey", in.ClientKey)
        .Bind(":user", in.Username)
        .Bind(":module", in.SaleModule)
        .Bind(":ordernr", in.OrderNr)
        .Bind(":pos", in.PosNr)
        .Bind(":store", in.StoreNr)
        .Bind(":pmid", in.PaymentModeID)
        .Bind(":pmname", in.PaymentModeName)
        .Bind(":fiscal", in.EmiteBonFiscal)
        .Bind(":total", in.Total)
        .Bind(":fstatus", in.FiscalStatus)
        .Bind(":fjob", in.FiscalJobID)
        .Bind(":fslip", in.FiscalSlipNumber)
        .Bind(":ferr", in.FiscalError)
        .Bind(":cui", in.BuyerCUI)
        .Bind(":den", in.BuyerDenumire)
        .Bind(":casa", in.IdCasaMarcat)
        .Bind(":skipped", in.FiscalSkippedByOperator)
        .Bind(":now", now);
    st.Execute();
    // Read before anything else is inserted on this connection, since the child rows of the
    // receipt are tied to this id.
    return NewRowId(c);
}

// The column list, the parameter list and the bound values come from one map, which keeps them in
// step when a field is added there. receipt_id is not part of the input line, so it is named and
// bound separately.
void InsertLines(TSqliteConnection& c, int32_t receiptId, const TSalesReceiptInput& in) {
    if (in.Lines.empty()) return;
    auto st =
        c.Prepare("INSERT INTO sales_receipt_lines (receipt_id, " + kReceiptLineInputMap.Columns() +
                  ") VALUES (:receipt_id, " + kReceiptLineInputMap.Params() + ")");
    for (const auto& l : in.Lines) {
        // SQLite does not accept new bindings on a statement that has run until it is reset.
        st.Reset();
        st.Bind(":receipt_id", receiptId);
        kReceiptLineInputMap.Bind(st, l);
        st.Execute();
    }
}

// Runs the statement prepared by InsertPayments once more with new values; the parameter names
// here must match those in that SQL text.
void InsertPayment(TSqliteStatement& st, int32_t receiptId, int32_t modeId,
                   const std::string& modeName, double amount, double tendered, double change,
                   int ord) {
    st.Reset();
    st.Bind(":rid", receiptId)
        .Bind(":pmid", modeId)
        .Bind(":pmname", modeName)
        .Bind(":amount", amount)
        .Bind(":tendered", tendered)
        .Bind(":change", change)
        .Bind(":ord", ord);
    st.Execute();
}

void InsertPayments(TSqliteConnection& c, int32_t receiptId, const TSalesReceiptInput& in) {
    auto ins = c.Prepare(
        "INSERT INTO sales_receipt_payments (receipt_id, payment_mode_id, payment_mode_name, "
        "amount, tendered_amount, change_given, ord) VALUES (:rid, :pmid, :pmname, :amount, "
        ":tendered, :change, :ord)");
    // The total counts as paid exactly: tendered equals the total and change is 0. The payment
    // mode is not looked up on this path, so the cash rules below do not apply to it.
    if (in.Payments.empty()) {
        InsertPayment(ins, receiptId, in.PaymentModeID, in.PaymentModeName, in.Total, in.Total, 0,
                      0);
        return;
    }
    // Prepared once and reused for each payment. The kind of payment comes from the database, not
    // from the name the till sent.
    auto kind = c.Prepare("SELECT tip_plata FROM payment_modes WHERE id = :id");
    const size_t n = in.Payments.size();
    for (size_t i = 0; i < n; ++i) {
        const auto& p = in.Payments[i];
        kind.Reset();
        kind.Bind(":id", p.PaymentModeID);
        // A mode id with no row gives an empty text and so counts as not cash: it may stand at any
        // position but may not give change.
        const std::string tipPlata = kind.Step() ? kind.Text(0) : std::string();
        // Ends the read before the insert below runs. The text has already been copied into
        // tipPlata, so nothing refers to the row any more.
        kind.Reset();
        const bool cash = SameIgnoringCase(tipPlata, "cash");
        // With 80.00 allocated and 100.00 tendered the change is 20.00. It can lie slightly below
        // zero, because CheckPayments lets the tendered amount fall short by the tolerance.
        const double change = p.TenderedAmount - p.Amount;
        // Compared with the tolerance and not with zero, so a card payment whose two amounts
        // differ by rounding alone is not refused as giving change.
        if (ExceedsTolerance(change) && !cash)
            throw ESalesReceiptRefused(
                "Doar numerarul poate primi o suma mai mare decat cea alocata (rest) - transa " +
                std::to_string(i + 1) + ", " + p.PaymentModeName + ".");
        // Of three payments, cash may be only the third, which also means that a receipt holds at
        // most one cash payment. Earlier payments may already be inserted when this throws; the
        // caller's uncommitted transaction discards them.
        if (cash && i + 1 < n)
            throw ESalesReceiptRefused("Numerarul trebuie sa fie ULTIMA metoda de plata din bon.");
        // The stored position counts from 0, while the refusal texts above count from 1.
        // GetReceiptPayments sorts by this position.
        InsertPayment(ins, receiptId, p.PaymentModeID, p.PaymentModeName, p.Amount,
                      p.TenderedAmount, change, static_cast<int>(i));
    }
}

// Stores the card attempts as given, without comparing them with the payments. They receive the
// same time as the header, as InsertReceipt passes one value to both.
void InsertCardTransactions(TSqliteConnection& c, int32_t receiptId, const TSalesReceiptInput& in,
                            const std::string& now) {
    if (in.CardTransactions.empty()) return;
    auto st = c.Prepare("INSERT INTO sales_receipt_card_tx (receipt_id, created_at, " +
                        kCardTxInputMap.Columns() + ") VALUES (:receipt_id, :now, " +
                        kCardTxInputMap.Params() + ")");
    for (const auto& t : in.CardTransactions) {
        st.Reset();
        st.Bind(":receipt_id", receiptId).Bind(":now", now);
        kCardTxInputMap.Bind(st, t);
        st.Execute();
    }
}

// Runs a receipt query on the given connection; every row is one receipt.
std::vector<TSalesReceipt> ReadReceipts(
    TSqliteConnection& c, const std::string& whereAndOrder,
    const std::vector<std::pair<std::string, std::string>>& textParams,
    const std::vector<std::pair<std::string, int64_t>>& intParams) {
    // The condition is joined into the SQL as it stands, so callers pass fixed text and hand over
    // values through the parameter lists.
    auto st =
        c.Prepare("SELECT " + kReceiptMap.Columns() + " FROM sales_receipts " + whereAndOrder);
    // Two lists, so that texts are bound as texts and numbers as integers.
    for (const auto& [name, value] : textParams) st.Bind(name, value);
    for (const auto& [name, value] : intParams) st.Bind(name, value);
    std::vector<TSalesReceipt> out;
    while (st.Step()) out.push_back(SalesReceiptFromRow(st));
    return out;
}

// The same on a pooled connection.
std::vector<TSalesReceipt> ReadReceipts(
    const std::string& whereAndOrder,
    const std::vector<std::pair<std::string, std::string>>& textParams,
    const std::vector<std::pair<std::string, int64_t>>& intParams) {
    // The rows are copied into the returned vector before the connection goes out of scope, so the
    // result does not depend on it.
    auto conn = TSalesDb::NewPooledConnection();
    return ReadReceipts(*conn, whereAndOrder, textParams, intParams);
}

// Takes the vector by value so that the first row can be moved out. Rows from ReadReceipts have
// Found set; the default record returned for an empty list does not, and callers test that field.
TSalesReceipt FirstOrNotFound(std::vector<TSalesReceipt> rows) {
    if (rows.empty()) return TSalesReceipt{};
    return std::move(rows.front());
}

// TryGetReceiptByClientKey on the given connection, for a key not blank.
TSalesReceipt ReceiptByClientKey(TSqliteConnection& c, const std::string& AClientKey) {
    // The key's index covers non-empty keys only; SQLite uses such an index
    // only when the query states the index's condition itself. Without it
    // every sale would read the whole receipts table.
    return FirstOrNotFound(
        ReadReceipts(c, "WHERE client_key = :key AND client_key <> '' ORDER BY id LIMIT 1",
                     {{":key", AClientKey}}, {}));
}

// TryGetRecentReceiptByOrderNr on the given connection, for a number above 0.
TSalesReceipt RecentReceiptByOrderNr(TSqliteConnection& c, int32_t AOrderNr,
                                     const std::string& AIdCasaMarcat,
                                     const std::string& ASaleModule, int32_t AMinutesBack) {
    // Compared with created_at as text, so both must share a layout in which text order is time
    // order. As an example of the query below, let the restart id be 500 and the module's counter
    // stand at 12. Receipt 480 with number 30 still matches, since 30 is above the counter.
    // Receipt 480 with number 7 matches only if another till has stored a receipt above id 500
    // with number 7. Receipt 510 matches either way. A missing setting counts as 0.
    const std::string since = FormatDateTime(TClock::Now() - std::chrono::minutes(AMinutesBack));
    // A receipt written before the last restart of the numbering is passed
    // over only when its number may have come back to its own till: the
    // number was handed out again since (the module's counter reached it)
    // and no other till has stored a sale with it since. Until then it is
    // still the one sale of this till that holds the number, so a till
    // re-sending it across a closure (its own or another's) is recognised.
    // Numbers are handed out per module, not per till: only the sales stored
    // since tell which till a number went to.
    return FirstOrNotFound(ReadReceipts(
        c,
        "WHERE order_nr = :nr AND id_casa_marcat = :casa AND sale_module = :module AND "
        "created_at >= :since AND (id > COALESCE((SELECT CAST(value AS INTEGER) FROM "
        "sales_settings WHERE key = :restartKey), 0) OR order_nr > COALESCE((SELECT "
        "CAST(value AS INTEGER) FROM sales_settings WHERE key = :counterKey), 0) OR EXISTS "
        "(SELECT 1 FROM sales_receipts o WHERE o.order_nr = :nr AND o.sale_module = :module AND "
        "o.id_casa_marcat <> :casa AND o.id > COALESCE((SELECT CAST(value AS INTEGER) FROM "
        "sales_settings WHERE key = :restartKey), 0))) "
        "ORDER BY id DESC LIMIT 1",
        {{":casa", AIdCasaMarcat},
         {":module", ASaleModule},
         {":since", since},
         {":restartKey", kOrderNrRestartReceiptIdKey},
         {":counterKey", "order_nr_" + ASaleModule}},
        {{":nr", AOrderNr}}));
}

// Shared by the save and by LogReceiptOperation. The caller supplies the time, so history saved
// with a receipt carries the receipt's own creation time.
void InsertHistoryRow(TSqliteConnection& c, int32_t receiptId, const TReceiptHistoryRow& row,
                      const std::string& now) {
    auto st = c.Prepare(
        "INSERT INTO sales_receipt_ops (receipt_id, username, action, details, created_at) "
        "VALUES (:rid, :user, :action, :details, :now)");
    st.Bind(":rid", receiptId)
        .Bind(":user", row.Username)
        .Bind(":action", row.Action)
        .Bind(":details", row.Details)
        .Bind(":now", now);
    st.Execute();
}

// Header, lines, payments, card attempts and history of a receipt, inside the
// caller's transaction; the new receipt's id.
int32_t InsertReceipt(TSqliteConnection& c, const TSalesReceiptInput& in,
                      const std::vector<TReceiptHistoryRow>& history) {
    // Taken once, so the header, card attempts and history rows carry an identical time even if
    // the save crosses a second.
    const std::string now = SalesNowText();
    const int32_t id = InsertHeader(c, in, now);
    InsertLines(c, id, in);
    InsertPayments(c, id, in);
    InsertCardTransactions(c, id, in, now);
    // Inserted in the order given, which GetReceiptOperations keeps by sorting on id.
    for (const auto& row : history) InsertHistoryRow(c, id, row, now);
    return id;
}

}  // namespace

TSalesReceipt SalesReceiptFromRow(const TSqliteStatement& st) {
    TSalesReceipt r = kReceiptMap.ReadNamed(st);
    // Marks that a row was really read, which is what tells this record from the default one
    // returned for a missing receipt.
    r.Found = true;
    return r;
}

int32_t TSalesStoreReceipts::CreateReceipt(const TSalesReceiptInput& AInput,
                                           const std::vector<TReceiptHistoryRow>& AHistory) {
    // Stands outside the try block, so its refusals keep their bare text, and the write section is
    // not entered for a receipt that fails here.
    CheckPayments(AInput);
    try {
        // Declared before the transaction, so it is destroyed after it: the transaction is
        // finished by the time the section is left, on success and on an exception alike.
        TSalesWriteSection section;
        TSqliteConnection& c = section.Conn();
        TSqliteTransaction tx(c);
        const int32_t id = InsertReceipt(c, AInput, AHistory);
        // An exception before this point destroys the transaction uncommitted, which is what makes
        // the prefix's promise that nothing was applied true.
        tx.Commit();
        return id;
    } catch (const ESalesReceiptRefused& e) {
        // This handler must come before the general one, because the refusal type is itself a
        // std::exception. Rethrowing the same type lets callers still tell a refusal from a
        // database failure.
        throw ESalesReceiptRefused(std::string(kSaveFailure) + e.what());
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(kSaveFailure) + e.what());
    }
}

TReceiptSaveResult TSalesStoreReceipts::CreateReceiptUnlessStored(
    const TSalesReceiptInput& AInput, int32_t AMinutesBack,
    const std::vector<TReceiptHistoryRow>& AHistory) {
    // An earlier copy is looked for before the payments are judged, as a
    // copy already stored is answered whatever this one says.
    bool paymentsChecked = false;
    // The flag above tells the two sources of a refusal apart in the handler: CheckPayments before
    // it is set, InsertPayments after.
    try {
        TSalesWriteSection section;
        TSqliteConnection& c = section.Conn();
        // BEGIN IMMEDIATE: no other connection, of this process or another,
        // can store a copy between the look-ups and the insert.
        TSqliteTransaction tx(c);
        TSalesReceipt stored;
        // The client key is tried first; the order number, which restarts, is a fallback. A blank
        // key is skipped, so sales sent without one are not taken for copies of each other.
        if (!IsBlank(AInput.ClientKey, kAnySpace)) stored = ReceiptByClientKey(c, AInput.ClientKey);
        // An order number of 0 or less means there is none to compare. With a blank key as well,
        // the sale is stored without any look-up.
        if (!stored.Found && AInput.OrderNr > 0)
            stored = RecentReceiptByOrderNr(c, AInput.OrderNr, AInput.IdCasaMarcat,
                                            AInput.SaleModule, AMinutesBack);
        // Returns without a commit; nothing has been written at this point. AInput and AHistory
        // are ignored, and the id is that of the earlier receipt.
        if (stored.Found) return {stored.ID, true};
        CheckPayments(AInput);
        // From here on a refusal comes from the insert steps and is given the prefix, as in
        // CreateReceipt.
        paymentsChecked = true;
        const int32_t id = InsertReceipt(c, AInput, AHistory);
        tx.Commit();
        return {id, false};
    } catch (const ESalesReceiptRefused& e) {
        // A refusal by CheckPayments goes on unchanged, so both save functions report it with the
        // same bare text.
        if (!paymentsChecked) throw;
        throw ESalesReceiptRefused(std::string(kSaveFailure) + e.what());
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(kSaveFailure) + e.what());
    }
}

// Overwrites the slip number and the error along with the status, so an empty argument erases the
// earlier value. created_at stays as it was, which keeps the time window of the order number
// look-up unaffected. An id without a row changes nothing and raises no error.
void TSalesStoreReceipts::UpdateReceiptFiscalStatus(int32_t AReceiptID, const std::string& AStatus,
                                                    const std::string& ASlipNumber,
                                                    const std::string& AError) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "UPDATE sales_receipts SET fiscal_status = :status, fiscal_slip_number = :slip, "
        "fiscal_error = :err, updated_at = :now WHERE id = :id");
    st.Bind(":status", AStatus)
        .Bind(":slip", ASlipNumber)
        .Bind(":err", AError)
        .Bind(":now", SalesNowText())
        .Bind(":id", AReceiptID);
    st.Execute();
}

void TSalesStoreReceipts::UpdateReceiptFiscalStatusEx(
    int32_t AReceiptID, const std::string& AStatus, const std::string& ASlipNumber,
    const std::string& AError, const std::string& AJobID, bool AClearSkipped) {
    std::string sql =
        "UPDATE sales_receipts SET fiscal_status = :status, fiscal_slip_number = :slip, "
        "fiscal_error = :err, updated_at = :now";
    // A blank job id leaves the column out of the statement, so the job id stored earlier
    // survives. The slip number and error have no such exception and are overwritten.
    const bool withJob = !IsBlank(AJobID, kAnySpace);
    if (withJob) sql += ", fiscal_job_id = :job";
    // The operator's mark can be cleared here but not set; passing false leaves it as it is.
    if (AClearSkipped) sql += ", fiscal_skipped_by_operator = 0";
    sql += " WHERE id = :id";
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(sql);
    st.Bind(":status", AStatus)
        .Bind(":slip", ASlipNumber)
        .Bind(":err", AError)
        .Bind(":now", SalesNowText())
        .Bind(":id", AReceiptID);
    // The :job parameter exists in the SQL text only under this same condition, so the two tests
    // have to stay together.
    if (withJob) st.Bind(":job", AJobID);
    st.Execute();
}

// Drops only the tie to the closure: the fiscal status, slip number and error of the receipt stay.
void TSalesStoreReceipts::ClearReceiptFiscalClosure(int32_t AReceiptID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "UPDATE sales_receipts SET fiscal_closure_id = NULL, updated_at = :now WHERE id = :id");
    st.Bind(":now", SalesNowText()).Bind(":id", AReceiptID);
    st.Execute();
}

TSalesReceipt TSalesStoreReceipts::TryGetReceiptByID(int32_t AID) {
    return FirstOrNotFound(ReadReceipts("WHERE id = :id", {}, {{":id", AID}}));
}

TSalesReceipt TSalesStoreReceipts::TryGetReceiptByClientKey(const std::string& AClientKey) {
    // Answered before a connection is taken from the pool. The trimming serves this test alone;
    // the key is looked up exactly as it was passed.
    if (IsBlank(AClientKey, kAnySpace)) return TSalesReceipt{};
    auto conn = TSalesDb::NewPooledConnection();
    return ReceiptByClientKey(*conn, AClientKey);
}

// Returns the smallest key in the range, not the newest receipt: between "A-10" and "A-20", keys
// "A-12" and "A-15" give the receipt of "A-12".
TSalesReceipt TSalesStoreReceipts::TryGetReceiptByClientKeyBetween(const std::string& AFrom,
                                                                   const std::string& ATo) {
    // Stated with the key index's own condition, as above.
    return FirstOrNotFound(ReadReceipts(
        "WHERE client_key BETWEEN :from AND :to AND client_key <> '' ORDER BY client_key LIMIT 1",
        {{":from", AFrom}, {":to", ATo}}, {}));
}

TSalesReceipt TSalesStoreReceipts::TryGetRecentReceiptByOrderNr(int32_t AOrderNr,
                                                                const std::string& AIdCasaMarcat,
                                                                const std::string& ASaleModule,
                                                                int32_t AMinutesBack) {
    // The shared query expects a positive number. CreateReceiptUnlessStored makes the same test
    // itself before calling it.
    if (AOrderNr <= 0) return TSalesReceipt{};
    auto conn = TSalesDb::NewPooledConnection();
    return RecentReceiptByOrderNr(*conn, AOrderNr, AIdCasaMarcat, ASaleModule, AMinutesBack);
}

std::vector<TSalesReceipt> TSalesStoreReceipts::GetPendingReceiptsForUser(
    const std::string& AUsername) {
    // The status is matched against this exact text, so a caller that stores another wording for a
    // waiting receipt keeps it out of this list.
    return ReadReceipts("WHERE fiscal_status = 'pending' AND username = :user ORDER BY id",
                        {{":user", AUsername}}, {});
}

// Sorting by id returns the lines in the order they were inserted, which is their order in the
// sale. An unknown receipt gives an empty list, the same as one without lines.
std::vector<TSalesReceiptLine> TSalesStoreReceipts::GetReceiptLines(int32_t AReceiptID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("SELECT " + kReceiptLineMap.Columns() +
                            " FROM sales_receipt_lines WHERE receipt_id = :rid ORDER BY id");
    st.Bind(":rid", AReceiptID);
    std::vector<TSalesReceiptLine> out;
    while (st.Step()) out.push_back(kReceiptLineMap.Read(st));
    return out;
}

std::vector<TSalesReceiptPayment> TSalesStoreReceipts::GetReceiptPayments(int32_t AReceiptID) {
    auto conn = TSalesDb::NewPooledConnection();
    // Sorted by the stored position, so a cash payment comes last as it did at the sale; the id
    // settles equal positions.
    auto st =
        conn->Prepare("SELECT " + kReceiptPaymentMap.Columns() +
                      " FROM sales_receipt_payments WHERE receipt_id = :rid ORDER BY ord, id");
    st.Bind(":rid", AReceiptID);
    std::vector<TSalesReceiptPayment> out;
    while (st.Step()) out.push_back(kReceiptPaymentMap.Read(st));
    return out;
}

std::vector<TSalesReceiptCardTx> TSalesStoreReceipts::GetReceiptCardTransactions(
    int32_t AReceiptID) {
    auto conn = TSalesDb::NewPooledConnection();
    // Selects all columns, so the rows are read by column name and do not depend on the order of
    // columns in the table.
    auto st =
        conn->Prepare("SELECT * FROM sales_receipt_card_tx WHERE receipt_id = :rid ORDER BY id");
    st.Bind(":rid", AReceiptID);
    std::vector<TSalesReceiptCardTx> out;
    while (st.Step()) out.push_back(kReceiptCardTxMap.ReadNamed(st));
    return out;
}

void TSalesStoreReceipts::LogReceiptOperation(int32_t AReceiptID, const std::string& AUsername,
                                              const std::string& AAction,
                                              const std::string& ADetails) {
    auto conn = TSalesDb::NewPooledConnection();
    // Runs on its own connection with the current time, apart from the transaction that saved the
    // receipt, and leaves the receipt's updated_at alone.
    InsertHistoryRow(*conn, AReceiptID, {AUsername, AAction, ADetails}, SalesNowText());
}

std::vector<TSalesReceiptOp> TSalesStoreReceipts::GetReceiptOperations(int32_t AReceiptID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("SELECT " + kReceiptOpMap.Columns() +
                            " FROM sales_receipt_ops WHERE receipt_id = :rid ORDER BY id");
    st.Bind(":rid", AReceiptID);
    std::vector<TSalesReceiptOp> out;
    while (st.Step()) {
        TSalesReceiptOp op = kReceiptOpMap.Read(st);
        // Set by hand for a row that was read, as SalesReceiptFromRow does for headers.
        op.Found = true;
        out.push_back(std::move(op));
    }
    return out;
}

}  // namespace kv
