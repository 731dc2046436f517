#include "stores/sessions/SalesAuthManager.h"

#include "platform/Text.h"

namespace kv {
namespace {

TSaleSessions gSessions;

}  // namespace

void TSalesAuthManager::Init() {}

void TSalesAuthManager::Shutdown() {
    gSessions.Clear();
}

bool TSalesAuthManager::Login(const std::string& AUsername, const std::string& APassword,
                              TSaleSession& ASession) {
    return gSessions.Login(AUsername, APassword, ASession);
}

bool TSalesAuthManager::ValidateTokenFull(const std::string& AToken, TSaleSession& ASession) {
    return gSessions.Validate(AToken, ASession);
}

bool TSalesAuthManager::ValidateToken(const std::string& AToken, std::string& AUsername,
                                      std::string& ARole, bool& AIsSuperUser) {
    TSaleSession s;
    bool ok = ValidateTokenFull(AToken, s);
    AUsername = s.Username;
    ARole = s.Role;
    AIsSuperUser = s.IsSuperUser;
    return ok;
}

void TSalesAuthManager::Logout(const std::string& AToken) {
    gSessions.Logout(AToken);
}

void TSalesAuthManager::SweepExpired() {
    gSessions.SweepExpired();
}

int TSalesAuthManager::RoleRank(const std::string& ARole) {
    const std::string r = LowerAscii(Trim(ARole));
    if (r == "user") return 1;
    if (r == "manager") return 2;
    if (r == "general manager") return 3;
    if (r == "super-user") return 4;
    return 0;
}

bool TSalesAuthManager::IsSuperUserRole(const std::string& ARole) {
    return LowerAscii(Trim(ARole)) == "super-user";
}

bool TSalesAuthManager::IsHighRankRole(const std::string& ARole) {
    const std::string r = LowerAscii(Trim(ARole));
    return r == "manager" || r == "general manager" || IsSuperUserRole(ARole);
}

bool TSalesAuthManager::SessionHasModule(bool AIsSuperUser, const std::string& ARole,
                                         const std::vector<std::string>& AModules,
                                         const std::string& AModuleKey) {
    if (AIsSuperUser || IsSuperUserRole(ARole)) return true;
    const std::string want = LowerAscii(AModuleKey);
    for (const auto& m : AModules)
        if (LowerAscii(m) == want) return true;
    return false;
}

bool TSalesAuthManager::SessionHasRight(bool AIsSuperUser, const std::string& ARole,
                                        const std::vector<std::string>& ARights,
                                        const std::string& AScope, const std::string& ARightKey) {
    if (AIsSuperUser || IsSuperUserRole(ARole)) return true;
    const std::string want = LowerAscii(AScope + ":" + ARightKey);
    for (const auto& r : ARights)
        if (LowerAscii(r) == want) return true;
    return false;
}

bool TSalesAuthManager::IsAdminSession(const TSaleSession& ASession) {
    return ASession.IsSuperUser || IsHighRankRole(ASession.Role);
}

}  // namespace kv
