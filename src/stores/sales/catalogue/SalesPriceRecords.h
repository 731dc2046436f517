// Records of the products' prices per module and quantity tier, and of
// their barcodes and alternative names.
//
// Look-ups end with Found: true when the record was filled from a row.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "stores/sqlite/RecordMap.h"

namespace kv {

struct TSalesProductModulePrice {
    int32_t ID = 0;
    int32_t ProductID = 0;
    std::string Module;
    // 0: the module's own row; above 0: the row of one delivery processor.
    int32_t ProcessorID = 0;
    bool Enabled = false;
    double Price = 0;
    // "", "percent" or "value".
    std::string DiscountType;
    double DiscountValue = 0;
    bool Available = false;
    bool Found = false;
};

struct TSalesProductPriceTier {
    int32_t ID = 0;
    int32_t ProductID = 0;
    std::string Module;
    double MinQuantity = 0;
    double Price = 0;
    int32_t Ord = 0;
    bool Found = false;
};

// The columns a module price's save writes; the key of a save is its product,
// module and processor.
constexpr auto kModulePriceKeyMap = RecordMap<TSalesProductModulePrice>({
    {"product_id", &TSalesProductModulePrice::ProductID},
    {"module", &TSalesProductModulePrice::Module},
    {"processor_id", &TSalesProductModulePrice::ProcessorID},
});
constexpr auto kModulePriceTermsMap = RecordMap<TSalesProductModulePrice>({
    {"enabled", &TSalesProductModulePrice::Enabled},
    {"price", &TSalesProductModulePrice::Price},
    {"discount_type", &TSalesProductModulePrice::DiscountType},
    {"discount_value", &TSalesProductModulePrice::DiscountValue},
    {"available", &TSalesProductModulePrice::Available},
});
constexpr auto kModulePriceMap =
    RecordMap<TSalesProductModulePrice>({{"id", &TSalesProductModulePrice::ID}}) +
    kModulePriceKeyMap + kModulePriceTermsMap;

constexpr auto kPriceTierWriteMap = RecordMap<TSalesProductPriceTier>({
    {"product_id", &TSalesProductPriceTier::ProductID},
    {"module", &TSalesProductPriceTier::Module},
    {"min_quantity", &TSalesProductPriceTier::MinQuantity},
    {"price", &TSalesProductPriceTier::Price},
    {"ord", &TSalesProductPriceTier::Ord},
});
constexpr auto kPriceTierMap =
    RecordMap<TSalesProductPriceTier>({{"id", &TSalesProductPriceTier::ID}}) + kPriceTierWriteMap;

// A barcode or alternative name in the bulk reads.
struct TSalesProductFlatStrRow {
    int32_t ProductID = 0;
    int32_t ID = 0;
    std::string Value;
};

// A product's barcode or alternative name: (row id, text).
using TSalesIdText = std::pair<int32_t, std::string>;

}  // namespace kv
