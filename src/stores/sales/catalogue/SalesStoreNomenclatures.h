// The small reference lists of the sales database: product types, units of
// measure, VAT rates, payment modes and four lists of named texts (cash-
// disposition texts, order mentions, serving preferences, user functions).
// Reached through TSalesStore (SalesStore.h).
//
// Each operation borrows its own pooled connection and writes in auto-commit
// mode without the write lock. The store checks nothing beyond the schema and
// the protection of the built-in rows; the routes check required fields.
// Database errors reach the caller with SQLite's message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stores/sales/catalogue/SalesNomenclatureRecords.h"

namespace kv {

class TSalesStoreNomenclatures {
public:
    // ---- product types: built-in ("reserved") types first, then by name.
    static std::vector<TSalesProductType> GetAllProductTypes(bool AIncludeInactive);
    static TSalesProductType TryGetProductTypeByID(int32_t AID);
    static int32_t CreateProductType(const std::string& AName, const std::string& AC1,
                                     const std::string& AC2, const std::string& AC3);
    // A built-in type keeps its name and active flag; only its codes change.
    // An unknown id does nothing.
    static void UpdateProductType(int32_t AID, const std::string& AName, const std::string& AC1,
                                  const std::string& AC2, const std::string& AC3, bool AActive);
    // False (nothing changed) for a built-in or unknown type. Fails with the
    // foreign-key error while products use the type.
    static bool DeleteProductType(int32_t AID);

    // ---- units of measure, by name.
    static std::vector<TSalesUnitOfMeasure> GetAllUnitsOfMeasure(bool AIncludeInactive);
    static TSalesUnitOfMeasure TryGetUnitOfMeasureByID(int32_t AID);
    static int32_t CreateUnitOfMeasure(const std::string& AName, const std::string& AEfacturaCode);
    // Also rewrites the unit text kept on every product of the unit.
    static void UpdateUnitOfMeasure(int32_t AID, const std::string& AName,
                                    const std::string& AEfacturaCode, bool AActive);
    // Always true; fails with the foreign-key error while products use the unit.
    static bool DeleteUnitOfMeasure(int32_t AID);

    // ---- VAT rates, by ord then percentage (highest first).
    static std::vector<TSalesTvaRate> GetAllTvaRates(bool AIncludeInactive);
    static TSalesTvaRate TryGetTvaRateByID(int32_t AID);
    // Exact, case-sensitive match of the fiscal letter.
    static TSalesTvaRate TryGetTvaRateByDFiscal(const std::string& ADFiscal);
    static int32_t CreateTvaRate(const std::string& ADenumire, double AProcent,
                                 const std::string& ADFiscal, const std::string& ACategorieEfactura,
                                 const std::string& AMotivScutire,
                                 const std::string& ACodMotivScutire, int32_t AOrd);
    static void UpdateTvaRate(int32_t AID, const std::string& ADenumire, double AProcent,
                              const std::string& ADFiscal, const std::string& ACategorieEfactura,
                              const std::string& AMotivScutire, const std::string& ACodMotivScutire,
                              bool AActive, int32_t AOrd);
    static bool DeleteTvaRate(int32_t AID);
    // A rate read from the fiscal printer: a known letter gets only the new
    // percentage, an unknown one is created as "Cota <letter>". Returns its id.
    static int32_t UpsertTvaRateFromDevice(const std::string& ADFiscal, double AProcent);

    // ---- payment modes, by ord then id.
    static std::vector<TSalesPaymentMode> GetAllPaymentModes(bool AIncludeInactive);
    static TSalesPaymentMode TryGetPaymentModeByID(int32_t AID);
    // The kinds "cash" and "card" belong to the built-in modes: given to any
    // other mode they are stored as "otherMethods".
    static int32_t CreatePaymentMode(const std::string& ADenumire, const std::string& ATipPlata,
                                     int32_t ACodPlata, int32_t ACodDevice, bool APosBancar,
                                     bool AEmiteBonFiscal, int32_t AOrd);
    // A protected mode keeps its name, kind and active flag. Unknown id: nothing.
    static void UpdatePaymentMode(int32_t AID, const std::string& ADenumire,
                                  const std::string& ATipPlata, int32_t ACodPlata,
                                  int32_t ACodDevice, bool APosBancar, bool AEmiteBonFiscal,
                                  bool AActive, int32_t AOrd);
    // False (nothing changed) for a protected or unknown mode.
    static bool DeletePaymentMode(int32_t AID);

    // ---- named-text lists, by ord then name. Deletion only deactivates and
    // answers true once the statement ran, whether or not the id existed.
    static std::vector<TCashMovePreset> GetAllCashMovePresets(bool AIncludeInactive,
                                                              const std::string& ATipFilter);
    static int32_t CreateCashMovePreset(const std::string& ADenumire, const std::string& ATip,
                                        int32_t AOrd);
    static void UpdateCashMovePreset(int32_t AID, const std::string& ADenumire,
                                     const std::string& ATip, bool AActive, int32_t AOrd);
    static bool DeleteCashMovePreset(int32_t AID);

    static std::vector<TOrderMention> GetAllOrderMentions(bool AIncludeInactive);
    static TOrderMention TryGetOrderMentionByID(int32_t AID);
    static int32_t CreateOrderMention(const std::string& ADenumire, int32_t AOrd);
    static void UpdateOrderMention(int32_t AID, const std::string& ADenumire, bool AActive,
                                   int32_t AOrd);
    static bool DeleteOrderMention(int32_t AID);

    static std::vector<TProductPreference> GetAllProductPreferences(bool AIncludeInactive);
    static TProductPreference TryGetProductPreferenceByID(int32_t AID);
    static int32_t CreateProductPreference(const std::string& ADenumire, int32_t AOrd);
    static void UpdateProductPreference(int32_t AID, const std::string& ADenumire, bool AActive,
                                        int32_t AOrd);
    // Products keep their links to a deactivated preference.
    static bool DeleteProductPreference(int32_t AID);

    static std::vector<TFunctieUtilizator> GetAllFunctiiUtilizatori(bool AIncludeInactive);
    static TFunctieUtilizator TryGetFunctieUtilizatorByID(int32_t AID);
    static int32_t CreateFunctieUtilizator(const std::string& ADenumire, int32_t AOrd);
    static void UpdateFunctieUtilizator(int32_t AID, const std::string& ADenumire, bool AActive,
                                        int32_t AOrd);
    static bool DeleteFunctieUtilizator(int32_t AID);
};

}  // namespace kv
