// The sale a till posts in the receipt benchmarks: ALines lines of one piece
// at 10 lei each, paid with the header's cash payment mode, no fiscal receipt.
#pragma once

#include <string>

#include "host/JsonReply.h"

namespace kvbench {

inline kv::TJson SaleJson(const std::string& AKey, const std::string& AModule,
                          const std::string& AIdCasaMarcat, int ALines) {
    kv::TJson j;
    j["clientKey"] = AKey;
    j["saleModule"] = AModule;
    j["idCasaMarcat"] = AIdCasaMarcat;
    j["paymentModeId"] = 1;
    j["paymentModeName"] = "Numerar";
    j["total"] = 10.0 * ALines;
    j["fiscalStatus"] = "none";
    kv::TJson lines = kv::TJson::array();
    for (int i = 1; i <= ALines; ++i)
        lines.push_back({{"productId", i},
                         {"productName", "Produs " + std::to_string(i)},
                         {"quantity", 1},
                         {"unitMeasure", "buc"},
                         {"unitPrice", 10.0},
                         {"vatClass", "A"},
                         {"lineTotal", 10.0}});
    j["lines"] = lines;
    return j;
}

}  // namespace kvbench
