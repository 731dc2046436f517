// Categories and their subcategories (how products are grouped for sale) and
// sections (where a product is prepared). Reached through TSalesStore
// (SalesStore.h).
//
// Each operation borrows its own pooled connection and writes in auto-commit
// mode without the write lock. Deletion only deactivates; rows pointing at a
// deactivated row keep their link. Section creations and updates are mirrored
// into the order-display store given with them (null: none) while that store
// is open and switched on, so the kitchen screens and printers know the
// section; deletions are not mirrored.
// Database errors, and errors of the mirroring, reach the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stores/sales/catalogue/SalesCatalogRecords.h"

namespace kv {

class TOssKdsStore;

class TSalesStoreCatalog {
public:
    // Lists: every row, or the active ones, by ord then name ignoring case.

    static int32_t CreateCategory(const std::string& ACode, const std::string& AName, int32_t AOrd,
                                  const std::string& AImg, const std::string& AColor);
    static void UpdateCategory(int32_t AID, const std::string& ACode, const std::string& AName,
                               bool AActive, int32_t AOrd, const std::string& AImg,
                               const std::string& AColor);
    static void DeleteCategory(int32_t AID);
    static std::vector<TSalesCategory> GetAllCategories(bool AIncludeInactive);
    static TSalesCategory TryGetCategoryByID(int32_t AID);

    // ACategoryID must name an existing category (it is never stored as NULL).
    static int32_t CreateSubcategory(int32_t ACategoryID, const std::string& ACode,
                                     const std::string& AName, int32_t AOrd,
                                     const std::string& AImg, const std::string& AColor);
    static void UpdateSubcategory(int32_t AID, int32_t ACategoryID, const std::string& ACode,
                                  const std::string& AName, bool AActive, int32_t AOrd,
                                  const std::string& AImg, const std::string& AColor);
    static void DeleteSubcategory(int32_t AID);
    // A negative category id lists the subcategories of every category.
    static std::vector<TSalesSubcategory> GetAllSubcategories(int32_t ACategoryID,
                                                              bool AIncludeInactive);
    static TSalesSubcategory TryGetSubcategoryByID(int32_t AID);

    static int32_t CreateSection(const std::string& ACode, const std::string& AName,
                                 const std::string& ADFiscal, int32_t AIdOssKds, int32_t AOrd,
                                 const std::string& AImg, const std::string& AIdOssKdsCode,
                                 const std::string& AColor, TOssKdsStore* AOrderDisplays);
    // Mirrors the given code, name and flag even when no row has the id.
    static void UpdateSection(int32_t AID, const std::string& ACode, const std::string& AName,
                              bool AActive, const std::string& ADFiscal, int32_t AIdOssKds,
                              int32_t AOrd, const std::string& AImg,
                              const std::string& AIdOssKdsCode, const std::string& AColor,
                              TOssKdsStore* AOrderDisplays);
    static void DeleteSection(int32_t AID);
    static std::vector<TSalesSection> GetAllSections(bool AIncludeInactive);
    static TSalesSection TryGetSectionByID(int32_t AID);
    // Exact, case-sensitive code. Fills only ID, Code, Name, Active,
    // CreatedAt, UpdatedAt and Found.
    static TSalesSection TryGetSectionByCode(const std::string& ACode);
};

}  // namespace kv
