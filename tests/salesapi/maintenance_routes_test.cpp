// The nomenclature backup and restore routes and the database reset, in
// process on a migrated sales database with rows in every table they touch,
// beside small order-display and fiscal-journal files in the same home.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Paths.h"
#include "salesapi/MaintenanceRoutes.h"
#include "stores/sales/SalesStore.h"
#include "stores/sales/SalesStoreUsers.h"
#include "stores/sales/maintenance/DatabaseResetStore.h"
#include "stores/sales/maintenance/NomenclatoareBackupStore.h"
#include "stores/sales/maintenance/NomenclatoareImportStore.h"
#include "stores/sqlite/SalesDb.h"
#include "support/SaleRouteFixture.h"
#include "support/ServiceProcess.h"
#include "support/TempDir.h"

using namespace kv;
namespace fs = std::filesystem;

namespace {

// The tables a reset with the nomenclature half must leave empty, and one without it must leave as
// they were. product_types and payment_modes are absent on purpose: that reset puts a fixed list
// back into them, so the reset test checks them apart.
const char* const kNomenclatureTables[] = {"product_barcodes",
                                           "product_alt_names",
                                           "product_module_prices",
                                           "product_price_tiers",
                                           "product_preference_links",
                                           "client_invoicing_links",
                                           "client_addresses",
                                           "products",
                                           "product_preferences",
                                           "subcategories",
                                           "categories",
                                           "sections",
                                           "clients",
                                           "furnizori",
                                           "units_of_measure",
                                           "functii_utilizatori",
                                           "delivery_processors",
                                           "tva_rates"};
// Line tables stand before the table they belong to. FillEverything walks the list backwards, so
// receipts, orders and invoices have rows by the time Fill looks up a reference to them. A new
// table belongs above the one it refers to.
const char* const kSalesTables[] = {"sales_receipt_lines",
                                    "sales_receipt_payments",
                                    "sales_receipt_card_tx",
                                    "sales_receipt_ops",
                                    "sales_receipts",
                                    "pending_order_lines",
                                    "pending_orders",
                                    "delivery_order_lines",
                                    "delivery_orders",
                                    "invoice_lines",
                                    "invoices",
                                    "fiscal_closures",
                                    "cash_movements"};

// What Fill needs to know of a column to make up a value for it. Parent stays empty for a column
// without a foreign key; Key is set for a column that is part of the primary key.
struct TColumn {
    std::string Name, Type, Parent;
    bool Key = false;
};

std::vector<TColumn> Columns(TSqliteConnection& c, const std::string& table) {
    std::vector<TColumn> cols;
    auto st = c.Prepare("SELECT name, type, pk FROM pragma_table_info(:t)");
    st.Bind(":t", table);
    while (st.Step()) cols.push_back({st.Text(0), st.Text(1), "", st.Int(2) != 0});
    auto fk = c.Prepare("SELECT \"from\", \"table\" FROM pragma_foreign_key_list(:t)");
    fk.Bind(":t", table);
    // Matches by column name, so a reference over several columns marks each of them. If a column
    // had two references, the one read later would win.
    while (fk.Step())
        for (auto& col : cols)
            if (col.Name == fk.Text(0)) col.Parent = fk.Text(1);
    return cols;
}

// Rows with a value in every column: texts with diacritics, numbers, and the
// first row of the parent table for a reference (NULL when it has none).
void Fill(TSqliteConnection& c, const std::string& table, int rows) {
    const auto cols = Columns(c, table);
    // Numbering goes on from the rows already there, so that a second call makes new values. With
    // two rows in furnizori, Fill(c, "furnizori", 1) works with k = 3. This counts on earlier rows
    // not having been deleted.
    const int64_t base = c.QueryInt64("SELECT COUNT(*) FROM " + table);
    for (int n = 1; n <= rows; ++n) {
        const int64_t k = base + n;
        std::string names, values;
        for (const auto& col : cols) {
            // An integer key named id is left to SQLite to number. The size check keeps a table of
            // this one column out of the rule, because an INSERT with an empty column list is not
            // valid SQL.
            if (col.Key && col.Type == "INTEGER" && cols.size() > 1 && col.Name == "id") continue;
            std::string v;
            if (!col.Parent.empty()) {
                // Evaluated anew by each INSERT. An empty parent gives NULL, so in a table that
                // refers to itself the first row gets NULL and the second one points at the first.
                // The parent is expected to be referenced by its rowid.
                v = "(SELECT min(rowid) FROM " + col.Parent + ")";
            } else if (col.Name == "module") {
                // Odd k gives market and even k restaurant, so the usual two rows cover both
                // modules.
                v = k % 2 ? "'market'" : "'restaurant'";
            } else if (col.Name == "discount_type") {
                v = "'percent'";
            } else if (col.Name == "type" && table == "clients") {
                v = "'F'";
            } else if (col.Name == "categorie_efactura") {
                v = "'S'";
            } else if (col.Type == "INTEGER") {
                v = std::to_string(k);
            } else if (col.Type == "REAL") {
                // A quarter has an exact binary form, so 1.25 or 2.25 compares equal after a round
                // trip, while a value cut to a whole number would show.
                v = std::to_string(k) + ".25";
            } else {
                // Table, column and number together make the text unique, which satisfies UNIQUE
                // columns and shows a value that landed in the wrong place: "furnizori denumire 3
                // ăîșțâ" can belong to one column of one row. Any type other than INTEGER and REAL
                // ends up here.
                v = "'" + table + " " + col.Name + " " + std::to_string(k) + " ăîșțâ'";
            }
            names += (names.empty() ? "" : ", ") + col.Name;
            values += (values.empty() ? "" : ", ") + v;
        }
        c.Exec("INSERT INTO " + table + " (" + names + ") VALUES (" + values + ")");
    }
}

// Takes a file path and opens its own connection, so it also reads the backup files and the two
// databases that are not behind the sales pool.
int64_t CountIn(const std::string& file, const std::string& table) {
    TSqliteConnection c(file);
    return c.QueryInt64("SELECT COUNT(*) FROM " + table);
}

// Puts the maintenance routes on top of the sale fixture and gives the tests their shared steps:
// fill the databases, take a snapshot of the group tables, upload a backup, apply one group, and
// look at the connections afterwards.
class MaintenanceRoutesTest : public kvtest::TSaleRouteFixture {
protected:
    // The base part goes first, since the lines after it work on the routes, sessions and database
    // of the base fixture.
    void SetUp() override {
        TSaleRouteFixture::SetUp();
        RegisterMaintenanceRoutes(FRoutes, FImport, nullptr, FSessions);
        CreateCodeTables();
        CreateAddressTables();
    }

    // Rows in every table of the groups, the reset's lists and the two
    // other databases (order display, fiscal journal) with the tables the
    // reset empties.
    void FillEverything() {
        auto c = TSalesDb::NewPooledConnection();
        // Adds two rows to whatever a table already holds. Tables that come with rows of their
        // own, such as the users, end up with more, which is why the tests compare with counts or
        // snapshots taken beforehand.
        for (const auto& g : NomenclatoareBackupStore::Groups())
            for (const char* t : g.Tables) Fill(*c, t, 2);
        // Backwards, so that parents are filled before the lines that refer to them; in list order
        // those references would be NULL.
        for (auto it = std::rbegin(kSalesTables); it != std::rend(kSalesTables); ++it)
            Fill(*c, *it, 2);
        // Not part of kSalesTables, so the reset test checks it by itself. It comes last, when the
        // sales tables it may refer to have rows.
        Fill(*c, "fiscal_closure_line_refs", 2);
        {
            // The block closes this connection before the next database is opened. Its sections
            // table shares a name with one in the sales database but goes with the nomenclature
            // half of a reset, while orders and order_lines go with the sales half.
            TSqliteConnection o(TPaths::OssKdsDbFile());
            o.Exec(
                "CREATE TABLE sections (id INTEGER PRIMARY KEY, code TEXT);"
                "CREATE TABLE orders (id INTEGER PRIMARY KEY, nr INTEGER);"
                "CREATE TABLE order_lines (id INTEGER PRIMARY KEY, order_id INTEGER);"
                "INSERT INTO sections (code) VALUES ('BUC'), ('BAR');"
                "INSERT INTO orders (nr) VALUES (1), (2);"
                "INSERT INTO order_lines (order_id) VALUES (1), (2);");
        }
        // One receipt is pending and one done, because a reset of the sales half has to take both,
        // whatever their status.
        TSqliteConnection f(TPaths::FiscalDbFile());
        f.Exec(
            "CREATE TABLE fiscal_receipts (id TEXT PRIMARY KEY, status TEXT);"
            "INSERT INTO fiscal_receipts VALUES ('a', 'pending'), ('b', 'done');");
    }

    // Full contents of the group tables, keyed by table name. Two snapshots compared with == tell
    // whether anything in those tables changed, so the tests take one before a call and another
    // after it.
    std::map<std::string, std::vector<std::string>> SnapshotGroups() {
        std::map<std::string, std::vector<std::string>> snap;
        for (const auto& g : NomenclatoareBackupStore::Groups())
            for (const char* t : g.Tables) snap[t] = TableRows(t);
        return snap;
    }

    // Sends the bytes as the raw request body and returns the token that later restore calls must
    // carry. The status is checked with EXPECT because ASSERT cannot be used in a function that
    // returns a value; a refused upload therefore yields an empty token and the caller goes on.
    // The whole reply is handed over when asked for.
    std::string Upload(const std::string& bytes, TJson* reply = nullptr) {
        auto r = Call("/sale/nomenclatoare/restore/inspect", FRoot, bytes);
        EXPECT_EQ(r.Status, 200) << r.Body;
        const TJson j = Json(r);
        if (reply) *reply = j;
        return j.value("token", "");
    }
    // Besides token and group the body may hold wipeFirst and last. Left out, wipeFirst means that
    // the group's tables are emptied first, and last means that the upload stays on disk for the
    // next group.
    THttpResponse Apply(const TJson& body) {
        return Call("/sale/nomenclatoare/restore/apply", FRoot, body.dump());
    }
    // The name under which the server keeps an upload. The tests use it to see whether the file is
    // still there, to alter it between two calls, or to put a file in place without uploading it.
    static std::string UploadFile(const std::string& token) {
        return TPaths::Home() + "/Temp/nombackup_in_" + token + ".sqlite3";
    }
    // Every connection kept by the pool, borrowed at once.
    static void ExpectPoolForeignKeysOn() {
        // Foreign key enforcement is a setting of each SQLite connection, so one that went back to
        // the pool with it switched off would affect whoever borrows it next. The vector keeps
        // hold of the connections; released one at a time, the same one could be handed out again
        // and the others never looked at.
        std::vector<TSalesPooledConnection> all;
        // Read before the loop, since borrowing lowers the number of idle connections. With none
        // idle the helper checks nothing.
        const int idle = TSalesDb::PoolIdleForTests();
        for (int i = 0; i < idle; ++i) all.push_back(TSalesDb::NewPooledConnection());
        for (auto& c : all) EXPECT_EQ(c->QueryInt64("PRAGMA foreign_keys"), 1);
    }

    TNomenclatoareImportStore FImport;
};

// PUT is the wrong method for all the routes listed, so the status tells which check answered: 401
// for no session, 403 for the wrong account, 405 for a caller who got past both.
TEST_F(MaintenanceRoutesTest, SuperUserChecksComeFirstThenTheMethod) {
    const std::map<std::string, std::string> denied = {
        {"/sale/nomenclatoare/backup",
         "Doar utilizatorii super_user pot face backup la nomenclatoare."},
        {"/sale/nomenclatoare/restore/inspect",
         "Doar utilizatorii super_user pot restaura nomenclatoare."},
        {"/sale/nomenclatoare/restore/apply",
         "Doar utilizatorii super_user pot restaura nomenclatoare."},
        {"/sale/nomenclatoare/import/mysql/test",
         "Doar utilizatorii super_user pot importa nomenclatoare dintr-o baza externa."},
        {"/sale/nomenclatoare/import/mysql/apply",
         "Doar utilizatorii super_user pot importa nomenclatoare dintr-o baza externa."},
        {"/sale/nomenclatoare/import/mysql/backup",
         "Doar utilizatorii super_user pot descarca acest backup."},
        {"/sale/settings/database-reset",
         "Doar utilizatorii super_user pot reseta informatiile din baza de date."},
    };
    // An account whose role is "Super-user" is not the super-user's own login.
    TSalesStore::CreateSaleUser("zeta", "z", "Super-user");
    // This login works and carries a real session, so the 403 below is about the account and not
    // about the token.
    const std::string byRole = Login("zeta", "z");
    for (const auto& [path, text] : denied) {
        auto role = Call(path, byRole, "{}", "PUT");
        EXPECT_EQ(role.Status, 403) << path;
        EXPECT_EQ(Json(role)["errorMessage"], text) << path;
        // A wrong method from a stranger or a cashier still meets the session check first.
        auto none = Call(path, "", "{}", "PUT");
        EXPECT_EQ(none.Status, 401) << path;
        EXPECT_EQ(Json(none)["errorMessage"], "Neautentificat.") << path;
        auto cashier = Call(path, FCashier, "{}", "PUT");
        EXPECT_EQ(cashier.Status, 403) << path;
        EXPECT_EQ(Json(cashier)["errorMessage"], text) << path;
        auto root = Call(path, FRoot, "{}", "PUT");
        EXPECT_EQ(root.Status, 405) << path;
        // The two routes ending in /backup are downloads and take GET; the others take POST.
        const bool get = path.ends_with("/backup");
        EXPECT_EQ(Json(root)["errorMessage"], get ? "Trebuie GET" : "Trebuie POST") << path;
    }
}

// Backs everything up, empties the tables, then restores group by group from one upload and
// expects the starting contents back, row for row.
TEST_F(MaintenanceRoutesTest, EveryGroupRoundTripsThroughBackupResetAndRestore) {
    FillEverything();
    const auto before = SnapshotGroups();
    // Guards the comparison at the end: two snapshots of empty tables would be equal without
    // proving anything.
    for (const auto& [table, rows] : before) ASSERT_GE(rows.size(), 2u) << table;

    auto download = Call("/sale/nomenclatoare/backup", FRoot, "", "GET");
    ASSERT_EQ(download.Status, 200) << download.Body;
    EXPECT_EQ(download.ContentType, "application/x-sqlite3");
    // An ASSERT, because the next lines read element 0.
    ASSERT_EQ(download.Headers.size(), 1u);
    EXPECT_EQ(download.Headers[0].first, "Content-Disposition");
    EXPECT_TRUE(
        download.Headers[0].second.starts_with("attachment; filename=\"nomenclatoare_backup_"));
    // The time stamp changes from run to run, so the length is compared with that of the pattern
    // instead of the text.
    EXPECT_EQ(download.Headers[0].second.size(),
              std::string("attachment; filename=\"nomenclatoare_backup_yyyymmdd_hhnnss.sqlite3\"")
                  .size());
    // The download's file lives only while the request runs.
    for (const auto& e : fs::directory_iterator(TPaths::Home() + "/Temp"))
        ADD_FAILURE() << "left behind: " << e.path();

    // Empties most of the group tables, so that equal contents at the end can have come only from
    // the uploaded file.
    auto reset = Call("/sale/settings/database-reset", FRoot, R"({"scope":"nomenclatoare"})");
    ASSERT_EQ(Json(reset)["success"], true) << reset.Body;
    // The reset leaves users and code tables alone: emptied here so that
    // their restore is shown too.
    Exec(
        "PRAGMA foreign_keys=OFF; DELETE FROM sale_user_rights; DELETE FROM sale_user_modules; "
        "DELETE FROM sale_users; DELETE FROM codurinc; DELETE FROM coduricpv; "
        "DELETE FROM product_types; DELETE FROM payment_modes; PRAGMA foreign_keys=ON");

    TJson inspect;
    const std::string token = Upload(download.Body, &inspect);
    // A token has the form of a UUID: 32 hexadecimal digits and 4 hyphens make 36 characters.
    ASSERT_EQ(token.size(), 36u);
    ASSERT_EQ(inspect["groups"].size(), 15u);
    // The groups are reported in a fixed order that this test and the one on codurinc rely on:
    // produse has index 6 and codurinc index 7. A group inserted before them moves both.
    EXPECT_EQ(inspect["groups"][6]["key"], "produse");
    EXPECT_EQ(inspect["groups"][6]["label"], "Produse");
    EXPECT_EQ(inspect["groups"][6]["allPresent"], true);
    // The sum over the tables of the group: at two rows per table from Fill, 10 stands for five
    // tables.
    EXPECT_EQ(inspect["groups"][6]["totalRows"], 10);
    EXPECT_EQ(inspect["groups"][6]["tables"][1],
              (TJson{{"table", "product_barcodes"}, {"present", true}, {"rowCount", 2}}));

    const auto& groups = NomenclatoareBackupStore::Groups();
    // Follows the order of Groups() with the same token throughout. The upload has to outlive
    // every call but the final one, so "last" is set for the final group alone.
    for (size_t i = 0; i < groups.size(); ++i) {
        TJson body{{"token", token}, {"group", groups[i].Key}};
        if (i + 1 == groups.size()) body["last"] = true;
        auto r = Apply(body);
        ASSERT_EQ(r.Status, 200);
        const TJson j = Json(r);
        EXPECT_EQ(j["success"], true) << r.Body;
        // rowsRestored is a total for the group, so the expected number adds up its tables as they
        // stood in the first snapshot.
        size_t rows = 0;
        for (const char* t : groups[i].Tables) rows += before.at(t).size();
        EXPECT_EQ(j["rowsRestored"], rows) << r.Body;
    }
    EXPECT_EQ(before, SnapshotGroups());
    EXPECT_EQ(Text("SELECT COUNT(*) FROM pragma_foreign_key_check"), "0");
    EXPECT_FALSE(FileExists(UploadFile(token)));
    ExpectPoolForeignKeysOn();

    // "last" removed the upload: a later call finds it gone.
    auto again = Apply(TJson{{"token", token}, {"group", "produse"}});
    // The token still has the right form, so the answer is 410 for a file that is gone, not 400
    // for a bad request.
    EXPECT_EQ(again.Status, 410);
    EXPECT_EQ(Json(again)["errorMessage"],
              "Sesiunea de restaurare a expirat sau fisierul de backup nu mai exista pe server - "
              "reincarcati fisierul.");
}

// Goes through two failures with one upload: first the group lacks a table and is turned down,
// then the table is there but its rows cannot be inserted. Both must leave the live tables as they
// were.
TEST_F(MaintenanceRoutesTest, AFileMissingATableChangesNothingAndNamesIt) {
    FillEverything();
    const std::string file = FDir.File("partial.sqlite3");
    std::string error;
    ASSERT_TRUE(NomenclatoareBackupStore::BackupNomenclatoare(file, error)) << error;
    {
        TSqliteConnection f(file);
        // Emptying products as well makes an early start visible: had the restore wiped or copied
        // products before noticing the absent table, the live products would be gone from the
        // second snapshot.
        f.Exec("DROP TABLE product_alt_names; DELETE FROM products");
    }
    const auto before = SnapshotGroups();
    const std::string token = Upload(kvtest::ReadText(file));
    // The group's key is "produse". It is found whatever its letter case, and the reply repeats
    // the spelling of the request.
    auto r = Apply(TJson{{"token", token}, {"group", "Produse"}, {"last", false}});
    ASSERT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body,
              R"({"success":false,"group":"Produse","rowsRestored":0,"errorMessage":"Tabelul )"
              R"(\"product_alt_names\" nu exista in fisierul de backup - restaurare anulata )"
              R"(pentru acest grup (nicio modificare aplicata)."})");
    EXPECT_EQ(before, SnapshotGroups());
    // A failure alone does not remove the upload. The second half of the test depends on that,
    // since it opens this very file.
    EXPECT_TRUE(FileExists(UploadFile(token)));
    ExpectPoolForeignKeysOn();

    // A failing statement inside the group rolls all of it back: the file's
    // alternative names hold every key twice.
    {
        TSqliteConnection f(UploadFile(token));
        // CREATE TABLE AS copies rows but no key or other constraint, which is why the file
        // accepts the same rows a second time. With two live rows it ends up with four, and the
        // conflict arises only when they reach the live table. DETACH lets go of the live database
        // before the restore needs it.
        f.Exec("ATTACH DATABASE " + nommaint::SqlQuoted(TSalesDb::DBPath()) +
               " AS s; CREATE TABLE product_alt_names AS SELECT * FROM s.product_alt_names; "
               "INSERT INTO product_alt_names SELECT * FROM s.product_alt_names; DETACH s");
    }
    auto failed = Apply(TJson{{"token", token}, {"group", "produse"}, {"last", true}});
    const TJson j = Json(failed);
    EXPECT_EQ(j["success"], false);
    // The count is 0 even if some rows went in before the failing statement, since the rollback
    // took them out again.
    EXPECT_EQ(j["rowsRestored"], 0);
    EXPECT_TRUE(j["errorMessage"].get<std::string>().starts_with(
        "Restaurare esuata, NICIO modificare aplicata pentru acest grup: "))
        << failed.Body;
    EXPECT_EQ(before, SnapshotGroups());
    EXPECT_FALSE(FileExists(UploadFile(token))) << "removed by last, also after a failure";
    ExpectPoolForeignKeysOn();
}

// With wipeFirst false the restore merges: ids 1 and 2 come from the file, id 3 exists only in the
// live table and must survive.
TEST_F(MaintenanceRoutesTest, WithoutWipeLiveRowsStayAndFileRowsReplaceTheirKeys) {
    auto c = TSalesDb::NewPooledConnection();
    Fill(*c, "furnizori", 2);
    const std::string file = FDir.File("furnizori.sqlite3");
    std::string error;
    ASSERT_TRUE(NomenclatoareBackupStore::BackupNomenclatoare(file, error)) << error;
    // Changed after the backup was made, so the file and the live table disagree about id 1 and
    // the test can see which one wins.
    c->Exec("UPDATE furnizori SET denumire='schimbat' WHERE id=1");
    Fill(*c, "furnizori", 1);  // id 3, not in the file
    const std::string token = Upload(kvtest::ReadText(file));
    auto r = Apply(TJson{{"token", token}, {"group", "FURNIZORI"}, {"wipeFirst", false}});
    // The file brings two rows, yet the answer is 3, which is what the table holds afterwards: ids
    // 1 and 2 from the file plus the live id 3.
    EXPECT_EQ(r.Body, R"({"success":true,"group":"FURNIZORI","rowsRestored":3})");
    // Fill starts its texts with the table name, and "furnizori" has nine letters, so the first
    // nine characters show whether a row has its filled value. A surviving "schimbat" would stand
    // out at id 1.
    EXPECT_EQ(Text("SELECT group_concat(id || '=' || substr(denumire, 1, 9), ',') FROM "
                   "(SELECT * FROM furnizori ORDER BY id)"),
              "1=furnizori,2=furnizori,3=furnizori");
    // wipeFirst of another kind than true/false keeps its default (wipe).
    auto wiped = Apply(TJson{{"token", token}, {"group", "furnizori"}, {"wipeFirst", "no"}});
    // The string "no" is not taken as false, so the table is wiped, id 3 goes and the file's two
    // rows remain.
    EXPECT_EQ(Json(wiped)["rowsRestored"], 2);
}

// A backup file that holds more than the tables and stored columns a backup
// writes is refused whole, at its upload and at its restore, before a row of
// it is read: nothing is copied.
TEST_F(MaintenanceRoutesTest, AFileWithOtherObjectsOrComputedColumnsIsRefusedBeforeAnyCopy) {
    FillEverything();
    const std::string good = FDir.File("good.sqlite3");
    std::string error;
    ASSERT_TRUE(NomenclatoareBackupStore::BackupNomenclatoare(good, error)) << error;
    // furnizori's columns, the last one computed by the file: a few bytes
    // of file that would yield 300 MB per row.
    std::string columns;
    {
        auto c = TSalesDb::NewPooledConnection();
        auto st = c->Prepare("SELECT name FROM pragma_table_info('furnizori')");
        std::vector<std::string> cols;
        while (st.Step()) cols.push_back(st.Text(0));
        // The column names stay as the live table has them, so a comparison of names finds nothing
        // odd; what gives the file away is that the last column is generated.
        for (size_t i = 0; i + 1 < cols.size(); ++i) columns += cols[i] + ", ";
        columns += cols.back() + " BLOB GENERATED ALWAYS AS (zeroblob(300000000)) VIRTUAL";
    }
    // Each case makes one kind of change to its own copy of an accepted file, so the refusal can
    // be put down to that change. The size limit is tried at its edge: 1048577 bytes is 1024 *
    // 1024 + 1, one byte over 1 MiB.
    const struct {
        const char* Name;
        std::string Change;  // made to a copy of the good file
        // Compared as the end of the message, because upload and restore put different openings
        // before the same reason.
        std::string Text;    // what the refusal says
    } cases[] = {
        {"generated column",
         "DROP TABLE furnizori; CREATE TABLE furnizori (" + columns +
             "); INSERT INTO furnizori (id) VALUES (1), (2), (3)",
         "a tabelului \"furnizori\" este calculata (generated), nu o valoare salvata."},
        {"view", "CREATE VIEW v AS SELECT * FROM furnizori",
         "contine obiectul \"v\" de tip view - un backup contine doar tabele."},
        {"trigger", "CREATE TRIGGER t AFTER INSERT ON furnizori BEGIN DELETE FROM furnizori; END",
         "contine obiectul \"t\" de tip trigger - un backup contine doar tabele."},
        {"index", "CREATE INDEX i ON furnizori (denumire)",
         "contine obiectul \"i\" de tip index - un backup contine doar tabele."},
        {"foreign table", "CREATE TABLE sales_receipts (id INTEGER)",
         "tabelul \"sales_receipts\" nu face parte din nomenclatoare."},
        {"unknown column", "ALTER TABLE furnizori ADD COLUMN parola TEXT",
         "coloana \"parola\" a tabelului \"furnizori\" nu exista in baza de date."},
        {"huge value", "UPDATE furnizori SET adresa = zeroblob(1048577) WHERE rowid = 1",
         "tabelul \"furnizori\" are valori de peste 1 MiB."},
    };
    const auto before = SnapshotGroups();
    // A second witness beside the snapshots: the main database file must have the same size after
    // all the cases.
    const auto salesBytes = fs::file_size(TSalesDb::DBPath());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = FDir.File(std::string(c.Name) + ".sqlite3");
        fs::copy_file(good, file, fs::copy_options::overwrite_existing);
        // A temporary connection that lives for this statement only, so it is closed before the
        // file is read and sent.
        TSqliteConnection(file).Exec(c.Change);

        auto inspect = Call("/sale/nomenclatoare/restore/inspect", FRoot, kvtest::ReadText(file));
        EXPECT_EQ(inspect.Status, 422);
        const std::string said = Json(inspect)["errorMessage"];
        EXPECT_TRUE(
            said.starts_with("Fisierul de backup nu a putut fi analizat: Fisierul de "
                             "backup nu este acceptat: "))
            << said;
        EXPECT_TRUE(said.ends_with(c.Text)) << said;

        // Put in place as an upload would be: the restore checks it again.
        const std::string token = "0123ABCD-0000-4000-8000-00000000abcd";
        // Overwriting is a precaution, as the same token serves all the cases and the file is
        // meant to be gone after each.
        fs::copy_file(file, UploadFile(token), fs::copy_options::overwrite_existing);
        // "last" removes the planted file although the restore is refused; the look into Temp at
        // the end of the test relies on it.
        auto r = Apply(TJson{{"token", token}, {"group", "furnizori"}, {"last", true}});
        const TJson j = Json(r);
        EXPECT_EQ(j["success"], false);
        EXPECT_EQ(j["rowsRestored"], 0);
        EXPECT_TRUE(j["errorMessage"].get<std::string>().starts_with(
            "Fisierul de backup nu este acceptat - restaurare anulata (nicio modificare "
            "aplicata): "))
            << r.Body;
        EXPECT_TRUE(j["errorMessage"].get<std::string>().ends_with(c.Text)) << r.Body;
        EXPECT_EQ(before, SnapshotGroups());
        // The refusal must also leave the pooled connections as it found them, not just the
        // tables.
        ExpectPoolForeignKeysOn();
    }
    EXPECT_EQ(fs::file_size(TSalesDb::DBPath()), salesBytes);
    for (const auto& e : fs::directory_iterator(TPaths::Home() + "/Temp"))
        ADD_FAILURE() << "left behind: " << e.path();
}

// Fill's texts name their own column, so a copy by position would leave a visible mismatch in the
// restored rows instead of passing unnoticed.
TEST_F(MaintenanceRoutesTest, ColumnsAreRestoredByNameWhateverTheirOrderInTheFile) {
    FillEverything();
    const std::string file = FDir.File("reordered.sqlite3");
    std::string error;
    ASSERT_TRUE(NomenclatoareBackupStore::BackupNomenclatoare(file, error)) << error;
    {
        // The same columns, in the opposite order.
        TSqliteConnection f(file);
        std::string reversed;
        {
            // The inner block finishes this statement before its table is dropped and rebuilt
            // below.
            auto st =
                f.Prepare("SELECT name FROM pragma_table_info('furnizori') ORDER BY cid DESC");
            while (st.Step()) reversed += (reversed.empty() ? "" : ", ") + st.Text(0);
        }
        // The rebuilt table has to end up with the name furnizori. The restore looks for its
        // tables by name, and a leftover table r would be refused as not belonging to the
        // nomenclatures.
        f.Exec("CREATE TABLE r AS SELECT " + reversed +
               " FROM furnizori; DROP TABLE furnizori; ALTER TABLE r RENAME TO furnizori");
    }
    const auto before = SnapshotGroups();
    // With the live table empty, the equal snapshot below can only be made of rows from the file.
    Exec("DELETE FROM furnizori");
    const std::string token = Upload(kvtest::ReadText(file));
    auto r = Apply(TJson{{"token", token}, {"group", "furnizori"}, {"last", true}});
    EXPECT_EQ(Json(r)["success"], true) << r.Body;
    EXPECT_EQ(before, SnapshotGroups());
}

// The cases go from the outer check to the inner one: the JSON, the two required fields, the form
// of the token, and then whether its file exists.
TEST_F(MaintenanceRoutesTest, ApplyRefusesBadRequestsBeforeAnyFileAccess) {
    // Well formed, with digits in both letter cases, but without a file. It passes the check on
    // form, so it can show the answer that comes after it.
    const std::string gone = "0123ABCD-0000-4000-8000-00000000abcd";
    // The bad tokens are a path, a slash or a dot where the first hyphen belongs, 35 characters
    // instead of 36, and a G, which is no hexadecimal digit. The token becomes part of a file
    // name, so these must stop at 400. The well-formed one at the end gets as far as the file and
    // gives 410.
    const struct {
        std::string Body;
        int Status;
        std::string Text;
    } cases[] = {
        {"[]", 400, "JSON invalid in corpul cererii."},
        {R"({"group":"produse"})", 400, "\"token\" si \"group\" sunt obligatorii."},
        {R"({"token":")" + gone + R"(","group":""})", 400,
         "\"token\" si \"group\" sunt obligatorii."},
        {R"({"token":"../../etc/passwd-0000-4000-8000-0000000","group":"produse"})", 400,
         "\"token\" invalid."},
        {R"({"token":"0123ABCD/0000-4000-8000-00000000abcd","group":"produse"})", 400,
         "\"token\" invalid."},
        {R"({"token":"0123ABCD.0000-4000-8000-00000000abcd","group":"produse"})", 400,
         "\"token\" invalid."},
        {R"({"token":")" + gone.substr(1) + R"(","group":"produse"})", 400, "\"token\" invalid."},
        {R"({"token":"0123ABCG-0000-4000-8000-00000000abcd","group":"produse"})", 400,
         "\"token\" invalid."},
        {R"({"token":")" + gone + R"(","group":"produse"})", 410,
         "Sesiunea de restaurare a expirat sau fisierul de backup nu mai exista pe server - "
         "reincarcati fisierul."},
    };
    for (const auto& c : cases) {
        auto r = Call("/sale/nomenclatoare/restore/apply", FRoot, c.Body);
        EXPECT_EQ(r.Status, c.Status) << c.Body;
        EXPECT_EQ(Json(r)["errorMessage"], c.Text) << c.Body;
        // The body repeats the HTTP status as errorCode, and the two have to agree.
        EXPECT_EQ(Json(r)["errorCode"], c.Status) << c.Body;
    }
    // An unknown group of a real upload is a 200 failure.
    std::string error;
    ASSERT_TRUE(NomenclatoareBackupStore::BackupNomenclatoare(FDir.File("b.sqlite3"), error));
    // A real upload, so that neither the form of the token nor an absent file can be the reason
    // for the failure.
    const std::string token = Upload(kvtest::ReadText(FDir.File("b.sqlite3")));
    EXPECT_EQ(Apply(TJson{{"token", token}, {"group", "ceva"}}).Body,
              R"({"success":false,"group":"ceva","rowsRestored":0,"errorMessage":"Grup de )"
              R"(nomenclator necunoscut: \"ceva\"."})");
}

// A new upload also clears out old ones. The three files planted below differ in age and in name,
// to show that both count.
TEST_F(MaintenanceRoutesTest, InspectRefusesEmptyAndForeignUploadsAndSweepsOldOnes) {
    auto empty = Call("/sale/nomenclatoare/restore/inspect", FRoot, "");
    EXPECT_EQ(empty.Status, 400);
    EXPECT_EQ(Json(empty)["errorMessage"], "Fisierul de backup lipseste din corpul cererii.");

    const std::string temp = TPaths::Folder("Temp");
    const std::string old = temp + "/nombackup_in_OLD.sqlite3";
    const std::string fresh = temp + "/nombackup_in_NEW.sqlite3";
    const std::string other = temp + "/nombackup_out_1.sqlite3";
    for (const auto& f : {old, fresh, other}) kvtest::WriteText(f, "x");
    // At 61 minutes this upload is due for removal, while the fresh one, written a moment ago, has
    // to stay.
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::minutes(61));
    // Older still, but its name begins with nombackup_out_ and not nombackup_in_, so the sweep
    // must pass it by.
    fs::last_write_time(other, fs::file_time_type::clock::now() - std::chrono::hours(5));

    // SQLite files begin with a fixed header text, which a run of the letter k does not have, so
    // the content is recognised as something else.
    auto foreign = Call("/sale/nomenclatoare/restore/inspect", FRoot,
                        std::string(4096, 'k') + "not a database");
    EXPECT_EQ(foreign.Status, 422);
    EXPECT_TRUE(Json(foreign)["errorMessage"].get<std::string>().starts_with(
        "Fisierul de backup nu a putut fi analizat: Fisierul nu pare a fi o baza de date "
        "SQLite valida: "))
        << foreign.Body;
    // A set, because the order of a directory listing is not defined. Comparing all of it also
    // proves that the refused upload left no file of its own.
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(temp)) left.insert(e.path().string());
    EXPECT_EQ(left, (std::set<std::string>{fresh, other}));
}

// A disk that takes no more (here: a limit on the size of a file this process
// may write) fails the upload's save with the system's reason.
TEST_F(MaintenanceRoutesTest, AnUploadThatCannotBeSavedSaysWhy) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // By default this signal ends the process when a write goes past the limit. Ignored, it lets
    // the write fail with EFBIG, which is the error the route has to report.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    // Starts as a copy so that the hard limit stays the same. Only the soft limit is lowered, and
    // a process may raise that again without special rights.
    rlimit small = before;
    // 64 KiB against an upload of 256 KiB: the save begins and then fails partway.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Nothing between lowering the limit and putting it back may leave the test early, so the
    // result is checked only afterwards. The limit holds for the whole process and would otherwise
    // spoil the tests that follow.
    auto r = Call("/sale/nomenclatoare/restore/inspect", FRoot, std::string(256 * 1024, 'b'));
    ::setrlimit(RLIMIT_FSIZE, &before);
    // Put back after the limit, so that the signal is ignored for as long as the small limit is in
    // force.
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(r.Status, 500);
    const std::string said = Json(r)["errorMessage"];
    EXPECT_TRUE(said.starts_with("Fisierul de backup nu a putut fi salvat pe server: ")) << said;
    EXPECT_TRUE(said.ends_with(std::strerror(EFBIG))) << said;
    // The part that did reach the disk must be removed as well.
    for (const auto& e : fs::directory_iterator(TPaths::Home() + "/Temp"))
        ADD_FAILURE() << "left behind: " << e.path();
}

TEST_F(MaintenanceRoutesTest, InspectTellsGroupsWhoseTablesTheFileLacks) {
    const std::string file = FDir.File("codes-missing.sqlite3");
    // Dropped from the live database, so the backup itself lacks it. The backup still succeeds and
    // leaves the table out.
    Exec("DROP TABLE codurinc");
    std::string error;
    ASSERT_TRUE(NomenclatoareBackupStore::BackupNomenclatoare(file, error)) << error;
    TJson reply;
    // The token is not needed here; the test is about the reply.
    Upload(kvtest::ReadText(file), &reply);
    EXPECT_EQ(
        reply["groups"][7],
        (TJson{{"key", "codurinc"},
               {"label", "Coduri NC (nomenclator vamal)"},
               {"allPresent", false},
               {"totalRows", 0},
               {"tables", TJson::array({TJson{
                              {"table", "codurinc"}, {"present", false}, {"rowCount", -1}}})}}));
}

TEST_F(MaintenanceRoutesTest, BackupTargetThatCannotBeReplacedFails) {
    const std::string target = FDir.File("busy.sqlite3");
    kvtest::WriteText(target + "/inside", "x");  // a folder with content in the way
    std::string error;
    EXPECT_FALSE(NomenclatoareBackupStore::BackupNomenclatoare(target, error));
    EXPECT_EQ(error,
              "Nu s-a putut sterge fisierul de backup existent (posibil deschis in alta "
              "aplicatie).");
    // The whole-database backup runs into the same obstacle but words it differently, and names
    // the target by its file name without the folder.
    EXPECT_FALSE(DatabaseResetStore::BackupWholeDatabase(TSalesDb::DBPath(), target, error));
    EXPECT_EQ(error,
              "Nu s-a putut pregati fisierul de backup \"busy.sqlite3\" (posibil deja deschis in "
              "alta aplicatie).");
}

// The restore bomb through the running service: a small file whose table
// computes a huge value for every row it yields is refused at its upload and
// at its restore, and nothing reaches the sales database.
TEST(MaintenanceService, TheRestoreBombIsRefusedWithNothingCopied) {
    kvtest::TServiceOptions opt;
    // Gives the super-user of this service a known password, so that the test can log in through
    // the ordinary route.
    opt.Ini["SaleAuth"]["SuperUserPasswordHash"] = SaleUserPasswordHash("root-pass");
    kvtest::TServiceProcess svc(opt);
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    const auto login =
        svc.Post("/sale/login", R"({"username":"super_user","password":"root-pass"})");
    ASSERT_EQ(login.Status, 200) << login.Body;
    // Sent with the later requests to identify the session.
    const kvtest::THeaderList root = {{"X-Sale-Token", login.Json().value("token", "")}};
    // Reads the product types through the service itself. The whole body is kept, so comparing two
    // of them covers every field the route returns.
    const auto types = [&] {
        const auto r = svc.Get("/sale/nomenclatoare/tipuriprodus", root);
        EXPECT_EQ(r.Status, 200) << r.Body;
        return r.Body;
    };
    const std::string typesBefore = types();

    // The service's own product types, the last column computed by the file.
    kvtest::TTempDir dir;
    const std::string bomb = dir.File("bomb.sqlite3");
    {
        std::string columns;
        // The running service's own database, opened just to learn the column names; the block
        // closes it before any request is sent.
        TSqliteConnection sales(svc.Home() + "/kestrova_sales.sqlite3");
        auto st = sales.Prepare("SELECT name FROM pragma_table_info('product_types')");
        std::vector<std::string> cols;
        while (st.Step()) cols.push_back(st.Text(0));
        // The first column receives the values and the last one is generated. With a single column
        // they would be the same, and a generated column cannot be inserted into.
        ASSERT_GE(cols.size(), 2u);
        for (size_t i = 0; i + 1 < cols.size(); ++i) columns += cols[i] + ", ";
        // VIRTUAL means that the value is computed on reading and takes no room in the file. The
        // eight rows below would come to 8 * 300,000,000 bytes, about 2.4 GB, if they were read in
        // full.
        columns += cols.back() + " BLOB GENERATED ALWAYS AS (zeroblob(300000000)) VIRTUAL";
        TSqliteConnection f(bomb);
        f.Exec("CREATE TABLE product_types (" + columns + "); INSERT INTO product_types (" +
               cols[0] + ") VALUES (1), (2), (3), (4), (5), (6), (7), (8)");
    }
    const std::string bytes = kvtest::ReadText(bomb);
    // Confirms that the file really is small, so its size cannot be what gets it refused.
    EXPECT_LT(bytes.size(), 16u * 1024);

    const auto inspect = svc.Post("/sale/nomenclatoare/restore/inspect", bytes, root);
    EXPECT_EQ(inspect.Status, 422) << inspect.Body;
    EXPECT_NE(inspect.Body.find("este calculata (generated)"), std::string::npos) << inspect.Body;

    // As though it had got past the upload: the restore checks it again.
    const std::string token = "0123ABCD-0000-4000-8000-00000000abcd";
    // Named the way the service names an upload, so the token in the next request leads to it.
    fs::copy_file(bomb, svc.Home() + "/Temp/nombackup_in_" + token + ".sqlite3");
    const auto apply = svc.Post("/sale/nomenclatoare/restore/apply",
                                R"({"token":")" + token + R"(","group":"tipuriprodus"})", root);
    // A restore that is turned down still answers 200; the outcome is in the success field.
    ASSERT_EQ(apply.Status, 200) << apply.Body;
    EXPECT_EQ(apply.Json()["success"], false) << apply.Body;
    EXPECT_NE(apply.Body.find("este calculata (generated)"), std::string::npos) << apply.Body;
    EXPECT_EQ(types(), typesBefore);
    // Exit code 0 shows that the service came through both requests and shut down in order.
    EXPECT_EQ(svc.Stop(), 0) << svc.Diagnostics();
}

// ---- the reset

struct TResetCase {
    const char* Scope;
    bool Nomenclatures, Sales;
};

// Adds the parameter to the existing fixture, so the reset test can use FillEverything and the
// other helpers.
class DatabaseResetTest : public MaintenanceRoutesTest,
                          public ::testing::WithParamInterface<TResetCase> {};

// Runs once per scope with the same data and asks two things of each table: that it is empty if
// the scope covers it, and that it has the same number of rows if not.
TEST_P(DatabaseResetTest, EmptiesTheScopesTablesInEveryDatabaseAfterBackingThemUp) {
    const TResetCase rc = GetParam();
    FillEverything();
    // Three settings with different fates: the first goes with the sales half, the other two are
    // counters that must survive each scope.
    Exec(
        "INSERT INTO sales_settings (key, value) VALUES "
        "('receipt_id_at_order_nr_restart', '1000'), ('order_nr_restaurant', '50'), "
        "('invoice_nr', '77')");
    const int64_t users = Int("SELECT COUNT(*) FROM sale_users");
    // Counts from before the reset, the expected values for tables outside the scope.
    std::map<std::string, int64_t> rows;
    for (const char* t : kNomenclatureTables)
        rows[t] = Int(std::string("SELECT COUNT(*) FROM ") + t);
    for (const char* t : kSalesTables) rows[t] = Int(std::string("SELECT COUNT(*) FROM ") + t);
    for (const char* t : {"product_types", "payment_modes"})
        rows[t] = Int(std::string("SELECT COUNT(*) FROM ") + t);

    auto r = Call("/sale/settings/database-reset", FRoot, TJson{{"scope", rc.Scope}}.dump());
    ASSERT_EQ(r.Status, 200);
    const TJson j = Json(r);
    ASSERT_EQ(j["success"], true) << r.Body;
    // All three databases are backed up for each scope, even where the scope deletes nothing from
    // one of them.
    ASSERT_EQ(j["backupFiles"].size(), 3u);
    const std::string prefixes[] = {"reset_backup_vanzari_", "reset_backup_osskds_",
                                    "reset_backup_fiscal_"};
    std::string stamp;
    for (int i = 0; i < 3; ++i) {
        const std::string name = j["backupFiles"][i];
        ASSERT_TRUE(name.starts_with(prefixes[i])) << name;
        // What follows the prefix is the stamp with the extension: 8 + 1 + 9 + 8 = 26 characters.
        const std::string s = name.substr(prefixes[i].size());
        EXPECT_EQ(s.size(), std::string("yyyymmdd_hhnnsszzz.sqlite3").size()) << name;
        // The first file sets the stamp that the other two are compared with.
        if (i == 0) stamp = s;
        EXPECT_EQ(s, stamp) << "one stamp for the three files";
    }
    const std::string backups = TPaths::Home() + "/Backups/";
    // The copies must hold the rows as they were before the deletion, from both halves and
    // whatever the scope, which shows that the backup came first.
    EXPECT_EQ(CountIn(backups + j["backupFiles"][0].get<std::string>(), "products"), 2);
    EXPECT_EQ(CountIn(backups + j["backupFiles"][0].get<std::string>(), "sales_receipts"), 2);
    EXPECT_EQ(CountIn(backups + j["backupFiles"][1].get<std::string>(), "orders"), 2);
    EXPECT_EQ(CountIn(backups + j["backupFiles"][2].get<std::string>(), "fiscal_receipts"), 2);

    for (const char* t : kNomenclatureTables)
        EXPECT_EQ(Int(std::string("SELECT COUNT(*) FROM ") + t), rc.Nomenclatures ? 0 : rows[t])
            << t;
    for (const char* t : kSalesTables)
        EXPECT_EQ(Int(std::string("SELECT COUNT(*) FROM ") + t), rc.Sales ? 0 : rows[t]) << t;
    EXPECT_EQ(Int("SELECT COUNT(*) FROM fiscal_closure_line_refs"), rc.Sales ? 0 : 2);
    // Goes with the receipts. The lookup at the end of the test expects to find a receipt with id
    // 1, and by then this mark of 1000 must be gone.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sales_settings WHERE key='receipt_id_at_order_nr_restart'"),
              rc.Sales ? 0 : 1);
    // Counters, users and the reference tables are never reset.
    EXPECT_EQ(Text("SELECT value FROM sales_settings WHERE key='order_nr_restaurant'"), "50");
    EXPECT_EQ(Text("SELECT value FROM sales_settings WHERE key='invoice_nr'"), "77");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sale_users"), users);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM codurinc"), 2);
    if (rc.Nomenclatures) {
        // These types are put back, not just deleted. In SQL, joining a NULL with || gives NULL,
        // and group_concat skips it, so a NULL in any field would make its whole row vanish from
        // the text. The expected blanks, as in "7:SGR:::1", are therefore empty strings.
        EXPECT_EQ(Text("SELECT group_concat(id || ':' || name || ':' || c1 || ':' || c2 || ':' || "
                       "reserved || ':' || uuid || ':' || active, ',') FROM (SELECT * FROM "
                       "product_types ORDER BY id)"),
                  "1:Marfuri:371::1:HBRPOIG8F1CBFNO:1,2:Materii Prime:301:1:1:6B9M80O2RAK1VRJ:1,"
                  "3:Retete:345::1:NVGFYGWWQC38HYF:1,4:Servicii:704::1:9SXMECOSFOGYR3X:1,"
                  "5:Subretete:345::1:KXWNREK8PK3YR9O:1,6:Consumabile:301:2:1:UDOCUZRENUN5Z3J:1,"
                  "7:SGR:::1:QF2NPZH5C0T836L:1");
        // Same method, ten fields a row. "1:Numerar:cash:1:-1:0:1:1:1:0" reads as id 1, denumire
        // Numerar, tip_plata cash, cod_plata 1, cod_device -1, pos_bancar 0, then three flags at 1
        // and ord 0.
        EXPECT_EQ(Text("SELECT group_concat(id || ':' || denumire || ':' || tip_plata || ':' || "
                       "cod_plata || ':' || cod_device || ':' || pos_bancar || ':' || "
                       "emite_bon_fiscal || ':' || protejat || ':' || active || ':' || ord, ',') "
                       "FROM (SELECT * FROM payment_modes ORDER BY id)"),
                  "1:Numerar:cash:1:-1:0:1:1:1:0,2:Card:card:2:-1:0:1:1:1:1");
    } else {
        EXPECT_EQ(Int("SELECT COUNT(*) FROM product_types"), rows["product_types"]);
        EXPECT_EQ(Int("SELECT COUNT(*) FROM payment_modes"), rows["payment_modes"]);
    }
    EXPECT_EQ(CountIn(TPaths::OssKdsDbFile(), "sections"), rc.Nomenclatures ? 0 : 2);
    EXPECT_EQ(CountIn(TPaths::OssKdsDbFile(), "orders"), rc.Sales ? 0 : 2);
    EXPECT_EQ(CountIn(TPaths::OssKdsDbFile(), "order_lines"), rc.Sales ? 0 : 2);
    EXPECT_EQ(CountIn(TPaths::FiscalDbFile(), "fiscal_receipts"), rc.Sales ? 0 : 2);
    // Matters most for the scopes that empty one half: the rows that stay must not point at rows
    // that went.
    EXPECT_EQ(Text("SELECT COUNT(*) FROM pragma_foreign_key_check"), "0");

    if (rc.Sales) {
        // Ids start again at 1; the order number of a sale sent twice still
        // finds the first one, although the counter stands higher.
        Fill(*TSalesDb::NewPooledConnection(), "sales_receipts", 1);
        // The table holds just the row added above, so the query has a single answer. An id of 3
        // would mean that the numbering went on from the two deleted receipts.
        EXPECT_EQ(Int("SELECT id FROM sales_receipts"), 1);
        Exec(
            "UPDATE sales_receipts SET order_nr=7, id_casa_marcat='C1', sale_module='restaurant', "
            "created_at='" +
            NowText() + "'");
        // The receipt was given this order number, device and module and the current time, so it
        // lies within the window of 60 passed here.
        EXPECT_EQ(TSalesStore::TryGetRecentReceiptByOrderNr(7, "C1", "restaurant", 60).ID, 1);
    }
}

// The scope serves as the name of each run. Test names in gtest may hold only letters, digits and
// underscores, so a new scope has to keep to those.
INSTANTIATE_TEST_SUITE_P(Scopes, DatabaseResetTest,
                         ::testing::Values(TResetCase{"nomenclatoare", true, false},
                                           TResetCase{"vanzari", false, true},
                                           TResetCase{"totala", true, true}),
                         [](const auto& info) { return std::string(info.param.Scope); });

// The route compares the scope as it is written: another letter case, a space at either end, an
// unknown word, no scope at all and a number get the same 400.
TEST_F(MaintenanceRoutesTest, ResetScopeMustBeExact) {
    for (const char* body :
         {R"({"scope":"Totala"})", R"({"scope":" vanzari"})", R"({"scope":"vanzari "})",
          R"({"scope":"tot"})", R"({})", R"({"scope":1})"}) {
        auto r = Call("/sale/settings/database-reset", FRoot, body);
        EXPECT_EQ(r.Status, 400) << body;
        EXPECT_EQ(Json(r)["errorMessage"],
                  "\"scope\" trebuie sa fie \"totala\", \"nomenclatoare\" sau \"vanzari\".")
            << body;
    }
    EXPECT_EQ(Json(Call("/sale/settings/database-reset", FRoot, "x"))["errorMessage"],
              "JSON invalid in corpul cererii.");
    // The store itself trims and ignores the letter case.
    std::vector<std::string> files;
    std::string error;
    // A real reset on the fixture's database, called past the route and its stricter check.
    EXPECT_TRUE(DatabaseResetStore::ResetDatabase(" Vanzari ", files, error)) << error;
    EXPECT_FALSE(DatabaseResetStore::ResetDatabase("toate", files, error));
    EXPECT_EQ(error, "Scop necunoscut: \"toate\" (asteptat: totala / nomenclatoare / vanzari).");
}

TEST_F(MaintenanceRoutesTest, ResetSkipsMissingFilesAndStopsWhenABackupFails) {
    FillEverything();
    // Takes away one of the three databases, so two backups are expected below.
    fs::remove(TPaths::FiscalDbFile());
    auto r = Call("/sale/settings/database-reset", FRoot, R"({"scope":"totala"})");
    const TJson j = Json(r);
    EXPECT_EQ(j["success"], true) << r.Body;
    EXPECT_EQ(j["backupFiles"].size(), 2u);
    // SQLite by default creates a file that it is told to open, so the reset has to look for the
    // database first and leave it absent.
    EXPECT_FALSE(FileExists(TPaths::FiscalDbFile()));
    EXPECT_EQ(CountIn(TPaths::OssKdsDbFile(), "orders"), 0);

    // The Backups folder cannot be written (a file holds its name): nothing
    // is deleted and no backup is named.
    Fill(*TSalesDb::NewPooledConnection(), "categories", 1);
    fs::remove_all(TPaths::Home() + "/Backups");
    kvtest::WriteText(TPaths::Home() + "/Backups", "in the way");
    auto failed = Call("/sale/settings/database-reset", FRoot, R"({"scope":"totala"})");
    const TJson f = Json(failed);
    EXPECT_EQ(f["success"], false);
    // The field is present and empty, so a caller can go through it without a special case for
    // failure.
    EXPECT_EQ(f["backupFiles"], TJson::array());
    EXPECT_TRUE(f["errorMessage"].get<std::string>().starts_with(
        "Backup esuat (baza principala) - NICIO modificare nu a fost aplicata: "))
        << failed.Body;
    // The table was empty after the first reset and then got one row. It is still there, so the
    // failed backup stopped the reset before any deletion.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM categories"), 1);
}

}  // namespace
