// Parked orders and the closing of all tills through the running service: the
// routes are registered, the kitchen dispatch is wired in (a parking with
// nothing for the kitchen counts its lines as sent) and a sale station on the
// service's own "/ws/sale" hears the counts and answers the close.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "fakes/FakeSaleStation.h"
#include "stores/sales/SalesStoreUsers.h"
#include "support/AwaitState.h"
#include "support/ServiceProcess.h"

using namespace kvtest;
using ojson = nlohmann::ordered_json;

TEST(PendingAndBulkCloseService, StationHearsCountsAndClosesOnRequest) {
    TServiceOptions opt;
    opt.Ini["SaleAuth"]["SuperUserPasswordHash"] = kv::SaleUserPasswordHash("root-pass");
    opt.Env.push_back({"KESTROVA_TIMEOUTS", "sales.bulkclose.check=3000"});
    TServiceProcess svc(opt);
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    const auto login =
        svc.Post("/sale/login", R"({"username":"super_user","password":"root-pass"})");
    ASSERT_EQ(login.Status, 200) << login.Body;
    const THeaderList session = {{"X-Sale-Token", login.Json()["token"].get<std::string>()}};

    TFakeSaleStation station;
    using TAnswer = TFakeSaleStation::TAnswer;
    station.Script("check_status", TAnswer::Now({{"online", true}}));
    station.Script("close_now",
                   TAnswer::Now({{"success", true}, {"zReportNumber", 7}, {"errorMessage", ""}}));
    ASSERT_TRUE(station.Connect(svc.Port(), "r-sale", "CM1")) << station.Error();
    // The service confirms no registration: ask until the till is known.
    ojson check;
    kvtest::AwaitState(
        [&] {
            check = svc.Post("/sale/bulk-close/check", R"({"tills":["CM1"]})", session).Json();
            return !check["items"][0].value("notConnected", true);
        },
        25);
    EXPECT_EQ(check["items"][0]["online"], true) << check.dump();

    const auto parked = svc.Post(
        "/sale/pending-orders/create",
        R"({"saleModule":"restaurant","orderLabel":"Masa 2","total":9,)"
        R"("lines":[{"productId":99,"productName":"Ceai","quantity":3,"unitPrice":3,"lineTotal":9}]})",
        session);
    ASSERT_EQ(parked.Status, 200) << parked.Body;
    ASSERT_TRUE(station.WaitFor("pending_orders_count", 1));
    EXPECT_EQ(station.ReceivedOfType("pending_orders_count")[0]["count"], 1);
    const auto got = svc.Get(
        "/sale/pending-orders/get?id=" + std::to_string(parked.Json()["id"].get<int>()), session);
    ASSERT_EQ(got.Status, 200) << got.Body;
    EXPECT_EQ(got.Json()["lines"][0]["marcajSentQty"], 3.0);

    const auto closed =
        svc.Post("/sale/bulk-close/close", R"({"print":true,"tills":["CM1"," "]})", session);
    ASSERT_EQ(closed.Status, 200) << closed.Body;
    EXPECT_EQ(closed.Body,
              R"({"success":true,"results":[{"idCasaMarcat":"CM1","success":true,)"
              R"("zReportNumber":7,"notConnected":false,"timedOut":false,"errorMessage":""}]})");
    EXPECT_EQ(station.ReceivedOfType("close_now").back()["print"], true);

    station.Close();
    EXPECT_EQ(svc.Stop(), 0) << svc.Diagnostics();
}
