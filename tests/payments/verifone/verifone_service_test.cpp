// The Verifone ECR kind through the running service: /ping shows the
// terminal, payments are refused before the port, a silent port fails Connect.
#include <gtest/gtest.h>

#include <string>

#include "fakes/FakeVerifone.h"
#include "payments/verifone/VerifoneEcrFrames.h"
#include "support/FakeDevice.h"
#include "support/ServiceProcess.h"

using namespace kv;

namespace {

// Builds a request with an empty payload. The same bytes serve as the key under which a test
// registers the fake's reply.
kvtest::TBytes Request(std::uint8_t ACmd) {
    return VerifoneRequestFrame(ACmd, VerifoneAscii(""));
}

// Points the service at the fake's serial path and selects the provider that /ping then reports as
// Verifone VX675. The timeouts go through the environment because the service runs as its own
// process; the short reply wait of 500 keeps the silent case quick.
kvtest::TServiceOptions Options(const std::string& APort) {
    kvtest::TServiceOptions opt;
    opt.Ini["Provider"]["Type"] = "6";
    opt.Ini["Verifone"]["Port"] = APort;
    opt.Env.push_back({"KESTROVA_TIMEOUTS", "verifone.short.reply=500,verifone.reader.turn=100"});
    return opt;
}

TEST(VerifoneService, PingShowsTheTerminalAndPaymentsAreRefused) {
    kvtest::TFakeSerialDevice device;
    // Replies are registered before the service starts, so they are in place whenever it opens the
    // port.
    device.On(Request(vfStatus), kvtest::TFakeVerifone::Reply(vfStatus, 0, ""));
    device.On(Request(vfTerminalInfo),
              kvtest::TFakeVerifone::Reply(vfTerminalInfo, 0, "VX675|SN-42|1.2|T0001"));
    kvtest::TServiceProcess svc(Options(device.SlavePath()));
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    auto r = svc.Get("/ping");
    ASSERT_EQ(r.Status, 200) << r.Body;
    auto j = r.Json();
    EXPECT_EQ(j["provider"], "Verifone VX675");
    EXPECT_EQ(j["connected"], true) << svc.LogText();
    EXPECT_EQ(j["terminal"]["model"], "VX675");
    EXPECT_EQ(j["terminal"]["serial"], "SN-42");

    // Counted after /ping, whose frames have already arrived, so any growth by the later
    // comparison could come only from the purchase.
    const std::size_t before = device.Received().size();
    r = svc.Post("/purchase", R"({"amount":1234})");
    EXPECT_EQ(r.Status, 402) << r.Body;
    EXPECT_NE(r.Body.find(R"(Functie \"Purchase\" nepermisa - nu este confirmata functionala )"
                          R"(pentru providerul Verifone VX675)"),
              std::string::npos)
        << r.Body;
    EXPECT_EQ(device.Received().size(), before);  // nothing reached the terminal
    // Status and terminal information are the two requests with a reply here; any other frame
    // would show up as unmatched.
    EXPECT_TRUE(device.Unmatched().empty());
    EXPECT_EQ(svc.Stop(), 0);
}

// No reply is registered, so the port opens but stays mute. The service must still start and
// answer /ping with 200, reporting the failure through connected and the log.
TEST(VerifoneService, SilentPortGivesTheConnectText) {
    kvtest::TFakeSerialDevice device;
    kvtest::TServiceProcess svc(Options(device.SlavePath()));
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    auto r = svc.Get("/ping");
    ASSERT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(r.Json()["connected"], false);
    EXPECT_TRUE(svc.WaitLog("Terminal Verifone nu raspunde. Verificati portul " +
                            device.SlavePath() + " si ca terminalul este pornit."))
        << svc.LogText();
    EXPECT_EQ(svc.Stop(), 0);
}

}  // namespace
