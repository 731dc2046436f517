// Records of the sales catalogue's tree: categories, subcategories and
// sections. Products, their prices and the reference lists have their own
// records (SalesProductRecords.h, SalesPriceRecords.h,
// SalesNomenclatureRecords.h).
//
// Every record that a look-up returns ends with Found: true when it was
// filled from a row. Absent links read as 0, absent texts as "".
#pragma once

#include <cstdint>
#include <string>

#include "stores/sqlite/RecordMap.h"

namespace kv {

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

// Each record's columns in the order they are read and sent. A save writes
// the rows of its "name" and "look" parts; the uuid is made once, at creation,
// and the code is made by the store, never read from a request.

constexpr auto kCategoryNameMap = RecordMap<TSalesCategory>({
    {"code", &TSalesCategory::Code, "code"},
    {"name", &TSalesCategory::Name, "name"},
});
constexpr auto kCategoryLookMap = RecordMap<TSalesCategory>({
    {"ord", &TSalesCategory::Ord, "ord"},
    {"img", &TSalesCategory::Img, "img"},
    {"color", &TSalesCategory::Color, "color"},
    {"active", &TSalesCategory::Active, "active"},
});
constexpr auto kCategoryMap =
    RecordMap<TSalesCategory>({{"id", &TSalesCategory::ID, "id"}}) + kCategoryNameMap +
    RecordMap<TSalesCategory>({{"uuid", &TSalesCategory::Uuid, "uuid"}}) + kCategoryLookMap +
    RecordMap<TSalesCategory>({
        {"created_at", &TSalesCategory::CreatedAt},
        {"updated_at", &TSalesCategory::UpdatedAt},
    });

constexpr auto kSubcategoryNameMap = RecordMap<TSalesSubcategory>({
    {"category_id", &TSalesSubcategory::CategoryID, "categoryId"},
    {"code", &TSalesSubcategory::Code, "code"},
    {"name", &TSalesSubcategory::Name, "name"},
});
constexpr auto kSubcategoryLookMap = RecordMap<TSalesSubcategory>({
    {"ord", &TSalesSubcategory::Ord, "ord"},
    {"img", &TSalesSubcategory::Img, "img"},
    {"color", &TSalesSubcategory::Color, "color"},
    {"active", &TSalesSubcategory::Active, "active"},
});
constexpr auto kSubcategoryMap =
    RecordMap<TSalesSubcategory>({{"id", &TSalesSubcategory::ID, "id"}}) + kSubcategoryNameMap +
    RecordMap<TSalesSubcategory>({{"uuid", &TSalesSubcategory::Uuid, "uuid"}}) +
    kSubcategoryLookMap +
    RecordMap<TSalesSubcategory>({
        {"created_at", &TSalesSubcategory::CreatedAt},
        {"updated_at", &TSalesSubcategory::UpdatedAt},
    });

constexpr auto kSectionNameMap = RecordMap<TSalesSection>({
    {"code", &TSalesSection::Code, "code"},
    {"name", &TSalesSection::Name, "name"},
});
constexpr auto kSectionLookMap = RecordMap<TSalesSection>({
    {"img", &TSalesSection::Img, "img"},
    {"dfiscal", &TSalesSection::DFiscal, "dfiscal"},
    {"idosskds", &TSalesSection::IdOssKds, "idOssKds"},
    {"idosskds_code", &TSalesSection::IdOssKdsCode, "idOssKdsCode"},
    {"ord", &TSalesSection::Ord, "ord"},
    {"color", &TSalesSection::Color, "color"},
    {"active", &TSalesSection::Active, "active"},
});
constexpr auto kSectionMap =
    RecordMap<TSalesSection>({{"id", &TSalesSection::ID, "id"}}) + kSectionNameMap +
    RecordMap<TSalesSection>({{"uuid", &TSalesSection::Uuid, "uuid"}}) + kSectionLookMap +
    RecordMap<TSalesSection>({
        {"created_at", &TSalesSection::CreatedAt},
        {"updated_at", &TSalesSection::UpdatedAt},
    });

}  // namespace kv
