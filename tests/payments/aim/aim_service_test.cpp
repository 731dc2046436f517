// The AIM terminals end to end: the service executable with each kind
// pointed at its fake terminal, driven over HTTP.
#include <gtest/gtest.h>

#include "fakes/FakeAimHypercom.h"
#include "fakes/FakeAimPcEcr.h"
#include "support/ServiceProcess.h"

using kvtest::TEcrRun;
using kvtest::TFakeAimHypercom;
using kvtest::TFakeAimPcEcr;
using kvtest::THcRun;

namespace {

// Both tests build their service settings here. AKind selects the provider type, "10" with the
// Hypercom fake and "11" with the PC ECR fake. APort is the port the fake reports, so the fake has
// to exist before the service is configured. The time-outs for both kinds are set together, so one
// set serves either test.
kvtest::TServiceOptions Options(const char* AKind, const std::string& APort) {
    kvtest::TServiceOptions opt;
    opt.Ini["Provider"]["Type"] = AKind;
    opt.Ini["AimEcr"]["ComPort"] = APort;
    opt.Env.push_back({"KESTROVA_TIMEOUTS",
                       "aim.hypercom.ack=300,aim.hypercom.initiate=2000,aim.hypercom.result=2000,"
                       "aim.pcecr.ack=500,aim.pcecr.final=2000,aim.pcecr.state=500"});
    return opt;
}

}  // namespace

TEST(AimService, HypercomPurchaseDeclineVoidByInvoiceAndEndOfDay) {
    TFakeAimHypercom fake;
    kvtest::TServiceProcess svc(Options("10", fake.Port()));
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();

    // Nothing is queued yet, so the fake answers with its default run, and the expected rrn and
    // authID are the values of that run.
    auto r = svc.Post("/purchase", R"({"amount":1234,"reference":"B-1"})");
    ASSERT_EQ(r.Status, 200) << r.Body << "\n" << svc.Diagnostics();
    auto j = r.Json();
    EXPECT_EQ(j["success"], true);
    EXPECT_EQ(j["amount"], 1234);
    EXPECT_EQ(j["rrn"], "000101");
    EXPECT_EQ(j["authID"], "A1B2C3");
    EXPECT_EQ(j["maskedPAN"], "476173******0010");

    THcRun declined;
    declined.Code = "51";
    fake.QueueRun(declined);
    r = svc.Post("/purchase", R"({"amount":5000})");
    ASSERT_EQ(r.Status, 402) << r.Body;
    j = r.Json();
    EXPECT_EQ(j["status"], "declined");
    EXPECT_EQ(j["declineCode"], "51");
    EXPECT_EQ(j["declineReason"], "Fonduri insuficiente");

    r = svc.Post("/coid", R"({"amount":1234,"rrn":"000101"})");
    ASSERT_EQ(r.Status, 200) << r.Body;
    // The void is the fifth message recorded. It carries the sale's rrn filled with zeros to
    // twelve digits: 000101 becomes 000000000101.
    EXPECT_EQ(fake.Messages().at(4), "VOI10.000000000101");

    r = svc.Post("/eod", "{}");
    ASSERT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(r.Json()["status"], "eod_complete");
    EXPECT_EQ(fake.Messages().back(), "STL10.000000000000");
    EXPECT_EQ(fake.BadFrames(), 0);
    EXPECT_EQ(svc.Stop(), 0);
}

TEST(AimService, PcEcrPurchaseDeclineVoidByReceiptAndEndOfDay) {
    TFakeAimPcEcr fake;
    kvtest::TServiceProcess svc(Options("11", fake.Port()));
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();

    auto r = svc.Post("/purchase", R"({"amount":1234})");
    ASSERT_EQ(r.Status, 200) << r.Body << "\n" << svc.Diagnostics();
    auto j = r.Json();
    EXPECT_EQ(j["rrn"], "RRN165465");
    EXPECT_EQ(j["authID"], "AUT465");
    EXPECT_EQ(j["maskedPAN"], "411111******1111");
    EXPECT_EQ(j["receiptNumber"], "165465");
    // The sale's Crn is picked up before the declined purchase is sent. The loop keeps the last
    // SALE it sees, so running it later would return the declined one. Zero means that no sale was
    // found.
    std::int64_t saleCrn = 0;
    for (const auto& q : fake.Requests())
        if (q.Operation == "SALE") saleCrn = q.Crn;
    ASSERT_NE(saleCrn, 0);

    TEcrRun declined;
    declined.Result = 2;
    declined.Code = "05";
    declined.Message = "Tranzactie refuzata";
    fake.QueueRun(declined);
    r = svc.Post("/purchase", R"({"amount":99})");
    ASSERT_EQ(r.Status, 402) << r.Body;
    j = r.Json();
    EXPECT_EQ(j["declineCode"], "05");
    EXPECT_EQ(j["declineReason"], "Tranzactie refuzata");

    // The request names only the receipt, yet the terminal must get the Crn of the approved sale,
    // even with a declined purchase in between.
    r = svc.Post("/coid", R"({"amount":1234,"receiptNumber":"165465"})");
    ASSERT_EQ(r.Status, 200) << r.Body;
    const auto reqs = fake.Requests();
    EXPECT_EQ(reqs.back().Operation, "VOID");
    EXPECT_EQ(reqs.back().Crn, saleCrn);

    r = svc.Post("/eod", "{}");
    ASSERT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(fake.Requests().back().Operation, "SETTLE");
    EXPECT_EQ(fake.BadFrames(), 0);
    EXPECT_EQ(svc.Stop(), 0);
}
