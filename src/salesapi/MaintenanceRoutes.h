// The super-user's maintenance routes of the sales database: the
// nomenclature backup download and its restore (inspect, then apply group by
// group), the import of a catalogue from an external MySQL database with its
// safety backup, and the reset of the databases.
#pragma once

#include "host/RouteTable.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

class TNomenclatoareImportStore;
class TOssKdsStore;

// The import store holds the mark of the import that runs; it outlives the
// table, and so does orderDisplays (null: none), where the import mirrors its
// sections.
void RegisterMaintenanceRoutes(TRouteTable& routes, TNomenclatoareImportStore& importStore,
                               TOssKdsStore* orderDisplays, TSaleSessions& sessions);

}  // namespace kv
