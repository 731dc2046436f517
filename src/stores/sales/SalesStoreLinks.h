// The links between rows that the sales database's foreign keys hold: whether
// a row that a write is about to name exists, and how many products still
// name a row that is about to be removed. Routes ask before they write, so
// the operator reads which link is wrong instead of the database's bare
// "FOREIGN KEY constraint failed". Reached through TSalesStore (SalesStore.h).
#pragma once

#include <cstdint>

namespace kv {

// The tables that other rows name by id.
enum class TSalesLinkTable {
    Categories,
    Subcategories,
    Sections,
    ProductTypes,
    UnitsOfMeasure,
    CoduriNC,
    CoduriCPV,
    Products,
    Clients,
    Judete,
    Localitati,
};

class TSalesStoreLinks {
public:
    // False for an id of 0 or less.
    static bool RowExists(TSalesLinkTable ATable, int64_t AID);
    // The products, inactive ones included, whose link to the table names the
    // row (either section, either linked product); 0 for a table that products
    // do not name.
    static int64_t CountProductsNaming(TSalesLinkTable ATable, int64_t AID);
};

}  // namespace kv
