/*
 * Writes the nomenclature tables into a backup file, lists what such a file holds and restores it
 * one group at a time; the helpers in nommaint serve the database reset as well. Groups is the
 * single list behind it all: it decides what is copied, which tables a file may contain and what
 * is restored together. BackupFileRefusal examines a file both when it is inspected and again when
 * it is restored, as each call opens the path anew. Restoring works on a pooled connection whose
 * settings are changed for the time and must be put back.
 */
#include "stores/sales/maintenance/NomenclatoareBackupStore.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "stores/sqlite/SalesDb.h"

namespace kv {

namespace fs = std::filesystem;

namespace nommaint {

// Makes a string literal by doubling each single quote: a'b becomes 'a''b'. It is meant for values
// and paths; a table or column name needs QuotedName.
std::string SqlQuoted(const std::string& AText) {
    std::string out = "'";
    for (char c : AText) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

// A missing path would be created as an empty database instead of failing, so callers check first
// that the file exists.
TSqliteConnection OpenWithSalesSettings(const std::string& APath) {
    TSqliteOpenOptions options;
    options.BusyTimeoutMs = TSalesDb::BusyTimeout();
    // An attached file takes the main file's open flags: a backup written
    // through ATTACH must be creatable.
    options.Create = true;
    options.CacheStatements = false;
    TSqliteConnection conn(APath, options);
    conn.Exec("PRAGMA synchronous=NORMAL");
    // SQLite reads the file's header only on first use: a file that is no
    // database must fail while it is being opened.
    conn.QueryInt64("SELECT COUNT(*) FROM main.sqlite_master");
    return conn;
}

// The schema goes into the SQL as text and must be a fixed name such as "main" or "bak"; the table
// name is bound. Views do not count, and letter case matters in the comparison.
bool TableExists(TSqliteConnection& AConn, const std::string& ASchema, const std::string& ATable) {
    auto st = AConn.Prepare("SELECT name FROM " + ASchema +
                            ".sqlite_master WHERE type='table' AND name=:t");
    st.Bind(":t", ATable);
    return st.Step();
}

// Takes the name with or without a schema, as in "main.products", and puts it into the SQL
// unquoted.
int32_t TableRowCount(TSqliteConnection& AConn, const std::string& ATable) {
    return static_cast<int32_t>(AConn.QueryInt64("SELECT COUNT(*) AS c FROM " + ATable));
}

// Keeps nothing but the digits of the current time, so the result can be part of a file name.
std::string StampMs() {
    std::string out;
    for (char c : FormatDateTimeMs(TClock::Now()))
        if (c >= '0' && c <= '9') out += c;
    return out;
}

// Checks the length of a UUID text and its characters, not where the hyphens stand. Neither a dot
// nor a slash gets through, so a file name built from the token stays in its folder.
bool IsFileToken(const std::string& AToken) {
    if (AToken.size() != 36) return false;
    for (char c : AToken) {
        const bool ok =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// The error_code form does not throw, and a file that is already gone is no error, so it can be
// called while another failure is being reported.
void RemoveQuietly(const std::string& APath) {
    std::error_code ec;
    fs::remove(APath, ec);
}

}  // namespace nommaint

using namespace nommaint;

namespace {

// What a backup may hold. It is a copy of short master-data rows; a value or
// a file beyond these is no backup of this system.
constexpr int64_t kMaxBackupValueBytes = 1024 * 1024;
// Equals 67,108,864 bytes; shifting it right by 20 bits gives the 64 shown in the message.
constexpr int64_t kMaxBackupFileBytes = 64ll * 1024 * 1024;

// The identifier's counterpart of SqlQuoted: a"b becomes "a""b". Column names are read from the
// uploaded file, so any character may turn up in them.
std::string QuotedName(const std::string& AName) {
    std::string out = "\"";
    for (char c : AName) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Compares exactly, letter case included: "Products" is not taken for "products".
bool IsGroupTable(const std::string& AName) {
    for (const auto& g : NomenclatoareBackupStore::Groups())
        for (const char* t : g.Tables)
            if (AName == t) return true;
    return false;
}

struct TFileColumn {
    std::string Name;
    bool Generated = false;  // computed by the file, not stored in it
};

// table_xinfo also lists the columns that table_info leaves out, and its hidden value is 0 for an
// ordinary column only, so generated ones are recognised here.
std::vector<TFileColumn> FileColumns(TSqliteConnection& AConn, const std::string& ASchema,
                                     const std::string& ATable) {
    std::vector<TFileColumn> out;
    auto st = AConn.Prepare("SELECT name, hidden FROM pragma_table_xinfo(:t, :s)");
    st.Bind(":t", ATable);
    st.Bind(":s", ASchema);
    while (st.Step()) out.push_back({st.Text(0), st.Int(1) != 0});
    return out;
}

// Gives an empty list for a table the sales database does not have. Generated columns are left out
// by table_info, so a file may not bring values for them either.
std::vector<std::string> SalesColumns(TSqliteConnection& ASales, const std::string& ATable) {
    std::vector<std::string> out;
    auto st = ASales.Prepare("SELECT name FROM pragma_table_info(:t, 'main')");
    st.Bind(":t", ATable);
    while (st.Step()) out.push_back(st.Text(0));
    return out;
}

// Why the backup file (schema AFile of AConn) must not be restored from, or
// empty when it may. A restore copies whatever the file's tables yield, so
// the file is checked before anything is read from it: only the tables the
// backup writes, only columns the sales database (ASales, schema "main")
// has, each a stored value (a generated column would be computed while it
// is copied: a few bytes of file could yield gigabytes), no views, triggers
// or indexes of its own, and sizes within what a backup holds. The values of
// AValueTables are measured.
std::string BackupFileRefusal(TSqliteConnection& AConn, const std::string& AFile,
                              TSqliteConnection& ASales,
                              const std::vector<std::string>& AValueTables) {
    // The cheapest check comes first. With pages of 4096 bytes, 16384 pages are exactly the limit
    // and pass, while one more is refused.
    const int64_t bytes = AConn.QueryInt64("PRAGMA " + AFile + ".page_count") *
                          AConn.QueryInt64("PRAGMA " + AFile + ".page_size");
    if (bytes > kMaxBackupFileBytes)
        return "fisierul depaseste " + std::to_string(kMaxBackupFileBytes >> 20) + " MiB.";
    std::vector<std::string> tables;
    {
        // Indexes that SQLite makes by itself have no SQL text, hence the coalesce.
        auto st = AConn.Prepare("SELECT type, name, coalesce(sql, '') FROM " + AFile +
                                ".sqlite_master ORDER BY rowid");
        while (st.Step()) {
            const std::string type = st.Text(0), name = st.Text(1);
            const bool internal = StartsWith(name, "sqlite_");
            if (type == "table" && internal) continue;  // SQLite's own (sequences, statistics)
            // SQLite makes these for the UNIQUE and PRIMARY KEY rules of a table; an index created
            // by a statement of its own falls to the next test and is refused.
            if (type == "index" && StartsWith(name, "sqlite_autoindex_")) continue;
            if (type != "table")
                return "contine obiectul \"" + name + "\" de tip " + type +
                       " - un backup contine doar tabele.";
            if (!IsGroupTable(name))
                return "tabelul \"" + name + "\" nu face parte din nomenclatoare.";
            // The catalogue gives a virtual table the type "table" as well, so only the statement
            // that created it tells the difference.
            if (StartsWith(LowerAscii(st.Text(2)), "create virtual"))
                return "tabelul \"" + name + "\" este un tabel virtual.";
            tables.push_back(name);
        }
    }
    for (const auto& table : tables) {
        const std::vector<std::string> own = SalesColumns(ASales, table);
        for (const auto& col : FileColumns(AConn, AFile, table)) {
            if (col.Generated)
                return "coloana \"" + col.Name + "\" a tabelului \"" + table +
                       "\" este calculata (generated), nu o valoare salvata.";
            // With an empty list there is nothing to compare with, so the columns pass here; names
            // are otherwise compared with their letter case.
            if (!own.empty() && std::find(own.begin(), own.end(), col.Name) == own.end())
                return "coloana \"" + col.Name + "\" a tabelului \"" + table +
                       "\" nu exista in baza de date.";
        }
    }
    for (const auto& table : AValueTables) {
        // A table the file lacks has no values to measure. Whether it may be missing is for the
        // caller to decide.
        if (std::find(tables.begin(), tables.end(), table) == tables.end()) continue;
        // Builds one length per column after a leading 0, which gives the inner max at least two
        // arguments: with a single one SQLite would take it for the aggregate. CAST to BLOB counts
        // bytes instead of characters, and coalesce is needed because one NULL would make the
        // whole inner max NULL.
        std::string longest = "0";
        for (const auto& col : FileColumns(AConn, AFile, table))
            longest += ", coalesce(length(CAST(" + QuotedName(col.Name) + " AS BLOB)), 0)";
        // The inner max finds the longest value of a row, the outer one the longest of all rows. A
        // value of exactly 1,048,576 bytes still passes.
        if (AConn.QueryInt64("SELECT max(max(" + longest + ")) FROM " + AFile + "." +
                             QuotedName(table)) > kMaxBackupValueBytes)
            return "tabelul \"" + table + "\" are valori de peste " +
                   std::to_string(kMaxBackupValueBytes >> 20) + " MiB.";
    }
    return std::string();
}

}  // namespace

// Built at the first call and not changed afterwards, so the pointers given by FindGroup stay
// valid. A table added here is at once copied, accepted in files and restored. Files written
// before that lack it, however, and a restore of its group from them is refused, because a group
// is restored whole or not at all.
const std::vector<TNomGroupDef>& NomenclatoareBackupStore::Groups() {
    static const std::vector<TNomGroupDef> groups = {
        {"categorii", "Categorii si subcategorii", {"categories", "subcategories"}},
        {"clienti", "Clienti", {"clients", "client_addresses", "client_invoicing_links"}},
        {"furnizori", "Furnizori", {"furnizori"}},
        {"sectii", "Sectii", {"sections"}},
        {"tipuriprodus", "Tipuri produse", {"product_types"}},
        {"unitatimasura", "Unitati de masura", {"units_of_measure"}},
        {"produse",
         "Produse",
         {"products", "product_barcodes", "product_alt_names", "product_module_prices",
          "product_price_tiers"}},
        {"codurinc", "Coduri NC (nomenclator vamal)", {"codurinc"}},
        {"coduricpv", "Coduri CPV (achizitii publice)", {"coduricpv"}},
        {"tvarates", "Cote TVA", {"tva_rates"}},
        {"paymentmodes", "Moduri incasare", {"payment_modes"}},
        {"preferinte",
         "Preferinte de servire",
         {"product_preferences", "product_preference_links"}},
        {"functii", "Functii", {"functii_utilizatori"}},
        {"deliveryprocesatori", "Procesatori de comenzi (Delivery)", {"delivery_processors"}},
        {"utilizatori", "Utilizatori", {"sale_users", "sale_user_modules", "sale_user_rights"}},
    };
    return groups;
}

// Ignores letter case, so "Clienti" finds "clienti"; an unknown key gives null, which the caller
// has to check.
const TNomGroupDef* NomenclatoareBackupStore::FindGroup(const std::string& AKey) {
    for (const auto& g : Groups())
        if (SameIgnoringCase(g.Key, AKey)) return &g;
    return nullptr;
}

// Copies with CREATE TABLE AS SELECT, which makes plain tables without keys, indexes or generated
// columns, just the form BackupFileRefusal accepts. A table the sales database lacks is passed
// over without an error. After a failure the file stays in place, unlike in BackupWholeDatabase.
bool NomenclatoareBackupStore::BackupNomenclatoare(const std::string& APath, std::string& AError) {
    AError.clear();
    std::error_code ec;
    if (fs::exists(fs::symlink_status(APath, ec)) && !fs::remove(APath, ec)) {
        AError =
            "Nu s-a putut sterge fisierul de backup existent (posibil deschis in alta aplicatie).";
        return false;
    }
    bool ok = true;
    bool attached = false;
    // Declared before the try because the detach further down needs it after a failure as well.
    TSalesPooledConnection conn;
    try {
        conn = TSalesDb::NewPooledConnection();
        conn->Exec("ATTACH DATABASE " + SqlQuoted(APath) + " AS bak");
        attached = true;
        for (const auto& group : Groups()) {
            for (const char* table : group.Tables) {
                if (!TableExists(*conn, "main", table)) continue;
                try {
                    conn->Exec(std::string("CREATE TABLE bak.") + table +
                               " AS SELECT * FROM main." + table);
                } catch (const std::exception& e) {
                    ok = false;
                    if (!AError.empty()) AError += "; ";
                    AError += std::string("Tabelul \"") + table + "\": " + e.what();
                }
            }
        }
    } catch (const std::exception& e) {
        ok = false;
        AError = std::string("Eroare la initializarea fisierului de backup: ") + e.what();
    }
    // The connection goes back to the pool, and a "bak" still attached would make the next ATTACH
    // under that name fail.
    if (attached) {
        try {
            conn->Exec("DETACH DATABASE bak");
        } catch (...) {
        }
    }
    return ok;
}

// On success AError is empty and AGroups has an entry for each known group, also for those the
// file does not hold. On any failure the list is empty.
void NomenclatoareBackupStore::InspectNomBackup(const std::string& APath, std::string& AError,
                                                std::vector<TNomGroupInfo>& AGroups) {
    AError.clear();
    AGroups.clear();
    if (!FileExists(APath)) {
        AError = "Fisierul de backup nu a fost gasit.";
        return;
    }
    TSqliteConnection file;
    try {
        file = OpenWithSalesSettings(APath);
    } catch (const std::exception& e) {
        AError = std::string("Fisierul nu pare a fi o baza de date SQLite valida: ") + e.what();
        return;
    }
    // A file that opens but cannot be read through (a damaged page) is told
    // the same way as one that does not open: the upload is unusable either way.
    try {
        std::vector<std::string> all;
        // Here the values of all groups are measured, since the user may go on to restore any of
        // them; a restore measures only its own group.
        for (const auto& group : Groups())
            for (const char* table : group.Tables) all.push_back(table);
        {
            // Needed only to compare columns, so it goes back to the pool at the end of the block,
            // before the rows are counted.
            auto sales = TSalesDb::NewPooledConnection();
            AError = BackupFileRefusal(file, "main", *sales, all);
        }
        if (!AError.empty()) {
            AError = "Fisierul de backup nu este acceptat: " + AError;
            return;
        }
        for (const auto& group : Groups()) {
            TNomGroupInfo info;
            info.Key = group.Key;
            info.GroupLabel = group.Label;
            for (const char* table : group.Tables) {
                TNomTableInfo t;
                t.TableName = table;
                t.Present = TableExists(file, "main", table);
                if (t.Present) {
                    t.RowCount = TableRowCount(file, std::string("main.") + table);
                    info.TotalRows += t.RowCount;
                } else {
                    // Tells a missing table from an empty one, which has 0, and stays out of the
                    // total: with 12 categories and no subcategories table, TotalRows is 12 and
                    // AllPresent false.
                    t.RowCount = -1;
                    info.AllPresent = false;
                }
                info.Tables.push_back(t);
            }
            AGroups.push_back(std::move(info));
        }
    } catch (const std::exception& e) {
        // Damage met halfway must not leave a partial list that looks like a readable file.
        AGroups.clear();
        AError = std::string("Fisierul nu pare a fi o baza de date SQLite valida: ") + e.what();
    }
}

// With AWipeFirst the group's tables end up holding just the file's rows; without it, rows with
// the same key are replaced and the others stay. The checks all come before the first change, and
// the group's tables are written in one transaction.
TNomRestoreResult NomenclatoareBackupStore::RestoreNomGroup(const std::string& APath,
                                                            const std::string& AKey,
                                                            bool AWipeFirst) {
    TNomRestoreResult result;
    const TNomGroupDef* group = FindGroup(AKey);
    if (!group) {
        result.ErrorMsg = "Grup de nomenclator necunoscut: \"" + AKey + "\".";
        return result;
    }
    if (!FileExists(APath)) {
        result.ErrorMsg =
            "Fisierul de backup nu mai exista pe server (posibil expirat) - reincarcati-l si "
            "reincercati.";
        return result;
    }
    auto conn = TSalesDb::NewPooledConnection();
    // Held from before the attach until the connection has been detached
    // and put back in order.
    TSalesLockOnlySection lock;
    bool attached = false;
    // Minus one means the setting was not read, and then there is nothing to put back at the end.
    int64_t foreignKeysBefore = -1;
    try {
        foreignKeysBefore = conn->QueryInt64("PRAGMA foreign_keys", 1);
        conn->Exec("PRAGMA foreign_keys = OFF");
        conn->Exec("ATTACH DATABASE " + SqlQuoted(APath) + " AS bak");
        attached = true;
        const char* missing = nullptr;
        // The whole group must be in the file before anything is deleted: a table wiped without a
        // source to fill it would stay empty.
        for (const char* table : group->Tables) {
            if (!TableExists(*conn, "bak", table)) {
                missing = table;
                break;
            }
        }
        const std::vector<std::string> tables(group->Tables.begin(), group->Tables.end());
        std::string refusal;
        // The same connection stands for both sides: the file is its "bak" and the sales database
        // its "main".
        if (!missing) refusal = BackupFileRefusal(*conn, "bak", *conn, tables);
        if (missing) {
            result.ErrorMsg = std::string("Tabelul \"") + missing +
                              "\" nu exista in fisierul de backup - restaurare anulata pentru "
                              "acest grup (nicio modificare aplicata).";
        } else if (!refusal.empty()) {
            result.ErrorMsg =
                "Fisierul de backup nu este acceptat - restaurare anulata (nicio modificare "
                "aplicata): " +
                refusal;
        } else {
            TSqliteTransaction tx(*conn);
            try {
                int32_t rows = 0;
                for (const std::string& table : tables) {
                    // By name: a file whose columns stand in another order
                    // still puts each value into its own column.
                    std::string names;
                    for (const auto& col : FileColumns(*conn, "bak", table))
                        names += (names.empty() ? "" : ", ") + QuotedName(col.Name);
                    // For columns a and b this gives INTO main.t ("a", "b") SELECT "a", "b" FROM
                    // bak.t. A column the file does not have gets its default; where it has none
                    // and may not be NULL, the insert fails and the group is rolled back.
                    const std::string copy = "INTO main." + table + " (" + names + ") SELECT " +
                                             names + " FROM bak." + table;
                    if (AWipeFirst) {
                        conn->Exec("DELETE FROM main." + table);
                        conn->Exec("INSERT " + copy);
                    } else {
                        conn->Exec("INSERT OR REPLACE " + copy);
                    }
                    // Counts what the table holds afterwards, not what was copied. Without wiping,
                    // a table of 10 rows that receives 3, two of them with known keys, adds 11.
                    rows += TableRowCount(*conn, "main." + table);
                }
                tx.Commit();
                result.RowsRestored = rows;
                result.Success = true;
            } catch (const std::exception& e) {
                // Undoes the tables of the group that were already finished as well, so the group
                // is never left half restored.
                tx.Rollback();
                result.RowsRestored = 0;
                result.ErrorMsg =
                    std::string(
                        "Restaurare esuata, NICIO modificare aplicata pentru acest grup: ") +
                    e.what();
            }
        }
    } catch (const std::exception& e) {
        result.ErrorMsg = std::string("Eroare la pregatirea restaurarii: ") + e.what();
    }
    if (attached) {
        // The outcome is settled by now, committed or rolled back, so a failure to detach must not
        // alter the result.
        try {
            conn->Exec("DETACH DATABASE bak");
        } catch (...) {
        }
    }
    // The pooled connection goes back with the foreign-key enforcement it came with.
    if (foreignKeysBefore >= 0) {
        try {
            conn->Exec(std::string("PRAGMA foreign_keys = ") +
                       (foreignKeysBefore != 0 ? "ON" : "OFF"));
        } catch (...) {
        }
    }
    return result;
}

}  // namespace kv
