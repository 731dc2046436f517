// The check of the routes that only the super-user of the sale console may
// use: 401 "Neautentificat." without a valid session, 403 with the route's
// own text for any other operator.
#pragma once

#include "host/HttpTypes.h"
#include "stores/sessions/SalesAuthManager.h"

namespace kv {

// The super-user itself, or a session whose role has the super-user's rank.
bool IsSuperUserSession(const TSaleSession& ASession);
bool RequireSuperUser(const THttpRequest& request, THttpResponse& response,
                      const char* ADeniedText);

}  // namespace kv
