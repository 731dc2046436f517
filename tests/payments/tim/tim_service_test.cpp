// The TIM kind through the running service: /ping shows the terminal,
// payments are refused before the terminal, a refused upgrade fails Connect.
#include <gtest/gtest.h>

#include <string>

#include "fakes/FakeTimTerminal.h"
#include "payments/JsonText.h"
#include "support/ServiceProcess.h"

using kv::jsontext::JsonStrValue;

namespace {

// Runs the service as its own process against a fake TIM terminal on the local machine and looks
// at it from three sides: the HTTP replies, the service log and the messages the terminal
// received. These options join the two, since the ini values select the TIM provider and point it
// at the fake's port, and the environment entry sets the timeouts. The fake must therefore exist
// before the options are built, and its behaviour is set before the service starts.
kvtest::TServiceOptions Options(std::uint16_t APort) {
    kvtest::TServiceOptions opt;
    opt.Ini["Provider"]["Type"] = "5";
    opt.Ini["TIM"]["Host"] = "127.0.0.1";
    opt.Ini["TIM"]["Port"] = std::to_string(APort);
    opt.Ini["TIM"]["WorkstationID"] = "ECR7";
    opt.Env.push_back({"KESTROVA_TIMEOUTS", "tim.reply=3000,tim.connect=2000,tim.handshake=2000"});
    return opt;
}

// Answers every request but a transaction, which it leaves unanswered.
void AnswerAllButTransactions(kvtest::TFakeTimTerminal& ATerminal) {
    // The service's own requests get an answer so that the connection comes up. A transaction
    // would get none, but it would still be kept in the fake's message list, where the first test
    // looks for it.
    ATerminal.OnMessage([](const std::string& m, kvtest::TFakeTimTerminal& t) {
        const std::string type = JsonStrValue(m, "requestType");
        if (type == "applicationInformation")
            t.SendText(R"({"terminalType":"Move/5000","serialNumber":"SN-9",)"
                       R"("terminalSoftwareVersion":"3.1","terminalID":"T77"})");
        else if (type != "transaction")
            t.SendText(R"({"resultCode":0})");
    });
}

TEST(TimService, PingShowsTheTerminalAndPaymentsAreRefused) {
    kvtest::TFakeTimTerminal terminal;
    AnswerAllButTransactions(terminal);
    kvtest::TServiceProcess svc(Options(terminal.Port()));
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    auto r = svc.Get("/ping");
    ASSERT_EQ(r.Status, 200) << r.Body;
    auto j = r.Json();
    EXPECT_EQ(j["provider"], "Ingenico TIM API");
    EXPECT_EQ(j["connected"], true) << svc.LogText();
    EXPECT_EQ(j["terminal"]["model"], "Move/5000");
    EXPECT_EQ(j["terminal"]["serial"], "SN-9");

    // The refusal comes back as HTTP 402. The quotes around Purchase carry backslashes in the
    // expected text because the raw JSON body is searched, not the decoded string.
    r = svc.Post("/purchase", R"({"amount":1234})");
    EXPECT_EQ(r.Status, 402) << r.Body;
    EXPECT_NE(r.Body.find(R"(Functie \"Purchase\" nepermisa - nu este confirmata functionala )"
                          R"(pentru providerul Ingenico TIM API)"),
              std::string::npos)
        << r.Body;
    for (const auto& m : terminal.Messages())  // nothing reached the terminal
        EXPECT_NE(JsonStrValue(m, "requestType"), "transaction") << m;
    // The first problem is read only when the check fails, so an empty list is not indexed.
    EXPECT_TRUE(terminal.Problems().empty()) << terminal.Problems()[0];
    EXPECT_EQ(svc.Stop(), 0);
}

// The fake turns down the WebSocket upgrade, so the connection fails after TCP has been opened.
// The service must keep running all the same: /ping still answers 200, only with connected false.
TEST(TimService, RefusedUpgradeGivesTheConnectText) {
    kvtest::TFakeTimTerminal terminal;
    terminal.RefuseUpgrade(true);
    kvtest::TServiceProcess svc(Options(terminal.Port()));
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    auto r = svc.Get("/ping");
    ASSERT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(r.Json()["connected"], false);
    // The logged text includes the terminal's HTTP status line, so the cause of the refusal can be
    // read from the log.
    EXPECT_TRUE(svc.WaitLog("Eroare WebSocket: WebSocket handshake esuat: HTTP/1.1 403 Forbidden"))
        << svc.LogText();
    EXPECT_EQ(svc.Stop(), 0);
}

}  // namespace
