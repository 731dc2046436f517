// Recording a sale: the receipt object a sale station posts, turned into the
// store's input record, and the routes that hand out order numbers and create
// receipts.
#pragma once

#include <string>
#include <vector>

#include "host/HttpTypes.h"
#include "host/JsonReply.h"
#include "stores/sales/receipts/SalesReceiptRecords.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

struct TSalesApiServices;

// Fills AOut from a receipt object. Members are read leniently: an absent
// member, JSON null or a value of another type gives the default. AUsername
// is the session's user; when it is empty the object's "username" is taken
// (the spool replay, whose files carry the user who sold). False when an
// element of "lines", "payments" or "cardTransactions" is no JSON object: such
// a receipt cannot be stored as it was meant, so it is refused whole.
bool ParseReceiptInput(const TJson& AObj, const std::string& AUsername, TSalesReceiptInput& AOut);
// The receipt object's "lines" alone, read as ParseReceiptInput reads them;
// false when an element is no JSON object.
bool ParseReceiptLines(const TJson& AObj, std::vector<TSalesReceiptLineInput>& AOut);
// The texts of "mentions" that are not blank after trimming.
std::vector<std::string> ParseMentionLines(const TJson& AObj);

void HandleReceiptsNextOrderNr(const THttpRequest& request, THttpResponse& response,
                               TSaleSessions& sessions);

// Records one sale. Each of up to four tries checks the 24-hour rule (a sale
// without a fiscal receipt only), checks for a repeated request (same client
// key, or same order number, cash register and module within ten minutes)
// and saves under the sales database's write lock, so identical requests
// arriving together give one receipt; the pauses between tries
// ("sales.receipt.retry" x 1, 2, 3; 120 ms) are taken outside the lock. A
// receipt the store refuses for its payments is answered 400, stored nowhere
// and written to the operations journal ("receipt.refused"); one the
// database keeps refusing or cannot read for (a busy pool included) goes to
// the receipt spool.
void HandleReceiptsCreate(const THttpRequest& request, THttpResponse& response,
                          const TSalesApiServices& services, TSaleSessions& sessions);

}  // namespace kv
