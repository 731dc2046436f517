/*
 * Keeps sale users and their module and right lists in the sales database and checks logins
 * against the stored password hashes. Each database method takes its own pooled connection, so no
 * state is shared between calls. Passwords go through one hash function on creation, change and
 * login, so all three must keep the same form. Reads of a user share one column map, while the two
 * lists are replaced whole inside a transaction. The super-user is checked against a hash handed
 * in by the caller and needs no row in the table.
 */
#include "stores/sales/SalesStoreUsers.h"

#include <algorithm>

#include "host/AppSettings.h"
#include "platform/Digest.h"
#include "platform/Random.h"
#include "platform/SecretBox.h"
#include "platform/Text.h"
#include "stores/sales/SalesRows.h"
#include "stores/sales/SalesStoreSettings.h"
#include "stores/sqlite/SalesDb.h"

namespace kv {
namespace {

TSaleUser ReadUser(const TSqliteStatement& st) {
    TSaleUser u = kSaleUserMap.Read(st);
    u.Found = true;
    return u;
}

// Runs one UPDATE that sets a single integer column. The SQL must name :id, :now and the
// placeholder given in `param`. An id that matches no row changes nothing and reports nothing.
void UpdateOne(const std::string& sql, int32_t id, const char* param, int64_t value,
               bool nullWhenNotPositive) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(sql);
    st.Bind(":id", id).Bind(":now", SalesNowText());
    // The flag separates links from plain numbers: function 0 means no function and becomes NULL,
    // while active = 0 is a real value and must be stored as 0.
    if (nullWhenNotPositive)
        SetOptionalIdParam(st, param, value);
    else
        st.Bind(param, value);
    st.Execute();
}

}  // namespace

std::string SaleUserPasswordHash(const std::string& password) {
    const std::string digest = Sha256Digest(password);
    return HexLower(reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
}

// A sealed value that cannot be opened gives an empty string, which turns the super-user login
// off. An unsealed value is returned as written, and the login compares it exactly with lower-case
// hex digits.
std::string TSalesStoreUsers::ReadSuperUserPasswordHashFromIni(const std::string& iniPath) {
    const std::string value = ReadIniValue(iniPath, "SaleAuth", "SuperUserPasswordHash");
    std::string plain;
    if (TSecretBox::IsSealed(value)) return TSecretBox::Open(value, plain) ? plain : "";
    return value;
}

bool TSalesStoreUsers::TryAuthenticate(const std::string& AUsername, const std::string& APassword,
                                       const std::string& ASuperUserHash, TSaleUser& AUser,
                                       bool& AIsSuperUser) {
    // Both outputs are cleared first, so a failed login leaves an empty user with Found false,
    // whatever the caller passed in.
    AUser = TSaleUser{};
    AIsSuperUser = false;
    const std::string hash = SaleUserPasswordHash(APassword);

    // A mismatch here does not end the login: the name is then looked up in the table like any
    // other, and a match there leaves AIsSuperUser false.
    if (AUsername == SuperUserName && !ASuperUserHash.empty() &&
        ConstantTimeEquals(hash, ASuperUserHash)) {
        // ID stays 0, because this user is built here and not read from a row.
        AUser.Username = SuperUserName;
        AUser.Role = SuperUserName;
        AUser.Active = true;
        AUser.CanCloseDay = true;
        AUser.Found = true;
        AIsSuperUser = true;
        return true;
    }

    // The hash is compared here rather than in SQL so that the comparison
    // takes the same time however much of it matches.
    auto conn = TSalesDb::NewPooledConnection();
    // The hash is selected beside the map's columns and read by name, so it is compared here but
    // never copied into the TSaleUser.
    auto st = conn->Prepare("SELECT " + kSaleUserMap.Columns() +
                            ", password_hash FROM sale_users WHERE username = :username AND "
                            "active = 1");
    st.Bind(":username", AUsername);
    bool ok = false;
    while (st.Step()) {
        // The stored hex is lower-cased because the computed hash is lower case. Testing `ok` last
        // keeps the comparison running for every row, and the first matching row wins.
        if (ConstantTimeEquals(LowerAscii(st.Text("password_hash")), hash) && !ok) {
            AUser = ReadUser(st);
            ok = true;
        }
    }
    return ok;
}

int32_t TSalesStoreUsers::CreateSaleUser(const std::string& AUsername, const std::string& APassword,
                                         const std::string& ARole) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "INSERT INTO sale_users (username, password_hash, role, active, created_at, updated_at) "
        "VALUES (:username, :hash, :role, 1, :now, :now)");
    const std::string now = SalesNowText();
    // The SQL uses :now twice, so this one binding gives created_at and updated_at the same time.
    st.Bind(":username", AUsername)
        .Bind(":hash", SaleUserPasswordHash(APassword))
        .Bind(":role", ARole)
        .Bind(":now", now);
    st.Execute();
    // SQLite keeps the last row id per connection, so it must be read from the connection that ran
    // the INSERT.
    return static_cast<int32_t>(conn->LastInsertRowId());
}

void TSalesStoreUsers::UpdateSaleUserPassword(int32_t AUserID, const std::string& ANewPassword) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "UPDATE sale_users SET password_hash = :hash, updated_at = :now WHERE id = :id");
    st.Bind(":hash", SaleUserPasswordHash(ANewPassword))
        .Bind(":now", SalesNowText())
        .Bind(":id", AUserID);
    st.Execute();
}

void TSalesStoreUsers::UpdateSaleUserActive(int32_t AUserID, bool AActive) {
    UpdateOne("UPDATE sale_users SET active = :v, updated_at = :now WHERE id = :id", AUserID, ":v",
              BoolToInt(AActive), false);
}

void TSalesStoreUsers::UpdateSaleUserCanCloseDay(int32_t AUserID, bool ACanCloseDay) {
    UpdateOne("UPDATE sale_users SET poate_inchide_zi = :v, updated_at = :now WHERE id = :id",
              AUserID, ":v", BoolToInt(ACanCloseDay), false);
}

// Has its own statement because UpdateOne binds only integers.
void TSalesStoreUsers::UpdateSaleUserRole(int32_t AUserID, const std::string& ARole) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("UPDATE sale_users SET role = :role, updated_at = :now WHERE id = :id");
    st.Bind(":role", ARole).Bind(":now", SalesNowText()).Bind(":id", AUserID);
    st.Execute();
}

void TSalesStoreUsers::UpdateSaleUserFunction(int32_t AUserID, int32_t AFunctionID) {
    UpdateOne("UPDATE sale_users SET function_id = :v, updated_at = :now WHERE id = :id", AUserID,
              ":v", AFunctionID, true);
}

// Inactive users are returned too; an unknown id gives a default record with Found false.
TSaleUser TSalesStoreUsers::TryGetSaleUserByID(int32_t AID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare("SELECT " + kSaleUserMap.Columns() + " FROM sale_users WHERE id = :id");
    st.Bind(":id", AID);
    if (st.Step()) return ReadUser(st);
    return TSaleUser{};
}

std::vector<TSaleUser> TSalesStoreUsers::GetAllSaleUsers(bool AIncludeInactive,
                                                         bool AIncludeSuperUsers) {
    // The always-true condition lets either filter be added with AND, alone or together.
    std::string sql = "SELECT " + kSaleUserMap.Columns() + " FROM sale_users WHERE 1 = 1";
    if (!AIncludeInactive) sql += " AND active = 1";
    // A role such as " Super-User " is left out as well, since case and outer spaces are ignored.
    // A NULL role makes the comparison NULL, so that row is also left out.
    if (!AIncludeSuperUsers) sql += " AND LOWER(TRIM(role)) <> 'super-user'";
    sql += " ORDER BY username";
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(sql);
    std::vector<TSaleUser> out;
    while (st.Step()) out.push_back(ReadUser(st));
    return out;
}

std::vector<std::string> TSalesStoreUsers::GetSaleUserModules(int32_t AUserID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "SELECT module_key FROM sale_user_modules WHERE user_id = :id ORDER BY module_key");
    st.Bind(":id", AUserID);
    std::vector<std::string> out;
    while (st.Step()) out.push_back(st.Text(0));
    return out;
}

// An empty list removes all of the user's modules. Keys are inserted as given, without dropping
// duplicates.
void TSalesStoreUsers::SetSaleUserModules(int32_t AUserID,
                                          const std::vector<std::string>& AModuleKeys) {
    auto conn = TSalesDb::NewPooledConnection();
    // Opened before the DELETE, so that the removal and the inserts take effect together at
    // Commit.
    TSqliteTransaction tx(*conn);
    auto del = conn->Prepare("DELETE FROM sale_user_modules WHERE user_id = :id");
    del.Bind(":id", AUserID).Execute();
    auto ins =
        conn->Prepare("INSERT INTO sale_user_modules (user_id, module_key) VALUES (:id, :key)");
    for (const auto& key : AModuleKeys) {
        // SQLite does not accept new bindings on a statement that has run until it is reset, so
        // this must come before Bind.
        ins.Reset();
        ins.Bind(":id", AUserID).Bind(":key", key).Execute();
    }
    tx.Commit();
}

std::vector<TSaleUserRight> TSalesStoreUsers::GetSaleUserRights(int32_t AUserID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "SELECT scope, right_key FROM sale_user_rights WHERE user_id = :id "
        "ORDER BY scope, right_key");
    st.Bind(":id", AUserID);
    std::vector<TSaleUserRight> out;
    while (st.Step()) out.emplace_back(st.Text(0), st.Text(1));
    return out;
}

// Works like SetSaleUserModules, with two texts per row: the pair ("general", "rapoarte") becomes
// scope "general" and right_key "rapoarte".
void TSalesStoreUsers::SetSaleUserRights(int32_t AUserID,
                                         const std::vector<TSaleUserRight>& ARights) {
    auto conn = TSalesDb::NewPooledConnection();
    TSqliteTransaction tx(*conn);
    auto del = conn->Prepare("DELETE FROM sale_user_rights WHERE user_id = :id");
    del.Bind(":id", AUserID).Execute();
    auto ins = conn->Prepare(
        "INSERT INTO sale_user_rights (user_id, scope, right_key) VALUES (:id, :scope, :key)");
    for (const auto& [scope, key] : ARights) {
        ins.Reset();
        ins.Bind(":id", AUserID).Bind(":scope", scope).Bind(":key", key).Execute();
    }
    // Reached only when every insert succeeded; an exception before it leaves the earlier rights
    // in place.
    tx.Commit();
}

}  // namespace kv
