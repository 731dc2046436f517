// The OderoPOS adapter against a fake device: the commands as sent, purchase
// completions, voids and the settlement by their Boolean, and the transport
// failures in the device's own words.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <regex>

#include "fakes/FakeOderoPos.h"
#include "payments/oderopos/OderoPosAdapter.h"
#include "payments/oderopos/OderoPosLink.h"
#include "platform/Timeouts.h"
#include "support/AdapterEvents.h"
#include "support/ServiceProcess.h"

using namespace kv;
using kvtest::TAdapterEvents;
using kvtest::TFakeHttpPeer;
using kvtest::TFakeHttpReply;
using kvtest::TFakeOderoPos;

namespace {

// The blanks are dropped for connecting but kept for the failure text, which therefore has two
// spaces after "catre". This test has no fixture, so it sets and clears the time-outs itself.
TEST(OderoPosLink, BlanksAroundTheHostReachTheDeviceAndStayInTheTexts) {
    SetTimeoutForTests("card.http.connect", 300);
    SetTimeoutForTests("card.http.transfer", 300);
    TFakeOderoPos fake;
    TOderoPosLink link(" 127.0.0.1 ", static_cast<std::uint16_t>(fake.Port()));
    const TTerminalHttpReply r = link.Post("/command/payment", "{}");
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Reply, TFakeOderoPos::Approved());
    // at() throws when no request arrived, which the test reports as a failure instead of reading
    // past the end.
    EXPECT_EQ(fake.Requests("POST", "/command/payment").at(0).Body, "{}");

    const int port = kvtest::FreePort();
    TOderoPosLink off(" 127.0.0.1 ", static_cast<std::uint16_t>(port));
    const TTerminalHttpReply refused = off.Post("/command/bank", "{}");
    // -1 stands in for the HTTP status when there was no answer; FailureText then finds the words
    // for the kept transfer.
    EXPECT_EQ(refused.Status, -1);
    EXPECT_EQ(off.FailureText(refused, "/command/bank"),
              "InternetConnect esuat catre  127.0.0.1 :" + std::to_string(port) +
                  " (eroare Windows " + std::to_string(ECONNREFUSED) + ")");
    ClearTimeoutsForTests();
}

// As every member is built before SetUp runs, the port of the fake is known when Config is filled.
// The adapter is the last member and is also reset in TearDown, before the events it reports to.
class OderoPosTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetTimeoutForTests("card.http.connect", 300);
        SetTimeoutForTests("card.http.transfer", 300);
        Config.OderoHost = "127.0.0.1";
        Config.OderoPort = static_cast<std::uint16_t>(Fake.Port());
        Config.PrintReceipts = true;
        Make();
    }
    void TearDown() override {
        Adapter.reset();
        ClearTimeoutsForTests();
    }
    // Connects as well as building. Connect succeeds even with nobody listening on the port, as
    // the test of transport failures relies on, so it proves a usable configuration and not a
    // reachable device.
    void Make() {
        Adapter = std::make_unique<TOderoPosAdapter>(Config);
        Events.Clear();
        Events.Attach(*Adapter);
        ASSERT_TRUE(Adapter->Connect());
    }

    TFakeOderoPos Fake;
    TProviderConfig Config;
    TAdapterEvents Events;
    std::unique_ptr<TOderoPosAdapter> Adapter;
};

TEST_F(OderoPosTest, PurchaseRequestsAndApproval) {
    // A purchase here completes before it returns, so the requests and results below are read
    // without waiting.
    ASSERT_TRUE(Adapter->Purchase(1234));
    ASSERT_TRUE(Adapter->PurchaseWithTip(1000, 150));
    auto rq = Fake.Requests("POST", "/command/payment");
    ASSERT_EQ(rq.size(), 2u);
    std::smatch m;
    // The middle digits of the request identifier vary and are captured; the last part counts the
    // requests of this adapter, 1 and then 2.
    const std::regex first(
        R"(\{"requestId":"rq_(\d+)_1","callBack":"","amount":12\.34,"shouldPrintReceipts":true,"currencyCode":946\})");
    // The match keeps iterators into rq[0].Body, so rq must stay alive and unchanged until m[1] is
    // used below.
    ASSERT_TRUE(std::regex_match(rq[0].Body, m, first)) << rq[0].Body;
    // The tip is added to the amount: 1000 + 150 cents go out as 11.50.
    EXPECT_TRUE(std::regex_search(rq[1].Body, std::regex(R"("rq_\d+_2".*"amount":11\.50,)")))
        << rq[1].Body;
    EXPECT_EQ(rq[0].RawHead,
              "POST /command/payment HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Fake.Port()) +
                  "\r\nUser-Agent: OderoPOS-Tavrin/1.0\r\nContent-Type: "
                  "application/json\r\nContent-Length: " +
                  std::to_string(rq[0].Body.size()) + "\r\n");

    ASSERT_EQ(Events.Results().size(), 2u);
    const TPayResult r = Events.Results()[0];
    EXPECT_EQ(r.Result, 0);
    EXPECT_EQ(r.Amount, 1234);
    EXPECT_EQ(r.RRN, "800112345678");
    EXPECT_EQ(r.AuthID, "OD1234");
    EXPECT_EQ(r.ReceiptNumber, "0042");
    // The reference repeats the identifier that was sent, which ties the result to its request.
    EXPECT_EQ(r.ProviderRef, "OderoPOS-Req=rq_" + m[1].str() + "_1");
    EXPECT_EQ(Events.Statuses()[0], "OderoPOS: Purchase 12.34 RON...");
    EXPECT_TRUE(Events.HasLog("[OderoPOS] TX POST /command/payment: " + rq[0].Body));
    EXPECT_TRUE(Events.HasLog("[OderoPOS] RX HTTP 200: "));
}

TEST_F(OderoPosTest, PurchaseOutcomes) {
    const struct {
        const char* Name;
        bool Cashback;
        int Status;
        std::string Reply;
        bool Answer;
        std::int32_t Result, ErrorCode;
        std::int64_t Amount;
        std::string RRN, DeclineReason, LastError;
    } cases[] = {
        {"extras as a string holding an object", false, 200,
         R"({"success":true,"extras":"{\"rrn\":\"R9\",\"approvalCode\":\"A9\",\"receiptNumber\":\"9\"}"})",
         true, 0, 0, 1234, "R9", "", ""},
        {"declined", false, 200, R"({"success":false,"extras":"Fonduri insuficiente"})", false, 1,
         -6, 1234, "", "Fonduri insuficiente", "Plata refuzata/esuata: Fonduri insuficiente"},
        // A reply that cannot be read, or the device's own failure, leaves
        // the card's fate unknown; a request it refuses (4xx) paid nothing.
        {"success as a string", false, 200, R"({"success":"true"})", false, 2, -3, 0, "", "",
         "Raspuns JSON invalid de la /command/payment"},
        {"server error", false, 500, R"({"error":"x"})", false, 2, -3, 0, "", "",
         "HTTP 500 la /command/payment"},
        {"request refused", false, 400, R"({"error":"x"})", false, 2, -99, 0, "", "",
         "HTTP 400 la /command/payment"},
        {"cashback refused", true, 200, R"({"success":false,"extras":"Cashback refuzat"})", false,
         1, 0, 0, "", "Cashback refuzat", "Plata refuzata/esuata: Cashback refuzat"},
        {"cashback with an invalid reply", true, 200, "nu", false, 2, -3, 0, "", "",
         "HTTP 200 / raspuns invalid la /command/payment"},
        {"cashback approved", true, 200, TFakeOderoPos::Approved(), true, 0, 0, 1234,
         "800112345678", "", ""},
    };
    for (const auto& c : cases) {
        Events.Clear();
        // Each row replaces the fake's answer to payments, while the adapter stays the same
        // throughout.
        Fake.SetPayment(TFakeHttpPeer::Json(c.Status, c.Reply));
        const bool answer =
            c.Cashback ? Adapter->PurchaseWithCashback(1234, 500) : Adapter->Purchase(1234);
        EXPECT_EQ(answer, c.Answer) << c.Name;
        // This must be an ASSERT: the next line indexes the list. It ends the whole test, not just
        // the row.
        ASSERT_EQ(Events.Results().size(), 1u) << c.Name;  // completed before returning
        const TPayResult r = Events.Results()[0];
        EXPECT_EQ(r.Result, c.Result) << c.Name;
        EXPECT_EQ(r.ErrorCode, c.ErrorCode) << c.Name;
        EXPECT_EQ(r.Amount, c.Amount) << c.Name;
        EXPECT_EQ(r.RRN, c.RRN) << c.Name;
        EXPECT_EQ(r.DeclineReason, c.DeclineReason) << c.Name;
        // The last error is compared only after a failure; approved rows leave the column empty.
        if (!c.Answer) {
            EXPECT_EQ(Adapter->GetLastError(), c.LastError) << c.Name;
        }
        // The cashback of 500 cents is told in the reference as 5.00 and is not part of the
        // Amount, which stays 1234.
        if (c.Cashback && c.Answer) {
            EXPECT_EQ(r.ProviderRef, "OderoPOS-Cashback=5.00 RON");
        }
    }
}

TEST_F(OderoPosTest, TransportFailuresInTheDevicesWords) {
    // Device off: nobody listens on the port.
    Config.OderoPort = static_cast<std::uint16_t>(kvtest::FreePort());
    // A changed port takes effect only through a new adapter.
    Make();
    EXPECT_FALSE(Adapter->Purchase(1234));
    EXPECT_EQ(Adapter->GetLastError(),
              "InternetConnect esuat catre 127.0.0.1:" + std::to_string(Config.OderoPort) +
                  " (eroare Windows " + std::to_string(ECONNREFUSED) + ")");
    ASSERT_EQ(Events.Results().size(), 1u);
    EXPECT_EQ(Events.Results()[0].Result, 2);
    EXPECT_EQ(Events.Results()[0].ErrorCode, -1) << "nothing reached the device";
    // There is no reply to pass on, so the raw response carries the failure text instead.
    EXPECT_EQ(Events.Results()[0].RawResponse, Adapter->GetLastError());
    EXPECT_TRUE(Events.HasLog("[DIAGNOSTIC: InternetConnect esuat"));

    // Connected, but the device says nothing.
    Config.OderoPort = static_cast<std::uint16_t>(Fake.Port());
    Make();
    TFakeHttpReply silent;
    // The fake takes the connection and then stays silent, so the transfer time-out of 300 ms ends
    // the call and is reported as ETIMEDOUT.
    silent.NoAnswer = true;
    Fake.SetPayment(silent);
    EXPECT_FALSE(Adapter->Purchase(1234));
    EXPECT_EQ(Adapter->GetLastError(),
              "HttpSendRequest esuat (eroare Windows " + std::to_string(ETIMEDOUT) +
                  ") - conexiunea catre 127.0.0.1:" + std::to_string(Fake.Port()) +
                  " a fost stabilita, dar trimiterea cererii a esuat (posibil device "
                  "ocupat/blocat)");

    // The reply is cut off: what was read stays the answer.
    TFakeHttpReply cut = TFakeHttpPeer::Json(200, TFakeOderoPos::Approved());
    // Twelve bytes are exactly {"success":t, the piece expected in the log below. It is no
    // readable JSON, yet it is logged along with HTTP 200.
    cut.CutBodyAfter = 12;
    Fake.SetPayment(cut);
    // The adapter is kept from the previous case, so its events have to be cleared by hand.
    Events.Clear();
    EXPECT_FALSE(Adapter->Purchase(1234));
    // A pattern is used because the system error number of a cut connection is not fixed here; the
    // count of 12 bytes is.
    EXPECT_TRUE(std::regex_match(Adapter->GetLastError(),
                                 std::regex("InternetReadFile esuat dupa 12 bytes cititi "
                                            R"(\(eroare Windows \d+\))")))
        << Adapter->GetLastError();
    EXPECT_TRUE(Events.HasLog(R"(RX HTTP 200: {"success":t  [DIAGNOSTIC: InternetReadFile)"));
    // The code depends on how far the request got: -1 when the connection was refused, -3 once the
    // device had begun to answer.
    EXPECT_EQ(Events.Results().at(0).ErrorCode, -3) << "the device took the payment";
}

TEST_F(OderoPosTest, VoidsAndSettlementAnswerByTheirBoolean) {
    // This tells a caller where to look for the outcome: in the result handler for a purchase, in
    // the returned Boolean for a void or a settlement.
    EXPECT_FALSE(Adapter->CompletesThroughHandler(TPayOperation::VoidPurchase));
    EXPECT_FALSE(Adapter->CompletesThroughHandler(TPayOperation::EndOfDay));
    EXPECT_TRUE(Adapter->CompletesThroughHandler(TPayOperation::Purchase));

    EXPECT_FALSE(Adapter->VoidLastTransaction());
    EXPECT_EQ(Adapter->GetLastError(),
              "Nu exista tranzactie anterioara de anulat (receiptNumber gol).");
    // A receipt number of blanks counts as missing.
    EXPECT_FALSE(Adapter->VoidPurchase(1, "  ", ""));
    EXPECT_EQ(Adapter->GetLastError(),
              "Numarul de chitanta (receiptNo) lipseste - necesar pentru Void");

    // The approval supplies the receipt number 0042 that the void below uses. Its result is then
    // cleared, or the final check for no results would fail.
    ASSERT_TRUE(Adapter->Purchase(1234));
    Events.Clear();
    EXPECT_TRUE(Adapter->VoidLastTransaction());
    auto voids = Fake.Requests("POST", "/command/bank");
    // One request in all shows that the two voids refused above did not reach the device.
    ASSERT_EQ(voids.size(), 1u);
    EXPECT_NE(voids[0].Body.find(R"("command":"void_transaction","receiptNo":"0042"})"),
              std::string::npos);
    EXPECT_EQ(Events.Statuses(), std::vector<std::string>{"OderoPOS: Void chitanta=0042..."});

    // A readable refusal is told in the device's words; the 503 further down names the path and
    // the command instead.
    Fake.SetVoid(TFakeHttpPeer::Json(200, R"({"success":false,"extras":"deja anulata"})"));
    EXPECT_FALSE(Adapter->VoidPurchase(1234, "0042", ""));
    EXPECT_EQ(Adapter->GetLastError(), "Void esuat: deja anulata");
    Fake.SetVoid(TFakeHttpPeer::Json(503, "busy"));
    EXPECT_FALSE(Adapter->VoidPurchase(1234, "0042", ""));
    EXPECT_EQ(Adapter->GetLastError(), "HTTP 503 la /command/bank (void_transaction)");

    EXPECT_TRUE(Adapter->EndOfDay());
    EXPECT_TRUE(Events.HasLog("[OderoPOS] Settlement terminalId=OD-1"));
    EXPECT_TRUE(Events.HasLog("[OderoPOS] Settlement batchNumber=12"));
    EXPECT_TRUE(
        Events.HasLog("[OderoPOS] Settlement transactionDate=2026-03-14 transactionTime=22:00:00"));
    EXPECT_TRUE(Events.HasLog("[OderoPOS] Settlement: 2 tranzactii decontate"));
    // The figures logged one by one are gathered in the status text: two items and batch 12.
    EXPECT_EQ(Events.Statuses().back(), "OderoPOS: Settlement OK - 2 tranzactii, batch=12");
    Fake.SetSettlement(TFakeHttpPeer::Json(200, R"({"success":false,"extras":"nu"})"));
    EXPECT_FALSE(Adapter->EndOfDay());
    EXPECT_EQ(Adapter->GetLastError(), "Settlement esuat: nu");
    EXPECT_TRUE(Events.Results().empty());  // neither voids nor settlements complete
}

TEST_F(OderoPosTest, AnswersFromItsOwnState) {
    TProviderConfig blank;
    // A host of blanks counts as not configured, so Connect fails and the purchase after it is
    // refused for want of a connection. The port still takes its default.
    blank.OderoHost = "   ";
    TOderoPosAdapter unset(blank);
    EXPECT_FALSE(unset.Connect());
    EXPECT_EQ(unset.GetLastError(), "IP-ul device-ului OderoPOS nu este configurat");
    EXPECT_EQ(unset.Config().OderoPort, 9292);
    EXPECT_FALSE(unset.Purchase(1));
    EXPECT_EQ(unset.GetLastError(), "Nu este conectat");
    EXPECT_FALSE(unset.TestConnection());

    EXPECT_TRUE(Adapter->TestConnection());
    TTerminalInfo info;
    EXPECT_FALSE(Adapter->GetTerminalInfo(info));
    // The provider is filled in even though the call returns false.
    EXPECT_EQ(info.Provider, ppOderoPos);
    EXPECT_FALSE(Adapter->Authorization(100));
    EXPECT_EQ(Adapter->GetLastError(),
              "Authorization neimplementat - niciun endpoint documentat pentru preautorizare");
    // The report starts with three records and the count below with 5, so the empty list and the 0
    // must have been written by the calls.
    TTransRecordArray report(3);
    EXPECT_TRUE(Adapter->GetTransactionReport(0, report));
    EXPECT_TRUE(report.empty());
    std::uint16_t count = 5;
    EXPECT_TRUE(Adapter->GetTransactionRecordCount(count));
    EXPECT_EQ(count, 0);
    // Nothing has been sent so far, not even by Connect in the fixture or by TestConnection, so a
    // true from either does not show that the device is reachable.
    EXPECT_TRUE(Fake.Requests().empty());
    // The amount and the tip are added with a check: INT64_MAX + 1 throws instead of wrapping to a
    // negative amount.
    EXPECT_THROW(Adapter->PurchaseWithTip(INT64_MAX, 1), std::overflow_error);
}

}  // namespace
