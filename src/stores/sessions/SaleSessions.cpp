/*
 * Turns accepted credentials into in-memory session records and answers later requests by token.
 * Login copies the user's role, modules and rights out of the sales store, so a change made there
 * reaches a session only at the next login. Validate hands out copies, not pointers into the map.
 * One mutex guards the map and the super-user hash; the methods ending in Locked expect it held.
 */
#include "stores/sessions/SaleSessions.h"

#include "platform/Digest.h"
#include "platform/Random.h"
#include "platform/Text.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SalesAuthManager.h"

namespace kv {

// The map finds the candidate by exact key, and the final comparison is
// constant-time.
TSaleSession* TSaleSessions::FindLocked(const std::string& AToken) {
    auto it = FSessions.find(AToken);
    if (it == FSessions.end()) return nullptr;
    if (!ConstantTimeEquals(it->first, AToken)) return nullptr;
    return &it->second;
}

void TSaleSessions::SweepLocked(TTimePoint ANow) {
    for (auto it = FSessions.begin(); it != FSessions.end();) {
        if (ANow > it->second.ExpiresAt)
            it = FSessions.erase(it);
        else
            ++it;
    }
}

void TSaleSessions::SetSuperUserPasswordHash(const std::string& AHexDigest) {
    std::lock_guard lock(FLock);
    FSuperHash = LowerAscii(Trim(AHexDigest));
}

std::string TSaleSessions::SuperUserPasswordHash() const {
    std::lock_guard lock(FLock);
    return FSuperHash;
}

bool TSaleSessions::Login(const std::string& AUsername, const std::string& APassword,
                          TSaleSession& ASession) {
    ASession = TSaleSession{};
    TSaleUser user;
    bool isSuper = false;
    // The hash is fetched through its own locking getter before FLock is taken below; calling that
    // getter while holding the non-recursive mutex would deadlock. The store is queried without
    // the lock.
    if (!TSalesStore::TryAuthenticate(AUsername, APassword, SuperUserPasswordHash(), user, isSuper))
        return false;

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
    // Both conditions are needed: a "user" allowed to close the day gets false here, and so does a
    // "manager" who may not close it.
    s.CanCloseAllTills = s.CanCloseDay && (isSuper || TSalesAuthManager::IsHighRankRole(s.Role));
    const auto now = TClock::Now();
    s.ExpiresAt = now + std::chrono::hours(SessionHours);
    {
        std::lock_guard lock(FLock);
        SweepLocked(now);
        FSessions[s.Token] = s;
    }
    ASession = std::move(s);
    return true;
}

bool TSaleSessions::Validate(const std::string& AToken, TSaleSession& ASession) {
    ASession = TSaleSession{};
    if (AToken.empty()) return false;
    std::lock_guard lock(FLock);
    TSaleSession* s = FindLocked(AToken);
    if (!s) return false;
    // Use does not extend a session: ExpiresAt stays as Login set it, and that exact instant still
    // passes. The erase invalidates s, so it must not be read afterwards.
    if (TClock::Now() > s->ExpiresAt) {
        FSessions.erase(AToken);
        return false;
    }
    ASession = *s;
    return true;
}

void TSaleSessions::Logout(const std::string& AToken) {
    std::lock_guard lock(FLock);
    if (FindLocked(AToken)) FSessions.erase(AToken);
}

void TSaleSessions::SweepExpired() {
    std::lock_guard lock(FLock);
    SweepLocked(TClock::Now());
}

void TSaleSessions::Clear() {
    std::lock_guard lock(FLock);
    FSessions.clear();
}

size_t TSaleSessions::Count() const {
    std::lock_guard lock(FLock);
    return FSessions.size();
}

}  // namespace kv
