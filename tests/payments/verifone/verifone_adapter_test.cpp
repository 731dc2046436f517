// The Verifone ECR adapter against a terminal played on a pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fakes/FakeVerifone.h"
#include "payments/verifone/VerifoneEcrAdapter.h"
#include "platform/Clock.h"
#include "platform/Timeouts.h"
#include "support/AdapterRecorder.h"
#include "support/FakeDevice.h"

using namespace kv;
using namespace kvtest;

namespace {

// Drives the real adapter over a pseudo-terminal whose other end is a scripted device. A test
// connects, tells the device which exact request to expect and what to send back, and starts an
// operation. Money operations return as soon as they are started, and their outcome arrives later
// through the recorder, whereas information and clock requests answer the caller directly.
// Requests are built with the same frame functions the adapter's module offers, so the bytes
// themselves are checked in the frame tests and not here.
TBytes Request(std::uint8_t ACmd, const std::string& AData) {
    return VerifoneRequestFrame(ACmd, VerifoneAscii(AData));
}

// Gives each test a fresh device, recorder and adapter, not yet connected. The timeouts are
// process-wide settings, so they are set before the adapter is made and cleared after it is gone.
class VerifoneAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetTimeoutForTests("verifone.reply", 3000);
        SetTimeoutForTests("verifone.short.reply", 1000);
        SetTimeoutForTests("verifone.reader.turn", 100);
        // Connect sends a status request and needs a valid reply. This standing answer serves it
        // each time, while Expect in the tests scripts a single exchange.
        FDevice.On(Request(vfStatus, ""), TFakeVerifone::Reply(vfStatus, 0, ""));
        TProviderConfig config;
        config.VerifonePort = FDevice.SlavePath();
        config.VerifoneBaud = 9600;
        FAdapter = std::make_unique<TVerifoneEcrAdapter>(config);
        FRecorder.Attach(*FAdapter);
    }
    void TearDown() override {
        // The adapter goes first, while the recorder it reports to and the shortened timeouts are
        // still in place.
        FAdapter.reset();
        ClearTimeoutsForTests();
    }
    // The one result of the money operation just started.
    TPayResult WaitResult() {
        // Also checks that exactly one result has come since the fixture was made, so it suits
        // tests with a single money operation. A test that runs several has to count for itself.
        FRecorder.WaitResults(1);
        EXPECT_EQ(FRecorder.Results().size(), 1u);
        return FRecorder.LastResult();
    }

    // Members are destroyed in reverse order, so the adapter, declared last, goes before the
    // recorder and the device it uses.
    TFakeSerialDevice FDevice;
    TAdapterRecorder FRecorder;
    std::unique_ptr<TVerifoneEcrAdapter> FAdapter;
};

TEST_F(VerifoneAdapterTest, ReplySplitAcrossTheReaderTurnsIsNotLost) {
    ASSERT_TRUE(FAdapter->Connect()) << FAdapter->GetLastError();
    const TBytes reply = TFakeVerifone::Reply(vfPurchase, 0, " R1 |A1|2345|4111****1111|VISA");
    FDevice.Expect(Request(vfPurchase, "000000002345"), [reply](const TBytes&, TFakeDevice& d) {
        // The first six bytes are the start byte, two length bytes, the command, the status and
        // one byte of data. The pause of 600 ms spans several reader turns of 100 ms but stays
        // well inside the reply timeout of 3000 ms, so the reader must keep the partial frame from
        // turn to turn.
        d.Send(TBytes(reply.begin(), reply.begin() + 6));
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        d.Send(TBytes(reply.begin() + 6, reply.end()));
    });
    ASSERT_TRUE(FAdapter->Purchase(2345));
    const TPayResult r = WaitResult();
    EXPECT_EQ(r.Result, 0);
    EXPECT_EQ(r.RRN, "R1");
    EXPECT_EQ(r.Amount, 2345);
    EXPECT_EQ(r.CardScheme, "VISA");
}

TEST_F(VerifoneAdapterTest, TwoFramesInOneReadTheFirstIsTheReply) {
    ASSERT_TRUE(FAdapter->Connect()) << FAdapter->GetLastError();
    // The second frame carries status 5. Had it been taken as the reply, the result would be 2 and
    // not 0.
    TBytes both = TFakeVerifone::Reply(vfPurchase, 0, "R1|A1|500");
    const TBytes extra = TFakeVerifone::Reply(vfPurchase, 5, "");
    both.insert(both.end(), extra.begin(), extra.end());
    FDevice.Expect(Request(vfPurchase, "000000000500"), both);
    ASSERT_TRUE(FAdapter->Purchase(500));
    const TPayResult r = WaitResult();
    EXPECT_EQ(r.Result, 0);
    EXPECT_EQ(r.Amount, 500);
    // The leftover frame does not answer the next request.
    EXPECT_TRUE(FAdapter->TestConnection()) << FAdapter->GetLastError();
}

TEST_F(VerifoneAdapterTest, CashbackChargesTheCashToo) {
    ASSERT_TRUE(FAdapter->Connect()) << FAdapter->GetLastError();
    // The 1000 and 250 are added into one amount of 1250, sent as a plain purchase with no
    // separate cashback field.
    FDevice.Expect(Request(vfPurchase, "000000001250"),
                   TFakeVerifone::Reply(vfPurchase, 1, "REFUZAT"));
    ASSERT_TRUE(FAdapter->PurchaseWithCashback(1000, 250));
    // The warning says what went out: one payment of both amounts.
    EXPECT_EQ(FRecorder.LogCount("[Verifone] ATENTIE: Cashback nu este suportat de Verifone ECR. "
                                 "Se trimite o singura plata de 12.50 RON: 10.00 RON cumparaturi "
                                 "+ 2.50 RON numerar."),
              1)
        << FRecorder.LogText();
    const TPayResult r = WaitResult();
    EXPECT_EQ(r.Result, 1);
    EXPECT_EQ(r.ErrorCode, -6);
    EXPECT_EQ(r.RawResponse, "REFUZAT");
}

TEST_F(VerifoneAdapterTest, ReplyStatusDecidesResultAndLastStatusText) {
    // Shows that the result and the status text are decided separately. Status 0 without data
    // still reports the approved text, but the result is 2 with -99, because there is nothing to
    // confirm the payment with. Callers must go by the result, not by the text.
    struct TCase {
        std::uint8_t Status;
        std::string Data;
        std::int32_t Result;
        std::int32_t ErrorCode;
        std::string RRN;
        std::string LastStatus;
    } cases[] = {
        {0, " R7 | A7 | 1500 |4111****1111| VISA ", 0, 0, "R7", "Verifone: Aprobat!"},
        {0, "", 2, -99, "", "Verifone: Aprobat!"},
        {1, "REFUZAT", 1, -6, "", "Verifone: Refuzat."},
        {0x05, "", 2, -99, "", "Verifone: Eroare ST=05"},
    };
    ASSERT_TRUE(FAdapter->Connect()) << FAdapter->GetLastError();
    std::size_t seen = 0;
    // All cases share one connection, so each exchange must also leave the adapter ready for the
    // next purchase.
    for (const auto& c : cases) {
        SCOPED_TRACE("status " + std::to_string(c.Status) + " data '" + c.Data + "'");
        FDevice.Expect(Request(vfPurchase, "000000001500"),
                       TFakeVerifone::Reply(vfPurchase, c.Status, c.Data));
        ASSERT_TRUE(FAdapter->Purchase(1500)) << FAdapter->GetLastError();
        FRecorder.WaitResults(seen + 1);
        // The counter is raised inside the check, which evaluates it once. The next round then
        // waits for one more result than this one.
        ASSERT_EQ(FRecorder.Results().size(), ++seen);
        const TPayResult r = FRecorder.LastResult();
        EXPECT_EQ(r.Result, c.Result);
        EXPECT_EQ(r.ErrorCode, c.ErrorCode);
        EXPECT_EQ(r.RRN, c.RRN);
        if (c.Result == 0) {
            EXPECT_EQ(r.Amount, 1500);
        }
        // Stops here if no status came, since taking the last element of an empty list is
        // undefined.
        ASSERT_FALSE(FRecorder.Statuses().empty());
        EXPECT_EQ(FRecorder.Statuses().back(), c.LastStatus);
    }
}

TEST_F(VerifoneAdapterTest, CallerRequestsAnswerBusyWhileATransactionWaits) {
    SetTimeoutForTests("verifone.reply", 300);
    ASSERT_TRUE(FAdapter->Connect()) << FAdapter->GetLastError();
    // The device accepts the request but sends nothing, so the purchase stays open until the
    // shortened reply timeout of 300 ms ends it.
    FDevice.Expect(Request(vfPurchase, "000000000100"), [](const TBytes&, TFakeDevice&) {});
    ASSERT_TRUE(FAdapter->Purchase(100));
    TTerminalInfo info;
    // These calls must come before the wait for the result, while the purchase still holds the
    // terminal. They are turned away at once instead of queueing, so their requests cannot mix
    // with the payment's reply.
    EXPECT_FALSE(FAdapter->GetTerminalInfo(info));
    EXPECT_EQ(FAdapter->GetLastError(), kTerminalBusyText);
    EXPECT_FALSE(FAdapter->TestConnection());
    // Unanswered after the request went out: an unknown outcome, and one
    // result only.
    const TPayResult r = WaitResult();
    // The pair 2 and -3 means the request went out and no answer came, so the money may or may not
    // have moved. A decline, 1 and -6, is a definite no.
    EXPECT_EQ(r.Result, 2);
    EXPECT_EQ(r.ErrorCode, -3);
    EXPECT_EQ(r.RawResponse, "Timeout raspuns Verifone");
}

TEST_F(VerifoneAdapterTest, DisconnectEndsAWaitingTransactionAtOnce) {
    // The wait is ten minutes here, so returning at all within a few shows it
    // was not waited out: no bound races the machine.
    SetTimeoutForTests("verifone.reply", 600000);
    ASSERT_TRUE(FAdapter->Connect()) << FAdapter->GetLastError();
    FDevice.Expect(Request(vfSettlement, ""), [](const TBytes&, TFakeDevice&) {});
    ASSERT_TRUE(FAdapter->EndOfDay());
    // Disconnect must come after the request has really reached the device. Otherwise it could
    // stop the settlement before sending, and the outcome checked below would not be the one for a
    // request already out.
    ASSERT_TRUE(FDevice.WaitExpectationsMet());
    const auto start = std::chrono::steady_clock::now();
    FAdapter->Disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(5));
    // Nothing waits for the result here, so it must have been delivered by the time Disconnect
    // returns.
    ASSERT_EQ(FRecorder.Results().size(), 1u);
    EXPECT_EQ(FRecorder.LastResult().Result, 2);
    EXPECT_EQ(FRecorder.LastResult().ErrorCode, -3) << "the settlement had gone out";
    EXPECT_FALSE(FAdapter->IsConnected());
}

TEST_F(VerifoneAdapterTest, DateTimeRequests) {
    ASSERT_TRUE(FAdapter->Connect()) << FAdapter->GetLastError();
    // The text is one digit short, 13 instead of 14. The terminal's status was 0, so the error
    // shows ST=00 although the call fails: the status alone does not make a date usable.
    FDevice.Expect(Request(vfGetDateTime, ""),
                   TFakeVerifone::Reply(vfGetDateTime, 0, "2025013123595"));
    TTimePoint t;
    EXPECT_FALSE(FAdapter->GetDateTime(t));
    EXPECT_EQ(FAdapter->GetLastError(), "GetDateTime: ST=00");

    FDevice.Expect(Request(vfGetDateTime, ""),
                   TFakeVerifone::Reply(vfGetDateTime, 0, "20250131235959"));
    ASSERT_TRUE(FAdapter->GetDateTime(t)) << FAdapter->GetLastError();
    // The terminal's digits are taken as local time, so they are compared after converting back to
    // local time.
    const std::tm tm = LocalTm(t);
    EXPECT_EQ(tm.tm_year + 1900, 2025);
    EXPECT_EQ(tm.tm_mday, 31);
    EXPECT_EQ(tm.tm_sec, 59);

    // Unanswered.
    EXPECT_FALSE(FAdapter->SetCurrentDateTime());
    EXPECT_EQ(FAdapter->GetLastError(), "SetDateTime: ST=FF");
}

// Does without the fixture, whose standing status reply would let Connect succeed, and so has to
// set and clear the timeouts itself.
TEST(VerifoneAdapterConnect, SilentOrGarbledTerminalFailsConnect) {
    SetTimeoutForTests("verifone.short.reply", 300);
    SetTimeoutForTests("verifone.reader.turn", 50);
    // The first answer is empty. The second is a good status reply except that it begins with 0x06
    // instead of the start byte 0x02. Both must end in the same error, which names the port.
    for (const TBytes& answer : {TBytes{}, TBytes{0x06, 0x00, 0x02, 0x34, 0x00, 0x36}}) {
        TFakeSerialDevice device;
        device.On(Request(vfStatus, ""), answer);
        TProviderConfig config;
        config.VerifonePort = device.SlavePath();
        TVerifoneEcrAdapter adapter(config);
        EXPECT_FALSE(adapter.Connect());
        EXPECT_EQ(adapter.GetLastError(), "Terminal Verifone nu raspunde. Verificati portul " +
                                              device.SlavePath() +
                                              " si ca terminalul este pornit.");
        EXPECT_FALSE(adapter.IsConnected());
    }
    ClearTimeoutsForTests();
}

}  // namespace
