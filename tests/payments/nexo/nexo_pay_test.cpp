// The nexo link and adapter against a fake terminal: the messages' identifiers,
// the Basic credentials, answers at once (200) and later (202, followed), the
// outcomes read from the final response, reconciliation.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>

#include "fakes/FakeNexo.h"
#include "payments/JsonText.h"
#include "payments/nexo/NexoPayAdapter.h"
#include "payments/nexo/NexoPayLink.h"
#include "platform/Timeouts.h"
#include "support/AdapterEvents.h"

using namespace kv;
using namespace kv::jsontext;
using kvtest::TAdapterEvents;
using kvtest::TFakeHttpPeer;
using kvtest::TFakeNexo;

namespace {

// No terminal is started here: Header() alone is examined. POIID and SaleID stay as given to the
// settings, while ServiceID must change from one call to the next on the same link.
TEST(NexoLink, EveryMessageHasAFreshServiceId) {
    // regex_match has to cover the whole text, so braces, upper-case digits or trailing characters
    // would fail as surely as a wrong grouping.
    EXPECT_TRUE(std::regex_match(
        NexoNewGuid(), std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
    EXPECT_NE(NexoNewGuid(), NexoNewGuid());
    const TNexoPayLink link(TNexoLinkSettings{"127.0.0.1", 1, "u", "p", "POI-1", "S-1"});
    const TNexoHeader a = link.Header(), b = link.Header();
    EXPECT_EQ(a.POIID, "POI-1");
    EXPECT_EQ(a.SaleID, "S-1");
    EXPECT_NE(a.ServiceID, b.ServiceID);
}

// Members are destroyed in reverse order, so the adapter goes before the events it is attached to
// and before the fake it talks to. Keep Adapter the last member when adding others.
class NexoPayTest : public ::testing::Test {
protected:
    // The time-outs are in milliseconds and are set before the adapter exists. A poll interval of
    // 1 keeps the tests that follow a payment short.
    void SetUp() override {
        SetTimeoutForTests("card.nexo.poll", 1);
        SetTimeoutForTests("card.http.connect", 500);
        SetTimeoutForTests("card.http.transfer", 500);
        Config.NexoHost = "127.0.0.1";
        Config.NexoPort = static_cast<std::uint16_t>(Fake.Port());
        Config.NexoUser = "user";
        Config.NexoPass = "qovx";
        Config.NexoPOIID = "POI-1";
        Config.CurrencyCode = "978";
        Make();
    }
    // The adapter is destroyed while its events and the settings in force still exist; only then
    // are the time-outs put back, so that no later test inherits them.
    void TearDown() override {
        Adapter.reset();
        ClearTimeoutsForTests();
    }
    // A test that changes Config calls this again to get an adapter built from the new values. The
    // events are cleared after the old adapter is gone and before the new one is attached, so the
    // records hold nothing from its predecessor.
    void Make() {
        Adapter = std::make_unique<TNexoPayAdapter>(Config);
        Events.Clear();
        Events.Attach(*Adapter);
    }
    // ASSERT_TRUE ends only this helper, so after a failed Connect the calling test runs on and
    // reports its own failures too.
    void Connect() { ASSERT_TRUE(Adapter->Connect()) << Adapter->GetLastError(); }
    // The operation's true only says that it was started; the outcome arrives as an event, hence
    // the wait. Clearing first makes results[0] belong to this operation. With no result the
    // default value is returned, so the caller's checks fail instead of reading past the end.
    TPayResult Run(const std::function<bool()>& op) {
        Events.Clear();
        EXPECT_TRUE(op());
        EXPECT_TRUE(Events.WaitResults(1));
        auto results = Events.Results();
        return results.empty() ? TPayResult{} : results[0];
    }

    TFakeNexo Fake;
    TProviderConfig Config;
    TAdapterEvents Events;
    std::unique_ptr<TNexoPayAdapter> Adapter;
};

TEST_F(NexoPayTest, PurchaseGoesOutAsAPaymentDocument) {
    Connect();
    const TPayResult r = Run([&] { return Adapter->Purchase(1234); });
    EXPECT_EQ(r.Result, 0);
    EXPECT_EQ(r.Amount, 1234);
    EXPECT_EQ(r.AuthID, "N12345");
    EXPECT_EQ(r.MaskedPAN, "411111******1111");
    EXPECT_EQ(r.CardScheme, "VISA");
    EXPECT_EQ(r.ProviderRef, "NX-TERM");
    // The whole list is compared, so an additional status text would fail as well as a missing
    // one.
    EXPECT_EQ(Events.Statuses(),
              (std::vector<std::string>{"NEXO: Prezentati cardul...", "NEXO: Aprobat!"}));

    auto payments = Fake.Messages("Payment");
    ASSERT_EQ(payments.size(), 1u);
    const auto& rq = payments[0];
    // The head is compared byte for byte, including the order of the headers. The Authorization
    // value is derived from NexoUser and NexoPass in SetUp and has to be changed together with
    // them; the length follows the body by itself.
    EXPECT_EQ(rq.RawHead, "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Fake.Port()) +
                              "\r\nUser-Agent: NexoPay-Tavrin/1.0\r\nContent-Type: "
                              "application/json\r\nAuthorization: Basic dXNlcjpxb3Z4\r\n"
                              "Content-Length: " +
                              std::to_string(rq.Body.size()) + "\r\n");
    // The configured number 978 goes out as the letters EUR, and 1234 cents as the JSON number
    // 12.34.
    EXPECT_NE(rq.Body.find(R"("AmountsReq":{"Currency":"EUR","RequestedAmount":12.34})"),
              std::string::npos)
        << rq.Body;
    EXPECT_EQ(rq.Body.find(' '), std::string::npos);
    EXPECT_EQ(JsonStrValue(rq.Body, "SaleID"), Adapter->SaleID());
    EXPECT_EQ(JsonStrValue(rq.Body, "POIID"), "POI-1");
    // The message and the transaction carry separate identifiers; following a payment refers to
    // the ServiceID.
    EXPECT_NE(JsonStrValue(rq.Body, "ServiceID"), JsonStrValue(rq.Body, "TransactionID"));

    // A tip of 0 carries no TipAmount; the cashback is charged with the amount.
    Run([&] { return Adapter->PurchaseWithTip(1234, 0); });
    Run([&] { return Adapter->PurchaseWithCashback(5000, 1000); });
    // The fake keeps every message, so the list is read again: index 0 is still the first
    // purchase, 1 the tip and 2 the cashback.
    payments = Fake.Messages("Payment");
    ASSERT_EQ(payments.size(), 3u);
    EXPECT_EQ(payments[1].Body.find("TipAmount"), std::string::npos);
    // 5000 + 1000 cents give 60.00. The closing brace in the searched text shows that no further
    // member follows the amount.
    EXPECT_NE(payments[2].Body.find(R"("RequestedAmount":60.00})"), std::string::npos);
    EXPECT_TRUE(
        Events.HasLog("[NEXO] ATENTIE: Cashback nu este suportat de NEXO 3.1. Se trimite o "
                      "singura plata de 60.00 RON: 50.00 RON cumparaturi + 10.00 RON numerar."));
}

TEST_F(NexoPayTest, OutcomesAnsweredAtOnce) {
    Connect();
    // The rows share one adapter and their order matters: an answer without a result and the HTTP
    // errors leave the last error untouched, so those rows still expect "Refusal - 51" from the
    // second row.
    const struct {
        const char* Name;
        int Status;
        std::string Body;
        // The code tells a known failure from an unknown fate: 401 gives -99, while 500 and a
        // response without a result give -3.
        std::int32_t Result, ErrorCode;
        std::string LastStatus;
        std::string LastError;
    } cases[] = {
        {"cancelled", 200, TFakeNexo::Failure("Cancel", "Cancelled by user"), 1, -6, "NEXO: Cancel",
         "Cancel - Cancelled by user"},
        {"refused", 200, TFakeNexo::Failure("Refusal", "51"), 2, -99, "NEXO: Refusal",
         "Refusal - 51"},
        {"no result", 200, R"({"SaleToPOIResponse":{}})", 2, -3, "NEXO: ", "Refusal - 51"},
        // The terminal's own failure may come after it took the payment.
        {"server error", 500, R"({"error":"x"})", 2, -3, "NEXO: Eroare HTTP 500", "Refusal - 51"},
        {"credentials refused", 401, R"({"error":"unauthorized"})", 2, -99, "NEXO: Eroare HTTP 401",
         "Refusal - 51"},
    };
    for (const auto& c : cases) {
        Fake.AnswerStatus(c.Status, c.Body);
        const TPayResult r = Run([&] { return Adapter->Purchase(1234); });
        EXPECT_EQ(r.Result, c.Result) << c.Name;
        EXPECT_EQ(r.ErrorCode, c.ErrorCode) << c.Name;
        // The body is passed on unaltered, for HTTP errors too.
        EXPECT_EQ(r.RawResponse, c.Body) << c.Name;
        EXPECT_EQ(Events.Statuses().back(), c.LastStatus) << c.Name;
        EXPECT_EQ(Adapter->GetLastError(), c.LastError) << c.Name;
    }
    // Amounts: half a cent to the even neighbour; zero or missing leaves 0.
    for (auto [text, cents] : std::vector<std::pair<std::string, std::int64_t>>{
             {"12.345", 1234}, {"0", 0}, {"12.5", 1250}}) {
        // Each purchase asks for 1 cent, which is none of the expected values, so the Amount can
        // only have come from the response. 12.345 is 1234.5 cents and becomes 1234.
        Fake.AnswerNow(TFakeNexo::Success(text));
        EXPECT_EQ(Run([&] { return Adapter->Purchase(1); }).Amount, cents) << text;
    }
}

TEST_F(NexoPayTest, WrongCredentialsAreRefused) {
    // The adapter from SetUp was built with the right password, so a new one is needed.
    Config.NexoPass = "wrong";
    Make();
    EXPECT_FALSE(Adapter->Connect());
    EXPECT_EQ(Adapter->GetLastError(),
              "Diagnosis HTTP 401 – terminal indisponibil (verificati IP, port si ca NEXO este "
              "activat in setarile terminalului)");
    // The payment's status text comes before the connection is examined.
    EXPECT_FALSE(Adapter->Purchase(1234));
    EXPECT_EQ(Adapter->GetLastError(), "Nu este conectat");
    EXPECT_EQ(Events.Statuses(), std::vector<std::string>{"NEXO: Prezentati cardul..."});
    // The refusal is local: the prompt was shown, but no payment message left.
    EXPECT_TRUE(Fake.Messages("Payment").empty());
}

TEST_F(NexoPayTest, FollowedAfterAcceptance) {
    Connect();
    // Repeated answers for ever: polls for 80 ms on the clock, then the
    // time-out without a status text.
    SetTimeoutForTests("card.nexo.wait", 80);
    // With at least 1 ms between polls, a thousand repeated answers would take a second or more,
    // so the 80 ms run out first and the final "{}" is not reached.
    Fake.AnswerLater(1000, "{}");
    TPayResult r = Run([&] { return Adapter->Purchase(1234); });
    EXPECT_EQ(r.Result, 2);
    EXPECT_EQ(r.ErrorCode, -3);
    EXPECT_EQ(r.RawResponse, "NEXO: Timeout asteptare raspuns terminal.");
    EXPECT_EQ(Events.Statuses().back(), "NEXO: In procesare...");
    EXPECT_EQ(Adapter->GetLastError(), "NEXO: Timeout asteptare raspuns terminal.");
    auto statuses = Fake.Messages("TransactionStatus");
    // How many polls fit in 80 ms depends on the machine. The count is therefore only bounded
    // below, then compared with the status texts, one for each poll.
    ASSERT_GE(statuses.size(), 1u);
    EXPECT_EQ(Events.StatusCount("NEXO: In procesare..."), static_cast<int>(statuses.size()));
    const std::string followed = JsonStrValue(Fake.Messages("Payment").back().Body, "ServiceID");
    // The query names the payment by the ServiceID of its message, while its own header carries a
    // fresh one.
    EXPECT_NE(
        statuses[0].Body.find(R"("MessageReference":{"MessageCategory":"Payment","ServiceID":")" +
                              followed + "\""),
        std::string::npos);
    EXPECT_NE(JsonStrValue(statuses[0].Body, "ServiceID"), followed);  // its own

    // A final Failure (InProgress) ends the following.
    SetTimeoutForTests("card.nexo.wait", 120000);
    // Two repeated answers come before the final one, which gives two "In procesare" texts; the
    // third query ends the following. The long wait set above keeps the time-out out of it.
    Fake.AnswerLater(2, TFakeNexo::Failure("InProgress", "busy"));
    r = Run([&] { return Adapter->Purchase(1234); });
    EXPECT_EQ(r.Result, 2);
    EXPECT_EQ(r.ErrorCode, -99);
    EXPECT_EQ(Events.StatusCount("NEXO: Tranzactie in curs (async)..."), 1);
    EXPECT_EQ(Events.StatusCount("NEXO: In procesare..."), 2);
    EXPECT_EQ(Events.Statuses().back(), "NEXO: InProgress");

    // A Success ends it with the approval.
    Fake.AnswerLater(0, TFakeNexo::Success("12.34"));
    r = Run([&] { return Adapter->Purchase(1234); });
    EXPECT_EQ(r.Result, 0);
    EXPECT_EQ(r.Amount, 1234);
}

TEST_F(NexoPayTest, ReversalsAndReconciliation) {
    Connect();
    // Only the third argument identifies the payment to be reversed; the second does not reach the
    // message.
    Run([&] { return Adapter->VoidPurchase(1234, "ignored", "N12345"); });
    // No purchase was made in this test, and the message goes out with an empty TransactionID and
    // 0.00.
    Run([&] { return Adapter->VoidLastTransaction(); });
    auto reversals = Fake.Messages("Reversal");
    ASSERT_EQ(reversals.size(), 2u);
    EXPECT_NE(reversals[0].Body.find(R"("TransactionID":"N12345")"), std::string::npos);
    EXPECT_NE(reversals[0].Body.find(R"("ReversedAmount":12.34})"), std::string::npos);
    EXPECT_EQ(reversals[0].Body.find("ignored"), std::string::npos);
    EXPECT_NE(reversals[1].Body.find(R"("TransactionID":"")"), std::string::npos);
    EXPECT_NE(reversals[1].Body.find(R"("ReversedAmount":0.00})"), std::string::npos);

    Events.Clear();
    EXPECT_TRUE(Adapter->EndOfDay());
    // The result is already recorded when EndOfDay returns, so nothing is waited for.
    ASSERT_EQ(Events.Results().size(), 1u);
    EXPECT_EQ(Events.Results()[0].Result, 0);
    // The HTTP status stays 200 here: the Result inside the body decides.
    Fake.SetReconciliation(R"({"Response":{"Result":"Failure"}})");
    EXPECT_FALSE(Adapter->EndOfDay());
    EXPECT_EQ(Adapter->GetLastError(), "EndOfDay HTTP 200 – Failure");
    EXPECT_EQ(Events.Results().back().ErrorCode, -99);
}

TEST_F(NexoPayTest, InformationAndDefaults) {
    TTerminalInfo info;
    // Connect was not called: the information is fetched without it.
    ASSERT_TRUE(Adapter->GetTerminalInfo(info));
    EXPECT_EQ(info.ModelName, "A920");
    EXPECT_EQ(info.SerialNumber, "NX-SN-1");
    EXPECT_EQ(info.FirmwareVer, "9.1");
    EXPECT_EQ(info.TerminalID, "POI-1");
    EXPECT_EQ(info.Provider, ppNexo);
    EXPECT_TRUE(Adapter->TestConnection());
    EXPECT_TRUE(std::regex_match(Adapter->SaleID(), std::regex("QuillanPOS-\\d+")));
    TTimePoint t{};
    EXPECT_TRUE(Adapter->GetDateTime(t));
    EXPECT_TRUE(Adapter->SetDateTime(t));
    // Five adapter calls were made above but only two Diagnosis messages sent, so not every one of
    // them asks the terminal this way.
    EXPECT_EQ(Fake.Messages("Diagnosis").size(), 2u);

    // An empty configuration takes the settings' defaults.
    TProviderConfig blank;
    blank.NexoHost = "127.0.0.1";
    TNexoPayAdapter defaults(blank);
    EXPECT_EQ(defaults.Config().NexoPort, 7500);
    EXPECT_EQ(defaults.Config().NexoUser, "user");
    EXPECT_EQ(defaults.Config().NexoPass, "qovx");
}

TEST_F(NexoPayTest, DestroyingMidFollowingReturnsAtOnceAndRaisesNothing) {
    // The wait is ten minutes here, so returning at all within a few shows it
    // was not waited out: no bound races the machine.
    SetTimeoutForTests("card.nexo.poll", 600000);
    Connect();
    Fake.AnswerLater(1000, "{}");
    ASSERT_TRUE(Adapter->Purchase(1234));
    // The first POST is the Diagnosis from Connect and the second the payment, so the adapter is
    // not destroyed before the payment has reached the terminal.
    ASSERT_TRUE(Fake.WaitCount("POST", "/", 2));
    Adapter->Disconnect();
    const auto start = std::chrono::steady_clock::now();
    Adapter.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(5));
    // Events outlives the adapter, so a result raised during Disconnect or destruction would be
    // seen here.
    EXPECT_TRUE(Events.Results().empty());
}

}  // namespace
