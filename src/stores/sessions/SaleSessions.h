// The service's sale sessions: who a "X-Sale-Token" belongs to and what it
// may do, kept in memory only (a service restart ends every session), with
// the super-user's password hash that logins are checked against. The
// composition root owns one and hands it to the routes that check a session.
// Tokens are looked up without letting the time of the look-up depend on how
// much of a guessed token matches a real one.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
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

class TSaleSessions {
public:
    static constexpr int SessionHours = 12;

    TSaleSessions() = default;
    TSaleSessions(const TSaleSessions&) = delete;
    TSaleSessions& operator=(const TSaleSessions&) = delete;

    // The super-user's password, as configured for the installation: the
    // SHA-256 hex digest of the password (trimmed, compared in lower case).
    // Empty means no super-user login (there is no built-in password).
    void SetSuperUserPasswordHash(const std::string& AHexDigest);
    std::string SuperUserPasswordHash() const;

    // A new session when the sales store accepts the credentials; expired
    // sessions are swept first, so those whose tokens are never presented
    // again do not pile up.
    bool Login(const std::string& AUsername, const std::string& APassword, TSaleSession& ASession);
    // A copy of the session of a valid, unexpired token. An expired session is
    // removed when presented.
    bool Validate(const std::string& AToken, TSaleSession& ASession);
    void Logout(const std::string& AToken);
    // Removes every expired session.
    void SweepExpired();
    // Ends every session.
    void Clear();
    // The sessions held, expired ones not yet swept included.
    size_t Count() const;

private:
    TSaleSession* FindLocked(const std::string& AToken);
    void SweepLocked(TTimePoint ANow);

    mutable std::mutex FLock;
    std::map<std::string, TSaleSession> FSessions;
    std::string FSuperHash;
};

}  // namespace kv
