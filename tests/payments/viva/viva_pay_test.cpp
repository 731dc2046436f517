// The Viva Wallet network adapter against a fake terminal: headers, session
// creation and following on the transaction thread, outcomes, voids by
// deleting the session, end of day, destruction mid-transaction.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "fakes/FakeViva.h"
#include "payments/viva/VivaPayAdapter.h"
#include "payments/viva/VivaPayFrames.h"
#include "platform/Timeouts.h"
#include "support/AdapterEvents.h"

using namespace kv;
using kvtest::TAdapterEvents;
using kvtest::TFakeHttpPeer;
using kvtest::TFakeViva;

namespace {

// Gives each test its own fake terminal and an adapter pointed at it. Purchases finish on the
// adapter's thread, so results are collected through Events and waited for, while voids and end of
// day are checked straight after the call.
class VivaPayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Polling every 2 ms lets a session that is pending at first finish quickly.
        SetTimeoutForTests("card.viva.poll", 2);
        SetTimeoutForTests("card.http.connect", 500);
        SetTimeoutForTests("card.http.transfer", 500);
        Config.VivaHost = "127.0.0.1";
        Config.VivaPort = static_cast<std::uint16_t>(Fake.Port());
        Config.VivaApiKey = "bearer-1";
        Config.VivaMerchant = "M-7";
        Config.VivaTerminal = "T-9";
        Adapter = std::make_unique<TVivaPayAdapter>(Config);
        // Attached before any call on the adapter, so no status, log or result is missed.
        Events.Attach(*Adapter);
    }
    void TearDown() override {
        // The adapter goes first, while the test timeouts, Events and Fake still exist, because a
        // running transaction may use them until its thread has ended.
        Adapter.reset();
        ClearTimeoutsForTests();
    }
    // A failed ASSERT leaves just this helper, not the test that called it.
    void Connect() { ASSERT_TRUE(Adapter->Connect()) << Adapter->GetLastError(); }
    // Runs one purchase to its end; it needs an earlier Connect, as an unconnected adapter
    // refuses. Clearing the events first makes WaitResults(1) count this purchase alone. If no
    // result comes, the failure is already recorded and an empty result is returned instead of
    // indexing an empty list.
    TPayResult RunPurchase(std::int64_t amount) {
        Events.Clear();
        EXPECT_TRUE(Adapter->Purchase(amount));
        EXPECT_TRUE(Events.WaitResults(1));
        auto results = Events.Results();
        return results.empty() ? TPayResult{} : results[0];
    }

    TFakeViva Fake;
    TProviderConfig Config;
    TAdapterEvents Events;
    // Declared last, so it is destroyed before the members it works with, even without TearDown.
    std::unique_ptr<TVivaPayAdapter> Adapter;
};

// Connects, pays and voids once, which together produce the four requests compared below. The raw
// head is checked as one string, so the order of the header lines matters too.
TEST_F(VivaPayTest, EveryVerbCarriesTheSameHeaderBlock) {
    Connect();
    RunPurchase(1234);
    EXPECT_TRUE(Adapter->VoidLastTransaction());
    const std::string block =
        "User-Agent: Viva-Tavrin/1.0\r\nContent-Type: application/json\r\nAuthorization: Bearer "
        "bearer-1\r\nX-Viva-Merchant-Id: M-7\r\nX-Viva-Terminal-Id: T-9\r\n";
    const std::string host = "Host: 127.0.0.1:" + std::to_string(Fake.Port()) + "\r\n";
    const std::string body = R"({"amount":1234,"currencyCode":"RON","transactionTypeId":0})";
    const struct {
        const char* Verb;
        const char* Path;
        std::string Head;
    } cases[] = {
        {"GET", "/terminal/info", "GET /terminal/info HTTP/1.1\r\n" + host + block},
        {"POST", "/sessions",
         "POST /sessions HTTP/1.1\r\n" + host + block +
             "Content-Length: " + std::to_string(body.size()) + "\r\n"},
        {"GET", "/sessions/S-1", "GET /sessions/S-1 HTTP/1.1\r\n" + host + block},
        {"DELETE", "/sessions/last", "DELETE /sessions/last HTTP/1.1\r\n" + host + block},
    };
    for (const auto& c : cases) {
        auto rq = Fake.Requests(c.Verb, c.Path);
        // Must stop the test here, since the next line reads the first element.
        ASSERT_FALSE(rq.empty()) << c.Path;
        EXPECT_EQ(rq[0].RawHead, c.Head) << c.Path;
    }
    EXPECT_EQ(Fake.Requests("POST", "/sessions")[0].Body, body);
    EXPECT_EQ(VivaTipBody(1000, 150),
              R"({"amount":1000,"tipAmount":150,"currencyCode":"RON","transactionTypeId":0})");
    EXPECT_EQ(VivaTransactionBody(700, 2),
              R"({"amount":700,"currencyCode":"RON","transactionTypeId":2})");
}

// Each case scripts the creation reply, one pending poll and then a final reply. Creation may
// answer 200 or 201 and may name the session in either field. "PENDING" differs from "Pending", so
// it ends the polling as an error with code -99 instead of being polled again.
TEST_F(VivaPayTest, SessionOutcomes) {
    Connect();
    const struct {
        const char* Name;
        int CreateStatus;
        const char* CreateBody;
        const char* Final;
        std::int32_t Result, ErrorCode;
        const char* RRN;
        const char* LastStatus;
    } cases[] = {
        {"approved", 201, R"({"sessionId":"S-1"})",
         R"({"status":"Approved","retrievalReferenceNumber":"R1","authorizationId":"A1","amount":1234,"maskedPan":"5413","cardType":"MC","sessionId":"S-1"})",
         0, 0, "R1", "Viva: Aprobat!"},
        {"id without sessionId", 201, R"({"id":"S-1"})",
         R"({"status":"Declined","rrn":"R2","authCode":"A2","transactionId":"TX"})", 1, -6, "R2",
         "Viva: Refuzat."},
        {"capitals are final", 200, R"({"sessionId":"S-1"})", R"({"status":"PENDING"})", 2, -99, "",
         "Viva: Eroare - PENDING"},
    };
    for (const auto& c : cases) {
        Fake.Script("POST", "/sessions", {TFakeHttpPeer::Json(c.CreateStatus, c.CreateBody)});
        Fake.ScriptPendingThen("GET", "/sessions/S-1",
                               TFakeHttpPeer::Json(200, R"({"status":"Pending"})"), 1,
                               TFakeHttpPeer::Json(200, c.Final));
        const TPayResult r = RunPurchase(1234);
        EXPECT_EQ(r.Result, c.Result) << c.Name;
        EXPECT_EQ(r.ErrorCode, c.ErrorCode) << c.Name;
        EXPECT_EQ(r.RRN, c.RRN) << c.Name;
        EXPECT_EQ(r.RawResponse, c.Final) << c.Name;
        // Read as soon as the result has arrived, so the adapter has to raise the closing status
        // and drop the session before it raises the result.
        EXPECT_EQ(Events.Statuses().back(), c.LastStatus) << c.Name;
        // One pending reply gives one progress status; the final reply adds none.
        EXPECT_EQ(Events.StatusCount("Viva: In procesare..."), 1) << c.Name;
        EXPECT_EQ(Adapter->CurrentSession(), "") << c.Name;
    }
    // Approved fields.
    Fake.SetSession("S-2", 0, TFakeViva::Approved("S-2", 1234));
    // Continues on the same connection, showing that finished transactions leave the adapter ready
    // for another.
    const TPayResult ok = RunPurchase(1234);
    EXPECT_EQ(ok.AuthID, "V1V2V3");
    EXPECT_EQ(ok.Amount, 1234);
    EXPECT_EQ(ok.MaskedPAN, "5413********0011");
    EXPECT_EQ(ok.CardScheme, "MC");
    EXPECT_EQ(ok.ProviderRef, "S-2");
}

// Covers purchases that end before a session can be followed. The raw text puts the reason in
// front of the terminal's body, so both survive in the result.
TEST_F(VivaPayTest, CreationFailures) {
    Connect();
    const struct {
        int Status;
        const char* Body;
        std::string Raw;
        std::int32_t ErrorCode;
    } cases[] = {
        // The terminal may have made a session it did not name, or failed
        // after taking the payment: the outcome is unknown. A request it
        // refuses (4xx) paid nothing.
        {200, R"({"other":1})", R"(sessionId absent in raspuns: {"other":1})", -3},
        {500, R"({"error":"down"})", R"(StartSession HTTP 500: {"error":"down"})", -3},
        {400, R"({"error":"amount"})", R"(StartSession HTTP 400: {"error":"amount"})", -99},
    };
    for (const auto& c : cases) {
        Fake.Script("POST", "/sessions", {TFakeHttpPeer::Json(c.Status, c.Body)});
        const TPayResult r = RunPurchase(1234);
        EXPECT_EQ(r.Result, 2);
        EXPECT_EQ(r.ErrorCode, c.ErrorCode);
        EXPECT_EQ(r.RawResponse, c.Raw);
        // Comparing the whole list shows that no progress status was raised, so polling never
        // began.
        EXPECT_EQ(Events.Statuses(), std::vector<std::string>{"Viva: Eroare initiere tranzactie."});
    }
}

// Changes the timeouts after SetUp has built the adapter, so the test counts on them being read
// when used. With 80 ms of waiting at 1 ms a poll, about 80 polls at most fit in, far below the
// 100000 given to the fake.
TEST_F(VivaPayTest, PendingForEverTimesOutAndKeepsTheSession) {
    SetTimeoutForTests("card.viva.poll", 1);
    SetTimeoutForTests("card.viva.wait", 80);
    Connect();
    Fake.SetSession("S-5", 100000, "{}");
    const TPayResult r = RunPurchase(1234);
    EXPECT_EQ(r.Result, 2);
    EXPECT_EQ(r.ErrorCode, -3);
    EXPECT_EQ(r.RawResponse, "Timeout asteptare raspuns Viva.");
    // One status per poll: the two counts agree because polling has stopped by the time the result
    // is out.
    EXPECT_EQ(Events.StatusCount("Viva: In procesare..."), Fake.Count("GET", "/sessions/S-5"));
    EXPECT_EQ(Events.Statuses().back(), "Viva: Timeout.");
    // A finished session is forgotten, but after a timeout its outcome is still open, so the id
    // stays until Disconnect.
    EXPECT_EQ(Adapter->CurrentSession(), "S-5");
    EXPECT_EQ(Adapter->GetLastError(), "Timeout asteptare raspuns Viva.");
    Adapter->Disconnect();
    EXPECT_EQ(Adapter->CurrentSession(), "");
}

// The two amounts, goods first and cash second, become a single payment: 5000 + 1000 = 6000. The
// log line is the place where the split is still told apart.
TEST_F(VivaPayTest, CashbackIsChargedWithTheAmount) {
    Connect();
    ASSERT_TRUE(Adapter->PurchaseWithCashback(5000, 1000));
    ASSERT_TRUE(Events.WaitResults(1));
    EXPECT_EQ(Fake.Requests("POST", "/sessions").at(0).Body,
              R"({"amount":6000,"currencyCode":"RON","transactionTypeId":0})");
    EXPECT_TRUE(Events.HasLog(
        "[Viva] ATENTIE: Cashback nu este suportat de Viva. Se trimite o singura plata de 60.00 "
        "RON: 50.00 RON cumparaturi + 10.00 RON numerar."));
}

// Voids run within the call, so the results are read without waiting. Success is any accepted
// DELETE, here a 204 without a body, which is why the amount of 1234 must come from the argument.
TEST_F(VivaPayTest, VoidsDeleteTheSession) {
    Connect();
    Fake.Script("DELETE", "/sessions/700112345678", {TFakeHttpPeer::Json(204, "")});
    EXPECT_TRUE(Adapter->VoidPurchase(1234, "700112345678", "V1"));
    ASSERT_EQ(Events.Results().size(), 1u);
    EXPECT_EQ(Events.Results()[0].Result, 0);
    EXPECT_EQ(Events.Results()[0].Amount, 1234);
    EXPECT_TRUE(Events.HasLog("[Viva] Void OK"));
    EXPECT_EQ(Events.Statuses().back(), "Viva: Anulare aprobata.");

    // A reference holding path characters stays one segment.
    EXPECT_FALSE(Adapter->VoidPurchase(1, "../eod?x=1", ""));
    auto deletes = Fake.Requests("DELETE", "/sessions/..%2Feod%3Fx%3D1");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(Adapter->GetLastError(), "VoidPurchase HTTP 404");
    EXPECT_EQ(Events.Results().back().ErrorCode, -99);
    EXPECT_EQ(Events.Statuses().back(), "Viva: Anulare esuata.");
    // The encoded reference must not have set off an end of day, which lives under the same
    // /sessions prefix.
    EXPECT_EQ(Fake.Count("POST", "/sessions/eod"), 0);

    EXPECT_TRUE(Adapter->VoidLastTransaction());
    EXPECT_EQ(Fake.Count("DELETE", "/sessions/last"), 1);
    // With no reference given, the word used in the path also fills the RRN.
    EXPECT_EQ(Events.Results().back().RRN, "last");

    EXPECT_TRUE(Adapter->EndOfDay());
    EXPECT_EQ(Fake.Requests("POST", "/sessions/eod").at(0).Body, "{}");
    EXPECT_EQ(Events.Results().back().Result, 0);
}

// Never connects. The purchase is logged first and then refused before any request goes out,
// whereas terminal information and time are still available because those calls do not need
// Connect.
TEST_F(VivaPayTest, NotConnectedAndInformation) {
    EXPECT_FALSE(Adapter->Purchase(1234));
    EXPECT_EQ(Adapter->GetLastError(), "Nu este conectat");
    EXPECT_TRUE(Events.HasLog("[Viva] Purchase 1234 bani"));
    EXPECT_TRUE(Fake.Requests().empty());
    TTerminalInfo info;
    ASSERT_TRUE(Adapter->GetTerminalInfo(info));
    EXPECT_EQ(info.ModelName, "Viva POS");
    EXPECT_EQ(info.FirmwareVer, "3.2");
    // This is the terminal id set in the configuration by SetUp.
    EXPECT_EQ(info.TerminalID, "T-9");
    EXPECT_EQ(info.Provider, ppViva);
    TTimePoint t{}, want{};
    ASSERT_TRUE(Adapter->GetDateTime(t));
    ASSERT_TRUE(ParseIsoDateTime("2026-03-14T09:26:53Z", want));
    // Compared as instants, not as text: 11:26:53+02:00 and 09:26:53Z would be equal here.
    EXPECT_EQ(t, want);
}

TEST_F(VivaPayTest, DestroyingMidTransactionReturnsAtOnceAndRaisesNothing) {
    // The wait is ten minutes here, so returning at all within a few shows it
    // was not waited out: no bound races the machine.
    SetTimeoutForTests("card.viva.poll", 600000);
    Connect();
    ASSERT_TRUE(Adapter->Purchase(1234));
    // Without this wait the adapter could be destroyed before its thread had sent anything, and
    // the test would not cover a transaction in progress.
    ASSERT_TRUE(Fake.WaitCount("POST", "/sessions", 1));
    // Disconnect leaves the transaction running.
    Adapter->Disconnect();
    const auto start = std::chrono::steady_clock::now();
    // The destructor has to wake the thread from its poll wait and end it. TearDown resets the
    // pointer again, which does nothing once it is empty.
    Adapter.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(5));
    // Checked once the adapter is gone, so no late result can still follow.
    EXPECT_TRUE(Events.Results().empty());
}

}  // namespace
