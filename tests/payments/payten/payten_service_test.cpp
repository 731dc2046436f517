// The two Payten kinds end to end: the service configured through its
// settings, ePay over TCP and ECR-EFTPOS on a pseudo-terminal, driven over
// HTTP through purchase, purchase with cashback, void and end of day.
#include <gtest/gtest.h>

#include "fakes/FakePaytenEftpos.h"
#include "fakes/FakePaytenEpay.h"
#include "support/ServiceProcess.h"

namespace {

std::string Bars(int ACount) {
    return std::string(static_cast<size_t>(ACount), '|');
}

// A purchase (its reply checked), a purchase with cashback, a void with
// AVoidBody and an end of day, each answered 200.
void DriveAllFour(kvtest::TServiceProcess& ASvc, const std::string& AVoidBody) {
    auto r = ASvc.Post("/purchase", R"({"amount":1250})");
    ASSERT_EQ(r.Status, 200) << r.Body << "\n" << ASvc.LogText();
    auto j = r.Json();
    EXPECT_EQ(j["authID"], "AUTH42");
    EXPECT_EQ(j["rrn"], "512345678901");
    r = ASvc.Post("/purchase_cashback", R"({"amount":1000,"cashback":500})");
    ASSERT_EQ(r.Status, 200) << r.Body;
    r = ASvc.Post("/coid", AVoidBody);
    ASSERT_EQ(r.Status, 200) << r.Body;
    r = ASvc.Post("/eod", "{}");
    ASSERT_EQ(r.Status, 200) << r.Body << "\n" << ASvc.LogText();
}

TEST(PaytenService, EpayOverTcp) {
    kvtest::TFakePaytenEpay fake(true);
    kvtest::TServiceOptions opt;
    opt.Ini["Provider"]["Type"] = "12";
    opt.Ini["PaytenEpay"]["Host"] = "127.0.0.1";
    opt.Ini["PaytenEpay"]["Port"] = std::to_string(fake.TcpPort());
    opt.Ini["PaytenEpay"]["TerminalName"] = "CASA1";
    kvtest::TServiceProcess svc(opt);
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();

    DriveAllFour(svc, R"({"amount":1250,"rrn":"000100"})");
    if (HasFatalFailure()) return;

    const auto reqs = fake.Requests();
    ASSERT_EQ(reqs.size(), 7u) << svc.LogText();
    EXPECT_EQ(reqs[0], "CASA1|010||1250" + Bars(14));
    EXPECT_EQ(reqs[1], "CASA1|030|000100|1");
    EXPECT_EQ(reqs[2], "CASA1|020||1000" + Bars(12) + "500||");
    EXPECT_EQ(reqs[4], "CASA1|014|100|1250|0" + Bars(13));
    EXPECT_EQ(reqs[6], "CASA1|051");
    EXPECT_EQ(fake.Connections(), 1);  // one connection, held open
    EXPECT_EQ(svc.Stop(), 0);
}

TEST(PaytenService, EftposOnASerialLine) {
    kvtest::TFakePaytenEftpos fake;
    kvtest::TServiceOptions opt;
    opt.Ini["Provider"]["Type"] = "13";
    opt.Ini["PaytenEftpos"]["ComPort"] = fake.SerialPort();
    kvtest::TServiceProcess svc(opt);
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();

    DriveAllFour(svc, R"({"amount":1250,"rrn":"123","authID":"AUTH42"})");
    if (HasFatalFailure()) return;

    const auto reqs = fake.Requests();
    ASSERT_EQ(reqs.size(), 4u) << svc.LogText();
    const std::string fs(1, '\x1c');
    EXPECT_EQ(reqs[0].Text.substr(0, 20), "000000000001100" + fs + "1250");
    EXPECT_EQ(reqs[1].Text.substr(0, 20), "000000000001100" + fs + "1500");
    EXPECT_EQ(reqs[2].Text.substr(0, 26), "000000000010100000123" + fs + "1250");
    EXPECT_EQ(reqs[3].Text.substr(10, 2), "30");
    for (const auto& q : reqs) {
        EXPECT_EQ(q.StxCount, 2);
        EXPECT_TRUE(q.LrcOk);
    }
    EXPECT_EQ(svc.Stop(), 0);
}

}  // namespace
