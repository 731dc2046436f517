// The shop's customer file under /sale/clients: natural persons ("F") and
// companies ("J"), their delivery addresses, and the links that let a
// natural person be invoiced on a company's name. Personal fields travel in
// clear here; the store keeps them encrypted.
#pragma once

#include "host/RouteTable.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

void RegisterClientRoutes(TRouteTable& routes, TSaleSessions& sessions);

}  // namespace kv
