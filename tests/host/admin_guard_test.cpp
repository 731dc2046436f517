// Who may change the server: the loopback peer, or a request that the
// installed administrator check accepts; and the restart route's refusal to
// promise a restart it cannot make.
#include <gtest/gtest.h>

#include "host/AdminGuard.h"
#include "host/KestrovaServer.h"
#include "host/ServerRoutes.h"

using namespace kv;

TEST(AdminGuard, LoopbackOrAcceptedSessionOnly) {
    struct TCase {
        const char* Name;
        bool Loopback;
        int Check;  // -1: none installed, 0: refuses, 1: accepts
        bool Allowed;
    };
    const TCase cases[] = {
        {"loopback, no check", true, -1, true},     {"remote, no check", false, -1, false},
        {"remote, check refuses", false, 0, false}, {"remote, check accepts", false, 1, true},
        {"loopback, check refuses", true, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Check < 0)
            SetAdminSessionCheck(nullptr);
        else
            SetAdminSessionCheck([&c](const THttpRequest& r) {
                return c.Check == 1 && r.Header("X-Sale-Token") == "t";
            });
        THttpRequest req;
        req.PeerIsLoopback = c.Loopback;
        req.Headers["X-Sale-Token"] = "t";
        THttpResponse resp;
        EXPECT_EQ(RequireAdminOrLoopback(req, resp), c.Allowed);
        if (!c.Allowed) {
            EXPECT_EQ(resp.Status, 403);
            EXPECT_NE(resp.Body.find("\"success\":false,\"errorCode\":403"), std::string::npos);
        }
    }
    SetAdminSessionCheck(nullptr);
}

TEST(ServerRestartRoute, OutsideAServiceRunItAnswers500InsteadOfAFalseSuccess) {
    TKestrovaServer server;
    RegisterServerRoutes(server.Routes(), server);
    THttpRequest req;
    req.Method = "POST";
    req.PathLower = req.Document = "/server/restart";
    req.PeerIsLoopback = true;
    THttpResponse resp;
    (*server.Routes().Find("/server/restart"))(req, resp);
    EXPECT_EQ(resp.Status, 500);
    EXPECT_NE(resp.Body.find("\"success\":false"), std::string::npos);
    EXPECT_FALSE(resp.AfterSend);
}
