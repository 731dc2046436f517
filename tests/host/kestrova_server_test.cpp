// The server object in-process: the order of its start and stop steps, a
// failing step, a second stop, and the waits of the stop.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/KestrovaServer.h"
#include "platform/Paths.h"
#include "platform/Timeouts.h"
#include "support/AwaitState.h"
#include "support/ServiceProcess.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

// The hooks stand in for the real subsystems: each one only adds its name to FSteps, so a test can
// compare the order of start and stop as a list. The server's log lines are gathered in FLog in
// the same way.
class KestrovaServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        TPaths::SetHomeForTests(FHome.Path());
        TAppSettings s;
        s.ServerPort = kvtest::FreePort();
        FSettings = std::make_unique<TSharedSettings>(s);
        FServer.SetOnLog([this](const std::string& line) {
            // The server also logs from threads of its own, such as the one that connects the
            // terminal, so FLog is touched only under the lock.
            std::lock_guard lock(FMutex);
            FLog.push_back(line);
        });
        FServer.SetEnableLogs(true);
    }
    void TearDown() override {
        // Stop comes first because the server may still be using the timeouts and the home folder
        // that are reset next. A test that has already stopped the server loses nothing, as a
        // second stop does nothing.
        FServer.Stop();
        ClearTimeoutsForTests();
        TPaths::SetHomeForTests("");
    }
    void Step(const std::string& name) {
        std::lock_guard lock(FMutex);
        FSteps.push_back(name);
    }
    TStartHook StartStep(const std::string& name) {
        // The name is captured by value: the hook runs long after the argument has gone.
        return [this, name](TSharedSettings&, const TLogFn&) { Step(name); };
    }
    TStopHook StopStep(const std::string& name) {
        return [this, name](const TLogFn&) { Step(name); };
    }
    // Each kind of step is a list, and InitDeviceStores gets two entries to show that hooks of one
    // kind run in the order they were added.
    void FillAll() {
        auto& h = FServer.Hooks();
        h.StartPaymentManager.push_back(StartStep("payment"));
        h.InitDeviceStores.push_back(StartStep("devices-fiscal"));
        h.InitDeviceStores.push_back(StartStep("devices-peripherals"));
        h.StartEurRate.push_back(StartStep("eurrate"));
        h.OpenFiscalJournal.push_back(StartStep("fiscaljournal"));
        h.OpenSalesDb.push_back(StartStep("salesdb"));
        h.ReplaySpool.push_back(StartStep("spool"));
        h.StartEFactura.push_back(StartStep("efactura"));
        h.OpenOssKds.push_back(StartStep("osskds"));
        h.FillRefData.push_back(StartStep("refdata"));
        h.DisconnectCardTerminal.push_back(StopStep("stop-terminal"));
        h.StopFiscalQueue.push_back(StopStep("stop-fiscalqueue"));
        h.StopEurRate.push_back(StopStep("stop-eurrate"));
        h.StopEFactura.push_back(StopStep("stop-efactura"));
        h.ProviderName = [] { return "Datecs"; };
    }
    std::vector<std::string> Steps() {
        std::lock_guard lock(FMutex);
        return FSteps;
    }
    std::string LogText() {
        std::lock_guard lock(FMutex);
        std::string out;
        for (const auto& l : FLog) out += l + "\n";
        return out;
    }

    kvtest::TTempDir FHome;
    std::unique_ptr<TSharedSettings> FSettings;
    TKestrovaServer FServer;
    // Members are destroyed from last to first, so the lock and both lists go before FServer.
    // TearDown must therefore have stopped the server while they still exist.
    std::mutex FMutex;
    std::vector<std::string> FSteps;
    std::vector<std::string> FLog;
};

}  // namespace

TEST_F(KestrovaServerTest, StartAndStopRunTheStepsInOrder) {
    FillAll();
    FServer.Start(*FSettings);
    EXPECT_TRUE(FServer.IsRunning());
    // Compared as a whole list, so a missing, repeated or swapped step fails as well.
    const std::vector<std::string> started{"payment", "devices-fiscal", "devices-peripherals",
                                           "eurrate", "fiscaljournal",  "salesdb",
                                           "spool",   "efactura",       "osskds",
                                           "refdata"};
    EXPECT_EQ(Steps(), started);
    EXPECT_NE(LogText().find("Kestrova server pornit  http://0.0.0.0:" +
                             std::to_string(FSettings->Get().ServerPort) + "  [Datecs]"),
              std::string::npos)
        << LogText();
    // The journal starts between the spool and e-Factura.
    EXPECT_NE(LogText().find("[Jurnal operatii]"), std::string::npos) << LogText();

    FServer.Stop();
    EXPECT_FALSE(FServer.IsRunning());
    // The stop steps are added to the same list, which also shows that no start step runs again.
    // The terminal is let go first and e-Factura last.
    std::vector<std::string> all = started;
    for (const char* s : {"stop-terminal", "stop-fiscalqueue", "stop-eurrate", "stop-efactura"})
        all.push_back(s);
    EXPECT_EQ(Steps(), all);
    EXPECT_NE(LogText().find("Server oprit."), std::string::npos);

    // A second stop does nothing and logs nothing.
    const std::string logBefore = LogText();
    FServer.Stop();
    EXPECT_EQ(Steps(), all);
    EXPECT_EQ(LogText(), logBefore);
}

TEST_F(KestrovaServerTest, FirstFailingStepEndsTheStartAndStopUndoesIt) {
    FillAll();
    // Inserted ahead of the recording hook, so "salesdb" is never noted: the exception also ends
    // the remaining hooks of its own kind.
    FServer.Hooks().OpenSalesDb.insert(
        FServer.Hooks().OpenSalesDb.begin(),
        [](TSharedSettings&, const TLogFn&) { throw std::runtime_error("baza nu se deschide"); });
    EXPECT_THROW(
        {
            try {
                // The inner catch checks the message and throws again, so that EXPECT_THROW can
                // still check the type.
                FServer.Start(*FSettings);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "baza nu se deschide");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_FALSE(FServer.IsRunning());
    EXPECT_EQ(Steps(), (std::vector<std::string>{"payment", "devices-fiscal", "devices-peripherals",
                                                 "eurrate", "fiscaljournal"}));
    FServer.Stop();
    // Five start steps ran before the failure and all four stop steps run after it, 5 + 4 = 9,
    // although the server never came up. Stop hooks must therefore cope with subsystems that were
    // not started.
    EXPECT_EQ(Steps().size(), 9u);                                  // the four stop steps ran
    EXPECT_EQ(LogText().find("Server oprit."), std::string::npos);  // nothing was listening
}

TEST_F(KestrovaServerTest, StopWaitsForKitchenDispatchesThenGoesOn) {
    SetTimeoutForTests("server.kds.stopwait", 300);
    // The count never falls, so the stop can only end by reaching its limit. The limit is
    // shortened for the test, while the logged sentence keeps its fixed 6 seconds.
    std::atomic<int> inFlight{1};
    FServer.Hooks().KitchenDispatchesInFlight = [&] { return inFlight.load(); };
    FServer.Start(*FSettings);
    FServer.Stop();
    EXPECT_NE(
        LogText().find("[KDS] Oprire: exista inca trimiteri in lucru dupa 6 secunde de asteptare."),
        std::string::npos);
}

TEST_F(KestrovaServerTest, StartupTerminalConnectLogsItsOutcomeAndIsJoinedAtStop) {
    struct TCase {
        const char* Name;
        bool AlreadyConnected;
        bool ConnectOk;
        const char* Line;  // nullptr: no line at all
    };
    for (TCase c : {TCase{"connects", false, true, "Terminal conectat OK la pornire."},
                    TCase{"fails", false, false,
                          "Terminal indisponibil la pornire - se va reconecta la primul request."},
                    TCase{"already connected", true, true, nullptr}}) {
        SCOPED_TRACE(c.Name);
        SetTimeoutForTests("server.terminal.startdelay", 10);
        // A server for each case, because the hooks and the log belong to one case only. The hooks
        // capture by reference and the loop variable is a copy, so the server has to be stopped
        // before the round ends.
        TKestrovaServer server;
        std::mutex m;
        std::vector<std::string> log;
        server.SetOnLog([&](const std::string& l) {
            std::lock_guard lock(m);
            log.push_back(l);
        });
        server.SetEnableLogs(true);
        std::atomic<bool> called{false};
        server.Hooks().IsTerminalConnected = [&] { return c.AlreadyConnected; };
        server.Hooks().ConnectTerminal = [&] {
            called = true;
            return c.ConnectOk;
        };
        TAppSettings s;
        s.ServerPort = kvtest::FreePort();
        TSharedSettings settings(s);
        server.Start(settings);
        // Stop joins the start-up thread: its lines are all there afterwards
        // or it never ran. Wait for it to have run first.
        kvtest::AwaitState([&] { return called.load() || c.AlreadyConnected; }, 10);
        // Stop must run before the lock is taken: it joins a thread whose log lines need the same
        // lock, and holding it here would block both for good.
        server.Stop();
        std::lock_guard lock(m);
        std::string text;
        for (const auto& l : log) text += l + "\n";
        if (c.Line) {
            EXPECT_NE(text.find("Conectare initiala la terminal..."), std::string::npos) << text;
            EXPECT_NE(text.find(c.Line), std::string::npos) << text;
        } else {
            // A terminal that is already connected is left alone, without even the line that
            // announces an attempt.
            EXPECT_EQ(text.find("Conectare initiala"), std::string::npos) << text;
            EXPECT_FALSE(called.load());
        }
    }
}

TEST_F(KestrovaServerTest, StopDuringTheStartupDelaySkipsTheConnect) {
    // A delay far beyond any reasonable test time, so the test can finish only if Stop wakes the
    // waiting thread.
    SetTimeoutForTests("server.terminal.startdelay", 600000);
    std::atomic<bool> called{false};
    FServer.Hooks().ConnectTerminal = [&] {
        called = true;
        return true;
    };
    FServer.Start(*FSettings);
    FServer.Stop();  // returns without waiting out the delay
    // The woken thread must see the stop and leave, rather than take the end of its wait as the
    // signal to connect.
    EXPECT_FALSE(called.load());
}

TEST_F(KestrovaServerTest, LogsReachTheSinkOnlyWhenEnabled) {
    // Turns off what SetUp turned on; the sink stays installed, so the switch alone keeps the
    // lines back.
    FServer.SetEnableLogs(false);
    FServer.Start(*FSettings);
    FServer.Stop();
    EXPECT_EQ(LogText(), "");
}
