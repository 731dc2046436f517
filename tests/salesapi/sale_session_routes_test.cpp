// The session routes and the configuration guard through the running service.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/Paths.h"
#include "stores/sales/SalesStore.h"
#include "stores/sqlite/SalesDb.h"
#include "support/ServiceProcess.h"

using namespace kv;
using kvtest::TServiceOptions;
using kvtest::TServiceProcess;

namespace {

// Runs the service through TServiceProcess and checks sale login, session lookup, logout, expiry
// and who may post the server configuration. A test calls StartService first, because FSvc is null
// until then; that call also opens the service's SQLite file from the test side and seeds the user
// ana. Requests then go through FSvc, while SetClockOffset moves the service's clock through a
// file whose path was handed over in the environment. TearDown resets the test's own store before
// it stops the service and expects Stop to return 0.
class SaleSessionRoutesTest : public ::testing::Test {
protected:
    void StartService(bool loopbackIsRemote) {
        TServiceOptions opt;
        // This hash is what lets super_user sign in with "root-pass"; ana, by contrast, is a row
        // in the database.
        opt.Ini["SaleAuth"]["SuperUserPasswordHash"] = SaleUserPasswordHash("root-pass");
        // The service gets the path before the file exists; the first SetClockOffset call creates
        // it.
        opt.Env.push_back({"KESTROVA_CLOCK_OFFSET_FILE", FClockFile.File("offset")});
        // The test calls from the same machine, so without this variable its requests would not
        // count as coming from the network.
        if (loopbackIsRemote) opt.Env.push_back({"KESTROVA_LOOPBACK_IS_REMOTE", "1"});
        FSvc = std::make_unique<TServiceProcess>(opt);
        // A failed start returns from here, so the store below is not opened without a running
        // service.
        ASSERT_TRUE(FSvc->Start()) << FSvc->Diagnostics();
        // Users are written straight into the service's database, as the
        // back-office would.
        TSalesStore::ResetForTests();
        TSalesStore::Init(FSvc->Home() + "/kestrova_sales.sqlite3");
        int32_t ana = TSalesStore::CreateSaleUser("ana", "p1", "User");
        TSalesStore::SetSaleUserModules(ana, {"market"});
        TSalesStore::SetSaleUserRights(ana, {{"general", "rapoarte"}});
    }
    void TearDown() override {
        TSalesStore::ResetForTests();
        if (FSvc) {
            EXPECT_EQ(FSvc->Stop(), 0);
        }
    }
    // The file is rewritten on each call, so offsets are absolute and do not add up. The temporary
    // stream closes at the end of the statement, which puts the number on disk before the next
    // request.
    void SetClockOffset(long long seconds) { std::ofstream(FClockFile.File("offset")) << seconds; }
    // User and password are pasted into the JSON unescaped, so they must hold no quotes or
    // backslashes. The status check is an EXPECT because ASSERT cannot be used in a function that
    // returns a value; a reply without a token gives an empty string.
    std::string Login(const std::string& user, const std::string& pass) {
        auto r = FSvc->Post("/sale/login",
                            R"({"username":")" + user + R"(","password":")" + pass + R"("})");
        EXPECT_EQ(r.Status, 200) << r.Body;
        return r.Json().value("token", "");
    }

    kvtest::TTempDir FClockFile;
    std::unique_ptr<TServiceProcess> FSvc;
};

TEST_F(SaleSessionRoutesTest, LoginSessionLogoutAndExpiry) {
    StartService(false);
    auto bad = FSvc->Post("/sale/login", R"({"username":"ana","password":"x"})");
    EXPECT_EQ(bad.Status, 401);
    EXPECT_EQ(bad.Body, R"({"success":false,"errorMessage":"Parola incorecta."})");
    EXPECT_EQ(FSvc->Get("/sale/login").Status, 405);
    EXPECT_EQ(FSvc->Post("/sale/login", "[1,2]").Json()["errorMessage"],
              "JSON invalid in corpul cererii.");

    auto login = FSvc->Post("/sale/login", R"({"username":"ana","password":"p1"})");
    ASSERT_EQ(login.Status, 200);
    EXPECT_EQ(login.Header("Access-Control-Allow-Origin"), "*");
    auto lj = login.Json();
    // Collected in iteration order, so the comparison fails on a reordered member as well as on a
    // missing one.
    std::vector<std::string> keys;
    for (auto it = lj.begin(); it != lj.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"success", "token", "role", "username", "isSuperUser",
                                        "canCloseDay", "canCloseAllTills", "modules", "rights"}));
    const std::string token = lj["token"];

    auto session = FSvc->Get("/sale/session", {{"X-Sale-Token", token}});
    ASSERT_EQ(session.Status, 200);
    EXPECT_EQ(session.Body, R"({"success":true,"username":"ana","role":"User","isSuperUser":false,)"
                            R"("canCloseDay":false,"canCloseAllTills":false,"modules":["market"],)"
                            R"("rights":["general:rapoarte"]})");

    std::string changed = token;
    // An 'A' becomes 'B' and anything else becomes 'A', so the token surely differs while keeping
    // its length.
    changed[0] = changed[0] == 'A' ? 'B' : 'A';
    for (const auto& t : {changed, std::string()}) {
        auto r = FSvc->Get("/sale/session", {{"X-Sale-Token", t}});
        EXPECT_EQ(r.Status, 401);
        EXPECT_EQ(r.Body, R"({"success":false})");
    }

    // A logout body without JSON changes nothing and still answers success.
    EXPECT_EQ(FSvc->Post("/sale/logout", "plain text").Body, R"({"success":true})");
    EXPECT_EQ(FSvc->Get("/sale/session", {{"X-Sale-Token", token}}).Status, 200);
    EXPECT_EQ(FSvc->Post("/sale/logout", R"({"token":")" + token + R"("})").Status, 200);
    EXPECT_EQ(FSvc->Get("/sale/session", {{"X-Sale-Token", token}}).Status, 401);

    const std::string second = Login("ana", "p1");
    SetClockOffset(11 * 3600);
    EXPECT_EQ(FSvc->Get("/sale/session", {{"X-Sale-Token", second}}).Status, 200);
    // 11 hours (39600 s) still passed and 43205 s must not, which puts the session's lifetime
    // between the two.
    SetClockOffset(12 * 3600 + 5);
    EXPECT_EQ(FSvc->Get("/sale/session", {{"X-Sale-Token", second}}).Status, 401);
    // Turning the clock back must not revive the session: once refused as expired, it stays
    // refused.
    SetClockOffset(0);
    EXPECT_EQ(FSvc->Get("/sale/session", {{"X-Sale-Token", second}}).Status, 401);

    auto info = FSvc->Get("/sale/localinfo");
    EXPECT_EQ(info.Status, 200);
    EXPECT_TRUE(info.Json()["success"].get<bool>());
}

TEST_F(SaleSessionRoutesTest, ConfigurationFromTheNetworkNeedsAnAdministratorSession) {
    StartService(true);
    auto current = FSvc->Get("/server/config");
    ASSERT_EQ(current.Status, 200) << current.Body;
    // Posting back the configuration just read keeps the body the same in the three attempts, so
    // the caller alone decides between 403 and 200.
    const std::string body = current.Body;

    auto refused = FSvc->Post("/server/config", body);
    EXPECT_EQ(refused.Status, 403);
    EXPECT_EQ(refused.Json()["errorCode"], 403);
    auto lowRank = FSvc->Post("/server/config", body, {{"X-Sale-Token", Login("ana", "p1")}});
    EXPECT_EQ(lowRank.Status, 403);

    const std::string root = Login("super_user", "root-pass");
    auto allowed = FSvc->Post("/server/config", body, {{"X-Sale-Token", root}});
    EXPECT_EQ(allowed.Status, 200) << allowed.Body;
}

}  // namespace
