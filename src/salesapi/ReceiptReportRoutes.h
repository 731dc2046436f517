// The reports screen's reads of recorded sales: a filtered, paged receipt
// list, one receipt with its lines, payments and card transactions, the log of
// card transactions, and statistics. Pure reads; they change nothing.
#pragma once

#include "host/HttpTypes.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

void HandleReceiptsList(const THttpRequest& request, THttpResponse& response,
                        TSaleSessions& sessions);
void HandleReceiptsDetail(const THttpRequest& request, THttpResponse& response,
                          TSaleSessions& sessions);
void HandleReceiptsCardTxLog(const THttpRequest& request, THttpResponse& response,
                             TSaleSessions& sessions);
void HandleReceiptsStats(const THttpRequest& request, THttpResponse& response,
                         TSaleSessions& sessions);

}  // namespace kv
