// myPOS K300 end to end: the service executable pointed at the fake
// terminal, driven over HTTP.
#include <gtest/gtest.h>

#include <future>

#include "fakes/FakeMyPosK300.h"
#include "support/ServiceProcess.h"

using kvtest::TFakeMyPosK300;
using kvtest::TK300Answer;

TEST(MyPosK300Service, PurchasesRefusedFunctionsAndAProbeDuringALateCommand) {
    TFakeMyPosK300 fake;
    kvtest::TServiceOptions opt;
    opt.Ini["Provider"]["Type"] = "2";
    opt.Ini["K300"]["ComPort"] = fake.Port();
    opt.Ini["Options"]["TimeoutSec"] = "1";
    opt.Env.push_back({"KESTROVA_TIMEOUTS", "k300.final=4000,k300.ping=1000,k300.info=1000"});
    kvtest::TServiceProcess svc(opt);
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();

    auto r = svc.Post("/purchase", R"({"amount":1234})");
    ASSERT_EQ(r.Status, 200) << r.Body << "\n" << svc.Diagnostics();
    auto j = r.Json();
    EXPECT_EQ(j["rrn"], "612345678901");
    EXPECT_EQ(j["authID"], "A1B2C3");
    EXPECT_EQ(j["maskedPAN"], "537541******1234");

    fake.Queue("PURCHASE", TK300Answer::Final({"STATUS=0", "DECLINED_REASON1=Card blocat"}));
    r = svc.Post("/purchase", R"({"amount":500})");
    ASSERT_EQ(r.Status, 402) << r.Body;
    EXPECT_EQ(r.Json()["declineReason"], "Card blocat");
    EXPECT_EQ(r.Json()["declineCode"], "0");

    r = svc.Post("/coid", R"({"amount":1234,"rrn":"612345678901"})");
    EXPECT_EQ(r.Status, 402) << r.Body;
    EXPECT_NE(r.Body.find("nepermisa"), std::string::npos) << r.Body;
    r = svc.Post("/eod", "{}");
    EXPECT_EQ(r.Status, 500) << r.Body;
    EXPECT_NE(r.Body.find("nepermisa"), std::string::npos) << r.Body;

    // The terminal decides after the configured second but within its own
    // final wait: the sale is answered with its approval, not a failure.
    TK300Answer late = TFakeMyPosK300::Approval("9.00");
    late.DelayMs = 2500;
    fake.Queue("PURCHASE", late);
    r = svc.Post("/purchase", R"({"amount":900})");
    ASSERT_EQ(r.Status, 200) << r.Body << "\n" << svc.LogText();
    EXPECT_EQ(r.Json()["amount"], 900);

    // Silent after the request: the route waits as long as the adapter
    // does and then says the outcome is unknown; a probe meanwhile must not
    // take the port from under the command.
    fake.Queue("PURCHASE", TK300Answer::Silence());
    const size_t before = fake.Requests().size();
    auto silent =
        std::async(std::launch::async, [&] { return svc.Post("/purchase", R"({"amount":700})"); });
    ASSERT_TRUE(fake.WaitRequests(before + 1));
    r = svc.Get("/ping");
    ASSERT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(r.Json()["connected"], true);
    EXPECT_EQ(r.Json()["terminalReady"], false);
    EXPECT_EQ(fake.Requests().size(), before + 1);
    r = silent.get();
    EXPECT_EQ(r.Status, 402) << r.Body;
    EXPECT_EQ(r.Json()["errorCode"], -3);
    EXPECT_EQ(r.Json()["errorMessage"].get<std::string>().rfind("Rezultat necunoscut", 0), 0u)
        << r.Body;
    EXPECT_EQ(fake.BadRequests(), 0);
    EXPECT_EQ(svc.Stop(), 0);
}
