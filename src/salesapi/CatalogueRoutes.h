// Routes of the catalogue tree the back office keeps: categories,
// subcategories (each under one category) and sections (with their fiscal
// department and the order-display section that receives their sold lines),
// plus the order-display store's own sections as link targets.
#pragma once

#include "host/RouteTable.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

class TOssKdsStore;

// orderDisplays, which outlives the table, gets the sections saved here and
// lists its own to choose from.
void RegisterCatalogueRoutes(TRouteTable& routes, TOssKdsStore& orderDisplays,
                             TSaleSessions& sessions);

}  // namespace kv
