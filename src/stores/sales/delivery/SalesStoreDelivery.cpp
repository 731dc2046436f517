/*
 * Reads and writes the delivery side of the sales database: processors, their platform settings,
 * the journal of platform operations, and orders with their provisional lines. Column lists come
 * mostly from the record maps, and rows are read back through the same maps, so a column added to
 * a map reaches both its SQL and its record. An external order starts as receptionata and is later
 * taken as preluata, where other orders start; it then ends as finalizata or anulata. The order
 * number, provisional note and receipt are set by later calls, which find the order by its id.
 * Replacing an order's lines runs in a write section with a transaction, while the other methods
 * take a pooled connection.
 */
#include "stores/sales/delivery/SalesStoreDelivery.h"

#include <functional>
#include <string_view>

#include "platform/SecretBox.h"
#include "platform/Text.h"
#include "stores/sales/RefDataStore.h"
#include "stores/sales/SalesRows.h"
#include "stores/sales/SalesStoreSettings.h"
#include "stores/sqlite/SalesDb.h"

namespace kv {
namespace {

// Expects a row selected with this map's own Columns(). Found is set here because the map has no
// column for it; a default record, as returned when no row matches, keeps it false.
TDeliveryProcessor ProcessorFromRow(const TSqliteStatement& st) {
    TDeliveryProcessor p = kDeliveryProcessorMap.Read(st);
    p.Found = true;
    return p;
}

// A processor as the caller sets it, stamped now.
TDeliveryProcessor ProcessorToWrite(const std::string& ADenumire, const std::string& ACuloare,
                                    bool AActive, int32_t AOrd,
                                    const std::string& AIntegrationType) {
    // Both times get the same stamp. An update binds only the caller's fields and updated_at, so
    // the CreatedAt set here reaches the table on creation alone.
    TDeliveryProcessor p;
    p.Denumire = ADenumire;
    p.Culoare = ACuloare;
    p.Active = AActive;
    p.Ord = AOrd;
    p.IntegrationType = AIntegrationType;
    p.CreatedAt = p.UpdatedAt = SalesNowText();
    return p;
}

// The whole journal row, joined again from the parts that the JSON keeps apart. Reads use this
// map; the insert leaves out the id part.
constexpr auto kOperationMap = kGlovoOperationHeadMap + kGlovoOperationTailMap;

TGlovoOperationLog OperationFromRow(const TSqliteStatement& st) {
    TGlovoOperationLog o = kOperationMap.Read(st);
    o.Found = true;
    return o;
}

// The columns after the order's own, in the filtered lists.
constexpr int kOrderColumnCount = static_cast<int>(kDeliveryOrderMap.Fields.size());
// Zero-based position of prenota_total, counted from the parts that stand before it in
// kDeliveryOrderMap: 7 client columns, 2 for invoicing and 8 for state give 17. Moving a part
// across the prenota map there means changing this sum too, or the NULL test looks at another
// column.
constexpr int kPrenotaTotalColumn = static_cast<int>(kDeliveryOrderClientMap.Fields.size() +
                                                     kDeliveryOrderInvoicingMap.Fields.size() +
                                                     kDeliveryOrderStateMap.Fields.size());

// The order's columns must come first in the SELECT, in kDeliveryOrderMap's order, since the NULL
// test goes by position; further columns may follow them. HasPrenotaTotal keeps an unset total
// apart from a real total of 0, which PrenotaTotal alone can't show.
TDeliveryOrder OrderFromRow(const TSqliteStatement& st) {
    TDeliveryOrder o = kDeliveryOrderMap.Read(st);
    o.HasPrenotaTotal = !st.IsNull(kPrenotaTotalColumn);
    o.Found = true;
    return o;
}

// A single-row update by id with updated_at now.
void UpdateOrder(int32_t id, const std::string& setSql,
                 const std::function<void(TSqliteStatement&)>& bind = {}) {
    // setSql becomes part of the statement text, so it should carry column names and placeholders,
    // with the values going through bind. The names :now and :id belong to this helper and must
    // not be used in setSql. An id without a row changes nothing and isn't reported.
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("UPDATE delivery_orders SET " + setSql +
                            ", updated_at = :now WHERE id = :id");
    // An empty std::function tests false, which lets a caller whose setSql has no placeholders,
    // such as CancelDeliveryOrder, leave bind out.
    if (bind) bind(st);
    st.Bind(":now", SalesNowText()).Bind(":id", id);
    st.Execute();
}

}  // namespace

// --------------------------------------------------------------- processors

std::vector<TDeliveryProcessor> TSalesStoreDelivery::GetAllDeliveryProcessors(
    bool AIncludeInactive) {
    // Processors with the same ord are sorted by denumire, which keeps the list in a steady order
    // when several share a place.
    std::string sql = "SELECT " + kDeliveryProcessorMap.Columns() + " FROM delivery_processors";
    if (!AIncludeInactive) sql += " WHERE active = 1";
    sql += " ORDER BY ord ASC, denumire ASC";
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(sql);
    std::vector<TDeliveryProcessor> out;
    while (st.Step()) out.push_back(ProcessorFromRow(st));
    return out;
}

// Finds inactive processors as well, so an order that refers to a switched-off processor can still
// look it up. A missing id gives a default record with Found false.
TDeliveryProcessor TSalesStoreDelivery::TryGetDeliveryProcessorByID(int32_t AID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("SELECT " + kDeliveryProcessorMap.Columns() +
                            " FROM delivery_processors WHERE id = :id");
    st.Bind(":id", AID);
    if (!st.Step()) return TDeliveryProcessor{};
    return ProcessorFromRow(st);
}

// A new processor starts active. The id column is left out of the insert, so the table assigns it,
// and the new id is asked of the same connection that ran the insert.
int32_t TSalesStoreDelivery::CreateDeliveryProcessor(const std::string& ADenumire,
                                                     const std::string& ACuloare, int32_t AOrd,
                                                     const std::string& AIntegrationType) {
    const TDeliveryProcessor p =
        ProcessorToWrite(ADenumire, ACuloare, true, AOrd, AIntegrationType);
    constexpr auto kWrite =
        kDeliveryProcessorFieldsMap + kDeliveryProcessorCreatedMap + kDeliveryProcessorUpdatedMap;
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("INSERT INTO delivery_processors (" + kWrite.Columns() + ") VALUES (" +
                            kWrite.Params() + ")");
    kWrite.Bind(st, p);
    st.Execute();
    return NewRowId(*conn);
}

void TSalesStoreDelivery::UpdateDeliveryProcessor(int32_t AID, const std::string& ADenumire,
                                                  const std::string& ACuloare, bool AActive,
                                                  int32_t AOrd,
                                                  const std::string& AIntegrationType) {
    const TDeliveryProcessor p =
        ProcessorToWrite(ADenumire, ACuloare, AActive, AOrd, AIntegrationType);
    // created_at is left out on purpose: the record carries a fresh stamp in CreatedAt, and adding
    // that column here would overwrite the real creation time.
    constexpr auto kChange = kDeliveryProcessorFieldsMap + kDeliveryProcessorUpdatedMap;
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("UPDATE delivery_processors SET " + kChange.Assignments() +
                            " WHERE id = :id");
    kChange.Bind(st, p);
    st.Bind(":id", AID);
    st.Execute();
}

// Switches the processor off instead of removing its row, so ids stored in orders and journal
// entries keep their target. UpdateDeliveryProcessor with AActive true brings it back.
bool TSalesStoreDelivery::DeleteDeliveryProcessor(int32_t AID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "UPDATE delivery_processors SET active = 0, updated_at = :now WHERE id = :id");
    st.Bind(":now", SalesNowText()).Bind(":id", AID);
    st.Execute();
    return true;
}

// ------------------------------------------------------------ platform data

TGlovoConfig TSalesStoreDelivery::TryGetGlovoConfig(int32_t AProcessorID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("SELECT " + kGlovoConfigMap.Columns() +
                            " FROM delivery_glovo_config WHERE processor_id = :pid");
    st.Bind(":pid", AProcessorID);
    // With no stored row the result still carries the processor's id, with the other fields at
    // their defaults. Callers should test Found, not ProcessorID.
    if (!st.Step()) {
        TGlovoConfig none;
        none.ProcessorID = AProcessorID;
        return none;
    }
    // At this point ApiKey holds the column's stored form, and it has to be opened before the
    // record is handed out.
    TGlovoConfig c = kGlovoConfigMap.Read(st);
    // Sealed values open with the machine key; a clear one comes back as it
    // is; one that does not open reads as empty.
    std::string key;
    // Found becomes true even when the key could not be opened, so a found record with an empty
    // ApiKey means the settings exist but there is no usable key.
    c.ApiKey = TSecretBox::Open(c.ApiKey, key) ? key : std::string();
    c.Found = true;
    return c;
}

void TSalesStoreDelivery::SaveGlovoConfig(
    int32_t AProcessorID, const std::string& AStoreEnvironment, const std::string& AStoreID,
    const std::string& APartnerName, const std::string& AApiKey, const std::string& AImageBaseUrl,
    const std::string& ABaseUrlOverride, const std::string& AUploadPathOverride,
    const std::string& AValidatePathOverride, const std::string& AStatusCheckPathOverride,
    const std::string& AProductUpdatePathOverride) {
    TGlovoConfig c;
    c.ProcessorID = AProcessorID;
    c.StoreEnvironment = AStoreEnvironment;
    c.StoreID = AStoreID;
    c.PartnerName = APartnerName;
    // The key is sealed before it reaches the map, so the bound record holds the stored form.
    // api_key is among the columns a second save replaces; a caller that changes only another
    // setting must pass the current key again.
    c.ApiKey = TSecretBox::Seal(AApiKey);
    c.ImageBaseUrl = AImageBaseUrl;
    c.BaseUrlOverride = ABaseUrlOverride;
    c.UploadPathOverride = AUploadPathOverride;
    c.ValidatePathOverride = AValidatePathOverride;
    c.StatusCheckPathOverride = AStatusCheckPathOverride;
    c.ProductUpdatePathOverride = AProductUpdatePathOverride;
    c.UpdatedAt = SalesNowText();
    // One row per processor: a second save replaces every column but the key.
    std::string update;
    // Builds the update list from the map, as in "store_environment = excluded.store_environment,
    // store_id = excluded.store_id". In SQLite, excluded names the row that the insert tried to
    // add, so the values bound once serve both the insert and the update. processor_id is skipped
    // because it is the conflict key and already equal.
    for (const auto& f : kGlovoConfigMap.Fields) {
        if (std::string_view(f.Column) == "processor_id") continue;
        if (!update.empty()) update += ", ";
        update += std::string(f.Column) + " = excluded." + f.Column;
    }
    auto conn = TSalesDb::NewPooledConnection();
    // ON CONFLICT(processor_id) needs a primary key or unique index on that column; without one
    // SQLite refuses the statement.
    auto st = conn->Prepare("INSERT INTO delivery_glovo_config (" + kGlovoConfigMap.Columns() +
                            ") VALUES (" + kGlovoConfigMap.Params() +
                            ") ON CONFLICT(processor_id) DO UPDATE SET " + update);
    kGlovoConfigMap.Bind(st, c);
    st.Execute();
}

// Adds a journal entry and returns its id, which UpdateGlovoOperationStatus later takes to record
// the outcome of a check.
int32_t TSalesStoreDelivery::LogGlovoOperation(int32_t AProcessorID,
                                               const std::string& AOperationType,
                                               int32_t AProductID, const std::string& AProductName,
                                               const std::string& ATransactionID,
                                               const std::string& AInitialStatus,
                                               const std::string& AInitialMessage,
                                               const std::string& ACreatedBy) {
    TGlovoOperationLog o;
    o.ProcessorID = AProcessorID;
    o.OperationType = AOperationType;
    o.ProductID = AProductID;
    o.ProductName = AProductName;
    o.TransactionID = ATransactionID;
    // Only the status gets a fallback, so an entry never starts with an empty one; an empty
    // message is stored as given.
    o.LastStatus = AInitialStatus.empty() ? std::string("NECUNOSCUT") : AInitialStatus;
    o.LastMessage = AInitialMessage;
    o.CreatedBy = ACreatedBy;
    // The first check time equals the creation time, so an entry whose two times differ has been
    // updated since it was logged.
    o.LastCheckedAt = o.CreatedAt = SalesNowText();
    constexpr auto kWrite = kGlovoOperationProcessorMap + kGlovoOperationTailMap;
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("INSERT INTO glovo_operations_log (" + kWrite.Columns() + ") VALUES (" +
                            kWrite.Params() + ")");
    kWrite.Bind(st, o);
    st.Execute();
    return NewRowId(*conn);
}

void TSalesStoreDelivery::UpdateGlovoOperationStatus(int32_t AOperationID,
                                                     const std::string& AStatus,
                                                     const std::string& AMessage) {
    // Only the three status fields are filled, because the status map assigns just those columns.
    // What was sent, and by whom, stays as it was logged.
    TGlovoOperationLog o;
    o.LastStatus = AStatus;
    o.LastMessage = AMessage;
    o.LastCheckedAt = SalesNowText();
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("UPDATE glovo_operations_log SET " +
                            kGlovoOperationStatusMap.Assignments() + " WHERE id = :id");
    kGlovoOperationStatusMap.Bind(st, o);
    st.Bind(":id", AOperationID);
    st.Execute();
}

std::vector<TGlovoOperationLog> TSalesStoreDelivery::GetGlovoOperationsLog(int32_t AProcessorID,
                                                                           int32_t ALimit) {
    std::string sql = "SELECT " + kOperationMap.Columns() + " FROM glovo_operations_log";
    // An id of 0 or less means the journal of all processors. The placeholder exists only when
    // this condition is added, so the bind below repeats the same test.
    if (AProcessorID > 0) sql += " WHERE processor_id = :pid";
    // Newest entries come first, by id rather than by time, so entries with an equal stamp still
    // have a fixed order. SQLite takes a negative limit as no limit, and 0 returns nothing.
    sql += " ORDER BY id DESC LIMIT :limit";
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(sql);
    if (AProcessorID > 0) st.Bind(":pid", AProcessorID);
    st.Bind(":limit", ALimit);
    std::vector<TGlovoOperationLog> out;
    while (st.Step()) out.push_back(OperationFromRow(st));
    return out;
}

TGlovoOperationLog TSalesStoreDelivery::TryGetGlovoOperationByID(int32_t AOperationID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("SELECT " + kOperationMap.Columns() +
                            " FROM glovo_operations_log WHERE id = :id");
    st.Bind(":id", AOperationID);
    if (!st.Step()) return TGlovoOperationLog{};
    return OperationFromRow(st);
}

// Goes by the entry's type alone: one logged menu_upload is enough, whatever its last_status says.
bool TSalesStoreDelivery::HasGlovoMenuBeenUploaded(int32_t AProcessorID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "SELECT COUNT(*) FROM glovo_operations_log WHERE processor_id = :pid AND operation_type "
        "= 'menu_upload'");
    st.Bind(":pid", AProcessorID);
    return st.Step() && st.Int64(0) > 0;
}

// ------------------------------------------------------------------- orders

std::vector<TDeliveryOrder> TSalesStoreDelivery::GetActiveDeliveryOrders() {
    auto conn = TSalesDb::NewPooledConnection();
    // Oldest orders come first. This query doesn't join the receipt or sum the lines, so
    // ReceiptFiscalStatus, ReceiptTotal, LinesTotal and ReceiptEmiteBonFiscal stay at their
    // defaults here.
    auto st = conn->Prepare("SELECT " + kDeliveryOrderMap.Columns("o.") +
                            " FROM delivery_orders o WHERE o.status NOT IN ('finalizata', "
                            "'anulata') ORDER BY o.created_at ASC");
    std::vector<TDeliveryOrder> out;
    while (st.Step()) out.push_back(OrderFromRow(st));
    return out;
}

std::vector<TDeliveryOrder> TSalesStoreDelivery::GetDeliveryOrdersByFilter(
    const std::string& AFilter) {
    // The filter's case doesn't matter. Its text only chooses among the fixed conditions below and
    // never enters the SQL.
    const std::string filter = LowerAscii(AFilter);
    std::string where;
    // "toate" leaves out finalized orders whose receipt already belongs to a fiscal closure, and
    // "livrate" shows finalized ones not yet in a closure. Through the left join, an order without
    // a matching receipt has a NULL closure, so once finalized it counts under both. An empty or
    // unknown filter gives the open orders, as GetActiveDeliveryOrders does.
    if (filter == "toate")
        where = "NOT (o.status = 'finalizata' AND r.fiscal_closure_id IS NOT NULL)";
    else if (filter == "receptionata")
        where = "o.status = 'receptionata'";
    else if (filter == "preluate")
        where = "o.status = 'preluata'";
    else if (filter == "livrate")
        where = "o.status = 'finalizata' AND r.fiscal_closure_id IS NULL";
    else if (filter == "anulate")
        where = "o.status = 'anulata'";
    else
        where = "o.status NOT IN ('finalizata', 'anulata')";
    auto conn = TSalesDb::NewPooledConnection();
    // The four extra columns must stay in this order after the order's own, as the loop reads them
    // by position. The lines' total takes the discount once per line, not per unit: quantity 2 at
    // 10 with a discount of 3 adds 17. COALESCE turns the NULL of a missing receipt, or of a sum
    // over no lines, into an empty text or 0.
    auto st = conn->Prepare(
        "SELECT " + kDeliveryOrderMap.Columns("o.") +
        ", COALESCE(r.fiscal_status, ''), COALESCE(r.emite_bon_fiscal, 0), COALESCE(r.total, 0), "
        "COALESCE((SELECT SUM(l.quantity * l.unit_price - l.tier_discount_value) FROM "
        "delivery_order_lines l WHERE l.delivery_order_id = o.id), 0) FROM delivery_orders o "
        "LEFT JOIN sales_receipts r ON r.id = o.sales_receipt_id WHERE " +
        where + " ORDER BY o.created_at ASC");
    std::vector<TDeliveryOrder> out;
    while (st.Step()) {
        TDeliveryOrder o = OrderFromRow(st);
        // kDeliveryOrderMap has 22 columns, at positions 0 to 21, so the receipt's fiscal status
        // is at 22 and the lines' total at 25.
        o.ReceiptFiscalStatus = st.Text(kOrderColumnCount);
        o.ReceiptEmiteBonFiscal = st.Bool(kOrderColumnCount + 1);
        o.ReceiptTotal = st.Double(kOrderColumnCount + 2);
        o.LinesTotal = st.Double(kOrderColumnCount + 3);
        out.push_back(std::move(o));
    }
    return out;
}

TDeliveryOrder TSalesStoreDelivery::GetDeliveryOrderByID(int32_t AID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("SELECT " + kDeliveryOrderMap.Columns("o.") +
                            " FROM delivery_orders o WHERE o.id = :id");
    st.Bind(":id", AID);
    if (!st.Step()) return TDeliveryOrder{};
    return OrderFromRow(st);
}

int32_t TSalesStoreDelivery::CreateDeliveryOrder(const TDeliveryOrder& AInput) {
    // The store decides the state and leaves the number, the receipt and the
    // provisional note to the steps that set them.
    TDeliveryOrder o = AInput;
    // The type is compared without regard to case but stored as the caller wrote it. An external
    // order waits as receptionata until MarkDeliveryOrderPreluata; the others count as taken from
    // the start.
    o.Status = LowerAscii(AInput.OrderType) == "external" ? "receptionata" : "preluata";
    o.SalesReceiptID = 0;
    // 0 marks an order without a number; EnsureDeliveryOrderNr looks for exactly this value before
    // it assigns one.
    o.OrderNr = 0;
    o.PrenotaEmisa = false;
    o.CreatedAt = o.UpdatedAt = SalesNowText();
    auto conn = TSalesDb::NewPooledConnection();
    // The write map has no prenota_total, so a total in the caller's record isn't stored.
    auto st = conn->Prepare("INSERT INTO delivery_orders (" + kDeliveryOrderWriteMap.Columns() +
                            ") VALUES (" + kDeliveryOrderWriteMap.Params() + ")");
    kDeliveryOrderWriteMap.Bind(st, o);
    st.Execute();
    return NewRowId(*conn);
}

void TSalesStoreDelivery::UpdateDeliveryOrderClient(int32_t AID, int32_t AClientID,
                                                    const std::string& AClientName,
                                                    const std::string& AClientPhone,
                                                    int32_t AClientAddressID,
                                                    const std::string& AClientAddressText) {
    // Just the customer fields are filled, matching the columns that the customer map assigns, so
    // the defaults in the rest of the record don't reach the row. The five columns are replaced
    // together: a caller changing only the phone must pass the other four again. The invoicing
    // columns keep their values.
    TDeliveryOrder changed;
    changed.ClientID = AClientID;
    changed.ClientName = AClientName;
    changed.ClientPhone = AClientPhone;
    changed.ClientAddressID = AClientAddressID;
    changed.ClientAddressText = AClientAddressText;
    UpdateOrder(AID, kDeliveryOrderCustomerMap.Assignments(),
                [&](TSqliteStatement& st) { kDeliveryOrderCustomerMap.Bind(st, changed); });
}

// Sets the flag and the total in one statement, so a reader doesn't see one without the other.
// Afterwards HasPrenotaTotal reads true even for a total of 0, and a later call replaces the
// total.
void TSalesStoreDelivery::MarkDeliveryOrderPrenotaEmisa(int32_t AID, double ATotal) {
    UpdateOrder(AID, "prenota_emisa = 1, prenota_total = :total",
                [&](TSqliteStatement& st) { st.Bind(":total", ATotal); });
}

void TSalesStoreDelivery::SetDeliveryOrderIntendedPaymentMode(int32_t AID, int32_t AModeID) {
    UpdateOrder(AID, "intended_payment_mode_id = :mode",
                [&](TSqliteStatement& st) { st.Bind(":mode", AModeID); });
}

// Returns the order's number, drawing one on the first call; later calls return the same number. 0
// means the order doesn't exist.
int32_t TSalesStoreDelivery::EnsureDeliveryOrderNr(int32_t AID) {
    // Reads the number on a connection of its own, which goes out of scope before the next step.
    // The flag tells a missing order from one that still has number 0.
    auto readNr = [&](bool& exists) {
        auto conn = TSalesDb::NewPooledConnection();
        auto st = conn->Prepare("SELECT order_nr FROM delivery_orders WHERE id = :id");
        st.Bind(":id", AID);
        exists = st.Step();
        return exists ? st.Int(0) : 0;
    };
    bool exists = false;
    const int32_t current = readNr(exists);
    if (!exists) return 0;
    if (current != 0) return current;
    // Drawn only after the check above, so asking again for a numbered order doesn't use up
    // another number.
    const auto next = static_cast<int32_t>(TSalesStoreSettings::NextOrderNr("delivery"));
    {
        auto conn = TSalesDb::NewPooledConnection();
        // Only an order still without a number takes it: of two callers at
        // once, one wins and the other reads the winner's number.
        auto st = conn->Prepare(
            "UPDATE delivery_orders SET order_nr = :nr, updated_at = :now WHERE id = :id AND "
            "order_nr = 0");
        st.Bind(":nr", next).Bind(":now", SalesNowText()).Bind(":id", AID);
        // Execute gives the count of changed rows, which decides the race. Say two callers both
        // read 0 and draw 7 and 8: the first update stores 7, the second finds order_nr no longer
        // 0 and changes no row, so its 8 is dropped and it goes on to read 7.
        if (st.Execute() > 0) return next;
    }
    // Reads from the table again, since the stored number is the other caller's; if the order has
    // been removed meanwhile, the result is 0.
    return readNr(exists);
}

// The condition on the status lets only a received order move on, so a late call can't reopen a
// finalized or cancelled one. UpdateOrder filters by id alone, which is why the statement is
// written out here.
bool TSalesStoreDelivery::MarkDeliveryOrderPreluata(int32_t AID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "UPDATE delivery_orders SET status = 'preluata', updated_at = :now WHERE id = :id AND "
        "status = 'receptionata'");
    st.Bind(":now", SalesNowText()).Bind(":id", AID);
    st.Execute();
    return true;
}

bool TSalesStoreDelivery::CancelDeliveryOrder(int32_t AID) {
    // The provisional lines stay in place, so a cancelled order still shows its contents and
    // LinesTotal, unlike a finalized one.
    UpdateOrder(AID, "status = 'anulata'");
    return true;
}

bool TSalesStoreDelivery::FinalizeDeliveryOrder(int32_t AID, int32_t ASalesReceiptID) {
    auto conn = TSalesDb::NewPooledConnection();
    {
        // Links the receipt that takes over from the provisional lines. The status and the link
        // change together, and the "livrate" filter then reaches the receipt's closure through
        // sales_receipt_id.
        auto st = conn->Prepare(
            "UPDATE delivery_orders SET status = 'finalizata', sales_receipt_id = :rid, "
            "updated_at = :now WHERE id = :id");
        st.Bind(":rid", ASalesReceiptID).Bind(":now", SalesNowText()).Bind(":id", AID);
        st.Execute();
    }
    // With the provisional lines gone, GetDeliveryOrderLines returns nothing for this order and
    // its LinesTotal reads 0; the filtered lists show its amount in ReceiptTotal.
    auto st = conn->Prepare("DELETE FROM delivery_order_lines WHERE delivery_order_id = :id");
    st.Bind(":id", AID);
    st.Execute();
    return true;
}

std::vector<TDeliveryOrderLine> TSalesStoreDelivery::GetDeliveryOrderLines(
    int32_t ADeliveryOrderID) {
    auto conn = TSalesDb::NewPooledConnection();
    // ord is the line's place in the list last saved; the id settles the order should two lines
    // share a place.
    auto st = conn->Prepare("SELECT " + kDeliveryLineMap.Columns() +
                            " FROM delivery_order_lines WHERE delivery_order_id = :id ORDER BY "
                            "ord ASC, id ASC");
    st.Bind(":id", ADeliveryOrderID);
    std::vector<TDeliveryOrderLine> out;
    while (st.Step()) out.push_back(kDeliveryLineMap.Read(st));
    return out;
}

// Replaces the order's lines as a whole: the old rows are deleted and the given ones inserted, so
// line ids don't survive a save, and an empty list leaves the order without lines. The order's own
// row, with its updated_at, isn't touched.
bool TSalesStoreDelivery::SaveDeliveryOrderLines(
    int32_t ADeliveryOrderID, const std::vector<TDeliveryOrderLineInput>& ALines) {
    TSalesWriteSection section;
    TSqliteConnection& conn = section.Conn();
    // Holds the delete and the inserts together, so other connections see either the old lines or
    // the full new set. It is declared after the section and so ends before it, while the
    // connection is still held.
    TSqliteTransaction tx(conn);
    const std::string now = SalesNowText();
    {
        auto st = conn.Prepare("DELETE FROM delivery_order_lines WHERE delivery_order_id = :id");
        st.Bind(":id", ADeliveryOrderID);
        st.Execute();
    }
    // The statement is prepared once and reused for each line. :now stands twice but is a single
    // parameter in SQLite, so one bind fills both times. The input map's columns and placeholders
    // must not repeat the four names written out here.
    auto st = conn.Prepare(
        "INSERT INTO delivery_order_lines (delivery_order_id, ord, created_at, updated_at, " +
        kDeliveryLineInputMap.Columns() + ") VALUES (:delivery_order_id, :ord, :now, :now, " +
        kDeliveryLineInputMap.Params() + ")");
    for (size_t i = 0; i < ALines.size(); ++i) {
        // SQLite refuses new values on a statement that has run and not been reset, so this has to
        // come before the binds.
        st.Reset();
        st.Bind(":delivery_order_id", ADeliveryOrderID)
            .Bind(":ord", static_cast<int>(i))
            .Bind(":now", now);
        kDeliveryLineInputMap.Bind(st, ALines[i]);
        st.Execute();
    }
    tx.Commit();
    return true;
}

// Joins street, locality and county into one line: "Str. Florilor 5", with ids for Cluj-Napoca and
// Cluj, gives "Str. Florilor 5, Cluj-Napoca, jud. Cluj". An id of 0 or less, or one not found in
// its list, leaves its part out.
std::string TSalesStoreDelivery::FormatFullAddressText(const std::string& AStreetAddress,
                                                       int32_t AJudetID, int32_t ALocalitateID) {
    std::string text = AStreetAddress;
    std::string locality, county;
    // The locality is searched only in the list fetched for AJudetID, so the two ids must belong
    // together for its name to appear.
    if (ALocalitateID > 0)
        for (const auto& [id, name] : TRefDataStore::GetLocalitatiByJudet(AJudetID))
            if (id == ALocalitateID) {
                locality = name;
                break;
            }
    if (AJudetID > 0)
        for (const auto& [id, name] : TRefDataStore::GetJudeteList())
            if (id == AJudetID) {
                county = name;
                break;
            }
    if (!locality.empty()) {
        // The comma is added only after text that isn't blank, so an address without a street
        // starts directly with the locality, as in "Cluj-Napoca, jud. Cluj".
        if (!IsBlank(text)) text += ", ";
        text += locality;
    }
    if (!county.empty()) {
        if (!IsBlank(text)) text += ", ";
        text += "jud. " + county;
    }
    return text;
}

}  // namespace kv
