// The checks route handlers run before they act, on a migrated database and
// in-memory sessions: cash-register id, the 24-hour closing rule, rights.
#include <gtest/gtest.h>

#include "host/JsonReply.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"
#include "stores/sqlite/SalesDb.h"
#include "support/SalesDbFixture.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

// Runs the guards against a fresh session table and three kinds of user: a plain cashier, a
// manager with one right and the configured super-user. A guard gets the session table and a
// request and answers with a bool; those that take a response fill it when they refuse.
class SaleGuardsTest : public kvtest::TSalesDbFixture {
protected:
    void SetUp() override {
        // The base comes first because the users below are written to the database it prepares.
        TSalesDbFixture::SetUp();
        FSessions.SetSuperUserPasswordHash(SaleUserPasswordHash("root-pass"));
        TSalesStore::CreateSaleUser("casier", "p", "User");
        int32_t m = TSalesStore::CreateSaleUser("sef", "p", "Manager");
        // Only "sef" gets this right. "casier" has none, which the rights test relies on.
        TSalesStore::SetSaleUserRights(m, {{"general", "rapoarte"}});
    }

    // A failed login is recorded but does not stop the test, which then goes on with an empty
    // token.
    std::string Login(const std::string& user, const std::string& pass) {
        TSaleSession s;
        EXPECT_TRUE(FSessions.Login(user, pass, s));
        return s.Token;
    }

    static THttpRequest Request(const std::string& token, const std::string& body) {
        THttpRequest r;
        r.Method = "POST";
        // An empty token stands for a client without a session: the header is left out, not sent
        // empty.
        if (!token.empty()) r.Headers[kSaleTokenHeader] = token;
        r.Body = body;
        return r;
    }

    void AddReceipt(const std::string& casa, int hoursAgo, bool fiscal) {
        auto conn = TSalesDb::NewPooledConnection();
        auto st = conn->Prepare(
            "INSERT INTO sales_receipts (id_casa_marcat, emite_bon_fiscal, total, created_at) "
            "VALUES (:casa, :fiscal, 10, :at)");
        // The age is taken from TClock, the same clock the tests later move, so a receipt gets
        // older when the offset grows.
        st.Bind(":casa", casa)
            .Bind(":fiscal", fiscal ? 1 : 0)
            .Bind(":at", FormatDateTime(TClock::Now() - std::chrono::hours(hoursAgo)));
        st.Execute();
    }

    TSaleSessions FSessions;
};

TEST_F(SaleGuardsTest, CashRegisterIdRequiredUnlessAdminSessionSaysDeviceAdmin) {
    const std::string casier = Login("casier", "p");
    const std::string sef = Login("sef", "p");
    const std::string root = Login("super_user", "root-pass");
    struct Row {
        std::string token, body;
        bool passes;
    } rows[] = {
        {"", R"({"idCasaMarcat":"A"})", true},
        {"", R"({"idCasaMarcat":"   "})", false},
        {"", "not json", false},
        {"", R"({"idCasaMarcat":"","deviceAdmin":true})", false},  // no session: flag ignored
        {casier, R"({"deviceAdmin":true})", false},                // low rank: ignored
        {sef, R"({"deviceAdmin":true})", true},                    // high rank
        {root, R"({"deviceAdmin":true})", true},                   // super-user
        {root, R"({"deviceAdmin":false})", false},
    };
    for (const auto& row : rows) {
        THttpResponse resp;
        // The body goes in twice, inside the request and as its own argument, and both must hold
        // the same text.
        bool ok = RequireCashRegisterId(FSessions, Request(row.token, row.body), row.body, resp);
        // Prints the token's length, enough to tell a row with a session from one without.
        EXPECT_EQ(ok, row.passes) << row.body << " token=" << row.token.size();
        if (!ok) {
            // A refusal fills the whole response, with the same code in the HTTP status and in the
            // JSON.
            EXPECT_EQ(resp.Status, 403);
            auto j = TJson::parse(resp.Body);
            EXPECT_EQ(j["errorCode"], 403);
            EXPECT_NE(j["errorMessage"].get<std::string>().find("\"ID casa de marcat\""),
                      std::string::npos);
        }
    }
}

TEST_F(SaleGuardsTest, TwentyFourHourRuleBlocksOnlyWhenSwitchedOn) {
    // Three registers, three cases: A has a fiscal receipt past the limit, B one still within it,
    // C an old receipt that is not fiscal.
    AddReceipt("A", 25, true);
    AddReceipt("A", 30, false);  // non-fiscal receipts do not count
    AddReceipt("B", 23, true);
    AddReceipt("C", 40, false);
    const std::string body = R"({"idCasaMarcat":"A"})";

    THttpResponse resp;
    EXPECT_TRUE(Check24hBlock(FSessions, Request("", body), body, resp));  // setting absent

    TSalesStore::SetSetting("sale_block_24h_from_first_receipt", "1");
    // Cleared before reuse, so that the status checked next can only come from this call.
    resp = {};
    EXPECT_FALSE(Check24hBlock(FSessions, Request("", body), body, resp));
    EXPECT_EQ(resp.Status, 423);
    auto j = TJson::parse(resp.Body);
    EXPECT_EQ(j["errorCode"], 423);
    // The first 13 characters are "YYYY-MM-DD HH", so the seconds that pass after the insert don't
    // matter. The time in the message must be that of the 25-hour fiscal receipt, not of the older
    // non-fiscal one.
    const std::string first = FormatDateTime(TClock::Now() - std::chrono::hours(25)).substr(0, 13);
    EXPECT_NE(j["errorMessage"].get<std::string>().find("(" + first), std::string::npos)
        << j["errorMessage"];

    // With the rule on, B is too recent, C has nothing fiscal and a blank id is let through.
    for (const char* other :
         {R"({"idCasaMarcat":"B"})", R"({"idCasaMarcat":"C"})", R"({"idCasaMarcat":"  "})"}) {
        THttpResponse r2;
        EXPECT_TRUE(Check24hBlock(FSessions, Request("", other), other, r2)) << other;
    }

    // "deviceAdmin" without an administrator's session does not get past the block.
    const std::string adminBody = R"({"idCasaMarcat":"A","deviceAdmin":true})";
    resp = {};
    EXPECT_FALSE(
        Check24hBlock(FSessions, Request(Login("casier", "p"), adminBody), adminBody, resp));
    EXPECT_FALSE(Check24hBlock(FSessions, Request("", adminBody), adminBody, resp));
    EXPECT_TRUE(Check24hBlock(FSessions, Request(Login("sef", "p"), adminBody), adminBody, resp));

    // B's receipt turns old once the clock passes 24 hours after it.
    TClock::SetOffsetForTests(std::chrono::hours(1) + std::chrono::minutes(1));
    const std::string bodyB = R"({"idCasaMarcat":"B"})";
    resp = {};
    EXPECT_FALSE(Check24hBlock(FSessions, Request("", bodyB), bodyB, resp));
}

TEST_F(SaleGuardsTest, RightAndSessionChecks) {
    const std::string casier = Login("casier", "p");
    const std::string sef = Login("sef", "p");
    std::string user, role;
    EXPECT_FALSE(
        CheckSaleAuthRight(FSessions, Request(casier, ""), "general", "rapoarte", user, role));
    // The session was found and only the right is missing, so the name is filled in although the
    // answer is false.
    EXPECT_EQ(user, "casier");
    EXPECT_TRUE(CheckSaleAuthRight(FSessions, Request(sef, ""), "general", "rapoarte", user, role));
    EXPECT_FALSE(CheckSaleAuthRight(FSessions, Request("", ""), "general", "rapoarte", user, role));
    // Without a session the name is emptied, so the one left by the previous call cannot be taken
    // for the current user.
    EXPECT_TRUE(user.empty());
    // The super-user passes although this right was never stored for it.
    EXPECT_TRUE(CheckSaleAuthRight(FSessions, Request(Login("super_user", "root-pass"), ""),
                                   "general", "admin_utilizatori", user, role));

    THttpResponse resp;
    SendRightDenied(resp, "general", "rapoarte");
    EXPECT_EQ(resp.Status, 403);
    EXPECT_EQ(
        resp.Body,
        R"({"success":false,"errorCode":403,"errorMessage":"Nu aveti dreptul de acces la Rapoarte."})");

    TSaleSession session;
    resp = {};
    EXPECT_TRUE(RequireSaleSession(FSessions, Request(casier, ""), resp, session));
    EXPECT_FALSE(session.CanCloseDay);
    // On success the guard leaves the response as it was, with the default status 200 and no body,
    // ready for the handler to fill.
    EXPECT_EQ(resp.Status, 200);
    EXPECT_TRUE(resp.Body.empty());
    // Emptied first, so that an empty role afterwards shows the refused call put nothing in.
    session = {};
    EXPECT_FALSE(RequireSaleSession(FSessions, Request("bogus", ""), resp, session));
    EXPECT_TRUE(session.Role.empty());
    EXPECT_EQ(resp.Status, 401);
    EXPECT_EQ(resp.Body, R"({"success":false,"errorCode":401,"errorMessage":"Neautentificat."})");
}

}  // namespace
