// Routes of the small master lists of the sales database that the back office
// edits. Every route needs a sale session; the saves and deletes are POST
// with a JSON object body.
#pragma once

#include "host/RouteTable.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

class TFiscalDeviceStore;

// ADevices: the fiscal register the VAT rates are read back from (it outlives
// the routes); nullptr: none is configured.
void RegisterMasterListRoutes(TRouteTable& routes, TSaleSessions& sessions,
                              const TFiscalDeviceStore* ADevices = nullptr);

}  // namespace kv
