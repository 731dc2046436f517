// Fiscal closures and the cash registers' open receipts. Reached through
// TSalesStore (SalesStore.h).
#pragma once

#include <string>

namespace kv {

class TSalesStoreClosures {
public:
    // True when the cash register has an open fiscal receipt (no closure yet,
    // emite_bon_fiscal = 1) created at least 24 hours ago; AFirstReceiptAt is
    // the oldest such receipt's time ("" when none).
    static bool HasOpenFiscalReceiptOlderThan24h(const std::string& AIdCasaMarcat,
                                                 std::string& AFirstReceiptAt);
};

}  // namespace kv
