// Routes of the day closing: what a till has open, recording the Z report the
// till printed (the routes never drive a printer), the closures made, and the
// checks a till asks before it closes the day or issues a fiscal receipt.
#pragma once

#include "host/JsonReply.h"
#include "host/RouteTable.h"
#include "salesapi/SalesApiRoutes.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

void HandleFiscalClosuresSummary(const THttpRequest& request, THttpResponse& response,
                                 TSaleSessions& sessions);
void HandleFiscalClosuresCreate(const THttpRequest& request, THttpResponse& response,
                                const TSalesApiServices& services, TSaleSessions& sessions);
void HandleFiscalClosuresList(const THttpRequest& request, THttpResponse& response,
                              TSaleSessions& sessions);
void HandleFiscalClosuresReport(const THttpRequest& request, THttpResponse& response,
                                TSaleSessions& sessions);
void HandleFiscalClosuresPreview(const THttpRequest& request, THttpResponse& response,
                                 TSaleSessions& sessions);
void HandleFiscalClosuresReportPdf(const THttpRequest& request, THttpResponse& response,
                                   const TSalesApiServices& services, TSaleSessions& sessions);
// The closing report as the report and preview routes answer it.
TJson FiscalClosureReportToJson(const TZClosingReport& AReport);
void HandleSaleFiscal24hCheck(const THttpRequest& request, THttpResponse& response,
                              TSaleSessions& sessions);
void HandleSaleFiscalOpenOrdersCheck(const THttpRequest& request, THttpResponse& response,
                                     TSaleSessions& sessions);

}  // namespace kv
