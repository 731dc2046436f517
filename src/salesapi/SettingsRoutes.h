// The shop's business settings, read and written group by group by the sale
// console: /sale/settings/general, sale, reports, logoff, delivery,
// restaurant and company. Each JSON member maps to one key/value row of the
// sales database; switches travel as JSON Booleans and are stored "1"/"0".
#pragma once

#include "host/RouteTable.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

void RegisterSettingsRoutes(TRouteTable& routes, TSaleSessions& sessions);

}  // namespace kv
