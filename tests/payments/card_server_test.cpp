// The card routes behind the real HTTP server on 127.0.0.1: in-process with a
// scripted adapter, and in the service executable with the configured
// provider.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "fakes/ScriptedPaymentProvider.h"
#include "host/KestrovaServer.h"
#include "payments/CardPayments.h"
#include "payments/ProviderCatalog.h"
#include "payments/ProviderFactory.h"
#include "payments/TransactionLog.h"
#include "platform/Paths.h"
#include "platform/Timeouts.h"
#include "support/ServiceProcess.h"
#include "support/TempDir.h"

using namespace kv;
using kvtest::TCompletionMode;
using kvtest::TScriptedPaymentProvider;
using kvtest::TScriptedStep;

namespace {

// The server wired the way the service wires the card side.
class CardServerTest : public ::testing::Test {
protected:
    // Home is redirected before anything else is built, because the test later reads the
    // transaction log back through TTransactionLog::FilePath().
    void SetUp() override {
        TPaths::SetHomeForTests(Home.Path());
        // The busy-terminal test asserts that the refusal took at least these 400 ms, so the two
        // numbers must change together.
        SetTimeoutForTests("card.lock", 400);
        TAppSettings s;
        s.ServerPort = kvtest::FreePort();
        s.UseHTTPS = false;
        s.Provider = ppPaytenEpay;
        Settings.Set(s);
        Port = s.ServerPort;

        // The factory ignores which provider is asked for and keeps a second reference in Fake, so
        // a test scripts the very adapter the routes drive. Fake stays null until the card side
        // calls the factory.
        Card = std::make_unique<TCardPayments>(
            TCardPayments::TLogSink{}, [this](TPayProvider, const TProviderConfig& cfg) {
                Fake = std::make_shared<TScriptedPaymentProvider>(cfg);
                return Fake;
            });
        Server = std::make_unique<TKestrovaServer>();
        RegisterCardRoutes(Server->Routes(), *Card);
        TServerHooks& hooks = Server->Hooks();
        // The hooks capture this raw pointer and own nothing, so Card has to live as long as the
        // server that may call them.
        TCardPayments* card = Card.get();
        hooks.StartPaymentManager.push_back(
            [card](TSharedSettings& settings, const TLogFn&) { card->Start(&settings); });
        hooks.ProviderName = [card] { return PayProviderName(card->Manager().Provider()); };
        hooks.IsTerminalConnected = [card] { return card->Manager().IsConnected(); };
        hooks.ConnectTerminal = [card] { return card->StartupConnect(); };
        hooks.DisconnectCardTerminal.push_back([card](const TLogFn&) { card->Stop(); });
        // Routes and hooks are all in place before the server starts; the payment manager itself
        // is only started through the hook above.
        Server->Start(Settings);
    }
    // The order matters: the fake's threads end first, then the server goes while the card object
    // its hooks point to still exists, then the card side. Fake is null if the factory never ran,
    // hence the check. Clearing the timeouts keeps the 400 ms from leaking into other tests.
    void TearDown() override {
        if (Fake) Fake->StopThreads();
        Server.reset();
        Card.reset();
        Fake.reset();
        ClearTimeoutsForTests();
    }

    kvtest::THttpReply Post(const std::string& path, const std::string& body) const {
        kvtest::THttpCall call;
        call.Method = "POST";
        call.Path = path;
        call.Body = body;
        call.Headers = {{"Content-Type", "application/json"}};
        return kvtest::TServiceProcess::RequestOn(Port, false, call);
    }

    // Declared first and so destroyed last, which keeps the directory in place until the members
    // below are gone.
    kvtest::TTempDir Home;
    TSharedSettings Settings;
    std::unique_ptr<TCardPayments> Card;
    std::unique_ptr<TKestrovaServer> Server;
    std::shared_ptr<TScriptedPaymentProvider> Fake;
    int Port = 0;
};

}  // namespace

// The first purchase is held open inside the adapter, so the second one meets a terminal that is
// really in use.
TEST_F(CardServerTest, PurchaseOverHttpAndBusyTerminal) {
    ASSERT_TRUE(Fake);
    Fake->QueueStep(
        TScriptedStep{true, "", TCompletionMode::OnRelease, kvtest::ApprovedResult(1500), 0});
    // Post blocks until the reply, and that reply waits for Release(), so it needs its own thread.
    // Without std::launch::async the call could be deferred until get(), and the adapter would not
    // see it in time.
    auto first = std::async(std::launch::async, [this] {
        return Post("/purchase", R"({"amount":1500,"reference":"R1"})");
    });
    // Only once the adapter has the first purchase is the lock surely held by R1; otherwise R2
    // could win the race.
    ASSERT_TRUE(Fake->WaitForCall("Purchase(1500)"));

    const auto t0 = std::chrono::steady_clock::now();
    kvtest::THttpReply busy = Post("/purchase", R"({"amount":10,"reference":"R2"})");
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(busy.Status, 402);
    EXPECT_EQ(busy.Header("Content-Type"), "application/json; charset=utf-8");
    auto j = busy.Json();
    EXPECT_EQ(j["errorMessage"], "Terminalul POS bancar este ocupat cu o alta tranzactie in curs.");
    EXPECT_EQ(j["reference"], "R2");
    // The busy answer comes only after the lock wait (shortened here).
    EXPECT_GE(waited, std::chrono::milliseconds(400));

    // Released only after the busy reply was measured, since R1 must hold the terminal for that
    // whole time.
    Fake->Release();
    kvtest::THttpReply ok = first.get();
    EXPECT_EQ(ok.Status, 200);
    // rfind with position 0 is a starts-with test; it pins the key order and the padding before
    // the colons, which a parsed comparison would miss.
    EXPECT_EQ(ok.Body.rfind("{\"success\"      : true,\"status\"       : \"approved\"", 0), 0u)
        << ok.Body;
    EXPECT_EQ(ok.Json()["reference"], "R1");

    kvtest::THttpCall status;
    status.Path = "/status";
    kvtest::THttpReply st = kvtest::TServiceProcess::RequestOn(Port, false, status);
    EXPECT_EQ(st.Status, 200);
    EXPECT_EQ(st.Json()["provider"], "Payten ePay");
    EXPECT_EQ(st.Json()["connected"], true);

    // Both replies must be logged word for word, the refused one included.
    std::string log = kvtest::ReadText(TTransactionLog::FilePath());
    EXPECT_NE(log.find("/purchase CERERE       {\"amount\":1500,\"reference\":\"R1\"}"),
              std::string::npos);
    EXPECT_NE(log.find("/purchase RASPUNS      " + ok.Body), std::string::npos);
    EXPECT_NE(log.find("/purchase RASPUNS      " + busy.Body), std::string::npos);
}

// The stop has to travel from the server through the disconnect hook to the adapter, and reach it
// exactly once.
TEST_F(CardServerTest, StopDisconnectsTheTerminal) {
    ASSERT_TRUE(Card->StartupConnect());
    Server->Stop();
    EXPECT_EQ(Fake->CountCalls("Disconnect"), 1);
}

// The service executable as shipped: the card routes are open without a
// session, and a provider whose adapter cannot connect is reported in the reply.
TEST(CardService, RoutesAnswerInTheRealService) {
    kvtest::TServiceOptions opt;
    opt.Ini["Provider"]["Type"] = "15";
    opt.Ini["Options"]["PosConnectTimeoutSec"] = "2";
    kvtest::TServiceProcess svc(opt);
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();

    auto st = svc.Get("/status");
    ASSERT_EQ(st.Status, 200) << svc.Diagnostics();
    EXPECT_EQ(st.Body.rfind("{\"running\"       : true,\"appName\"       : \"Kestrova\"", 0), 0u)
        << st.Body;

    auto r = svc.Post("/purchase", R"({"amount":100,"reference":"x"})");
    EXPECT_EQ(r.Status, 402) << r.Body;
    auto j = r.Json();
    EXPECT_EQ(j["result"], 2);
    EXPECT_EQ(j["errorCode"], -1);
    EXPECT_EQ(j["errorMessage"].get<std::string>().rfind("Terminal", 0), 0u) << r.Body;

    // An array is valid JSON but not a request object, so it gets 400, whereas a payment that
    // fails gets 402.
    EXPECT_EQ(svc.Post("/purchase", "[1]").Status, 400);
    EXPECT_EQ(svc.Post("/eod", "").Json()["errorCode"], -99);
    EXPECT_EQ(svc.Stop(), 0);

    // Read only after Stop() has returned, so the service is no longer writing to it.
    std::string log = kvtest::ReadText(svc.Home() + "/Log/TransactionResponses-" +
                                       FormatDayFile(TClock::Now()) + ".log");
    EXPECT_NE(log.find("/purchase CERERE"), std::string::npos) << log;
    EXPECT_NE(log.find("/purchase RASPUNS"), std::string::npos);
}
