// Sale users, their modules and rights, and the login check. Reached through
// TSalesStore (SalesStore.h). The routes, not the store, decide who may change
// whom: the store keeps what it is given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stores/sales/SalesUserRecords.h"

namespace kv {

class TSalesStoreUsers {
public:
    // The name under which the installation's super-user logs in.
    static constexpr const char* SuperUserName = "super_user";

    // True for the super-user whose password hashes to ASuperUserHash (the
    // configured one; empty: no super-user login, database not read) or an
    // active user whose stored hash equals the password's.
    static bool TryAuthenticate(const std::string& AUsername, const std::string& APassword,
                                const std::string& ASuperUserHash, TSaleUser& AUser,
                                bool& AIsSuperUser);

    static int32_t CreateSaleUser(const std::string& AUsername, const std::string& APassword,
                                  const std::string& ARole);
    static void UpdateSaleUserPassword(int32_t AUserID, const std::string& ANewPassword);
    static void UpdateSaleUserActive(int32_t AUserID, bool AActive);
    static void UpdateSaleUserCanCloseDay(int32_t AUserID, bool ACanCloseDay);
    static void UpdateSaleUserRole(int32_t AUserID, const std::string& ARole);
    // 0 or less stores NULL (no function).
    static void UpdateSaleUserFunction(int32_t AUserID, int32_t AFunctionID);
    static TSaleUser TryGetSaleUserByID(int32_t AID);
    static std::vector<TSaleUser> GetAllSaleUsers(bool AIncludeInactive, bool AIncludeSuperUsers);
    static std::vector<std::string> GetSaleUserModules(int32_t AUserID);
    // Replaces the list in one transaction: on failure the old list stays.
    static void SetSaleUserModules(int32_t AUserID, const std::vector<std::string>& AModuleKeys);
    static std::vector<TSaleUserRight> GetSaleUserRights(int32_t AUserID);
    static void SetSaleUserRights(int32_t AUserID, const std::vector<TSaleUserRight>& ARights);

    // The super-user's password hash as the installation configures it:
    // [SaleAuth] SuperUserPasswordHash of the INI file (machine-protected
    // values are opened); empty when absent. The service reads it at start
    // into its sale sessions.
    static std::string ReadSuperUserPasswordHashFromIni(const std::string& iniPath);
};

// SHA-256 of the UTF-8 text as 64 lower-case hex digits, no salt, no trimming.
std::string SaleUserPasswordHash(const std::string& password);

}  // namespace kv
