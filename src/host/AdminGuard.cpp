/*
 * Decides whether a request may administer the server. RequireAdminOrLoopback admits a loopback
 * peer whose request passes IsOwnOrigin, then any request the session check accepts, and otherwise
 * sends the 403 itself, so a caller has only to stop on false. IsOwnOrigin splits Origin and Host
 * with the same helper, wants a loopback name in the origin and compares the two ports.
 */
#include "host/AdminGuard.h"

#include "host/JsonReply.h"

namespace kv {
namespace {
// Splits "host[:port]" / "[v6]:port"; the port is ADefault when absent.
// False for anything else.
bool SplitHostPort(const std::string& AText, int ADefault, std::string& AHost, int& APort) {
    std::string rest;
    if (!AText.empty() && AText[0] == '[') {
        const size_t close = AText.find(']');
        if (close == std::string::npos) return false;
        // The brackets stay part of the host, which is why the loopback name is compared as
        // "[::1]".
        AHost = AText.substr(0, close + 1);
        rest = AText.substr(close + 1);
    } else {
        const size_t colon = AText.find(':');
        AHost = AText.substr(0, colon);
        rest = colon == std::string::npos ? "" : AText.substr(colon);
    }
    if (AHost.empty()) return false;
    if (rest.empty()) {
        APort = ADefault;
        return true;
    }
    // At most five digits after the colon, as in ":65535", so the sum below cannot overflow an
    // int.
    if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6) return false;
    int port = 0;
    for (size_t i = 1; i < rest.size(); ++i) {
        if (rest[i] < '0' || rest[i] > '9') return false;
        port = port * 10 + (rest[i] - '0');
    }
    APort = port;
    return port > 0 && port <= 65535;
}

bool IsLoopbackHostName(const std::string& AHost) {
    if (AHost == "localhost" || AHost == "[::1]") return true;
    // 127.0.0.0/8 written as four decimal parts.
    if (AHost.rfind("127.", 0) != 0) return false;
    int parts = 2, digits = 0, value = 0;  // "127" and the part being read
    for (size_t i = 4; i < AHost.size(); ++i) {
        const char c = AHost[i];
        if (c == '.') {
            if (digits == 0) return false;
            ++parts;
            digits = value = 0;
        } else if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            if (++digits > 3 || value > 255) return false;
        } else {
            return false;
        }
    }
    return parts == 4 && digits > 0;
}

}  // namespace

bool IsOwnOrigin(const THttpRequest& request) {
    const auto it = request.Headers.find("Origin");
    if (it == request.Headers.end()) return true;
    const std::string origin = ToLowerAscii(it->second);
    const std::string scheme = request.Secure ? "https://" : "http://";
    if (origin.rfind(scheme, 0) != 0) return false;
    const int defaultPort = request.Secure ? 443 : 80;
    std::string originHost, requestHost;
    int originPort = 0, requestPort = 0;
    if (!SplitHostPort(origin.substr(scheme.size()), defaultPort, originHost, originPort))
        return false;
    if (!IsLoopbackHostName(originHost)) return false;
    if (!SplitHostPort(ToLowerAscii(request.Header("Host")), defaultPort, requestHost, requestPort))
        return false;
    return originPort == requestPort;
}

bool RequireAdminOrLoopback(const THttpRequest& request, THttpResponse& response,
                            const TAdminSessionCheck& adminSession) {
    if (request.PeerIsLoopback && IsOwnOrigin(request)) return true;
    // An empty check is skipped, as calling an empty std::function would throw.
    if (adminSession && adminSession(request)) return true;
    SendError(response, 403, 403,
              "Acces refuzat: operatia este permisa doar de pe calculatorul serverului.");
    return false;
}

}  // namespace kv
