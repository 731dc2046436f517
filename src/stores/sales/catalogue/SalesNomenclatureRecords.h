// Records of the small reference lists of the catalogue: product types,
// units, VAT rates, payment modes and the named-text lists.
//
// Every record that a look-up returns ends with Found: true when it was
// filled from a row. Absent links read as 0, absent texts as "".
#pragma once

#include <cstdint>
#include <string>

#include "stores/sqlite/RecordMap.h"

namespace kv {

struct TSalesProductType {
    int32_t ID = 0;
    std::string Name;
    std::string C1;
    std::string C2;
    std::string C3;
    // Built-in type (e.g. "SGR"): name and active flag are fixed.
    bool Reserved = false;
    std::string Uuid;
    bool Active = false;
    std::string CreatedAt;
    std::string UpdatedAt;
    bool Found = false;
};

struct TSalesUnitOfMeasure {
    int32_t ID = 0;
    std::string Name;
    // Unit code written on e-invoices ("H87", "KGM", ...).
    std::string EfacturaCode;
    std::string Uuid;
    bool Active = false;
    std::string CreatedAt;
    std::string UpdatedAt;
    bool Found = false;
};

struct TSalesTvaRate {
    int32_t ID = 0;
    std::string Denumire;
    double Procent = 0;
    // The rate's letter or code on the fiscal printer; products carry it as
    // their VAT class. Unique.
    std::string DFiscal;
    std::string CategorieEfactura;
    std::string MotivScutire;
    std::string CodMotivScutire;
    bool Active = false;
    int32_t Ord = 0;
    std::string CreatedAt;
    std::string UpdatedAt;
    bool Found = false;
};

struct TSalesPaymentMode {
    int32_t ID = 0;
    std::string Denumire;
    // "cash" and "card" for the two protected built-in modes only.
    std::string TipPlata;
    int32_t CodPlata = 0;
    // Payment code on the device; stored as -1 when not set.
    int32_t CodDevice = 0;
    bool PosBancar = false;
    bool EmiteBonFiscal = false;
    bool Protejat = false;
    bool Active = false;
    int32_t Ord = 0;
    std::string CreatedAt;
    std::string UpdatedAt;
    bool Found = false;
};

// Predefined texts of cash dispositions; Tip is the direction ("plata",
// "incasare"), kept trimmed and in lower case.
struct TCashMovePreset {
    int32_t ID = 0;
    std::string Denumire;
    std::string Tip;
    bool Active = false;
    int32_t Ord = 0;
    std::string CreatedAt;
    std::string UpdatedAt;
    bool Found = false;
};

struct TOrderMention {
    int32_t ID = 0;
    std::string Denumire;
    bool Active = false;
    int32_t Ord = 0;
    std::string CreatedAt;
    std::string UpdatedAt;
    bool Found = false;
};

// Serving preferences; products link to them.
struct TProductPreference {
    int32_t ID = 0;
    std::string Denumire;
    bool Active = false;
    int32_t Ord = 0;
    std::string CreatedAt;
    std::string UpdatedAt;
    bool Found = false;
};

// Job functions given to sale users.
struct TFunctieUtilizator {
    int32_t ID = 0;
    std::string Denumire;
    bool Active = false;
    int32_t Ord = 0;
    std::string CreatedAt;
    std::string UpdatedAt;
    bool Found = false;
};

// Each list's columns in the order they are read and sent; a save writes the
// parts between the id and the time stamps (the uuid and the reserved and
// protected flags are set once, at creation).

template <class T>
constexpr auto IdField() {
    return RecordMap<T>({{"id", &T::ID, "id"}});
}

template <class T>
constexpr auto StampFields() {
    return RecordMap<T>({{"created_at", &T::CreatedAt}, {"updated_at", &T::UpdatedAt}});
}

template <class T>
constexpr auto ActiveOrdFields() {
    return RecordMap<T>({{"active", &T::Active, "active"}, {"ord", &T::Ord, "ord"}});
}

constexpr auto kProductTypeNameMap = RecordMap<TSalesProductType>({
    {"name", &TSalesProductType::Name, "name"},
    {"c1", &TSalesProductType::C1, "c1"},
    {"c2", &TSalesProductType::C2, "c2"},
    {"c3", &TSalesProductType::C3, "c3"},
});
constexpr auto kProductTypeOnceMap = RecordMap<TSalesProductType>({
    {"reserved", &TSalesProductType::Reserved, "reserved"},
    {"uuid", &TSalesProductType::Uuid, "uuid"},
});
constexpr auto kProductTypeActiveMap =
    RecordMap<TSalesProductType>({{"active", &TSalesProductType::Active, "active"}});
constexpr auto kProductTypeMap = IdField<TSalesProductType>() + kProductTypeNameMap +
                                 kProductTypeOnceMap + kProductTypeActiveMap +
                                 StampFields<TSalesProductType>();

constexpr auto kUnitNameMap = RecordMap<TSalesUnitOfMeasure>({
    {"name", &TSalesUnitOfMeasure::Name, "name"},
    {"efactura_code", &TSalesUnitOfMeasure::EfacturaCode, "efacturaCode"},
});
constexpr auto kUnitOnceMap = RecordMap<TSalesUnitOfMeasure>({
    {"uuid", &TSalesUnitOfMeasure::Uuid, "uuid"},
});
constexpr auto kUnitActiveMap =
    RecordMap<TSalesUnitOfMeasure>({{"active", &TSalesUnitOfMeasure::Active, "active"}});
constexpr auto kUnitMap = IdField<TSalesUnitOfMeasure>() + kUnitNameMap + kUnitOnceMap +
                          kUnitActiveMap + StampFields<TSalesUnitOfMeasure>();

constexpr auto kTvaRateWriteMap =
    RecordMap<TSalesTvaRate>({
        {"denumire", &TSalesTvaRate::Denumire, "denumire"},
        {"procent", &TSalesTvaRate::Procent, "procent"},
        {"dfiscal", &TSalesTvaRate::DFiscal, "dfiscal"},
        {"categorie_efactura", &TSalesTvaRate::CategorieEfactura, "categorieEfactura"},
        {"motiv_scutire", &TSalesTvaRate::MotivScutire, "motivScutire"},
        {"cod_motiv_scutire", &TSalesTvaRate::CodMotivScutire, "codMotivScutire"},
    }) +
    ActiveOrdFields<TSalesTvaRate>();
constexpr auto kTvaRateMap =
    IdField<TSalesTvaRate>() + kTvaRateWriteMap + StampFields<TSalesTvaRate>();

constexpr auto kPaymentModeTermsMap = RecordMap<TSalesPaymentMode>({
    {"denumire", &TSalesPaymentMode::Denumire, "denumire"},
    {"tip_plata", &TSalesPaymentMode::TipPlata, "tipPlata"},
    {"cod_plata", &TSalesPaymentMode::CodPlata, "codPlata"},
    {"cod_device", &TSalesPaymentMode::CodDevice, "codDevice"},
    {"pos_bancar", &TSalesPaymentMode::PosBancar, "posBancar"},
    {"emite_bon_fiscal", &TSalesPaymentMode::EmiteBonFiscal, "emiteBonFiscal"},
});
constexpr auto kPaymentModeOnceMap =
    RecordMap<TSalesPaymentMode>({{"protejat", &TSalesPaymentMode::Protejat, "protejat"}});
constexpr auto kPaymentModeMap = IdField<TSalesPaymentMode>() + kPaymentModeTermsMap +
                                 kPaymentModeOnceMap + ActiveOrdFields<TSalesPaymentMode>() +
                                 StampFields<TSalesPaymentMode>();

// The named-text lists share their columns; the cash-disposition texts add
// their direction after the name.
template <class T>
constexpr auto NamedTextWriteFields() {
    return RecordMap<T>({{"denumire", &T::Denumire, "denumire"}}) + ActiveOrdFields<T>();
}
template <class T>
constexpr auto NamedTextFields() {
    return IdField<T>() + NamedTextWriteFields<T>() + StampFields<T>();
}

constexpr auto kCashMovePresetWriteMap = RecordMap<TCashMovePreset>({
                                             {"denumire", &TCashMovePreset::Denumire, "denumire"},
                                             {"tip", &TCashMovePreset::Tip, "tip"},
                                         }) +
                                         ActiveOrdFields<TCashMovePreset>();
constexpr auto kCashMovePresetMap =
    IdField<TCashMovePreset>() + kCashMovePresetWriteMap + StampFields<TCashMovePreset>();

}  // namespace kv
