// The line to a network terminal against a scripted HTTP peer: the header
// lines each verb carries, the body only when given, whether a request may
// have reached the terminal, and a stop that ends only the link's own
// routine.
#include <gtest/gtest.h>

#include <string>

#include "payments/TerminalHttpLink.h"
#include "support/FakeHttpPeer.h"
#include "support/ServiceProcess.h"

using namespace kv;
using kvtest::TFakeHttpPeer;

namespace {

// The link asks the callback for header lines by verb, so only POST gets a content type. Each line
// must bring its own CRLF, since the tests compare the raw head byte for byte.
TTerminalHttpLink LinkTo(int APort) {
    return TTerminalHttpLink(
        "127.0.0.1", static_cast<std::uint16_t>(APort), "Agent/1", [](const std::string& AVerb) {
            return AVerb == "POST" ? std::string("Content-Type: application/json\r\nK: v\r\n")
                                   : std::string("K: v\r\n");
        });
}

TEST(TerminalHttpLink, EachVerbCarriesItsHeaderLinesAndTheBodyAsGiven) {
    TFakeHttpPeer fake;
    fake.Script("GET", "/info", {TFakeHttpPeer::Json(200, R"({"a":1})")});
    fake.Script("POST", "/pay", {TFakeHttpPeer::Json(201, "{}")});
    fake.Script("DELETE", "/pay/7", {TFakeHttpPeer::Json(204, "")});
    TTerminalHttpLink link = LinkTo(fake.Port());
    const std::string host = "Host: 127.0.0.1:" + std::to_string(fake.Port()) + "\r\n";

    std::string reply;
    EXPECT_EQ(link.Send("GET", "/info", nullptr, reply), 200);
    EXPECT_EQ(reply, R"({"a":1})");

    // On another routine, as a transaction thread sends.
    TTerminalHttp own;
    // The letter ș takes two bytes in UTF-8, so this body has 9 characters but 10 bytes.
    // Content-Length must give the byte count.
    const std::string body = R"({"b":"ș"})";
    // Starts as the opposite of the expected answer, so the check below proves that Send wrote it.
    bool reached = false;
    EXPECT_EQ(link.Send(own, "POST", "/pay", &body, reply, &reached), 201);
    EXPECT_TRUE(reached);

    const TTerminalHttpReply deleted = link.Exchange("DELETE", "/pay/7", nullptr);
    EXPECT_EQ(deleted.Status, 204);
    EXPECT_TRUE(deleted.Transport.Success);

    const auto get = fake.Requests("GET", "/info");
    ASSERT_EQ(get.size(), 1u);
    EXPECT_EQ(get[0].RawHead, "GET /info HTTP/1.1\r\n" + host + "User-Agent: Agent/1\r\nK: v\r\n");
    EXPECT_EQ(get[0].Body, "");
    const auto post = fake.Requests("POST", "/pay");
    ASSERT_EQ(post.size(), 1u);
    // Content-Length comes last, after the lines from the callback. The GET and DELETE heads have
    // none because their body pointer is null.
    EXPECT_EQ(post[0].RawHead, "POST /pay HTTP/1.1\r\n" + host +
                                   "User-Agent: Agent/1\r\nContent-Type: application/json\r\nK: "
                                   "v\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n");
    EXPECT_EQ(post[0].Body, body);
    EXPECT_EQ(fake.Requests("DELETE", "/pay/7").at(0).RawHead,
              "DELETE /pay/7 HTTP/1.1\r\n" + host + "User-Agent: Agent/1\r\nK: v\r\n");
}

TEST(TerminalHttpLink, NothingListeningMeansNothingReachedTheTerminal) {
    TTerminalHttpLink link = LinkTo(kvtest::FreePort());
    // Both outputs start with wrong values: a failed send has to clear the old reply and set the
    // flag to false, not leave them as they were.
    std::string reply = "stale";
    bool reached = true;
    TTerminalHttp own;
    const std::string body = "{}";
    EXPECT_EQ(link.Send(own, "POST", "/pay", &body, reply, &reached), -1);
    EXPECT_FALSE(reached);
    EXPECT_EQ(reply, "");
    const TTerminalHttpReply r = link.Exchange("GET", "/info", nullptr);
    EXPECT_EQ(r.Status, -1);
    // The same verdict can be drawn from a full reply, for callers that use Exchange and pass no
    // flag.
    EXPECT_FALSE(RequestReached(r));
}

TEST(TerminalHttpLink, AStopEndsOnlyTheLinksOwnRoutine) {
    TFakeHttpPeer fake;
    fake.Script("GET", "/info", {TFakeHttpPeer::Json(200, "{}")});
    TTerminalHttpLink link = LinkTo(fake.Port());
    // The stop comes before any request and stays in force: both later calls on the link's own
    // routine return -1, and the peer's count of 0 shows that neither went out.
    link.Abort();
    std::string reply;
    EXPECT_EQ(link.Send("GET", "/info", nullptr, reply), -1);
    EXPECT_EQ(link.Exchange("GET", "/info", nullptr).Status, -1);
    EXPECT_EQ(fake.Count("GET", "/info"), 0);
    // A transaction thread's routine is its own.
    TTerminalHttp own;
    // The link still supplies the address and header lines here. Only the routine differs, so a
    // stop of the link leaves a transaction on its own routine able to finish.
    EXPECT_EQ(link.Send(own, "GET", "/info", nullptr, reply), 200);
    EXPECT_EQ(fake.Count("GET", "/info"), 1);
}

}  // namespace
