// Fiscal closures and the cash registers' open receipts. Reached through
// TSalesStore (SalesStore.h).
//
// An "open" receipt is one that no closure has taken yet (fiscal_closure_id
// NULL); it belongs to its cash register through id_casa_marcat.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stores/sales/cash/SalesClosureRecords.h"

namespace kv {

class TSalesStoreClosures {
public:
    // Records the outcome of a Z report printed by a cash register, in one
    // write transaction. AReceiptCount / ATotalAmount receive the count and
    // total of the register's open receipts. When ASuccess is true those
    // receipts are stamped with the new closure and the order numbers of
    // every module restart at 1 (pending-order numbers stay). A failed device
    // closure is recorded with its error and changes nothing else. Raises
    // "Inregistrarea inchiderii fiscale a esuat, NICIO modificare aplicata: "
    // and the cause when the record cannot be written.
    static int32_t CreateFiscalClosure(const std::string& AIdCasaMarcat,
                                       const std::string& AUsername, bool ASuccess,
                                       int32_t ANrRaportZ, const std::string& AErrorMessage,
                                       int32_t& AReceiptCount, double& ATotalAmount);
    // Newest first; an empty register id lists every register. ALimit goes to
    // LIMIT unchanged (negative: no limit).
    static std::vector<TFiscalClosure> ListFiscalClosures(const std::string& AIdCasaMarcat,
                                                          int32_t ALimit);
    static TFiscalClosure TryGetFiscalClosureByID(int32_t AID);
    // Count, total and "pending" count of the register's open receipts;
    // receipts the operator chose not to fiscalise are left out unless
    // AIncludeNonFiscalCash. Always true.
    static bool GetOpenReceiptsSummary(const std::string& AIdCasaMarcat, int32_t& AReceiptCount,
                                       int32_t& APendingCount, double& ATotalAmount,
                                       bool AIncludeNonFiscalCash);
    // True when the cash register has an open fiscal receipt (no closure yet,
    // emite_bon_fiscal = 1) created at least 24 hours ago; AFirstReceiptAt is
    // the oldest such receipt's time ("" when none).
    static bool HasOpenFiscalReceiptOlderThan24h(const std::string& AIdCasaMarcat,
                                                 std::string& AFirstReceiptAt);
    // One row per cash register with open receipts, by register id.
    static std::vector<TOpenTillSummary> GetOpenCasaMarcatCodes();
    // Pending orders plus unfinished delivery orders; ADetails describes them
    // for the operator ("" when there are none).
    static int32_t CountOpenOrders(std::string& ADetails);
};

}  // namespace kv
