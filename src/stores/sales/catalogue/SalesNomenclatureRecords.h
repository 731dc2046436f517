// Records of the small reference lists of the catalogue: product types,
// units, VAT rates, payment modes and the named-text lists.
//
// Every record that a look-up returns ends with Found: true when it was
// filled from a row. Absent links read as 0, absent texts as "".
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace kv
