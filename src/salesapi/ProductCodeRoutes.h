// Search and editing of the two classification code lists products point to:
// customs tariff (NC) codes and public procurement (CPV) codes. The two route
// groups differ only in their table.
#pragma once

#include "host/RouteTable.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

void RegisterProductCodeRoutes(TRouteTable& routes, TSaleSessions& sessions);

}  // namespace kv
