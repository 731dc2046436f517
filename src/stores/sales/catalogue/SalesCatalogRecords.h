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

}  // namespace kv
