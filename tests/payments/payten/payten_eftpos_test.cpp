// The ECR-EFTPOS adapter against a fake terminal on a pseudo-terminal:
// acknowledgements and resends, progress inside one window, outcomes, a
// damaged reply and its repeat, a stale reply, terminal information, totals
// and the report.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "fakes/FakePaytenEftpos.h"
#include "payments/payten/PaytenEftposAdapter.h"
#include "payments/payten/PaytenEftposFrames.h"
#include "platform/Timeouts.h"
#include "support/PayHooks.h"

using namespace kv;
using kvtest::TFakePaytenEftpos;
using kvtest::TFakePeeFrame;

namespace {

// Separates the fields in the request texts checked here and in the scripted replies.
const std::string FS(1, '\x1c');

// Drives a connected adapter against a fake terminal on its serial port. A test queues the frames
// the terminal will send, calls an operation, then checks three sides: the requests the fake
// received, the adapter's answer and last error, and the statuses, results and log lines caught by
// FHooks. A request with no queued script gets the fake's own approval.
class EftposTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Shortened before the adapter exists, so Connect runs under these values too. Tests that
        // need a narrower window set it again.
        SetTimeoutForTests("pee.ack", 100);
        SetTimeoutForTests("pee.window", 1500);
        SetTimeoutForTests("pee.reply", 500);
        SetTimeoutForTests("pee.drain", 150);
        SetTimeoutForTests("pee.list", 300);
        // The fake comes first because the adapter's configuration needs its port name.
        FFake = std::make_unique<TFakePaytenEftpos>();
        TProviderConfig c;
        c.PeeComPort = FFake->SerialPort();
        c.PrintReceipts = true;
        FAdapter = std::make_unique<TPaytenEftposAdapter>(c);
        // Attached before Connect, so that nothing the adapter reports while connecting is missed.
        FHooks.Attach(*FAdapter);
        ASSERT_TRUE(FAdapter->Connect()) << FAdapter->GetLastError();
    }
    void TearDown() override {
        // The adapter goes while its port and the hooks still exist; the members' own order would
        // destroy the hooks first.
        FAdapter.reset();
        FFake.reset();
        // The timeouts belong to no fixture, so without this they would carry over into later
        // tests of the same program.
        ClearTimeoutsForTests();
    }
    // Empty when nothing was sent. A substr from a position past the end of that empty text
    // throws, so such checks need a request first.
    std::string LastRequest() {
        auto r = FFake->Requests();
        return r.empty() ? std::string() : r.back().Text;
    }

    std::unique_ptr<TFakePaytenEftpos> FFake;
    std::unique_ptr<TPaytenEftposAdapter> FAdapter;
    kvtest::TPayHooks FHooks;
};

TEST_F(EftposTest, PurchaseWithProgressIsApprovedWithItsDetails) {
    // Two progress frames before the final reply. Their first eight characters are a header, and
    // what follows is the text shown as a status.
    FFake->QueueScript({{"20000000Introduceti cardul"},
                        {"25000000Introduceti PIN"},
                        {TFakePaytenEftpos::Approved("01", "000123")}});
    ASSERT_TRUE(FAdapter->Purchase(1250)) << FAdapter->GetLastError();
    auto reqs = FFake->Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].StxCount, 2);
    EXPECT_TRUE(reqs[0].LrcOk);
    EXPECT_EQ(reqs[0].Text.substr(0, 16), "000000000001100" + FS);
    // One acknowledgement for each of the three frames, progress included.
    EXPECT_TRUE(FFake->WaitForAcks(3));
    const std::vector<std::string> statuses = {"Payten EFTPOS: tip=01 suma=12.50",
                                               "Payten EFTPOS: Introduceti cardul",
                                               "Payten EFTPOS: Introduceti PIN"};
    EXPECT_EQ(FHooks.Statuses(), statuses);
    ASSERT_EQ(FHooks.ResultCount(), 1u);
    const auto r = FHooks.LastResult();
    EXPECT_EQ(r.Result, 0);
    EXPECT_EQ(r.Amount, 1250);
    EXPECT_EQ(r.ReceiptNumber, "000123");
    EXPECT_EQ(r.BatchNumber, "0017");
    EXPECT_EQ(r.AuthID, "AUTH42");
    EXPECT_EQ(r.TerminalID, "T0000009");
    EXPECT_EQ(r.MerchantID, "M0000009");
    EXPECT_EQ(r.CardScheme, "MASTERCARD");
    EXPECT_EQ(r.RRN, "512345678901");
    EXPECT_EQ(r.AID, "A0000000041010");  // 84 wins though 9F12 comes first

    // Cashback is charged with the purchase; the void names the number.
    ASSERT_TRUE(FAdapter->PurchaseWithCashback(1000, 500));
    // The amount starts at index 16, after the 15 leading characters and a separator: 1000 + 500
    // is sent as a single 1500.
    EXPECT_EQ(LastRequest().substr(16, 5), "1500" + FS);
    ASSERT_TRUE(FAdapter->VoidLastTransaction()) << FAdapter->GetLastError();
    EXPECT_EQ(LastRequest().substr(0, 22), "000000000010100000123" + FS);
    // The authorization code of the remembered transaction goes along with its number.
    EXPECT_NE(LastRequest().find(FS + "AUTH42" + FS), std::string::npos);
    ASSERT_TRUE(FAdapter->VoidPurchase(0, "12345678", "X1"));
    // Eight digits given, the last six sent.
    EXPECT_EQ(LastRequest().substr(0, 22), "000000000010100345678" + FS);
}

TEST_F(EftposTest, UnacknowledgedRequestsAreSentFourTimes) {
    // No plan contains an acknowledgement, so each must use up all the attempts.
    const std::vector<std::vector<int>> plans = {
        {0x15, 0x15, 0x15, 0x15}, {'x', 'x', 'x', 'x'}, {-1, -1, -1, -1}};
    for (const auto& plan : plans) {
        SCOPED_TRACE(plan[0]);
        // The fake's list keeps growing across the plans, so only the difference counts: the first
        // send and three resends.
        const size_t before = FFake->Requests().size();
        FFake->PlanAnswers(plan);
        EXPECT_FALSE(FAdapter->Purchase(100));
        EXPECT_EQ(FAdapter->GetLastError(), "Frame neconfirmat dupa 4 incercari");
        EXPECT_EQ(FFake->Requests().size() - before, 4u);
    }
    // A request the terminal never acknowledged produces no result event, only a false answer and
    // an error.
    EXPECT_EQ(FHooks.ResultCount(), 0u);
    // Acknowledged at the fourth attempt: the sale goes on.
    FFake->PlanAnswers({0x15, -1, 'x'});
    // The plan covers three sends; the fourth finds it used up and gets the fake's normal
    // acknowledgement.
    EXPECT_TRUE(FAdapter->Purchase(100)) << FAdapter->GetLastError();
}

TEST_F(EftposTest, OutcomesTable) {
    struct TCase {
        const char* Name;
        std::vector<TFakePeeFrame> Frames;
        bool Answer;
        int Result, ErrorCode;
        std::string DeclineCode, Error;
    };
    // Flag 02 counts as approved, just as 01 does. Error frames end the sale with Result 2 and
    // still fire an event. The 26 frame carries a code after the separator, which becomes
    // DeclineCode and appears in the message; the 22 frame has none, so its own type serves as the
    // code.
    const TCase cases[] = {
        {"declined",
         {{TFakePaytenEftpos::Final("01", "05", "000200", {{19, "Refuzat "}, {27, "05"}})}},
         false,
         1,
         -6,
         "05",
         "Refuzat (flag=05 code=05)"},
        {"flag 02", {{TFakePaytenEftpos::Final("01", "02", "000201")}}, true, 0, 0, "", ""},
        {"error 22",
         {{"22000000Card neacceptat "}},
         false,
         2,
         -99,
         "22",
         "Eroare terminal: Card neacceptat"},
        {"error 26",
         {{"26000000Anulat de client" + FS + "17"}},
         false,
         2,
         -99,
         "17",
         "Eroare terminal (cod 17): Anulat de client"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Results pile up over the cases, so each one must add exactly one.
        const size_t before = FHooks.ResultCount();
        FFake->QueueScript(c.Frames);
        EXPECT_EQ(FAdapter->Purchase(700), c.Answer);
        ASSERT_EQ(FHooks.ResultCount(), before + 1);
        const auto r = FHooks.LastResult();
        EXPECT_EQ(r.Result, c.Result);
        EXPECT_EQ(r.ErrorCode, c.ErrorCode);
        EXPECT_EQ(r.DeclineCode, c.DeclineCode);
        if (!c.Answer) {
            EXPECT_EQ(FAdapter->GetLastError(), c.Error);
        }
    }
    // A final reply too short: no event.
    FFake->QueueScript({{"1000000001"}});
    const size_t before = FHooks.ResultCount();
    EXPECT_FALSE(FAdapter->Purchase(700));
    EXPECT_EQ(FAdapter->GetLastError(), "Raspuns prea scurt (10 caractere)");
    EXPECT_EQ(FHooks.ResultCount(), before);
}

TEST_F(EftposTest, EndOfDayFiresWithAmountZero) {
    // The fake's approval carries an amount, yet the event must report 0: closing the day is not a
    // sale.
    FFake->QueueScript({{TFakePaytenEftpos::Approved("30", "000000")}});
    ASSERT_TRUE(FAdapter->EndOfDay()) << FAdapter->GetLastError();
    // The type stands at indexes 10 and 11 of a request.
    EXPECT_EQ(LastRequest().substr(10, 2), "30");
    ASSERT_EQ(FHooks.ResultCount(), 1u);
    EXPECT_EQ(FHooks.LastResult().Amount, 0);
    // Callers learn from this that the outcome of EndOfDay comes through the result event.
    EXPECT_TRUE(FAdapter->CompletesThroughHandler(TPayOperation::EndOfDay));
}

TEST_F(EftposTest, ADamagedReplyIsAskedForAgainAndApprovedOnce) {
    TFakePeeFrame bad{TFakePaytenEftpos::Approved("01", "000300")};
    // Only the first sending is damaged. The adapter refuses it with one NAK, and the fake's
    // repeat is intact.
    bad.BadLrc = true;
    FFake->QueueScript({bad});
    ASSERT_TRUE(FAdapter->Purchase(1250)) << FAdapter->GetLastError();
    EXPECT_EQ(FFake->NaksReceived(), 1);
    // The damaged copy must not count as a second approval.
    ASSERT_EQ(FHooks.ResultCount(), 1u);
    EXPECT_EQ(FHooks.LastResult().ReceiptNumber, "000300");
    // The message goes on with the LRC value, so only its fixed beginning is matched.
    EXPECT_TRUE(FHooks.Logged("LRC invalid (asteptat $"));
}

TEST_F(EftposTest, AReplyDamagedFourTimesEndsTheTransaction) {
    TFakePeeFrame bad{TFakePaytenEftpos::Approved("01", "000301")};
    bad.BadLrc = true;
    // With the first sending that makes four damaged copies. The adapter asks again after three of
    // them and gives up at the fourth, hence three NAKs.
    bad.BadRepeats = 3;
    FFake->QueueScript({bad});
    EXPECT_FALSE(FAdapter->Purchase(1250));
    // rfind with position 0 tests whether the text begins with the message.
    EXPECT_EQ(FAdapter->GetLastError().rfind("LRC invalid (asteptat $", 0), 0u)
        << FAdapter->GetLastError();
    EXPECT_EQ(FFake->NaksReceived(), 3);
    EXPECT_EQ(FHooks.ResultCount(), 0u);
}

TEST_F(EftposTest, AHangUpLeavesItNotConnected) {
    FFake->QueueScript({{"20000000Introduceti cardul"}});
    // Purchase blocks this thread, so the hang-up needs its own. Waiting for the acknowledgement
    // of the progress frame places it after the request, while the adapter waits for the final
    // reply.
    std::thread hangup([&] {
        if (FFake->WaitForAcks(1)) FFake->Hangup();
    });
    EXPECT_FALSE(FAdapter->Purchase(100));
    hangup.join();
    EXPECT_EQ(FAdapter->GetLastError(), "Eroare/timeout la citirea raspunsului");
    // Losing the line ends the connection by itself, without a call to Disconnect.
    EXPECT_FALSE(FAdapter->IsConnected());
    EXPECT_EQ(FHooks.ResultCount(), 0u);
}

TEST_F(EftposTest, ProgressDoesNotRestartTheWindow) {
    SetTimeoutForTests("pee.window", 600);
    // The gaps add up: the approval comes after about 800, past the window of 600. If progress
    // restarted the window, each gap of 200 would fit and the sale would be approved.
    FFake->QueueScript({{"20000000Unu", false, 200},
                        {"20000000Doi", false, 200},
                        {"20000000Trei", false, 200},
                        {TFakePaytenEftpos::Approved("01", "000400"), false, 200}});
    EXPECT_FALSE(FAdapter->Purchase(100));
    EXPECT_EQ(FAdapter->GetLastError(), "Timeout asteptand raspunsul final al tranzactiei");
    EXPECT_EQ(FHooks.ResultCount(), 0u);
}

TEST_F(EftposTest, AStaleFinalReplyIsNotTheNextPurchasesResult) {
    SetTimeoutForTests("pee.window", 300);
    // An empty script: the request is taken, but no reply follows, so the first purchase runs out
    // of time.
    FFake->QueueScript({});
    EXPECT_FALSE(FAdapter->Purchase(100));
    EXPECT_EQ(FHooks.ResultCount(), 0u);
    // The late approval now waits unread on the line. The second purchase has to discard it before
    // its own exchange, or it would report receipt 000777 for a different sale.
    FFake->SendFrameUnread(TFakePaytenEftpos::Approved("01", "000777"));
    FFake->QueueScript({{TFakePaytenEftpos::Approved("01", "000888")}});
    ASSERT_TRUE(FAdapter->Purchase(200)) << FAdapter->GetLastError();
    ASSERT_EQ(FHooks.ResultCount(), 1u);
    EXPECT_EQ(FHooks.LastResult().ReceiptNumber, "000888");
}

TEST_F(EftposTest, TerminalInformationLeavesTheLastTransactionAlone) {
    EXPECT_FALSE(FAdapter->VoidLastTransaction());
    // Kept to compare with after a successful query, which must not change it.
    const std::string error = FAdapter->GetLastError();
    EXPECT_EQ(error, "Nu exista o tranzactie anterioara cu Transaction Number cunoscut");
    TTerminalInfo info;
    ASSERT_TRUE(FAdapter->GetTerminalInfo(info)) << FAdapter->GetLastError();
    EXPECT_EQ(info.Provider, ppPaytenEftpos);
    EXPECT_EQ(info.TerminalID, "T0000009");
    EXPECT_EQ(info.MerchantID, "M0000009");
    EXPECT_EQ(info.SerialNumber, "123-456-789");
    EXPECT_EQ(info.ModelName, "EFT-X1");
    EXPECT_EQ(info.FirmwareVer, "5.2.1");
    auto reqs = FFake->Requests();
    ASSERT_EQ(reqs.size(), 2u);
    // Two requests make up the information: "32" for the terminal and merchant, then "31092" for
    // the version text. These go out with a single STX, while a sale has two.
    EXPECT_EQ(reqs[0].Text, "000000000032");
    EXPECT_EQ(reqs[0].StxCount, 1);
    EXPECT_EQ(reqs[1].Text, "31092" + FS + FS + FS);
    // Nothing of the reply became the last transaction or the last error.
    EXPECT_EQ(FAdapter->GetLastError(), error);
    EXPECT_FALSE(FAdapter->VoidLastTransaction());

    // Without a serial number in "31092", "31035" is asked.
    FFake->SetVersion("31092", {{"320" + FS + "MODEL: EFT-X2 ----"}});
    FFake->SetInfo({{"22000000Ocupat"}});
    // An error reply to "32" fails the whole call, and here the error text is set.
    EXPECT_FALSE(FAdapter->GetTerminalInfo(info));
    EXPECT_EQ(FAdapter->GetLastError(), "Eroare terminal la \"32\": Ocupat");
    FFake->SetInfo({{TFakePaytenEftpos::Final("32", "01", "000000", {{10, "T2"}})}});
    ASSERT_TRUE(FAdapter->GetTerminalInfo(info));
    // The answers are combined: the serial number from the second question, the model still from
    // the first.
    EXPECT_EQ(info.SerialNumber, "987654");
    EXPECT_EQ(info.ModelName, "EFT-X2");
}

TEST_F(EftposTest, TotalsAndReport) {
    const std::string visa =
        std::string("VISA      ") + "0003" + "000000012345" + "0001" + "000000000500";
    // The same layout without breaks: 0001 and 000000001000 read as one debit of 10.00, followed
    // by zeros for the storno.
    const std::string mc = "MC        0001000000001000000000000000000000";
    // The progress frame and the reply of type 01 between the totals are passed over without
    // ending the list, so MC appears once, from the last frame.
    FFake->SetTotals({{"20000000Calcul"},
                      {TFakePaytenEftpos::Final("32", "01", "000000", {{24, visa}})},
                      {TFakePaytenEftpos::Final("01", "01", "000000", {{24, mc}})},
                      {TFakePaytenEftpos::Final("32", "01", "000000", {{24, mc}})}});
    std::string summary;
    ASSERT_TRUE(FAdapter->GetCurrentTotals(summary)) << FAdapter->GetLastError();
    EXPECT_EQ(summary,
              "VISA          Debit: 0003 tranz. / 123.45 RON   Storno: 0001 tranz. / 5.00 RON\r\n"
              "MC            Debit: 0001 tranz. / 10.00 RON   Storno: 0000 tranz. / 0.00 RON\r\n");

    // Each stored transaction comes as its own final reply, and the one of type 34 closes the
    // report without becoming a record.
    FFake->SetReport({{TFakePaytenEftpos::Approved("01", "000010")},
                      {TFakePaytenEftpos::Final("10", "05", "000011", {{0, "300"}})},
                      {TFakePaytenEftpos::Final("34", "01", "000000")}});
    TTransRecordArray recs;
    ASSERT_TRUE(FAdapter->GetTransactionReport(0, recs)) << FAdapter->GetLastError();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].TransType, 1);
    EXPECT_EQ(recs[0].Result, 0);
    EXPECT_EQ(recs[0].Amount, 1250);
    EXPECT_EQ(recs[0].VoidRef, "000010");
    EXPECT_EQ(recs[0].HostRRN, "000010");
    EXPECT_EQ(recs[0].AuthID, "AUTH42");
    EXPECT_EQ(recs[0].RRN, "512345678901");
    // Date and time stay as the terminal sends them, not rewritten into another format.
    EXPECT_EQ(recs[0].TransDate, "261217");
    EXPECT_EQ(recs[0].TransTime, "101112");
    EXPECT_EQ(recs[0].BatchNum, 17);
    EXPECT_EQ(recs[1].TransType, 10);
    // Flag 05 marks a declined record; it is listed all the same, with its own amount.
    EXPECT_EQ(recs[1].Result, 1);
    EXPECT_EQ(recs[1].Amount, 300);
    // Neither became the last transaction.
    EXPECT_FALSE(FAdapter->VoidLastTransaction());

    // With no reply at all the call fails, which keeps silence apart from a report that has no
    // transactions.
    FFake->SetReport({});
    EXPECT_FALSE(FAdapter->GetTransactionReport(0, recs));
    EXPECT_EQ(FAdapter->GetLastError(), "Timeout la citirea raportului de tranzactii");
}

TEST_F(EftposTest, RefusalsBeforeAnyExchange) {
    // Checked before anything is sent, as is the blank number below, even though that void has a
    // valid amount.
    EXPECT_FALSE(FAdapter->Purchase(-5));
    EXPECT_EQ(FAdapter->GetLastError(), "Suma in afara domeniului acceptat de terminal");
    EXPECT_FALSE(FAdapter->VoidPurchase(100, "  ", ""));
    EXPECT_EQ(FAdapter->GetLastError(),
              "Transaction Number-ul tranzactiei originale lipseste - necesar pentru VOID");
    // Neither refusal reached the line, and connecting in SetUp sent no request either.
    EXPECT_TRUE(FFake->Requests().empty());
    // The default configuration names no port, so Connect must stop there with its own message.
    TProviderConfig none;
    TPaytenEftposAdapter noPort(none);
    EXPECT_FALSE(noPort.Connect());
    EXPECT_EQ(noPort.GetLastError(), "Nu e configurat portul COM pentru Payten ECR-EFTPOS");
}

}  // namespace
