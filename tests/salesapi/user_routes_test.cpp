// The sale users' administration routes in-process: job functions.
#include <gtest/gtest.h>

#include "host/JsonReply.h"
#include "salesapi/RouteCall.h"
#include "salesapi/UserRoutes.h"

using namespace kv;

namespace {

// Two users face the routes: the one the base class signs in, whose FToken lacks the
// administration right, and an "admin" created here who holds it and whose token is FAdmin.
class UserRoutesTest : public kvtest::TSignedInRouteTest {
protected:
    void SetUp() override {
        TSignedInRouteTest::SetUp();
        RegisterUserRoutes(FRoutes);
        const int32_t admin = TSalesStore::CreateSaleUser("admin", "p", "Manager");
        // Granted before the login, so the session opened below belongs to a user who already
        // holds the right.
        TSalesStore::SetSaleUserRights(admin, {{"general", "admin_utilizatori"}});
        TSaleSession s;
        // A fatal failure here keeps the test body from running with an empty FAdmin.
        ASSERT_TRUE(TSalesAuthManager::Login("admin", "p", s));
        FAdmin = s.Token;
    }
    THttpResponse Post(const std::string& path, const std::string& body, const std::string& token) {
        return kvtest::CallRoute(FRoutes, "POST", "/sale/nomenclatoare/functii" + path, body,
                                 token);
    }
    // Reads with FToken on purpose: listing takes a session but not the administration right. The
    // status check is an EXPECT because ASSERT cannot be used in a function that returns a value.
    TJson List(bool includeInactive) {
        std::map<std::string, std::string> params;
        // For the default listing the parameter is left out, not sent as "0".
        if (includeInactive) params["includeInactive"] = "1";
        THttpResponse r =
            kvtest::CallRoute(FRoutes, "GET", "/sale/nomenclatoare/functii", "", FToken, params);
        EXPECT_EQ(r.Status, 200) << r.Body;
        return TJson::parse(r.Body)["items"];
    }

    std::string FAdmin;
};

TEST_F(UserRoutesTest, FunctionSaveAndDeleteNeedTheRightBeforeAnythingElse) {
    struct TCase {
        const char* Path;
        const char* Method;
        const char* Body;
        int Who;  // 0 no token, 1 signed in without the right, 2 with it
        int Status;
        const char* Message;
    };
    // The rows pin the order of the checks. GET on /save gives 403 without the right and 405 with
    // it, so the right comes before the method; after them come the JSON body and then its fields.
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
        const std::string token = c.Who == 0 ? "" : c.Who == 1 ? FToken : FAdmin;
        THttpResponse r = kvtest::CallRoute(
            FRoutes, c.Method, std::string("/sale/nomenclatoare/functii") + c.Path, c.Body, token);
        EXPECT_EQ(r.Status, c.Status) << c.Path << " " << c.Body;
        EXPECT_EQ(TJson::parse(r.Body)["errorMessage"], c.Message) << c.Path << " " << c.Body;
    }
    // The list, unlike the two writes, answers a missing token with 401.
    EXPECT_EQ(kvtest::CallRoute(FRoutes, "GET", "/sale/nomenclatoare/functii", "", "").Status, 401);
}

TEST_F(UserRoutesTest, FunctionsAreCreatedUpdatedAndOnlyDeactivated) {
    // The blanks around the name are trimmed: the list below shows "Ospatar".
    THttpResponse r = Post("/save", R"({"denumire":" Ospatar ","ord":2})", FAdmin);
    ASSERT_EQ(r.Status, 200) << r.Body;
    const int ospatar = TJson::parse(r.Body)["id"];
    EXPECT_EQ(r.Body, R"({"id":)" + std::to_string(ospatar) + R"(,"success":true})");
    // Saved second but with ord 1, so it must be listed ahead of Ospatar with ord 2.
    const int barman =
        TJson::parse(Post("/save", R"({"denumire":"Barman","ord":1})", FAdmin).Body)["id"];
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
    // Ospatar, still at ord 2, now comes first because the update moved Barman to ord 3.
    EXPECT_EQ(all[0]["active"], false);
}

}  // namespace
