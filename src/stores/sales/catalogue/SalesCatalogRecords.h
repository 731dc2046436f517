// Records of the sales catalogue: products and their satellite rows,
// categories, subcategories and sections, and the small reference lists
// (product types, units, VAT rates, payment modes, the named-text lists).
//
// Every record that a look-up returns ends with Found: true when it was
// filled from a row. Absent links read as 0, absent texts as "".
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kv {

// ---------------------------------------------------------------- products

struct TSalesProduct {
    int32_t ID = 0;
    std::string Code;
    std::string Name;
    std::string Name2;
    std::string ShortName;
    std::string UnitMeasure;
    int32_t UnitID = 0;
    int32_t ProductTypeID = 0;
    int32_t CategoryID = 0;
    int32_t SubcategoryID = 0;
    int32_t SectionID = 0;
    int32_t Section2ID = 0;
    double Price = 0;
    std::string VatClass;
    std::string InternalCode;
    std::string SkuCode;
    std::string PluCode;
    bool ScaleEnabled = false;
    bool LabelPrintEnabled = false;
    int32_t CpvID = 0;
    int32_t NcID = 0;
    int32_t SgrProductID = 0;
    bool GestiuneEnabled = false;
    int32_t GestiuneProductID = 0;
    int32_t DisplayOrder = 0;
    bool IsFavorite = false;
    bool IsSpecial = false;
    std::string Img;
    std::string Color;
    std::string Uuid;
    bool Active = false;
    std::string CreatedAt;
    std::string UpdatedAt;
    bool Found = false;
};

// What create and update take. Link ids of 0 or less mean "no link".
struct TSalesProductInput {
    std::string Code;
    std::string Name;
    std::string Name2;
    std::string ShortName;
    std::string UnitMeasure;
    int32_t UnitID = 0;
    int32_t ProductTypeID = 0;
    int32_t CategoryID = 0;
    int32_t SubcategoryID = 0;
    int32_t SectionID = 0;
    int32_t Section2ID = 0;
    double Price = 0;
    std::string VatClass;
    std::string InternalCode;
    std::string SkuCode;
    std::string PluCode;
    bool ScaleEnabled = false;
    bool LabelPrintEnabled = false;
    int32_t CpvID = 0;
    int32_t NcID = 0;
    int32_t SgrProductID = 0;
    bool GestiuneEnabled = false;
    int32_t GestiuneProductID = 0;
    int32_t DisplayOrder = 0;
    bool IsFavorite = false;
    bool IsSpecial = false;
    std::string Img;
    std::string Color;
    bool Active = true;
    std::vector<int32_t> PreferenceIDs;
};

// One product-to-preference link in the bulk read.
struct TSalesProductFlatIntRow {
    int32_t ProductID = 0;
    int32_t Value = 0;
};

// ------------------------------------------- categories, subcategories, sections

struct TSalesCategory {
    int32_t ID = 0;
    std::string Code;
    std::string Name;
    std::string Uuid;
    int32_t Ord = 0;
    std::string Img;
    std::string Color;
    bool Active = false;
    std::string CreatedAt;
    std::string UpdatedAt;
    bool Found = false;
};

struct TSalesSubcategory {
    int32_t ID = 0;
    int32_t CategoryID = 0;
    std::string Code;
    std::string Name;
    std::string Uuid;
    int32_t Ord = 0;
    std::string Img;
    std::string Color;
    bool Active = false;
    std::string CreatedAt;
    std::string UpdatedAt;
    bool Found = false;
};

struct TSalesSection {
    int32_t ID = 0;
    std::string Code;
    std::string Name;
    std::string Uuid;
    std::string Img;
    std::string DFiscal;
    int32_t IdOssKds = 0;
    // Code of the order-display section that receives this section's lines.
    std::string IdOssKdsCode;
    int32_t Ord = 0;
    std::string Color;
    bool Active = false;
    std::string CreatedAt;
    std::string UpdatedAt;
    bool Found = false;
};

// ----------------------------------------------------------- nomenclatures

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

// --------------------------------------------------------- prices and codes

struct TSalesProductModulePrice {
    int32_t ID = 0;
    int32_t ProductID = 0;
    std::string Module;
    // 0: the module's own row; above 0: the row of one delivery processor.
    int32_t ProcessorID = 0;
    bool Enabled = false;
    double Price = 0;
    // "", "percent" or "value".
    std::string DiscountType;
    double DiscountValue = 0;
    bool Available = false;
    bool Found = false;
};

struct TSalesProductPriceTier {
    int32_t ID = 0;
    int32_t ProductID = 0;
    std::string Module;
    double MinQuantity = 0;
    double Price = 0;
    int32_t Ord = 0;
    bool Found = false;
};

// A barcode or alternative name in the bulk reads.
struct TSalesProductFlatStrRow {
    int32_t ProductID = 0;
    int32_t ID = 0;
    std::string Value;
};

// A product's barcode or alternative name: (row id, text).
using TSalesIdText = std::pair<int32_t, std::string>;

}  // namespace kv
