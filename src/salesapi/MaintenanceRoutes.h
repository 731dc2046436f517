// The super-user's maintenance routes of the sales database: the
// nomenclature backup download and its restore (inspect, then apply group by
// group), the import of a catalogue from an external MySQL database with its
// safety backup, and the reset of the databases.
#pragma once

#include "host/RouteTable.h"

namespace kv {

class TOssKdsStore;

// orderDisplays (null: none) outlives the table; the import mirrors its
// sections there.
void RegisterMaintenanceRoutes(TRouteTable& routes, TOssKdsStore* orderDisplays);

}  // namespace kv
