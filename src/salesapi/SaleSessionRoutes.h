// Routes by which a sale station logs in, logs out, reads its session and
// learns the till's address: /sale/login, /sale/logout, /sale/session,
// /sale/localinfo.
#pragma once

#include "host/RouteTable.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

void RegisterSaleSessionRoutes(TRouteTable& routes, TSaleSessions& sessions);

}  // namespace kv
