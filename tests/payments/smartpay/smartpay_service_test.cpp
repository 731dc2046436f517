// SmartPay ECR Link end to end: the service on the Newland kind, pointed at
// a fake terminal, driven over HTTP.
#include <gtest/gtest.h>

#include "fakes/FakeSmartPay.h"
#include "support/ServiceProcess.h"

using kvtest::SpByte;
using kvtest::SpText;

TEST(SmartPayService, PurchaseApprovedAndRefusedOnTheNewlandKind) {
    kvtest::TFakeSmartPay fake;
    kvtest::TServiceOptions opt;
    opt.Ini["Provider"]["Type"] = "7";
    opt.Ini["Newland"]["Port"] = fake.Port();
    // The service runs as a process of its own, so its waits are shortened through the environment
    // rather than by a call from the test.
    opt.Env.push_back({"KESTROVA_TIMEOUTS",
                       "smartpay.idle=50,smartpay.enq.reply=50,smartpay.ack=300,"
                       "smartpay.drain.byte=10"});
    kvtest::TServiceProcess svc(opt);
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();

    // No reply is queued yet, so the fake answers this sale with its default approval.
    auto r = svc.Post("/purchase", R"({"amount":1234,"reference":"R-1"})");
    ASSERT_EQ(r.Status, 200) << r.Body << "\n" << svc.Diagnostics();
    auto j = r.Json();
    EXPECT_EQ(j["success"], true);
    EXPECT_EQ(j["amount"], 1234);
    EXPECT_EQ(j["terminalID"], "TID00042");
    EXPECT_EQ(j["maskedPAN"], "5413********0011");

    kvtest::TFakeSmartPayReply refused;
    // A100 is zero, which the reason text calls "reusit", yet code 05 in A107 still makes this a
    // refusal: A100 alone must not decide an approval.
    refused.Tags = {SpByte(0xA100, 0x00), SpText(0xA107, "05"), SpText(0xA109, "000200")};
    fake.QueueReply(refused);
    r = svc.Post("/purchase", R"({"amount":5000})");
    ASSERT_EQ(r.Status, 402) << r.Body;
    j = r.Json();
    EXPECT_EQ(j["success"], false);
    EXPECT_EQ(j["declineCode"], "A100=$00 A107=05");
    EXPECT_EQ(j["declineReason"], "Refuzat, stare A100=$00 (reusit), cod A107=05");

    std::vector<std::uint8_t> codes;
    for (auto& c : fake.Commands()) codes.push_back(c.Code);
    // The information command goes out once, before the first sale. The second sale sends only its
    // own command, which is why index 2 below is the 5000 sale.
    EXPECT_EQ(codes, (std::vector<std::uint8_t>{0x01, 0x02, 0x02}));
    EXPECT_EQ(fake.Commands()[2].Value(0xA001), "000000005000");
    EXPECT_EQ(fake.BadPackets(), 0);
    EXPECT_EQ(svc.Stop(), 0);
}
