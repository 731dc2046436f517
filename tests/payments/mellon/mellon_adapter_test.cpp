// The Mellon adapter against a fake terminal over TCP and a pseudo-terminal:
// the message on the wire, the outcomes of a result reply, the refusals
// before anything is sent, and the link opened and closed per exchange.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "fakes/FakeMellon.h"
#include "payments/mellon/MellonAdapter.h"
#include "platform/Timeouts.h"
#include "support/AdapterRecorder.h"

using namespace kv;
using kvtest::TFakeMellon;
using kvtest::TFakeMellonScript;

namespace {

// Runs each test body twice, over TCP when the parameter is true and over a pseudo-terminal when
// it is false. SetUp shortens the waits and starts the fake. Connected then builds an adapter on
// the fake's port, attaches the recorder and connects, which costs one echo request. From there a
// test may queue a script on the fake, calls the adapter, and compares what the fake received with
// what the recorder was told. Every count of requests has to include that first echo.
class MellonTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        SetTimeoutForTests("mellon.tcp.receive", 400);
        SetTimeoutForTests("mellon.echo", 400);
        SetTimeoutForTests("mellon.first", 400);
        SetTimeoutForTests("mellon.result", 400);
        FFake = std::make_unique<TFakeMellon>(Tcp());
    }
    // The order matters: the adapter goes while the fake at the other end of its link still
    // exists. It also has to go here and not with the members, because reverse destruction would
    // take FRec away before the FAdapter it is attached to.
    void TearDown() override {
        FAdapter.reset();
        FFake.reset();
        ClearTimeoutsForTests();
    }
    bool Tcp() const { return GetParam(); }
    // Reads the port from the running fake, so it can be called only after SetUp. Just one of the
    // two links is filled in, and that is what steers the adapter to TCP or serial.
    TProviderConfig Config() const {
        TProviderConfig c;
        if (Tcp()) {
            c.MellonHost = "127.0.0.1";
            c.MellonPort = FFake->TcpPort();
        } else {
            c.MellonComPort = FFake->SerialPort();
        }
        c.CurrencyCode = "946";
        return c;
    }
    // Uses EXPECT and not ASSERT because a function that returns a value cannot hold a fatal
    // assertion; after a failed connect the test therefore runs on. The recorder is attached
    // before Connect so that nothing the adapter reports is missed.
    TMellonAdapter& Connected() {
        FAdapter = std::make_unique<TMellonAdapter>(Config());
        FRec.Attach(*FAdapter);
        EXPECT_TRUE(FAdapter->Connect()) << FAdapter->GetLastError();
        return *FAdapter;
    }
    // The body of the newest request (after "ECR0101", CR LF removed).
    std::string LastBody() {
        auto reqs = FFake->Requests();
        if (reqs.empty()) return {};
        // Seven is the length of "ECR0101"; substr throws if the request is shorter than that.
        std::string t = reqs.back().Text.substr(7);
        // Only the serial form carries CR LF inside its text, so cutting two characters on TCP
        // would eat the end of the body.
        if (!Tcp() && t.size() >= 2) t.resize(t.size() - 2);
        return t;
    }

    std::unique_ptr<TFakeMellon> FFake;
    std::unique_ptr<TMellonAdapter> FAdapter;
    kvtest::TAdapterRecorder FRec;
};

// Purchase answers with the final outcome, so the result event is read straight after it with no
// waiting.
TEST_P(MellonTest, PurchaseTravelsFramedAndApprovesWithItsDetails) {
    auto& a = Connected();
    ASSERT_TRUE(a.Purchase(1250)) << a.GetLastError();
    auto reqs = FFake->Requests();
    ASSERT_EQ(reqs.size(), 2u);  // the echo of Connect, then the purchase
    // Compares the first 40 characters only, which leaves out the CR LF that the serial link adds.
    EXPECT_EQ(reqs[0].Text.substr(0, 40), std::string("ECR0101X/Test connection from ECR to POS"));
    for (auto& r : reqs) {
        EXPECT_TRUE(r.Framed);
        EXPECT_EQ(r.Text.rfind("ECR0101", 0), 0u);
    }
    const std::string body = LastBody();
    const std::string session = std::to_string(a.LastSession());
    const std::string head = "A/S" + session + "/F1250:946:2/D";
    const std::string tail = "/R1/H1/T1/G000/M00000";
    EXPECT_EQ(body.substr(0, head.size()), head) << body;
    EXPECT_EQ(body.substr(body.size() - tail.size()), tail) << body;
    // The time of sending cannot be predicted, so only its 14 characters are counted: 23 for the
    // head, 14 and 21 for the tail make 58.
    EXPECT_EQ(body.size(), head.size() + 14u + tail.size()) << body;  // yyyymmddhhnnss

    auto res = FRec.LastResult();
    EXPECT_EQ(res.Result, 0);
    EXPECT_EQ(res.Amount, 1250);
    EXPECT_EQ(res.CardScheme, "VISA");
    EXPECT_EQ(res.MaskedPAN, "411111******1111");
    EXPECT_EQ(res.RRN, "512345678901");
    EXPECT_EQ(res.ReceiptNumber, "000042");
    EXPECT_EQ(res.AuthID, "A1B2C3");
    if (Tcp()) {
        EXPECT_EQ(FFake->Connections(), 2);  // one for the echo, one for the purchase
    }
}

// All rows share one adapter, so each also shows that the failure before it left the link usable.
// The script holds the first reply and then the result reply; an empty string stands for no reply.
// A result with a processing code fires one event, even when declined, while an error, malformed
// or absent reply leaves only the last error.
TEST_P(MellonTest, ResultRepliesTable) {
    struct TCase {
        const char* Name;
        TFakeMellonScript Script;
        bool Answer;
        int Events;
        int Result;
        int ErrorCode;
        const char* Text;  // the decline reason, or the last error when no event
    };
    // C00 is the one code answered with true. In "few details" the D part has two items, VISA and
    // 4111, too few to be read, so the sale is approved with its card fields left blank.
    const TCase cases[] = {
        {"busy", {"E/999", ""}, false, 0, 0, 0, "Terminal ocupat (BUSY) - reincercati"},
        {"empty batch", {"E/888", ""}, false, 0, 0, 0, "Batch gol - nimic de inchis"},
        {"other error", {"E/123", ""}, false, 0, 0, 0, "Eroare terminal: E/123"},
        {"refused",
         {"A/OK", "R/x/C33/D"},
         false,
         1,
         1,
         -6,
         "Tranzactie refuzata/intrerupta (terminal/banca/comunicatie)"},
        {"internal", {"A/OK", "R/x/C66"}, false, 1, 1, -6, "Eroare interna POS"},
        {"unknown code", {"A/OK", "R/x/C12"}, false, 1, 1, -6, "Cod procesare necunoscut: 12"},
        {"few details", {"A/OK", "R/x/C00/DVISA:4111"}, true, 1, 0, 0, ""},
        {"malformed", {"A/OK", "R/x/Z00"}, false, 0, 0, 0, "RESULT malformat: R/x/Z00"},
        {"other kind",
         {"A/OK", "Q/1"},
         false,
         0,
         0,
         0,
         "Raspuns neasteptat, astept RESULT (R/...): Q/1"},
        {"no result", {"A/OK", ""}, false, 0, 0, 0, nullptr},
        {"silence", {"", ""}, false, 0, 0, 0, nullptr},
    };
    auto& a = Connected();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FFake->QueueScript(c.Script);
        // The recorder keeps the results of earlier rows, so each row counts from here.
        const size_t before = FRec.Results().size();
        EXPECT_EQ(a.Purchase(1000), c.Answer) << a.GetLastError();
        const auto results = FRec.Results();
        ASSERT_EQ(results.size() - before, static_cast<size_t>(c.Events));
        if (c.Events) {
            EXPECT_EQ(results.back().Result, c.Result);
            EXPECT_EQ(results.back().ErrorCode, c.ErrorCode);
            EXPECT_EQ(results.back().DeclineReason, c.Text);
            EXPECT_EQ(results.back().Amount, 1000);
            EXPECT_TRUE(results.back().MaskedPAN.empty());
        } else if (c.Text) {
            EXPECT_EQ(a.GetLastError(), c.Text);
        } else {
            // The text tells which read gave up: TCP waits first for the high byte of the length,
            // serial for the start symbol.
            EXPECT_EQ(a.GetLastError(), Tcp() ? "Timeout asteptand MSG SIZE (byte inalt)"
                                              : "Timeout asteptand simbolul de start (RCE/LEM)");
        }
    }
}

// The void has to return what was charged, 1000 + 500 = 1500, and not the 1000 of the goods alone.
// It also takes the next counter value, T2 after the purchase's T1.
TEST_P(MellonTest, CashbackIsChargedAndVoidsRefundTheRightAmount) {
    auto& a = Connected();
    EXPECT_FALSE(a.VoidLastTransaction());
    EXPECT_EQ(a.GetLastError(), "Nu exista tranzactie anterioara de anulat");
    EXPECT_EQ(FFake->Requests().size(), 1u);  // only the echo

    ASSERT_TRUE(a.PurchaseWithCashback(1000, 500)) << a.GetLastError();
    EXPECT_NE(LastBody().find("/F1500:"), std::string::npos) << LastBody();
    ASSERT_TRUE(a.VoidLastTransaction()) << a.GetLastError();
    EXPECT_EQ(LastBody().substr(0, 2), "Z/");
    EXPECT_NE(LastBody().find("/F1500:"), std::string::npos) << LastBody();
    EXPECT_NE(LastBody().find("/T2/"), std::string::npos) << LastBody();

    // This reply has a code and no details, which is enough for an end of day.
    FFake->QueueScript({"A/OK", "R/x/C00"});
    ASSERT_TRUE(a.EndOfDay()) << a.GetLastError();
    EXPECT_EQ(LastBody().substr(0, 2), "W/");
    EXPECT_NE(LastBody().find("/F0:"), std::string::npos) << LastBody();
    EXPECT_EQ(FRec.Results().size(), 2u);  // the end of day fires no event
    // Agrees with the count above: a caller must take the end of day's outcome from the return
    // value, as no event will come.
    EXPECT_FALSE(a.CompletesThroughHandler(TPayOperation::EndOfDay));
}

TEST_P(MellonTest, RefusalsBeforeAnythingIsSent) {
    auto& a = Connected();
    const size_t before = FFake->Requests().size();
    EXPECT_FALSE(a.Purchase(-1));
    EXPECT_EQ(a.GetLastError(), "Suma in afara domeniului acceptat de terminal");
    EXPECT_FALSE(a.VoidPurchase(-100, "", ""));
    // The sum here is 500, a valid amount, so the refusal shows that the cashback is checked by
    // itself and not only within the total.
    EXPECT_FALSE(a.PurchaseWithCashback(1000, -500));
    EXPECT_EQ(a.GetLastError(), "Suma in afara domeniului acceptat de terminal");
    EXPECT_FALSE(a.Authorization(100));
    EXPECT_EQ(a.GetLastError(),
              "Authorization neimplementat - niciun cod de operatie dedicat documentat");
    TTerminalInfo info;
    EXPECT_FALSE(a.GetTerminalInfo(info));
    // The provider is filled in even though the call fails.
    EXPECT_EQ(info.Provider, ppMellon);
    EXPECT_EQ(FFake->Requests().size(), before);
    EXPECT_TRUE(FRec.Results().empty());
}

TEST_P(MellonTest, SessionsNeverRepeatAndTheCounterGrows) {
    // Every sale is answered: waits a loaded machine always meets.
    for (const char* wait : {"mellon.tcp.receive", "mellon.echo", "mellon.first", "mellon.result"})
        SetTimeoutForTests(wait, 5000);
    auto& a = Connected();
    // Zero lies outside the session range, so the first comparison cannot fail by chance.
    int previous = 0;
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(a.Purchase(100)) << a.GetLastError();
        EXPECT_NE(a.LastSession(), previous);
        EXPECT_GE(a.LastSession(), 100000);
        EXPECT_LE(a.LastSession(), 999999);
        // The counter starts at 1 in a new adapter and the echo of Connect does not use one up, so
        // the sales carry T1 to T5.
        EXPECT_NE(LastBody().find("/T" + std::to_string(i) + "/"), std::string::npos);
        previous = a.LastSession();
    }
}

// A line lost after the first reply gives no result event; the caller learns of it from the false
// return and from IsConnected.
TEST_P(MellonTest, ALineLostMidExchangeLeavesItNotConnected) {
    auto& a = Connected();
    TFakeMellonScript drop;
    drop.DropAfterFirst = true;
    FFake->QueueScript(drop);
    EXPECT_FALSE(a.Purchase(100));
    EXPECT_FALSE(a.IsConnected());
    EXPECT_TRUE(FRec.Results().empty());
    if (!Tcp()) return;  // a pseudo-terminal hung up stays gone
    // The next request connects again: an echo on a new connection.
    ASSERT_TRUE(a.Connect()) << a.GetLastError();
    EXPECT_TRUE(a.Purchase(100)) << a.GetLastError();
    // Each exchange opens its own connection: the first echo, the dropped purchase, the second
    // echo and the last purchase.
    EXPECT_EQ(FFake->Connections(), 4);
}

TEST_P(MellonTest, SilentEchoAndLostLine) {
    FFake->SetEchoSilent(true);
    // Built by hand because Connected expects the connect to succeed. Being local, this adapter is
    // gone before TearDown drops the fake.
    TMellonAdapter a(Config());
    EXPECT_FALSE(a.Connect());
    // Only the start is compared, since the rest of the text names the link's own first read.
    EXPECT_EQ(a.GetLastError().rfind("POS nu a raspuns la ECHO - Timeout asteptand", 0), 0u)
        << a.GetLastError();
    EXPECT_FALSE(a.IsConnected());
    EXPECT_FALSE(a.Purchase(100));
    EXPECT_EQ(a.GetLastError(), "Nu este conectat");
}

INSTANTIATE_TEST_SUITE_P(Link, MellonTest, ::testing::Values(true, false),
                         [](const auto& p) { return p.param ? "Tcp" : "Serial"; });

// Reply lengths at and past the plausible range, on TCP.
TEST(MellonReplyLength, ImplausibleLengthsAreRefused) {
    SetTimeoutForTests("mellon.tcp.receive", 300);
    SetTimeoutForTests("mellon.echo", 300);
    struct TCase {
        int Length;
        bool Accepted;
    };
    // Both edges from both sides: 7 is the bare "POS0101" prefix, and 4096 is the longest text
    // accepted.
    for (const TCase c : {TCase{6, false}, TCase{7, true}, TCase{4096, true}, TCase{4097, false}}) {
        SCOPED_TRACE(c.Length);
        TFakeMellon fake(true);
        TProviderConfig cfg;
        cfg.MellonHost = "127.0.0.1";
        cfg.MellonPort = fake.TcpPort();
        TMellonAdapter a(cfg);
        ASSERT_TRUE(a.Connect()) << a.GetLastError();
        // Comes after Connect, whose own echo still needs an answer.
        fake.SetEchoSilent(true);
        std::string reply;
        // The high byte goes first, so 4097 is sent as 0x10 0x01.
        reply += static_cast<char>(c.Length >> 8);
        reply += static_cast<char>(c.Length & 0xFF);
        reply += "POS0101";
        // Never shorter than the prefix: for length 6 the seven bytes of "POS0101" still go out,
        // and only the announced length is wrong.
        reply.resize(2 + static_cast<size_t>(std::max(c.Length, 7)), 'x');
        // A silent echo: the reply is pushed as soon as the request arrived.
        std::thread push([&] {
            // The echo of Connect was the first request, so the second is the one TestConnection
            // is waiting on.
            if (fake.WaitForRequests(2)) fake.SendRaw(reply);
        });
        EXPECT_EQ(a.TestConnection(), c.Accepted) << a.GetLastError();
        // The thread uses fake and reply by reference, and destroying it unjoined would end the
        // process. Nothing between its start and this join may return early.
        push.join();
        if (!c.Accepted) {
            EXPECT_EQ(a.GetLastError(), "MSG SIZE neplauzibil: " + std::to_string(c.Length));
        }
    }
    ClearTimeoutsForTests();
}

}  // namespace
