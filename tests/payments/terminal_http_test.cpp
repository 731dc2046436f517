// The request routine of the network terminals against a scripted peer:
// what goes out byte for byte, what comes back, and every way a request can
// fail; the terminals' date and time; path segments.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "payments/TerminalHttp.h"
#include "platform/Timeouts.h"
#include "support/FakeHttpPeer.h"
#include "support/ServiceProcess.h"

using namespace kv;
using kvtest::TFakeHttpPeer;
using kvtest::TFakeHttpReply;

namespace {

class TerminalHttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Waits a loaded machine always meets; a test about a slow or
        // silent terminal shortens its own.
        SetTimeoutForTests("card.http.connect", 5000);
        SetTimeoutForTests("card.http.transfer", 5000);
    }
    void TearDown() override { ClearTimeoutsForTests(); }

    TTerminalHttpRequest Get(const std::string& path) {
        TTerminalHttpRequest rq;
        rq.Host = "127.0.0.1";
        rq.Port = static_cast<std::uint16_t>(Peer.Port());
        rq.Verb = "GET";
        rq.Path = path;
        rq.UserAgent = "Agent/1.0";
        rq.HeaderBlock = "X-API-Key: k1\r\n";
        return rq;
    }

    TFakeHttpPeer Peer;
    TTerminalHttp Http;
};

TEST_F(TerminalHttpTest, SendsOnlyWhatTheAdapterGives) {
    Peer.Script("POST", "/payment/purchase", {TFakeHttpPeer::Json(200, "{}")});
    Peer.Script("GET", "/terminal/info", {TFakeHttpPeer::Json(200, "{}")});
    Peer.Script("DELETE", "/sessions/x", {TFakeHttpPeer::Json(204, "")});

    TTerminalHttpRequest post = Get("/payment/purchase");
    post.Verb = "POST";
    post.HeaderBlock = "Content-Type: application/json\r\nX-API-Key: k1\r\n";
    post.HasBody = true;
    post.Body = "{\"amount\":1234,\"n\":\"\xC8\x9B\"}";  // UTF-8 bytes go out unchanged
    EXPECT_EQ(Http.Send(post).Status, 200);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(Peer.Port()) + "\r\n";
    auto posts = Peer.Requests("POST", "/payment/purchase");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].RawHead, "POST /payment/purchase HTTP/1.1\r\n" + host +
                                    "User-Agent: Agent/1.0\r\nContent-Type: application/json\r\n"
                                    "X-API-Key: k1\r\nContent-Length: " +
                                    std::to_string(post.Body.size()) + "\r\n");
    EXPECT_EQ(posts[0].Body, post.Body);

    EXPECT_EQ(Http.Send(Get("/terminal/info")).Status, 200);
    auto gets = Peer.Requests("GET", "/terminal/info");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].RawHead, "GET /terminal/info HTTP/1.1\r\n" + host +
                                   "User-Agent: Agent/1.0\r\nX-API-Key: k1\r\n");

    TTerminalHttpRequest del = Get("/sessions/x");
    del.Verb = "DELETE";
    EXPECT_EQ(Http.Send(del).Status, 204);
    auto dels = Peer.Requests("DELETE", "/sessions/x");
    ASSERT_EQ(dels.size(), 1u);
    EXPECT_FALSE(dels[0].HasHeader("Content-Length"));
    EXPECT_TRUE(dels[0].Body.empty());
}

TEST_F(TerminalHttpTest, RepliesAndFailures) {
    SetTimeoutForTests("card.http.connect", 200);
    SetTimeoutForTests("card.http.transfer", 300);
    TFakeHttpReply cut = TFakeHttpPeer::Json(200, R"({"status":"APPROVED","rrn":"1"})");
    cut.CutBodyAfter = 10;
    TFakeHttpReply silent;
    silent.NoAnswer = true;
    TFakeHttpReply slow = TFakeHttpPeer::Json(200, "{}");
    slow.DelayMs = 1500;
    Peer.Script("GET", "/error", {TFakeHttpPeer::Json(500, R"({"error":"busy"})")});
    Peer.Script("GET", "/cut", {cut});
    Peer.Script("GET", "/silent", {silent});
    Peer.Script("GET", "/slow", {slow});
    Peer.Script("GET", "/zero", {TFakeHttpPeer::Json(200, std::string("a\0b", 3))});

    const struct {
        const char* Path;
        int Status;
        std::string Reply;
    } cases[] = {
        {"/error", 500, R"({"error":"busy"})"},  // any status is returned with its body
        {"/cut", 200, R"({"status":)"},          // what came of a body cut short
        {"/zero", 200, std::string("a\0b", 3)},  // a zero byte cuts nothing
        {"/nothing", 404, R"({"error":"none"})"},
        {"/silent", -1, ""},  // no answer within the wait
        {"/slow", -1, ""},    // last: the peer stays busy with it for a while
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        TTerminalHttpReply r = Http.Send(Get(c.Path));
        EXPECT_EQ(r.Status, c.Status) << c.Path;
        EXPECT_EQ(r.Reply, c.Reply) << c.Path;
        // Far below the default waits of a minute: the short ones set here ruled.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << c.Path;
    }

    // Nobody listening.
    TTerminalHttpRequest refused = Get("/terminal/info");
    refused.Port = static_cast<std::uint16_t>(kvtest::FreePort());
    TTerminalHttpReply r = Http.Send(refused);
    EXPECT_EQ(r.Status, -1);
    EXPECT_EQ(r.Transport.Stage, THttpStage::Connect);
}

TEST_F(TerminalHttpTest, AbortEndsTheRequestInFlight) {
    // The wait is ten minutes here, so returning at all within a few shows it
    // was not waited out: no bound races the machine.
    SetTimeoutForTests("card.http.transfer", 600000);
    TFakeHttpReply silent;
    silent.NoAnswer = true;
    Peer.Script("GET", "/silent", {silent});
    std::thread aborter([this] {
        Peer.WaitCount("GET", "/silent", 1);
        Http.Abort();
    });
    const auto start = std::chrono::steady_clock::now();
    TTerminalHttpReply r = Http.Send(Get("/silent"));
    aborter.join();
    EXPECT_EQ(r.Status, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(5));
}

TEST(TerminalDateTime, IsoForms) {
    using namespace std::chrono;
    const TTimePoint base = sys_days{year{2026} / 3 / 14} + hours{9} + minutes{26} + seconds{53};
    const struct {
        const char* Text;
        bool Ok;
        milliseconds Offset;
    } cases[] = {
        {"2026-03-14T09:26:53Z", true, 0ms},
        {"2026-03-14T09:26:53", true, 0ms},
        {"2026-03-14T11:26:53+02:00", true, 0ms},
        {"2026-03-14T07:26:53-0200", true, 0ms},
        {"2026-03-14T09:26:53.250Z", true, 250ms},
        {"2026-03-14 09:26:53", true, 0ms},
        {"14.03.2026 09:26", false, 0ms},
        {"2026-02-30T09:26:53Z", false, 0ms},
        {"2026-03-14T09:26:53 garbage", false, 0ms},
        {"", false, 0ms},
    };
    for (const auto& c : cases) {
        TTimePoint t{};
        EXPECT_EQ(ParseIsoDateTime(c.Text, t), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_EQ(t, base + c.Offset) << c.Text;
        }
    }
}

TEST(TerminalHttpPath, SegmentsKeepPlainIdentifiers) {
    EXPECT_EQ(PathSegment("600112345678"), "600112345678");
    EXPECT_EQ(PathSegment("S-1_a.b~c"), "S-1_a.b~c");
    EXPECT_EQ(PathSegment("1/../eod?x=\"y\" #"), "1%2F..%2Feod%3Fx%3D%22y%22%20%23");
    EXPECT_EQ(PathSegment(".."), "%2E%2E");
}

TEST(TerminalHttpHeaders, BlockLinesInOrder) {
    const THttpHeaders h =
        ParseHeaderBlock("Content-Type: application/json\r\nAuthorization: Bearer abc\r\n");
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
    EXPECT_EQ(h[1], (std::pair<std::string, std::string>{"Authorization", "Bearer abc"}));
    EXPECT_TRUE(ParseHeaderBlock("").empty());
}

}  // namespace
