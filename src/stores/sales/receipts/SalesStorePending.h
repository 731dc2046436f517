// Pending ("parked") orders: baskets a station puts aside before payment,
// numbered per sale module and day, with a three-character code; recalled to
// finish the sale or cancelled into an archive that the closing report reads.
// Reached through TSalesStore (SalesStore.h); the daily numbers are
// TSalesStore::NextPendingOrderNr.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stores/sales/SalesStoreSettings.h"
#include "stores/sales/receipts/SalesPendingRecords.h"

namespace kv {

class TSalesStorePending {
public:
    // Stores the order with its lines and returns its id; APendingNr and ACode
    // receive its number and code. The stored discount is the client's own
    // (0 without a client). The number is taken first in its own transaction
    // and stays used when the rest fails. The code is drawn inside the write
    // transaction, so no two live orders share one; when ten draws all meet
    // codes in use the order is refused. Raises "Salvarea comenzii in
    // asteptare a esuat, NICIO modificare aplicata: " and the cause. The code
    // and then the uuid are drawn from ADraw (the random codes when empty).
    static int32_t CreatePendingOrder(const TPendingOrderInput& AInput, int32_t& APendingNr,
                                      std::string& ACode, const TSalesCodeDraw& ADraw = {});
    // The module's orders, newest first.
    static std::vector<TPendingOrderSummary> ListPendingOrders(const std::string& AModule);
    // With the client's name and decrypted phone and the lines in their order.
    static TPendingOrder GetPendingOrder(int32_t AID);
    // Reads and removes the order in one write transaction, to finish it as a
    // sale. Found false (and nothing removed) for an absent order.
    static TPendingOrder RecallPendingOrder(int32_t AID);
    // Cancels the order: archives it with its lines as JSON, then removes it.
    // False when the order does not exist.
    static bool DeletePendingOrder(int32_t AID, const std::string& ACancelledBy);
    // Archived orders, newest first; a 10-character date bound covers the
    // whole day; ALimit <= 0 means 500.
    static std::vector<TCancelledPendingOrder> ListCancelledPendingOrders(
        const std::string& AModule, const std::string& ADateFrom, const std::string& ADateTo,
        int32_t ALimit);
    // Everything on the order has gone to the kitchen.
    static void MarkPendingOrderLinesMarcajSent(int32_t APendingOrderID);
};

// The archive's JSON text of pending lines: every character below 32 or above
// 127 is written as \uXXXX (UTF-16 units).
std::string PendingLinesJson(const std::vector<TSalesReceiptLineInput>& lines);

}  // namespace kv
