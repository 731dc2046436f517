// The HTTP layer of the real service: unknown paths, pre-flight, HEAD,
// keep-alive and the bounds that protect the service (body size, number of
// connections, silent clients).
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "support/ServiceProcess.h"

using namespace kvtest;

namespace {

void ExpectCors(const THttpReply& r) {
    EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(r.Header("Access-Control-Allow-Methods"), "POST, GET, OPTIONS");
    EXPECT_EQ(r.Header("Access-Control-Allow-Headers"), "Content-Type, X-Sale-Token");
}

// Retries a GET until the service answers it (connection slots free up as
// the service notices closed connections).
THttpReply GetWhenAnswered(const TServiceProcess& svc, const std::string& path, int timeoutMs) {
    auto start = std::chrono::steady_clock::now();
    THttpReply r;
    do {
        THttpCall call;
        call.Path = path;
        call.TimeoutMs = 5000;
        r = svc.Request(call);
        if (r.Status != 0 && r.Status != 503) return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(timeoutMs));
    return r;
}

class ServerHttp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TServiceOptions opt;
        // A silent client is dropped after 1.5 s here (30 s by default).
        opt.Env.push_back({"KESTROVA_TIMEOUTS", "http.header=1500"});
        Svc = std::make_unique<TServiceProcess>(opt);
        ASSERT_TRUE(Svc->Start()) << Svc->Diagnostics();
    }
    static void TearDownTestSuite() {
        if (Svc) {
            EXPECT_EQ(Svc->Stop(), 0) << Svc->Diagnostics();
        }
        Svc.reset();
    }
    static std::unique_ptr<TServiceProcess> Svc;
};
std::unique_ptr<TServiceProcess> ServerHttp::Svc;

}  // namespace

TEST_F(ServerHttp, UnknownPathIsJson404WithCorsAndTheDocumentAsSent) {
    for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
        SCOPED_TRACE(method);
        THttpCall call;
        call.Method = method;
        call.Path = "/Foo/Bar?x=1";
        auto r = Svc->Request(call);
        EXPECT_EQ(r.Status, 404);
        EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
        ExpectCors(r);
        auto j = r.Json();
        EXPECT_EQ(j["success"], false);
        EXPECT_EQ(j["errorCode"], 404);
        EXPECT_EQ(j["errorMessage"], "Endpoint necunoscut: /Foo/Bar");
    }
    // Routes match whatever the letter case, but not with a trailing slash.
    EXPECT_EQ(Svc->Get("/SERVER/Config").Status, 200);
    EXPECT_EQ(Svc->Get("/server/config/").Status, 404);
    EXPECT_TRUE(Svc->WaitLog("GET /Foo/Bar [127.0.0.1]")) << Svc->LogText();
}

TEST_F(ServerHttp, OptionsAnswersAnyPathWithCorsAndNoBodyAndNoLogLine) {
    for (const char* path : {"/nu-exista/options", "/server/config"}) {
        SCOPED_TRACE(path);
        THttpCall call;
        call.Method = "OPTIONS";
        call.Path = path;
        auto r = Svc->Request(call);
        EXPECT_EQ(r.Status, 200);
        EXPECT_EQ(r.Body, "");
        ExpectCors(r);
    }
    // A GET after the OPTIONS is logged; the OPTIONS before it never is.
    Svc->Get("/dupa-options");
    ASSERT_TRUE(Svc->WaitLog("GET /dupa-options"));
    EXPECT_EQ(Svc->LogText().find("/nu-exista/options"), std::string::npos);
}

TEST_F(ServerHttp, HeadSendsTheHeadersOfGetWithoutBody) {
    TRawConnection c;
    ASSERT_TRUE(c.Connect(Svc->Port()));
    ASSERT_TRUE(
        c.Send("HEAD /nimic HTTP/1.1\r\nHost: x\r\n\r\nGET /nimic HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Both replies arrive on the one keep-alive connection; the first has no body.
    std::string text = c.ReadUntil("}");
    auto first = text.find("HTTP/1.1 404");
    auto second = text.find("HTTP/1.1 404", first + 1);
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    std::string head = text.substr(first, second - first);
    const std::string body =
        R"({"success":false,"errorCode":404,"errorMessage":"Endpoint necunoscut: /nimic"})";
    EXPECT_NE(head.find("Content-Length: " + std::to_string(body.size())), std::string::npos)
        << head;
    EXPECT_EQ(head.find("Endpoint necunoscut"), std::string::npos) << head;
    EXPECT_NE(text.find(body, second), std::string::npos) << text;
}

TEST_F(ServerHttp, BodyAboveTheRoutesLimitIs413) {
    THttpCall call;
    call.Method = "POST";
    call.Path = "/server/config";
    call.Body.assign(65u * 1024 * 1024, 'x');
    auto r = Svc->Request(call);
    EXPECT_EQ(r.Status, 413) << r.Error;
    call.Body.assign(64 * 1024 + 1, 'x');
    EXPECT_EQ(Svc->Request(call).Status, 413);
    // Just under the bound goes through to the handler (which finds no JSON in it).
    call.Body.assign(64 * 1024, 'x');
    EXPECT_EQ(Svc->Request(call).Status, 400);
    EXPECT_EQ(Svc->Get("/server/config").Status, 200);
}

TEST_F(ServerHttp, SilentClientIsDropped) {
    TRawConnection c;
    ASSERT_TRUE(c.Connect(Svc->Port()));
    ASSERT_TRUE(c.Send("GET /nimic HTTP/1.1\r\nHo"));  // never finishes the head
    EXPECT_TRUE(c.WaitClosed());
}

// Sockets that have received a 503 reply, waiting until `want` of them did.
int CountRefused(std::vector<std::unique_ptr<TRawConnection>>& conns, int want, int timeoutMs) {
    std::vector<std::string> got(conns.size());
    std::vector<bool> done(conns.size(), false);
    int refused = 0;
    auto start = std::chrono::steady_clock::now();
    while (refused < want &&
           std::chrono::steady_clock::now() - start < std::chrono::milliseconds(timeoutMs)) {
        std::vector<pollfd> fds;
        for (auto& c : conns) fds.push_back({c->Fd(), POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 200) <= 0) continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (done[i] || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            got[i] += conns[i]->ReadUntil("", 50);
            if (got[i].find("HTTP/1.1 503") != std::string::npos) {
                done[i] = true;
                ++refused;
            }
        }
    }
    return refused;
}

TEST(ServerConnections, ConnectionsAbove256AreRefusedAndTheServiceKeepsAnswering) {
    TServiceOptions opt;
    // All from one address: the limit per peer is raised so the overall one shows.
    opt.Ini["Server"]["MaxConnectionsPerPeer"] = "1000";
    TServiceProcess svc(opt);
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    constexpr int kTotal = 300;
    std::vector<std::unique_ptr<TRawConnection>> conns;
    for (int i = 0; i < kTotal; ++i) {
        auto c = std::make_unique<TRawConnection>();
        ASSERT_TRUE(c->Connect(svc.Port())) << i;
        conns.push_back(std::move(c));
    }
    EXPECT_EQ(CountRefused(conns, kTotal - 256, 30000), kTotal - 256);
    // The first connection holds a thread and is served as usual.
    ASSERT_TRUE(conns[0]->Send("GET /nimic HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_NE(conns[0]->ReadUntil("}").find("HTTP/1.1 404"), std::string::npos);
    conns.clear();
    EXPECT_EQ(GetWhenAnswered(svc, "/server/config", 30000).Status, 200);
    EXPECT_EQ(svc.Stop(), 0) << svc.Diagnostics();
}
