// The service executable's life: first start in an empty folder, orderly stop
// on SIGTERM, failed starts, and the self-restart.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "support/ServiceProcess.h"

using namespace kvtest;

namespace {

// Holds a port of 0.0.0.0 busy for as long as it lives.
struct TPortBlocker {
    // -1 means no port is held. A failed bind or listen puts it back to -1, so callers learn
    // whether they got the port by testing Fd >= 0, and the destructor closes only a real
    // descriptor.
    int Fd = -1;
    explicit TPortBlocker(int port) {
        // A failed socket() needs no branch of its own: bind on -1 fails as well and ends in the
        // same clean-up.
        Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        if (::bind(Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(Fd, 4) != 0) {
            ::close(Fd);
            Fd = -1;
        }
    }
    ~TPortBlocker() {
        if (Fd >= 0) ::close(Fd);
    }
};

// Takes the port and gives it back on return, so the answer holds only for that moment; another
// program can still take the port before the service does.
bool PortFree(int port) {
    TPortBlocker probe(port);
    return probe.Fd >= 0;
}

}  // namespace

TEST(ServerLifecycle, FreshFolderWritesDefaultsRunsAndStopsOnSigterm) {
    // With no settings file the service falls back to its default port, so this test cannot move
    // to a free one and has to skip when 8080 is busy.
    if (!PortFree(8080)) GTEST_SKIP() << "port 8080 (the default) is in use on this machine";
    TServiceOptions opt;
    opt.WriteIni = false;
    TServiceProcess svc(opt);
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();

    EXPECT_TRUE(std::filesystem::exists(svc.IniPath()));
    std::string log = svc.LogText();
    EXPECT_NE(log.find("Fisier .ini creat cu valori default."), std::string::npos) << log;
    EXPECT_NE(log.find("Kestrova server pornit  http://0.0.0.0:8080"), std::string::npos) << log;
    EXPECT_EQ(svc.Get("/nimic").Status, 404);

    // Counted before the stop, so that the wait below looks only at notifications sent from here
    // on.
    size_t before = svc.Notifications().size();
    EXPECT_EQ(svc.Stop(), 0) << svc.Diagnostics();
    // The process has already exited by now, so one second is enough for a notification that is
    // still on its way.
    EXPECT_TRUE(svc.WaitNotify("STOPPING=1", 1000, before)) << svc.Diagnostics();
    log = svc.LogText();
    for (const char* line : {"Comanda STOP receptionata - oprire...", "Server oprit.",
                             "WebServer oprit OK.", "=== Serviciu OPRIT ==="})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // The listeners close before the service reports stopped.
    EXPECT_LT(log.find("Server oprit."), log.find("=== Serviciu OPRIT ==="));
}

TEST(ServerLifecycle, EveryRequestLineIsInTheLogAfterAStopInItsOrder) {
    // The line of each request is written after its reply has left; a stop
    // right after a burst of requests still finds every line written,
    // before the stop's own lines and in each client's order.
    TServiceProcess svc;
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    constexpr int kClients = 4;
    constexpr int kEach = 30;
    std::vector<std::thread> clients;
    // The client number is captured by value because the loop variable moves on while the threads
    // run; the service object is shared by reference.
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            // Each Get returns before the next one starts, which is what gives the requests of one
            // client a definite order to look for in the log.
            for (int i = 0; i < kEach; ++i)
                svc.Get("/rafala/" + std::to_string(c) + "/" + std::to_string(i));
        });
    // Joining first means that the 4 x 30 = 120 calls have returned before the stop is sent, so a
    // line that is absent was lost by the service and not cut off by the test.
    for (auto& t : clients) t.join();
    EXPECT_EQ(svc.Stop(), 0) << svc.Diagnostics();

    const std::string log = svc.LogText();
    const size_t stop = log.find("Comanda STOP receptionata - oprire...");
    ASSERT_NE(stop, std::string::npos) << log;
    for (int c = 0; c < kClients; ++c) {
        // Starts again for each client: the lines of different clients may interleave freely, and
        // only the order within one client is checked.
        size_t previous = 0;
        for (int i = 0; i < kEach; ++i) {
            // The address at the end closes the number: without it, a search for /rafala/0/1 would
            // also match /rafala/0/10.
            const std::string line =
                "GET /rafala/" + std::to_string(c) + "/" + std::to_string(i) + " [127.0.0.1]";
            const size_t at = log.find(line);
            ASSERT_NE(at, std::string::npos) << line << "\n" << log;
            EXPECT_LT(at, stop) << line;
            EXPECT_GE(at, previous) << line;
            previous = at;
        }
    }
}

TEST(ServerLifecycle, SigintStopsInOrderTooAndTheSameHomeStartsAgain) {
    TServiceProcess svc;
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    svc.Signal(SIGINT);
    EXPECT_EQ(svc.WaitExit(60000), 0) << svc.Diagnostics();
    EXPECT_NE(svc.LogText().find("WebServer oprit OK."), std::string::npos);
    // The ports are free again at once and the settings written are kept.
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    EXPECT_EQ(svc.Get("/server/config").Status, 200);
    EXPECT_EQ(svc.Stop(), 0) << svc.Diagnostics();
}

TEST(ServerLifecycle, StartFailsWithNonZeroExitWhenItCannotListen) {
    struct TCase {
        const char* Name;
        bool Https;
        bool SamePorts;  // HTTPS with the plain port equal to the main port
    };
    for (TCase c : {TCase{"main port taken", false, false}, TCase{"same ports", true, true}}) {
        SCOPED_TRACE(c.Name);
        TServiceOptions opt;
        opt.Https = c.Https;
        // Used only by the second case; the first one blocks the port that the fixture picked for
        // itself.
        int port = FreePort();
        // Here the clash lies inside the settings: the HTTPS listener and the plain one ask for
        // the same port, so no outside program is needed to make the start fail.
        if (c.SamePorts) {
            opt.Ini["Server"]["Port"] = std::to_string(port);
            opt.Ini["Server"]["HTTPPort"] = std::to_string(port);
        }
        TServiceProcess svc(opt);
        std::unique_ptr<TPortBlocker> blocker;
        if (!c.SamePorts) {
            // The fixture knows its port from construction on, so it can be taken before the
            // process is launched. The blocker lives to the end of the loop body, past the
            // service's exit.
            blocker = std::make_unique<TPortBlocker>(svc.Port());
            ASSERT_GE(blocker->Fd, 0);
        }
        // Launch and not Start: Start moves to fresh ports when a picked port turns out to be
        // taken, which would hide the failure wanted here.
        ASSERT_TRUE(svc.Launch());
        int code = svc.WaitExit(60000);
        EXPECT_NE(code, 0) << svc.Diagnostics();
        // -1 would pass the check above too, yet it is no exit status a process can return, so it
        // is ruled out separately.
        EXPECT_NE(code, -1) << svc.Diagnostics();
        std::string log = svc.LogText();
        EXPECT_NE(log.find("!!! EXCEPTIE in ServiceMain: "), std::string::npos) << log;
        EXPECT_NE(log.find(std::to_string(svc.Port())), std::string::npos) << log;
        EXPECT_NE(log.find("=== Serviciu OPRIT ==="), std::string::npos) << log;
        EXPECT_EQ(log.find("=== Serviciu ACTIV"), std::string::npos) << log;
        if (!c.SamePorts) {
            EXPECT_NE(log.find("ATENTIE: Portul " + std::to_string(svc.Port()) + " este OCUPAT!"),
                      std::string::npos)
                << log;
        }
        // The process has ended, and a failed start must not have told systemd at any point that
        // the service was ready.
        for (const auto& n : svc.Notifications()) EXPECT_EQ(n.find("READY=1"), std::string::npos);
    }
}

// The fixture's own start: a port it picked that another program took
// before the service bound it is no failure of the service; a port the test
// chose is kept, and the start fails.
TEST(ServerLifecycle, AStartWhosePickedPortWasTakenRunsOnFreshPorts) {
    {
        TServiceProcess svc;
        // Kept as a copy because Port() gives another number once Start has moved to fresh ports.
        const int taken = svc.Port();
        TPortBlocker blocker(taken);
        ASSERT_GE(blocker.Fd, 0);
        ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
        EXPECT_NE(svc.Port(), taken);
        EXPECT_EQ(svc.Get("/nimic").Status, 404) << svc.Diagnostics();
        EXPECT_EQ(svc.Stop(), 0) << svc.Diagnostics();
    }
    {
        TServiceOptions opt;
        const int chosen = FreePort();
        // Naming the port in the settings marks it as the test's choice, so Start must not replace
        // it. The blocker below then makes the start fail, and Port() still gives the chosen
        // number.
        opt.Ini["Server"]["Port"] = std::to_string(chosen);
        TServiceProcess svc(opt);
        TPortBlocker blocker(chosen);
        ASSERT_GE(blocker.Fd, 0);
        EXPECT_FALSE(svc.Start());
        EXPECT_EQ(svc.Port(), chosen);
    }
}

TEST(ServerLifecycle, RestartRouteBringsTheServiceBackInTheSameProcess) {
    TServiceProcess svc;
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    // The first start has already sent a READY=1; without this offset the wait for readiness would
    // be met by that old one.
    const size_t before = svc.Notifications().size();

    // The 200 has to reach the client before the service goes down, so the reply is checked before
    // any sign of the restart.
    auto r = svc.Post("/server/restart", "");
    ASSERT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(r.Json()["success"], true);
    EXPECT_EQ(r.Json()["message"], "Serviciul se va opri si reporni in cateva secunde.");

    // systemd is told of a reload, then of readiness again, from the same PID.
    EXPECT_TRUE(svc.WaitNotify("RELOADING=1", 60000, before)) << svc.Diagnostics();
    EXPECT_TRUE(svc.WaitNotify("READY=1", 60000, before)) << svc.Diagnostics();
    EXPECT_TRUE(svc.Running());
    auto again = svc.Get("/server/config");
    EXPECT_EQ(again.Status, 200) << svc.Diagnostics();

    std::string log = svc.LogText();
    // The start banner must appear twice: the search from first + 1 skips the first start and
    // finds the one written by the restart.
    size_t first = log.find("=== ServiceMain pornit ===");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(log.find("=== ServiceMain pornit ===", first + 1), std::string::npos) << log;
    EXPECT_EQ(svc.Stop(), 0) << svc.Diagnostics();
}

TEST(ServerLifecycle, RestartAndConfigWriteAreRefusedFromRemotePeers) {
    TServiceOptions opt;
    // The test client connects over loopback, so this setting makes the service treat it as a
    // remote peer.
    opt.Env.push_back({"KESTROVA_LOOPBACK_IS_REMOTE", "1"});
    TServiceProcess svc(opt);
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    auto r = svc.Post("/server/restart", "");
    EXPECT_EQ(r.Status, 403) << r.Body;
    EXPECT_EQ(r.Json()["success"], false);
    EXPECT_EQ(r.Json()["errorCode"], 403);
    // Asks for true while the value in force is false, so the read further down would show a
    // refused write that took effect anyway.
    auto c = svc.Post("/server/config", R"({"asyncMode":true})");
    EXPECT_EQ(c.Status, 403) << c.Body;
    // Reading stays open to the network.
    auto g = svc.Get("/server/config");
    EXPECT_EQ(g.Status, 200);
    EXPECT_EQ(g.Json()["asyncMode"], false);
    EXPECT_EQ(svc.Stop(), 0);
}
