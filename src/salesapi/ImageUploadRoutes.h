// The picture upload of the back office: Base64 text in a JSON body stored
// as a new file under the uploads folder, answered with the path the server
// serves it from.
#pragma once

#include "host/RouteTable.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

void RegisterImageUploadRoutes(TRouteTable& routes, TSaleSessions& sessions);

}  // namespace kv
