// Routes of the small master lists of the sales database that the back office
// edits. Every route needs a sale session; the saves and deletes are POST
// with a JSON object body.
#pragma once

#include "host/RouteTable.h"

namespace kv {

void RegisterMasterListRoutes(TRouteTable& routes);

}  // namespace kv
