// The network terminals through the running service: /ping shows each
// kind's terminal; the kinds not confirmed for payments refuse them before
// the adapter; OderoPOS takes purchases, voids and end of day.
#include <gtest/gtest.h>

#include <string>

#include "fakes/FakeMyPos.h"
#include "fakes/FakeNexo.h"
#include "fakes/FakeOderoPos.h"
#include "fakes/FakeViva.h"
#include "support/ServiceProcess.h"

using kvtest::TFakeHttpPeer;

namespace {

// Builds the settings for one service whose provider of the given type talks to a fake on this
// machine. The section name has to belong to the type, since host and port are written under it.
kvtest::TServiceOptions Options(const std::string& type, const std::string& section, int port) {
    kvtest::TServiceOptions opt;
    opt.Ini["Provider"]["Type"] = type;
    opt.Ini[section]["Host"] = "127.0.0.1";
    opt.Ini[section]["Port"] = std::to_string(port);
    // The service runs as a process of its own, so timeouts set inside the test would not reach
    // it; they are handed over in its environment, in milliseconds.
    opt.Env.push_back({"KESTROVA_TIMEOUTS", "card.http.connect=2000,card.http.transfer=2000"});
    return opt;
}

TEST(NetworkTerminalsService, PingShowsTheTerminalAndUnconfirmedKindsRefusePayments) {
    kvtest::TFakeMyPos mypos;
    kvtest::TFakeViva viva;
    kvtest::TFakeNexo nexo;
    const struct {
        const char* Type;
        const char* Section;
        int Port;
        const char* Provider;
        const char* Model;
        const char* Serial;
        TFakeHttpPeer* Peer;
    } cases[] = {
        {"1", "MyPOS", mypos.Port(), "MyPOS", "Go 2", "MP123", &mypos},
        {"3", "Viva", viva.Port(), "Viva Wallet", "Viva POS", "VV-77", &viva},
        {"4", "Nexo", nexo.Port(), "NEXO (PAX/Ingenico)", "A920", "NX-SN-1", &nexo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Provider);
        // Each kind gets its own process, because the provider is chosen in the settings the
        // service is started with.
        kvtest::TServiceProcess svc(Options(c.Type, c.Section, c.Port));
        ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
        auto r = svc.Get("/ping");
        ASSERT_EQ(r.Status, 200) << r.Body;
        auto j = r.Json();
        EXPECT_EQ(j["provider"], c.Provider);
        EXPECT_EQ(j["connected"], true) << svc.LogText();
        EXPECT_EQ(j["terminalReady"], true);
        EXPECT_EQ(j["terminal"]["model"], c.Model);
        EXPECT_EQ(j["terminal"]["serial"], c.Serial);

        // Connecting and the ping may already have sent requests to the terminal, so the count is
        // taken after them and compared with itself.
        const std::size_t before = c.Peer->Requests().size();
        r = svc.Post("/purchase", R"({"amount":1234})");
        EXPECT_EQ(r.Status, 402) << r.Body;
        // The raw body is searched, not the parsed JSON, so the quotes around the function name
        // appear with their backslashes.
        EXPECT_NE(r.Body.find(std::string(R"(Functie \"Purchase\" nepermisa - nu este confirmata )"
                                          R"(functionala pentru providerul )") +
                              c.Provider),
                  std::string::npos)
            << r.Body;
        EXPECT_EQ(c.Peer->Requests().size(), before);  // nothing reached the terminal
        EXPECT_EQ(svc.Stop(), 0);
    }
}

TEST(NetworkTerminalsService, OderoPosTakesPaymentsVoidsAndEndOfDay) {
    kvtest::TFakeOderoPos device;
    kvtest::TServiceProcess svc(Options("14", "OderoPos", device.Port()));
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();

    auto r = svc.Get("/ping");
    ASSERT_EQ(r.Status, 200);
    EXPECT_EQ(r.Json()["provider"], "OderoPOS");
    EXPECT_EQ(r.Json()["connected"], true);
    // Here connected and terminalReady differ: the device can be reached but is not reported as
    // ready, and the purchase below goes through all the same.
    EXPECT_EQ(r.Json()["terminalReady"], false);

    r = svc.Post("/purchase", R"({"amount":1234,"reference":"R-1"})");
    ASSERT_EQ(r.Status, 200) << r.Body << svc.LogText();
    auto j = r.Json();
    EXPECT_EQ(j["rrn"], "800112345678");
    EXPECT_EQ(j["authID"], "OD1234");
    // The service takes 1234 in hundredths, while the device gets 12.34 as a decimal number. The
    // comma in the searched text marks the end of the number, so 12.345 would not match.
    EXPECT_NE(device.Requests("POST", "/command/payment").at(0).Body.find(R"("amount":12.34,)"),
              std::string::npos);

    // The device declines with HTTP 200 and success false, so the decision has to come from the
    // body; the service turns it into 402.
    device.SetPayment(TFakeHttpPeer::Json(200, R"({"success":false,"extras":"Refuzat"})"));
    r = svc.Post("/purchase", R"({"amount":500})");
    EXPECT_EQ(r.Status, 402) << r.Body;
    EXPECT_EQ(r.Json()["status"], "declined");

    r = svc.Post("/coid", R"({"amount":1234,"rrn":"0042","authID":"OD1234"})");
    EXPECT_EQ(r.Status, 200) << r.Body;
    device.SetVoid(TFakeHttpPeer::Json(200, R"({"success":false,"extras":"deja anulata"})"));
    r = svc.Post("/coid", R"({"amount":1234,"rrn":"0042","authID":"OD1234"})");
    EXPECT_EQ(r.Status, 402) << r.Body;
    // Both voids reached the device, the refused one included.
    EXPECT_EQ(device.Count("POST", "/command/bank"), 2);

    r = svc.Post("/eod", "{}");
    EXPECT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(r.Json()["status"], "eod_complete");
    EXPECT_TRUE(svc.WaitLog("Settlement: 2 tranzactii decontate"));

    // The device goes off.
    device.Stop();
    // With the device gone the caller still gets an answer, again 402, and the reason is found in
    // the log.
    r = svc.Post("/purchase", R"({"amount":1234})");
    EXPECT_EQ(r.Status, 402) << r.Body;
    EXPECT_TRUE(svc.WaitLog("InternetConnect esuat catre 127.0.0.1:")) << svc.LogText();
    EXPECT_EQ(svc.Stop(), 0);
}

}  // namespace
