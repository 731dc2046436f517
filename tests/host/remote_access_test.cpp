// Who may call the hub from elsewhere: the origins whose pages may call it
// ([Server] AllowedOrigins) and the key that callers not on this computer
// need for the device routes ([Server] RemoteApiKey), in the dispatcher and
// through the running service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/Dispatcher.h"
#include "host/JsonReply.h"
#include "host/RemoteAccess.h"
#include "host/RouteTable.h"
#include "support/ServiceProcess.h"

using namespace kv;

namespace {

// Untouched, this is the strictest case: a POST to a device route from another computer, with
// neither origin nor key. The functions below change one property each, so a table row names only
// what differs.
struct TCall {
    std::string Method = "POST";
    std::string Path = "/fiscal/report";
    std::string Origin;  // empty: none
    std::string Key;     // empty: none
    bool Loopback = false;
    bool Upgrade = false;

    // The comma operator makes the assignment first and then yields the object itself, so calls
    // can be chained even on a temporary.
    TCall& Using(std::string method) { return Method = std::move(method), *this; }
    TCall& To(std::string path) { return Path = std::move(path), *this; }
    TCall& From(std::string origin) { return Origin = std::move(origin), *this; }
    TCall& WithKey(std::string key) { return Key = std::move(key), *this; }
    TCall& OnThisComputer() { return Loopback = true, *this; }
    TCall& AsWebSocket() { return Upgrade = true, *this; }
};

// The dispatcher is the real one, while the routes and the WebSocket handler only note in FReached
// that they were called. A test can thus tell a refusal from a request that got through.
class RemoteAccessTest : public ::testing::Test {
protected:
    RemoteAccessTest() {
        for (const char* path : {"/fiscal/report", "/purchase", "/kds/printers/test",
                                 "/display/show", "/sale/session", "/kds/sections"})
            FRoutes.Add(path, [this, path](const THttpRequest&, THttpResponse& resp) {
                // The path is a string literal captured as a pointer, which stays valid for the
                // whole run.
                FReached.push_back(path);
                SendJson(resp, 200, "{\"success\":true}");
            });
    }

    // The reply of the dispatcher made with these settings.
    THttpResponse Run(const TRemoteAccess& access, const TCall& c) {
        // A dispatcher for each call, since the access rules are passed to its constructor; the
        // route table is shared.
        TDispatcher dispatcher(
            FRoutes, [this](const std::string& line) { FLog.push_back(line); },
            [this](const THttpRequest&, THttpResponse& resp, TUpgradeContext*, const TLogFn&) {
                FReached.push_back("websocket");
                // Stands in for a completed WebSocket handshake: status 101, and true for handled.
                resp.Status = 101;
                return true;
            },
            nullptr, access);
        THttpRequest r;
        r.Method = c.Method;
        r.Document = c.Path;
        // No connection fills in this request, so every field the dispatcher reads is set by hand,
        // the lower-case path and the loopback flag included.
        r.PathLower = ToLowerAscii(c.Path);
        r.PeerIp = c.Loopback ? "127.0.0.1" : "192.168.1.20";
        r.PeerIsLoopback = c.Loopback;
        r.Headers["Host"] = "192.168.1.10:8080";
        if (!c.Origin.empty()) r.Headers["Origin"] = c.Origin;
        if (!c.Key.empty()) r.Headers["X-Api-Key"] = c.Key;
        if (c.Upgrade) r.Headers["Upgrade"] = "websocket";
        THttpResponse resp;
        dispatcher.HandleCommand(r, resp, nullptr);
        return resp;
    }

    static std::string Header(const THttpResponse& r, const std::string& name) {
        // Compares names exactly and gives an empty text for a missing header, so an expected ""
        // means the header is absent or empty.
        for (const auto& [n, v] : r.Headers)
            if (n == name) return v;
        return "";
    }

    TRouteTable FRoutes;
    std::vector<std::string> FLog;
    std::vector<std::string> FReached;
};

}  // namespace

TEST_F(RemoteAccessTest, OnlyListedOriginsAndTheHubsOwnPagesMayCall) {
    const TRemoteAccess listed("https://till.example, http://192.168.1.30:8080/", "");
    const std::string refused =
        R"({"success":false,"errorCode":403,"errorMessage":"Acces refuzat: paginile originii )";
    struct TCase {
        const char* Name;
        TCall Call;
        bool Refused;             // answered 403 for its origin
        std::string AllowOrigin;  // the header's value; empty: none
    };
    const TCase cases[] = {
        {"a foreign page", TCall().From("http://evil.example"), true, ""},
        {"a foreign page's pre-flight", TCall().Using("OPTIONS").From("http://evil.example"), true,
         ""},
        {"a page opened from a file", TCall().From("null"), true, ""},
        {"a listed origin", TCall().From("https://TILL.example"), false, "https://TILL.example"},
        {"a listed origin, written with a slash", TCall().From("http://192.168.1.30:8080"), false,
         "http://192.168.1.30:8080"},
        {"a listed origin's pre-flight", TCall().Using("OPTIONS").From("https://till.example"),
         false, "https://till.example"},
        {"the hub's own page", TCall().From("http://192.168.1.10:8080"), false,
         "http://192.168.1.10:8080"},
        {"the hub's address on another scheme", TCall().From("https://192.168.1.10:8080"), true,
         ""},
        {"a program of its own (no origin)", TCall(), false, ""},
        {"a foreign page's WebSocket",
         TCall().Using("GET").To("/ws/sale").From("http://evil.example").AsWebSocket(), true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FReached.clear();
        const THttpResponse r = Run(listed, c.Call);
        // rfind from position 0 compares only the beginning; the rest of the message names the
        // refused origin.
        EXPECT_EQ(r.Body.rfind(refused, 0) == 0, c.Refused) << r.Body;
        // A pre-flight is answered by the dispatcher alone.
        EXPECT_EQ(!FReached.empty(), !c.Refused && c.Call.Method != "OPTIONS");
        if (c.Refused) {
            EXPECT_EQ(r.Status, 403);
            EXPECT_TRUE(r.Headers.empty()) << "no cross-origin header on a refusal";
        } else {
            // A caller without an origin gets no Allow-Origin header, but the list of methods is
            // sent all the same.
            EXPECT_EQ(Header(r, "Access-Control-Allow-Origin"), c.AllowOrigin);
            EXPECT_EQ(Header(r, "Access-Control-Allow-Methods"), "POST, GET, OPTIONS");
        }
    }
    // Every origin by default, as "*" says; the WebSocket as well.
    for (const TRemoteAccess& any : {TRemoteAccess(), TRemoteAccess("*", "")}) {
        FReached.clear();
        const THttpResponse r = Run(any, TCall().From("http://evil.example"));
        EXPECT_EQ(r.Status, 200);
        // With every origin allowed the reply says "*" and does not repeat the caller's origin.
        // The key header is missing from the allowed ones because no key is set.
        EXPECT_EQ(Header(r, "Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(Header(r, "Access-Control-Allow-Headers"), "Content-Type, X-Sale-Token");
        Run(any, TCall().Using("GET").To("/ws/sale").From("http://evil.example").AsWebSocket());
        EXPECT_EQ(FReached, (std::vector<std::string>{"/fiscal/report", "websocket"}));
    }
    // An empty list: only the hub's own pages.
    EXPECT_EQ(Run(TRemoteAccess("", ""), TCall().From("https://till.example")).Status, 403);
    // An empty list is not the same as none given: the default constructor allows every origin,
    // while "" leaves only pages whose origin matches the Host header.
    EXPECT_EQ(Run(TRemoteAccess("", ""), TCall().From("http://192.168.1.10:8080")).Status, 200);
}

TEST_F(RemoteAccessTest, DeviceRoutesWantTheKeyFromCallersElsewhere) {
    const TRemoteAccess keyed("*", "s3cret-key");
    const std::string refused =
        R"({"success":false,"errorCode":403,"errorMessage":"Acces refuzat: din retea, aceasta )"
        R"(operatie cere cheia API (antetul X-Api-Key)."})";
    struct TCase {
        const char* Name;
        TCall Call;
        bool Reached;
    };
    // The key is wanted on a device route from another computer, and also from a foreign page on
    // this one, since a browser here would otherwise carry that page's calls past the rule. The
    // key must match in full: a changed last letter or only the first part is refused. The kitchen
    // routes differ among themselves: the test print wants the key, the sections do not.
    const TCase cases[] = {
        {"the fiscal printer without the key", TCall().To("/fiscal/report"), false},
        {"the card terminal without the key", TCall().To("/purchase"), false},
        {"the kitchen's test print without the key", TCall().To("/kds/printers/test"), false},
        {"the display with a wrong key", TCall().To("/display/show").WithKey("s3cret-kez"), false},
        {"a key's first part", TCall().To("/display/show").WithKey("s3cret"), false},
        {"the fiscal printer with the key", TCall().To("/fiscal/report").WithKey("s3cret-key"),
         true},
        {"this computer without the key", TCall().To("/fiscal/report").OnThisComputer(), true},
        {"a foreign page on this computer",
         TCall().To("/fiscal/report").From("http://evil.example").OnThisComputer(), false},
        {"a route of no device", TCall().To("/sale/session"), true},
        {"the kitchen's sections", TCall().To("/kds/sections"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FReached.clear();
        const THttpResponse r = Run(keyed, c.Call);
        // A refused call must not reach its route at all; a 403 sent after the device had acted
        // would come too late.
        EXPECT_EQ(!FReached.empty(), c.Reached);
        if (!c.Reached) {
            EXPECT_EQ(r.Status, 403);
            EXPECT_EQ(r.Body, refused);
        }
        // A page of an allowed origin may send the key.
        EXPECT_EQ(Header(r, "Access-Control-Allow-Headers"),
                  "Content-Type, X-Sale-Token, X-Api-Key");
    }
    // No key set: every caller reaches every route, as before.
    FReached.clear();
    // An empty key switches the rule off instead of demanding an empty header.
    EXPECT_EQ(Run(TRemoteAccess(), TCall().To("/fiscal/report")).Status, 200);
    EXPECT_EQ(FReached.size(), 1u);
}

// Runs the real service twice, first with the defaults and then with both settings in its INI
// file, to show that the settings travel from the file to the dispatcher and that the refusals
// come out over HTTP.
TEST(RemoteAccessService, TheSettingsHoldForEveryCallerOfTheRunningService) {
    using namespace kvtest;
    const auto call = [](const TServiceProcess& svc, const std::string& path,
                         const THeaderList& headers) {
        THttpCall c;
        c.Method = "POST";
        c.Path = path;
        // What a page posts without a pre-flight.
        c.Body = R"({"type":"Z"})";
        c.Headers = headers;
        // text/plain is one of the few content types a browser posts to another origin without
        // asking first; application/json would cause a pre-flight.
        c.Headers.push_back({"Content-Type", "text/plain"});
        return svc.Request(c);
    };
    const std::string originRefusal =
        "Acces refuzat: paginile originii \"http://evil.example\" nu pot apela acest server.";
    {
        // The defaults: any page, no key, as the hub always was.
        TServiceOptions opt;
        // The test can only call from this computer, so the service is told to treat such calls as
        // coming from elsewhere.
        opt.Env.push_back({"KESTROVA_LOOPBACK_IS_REMOTE", "1"});
        TServiceProcess svc(opt);
        ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
        const THttpReply r = call(svc, "/fiscal/report", {{"Origin", "http://evil.example"}});
        // What the fiscal route itself answers does not matter here: it is enough that a reply
        // came and that it is no access refusal.
        EXPECT_NE(r.Status, 0);
        EXPECT_EQ(r.Body.find("Acces refuzat"), std::string::npos) << r.Body;
        EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(svc.Stop(), 0) << svc.Diagnostics();
    }
    TServiceOptions opt;
    opt.Ini["Server"]["AllowedOrigins"] = "http://till.example";
    opt.Ini["Server"]["RemoteApiKey"] = "s3cret-key";
    opt.Env.push_back({"KESTROVA_LOOPBACK_IS_REMOTE", "1"});
    TServiceProcess svc(opt);
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    // This call lacks the key as well, yet the message is about the origin: the origin is judged
    // before the key.
    const THttpReply evil = call(svc, "/fiscal/report", {{"Origin", "http://evil.example"}});
    EXPECT_EQ(evil.Status, 403);
    EXPECT_EQ(evil.Json()["errorMessage"], originRefusal);
    EXPECT_FALSE(evil.HasHeader("Access-Control-Allow-Origin"));
    // The line may reach the log after the reply has arrived, so it is waited for.
    EXPECT_TRUE(svc.WaitLog("[Acces] Origine nepermisa (http://evil.example): POST /fiscal/report"))
        << svc.LogText();
    // Both conditions are met, so the request passes on to the route, whose own result is left
    // open as above.
    const THttpReply till = call(svc, "/fiscal/report",
                                 {{"Origin", "http://till.example"}, {"X-Api-Key", "s3cret-key"}});
    EXPECT_EQ(till.Body.find("Acces refuzat"), std::string::npos) << till.Body;
    EXPECT_EQ(till.Header("Access-Control-Allow-Origin"), "http://till.example");
    // The same page without the key is refused, so being on the list does not replace the key.
    const THttpReply keyless = call(svc, "/fiscal/report", {{"Origin", "http://till.example"}});
    EXPECT_EQ(keyless.Status, 403);
    EXPECT_EQ(keyless.Json()["errorMessage"],
              "Acces refuzat: din retea, aceasta operatie cere cheia API (antetul X-Api-Key).");
    // Logging out touches no device, so it works with neither origin nor key.
    EXPECT_EQ(call(svc, "/sale/logout", {}).Status, 200);
    EXPECT_EQ(svc.Stop(), 0) << svc.Diagnostics();
}
