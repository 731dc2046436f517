// Routes of the four lists under each product, edited one row at a time:
// extra barcodes, alternative names, the price per sale module (and per
// delivery processor) and the quantity price tiers per sale module.
#pragma once

#include "host/RouteTable.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

void RegisterProductSubListRoutes(TRouteTable& routes, TSaleSessions& sessions);

}  // namespace kv
