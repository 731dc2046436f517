// A product's satellite rows: its price per sale module (and per delivery
// processor), its quantity price tiers, barcodes and alternative names.
// Reached through TSalesStore (SalesStore.h).
//
// Each operation borrows its own pooled connection and writes in auto-commit
// mode without the write lock. Texts are stored as given. Database errors
// (unknown product, module or discount type outside the admitted values)
// reach the caller with SQLite's message; deleting an unknown id is no error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stores/sales/catalogue/SalesPriceRecords.h"

namespace kv {

class TSalesStorePrices {
public:
    // ---- module prices: one row per (product, module, processor).
    // The product's rows by module.
    static std::vector<TSalesProductModulePrice> GetProductModulePrices(int32_t AProductID);
    // Every row, by product then module.
    static std::vector<TSalesProductModulePrice> GetAllProductModulePrices();
    // One upsert: a second save of the same key overwrites enabled, price,
    // discount and availability.
    static void SaveProductModulePrice(int32_t AProductID, const std::string& AModule,
                                       bool AEnabled, double APrice,
                                       const std::string& ADiscountType, double ADiscountValue,
                                       int32_t AProcessorID, bool AAvailable);

    // ---- price tiers (the module text is not checked). A change is a
    // deletion and a creation.
    // One product's tiers in one module, by minimum quantity.
    static std::vector<TSalesProductPriceTier> GetProductPriceTiers(int32_t AProductID,
                                                                    const std::string& AModule);
    // Every product's tiers in one module, by product then minimum quantity.
    static std::vector<TSalesProductPriceTier> GetAllProductPriceTiersForModule(
        const std::string& AModule);
    static int32_t CreateProductPriceTier(int32_t AProductID, const std::string& AModule,
                                          double AMinQuantity, double APrice, int32_t AOrd);
    static void DeleteProductPriceTier(int32_t AID);

    // ---- barcodes (not unique: one code may belong to several products).
    static std::vector<TSalesIdText> GetProductBarcodes(int32_t AProductID);
    static std::vector<TSalesProductFlatStrRow> GetAllProductBarcodesFlat();
    static int32_t AddProductBarcode(int32_t AProductID, const std::string& ABarcode);
    static void DeleteProductBarcode(int32_t AID);

    // ---- alternative names.
    static std::vector<TSalesIdText> GetProductAltNames(int32_t AProductID);
    static std::vector<TSalesProductFlatStrRow> GetAllProductAltNamesFlat();
    static int32_t AddProductAltName(int32_t AProductID, const std::string& AAltName);
    static void DeleteProductAltName(int32_t AID);
};

}  // namespace kv
