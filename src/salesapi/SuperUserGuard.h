// The check of the routes that only the super-user of the sale console may
// use: 401 "Neautentificat." without a valid session, 403 with the route's
// own text for any other operator.
#pragma once

#include "host/HttpTypes.h"
#include "stores/sessions/SalesAuthManager.h"

namespace kv {

// The super-user itself, or a session whose role has the super-user's rank:
// who counts as a super-user among the accounts' administrators.
bool IsSuperUserSession(const TSaleSession& ASession);
bool RequireSuperUser(TSaleSessions& ASessions, const THttpRequest& request,
                      THttpResponse& response, const char* ADeniedText);
// The super-user's own login only: an account whose role is "Super-user" is
// refused too. Database maintenance and the encryption key are kept to it.
bool RequireSuperUserLogin(TSaleSessions& ASessions, const THttpRequest& request,
                           THttpResponse& response, const char* ADeniedText);

}  // namespace kv
