/*
 * Reads and saves the serial port settings of one kind of device over HTTP. ARoute supplies what
 * differs between devices: the member name, the texts, and the functions that find, check and
 * write the settings. GET reports what is stored; POST checks access, body, kind and speed in that
 * order and then saves.
 */
#include "peripherals/DeviceConfigRoute.h"

#include <fmt/format.h>

#include <exception>

#include "fiscal/FiscalReceiptQueue.h"
#include "host/AdminGuard.h"
#include "host/AppSettings.h"
#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "platform/ExceptionName.h"
#include "platform/SerialPort.h"

namespace kv {

void HandleDeviceConfig(const TDeviceConfigRoute& ARoute, const TPeripheralRoutesContext& AContext,
                        const THttpRequest& request, THttpResponse& response) {
    if (!RequireMethods(request, response, "GET", "POST")) return;
    if (request.Method == "GET") {
        // "deviceId" names no device: there is one of each kind.
        std::string kind, port;
        std::int32_t baud = 0;
        TJson doc;
        if (ARoute.Find(AContext.SettingsNow(), kind, port, baud)) {
            doc["success"] = true;
            doc[ARoute.KindMember] = kind;
            doc["portName"] = port;
            doc["baudRate"] = baud;
        } else {
            // Still sent with status 200, so a client must look at "success" and not at the HTTP
            // status.
            doc["success"] = false;
            doc["errorMessage"] = ARoute.NotConfiguredText;
        }
        SendJsonDoc(response, 200, doc);
        return;
    }
    // Placed after the GET branch, so only changes need an administrator or a local caller.
    if (!RequireAdminOrLoopback(request, response, AContext.AdminSession)) return;
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    try {
        const std::string kind = JsonStr(body, ARoute.KindMember);
        const std::string port = JsonStr(body, "portName");  // as sent, not trimmed
        // 9600 is used when the body gives no speed.
        const std::int32_t baud = JsonInt(body, "baudRate", 9600);
        if (!ARoute.IsKind(kind)) {
            SendFailure(response, 400, ARoute.BadKindText);
            return;
        }
        // A speed the port's adapter cannot make is refused now, not at the
        // device's first use.
        if (const std::string refusal = SerialSpeedRefusal(port, baud); !refusal.empty()) {
            SendFailure(response, 400, refusal);
            return;
        }
        // Reached only after both checks passed, so a refused request leaves the stored settings
        // as they were.
        if (TSharedSettings* settings = AContext.Settings ? AContext.Settings() : nullptr) {
            settings->UpdateAndSave([&](TAppSettings& s) { ARoute.Write(kind, port, baud, s); },
                                    AContext.SettingsFile());
        }
        TJson doc;
        doc["success"] = true;
        doc["message"] = ARoute.SavedText;
        SendJsonDoc(response, 200, doc);
    } catch (const std::exception& e) {
        // An exception while reading the members or saving becomes a 500 reply with its type and
        // text.
        SendFailure(response, 500,
                    fmt::format("Eroare neasteptata ({}): {}", ExceptionClassName(e), e.what()));
    }
}

}  // namespace kv
