// The HTTP routes under "/scale/": the scale's configuration (read and saved
// in the settings file) and one weight reading, which opens the scale's port,
// asks for the weight and closes the port again.
//
// A reading holds the device lock "scale" from before the port is opened
// until after it is closed. Saving the configuration rewrites the settings
// file, so it answers only callers on this computer or with an
// administrator's sale session.
#pragma once

#include <memory>
#include <string>

#include "host/RouteTable.h"
#include "peripherals/DeviceConfigRoute.h"
#include "peripherals/scale/ScaleDeviceStore.h"
#include "peripherals/scale/ScaleReader.h"

namespace kv {

void RegisterScaleRoutes(TRouteTable& ARoutes, TPeripheralRoutesContext AContext);

// A reader on the configured port, connected, with the answer wait
// "scale.timeout" (3000 ms). False, with AReader empty and AError set, when
// the port cannot be opened.
bool OpenScale(const TScaleDeviceConfig& ACfg, std::unique_ptr<TScaleReader>& AReader,
               std::string& AError);

}  // namespace kv
