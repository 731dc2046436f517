// The product catalogue: products with their links to the nomenclatures and
// to serving preferences. Reached through TSalesStore (SalesStore.h).
//
// Each operation borrows its own pooled connection and writes in auto-commit
// mode without the write lock; the replacement of a product's preference
// links and the physical delete run as one transaction each. The store checks nothing beyond
// the schema (required fields and allowed values are the routes' business).
// Link ids of 0 or less are stored as NULL and read back as 0. Database
// errors reach the caller with SQLite's message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stores/sales/catalogue/SalesProductRecords.h"

namespace kv {

class TSalesStoreProducts {
public:
    // A new product is always active (AInput.Active is not used). Its
    // preference links are stored after the row.
    static int32_t CreateProduct(const TSalesProductInput& AInput);
    // Every column including the code and the active flag; then the links of
    // AID are replaced, whether or not a product has that id.
    static void UpdateProduct(int32_t AID, const TSalesProductInput& AInput);
    static void DeleteProductLogic(int32_t AID);
    // NotFound or TargetNotFound (nothing changed) for an unknown id or an
    // unknown target, in this order. In one
    // transaction: with a target (above 0, not AID) the receipt, pending-order,
    // invoice and delivery-order lines and the SGR and stock links of other
    // products that name the product are moved to the target; then the
    // product's module prices, price tiers, barcodes and alternative names go,
    // the links still naming it are cleared, and the row is removed.
    static TProductDeleteResult DeleteProductPhysical(int32_t AID, int32_t AReassignToProductID);
    // True while a receipt, pending-order, invoice or delivery-order line
    // names the product, or another product names it as its SGR or stock
    // product: removing it would leave those pointing at nothing.
    static bool CheckProductHasDependencies(int32_t AID);

    // Filters: an id below 0 means no filter, 0 the products without that
    // link; an empty VAT class or search means no filter. The
    // search is a LIKE pattern on name, second name and code. A negative
    // limit lists every row from the offset on.
    static std::vector<TSalesProduct> GetAllProducts(const std::string& ASearch,
                                                     int32_t ACategoryID, int32_t ASubcategoryID,
                                                     int32_t ASectionID, int32_t AProductTypeID,
                                                     const std::string& AVatClass,
                                                     bool AIncludeInactive, int32_t AOffset,
                                                     int32_t ALimit);
    static int64_t CountProducts(const std::string& ASearch, int32_t ACategoryID,
                                 int32_t ASubcategoryID, int32_t ASectionID, int32_t AProductTypeID,
                                 const std::string& AVatClass, bool AIncludeInactive);
    static TSalesProduct TryGetProductByID(int32_t AID);
    // Exact, case-sensitive code.
    static TSalesProduct TryGetProductByCode(const std::string& ACode);

    // Inactive products included; returns the rows changed.
    static int BulkUpdateProductsVat(const std::string& AOldVat, const std::string& ANewVat);
    static int BulkUpdateProductsVatByCodes(const std::vector<std::string>& AOldCodes,
                                            const std::string& ANewCode);
    // Distinct fiscal letters of the VAT rates with exactly this percentage.
    static std::vector<std::string> GetTvaDFiscalCodesByProcent(double AProcent, bool AActiveOnly);

    // Ascending preference ids.
    static std::vector<int32_t> GetProductPreferenceIDs(int32_t AProductID);
    // Replaces the product's links with the given ids in one transaction (a
    // repeated id is stored once); on failure the old links stay.
    static void SetProductPreferenceLinks(int32_t AProductID,
                                          const std::vector<int32_t>& APreferenceIDs);
    // Every link, by product then preference.
    static std::vector<TSalesProductFlatIntRow> GetAllProductPreferenceLinksFlat();
};

}  // namespace kv
