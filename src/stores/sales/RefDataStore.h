// Reference nomenclatures of the sales database: counties (judete),
// localities (localitati), countries (tari), CPV codes (coduricpv) and
// combined-nomenclature codes (codurinc). No migration creates these tables:
// the script SqlData/referinta_ro.sql shipped beside the executable does, run
// at service start when a table is missing or on the operator's request.
//
// Process-wide, no instances; every operation works on pooled connections of
// the sales database.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kv {

struct TRefDataStatus {
    bool JudeteExista = false;
    int64_t JudeteCount = 0;
    bool LocalitatiExista = false;
    int64_t LocalitatiCount = 0;
    bool CoduriCpvExista = false;
    int64_t CoduriCpvCount = 0;
    bool CoduriNcExista = false;
    int64_t CoduriNcCount = 0;
    bool TariExista = false;
    int64_t TariCount = 0;
    bool ScriptGasit = false;
    std::string ScriptCaleAsteptata;
};

struct TRefCodRecord {
    int64_t ID = 0;
    std::string Cod;
    std::string Denumire;
};

// (id, name)
using TRefIdName = std::pair<int64_t, std::string>;
using TRefLogProc = std::function<void(const std::string&)>;

class TRefDataStore {
public:
    static std::string ScriptPath();
    static TRefDataStatus GetStatus();
    // A reference table is missing, or the countries have no ISO codes yet.
    static bool NeedsUpdate();
    // True when the country list carries the countries' ISO codes.
    static bool HasCountryCodes();

    // Runs a script in one transaction under the sales write lock. False with
    // the reason in errorMsg when a statement fails (nothing is kept then).
    // Failing to get a connection or to start the transaction raises.
    static bool ExecuteSqlScript(const std::string& sqlText, std::string& errorMsg);
    // Service start: runs the script file when a table is missing, reporting
    // each step through log (may be empty). A missing or failing script is
    // only reported.
    static void AutoPopulateIfMissing(const TRefLogProc& log);

    static std::vector<TRefIdName> GetJudeteList();
    static std::vector<TRefIdName> GetLocalitatiByJudet(int64_t judetID);
    // "" for an id of 0 or less or one that no county has.
    static std::string GetJudetAbreviere(int64_t judetID);
    static std::vector<std::string> GetTariList();
    // The name of the country with that ISO 3166-1 alpha-2 code (any case);
    // "" for a code the list does not hold.
    static std::string GetTaraByCod(const std::string& cod);

    // Code or name containing the query, ASCII case ignored; a blank query
    // lists the first codes. Ordered by code.
    static std::vector<TRefCodRecord> SearchCoduriNC(const std::string& query, int limit);
    static std::vector<TRefCodRecord> SearchCoduriCPV(const std::string& query, int limit);
    // 0 or 1 records.
    static std::vector<TRefCodRecord> GetCodNCByID(int64_t id);
    static std::vector<TRefCodRecord> GetCodCPVByID(int64_t id);
    // An id of 0 or less inserts; returns the row's id.
    static int64_t SaveCodNC(int64_t id, const std::string& cod, const std::string& denumire);
    static int64_t SaveCodCPV(int64_t id, const std::string& cod, const std::string& denumire);
    static void DeleteCodNC(int64_t id);
    static void DeleteCodCPV(int64_t id);

    // The script's statements as the runner numbers them: split at every ";"
    // that is outside quoted text and comments, after dropping the lines that
    // start with "--". Empty segments are kept (they count in the numbering).
    static std::vector<std::string> SplitScript(const std::string& sqlText);
};

}  // namespace kv
