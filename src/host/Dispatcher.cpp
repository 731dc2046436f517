/*
 * Requests pass through HandleCommand in a fixed order: origin check, WebSocket hook, uploads,
 * cross-origin headers, pre-flight, request log, route access, handler. A step that settles the
 * request returns at once, so refused origins, uploads and pre-flights never reach the request
 * log. The result is false on every path but a taken upgrade, and the caller then finds the reply
 * in the response object.
 */
#include "host/Dispatcher.h"

#include <exception>

#include "host/JsonReply.h"
#include "host/ServerRoutes.h"

namespace kv {

// FRequestLog falls back to FLog because the log parameter has already been moved from. This
// relies on FLog being declared before FRequestLog in the class.
TDispatcher::TDispatcher(const TRouteTable& routes, TLogFn log, TWebSocketHook webSocket,
                         TLogFn requestLog, TRemoteAccess access)
    : FRoutes(routes),
      FLog(std::move(log)),
      FWebSocket(std::move(webSocket)),
      FRequestLog(requestLog ? std::move(requestLog) : FLog),
      FAccess(std::move(access)) {}

namespace {

// The cross-origin headers: every origin ("*"), or the one allowed origin
// the request came from (none for a request without one).
void SetCorsHeaders(const THttpRequest& request, THttpResponse& response,
                    const TRemoteAccess& access) {
    if (access.AnyOrigin()) {
        response.SetHeader("Access-Control-Allow-Origin", "*");
    } else if (const std::string origin = request.Header("Origin"); !origin.empty()) {
        // Echoing the header back is enough here: HandleCommand has already refused origins that
        // are not allowed.
        response.SetHeader("Access-Control-Allow-Origin", origin);
        // The reply now differs by origin, so a cache must not reuse it for a page of another one.
        response.SetHeader("Vary", "Origin");
    }
    response.SetHeader("Access-Control-Allow-Methods", "POST, GET, OPTIONS");
    // A page of an allowed origin may send the remote key when one is set.
    response.SetHeader("Access-Control-Allow-Headers",
                       access.KeySet()
                           ? std::string("Content-Type, X-Sale-Token, ") + kRemoteApiKeyHeader
                           : std::string("Content-Type, X-Sale-Token"));
}

}  // namespace

// Matches only at the start and needs the closing slash: "/scale/read" gives "[SCALE] ", a bare
// "/scale" gives "".
std::string RequestLogTag(const std::string& pathLower) {
    auto starts = [&](const char* p) { return pathLower.rfind(p, 0) == 0; };
    if (starts("/fiscal/")) return "[AMEF] ";
    if (starts("/display/")) return "[DISPLAY] ";
    if (starts("/scale/")) return "[SCALE] ";
    return "";
}

bool TDispatcher::HandleCommand(const THttpRequest& request, THttpResponse& response,
                                TUpgradeContext* connection) const {
    const std::string& path = request.PathLower;
    auto log = [this](const std::string& line) {
        if (FLog) FLog(line);
    };

    auto line = [&](const std::string& tag) {
        std::string text;
        // The 4 covers the space, the " [" and the "]".
        text.reserve(tag.size() + request.Method.size() + request.Document.size() +
                     request.PeerIp.size() + 4);
        text += tag;
        text += request.Method;
        text += ' ';
        text += request.Document;
        text += " [";
        text += request.PeerIp;
        text += ']';
        return text;
    };
    const bool isWebSocket = path == "/ws/osskds" || path == "/ws/sale";
    const bool isUpload = path.rfind("/uploads/", 0) == 0;
    // Before the WebSocket hook too: a page may open a session to any site.
    if (!isUpload && !FAccess.OriginAllowed(request)) {
        log(line("[Acces] Origine nepermisa (" + request.Header("Origin") + "): "));
        SendError(response, 403, 403,
                  "Acces refuzat: paginile originii \"" + request.Header("Origin") +
                      "\" nu pot apela acest server.");
        return false;
    }

    if (isWebSocket && FWebSocket) {
        if (FWebSocket(request, response, connection, log)) return true;
        // Drops whatever the hook left in the response; the request then continues as an ordinary
        // one.
        response.Clear();
    }

    if (isUpload) {
        HandleUploadsFile(request, response, path);
        return false;
    }

    SetCorsHeaders(request, response, FAccess);

    // Answered before the route check because browsers do not put the remote key's value in a
    // pre-flight.
    if (request.Method == "OPTIONS") {
        response.Status = 200;
        response.Body.clear();
        return false;
    }

    if (FRequestLog) FRequestLog(line(RequestLogTag(path)));

    // Runs after the cross-origin headers are set, so a calling page can read the refusal.
    if (!FAccess.RouteAllowed(request)) {
        SendError(
            response, 403, 403,
            std::string("Acces refuzat: din retea, aceasta operatie cere cheia API (antetul ") +
                kRemoteApiKeyHeader + ").");
        return false;
    }

    try {
        if (const THttpHandler* handler = FRoutes.Find(path)) {
            (*handler)(request, response);
            return false;
        }
        SendError(response, 404, 404, "Endpoint necunoscut: " + request.Document);
    } catch (const std::exception& e) {
        // Exceptions not derived from std::exception pass on to the caller.
        log(std::string("EXCEPTIE: ") + e.what());
        // Whatever the handler had set is replaced; the cross-origin headers stay.
        response.Clear();
        SetCorsHeaders(request, response, FAccess);
        SendError(response, 500, -500, std::string("Eroare interna: ") + e.what());
    }
    return false;
}

}  // namespace kv
