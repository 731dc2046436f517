/*
 * Builds the refusal texts by asking the sales store about one row at a time; an empty string
 * tells the caller to go on with its write.
 */
#include "salesapi/LinkChecks.h"

#include "salesapi/CatalogueRouteChecks.h"
#include "stores/sales/SalesStore.h"

namespace kv {

std::string MissingRowRefusal(const std::string& AWho, std::initializer_list<TNamedRow> ARows) {
    for (const TNamedRow& row : ARows) {
        // An id of 0 or below names no row, so it passes without a query.
        if (row.ID <= 0 || TSalesStore::RowExists(row.Table, row.ID)) continue;
        return AWho + ": " + row.What + " cu id " + std::to_string(row.ID) + " nu exista.";
    }
    return {};
}

std::string InUseRefusal(TSalesLinkTable ATable, int64_t AID, const std::string& ASubject,
                         const char* AUsed, const char* AAdvice) {
    const int64_t users = TSalesStore::CountProductsNaming(ATable, AID);
    if (users == 0) return {};
    return ASubject + " este " + AUsed + " de " + CountText(users, "produs", "produse") + " - " +
           AAdvice + ".";
}

}  // namespace kv
