// The kitchen's pages and the console's routes: the server console and the
// order-display client (kitchen displays, order-status screens) served from
// the Web folder, and the "/kds/" routes with which the console manages the
// kitchen sections, switches the order displays on and off, sets the
// displays' critical timer, shows and reprints the kitchen-ticket print log,
// sends test orders and test tickets and lists the live connections.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/AdminGuard.h"
#include "host/RouteTable.h"
#include "kitchen/KitchenPrinter.h"
#include "stores/osskds/OssKdsRecords.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

class TOssKdsStore;
class TWsRegistry;

using TLogFn = std::function<void(const std::string&)>;

// Stores, announces, displays and prints one order (the kitchen dispatch);
// the print results as a JSON array.
using TKdsSendSectionOrder = std::function<nlohmann::ordered_json(
    const std::string& orderNumber, const std::vector<TOssKdsNewLine>& lines, std::string& orderID,
    const TKitchenTicketMeta& meta)>;

// The print log as a page of its own (newest first, as given).
std::string KdsPrintLogPage(const std::vector<TOssKdsPrintLog>& rows);

// The console's page paths ("/console", "/consola", ...) and "/osskds",
// "/kds" for the order-display client.
void RegisterKdsPageRoutes(TRouteTable& routes);
// The "/kds/..." routes; `store` (the order-display store) and `connections`
// (the hub's live connections) outlive the table; `log` is the server's log;
// adminSession decides who besides the loopback caller may change the
// kitchen's settings.
void RegisterKdsRoutes(TRouteTable& routes, TOssKdsStore& store, TWsRegistry& connections,
                       TKdsSendSectionOrder sendOrder, TLogFn log, TAdminSessionCheck adminSession,
                       TSaleSessions& sessions);

}  // namespace kv
