// Opening the customers' order-status screen on a till's second monitor. The
// service cannot open windows on the user's desktop, so the sale station's
// request is handed to the tray application (which runs in the user's
// session) through two files in <home>/Temp:
//
//   osskiosk.trigger          written here, taken and deleted by the tray:
//                             UTF-8 BOM, request id (GUID, 36 upper-case
//                             characters), CR LF, origin (may be empty)
//   osskiosk.result.<id>      written by the tray, taken and deleted here:
//                             "OK", or "ERR" CR LF and the error text
//
// The launch waits for the result in 200 ms steps up to "osskiosk.wait"
// (8000 ms); a tray that does not answer in time still gets the request (the
// trigger stays), and the sale station is told it was sent.
#pragma once

#include <string>

#include "host/RouteTable.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

class TWsRegistry;

// The origin the trigger carries: the trimmed text when it has at most 200
// characters, starts with "http://" or "https://" (exactly so) and holds
// neither a double quote nor a blank; otherwise empty.
std::string OssKioskOrigin(const std::string& origin);
// The trigger file's bytes.
std::string OssKioskTriggerText(const std::string& requestID, const std::string& origin);

// "/sale/oss-kiosk/launch" and "/sale/oss-kiosk/status" (a screen is open
// while `connections`, the hub's, list an order-status client).
void RegisterOssKioskRoutes(TRouteTable& routes, TWsRegistry& connections, TSaleSessions& sessions);

}  // namespace kv
