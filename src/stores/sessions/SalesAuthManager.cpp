#include "stores/sessions/SalesAuthManager.h"

#include <map>
#include <mutex>

#include "platform/Digest.h"
#include "platform/Random.h"
#include "platform/Text.h"
#include "stores/sales/SalesStore.h"

namespace kv {
namespace {

std::mutex gMutex;
std::map<std::string, TSaleSession> gSessions;

// Looks the token up without letting the time of the look-up depend on how
// much of a guessed token matches a real one: the map finds the candidate by
// exact key, and the final comparison is constant-time.
TSaleSession* FindLocked(const std::string& token) {
    auto it = gSessions.find(token);
    if (it == gSessions.end()) return nullptr;
    if (!ConstantTimeEquals(it->first, token)) return nullptr;
    return &it->second;
}

void SweepLocked(TTimePoint now) {
    for (auto it = gSessions.begin(); it != gSessions.end();) {
        if (now > it->second.ExpiresAt)
            it = gSessions.erase(it);
        else
            ++it;
    }
}

}  // namespace

void TSalesAuthManager::Init() {}

void TSalesAuthManager::Shutdown() {
    std::lock_guard lock(gMutex);
    gSessions.clear();
}

bool TSalesAuthManager::Login(const std::string& AUsername, const std::string& APassword,
                              TSaleSession& ASession) {
    ASession = TSaleSession{};
    TSaleUser user;
    bool isSuper = false;
    if (!TSalesStore::TryAuthenticate(AUsername, APassword, user, isSuper)) return false;

    TSaleSession s;
    s.Token = NewGuid();
    s.Username = user.Username;
    s.Role = user.Role;
    s.IsSuperUser = isSuper;
    if (!isSuper) {
        s.Modules = TSalesStore::GetSaleUserModules(user.ID);
        for (const auto& [scope, key] : TSalesStore::GetSaleUserRights(user.ID))
            s.Rights.push_back(scope + ":" + key);
    }
    s.CanCloseDay = user.CanCloseDay || isSuper;
    s.CanCloseAllTills = s.CanCloseDay && (isSuper || IsHighRankRole(s.Role));
    const auto now = TClock::Now();
    s.ExpiresAt = now + std::chrono::hours(SessionHours);
    {
        std::lock_guard lock(gMutex);
        SweepLocked(now);
        gSessions[s.Token] = s;
    }
    ASession = std::move(s);
    return true;
}

bool TSalesAuthManager::ValidateTokenFull(const std::string& AToken, TSaleSession& ASession) {
    ASession = TSaleSession{};
    if (AToken.empty()) return false;
    std::lock_guard lock(gMutex);
    TSaleSession* s = FindLocked(AToken);
    if (!s) return false;
    if (TClock::Now() > s->ExpiresAt) {
        gSessions.erase(AToken);
        return false;
    }
    ASession = *s;
    return true;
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
    std::lock_guard lock(gMutex);
    if (FindLocked(AToken)) gSessions.erase(AToken);
}

void TSalesAuthManager::SweepExpired() {
    std::lock_guard lock(gMutex);
    SweepLocked(TClock::Now());
}

size_t TSalesAuthManager::SessionCountForTests() {
    std::lock_guard lock(gMutex);
    return gSessions.size();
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
