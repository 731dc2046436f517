#include "stores/sales/catalogue/SalesStoreCatalog.h"

#include "stores/osskds/OssKdsStore.h"
#include "stores/sales/SalesRows.h"
#include "stores/sales/SalesStoreSettings.h"
#include "stores/sqlite/SalesDb.h"

namespace kv {
namespace {

constexpr int kUuidLength = 15;
constexpr const char* kListOrder = " ORDER BY ord ASC, name COLLATE NOCASE ASC";

TSalesCategory ReadCategory(const TSqliteStatement& st) {
    TSalesCategory r;
    r.ID = st.Int("id");
    r.Code = st.Text("code");
    r.Name = st.Text("name");
    r.Uuid = st.Text("uuid");
    r.Ord = st.Int("ord");
    r.Img = st.Text("img");
    r.Color = st.Text("color");
    r.Active = st.Bool("active");
    r.CreatedAt = st.Text("created_at");
    r.UpdatedAt = st.Text("updated_at");
    r.Found = true;
    return r;
}

TSalesSubcategory ReadSubcategory(const TSqliteStatement& st) {
    TSalesSubcategory r;
    r.ID = st.Int("id");
    r.CategoryID = st.Int("category_id");
    r.Code = st.Text("code");
    r.Name = st.Text("name");
    r.Uuid = st.Text("uuid");
    r.Ord = st.Int("ord");
    r.Img = st.Text("img");
    r.Color = st.Text("color");
    r.Active = st.Bool("active");
    r.CreatedAt = st.Text("created_at");
    r.UpdatedAt = st.Text("updated_at");
    r.Found = true;
    return r;
}

TSalesSection ReadSection(const TSqliteStatement& st) {
    TSalesSection r;
    r.ID = st.Int("id");
    r.Code = st.Text("code");
    r.Name = st.Text("name");
    r.Uuid = st.Text("uuid");
    r.Img = st.Text("img");
    r.DFiscal = st.Text("dfiscal");
    r.IdOssKds = st.Int("idosskds");
    r.IdOssKdsCode = st.Text("idosskds_code");
    r.Ord = st.Int("ord");
    r.Color = st.Text("color");
    r.Active = st.Bool("active");
    r.CreatedAt = st.Text("created_at");
    r.UpdatedAt = st.Text("updated_at");
    r.Found = true;
    return r;
}

void Deactivate(const char* table, int32_t id) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(std::string("UPDATE ") + table +
                            " SET active=0, updated_at=:now WHERE id=:id");
    st.Bind(":now", SalesNowText()).Bind(":id", id);
    st.Execute();
}

}  // namespace

// ---------------------------------------------------------------- categories

int32_t TSalesStoreCatalog::CreateCategory(const std::string& ACode, const std::string& AName,
                                           int32_t AOrd, const std::string& AImg,
                                           const std::string& AColor) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "INSERT INTO categories (code, name, uuid, ord, img, color, active, created_at, "
        "updated_at) VALUES (:code, :name, :uuid, :ord, :img, :color, 1, :now, :now)");
    st.Bind(":code", ACode)
        .Bind(":name", AName)
        .Bind(":uuid", SalesRandomCode(kUuidLength))
        .Bind(":ord", AOrd)
        .Bind(":img", AImg)
        .Bind(":color", AColor)
        .Bind(":now", SalesNowText());
    st.Execute();
    return NewRowId(*conn);
}

void TSalesStoreCatalog::UpdateCategory(int32_t AID, const std::string& ACode,
                                        const std::string& AName, bool AActive, int32_t AOrd,
                                        const std::string& AImg, const std::string& AColor) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "UPDATE categories SET code=:code, name=:name, active=:act, ord=:ord, img=:img, "
        "color=:color, updated_at=:now WHERE id=:id");
    st.Bind(":code", ACode)
        .Bind(":name", AName)
        .Bind(":act", BoolToInt(AActive))
        .Bind(":ord", AOrd)
        .Bind(":img", AImg)
        .Bind(":color", AColor)
        .Bind(":now", SalesNowText())
        .Bind(":id", AID);
    st.Execute();
}

void TSalesStoreCatalog::DeleteCategory(int32_t AID) {
    // Subcategories and products keep pointing at it.
    Deactivate("categories", AID);
}

std::vector<TSalesCategory> TSalesStoreCatalog::GetAllCategories(bool AIncludeInactive) {
    return ListRows<TSalesCategory>(
        "SELECT * FROM categories WHERE 1=1" + ActiveClause(AIncludeInactive) + kListOrder,
        ReadCategory);
}

TSalesCategory TSalesStoreCatalog::TryGetCategoryByID(int32_t AID) {
    return RowByID<TSalesCategory>("categories", AID, ReadCategory);
}

// ---------------------------------------------------------------- subcategories

int32_t TSalesStoreCatalog::CreateSubcategory(int32_t ACategoryID, const std::string& ACode,
                                              const std::string& AName, int32_t AOrd,
                                              const std::string& AImg, const std::string& AColor) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "INSERT INTO subcategories (category_id, code, name, uuid, ord, img, color, active, "
        "created_at, updated_at) VALUES (:catid, :code, :name, :uuid, :ord, :img, :color, 1, "
        ":now, :now)");
    st.Bind(":catid", ACategoryID)
        .Bind(":code", ACode)
        .Bind(":name", AName)
        .Bind(":uuid", SalesRandomCode(kUuidLength))
        .Bind(":ord", AOrd)
        .Bind(":img", AImg)
        .Bind(":color", AColor)
        .Bind(":now", SalesNowText());
    st.Execute();
    return NewRowId(*conn);
}

void TSalesStoreCatalog::UpdateSubcategory(int32_t AID, int32_t ACategoryID,
                                           const std::string& ACode, const std::string& AName,
                                           bool AActive, int32_t AOrd, const std::string& AImg,
                                           const std::string& AColor) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "UPDATE subcategories SET category_id=:catid, code=:code, name=:name, active=:act, "
        "ord=:ord, img=:img, color=:color, updated_at=:now WHERE id=:id");
    st.Bind(":catid", ACategoryID)
        .Bind(":code", ACode)
        .Bind(":name", AName)
        .Bind(":act", BoolToInt(AActive))
        .Bind(":ord", AOrd)
        .Bind(":img", AImg)
        .Bind(":color", AColor)
        .Bind(":now", SalesNowText())
        .Bind(":id", AID);
    st.Execute();
}

void TSalesStoreCatalog::DeleteSubcategory(int32_t AID) {
    Deactivate("subcategories", AID);
}

std::vector<TSalesSubcategory> TSalesStoreCatalog::GetAllSubcategories(int32_t ACategoryID,
                                                                       bool AIncludeInactive) {
    std::string sql = "SELECT * FROM subcategories WHERE 1=1" + ActiveClause(AIncludeInactive);
    if (ACategoryID >= 0) sql += " AND category_id=:catid";
    sql += kListOrder;
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(sql);
    if (ACategoryID >= 0) st.Bind(":catid", ACategoryID);
    std::vector<TSalesSubcategory> out;
    while (st.Step()) out.push_back(ReadSubcategory(st));
    return out;
}

TSalesSubcategory TSalesStoreCatalog::TryGetSubcategoryByID(int32_t AID) {
    return RowByID<TSalesSubcategory>("subcategories", AID, ReadSubcategory);
}

// ---------------------------------------------------------------- sections

int32_t TSalesStoreCatalog::CreateSection(const std::string& ACode, const std::string& AName,
                                          const std::string& ADFiscal, int32_t AIdOssKds,
                                          int32_t AOrd, const std::string& AImg,
                                          const std::string& AIdOssKdsCode,
                                          const std::string& AColor) {
    int32_t id = 0;
    {
        auto conn = TSalesDb::NewPooledConnection();
        auto st = conn->Prepare(
            "INSERT INTO sections (code, name, uuid, img, dfiscal, idosskds, idosskds_code, ord, "
            "color, active, created_at, updated_at) VALUES (:code, :name, :uuid, :img, :df, "
            ":kds, :kdscode, :ord, :color, 1, :now, :now)");
        st.Bind(":code", ACode)
            .Bind(":name", AName)
            .Bind(":uuid", SalesRandomCode(kUuidLength))
            .Bind(":img", AImg)
            .Bind(":df", ADFiscal)
            .Bind(":kds", AIdOssKds)
            .Bind(":kdscode", AIdOssKdsCode)
            .Bind(":ord", AOrd)
            .Bind(":color", AColor)
            .Bind(":now", SalesNowText());
        st.Execute();
        id = NewRowId(*conn);
    }
    // The pooled connection goes back before the other database is touched.
    TOssKdsStore::SyncSectionFromSales(ACode, AName, true);
    return id;
}

void TSalesStoreCatalog::UpdateSection(int32_t AID, const std::string& ACode,
                                       const std::string& AName, bool AActive,
                                       const std::string& ADFiscal, int32_t AIdOssKds, int32_t AOrd,
                                       const std::string& AImg, const std::string& AIdOssKdsCode,
                                       const std::string& AColor) {
    {
        auto conn = TSalesDb::NewPooledConnection();
        auto st = conn->Prepare(
            "UPDATE sections SET code=:code, name=:name, active=:act, dfiscal=:df, idosskds=:kds, "
            "ord=:ord, img=:img, idosskds_code=:kdscode, color=:color, updated_at=:now WHERE "
            "id=:id");
        st.Bind(":code", ACode)
            .Bind(":name", AName)
            .Bind(":act", BoolToInt(AActive))
            .Bind(":df", ADFiscal)
            .Bind(":kds", AIdOssKds)
            .Bind(":ord", AOrd)
            .Bind(":img", AImg)
            .Bind(":kdscode", AIdOssKdsCode)
            .Bind(":color", AColor)
            .Bind(":now", SalesNowText())
            .Bind(":id", AID);
        st.Execute();
    }
    TOssKdsStore::SyncSectionFromSales(ACode, AName, AActive);
}

void TSalesStoreCatalog::DeleteSection(int32_t AID) {
    // Only the sales row is deactivated; the order-display section is left
    // as it is (it is switched off there by its own settings).
    Deactivate("sections", AID);
}

std::vector<TSalesSection> TSalesStoreCatalog::GetAllSections(bool AIncludeInactive) {
    return ListRows<TSalesSection>(
        "SELECT * FROM sections WHERE 1=1" + ActiveClause(AIncludeInactive) + kListOrder,
        ReadSection);
}

TSalesSection TSalesStoreCatalog::TryGetSectionByID(int32_t AID) {
    return RowByID<TSalesSection>("sections", AID, ReadSection);
}

TSalesSection TSalesStoreCatalog::TryGetSectionByCode(const std::string& ACode) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("SELECT * FROM sections WHERE code=:code");
    st.Bind(":code", ACode);
    TSalesSection r;
    if (st.Step()) {
        r.ID = st.Int("id");
        r.Code = st.Text("code");
        r.Name = st.Text("name");
        r.Active = st.Bool("active");
        r.CreatedAt = st.Text("created_at");
        r.UpdatedAt = st.Text("updated_at");
        r.Found = true;
    }
    return r;
}

}  // namespace kv
