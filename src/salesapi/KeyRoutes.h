// The key that protects the personal fields of the sales database, as the
// sale console sees it: whether one exists (/sale/encryption/status), the
// first key (/sale/encryption/set-initial) and a change of key with
// re-encryption of the stored fields (/sale/encryption/rotate). No reply and
// no log line ever carries a key text.
#pragma once

#include "host/RouteTable.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

void RegisterKeyRoutes(TRouteTable& routes, TSaleSessions& sessions);

}  // namespace kv
