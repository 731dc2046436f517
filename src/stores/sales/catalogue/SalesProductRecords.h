// Records of the sales catalogue's products.
//
// Every record that a look-up returns ends with Found: true when it was
// filled from a row. Absent links read as 0, absent texts as "".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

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

// What a physical delete of a product did.
enum class TProductDeleteResult { Deleted, NotFound, TargetNotFound };

// One product-to-preference link in the bulk read.
struct TSalesProductFlatIntRow {
    int32_t ProductID = 0;
    int32_t Value = 0;
};

}  // namespace kv
