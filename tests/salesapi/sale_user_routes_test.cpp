// The sale users' administration routes in-process: job functions.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host/JsonReply.h"
#include "salesapi/SaleSessionRoutes.h"
#include "salesapi/SaleUserRoutes.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"
#include "stores/sessions/SalesAuthManager.h"
#include "support/SaleRouteFixture.h"

using namespace kv;

namespace {

// Drives the job-function and sale-account routes in-process with callers of different power: the
// cashier, an administrator of role Manager, the super-user, and accounts that single tests add.
// Tests commonly run a table of refused requests first, then the accepted ones, and read the
// result back through TSalesStore to see what was really stored. A session keeps the role it had
// at login, so rights are given to an account before it signs in. The ids and tokens of the
// accounts tie the steps of a test together.
class SaleUserRoutesTest : public kvtest::TSaleRouteFixture {
protected:
    void SetUp() override {
        TSaleRouteFixture::SetUp();
        RegisterSaleUserRoutes(FRoutes, FSessions);
        // The session routes are needed as well, because a later test reads /sale/session to
        // compare an old token with a new one.
        RegisterSaleSessionRoutes(FRoutes, FSessions);
        // The role is Manager and the user-administration right comes separately. The account thus
        // passes the right check but still ranks below General Manager and Super-user, which lets
        // the tests tell a missing right from a missing rank.
        const int32_t admin = TSalesStore::CreateSaleUser("admin", "p", "Manager");
        TSalesStore::SetSaleUserRights(admin, {{"general", "admin_utilizatori"}});
        TSaleSession s;
        // Signing in comes after the right is stored, so that the session includes it.
        ASSERT_TRUE(FSessions.Login("admin", "p", s));
        FAdmin = s.Token;
    }
    THttpResponse Post(const std::string& path, const std::string& body, const std::string& token) {
        return Call("/sale/nomenclatoare/functii" + path, token, body);
    }
    // Reads with the cashier's token, since listing the functions needs a session but not the
    // administration right. Inactive functions come back only when includeInactive is sent.
    TJson List(bool includeInactive) {
        std::map<std::string, std::string> params;
        if (includeInactive) params["includeInactive"] = "1";
        THttpResponse r = Call("/sale/nomenclatoare/functii", FCashier, "", "GET", params);
        EXPECT_EQ(r.Status, 200) << r.Body;
        return TJson::parse(r.Body)["items"];
    }

    std::string FAdmin;
};

TEST_F(SaleUserRoutesTest, FunctionSaveAndDeleteNeedTheRightBeforeAnythingElse) {
    struct TCase {
        const char* Path;
        const char* Method;
        const char* Body;
        int Who;  // 0 no token, 1 signed in without the right, 2 with it
        int Status;
        const char* Message;
    };
    // Rows that break two rules pin the order of the checks: a GET without the right answers 403,
    // the same GET with the right answers 405. A name made of blanks counts as missing, and id 0
    // as invalid.
    const TCase cases[] = {
        // No separate session check: the right's 403 even without a token.
        {"/save", "POST", R"({"denumire":"Ospatar"})", 0, 403,
         "Nu aveti dreptul de administrare utilizatori."},
        {"/save", "GET", "{}", 1, 403, "Nu aveti dreptul de administrare utilizatori."},
        {"/delete", "POST", R"({"id":1})", 0, 403, "Nu aveti dreptul de administrare utilizatori."},
        {"/save", "GET", "{}", 2, 405, "Trebuie POST"},
        {"/save", "POST", "[]", 2, 400, "JSON invalid in corpul cererii."},
        {"/save", "POST", R"({"denumire":"  "})", 2, 400, "\"denumire\" este obligatorie."},
        {"/delete", "POST", R"({"id":0})", 2, 400, "\"id\" invalid."},
    };
    for (const TCase& c : cases) {
        const std::string token = c.Who == 0 ? "" : c.Who == 1 ? FCashier : FAdmin;
        THttpResponse r =
            Call(std::string("/sale/nomenclatoare/functii") + c.Path, token, c.Body, c.Method);
        EXPECT_EQ(r.Status, c.Status) << c.Path << " " << c.Body;
        EXPECT_EQ(TJson::parse(r.Body)["errorMessage"], c.Message) << c.Path << " " << c.Body;
    }
    // Unlike save and delete, the list does tell a caller without a token to sign in: 401 instead
    // of the right's 403.
    EXPECT_EQ(Call("/sale/nomenclatoare/functii", "", "", "GET").Status, 401);
}

TEST_F(SaleUserRoutesTest, FunctionsAreCreatedUpdatedAndOnlyDeactivated) {
    // The function with ord 2 is saved before the one with ord 1, so creation order and display
    // order differ. The blanks around the name must be gone in the list below.
    THttpResponse r = Post("/save", R"({"denumire":" Ospatar ","ord":2})", FAdmin);
    ASSERT_EQ(r.Status, 200) << r.Body;
    const int ospatar = TJson::parse(r.Body)["id"];
    // In this reply the id stands before success; creating an account answers the other way round.
    EXPECT_EQ(r.Body, R"({"id":)" + std::to_string(ospatar) + R"(,"success":true})");
    const int barman =
        TJson::parse(Post("/save", R"({"denumire":"Barman","ord":1})", FAdmin).Body)["id"];
    // The expected text is parsed and dumped again so both sides are formatted alike. Barman has
    // ord 1 and so precedes Ospatar with ord 2, although it was created second.
    EXPECT_EQ(
        List(false).dump(),
        TJson::parse(R"([{"id":)" + std::to_string(barman) +
                     R"(,"denumire":"Barman","active":true,"ord":1},{"id":)" +
                     std::to_string(ospatar) + R"(,"denumire":"Ospatar","active":true,"ord":2}])")
            .dump());
    // An update without "active" keeps the function active; delete only deactivates.
    Post("/save", R"({"id":)" + std::to_string(barman) + R"(,"denumire":"Barman sef","ord":3})",
         FAdmin);
    EXPECT_EQ(Post("/delete", R"({"id":)" + std::to_string(ospatar) + "}", FAdmin).Body,
              R"({"success":true})");
    TJson active = List(false);
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0]["denumire"], "Barman sef");
    TJson all = List(true);
    ASSERT_EQ(all.size(), 2u);
    // The first entry is Ospatar: its ord 2 now precedes the 3 given to "Barman sef". It is still
    // stored, only marked inactive.
    EXPECT_EQ(all[0]["active"], false);
}

TEST_F(SaleUserRoutesTest, AccountsListAndSingleReadShowEverythingButThePassword) {
    const int32_t barman = TSalesStore::CreateFunctieUtilizator("Barman", 1);
    TSalesStore::DeleteFunctieUtilizator(barman);  // an inactive function is still named
    const int32_t bob = TSalesStore::CreateSaleUser("bob", "secret-bob", "Manager");
    TSalesStore::UpdateSaleUserFunction(bob, barman);
    TSalesStore::UpdateSaleUserCanCloseDay(bob, true);
    // Modules and rights are given out of alphabetical order on purpose; the expected JSON has
    // market before restaurant in both places.
    TSalesStore::SetSaleUserModules(bob, {"restaurant", "market"});
    TSalesStore::SetSaleUserRights(
        bob, {{"restaurant", "storno"}, {"general", "rapoarte"}, {"market", "discount"}});
    // The role is written with outer blanks and mixed case, and the account must still be treated
    // as a super-user's.
    const int32_t hidden = TSalesStore::CreateSaleUser("zeta", "z", " super-USER ");
    // One expected text serves both the list and the single read, with the ids filled in at run
    // time. Rights of "general" go to generalRights; the others are grouped by module under
    // moduleRights.
    const std::string bobJson =
        R"({"id":)" + std::to_string(bob) +
        R"(,"username":"bob","role":"Manager","active":true,"canCloseDay":true,)"
        R"("functionId":)" +
        std::to_string(barman) +
        R"(,"functionName":"Barman","modules":["market","restaurant"],)"
        R"("generalRights":["rapoarte"],"moduleRights":{"market":["discount"],)"
        R"("restaurant":["storno"]}})";

    // The list needs only a session; accounts by user name, super-user accounts
    // only for a super-user caller.
    auto names = [&](const std::string& token) {
        THttpResponse r = Call("/sale/nomenclatoare/utilizatori/drepturi", token, "", "GET");
        EXPECT_EQ(r.Status, 200) << r.Body;
        // Bob's password holds the word "secret" so that a search of the whole body finds it
        // wherever it might appear.
        EXPECT_EQ(r.Body.find("secret"), std::string::npos);
        std::vector<std::string> out;
        // The document gets a name because the loop walks a reference into it; a temporary parsed
        // inside the for header could be destroyed before the first pass.
        const TJson doc = TJson::parse(r.Body);
        for (const TJson& u : doc["items"]) {
            out.push_back(u["username"]);
            if (u["username"] == "bob") {
                EXPECT_EQ(u.dump(), bobJson);
            }
        }
        return out;
    };
    EXPECT_EQ(names(FCashier), (std::vector<std::string>{"admin", "bob", "casier"}));
    EXPECT_EQ(names(FRoot), (std::vector<std::string>{"admin", "bob", "casier", "zeta"}));

    THttpResponse one = Call("/sale/nomenclatoare/utilizatori/get", FAdmin, "", "GET",
                             {{"id", std::to_string(bob)}});
    ASSERT_EQ(one.Status, 200) << one.Body;
    // Dropping bob's opening brace lets his members follow success inside the same object, which
    // is how the single read lays them out.
    EXPECT_EQ(one.Body, R"({"success":true,)" + bobJson.substr(1));

    struct TCase {
        const char* Method;
        std::string Token;
        std::string Id;
        int Status;
        const char* Message;
    };
    // The super-user account answers an administrator with the same 404 and the same text as the
    // unknown id 99999, so the reply does not reveal that the account exists.
    const TCase cases[] = {
        {"GET", "", "1", 401, "Neautentificat."},
        {"GET", FCashier, "1", 403, "Nu aveti dreptul de administrare utilizatori."},
        {"POST", FAdmin, "1", 405, "Trebuie GET"},
        {"GET", FAdmin, "", 400, "\"id\" lipseste sau e invalid."},
        {"GET", FAdmin, "abc", 400, "\"id\" lipseste sau e invalid."},
        {"GET", FAdmin, "99999", 404, "Utilizator inexistent."},
        {"GET", FAdmin, std::to_string(hidden), 404, "Utilizator inexistent."},
    };
    for (const TCase& c : cases) {
        std::map<std::string, std::string> params;
        // With an empty Id the parameter is left out altogether, so that row covers a missing id,
        // while "abc" covers an unreadable one.
        if (!c.Id.empty()) params["id"] = c.Id;
        THttpResponse r =
            Call("/sale/nomenclatoare/utilizatori/get", c.Token, "", c.Method, params);
        EXPECT_EQ(r.Status, c.Status) << c.Method << " " << c.Id;
        EXPECT_EQ(TJson::parse(r.Body)["errorMessage"], c.Message) << c.Method << " " << c.Id;
    }
    // The super-user can read the same id, which shows that the 404 above depends on the caller
    // and not on a missing row.
    EXPECT_EQ(Call("/sale/nomenclatoare/utilizatori/get", FRoot, "", "GET",
                   {{"id", std::to_string(hidden)}})
                  .Status,
              200);
}

TEST_F(SaleUserRoutesTest, CreateChecksNameRoleAndRankBeforeStoring) {
    struct TCase {
        std::string Token;
        const char* Method;
        const char* Body;
        int Status;
        const char* Message;
    };
    const char* kRank = "Nu puteti crea un cont cu rol de rang mai inalt decat al dvs.";
    const char* kRole =
        "\"role\" trebuie sa fie unul dintre: General Manager, Manager, User, Super-user.";
    // Roles are matched without regard to case or outer blanks: " super-USER " gets as far as the
    // super-user refusal instead of the unknown-role one. The administrator is a Manager, so
    // "general manager" is a known role but above his rank. An empty role is refused, although
    // leaving the member out is accepted further down.
    const TCase cases[] = {
        {"", "POST", R"({"username":"x","password":"p"})", 401, "Neautentificat."},
        {FCashier, "POST", R"({"username":"x","password":"p"})", 403,
         "Nu aveti dreptul de administrare utilizatori."},
        {FAdmin, "GET", R"({"username":"x","password":"p"})", 405, "Trebuie POST"},
        {FAdmin, "POST", "[]", 400, "JSON invalid in corpul cererii."},
        {FAdmin, "POST", R"({"username":"  ","password":"p"})", 400,
         "\"username\" este obligatoriu."},
        {FAdmin, "POST", R"({"username":"x","password":""})", 400,
         "\"password\" este obligatorie."},
        {FAdmin, "POST", R"({"username":"x","password":"p","role":"casier"})", 400, kRole},
        {FAdmin, "POST", R"({"username":"x","password":"p","role":""})", 400, kRole},
        {FAdmin, "POST", R"({"username":"x","password":"p","role":" super-USER "})", 403,
         "Doar un super-user poate crea un cont cu rolul Super-user."},
        {FAdmin, "POST", R"({"username":"x","password":"p","role":"general manager"})", 403, kRank},
    };
    for (const TCase& c : cases) {
        THttpResponse r = Call("/sale/nomenclatoare/utilizatori/create", c.Token, c.Body, c.Method);
        EXPECT_EQ(r.Status, c.Status) << c.Body;
        EXPECT_EQ(TJson::parse(r.Body)["errorMessage"], c.Message) << c.Body;
    }
    // A refusal must leave nothing behind, so the count is still the number of accounts made
    // during set-up.
    EXPECT_EQ(TSalesStore::GetAllSaleUsers(true, true).size(), 2u);  // admin and casier only

    // Equal rank is allowed; names are trimmed, passwords kept as given, roles
    // stored in their own form; absent role means "User".
    const int32_t barman = TSalesStore::CreateFunctieUtilizator("Barman", 1);
    struct TMade {
        std::string Token;
        std::string Body;
        const char* Username;
        const char* Password;
        const char* Role;
        int32_t FunctionID;
    };
    // The first row carries the edge cases: " ana " is stored as "ana", " manager " as "Manager",
    // while " p " keeps its blanks. The rows without functionId expect 0, meaning no function.
    const TMade made[] = {
        {FAdmin,
         R"({"username":" ana ","password":" p ","role":" manager ","functionId":)" +
             std::to_string(barman) + "}",
         "ana", " p ", "Manager", barman},
        {FAdmin, R"({"username":"dan","password":"q"})", "dan", "q", "User", 0},
        {FRoot, R"({"username":"root2","password":"r","role":"SUPER-user"})", "root2", "r",
         "Super-user", 0},
    };
    for (const TMade& m : made) {
        THttpResponse r = Call("/sale/nomenclatoare/utilizatori/create", m.Token, m.Body);
        ASSERT_EQ(r.Status, 200) << r.Body;
        const TJson reply = TJson::parse(r.Body);
        const TSaleUser user = TSalesStore::TryGetSaleUserByID(reply["id"]);
        // The account was looked up by the id in the reply, and the reply is now rebuilt from the
        // stored ID, so the two have to agree.
        EXPECT_EQ(r.Body, R"({"success":true,"id":)" + std::to_string(user.ID) + "}");
        EXPECT_EQ(user.Username, m.Username);
        EXPECT_EQ(user.Role, m.Role);
        EXPECT_EQ(user.FunctionID, m.FunctionID);
        EXPECT_TRUE(user.Active);
        EXPECT_FALSE(user.CanCloseDay);
        TSaleSession s;
        // Signing in checks the stored password without looking at its stored form: " p " works
        // only if its blanks were kept. It also uses the trimmed name.
        EXPECT_TRUE(FSessions.Login(m.Username, m.Password, s)) << m.Username;
    }
}

TEST_F(SaleUserRoutesTest, AccountChangesCheckTargetRankAndSelf) {
    // This account holds the same right as the administrator but a higher role, so refusals that
    // name it as the target are about rank alone.
    const int32_t gm = TSalesStore::CreateSaleUser("gm", "g", "General Manager");
    TSalesStore::SetSaleUserRights(gm, {{"general", "admin_utilizatori"}});
    const std::string gmToken = Login("gm", "g");
    const int32_t zeta = TSalesStore::CreateSaleUser("zeta", "z", "Super-user");
    // An unknown name gives 0, an id that the routes refuse as invalid.
    auto idOf = [](const std::string& name) {
        for (const TSaleUser& u : TSalesStore::GetAllSaleUsers(true, true))
            if (u.Username == name) return u.ID;
        return 0;
    };
    const int32_t casier = idOf("casier"), admin = idOf("admin");
    // The rest is appended inside the object after the id, so it must be empty or begin with a
    // comma.
    auto body = [](int32_t id, const std::string& rest) {
        return R"({"id":)" + std::to_string(id) + rest + "}";
    };
    const char* kHigher = "Nu puteti modifica un utilizator de rang mai inalt.";
    struct TCase {
        const char* Route;
        std::string Token;
        const char* Method;
        std::string Body;
        int Status;
        const char* Message;
    };
    // The targets stand for different refusals when the administrator calls: zeta, a super-user
    // account, is answered as if it did not exist; gm is refused for its higher rank; the
    // administrator's own account is refused for a role change. With the casier as target, the new
    // role itself is judged: unknown, Super-user, or above the caller's rank.
    const TCase cases[] = {
        // The role change checks the method before the right; the others the other way.
        {"rol", FCashier, "GET", body(casier, ""), 405, "Trebuie POST"},
        {"parola", FCashier, "GET", body(casier, ""), 403,
         "Nu aveti dreptul de administrare utilizatori."},
        {"rol", FCashier, "POST", body(casier, R"(,"role":"User")"), 403,
         "Nu aveti dreptul de administrare utilizatori."},
        {"rol", "", "POST", body(casier, ""), 401, "Neautentificat."},
        {"rol", FAdmin, "POST", body(0, R"(,"role":"User")"), 400,
         "\"id\" lipseste sau e invalid."},
        {"rol", FAdmin, "POST", body(zeta, R"(,"role":"User")"), 404, "Utilizator inexistent."},
        {"rol", FAdmin, "POST", body(gm, R"(,"role":"User")"), 403, kHigher},
        {"rol", FAdmin, "POST", body(admin, R"(,"role":"User")"), 403,
         "Nu va puteti modifica propriul rol."},
        {"rol", FAdmin, "POST", body(casier, R"(,"role":"casier")"), 400,
         "\"role\" trebuie sa fie unul dintre: General Manager, Manager, User, Super-user."},
        {"rol", FAdmin, "POST", body(casier, R"(,"role":"super-user")"), 403,
         "Doar un super-user poate atribui rolul Super-user."},
        {"rol", FAdmin, "POST", body(casier, R"(,"role":" general MANAGER ")"), 403,
         "Nu puteti atribui un rol de rang mai inalt decat al dvs."},
        {"parola", FAdmin, "POST", body(casier, R"(,"password":"")"), 400,
         "\"password\" este obligatorie."},
        {"parola", FAdmin, "POST", body(gm, R"(,"password":"x")"), 403,
         "Nu puteti modifica parola unui utilizator de rang mai inalt."},
        {"parola", FAdmin, "POST", body(zeta, R"(,"password":"x")"), 404, "Utilizator inexistent."},
        {"activ", FAdmin, "POST", body(gm, ""), 403, kHigher},
        {"activ", FAdmin, "POST", body(zeta, R"(,"active":false)"), 404, "Utilizator inexistent."},
        {"functie", FAdmin, "POST", body(zeta, ""), 404, "Utilizator inexistent."},
    };
    for (const TCase& c : cases) {
        THttpResponse r = Call(std::string("/sale/nomenclatoare/utilizatori/") + c.Route + "/save",
                               c.Token, c.Body, c.Method);
        EXPECT_EQ(r.Status, c.Status) << c.Route << " " << c.Body;
        EXPECT_EQ(TJson::parse(r.Body)["errorMessage"], c.Message) << c.Route << " " << c.Body;
    }
    // These accounts were targets of refused requests above, so their role and active state must
    // be what they were.
    EXPECT_EQ(TSalesStore::TryGetSaleUserByID(casier).Role, "User");
    EXPECT_EQ(TSalesStore::TryGetSaleUserByID(gm).Role, "General Manager");
    EXPECT_TRUE(TSalesStore::TryGetSaleUserByID(gm).Active);

    // The whole body is compared, so an accepted change must answer success and nothing else.
    auto ok = [&](const char* route, const std::string& token, const std::string& b) {
        THttpResponse r =
            Call(std::string("/sale/nomenclatoare/utilizatori/") + route + "/save", token, b);
        EXPECT_EQ(r.Body, R"({"success":true})") << route << " " << b;
    };
    ok("rol", FAdmin, body(casier, R"(,"role":" manager ")"));  // equal rank allowed
    EXPECT_EQ(TSalesStore::TryGetSaleUserByID(casier).Role, "Manager");
    ok("rol", gmToken, body(gm, R"(,"role":"manager")"));  // a General Manager may change himself
    EXPECT_EQ(TSalesStore::TryGetSaleUserByID(gm).Role, "Manager");
    // The super-user reaches the account that was a 404 for the administrator and may lower its
    // role.
    ok("rol", FRoot, body(zeta, R"(,"role":"user")"));
    EXPECT_EQ(TSalesStore::TryGetSaleUserByID(zeta).Role, "User");
    ok("parola", FAdmin, body(admin, R"(,"password":" new ")"));  // own password: no self check
    TSaleSession relogin;
    // The old password stops working at once, and the new one is accepted with its blanks, so it
    // was not trimmed.
    EXPECT_FALSE(FSessions.Login("admin", "p", relogin));
    EXPECT_TRUE(FSessions.Login("admin", " new ", relogin));
    // FAdmin was issued under the old password and is still accepted here: changing a password
    // does not end a session already open.
    ok("activ", FAdmin, body(casier, R"(,"active":false)"));
    EXPECT_FALSE(TSalesStore::TryGetSaleUserByID(casier).Active);
    // A body without "active" means true, so sending just the id switches the account back on.
    ok("activ", FAdmin, body(casier, ""));
    EXPECT_TRUE(TSalesStore::TryGetSaleUserByID(casier).Active);
    const int32_t barman = TSalesStore::CreateFunctieUtilizator("Barman", 1);
    ok("functie", FAdmin, body(casier, R"(,"functionId":)" + std::to_string(barman)));
    EXPECT_EQ(TSalesStore::TryGetSaleUserByID(casier).FunctionID, barman);
    // A negative function id is not refused; it is stored as 0, which takes away the function
    // assigned just before.
    ok("functie", FAdmin, body(casier, R"(,"functionId":-3)"));
    EXPECT_EQ(TSalesStore::TryGetSaleUserByID(casier).FunctionID, 0);

    // A session opened before the change keeps what it had until the next login.
    EXPECT_EQ(Json(Call("/sale/session", FCashier, "", "GET"))["role"], "User");
    // The stored role became Manager earlier in this test, but the first token still reports User;
    // signing in again picks up the new one.
    const std::string fresh = Login("casier", "p");
    EXPECT_EQ(Json(Call("/sale/session", fresh, "", "GET"))["role"], "Manager");
}

TEST_F(SaleUserRoutesTest, ModulesRightsAndDayClosingAreNormalisedAndGuarded) {
    // The new account's id goes straight into the rights call and is looked up again by name
    // below.
    TSalesStore::SetSaleUserRights(TSalesStore::CreateSaleUser("gm", "g", "General Manager"),
                                   {{"general", "admin_utilizatori"}});
    const int32_t zeta = TSalesStore::CreateSaleUser("zeta", "z", "Super-user");
    const std::string zetaToken = Login("zeta", "z");  // a super-user by role, not by login
    int32_t casier = 0, admin = 0, gm = 0;
    for (const TSaleUser& u : TSalesStore::GetAllSaleUsers(true, true)) {
        if (u.Username == "casier") casier = u.ID;
        if (u.Username == "admin") admin = u.ID;
        if (u.Username == "gm") gm = u.ID;
    }
    // The rest follows the id inside the object, so it is empty or starts with a comma. The method
    // can be replaced to test the order of the checks.
    auto post = [&](const char* route, const std::string& token, int32_t id,
                    const std::string& rest, const char* method = "POST") {
        return Call(std::string("/sale/nomenclatoare/utilizatori/") + route + "/save", token,
                    R"({"id":)" + std::to_string(id) + rest + "}", method);
    };
    // Joins status and message, as in "404 Utilizator inexistent.", so one comparison covers both;
    // a reply without a message leaves just the number and a blank.
    auto error = [](const THttpResponse& r) {
        return std::to_string(r.Status) + " " + TJson::parse(r.Body).value("errorMessage", "");
    };

    EXPECT_EQ(error(post("module", FAdmin, admin, "")),
              "403 Nu va puteti modifica propriile module.");
    EXPECT_EQ(error(post("module", FAdmin, gm, "")),
              "403 Nu puteti modifica modulele unui utilizator de rang mai inalt.");
    EXPECT_EQ(error(post("permisiuni", FAdmin, admin, "")),
              "403 Nu va puteti modifica propriile drepturi.");
    EXPECT_EQ(error(post("permisiuni", FAdmin, gm, "")),
              "403 Nu puteti modifica drepturile unui utilizator de rang mai inalt.");
    EXPECT_EQ(error(post("permisiuni", FAdmin, zeta, "")), "404 Utilizator inexistent.");

    // Known keys only, as sent (blanks around a key drop it), lower case, repeats once.
    EXPECT_EQ(post("module", FAdmin, casier,
                   R"(,"modules":["Market","restaurant"," hotel ","pos","MARKET",3,"delivery"])")
                  .Status,
              200);
    // Seven entries leave three. "Market" and "MARKET" fall together, "pos" is no known key, 3 is
    // no string, and " hotel " is dropped for its blanks. The result comes back in alphabetical
    // order, not as sent.
    EXPECT_EQ(TSalesStore::GetSaleUserModules(casier),
              (std::vector<std::string>{"delivery", "market", "restaurant"}));
    // A plain string where a list is expected counts as an empty list, so the three modules stored
    // above are removed instead of the request being refused.
    post("module", FAdmin, casier, R"(,"modules":"market")");
    EXPECT_TRUE(TSalesStore::GetSaleUserModules(casier).empty());

    // Right names are trimmed, unlike module keys in the previous request: " Rapoarte " and
    // "rapoarte" become one entry, as do "storno" and " STORNO". Blank names are dropped, the
    // module name is put in lower case, and market adds nothing because its value is not a list.
    const std::string rights =
        R"(,"generalRights":[" Rapoarte ","  ","Inchidere_Zi_Amef","rapoarte"],)"
        R"("moduleRights":{"Restaurant":["storno"," "," STORNO"],"market":"x"})";
    const std::vector<TSaleUserRight> stored{
        {"general", "inchidere_zi_amef"}, {"general", "rapoarte"}, {"restaurant", "storno"}};
    // Another caller sets the rights but leaves the day closing as it was.
    EXPECT_EQ(post("permisiuni", FAdmin, casier, rights).Status, 200);
    EXPECT_EQ(TSalesStore::GetSaleUserRights(casier), stored);
    EXPECT_FALSE(TSalesStore::TryGetSaleUserByID(casier).CanCloseDay);
    // The same body from the super-user also sets the day-closing flag, because inchidere_zi_amef
    // is among the general rights.
    EXPECT_EQ(post("permisiuni", FRoot, casier, rights).Status, 200);
    EXPECT_TRUE(TSalesStore::TryGetSaleUserByID(casier).CanCloseDay);
    // The administrator now removes that right from the list, but the flag stays true: for this
    // caller it is untouched in both directions.
    post("permisiuni", FAdmin, casier, R"(,"generalRights":["rapoarte"])");
    EXPECT_TRUE(TSalesStore::TryGetSaleUserByID(casier).CanCloseDay);
    // The same list from a super-user clears the flag, since the day-closing right is absent from
    // it. Zeta's token shows that the role is enough for this.
    post("permisiuni", zetaToken, casier, R"(,"generalRights":["rapoarte"])");
    EXPECT_FALSE(TSalesStore::TryGetSaleUserByID(casier).CanCloseDay);
    // A General Manager stores the right but cannot grant the day closing either.
    const std::string gmToken = Login("gm", "g");
    EXPECT_EQ(post("permisiuni", gmToken, casier, rights).Status, 200);
    EXPECT_EQ(TSalesStore::GetSaleUserRights(casier), stored);
    EXPECT_FALSE(TSalesStore::TryGetSaleUserByID(casier).CanCloseDay);
    // Brings the rights back to rapoarte alone, the starting point for the last check of this
    // test.
    post("permisiuni", FAdmin, casier, R"(,"generalRights":["rapoarte"])");

    // The day closing alone: super-user before method, no target checks.
    const char* kOnlySuper =
        "403 Doar un super-user poate acorda/retrage dreptul de inchidere de zi.";
    // This request breaks two rules, lacking super-user standing and using GET. The answer names
    // the first, while the super-user's own GET below gets the 405.
    EXPECT_EQ(error(post("drepturi", FAdmin, casier, "", "GET")), kOnlySuper);
    EXPECT_EQ(error(post("drepturi", "", casier, "")), "401 Neautentificat.");
    EXPECT_EQ(error(post("drepturi", FRoot, casier, "", "GET")), "405 Trebuie POST");
    EXPECT_EQ(error(post("drepturi", FRoot, 0, "")), "400 \"id\" lipseste sau e invalid.");
    EXPECT_EQ(post("drepturi", FRoot, 99999, R"(,"canCloseDay":true)").Body, R"({"success":true})");
    EXPECT_EQ(post("drepturi", zetaToken, casier, R"(,"canCloseDay":true)").Status, 200);
    EXPECT_TRUE(TSalesStore::TryGetSaleUserByID(casier).CanCloseDay);
    // The flag was just set through its own route, yet inchidere_zi_amef does not appear among the
    // rights: this route changes the flag and leaves the list alone.
    EXPECT_EQ(TSalesStore::GetSaleUserRights(casier),
              (std::vector<TSaleUserRight>{{"general", "rapoarte"}}));
}

}  // namespace
