// The configuration route of a serial device that the hub keeps in its
// settings file (the customer display, the scale): GET answers the configured
// device, POST checks the device's kind by name, stores it with its port and
// speed and rewrites the settings file. Saving answers only callers on this
// computer or with an administrator's sale session; a speed the port's
// adapter cannot make is refused (400) before anything is saved.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/AdminGuard.h"
#include "host/HttpTypes.h"

namespace kv {

class TAppSettings;
class TSharedSettings;

// What the routes of a peripheral need of the server.
struct TPeripheralRoutesContext {
    // The server's live settings (nullptr: the configuration is not saved).
    std::function<TSharedSettings*()> Settings;
    // The settings file the configuration is saved to.
    std::function<std::string()> SettingsFile;
    // Who besides the loopback caller may save the configuration (an
    // administrator's sale session). Empty: the loopback caller only.
    TAdminSessionCheck AdminSession;

    // The live settings now; nullptr while the server has none.
    TSharedSettings* SettingsNow() const { return Settings ? Settings() : nullptr; }
};

struct TDeviceConfigRoute {
    // The member that names the device's kind ("protocol", "model").
    const char* KindMember;
    const char* NotConfiguredText;  // GET without a configured device
    const char* BadKindText;        // POST with an unknown kind
    const char* SavedText;
    // The device configured in the settings: its kind's name, port and speed;
    // false for none (and without settings).
    std::function<bool(TSharedSettings* ASettings, std::string& AKind, std::string& APort,
                       std::int32_t& ABaud)>
        Find;
    // Whether the name is one of the kinds (exact apart from letter case).
    std::function<bool(const std::string& AKind)> IsKind;
    // Writes a device of a known kind into the settings, under its canonical name.
    std::function<void(const std::string& AKind, const std::string& APort, std::int32_t ABaud,
                       TAppSettings& ASettings)>
        Write;
};

void HandleDeviceConfig(const TDeviceConfigRoute& ARoute, const TPeripheralRoutesContext& AContext,
                        const THttpRequest& request, THttpResponse& response);

}  // namespace kv
