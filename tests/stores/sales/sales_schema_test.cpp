// The sales database's migrations: a fresh file, an up-to-date file, a file
// part-way, a failure in the middle, the seed rows and the data migrations.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "host/ServiceLog.h"
#include "platform/Paths.h"
#include "stores/sales/SalesSchema.h"
#include "stores/sales/SalesStore.h"
#include "stores/sqlite/SalesDb.h"
#include "support/ServiceProcess.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

// Shared ground for the migration tests. TSalesStore keeps its state for the whole process and
// initialises once, so it is reset around every test; without that a later Init would do nothing.
class SalesSchema : public ::testing::Test {
protected:
    kvtest::TTempDir FDir;
    // Built from FDir, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    std::string FPath = FDir.File("sales.sqlite3");

    void SetUp() override { TSalesStore::ResetForTests(); }
    void TearDown() override { TSalesStore::ResetForTests(); }

    // Applies the migrations numbered below `upTo` only, like an older program.
    static void MigrateBelow(const std::string& path, int upTo) {
        TSqliteConnection c(path);
        // WAL mode is stored in the file and stays for later connections; the synchronous setting
        // holds for this connection alone.
        c.Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL");
        // Needed even when no migration follows: with upTo = 1 the loop applies none, yet Snapshot
        // still reads schema_migrations.
        TMigrationRunner::EnsureTable(c);
        const auto runner = SalesMigrationRunner();
        // Always starts from the first migration. A test may call this again on the same file with
        // a higher limit, which relies on Apply passing over the ones already recorded.
        for (const auto& m : runner.Migrations())
            if (m.Id < upTo) runner.Apply(c, m);
    }
    // Everything that makes up a file's schema and its migration record.
    static std::string Snapshot(const std::string& path) {
        // Names beginning with "sqlite_" are SQLite's own tables and automatic indexes, so they
        // stay out of the comparison, and so do the rows of ordinary tables.
        TSqliteConnection c(path);
        std::string out;
        auto st = c.Prepare(
            "SELECT type, name, COALESCE(sql, '') FROM sqlite_master WHERE name NOT LIKE "
            "'sqlite_%' ORDER BY type, name");
        while (st.Step()) out += st.Text(0) + " " + st.Text(1) + " " + st.Text(2) + "\n";
        // applied_at is left out on purpose: two files migrated at different moments must still
        // compare equal.
        auto ids = c.Prepare("SELECT id, description FROM schema_migrations ORDER BY id");
        while (ids.Step()) out += std::to_string(ids.Int(0)) + " " + ids.Text(1) + "\n";
        return out;
    }
    // Returns the ids in ascending order, so front() and back() are the lowest and the highest one
    // recorded.
    static std::vector<int> RecordedIds(TSqliteConnection& c) {
        std::vector<int> ids;
        auto st = c.Prepare("SELECT id FROM schema_migrations ORDER BY id");
        while (st.Step()) ids.push_back(st.Int(0));
        return ids;
    }
};

TEST_F(SalesSchema, FreshFileGetsEveryMigrationAndTheSeedRows) {
    TSalesStore::Init(FPath);
    TSqliteConnection c(FPath);

    auto ids = RecordedIds(c);
    // The numbers run from 1 to 186, but 148 and 149 are not in use, which leaves 184. A new
    // migration changes this count wherever it is expected.
    ASSERT_EQ(ids.size(), 184u);
    EXPECT_EQ(ids.front(), 1);
    EXPECT_EQ(ids.back(), 186);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 148) + std::count(ids.begin(), ids.end(), 149), 0);
    std::map<int, std::string> descr;
    auto d = c.Prepare("SELECT id, description, applied_at FROM schema_migrations");
    while (d.Step()) {
        descr[d.Int(0)] = d.Text(1);
        EXPECT_EQ(d.Text(2).size(), 19u);  // yyyy-mm-dd hh:nn:ss
    }
    EXPECT_EQ(descr[1], "Creare tabel sections");
    EXPECT_EQ(descr[62], "Product barcodes - index cod (cautare rapida la scanare)");
    EXPECT_EQ(descr[180], "Statistici pentru planificatorul de interogari");
    EXPECT_EQ(descr[182], "Comenzi in asteptare anulate - index pe data anularii");

    // Product types: six reserved ones and SGR.
    std::vector<std::string> types;
    // In SQL, joining with NULL gives NULL, so a missing value in any of these columns would empty
    // the whole line. The last two digits are separate flags: "11" means reserved = 1 and active =
    // 1.
    auto pt = c.Prepare(
        "SELECT name || '|' || c1 || '|' || c2 || '|' || uuid || '|' || reserved || active FROM "
        "product_types ORDER BY id");
    while (pt.Step()) types.push_back(pt.Text(0));
    EXPECT_EQ(types, (std::vector<std::string>{
                         "Marfuri|371||HBRPOIG8F1CBFNO|11",
                         "Materii Prime|301|1|6B9M80O2RAK1VRJ|11", "Retete|345||NVGFYGWWQC38HYF|11",
                         "Servicii|704||9SXMECOSFOGYR3X|11", "Subretete|345||KXWNREK8PK3YR9O|11",
                         "Consumabile|301|2|UDOCUZRENUN5Z3J|11", "SGR|||QF2NPZH5C0T836L|11"}));

    // Payment modes with their fixed codes.
    std::vector<std::string> modes;
    // "Numerar|cash|1|1|0|-1" reads as payment code 1, protected, position 0 and device code -1.
    auto pm = c.Prepare(
        "SELECT denumire || '|' || tip_plata || '|' || cod_plata || '|' || protejat || '|' || ord "
        "|| '|' || cod_device FROM payment_modes ORDER BY id");
    while (pm.Step()) modes.push_back(pm.Text(0));
    EXPECT_EQ(modes, (std::vector<std::string>{"Numerar|cash|1|1|0|-1", "Card|card|2|1|1|-1"}));

    // Units of measure.
    EXPECT_EQ(c.QueryInt64("SELECT COUNT(*) FROM units_of_measure WHERE active = 1"), 14);
    // Three columns joined without a separator: "Bucata", "H87" and "UM0000000000001".
    EXPECT_EQ(
        c.QueryText("SELECT name || efactura_code || uuid FROM units_of_measure WHERE id = 1"),
        "BucataH87UM0000000000001");
    EXPECT_EQ(
        c.QueryText("SELECT name || efactura_code || uuid FROM units_of_measure WHERE id = 14"),
        "LunaMONUM0000000000014");

    // Dropped on the way; statistics present.
    EXPECT_EQ(c.QueryInt64("SELECT COUNT(*) FROM sqlite_master WHERE name = "
                           "'product_extra_sections' OR name = 'idx_pmp_product_module' OR name = "
                           "'idx_pes_product'"),
              0);
    // SQLite creates sqlite_stat1 when ANALYZE runs. Snapshot skips this name, so its presence is
    // checked here.
    EXPECT_EQ(c.QueryInt64("SELECT COUNT(*) FROM sqlite_master WHERE name = 'sqlite_stat1'"), 1);
    // Counts the indexes the schema names itself; those SQLite makes for UNIQUE and PRIMARY KEY
    // are called sqlite_autoindex_ and do not match.
    EXPECT_EQ(c.QueryInt64("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE "
                           "'idx_%'"),
              41);
}

// ALTER TABLE ADD COLUMN can only append, so the column order reflects the order of the
// migrations. Moving a later column into the original CREATE TABLE would give new files another
// order than upgraded ones, and fail here.
TEST_F(SalesSchema, ColumnsAddedLaterFollowTheirTable) {
    TSalesStore::Init(FPath);
    TSqliteConnection c(FPath);
    auto columns = [&](const std::string& table) {
        std::string out;
        // cid is the position of the column in the table, so the names come in stored order.
        auto st = c.Prepare("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
        while (st.Step()) out += (out.empty() ? "" : ",") + st.Text(0);
        return out;
    };
    EXPECT_EQ(columns("sections"),
              "id,code,name,active,created_at,updated_at,uuid,img,dfiscal,idosskds,ord,"
              "idosskds_code,color");
    EXPECT_EQ(columns("products"),
              "id,code,name,subcategory_id,section_id,price,vat_class,active,created_at,updated_at,"
              "name2,unit_measure,product_type_id,category_id,internal_code,sku_code,plu_code,"
              "scale_enabled,cpv_id,nc_id,sgr_product_id,gestiune_enabled,gestiune_product_id,"
              "display_order,is_favorite,is_special,uuid,section2_id,img,color,label_print_enabled,"
              "unit_id,short_name");
    EXPECT_EQ(columns("delivery_glovo_config"),
              "processor_id,store_environment,store_id,partner_name,api_key,image_base_url,"
              "updated_at,base_url_override,upload_path_override,validate_path_override,"
              "status_check_path_override,product_update_path_override");
}

TEST_F(SalesSchema, SecondRunAppliesNothingAndInitRunsOncePerProcess) {
    TSalesStore::Init(FPath);
    // Taken after the first run; the later steps must leave schema and migration record exactly
    // like this.
    std::string before = Snapshot(FPath);
    {
        TSqliteConnection c(FPath);
        // The result is the number of migrations applied by this call, 0 when all of them are
        // recorded.
        EXPECT_EQ(SalesApplyAllMigrations(c), 0);
    }
    // Another start of the process finds everything recorded.
    TSalesStore::ResetForTests();
    // The reset before it stands for a new process: this Init really opens the file again instead
    // of returning at once.
    TSalesStore::Init(FPath);
    EXPECT_EQ(Snapshot(FPath), before);
    // A second Init in the same process does nothing, whatever the path.
    TSalesStore::Init(FDir.File("other.sqlite3"));
    EXPECT_FALSE(FileExists(FDir.File("other.sqlite3")));
    // The path of the first Init stays in force as well.
    EXPECT_EQ(TSalesStore::DBPath(), FPath);
}

TEST_F(SalesSchema, FileRecordedUpTo147GetsOnlyTheLaterOnes) {
    // The limit is exclusive, so the file holds 1 to 147, the last number before the gap.
    MigrateBelow(FPath, 148);
    TSqliteConnection c(FPath);
    EXPECT_EQ(SalesApplyAllMigrations(c), 37);  // 150 .. 186
    auto ids = RecordedIds(c);
    // 147 already there plus the 37 new ones.
    EXPECT_EQ(ids.size(), 184u);
}

TEST_F(SalesSchema, FailureInAMigrationLeavesTheFileExactlyAtTheOneBefore) {
    // The first, one that drops a table, one that seeds rows, one after the
    // gap in the numbers, one that adds triggers, the three last.
    for (int failAt : {1, 69, 136, 150, 183, 184, 185, 186}) {
        // Adds the number of the failing migration to the message of any check that fails in this
        // round.
        SCOPED_TRACE(failAt);
        kvtest::TTempDir dir;
        std::string path = dir.File("s.sqlite3");
        std::string reference = dir.File("r.sqlite3");
        // The expected state: a second file that was given the migrations below failAt and nothing
        // else. For 150 that is 1 to 147, because of the gap.
        MigrateBelow(reference, failAt);

        // Init works once per process, so each round needs a reset before it.
        TSalesStore::ResetForTests();
        EXPECT_THROW(TSalesStore::Init(path, failAt), ESqliteError);
        // A failed Init must not use up the one run per process: the next Init below comes without
        // a reset and still has to finish the work.
        EXPECT_FALSE(TSalesStore::Initialized());
        // Equal snapshots show both halves of the rule: the migrations before failAt are kept, and
        // the failing one leaves neither a schema change nor a record.
        EXPECT_EQ(Snapshot(path), Snapshot(reference));

        // The next start completes it.
        TSalesStore::Init(path);
        TSqliteConnection c(path);
        EXPECT_EQ(RecordedIds(c).size(), 184u);
        TSalesStore::ResetForTests();
    }
}

// The file is taken forward in stages, and at each stage rows are added that a later migration
// must rewrite or leave alone. Adding them after the final Init would be too late, since each
// migration runs once per file.
TEST_F(SalesSchema, DataMigrationsRewriteOnlyTheRowsTheyTarget) {
    // Rows written by an older program right before the data migrations run.
    MigrateBelow(FPath, 119);
    {
        TSqliteConnection c(FPath);
        // Only migrations 1 to 118 have run here, so the ones from 119 on find these unprotected
        // rows beside the seeded, protected Numerar and Card.
        c.Exec(
            "INSERT INTO payment_modes (denumire, tip_plata, protejat) VALUES ('POS 2', 'card', 0),"
            " ('Tichete', 'cash', 0), ('Voucher', 'voucher', 0)");
    }
    MigrateBelow(FPath, 122);
    {
        TSqliteConnection c(FPath);
        // The same role in mixed case with blanks around it and in capitals, next to a role that
        // must not change.
        c.Exec(
            "INSERT INTO sale_users (username, password_hash, role) VALUES ('a', 'x', ' Casier '),"
            " ('b', 'x', 'admin'), ('c', 'x', 'CASIER')");
    }
    MigrateBelow(FPath, 159);
    {
        TSqliteConnection c(FPath);
        // Each user stands for a case. User 1 has a transfer right that can move to "general", and
        // an order right whose new name he already holds. User 2 already has the general right.
        // User 3 has the order right in two scopes, of which just the restaurant one is renamed.
        c.Exec(
            "INSERT INTO sale_user_rights (user_id, scope, right_key) VALUES "
            "(1, 'restaurant', 'retur_transfer_prenota'),"
            "(2, 'delivery', 'retur_transfer_prenota'), (2, 'general', 'retur_transfer_prenota'),"
            "(3, 'restaurant', 'acces_comenzi_alti_utilizatori'),"
            "(3, 'delivery', 'acces_comenzi_alti_utilizatori'),"
            "(1, 'restaurant', 'acces_comenzi_alti_utilizatori'),"
            "(1, 'restaurant', 'acces_mese_alti_ospatari')");
    }
    // Runs what is left, from 159 on, over all the rows added above.
    TSalesStore::Init(FPath);
    TSqliteConnection c(FPath);

    auto rows = [&](const std::string& sql) {
        std::vector<std::string> out;
        auto st = c.Prepare(sql);
        while (st.Step()) out.push_back(st.Text(0));
        return out;
    };
    // The added card and cash rows become otherMethods; the protected ones keep their type, and so
    // does a row of another type such as Voucher.
    EXPECT_EQ(rows("SELECT denumire || ':' || tip_plata FROM payment_modes ORDER BY id"),
              (std::vector<std::string>{"Numerar:cash", "Card:card", "POS 2:otherMethods",
                                        "Tichete:otherMethods", "Voucher:voucher"}));
    // ' Casier ' and 'CASIER' both become User, so the match ignores case and surrounding blanks;
    // admin is untouched.
    EXPECT_EQ(rows("SELECT username || ':' || role FROM sale_users ORDER BY id"),
              (std::vector<std::string>{"a:User", "b:admin", "c:User"}));
    EXPECT_EQ(
        rows("SELECT user_id || ':' || scope || ':' || right_key FROM sale_user_rights "
             "ORDER BY user_id, scope, right_key"),
        (std::vector<std::string>{
            "1:general:retur_transfer_prenota",
            // the rename would duplicate an existing right: the row stays
            "1:restaurant:acces_comenzi_alti_utilizatori", "1:restaurant:acces_mese_alti_ospatari",
            // the move would duplicate the general right: the row stays
            "2:delivery:retur_transfer_prenota", "2:general:retur_transfer_prenota",
            "3:delivery:acces_comenzi_alti_utilizatori", "3:restaurant:acces_mese_alti_ospatari"}));
}

TEST_F(SalesSchema, ForeignKeysOfTheSchemaAreInForce) {
    TSalesStore::Init(FPath);
    // SQLite checks foreign keys only on connections that switch them on, so the test takes one
    // from the program's own pool instead of opening a plain one.
    auto conn = TSalesDb::NewPooledConnection();
    auto& c = *conn;
    // While a referenced reference table is missing, its child table takes no
    // rows at all.
    EXPECT_THROW(c.Exec("INSERT INTO products (code, name, cpv_id) VALUES ('P0', 'x', 5)"),
                 ESqliteError);
    // The reference tables (the reference script makes them at service start).
    c.Exec(
        "CREATE TABLE judete (id INTEGER PRIMARY KEY, nume TEXT, abreviere TEXT);"
        "CREATE TABLE localitati (id INTEGER PRIMARY KEY, judet_id INTEGER, nume TEXT);"
        "CREATE TABLE coduricpv (id INTEGER PRIMARY KEY AUTOINCREMENT, cod TEXT, denumire TEXT);"
        "CREATE TABLE codurinc (id INTEGER PRIMARY KEY AUTOINCREMENT, cod TEXT, denumire TEXT)");
    // Client 1 gets two addresses, a link to client 2 and a pending order, so that deleting it
    // shows how each kind of child row is treated.
    c.Exec("INSERT INTO clients (id, type, name) VALUES (1, 'F', 'Ion'), (2, 'J', 'SRL')");
    c.Exec("INSERT INTO client_addresses (client_id, address) VALUES (1, 'a'), (1, 'b')");
    c.Exec("INSERT INTO client_invoicing_links (client_fizic_id, client_juridic_id) VALUES (1, 2)");
    c.Exec("INSERT INTO pending_orders (client_id) VALUES (1)");
    c.Exec("DELETE FROM clients WHERE id = 1");
    // Addresses and invoicing links go with their client, while the pending order below survives
    // with its client_id set to NULL.
    EXPECT_EQ(c.QueryInt64("SELECT COUNT(*) FROM client_addresses"), 0);
    EXPECT_EQ(c.QueryInt64("SELECT COUNT(*) FROM client_invoicing_links"), 0);
    EXPECT_EQ(c.QueryInt64("SELECT COUNT(*) FROM pending_orders WHERE client_id IS NULL"), 1);

    // A link is NULL or an existing id.
    c.Exec("INSERT INTO products (code, name, cpv_id) VALUES ('P1', 'x', NULL)");
    // Unlike the first attempt above, the referenced table exists now; the insert is refused
    // because no row has id 5.
    EXPECT_THROW(c.Exec("INSERT INTO products (code, name, cpv_id) VALUES ('P2', 'x', 5)"),
                 ESqliteError);
    // A referenced row cannot be deleted.
    c.Exec("INSERT INTO sections (id, code, name) VALUES (1, 'S', 's')");
    c.Exec("UPDATE products SET section_id = 1 WHERE code = 'P1'");
    // No cascade here: the product P1 points to the section, so the delete itself is refused.
    EXPECT_THROW(c.Exec("DELETE FROM sections WHERE id = 1"), ESqliteError);
}

TEST_F(SalesSchema, ServiceStartLogsThePathAndTheDiagnostic) {
    // In-process service start step on a fresh home folder.
    TPaths::SetHomeForTests(FDir.Path());
    TSalesStore::Init();
    const std::string path = TPaths::SalesDbFile();
    EXPECT_TRUE(FileExists(path));
    std::string log = kvtest::ReadText(GetLogFilePath());
    // The "] " in front and the CR LF behind tie the match to the end of a log line and to the
    // complete message, while the text before it stays open.
    EXPECT_NE(log.find("] [Baza vanzari] " + path + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] [Baza vanzari] baza de vanzari: journal_mode=wal\r\n"), std::string::npos)
        << log;
    // The fixture's TearDown resets the store but not the home, so the test does it. The checks
    // above are EXPECTs, which do not leave the function early when they fail.
    TPaths::SetHomeForTests("");
}

// The real service executable: its start opens and migrates the sales database.
class SalesServiceStart : public SalesSchema {
protected:
    // The service runs as another process with its own home, so the path is built from that home
    // and not asked from this process's TPaths.
    static std::string SalesFile(const kvtest::TServiceProcess& svc) {
        return svc.Home() + "/kestrova_sales.sqlite3";
    }
};

TEST_F(SalesServiceStart, FreshFolderMigratesAndLogsAndTheNextStartRunsNone) {
    kvtest::TServiceProcess svc;
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    const std::string file = SalesFile(svc);
    std::string log = svc.LogText();
    EXPECT_NE(log.find("] [Baza vanzari] " + file + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] [Baza vanzari] baza de vanzari: journal_mode=wal\r\n"), std::string::npos)
        << log;
    EXPECT_EQ(svc.Stop(), 0);
    // Taken once the service has ended, so it is the final state of the first run.
    std::string first = Snapshot(file);
    {
        TSqliteConnection c(file);
        EXPECT_EQ(RecordedIds(c).size(), 184u);
        EXPECT_EQ(c.QueryInt64("SELECT COUNT(*) FROM product_types"), 7);
        EXPECT_EQ(c.QueryInt64("SELECT COUNT(*) FROM payment_modes WHERE cod_plata IN (1, 2)"), 2);
        EXPECT_EQ(c.QueryInt64("SELECT COUNT(*) FROM units_of_measure"), 14);
    }
    // Snapshot leaves the times out, so they are compared separately: a migration recorded anew
    // would keep the snapshot equal but could change its time.
    auto appliedAt = [&] {
        TSqliteConnection c(file);
        return c.QueryText("SELECT group_concat(applied_at, ',') FROM schema_migrations");
    };
    std::string stamps = appliedAt();

    // Starts the same service object again, hence on the same home and the same file.
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    EXPECT_EQ(svc.Stop(), 0);
    EXPECT_EQ(Snapshot(file), first);
    EXPECT_EQ(appliedAt(), stamps);
}

TEST_F(SalesServiceStart, FailedMigrationEndsTheStartAndTheNextStartCompletesIt) {
    const int failAt = 136;
    kvtest::TServiceOptions failing;
    // Passed in the environment of the service process, which is how the failure gets into the
    // separate executable; the in-process test hands the number to Init.
    failing.Env.push_back({"KESTROVA_TEST_FAIL_MIGRATION", std::to_string(failAt)});
    kvtest::TServiceProcess bad(failing);
    // Launch instead of Start, because this service is expected to end during its start and not to
    // become ready.
    ASSERT_TRUE(bad.Launch()) << bad.Diagnostics();
    EXPECT_NE(bad.WaitExit(), 0) << bad.Diagnostics();

    kvtest::TTempDir refDir;
    MigrateBelow(refDir.File("r.sqlite3"), failAt);
    // Same rule as in the in-process test: the file stands exactly at the migration before the
    // failing one.
    EXPECT_EQ(Snapshot(SalesFile(bad)), Snapshot(refDir.File("r.sqlite3")));

    // The same file under a service started normally.
    kvtest::TServiceProcess good;
    namespace fs = std::filesystem;
    // In WAL mode committed changes may still be in the "-wal" file, so it has to travel with the
    // main file. SQLite removes both side files on a clean close, hence the check that they exist.
    // The copy comes before Start, as copy_file would refuse a database already created there.
    for (const char* suffix : {"", "-wal", "-shm"})
        if (fs::exists(SalesFile(bad) + suffix))
            fs::copy_file(SalesFile(bad) + suffix, SalesFile(good) + suffix);
    ASSERT_TRUE(good.Start()) << good.Diagnostics();
    EXPECT_EQ(good.Stop(), 0);
    TSqliteConnection c(SalesFile(good));
    EXPECT_EQ(RecordedIds(c).size(), 184u);
    // The seeded units are there once: neither lost by the failed start nor doubled by the second
    // one.
    EXPECT_EQ(c.QueryInt64("SELECT COUNT(*) FROM units_of_measure"), 14);
}

}  // namespace
