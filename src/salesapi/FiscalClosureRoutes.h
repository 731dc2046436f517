// Routes of the day closing: what a till has open, recording the Z report the
// till printed (the routes never drive a printer), the closures made, and the
// checks a till asks before it closes the day or issues a fiscal receipt.
#pragma once

#include "host/RouteTable.h"

namespace kv {

void HandleFiscalClosuresSummary(const THttpRequest& request, THttpResponse& response);
void HandleFiscalClosuresCreate(const THttpRequest& request, THttpResponse& response);
void HandleFiscalClosuresList(const THttpRequest& request, THttpResponse& response);
void HandleSaleFiscal24hCheck(const THttpRequest& request, THttpResponse& response);
void HandleSaleFiscalOpenOrdersCheck(const THttpRequest& request, THttpResponse& response);

}  // namespace kv
