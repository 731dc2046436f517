// The GPE adapter against a fake terminal, over a pseudo-terminal and over
// TCP: confirmations, keep-alives, repeats, outcomes, one connection per
// exchange and a running exchange stopped by a new one.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fakes/FakeGpe.h"
#include "payments/gpe/GpeAdapter.h"
#include "platform/Timeouts.h"
#include "support/AdapterRecorder.h"

using namespace kv;
using kvtest::TFakeGpe;
using kvtest::TFakeGpeReply;

namespace {

// Waits for the adapter's transaction event as long as it takes (the test
// program's own time-out is the backstop); true once it came.
bool WaitTransEvent(TGpeAdapter& AAdapter) {
    // Each call waits one second and a false return only starts the next, so the loop has no bound
    // of its own. Call it only when an event is due, or the test hangs.
    while (!AAdapter.WaitTransEvent(1000)) {
    }
    return true;
}

// Runs each TEST_P once per line: the bool parameter is false for the serial pseudo-terminal and
// true for TCP. A test queues replies on FFake, starts a request on the adapter, takes the outcome
// through Result() and then reads what the fake received.
class GpeTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // Waits a loaded machine always meets; a test about silence shortens
        // its own.
        SetTimeoutForTests("gpe.t0", 3000);
        SetTimeoutForTests("gpe.t1", 3000);
        SetTimeoutForTests("gpe.repeat.pause", 50);
        SetTimeoutForTests("gpe.tcp.connect", 2000);
        FFake = std::make_unique<TFakeGpe>(Tcp());
    }
    void TearDown() override {
        // The adapter goes first, while its terminal is still there. FRec is declared last and so
        // would be destroyed before FAdapter; this reset ends the adapter before the recorder its
        // events go to. The shortened waits stay in force until both are gone.
        FAdapter.reset();
        FFake.reset();
        ClearTimeoutsForTests();
    }
    bool Tcp() const { return GetParam(); }

    TProviderConfig Config() const {
        TProviderConfig c;
        // Over TCP, GPEPort carries the host and GPETcpPort the number; the serial line uses
        // GPEComPort alone.
        c.GPEUseTCP = Tcp();
        if (Tcp()) {
            c.GPEPort = "127.0.0.1";
            c.GPETcpPort = FFake->TcpPort();
        } else {
            c.GPEComPort = FFake->SerialPort();
        }
        return c;
    }
    TGpeAdapter& Make(const TProviderConfig& AConfig) {
        FAdapter = std::make_unique<TGpeAdapter>(AConfig);
        // Attached before the caller can connect, so the recorder also sees what Connect logs.
        FRec.Attach(*FAdapter);
        return *FAdapter;
    }
    TGpeAdapter& Connected() {
        auto& a = Make(Config());
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and
        // don't compile in a function that returns one. A failed connect is recorded and the test
        // runs on.
        EXPECT_TRUE(a.Connect()) << a.GetLastError();
        return a;
    }
    // The result the adapter's event announces, however long it takes.
    TPayResult Result() {
        // Needs an accepted request before it: a refused one returns false and announces nothing
        // to wait for.
        WaitTransEvent(*FAdapter);
        return FRec.LastResult();
    }
    int LogCount(const std::string& AText) { return FRec.LogCount(AText); }
    std::string LogText() { return FRec.LogText(); }
    // The T codes in the order they arrived, so that one comparison covers the number of requests
    // as well as their sequence, repeats included.
    std::vector<std::string> Types() {
        std::vector<std::string> out;
        for (auto& r : FFake->Requests()) out.push_back(r.Type);
        return out;
    }

    std::unique_ptr<TFakeGpe> FFake;
    std::unique_ptr<TGpeAdapter> FAdapter;
    kvtest::TAdapterRecorder FRec;
};

TEST_P(GpeTest, SaleIsConfirmedAndItsReplyConfirmed) {
    auto& a = Connected();
    TFakeGpeReply reply;
    // Each letter feeds one part of the result: F the authorisation code, P the masked PAN, J the
    // scheme, n the RRN, B the amount. The i field is used twice, bare as ReceiptNumber and
    // prefixed as ProviderRef "GPE-SeqNo=000017".
    reply.Fields = {"R000",    "F654321", "P5413****0011", "JMASTERCARD",
                    "i000017", "B2550",   "n512345678901"};
    FFake->QueueReply(reply);
    ASSERT_TRUE(a.Purchase(2550));
    TPayResult r = Result();
    EXPECT_EQ(r.Result, kPayApproved) << r.RawResponse << LogText();
    EXPECT_EQ(r.ErrorCode, 0);
    EXPECT_EQ(r.AuthID, "654321");
    EXPECT_EQ(r.MaskedPAN, "5413****0011");
    EXPECT_EQ(r.CardScheme, "MASTERCARD");
    EXPECT_EQ(r.ProviderRef, "GPE-SeqNo=000017");
    EXPECT_EQ(r.ReceiptNumber, "000017");
    EXPECT_EQ(r.RRN, "512345678901");
    EXPECT_EQ(r.Amount, 2550);
    // Waits instead of reading a count, since the fake may take in the confirmation only after the
    // adapter has announced the result.
    EXPECT_TRUE(FFake->WaitForConfirmations(1));

    auto reqs = FFake->Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_TRUE(reqs[0].CrcOk);
    // Fields are parted by 0x1C, and the pieces inside X by 0x1D. The literal is split wherever a
    // hex digit follows an escape: "\x1cB2550" in one piece would be read as a single long escape.
    EXPECT_EQ(reqs[0].Data,
              "\x1cT00\x1c"
              "B2550\x1cX\x1d"
              "ECR00001\x1dMirovantel\x1d"
              "1.0\x1d"
              "13.16");
    // Characters 4 to 11 of the header hold the terminal id, blank until a reply has supplied one.
    EXPECT_EQ(reqs[0].Header.substr(4, 8), "        ");
    // The terminal id learnt from the reply goes into later headers.
    EXPECT_EQ(a.TerminalID(), "TERM0001");

    // Void: the authorisation code travels in F.
    ASSERT_TRUE(a.VoidPurchase(2550, "512345678901", "654321"));
    // The outcome is not checked, but the wait matters: a request started while this exchange runs
    // would end it, as ANewPurchaseEndsTheRunningExchangeAtOnce shows.
    Result();
    reqs = FFake->Requests();
    EXPECT_EQ(reqs.back().Type, "10");
    // Fields[0] is T and X comes last, so the request's own fields start at index 1.
    EXPECT_EQ(reqs.back().Fields[1], "B2550");
    EXPECT_EQ(reqs.back().Fields[2], "F654321");
    EXPECT_EQ(reqs.back().Header.substr(4, 8), "TERM0001");

    ASSERT_TRUE(a.EndOfDay());
    Result();
    reqs = FFake->Requests();
    EXPECT_EQ(reqs.back().Type, "60");
    EXPECT_EQ(reqs.back().Fields.size(), 2u);  // T and X only

    ASSERT_TRUE(a.PurchaseWithTip(1000, 150));
    Result();
    // The tip goes in a field of its own, c, after the sale amount in B; cashback below uses b in
    // the same place.
    EXPECT_EQ(FFake->Requests().back().Fields[2], "c150");
    ASSERT_TRUE(a.PurchaseWithCashback(1000, 2000));
    Result();
    EXPECT_EQ(FFake->Requests().back().Fields[2], "b2000");
    if (Tcp()) {
        // Five exchanges ran: sale, void, end of day, tip and cashback. The wait proves that at
        // least six connections came, the comparison that there were no more.
        EXPECT_TRUE(FFake->WaitForConnections(1 + 5));
        EXPECT_EQ(FFake->Connections(), 1 + 5);  // Connect's test, then one per exchange
    }
}

TEST_P(GpeTest, ReplyWithoutConfirmationAndKeepAlives) {
    auto& a = Connected();
    TFakeGpeReply direct;
    // The fake skips its confirmation and sends the reply straight away. The adapter has to accept
    // that as the answer to its request and still confirm the reply.
    direct.Confirm = false;
    FFake->QueueReply(direct);
    ASSERT_TRUE(a.Purchase(100));
    EXPECT_EQ(Result().Result, kPayApproved) << LogText();
    EXPECT_TRUE(FFake->WaitForConfirmations(1));

    // Keep-alives every 250 ms for well past the 3 s reply wait.
    TFakeGpeReply slow;
    // Sixteen keep-alives at 250 ms take 4000 ms, longer than the 3000 ms in gpe.t1. The purchase
    // can succeed without a repeat only if keep-alives extend the wait.
    slow.KeepAlives = 16;
    slow.KeepAliveEveryMs = 250;
    slow.DelayMs = 200;
    FFake->QueueReply(slow);
    ASSERT_TRUE(a.Purchase(100));
    EXPECT_EQ(Result().Result, kPayApproved) << LogText();
    EXPECT_EQ(LogCount("Repeat Last Message"), 0);
}

TEST_P(GpeTest, SilenceAfterConfirmationAsksForRepeatsThenGivesUp) {
    // Shortened because the silence is waited out in full here, once after the request and again
    // after each repeat.
    SetTimeoutForTests("gpe.t1", 500);
    auto& a = Connected();
    TFakeGpeReply silent;
    silent.Silent = true;
    FFake->QueueReply(silent);
    ASSERT_TRUE(a.Purchase(100));
    TPayResult r = Result();
    EXPECT_EQ(r.Result, kPayError);
    EXPECT_EQ(r.ErrorCode, -3);
    EXPECT_EQ(r.RawResponse, "Repeat Last Message: fara raspuns dupa 3 incercari");
    // One sale and three T17 repeats. The exchange then ends as an error with code -3, not as a
    // decline.
    EXPECT_EQ(Types(), (std::vector<std::string>{"00", "17", "17", "17"}));
    EXPECT_EQ(LogCount("Repeat Last Message (T17) - incercarea 3/3"), 1);

    // A repeat answered with the reply ends the wait with it.
    FFake->QueueReply(silent);
    TFakeGpeReply answer;
    answer.Fields = {"R000", "i42"};
    // The queued silent reply answers the sale and this one answers the T17, so the approval can
    // only have come through a repeat. The receipt number keeps the form it was sent in, "42",
    // without padding.
    FFake->SetRepeatReply(answer);
    ASSERT_TRUE(a.Purchase(100));
    r = Result();
    EXPECT_EQ(r.Result, kPayApproved) << r.RawResponse;
    EXPECT_EQ(r.ReceiptNumber, "42");
}

TEST_P(GpeTest, ResponseCodesDecideTheOutcome) {
    // Result is 0 for approved and 1 for declined; the expected ErrorCode follows from it, 0 or
    // -6.
    struct Case {
        std::vector<std::string> Fields;
        int Result;
        std::string DeclineCode, DeclineReason;
        bool BadCrc = false;
    };
    // R010, a partial approval, counts as approved. For R056 the receipt text in t adds detail:
    // its "HOST RC: 51" line and the line after it are joined and appended to the reason in
    // brackets.
    const std::vector<Case> cases = {
        {{"R000"}, 0, "", ""},
        {{"R010"}, 0, "", ""},
        {{"R056", "tSUMA 1.00\nHOST RC: 51\nFONDURI INSUFICIENTE\n---"},
         1,
         "R056",
         "Refuzat de host autorizare (tranzactie online) - motivul exact e dat de banca, vezi "
         "detaliul din chitanta (Host RC + text) [HOST RC: 51 - FONDURI INSUFICIENTE]"},
        {{"R999"}, 1, "R999", "Cod necunoscut RC=999"},
        {{"R000", "B777"}, 0, "", "", true},
    };
    auto& a = Connected();
    for (const Case& c : cases) {
        TFakeGpeReply reply;
        reply.Fields = c.Fields;
        reply.BadCrc = c.BadCrc;
        FFake->QueueReply(reply);
        ASSERT_TRUE(a.Purchase(100));
        TPayResult r = Result();
        EXPECT_EQ(r.Result, c.Result) << c.Fields[0];
        EXPECT_EQ(r.ErrorCode, c.Result == 0 ? 0 : -6) << c.Fields[0];
        EXPECT_EQ(r.DeclineCode, c.DeclineCode) << c.Fields[0];
        EXPECT_EQ(r.DeclineReason, c.DeclineReason) << c.Fields[0];
        if (c.Result == 1) {
            // substr(1) drops the R, so R999 gives "Cod necunoscut RC=999 (RC999)".
            EXPECT_EQ(a.GetLastError(), c.DeclineReason + " (RC" + c.Fields[0].substr(1) + ")");
        }
        if (c.BadCrc) {
            EXPECT_EQ(r.Amount, 777);  // used after the mismatch line
            EXPECT_EQ(LogCount("CRC MISMATCH recv=$"), 1);
        }
    }
}

TEST_P(GpeTest, ANewPurchaseEndsTheRunningExchangeAtOnce) {
    // The reply wait is ten minutes, so a purchase that returns at all within
    // a few did not wait it out: no bound races the machine.
    SetTimeoutForTests("gpe.t1", 600000);
    auto& a = Connected();
    TFakeGpeReply silent;
    silent.Silent = true;
    FFake->QueueReply(silent);
    // Counted before the purchase, so that the wait below looks for one more line than the log
    // already holds.
    const int sent = LogCount("TX data: ");
    ASSERT_TRUE(a.Purchase(100));
    ASSERT_TRUE(FFake->WaitForRequests(1));
    FRec.WaitLog("TX data: ", sent + 1);  // the request is out; its reply wait runs
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(a.Purchase(200));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(5));
    TPayResult second = Result();
    EXPECT_EQ(second.Result, kPayApproved);
    EXPECT_EQ(second.Amount, 200);
    // The interrupted purchase is not dropped silently: its error is announced too, and ahead of
    // the second purchase's approval. It carries -3, the code an unanswered exchange ends with.
    const auto results = FRec.Results();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].Result, kPayError);
    EXPECT_EQ(results[0].ErrorCode, -3);
}

TEST_P(GpeTest, MendsBusyAndAmountRange) {
    auto& a = Connected();
    const std::string range = "Suma in afara domeniului acceptat de terminal";
    // Out-of-range amounts are refused by the call itself, so no event follows and nothing reaches
    // the terminal. The check covers the tip and the cashback as well as the main amount, at both
    // ends: -1 and 1000000000000 both fail.
    EXPECT_FALSE(a.Purchase(-1));
    EXPECT_EQ(a.GetLastError(), range);
    EXPECT_FALSE(a.Purchase(1000000000000LL));
    EXPECT_FALSE(a.PurchaseWithTip(100, -1));
    EXPECT_FALSE(a.PurchaseWithCashback(100, 1000000000000LL));
    EXPECT_FALSE(a.VoidPurchase(-5, "", "A"));
    EXPECT_EQ(a.GetLastError(), range);
    EXPECT_TRUE(FFake->Requests().empty());

    // Long enough to keep the silent purchase running while the calls below are tried against it.
    SetTimeoutForTests("gpe.t1", 60000);
    TFakeGpeReply silent;
    silent.Silent = true;
    FFake->QueueReply(silent);
    ASSERT_TRUE(a.Purchase(100));
    ASSERT_TRUE(FFake->WaitForRequests(1));
    // The line keeps its order: a refused request sent late would be first.
    EXPECT_EQ(FFake->Requests().front().Fields[1], "B100");
    TTerminalInfo info;
    // Unlike a new purchase, which ends the running exchange, an information request or a
    // connection test gives way to it and sends nothing.
    EXPECT_FALSE(a.GetTerminalInfo(info));
    EXPECT_EQ(a.GetLastError(), "Terminalul POS bancar este ocupat cu o alta tranzactie in curs.");
    EXPECT_FALSE(a.TestConnection());
    EXPECT_EQ(FFake->Requests().size(), 1u);
    a.Disconnect();  // ends the exchange at once
    EXPECT_EQ(Result().Result, kPayError);
}

TEST_P(GpeTest, HandshakeAndVoidLast) {
    auto& a = Connected();
    TTerminalInfo info;
    // Answers within the call: info is filled on return and there is no event to wait for.
    ASSERT_TRUE(a.GetTerminalInfo(info)) << a.GetLastError();
    EXPECT_EQ(info.ModelName, "GPE Terminal");
    EXPECT_EQ(info.TerminalID, "TERM0001");
    EXPECT_EQ(Types(), (std::vector<std::string>{"23"}));
    TFakeGpeReply busy;
    busy.Fields = {"R108"};
    FFake->QueueReply(busy);
    EXPECT_TRUE(a.TestConnection());  // a reply came, whatever it says
    EXPECT_EQ(LogCount("Test OK: R=108"), 1);
    FFake->QueueReply(busy);
    // The same R108 that satisfies TestConnection fails here, since this call needs an approved
    // answer and not just any.
    EXPECT_FALSE(a.GetTerminalInfo(info));

    // Handshakes and connection tests have already run, but they don't count as transactions to
    // void.
    EXPECT_FALSE(a.VoidLastTransaction());
    EXPECT_EQ(a.GetLastError(), "Nu exista o tranzactie anterioara");
    TFakeGpeReply sale;
    sale.Fields = {"R000", "F111", "B300", "n999"};
    FFake->QueueReply(sale);
    ASSERT_TRUE(a.Purchase(300));
    Result();
    // Takes no arguments: the amount and the authorisation code come from the sale just made,
    // hence B300 and F111 below.
    ASSERT_TRUE(a.VoidLastTransaction());
    Result();
    auto last = FFake->Requests().back();
    EXPECT_EQ(last.Type, "10");
    EXPECT_EQ(last.Fields[1], "B300");
    EXPECT_EQ(last.Fields[2], "F111");
}

// The lambda names the two runs, so a failure reads as Line/GpeTest.HandshakeAndVoidLast/Tcp
// instead of ending in an index.
INSTANTIATE_TEST_SUITE_P(Line, GpeTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tcp" : "Serial"; });

// Stands outside the fixture, so it sets and clears its waits itself.
TEST(GpeTcpTest, UnreachableHostAndOneConnectionPerTransaction) {
    SetTimeoutForTests("gpe.t0", 400);
    SetTimeoutForTests("gpe.t1", 500);
    TFakeGpe fake(true);
    TProviderConfig c;
    c.GPEUseTCP = true;
    TGpeAdapter empty(c);
    EXPECT_FALSE(empty.Connect());
    EXPECT_EQ(empty.GetLastError(), "Nu e configurat host/IP pentru GPE TCP");

    c.GPEPort = "127.0.0.1";
    c.GPETcpPort = fake.TcpPort();
    std::vector<TPayResult> results;
    std::mutex lock;
    {
        TGpeAdapter a(c);
        a.SetOnTransComplete([&](const void*, const TPayResult& r) {
            std::lock_guard l(lock);
            results.push_back(r);
        });
        ASSERT_TRUE(a.Connect());
        EXPECT_TRUE(fake.WaitForConnections(1));
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(a.Purchase(100));
            ASSERT_TRUE(WaitTransEvent(a));
        }
        // One connection from Connect and one from each of the two purchases.
        EXPECT_TRUE(fake.WaitForConnections(3));
    }
    // The listener takes connections in the order they came: one of our own,
    // made once the adapter is gone, is served after any the adapter made, so
    // the count is exact once its request is in.
    {
        const size_t requests = fake.Requests().size();
        const int own = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(fake.TcpPort());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(own, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        const std::string probe = TFakeGpe::Message("\x1cT99");
        ASSERT_EQ(::send(own, probe.data(), probe.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(probe.size()));
        ASSERT_TRUE(fake.WaitForRequests(requests + 1));
        // Three from the adapter and the one made here; a connection the adapter had opened on top
        // would make it five.
        EXPECT_EQ(fake.Connections(), 4);
        ::close(own);
    }
    // The terminal went away after Connect proved the host.
    std::uint16_t deadPort = 0;
    {
        int fd = kvtest::ListenOnLoopback(1, deadPort);
        c.GPETcpPort = deadPort;
        TGpeAdapter b(c);
        // Nothing accepts on this socket, yet Connect succeeds, because the system completes TCP
        // connections for a listening socket by itself. Closing it makes the purchase's own
        // connection fail.
        ASSERT_TRUE(b.Connect());
        ::close(fd);
        // Still returns true: the failure to connect is reported through the event, not by the
        // call.
        ASSERT_TRUE(b.Purchase(100));
        ASSERT_TRUE(WaitTransEvent(b));
        EXPECT_EQ(b.LastResult().Result, kPayError);
        EXPECT_EQ(b.LastResult().RawResponse, "Nu pot deschide conexiunea catre terminal GPE");
    }
    ClearTimeoutsForTests();
}

TEST(GpeSerialTest, ALateReplyOfAnEarlierExchangeIsNotTakenForTheNextOne) {
    SetTimeoutForTests("gpe.t0", 400);
    SetTimeoutForTests("gpe.t1", 500);
    TFakeGpe fake(false);
    TProviderConfig c;
    c.GPEComPort = fake.SerialPort();
    TGpeAdapter a(c);
    ASSERT_TRUE(a.Connect()) << a.GetLastError();
    // The reply of an exchange given up earlier arrives while nothing runs.
    const std::string late = TFakeGpe::Message(
        "\x1cR056\x1c"
        "B999");
    fake.SendRaw(late);
    // The stale bytes must be waiting on the line before the purchase starts. Arriving later, they
    // could pass for its reply and show up as a decline with amount 999.
    fake.WaitUnread(late.size());
    TFakeGpeReply own;
    own.Fields = {"R000", "B100"};
    fake.QueueReply(own);
    ASSERT_TRUE(a.Purchase(100));
    ASSERT_TRUE(WaitTransEvent(a));
    EXPECT_EQ(a.LastResult().Result, kPayApproved);
    EXPECT_EQ(a.LastResult().Amount, 100);
    ClearTimeoutsForTests();
}

TEST(GpeSerialTest, NoPortConfigured) {
    TProviderConfig c;
    TGpeAdapter a(c);
    EXPECT_FALSE(a.Connect());
    EXPECT_EQ(a.GetLastError(), "Nu e configurat portul COM pentru GPE");
    EXPECT_FALSE(a.IsConnected());
    // Refused at once for lack of a connection, so there is no event to wait for.
    EXPECT_FALSE(a.Purchase(100));
    EXPECT_EQ(a.GetLastError(), "Nu este conectat");
}

}  // namespace
