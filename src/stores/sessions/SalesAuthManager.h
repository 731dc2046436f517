// The rules of roles, modules and rights that the guards apply to a sale
// session (the sessions themselves are a TSaleSessions the service owns).
#pragma once

#include <string>
#include <vector>

#include "stores/sessions/SaleSessions.h"

namespace kv {

class TSalesAuthManager {
public:
    static int RoleRank(const std::string& ARole);
    static bool IsSuperUserRole(const std::string& ARole);
    static bool IsHighRankRole(const std::string& ARole);
    static bool SessionHasModule(bool AIsSuperUser, const std::string& ARole,
                                 const std::vector<std::string>& AModules,
                                 const std::string& AModuleKey);
    static bool SessionHasRight(bool AIsSuperUser, const std::string& ARole,
                                const std::vector<std::string>& ARights, const std::string& AScope,
                                const std::string& ARightKey);
    // Super-user login or a high-rank role: may change the hub's configuration.
    static bool IsAdminSession(const TSaleSession& ASession);
};

}  // namespace kv
