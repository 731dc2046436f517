/*
 * Answers whether a row exists and how many products name it, taking each table's SQL text from
 * one constant list and binding only the id.
 */
#include "stores/sales/SalesStoreLinks.h"

#include <stdexcept>
#include <string>

#include "stores/sqlite/SalesDb.h"

namespace kv {
namespace {

// Each table that rows name, and the condition on the products' link columns
// that name its row :id (empty for a table that products do not name).
struct TLinkTableInfo {
    TSalesLinkTable Table;
    const char* Name;
    const char* ProductCondition;
};

// A TSalesLinkTable value without an entry here makes InfoOf throw, so a new enum value needs its
// row in this list too.
constexpr TLinkTableInfo kLinkTables[] = {
    {TSalesLinkTable::Categories, "categories", "category_id=:id"},
    {TSalesLinkTable::Subcategories, "subcategories", "subcategory_id=:id"},
    {TSalesLinkTable::Sections, "sections", "section_id=:id OR section2_id=:id"},
    {TSalesLinkTable::ProductTypes, "product_types", "product_type_id=:id"},
    {TSalesLinkTable::UnitsOfMeasure, "units_of_measure", "unit_id=:id"},
    {TSalesLinkTable::CoduriNC, "codurinc", "nc_id=:id"},
    {TSalesLinkTable::CoduriCPV, "coduricpv", "cpv_id=:id"},
    {TSalesLinkTable::Products, "products", "sgr_product_id=:id OR gestiune_product_id=:id"},
    {TSalesLinkTable::Clients, "clients", ""},
    {TSalesLinkTable::Judete, "judete", ""},
    {TSalesLinkTable::Localitati, "localitati", ""},
};

const TLinkTableInfo& InfoOf(TSalesLinkTable ATable) {
    for (const TLinkTableInfo& info : kLinkTables)
        if (info.Table == ATable) return info;
    throw std::logic_error("tabel de legaturi necunoscut");
}

}  // namespace

bool TSalesStoreLinks::RowExists(TSalesLinkTable ATable, int64_t AID) {
    if (AID <= 0) return false;
    auto conn = TSalesDb::NewPooledConnection();
    // SQL cannot bind a table name as a parameter, so it is joined into the text, and it comes
    // only from the constants in kLinkTables.
    auto st = conn->Prepare(std::string("SELECT 1 FROM ") + InfoOf(ATable).Name + " WHERE id=:id");
    st.Bind(":id", AID);
    return st.Step();
}

int64_t TSalesStoreLinks::CountProductsNaming(TSalesLinkTable ATable, int64_t AID) {
    const std::string condition = InfoOf(ATable).ProductCondition;
    if (condition.empty() || AID <= 0) return 0;
    auto conn = TSalesDb::NewPooledConnection();
    // The condition can use :id twice, as for sections. One bind fills both places, and a product
    // that names the row in both columns is counted once.
    auto st = conn->Prepare("SELECT COUNT(*) FROM products WHERE " + condition);
    st.Bind(":id", AID);
    return st.Step() ? st.Int64(0) : 0;
}

}  // namespace kv
