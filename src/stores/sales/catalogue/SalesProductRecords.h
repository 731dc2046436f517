// Records of the sales catalogue's products.
//
// Every record that a look-up returns ends with Found: true when it was
// filled from a row. Absent links read as 0, absent texts as "".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stores/sqlite/RecordMap.h"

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

// The columns a product's save writes, shared by the stored product and the
// input of a save, with the keys of the product list's JSON; a link of 0 or
// less is stored as NULL.
template <class T>
constexpr auto ProductFields() {
    return RecordMap<T>({
        {"code", &T::Code, "code"},
        {"name", &T::Name, "name"},
        {"name2", &T::Name2, "name2"},
        {"short_name", &T::ShortName, "shortName"},
        {"unit_measure", &T::UnitMeasure, "unitMeasure"},
        {"unit_id", &T::UnitID, nullptr, kOptionalLinkField},
        {"product_type_id", &T::ProductTypeID, "productTypeId", kOptionalLinkField},
        {"category_id", &T::CategoryID, "categoryId", kOptionalLinkField},
        {"subcategory_id", &T::SubcategoryID, "subcategoryId", kOptionalLinkField},
        {"section_id", &T::SectionID, "sectionId", kOptionalLinkField},
        {"section2_id", &T::Section2ID, "section2Id", kOptionalLinkField},
        {"price", &T::Price, "price"},
        {"vat_class", &T::VatClass, "vatClass"},
        {"internal_code", &T::InternalCode, "internalCode"},
        {"sku_code", &T::SkuCode, "skuCode"},
        {"plu_code", &T::PluCode, "pluCode"},
        {"scale_enabled", &T::ScaleEnabled, "scaleEnabled"},
        {"label_print_enabled", &T::LabelPrintEnabled, "labelPrintEnabled"},
        {"cpv_id", &T::CpvID, "cpvId", kOptionalLinkField},
        {"nc_id", &T::NcID, "ncId", kOptionalLinkField},
        {"sgr_product_id", &T::SgrProductID, "sgrProductId", kOptionalLinkField},
        {"gestiune_enabled", &T::GestiuneEnabled, "gestiuneEnabled"},
        {"gestiune_product_id", &T::GestiuneProductID, "gestiuneProductId", kOptionalLinkField},
        {"display_order", &T::DisplayOrder, "displayOrder"},
        {"is_favorite", &T::IsFavorite, "isFavorite"},
        {"is_special", &T::IsSpecial, "isSpecial"},
        {"img", &T::Img, "img"},
        {"color", &T::Color, "color"},
    });
}

// A stored product as it is read back and listed (the list adds its
// preferences after these keys).
constexpr auto kProductMap = RecordMap<TSalesProduct>({{"id", &TSalesProduct::ID, "id"}}) +
                             ProductFields<TSalesProduct>() +
                             RecordMap<TSalesProduct>({
                                 {"uuid", &TSalesProduct::Uuid, "uuid"},
                                 {"active", &TSalesProduct::Active, "active"},
                                 {"created_at", &TSalesProduct::CreatedAt},
                                 {"updated_at", &TSalesProduct::UpdatedAt},
                             });

// What a save writes of its input; a new product is always active.
constexpr auto kProductInputMap = ProductFields<TSalesProductInput>();

// What a physical delete of a product did.
enum class TProductDeleteResult { Deleted, NotFound, TargetNotFound };

// One product-to-preference link in the bulk read.
struct TSalesProductFlatIntRow {
    int32_t ProductID = 0;
    int32_t Value = 0;
};

}  // namespace kv
