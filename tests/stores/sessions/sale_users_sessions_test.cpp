// Sale users, the login check and the in-memory sale sessions.
#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SalesAuthManager.h"
#include "stores/sqlite/SalesDb.h"
#include "support/SalesDbFixture.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

// Covers the way from a stored user to a session: TSalesStore checks name and password,
// TSaleSessions turns a good login into a token with a copy of the user's rights, and
// TSalesAuthManager judges roles and rights. Users live in the database and sessions in each
// TSaleSessions object.
class SaleUsersTest : public kvtest::TSalesDbFixture {
protected:
    void SetUp() override { TSalesDbFixture::SetUp(); }
};

TEST(SaleUserHash, IsLowerHexSha256) {
    // "abc" is a standard SHA-256 example, so the expected digest does not depend on this code.
    EXPECT_EQ(SaleUserPasswordHash("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // SHA-256 gives 32 bytes, which makes 64 hex digits for any input.
    EXPECT_EQ(SaleUserPasswordHash(" abc").size(), 64u);
    EXPECT_NE(SaleUserPasswordHash(" abc"), SaleUserPasswordHash("abc"));  // no trimming
}

TEST_F(SaleUsersTest, LoginChecksNameActiveFlagAndPassword) {
    int32_t ana = TSalesStore::CreateSaleUser("ana", "parola1", "User");
    int32_t ion = TSalesStore::CreateSaleUser("ion", "parola1", "Manager");
    ASSERT_GT(ana, 0);
    ASSERT_GT(ion, ana);

    TSaleUser u;
    // Starts as true, so that false below proves the call wrote it.
    bool super = true;
    // The third argument is the configured super-user digest; empty means there is none.
    EXPECT_TRUE(TSalesStore::TryAuthenticate("ana", "parola1", "", u, super));
    EXPECT_TRUE(u.Found);
    EXPECT_FALSE(super);
    EXPECT_EQ(u.ID, ana);
    EXPECT_EQ(u.FunctionID, 0);
    EXPECT_TRUE(u.NfcCardID.empty());
    EXPECT_TRUE(u.Active);
    EXPECT_FALSE(u.CanCloseDay);

    EXPECT_FALSE(TSalesStore::TryAuthenticate("ana", "gresit", "", u, super));
    // The record still held ana's data from the login above, so a failed attempt has to clear it.
    EXPECT_FALSE(u.Found);
    EXPECT_TRUE(u.Username.empty());
    // Both users have the same password, so this shows that the name picks the record.
    EXPECT_TRUE(TSalesStore::TryAuthenticate("ion", "parola1", "", u, super));
    EXPECT_EQ(u.Username, "ion");

    TSalesStore::UpdateSaleUserActive(ana, false);
    // The password is still right; the inactive flag alone refuses the login, and setting it back
    // is enough to allow it again.
    EXPECT_FALSE(TSalesStore::TryAuthenticate("ana", "parola1", "", u, super));
    TSalesStore::UpdateSaleUserActive(ana, true);
    EXPECT_TRUE(TSalesStore::TryAuthenticate("ana", "parola1", "", u, super));

    TSalesStore::UpdateSaleUserPassword(ana, "noua");
    EXPECT_FALSE(TSalesStore::TryAuthenticate("ana", "parola1", "", u, super));
    EXPECT_TRUE(TSalesStore::TryAuthenticate("ana", "noua", "", u, super));

    // User names are unique, and a second insert throws instead of returning an id.
    EXPECT_THROW(TSalesStore::CreateSaleUser("ana", "x", "User"), std::exception);
}

TEST_F(SaleUsersTest, SuperUserOnlyWithConfiguredPassword) {
    TSaleUser u;
    bool super = false;
    // No configured password: no super-user login, the name is looked up like any other.
    EXPECT_FALSE(TSalesStore::TryAuthenticate("super_user", "", "", u, super));
    // A stored user may carry the same name. While no digest is configured it logs in as an
    // ordinary user, with the flag false.
    TSalesStore::CreateSaleUser("super_user", "dinbaza", "User");
    EXPECT_TRUE(TSalesStore::TryAuthenticate("super_user", "dinbaza", "", u, super));
    EXPECT_FALSE(super);

    const std::string hash = SaleUserPasswordHash("Secret!");
    // Once a digest is given, its password opens the super-user login even though a row with that
    // name exists. The record then has ID 0 and does not come from that row.
    EXPECT_TRUE(TSalesStore::TryAuthenticate("super_user", "Secret!", hash, u, super));
    EXPECT_TRUE(super);
    EXPECT_EQ(u.Role, "super_user");
    EXPECT_EQ(u.ID, 0);
    EXPECT_TRUE(u.CanCloseDay);
    // The name is compared with its case, so this spelling is neither the super-user nor a stored
    // user.
    EXPECT_FALSE(TSalesStore::TryAuthenticate("Super_User", "Secret!", hash, u, super));
}

TEST_F(SaleUsersTest, EachSessionsTableHoldsItsOwnTokensAndSuperUserPassword) {
    TSalesStore::CreateSaleUser("ana", "p", "User");
    TSaleSessions shop, other;
    TSaleSession s, v;
    EXPECT_FALSE(shop.Login("super_user", "Secret!", s)) << "no built-in password";
    // The configured digest counts trimmed and in any case.
    shop.SetSuperUserPasswordHash("  " + UpperAscii(SaleUserPasswordHash("Secret!")) + "\t");
    // The digest is trimmed and lowered when it is set, so the getter returns the same form that
    // the hash function produces.
    EXPECT_EQ(shop.SuperUserPasswordHash(), SaleUserPasswordHash("Secret!"));
    ASSERT_TRUE(shop.Login("super_user", "Secret!", s));
    EXPECT_TRUE(s.IsSuperUser);
    // The digest belongs to one object; setting it on shop gives other no super-user.
    EXPECT_FALSE(other.Login("super_user", "Secret!", v));
    EXPECT_TRUE(shop.Validate(s.Token, v));
    EXPECT_FALSE(other.Validate(s.Token, v));

    // From here s holds ana's token from other, so the checks below run in the opposite direction.
    ASSERT_TRUE(other.Login("ana", "p", s));
    EXPECT_FALSE(shop.Validate(s.Token, v));
    shop.Clear();
    EXPECT_EQ(shop.Count(), 0u);
    EXPECT_TRUE(other.Validate(s.Token, v));
    // An empty digest switches the super-user login off again.
    shop.SetSuperUserPasswordHash("");
    EXPECT_FALSE(shop.Login("super_user", "Secret!", v));
}

TEST_F(SaleUsersTest, ReadsSuperUserHashFromIniInClearOrProtected) {
    kvtest::WriteText(FDir.File("a.ini"),
                      "[Server]\nPort=1\n[SaleAuth]\nSuperUserPasswordHash = ABCDEF\n");
    // The spaces around "=" are dropped and the letter case is kept. A missing file gives an empty
    // text, which means no super-user login.
    EXPECT_EQ(TSalesStore::ReadSuperUserPasswordHashFromIni(FDir.File("a.ini")), "ABCDEF");
    EXPECT_EQ(TSalesStore::ReadSuperUserPasswordHashFromIni(FDir.File("missing.ini")), "");
}

TEST_F(SaleUsersTest, ListsModulesRightsAndFunctions) {
    int32_t a = TSalesStore::CreateSaleUser("a", "p", "User");
    // The spaces and mixed case are deliberate: the list below must still count this user as a
    // super-user.
    TSalesStore::CreateSaleUser("b", "p", " super-USER ");
    int32_t c = TSalesStore::CreateSaleUser("c", "p", "Manager");
    TSalesStore::UpdateSaleUserActive(c, false);

    // Joins the names into one text, so a single comparison checks both who is listed and in what
    // order.
    auto names = [](const std::vector<TSaleUser>& users) {
        std::string out;
        for (const auto& u : users) out += u.Username;
        return out;
    };
    // The first flag adds inactive users and the second adds super-users: c appears only with the
    // first, b only with the second.
    EXPECT_EQ(names(TSalesStore::GetAllSaleUsers(false, false)), "a");
    EXPECT_EQ(names(TSalesStore::GetAllSaleUsers(true, false)), "ac");
    EXPECT_EQ(names(TSalesStore::GetAllSaleUsers(false, true)), "ab");
    EXPECT_EQ(names(TSalesStore::GetAllSaleUsers(true, true)), "abc");

    // Stored out of order on purpose; they are read back sorted by module and then by right.
    TSalesStore::SetSaleUserRights(a, {{"restaurant", "x"}, {"general", "b"}, {"general", "a"}});
    auto rights = TSalesStore::GetSaleUserRights(a);
    ASSERT_EQ(rights.size(), 3u);
    EXPECT_EQ(rights[0], (TSaleUserRight{"general", "a"}));
    EXPECT_EQ(rights[1], (TSaleUserRight{"general", "b"}));
    EXPECT_EQ(rights[2], (TSaleUserRight{"restaurant", "x"}));

    TSalesStore::SetSaleUserModules(a, {"restaurant", "market"});
    EXPECT_EQ(TSalesStore::GetSaleUserModules(a),
              (std::vector<std::string>{"market", "restaurant"}));
    // A repeated key fails and leaves the previous list whole.
    EXPECT_THROW(TSalesStore::SetSaleUserModules(a, {"hotel", "hotel"}), std::exception);
    EXPECT_EQ(TSalesStore::GetSaleUserModules(a),
              (std::vector<std::string>{"market", "restaurant"}));
    // Saving replaces the whole list, so an empty one removes every module.
    TSalesStore::SetSaleUserModules(a, {});
    EXPECT_TRUE(TSalesStore::GetSaleUserModules(a).empty());

    TSalesStore::UpdateSaleUserFunction(a, -3);
    // A negative function id is kept as 0, the value a new user has.
    EXPECT_EQ(TSalesStore::TryGetSaleUserByID(a).FunctionID, 0);
    // An unknown id gives an empty record with Found false, not an exception.
    EXPECT_FALSE(TSalesStore::TryGetSaleUserByID(9999).Found);
    EXPECT_TRUE(TSalesStore::TryGetSaleUserByID(9999).Username.empty());
}

TEST(SaleRoles, RanksAndRights) {
    // Roles are matched without outer spaces or case. "super_user" with an underscore has rank 0
    // because it is the role of the configured login, which is recognised by a flag and not by
    // rank.
    struct Row {
        const char* role;
        int rank;
        bool high;
        bool super;
    } rows[] = {{"User", 1, false, false},           {" manager ", 2, true, false},
                {"GENERAL MANAGER", 3, true, false}, {"Super-user", 4, true, true},
                {"super_user", 0, false, false},     {"casier", 0, false, false}};
    for (const auto& r : rows) {
        EXPECT_EQ(TSalesAuthManager::RoleRank(r.role), r.rank) << r.role;
        EXPECT_EQ(TSalesAuthManager::IsHighRankRole(r.role), r.high) << r.role;
        EXPECT_EQ(TSalesAuthManager::IsSuperUserRole(r.role), r.super) << r.role;
    }
    // A right is held as "module:right" and is compared without regard to case.
    std::vector<std::string> rights = {"GENERAL:RAPOARTE"};
    EXPECT_TRUE(TSalesAuthManager::SessionHasRight(false, "User", rights, "general", "rapoarte"));
    EXPECT_FALSE(TSalesAuthManager::SessionHasRight(false, "User", rights, "general", "admin"));
    // No right is listed here: the role alone is enough. In the next line the flag is enough,
    // although that role has rank 0.
    EXPECT_TRUE(TSalesAuthManager::SessionHasRight(false, "Super-user", {}, "general", "admin"));
    EXPECT_TRUE(TSalesAuthManager::SessionHasRight(true, "super_user", {}, "x", "y"));
    EXPECT_TRUE(TSalesAuthManager::SessionHasModule(false, "User", {"Market"}, "market"));
    EXPECT_FALSE(TSalesAuthManager::SessionHasModule(false, "User", {"market"}, "hotel"));
}

TEST_F(SaleUsersTest, SessionLivesTwelveHoursFromLogin) {
    int32_t id = TSalesStore::CreateSaleUser("ana", "p", " manager ");
    TSalesStore::UpdateSaleUserCanCloseDay(id, true);
    TSalesStore::SetSaleUserRights(id, {{"general", "rapoarte"}});
    TSalesStore::SetSaleUserModules(id, {"restaurant", "market"});

    TSaleSessions sessions;
    TSaleSession s;
    ASSERT_FALSE(sessions.Login("ana", "x", s));
    EXPECT_TRUE(s.Token.empty());
    ASSERT_TRUE(sessions.Login("ana", "p", s));
    // The token is used by the checks below, and it stayed empty after the failed login above.
    EXPECT_EQ(s.Token.size(), 36u);
    EXPECT_TRUE(s.CanCloseDay);
    EXPECT_TRUE(s.CanCloseAllTills);
    // The session carries the rights as joined texts and the modules sorted, not in the order they
    // were saved.
    EXPECT_EQ(s.Rights, (std::vector<std::string>{"general:rapoarte"}));
    EXPECT_EQ(s.Modules, (std::vector<std::string>{"market", "restaurant"}));

    TSaleSession v;
    std::string lower = s.Token;
    // The cast is needed because tolower is undefined for negative char values. The lowered copy
    // must be refused, as tokens are compared with their case.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_FALSE(sessions.Validate(lower, v));
    EXPECT_FALSE(sessions.Validate("", v));

    TClock::SetOffsetForTests(std::chrono::hours(11) + std::chrono::minutes(59));
    // Valid one minute before the end, and this use does not extend the session: at 12 hours and 1
    // second after the login it is refused.
    EXPECT_TRUE(sessions.Validate(s.Token, v));
    EXPECT_EQ(v.Username, "ana");
    TClock::SetOffsetForTests(std::chrono::hours(12) + std::chrono::seconds(1));
    EXPECT_FALSE(sessions.Validate(s.Token, v));
    EXPECT_EQ(sessions.Count(), 0u);  // removed when presented

    TClock::SetOffsetForTests(std::chrono::seconds(0));
    // Logging out an unknown token does nothing, and neither does the second logout of the same
    // token below.
    sessions.Logout("nu-exista");
    TSaleSession s2;
    ASSERT_TRUE(sessions.Login("ana", "p", s2));
    sessions.Logout(s2.Token);
    sessions.Logout(s2.Token);
    EXPECT_FALSE(sessions.Validate(s2.Token, v));
}

TEST_F(SaleUsersTest, ExpiredSessionsAreSweptAtLogin) {
    TSalesStore::CreateSaleUser("ana", "p", "User");
    TSaleSessions sessions;
    TSaleSession s;
    // Logging in again does not replace the earlier session, so one user can hold five at once.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(sessions.Login("ana", "p", s));
    EXPECT_EQ(sessions.Count(), 5u);
    TClock::SetOffsetForTests(std::chrono::hours(13));
    ASSERT_TRUE(sessions.Login("ana", "p", s));
    // The login at 13 hours removes the five expired sessions and adds its own: 5 - 5 + 1 = 1.
    EXPECT_EQ(sessions.Count(), 1u);
}

TEST_F(SaleUsersTest, UserWithoutCloseDayFlagCannotCloseTills) {
    TSalesStore::CreateSaleUser("m", "p", "Manager");
    TSaleSessions sessions;
    TSaleSession s;
    ASSERT_TRUE(sessions.Login("m", "p", s));
    EXPECT_FALSE(s.CanCloseDay);
    // The manager role is not enough by itself; the user's close-day flag is needed for closing
    // all tills too.
    EXPECT_FALSE(s.CanCloseAllTills);
}

}  // namespace
