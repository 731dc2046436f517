/*
 * Drives the order, section, settings and print log store against a real SQLite file in a
 * temporary home folder. The fixture sets the home first, because the default options take the
 * database path from it, and then opens one store for each test. Tests act through the store's
 * methods and check the outcome through its reads, through a second connection to the same file,
 * and in the text log. That second connection also plants triggers that make a chosen statement
 * fail, to show that a half-done write is rolled back.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Paths.h"
#include "stores/osskds/OssKdsStore.h"
#include "stores/sqlite/SqliteDb.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

class OssKdsStoreTest : public ::testing::Test {
protected:
    // The home must be set before DefaultOptions is called; otherwise the store would be built on
    // a path outside the temporary folder.
    void SetUp() override {
        TPaths::SetHomeForTests(FDir.Path());
        FStore.emplace(TOssKdsStore::DefaultOptions());
        FStore->Open();
    }
    // The store goes first, while its folder and the home setting still exist.
    void TearDown() override {
        FStore.reset();
        TPaths::SetHomeForTests("");
    }
    // A connection of the test's own, to look at or tamper with the file.
    TSqliteConnection Raw() { return TSqliteConnection(FStore->DBPath()); }
    std::string LogText() { return kvtest::ReadText(FStore->OssKdsLogFilePath()); }

    kvtest::TTempDir FDir;
    // Optional because it can be built only after SetUp has set the home, and so that a test can
    // replace it with a fresh store on the same file.
    std::optional<TOssKdsStore> FStore;
};

// Quantity and notes are fixed; tests that check the sequence of lines pass a serving order, the
// others leave it at 0.
TOssKdsNewLine Line(const std::string& sec, const std::string& prod, int serving = 0) {
    TOssKdsNewLine l;
    l.SectionCode = sec;
    l.ProductName = prod;
    l.Quantity = 2;
    l.Notes = "fara ceapa";
    l.ServingOrder = serving;
    return l;
}

}  // namespace

TEST_F(OssKdsStoreTest, InitCreatesMigratedWalDatabaseOnce) {
    EXPECT_EQ(TOssKdsStore::DefaultOptions().DbPath, FDir.Path() + "/kestrova-osskds.sqlite3");
    auto db = Raw();
    EXPECT_EQ(db.QueryText("PRAGMA journal_mode"), "wal");
    // A new migration changes this count, the one after the reopening and the last description
    // checked below.
    EXPECT_EQ(db.QueryInt64("SELECT COUNT(*) FROM schema_migrations"), 10);
    EXPECT_EQ(db.QueryText("SELECT description FROM schema_migrations WHERE id=10"),
              "Jurnal tipariri - starea imprimantei la esec");
    EXPECT_EQ(db.QueryInt64("SELECT COUNT(*) FROM pragma_table_info('order_lines') WHERE "
                            "name='serving_order'"),
              1);

    // Before it is opened a store reads the switch off whatever the file
    // says; opening a second store over the same file migrates nothing again.
    FStore->SetEnabled(true);
    // Destroys the open store before building the new one, while the test's own connection stays
    // open on the file.
    FStore.emplace(TOssKdsStore::DefaultOptions());
    EXPECT_FALSE(FStore->IsEnabled());
    FStore->Open();
    EXPECT_TRUE(FStore->IsEnabled());
    EXPECT_EQ(db.QueryInt64("SELECT COUNT(*) FROM schema_migrations"), 10);

    // A file that cannot be opened fails Open and leaves the store closed.
    TOssKdsStore missing(FDir.File("missing/x.sqlite3"));
    // The folder "missing" does not exist, and SQLite creates a database file but not its folder.
    EXPECT_THROW(missing.Open(), ESqliteError);
    EXPECT_FALSE(missing.IsOpen());
}

TEST_F(OssKdsStoreTest, SwitchesAndTheirLog) {
    EXPECT_FALSE(FStore->IsEnabled());
    FStore->SetEnabled(true);
    EXPECT_TRUE(FStore->IsEnabled());
    // The same switch written as a plain setting: "0" reads as off.
    FStore->SetSetting("subsystem_enabled", "0");
    EXPECT_FALSE(FStore->IsEnabled());

    EXPECT_EQ(FStore->GetCriticalTimerMinutes(), 10);
    // Values under 1 are raised to 1, so -5 and 0 both store 1, while 7 passes unchanged.
    struct {
        int in;
        int stored;
    } timers[] = {{-5, 1}, {0, 1}, {7, 7}};
    for (auto t : timers) {
        FStore->SetCriticalTimerMinutes(t.in);
        // Looks at the stored text too, which shows that the limit is applied when writing and not
        // just when reading.
        EXPECT_EQ(FStore->GetSetting("critical_timer_minutes", ""), std::to_string(t.stored));
        EXPECT_EQ(FStore->GetCriticalTimerMinutes(), t.stored);
    }
    // Text that is not a number reads as the default of 10 minutes.
    FStore->SetSetting("critical_timer_minutes", "zece");
    EXPECT_EQ(FStore->GetCriticalTimerMinutes(), 10);

    EXPECT_EQ(FStore->OssKdsLogFilePath(),
              FDir.Path() + "/Log/kestrova-osskds-" + FormatDayFile(TClock::Now()) + ".log");
    std::string log = LogText();
    EXPECT_NE(log.find("] [Config] Subsistem OSS+KDS ACTIVAT din kconsole.\r\n"),
              std::string::npos);
    // The log names the value stored, 1, not the -5 or 0 that was asked for.
    EXPECT_NE(log.find("] [Config] Timer critic setat la 1 minute.\r\n"), std::string::npos);
    EXPECT_EQ(log.rfind("[20", 0), 0u);
    // One bracket, ten characters of date, a blank and eight of time fill positions 0 to 19, so
    // the closing bracket is at 20.
    EXPECT_EQ(log[20], ']');  // "[yyyy-mm-dd hh:nn:ss] "
}

TEST_F(OssKdsStoreTest, SectionsAndTheirMirrorOfTheSalesCatalogue) {
    ASSERT_TRUE(FStore->CreateSection("BUC", "Bucatarie", true, true, "10.0.0.5", 9100));
    ASSERT_TRUE(FStore->CreateSection("BAR", "Bar", false, false, "", 9100));
    // A code already taken is reported by the return value, with the reason in the log, and not by
    // an exception.
    EXPECT_FALSE(FStore->CreateSection("BAR", "Alt bar", true, true, "", 9100));
    EXPECT_NE(LogText().find("[Sectii] Creare esuata pentru cod \"BAR\": "), std::string::npos);

    // The one false flag is the active one, as the checks below show.
    FStore->UpdateSection("BAR", "Bar", false, true, true, "10.0.0.6", 9101);
    FStore->UpdateSection("NIMIC", "x", true, true, true, "", 1);  // changes nothing
    auto all = FStore->GetAllSections(true);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].Code, "BAR");  // by name
    EXPECT_FALSE(all[0].Active);
    EXPECT_EQ(all[0].PrinterIP, "10.0.0.6");
    EXPECT_EQ(all[0].PrinterPort, 9101);
    // Without the inactive ones just BUC is left.
    ASSERT_EQ(FStore->GetAllSections(false).size(), 1u);
    EXPECT_FALSE(FStore->TryGetSectionByCode("NIMIC").Found);

    // The mirror does nothing while the subsystem is off.
    FStore->SyncSectionFromSales("PIZ", "Pizzerie", true);
    EXPECT_FALSE(FStore->TryGetSectionByCode("PIZ").Found);

    FStore->SetEnabled(true);
    // The false is not taken over for a section the store does not know yet; for BUC further down,
    // which exists, it is.
    FStore->SyncSectionFromSales("PIZ", "Pizzerie", false);
    // A blank code is skipped; the count of three at the end would show a stray section.
    FStore->SyncSectionFromSales("  ", "Fara cod", true);
    auto piz = FStore->TryGetSectionByCode("PIZ");
    ASSERT_TRUE(piz.Found);
    EXPECT_TRUE(piz.Active);  // new mirrors start active
    EXPECT_TRUE(piz.DisplayEnabled);
    EXPECT_FALSE(piz.PrintEnabled);
    EXPECT_EQ(piz.PrinterPort, 9100);
    FStore->SyncSectionFromSales("BUC", "Bucatarie calda", false);
    auto buc = FStore->TryGetSectionByCode("BUC");
    EXPECT_EQ(buc.Name, "Bucatarie calda");
    EXPECT_FALSE(buc.Active);
    EXPECT_TRUE(buc.PrintEnabled);  // its own printer settings stay
    EXPECT_EQ(buc.PrinterIP, "10.0.0.5");
    std::string log = LogText();
    EXPECT_NE(log.find("[Sync] Sectie noua creata din vanzari: PIZ (Pizzerie)"), std::string::npos);
    EXPECT_NE(log.find("[Sync] Sectie actualizata din vanzari: BUC -> Bucatarie calda"),
              std::string::npos);
    // BUC, BAR and PIZ.
    EXPECT_EQ(FStore->GetAllSections(true).size(), 3u);

    FStore->DeleteSection("PIZ");
    EXPECT_FALSE(FStore->TryGetSectionByCode("PIZ").Found);
}

TEST_F(OssKdsStoreTest, OrderLifecycleAcrossSections) {
    // Given with serving order 2 first, so that reading the lines back in serving order differs
    // from the order of insertion.
    std::string id = FStore->CreateOrder(
        "12", {Line("B", "Limonada", 2), Line("A", "Ciorba", 1), Line("A", "Paine", 1)});
    // The length of a UUID written with its hyphens.
    EXPECT_EQ(id.size(), 36u);
    auto o = FStore->TryGetOrder(id);
    ASSERT_TRUE(o.Found);
    EXPECT_EQ(o.Status, "pending");
    ASSERT_EQ(o.Lines.size(), 3u);
    EXPECT_EQ(o.Lines[0].SectionCode, "A");  // by serving order
    EXPECT_EQ(o.Lines[2].ProductName, "Limonada");
    EXPECT_EQ(o.Lines[0].Quantity, 2);
    EXPECT_EQ(o.Lines[0].LineStatus, "pending");
    EXPECT_NE(LogText().find("[Comanda] Creata #12 (" + id + "), 3 linii."), std::string::npos);
    EXPECT_EQ(FStore->GetPendingLinesForSection("A").size(), 2u);

    EXPECT_FALSE(FStore->DeliverOrder(id));  // not ready yet
    // Confirms both lines of A at once; the order stays pending because B still has one open, and
    // B's confirmation then makes it ready.
    FStore->BumpSectionLines(id, "A");
    EXPECT_EQ(FStore->TryGetOrder(id).Status, "pending");
    EXPECT_TRUE(FStore->GetPendingLinesForSection("A").empty());
    FStore->BumpSectionLines(id, "B");
    EXPECT_EQ(FStore->TryGetOrder(id).Status, "ready");
    EXPECT_NE(LogText().find("[Comanda] Sectie \"B\" a confirmat comanda " + id + "."),
              std::string::npos);
    EXPECT_TRUE(FStore->DeliverOrder(id));
    // Delivery needs the ready state, so a second call finds nothing to deliver and returns false.
    EXPECT_FALSE(FStore->DeliverOrder(id));
    EXPECT_FALSE(FStore->ForceOrderReady(id));  // delivered
    // Cancelling still takes effect on an order already delivered.
    FStore->CancelOrder(id);
    EXPECT_EQ(FStore->TryGetOrder(id).Status, "cancelled");

    // No lines: pending, and promoted by the next confirmation of any section.
    std::string empty = FStore->CreateOrder("13", {});
    EXPECT_EQ(FStore->TryGetOrder(empty).Status, "pending");
    FStore->BumpSectionLines(empty, "Z");
    EXPECT_EQ(FStore->TryGetOrder(empty).Status, "ready");

    // Staff call the client before every section confirmed.
    std::string forced = FStore->CreateOrder("14", {Line("A", "Supa"), Line("B", "Apa")});
    // A blank or unknown id gives false, not an exception.
    EXPECT_FALSE(FStore->ForceOrderReady(" "));
    EXPECT_FALSE(FStore->ForceOrderReady("NU-EXISTA"));
    // Forcing marks the lines of both sections ready along with the order.
    EXPECT_TRUE(FStore->ForceOrderReady(forced));
    auto f = FStore->TryGetOrder(forced);
    EXPECT_EQ(f.Status, "ready");
    EXPECT_EQ(f.Lines[0].LineStatus, "ready");
    EXPECT_EQ(f.Lines[1].LineStatus, "ready");

    auto active = FStore->GetActiveOrders();
    ASSERT_EQ(active.size(), 2u);  // the cancelled one is gone
    EXPECT_EQ(active[0].ID, empty);
    EXPECT_EQ(active[1].Lines.size(), 2u);

    // Written before the clearing, so that there is a print row that can be seen to survive it.
    FStore->LogOrderPrint(forced, "14", "A", "Bucatarie", "10.0.0.5", 9100, 1, true, "", "");
    FStore->ClearAllOrders();
    EXPECT_TRUE(FStore->GetActiveOrders().empty());
    EXPECT_FALSE(FStore->TryGetOrder(forced).Found);
    EXPECT_EQ(FStore->GetRecentOrderPrints(0, false).size(), 1u);  // the print log stays
}

// The second of three lines is refused, when the order and its first line have already been
// written; both must be undone. The trigger belongs to the database file, so it also acts on the
// store's connection.
TEST_F(OssKdsStoreTest, AFailingLineLeavesNoOrderBehind) {
    auto db = Raw();
    db.Exec(
        "CREATE TRIGGER fail_line BEFORE INSERT ON order_lines WHEN NEW.product_name='DEFECT' "
        "BEGIN SELECT RAISE(ABORT, 'linie refuzata'); END");
    EXPECT_THROW(
        FStore->CreateOrder("21", {Line("A", "Ciorba"), Line("B", "DEFECT"), Line("A", "Paine")}),
        ESqliteError);
    EXPECT_EQ(db.QueryInt64("SELECT COUNT(*) FROM orders"), 0);
    EXPECT_EQ(db.QueryInt64("SELECT COUNT(*) FROM order_lines"), 0);
    // A line must belong to an existing order.
    EXPECT_THROW(db.Exec("INSERT INTO order_lines (id, order_id, section_code, product_name) "
                         "VALUES ('x', 'lipsa', 'A', 'p')"),
                 ESqliteError);
}

TEST_F(OssKdsStoreTest, PrintLogAndRenamingAnOrderNumber) {
    // Rows 0 to 204: the 102 odd ones carry the number "P-7", and the 41 divisible by 5 are
    // failures.
    for (int i = 0; i < 205; ++i)
        FStore->LogOrderPrint("o" + std::to_string(i), i % 2 ? "P-7" : "X", "A", "Bucatarie",
                              "10.0.0.5", 9100, 3, i % 5 != 0, i % 5 ? "" : "timeout",
                              i % 5 ? "" : "offline");
    auto recent = FStore->GetRecentOrderPrints(0, false);
    // A limit of 0 means the default of 200, so the five oldest rows are left out.
    ASSERT_EQ(recent.size(), 200u);
    EXPECT_EQ(recent[0].OrderID, "o204");  // newest first
    EXPECT_GT(recent[0].ID, recent[1].ID);
    auto failed = FStore->GetRecentOrderPrints(5, true);
    // The limit counts rows after the filter: five failures come back, although the newest five
    // rows hold just one, o200.
    ASSERT_EQ(failed.size(), 5u);
    EXPECT_FALSE(failed[0].Success);
    EXPECT_EQ(failed[0].ErrorMessage, "timeout");
    EXPECT_EQ(failed[0].PrinterStatus, "offline");
    EXPECT_EQ(FStore->TryGetOrderPrintByID(failed[0].ID).OrderID, failed[0].OrderID);
    // An id of 0 in the result means not found.
    EXPECT_EQ(FStore->TryGetOrderPrintByID(0).ID, 0);
    EXPECT_EQ(FStore->TryGetOrderPrintByID(99999).ID, 0);

    std::string a = FStore->CreateOrder("P-7", {Line("A", "Ciorba")});
    std::string b = FStore->CreateOrder("P-7", {});
    // Matching is case-sensitive, and a blank old or new number changes nothing. The last entry
    // does the real rename and returns orders plus print rows, 2 + 102, so it must stay last:
    // after it no "P-7" is left.
    struct {
        std::string from, to;
        int changed;
    } renames[] = {
        {"p-7", "P-7", 0}, {" ", "9", 0}, {"P-7", "", 0}, {"p-7", "9", 0}, {"P-7", "42", 2 + 102}};
    for (const auto& r : renames)
        EXPECT_EQ(FStore->RenameOrderNumber(r.from, r.to), r.changed) << r.from << r.to;
    EXPECT_EQ(FStore->TryGetOrder(a).OrderNumber, "42");
    EXPECT_EQ(FStore->TryGetOrder(b).OrderNumber, "42");

    // A failure in the second statement undoes the first.
    auto db = Raw();
    // The trigger fires per updated row, so it needs the 102 print rows that now carry "42"; the
    // orders are updated before them.
    db.Exec(
        "CREATE TRIGGER fail_rename BEFORE UPDATE OF order_number ON order_print_log BEGIN "
        "SELECT RAISE(ABORT, 'refuzat'); END");
    EXPECT_THROW(FStore->RenameOrderNumber("42", "43"), ESqliteError);
    EXPECT_EQ(FStore->TryGetOrder(a).OrderNumber, "42");

    // The print log never fails its caller.
    db.Exec("DROP TABLE order_print_log");
    EXPECT_NO_THROW(FStore->LogOrderPrint("o", "1", "A", "B", "", 0, 0, false, "", ""));
}

// Four threads share one store and write 20 orders each, 80 in total. A write that threw, for
// instance on a busy database, would end the whole test program, since nothing in the threads
// catches it.
TEST_F(OssKdsStoreTest, ConcurrentWritersAllLand) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 20; ++i) {
                std::string id = FStore->CreateOrder(std::to_string(t * 100 + i),
                                                     {Line("A", "x"), Line("B", "y")});
                // Section B is never confirmed, so each order must stay pending with exactly one
                // of its two lines ready.
                FStore->BumpSectionLines(id, "A");
                FStore->LogOrderPrint(id, "n", "A", "", "", 0, 1, true, "", "");
            }
        });
    for (auto& th : threads) th.join();
    auto db = Raw();
    EXPECT_EQ(db.QueryInt64("SELECT COUNT(*) FROM orders WHERE status='pending'"), 80);
    EXPECT_EQ(db.QueryInt64("SELECT COUNT(*) FROM order_lines WHERE line_status='ready'"), 80);
    EXPECT_EQ(db.QueryInt64("SELECT COUNT(*) FROM order_print_log"), 80);
}

// With a fixed clock the exact times can be compared, in the rows, in the log lines and in the day
// in the log's file name.
TEST_F(OssKdsStoreTest, RowsAndLogFollowTheStoresOwnClock) {
    TTimePoint moment;
    ASSERT_TRUE(ParseDateTime("2031-03-04 10:20:30", moment));
    TOssKdsStoreOptions options = TOssKdsStore::DefaultOptions();
    options.DbPath = FDir.File("clock.sqlite3");
    // Captures the moment by value, so the clock does not depend on the local variable.
    options.Now = [moment] { return moment; };
    TOssKdsStore store(options);
    store.Open();

    const std::string id = store.CreateOrder("5", {Line("A", "x")});
    const TOssKdsOrder order = store.TryGetOrder(id);
    EXPECT_EQ(order.CreatedAt, "2031-03-04 10:20:30");
    EXPECT_EQ(order.Lines.at(0).UpdatedAt, "2031-03-04 10:20:30");
    EXPECT_EQ(store.OssKdsLogFilePath(), FDir.Path() + "/Log/kestrova-osskds-20310304.log");
    // Compares the whole file: creating the order is the one thing logged, and opening the store
    // adds no line.
    EXPECT_EQ(kvtest::ReadText(store.OssKdsLogFilePath()),
              "[2031-03-04 10:20:30] [Comanda] Creata #5 (" + id + "), 1 linii.\r\n");
}
