// The service's sale sessions (one table of TSaleSessions for the process; a
// service restart ends every session) and the rules of roles, modules and
// rights that the guards apply to a session.
#pragma once

#include <string>
#include <vector>

#include "stores/sessions/SaleSessions.h"

namespace kv {

class TSalesAuthManager {
public:
    static constexpr int SessionHours = TSaleSessions::SessionHours;

    static void Init();
    static void Shutdown();

    // A new session when the sales store accepts the credentials.
    static bool Login(const std::string& AUsername, const std::string& APassword,
                      TSaleSession& ASession);
    // A copy of the session of a valid, unexpired token. An expired session is
    // removed when presented.
    static bool ValidateTokenFull(const std::string& AToken, TSaleSession& ASession);
    static bool ValidateToken(const std::string& AToken, std::string& AUsername, std::string& ARole,
                              bool& AIsSuperUser);
    static void Logout(const std::string& AToken);
    // Removes every expired session (also run at each login).
    static void SweepExpired();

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
