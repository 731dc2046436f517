// Routes of the cash dispositions (money put into or taken out of a till
// outside a sale) and of the cash register book of a till.
#pragma once

#include <string>

#include "host/JsonReply.h"
#include "host/RouteTable.h"
#include "salesapi/SalesApiRoutes.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

void HandleCashMovementsCreate(const THttpRequest& request, THttpResponse& response,
                               const TSalesApiServices& services, TSaleSessions& sessions);
void HandleCashMovementsList(const THttpRequest& request, THttpResponse& response,
                             TSaleSessions& sessions);
void HandleCashMovementsGet(const THttpRequest& request, THttpResponse& response,
                            TSaleSessions& sessions);
void HandleCashMovementsReportPdf(const THttpRequest& request, THttpResponse& response,
                                  const TSalesApiServices& services, TSaleSessions& sessions);
void HandleCashRegister(const THttpRequest& request, THttpResponse& response,
                        TSaleSessions& sessions);

// The create body as the journal keeps it: the recipient's identity
// document, telephone and e-mail, which the store keeps encrypted, become
// "***" when they are present and not blank; the rest stays as received.
std::string CashMovementJournalBody(const std::string& ARawBody, const TJson& ABody);

}  // namespace kv
