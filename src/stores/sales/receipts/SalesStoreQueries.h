// Receipt lists, counts and statistics for the back-office screens, and the
// log of card-terminal attempts stored with receipts. Pure reads, each on its
// own pooled connection. Reached through TSalesStore (SalesStore.h).
//
// The receipt filter: every argument at its no-filter value ("", 0, or true
// for AIncludeNonFiscalCash) adds no condition.
//   ADateFrom / ADateTo   created_at >= / <= the bound; a bound of exactly 10
//                         characters is widened to the whole day
//   AModule               sale_module
//   APaymentModeID        the header's main payment mode
//   AFiscalStatus         fiscal_status
//   AIdCasaMarcat         cash register
//   AClosureStatus        "open" (no closure yet), "closed" (closed); any
//                         other non-empty text matches nothing
//   AFiscalClosureID      fiscal_closure_id
//   AIncludeNonFiscalCash false leaves out receipts not fiscalised by the
//                         operator's choice
// ALimit / AOffset go to LIMIT / OFFSET unchanged (negative limit: no limit).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stores/sales/receipts/SalesQueryRecords.h"
#include "stores/sales/receipts/SalesReceiptRecords.h"

namespace kv {

class TSalesStoreQueries {
public:
    // Newest first.
    static std::vector<TSalesReceipt> GetReceiptsFiltered(
        const std::string& ADateFrom, const std::string& ADateTo, const std::string& AModule,
        int32_t APaymentModeID, const std::string& AFiscalStatus, const std::string& AIdCasaMarcat,
        const std::string& AClosureStatus, int32_t AFiscalClosureID, bool AIncludeNonFiscalCash,
        int32_t ALimit, int32_t AOffset);
    static int32_t CountReceiptsFiltered(const std::string& ADateFrom, const std::string& ADateTo,
                                         const std::string& AModule, int32_t APaymentModeID,
                                         const std::string& AFiscalStatus,
                                         const std::string& AIdCasaMarcat,
                                         const std::string& AClosureStatus,
                                         int32_t AFiscalClosureID, bool AIncludeNonFiscalCash);

    // Per day ("yyyy-mm-dd" of created_at), days ascending.
    static std::vector<TSalesDailyStat> GetReceiptDailyStats(
        const std::string& ADateFrom, const std::string& ADateTo, const std::string& AModule,
        const std::string& AIdCasaMarcat, const std::string& AClosureStatus,
        int32_t AFiscalClosureID, bool AIncludeNonFiscalCash);
    // Per main payment mode, largest sum first; receipts not fiscalised by the
    // operator's choice form their own rows named "NUMERAR NF".
    static std::vector<TSalesPaymentModeStat> GetReceiptPaymentModeStats(
        const std::string& ADateFrom, const std::string& ADateTo, const std::string& AModule,
        const std::string& AIdCasaMarcat, const std::string& AClosureStatus,
        int32_t AFiscalClosureID, bool AIncludeNonFiscalCash);
    // Per sale module, largest sum first.
    static std::vector<TSalesModuleStat> GetReceiptModuleStats(
        const std::string& ADateFrom, const std::string& ADateTo, const std::string& AIdCasaMarcat,
        const std::string& AClosureStatus, int32_t AFiscalClosureID, bool AIncludeNonFiscalCash);
    // Best-selling products by line name, deposit-return ("SGR") products
    // left out; by quantity or by value, at most ALimit rows.
    static std::vector<TSalesProductStat> GetReceiptTopProducts(
        const std::string& ADateFrom, const std::string& ADateTo, const std::string& AModule,
        const std::string& AIdCasaMarcat, const std::string& AClosureStatus,
        int32_t AFiscalClosureID, bool AIncludeNonFiscalCash, int32_t ALimit, bool AByQuantity);

    // Card attempts with their receipts, newest first; the date bounds apply
    // to the attempt's own time. ASuccessFilter -1: all; 0 declined or
    // failed; 1 approved.
    static std::vector<TSalesCardTxLogEntry> GetCardTxLog(const std::string& ADateFrom,
                                                          const std::string& ADateTo,
                                                          int32_t ASuccessFilter, int32_t ALimit,
                                                          int32_t AOffset);
    static int32_t CountCardTxLog(const std::string& ADateFrom, const std::string& ADateTo,
                                  int32_t ASuccessFilter);
};

}  // namespace kv
