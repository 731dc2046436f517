// The myPOS network adapter against a fake terminal: the requests' heads, the
// payment's poll thread and its outcomes, voids and end of day on
// the caller's thread, stopping and destroying mid-payment.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "fakes/FakeMyPos.h"
#include "payments/mypos/MyPosPayAdapter.h"
#include "platform/Timeouts.h"
#include "support/AdapterEvents.h"

using namespace kv;
using kvtest::TAdapterEvents;
using kvtest::TFakeHttpPeer;
using kvtest::TFakeHttpReply;
using kvtest::TFakeMyPos;

namespace {

// Runs the adapter against a fake terminal on the local machine. Members are destroyed in reverse
// order of declaration, so the adapter, whose poll thread calls into Events and sends to Fake, has
// to stay declared last.
class MyPosPayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Times are in milliseconds. A pause of 2 between polls lets a payment with several
        // pending answers end quickly, and the two 500 limits bound what a silent terminal costs a
        // test.
        SetTimeoutForTests("card.mypos.poll", 2);
        SetTimeoutForTests("card.http.connect", 500);
        SetTimeoutForTests("card.http.transfer", 500);
        Config.MyPOSHost = "127.0.0.1";
        // The fake's port is asked for at run time, so the configuration can be filled only once
        // Fake exists.
        Config.MyPOSPort = static_cast<std::uint16_t>(Fake.Port());
        Config.MyPOSApiKey = "key-123";
        Adapter = std::make_unique<TMyPosPayAdapter>(Config);
        Events.Attach(*Adapter);
    }
    void TearDown() override {
        // The adapter goes first, which ends its poll thread, so that no thread is still running
        // when the test timeouts are taken away.
        Adapter.reset();
        ClearTimeoutsForTests();
    }
    void Connect() { ASSERT_TRUE(Adapter->Connect()) << Adapter->GetLastError(); }

    TFakeMyPos Fake;
    TProviderConfig Config;
    TAdapterEvents Events;
    std::unique_ptr<TMyPosPayAdapter> Adapter;
};

TEST_F(MyPosPayTest, RequestsCarryTheAgentAndKey) {
    Connect();
    ASSERT_TRUE(Adapter->Purchase(1234));
    // Purchase returns once the payment is started; the result comes later from the poll thread.
    // The checks below expect the confirm to be there already, so the adapter must send it before
    // it raises the result.
    ASSERT_TRUE(Events.WaitResults(1));
    const std::string host = "Host: 127.0.0.1:" + std::to_string(Fake.Port()) + "\r\n";

    auto info = Fake.Requests("GET", "/terminal/info");
    // Connect asks for the terminal information once, and the purchase does not ask again.
    ASSERT_EQ(info.size(), 1u);
    // The head is compared as one text, so the order of the header lines counts too. The GET has
    // neither a content type nor a length.
    EXPECT_EQ(info[0].RawHead, "GET /terminal/info HTTP/1.1\r\n" + host +
                                   "User-Agent: MyPOS-Tavrin/1.0\r\nX-API-Key: key-123\r\n");
    auto start = Fake.Requests("POST", "/payment/purchase");
    ASSERT_EQ(start.size(), 1u);
    const std::string body = R"({"amount":1234,"currency":"RON","transactionType":"PURCHASE"})";
    EXPECT_EQ(start[0].RawHead, "POST /payment/purchase HTTP/1.1\r\n" + host +
                                    "User-Agent: MyPOS-Tavrin/1.0\r\nContent-Type: "
                                    "application/json\r\nX-API-Key: key-123\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n");
    EXPECT_EQ(start[0].Body, body);
    auto confirm = Fake.Requests("POST", "/payment/confirm");
    ASSERT_EQ(confirm.size(), 1u);
    EXPECT_EQ(confirm[0].Body, R"({"confirmed":true})");
}

TEST_F(MyPosPayTest, FinalResults) {
    // The results are written as bare numbers, 0 approved, 1 declined and 2 error, so that the
    // values themselves are pinned and not just the names of the constants.
    const struct {
        const char* Final;
        std::int32_t Result, ErrorCode;
        const char* RRN;
        std::int64_t Amount;
    } cases[] = {
        {R"({"status":"APPROVED","rrn":"R1","authId":"A1","amount":1234,"maskedPan":"4111********1111","cardScheme":"VISA","transactionId":"TX-9"})",
         0, 0, "R1", 1234},
        {R"({"status":"DECLINED","rrn":"R2","amount":1234})", 1, -6, "R2", 1234},
        {R"({"status":"CANCELLED","rrn":"R3","maskedPan":"4111********1111","cardScheme":"VISA","transactionId":"TX-3","amount":50})",
         2, -99, "R3", 50},
        {R"({"status":"APPROVED","rrn":"R4","amount":"1234"})", 0, 0, "R4", 0},
        // A final reply without its status cannot be read.
        {R"({"rrn":"R5"})", 2, -3, "R5", 0},
    };
    Connect();
    for (const auto& c : cases) {
        // Without clearing, WaitResults(1) would be met by the previous case's result. The fake
        // keeps its request counts through the loop, so confirms are compared by difference.
        Events.Clear();
        const int confirms = Fake.Count("POST", "/payment/confirm");
        // The terminal answers two polls as pending and gives the final text on the third. Each
        // pending answer raises one "In procesare" status, hence the count of 2 below.
        Fake.SetPayment(2, c.Final);
        ASSERT_TRUE(Adapter->Purchase(1234));
        ASSERT_TRUE(Events.WaitResults(1)) << c.Final;
        const TPayResult r = Events.Results()[0];
        EXPECT_EQ(r.Result, c.Result) << c.Final;
        EXPECT_EQ(r.ErrorCode, c.ErrorCode) << c.Final;
        EXPECT_EQ(r.RRN, c.RRN) << c.Final;
        EXPECT_EQ(r.Amount, c.Amount) << c.Final;
        EXPECT_EQ(r.RawResponse, c.Final);
        // Exactly one confirm follows a final reply, whether it approves, declines, cancels or has
        // no status at all.
        EXPECT_EQ(Fake.Count("POST", "/payment/confirm"), confirms + 1) << c.Final;
        EXPECT_EQ(Events.StatusCount("MyPOS: Prezentati cardul..."), 1);
        EXPECT_EQ(Events.StatusCount("MyPOS: In procesare..."), 2);
    }
}

// A start the terminal refuses (4xx) ends as an error; one it may have
// taken without a usable answer (a reply it does not expect, its own
// failure, no answer at all) ends as an unknown outcome. Neither is
// followed.
TEST_F(MyPosPayTest, StartNotAcceptedEndsAtOnce) {
    Connect();
    const struct {
        TFakeHttpReply Reply;
        std::int32_t ErrorCode;
        std::string Raw;
    } cases[] = {
        {TFakeHttpPeer::Json(400, R"({"error":"amount"})"), -99, R"({"error":"amount"})"},
        {TFakeHttpPeer::Json(201, R"({"status":"CREATED"})"), -3, R"({"status":"CREATED"})"},
        {TFakeHttpPeer::Json(500, ""), -3, "HTTP 500 la /payment/purchase"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Raw);
        Events.Clear();
        // The count before the start is kept because the same fake serves all cases; an equal
        // count afterwards shows that no poll was sent.
        const int polls = Fake.Count("GET", "/payment/result");
        Fake.Script("POST", "/payment/purchase", {c.Reply});
        ASSERT_TRUE(Adapter->Purchase(1234));
        ASSERT_TRUE(Events.WaitResults(1));
        const TPayResult r = Events.Results()[0];
        EXPECT_EQ(r.Result, 2);
        EXPECT_EQ(r.ErrorCode, c.ErrorCode);
        // A reply with a body is kept as it came. The 500 has an empty body, so the adapter puts
        // its own text there, with the code and the path.
        EXPECT_EQ(r.RawResponse, c.Raw);
        // The prompt to present the card is raised only once the terminal has accepted the start,
        // so a refused one leaves no status.
        EXPECT_TRUE(Events.Statuses().empty());
        EXPECT_EQ(Fake.Count("GET", "/payment/result"), polls);
    }
}

// The wait is measured on the clock: polls the terminal is slow to answer
// do not stretch it beyond what the adapter tells the runner it waits.
TEST_F(MyPosPayTest, PendingForEverTimesOutOnTheClock) {
    // This replaces the 2 ms from SetUp. With a pause of 1 ms the delay of the answers makes up
    // nearly all the time a turn takes.
    SetTimeoutForTests("card.mypos.poll", 1);
    SetTimeoutForTests("card.mypos.wait", 200);
    Connect();
    TFakeHttpReply pending = TFakeHttpPeer::Json(200, R"({"status":"PENDING"})");
    pending.DelayMs = 50;
    Fake.Script("GET", "/payment/result", {pending});
    ASSERT_TRUE(Adapter->Purchase(1234));
    ASSERT_TRUE(Events.WaitResults(1));
    const TPayResult r = Events.Results()[0];
    EXPECT_EQ(r.Result, 2);
    // Time running out is an unknown outcome, not a decline: the terminal may still finish the
    // payment after the adapter stops asking.
    EXPECT_EQ(r.ErrorCode, -3);
    EXPECT_EQ(r.RawResponse, "MyPOS: Timeout tranzactie.");
    EXPECT_EQ(Events.Statuses().back(), "MyPOS: Timeout tranzactie.");
    // Counted by turns, as before, the 200 ms would have allowed 200 polls.
    EXPECT_GE(Fake.Count("GET", "/payment/result"), 1);
    // A poll takes at least 50 ms, so about four fit into 200 ms. Twenty would need a full second,
    // and a slow machine makes fewer polls, not more.
    EXPECT_LT(Fake.Count("GET", "/payment/result"), 20);
    // A confirm answers a final reply, and none was read here.
    EXPECT_EQ(Fake.Count("POST", "/payment/confirm"), 0);
}

TEST_F(MyPosPayTest, VoidsAndEndOfDayOnTheCallersThread) {
    Connect();
    EXPECT_TRUE(Adapter->VoidPurchase(1234, "600112345678", "A1B2C3"));
    // The result is read without waiting, because a void raises it before the call returns.
    ASSERT_EQ(Events.Results().size(), 1u);
    EXPECT_EQ(Events.Results()[0].Result, 0);
    EXPECT_EQ(Events.Results()[0].RRN, "600112345678");

    Fake.Script("POST", "/payment/void", {TFakeHttpPeer::Json(200, R"({"status":"DECLINED"})")});
    // The call returns true although the void was declined: the return value says that the
    // terminal gave a usable answer, and the event carries its decision.
    EXPECT_TRUE(Adapter->VoidAuthorization(1234, "1", "2"));
    ASSERT_EQ(Events.Results().size(), 2u);
    EXPECT_EQ(Events.Results()[1].Result, 1);
    EXPECT_EQ(Events.Results()[1].ErrorCode, -6);

    Fake.Script("POST", "/payment/void", {TFakeHttpPeer::Json(500, R"({"error":"x"})")});
    // An HTTP failure returns false and sets the last error, yet still raises a result, so a
    // listener is not left waiting. Its code is -99, unlike the -3 that a purchase start gets for
    // a 500.
    EXPECT_FALSE(Adapter->VoidPurchase(1234, "1", "2"));
    EXPECT_EQ(Adapter->GetLastError(), "VoidPurchase HTTP 500");
    ASSERT_EQ(Events.Results().size(), 3u);
    EXPECT_EQ(Events.Results()[2].ErrorCode, -99);
    EXPECT_EQ(Events.Results()[2].RawResponse, R"({"error":"x"})");

    EXPECT_TRUE(Adapter->EndOfDay());
    EXPECT_EQ(Fake.Requests("POST", "/payment/eod").at(0).Body, "{}");
    ASSERT_EQ(Events.Results().size(), 4u);
    EXPECT_EQ(Events.Results()[3].Result, 0);

    // This is refused without a request, which the total of five below confirms.
    EXPECT_FALSE(Adapter->VoidLastTransaction());
    EXPECT_EQ(Adapter->GetLastError(),
              "MyPOS: VoidLastTransaction necesita RRN si AuthID explicit.");
    EXPECT_EQ(Fake.Requests().size(), 5u);  // info, three voids, end of day
}

TEST_F(MyPosPayTest, NotConnectedSendsNothing) {
    EXPECT_FALSE(Adapter->Purchase(1234));
    EXPECT_EQ(Adapter->GetLastError(), "Nu este conectat");
    EXPECT_FALSE(Adapter->VoidPurchase(1, "r", "a"));
    EXPECT_FALSE(Adapter->EndOfDay());
    // This has to be checked before the information calls further down, since those do reach the
    // terminal.
    EXPECT_TRUE(Fake.Requests().empty());
    EXPECT_TRUE(Events.Logs().empty());
    // Information and the test work without Connect.
    TTerminalInfo info;
    ASSERT_TRUE(Adapter->GetTerminalInfo(info));
    EXPECT_EQ(info.ModelName, "Go 2");
    EXPECT_EQ(info.SerialNumber, "MP123");
    EXPECT_EQ(info.FirmwareVer, "1.4.2");
    EXPECT_EQ(info.TerminalID, "T-42");
    EXPECT_EQ(info.Provider, ppMyPOS);
    EXPECT_TRUE(Adapter->TestConnection());
}

TEST_F(MyPosPayTest, SilentTerminalGivesMinusOneInTheTexts) {
    kvtest::TFakeHttpReply silent;
    // The fake gives no reply, so the request has no HTTP status and the texts show -1 in its
    // place.
    silent.NoAnswer = true;
    Fake.Script("GET", "/terminal/info", {silent});
    EXPECT_FALSE(Adapter->Connect());
    EXPECT_EQ(Adapter->GetLastError(),
              "HTTP -1 – terminal indisponibil (verificati IP/port si ca terminalul este pornit "
              "in retea)");
    EXPECT_FALSE(Adapter->IsConnected());
    TTerminalInfo info;
    // The single scripted reply is used again for this second request, so it fails in the same way
    // as Connect did.
    EXPECT_FALSE(Adapter->GetTerminalInfo(info));
    EXPECT_EQ(Adapter->GetLastError(), "GetTerminalInfo HTTP -1");
}

TEST_F(MyPosPayTest, DateAndTime) {
    TTimePoint t{};
    ASSERT_TRUE(Adapter->GetDateTime(t));
    TTimePoint want{};
    // The expected time goes through the same parser, so the test makes no assumption of its own
    // about the time zone.
    ASSERT_TRUE(ParseIsoDateTime("2026-03-14T09:26:53Z", want));
    EXPECT_EQ(t, want);

    Fake.Script("GET", "/terminal/info", {TFakeHttpPeer::Json(200, R"({"model":"Go 2"})")});
    // A reply that has no time at all makes the adapter fall back on the local clock, so the value
    // cannot lie before this moment.
    const auto before = TClock::Now();
    ASSERT_TRUE(Adapter->GetDateTime(t));
    EXPECT_GE(t, before);

    // A time that is present but unreadable is an error and does not fall back on the local clock;
    // the text is quoted in the message.
    Fake.Script("GET", "/terminal/info", {TFakeHttpPeer::Json(200, R"({"currentTime":"soon"})")});
    EXPECT_FALSE(Adapter->GetDateTime(t));
    EXPECT_EQ(Adapter->GetLastError(), "GetDateTime: format necunoscut: soon");

    const std::size_t requests = Fake.Requests().size();
    // Both setters report success without sending anything, as the unchanged request count shows.
    EXPECT_TRUE(Adapter->SetDateTime(TClock::Now()));
    EXPECT_TRUE(Adapter->SetCurrentDateTime());
    EXPECT_EQ(Fake.Requests().size(), requests);
    std::uint16_t count = 7;
    EXPECT_FALSE(Adapter->GetTransactionRecordCount(count));
    EXPECT_EQ(Adapter->GetLastError(),
              "GetTransactionRecordCount: nu este suportat pe acest provider.");
}

TEST_F(MyPosPayTest, NewPurchaseStopsThePollFirst) {
    SetTimeoutForTests("card.mypos.poll", 5);
    Connect();
    // With a million pending answers the first payment cannot end by itself during the test.
    Fake.SetPayment(1000000, "{}");
    ASSERT_TRUE(Adapter->Purchase(1000));
    // Two polls seen means that the first poll thread is really running when the second purchase
    // comes.
    ASSERT_TRUE(Fake.WaitCount("GET", "/payment/result", 2));
    Fake.SetPayment(0, TFakeMyPos::Approved(2000));
    ASSERT_TRUE(Adapter->Purchase(2000));
    // The old poll ended before the new payment started: stopped in its
    // pause it raises nothing, stopped in a request its time-out.
    auto approved = [&] {
        auto results = Events.Results();
        return !results.empty() && results.back().Result == 0;
    };
    // One or two results may come, so a fixed count cannot be waited for. Each turn waits up to 10
    // ms for one more than there are now; 500 turns give about five seconds at most.
    for (int i = 0; i < 500 && !approved(); ++i)
        Events.WaitResults(Events.Results().size() + 1, 10);
    const auto results = Events.Results();
    ASSERT_TRUE(approved()) << ::testing::PrintToString(Events.Statuses());
    ASSERT_LE(results.size(), 2u);
    if (results.size() == 2) {
        // If the old payment did raise something, it must be the unknown outcome, and it must come
        // before the new approval.
        EXPECT_EQ(results[0].ErrorCode, -3);
    }
    EXPECT_EQ(results.back().Amount, 2000);
    EXPECT_EQ(Events.StatusCount("MyPOS: Prezentati cardul..."), 2);
    auto starts = Fake.Requests("POST", "/payment/purchase");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_NE(starts[1].Body.find("2000"), std::string::npos);
}

TEST_F(MyPosPayTest, DestroyingMidPollReturnsAtOnceAndRaisesNothing) {
    // The poll thread can be asleep between two polls or blocked inside an HTTP call, and the
    // destructor has to wake it from either one.
    for (bool inRequest : {false, true}) {
        SCOPED_TRACE(inRequest ? "in a request" : "in a pause");
        // The wait is ten minutes here, so returning at all within a few shows it
        // was not waited out: no bound races the machine.
        SetTimeoutForTests("card.mypos.poll", inRequest ? 1 : 600000);
        SetTimeoutForTests("card.http.transfer", 600000);
        kvtest::TFakeHttpReply silent;
        silent.NoAnswer = true;
        if (inRequest)
            Fake.Script("GET", "/payment/result", {silent});
        else
            Fake.SetPayment(1000000, "{}");
        // The adapter from SetUp gives way to one made after these timeouts are set. Events has to
        // be attached again, as it was tied to the old object.
        Adapter = std::make_unique<TMyPosPayAdapter>(Config);
        Events.Clear();
        Events.Attach(*Adapter);
        Connect();
        ASSERT_TRUE(Adapter->Purchase(1234));
        // The fake counts over both rounds, so the second round waits for the second purchase; a
        // count of 1 would already be met by the first.
        ASSERT_TRUE(Fake.WaitCount("POST", "/payment/purchase", inRequest ? 2 : 1));
        if (inRequest) {
            ASSERT_TRUE(Fake.WaitCount("GET", "/payment/result", 1));
        }
        const auto start = std::chrono::steady_clock::now();
        Adapter.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(5));
        // Unlike a new purchase, which may let the old payment report its time-out, destruction
        // must raise no result at all.
        EXPECT_TRUE(Events.Results().empty());
    }
}

}  // namespace
