// Changes to a recorded receipt after the sale: the fiscal outcome reported by
// the sale console, the link to a daily closing dropped before a reissue, a
// manual cancel of a sale never printed; the receipt's history; and the
// signed-in user's receipts still waiting for the fiscal printer. Every change
// is written to the receipt's history.
#pragma once

#include "host/HttpTypes.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

struct TSalesApiServices;

void HandleReceiptsFiscalStatus(const THttpRequest& request, THttpResponse& response,
                                const TSalesApiServices& services, TSaleSessions& sessions);
void HandleReceiptsClearClosure(const THttpRequest& request, THttpResponse& response,
                                const TSalesApiServices& services, TSaleSessions& sessions);
void HandleReceiptsOps(const THttpRequest& request, THttpResponse& response,
                       TSaleSessions& sessions);
void HandleReceiptsCancel(const THttpRequest& request, THttpResponse& response,
                          const TSalesApiServices& services, TSaleSessions& sessions);
void HandleReceiptsPending(const THttpRequest& request, THttpResponse& response,
                           TSaleSessions& sessions);

}  // namespace kv
