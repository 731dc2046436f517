#include "stores/sales/SalesStoreLinks.h"

#include <string>

#include "stores/sqlite/SalesDb.h"

namespace kv {
namespace {

const char* TableName(TSalesLinkTable ATable) {
    switch (ATable) {
        case TSalesLinkTable::Categories:
            return "categories";
        case TSalesLinkTable::Subcategories:
            return "subcategories";
        case TSalesLinkTable::Sections:
            return "sections";
        case TSalesLinkTable::ProductTypes:
            return "product_types";
        case TSalesLinkTable::UnitsOfMeasure:
            return "units_of_measure";
        case TSalesLinkTable::CoduriNC:
            return "codurinc";
        case TSalesLinkTable::CoduriCPV:
            return "coduricpv";
        case TSalesLinkTable::Products:
            return "products";
        case TSalesLinkTable::Clients:
            return "clients";
        case TSalesLinkTable::Judete:
            return "judete";
        case TSalesLinkTable::Localitati:
            return "localitati";
    }
    return "";
}

// The condition on the products' link columns that name the table's row
// :id; empty for a table that products do not name.
std::string ProductLinkCondition(TSalesLinkTable ATable) {
    switch (ATable) {
        case TSalesLinkTable::Categories:
            return "category_id=:id";
        case TSalesLinkTable::Subcategories:
            return "subcategory_id=:id";
        case TSalesLinkTable::Sections:
            return "section_id=:id OR section2_id=:id";
        case TSalesLinkTable::ProductTypes:
            return "product_type_id=:id";
        case TSalesLinkTable::UnitsOfMeasure:
            return "unit_id=:id";
        case TSalesLinkTable::CoduriNC:
            return "nc_id=:id";
        case TSalesLinkTable::CoduriCPV:
            return "cpv_id=:id";
        case TSalesLinkTable::Products:
            return "sgr_product_id=:id OR gestiune_product_id=:id";
        default:
            return "";
    }
}

}  // namespace

bool TSalesStoreLinks::RowExists(TSalesLinkTable ATable, int64_t AID) {
    if (AID <= 0) return false;
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(std::string("SELECT 1 FROM ") + TableName(ATable) + " WHERE id=:id");
    st.Bind(":id", AID);
    return st.Step();
}

int64_t TSalesStoreLinks::CountProductsNaming(TSalesLinkTable ATable, int64_t AID) {
    const std::string condition = ProductLinkCondition(ATable);
    if (condition.empty() || AID <= 0) return 0;
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("SELECT COUNT(*) FROM products WHERE " + condition);
    st.Bind(":id", AID);
    return st.Step() ? st.Int64(0) : 0;
}

}  // namespace kv
