#include "host/Dispatcher.h"

#include <exception>

#include "host/JsonReply.h"
#include "host/ServerRoutes.h"

namespace kv {

TDispatcher::TDispatcher(const TRouteTable& routes, TLogFn log, TWebSocketHook webSocket,
                         TLogFn requestLog)
    : FRoutes(routes),
      FLog(std::move(log)),
      FWebSocket(std::move(webSocket)),
      FRequestLog(requestLog ? std::move(requestLog) : FLog) {}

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

    if ((path == "/ws/osskds" || path == "/ws/sale") && FWebSocket) {
        if (FWebSocket(request, response, connection, log)) return true;
        response.Clear();
    }

    if (path.rfind("/uploads/", 0) == 0) {
        HandleUploadsFile(request, response, path);
        return false;
    }

    response.SetHeader("Access-Control-Allow-Origin", "*");
    response.SetHeader("Access-Control-Allow-Methods", "POST, GET, OPTIONS");
    response.SetHeader("Access-Control-Allow-Headers", "Content-Type, X-Sale-Token");

    if (request.Method == "OPTIONS") {
        response.Status = 200;
        response.Body.clear();
        return false;
    }

    {
        const std::string tag = RequestLogTag(path);
        std::string line;
        line.reserve(tag.size() + request.Method.size() + request.Document.size() +
                     request.PeerIp.size() + 4);
        line += tag;
        line += request.Method;
        line += ' ';
        line += request.Document;
        line += " [";
        line += request.PeerIp;
        line += ']';
        if (FRequestLog) FRequestLog(line);
    }

    try {
        if (const THttpHandler* handler = FRoutes.Find(path)) {
            (*handler)(request, response);
            return false;
        }
        SendError(response, 404, 404, "Endpoint necunoscut: " + request.Document);
    } catch (const std::exception& e) {
        log(std::string("EXCEPTIE: ") + e.what());
        // Whatever the handler had set is replaced; the cross-origin headers stay.
        response.Clear();
        response.SetHeader("Access-Control-Allow-Origin", "*");
        response.SetHeader("Access-Control-Allow-Methods", "POST, GET, OPTIONS");
        response.SetHeader("Access-Control-Allow-Headers", "Content-Type, X-Sale-Token");
        SendError(response, 500, -500, std::string("Eroare interna: ") + e.what());
    }
    return false;
}

}  // namespace kv
