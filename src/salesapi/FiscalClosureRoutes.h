// Routes of the day closing: the checks a till asks before it closes the day
// or issues a fiscal receipt.
#pragma once

#include "host/RouteTable.h"

namespace kv {

void HandleSaleFiscal24hCheck(const THttpRequest& request, THttpResponse& response);
void HandleSaleFiscalOpenOrdersCheck(const THttpRequest& request, THttpResponse& response);

}  // namespace kv
