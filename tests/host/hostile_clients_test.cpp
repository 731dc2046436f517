// The running service against clients that mean harm: many slow connections
// from one address, bodies trickled in, huge bodies meant to fill the log,
// pages of other sites driving the till's browser, bytes that are no UTF-8,
// and a TLS scanner.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/JsonReply.h"
#include "support/ServiceProcess.h"

using namespace kvtest;

TEST(HostileClients, SlowConnectionsFromOneAddressLeaveTheOtherTillsServed) {
    TServiceOptions opt;
    // Heads and the grace of a body are cut to 1.5 s here (10 s by default).
    opt.Env.push_back({"KESTROVA_TIMEOUTS", "http.header=1500,http.body.grace=1500"});
    TServiceProcess svc(opt);
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();

    // A till that keeps its connection open between requests, idle for
    // longer than a head may take.
    TRawConnection till;
    ASSERT_TRUE(till.Connect(svc.Port(), "127.0.0.2"));
    const std::string get = "GET /server/config HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_TRUE(till.Send(get));
    EXPECT_NE(till.ReadUntil("}", 5000).find("HTTP/1.1 200"), std::string::npos);

    // 300 connections from one address, each stuck in the middle of its head.
    constexpr int kSlow = 300;
    std::vector<std::unique_ptr<TRawConnection>> slow;
    for (int i = 0; i < kSlow; ++i) {
        auto c = std::make_unique<TRawConnection>();
        ASSERT_TRUE(c->Connect(svc.Port(), "127.0.0.1")) << i;
        c->Send("GET /server/config HTTP/1.1\r\nHo");
        slow.push_back(std::move(c));
    }
    // Another till is answered at once, on a new connection and on the kept one.
    TRawConnection other;
    ASSERT_TRUE(other.Connect(svc.Port(), "127.0.0.3"));
    ASSERT_TRUE(other.Send(get));
    EXPECT_NE(other.ReadUntil("}", 3000).find("HTTP/1.1 200"), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    ASSERT_TRUE(till.Send(get));
    EXPECT_NE(till.ReadUntil("}", 3000).find("HTTP/1.1 200"), std::string::npos);

    // Every slow connection is closed: most at once (503), the admitted ones
    // when their head time ran out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int closed = 0;
    for (auto& c : slow) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (c->WaitClosed(static_cast<int>(std::max<long long>(left, 1)))) ++closed;
    }
    EXPECT_EQ(closed, kSlow);

    // A body trickled in is cut off once it falls behind the minimum rate,
    // long before its announced length could arrive.
    TRawConnection trickle;
    ASSERT_TRUE(trickle.Connect(svc.Port(), "127.0.0.4"));
    ASSERT_TRUE(
        trickle.Send("POST /server/config HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n{"));
    bool cut = false;
    for (int i = 0; i < 40 && !cut; ++i) {
        if (!trickle.Send(" ")) break;
        cut = trickle.WaitClosed(300);
    }
    EXPECT_TRUE(cut || !trickle.Send(" "));
    EXPECT_EQ(svc.Get("/server/config").Status, 200);
    EXPECT_EQ(svc.Stop(), 0) << svc.Diagnostics();
}

TEST(HostileClients, HugeBodiesAddOnlyShortLinesToTheLog) {
    TServiceProcess svc;
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    svc.Get("/inainte");
    ASSERT_TRUE(svc.WaitLog("GET /inainte", 5000));
    const size_t before = svc.LogText().size();
    // Refused by the cash-register guard, but logged before it.
    const std::string body = "{\"type\":\"X\",\"pad\":\"" + std::string(20u << 20, 'x') + "\"}";
    EXPECT_EQ(svc.Post("/fiscal/report", body).Status, 403);
    svc.Get("/dupa");
    ASSERT_TRUE(svc.WaitLog("GET /dupa", 5000));
    const std::string log = svc.LogText();
    EXPECT_LT(log.size() - before, 8u * 1024);
    EXPECT_NE(log.find(std::to_string(body.size()) + " octeti"), std::string::npos);
    EXPECT_EQ(svc.Stop(), 0) << svc.Diagnostics();
}

TEST(HostileClients, PagesOfOtherSitesCannotReconfigureTheHubFromTheTill) {
    TServiceProcess svc;
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    const std::string own = "http://127.0.0.1:" + std::to_string(svc.Port());
    struct TCase {
        const char* Path;
        std::string Origin;  // empty: no header
        int Status;
    };
    const TCase cases[] = {
        {"/server/config", "http://evil.example", 403},
        {"/server/config", "http://localhost:1", 403},
        {"/server/config", "null", 403},
        {"/fiscal/queue", "http://evil.example", 403},
        {"/server/restart", "http://evil.example", 403},
        {"/server/config", "", 200},
        {"/server/config", own, 200},
        {"/server/config", "http://localhost:" + std::to_string(svc.Port()), 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Path) + " from " + c.Origin);
        THttpCall call;
        call.Method = "POST";
        call.Path = c.Path;
        call.Body = R"({"FiscalWaitTimeoutSec":15,"action":"count"})";
        if (!c.Origin.empty()) call.Headers.push_back({"Origin", c.Origin});
        const THttpReply r = svc.Request(call);
        EXPECT_EQ(r.Status, c.Status) << r.Body;
        // Ordinary routes keep their cross-origin headers.
        EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
    }
    EXPECT_EQ(svc.Stop(), 0) << svc.Diagnostics();
}

TEST(HostileClients, BytesThatAreNoUtf8ComeBackAsReplacementCharacters) {
    TServiceProcess svc;
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    for (const char* path : {"/%ff", "/%c3%28x", "/fiscal/receipt/status/%ed%a0%80"}) {
        SCOPED_TRACE(path);
        const THttpReply r = svc.Get(path);
        EXPECT_EQ(r.Status, 404);
        EXPECT_TRUE(kv::ValidUtf8(r.Body) == r.Body) << r.Body;
        EXPECT_FALSE(r.Json().is_discarded()) << r.Body;
    }
    EXPECT_EQ(svc.Get("/%ff").Json()["errorMessage"], "Endpoint necunoscut: /\xEF\xBF\xBD");
    EXPECT_EQ(svc.Stop(), 0) << svc.Diagnostics();
}

TEST(HostileClients, TlsOffersOnlyForwardSecretAeadSuitesInTheServersOrder) {
    if (::access("/usr/bin/testssl", X_OK) != 0) GTEST_SKIP() << "testssl.sh is not installed";
    TServiceOptions opt;
    opt.Https = true;
    TServiceProcess svc(opt);
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    const std::string json = svc.Home() + "/testssl.json";
    // Every cipher suite the listener offers (-e), and whose order counts (-P).
    const std::string cmd =
        "testssl --quiet --color 0 --warnings off --ssl-native -e -P "
        "--jsonfile '" +
        json + "' 127.0.0.1:" + std::to_string(svc.Port()) + " > '" + svc.Home() +
        "/testssl.out' 2>&1";
    ASSERT_NE(std::system(cmd.c_str()), -1);
    std::FILE* f = std::fopen(json.c_str(), "rb");
    ASSERT_NE(f, nullptr) << cmd;
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    const auto findings = nlohmann::json::parse(text, nullptr, false);
    ASSERT_TRUE(findings.is_array()) << text;
    int offered = 0;
    std::string order;
    for (const auto& e : findings) {
        const std::string id = e.value("id", ""), finding = e.value("finding", "");
        if (id == "cipher_order") order = finding;
        if (id.rfind("cipher_x", 0) != 0) continue;
        ++offered;
        // An ephemeral elliptic-curve key exchange and an AEAD cipher: no
        // static-RSA key exchange, no CBC.
        EXPECT_NE(finding.find(" ECDH "), std::string::npos) << finding;
        EXPECT_TRUE(finding.find("AESGCM") != std::string::npos ||
                    finding.find("CHACHA20") != std::string::npos)
            << finding;
        EXPECT_EQ(finding.find("CBC"), std::string::npos) << finding;
    }
    EXPECT_GT(offered, 0) << text;
    EXPECT_EQ(order, "server") << text;
    EXPECT_EQ(svc.Stop(), 0) << svc.Diagnostics();
}
