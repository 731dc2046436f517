// Sale receipts: the one road every sale of every till takes into the sales
// database, the fiscal outcome written back after printing, the per-receipt
// operation log and the look-ups used by the console, the invoice routes and
// the duplicate check of a re-sent sale. Reached through TSalesStore
// (SalesStore.h); the per-module order numbers are TSalesStore::NextOrderNr.
//
// The store neither prints nor chooses fiscal statuses: callers pass the
// status texts ("pending", "completed", "failed", ...). It guarantees that a
// receipt is stored whole or not at all and that its payments add up.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "stores/sales/receipts/SalesReceiptRecords.h"

namespace kv {

class TSqliteStatement;

// A receipt the store refuses for what it says, not for the database's sake:
// payments that do not add up to the total, an amount tendered below its
// part, change on a payment that is not cash, cash not last. Sending it again
// can never succeed, so callers must not retry or queue it.
class ESalesReceiptRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A row of a receipt's history written together with the receipt.
struct TReceiptHistoryRow {
    std::string Username;
    std::string Action;
    std::string Details;
};

// What CreateReceiptUnlessStored did: stored the sale as receipt ID, or found
// it already stored as receipt ID (AlreadyStored).
struct TReceiptSaveResult {
    int32_t ID = 0;
    bool AlreadyStored = false;
};

class TSalesStoreReceipts {
public:
    // Checks the payments (before touching the database), then stores header,
    // lines, payments and card attempts in one write transaction and returns
    // the new receipt id. Payment-check failures carry their own text; every
    // later failure (a repeated non-empty client key included) is raised with
    // the prefix "Salvarea bonului de vanzare a esuat, NICIO modificare
    // aplicata: " and leaves nothing behind. Refusals of the payments (both
    // those checked before and those checked against the payment modes) are
    // raised as ESalesReceiptRefused, with the same texts. AHistory goes into
    // the receipt's history in the same transaction: a receipt is never
    // stored without it.
    static int32_t CreateReceipt(const TSalesReceiptInput& AInput,
                                 const std::vector<TReceiptHistoryRow>& AHistory = {});

    // CreateReceipt for a sale a till may send more than once: inside the
    // same write transaction, before anything is written, looks for a receipt
    // with the sale's client key (TryGetReceiptByClientKey), then for a
    // recent one with its order number (TryGetRecentReceiptByOrderNr, AMinutesBack),
    // and stores the sale only when neither is found. No other writer can
    // store a copy in between. The payments are judged only when no copy is
    // found; refusals and failures are raised as CreateReceipt raises them.
    static TReceiptSaveResult CreateReceiptUnlessStored(
        const TSalesReceiptInput& AInput, int32_t AMinutesBack,
        const std::vector<TReceiptHistoryRow>& AHistory = {});

    // Fiscal outcome of a receipt. The Ex form also stores the job id when it
    // is not blank and can clear the operator's "not fiscalised" mark.
    static void UpdateReceiptFiscalStatus(int32_t AReceiptID, const std::string& AStatus,
                                          const std::string& ASlipNumber,
                                          const std::string& AError);
    static void UpdateReceiptFiscalStatusEx(int32_t AReceiptID, const std::string& AStatus,
                                            const std::string& ASlipNumber,
                                            const std::string& AError, const std::string& AJobID,
                                            bool AClearSkipped);
    // Makes the receipt open again, for the next closure of its cash register.
    static void ClearReceiptFiscalClosure(int32_t AReceiptID);

    static TSalesReceipt TryGetReceiptByID(int32_t AID);
    // Not found, without a query, for a key blank after trimming.
    static TSalesReceipt TryGetReceiptByClientKey(const std::string& AClientKey);
    // The first receipt whose non-empty client key lies between AFrom and ATo
    // (both included, byte order): callers whose keys share a prefix and then
    // sort by time find a receipt of a span of time.
    static TSalesReceipt TryGetReceiptByClientKeyBetween(const std::string& AFrom,
                                                         const std::string& ATo);
    // The newest receipt with that order number at that cash register and
    // module created in the last AMinutesBack minutes. A receipt written
    // before the order numbers last restarted (successful fiscal closure)
    // still counts while its number has not been handed out again since, or
    // once another till has stored a sale with that number since (the number
    // then went to that till, not to this one again); a number handed out
    // again that no sale has used yet may be this till's own new sale, which
    // must not be taken for the earlier one. Not found for AOrderNr <= 0.
    static TSalesReceipt TryGetRecentReceiptByOrderNr(int32_t AOrderNr,
                                                      const std::string& AIdCasaMarcat,
                                                      const std::string& ASaleModule,
                                                      int32_t AMinutesBack);
    // Receipts of the user still waiting for the fiscal printer, oldest first.
    static std::vector<TSalesReceipt> GetPendingReceiptsForUser(const std::string& AUsername);

    static std::vector<TSalesReceiptLine> GetReceiptLines(int32_t AReceiptID);
    static std::vector<TSalesReceiptPayment> GetReceiptPayments(int32_t AReceiptID);
    static std::vector<TSalesReceiptCardTx> GetReceiptCardTransactions(int32_t AReceiptID);

    static void LogReceiptOperation(int32_t AReceiptID, const std::string& AUsername,
                                    const std::string& AAction, const std::string& ADetails);
    static std::vector<TSalesReceiptOp> GetReceiptOperations(int32_t AReceiptID);
};

// Settings key holding the highest receipt id at the last restart of the
// order numbers (successful fiscal closure). Deliberately not beginning with
// "order_nr_", which a closure deletes.
extern const char* const kOrderNrRestartReceiptIdKey;

// A receipt header from a statement that selected the sales_receipts columns
// by their names; Found is set.
TSalesReceipt SalesReceiptFromRow(const TSqliteStatement& st);

}  // namespace kv
