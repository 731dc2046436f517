// The single entry of every HTTP request of both listeners. It hands the two
// WebSocket paths to the upgrade hook, serves uploaded files, adds the
// cross-origin headers, answers pre-flight requests, logs one line per request
// and runs the handler of the matching route. It checks no session and no
// method: each handler checks its own. What it does check is who may call
// from elsewhere (host/RemoteAccess.h): a request from the page of an origin
// the settings do not allow is refused 403 without cross-origin headers (the
// WebSocket upgrade too), and a device route refuses 403 a caller not on this
// computer that lacks the remote key.
#pragma once

#include <functional>
#include <string>

#include "host/HttpTypes.h"
#include "host/RemoteAccess.h"
#include "host/RouteTable.h"

namespace kv {

struct TUpgradeContext;
using TLogFn = std::function<void(const std::string&)>;

// Takes a WebSocket upgrade of "/ws/osskds" or "/ws/sale": true when it took
// the connection (it then owns it until the socket closes); false, having sent
// nothing, when the request is no valid upgrade.
using TWebSocketHook = std::function<bool(const THttpRequest& request, THttpResponse& response,
                                          TUpgradeContext* connection, const TLogFn& log)>;

class TDispatcher {
public:
    // The route table must outlive the dispatcher and not change while it runs.
    // The line of each request goes to requestLog (to log when empty); every
    // other line to log.
    TDispatcher(const TRouteTable& routes, TLogFn log, TWebSocketHook webSocket = nullptr,
                TLogFn requestLog = nullptr, TRemoteAccess access = {});

    // Returns true when the WebSocket hook took the connection.
    bool HandleCommand(const THttpRequest& request, THttpResponse& response,
                       TUpgradeContext* connection) const;

private:
    const TRouteTable& FRoutes;
    TLogFn FLog;
    TWebSocketHook FWebSocket;
    TLogFn FRequestLog;
    TRemoteAccess FAccess;
};

// The log tag of a request path (lower case): "[AMEF] ", "[DISPLAY] ", "[SCALE] " or "".
std::string RequestLogTag(const std::string& pathLower);

}  // namespace kv
