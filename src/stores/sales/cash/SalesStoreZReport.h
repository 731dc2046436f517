// Data of the Z closing report of a cash register: sales by section, category
// and product, receipts with a buyer tax code, invoices and cancelled pending
// orders of the period, payments per mode, VAT per class and the receipt
// status counts. Reached through TSalesStore (SalesStore.h).
//
// A recorded report reads the section, category and VAT rate that each sold
// line had when its closure was committed (kept with the closure by the
// database), so later changes to products, sections, categories or VAT rates
// do not rewrite past reports. The preview reads the current ones.
#pragma once

#include <cstdint>
#include <string>

#include "stores/sales/cash/SalesZReportRecords.h"

namespace kv {

class TSalesStoreZReport {
public:
    // Found false (and nothing else filled) when the closure does not exist.
    static TZClosingReport GetFiscalClosureReport(int32_t AClosureID);
    // The same report over the register's open receipts; Found always true.
    static TZClosingReport GetFiscalClosurePreview(const std::string& AIdCasaMarcat,
                                                   bool AIncludeNonFiscalCash);
};

// The amount guard of the report: not a number, infinite or beyond 1e9 in
// absolute value reads as 0.
double ZReportGuardAmount(double value);

}  // namespace kv
