/*
 * Runs TTcpLink over loopback against a scripted fake device and a listener that leaves connects
 * hanging, covering exact exchange, failure kinds, abort and timeouts. Calls that may block either
 * carry a limit or run on a second thread while the test thread raises Abort. One link object is
 * connected repeatedly, so a failed, aborted or still open connection must not spoil the next
 * Connect. Elapsed time is checked only from below, which keeps a slow machine from failing the
 * tests.
 */
#include "platform/TcpLink.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "support/AwaitState.h"
#include "support/FakeDevice.h"

using namespace kv;
using kvtest::Bytes;
using kvtest::BytesOf;
using kvtest::TBytes;
using kvtest::TFakeTcpDevice;
using kvtest::TStuckListener;
using Clock = std::chrono::steady_clock;

namespace {

// The cast drops the fraction, so 299.9 ms counts as 299; the lower bounds in the tests sit 10 ms
// under the requested limits.
long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Binding with sin_port left at 0 makes the kernel pick an unused port, which getsockname then
// reads back. The socket never listens and is closed before returning, so a connect to that port
// is refused.
uint16_t FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

}  // namespace

TEST(TcpLink, ExchangesBytesExactlyWithTheDevice) {
    TFakeTcpDevice dev;
    // Zero bytes inside the data show that length, not a terminator, decides how much is sent and
    // received.
    const TBytes request = Bytes({0x02, 0x00, 0x05, 'P', 'I', 'N', 'G', 0x00, 0x03});
    const TBytes reply = Bytes({0x06, 0x02, 0x00, 0x02, 'O', 'K', 0x03});
    dev.Expect(request, reply);
    TTcpLink link;
    // The second pass connects a link that is already open. Both names must end at the same
    // numeric address, the device counts two accepted connections, and the exchange below uses the
    // later one.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        ASSERT_TRUE(link.Connect(host, dev.Port(), 2000)) << host;
        EXPECT_EQ(link.Address(), "127.0.0.1");
    }
    link.SetReceiveTimeout(3000);
    ASSERT_TRUE(link.SendAll(request).Ok());
    TBytes got(reply.size());
    auto r = link.ReceiveExact(got.data(), got.size());
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(got, reply);
    EXPECT_TRUE(dev.WaitExpectationsMet());
    EXPECT_TRUE(dev.Unmatched().empty());
    EXPECT_EQ(dev.Accepted(), 2);
}

TEST(TcpLink, ConnectFailuresAreTold) {
    TTcpLink link;
    EXPECT_FALSE(link.Connect("127.0.0.1", FreePort(), 2000));
    EXPECT_EQ(link.ConnectError(), TTcpConnectError::Refused);
    EXPECT_EQ(link.ErrorCode(), ECONNREFUSED);
    EXPECT_FALSE(link.IsOpen());

    // An empty host fails as a name that cannot be resolved, before the port matters.
    EXPECT_FALSE(link.Connect("", 80, 2000));
    EXPECT_EQ(link.ConnectError(), TTcpConnectError::Resolve);

    TStuckListener stuck;
    auto start = Clock::now();
    EXPECT_FALSE(link.Connect("127.0.0.1", stuck.Port(), 300));
    EXPECT_EQ(link.ConnectError(), TTcpConnectError::Timeout);
    EXPECT_GE(MsSince(start), 290);
    EXPECT_FALSE(link.IsOpen());
}

TEST(TcpLink, AbortEndsAConnectAndABlockedReceiveAtOnce) {
    TStuckListener stuck;
    TTcpLink link;
    std::promise<void> started;
    auto connecting = std::async(std::launch::async, [&] {
        started.set_value();
        return link.Connect("127.0.0.1", stuck.Port(), 60000);
    });
    // This only proves that the thread runs, not that Connect has begun, hence the repeated Abort
    // below.
    started.get_future().wait();
    // Connect clears the signal when it begins; raise it until the connect is over.
    while (connecting.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        link.Abort();
    EXPECT_FALSE(connecting.get());
    EXPECT_EQ(link.ConnectError(), TTcpConnectError::Aborted);

    TFakeTcpDevice dev;
    ASSERT_TRUE(link.Connect("127.0.0.1", dev.Port(), 2000));
    link.SetReceiveTimeout(0);  // no limit
    auto receiving = std::async(std::launch::async, [&] {
        uint8_t b;
        return link.Receive(&b, 1).Status;
    });
    // Nothing waits for the receive to have started, so the abort may land before or during it;
    // Aborted is expected either way.
    link.Abort();
    ASSERT_EQ(receiving.wait_for(kvtest::kLongestWait), std::future_status::ready);
    EXPECT_EQ(receiving.get(), TIoStatus::Aborted);
}

TEST(TcpLink, ReceiveTimeoutAndPeerClose) {
    TFakeTcpDevice dev;
    TTcpLink link;
    ASSERT_TRUE(link.Connect("127.0.0.1", dev.Port(), 2000));
    link.SetReceiveTimeout(200);
    uint8_t buf[8];
    auto start = Clock::now();
    auto r = link.Receive(buf, sizeof buf);
    EXPECT_EQ(r.Status, TIoStatus::Timeout);
    EXPECT_EQ(r.Count, 0u);
    EXPECT_GE(MsSince(start), 190);

    // A partial answer is kept when the rest does not come in time.
    dev.Send(BytesOf("abc"));
    // Five bytes are asked for and three arrive, so the call runs out its own 300 ms limit and
    // reports Timeout with Count 3.
    r = link.ReceiveExact(buf, 5, 300);
    EXPECT_EQ(r.Status, TIoStatus::Timeout);
    EXPECT_EQ(r.Count, 3u);

    ASSERT_TRUE(dev.WaitUntil([&] { return dev.Connected(); }));
    dev.Disconnect();
    r = link.Receive(buf, sizeof buf, 3000);
    EXPECT_EQ(r.Status, TIoStatus::Closed);
    EXPECT_TRUE(r.Broken());
    // Writing into a closed connection reports it instead of killing the
    // process with SIGPIPE.
    TIoResult w;
    // The first send after the peer closes can still succeed, because the kernel merely queues the
    // byte; a later one fails once the peer's reset arrives. The loop stops at that first failure.
    for (int i = 0; i < 50 && w.Ok(); ++i) w = link.SendAll(BytesOf("x"));
    EXPECT_TRUE(w.Broken());
}
