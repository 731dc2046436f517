// The running service against clients that mean harm: many slow connections
// from one address, bodies trickled in, huge bodies meant to fill the log,
// pages of other sites driving the till's browser, bytes that are no UTF-8,
// and a TLS scan of every cipher suite.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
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
    EXPECT_NE(till.ReadUntil("}").find("HTTP/1.1 200"), std::string::npos);

    // 300 connections from one address, each stuck in the middle of its head.
    constexpr int kSlow = 300;
    std::vector<std::unique_ptr<TRawConnection>> slow;
    for (int i = 0; i < kSlow; ++i) {
        auto c = std::make_unique<TRawConnection>();
        ASSERT_TRUE(c->Connect(svc.Port(), "127.0.0.1")) << i;
        c->Send("GET /server/config HTTP/1.1\r\nHo");
        slow.push_back(std::move(c));
    }
    // Another till is answered at once, on a new connection.
    TRawConnection other;
    ASSERT_TRUE(other.Connect(svc.Port(), "127.0.0.3"));
    ASSERT_TRUE(other.Send(get));
    EXPECT_NE(other.ReadUntil("}").find("HTTP/1.1 200"), std::string::npos);

    // Every slow connection is closed: most at once (503), the admitted ones
    // when their head time ran out.
    int closed = 0;
    for (auto& c : slow)
        if (c->WaitClosed()) ++closed;
    EXPECT_EQ(closed, kSlow);

    // The kept till, idle since before the slow heads began and so for longer
    // than a head may take, is answered as well.
    ASSERT_TRUE(till.Send(get));
    EXPECT_NE(till.ReadUntil("}").find("HTTP/1.1 200"), std::string::npos);

    // A body trickled in is cut off once it falls behind the minimum rate,
    // long before its announced length could arrive.
    TRawConnection trickle;
    ASSERT_TRUE(trickle.Connect(svc.Port(), "127.0.0.4"));
    ASSERT_TRUE(
        trickle.Send("POST /server/config HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n{"));
    // A byte every 300 ms is the slow rate under test; the cut must come
    // before half the announced body did, whatever the machine's load.
    bool cut = false;
    for (int sent = 1; sent < 500 && !cut; ++sent) {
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
    ASSERT_TRUE(svc.WaitLog("GET /inainte"));
    const size_t before = svc.LogText().size();
    // Refused by the cash-register guard, but logged before it; just under
    // what the route takes.
    const std::string body =
        "{\"type\":\"X\",\"pad\":\"" + std::string((256u << 10) - 100, 'x') + "\"}";
    EXPECT_EQ(svc.Post("/fiscal/receipt", body).Status, 403);
    svc.Get("/dupa");
    ASSERT_TRUE(svc.WaitLog("GET /dupa"));
    const std::string log = svc.LogText();
    EXPECT_LT(log.size() - before, 8u * 1024);
    EXPECT_NE(log.find(std::to_string(body.size()) + " octeti"), std::string::npos);
    EXPECT_EQ(svc.Stop(), 0) << svc.Diagnostics();
}

TEST(HostileClients, ARefusedHeadStillReachesAClientThatIsSendingItsBody) {
    TServiceProcess svc;
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(svc.Port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A control byte in a header value: the head is refused before the body
    // is read, while the client is still sending it.
    const std::string body = "{\"a\":\"" + std::string(2u << 20, 'x') + "\"}";
    const std::string request =
        "POST /sale/clients/save HTTP/1.1\r\nHost: x\r\n"
        "X-Sale-Token: \x01nimic\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    EXPECT_EQ(sent, request.size()) << "the service reset the connection: " << std::strerror(errno);
    std::string reply;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        reply.append(buf, static_cast<size_t>(n));
    ::close(fd);
    EXPECT_EQ(reply.rfind("HTTP/1.1 400 ", 0), 0u) << reply;
    EXPECT_NE(reply.find("Cerere HTTP invalida."), std::string::npos) << reply;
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

namespace {

// One TLS handshake with the listener, offering only what the caller names.
// Security level 0 lets this client offer the weak suites a scanner tries.
struct TTlsProbe {
    bool Accepted = false;
    std::string Cipher;  // the suite the listener chose
};

TTlsProbe ProbeTls(int port, int version, const std::string& cipherList) {
    TTlsProbe probe;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                          SSL_CTX_free);
    if (!ctx) return probe;
    SSL_CTX_set_security_level(ctx.get(), 0);
    SSL_CTX_set_min_proto_version(ctx.get(), version);
    SSL_CTX_set_max_proto_version(ctx.get(), version);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    const bool set = version == TLS1_3_VERSION
                         ? SSL_CTX_set_ciphersuites(ctx.get(), cipherList.c_str()) == 1
                         : SSL_CTX_set_cipher_list(ctx.get(), cipherList.c_str()) == 1;
    if (!set) return probe;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return probe;
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
        if (ssl && SSL_set_fd(ssl.get(), fd) == 1 && SSL_connect(ssl.get()) == 1) {
            probe.Accepted = true;
            probe.Cipher = SSL_get_cipher_name(ssl.get());
            SSL_shutdown(ssl.get());
        }
    }
    ::close(fd);
    return probe;
}

}  // namespace

// The scan a TLS scanner makes: every suite this machine's OpenSSL knows is
// offered alone, on every protocol version it can speak.
TEST(HostileClients, TlsOffersOnlyForwardSecretAeadSuitesInTheServersOrder) {
    TServiceOptions opt;
    opt.Https = true;
    TServiceProcess svc(opt);
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();

    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> all(SSL_CTX_new(TLS_client_method()),
                                                          SSL_CTX_free);
    ASSERT_TRUE(all);
    SSL_CTX_set_security_level(all.get(), 0);
    ASSERT_EQ(SSL_CTX_set_cipher_list(all.get(), "ALL:COMPLEMENTOFALL:@SECLEVEL=0"), 1);
    STACK_OF(SSL_CIPHER)* suites = SSL_CTX_get_ciphers(all.get());
    ASSERT_NE(suites, nullptr);

    std::vector<std::string> accepted12;
    int tried = 0;
    for (int i = 0; i < sk_SSL_CIPHER_num(suites); ++i) {
        const SSL_CIPHER* c = sk_SSL_CIPHER_value(suites, i);
        const std::string name = SSL_CIPHER_get_name(c);
        const bool tls13 = std::string(SSL_CIPHER_get_version(c)) == "TLSv1.3";
        for (int version : {TLS1_VERSION, TLS1_1_VERSION, TLS1_2_VERSION, TLS1_3_VERSION}) {
            if ((version == TLS1_3_VERSION) != tls13) continue;
            SCOPED_TRACE(name + " version " + std::to_string(version));
            ++tried;
            const TTlsProbe probe = ProbeTls(svc.Port(), version, name);
            if (!probe.Accepted) continue;
            // The listener speaks TLS 1.2 only, with an ephemeral key exchange
            // and an AEAD cipher: no static-RSA key exchange, no CBC.
            EXPECT_EQ(version, TLS1_2_VERSION);
            EXPECT_TRUE(SSL_CIPHER_is_aead(c));
            EXPECT_EQ(SSL_CIPHER_get_kx_nid(c), NID_kx_ecdhe);
            if (version == TLS1_2_VERSION) accepted12.push_back(name);
        }
    }
    EXPECT_GT(tried, 50);
    ASSERT_GE(accepted12.size(), 2u);
    // The listener chooses by its own order: the client's order changes nothing.
    const std::string forward = accepted12.front() + ":" + accepted12.back();
    const std::string backward = accepted12.back() + ":" + accepted12.front();
    const TTlsProbe a = ProbeTls(svc.Port(), TLS1_2_VERSION, forward);
    const TTlsProbe b = ProbeTls(svc.Port(), TLS1_2_VERSION, backward);
    ASSERT_TRUE(a.Accepted && b.Accepted);
    EXPECT_EQ(a.Cipher, b.Cipher);
    EXPECT_EQ(svc.Stop(), 0) << svc.Diagnostics();
}
