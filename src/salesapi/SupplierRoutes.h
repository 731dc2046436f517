// The shop's suppliers, which cash movements can name as the party paid:
// list, create, update and delete under /sale/nomenclatoare/furnizori. Any
// signed-in operator may use them; supplier data is kept in clear.
#pragma once

#include "host/RouteTable.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

void RegisterSupplierRoutes(TRouteTable& routes, TSaleSessions& sessions);

}  // namespace kv
