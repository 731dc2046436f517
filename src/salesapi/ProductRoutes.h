// Routes of the product catalogue: the paged product list, the sale
// catalogue a sale station loads in one reply, the bulk change of a VAT rate
// on every product (after a backup of the nomenclatures), the product save
// and the dependency check and delete.
#pragma once

#include "host/RouteTable.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

void RegisterProductRoutes(TRouteTable& routes, TSaleSessions& sessions);

}  // namespace kv
