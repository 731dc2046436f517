/*
 * Replaces the local sales catalogue with the one read from an external MySQL database, or only
 * counts that database's rows for a preview. An import takes the process-wide turn, reads the
 * whole source into memory, closes the connection, writes a safety backup, empties the local
 * tables and only then rebuilds them. A failure before the emptying therefore leaves the local
 * catalogue as it was, while a later one hands back the token of the backup. Reading runs against
 * a watchdog thread that cancels the connection when its time is over, so that thread must be
 * joined before the connection closes.
 */
#include "salesapi/NomenclatoareImportStore.h"

#include <mysql.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "host/RouteHelpers.h"
#include "host/ServiceLog.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Random.h"
#include "platform/Text.h"
#include "platform/Timeouts.h"
#include "stores/sales/SalesStore.h"
#include "stores/sales/maintenance/NomenclatoareBackupStore.h"
#include "stores/sqlite/SalesDb.h"

namespace kv {

// mysql_close also frees the handle that mysql_init allocated, so a handle whose connect failed
// has to come through here too.
void TMySqlCloser::operator()(st_mysql* AConn) const noexcept {
    if (AConn) mysql_close(AConn);
}

namespace {

using namespace nommaint;

// Changed only through TImportTurn and read by ImportRunning; it covers this process alone.
std::atomic<bool> gImportRunning{false};

// Holds the process-wide "import running" mark for one import.
class TImportTurn {
public:
    TImportTurn() {
        bool expected = false;
        // The test and the set are one atomic step, so of two imports starting together just one
        // finds false; the other keeps FTaken false.
        FTaken = gImportRunning.compare_exchange_strong(expected, true);
    }
    ~TImportTurn() {
        // A refused import must not clear the mark, which belongs to the one still running.
        if (FTaken) gImportRunning.store(false);
    }
    // A copy would carry FTaken along, and its destructor would free the mark while the import
    // still runs.
    TImportTurn(const TImportTurn&) = delete;
    TImportTurn& operator=(const TImportTurn&) = delete;
    bool Taken() const { return FTaken; }

private:
    bool FTaken = false;
};

// Source rows. Text columns marked so in the reader are trimmed.
struct TExtCategorie {
    // ExtID, from the source's id column, is the key by which subcategories and products refer to
    // a category; Idp plays no part in that matching.
    int64_t Idp = 0, ExtID = 0;
    std::string Denumire;
    int32_t Ord = 0;
};
struct TExtSubcategorie {
    int64_t Idp = 0, ExtID = 0, IdCategorie = 0;
    std::string Denumire;
    int32_t Ord = 0;
};
struct TExtSectie {
    int64_t Idp = 0, ExtID = 0;
    std::string Denumire, Codcasa;
};
struct TExtTva {
    // Products name their rate by this whole percentage, not by a row id. DFiscal is the source's
    // letter for the rate and may be empty.
    int32_t Procent = 0;
    std::string DFiscal;
};
struct TExtProdus {
    int64_t Idp = 0;
    std::string Denumire, Denumire2, Um;
    double Pret = 0, Pretm = 0, Pretd = 0;
    // These hold ExtID values of other source rows, not local ids; 0 means no reference.
    int64_t Categorie = 0, Subcategorie = 0, Sectie = 0, Sectie2 = 0;
    int32_t Tva = 0;
    std::string Tip, Cod1, Cod2, CodIntern;
    // Tested as flags: a value other than 0 counts as set.
    int32_t Market = 0, Restaurant = 0, Delivery = 0, Sters = 0;
};

// The whole source is held here in copied values, so it stays usable after the connection is
// closed and before anything local is touched.
struct TSource {
    std::vector<TExtCategorie> Categorii;
    std::vector<TExtSubcategorie> Subcategorii;
    std::vector<TExtSectie> Sectii;
    std::vector<TExtTva> Tva;
    std::vector<TExtProdus> Produse;
};

class EMySqlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One row of a stored result, read by column position.
class TRow {
public:
    // Both pointers belong to the stored result and are good only until the next fetch, so a row
    // must not be kept after the callback that receives it.
    TRow(MYSQL_ROW row, unsigned long* lengths) : FRow(row), FLengths(lengths) {}
    std::string Text(int i) const {
        // SQL NULL arrives as a null cell and becomes an empty text. The length comes from the
        // library, so a zero byte inside a value does not cut it short.
        return FRow[i] ? std::string(FRow[i], FLengths[i]) : std::string();
    }
    std::string Trimmed(int i) const { return Trim(Text(i), kAnySpace); }
    double Double(int i) const {
        const std::string t = Trimmed(i);
        double v = 0;
        // from_chars expects a decimal point whatever the locale is, and leaves v at 0 when the
        // text does not start with a number: "12.50" gives 12.5, an empty or NULL cell gives 0.
        std::from_chars(t.data(), t.data() + t.size(), v);
        return v;
    }
    // Whole numbers; a decimal column is taken to the nearest integer.
    int64_t Int64(int i) const { return static_cast<int64_t>(std::llround(Double(i))); }
    // Takes over the rounding of Int64, where llround moves halves away from zero: "19.00" gives
    // 19 and "8.5" gives 9.
    int32_t Int(int i) const { return static_cast<int32_t>(Int64(i)); }

private:
    MYSQL_ROW FRow;
    unsigned long* FLengths;
};

// Bounds the whole reading from an open connection, however steadily the
// server trickles its bytes (each read of the client library has a wait of
// its own, which a byte now and then keeps from running out): once the time
// is over the connection is cancelled, so the read in progress and every one
// after it fail at once.
class TReadingDeadline {
public:
    // The time starts to run here, so the deadline is created right after the connection opens.
    TReadingDeadline(MYSQL* AConn, int AMs)
        : FConn(AConn), FMs(AMs), FThread([this] { Watch(); }) {}
    ~TReadingDeadline() {
        {
            // FDone changes under the lock, otherwise Watch could test it, miss the change and
            // then sleep through the notification until the full time is over.
            std::lock_guard lock(FLock);
            FDone = true;
        }
        FChanged.notify_all();
        // After the join the thread can no longer touch FConn. Both users declare the deadline
        // after the connection, so C++ destroys the deadline first and the connection closes last.
        FThread.join();
    }
    TReadingDeadline(const TReadingDeadline&) = delete;
    TReadingDeadline& operator=(const TReadingDeadline&) = delete;

    // The reason to give for a failure once the time ran out, else the
    // library's own.
    std::string Reason(const std::string& ALibraryReason) const {
        // Watch holds this lock from setting FExpired until the cancel returns, so a read that
        // failed because of the cancel finds the mark already set here.
        std::lock_guard lock(FLock);
        if (!FExpired) return ALibraryReason;
        // Milliseconds are rounded up to whole seconds: 1500 is reported as 2 s.
        return "serverul nu a trimis datele in " + std::to_string((FMs + 999) / 1000) + " s (" +
               NomenclatoareImportStore::ReadTimeoutName + ")";
    }

private:
    void Watch() {
        std::unique_lock lock(FLock);
        // True means that FDone was set in time, false that the time ran out. The predicate also
        // keeps a spurious wakeup from ending the wait.
        if (FChanged.wait_for(lock, std::chrono::milliseconds(FMs), [this] { return FDone; }))
            return;
        FExpired = true;
        // The connection outlives this object: its owner joins us first.
        mariadb_cancel(FConn);
    }

    MYSQL* FConn;
    const int FMs;
    // Guards FDone and FExpired; mutable because Reason is const and still has to lock.
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    bool FDone = false;
    bool FExpired = false;
    // Must stay the last member: members are built in the order of declaration, and the thread
    // uses the lock, the condition and the flags as soon as it starts.
    std::thread FThread;
};

// The same setting bounds each single read, through the connection options, and the reading as a
// whole, through TReadingDeadline.
int ReadingMs() {
    return TimeoutMs(NomenclatoareImportStore::ReadTimeoutName,
                     NomenclatoareImportStore::ReadTimeoutDefaultMs);
}

// Runs one SELECT and passes its rows to AEach in turn. Failures leave as EMySqlError with the
// library's message, which callers replace by the deadline's reason if the time ran out.
void Query(MYSQL* AConn, const std::string& ASql, const std::function<void(const TRow&)>& AEach) {
    if (mysql_real_query(AConn, ASql.data(), ASql.size()) != 0)
        throw EMySqlError(mysql_error(AConn));
    // Brings the complete result into client memory, so the transfer is over before the first
    // AEach call. A statement that yields no result set gives null and counts as an error.
    MYSQL_RES* res = mysql_store_result(AConn);
    if (!res) throw EMySqlError(mysql_error(AConn));
    // Frees the result also when AEach throws.
    std::unique_ptr<MYSQL_RES, void (*)(MYSQL_RES*)> guard(res, mysql_free_result);
    while (MYSQL_ROW row = mysql_fetch_row(res)) AEach(TRow(row, mysql_fetch_lengths(res)));
    // A null row ends the loop, so the error number is checked to keep an error from passing as
    // the end of the rows.
    if (mysql_errno(AConn) != 0) throw EMySqlError(mysql_error(AConn));
}

// ATable goes into the SQL as it stands, so it has to be a fixed table name, as the preview's
// literals are.
int32_t CountRows(MYSQL* AConn, const std::string& ATable) {
    int32_t count = 0;
    Query(AConn, "SELECT COUNT(*) AS c FROM " + ATable, [&](const TRow& r) { count = r.Int(0); });
    return count;
}

// Rows are read by position, so a select list and the indexes used with it must change together.
void ReadSource(MYSQL* AConn, TSource& ASource) {
    Query(AConn, "SELECT idp, denumire, ord, id FROM categorii", [&](const TRow& r) {
        // The values follow the field order of the struct, not the select list: id is column 3 but
        // fills the second field, ExtID.
        ASource.Categorii.push_back({r.Int64(0), r.Int64(3), r.Text(1), r.Int(2)});
    });
    Query(AConn, "SELECT idp, idcategorie, denumire, ord, id FROM subcategorii",
          [&](const TRow& r) {
              ASource.Subcategorii.push_back(
                  {r.Int64(0), r.Int64(4), r.Int64(1), r.Text(2), r.Int(3)});
          });
    Query(AConn, "SELECT idp, denumire, id, codcasa FROM sectii", [&](const TRow& r) {
        ASource.Sectii.push_back({r.Int64(0), r.Int64(2), r.Text(1), r.Trimmed(3)});
    });
    Query(AConn, "SELECT tva, dfiscal FROM tva", [&](const TRow& r) {
        ASource.Tva.push_back({r.Int(0), r.Trimmed(1)});
    });
    Query(AConn,
          "SELECT idp, denumire, denumire2, um, pret, pretm, pretd, categorie, subcategorie, "
          "sectie, sectie2, tva, tip, cod1, cod2, codintern, market, restaurant, delivery, sters "
          "FROM produse",
          [&](const TRow& r) {
              TExtProdus p;
              p.Idp = r.Int64(0);
              p.Denumire = r.Text(1);
              p.Denumire2 = r.Text(2);
              p.Um = r.Text(3);
              p.Pret = r.Double(4);
              p.Pretm = r.Double(5);
              p.Pretd = r.Double(6);
              p.Categorie = r.Int64(7);
              p.Subcategorie = r.Int64(8);
              p.Sectie = r.Int64(9);
              p.Sectie2 = r.Int64(10);
              p.Tva = r.Int(11);
              p.Tip = r.Trimmed(12);
              p.Cod1 = r.Trimmed(13);
              p.Cod2 = r.Trimmed(14);
              p.CodIntern = r.Trimmed(15);
              p.Market = r.Int(16);
              p.Restaurant = r.Int(17);
              p.Delivery = r.Int(18);
              p.Sters = r.Int(19);
              ASource.Produse.push_back(std::move(p));
          });
}

// An empty or blank port means 3306. The import's log line uses this too, so it names the port
// that is really used.
std::string PortOf(const TNomImportConnParams& AParams) {
    const std::string port = Trim(AParams.Port, kAnySpace);
    return port.empty() ? std::string("3306") : port;
}

unsigned int Seconds(const char* AName, int ADefaultMs) {
    const int ms = TimeoutMs(AName, ADefaultMs);
    // The client library takes these timeouts in whole seconds. Rounding up keeps a short setting
    // from becoming 0: 200 ms gives 1, 1500 gives 2, and 0 or less gives 1.
    return static_cast<unsigned int>(ms <= 0 ? 1 : (ms + 999) / 1000);
}

// A rate's percentage as the import compares it: to the nearest integer,
// halves to the even neighbour.
int32_t WholePercent(double AProcent) {
    return static_cast<int32_t>(std::nearbyint(AProcent));
}

// The first match wins, even if its letter is empty and a later rate has one. The pointer leads
// into ARates and is dead once that vector is assigned again.
const TSalesTvaRate* FirstRateOf(const std::vector<TSalesTvaRate>& ARates, int32_t APercent) {
    for (const auto& r : ARates)
        if (WholePercent(r.Procent) == APercent) return &r;
    return nullptr;
}

bool LetterUsed(const std::vector<TSalesTvaRate>& ARates, const std::string& ALetter) {
    for (const auto& r : ARates)
        if (SameIgnoringCase(r.DFiscal, ALetter)) return true;
    return false;
}

// The first letter no local rate has and no source row still means to take
// (AKept holds such letters in upper case).
std::string FirstFreeLetter(const std::vector<TSalesTvaRate>& ARates,
                            const std::set<std::string>& AKept) {
    for (char c = 'A'; c <= 'Z'; ++c) {
        const std::string letter(1, c);
        if (!AKept.count(letter) && !LetterUsed(ARates, letter)) return letter;
    }
    // Reached when each letter from A to Z is either used or kept; the result is then an X
    // followed by a number.
    return "X" + std::to_string(1000 + RandomBelow(9000));
}

std::string BackupSuffix(const std::string& AToken) {
    return " Backup-ul de siguranta a fost creat cu succes inainte de aceasta eroare (token: " +
           AToken + ") - datele vechi sunt recuperabile din el.";
}

// Does not check the token: the import passes a fresh GUID, and ImportBackupPath tests the token
// it was given beforehand.
std::string ImportBackupFile(const std::string& AToken) {
    return TPaths::Folder("Temp") + "/nomimport_backup_" + AToken + ".sqlite3";
}

// Steps after the emptying: the local catalogue rebuilt from the source rows.
void RebuildCatalogue(const TSource& ASource, TNomImportResult& AResult) {
    // The first three maps lead from a source ExtID to the new local id, and vatMap from a
    // percentage to the local letter. Categories, subcategories and sections must be created
    // before the products, which look their ids up here.
    std::map<int64_t, int32_t> categoryMap, subcategoryMap, sectionMap;
    std::map<int32_t, std::string> vatMap;
    std::vector<std::string> sourceRates, automaticRates;

    for (const auto& c : ASource.Categorii) {
        const std::string code = TSalesStore::GenerateUniqueCode("categories", 12);
        const int32_t id = TSalesStore::CreateCategory(code, c.Denumire, c.Ord, "", "");
        // A row with ExtID 0 is still imported, but nothing can refer to it, as 0 means no
        // reference.
        if (c.ExtID != 0) categoryMap[c.ExtID] = id;
        ++AResult.CategoriiImportate;
    }

    int32_t fallbackCategory = 0;
    for (const auto& s : ASource.Subcategorii) {
        int32_t categoryId = 0;
        if (s.IdCategorie != 0)
            if (auto it = categoryMap.find(s.IdCategorie); it != categoryMap.end())
                categoryId = it->second;
        if (categoryId == 0) {
            // The spare category is created at the first subcategory that needs it and then shared
            // by the later ones. It is not counted in CategoriiImportate.
            if (fallbackCategory == 0) {
                fallbackCategory =
                    TSalesStore::CreateCategory(TSalesStore::GenerateUniqueCode("categories", 12),
                                                "Import - Necategorizat", 0, "", "");
                AResult.Warnings.push_back(
                    "S-a creat categoria de rezerva \"Import - Necategorizat\" pentru subcategorii "
                    "a caror categorie sursa nu a putut fi identificata.");
            }
            categoryId = fallbackCategory;
        }
        const std::string code = TSalesStore::GenerateUniqueCode("subcategories", 12);
        const int32_t id =
            TSalesStore::CreateSubcategory(categoryId, code, s.Denumire, s.Ord, "", "");
        if (s.ExtID != 0) subcategoryMap[s.ExtID] = id;
        ++AResult.SubcategoriiImportate;
    }

    for (const auto& s : ASource.Sectii) {
        const std::string code = TSalesStore::GenerateUniqueCode("sections", 12);
        std::string uuid;
        // The section's uuid is a lower-case GUID without dashes, cut to its first 15 characters.
        for (char c : LowerAscii(NewGuid()))
            if (c != '-') uuid += c;
        uuid.resize(15);
        const std::string now = NowText();
        auto conn = TSalesDb::NewPooledConnection();
        auto st = conn->Prepare(
            "INSERT INTO sections (code, name, uuid, img, dfiscal, idosskds, idosskds_code, ord, "
            "color, active, created_at, updated_at) VALUES (:code, :name, :uuid, :img, :dfiscal, "
            ":idosskds, :idosskdscode, :ord, :color, 1, :now, :now)");
        st.Bind(":code", code)
            .Bind(":name", s.Denumire)
            .Bind(":uuid", uuid)
            .Bind(":img", "")
            .Bind(":dfiscal", s.Codcasa)
            .Bind(":idosskds", 0)
            .Bind(":idosskdscode", "")
            .Bind(":ord", 0)
            .Bind(":color", "")
            .Bind(":now", now);
        st.Execute();
        // SQLite keeps the last row id per connection, so it must be asked on the connection that
        // did the insert.
        const int32_t id =
            static_cast<int32_t>(conn->QueryInt64("SELECT last_insert_rowid() AS id"));
        if (s.ExtID != 0) sectionMap[s.ExtID] = id;
        ++AResult.SectiiImportate;
    }

    // A rate whose letter nobody knows takes the first free one and is
    // reported among those to check.
    std::vector<TSalesTvaRate> rates = TSalesStore::GetAllTvaRates(true);
    // The letters that source rows without a local rate will ask for: a
    // replacement letter chosen for an earlier row must leave them free.
    std::set<std::string> kept;
    // With source rows 9% without a letter and 5% with "A", neither known locally, "A" is kept:
    // the 9% row gets "B" if that is free, and the 5% row can still take "A".
    for (const auto& t : ASource.Tva) {
        const TSalesTvaRate* local = FirstRateOf(rates, t.Procent);
        if (!t.DFiscal.empty() && !(local && !local->DFiscal.empty()))
            kept.insert(UpperAscii(t.DFiscal));
    }
    // Creates a rate for a percentage whose letter is missing or taken, notes it for the closing
    // notice and returns the letter chosen.
    auto createAutomaticRate = [&](int32_t APercent) {
        const std::string letter = FirstFreeLetter(rates, kept);
        TSalesStore::CreateTvaRate("TVA " + std::to_string(APercent) + "% (import - de configurat)",
                                   APercent, letter, APercent != 0 ? "S" : "", "", "", 0);
        automaticRates.push_back(std::to_string(APercent) + "% -> \"" + letter +
                                 "\" (categorie fiscala atribuita automat - NU e cunoscuta cea "
                                 "corecta AMEF, VERIFICATI/CORECTATI)");
        // Read again so that the next search sees the new letter and rate. This invalidates
        // pointers from FirstRateOf, so none may be used after a call.
        rates = TSalesStore::GetAllTvaRates(true);
        return letter;
    };

    for (const auto& t : ASource.Tva) {
        const TSalesTvaRate* local = FirstRateOf(rates, t.Procent);
        // A local letter wins over the source's: if 19% is "A" in the source and "B" here,
        // products at 19% get "B" and no rate is created.
        if (local && !local->DFiscal.empty()) {
            vatMap[t.Procent] = local->DFiscal;
            continue;
        }
        // The letter may already belong to a local rate of another percentage; taking it again
        // would give two rates the same letter.
        if (t.DFiscal.empty() || LetterUsed(rates, t.DFiscal)) {
            vatMap[t.Procent] = createAutomaticRate(t.Procent);
            continue;
        }
        TSalesStore::CreateTvaRate("TVA " + std::to_string(t.Procent) + "%", t.Procent, t.DFiscal,
                                   t.Procent != 0 ? "S" : "", "", "", 0);
        ++AResult.TvaImportate;
        sourceRates.push_back(std::to_string(t.Procent) + "% -> \"" + t.DFiscal + "\"");
        // A second source row with the same percentage now finds this rate as a local one and does
        // not create it twice.
        rates = TSalesStore::GetAllTvaRates(true);
        vatMap[t.Procent] = t.DFiscal;
    }

    std::map<std::string, int32_t> typeMap;
    int32_t defaultType = 0;
    for (const auto& t : TSalesStore::GetAllProductTypes(true)) {
        // Keys are trimmed and in lower case to match typeKey, which is built from the trimmed
        // Tip.
        typeMap[LowerAscii(Trim(t.Name, kAnySpace))] = t.ID;
        if (SameIgnoringCase(t.Name, "Marfuri")) defaultType = t.ID;
    }

    std::set<std::string> givenCodes, reportedTypes;
    for (const auto& p : ASource.Produse) {
        // Rows marked as deleted and rows with a blank name are only counted as skipped; they use
        // up no code and cause no warning.
        if (p.Sters != 0 || IsBlank(p.Denumire, kAnySpace)) {
            ++AResult.ProduseSarite;
            continue;
        }
        auto lookup = [](const std::map<int64_t, int32_t>& AMap, int64_t AKey) -> int32_t {
            if (AKey == 0) return 0;
            auto it = AMap.find(AKey);
            // An unknown reference gives 0, the same as no reference. Unlike subcategories,
            // products are not moved to the spare category.
            return it == AMap.end() ? 0 : it->second;
        };

        std::string letter;
        if (auto it = vatMap.find(p.Tva); it != vatMap.end()) {
            letter = it->second;
        } else if (const TSalesTvaRate* local = FirstRateOf(rates, p.Tva)) {
            // The product's percentage is missing from the source's tva table, so a local rate
            // with that percentage is used instead.
            letter = local->DFiscal;
        } else {
            // Happens once per percentage: rates is read again inside, so the next product with it
            // takes the branch above.
            letter = createAutomaticRate(p.Tva);
        }

        const std::string typeKey = LowerAscii(p.Tip);
        int32_t typeId = defaultType;
        if (auto it = typeMap.find(typeKey); !p.Tip.empty() && it != typeMap.end()) {
            // A missing or unknown type keeps defaultType. The warning is given once per type
            // regardless of case, as insert succeeds only the first time.
            typeId = it->second;
        } else if (reportedTypes.insert(typeKey).second) {
            AResult.Warnings.push_back("Tipul de produs \"" + p.Tip +
                                       "\" nu s-a putut potrivi cu niciun tip existent - "
                                       "produsele respective au fost importate ca \"Marfuri\".");
        }

        std::string code = p.Cod1;
        if (code.empty()) {
            code = TSalesStore::GenerateUniqueCode("products", 12);
        } else if (!givenCodes.insert(code).second) {
            std::string next;
            // Numbers are tried from 2 until one is new. If "100" comes three times, the products
            // get "100", "100-2" and "100-3"; a source code "100-2" that follows would become
            // "100-2-2".
            for (int n = 2;; ++n) {
                next = code + "-" + std::to_string(n);
                if (givenCodes.insert(next).second) break;
            }
            AResult.Warnings.push_back("Codul \"" + code +
                                       "\" apare de mai multe ori in sursa - produsul urmator a "
                                       "primit codul \"" +
                                       next + "\".");
            code = next;
        }

        TSalesProductInput in;
        in.Code = code;
        in.Name = p.Denumire;
        in.Name2 = p.Denumire2;
        in.UnitMeasure = p.Um;
        in.ProductTypeID = typeId;
        in.CategoryID = lookup(categoryMap, p.Categorie);
        in.SubcategoryID = lookup(subcategoryMap, p.Subcategorie);
        in.SectionID = lookup(sectionMap, p.Sectie);
        in.Section2ID = lookup(sectionMap, p.Sectie2);
        in.Price = p.Pret;
        in.VatClass = letter;
        in.InternalCode = p.CodIntern;
        in.PluCode = p.Cod2;
        const int32_t productId = TSalesStore::CreateProduct(in);
        ++AResult.ProduseImportate;

        auto price = [&](const char* AModule, double APrice) {
            TSalesStore::SaveProductModulePrice(productId, AModule, true, APrice, "", 0, 0, true);
        };
        if (p.Restaurant != 0) price("restaurant", p.Pret);
        // A price of 0 for market or delivery means none of its own and falls back to Pret. With
        // Pret 10, Pretm 0 and Pretd 12, market gets 10 and delivery 12.
        if (p.Market != 0) price("market", p.Pretm != 0 ? p.Pretm : p.Pret);
        if (p.Delivery != 0) price("delivery", p.Pretd != 0 ? p.Pretd : p.Pret);
    }

    // Rates with a source letter were counted as they were created, the automatic ones are added
    // only here: 2 and 1 give 3, the same sum as in the notice.
    AResult.TvaImportate += static_cast<int32_t>(automaticRates.size());
    if (!sourceRates.empty() || !automaticRates.empty()) {
        std::string notice = "S-au creat " +
                             std::to_string(sourceRates.size() + automaticRates.size()) +
                             " cota/cote TVA noi in timpul importului - verificati configurarea "
                             "lor (categorie eFactura, motiv scutire) in ecranul \"Cote TVA\" din "
                             "Nomenclatoare.";
        if (!sourceRates.empty()) {
            notice += "\r\nCreate dupa tabelul extern \"tva\" (litera AMEF cunoscuta din sursa): ";
            for (const auto& line : sourceRates) notice += line + "\r\n";
        }
        if (!automaticRates.empty()) {
            notice +=
                "\r\nATENTIE - create AUTOMAT, fara sa se cunoasca litera AMEF corecta (verificati "
                "neaparat): ";
            for (const auto& line : automaticRates) notice += line + "\r\n";
        }
        AResult.TvaConfigNotice = notice;
    }
}

}  // namespace

// On failure returns an empty connection and puts the full message in AError; on success AError is
// empty. The port is checked before the network is touched.
TMySqlConnection NomenclatoareImportStore::ConnectExternalMySql(const TNomImportConnParams& AParams,
                                                                std::string& AError) {
    AError.clear();
    const std::string host = Trim(AParams.Host, kAnySpace);
    const std::string port = PortOf(AParams);
    const std::string database = Trim(AParams.Database, kAnySpace);
    auto fail = [&](const std::string& AReason) {
        // Host, port and database are named in the message, the password is not.
        AError = "Conectare esuata la " + host + ":" + port + "/" + database + ": " + AReason +
                 " (verificati host/port/user/parola/nume baza; daca eroarea mentioneaza un "
                 "driver sau o biblioteca lipsa, e nevoie de pachetul Debian libmariadb3 instalat "
                 "pe server - vezi nota din CHANGELOG).";
        return TMySqlConnection();
    };
    unsigned int portNumber = 0;
    {
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), portNumber);
        // The end check refuses trailing characters: "3306x" parses as 3306 but stops before the
        // x. "70000" parses completely and fails the range test.
        if (ec != std::errc() || end != port.data() + port.size() || portNumber == 0 ||
            portNumber > 65535)
            return fail("port invalid \"" + port + "\"");
    }
    // The client library sets itself up on first use, which is not safe
    // from two threads at once (a preview beside an import).
    static std::once_flag libraryReady;
    std::call_once(libraryReady, [] { mysql_library_init(0, nullptr, nullptr); });
    TMySqlConnection conn(mysql_init(nullptr));
    if (!conn) return fail("clientul MySQL nu a putut fi initializat");
    const unsigned int connectSeconds = Seconds(ConnectTimeoutName, ConnectTimeoutDefaultMs);
    const unsigned int readSeconds = Seconds(ReadTimeoutName, ReadTimeoutDefaultMs);
    // Always over TCP to the host and port given: "localhost" must not end
    // up on a local socket of some other server.
    const unsigned int protocol = MYSQL_PROTOCOL_TCP;
    // Options take effect at connect time, so they have to be set between mysql_init and
    // mysql_real_connect. With utf8 the server delivers its texts in that encoding.
    mysql_optionsv(conn.get(), MYSQL_SET_CHARSET_NAME, "utf8");
    mysql_optionsv(conn.get(), MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(conn.get(), MYSQL_OPT_CONNECT_TIMEOUT, &connectSeconds);
    mysql_optionsv(conn.get(), MYSQL_OPT_READ_TIMEOUT, &readSeconds);
    mysql_optionsv(conn.get(), MYSQL_OPT_WRITE_TIMEOUT, &readSeconds);
    if (!mysql_real_connect(conn.get(), host.c_str(), AParams.Username.c_str(),
                            AParams.Password.c_str(), database.c_str(), portNumber, nullptr, 0))
        return fail(mysql_error(conn.get()));
    return conn;
}

TNomImportPreview NomenclatoareImportStore::PreviewExternalNomenclature(
    const TNomImportConnParams& AParams) {
    TNomImportPreview result;
    // Takes no import turn, so a preview can run while an import is going on. If the connection
    // fails, ErrorMsg is already filled in.
    TMySqlConnection conn = ConnectExternalMySql(AParams, result.ErrorMsg);
    if (!conn) return result;
    TReadingDeadline deadline(conn.get(), ReadingMs());
    try {
        result.CategoriiCount = CountRows(conn.get(), "categorii");
        result.SubcategoriiCount = CountRows(conn.get(), "subcategorii");
        result.SectiiCount = CountRows(conn.get(), "sectii");
        result.ProduseCount = CountRows(conn.get(), "produse");
        result.TvaCount = CountRows(conn.get(), "tva");
        // Set only after all five counts have worked, so a missing table makes the preview fail;
        // counts read before that stay in the result.
        result.Success = true;
    } catch (const std::exception& e) {
        result.ErrorMsg =
            std::string(
                "Conectare reusita, dar structura bazei nu corespunde celei asteptate (tabelele "
                "categorii/subcategorii/sectii/produse/tva): ") +
            deadline.Reason(e.what());
    }
    return result;
}

bool NomenclatoareImportStore::ClearLocalNomenclature(std::string& AError) {
    AError.clear();
    auto conn = TSalesDb::NewPooledConnection();
    // Declared before the transaction's block, so the lock is still held when the transaction
    // ends.
    TSalesLockOnlySection lock;
    try {
        TSqliteTransaction tx(*conn);
        // Rows that refer to others go first: product details, then products, then subcategories
        // before categories. VAT rates and product types are not emptied, since the rebuild
        // matches the source against them.
        for (const char* table :
             {"product_module_prices", "product_price_tiers", "product_barcodes",
              "product_alt_names", "products", "subcategories", "categories", "sections"})
            conn->Exec(std::string("DELETE FROM ") + table);
        // The deletes take effect together here; an exception before this point skips the commit.
        tx.Commit();
        return true;
    } catch (const std::exception& e) {
        AError = std::string(
                     "Golire esuata, NICIO modificare aplicata local (baza ramane neschimbata): ") +
                 e.what();
        return false;
    }
}

TNomImportResult NomenclatoareImportStore::ImportExternalNomenclature(
    const TNomImportConnParams& AParams) {
    TNomImportResult result;
    // Lives until the function returns, so every exit below, early or not, gives the turn back.
    TImportTurn turn;
    if (!turn.Taken()) {
        result.ErrorMsg = "Un import de nomenclatoare este deja in curs - asteptati sa se termine.";
        return result;
    }
    const std::string where = Trim(AParams.Host, kAnySpace) + ":" + PortOf(AParams) + "/" +
                              Trim(AParams.Database, kAnySpace);
    ServiceLog("Import nomenclatoare din MySQL " + where + " (utilizator \"" + AParams.Username +
               "\"): pornit");

    TSource source;
    {
        // The block closes the external connection before the backup and the local writes begin;
        // only source is carried on.
        TMySqlConnection conn = ConnectExternalMySql(AParams, result.ErrorMsg);
        if (!conn) {
            ServiceLog("Import nomenclatoare: " + result.ErrorMsg);
            return result;
        }
        TReadingDeadline deadline(conn.get(), ReadingMs());
        try {
            ReadSource(conn.get(), source);
        } catch (const std::exception& e) {
            result.ErrorMsg = std::string(
                                  "Citirea datelor din baza externa a esuat - nicio modificare "
                                  "aplicata local: ") +
                              deadline.Reason(e.what());
            ServiceLog("Import nomenclatoare: " + result.ErrorMsg);
            return result;
        }
    }

    const std::string token = NewGuid();
    std::string error;
    if (!NomenclatoareBackupStore::BackupNomenclatoare(ImportBackupFile(token), error)) {
        result.ErrorMsg =
            "Backup de siguranta esuat - importul NU a continuat, baza locala e neschimbata: " +
            error;
        ServiceLog("Import nomenclatoare: " + result.ErrorMsg);
        return result;
    }
    // Set only once the backup exists, so a result without a token tells the caller that there is
    // none to restore.
    result.BackupFileToken = token;

    if (!ClearLocalNomenclature(error)) {
        result.ErrorMsg = error + BackupSuffix(token);
        ServiceLog("Import nomenclatoare: " + result.ErrorMsg);
        return result;
    }
    try {
        RebuildCatalogue(source, result);
    } catch (const std::exception& e) {
        // The catalogue is partly rebuilt: the caller learns the token of the
        // safety backup that gives back the old one.
        TNomImportResult failed;
        // A fresh result is returned so that counts and warnings of the unfinished rebuild do not
        // reach the caller.
        failed.BackupFileToken = token;
        failed.ErrorMsg =
            std::string("Scrierea nomenclatoarelor importate a esuat dupa golirea celor locale: ") +
            e.what() + BackupSuffix(token);
        ServiceLog("Import nomenclatoare: " + failed.ErrorMsg);
        return failed;
    }
    result.Success = true;
    ServiceLog("Import nomenclatoare din MySQL " + where + ": " +
               std::to_string(result.ProduseImportate) + " produse importate, " +
               std::to_string(result.ProduseSarite) + " sarite (backup de siguranta: " + token +
               ")");
    return result;
}

std::string NomenclatoareImportStore::ImportBackupPath(const std::string& AToken) {
    // The token becomes part of a file name, so its form is checked before a path is built. A
    // refused token and a file that does not exist both give an empty text.
    if (!IsFileToken(AToken)) return "";
    const std::string path = ImportBackupFile(AToken);
    return FileExists(path) ? path : std::string();
}

bool NomenclatoareImportStore::ImportRunning() {
    // A snapshot: the answer may be outdated as soon as it is returned. Only TImportTurn decides
    // whether an import may start.
    return gImportRunning.load();
}

// Values are taken over as sent. Host, port and database are trimmed when connecting, but the user
// name and password are not, so spaces in them count.
void MySqlConnFromJson(const TJson& AObj, TNomImportConnParams& AParams) {
    AParams.Host = JsonStr(AObj, "host");
    AParams.Port = JsonStr(AObj, "port");
    AParams.Database = JsonStr(AObj, "database");
    AParams.Username = JsonStr(AObj, "username");
    AParams.Password = JsonStr(AObj, "password");
}

}  // namespace kv
