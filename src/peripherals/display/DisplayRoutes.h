// The HTTP routes under "/display/": the display's configuration (read and
// saved in the settings file) and the output routes that open the display's
// port, show one screen and close it again.
//
// Every output route holds the device lock "display" from before the port is
// opened until after it is closed, so one request at a time drives the
// display. Saving the configuration rewrites the settings file, so it answers
// only callers on this computer or with an administrator's sale session.
#pragma once

#include <memory>
#include <string>

#include "host/RouteTable.h"
#include "peripherals/DeviceConfigRoute.h"
#include "peripherals/display/CustomerDisplay.h"
#include "peripherals/display/DisplayDeviceStore.h"

namespace kv {

void RegisterDisplayRoutes(TRouteTable& ARoutes, TPeripheralRoutesContext AContext);

// A display on the configured port, connected (its clear command sent). False,
// with ADisplay empty and AError set, when the port cannot be opened.
bool OpenCustomerDisplay(const TDisplayDeviceConfig& ACfg,
                         std::unique_ptr<TCustomerDisplay>& ADisplay, std::string& AError);

// "center" and "right" (any letter case); anything else is left.
TDisplayAlign DisplayAlignFromText(const std::string& AText);

}  // namespace kv
