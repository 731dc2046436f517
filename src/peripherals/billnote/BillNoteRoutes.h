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

class TOssKdsStore;

using TBillNoteLogFn = std::function<void(const std::string&)>;

// AOrderDisplays (outliving the table) tells whether a market note prints
// its order number large.
void RegisterBillNoteRoutes(TRouteTable& ARoutes, TOssKdsStore& AOrderDisplays, TBillNoteLogFn ALog,
                            TSaleSessions& sessions);

}  // namespace kv
