// The dispatcher in-process: route matching, the reply frame around the
// handlers (cross-origin headers, pre-flight, 404, 500), the log line and
// the WebSocket hook.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "host/Dispatcher.h"
#include "host/JsonReply.h"
#include "host/RouteTable.h"
#include "platform/Paths.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

// Fills both forms of the path, as no HTTP parser runs here: PathLower is what routes are matched
// on, Document keeps the caller's case for replies and log lines. The default peer is the address
// the expected log lines end with.
THttpRequest MakeRequest(const std::string& method, const std::string& document,
                         const std::string& peer = "192.168.1.20") {
    THttpRequest r;
    r.Method = method;
    r.Document = document;
    r.PathLower = ToLowerAscii(document);
    r.PeerIp = peer;
    return r;
}

// Wires a dispatcher to a small route table and records what it logs and which paths reach the
// WebSocket hook. Each test gets a new fixture, so both records start empty.
class DispatcherTest : public ::testing::Test {
protected:
    // The routes are added in the body, after FDispatcher was built on FRoutes, so the dispatcher
    // must see later additions to the table.
    DispatcherTest()
        : FDispatcher(
              FRoutes, [this](const std::string& l) { FLog.push_back(l); },
              [this](const THttpRequest& req, THttpResponse& resp, TUpgradeContext*,
                     const TLogFn&) {
                  FWsCalls.push_back(req.PathLower);
                  // False hands the request back to the dispatcher, which goes on to its 404; true
                  // means the hook has answered it.
                  if (req.Header("Upgrade") != "websocket") return false;
                  resp.Status = 101;
                  return true;
              }) {
        auto named = [](const std::string& name) {
            return [name](const THttpRequest&, THttpResponse& resp) {
                SendJson(resp, 200, "{\"handler\":\"" + name + "\"}");
            };
        };
        FRoutes.Add("/ping", named("ping"));
        FRoutes.Add("/fiscal/receipt", named("receipt"));
        // Sets a header and a 200 body before throwing, so a test can tell whether the half-made
        // reply was dropped.
        FRoutes.Add("/boom", [](const THttpRequest&, THttpResponse& resp) {
            resp.SetHeader("X-Partial", "1");
            SendJson(resp, 200, "{\"partial\":true}");
            throw std::runtime_error("Disk full");
        });
        FRoutes.AddPrefix("/fiscal/receipt/status/",
                          [](const THttpRequest& req, THttpResponse& resp) {
                              // The prefix is 23 characters long, so "/fiscal/receipt/status/ABC"
                              // gives "ABC". Cutting from Document rather than PathLower keeps the
                              // job's capitals.
                              SendJson(resp, 200, "{\"job\":\"" + req.Document.substr(23) + "\"}");
                          });
    }

    // Starts from a fresh response and drops HandleCommand's return value; a test that needs that
    // value calls the dispatcher directly.
    THttpResponse Run(const THttpRequest& req) {
        THttpResponse resp;
        FDispatcher.HandleCommand(req, resp, nullptr);
        return resp;
    }

    // Names and values must match exactly, case included. With all three headers present, sending
    // one of them twice makes the count 4 and fails too.
    static bool HasCors(const THttpResponse& r) {
        int n = 0;
        for (const auto& [name, value] : r.Headers) {
            if (name == "Access-Control-Allow-Origin" && value == "*") ++n;
            if (name == "Access-Control-Allow-Methods" && value == "POST, GET, OPTIONS") ++n;
            if (name == "Access-Control-Allow-Headers" && value == "Content-Type, X-Sale-Token")
                ++n;
        }
        return n == 3;
    }

    TRouteTable FRoutes;
    std::vector<std::string> FLog;
    std::vector<std::string> FWsCalls;
    // Declared last, so it is built after the members its callbacks write to and destroyed before
    // them.
    TDispatcher FDispatcher;
};

}  // namespace

TEST_F(DispatcherTest, RoutesByLowerCasedExactPathThenPrefix) {
    struct TCase {
        const char* Document;
        int Status;
        const char* Body;
    };
    // A trailing slash is not forgiven: "/ping/" is no exact match, and "/fiscal/receipt/status"
    // lacks the slash that ends the prefix. The 404 text repeats the path as it was sent.
    const TCase cases[] = {
        {"/ping", 200, R"({"handler":"ping"})"},
        {"/PING", 200, R"({"handler":"ping"})"},
        {"/Ping", 200, R"({"handler":"ping"})"},
        {"/ping/", 404,
         R"({"success":false,"errorCode":404,"errorMessage":"Endpoint necunoscut: /ping/"})"},
        {"/fiscal/receipt", 200, R"({"handler":"receipt"})"},
        {"/fiscal/receipt/status/ABC", 200, R"({"job":"ABC"})"},
        {"/fiscal/receipt/status", 404,
         R"({"success":false,"errorCode":404,"errorMessage":"Endpoint necunoscut: /fiscal/receipt/status"})"},
        {"/Foo/Bar", 404,
         R"({"success":false,"errorCode":404,"errorMessage":"Endpoint necunoscut: /Foo/Bar"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Document);
        auto r = Run(MakeRequest("GET", c.Document));
        EXPECT_EQ(r.Status, c.Status);
        EXPECT_EQ(r.Body, c.Body);
        EXPECT_TRUE(HasCors(r));
    }
}

TEST_F(DispatcherTest, LogsOneLineWithTagMethodDocumentAndPeer) {
    // The tag follows the path whatever its case, and a path outside these groups gets none.
    // "/Display/Show" has no route here, so a request that ends in 404 is logged as well.
    const std::pair<const char*, const char*> cases[] = {
        {"/fiscal/receipt", "[AMEF] POST /fiscal/receipt [192.168.1.20]"},
        {"/Display/Show", "[DISPLAY] POST /Display/Show [192.168.1.20]"},
        {"/scale/read", "[SCALE] POST /scale/read [192.168.1.20]"},
        {"/Ping", "POST /Ping [192.168.1.20]"},
    };
    for (const auto& [doc, line] : cases) {
        // The rows share one fixture; without this the comparison with a single line would fail
        // from the second row on.
        FLog.clear();
        Run(MakeRequest("POST", doc));
        EXPECT_EQ(FLog, std::vector<std::string>{line});
    }
}

TEST_F(DispatcherTest, OptionsIsAnsweredForAnyPathWithoutLog) {
    // The second path has no route, yet pre-flight must succeed for it too.
    for (const char* doc : {"/ping", "/nu/exista"}) {
        auto r = Run(MakeRequest("OPTIONS", doc));
        EXPECT_EQ(r.Status, 200);
        EXPECT_EQ(r.Body, "");
        EXPECT_TRUE(HasCors(r));
    }
    EXPECT_TRUE(FLog.empty());
}

TEST_F(DispatcherTest, EscapingErrorBecomes500AndReplacesThePartialReply) {
    auto r = Run(MakeRequest("GET", "/boom"));
    EXPECT_EQ(r.Status, 500);
    EXPECT_EQ(r.Body,
              R"({"success":false,"errorCode":-500,"errorMessage":"Eroare interna: Disk full"})");
    EXPECT_TRUE(HasCors(r));
    for (const auto& h : r.Headers) EXPECT_NE(h.first, "X-Partial");
    // The request line comes first and the exception second. ASSERT stops the test before FLog[1]
    // could read past the end.
    ASSERT_EQ(FLog.size(), 2u);
    EXPECT_EQ(FLog[1], "EXCEPTIE: Disk full");
}

TEST_F(DispatcherTest, WebSocketPathsGoToTheHookFirst) {
    auto upgrade = MakeRequest("GET", "/ws/Sale");
    upgrade.Headers["Upgrade"] = "websocket";
    THttpResponse resp;
    // Called directly because Run would hide the result: true for a request the hook took over.
    EXPECT_TRUE(FDispatcher.HandleCommand(upgrade, resp, nullptr));
    EXPECT_EQ(resp.Status, 101);
    // Checked before the plain GET below, so it speaks for the upgrade alone.
    EXPECT_TRUE(FLog.empty());
    // A plain GET of a WebSocket path is refused by the hook and ends in 404.
    auto plain = Run(MakeRequest("GET", "/ws/osskds"));
    EXPECT_EQ(plain.Status, 404);
    EXPECT_TRUE(HasCors(plain));
    EXPECT_EQ(FWsCalls, (std::vector<std::string>{"/ws/sale", "/ws/osskds"}));
}

TEST_F(DispatcherTest, UploadsAreServedWithoutCorsAndWithoutLog) {
    kvtest::TTempDir home;
    TPaths::SetHomeForTests(home.Path());
    kvtest::WriteText(home.Path() + "/Web/uploads/produse/a.png", "png");
    auto r = Run(MakeRequest("GET", "/uploads/produse/a.png"));
    // The path would still end inside uploads, but the ".." alone gets it refused with 400, not
    // looked up and answered with 404.
    auto bad = Run(MakeRequest("GET", "/uploads/produse/../a.png"));
    // The home is shared by the whole process, so it is reset before the checks and before the
    // directory goes away.
    TPaths::SetHomeForTests("");
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, "png");
    EXPECT_EQ(r.ContentType, "image/png");
    // The content type has its own field, so an empty header list shows that no cross-origin
    // header was added.
    EXPECT_TRUE(r.Headers.empty());
    EXPECT_EQ(bad.Status, 400);
    EXPECT_TRUE(bad.Headers.empty());
    EXPECT_TRUE(FLog.empty());
}
