// Delivery orders and delivery-platform data on a migrated temporary
// database: order numbers under concurrent callers, the state rules, the
// filtered lists, provisional lines, the platform settings with the API key
// kept sealed, and the operation journal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Paths.h"
#include "platform/SecretBox.h"
#include "stores/sales/SalesStore.h"
#include "stores/sqlite/SalesDb.h"
#include "support/SalesDbFixture.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

// Checks the delivery side of the sales store: orders move from received or taken over to
// finalized or cancelled, get a number on request, and hold provisional lines until they are
// finalized. The tests create orders through the store, drive them through its calls, and compare
// the records, the filtered lists or the raw table rows. Delivery processors, their platform
// settings and the operation journal are tested the same way. Refusals are provoked with a trigger
// or a bad value, to show that a failed save leaves the earlier rows in place.
class SalesDeliveryTest : public kvtest::TSalesDbFixture {
protected:
    // The secret box keeps a cache that outlives a single test, so it is emptied before the
    // fixture starts and again after it ends. Otherwise a test could work with what another one
    // left cached.
    void SetUp() override {
        TSecretBox::ResetCacheForTests();
        TSalesDbFixture::SetUp();
    }
    void TearDown() override {
        TSalesDbFixture::TearDown();
        TSecretBox::ResetCacheForTests();
    }

    // Creates an order of the given type and returns its id. When a time is given it is written by
    // SQL after the creation, so the tests can place orders at known moments.
    static int32_t Order(const std::string& type, const std::string& createdAt = "") {
        TDeliveryOrder in;
        in.OrderType = type;
        in.ClientName = "Client " + type;
        in.CreatedBy = "operator";
        in.Status = "finalizata";  // ignored by the store
        in.OrderNr = 55;           // ignored by the store
        const int32_t id = TSalesStore::CreateDeliveryOrder(in);
        if (!createdAt.empty())
            Exec("UPDATE delivery_orders SET created_at = '" + createdAt +
                 "' WHERE id = " + std::to_string(id));
        return id;
    }
    // The last argument is a discount on the whole line, not on each unit, as the total in the
    // provisional lines test shows.
    static TDeliveryOrderLineInput Line(const std::string& name, double qty, double price,
                                        double tier) {
        TDeliveryOrderLineInput l;
        l.ProductName = name;
        l.Quantity = qty;
        l.UnitPrice = price;
        l.TierDiscountValue = tier;
        l.VatClass = "A";
        return l;
    }
};

TEST_F(SalesDeliveryTest, ConcurrentCallersGiveAnOrderOneNumber) {
    // An unknown order gives 0, and the counter setting must still be absent, so a failed request
    // uses up no number.
    EXPECT_EQ(TSalesStore::EnsureDeliveryOrderNr(999), 0);
    EXPECT_EQ(TSalesStore::GetSetting("order_nr_delivery", "none"), "none");  // no number used

    // Every thread walks the same ten orders from the start, so the six of them compete for the
    // same order at about the same time.
    constexpr int kOrders = 10, kThreads = 6;
    std::vector<int32_t> orders;
    for (int i = 0; i < kOrders; ++i) orders.push_back(Order("pickup"));
    // Collects the distinct numbers returned for each order. One number in a set means that the
    // calls agreed.
    std::map<int32_t, std::set<int32_t>> seen;
    std::mutex lock;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int32_t id : orders) {
                // An exception that leaves a thread's function ends the whole process, so it is
                // turned into a test failure here.
                try {
                    const int32_t nr = TSalesStore::EnsureDeliveryOrderNr(id);
                    // Taken after the store call returns. Locking earlier would run the calls one
                    // by one, and the test would no longer check anything concurrent.
                    std::lock_guard g(lock);
                    seen[id].insert(nr);
                } catch (const std::exception& e) {
                    ADD_FAILURE() << e.what();
                }
            }
        });
    // The map is read below without the mutex, which is only correct once all threads have ended.
    for (auto& th : threads) th.join();
    std::set<int32_t> numbers;
    for (int32_t id : orders) {
        // An order whose calls all threw has an empty set, so this also stops the test before
        // begin() is dereferenced.
        ASSERT_EQ(seen[id].size(), 1u) << "order " << id;
        const int32_t nr = *seen[id].begin();
        EXPECT_GT(nr, 0);
        EXPECT_EQ(TSalesStore::GetDeliveryOrderByID(id).OrderNr, nr);
        numbers.insert(nr);
    }
    EXPECT_EQ(numbers.size(), static_cast<size_t>(kOrders));  // no two orders share one
    // A later call gives back the number already assigned and does not draw a new one.
    EXPECT_EQ(TSalesStore::EnsureDeliveryOrderNr(orders[0]), *seen[orders[0]].begin());
}

TEST_F(SalesDeliveryTest, StatesAndTheFilteredLists) {
    // The times are one second apart, in the order of creation, which gives the lists below a
    // definite sequence.
    const int32_t received = Order("EXTERNAL", "2024-05-10 10:00:01");
    const int32_t taken = Order("pickup", "2024-05-10 10:00:02");
    const int32_t soldOpen = Order("client", "2024-05-10 10:00:03");
    const int32_t soldClosed = Order("client", "2024-05-10 10:00:04");
    const int32_t cancelled = Order("external", "2024-05-10 10:00:05");
    const int32_t soldNoReceipt = Order("pickup", "2024-05-10 10:00:06");

    // The type decides the first state: "EXTERNAL", in whatever case, starts as receptionata,
    // while pickup starts as preluata. The order number stays 0 until it is asked for.
    EXPECT_EQ(TSalesStore::GetDeliveryOrderByID(received).Status, "receptionata");
    EXPECT_EQ(TSalesStore::GetDeliveryOrderByID(taken).Status, "preluata");
    EXPECT_EQ(TSalesStore::GetDeliveryOrderByID(taken).OrderNr, 0);
    // A separate flag tells "no total yet" from a total of 0.
    EXPECT_FALSE(TSalesStore::GetDeliveryOrderByID(taken).HasPrenotaTotal);

    // Receipt 501 belongs to no fiscal closure and 502 to closure 1. That is the only difference
    // meant to matter between soldOpen and soldClosed.
    Exec(
        "INSERT INTO fiscal_closures (id, id_casa_marcat, success, created_at) VALUES (1, 'A', "
        "1, '2024-05-10 12:00:00');"
        "INSERT INTO sales_receipts (id, total, fiscal_status, emite_bon_fiscal, "
        "fiscal_closure_id) VALUES (501, 24, 'completed', 1, NULL), (502, 9, 'completed', 1, 1)");
    TSalesStore::SaveDeliveryOrderLines(soldOpen, {Line("Pizza", 1, 24, 0)});
    EXPECT_TRUE(TSalesStore::FinalizeDeliveryOrder(soldOpen, 501));
    // Finalizing removes the provisional lines of the order.
    EXPECT_TRUE(TSalesStore::GetDeliveryOrderLines(soldOpen).empty());
    TSalesStore::FinalizeDeliveryOrder(soldClosed, 502);
    // A receipt id of 0 finalizes the order without a receipt.
    TSalesStore::FinalizeDeliveryOrder(soldNoReceipt, 0);
    EXPECT_TRUE(TSalesStore::CancelDeliveryOrder(cancelled));

    // Preluata only from receptionata.
    for (int32_t id : {taken, soldOpen, cancelled}) {
        const std::string before = TSalesStore::GetDeliveryOrderByID(id).Status;
        // The call returns true although the state does not change, so its result cannot be used
        // to learn whether the order moved.
        EXPECT_TRUE(TSalesStore::MarkDeliveryOrderPreluata(id));
        EXPECT_EQ(TSalesStore::GetDeliveryOrderByID(id).Status, before);
    }
    auto ids = [](const std::vector<TDeliveryOrder>& list) {
        std::vector<int32_t> out;
        for (const auto& o : list) out.push_back(o.ID);
        return out;
    };
    EXPECT_EQ(ids(TSalesStore::GetActiveDeliveryOrders()), (std::vector<int32_t>{received, taken}));

    struct TCase {
        std::string Filter;
        std::vector<int32_t> Orders;
    };
    // Filter words ignore case, and an empty or unknown word falls back to the active orders.
    // soldClosed appears in no list, not even in "toate", because its receipt is already part of a
    // closure. The order without a receipt is still listed under "livrate".
    const std::vector<TCase> cases = {
        {"toate", {received, taken, soldOpen, cancelled, soldNoReceipt}},
        {"TOATE", {received, taken, soldOpen, cancelled, soldNoReceipt}},
        {"receptionata", {received}},
        {"preluate", {taken}},
        {"livrate", {soldOpen, soldNoReceipt}},
        {"Anulate", {cancelled}},
        {"", {received, taken}},
        {"oricare", {received, taken}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(TSalesStore::GetDeliveryOrdersByFilter(c.Filter)), c.Orders) << c.Filter;

    auto livrate = TSalesStore::GetDeliveryOrdersByFilter("livrate");
    EXPECT_EQ(livrate[0].ReceiptFiscalStatus, "completed");
    EXPECT_TRUE(livrate[0].ReceiptEmiteBonFiscal);
    EXPECT_DOUBLE_EQ(livrate[0].ReceiptTotal, 24);
    // The order without a receipt stays in the list with an empty status and a total of 0, so
    // readers must not take that 0 for a real receipt.
    EXPECT_EQ(livrate[1].ReceiptFiscalStatus, "");
    EXPECT_DOUBLE_EQ(livrate[1].ReceiptTotal, 0);

    TSalesStore::MarkDeliveryOrderPreluata(received);
    EXPECT_EQ(TSalesStore::GetDeliveryOrderByID(received).Status, "preluata");

    TSalesStore::MarkDeliveryOrderPrenotaEmisa(taken, 30);
    // A second note replaces the total of the first, so 31.5 is kept and not 61.5.
    TSalesStore::MarkDeliveryOrderPrenotaEmisa(taken, 31.5);
    TSalesStore::SetDeliveryOrderIntendedPaymentMode(taken, 2);
    TSalesStore::UpdateDeliveryOrderClient(taken, 7, "Ana", "0722", 8, "Str. 1");
    TDeliveryOrder t = TSalesStore::GetDeliveryOrderByID(taken);
    EXPECT_TRUE(t.PrenotaEmisa);
    EXPECT_TRUE(t.HasPrenotaTotal);
    EXPECT_DOUBLE_EQ(t.PrenotaTotal, 31.5);
    EXPECT_EQ(t.IntendedPaymentModeId, 2);
    EXPECT_EQ(t.ClientName, "Ana");
    EXPECT_EQ(t.ClientAddressText, "Str. 1");
    EXPECT_FALSE(TSalesStore::GetDeliveryOrderByID(4242).Found);
}

// The rows that the store writes, value by value: what the record gives,
// what the store decides (state, number, the receipt and the provisional
// note left at their defaults), and the times, which are the same instant.
TEST_F(SalesDeliveryTest, OrdersProcessorsAndJournalEntriesAreStoredValueByValue) {
    // Fields that the store decides are filled in on purpose. The stored row must end in
    // 0|0|0|2|NULL: of these last values only the intended payment mode 2 comes from the input,
    // and the receipt 8, number 9 and note total 10 do not appear.
    TDeliveryOrder in;
    in.ID = 77;
    in.OrderType = "external";
    // Stored as -1 just as given; this column does not turn negative ids into NULL the way product
    // links do.
    in.ClientID = -1;
    in.ClientName = "Ana";
    in.ClientPhone = "0722";
    in.ClientAddressID = 3;
    in.ClientAddressText = "Str. 1";
    in.ClientInvoicingLinkID = 4;
    in.ClientInvoicingName = "Firma";
    in.ExternalProcessorID = 5;
    in.ExternalProcessorName = "Glovo";
    in.ExternalProcessorColor = "#FFC244";
    in.ExternalOrderCode = "G-9";
    in.Status = "finalizata";
    in.SalesReceiptID = 8;
    in.OrderNr = 9;
    in.PrenotaEmisa = true;
    in.PrenotaTotal = 10;
    in.HasPrenotaTotal = true;
    in.IntendedPaymentModeId = 2;
    in.CreatedBy = "operator";
    in.CreatedAt = "2000-01-01 00:00:00";
    in.UpdatedAt = "2000-01-01 00:00:00";
    const int32_t external = TSalesStore::CreateDeliveryOrder(in);
    TDeliveryOrder pickup;
    pickup.OrderType = "pickup";
    const int32_t taken = TSalesStore::CreateDeliveryOrder(pickup);
    TSalesStore::UpdateDeliveryOrderClient(taken, 6, "Ion", "0733", 0, "Str. 2");

    const int32_t p = TSalesStore::CreateDeliveryProcessor("Curier", "#000000", 4, "glovo");
    const int32_t q = TSalesStore::CreateDeliveryProcessor("Altul", "#111111", 5, "");
    TSalesStore::UpdateDeliveryProcessor(q, "Altul 2", "#222222", false, -1, "glovo");

    TSalesStore::LogGlovoOperation(p, "product_update", 9, "Pizza", "tx", "TRIMIS", "ok", "ana");
    // A product id of 0 is stored as NULL and an empty status as NECUNOSCUT, while the other empty
    // texts stay empty.
    TSalesStore::LogGlovoOperation(p, "menu_upload", 0, "", "", "", "", "");

    for (const char* table : {"delivery_orders", "delivery_processors"})
        EXPECT_EQ(Int(std::string("SELECT COUNT(*) FROM ") + table +
                      " WHERE created_at IS NULL OR LENGTH(created_at) <> 19 OR "
                      "updated_at <> created_at"),
                  0)
            << table;
    // IS NOT also counts a NULL check time as different. With <> the comparison would give NULL
    // and such a row would pass unnoticed.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM glovo_operations_log WHERE LENGTH(created_at) <> 19 OR "
                  "last_checked_at IS NOT created_at"),
              0);
    // The real times differ from run to run, so once checked they are replaced by 'T' and whole
    // rows can be compared with fixed text.
    Exec(
        "UPDATE delivery_orders SET created_at = 'T', updated_at = 'T';"
        "UPDATE delivery_processors SET created_at = 'T', updated_at = 'T';"
        "UPDATE glovo_operations_log SET created_at = 'T', last_checked_at = 'T'");
    const auto id = [](int32_t v) { return std::to_string(v); };
    // Each row is one text with its columns split by "|", texts in quotes and NULL written out. A
    // column added to or moved in the table therefore changes the expected text here.
    EXPECT_EQ(
        TableRows("delivery_orders"),
        (std::vector<std::string>{
            id(external) + "|'external'|-1|'Ana'|'0722'|3|'Str. 1'|4|'Firma'|5|'Glovo'|'#FFC244'|"
                           "'G-9'|'receptionata'|'operator'|'T'|'T'|0|0|0|2|NULL",
            id(taken) + "|'pickup'|6|'Ion'|'0733'|0|'Str. 2'|0|''|0|''|''|''|'preluata'|''|"
                        "'T'|'T'|0|0|0|0|NULL"}));
    EXPECT_EQ(TableRows("delivery_processors"),
              (std::vector<std::string>{id(p) + "|'Curier'|'#000000'|1|4|'T'|'T'|'glovo'",
                                        id(q) + "|'Altul 2'|'#222222'|0|-1|'T'|'T'|'glovo'"}));
    EXPECT_EQ(TableRows("glovo_operations_log"),
              (std::vector<std::string>{
                  "1|" + id(p) + "|'product_update'|9|'Pizza'|'tx'|'TRIMIS'|'ok'|'T'|'ana'|'T'",
                  "2|" + id(p) + "|'menu_upload'|NULL|''|''|'NECUNOSCUT'|''|'T'|''|'T'"}));
}

TEST_F(SalesDeliveryTest, ProvisionalLinesAreReplacedWholeOrNotAtAll) {
    const int32_t id = Order("pickup");
    Order("pickup");  // without lines
    TSalesStore::SaveDeliveryOrderLines(id, {Line("Pizza", 2, 10, 1), Line("Cola", 1, 5, 0)});
    auto lines = TSalesStore::GetDeliveryOrderLines(id);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].ProductName, "Pizza");
    // Line positions count from 0 in the order the lines were given.
    EXPECT_EQ(lines[1].Ord, 1);
    auto listed = TSalesStore::GetDeliveryOrdersByFilter("");
    ASSERT_EQ(listed.size(), 2u);
    // 2 * 10 - 1 = 19 for the pizza plus 1 * 5 for the cola makes 24. Taken off each unit, the
    // discount would have given 23.
    EXPECT_DOUBLE_EQ(listed[0].LinesTotal, 24);
    EXPECT_DOUBLE_EQ(listed[1].LinesTotal, 0);

    Exec(
        "CREATE TRIGGER refuza BEFORE INSERT ON delivery_order_lines WHEN NEW.product_name = "
        "'BOOM' BEGIN SELECT RAISE(ABORT, 'linie refuzata'); END");
    try {
        // The first line is acceptable and the second is refused, so the save fails part-way. The
        // two old lines must still be there afterwards, without "Supa".
        TSalesStore::SaveDeliveryOrderLines(id, {Line("Supa", 1, 9, 0), Line("BOOM", 1, 1, 0)});
        FAIL() << "the save should fail";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "linie refuzata");
    }
    EXPECT_EQ(TSalesStore::GetDeliveryOrderLines(id).size(), 2u);
    // The write lock was given back.
    EXPECT_TRUE(TSalesStore::SaveDeliveryOrderLines(id, {}));
    EXPECT_TRUE(TSalesStore::GetDeliveryOrderLines(id).empty());
}

TEST_F(SalesDeliveryTest, PlatformSettingsKeepTheApiKeySealedAndReadOldClearKeys) {
    const int32_t p = TSalesStore::CreateDeliveryProcessor("Glovo", "#FFC244", 2, "glovo");
    const int32_t q = TSalesStore::CreateDeliveryProcessor("Curier", "#000000", 1, "");
    // Sorted by display order, 1 before 2, so the processor created second comes first.
    EXPECT_EQ(TSalesStore::GetAllDeliveryProcessors(false)[0].ID, q);
    // The row is only marked inactive: it leaves the list but can still be read by id, which keeps
    // its name available for older orders.
    EXPECT_TRUE(TSalesStore::DeleteDeliveryProcessor(q));
    EXPECT_EQ(TSalesStore::GetAllDeliveryProcessors(false).size(), 1u);
    EXPECT_FALSE(TSalesStore::TryGetDeliveryProcessorByID(q).Active);
    TSalesStore::UpdateDeliveryProcessor(p, "Glovo RO", "#FFC244", true, 3, "glovo");
    EXPECT_EQ(TSalesStore::TryGetDeliveryProcessorByID(p).Denumire, "Glovo RO");

    // Without saved settings the record is marked as not found but still carries the processor id
    // that was asked for.
    TGlovoConfig none = TSalesStore::TryGetGlovoConfig(p);
    EXPECT_FALSE(none.Found);
    EXPECT_EQ(none.ProcessorID, p);
    EXPECT_EQ(none.ApiKey, "");

    TSalesStore::SaveGlovoConfig(p, "staging", "S1", "Partener", "cheie-api-secreta", "https://img",
                                 "", "", "", "", "");
    // Reads the column directly, because the getter returns the opened key and would not show how
    // it is stored.
    const std::string stored =
        Text("SELECT api_key FROM delivery_glovo_config WHERE processor_id = " + std::to_string(p));
    EXPECT_TRUE(TSecretBox::IsSealed(stored));
    EXPECT_EQ(stored.find("cheie-api-secreta"), std::string::npos);
    TGlovoConfig c = TSalesStore::TryGetGlovoConfig(p);
    EXPECT_TRUE(c.Found);
    EXPECT_EQ(c.ApiKey, "cheie-api-secreta");
    EXPECT_EQ(c.StoreID, "S1");

    // A second save replaces every text of the same row.
    TSalesStore::SaveGlovoConfig(p, "prod", "S2", "", "alta-cheie", "", "https://base", "/up", "/v",
                                 "/s", "/p");
    c = TSalesStore::TryGetGlovoConfig(p);
    EXPECT_EQ(c.StoreEnvironment, "prod");
    EXPECT_EQ(c.ApiKey, "alta-cheie");
    EXPECT_EQ(c.ProductUpdatePathOverride, "/p");
    EXPECT_EQ(Text("SELECT COUNT(*) FROM delivery_glovo_config"), "1");

    // A key written in clear by an older version still reads.
    Exec("UPDATE delivery_glovo_config SET api_key = 'cheie-veche-in-clar'");
    EXPECT_EQ(TSalesStore::TryGetGlovoConfig(p).ApiKey, "cheie-veche-in-clar");
}

TEST_F(SalesDeliveryTest, OperationJournal) {
    const int32_t op1 =
        TSalesStore::LogGlovoOperation(1, "menu_upload", 0, "", "tx1", "", "", "ana");
    const int32_t op2 = TSalesStore::LogGlovoOperation(2, "product_update", 9, "Pizza", "tx2",
                                                       "TRIMIS", "ok", "ana");
    // An operation type that the table does not accept throws and leaves no entry, as the journal
    // has two rows further down.
    EXPECT_THROW(TSalesStore::LogGlovoOperation(1, "altceva", 0, "", "", "", "", ""),
                 std::exception);
    TGlovoOperationLog o = TSalesStore::TryGetGlovoOperationByID(op1);
    EXPECT_EQ(o.LastStatus, "NECUNOSCUT");
    EXPECT_EQ(o.ProductID, 0);
    // The record shows 0 for a missing product, so the query replaces NULL with a word to tell the
    // two apart.
    EXPECT_EQ(Text("SELECT COALESCE(product_id, 'null') FROM glovo_operations_log WHERE id = " +
                   std::to_string(op1)),
              "null");
    EXPECT_EQ(o.LastCheckedAt, o.CreatedAt);
    TSalesStore::UpdateGlovoOperationStatus(op1, "EROARE", "respins");
    EXPECT_EQ(TSalesStore::TryGetGlovoOperationByID(op1).LastStatus, "EROARE");
    // The upload for processor 1 now has the status EROARE and still counts: the existence of a
    // menu upload entry decides, not its outcome. Processor 2 has only a product update.
    EXPECT_TRUE(TSalesStore::HasGlovoMenuBeenUploaded(1));
    EXPECT_FALSE(TSalesStore::HasGlovoMenuBeenUploaded(2));

    // Processor 0 means every processor, and the newest entry comes first. A limit of 0 gives no
    // rows.
    auto all = TSalesStore::GetGlovoOperationsLog(0, 10);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].ID, op2);
    EXPECT_EQ(TSalesStore::GetGlovoOperationsLog(2, 10).size(), 1u);
    EXPECT_TRUE(TSalesStore::GetGlovoOperationsLog(0, 0).empty());
    EXPECT_FALSE(TSalesStore::TryGetGlovoOperationByID(999).Found);
}

TEST_F(SalesDeliveryTest, FullAddressText) {
    // The county and locality tables are created here because the address text takes its names
    // from them.
    Exec(
        "CREATE TABLE judete (id INTEGER PRIMARY KEY, nume TEXT, abreviere TEXT);"
        "CREATE TABLE localitati (id INTEGER PRIMARY KEY, judet_id INTEGER, nume TEXT);"
        "INSERT INTO judete VALUES (2, 'Cluj', 'CJ'), (3, 'Alba', 'AB');"
        "INSERT INTO localitati VALUES (20, 2, 'Cluj-Napoca'), (30, 3, 'Blaj');");
    struct TCase {
        std::string Street;
        int32_t Judet, Localitate;
        std::string Text;
    };
    // Missing parts are left out along with their separators. Locality 30 belongs to county 3, so
    // with county 2 it is dropped and just the county is written. A street of blanks gets no comma
    // after it, but the blanks themselves stay in the text.
    const std::vector<TCase> cases = {
        {"Str. X 1", 2, 20, "Str. X 1, Cluj-Napoca, jud. Cluj"},
        {"  ", 2, 0, "  jud. Cluj"},
        {"", 2, 0, "jud. Cluj"},
        {"Str. X 1", 0, 0, "Str. X 1"},
        {"Str. X 1", 2, 30, "Str. X 1, jud. Cluj"},  // a locality of another county
        {"", 3, 30, "Blaj, jud. Alba"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TSalesStore::FormatFullAddressText(c.Street, c.Judet, c.Localitate), c.Text)
            << c.Street << " " << c.Judet << " " << c.Localitate;
}

}  // namespace
