#include "salesapi/SessionChecks.h"

#include "host/RouteHelpers.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {

bool RequireSignedIn(const THttpRequest& request, THttpResponse& response) {
    std::string role;
    if (RequireSaleToken(request, role)) return true;
    SendNotAuthenticated(response);
    return false;
}

bool ReadSignedInPost(const THttpRequest& request, THttpResponse& response, TJson& body) {
    return RequireSignedIn(request, response) && RequirePost(request, response) &&
           ParseJsonObjectBody(request, response, body);
}

}  // namespace kv
