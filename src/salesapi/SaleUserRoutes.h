// The sale users' administration under /sale/nomenclatoare: the accounts
// ("utilizatori": role, password, active flag, function, modules, rights,
// day closing) and the job functions ("functii") an account can be given.
#pragma once

#include "host/RouteTable.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

void RegisterSaleUserRoutes(TRouteTable& routes, TSaleSessions& sessions);

}  // namespace kv
