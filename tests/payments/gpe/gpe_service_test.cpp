// GPE end to end: the service configured through its GPE settings, over a
// serial line and over TCP, driven over HTTP.
#include <gtest/gtest.h>

#include "fakes/FakeGpe.h"
#include "support/ServiceProcess.h"

// Runs a sale, a void and an end of day through the HTTP interface, first over the serial line and
// then over TCP. Each pass has its own fake terminal and service process, so the request and
// connection counts start from zero. What the service answers is checked against the reply queued
// on the fake, and what the terminal received against the HTTP bodies.
TEST(GpeService, PurchaseVoidAndEndOfDayOverSerialAndTcp) {
    for (bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "tcp" : "serial");
        kvtest::TFakeGpe fake(tcp);
        kvtest::TServiceOptions opt;
        opt.Ini["Provider"]["Type"] = "9";
        opt.Ini["GPE"]["UseTCP"] = tcp ? "1" : "0";
        if (tcp) {
            opt.Ini["GPE"]["Port"] = "127.0.0.1";
            opt.Ini["GPE"]["TcpPort"] = std::to_string(fake.TcpPort());
        } else {
            opt.Ini["GPE"]["ComPort"] = fake.SerialPort();
            opt.Ini["GPE"]["BaudRate"] = "9600";
        }
        opt.Ini["GPE"]["EcrID"] = "CASA0007";
        kvtest::TServiceProcess svc(opt);
        ASSERT_TRUE(svc.Start()) << svc.Diagnostics();

        kvtest::TFakeGpeReply sale;
        sale.Fields = {"R000", "F654321", "P5413****0011", "i000017", "B2550", "n512345678901"};
        // Only the sale gets a prepared reply; the void and the end of day are left to the fake's
        // default.
        fake.QueueReply(sale);
        auto r = svc.Post("/purchase", R"({"amount":2550})");
        ASSERT_EQ(r.Status, 200) << r.Body << "\n" << svc.Diagnostics();
        auto j = r.Json();
        EXPECT_EQ(j["authID"], "654321");
        EXPECT_EQ(j["rrn"], "512345678901");

        r = svc.Post("/coid", R"({"amount":2550,"rrn":"512345678901","authID":"654321"})");
        ASSERT_EQ(r.Status, 200) << r.Body;

        r = svc.Post("/eod", "{}");
        ASSERT_EQ(r.Status, 200) << r.Body;

        // The end of day is answered when it started; its exchange follows.
        EXPECT_TRUE(fake.WaitForRequests(3));
        auto reqs = fake.Requests();
        // ASSERT, because the lines below index all three requests.
        ASSERT_EQ(reqs.size(), 3u) << svc.LogText();
        EXPECT_EQ(reqs[0].Type, "00");
        EXPECT_EQ(reqs[0].Fields[1], "B2550");
        // Finds the configured EcrID as a whole piece, with a separator on either side. The
        // literal is split because C is a hex digit and would be read into the escape.
        EXPECT_NE(reqs[0].Data.find("\x1d"
                                    "CASA0007\x1d"),
                  std::string::npos);
        EXPECT_EQ(reqs[1].Type, "10");
        EXPECT_EQ(reqs[1].Fields[2], "F654321");
        EXPECT_EQ(reqs[2].Type, "60");
        for (auto& q : reqs) EXPECT_TRUE(q.CrcOk);
        if (tcp) {
            EXPECT_EQ(fake.Connections(), 4);  // the connect check, then one per exchange
        }
        EXPECT_EQ(svc.Stop(), 0);
    }
}
