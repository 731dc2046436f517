// Who may change the server: the loopback peer, or a request that the
// administrator check handed to the guard accepts; and the restart route's refusal to
// promise a restart it cannot make.
#include <gtest/gtest.h>

#include "host/AdminGuard.h"
#include "host/KestrovaServer.h"
#include "host/ServerRoutes.h"
#include "host/ServiceHost.h"

using namespace kv;

// Drives the guard through the combinations of peer and session check. No row sends an Origin
// header, which the origin table further down counts as own, so a loopback row is allowed even
// when its check refuses.
TEST(AdminGuard, LoopbackOrAcceptedSessionOnly) {
    struct TCase {
        const char* Name;
        bool Loopback;
        int Check;  // -1: none given, 0: refuses, 1: accepts
        bool Allowed;
    };
    const TCase cases[] = {
        {"loopback, no check", true, -1, true},     {"remote, no check", false, -1, false},
        {"remote, check refuses", false, 0, false}, {"remote, check accepts", false, 1, true},
        {"loopback, check refuses", true, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TAdminSessionCheck check;
        // With -1 the check stays empty, and the guard must then refuse a remote peer by itself.
        if (c.Check >= 0)
            check = [&c](const THttpRequest& r) {
                // Accepts only if the guard passes on the request it was given. The token is sent
                // in every row, so a refusal with Check 0 comes from the check and not from a
                // missing header.
                return c.Check == 1 && r.Header("X-Sale-Token") == "t";
            };
        THttpRequest req;
        req.PeerIsLoopback = c.Loopback;
        req.Headers["X-Sale-Token"] = "t";
        THttpResponse resp;
        EXPECT_EQ(RequireAdminOrLoopback(req, resp, check), c.Allowed);
        if (!c.Allowed) {
            EXPECT_EQ(resp.Status, 403);
            EXPECT_NE(resp.Body.find("\"success\":false,\"errorCode\":403"), std::string::npos);
        }
    }
}

TEST(ServerRestartRoute, OutsideAServiceRunItAnswers500InsteadOfAFalseSuccess) {
    TServiceRun run;  // built, never run
    TKestrovaServer server;
    RegisterServerRoutes(server.Routes(), server, run, nullptr);
    THttpRequest req;
    req.Method = "POST";
    req.PathLower = req.Document = "/server/restart";
    // A loopback peer without an Origin passes the guard, so a 403 cannot take the place of the
    // 500 expected here.
    req.PeerIsLoopback = true;
    THttpResponse resp;
    (*server.Routes().Find("/server/restart"))(req, resp);
    EXPECT_EQ(resp.Status, 500);
    EXPECT_NE(resp.Body.find("\"success\":false"), std::string::npos);
    // The failed request must also leave no work to run after the reply is sent.
    EXPECT_FALSE(resp.AfterSend);
}

TEST(AdminGuard, ALoopbackPeerCountsOnlyForTheHubsOwnOrigin) {
    struct TCase {
        const char* Origin;  // nullptr: no header
        const char* Host;
        bool Secure;
        bool Own;
    };
    const TCase cases[] = {
        {nullptr, "localhost:8080", false, true},
        {"http://localhost:8080", "localhost:8080", false, true},
        {"http://127.0.0.1:8080", "localhost:8080", false, true},
        {"http://127.3.2.1:8080", "127.0.0.1:8080", false, true},
        {"HTTP://LOCALHOST:8080", "localhost:8080", false, true},
        {"http://[::1]:8080", "[::1]:8080", false, true},
        {"https://localhost:8443", "localhost:8443", true, true},
        {"http://localhost", "localhost", false, true},
        {"https://localhost", "localhost:443", true, true},
        {"http://evil.example", "localhost:8080", false, false},
        {"http://evil.example:8080", "evil.example:8080", false, false},  // rebound name
        {"http://localhost:3000", "localhost:8080", false, false},        // another local site
        {"https://localhost:8080", "localhost:8080", false, false},       // another scheme
        {"http://localhost:8080", "localhost:8080", true, false},
        {"null", "localhost:8080", false, false},
        {"http://127.0.0.1.evil.example:8080", "localhost:8080", false, false},
        {"http://127.0.0.256:8080", "localhost:8080", false, false},
        {"http://localhost:8080", "", false, false},
        {"", "localhost:8080", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Origin ? c.Origin : "(none)") + " -> " + c.Host);
        THttpRequest req;
        req.Method = "POST";
        req.PeerIsLoopback = true;
        req.Secure = c.Secure;
        // A null Origin leaves the header out and counts as own; an empty one is sent as an empty
        // header and is refused.
        if (c.Origin) req.Headers["Origin"] = c.Origin;
        if (*c.Host) req.Headers["Host"] = c.Host;
        EXPECT_EQ(IsOwnOrigin(req), c.Own);
        THttpResponse resp;
        // Without a check only the loopback rule can admit the request, so the guard's answer must
        // equal IsOwnOrigin.
        EXPECT_EQ(RequireAdminOrLoopback(req, resp, nullptr), c.Own);
        if (!c.Own) {
            EXPECT_EQ(resp.Status, 403);
        }
    }
    // A foreign page still gets through with an administrator's session.
    const TAdminSessionCheck check = [](const THttpRequest& r) {
        return r.Header("X-Sale-Token") == "t";
    };
    THttpRequest req;
    // The foreign Origin cancels the loopback right, which leaves the session check as the only
    // way in.
    req.PeerIsLoopback = true;
    req.Headers["Origin"] = "http://evil.example";
    req.Headers["Host"] = "localhost:8080";
    req.Headers["X-Sale-Token"] = "t";
    THttpResponse resp;
    EXPECT_TRUE(RequireAdminOrLoopback(req, resp, check));
}
