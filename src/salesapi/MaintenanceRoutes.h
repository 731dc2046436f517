// The super-user's maintenance routes of the sales database: the
// nomenclature backup download and its restore (inspect, then apply group by
// group), the import of a catalogue from an external MySQL database with its
// safety backup, and the reset of the databases.
#pragma once

#include "host/RouteTable.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

class TNomenclatoareImportStore;

// The import store holds the mark of the import that runs; it outlives the table.
void RegisterMaintenanceRoutes(TRouteTable& routes, TNomenclatoareImportStore& importStore,
                               TSaleSessions& sessions);

}  // namespace kv
