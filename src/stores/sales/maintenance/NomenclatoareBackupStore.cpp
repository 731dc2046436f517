#include "stores/sales/maintenance/NomenclatoareBackupStore.h"

#include <filesystem>
#include <system_error>

#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "stores/sqlite/SalesDb.h"

namespace kv {

namespace fs = std::filesystem;

namespace nommaint {

std::string SqlQuoted(const std::string& AText) {
    std::string out = "'";
    for (char c : AText) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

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

bool TableExists(TSqliteConnection& AConn, const std::string& ASchema, const std::string& ATable) {
    auto st = AConn.Prepare("SELECT name FROM " + ASchema +
                            ".sqlite_master WHERE type='table' AND name=:t");
    st.Bind(":t", ATable);
    return st.Step();
}

int32_t TableRowCount(TSqliteConnection& AConn, const std::string& ATable) {
    return static_cast<int32_t>(AConn.QueryInt64("SELECT COUNT(*) AS c FROM " + ATable));
}

std::string StampMs() {
    std::string out;
    for (char c : FormatDateTimeMs(TClock::Now()))
        if (c >= '0' && c <= '9') out += c;
    return out;
}

bool IsFileToken(const std::string& AToken) {
    if (AToken.size() != 36) return false;
    for (char c : AToken) {
        const bool ok =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
        if (!ok) return false;
    }
    return true;
}

void RemoveQuietly(const std::string& APath) {
    std::error_code ec;
    fs::remove(APath, ec);
}

}  // namespace nommaint

using namespace nommaint;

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

const TNomGroupDef* NomenclatoareBackupStore::FindGroup(const std::string& AKey) {
    for (const auto& g : Groups())
        if (SameIgnoringCase(g.Key, AKey)) return &g;
    return nullptr;
}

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
    if (attached) {
        try {
            conn->Exec("DETACH DATABASE bak");
        } catch (...) {
        }
    }
    return ok;
}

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
                    t.RowCount = -1;
                    info.AllPresent = false;
                }
                info.Tables.push_back(t);
            }
            AGroups.push_back(std::move(info));
        }
    } catch (const std::exception& e) {
        AGroups.clear();
        AError = std::string("Fisierul nu pare a fi o baza de date SQLite valida: ") + e.what();
    }
}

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
    int64_t foreignKeysBefore = -1;
    try {
        foreignKeysBefore = conn->QueryInt64("PRAGMA foreign_keys", 1);
        conn->Exec("PRAGMA foreign_keys = OFF");
        conn->Exec("ATTACH DATABASE " + SqlQuoted(APath) + " AS bak");
        attached = true;
        const char* missing = nullptr;
        for (const char* table : group->Tables) {
            if (!TableExists(*conn, "bak", table)) {
                missing = table;
                break;
            }
        }
        if (missing) {
            result.ErrorMsg = std::string("Tabelul \"") + missing +
                              "\" nu exista in fisierul de backup - restaurare anulata pentru "
                              "acest grup (nicio modificare aplicata).";
        } else {
            TSqliteTransaction tx(*conn);
            try {
                int32_t rows = 0;
                for (const std::string table : group->Tables) {
                    if (AWipeFirst) {
                        conn->Exec("DELETE FROM main." + table);
                        conn->Exec("INSERT INTO main." + table + " SELECT * FROM bak." + table);
                    } else {
                        conn->Exec("INSERT OR REPLACE INTO main." + table + " SELECT * FROM bak." +
                                   table);
                    }
                    rows += TableRowCount(*conn, "main." + table);
                }
                tx.Commit();
                result.RowsRestored = rows;
                result.Success = true;
            } catch (const std::exception& e) {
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
