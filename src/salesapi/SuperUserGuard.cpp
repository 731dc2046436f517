/*
 * Both public checks go through RequireSession and differ only in whether the session's role may
 * stand in for its IsSuperUser flag. The session is looked up first, so 403 is sent only to
 * someone who is signed in.
 */
#include "salesapi/SuperUserGuard.h"

#include "host/JsonReply.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {

bool IsSuperUserSession(const TSaleSession& ASession) {
    return ASession.IsSuperUser || TSalesAuthManager::IsSuperUserRole(ASession.Role);
}

namespace {

bool RequireSession(TSaleSessions& ASessions, const THttpRequest& request, THttpResponse& response,
                    bool AByRoleToo, const char* ADeniedText) {
    TSaleSession session;
    if (!RequireSaleSession(ASessions, request, response, session)) return false;
    // A session with IsSuperUser false but a super-user role passes when AByRoleToo is true and
    // gets 403 when it is false.
    if (!(AByRoleToo ? IsSuperUserSession(session) : session.IsSuperUser)) {
        SendError(response, 403, 403, ADeniedText);
        return false;
    }
    return true;
}

}  // namespace

bool RequireSuperUser(TSaleSessions& ASessions, const THttpRequest& request,
                      THttpResponse& response, const char* ADeniedText) {
    return RequireSession(ASessions, request, response, true, ADeniedText);
}

bool RequireSuperUserLogin(TSaleSessions& ASessions, const THttpRequest& request,
                           THttpResponse& response, const char* ADeniedText) {
    return RequireSession(ASessions, request, response, false, ADeniedText);
}

}  // namespace kv
