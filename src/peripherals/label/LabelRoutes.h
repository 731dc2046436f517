// The label printer's routes under "/sale/": its settings (business settings
// of the sales store), a test label printed with the values of the request,
// and the labels of lines a sale station sends. AutoPrintProductLabels is
// also what a saved receipt calls for each sold line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/RouteTable.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

using TLabelLogFn = std::function<void(const std::string&)>;

void RegisterLabelRoutes(TRouteTable& ARoutes, TLabelLogFn ALog, TSaleSessions& sessions);

// Prints the labels of one sold line when the shop's switch and the product's
// settings ask for it; the outcome goes to the log and to the setting
// "label_auto_print_last_error". Only a failure to read the switch raises;
// anything after it is caught. Runs on the caller's thread: a network printer
// is given "label.print" (5000 ms) to answer.
void AutoPrintProductLabels(int32_t AProductID, int32_t AOrderNr, const std::string& AUsername,
                            double AQuantity, const TLabelLogFn& ALog);

}  // namespace kv
