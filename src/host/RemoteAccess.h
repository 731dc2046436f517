// Who may call the hub from elsewhere, as the settings file says
// ([Server] AllowedOrigins and RemoteApiKey):
//  - the pages of which other sites (origins) a browser may let call the
//    hub: a request whose "Origin" names another site is refused, and only
//    allowed origins are named in the cross-origin reply headers. A browser
//    sends its page's origin with every call a page makes to another site,
//    so this is what keeps a foreign web page opened in a till's browser off
//    the fiscal printer. Calls without an "Origin" (programs of integrators)
//    and the hub's own pages are never refused by it;
//  - the key that callers not on this computer must send in the "X-Api-Key"
//    header to reach the routes that drive a device (fiscal printer, card
//    terminal, customer display, scale, the kitchen's test print).
// The defaults (every origin, no key) leave the hub as open as its routes
// are by themselves.
#pragma once

#include <string>
#include <vector>

#include "host/HttpTypes.h"

namespace kv {

inline constexpr const char* kRemoteApiKeyHeader = "X-Api-Key";

class TRemoteAccess {
public:
    // Every origin, no key.
    TRemoteAccess() = default;
    // AllowedOrigins: origins ("scheme://host[:port]") separated by commas,
    // semicolons or blanks; "*" among them allows every origin. An empty
    // list allows only the hub's own pages. RemoteApiKey: empty for none.
    TRemoteAccess(const std::string& allowedOrigins, const std::string& remoteApiKey);

    bool AnyOrigin() const { return FAnyOrigin; }
    // True for a request without "Origin", from the hub's own page (the
    // origin of the address the request was sent to), or from a listed origin.
    bool OriginAllowed(const THttpRequest& request) const;
    // True when the caller may reach the route: the route drives no device,
    // no key is set, the caller is on this computer, or it sent the key.
    bool RouteAllowed(const THttpRequest& request) const;
    bool KeySet() const { return !FRemoteApiKey.empty(); }

private:
    bool FAnyOrigin = true;
    std::vector<std::string> FOrigins;  // lower case, without a trailing "/"
    std::string FRemoteApiKey;
};

// True for the routes that drive a device: every "/fiscal/", "/display/" and
// "/scale/" route, the card terminal's routes and the kitchen's test prints.
bool IsDeviceRoute(const std::string& pathLower);

}  // namespace kv
