// Sale sessions: who a "X-Sale-Token" belongs to and what it may do. Kept in
// memory only; a service restart ends every session. Process-wide, no instances.
#pragma once

#include <string>
#include <vector>

#include "platform/Clock.h"

namespace kv {

struct TSaleSession {
    std::string Token;
    std::string Username;
    std::string Role;
    bool IsSuperUser = false;
    bool CanCloseDay = false;
    bool CanCloseAllTills = false;
    std::vector<std::string> Modules;
    std::vector<std::string> Rights;  // "scope:key"
    TTimePoint ExpiresAt{};
};

class TSalesAuthManager {
public:
    static constexpr int SessionHours = 12;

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
    // Removes every expired session (also run at each login, so sessions whose
    // tokens are never presented again do not pile up).
    static void SweepExpired();
    static size_t SessionCountForTests();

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
