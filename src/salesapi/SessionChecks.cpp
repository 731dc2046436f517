/*
 * Runs three checks in a chain that stops at the first failure, so body is filled only after
 * session and method have passed.
 */
#include "salesapi/SessionChecks.h"

#include "host/RouteHelpers.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {

bool ReadSignedInPost(TSaleSessions& ASessions, const THttpRequest& request,
                      THttpResponse& response, TJson& body) {
    return RequireSaleSession(ASessions, request, response) && RequirePost(request, response) &&
           ParseJsonObjectBody(request, response, body);
}

}  // namespace kv
