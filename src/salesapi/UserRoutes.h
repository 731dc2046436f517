// The sale users' administration under /sale/nomenclatoare: so far the job
// functions ("functii") an account can be given. The account routes
// ("utilizatori") follow.
#pragma once

#include "host/RouteTable.h"

namespace kv {

void RegisterUserRoutes(TRouteTable& routes);

}  // namespace kv
