// Card payments end to end: the service executable with the Datecs provider
// pointed at a fake pinpad, driven over HTTP.
#include <gtest/gtest.h>

#include <algorithm>

#include "fakes/FakeDatecsPinpad.h"
#include "payments/datecs/DatecsPay.h"
#include "support/ServiceProcess.h"

using kvtest::TFakeDatecsPinpad;
using kvtest::TFakeOutcome;

namespace {

bool HasRequest(const TFakeDatecsPinpad& pinpad, const std::vector<std::uint8_t>& data) {
    auto reqs = pinpad.Requests();
    return std::find(reqs.begin(), reqs.end(), data) != reqs.end();
}

// The service with the Datecs provider on the pinpad; extraWaits are added to
// the shortened settle wait.
kvtest::TServiceOptions PinpadService(const TFakeDatecsPinpad& pinpad,
                                      const std::string& extraWaits = "") {
    kvtest::TServiceOptions opt;
    opt.Ini["Provider"]["Type"] = "0";
    opt.Ini["Datecs"]["Port"] = pinpad.Port();
    opt.Ini["Datecs"]["BaudRate"] = "115200";
    opt.Env.push_back({"KESTROVA_TIMEOUTS", "datecs.close.settle=5" + extraWaits});
    return opt;
}

}  // namespace

TEST(DatecsService, CardPaymentsThroughTheRunningService) {
    TFakeDatecsPinpad pinpad;
    kvtest::TServiceProcess svc(PinpadService(pinpad));
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();

    // Approved, with a status display sent while the start command's reply
    // is awaited: the status reaches the hook and the purchase completes.
    TFakeOutcome withStatus;
    withStatus.StatusBeforeReply = {21};
    withStatus.StatusAfterReply = {9};
    pinpad.QueueOutcome(withStatus);
    auto r = svc.Post("/purchase", R"({"amount":1234,"reference":"R-1"})");
    ASSERT_EQ(r.Status, 200) << r.Body << "\n" << svc.Diagnostics();
    auto j = r.Json();
    EXPECT_EQ(j["success"], true);
    EXPECT_EQ(j["amount"], 1234);
    EXPECT_EQ(j["cardholder"], "POPESCU/ION");
    EXPECT_EQ(j["batchNum"], "7");
    EXPECT_EQ(j["merchantID"], "MID000123");
    EXPECT_EQ(j["terminalID"], "TID00042");
    EXPECT_EQ(j["maskedPAN"], "5413********0011");
    const std::string rrn = j["rrn"];
    const std::string authID = j["authID"];
    EXPECT_FALSE(rrn.empty());
    EXPECT_TRUE(svc.WaitLog("Status: Prezentati cardul")) << svc.LogText();
    EXPECT_TRUE(svc.WaitLog("Status: Introduceti PIN"));

    // Declined by the host for lack of funds.
    TFakeOutcome declined;
    declined.Approved = false;
    declined.HostCode = 51;
    pinpad.QueueOutcome(declined);
    r = svc.Post("/purchase", R"({"amount":5000})");
    ASSERT_EQ(r.Status, 402) << r.Body;
    j = r.Json();
    EXPECT_EQ(j["success"], false);
    EXPECT_EQ(j["status"], "declined");
    EXPECT_EQ(j["declineCode"], "51");
    EXPECT_EQ(j["declineReason"], "Fonduri insuficiente");
    EXPECT_EQ(j["hostCode"], 51);

    // The approved purchase is voided by its references.
    r = svc.Post("/coid", R"({"amount":1234,"rrn":")" + rrn + R"(","authID":")" + authID + R"("})");
    ASSERT_EQ(r.Status, 200) << r.Body;
    kv::TByteArray voidData = {0x01, 0x07};
    kv::TlvAddInt(voidData, kv::tagAmount, 1234);
    kv::TlvAddText(voidData, kv::tagRefRRN, rrn);
    kv::TlvAddText(voidData, kv::tagRefAuthID, authID);
    EXPECT_TRUE(HasRequest(pinpad, voidData));

    // End of day.
    r = svc.Post("/eod", "{}");
    ASSERT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(r.Json()["status"], "eod_complete");
    EXPECT_TRUE(HasRequest(pinpad, {0x01, 0x0A}));

    EXPECT_EQ(pinpad.BadFrames(), 0);
    EXPECT_EQ(svc.Stop(), 0);
}

// The pinpad runs the purchase but its reply to the start is lost; the
// cardholder's approval comes three seconds later. The till gets the
// approval, and the card is never charged a second time.
TEST(DatecsService, LostStartReplyWaitsForTheTerminalsDecision) {
    TFakeDatecsPinpad pinpad;
    kvtest::TServiceProcess svc(PinpadService(pinpad, ",datecs.reply=400"));
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();

    TFakeOutcome lost;
    lost.DropReply = true;
    lost.ResultDelayMs = 3000;
    pinpad.QueueOutcome(lost);
    auto r = svc.Post("/purchase", R"({"amount":2500,"reference":"R-9"})");
    ASSERT_EQ(r.Status, 200) << r.Body << "\n" << svc.Diagnostics();
    EXPECT_EQ(r.Json()["success"], true);
    EXPECT_EQ(r.Json()["amount"], 2500);
    EXPECT_FALSE(r.Json()["rrn"].get<std::string>().empty());
    int starts = 0;
    for (const auto& req : pinpad.Requests())
        starts += req.size() >= 2 && req[0] == 0x01 && req[1] == kv::dttPurchase;
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(pinpad.Stored().size(), 1u);
    EXPECT_EQ(svc.Stop(), 0);
}
