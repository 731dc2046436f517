/*
 * Answers two separate questions about a request: whether the site named in its "Origin" may call
 * at all, and whether the caller may reach a route that drives a device. The constructor splits
 * the settings text into a list of origins and an "any" flag; listed origins and the request's own
 * pass through the same normalising, so letter case and trailing slashes never decide a match.
 * Both tests only read what the constructor stored.
 */
#include "host/RemoteAccess.h"

#include <algorithm>

#include "host/AdminGuard.h"

namespace kv {

namespace {

std::string NormalOrigin(std::string origin) {
    origin = ToLowerAscii(std::move(origin));
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    return origin;
}

// The same length of work whatever the texts hold, so that the time of a
// refusal tells nothing of the key.
bool SameKey(const std::string& a, const std::string& b) {
    // Unequal lengths set diff at the start and the later ORs cannot clear it. The loop runs over
    // a, the key sent by the caller, with zeros standing in past the end of b.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    return diff == 0;
}

}  // namespace

TRemoteAccess::TRemoteAccess(const std::string& allowedOrigins, const std::string& remoteApiKey)
    : FAnyOrigin(false), FRemoteApiKey(remoteApiKey) {
    std::string item;
    auto flush = [&] {
        // An empty item is skipped: "a, b" ends one item at the comma and an empty one at the
        // blank.
        if (item == "*")
            FAnyOrigin = true;
        else if (!item.empty())
            FOrigins.push_back(NormalOrigin(item));
        item.clear();
    };
    for (char c : allowedOrigins) {
        if (c == ',' || c == ';' || c == ' ' || c == '\t')
            flush();
        else
            item += c;
    }
    // The last item has no separator after it, so it is stored here.
    flush();
}

bool TRemoteAccess::OriginAllowed(const THttpRequest& request) const {
    if (FAnyOrigin) return true;
    const auto it = request.Headers.find("Origin");
    if (it == request.Headers.end()) return true;
    const std::string origin = NormalOrigin(it->second);
    // The hub's own page: its origin is the address the request was sent to.
    const std::string own =
        (request.Secure ? "https://" : "http://") + ToLowerAscii(request.Header("Host"));
    if (!request.Header("Host").empty() && origin == own) return true;
    return std::find(FOrigins.begin(), FOrigins.end(), origin) != FOrigins.end();
}

bool TRemoteAccess::RouteAllowed(const THttpRequest& request) const {
    if (FRemoteApiKey.empty() || !IsDeviceRoute(request.PathLower)) return true;
    // Loopback alone does not spare the key: a foreign page in a browser on this computer connects
    // from loopback too.
    if (request.PeerIsLoopback && IsOwnOrigin(request)) return true;
    const auto it = request.Headers.find(kRemoteApiKeyHeader);
    return it != request.Headers.end() && SameKey(it->second, FRemoteApiKey);
}

bool IsDeviceRoute(const std::string& pathLower) {
    // rfind with position 0 is a starts-with test, so "/fiscal" without the closing slash does not
    // match. The path must already be in lower case.
    for (const char* prefix : {"/fiscal/", "/display/", "/scale/"})
        if (pathLower.rfind(prefix, 0) == 0) return true;
    for (const char* path : {"/ping", "/status", "/purchase", "/purchase_tip", "/purchase_cashback",
                             "/coid", "/eod", "/kds/orders/test", "/kds/printers/test"})
        if (pathLower == path) return true;
    return false;
}

}  // namespace kv
