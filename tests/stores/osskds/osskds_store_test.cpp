#include <gtest/gtest.h>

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
    void SetUp() override {
        TPaths::SetHomeForTests(FDir.Path());
        TOssKdsStore::ResetForTests();
        TOssKdsStore::Init(TOssKdsStore::DefaultDBPath());
    }
    void TearDown() override {
        TOssKdsStore::ResetForTests();
        TPaths::SetHomeForTests("");
    }
    // A connection of the test's own, to look at or tamper with the file.
    TSqliteConnection Raw() { return TSqliteConnection(TOssKdsStore::DefaultDBPath()); }
    std::string LogText() { return kvtest::ReadText(TOssKdsStore::OssKdsLogFilePath()); }

    kvtest::TTempDir FDir;
};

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
    EXPECT_EQ(TOssKdsStore::DefaultDBPath(), FDir.Path() + "/kestrova-osskds.sqlite3");
    auto db = Raw();
    EXPECT_EQ(db.QueryText("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(db.QueryInt64("SELECT COUNT(*) FROM schema_migrations"), 10);
    EXPECT_EQ(db.QueryText("SELECT description FROM schema_migrations WHERE id=10"),
              "Jurnal tipariri - starea imprimantei la esec");
    EXPECT_EQ(db.QueryInt64("SELECT COUNT(*) FROM pragma_table_info('order_lines') WHERE "
                            "name='serving_order'"),
              1);

    // Before Init the switch reads off whatever the file says; after a
    // second Init over the same file nothing is migrated again.
    TOssKdsStore::SetEnabled(true);
    TOssKdsStore::ResetForTests();
    EXPECT_FALSE(TOssKdsStore::IsEnabled());
    TOssKdsStore::Init(TOssKdsStore::DefaultDBPath());
    EXPECT_TRUE(TOssKdsStore::IsEnabled());
    EXPECT_EQ(db.QueryInt64("SELECT COUNT(*) FROM schema_migrations"), 10);

    // A file that cannot be opened fails Init and leaves the store uninitialised.
    TOssKdsStore::ResetForTests();
    EXPECT_THROW(TOssKdsStore::Init(FDir.File("missing/x.sqlite3")), ESqliteError);
    EXPECT_FALSE(TOssKdsStore::IsInitialized());
}

TEST_F(OssKdsStoreTest, SwitchesAndTheirLog) {
    EXPECT_FALSE(TOssKdsStore::IsEnabled());
    TOssKdsStore::SetEnabled(true);
    EXPECT_TRUE(TOssKdsStore::IsEnabled());
    TOssKdsStore::SetSetting("subsystem_enabled", "0");
    EXPECT_FALSE(TOssKdsStore::IsEnabled());

    EXPECT_EQ(TOssKdsStore::GetCriticalTimerMinutes(), 10);
    struct {
        int in;
        int stored;
    } timers[] = {{-5, 1}, {0, 1}, {7, 7}};
    for (auto t : timers) {
        TOssKdsStore::SetCriticalTimerMinutes(t.in);
        EXPECT_EQ(TOssKdsStore::GetSetting("critical_timer_minutes", ""), std::to_string(t.stored));
        EXPECT_EQ(TOssKdsStore::GetCriticalTimerMinutes(), t.stored);
    }
    TOssKdsStore::SetSetting("critical_timer_minutes", "zece");
    EXPECT_EQ(TOssKdsStore::GetCriticalTimerMinutes(), 10);

    EXPECT_EQ(TOssKdsStore::OssKdsLogFilePath(),
              FDir.Path() + "/Log/kestrova-osskds-" + FormatDayFile(TClock::Now()) + ".log");
    std::string log = LogText();
    EXPECT_NE(log.find("] [Config] Subsistem OSS+KDS ACTIVAT din kconsole.\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("] [Config] Timer critic setat la 1 minute.\r\n"), std::string::npos);
    EXPECT_EQ(log.rfind("[20", 0), 0u);
    EXPECT_EQ(log[20], ']');  // "[yyyy-mm-dd hh:nn:ss] "
}

TEST_F(OssKdsStoreTest, SectionsAndTheirMirrorOfTheSalesCatalogue) {
    ASSERT_TRUE(TOssKdsStore::CreateSection("BUC", "Bucatarie", true, true, "10.0.0.5", 9100));
    ASSERT_TRUE(TOssKdsStore::CreateSection("BAR", "Bar", false, false, "", 9100));
    EXPECT_FALSE(TOssKdsStore::CreateSection("BAR", "Alt bar", true, true, "", 9100));
    EXPECT_NE(LogText().find("[Sectii] Creare esuata pentru cod \"BAR\": "), std::string::npos);

    TOssKdsStore::UpdateSection("BAR", "Bar", false, true, true, "10.0.0.6", 9101);
    TOssKdsStore::UpdateSection("NIMIC", "x", true, true, true, "", 1);  // changes nothing
    auto all = TOssKdsStore::GetAllSections(true);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].Code, "BAR");  // by name
    EXPECT_FALSE(all[0].Active);
    EXPECT_EQ(all[0].PrinterIP, "10.0.0.6");
    EXPECT_EQ(all[0].PrinterPort, 9101);
    ASSERT_EQ(TOssKdsStore::GetAllSections(false).size(), 1u);
    EXPECT_FALSE(TOssKdsStore::TryGetSectionByCode("NIMIC").Found);

    // The mirror does nothing while the subsystem is off.
    TOssKdsStore::SyncSectionFromSales("PIZ", "Pizzerie", true);
    EXPECT_FALSE(TOssKdsStore::TryGetSectionByCode("PIZ").Found);

    TOssKdsStore::SetEnabled(true);
    TOssKdsStore::SyncSectionFromSales("PIZ", "Pizzerie", false);
    TOssKdsStore::SyncSectionFromSales("  ", "Fara cod", true);
    auto piz = TOssKdsStore::TryGetSectionByCode("PIZ");
    ASSERT_TRUE(piz.Found);
    EXPECT_TRUE(piz.Active);  // new mirrors start active
    EXPECT_TRUE(piz.DisplayEnabled);
    EXPECT_FALSE(piz.PrintEnabled);
    EXPECT_EQ(piz.PrinterPort, 9100);
    TOssKdsStore::SyncSectionFromSales("BUC", "Bucatarie calda", false);
    auto buc = TOssKdsStore::TryGetSectionByCode("BUC");
    EXPECT_EQ(buc.Name, "Bucatarie calda");
    EXPECT_FALSE(buc.Active);
    EXPECT_TRUE(buc.PrintEnabled);  // its own printer settings stay
    EXPECT_EQ(buc.PrinterIP, "10.0.0.5");
    std::string log = LogText();
    EXPECT_NE(log.find("[Sync] Sectie noua creata din vanzari: PIZ (Pizzerie)"), std::string::npos);
    EXPECT_NE(log.find("[Sync] Sectie actualizata din vanzari: BUC -> Bucatarie calda"),
              std::string::npos);
    EXPECT_EQ(TOssKdsStore::GetAllSections(true).size(), 3u);

    TOssKdsStore::DeleteSection("PIZ");
    EXPECT_FALSE(TOssKdsStore::TryGetSectionByCode("PIZ").Found);
}

TEST_F(OssKdsStoreTest, OrderLifecycleAcrossSections) {
    std::string id = TOssKdsStore::CreateOrder(
        "12", {Line("B", "Limonada", 2), Line("A", "Ciorba", 1), Line("A", "Paine", 1)});
    EXPECT_EQ(id.size(), 36u);
    auto o = TOssKdsStore::TryGetOrder(id);
    ASSERT_TRUE(o.Found);
    EXPECT_EQ(o.Status, "pending");
    ASSERT_EQ(o.Lines.size(), 3u);
    EXPECT_EQ(o.Lines[0].SectionCode, "A");  // by serving order
    EXPECT_EQ(o.Lines[2].ProductName, "Limonada");
    EXPECT_EQ(o.Lines[0].Quantity, 2);
    EXPECT_EQ(o.Lines[0].LineStatus, "pending");
    EXPECT_NE(LogText().find("[Comanda] Creata #12 (" + id + "), 3 linii."), std::string::npos);
    EXPECT_EQ(TOssKdsStore::GetPendingLinesForSection("A").size(), 2u);

    EXPECT_FALSE(TOssKdsStore::DeliverOrder(id));  // not ready yet
    TOssKdsStore::BumpSectionLines(id, "A");
    EXPECT_EQ(TOssKdsStore::TryGetOrder(id).Status, "pending");
    EXPECT_TRUE(TOssKdsStore::GetPendingLinesForSection("A").empty());
    TOssKdsStore::BumpSectionLines(id, "B");
    EXPECT_EQ(TOssKdsStore::TryGetOrder(id).Status, "ready");
    EXPECT_NE(LogText().find("[Comanda] Sectie \"B\" a confirmat comanda " + id + "."),
              std::string::npos);
    EXPECT_TRUE(TOssKdsStore::DeliverOrder(id));
    EXPECT_FALSE(TOssKdsStore::DeliverOrder(id));
    EXPECT_FALSE(TOssKdsStore::ForceOrderReady(id));  // delivered
    TOssKdsStore::CancelOrder(id);
    EXPECT_EQ(TOssKdsStore::TryGetOrder(id).Status, "cancelled");

    // No lines: pending, and promoted by the next confirmation of any section.
    std::string empty = TOssKdsStore::CreateOrder("13", {});
    EXPECT_EQ(TOssKdsStore::TryGetOrder(empty).Status, "pending");
    TOssKdsStore::BumpSectionLines(empty, "Z");
    EXPECT_EQ(TOssKdsStore::TryGetOrder(empty).Status, "ready");

    // Staff call the client before every section confirmed.
    std::string forced = TOssKdsStore::CreateOrder("14", {Line("A", "Supa"), Line("B", "Apa")});
    EXPECT_FALSE(TOssKdsStore::ForceOrderReady(" "));
    EXPECT_FALSE(TOssKdsStore::ForceOrderReady("NU-EXISTA"));
    EXPECT_TRUE(TOssKdsStore::ForceOrderReady(forced));
    auto f = TOssKdsStore::TryGetOrder(forced);
    EXPECT_EQ(f.Status, "ready");
    EXPECT_EQ(f.Lines[0].LineStatus, "ready");
    EXPECT_EQ(f.Lines[1].LineStatus, "ready");

    auto active = TOssKdsStore::GetActiveOrders();
    ASSERT_EQ(active.size(), 2u);  // the cancelled one is gone
    EXPECT_EQ(active[0].ID, empty);
    EXPECT_EQ(active[1].Lines.size(), 2u);

    TOssKdsStore::LogOrderPrint(forced, "14", "A", "Bucatarie", "10.0.0.5", 9100, 1, true, "", "");
    TOssKdsStore::ClearAllOrders();
    EXPECT_TRUE(TOssKdsStore::GetActiveOrders().empty());
    EXPECT_FALSE(TOssKdsStore::TryGetOrder(forced).Found);
    EXPECT_EQ(TOssKdsStore::GetRecentOrderPrints(0, false).size(), 1u);  // the print log stays
}

TEST_F(OssKdsStoreTest, AFailingLineLeavesNoOrderBehind) {
    auto db = Raw();
    db.Exec(
        "CREATE TRIGGER fail_line BEFORE INSERT ON order_lines WHEN NEW.product_name='DEFECT' "
        "BEGIN SELECT RAISE(ABORT, 'linie refuzata'); END");
    EXPECT_THROW(TOssKdsStore::CreateOrder(
                     "21", {Line("A", "Ciorba"), Line("B", "DEFECT"), Line("A", "Paine")}),
                 ESqliteError);
    EXPECT_EQ(db.QueryInt64("SELECT COUNT(*) FROM orders"), 0);
    EXPECT_EQ(db.QueryInt64("SELECT COUNT(*) FROM order_lines"), 0);
    // A line must belong to an existing order.
    EXPECT_THROW(db.Exec("INSERT INTO order_lines (id, order_id, section_code, product_name) "
                         "VALUES ('x', 'lipsa', 'A', 'p')"),
                 ESqliteError);
}

TEST_F(OssKdsStoreTest, PrintLogAndRenamingAnOrderNumber) {
    for (int i = 0; i < 205; ++i)
        TOssKdsStore::LogOrderPrint("o" + std::to_string(i), i % 2 ? "P-7" : "X", "A", "Bucatarie",
                                    "10.0.0.5", 9100, 3, i % 5 != 0, i % 5 ? "" : "timeout",
                                    i % 5 ? "" : "offline");
    auto recent = TOssKdsStore::GetRecentOrderPrints(0, false);
    ASSERT_EQ(recent.size(), 200u);
    EXPECT_EQ(recent[0].OrderID, "o204");  // newest first
    EXPECT_GT(recent[0].ID, recent[1].ID);
    auto failed = TOssKdsStore::GetRecentOrderPrints(5, true);
    ASSERT_EQ(failed.size(), 5u);
    EXPECT_FALSE(failed[0].Success);
    EXPECT_EQ(failed[0].ErrorMessage, "timeout");
    EXPECT_EQ(failed[0].PrinterStatus, "offline");
    EXPECT_EQ(TOssKdsStore::TryGetOrderPrintByID(failed[0].ID).OrderID, failed[0].OrderID);
    EXPECT_EQ(TOssKdsStore::TryGetOrderPrintByID(0).ID, 0);
    EXPECT_EQ(TOssKdsStore::TryGetOrderPrintByID(99999).ID, 0);

    std::string a = TOssKdsStore::CreateOrder("P-7", {Line("A", "Ciorba")});
    std::string b = TOssKdsStore::CreateOrder("P-7", {});
    struct {
        std::string from, to;
        int changed;
    } renames[] = {
        {"p-7", "P-7", 0}, {" ", "9", 0}, {"P-7", "", 0}, {"p-7", "9", 0}, {"P-7", "42", 2 + 102}};
    for (const auto& r : renames)
        EXPECT_EQ(TOssKdsStore::RenameOrderNumber(r.from, r.to), r.changed) << r.from << r.to;
    EXPECT_EQ(TOssKdsStore::TryGetOrder(a).OrderNumber, "42");
    EXPECT_EQ(TOssKdsStore::TryGetOrder(b).OrderNumber, "42");

    // A failure in the second statement undoes the first.
    auto db = Raw();
    db.Exec(
        "CREATE TRIGGER fail_rename BEFORE UPDATE OF order_number ON order_print_log BEGIN "
        "SELECT RAISE(ABORT, 'refuzat'); END");
    EXPECT_THROW(TOssKdsStore::RenameOrderNumber("42", "43"), ESqliteError);
    EXPECT_EQ(TOssKdsStore::TryGetOrder(a).OrderNumber, "42");

    // The print log never fails its caller.
    db.Exec("DROP TABLE order_print_log");
    EXPECT_NO_THROW(TOssKdsStore::LogOrderPrint("o", "1", "A", "B", "", 0, 0, false, "", ""));
}

TEST_F(OssKdsStoreTest, ConcurrentWritersAllLand) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 20; ++i) {
                std::string id = TOssKdsStore::CreateOrder(std::to_string(t * 100 + i),
                                                           {Line("A", "x"), Line("B", "y")});
                TOssKdsStore::BumpSectionLines(id, "A");
                TOssKdsStore::LogOrderPrint(id, "n", "A", "", "", 0, 1, true, "", "");
            }
        });
    for (auto& th : threads) th.join();
    auto db = Raw();
    EXPECT_EQ(db.QueryInt64("SELECT COUNT(*) FROM orders WHERE status='pending'"), 80);
    EXPECT_EQ(db.QueryInt64("SELECT COUNT(*) FROM order_lines WHERE line_status='ready'"), 80);
    EXPECT_EQ(db.QueryInt64("SELECT COUNT(*) FROM order_print_log"), 80);
}
