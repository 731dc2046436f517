/*
 * Stores categories, subcategories and sections as rows of three tables in the sales database. The
 * create and update paths first gather their arguments into a record, then hand it to InsertRow or
 * UpdateRow with a field map that decides which columns are written. The uuid column is added to
 * that map for inserts only, so a row keeps the code it was born with. Reads go the other way,
 * from a field map to a SELECT and back into records. Sections have one extra step: after the
 * sales row is written, code, name and active flag are passed to the order-display store, if one
 * was given.
 */
#include "stores/sales/catalogue/SalesStoreCatalog.h"

#include "stores/osskds/OssKdsStore.h"
#include "stores/sales/SalesRows.h"
#include "stores/sales/SalesStoreSettings.h"
#include "stores/sales/catalogue/SalesCatalogueRows.h"
#include "stores/sqlite/SalesDb.h"

namespace kv {
namespace {

// Length asked of SalesRandomCode for the uuid of each new row.
constexpr int kUuidLength = 15;
// Starts with a space because it is glued straight onto the WHERE text. SQLite's NOCASE folds
// ASCII letters only, so names that differ in the case of an accented letter still sort apart.
constexpr const char* kListOrder = " ORDER BY ord ASC, name COLLATE NOCASE ASC";

// Shared by the three delete methods. The table name is joined into the text because SQL
// parameters can stand for values but not for table names, so it must be a literal from this file.
// An id without a row updates nothing and raises no error.
void Deactivate(const char* table, int32_t id) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(std::string("UPDATE ") + table +
                            " SET active=0, updated_at=:now WHERE id=:id");
    // The time is stamped here too, so a deactivation shows in updated_at like any other change.
    st.Bind(":now", SalesNowText()).Bind(":id", id);
    st.Execute();
}

}  // namespace

// ---------------------------------------------------------------- categories

namespace {

// Gathers the writable fields in one record for both create and update. Uuid is left unset:
// CreateCategory fills it in afterwards, and UpdateCategory does not write it.
TSalesCategory CategoryToWrite(const std::string& ACode, const std::string& AName, bool AActive,
                               int32_t AOrd, const std::string& AImg, const std::string& AColor) {
    TSalesCategory r;
    r.Code = ACode;
    r.Name = AName;
    r.Active = AActive;
    r.Ord = AOrd;
    r.Img = AImg;
    r.Color = AColor;
    return r;
}

}  // namespace

int32_t TSalesStoreCatalog::CreateCategory(const std::string& ACode, const std::string& AName,
                                           int32_t AOrd, const std::string& AImg,
                                           const std::string& AColor) {
    // A new category starts active; the caller has no flag to say otherwise.
    TSalesCategory r = CategoryToWrite(ACode, AName, true, AOrd, AImg, AColor);
    r.Uuid = SalesRandomCode(kUuidLength);
    // The uuid column is named in this map and not in the one used for updates. The map is put
    // together at compile time, so building it costs nothing per call.
    constexpr auto kWrite = kCategoryNameMap +
                            RecordMap<TSalesCategory>({{"uuid", &TSalesCategory::Uuid}}) +
                            kCategoryLookMap;
    return InsertRow("categories", kWrite, r);
}

void TSalesStoreCatalog::UpdateCategory(int32_t AID, const std::string& ACode,
                                        const std::string& AName, bool AActive, int32_t AOrd,
                                        const std::string& AImg, const std::string& AColor) {
    // Uuid must stay out of this map: the record built for an update carries none, and writing the
    // column would replace the stored code.
    constexpr auto kWrite = kCategoryNameMap + kCategoryLookMap;
    UpdateRow("categories", kWrite, CategoryToWrite(ACode, AName, AActive, AOrd, AImg, AColor),
              AID);
}

void TSalesStoreCatalog::DeleteCategory(int32_t AID) {
    // Subcategories and products keep pointing at it.
    Deactivate("categories", AID);
}

std::vector<TSalesCategory> TSalesStoreCatalog::GetAllCategories(bool AIncludeInactive) {
    // The always-true condition supplies the WHERE, so further conditions can be appended or left
    // out without working out which comes first.
    return RowsOf(kCategoryMap, "categories",
                  " WHERE 1=1" + ActiveClause(AIncludeInactive) + kListOrder);
}

TSalesCategory TSalesStoreCatalog::TryGetCategoryByID(int32_t AID) {
    return RowWithID(kCategoryMap, "categories", AID);
}

// ---------------------------------------------------------------- subcategories

namespace {

// Same division as for categories: all that create and update share is set here, and Uuid is left
// to the create method.
TSalesSubcategory SubcategoryToWrite(int32_t ACategoryID, const std::string& ACode,
                                     const std::string& AName, bool AActive, int32_t AOrd,
                                     const std::string& AImg, const std::string& AColor) {
    TSalesSubcategory r;
    r.CategoryID = ACategoryID;
    r.Code = ACode;
    r.Name = AName;
    r.Active = AActive;
    r.Ord = AOrd;
    r.Img = AImg;
    r.Color = AColor;
    return r;
}

}  // namespace

int32_t TSalesStoreCatalog::CreateSubcategory(int32_t ACategoryID, const std::string& ACode,
                                              const std::string& AName, int32_t AOrd,
                                              const std::string& AImg, const std::string& AColor) {
    // Starts active, as a new category does.
    TSalesSubcategory r = SubcategoryToWrite(ACategoryID, ACode, AName, true, AOrd, AImg, AColor);
    r.Uuid = SalesRandomCode(kUuidLength);
    constexpr auto kWrite = kSubcategoryNameMap +
                            RecordMap<TSalesSubcategory>({{"uuid", &TSalesSubcategory::Uuid}}) +
                            kSubcategoryLookMap;
    return InsertRow("subcategories", kWrite, r);
}

void TSalesStoreCatalog::UpdateSubcategory(int32_t AID, int32_t ACategoryID,
                                           const std::string& ACode, const std::string& AName,
                                           bool AActive, int32_t AOrd, const std::string& AImg,
                                           const std::string& AColor) {
    // Category_id may change here, so an update can move a subcategory to another category, while
    // its uuid is left alone.
    constexpr auto kWrite = kSubcategoryNameMap + kSubcategoryLookMap;
    UpdateRow("subcategories", kWrite,
              SubcategoryToWrite(ACategoryID, ACode, AName, AActive, AOrd, AImg, AColor), AID);
}

void TSalesStoreCatalog::DeleteSubcategory(int32_t AID) {
    Deactivate("subcategories", AID);
}

// Builds its SQL by hand because the category filter needs a bound value. With category 3 the text
// gains " AND category_id=:catid" and 3 is bound; with -1 both steps are skipped. Zero counts as a
// real id and filters.
std::vector<TSalesSubcategory> TSalesStoreCatalog::GetAllSubcategories(int32_t ACategoryID,
                                                                       bool AIncludeInactive) {
    std::string sql = SelectFrom(kSubcategoryMap, "subcategories") + " WHERE 1=1" +
                      ActiveClause(AIncludeInactive);
    if (ACategoryID >= 0) sql += " AND category_id=:catid";
    // Must come after the last condition, since SQL wants ORDER BY behind the whole WHERE clause.
    sql += kListOrder;
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(sql);
    // This test must stay the same as the one that adds the condition, so that :catid is bound
    // exactly when the text contains it.
    if (ACategoryID >= 0) st.Bind(":catid", ACategoryID);
    return FoundRows(kSubcategoryMap, st);
}

TSalesSubcategory TSalesStoreCatalog::TryGetSubcategoryByID(int32_t AID) {
    return RowWithID(kSubcategoryMap, "subcategories", AID);
}

// ---------------------------------------------------------------- sections

namespace {

// Several neighbouring parameters share a type, so two swapped arguments would still compile; keep
// the order in step with both callers. AIdOssKds and AIdOssKdsCode are separate fields, and
// neither is derived from the other here.
TSalesSection SectionToWrite(const std::string& ACode, const std::string& AName, bool AActive,
                             const std::string& ADFiscal, int32_t AIdOssKds, int32_t AOrd,
                             const std::string& AImg, const std::string& AIdOssKdsCode,
                             const std::string& AColor) {
    TSalesSection r;
    r.Code = ACode;
    r.Name = AName;
    r.Active = AActive;
    r.DFiscal = ADFiscal;
    r.IdOssKds = AIdOssKds;
    r.Ord = AOrd;
    r.Img = AImg;
    r.IdOssKdsCode = AIdOssKdsCode;
    r.Color = AColor;
    return r;
}

}  // namespace

int32_t TSalesStoreCatalog::CreateSection(const std::string& ACode, const std::string& AName,
                                          const std::string& ADFiscal, int32_t AIdOssKds,
                                          int32_t AOrd, const std::string& AImg,
                                          const std::string& AIdOssKdsCode,
                                          const std::string& AColor, TOssKdsStore* AOrderDisplays) {
    // The active flag set here and the one mirrored below are both true and must agree.
    TSalesSection r =
        SectionToWrite(ACode, AName, true, ADFiscal, AIdOssKds, AOrd, AImg, AIdOssKdsCode, AColor);
    r.Uuid = SalesRandomCode(kUuidLength);
    constexpr auto kWrite = kSectionNameMap +
                            RecordMap<TSalesSection>({{"uuid", &TSalesSection::Uuid}}) +
                            kSectionLookMap;
    // The pooled connection goes back before the other database is touched.
    const int32_t id = InsertRow("sections", kWrite, r);
    // Runs only once the sales row is stored. If it throws, the row stays, because the insert was
    // already committed, and the caller gets the error instead of the new id.
    if (AOrderDisplays) AOrderDisplays->SyncSectionFromSales(ACode, AName, true);
    return id;
}

void TSalesStoreCatalog::UpdateSection(int32_t AID, const std::string& ACode,
                                       const std::string& AName, bool AActive,
                                       const std::string& ADFiscal, int32_t AIdOssKds, int32_t AOrd,
                                       const std::string& AImg, const std::string& AIdOssKdsCode,
                                       const std::string& AColor, TOssKdsStore* AOrderDisplays) {
    constexpr auto kWrite = kSectionNameMap + kSectionLookMap;
    // Written before the mirroring, so a failed sales update throws and the order displays never
    // hear of it.
    UpdateRow("sections", kWrite,
              SectionToWrite(ACode, AName, AActive, ADFiscal, AIdOssKds, AOrd, AImg, AIdOssKdsCode,
                             AColor),
              AID);
    // Only code, name and flag are passed on; the remaining section fields stay in the sales
    // database. Deactivating a section through this method does reach the displays, unlike
    // DeleteSection.
    if (AOrderDisplays) AOrderDisplays->SyncSectionFromSales(ACode, AName, AActive);
}

void TSalesStoreCatalog::DeleteSection(int32_t AID) {
    // Only the sales row is deactivated; the order-display section is left
    // as it is (it is switched off there by its own settings).
    Deactivate("sections", AID);
}

std::vector<TSalesSection> TSalesStoreCatalog::GetAllSections(bool AIncludeInactive) {
    return RowsOf(kSectionMap, "sections",
                  " WHERE 1=1" + ActiveClause(AIncludeInactive) + kListOrder);
}

TSalesSection TSalesStoreCatalog::TryGetSectionByID(int32_t AID) {
    return RowWithID(kSectionMap, "sections", AID);
}

// The query has no condition on active, so a deactivated section is found as well and the caller
// must look at Active. When no row matches, the result tells so through Found.
TSalesSection TSalesStoreCatalog::TryGetSectionByCode(const std::string& ACode) {
    auto conn = TSalesDb::NewPooledConnection();
    // The look-up by code fills the section's identity and state only.
    constexpr auto kStateMap = RecordMap<TSalesSection>({{"id", &TSalesSection::ID}}) +
                               kSectionNameMap +
                               RecordMap<TSalesSection>({
                                   {"active", &TSalesSection::Active},
                                   {"created_at", &TSalesSection::CreatedAt},
                                   {"updated_at", &TSalesSection::UpdatedAt},
                               });
    // The same map names the columns and reads them back, which keeps the column order and the
    // fields in step. Change both uses together.
    auto st = conn->Prepare(SelectFrom(kStateMap, "sections") + " WHERE code=:code");
    st.Bind(":code", ACode);
    return FirstFoundRow(kStateMap, st);
}

}  // namespace kv
