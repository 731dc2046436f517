// The bill-note routes under "/sale/": the shop-wide settings of the note
// (business settings "billnote_*"), a status query and a test page, the note
// itself with its running number, and a titled plain report. The printer's
// address comes with each request: every sale station names its own printer.
#pragma once

#include <functional>
#include <string>

#include "host/RouteTable.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

using TBillNoteLogFn = std::function<void(const std::string&)>;

void RegisterBillNoteRoutes(TRouteTable& ARoutes, TBillNoteLogFn ALog, TSaleSessions& sessions);

}  // namespace kv
