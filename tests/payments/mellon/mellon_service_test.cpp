// Mellon end to end over TCP: purchases approved and declined through the
// running service; the void and the end of day are not offered for this kind.
#include <gtest/gtest.h>

#include "fakes/FakeMellon.h"
#include "support/ServiceProcess.h"

// Starts the real service with its settings pointed at a fake terminal and drives it over HTTP.
// Two purchases reach the terminal, one approved by default and one declined by a queued script.
// The void and the end of day are then refused by the service, which the unchanged request count
// proves.
TEST(MellonService, PurchasesOverTcpAndTheOperationsNotOffered) {
    kvtest::TFakeMellon fake(true);
    kvtest::TServiceOptions opt;
    opt.Ini["Provider"]["Type"] = "15";
    opt.Ini["Mellon"]["Host"] = "127.0.0.1";
    opt.Ini["Mellon"]["Port"] = std::to_string(fake.TcpPort());
    kvtest::TServiceProcess svc(opt);
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();

    auto r = svc.Post("/purchase", R"({"amount":1250})");
    ASSERT_EQ(r.Status, 200) << r.Body << "\n" << svc.LogText();
    auto j = r.Json();
    EXPECT_EQ(j["authID"], "A1B2C3");
    EXPECT_EQ(j["rrn"], "512345678901");

    // Overrides the fake's approval for the next purchase only; a decline becomes HTTP 402.
    fake.QueueScript({"A/OK", "R/x/C33"});
    r = svc.Post("/purchase", R"({"amount":900})");
    EXPECT_EQ(r.Status, 402) << r.Body;
    EXPECT_NE(r.Body.find("Tranzactie refuzata/intrerupta"), std::string::npos) << r.Body;

    const size_t sent = fake.Requests().size();
    r = svc.Post("/coid", R"({"amount":1250,"rrn":"512345678901"})");
    EXPECT_NE(r.Status, 200);
    EXPECT_NE(r.Body.find("nepermisa"), std::string::npos) << r.Body;
    r = svc.Post("/eod", "{}");
    EXPECT_NE(r.Status, 200);
    EXPECT_NE(r.Body.find("nepermisa"), std::string::npos) << r.Body;
    EXPECT_EQ(fake.Requests().size(), sent);

    auto reqs = fake.Requests();
    ASSERT_GE(reqs.size(), 3u);
    // Request 0 is the echo, so the first purchase is at 1. Its currency, 946, was not set in the
    // options.
    EXPECT_EQ(reqs[1].Text.substr(0, 9), "ECR0101A/");
    EXPECT_NE(reqs[1].Text.find("/F1250:946:2/D"), std::string::npos);
    EXPECT_EQ(svc.Stop(), 0);
}
