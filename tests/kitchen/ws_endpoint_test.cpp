// The WebSocket endpoint on the wire: through the running service (plain and
// TLS), and on an in-process server for the broadcast load cases.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/HttpServer.h"
#include "kitchen/WebSocketHub.h"
#include "kitchen/WebSocketMessages.h"
#include "platform/Timeouts.h"
#include "stores/osskds/OssKdsStore.h"
#include "stores/sales/SalesStore.h"
#include "support/AwaitState.h"
#include "support/ServiceProcess.h"
#include "support/TempDir.h"
#include "support/WsHubServer.h"
#include "support/WsTestClient.h"

using namespace kvtest;
using json = nlohmann::ordered_json;

namespace {

// The handshake test compares the whole 101 reply with an accept value fixed for this key, so the
// two must change together.
const char* const kRfcKey = "dGhlIHNhbXBsZSBub25jZQ==";

// Upgrade and Connection values go in exactly as given, which lets a test vary their case or pass
// a list. An empty key leaves out both the key and the version header, giving a request that must
// not be upgraded.
std::string Upgrade(const std::string& path, const std::string& upgrade,
                    const std::string& connection, const std::string& key) {
    std::string r = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: " + upgrade +
                    "\r\nConnection: " + connection + "\r\n";
    if (!key.empty()) r += "Sec-WebSocket-Key: " + key + "\r\nSec-WebSocket-Version: 13\r\n";
    return r + "\r\n";
}

// A masked client frame.
std::string ClientFrame(int opcode, const std::string& payload) {
    std::string f;
    // 0x80 is the final-fragment bit, so every frame built here is a complete message. The tests
    // pass opcode 1 for text, 8 for close, 9 for ping and 10 for pong; a ping therefore starts
    // with 0x89.
    f += static_cast<char>(0x80 | opcode);
    const uint64_t n = payload.size();
    // The length takes the shortest of three forms, and the top bit of its first byte says that a
    // mask follows. A payload of 300 bytes, 0x012C, is written as FE 01 2C.
    if (n <= 125) {
        f += static_cast<char>(0x80 | n);
    } else if (n <= 65535) {
        f += static_cast<char>(0x80 | 126);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n & 0xFF);
    } else {
        f += static_cast<char>(0x80 | 127);
        // Network order, highest byte first: the shift goes from 56 bits down to 0.
        for (int i = 7; i >= 0; --i) f += static_cast<char>((n >> (8 * i)) & 0xFF);
    }
    // A fixed mask makes the frames repeatable. With it the payload "hi", 68 69, goes out as 79
    // 4b.
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    f.append(mask, 4);
    // Taken after the mask is appended, so the XOR below changes the payload alone and leaves the
    // header and the mask readable.
    const size_t start = f.size();
    f += payload;
    for (size_t i = 0; i < n; ++i) f[start + i] ^= mask[i % 4];
    return f;
}

// send() may take part of the data, so the loop goes on from the offset reached. MSG_NOSIGNAL
// turns a write to a closed session into a false result; without it SIGPIPE would end the whole
// test program.
bool SendAll(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Exactly n bytes, or what came before the peer closed, however long the
// service takes to read and parse what it was sent (a 10 MB message takes
// seconds on a loaded machine under the sanitizers).
std::string ReadExact(int fd, size_t n) {
    std::string out;
    while (out.size() < n) {
        pollfd p{fd, POLLIN, 0};
        // The 100 ms only paces the waiting: a timeout goes round again, so there is no overall
        // deadline while the peer stays connected and silent.
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[65536];
        // Asking for no more than is still missing leaves the next frame's bytes in the socket.
        // Nothing is buffered between calls, so bytes read too far would be lost to the next
        // ReadFrame.
        const ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (got <= 0) break;
        out.append(buf, static_cast<size_t>(got));
    }
    return out;
}

// One server frame: its header bytes and its payload.
struct TFrame {
    // Holds the extended length bytes as well as the first two, so a test can see which length
    // form the server chose. It stays empty when the peer closed before sending a frame.
    std::string Header;
    std::string Payload;
};

// Server frames carry no mask, so the payload is returned as it came. A header cut short returns
// at once with an empty payload, which is how the callers' loops learn that the session ended.
TFrame ReadFrame(int fd) {
    TFrame f;
    f.Header = ReadExact(fd, 2);
    if (f.Header.size() < 2) return f;
    uint64_t len = static_cast<unsigned char>(f.Header[1]) & 0x7F;
    if (len == 126) {
        const std::string ext = ReadExact(fd, 2);
        f.Header += ext;
        // The casts keep bytes above 0x7F from being sign-extended where char is signed. The bytes
        // 00 7e give 126.
        len = (static_cast<unsigned char>(ext[0]) << 8) | static_cast<unsigned char>(ext[1]);
    } else if (len == 127) {
        const std::string ext = ReadExact(fd, 8);
        f.Header += ext;
        len = 0;
        // Each byte pushes the earlier ones up by eight bits, so 00 00 00 00 00 01 00 00 ends as
        // 65536.
        for (unsigned char c : ext) len = (len << 8) | c;
    }
    f.Payload = ReadExact(fd, len);
    return f;
}

std::string Hex(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

}  // namespace

// From the handshake to the oversized frame everything runs on one session, so the steps depend on
// their order: each must read all the replies it causes, or the next one takes a leftover frame
// for its own.
TEST(WsEndpointService, HandshakeFramesAndLimitsOverPlainWs) {
    TServiceProcess svc;
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();

    // No key: no upgrade, the path is an unknown endpoint.
    {
        TRawConnection raw;
        ASSERT_TRUE(raw.Connect(svc.Port()));
        raw.Send(Upgrade("/ws/osskds", "websocket", "Upgrade", ""));
        // The closing brace marks the end of the JSON error body, so the reply holds both the
        // status line and the message.
        const std::string reply = raw.ReadUntil("}", 5000);
        EXPECT_EQ(reply.rfind("HTTP/1.1 404", 0), 0u) << reply;
        EXPECT_NE(reply.find("Endpoint necunoscut: /ws/osskds"), std::string::npos) << reply;
    }

    TRawConnection raw;
    ASSERT_TRUE(raw.Connect(svc.Port()));
    // The path, the Upgrade value and the Connection list all differ in form from the plain
    // request used further down, and the handshake must still succeed.
    raw.Send(Upgrade("/ws/SALE", "WebSocket", "keep-alive, Upgrade", kRfcKey));
    EXPECT_EQ(raw.ReadUntil("\r\n\r\n", 5000),
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
              "Upgrade\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
    EXPECT_EQ(kv::WsComputeAcceptKey(kRfcKey), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    const int fd = raw.Fd();

    // Ping gives pong.
    ASSERT_TRUE(SendAll(fd, ClientFrame(9, "hi")));
    TFrame pong = ReadFrame(fd);
    // 0x8A is the final-fragment bit plus opcode 10, a pong.
    EXPECT_EQ(static_cast<unsigned char>(pong.Header[0]), 0x8A);

    // Server frames of 125, 126 and 65536 bytes: the three length forms.
    ASSERT_TRUE(SendAll(fd, ClientFrame(1, RegisterMessage("kds", "T"))));
    // Registering is answered with a state_sync. It has to be read here, or the loop below would
    // take it for the first staff message coming back.
    TFrame sync = ReadFrame(fd);
    EXPECT_EQ(json::parse(sync.Payload)["type"], "state_sync");
    struct TCase {
        size_t Size;
        std::string Header;
    };
    // The display registered section "T" and the messages name "t", so the service relays each one
    // to its own sender. That makes it produce a frame of exactly the size sent.
    for (const TCase& c : {TCase{125, "81 7d"}, TCase{126, "81 7e 00 7e"},
                           TCase{65536, "81 7f 00 00 00 00 00 01 00 00"}}) {
        std::string msg = R"({"type":"staff_message","targetSection":"t","p":""})";
        // The padding goes between the last two quotes, keeping the text valid JSON. The bare
        // message is 51 bytes, so the 125-byte case gets 74 fillers.
        msg.insert(msg.size() - 2, std::string(c.Size - msg.size(), 'x'));
        ASSERT_EQ(msg.size(), c.Size);
        ASSERT_TRUE(SendAll(fd, ClientFrame(1, msg)));
        TFrame f = ReadFrame(fd);
        EXPECT_EQ(Hex(f.Header), c.Header) << c.Size;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two payloads of up to 64 KB.
        EXPECT_TRUE(f.Payload == msg) << "payload of " << c.Size;
    }

    // The largest message is taken (and handled: ignored, its type unknown).
    std::string big = R"({"type":"big","p":""})";
    // The payload is filled to exactly 10 * 1024 * 1024 bytes. An unknown type brings no reply, so
    // the ping sent after it shows, by its pong, that the message was consumed and the session
    // lives on.
    big.insert(big.size() - 2, std::string(10485760 - big.size(), 'y'));
    ASSERT_TRUE(SendAll(fd, ClientFrame(1, big)));
    ASSERT_TRUE(SendAll(fd, ClientFrame(9, "")));
    EXPECT_EQ(static_cast<unsigned char>(ReadFrame(fd).Header[0]), 0x8A) << "session alive";

    // One byte more ends the session: a close frame, then the end.
    std::string header = ClientFrame(1, "").substr(0, 1);
    header += static_cast<char>(0x80 | 127);
    const uint64_t over = 10485761;
    for (int i = 7; i >= 0; --i) header += static_cast<char>((over >> (8 * i)) & 0xFF);
    header += std::string("\x11\x22\x33\x44", 4);
    ASSERT_TRUE(SendAll(fd, header + std::string(1000, 'z')));
    TFrame closing = ReadFrame(fd);
    // 0x88 is the final-fragment bit plus opcode 8, a close.
    EXPECT_EQ(static_cast<unsigned char>(closing.Header[0]), 0x88);
    EXPECT_TRUE(raw.WaitClosed(5000));
    EXPECT_TRUE(svc.WaitLog("[WS] Frame refuzat - payload declarat prea mare: ", 5000))
        << svc.LogText();
    EXPECT_TRUE(svc.WaitLog("[WS] Conexiune WebSocket inchisa (127.0.0.1).", 5000));

    // A client close is answered with a close, and the session ends.
    TRawConnection second;
    ASSERT_TRUE(second.Connect(svc.Port()));
    second.Send(Upgrade("/ws/osskds", "websocket", "Upgrade", kRfcKey));
    second.ReadUntil("\r\n\r\n", 5000);
    ASSERT_TRUE(SendAll(second.Fd(), ClientFrame(8, "")));
    EXPECT_EQ(static_cast<unsigned char>(ReadFrame(second.Fd()).Header[0]), 0x88);
    EXPECT_TRUE(second.WaitClosed(5000));
    EXPECT_EQ(svc.Stop(), 0);
    const std::string log = svc.LogText();
    EXPECT_NE(log.find("[WS] Handshake reusit - conexiune WebSocket noua de la 127.0.0.1."),
              std::string::npos);
}

TEST(WsEndpointService, SecureSessionAndUnregisteredClients) {
    TServiceOptions opt;
    opt.Https = true;
    TServiceProcess svc(opt);
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    TWsTestClient screen, unregistered;
    ASSERT_TRUE(screen.Connect(svc.Port(), true, "/ws/osskds")) << screen.Error();
    ASSERT_TRUE(unregistered.Connect(svc.Port(), true, "/ws/sale")) << unregistered.Error();
    ASSERT_TRUE(screen.SendText(RegisterMessage("oss_staff")));
    std::string text;
    // The state_sync is taken off first, so that the next text read by this client is the
    // broadcast.
    ASSERT_TRUE(screen.ReadText(text)) << screen.Error();
    EXPECT_EQ(text, R"({"type":"state_sync","orders":[]})");
    // Clearing the orders reaches every connection, the unregistered one too.
    ASSERT_TRUE(screen.SendText(R"({"type":"clear_all_orders"})"));
    ASSERT_TRUE(screen.ReadText(text));
    EXPECT_EQ(text, R"({"type":"all_cleared"})");
    ASSERT_TRUE(unregistered.ReadText(text)) << unregistered.Error();
    EXPECT_EQ(text, R"({"type":"all_cleared"})");
    EXPECT_TRUE(screen.Close()) << screen.Error();
    EXPECT_EQ(svc.Stop(), 0);
}

// Nine addresses with 32 attempts each make 288 upgrades for 256 session slots. Once those are
// full, ordinary HTTP requests must still get through.
TEST(WsEndpointService, IdleSessionsNeverKeepATillsSaleOut) {
    TServiceOptions opt;
    // The sessions stay for the whole test: no registration wait cuts them.
    opt.Env.push_back({"KESTROVA_TIMEOUTS", "ws.register=600000"});
    TServiceProcess svc(opt);
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    kv::TSalesStore::ResetForTests();
    // The test's own process opens the database file of the running service, so the user created
    // here can sign in over HTTP below.
    kv::TSalesStore::Init(svc.Home() + "/kestrova_sales.sqlite3");
    const int32_t ana = kv::TSalesStore::CreateSaleUser("ana", "p1", "User");
    kv::TSalesStore::SetSaleUserModules(ana, {"restaurant"});

    // Upgrades that never register, 32 from each of nine addresses (the
    // most one address may hold): the sessions' own slots fill up, the
    // rest are refused, and the addresses' limit counts the sessions.
    std::vector<std::unique_ptr<TRawConnection>> sessions;
    int upgraded = 0, refused = 0;
    for (int a = 2; a <= 10; ++a) {
        for (int i = 0; i < 32; ++i) {
            auto c = std::make_unique<TRawConnection>();
            ASSERT_TRUE(c->Connect(svc.Port(), "127.0.0." + std::to_string(a)));
            ASSERT_TRUE(c->Send(Upgrade("/ws/sale", "websocket", "Upgrade", kRfcKey)));
            const std::string reply = c->ReadUntil("\r\n\r\n", 30000);
            if (reply.rfind("HTTP/1.1 101 ", 0) == 0) {
                ++upgraded;
                sessions.push_back(std::move(c));
            } else {
                EXPECT_EQ(reply.rfind("HTTP/1.1 503 ", 0), 0u) << reply;
                std::string text = reply;
                // The error body may come together with the headers or after them. Reading on is
                // right only if the brace has not arrived yet; otherwise this would wait for a
                // second one.
                if (text.find('}') == std::string::npos) text += c->ReadUntil("}", 30000);
                EXPECT_NE(text.find("Prea multe conexiuni WebSocket simultane. Reincercati."),
                          std::string::npos)
                    << text;
                ++refused;
            }
        }
    }
    // The first eight addresses use up the slots, 8 * 32 = 256, which leaves the 32 attempts of
    // the ninth to be refused.
    EXPECT_EQ(upgraded, 256);
    EXPECT_EQ(refused, 9 * 32 - 256);
    TRawConnection more;
    // This address already holds 32 upgraded sessions, so even a plain GET from it is over the
    // limit for one address.
    ASSERT_TRUE(more.Connect(svc.Port(), "127.0.0.2"));
    ASSERT_TRUE(more.Send("GET /server/config HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_NE(more.ReadUntil("}", 30000).find("Prea multe conexiuni simultane."),
              std::string::npos);

    // A till signs in and sells while every session stays open.
    const auto login = svc.Post("/sale/login", R"({"username":"ana","password":"p1"})");
    ASSERT_EQ(login.Status, 200) << login.Body;
    const std::string token = login.Json().value("token", "");
    const auto sale = svc.Post(
        "/sale/receipts/create",
        R"({"saleModule":"restaurant","idCasaMarcat":"CM1","paymentModeId":1,)"
        R"("paymentModeName":"Numerar","total":10,"lines":[{"productId":5,"lineTotal":10}]})",
        {{"X-Sale-Token", token}});
    EXPECT_EQ(sale.Status, 200) << sale.Body;
    EXPECT_EQ(sale.Json()["success"], true) << sale.Body;
    kv::TSalesStore::ResetForTests();
    EXPECT_EQ(svc.Stop(), 0) << svc.Diagnostics();
}

TEST(WsEndpointService, UnregisteredAndSilentSessionsAreClosed) {
    TServiceOptions opt;
    opt.Env.push_back({"KESTROVA_TIMEOUTS", "ws.register=1000,ws.idle=1000"});
    TServiceProcess svc(opt);
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    // A failed ASSERT inside a lambda returns from the lambda alone, and this is why both helpers
    // return void.
    auto open = [&](TRawConnection& c) {
        ASSERT_TRUE(c.Connect(svc.Port()));
        ASSERT_TRUE(c.Send(Upgrade("/ws/osskds", "websocket", "Upgrade", kRfcKey)));
        ASSERT_EQ(c.ReadUntil("\r\n\r\n", 30000).rfind("HTTP/1.1 101 ", 0), 0u);
    };
    // Expects state_sync as the very next frame, so it may be called only when no ping is waiting
    // to be read.
    auto registerKds = [](TRawConnection& c) {
        ASSERT_TRUE(SendAll(c.Fd(), ClientFrame(1, RegisterMessage("kds", "BAR"))));
        EXPECT_EQ(json::parse(ReadFrame(c.Fd()).Payload)["type"], "state_sync");
    };

    // Never registers, though it pings and answers pings: closed.
    TRawConnection stranger;
    open(stranger);
    ASSERT_TRUE(SendAll(stranger.Fd(), ClientFrame(9, "")));
    // Pings are answered with their own payload, and other frames, such as the pong to the
    // client's ping, are passed over. An empty header means the service has closed the session,
    // which ends the loop.
    for (TFrame f = ReadFrame(stranger.Fd()); !f.Header.empty(); f = ReadFrame(stranger.Fd()))
        if (static_cast<unsigned char>(f.Header[0]) == 0x89)
            SendAll(stranger.Fd(), ClientFrame(10, f.Payload));
    EXPECT_TRUE(svc.WaitLog(
        "[WS] Conexiune WebSocket neinregistrata dupa 1000 ms - se inchide (127.0.0.1).", 30000));

    // Registered, then silent: pinged, and closed when it does not answer.
    TRawConnection silent;
    open(silent);
    registerKds(silent);
    // Reading the ping without answering it is what makes the session count as silent.
    EXPECT_EQ(static_cast<unsigned char>(ReadFrame(silent.Fd()).Header[0]), 0x89);
    EXPECT_TRUE(silent.WaitClosed(30000));
    EXPECT_TRUE(svc.WaitLog(
        "[WS] Conexiune WebSocket fara raspuns la ping - se inchide (127.0.0.1).", 30000));

    // Registered and answering every ping: it stays, ping after ping.
    TRawConnection screen;
    open(screen);
    registerKds(screen);
    // Three answered pings carry the session well past both one-second limits.
    for (int i = 0; i < 3; ++i) {
        const TFrame ping = ReadFrame(screen.Fd());
        ASSERT_EQ(static_cast<unsigned char>(ping.Header[0]), 0x89) << i;
        ASSERT_TRUE(SendAll(screen.Fd(), ClientFrame(10, ping.Payload)));
    }
    // Registering again brings a new state_sync, which shows that the session is still served and
    // not merely open.
    registerKds(screen);
    EXPECT_EQ(svc.Stop(), 0) << svc.Diagnostics();
}

// ---- in-process hub server ----

namespace {

using THubServer = kvtest::TWsHubServer;

// Waits, as long as it takes, until the registry holds n connections: a
// stuck client leaves it only after its write wait, later still on a slow
// build.
void AwaitCount(kv::TWsHub& hub, int n) {
    // A broadcast goes to the connections in the registry, so the tests wait for the count before
    // they send, and again to see that ended sessions have left.
    kvtest::AwaitState([&] { return hub.Connections.ConnectionCount() == n; }, 10);
}

}  // namespace

TEST(WsEndpointHub, ClientThatStopsReadingIsClosedAndOthersGetEverything) {
    // Long enough that the clients that do read are never given up on a
    // loaded machine; the one that never reads is given up whatever the wait.
    kv::SetTimeoutForTests("ws.write", 3000);
    // The hub's order-display store, never opened: no client here is a display.
    kvtest::TTempDir dir;
    // Declaration order matters: the server uses the hub and the hub uses the store, so
    // destruction in reverse order ends each user before what it uses.
    kv::TOssKdsStore orders(dir.File("osskds.sqlite3"));
    kv::TWsHub wsHub(orders);
    THubServer hub(wsHub);
    std::vector<std::string> log;
    std::mutex logLock;

    TWsTestClient fast1, fast2;
    ASSERT_TRUE(fast1.Connect(hub.Port(), false));
    // The stuck one: a tiny receive buffer, and it never reads.
    TRawConnection stuck;
    ASSERT_TRUE(stuck.Connect(hub.Port()));
    int small = 2048;
    ::setsockopt(stuck.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    stuck.Send(Upgrade("/ws/osskds", "websocket", "Upgrade", kRfcKey));
    stuck.ReadUntil("\r\n\r\n", 5000);
    // Waiting here before the second reader connects fixes the order of entry, with the stuck
    // client between the two that read.
    AwaitCount(wsHub, 2);
    ASSERT_TRUE(fast2.Connect(hub.Port(), false));
    AwaitCount(wsHub, 3);
    // The sink can be called from threads other than the test's, hence the lock around the list.
    wsHub.Connections.SetLogSink([&](const std::string& line) {
        std::lock_guard lock(logLock);
        log.push_back(line);
    });

    // 120 frames of 64 KB come to about 7.5 MB for each client, enough to fill the buffers of the
    // one that never reads while the loop is still running.
    const int frames = 120;
    const std::string pad(64 * 1024, 'p');
    std::vector<std::string> got1, got2;
    // Each reader fills its own list, and the lists are looked at only after the joins, so they
    // need no lock. Counting the frames first keeps a reader from waiting for one more after the
    // last.
    std::thread r1([&] {
        std::string t;
        while (static_cast<int>(got1.size()) < frames && fast1.ReadText(t)) got1.push_back(t);
    });
    std::thread r2([&] {
        std::string t;
        while (static_cast<int>(got2.size()) < frames && fast2.ReadText(t)) got2.push_back(t);
    });
    auto slowest = std::chrono::milliseconds(0);
    for (int i = 0; i < frames; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        wsHub.Connections.BroadcastToAll(json{{"n", i}, {"p", pad}}.dump());
        slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - t0));
    }
    r1.join();
    r2.join();
    ASSERT_EQ(got1.size(), static_cast<size_t>(frames)) << fast1.Error();
    ASSERT_EQ(got2.size(), static_cast<size_t>(frames)) << fast2.Error();
    // Comparing n with the index proves that no frame was lost, repeated or moved.
    for (int i = 0; i < frames; ++i) {
        EXPECT_EQ(json::parse(got1[i])["n"], i);
        EXPECT_EQ(json::parse(got2[i])["n"], i);
    }
    // The limit is for the slowest single broadcast and allows ten times the write wait, so a
    // loaded machine passes while a sender blocked for good does not.
    EXPECT_LT(slowest, std::chrono::milliseconds(3000 * 10)) << "bounded by ws.write";
    // The stuck one's session ended: it left the registry.
    AwaitCount(wsHub, 2);
    {
        std::lock_guard lock(logLock);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log[0],
                  "[WS] Scriere esuata catre o conexiune (neinregistrat): EWsWriteError - Scrierea "
                  "nu s-a terminat in 3000 ms; conexiunea se inchide.");
    }
    // The sink refers to the list and its lock, which are destroyed before the server and the hub,
    // so it has to be taken off first.
    wsHub.Connections.SetLogSink(nullptr);
    // The timeout override belongs to the whole process and would otherwise carry over to later
    // tests.
    kv::ClearTimeoutsForTests();
}

TEST(WsEndpointHub, ManyThreadsBroadcastToManySecureClients) {
    // The hub's order-display store, never opened: no client here is a display.
    kvtest::TTempDir dir;
    kv::TOssKdsStore orders(dir.File("osskds.sqlite3"));
    kv::TWsHub wsHub(orders);
    THubServer hub(wsHub);
    // Every client must get 8 * 25 = 200 frames, which makes 4000 writes in all from eight threads
    // at once.
    const int clients = 20, senders = 8, perSender = 25;
    std::vector<std::unique_ptr<TWsTestClient>> conns;
    for (int i = 0; i < clients; ++i) {
        conns.push_back(std::make_unique<TWsTestClient>());
        ASSERT_TRUE(conns.back()->Connect(hub.TlsPort(), true)) << conns.back()->Error();
    }
    // All clients must be in the registry before the first send, since one that joined later would
    // miss frames and its reader would never reach 200.
    AwaitCount(wsHub, clients);
    std::vector<std::thread> readers;
    // Sized before the threads start, so each reader appends to its own element and the outer
    // vector never moves.
    std::vector<std::vector<std::string>> got(clients);
    for (int i = 0; i < clients; ++i)
        readers.emplace_back([&, i] {
            std::string t;
            while (static_cast<int>(got[i].size()) < senders * perSender && conns[i]->ReadText(t))
                got[i].push_back(t);
        });
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s)
        threads.emplace_back([s, &wsHub] {
            for (int k = 0; k < perSender; ++k)
                wsHub.Connections.BroadcastToAll(
                    json{{"s", s}, {"k", k}, {"p", std::string(100 + 997 * k, 'a' + s)}}.dump());
        });
    for (auto& t : threads) t.join();
    for (auto& t : readers) t.join();
    for (int i = 0; i < clients; ++i) {
        ASSERT_EQ(got[i].size(), static_cast<size_t>(senders * perSender)) << conns[i]->Error();
        // next[s] is the k expected next from sender s. Frames of different senders may mix
        // freely, but those of one sender must come as 0, 1, 2 and so on.
        std::vector<int> next(senders, 0);
        for (const auto& frame : got[i]) {
            const json j = json::parse(frame);
            const int s = j["s"], k = j["k"];
            EXPECT_EQ(k, next[s]) << "per-sender order";
            next[s] = k + 1;
            // Length and letter both follow from k and s: sender 2 with k = 1 sends 1097 times
            // 'c'. Bytes mixed in from another frame would show here.
            EXPECT_EQ(j["p"].get<std::string>(), std::string(100 + 997 * k, 'a' + s));
        }
    }
    for (auto& c : conns) c->Close();
    AwaitCount(wsHub, 0);
}
