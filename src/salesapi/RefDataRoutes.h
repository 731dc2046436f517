// Routes of the reference tables (counties, localities, countries and the
// product code tables): their state, running the shipped script or one of
// the operator's own, and the address lists the forms use.
#pragma once

#include "host/RouteTable.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

void RegisterRefDataRoutes(TRouteTable& routes, TSaleSessions& sessions);

}  // namespace kv
