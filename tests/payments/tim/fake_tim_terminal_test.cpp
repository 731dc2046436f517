// The hand-written WebSocket terminal, driven over a plain socket: its
// upgrade answers and its checks of client frames, which the adapter's
// tests rely on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "fakes/FakeTimTerminal.h"
#include "payments/tim/TimMessages.h"

using namespace kvtest;

namespace {

// Drives TFakeTimTerminal with hand-built bytes, so the fake is checked without the adapter's own
// WebSocket code. TRawClient connects over loopback, Upgrade builds the request text and ReadUntil
// gathers the answer; both tests send the upgrade before anything else. One test compares status
// lines and recorded problems, the other the unmasking and echoing of frames. kKey goes into each
// upgrade and the Sec-WebSocket-Accept text expected below is computed from it, so the two must
// change together.
constexpr char kKey[] = "dGhlIHNhbXBsZSBub25jZQ==";

class TRawClient {
public:
    // ASSERT_ macros need a function returning void, which a constructor is not, so the outcome
    // goes into Connected and the tests assert it.
    explicit TRawClient(std::uint16_t APort) {
        FFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(APort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Connected = ::connect(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~TRawClient() { ::close(FFd); }
    void Write(const std::string& s) {
        // A short write is a failure, not something to resume. The macro returns from Write only;
        // the calling test runs on.
        ASSERT_EQ(::write(FFd, s.data(), s.size()), (ssize_t)s.size());
    }
    void Write(const TBytes& b) { Write(std::string(b.begin(), b.end())); }
    // Reads until AEnough says the text is complete or 3 s pass.
    std::string ReadUntil(std::size_t ASize, const std::string& AEnd = {}) {
        std::string got;
        // A turn that reads data is used up like an idle one, so at most 30 reads make up an
        // answer.
        for (int turns = 0; turns < 30; ++turns) {
            if (got.size() >= ASize && (AEnd.empty() || got.find(AEnd) != std::string::npos)) break;
            pollfd p{FFd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(FFd, buf, sizeof buf);
            // Zero is the peer's close, a negative value an error; whatever came before is still
            // returned for the caller to compare.
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
    bool Connected = false;

private:
    int FFd = -1;
};

std::string Upgrade(const std::string& AProtocol) {
    return "GET /timapi/v1 HTTP/1.1\r\nHost: 127.0.0.1:1\r\nUpgrade: websocket\r\n"
           "Connection: Upgrade\r\nSec-WebSocket-Key: " +
           std::string(kKey) +
           "\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: " + AProtocol + "\r\n\r\n";
}

TEST(FakeTimTerminal, UpgradeIsAcceptedOrRefused) {
    // A refusal the test asked for records no problem; a foreign protocol name brings the 403 and
    // one problem.
    const struct {
        bool Refuse;
        std::string Protocol;
        std::string StatusLine;
        std::size_t Problems;
    } cases[] = {
        {false, "timapi", "HTTP/1.1 101 Switching Protocols\r\n", 0},
        {true, "timapi", "HTTP/1.1 403 Forbidden\r\n", 0},
        {false, "other", "HTTP/1.1 403 Forbidden\r\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.StatusLine + c.Protocol);
        TFakeTimTerminal terminal;
        terminal.RefuseUpgrade(c.Refuse);
        TRawClient client(terminal.Port());
        ASSERT_TRUE(client.Connected);
        client.Write(Upgrade(c.Protocol));
        const std::string reply = client.ReadUntil(1, "\r\n\r\n");
        EXPECT_EQ(reply.rfind(c.StatusLine, 0), 0u) << reply;
        if (reply.find(" 101 ") != std::string::npos) {
            EXPECT_NE(reply.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
                      std::string::npos);
        }
        EXPECT_EQ(terminal.Problems().size(), c.Problems);
    }
}

TEST(FakeTimTerminal, UnmasksClientTextAndFlagsUnmaskedFrames) {
    TFakeTimTerminal terminal;
    terminal.OnMessage([](const std::string& m, TFakeTimTerminal& t) { t.SendText("re:" + m); });
    TRawClient client(terminal.Port());
    ASSERT_TRUE(client.Connected);
    client.Write(Upgrade("timapi"));
    // Takes the upgrade answer off the socket, so that the later read starts at the echoed frame.
    client.ReadUntil(1, "\r\n\r\n");
    // Above 125 bytes a frame needs the 16-bit length form, here in both directions: 300 bytes
    // out, 303 back.
    const std::string big(300, 'x');
    client.Write(kv::TimClientTextFrame(big, {1, 2, 3, 4}));
    ASSERT_TRUE(terminal.WaitMessages(1));
    EXPECT_EQ(terminal.Messages().at(0), big);
    const TBytes expected = TFakeTimTerminal::TextFrame("re:" + big);
    EXPECT_EQ(client.ReadUntil(expected.size()), std::string(expected.begin(), expected.end()));
    EXPECT_TRUE(terminal.Problems().empty());

    client.Write(TFakeTimTerminal::TextFrame("plain"));  // a server-style frame
    // The count is a total: the unmasked frame is still delivered, besides being recorded as a
    // problem.
    ASSERT_TRUE(terminal.WaitMessages(2));
    EXPECT_EQ(terminal.Messages().at(1), "plain");
    ASSERT_EQ(terminal.Problems().size(), 1u);
    EXPECT_EQ(terminal.Problems().at(0), "unmasked client frame");
}

}  // namespace
