/*
 * Empties the sales, order-display and fiscal-queue databases for a chosen scope, once a copy of
 * each existing file stands in the backups folder. ResetDatabase turns the scope into two flags,
 * has BackupWholeDatabase copy the files, and then passes them one by one to EmptyDatabase, which
 * opens a connection of its own and runs the given deletions in a single transaction. ResetSalesDb
 * holds the deletions and seeds of the sales file; those of the other two files are short enough
 * to stand in the calls. Each database commits by itself, so the copies are the way back once a
 * commit is done.
 */
#include "stores/sales/maintenance/DatabaseResetStore.h"

#include <filesystem>
#include <system_error>

#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "stores/sales/maintenance/NomenclatoareBackupStore.h"
#include "stores/sales/receipts/SalesStoreReceipts.h"
#include "stores/sqlite/SalesDb.h"

namespace kv {

namespace fs = std::filesystem;
using namespace nommaint;

namespace {

// Children before parents, so the foreign keys hold at every statement.
const char* const kSalesNomenclatureTables[] = {"product_barcodes",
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

// Detail tables stand before their heads here too, such as invoice_lines before invoices. A new
// sales table has to be placed ahead of the table it refers to.
const char* const kSalesSalesTables[] = {"sales_receipt_lines",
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

// The rows name no id, so automatic ids follow the order written here: on an emptied table with
// its sequence reset, the first row gets 1 and the seventh 7. The uuids are literals and come back
// the same after each reset, while both timestamps are the moment of the reset, in UTC as SQLite's
// datetime('now') gives it.
const char* const kSeedProductTypes =
    "INSERT INTO product_types (name, c1, c2, c3, reserved, uuid, active, created_at, "
    "updated_at) VALUES "
    "('Marfuri', '371', '', '', 1, 'HBRPOIG8F1CBFNO', 1, datetime('now'), datetime('now')), "
    "('Materii Prime', '301', '1', '', 1, '6B9M80O2RAK1VRJ', 1, datetime('now'), "
    "datetime('now')), "
    "('Retete', '345', '', '', 1, 'NVGFYGWWQC38HYF', 1, datetime('now'), datetime('now')), "
    "('Servicii', '704', '', '', 1, '9SXMECOSFOGYR3X', 1, datetime('now'), datetime('now')), "
    "('Subretete', '345', '', '', 1, 'KXWNREK8PK3YR9O', 1, datetime('now'), datetime('now')), "
    "('Consumabile', '301', '2', '', 1, 'UDOCUZRENUN5Z3J', 1, datetime('now'), "
    "datetime('now')), "
    "('SGR', '', '', '', 1, 'QF2NPZH5C0T836L', 1, datetime('now'), datetime('now'))";

// Cash comes back at ord 0 and card at ord 1. As with the product types, no id is named, so the
// order of the rows decides the automatic ids.
const char* const kSeedPaymentModes =
    "INSERT INTO payment_modes (denumire, tip_plata, cod_plata, cod_device, pos_bancar, "
    "emite_bon_fiscal, protejat, active, ord, created_at, updated_at) VALUES "
    "('Numerar', 'cash', 1, -1, 0, 1, 1, 1, 0, datetime('now'), datetime('now')), "
    "('Card', 'card', 2, -1, 0, 1, 1, 1, 1, datetime('now'), datetime('now'))";

// Without its row in sqlite_sequence, AUTOINCREMENT goes on from the largest id still in the
// table, so the rows must be deleted first: an emptied table then starts at 1, where one whose
// last id was 500 would otherwise go on with 501.
void ResetSequence(TSqliteConnection& AConn, const std::string& ATable) {
    try {
        AConn.Exec("DELETE FROM sqlite_sequence WHERE name=" + SqlQuoted(ATable));
    } catch (...) {
        // No AUTOINCREMENT table yet: no sequence to reset.
    }
}

// The table names go into the SQL unquoted, so the lists may hold only plain names fixed in the
// code. A table missing from the file raises, which makes EmptyDatabase roll back the deletions
// already done in that file.
void EmptyTables(TSqliteConnection& AConn, const auto& ATables, bool AResetSequences) {
    for (const char* table : ATables) AConn.Exec(std::string("DELETE FROM ") + table);
    if (AResetSequences)
        for (const char* table : ATables) ResetSequence(AConn, table);
}

// Expects to run inside the caller's transaction: it neither begins nor commits one. Both flags
// may be set, and then the nomenclatures go first.
void ResetSalesDb(TSqliteConnection& AConn, bool ANomenclatures, bool ASales) {
    if (ANomenclatures) {
        EmptyTables(AConn, kSalesNomenclatureTables, true);
        AConn.Exec("DELETE FROM product_types");
        // Has to stand between the delete and the insert: seeds written before the reset would be
        // numbered after the old ids.
        ResetSequence(AConn, "product_types");
        AConn.Exec(kSeedProductTypes);
        AConn.Exec("DELETE FROM payment_modes");
        ResetSequence(AConn, "payment_modes");
        AConn.Exec(kSeedPaymentModes);
    }
    if (ASales) {
        EmptyTables(AConn, kSalesSalesTables, true);
        // The closed lines' copies go with their closures, and the marker of
        // the last order-number restart with the receipt ids it points at:
        // left behind, it would hide every new receipt from the check for a
        // sale sent twice.
        const char* const closureRefs[] = {"fiscal_closure_line_refs"};
        EmptyTables(AConn, closureRefs, false);
        // Of sales_settings only this one row goes; the shop's other settings outlive a reset of
        // any scope. When the key is not there, the statement simply deletes nothing.
        auto st = AConn.Prepare("DELETE FROM sales_settings WHERE key=:k");
        st.Bind(":k", kOrderNrRestartReceiptIdKey);
        st.Execute();
    }
}

// Runs AWork on a connection of its own to the file, in one transaction under
// the sales database's write lock. False with the prefix and SQLite's message.
template <typename TWork>
bool EmptyDatabase(const std::string& APath, const std::string& APrefix, bool AResetWriteConn,
                   TWork AWork, std::string& AError) {
    bool ok = true;
    // Declared outside the try so that it is still held while the shared write connection is reset
    // below. The file's own connection and transaction are gone by then, closed at the end of the
    // try.
    TSalesLockOnlySection lock;
    try {
        TSqliteConnection conn = OpenWithSalesSettings(APath);
        TSqliteTransaction tx(conn);
        // The inner try rolls back while the transaction still exists and passes the error on; the
        // outer one turns it into the message, together with a failure to open the file, where
        // there is nothing to roll back.
        try {
            AWork(conn);
            tx.Commit();
        } catch (const std::exception& e) {
            tx.Rollback();
            throw;
        }
    } catch (const std::exception& e) {
        ok = false;
        AError = APrefix + e.what();
    }
    // The shared write connection may hold pages of the rows just deleted;
    // the next write transaction opens a fresh one.
    if (AResetWriteConn) TSalesDb::ResetWriteConnection();
    return ok;
}

// The file the sales store works on (the home folder's one unless the store
// was pointed elsewhere).
std::string SalesDbPath() {
    const std::string open = TSalesDb::DBPath();
    return open.empty() ? TPaths::SalesDbFile() : open;
}

}  // namespace

// Attaches the target to a connection on the source and fills it with one CREATE TABLE AS SELECT
// per table. That form carries over column names and values but no primary keys, indexes, triggers
// or defaults, so the copy serves to bring rows back and cannot simply take the place of the
// database file.
bool DatabaseResetStore::BackupWholeDatabase(const std::string& ASource, const std::string& ATarget,
                                             std::string& AError) {
    AError.clear();
    if (!FileExists(ASource)) return true;
    const std::string targetName = fs::path(ATarget).filename().string();
    std::error_code ec;
    // An old target has to go first, since CREATE TABLE fails on a table already there.
    // symlink_status looks at the link itself, so a link whose destination is gone is noticed too,
    // and it is the link that gets removed.
    if (fs::exists(fs::symlink_status(ATarget, ec)) && !fs::remove(ATarget, ec)) {
        AError = "Nu s-a putut pregati fisierul de backup \"" + targetName +
                 "\" (posibil deja deschis in alta aplicatie).";
        return false;
    }
    bool ok = true;
    {
        // Lives in a block of its own, so the connection has let go of the target before a failed
        // copy is removed below.
        TSqliteConnection conn;
        bool attached = false;
        try {
            conn = OpenWithSalesSettings(ASource);
            conn.Exec("ATTACH DATABASE " + SqlQuoted(ATarget) + " AS bak");
            attached = true;
            std::vector<std::string> tables;
            {
                // The names are read to the end before any table is created, so no catalogue query
                // is open meanwhile. The prefix is compared by substr because "_" is a wildcard in
                // LIKE: "sqlite_sequence" is left out, while a table called "sqlitedata" is
                // copied.
                auto st = conn.Prepare(
                    "SELECT name FROM main.sqlite_master WHERE type='table' AND "
                    "substr(name, 1, 7) <> 'sqlite_'");
                while (st.Step()) tables.push_back(st.Text(0));
            }
            for (const auto& table : tables) {
                // A table that cannot be copied is noted and the next one still tried, so the
                // message names each failing table, joined by "; ".
                try {
                    // The name comes from the database's own catalogue; quoted
                    // as an identifier all the same.
                    std::string id = "\"";
                    // A quote inside the name is doubled: a"b becomes "a""b".
                    for (char c : table) id += (c == '"') ? std::string("\"\"") : std::string(1, c);
                    id += "\"";
                    conn.Exec("CREATE TABLE bak." + id + " AS SELECT * FROM main." + id);
                } catch (const std::exception& e) {
                    ok = false;
                    if (!AError.empty()) AError += "; ";
                    AError += "Tabelul \"" + table + "\": " + e.what();
                }
            }
        } catch (const std::exception& e) {
            ok = false;
            AError = "Eroare la initializarea backup-ului \"" + targetName + "\": " + e.what();
        }
        if (attached) {
            // A failure here changes nothing: the connection closes at the end of the block and
            // drops the attachment with it.
            try {
                conn.Exec("DETACH DATABASE bak");
            } catch (...) {
            }
        }
    }
    // One failed table is enough to discard the whole target, so that no partial copy can pass for
    // a full one.
    if (!ok) RemoveQuietly(ATarget);
    return ok;
}

bool DatabaseResetStore::ResetDatabase(const std::string& AScope,
                                       std::vector<std::string>& ABackupFiles,
                                       std::string& AError) {
    ABackupFiles.clear();
    AError.clear();
    // " Totala " becomes "totala" and sets both flags below; an empty or unknown text sets neither
    // and is turned down before any file is touched.
    const std::string scope = LowerAscii(Trim(AScope, kAnySpace));
    const bool nomenclatures = scope == "totala" || scope == "nomenclatoare";
    const bool sales = scope == "totala" || scope == "vanzari";
    if (!nomenclatures && !sales) {
        AError =
            "Scop necunoscut: \"" + AScope + "\" (asteptat: totala / nomenclatoare / vanzari).";
        return false;
    }
    const std::string folder = TPaths::Folder("Backups");
    std::string stamp;
    // Keeps the digits of the time and puts one "_" at the space after the first eight. Adding it
    // makes the length nine, so it cannot be added twice. The stamp is made once, so the files of
    // one reset share it.
    for (char c : FormatDateTimeMs(TClock::Now())) {
        if (c >= '0' && c <= '9') stamp += c;
        if (stamp.size() == 8 && c == ' ') stamp += '_';
    }
    struct TDb {
        std::string Path, BackupName, BackupFailure;
    };
    const TDb dbs[] = {
        {SalesDbPath(), "reset_backup_vanzari_", "Backup esuat (baza principala)"},
        {TPaths::OssKdsDbFile(), "reset_backup_osskds_", "Backup esuat (baza OSS+KDS)"},
        {TPaths::FiscalDbFile(), "reset_backup_fiscal_",
         "Backup esuat (baza cozii de bonuri fiscale)"},
    };
    bool exists[3];
    // Asked once and used by both stages. Opening a path creates the file when it is missing, so a
    // database that was not there has to be skipped, not opened.
    for (int i = 0; i < 3; ++i) exists[i] = FileExists(dbs[i].Path);
    std::vector<std::string> made;
    // A loop of its own, ahead of all deletions: were each file copied and emptied in turn, a
    // failed copy of the second would find the first already emptied. The scope plays no part
    // here, so a file that will not be changed is copied too.
    for (int i = 0; i < 3; ++i) {
        if (!exists[i]) continue;
        const std::string target = folder + "/" + dbs[i].BackupName + stamp + ".sqlite3";
        std::string error;
        if (!BackupWholeDatabase(dbs[i].Path, target, error)) {
            AError = dbs[i].BackupFailure + " - NICIO modificare nu a fost aplicata: " + error;
            return false;
        }
        made.push_back(target);
    }
    // Filled only when all copies are made. After a failed backup the list is empty, though copies
    // made before the failure stay in the folder; after a failed deletion it names the files to go
    // back to.
    ABackupFiles = made;
    const std::string kept =
        " (backup-urile generate mai sus raman disponibile pentru recuperare manuala): ";
    // From here on each step commits before the next begins. If the second database fails, the
    // first stays emptied and the third is not touched, which is why the message reminds of the
    // backups.
    if (exists[0] &&
        !EmptyDatabase(
            dbs[0].Path, "Stergere esuata pe baza principala" + kept, true,
            [&](TSqliteConnection& c) { ResetSalesDb(c, nomenclatures, sales); }, AError))
        return false;
    if (exists[1] && !EmptyDatabase(
                         dbs[1].Path, "Stergere esuata pe baza OSS+KDS" + kept, false,
                         [&](TSqliteConnection& c) {
                             // The order display has sections of its own, which go in the same
                             // scope as those of the sales database. Lines go before their orders.
                             // No id sequence is reset in this file or in the fiscal one.
                             if (nomenclatures) c.Exec("DELETE FROM sections");
                             if (sales) {
                                 c.Exec("DELETE FROM order_lines");
                                 c.Exec("DELETE FROM orders");
                             }
                         },
                         AError))
        return false;
    // The queue holds receipts and no nomenclatures, so the scope "nomenclatoare" leaves it as it
    // is.
    if (exists[2] && sales &&
        !EmptyDatabase(
            dbs[2].Path, "Stergere esuata pe baza cozii de bonuri fiscale" + kept, false,
            [&](TSqliteConnection& c) { c.Exec("DELETE FROM fiscal_receipts"); }, AError))
        return false;
    return true;
}

}  // namespace kv
