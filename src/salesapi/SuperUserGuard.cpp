#include "salesapi/SuperUserGuard.h"

#include "host/JsonReply.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {

bool IsSuperUserSession(const TSaleSession& ASession) {
    return ASession.IsSuperUser || TSalesAuthManager::IsSuperUserRole(ASession.Role);
}

bool RequireSuperUser(const THttpRequest& request, THttpResponse& response,
                      const char* ADeniedText) {
    TSaleSession session;
    if (!CurrentSaleSession(request, session)) {
        SendNotAuthenticated(response);
        return false;
    }
    if (!IsSuperUserSession(session)) {
        SendError(response, 403, 403, ADeniedText);
        return false;
    }
    return true;
}

}  // namespace kv
