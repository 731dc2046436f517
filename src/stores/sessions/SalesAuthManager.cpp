/*
 * Answers role, module and right questions from the values passed in, with no state or locking.
 * Text is compared in lower case; role names are also trimmed, while module and right keys are
 * not, so a stray space there means no match. Super-user status, by flag or by role, passes before
 * the granted lists are read.
 */
#include "stores/sessions/SalesAuthManager.h"

#include "platform/Text.h"

namespace kv {
// An unknown or empty role ranks 0, below "user"; " Manager " is trimmed and lowered to "manager"
// and ranks 2.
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
    // The text must have the "scope:key" form that Login stores: scope "A" and key "B" are
    // compared as "a:b".
    const std::string want = LowerAscii(AScope + ":" + ARightKey);
    for (const auto& r : ARights)
        if (LowerAscii(r) == want) return true;
    return false;
}

bool TSalesAuthManager::IsAdminSession(const TSaleSession& ASession) {
    return ASession.IsSuperUser || IsHighRankRole(ASession.Role);
}

}  // namespace kv
