/*
 * Replaces the local catalogue with one read from an external nomenclature source. An import reads
 * the whole source into memory and closes it, writes a backup file under a fresh token, empties
 * the local tables in one transaction, then recreates the rows through TSalesStore, translating
 * source ids to new local ids. The order matters: until the emptying commits, a failure leaves the
 * local catalogue as it was, and after it the backup token in the result is the way back. A shared
 * atomic mark lets one import run at a time. The preview only counts source rows and touches no
 * local data.
 */
#include "stores/sales/maintenance/NomenclatoareImportStore.h"

#include <atomic>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

#include "host/ServiceLog.h"
#include "platform/Paths.h"
#include "platform/Random.h"
#include "platform/Text.h"
#include "stores/sales/SalesStore.h"
#include "stores/sales/maintenance/NomenclatoareBackupStore.h"
#include "stores/sqlite/SalesDb.h"

namespace kv {

namespace {

using namespace nommaint;

// Holds the store's "import running" mark for one import.
class TImportTurn {
public:
    // The compare-exchange tests and sets the mark in one atomic step, so of two imports starting
    // together exactly one gets FTaken true.
    explicit TImportTurn(std::atomic<bool>& ARunning) : FRunning(ARunning) {
        bool expected = false;
        FTaken = FRunning.compare_exchange_strong(expected, true);
    }
    ~TImportTurn() {
        // A refused turn must leave the mark alone, since clearing it would end the turn of the
        // import still running and let a third one in.
        if (FTaken) FRunning.store(false);
    }
    // A copy would carry FTaken too, and the first of the two destroyed would release the mark
    // while the import still runs.
    TImportTurn(const TImportTurn&) = delete;
    TImportTurn& operator=(const TImportTurn&) = delete;
    bool Taken() const { return FTaken; }

private:
    std::atomic<bool>& FRunning;
    bool FTaken = false;
};

// A rate's percentage as the import compares it: to the nearest integer,
// halves to the even neighbour.
int32_t WholePercent(double AProcent) {
    // With the default rounding mode 20.5 gives 20 and 21.5 gives 22, while 20.6 gives 21. Source
    // percentages are whole numbers, so local rates are brought to the same form before comparing.
    return static_cast<int32_t>(std::nearbyint(AProcent));
}

// The first match in list order wins, and null means no local rate has this whole percentage. The
// pointer leads into ARates, so it must not be used after that vector is reloaded.
const TSalesTvaRate* FirstRateOf(const std::vector<TSalesTvaRate>& ARates, int32_t APercent) {
    for (const auto& r : ARates)
        if (WholePercent(r.Procent) == APercent) return &r;
    return nullptr;
}

// Letter case is ignored, so a local rate with "b" also blocks "B".
bool LetterUsed(const std::vector<TSalesTvaRate>& ARates, const std::string& ALetter) {
    for (const auto& r : ARates)
        if (SameIgnoringCase(r.DFiscal, ALetter)) return true;
    return false;
}

// The first letter no local rate has and no source row still means to take
// (AKept holds such letters in upper case).
std::string FirstFreeLetter(const std::vector<TSalesTvaRate>& ARates,
                            const std::set<std::string>& AKept) {
    // With "A" used locally and "B" in AKept, the result is "C". The lookup in AKept is exact,
    // which is why its letters must be in upper case.
    for (char c = 'A'; c <= 'Z'; ++c) {
        const std::string letter(1, c);
        if (!AKept.count(letter) && !LetterUsed(ARates, letter)) return letter;
    }
    // Reached when A to Z are all used or reserved; the result is then "X" followed by a number
    // instead of a single letter.
    return "X" + std::to_string(1000 + RandomBelow(9000));
}

// Starts with a space because it is appended directly to an error text. It belongs only on
// failures that come after the backup was written, as it tells the user the old data can be
// recovered.
std::string BackupSuffix(const std::string& AToken) {
    return " Backup-ul de siguranta a fost creat cu succes inainte de aceasta eroare (token: " +
           AToken + ") - datele vechi sunt recuperabile din el.";
}

// The import writes to this path and ImportBackupPath looks it up again, so the token alone is
// enough to find the file later.
std::string ImportBackupFile(const std::string& AToken) {
    return TPaths::Folder("Temp") + "/nomimport_backup_" + AToken + ".sqlite3";
}

// Steps after the emptying: the local catalogue rebuilt from the source rows.
void RebuildCatalogue(const TNomSourceRows& ASource, TOssKdsStore* AOrderDisplays,
                      TNomImportResult& AResult) {
    // Keys are ids of the source, values the ids the local store gave to the new rows. A source id
    // of 0 means "none" and is never entered. Parents are created before their children so that
    // these maps are filled when they are needed.
    std::map<int64_t, int32_t> categoryMap, subcategoryMap, sectionMap;
    std::map<int32_t, std::string> vatMap;
    std::vector<std::string> sourceRates, automaticRates;

    for (const auto& c : ASource.Categorii) {
        const std::string code = TSalesStore::GenerateUniqueCode("categories", 12);
        const int32_t id = TSalesStore::CreateCategory(code, c.Denumire, c.Ord, "", "");
        if (c.ExtID != 0) categoryMap[c.ExtID] = id;
        ++AResult.CategoriiImportate;
    }

    // Stays 0 until a subcategory needs it, so the substitute category is created at most once and
    // not at all when every parent is found. It is not counted in CategoriiImportate.
    int32_t fallbackCategory = 0;
    for (const auto& s : ASource.Subcategorii) {
        int32_t categoryId = 0;
        if (s.IdCategorie != 0)
            if (auto it = categoryMap.find(s.IdCategorie); it != categoryMap.end())
                categoryId = it->second;
        // Still 0 in two cases: the row names no category, or it names one that was not among the
        // source rows, for example 7 when only 1 to 5 were read.
        if (categoryId == 0) {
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
        const int32_t id = TSalesStore::CreateSection(code, s.Denumire, s.Codcasa, 0, 0, "", "", "",
                                                      AOrderDisplays);
        if (s.ExtID != 0) sectionMap[s.ExtID] = id;
        ++AResult.SectiiImportate;
    }

    // A rate whose letter nobody knows takes the first free one and is
    // reported among those to check.
    std::vector<TSalesTvaRate> rates = TSalesStore::GetAllTvaRates(true);
    // The letters that source rows without a local rate will ask for: a
    // replacement letter chosen for an earlier row must leave them free.
    std::set<std::string> kept;
    // This pass runs over all rows before any rate is created. Suppose "A" is used locally, an 11%
    // row has no letter and a later 5% row brings "B": with "B" reserved, 11% gets "C" and 5% can
    // still take its own letter.
    for (const auto& t : ASource.Tva) {
        const TSalesTvaRate* local = FirstRateOf(rates, t.Procent);
        if (!t.DFiscal.empty() && !(local && !local->DFiscal.empty()))
            kept.insert(UpperAscii(t.DFiscal));
    }
    auto createAutomaticRate = [&](int32_t APercent) {
        const std::string letter = FirstFreeLetter(rates, kept);
        TSalesStore::CreateTvaRate("TVA " + std::to_string(APercent) + "% (import - de configurat)",
                                   APercent, letter, APercent != 0 ? "S" : "", "", "", 0);
        automaticRates.push_back(std::to_string(APercent) + "% -> \"" + letter +
                                 "\" (categorie fiscala atribuita automat - NU e cunoscuta cea "
                                 "corecta AMEF, VERIFICATI/CORECTATI)");
        // The reload makes the new letter count as used and lets a later product with the same
        // percentage find this rate instead of creating another. It replaces the vector, so
        // pointers from FirstRateOf no longer hold after a call.
        rates = TSalesStore::GetAllTvaRates(true);
        return letter;
    };

    for (const auto& t : ASource.Tva) {
        const TSalesTvaRate* local = FirstRateOf(rates, t.Procent);
        // A local rate with a letter takes precedence, even when the source gives another letter
        // for that percentage. VAT rates are not among the tables emptied before the import, so
        // the local ones are still there.
        if (local && !local->DFiscal.empty()) {
            vatMap[t.Procent] = local->DFiscal;
            continue;
        }
        // The source letter is unusable when it is missing or already belongs to a local rate. If
        // 9% arrives with "A" while the local 21% has "A", the 9% rate gets a free letter and is
        // reported for checking.
        if (t.DFiscal.empty() || LetterUsed(rates, t.DFiscal)) {
            vatMap[t.Procent] = createAutomaticRate(t.Procent);
            continue;
        }
        TSalesStore::CreateTvaRate("TVA " + std::to_string(t.Procent) + "%", t.Procent, t.DFiscal,
                                   t.Procent != 0 ? "S" : "", "", "", 0);
        ++AResult.TvaImportate;
        sourceRates.push_back(std::to_string(t.Procent) + "% -> \"" + t.DFiscal + "\"");
        rates = TSalesStore::GetAllTvaRates(true);
        vatMap[t.Procent] = t.DFiscal;
    }

    std::map<std::string, int32_t> typeMap;
    int32_t defaultType = 0;
    // Product types are matched by name against the existing local ones; the import creates none.
    // Names are trimmed and lowered to serve as keys.
    for (const auto& t : TSalesStore::GetAllProductTypes(true)) {
        typeMap[LowerAscii(Trim(t.Name, kAnySpace))] = t.ID;
        if (SameIgnoringCase(t.Name, "Marfuri")) defaultType = t.ID;
    }

    std::set<std::string> givenCodes, reportedTypes;
    for (const auto& p : ASource.Produse) {
        // Skipping comes before all other work on the row, so a deleted or nameless product
        // creates no VAT rate, raises no warning and uses up no code.
        if (p.Sters != 0 || IsBlank(p.Denumire, kAnySpace)) {
            ++AResult.ProduseSarite;
            continue;
        }
        // Gives 0 both for "no reference" and for a reference that was not imported. The product
        // is still created, without that link; no substitute is made here as there is for
        // subcategories.
        auto lookup = [](const std::map<int64_t, int32_t>& AMap, int64_t AKey) -> int32_t {
            if (AKey == 0) return 0;
            auto it = AMap.find(AKey);
            return it == AMap.end() ? 0 : it->second;
        };

        std::string letter;
        // vatMap is asked first because it holds the letter settled for each percentage in the
        // source's VAT table. The other two branches serve percentages that only products use.
        if (auto it = vatMap.find(p.Tva); it != vatMap.end()) {
            letter = it->second;
        } else if (const TSalesTvaRate* local = FirstRateOf(rates, p.Tva)) {
            letter = local->DFiscal;
        } else {
            letter = createAutomaticRate(p.Tva);
        }

        const std::string typeKey = LowerAscii(p.Tip);
        int32_t typeId = defaultType;
        // The insert into reportedTypes succeeds once per name, so a hundred products of one
        // unknown type give a single warning. An empty type also takes the default and is reported
        // once.
        if (auto it = typeMap.find(typeKey); !p.Tip.empty() && it != typeMap.end()) {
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

        // Needs the id returned by CreateProduct, so module prices can be saved only after the
        // product exists.
        auto price = [&](const char* AModule, double APrice) {
            TSalesStore::SaveProductModulePrice(productId, AModule, true, APrice, "", 0, 0, true);
        };
        if (p.Restaurant != 0) price("restaurant", p.Pret);
        // A module price of 0 means "not set" and falls back to the base price: Pret 12.5 with
        // Pretm 0 saves 12.5 for the market. A module whose flag is 0 gets no price row from here.
        if (p.Market != 0) price("market", p.Pretm != 0 ? p.Pretm : p.Pret);
        if (p.Delivery != 0) price("delivery", p.Pretd != 0 ? p.Pretd : p.Pret);
    }

    // Rates made from source letters were counted as they were created; the automatic ones are
    // added here once, including those that products caused. Two of the first and one of the
    // second give 3, the same total the notice shows.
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

TNomImportPreview TNomenclatoareImportStore::PreviewExternalNomenclature(
    INomenclatureSource& ASource) {
    TNomImportPreview result;
    // When opening fails, the reason is already in ErrorMsg and the source is not closed, as there
    // is nothing open to close.
    if (!ASource.Open(result.ErrorMsg)) return result;
    try {
        result.CategoriiCount = ASource.CountRows("categorii");
        result.SubcategoriiCount = ASource.CountRows("subcategorii");
        result.SectiiCount = ASource.CountRows("sectii");
        result.ProduseCount = ASource.CountRows("produse");
        result.TvaCount = ASource.CountRows("tva");
        // Set only after all five counts succeeded. If one throws, Success stays false, though
        // counts read before it remain in the result.
        result.Success = true;
    } catch (const std::exception& e) {
        result.ErrorMsg =
            std::string(
                "Conectare reusita, dar structura bazei nu corespunde celei asteptate (tabelele "
                "categorii/subcategorii/sectii/produse/tva): ") +
            e.what();
    }
    // Reached after a failed count too, because the exception ends in the handler above.
    ASource.Close();
    return result;
}

bool TNomenclatoareImportStore::ClearLocalNomenclature(std::string& AError) {
    AError.clear();
    auto conn = TSalesDb::NewPooledConnection();
    TSalesLockOnlySection lock;
    try {
        TSqliteTransaction tx(*conn);
        // Dependent tables come first: product details, then products, then the subcategories,
        // categories and sections they refer to. The reverse order could break foreign keys. All
        // deletes share one transaction, which is what the "nothing changed" error text rests on.
        for (const char* table :
             {"product_module_prices", "product_price_tiers", "product_barcodes",
              "product_alt_names", "products", "subcategories", "categories", "sections"})
            conn->Exec(std::string("DELETE FROM ") + table);
        tx.Commit();
        return true;
    } catch (const std::exception& e) {
        AError = std::string(
                     "Golire esuata, NICIO modificare aplicata local (baza ramane neschimbata): ") +
                 e.what();
        return false;
    }
}

TNomImportResult TNomenclatoareImportStore::ImportExternalNomenclature(
    INomenclatureSource& ASource, TOssKdsStore* AOrderDisplays) {
    TNomImportResult result;
    // Held until the function returns by whichever path, so the mark covers reading and backup as
    // well as the writes. It must stay a named variable; a temporary would release the mark at
    // once.
    TImportTurn turn(FImportRunning);
    if (!turn.Taken()) {
        result.ErrorMsg = "Un import de nomenclatoare este deja in curs - asteptati sa se termine.";
        return result;
    }
    const std::string where = ASource.Where();
    ServiceLog("Import nomenclatoare din " + where + " (utilizator \"" + ASource.Account() +
               "\"): pornit");

    TNomSourceRows source;
    if (!ASource.Open(result.ErrorMsg)) {
        ServiceLog("Import nomenclatoare: " + result.ErrorMsg);
        return result;
    }
    try {
        // Everything is read before the local data is touched, so a connection lost halfway costs
        // nothing locally.
        ASource.ReadAll(source);
    } catch (const std::exception& e) {
        ASource.Close();
        result.ErrorMsg = std::string(
                              "Citirea datelor din baza externa a esuat - nicio modificare "
                              "aplicata local: ") +
                          e.what();
        ServiceLog("Import nomenclatoare: " + result.ErrorMsg);
        return result;
    }
    ASource.Close();

    const std::string token = NewGuid();
    std::string error;
    if (!NomenclatoareBackupStore::BackupNomenclatoare(ImportBackupFile(token), error)) {
        result.ErrorMsg =
            "Backup de siguranta esuat - importul NU a continuat, baza locala e neschimbata: " +
            error;
        ServiceLog("Import nomenclatoare: " + result.ErrorMsg);
        return result;
    }
    // Set as soon as the backup exists, so a failed emptying also returns the token.
    result.BackupFileToken = token;

    if (!ClearLocalNomenclature(error)) {
        result.ErrorMsg = error + BackupSuffix(token);
        ServiceLog("Import nomenclatoare: " + result.ErrorMsg);
        return result;
    }
    try {
        RebuildCatalogue(source, AOrderDisplays, result);
    } catch (const std::exception& e) {
        // The catalogue is partly rebuilt: the caller learns the token of the
        // safety backup that gives back the old one.
        TNomImportResult failed;
        // A fresh result drops the counts and warnings gathered so far, which would describe an
        // import that did not finish. The rows already written stay, as no transaction here spans
        // the rebuild.
        failed.BackupFileToken = token;
        failed.ErrorMsg =
            std::string("Scrierea nomenclatoarelor importate a esuat dupa golirea celor locale: ") +
            e.what() + BackupSuffix(token);
        ServiceLog("Import nomenclatoare: " + failed.ErrorMsg);
        return failed;
    }
    result.Success = true;
    ServiceLog("Import nomenclatoare din " + where + ": " +
               std::to_string(result.ProduseImportate) + " produse importate, " +
               std::to_string(result.ProduseSarite) + " sarite (backup de siguranta: " + token +
               ")");
    return result;
}

std::string TNomenclatoareImportStore::ImportBackupPath(const std::string& AToken) {
    // The check comes before the path is built, so text with slashes or dots never becomes part of
    // a file name. A malformed token and a file that is no longer there both give an empty string.
    if (!IsFileToken(AToken)) return "";
    const std::string path = ImportBackupFile(AToken);
    return FileExists(path) ? path : std::string();
}

bool TNomenclatoareImportStore::ImportRunning() const {
    // A momentary answer, good for display. It cannot reserve a turn, since an import may start
    // right after; that is decided by the exchange in TImportTurn.
    return FImportRunning.load();
}

}  // namespace kv
