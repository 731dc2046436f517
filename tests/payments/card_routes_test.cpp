// The card routes, the runner and the transaction log, called in-process
// with a scripted adapter behind the payment manager.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <regex>

#include "fakes/ScriptedPaymentProvider.h"
#include "host/JsonReply.h"
#include "payments/CardPayments.h"
#include "payments/ProviderFactory.h"
#include "payments/TransactionLog.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Timeouts.h"
#include "support/AwaitState.h"
#include "support/TempDir.h"

using namespace kv;
using kvtest::TCompletionMode;
using kvtest::TScriptedPaymentProvider;
using kvtest::TScriptedStep;

namespace {

// Call finds a handler in Routes and runs it on the test's own thread. The handler works through
// Card, which drives the scripted adapter in Fake, and the adapter reports back either inside the
// call or from a thread of its own. Log lines therefore arrive from several threads and are kept
// in Lines, while the transaction log goes to a file below Home. Tests script Fake first, then
// call a route, then check the reply, the adapter's calls and both logs.
class CardRoutesTest : public ::testing::Test {
protected:
    // The home directory and the lock time-out are set before Configure, so that the card object
    // built there already runs with them.
    void SetUp() override {
        TPaths::SetHomeForTests(Home.Path());
        SetTimeoutForTests("card.lock", 300);
        Configure(ppDatecs, 120, 8);
    }
    void TearDown() override {
        // A test that failed half-way must not leave a connection attempt
        // hanging in the scripted terminal.
        if (Fake) {
            Fake->ReleaseConnect();
            Fake->StopThreads();
        }
        // Card's callbacks write to Lines through this fixture. Lines and LinesLock are declared
        // after Card, so the destructors alone would remove them first. Resetting Card here means
        // a line logged while it shuts down still finds them alive.
        Card.reset();
        Fake.reset();
        ClearTimeoutsForTests();
    }

    // Builds a new Card and a new scripted adapter, and may be called again in the middle of a
    // test. Steps queued on the earlier adapter are lost with it, so a test scripts Fake after
    // this call. Lines is not cleared: a check that something was not logged covers the whole test
    // so far.
    void Configure(TPayProvider provider, int timeoutSec, int connectSec) {
        if (Fake) Fake->StopThreads();
        Card.reset();
        TAppSettings s;
        s.Provider = provider;
        s.TimeoutSec = timeoutSec;
        s.PosConnectTimeoutSec = connectSec;
        Settings.Set(s);
        Card = std::make_unique<TCardPayments>(
            [this](const std::string& line) {
                // The hook runs before LinesLock is taken because it may block, as the gate in one
                // test does. Holding the lock here would stop other threads from logging and
                // Logged from reading.
                if (OnLine) OnLine(line);
                {
                    std::lock_guard lock(LinesLock);
                    Lines.push_back(line);
                }
                LinesCv.notify_all();
            },
            [this](TPayProvider, const TProviderConfig& cfg) {
                // The adapter is shared between the test and Card, so the test can script and
                // inspect the very object that the routes use.
                Fake = std::make_shared<TScriptedPaymentProvider>(cfg);
                return Fake;
            });
        // The table starts empty each time, because the handlers of the previous one were
        // registered against the Card that has just been destroyed.
        Routes = TRouteTable();
        RegisterCardRoutes(Routes, *Card);
        Card->Start(&Settings);
    }

    // Blocks until the handler has filled the reply. A test that needs a second request during the
    // first must run one of them on another thread.
    THttpResponse Call(const std::string& path, const std::string& body,
                       const std::string& method = "POST") {
        THttpRequest q;
        q.Method = method;
        // PathLower receives the path as given, without conversion, so tests pass paths that are
        // already in lower case.
        q.Document = q.PathLower = path;
        q.Body = body;
        THttpResponse r;
        const THttpHandler* h = Routes.Find(path);
        // An EXPECT rather than an ASSERT, since the fatal form returns void and cannot be used in
        // a function with a result. The check below then keeps a missing route from being called.
        EXPECT_NE(h, nullptr) << path;
        if (h) (*h)(q, r);
        return r;
    }

    // Looks once, without waiting, for the text anywhere in a line. That suits lines written
    // before the reply is returned; for the others use WaitLogged.
    bool Logged(const std::string& text) {
        std::lock_guard lock(LinesLock);
        for (const auto& l : Lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    // For lines written on the terminal's thread after the reply may have gone.
    bool WaitLogged(const std::string& text) {
        std::unique_lock lock(LinesLock);
        return kvtest::AwaitSignal(LinesCv, lock, -1, [&] {
            for (const auto& l : Lines)
                if (l.find(text) != std::string::npos) return true;
            return false;
        });
    }

    // Reads the file anew on each call. This log is separate from Lines: request and reply texts
    // are looked up here, progress messages through Logged.
    std::string TxLogText() { return kvtest::ReadText(TTransactionLog::FilePath()); }

    kvtest::TTempDir Home;
    TSharedSettings Settings;
    std::unique_ptr<TCardPayments> Card;
    std::shared_ptr<TScriptedPaymentProvider> Fake;
    TRouteTable Routes;
    // Guards Lines, which the request's thread and the terminal's thread both append to.
    std::mutex LinesLock;
    std::condition_variable LinesCv;
    std::vector<std::string> Lines;
    // Called with each line before it is kept, on the thread that logs it.
    std::function<void(const std::string&)> OnLine;
};

// The completion mode and the call's own answer are independent. None with answer true is an
// operation that was accepted but never reports a result, so the runner may have to wait. None
// with answer false is one that ended at once with the given error.
TScriptedStep Step(TCompletionMode mode, const TPayResult& result, bool answer = true,
                   const std::string& error = "") {
    TScriptedStep s;
    s.Completion = mode;
    s.Result = result;
    s.Answer = answer;
    s.Error = error;
    return s;
}

}  // namespace

TEST_F(CardRoutesTest, ApprovedPurchaseAnswersThePaddedLayoutByteForByte) {
    // The record fills in what the adapter's result leaves out, such as the cardholder, the host
    // fields and the date. STAN 42 and batch 3 are numbers here but strings in the reply, whereas
    // payInterface stays a number.
    TTransRecord rec;
    rec.TransDate = "2024-05-01";
    rec.TransTime = "13:45:07";
    rec.HostRRN = "H1";
    rec.HostAuthID = "HA";
    rec.Currency = "RON";
    rec.PayInterface = 2;
    rec.STAN = 42;
    rec.BatchNum = 3;
    rec.MerchantID = "MREC";  // the result's own merchant id wins
    rec.Cardholder = "ION POPESCU";
    Fake->SetLastTransaction(rec);
    Fake->QueueStep(Step(TCompletionMode::FromThread, kvtest::ApprovedResult(1234)));

    THttpResponse r = Call("/purchase", R"({"amount":1234,"reference":"ref-1"})");

    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.ContentType, "application/json; charset=utf-8");
    // Compared as text because parsing would hide the padding of the keys and the order of the
    // members, which are part of what this test fixes.
    EXPECT_EQ(
        r.Body,
        "{\"success\"      : true,\"status\"       : \"approved\",\"result\"       : 0,"
        "\"errorCode\"    : 0,\"errorMessage\" : \"\",\"reference\"    : \"ref-1\","
        "\"declineCode\"   : \"\",\"declineReason\" : \"\",\"rrn\"          : \"123456789012\","
        "\"authID\"       : \"A1B2C3\",\"amount\"       : 1234,\"maskedPAN\"    : "
        "\"4111********1111\","
        "\"cardScheme\"   : \"VISA\",\"cardholder\"   : \"ION POPESCU\",\"providerRef\"  : \"\","
        "\"merchantID\"   : \"M0001\",\"terminalID\"   : \"T0001\",\"aid\"          : \"\","
        "\"stan\"         : \"42\",\"batchNum\"     : \"3\",\"receiptNumber\": \"\","
        "\"hostRRN\"      : \"H1\",\"hostAuthID\"   : \"HA\",\"hostCode\"     : 0,\"tip\"          "
        ": 0,"
        "\"cashback\"     : 0,\"currency\"     : \"RON\",\"transDate\"    : \"2024-05-01\","
        "\"transTime\"    : \"13:45:07\",\"payInterface\" : 2}");
    // The order matters as well: the link is opened on demand before the purchase, and the record
    // is fetched once the purchase has ended.
    EXPECT_EQ(Fake->Calls(),
              (std::vector<std::string>{"Connect", "Purchase(1234)", "GetLastTransactionInfo"}));
    // Amounts travel in hundredths, so 1234 is logged as 12.34 RON.
    EXPECT_TRUE(Logged("PURCHASE 12.34 RON  ref:ref-1"));
    EXPECT_TRUE(Logged("Raspuns terminal receptionat OK."));
    EXPECT_TRUE(Logged(
        "PURCHASE done  approved=True  rrn=123456789012  authID=A1B2C3  pan=4111********1111"));
    EXPECT_TRUE(WaitLogged("APROBAT  RRN:123456789012  Auth:A1B2C3  12.34 RON  4111********1111"));

    std::string log = TxLogText();
    // "/purchase CERERE" has 16 characters, so it gets 6 spaces to reach 22 and then one more as
    // the separator.
    EXPECT_NE(log.find("] /purchase CERERE       {\"amount\":1234,\"reference\":\"ref-1\"}\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("] POS                    [Core] Purchase: 12.34 RON via Datecs\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("] /purchase RASPUNS      " + r.Body + "\r\n"), std::string::npos);
}

TEST_F(CardRoutesTest, WithoutRecordTheReplyCarriesRonAndTheCurrentTime) {
    Configure(ppOderoPos, 120, 8);  // no report capability: no record
    // The result arrives while the adapter's call is still running. The runner finds it there on
    // return, which is why no waiting line may be logged further down.
    Fake->QueueStep(Step(TCompletionMode::BeforeReturn, kvtest::ApprovedResult(500)));
    THttpResponse r = Call("/purchase", R"({"amount":500})");
    EXPECT_EQ(r.Status, 200);
    EXPECT_NE(
        r.Body.find("\"currency\"     : \"RON\",\"transDate\"    : \"" + FormatDate(TClock::Now())),
        std::string::npos)
        << r.Body;
    // Only the shape of the time is checked, since the clock moves on between the reply and this
    // line.
    EXPECT_TRUE(std::regex_search(r.Body, std::regex(R"("transTime"    : "\d\d:\d\d:\d\d")")));
    EXPECT_EQ(Fake->CountCalls("GetLastTransactionInfo"), 0);
    EXPECT_FALSE(Logged("Astept raspuns terminal")) << "completed before returning: no wait";
}

// A decline shares status 402 with technical errors. The result member tells them apart: 1 for a
// refusal by the terminal, 2 for an error, 0 for an approval.
TEST_F(CardRoutesTest, DeclineIsAnswered402WithItsFields) {
    Fake->QueueStep(Step(TCompletionMode::FromThread,
                         kvtest::DeclinedResult(700, "51", "Fonduri insuficiente")));
    THttpResponse r = Call("/purchase", R"({"amount":700,"reference":"r2"})");
    EXPECT_EQ(r.Status, 402);
    auto j = nlohmann::json::parse(r.Body);
    EXPECT_EQ(j["success"], false);
    EXPECT_EQ(j["status"], "declined");
    EXPECT_EQ(j["result"], 1);
    EXPECT_EQ(j["errorCode"], 5);
    EXPECT_EQ(j["declineCode"], "51");
    EXPECT_EQ(j["declineReason"], "Fonduri insuficiente");
    EXPECT_EQ(j["reference"], "r2");
    EXPECT_TRUE(WaitLogged("REFUZAT  ErrCode:5  DECLINED"));
}

// An operation that ends without a result is answered at once with its
// reason. Whether the terminal may have charged the card decides the code:
// a request that never went out is a plain failure (-1, charging again is
// safe); one that went out and got no readable answer is an unknown outcome
// (-3) that sends the cashier to the terminal first.
TEST_F(CardRoutesTest, OperationEndingWithoutResultSaysWhetherTheCardMayBeCharged) {
    // Both cases use the same answer and the same error text. Only Sent differs, so it alone must
    // account for the change from -1 to -3 and for the added warning.
    const struct {
        bool Sent;
        int Code;
        std::string Message;
    } cases[] = {
        {false, -1, "Cititorul de card nu raspunde"},
        {true, -3, UnknownOutcomeText("Cititorul de card nu raspunde")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sent ? "sent" : "not sent");
        // A long wait would show as a hanging test: the answer must not wait for it.
        Configure(ppDatecs, 600, 8);
        TScriptedStep step =
            Step(TCompletionMode::None, {}, false, "Cititorul de card nu raspunde");
        step.Sent = c.Sent;
        Fake->QueueStep(step);
        THttpResponse r = Call("/purchase", R"({"amount":100})");
        EXPECT_EQ(r.Status, 402);
        auto j = nlohmann::json::parse(r.Body);
        EXPECT_EQ(j["result"], 2);
        EXPECT_EQ(j["status"], "error");
        EXPECT_EQ(j["errorCode"], c.Code);
        EXPECT_EQ(j["errorMessage"], c.Message);
        // The wait line must be missing even in the case that was sent: the call has already ended
        // with false, so no completion is expected.
        EXPECT_FALSE(Logged("Astept raspuns terminal"));
    }
    // rfind with position 0 matches only at the start, so this checks that the warning opens with
    // these words.
    EXPECT_EQ(std::string(kUnknownOutcomeText).rfind("Rezultat necunoscut", 0), 0u);
}

// An adapter that reports from its own thread says "unknown" by its code;
// the reply puts the cashier's warning before the adapter's own text. Its
// other failures and refusals keep their text as they are.
TEST_F(CardRoutesTest, UnknownOutcomeReportedByTheAdapterCarriesTheWarning) {
    // The raw text is the same in all three cases. It gets the warning only with the unknown code;
    // an unsent request and a refusal with code -6 pass it through unchanged.
    const struct {
        int Code;
        int Result;
        std::string Message;
    } cases[] = {
        {kPayOutcomeUnknown, kPayError, UnknownOutcomeText("Timeout raspuns tranzactie (t1)")},
        {kPayNotSent, kPayError, "Timeout raspuns tranzactie (t1)"},
        {-6, kPayDeclined, "Timeout raspuns tranzactie (t1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Code);
        TPayResult res;
        res.Result = c.Result;
        res.ErrorCode = c.Code;
        res.RawResponse = "Timeout raspuns tranzactie (t1)";
        Fake->QueueStep(Step(TCompletionMode::FromThread, res));
        THttpResponse r = Call("/purchase", R"({"amount":100})");
        EXPECT_EQ(r.Status, 402);
        auto j = nlohmann::json::parse(r.Body);
        EXPECT_EQ(j["errorCode"], c.Code);
        EXPECT_EQ(j["errorMessage"], c.Message);
    }
}

TEST_F(CardRoutesTest, VoidConfirmedByItsAnswerAloneIsApproved) {
    Configure(ppOderoPos, 600, 8);
    // Tells the runner that a void reports nothing through the completion handler, so the true
    // answer of the call is the decision. Otherwise the runner would wait for a completion that
    // this step never sends, for up to 600 seconds.
    Fake->SetCompletesThroughHandler(TPayOperation::VoidPurchase, false);
    Fake->QueueStep(Step(TCompletionMode::None, {}, true));
    // The empty rrn counts as absent, so the receipt number is used instead. It arrives as a JSON
    // number and reaches the adapter, and the log, as the text 123.
    THttpResponse r = Call(
        "/coid", R"({"rrn":"","receiptNumber":123,"authID":"A9","amount":250,"reference":"v1"})");
    EXPECT_EQ(r.Status, 200) << r.Body;
    auto j = nlohmann::json::parse(r.Body);
    EXPECT_EQ(j["status"], "approved");
    // The step delivers no result, so the amount in the reply is the one from the request.
    EXPECT_EQ(j["amount"], 250);
    EXPECT_EQ(j["reference"], "v1");
    EXPECT_EQ(Fake->CountCalls("VoidPurchase(250,123,A9)"), 1);
    EXPECT_TRUE(Logged("COID  2.50 RON  rrn:123  authID:A9"));
    EXPECT_TRUE(Logged("COID done  approved=True"));
}

// A terminal may decide after the configured wait but within the adapter's
// own: the runner waits the longer of the two, so the till gets the decision
// instead of a time-out for a card that was charged.
TEST_F(CardRoutesTest, RunnerWaitsAsLongAsTheAdapterDoes) {
    // With no margin added, the longer wait is exactly the adapter's 3500 ms, which the log shows
    // rounded up as 4s. The approval comes after 1500 ms: too late for the configured second, but
    // within the adapter's wait.
    SetTimeoutForTests("card.result.margin", 0);
    Configure(ppOderoPos, 1, 8);
    Fake->SetLongestWaitMs(3500);
    TScriptedStep late = Step(TCompletionMode::FromThread, kvtest::ApprovedResult(100));
    late.DelayMs = 1500;
    Fake->QueueStep(late);
    THttpResponse r = Call("/purchase", R"({"amount":100})");
    EXPECT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(nlohmann::json::parse(r.Body)["status"], "approved");
    EXPECT_TRUE(Logged("Astept raspuns terminal (timeout 4s)..."));
    EXPECT_EQ(Fake->CountCalls("Purchase"), 1);
}

TEST_F(CardRoutesTest, MissingCompletionTimesOutAndALateOneDoesNotAnswerTheNextRun) {
    Configure(ppOderoPos, 1, 8);
    // The call is accepted but no completion follows. The runner waits out the configured second
    // and must then report the outcome as unknown, because the card may have been charged.
    Fake->QueueStep(Step(TCompletionMode::None, {}, true));
    THttpResponse r = Call("/purchase", R"({"amount":100,"reference":"first"})");
    EXPECT_EQ(r.Status, 402);
    auto j = nlohmann::json::parse(r.Body);
    EXPECT_EQ(j["errorCode"], -3);
    EXPECT_EQ(j["result"], 2);
    EXPECT_EQ(j["errorMessage"], UnknownOutcomeText("Timeout asteptare raspuns terminal"));
    EXPECT_EQ(j["currency"], "RON");
    EXPECT_EQ(j["transDate"], FormatDate(TClock::Now()));
    EXPECT_TRUE(Logged("Astept raspuns terminal (timeout 1s)..."));
    EXPECT_TRUE(Logged("TIMEOUT asteptare raspuns terminal!"));

    // The terminal answers the abandoned run late: logged, dropped.
    Fake->FireNow(kvtest::ApprovedResult(100));
    EXPECT_NE(TxLogText().find("ignorat"), std::string::npos);

    // The next run (with a time-out long enough for its own completion)
    // gets its own result.
    Configure(ppOderoPos, 30, 8);
    // Queued only after Configure, which has just replaced the adapter.
    Fake->QueueStep(
        Step(TCompletionMode::FromThread, kvtest::DeclinedResult(300, "05", "Nu onora")));
    r = Call("/purchase", R"({"amount":300,"reference":"second"})");
    EXPECT_EQ(r.Status, 402);
    j = nlohmann::json::parse(r.Body);
    EXPECT_EQ(j["declineCode"], "05");
    EXPECT_EQ(j["reference"], "second");
}

TEST_F(CardRoutesTest, TheAbandonedExchangeEndingAsTheNextStartsDoesNotAnswerIt) {
    Configure(ppOderoPos, 1, 8);
    Fake->QueueStep(Step(TCompletionMode::None, {}, true));
    THttpResponse r = Call("/purchase", R"({"amount":100,"reference":"first"})");
    EXPECT_EQ(r.Status, 402);

    // The next purchase stops the exchange the first run gave up on; that
    // exchange ends with an error from its own thread before the new one
    // starts. The new purchase is answered by its own approval.
    TAppSettings longer;
    longer.Provider = ppOderoPos;
    longer.TimeoutSec = 30;
    longer.PosConnectTimeoutSec = 8;
    // The settings are changed in place instead of through Configure, which would build a new Card
    // and adapter. The exchange abandoned by the first run has to be still there when the second
    // one starts.
    Settings.Set(longer);
    TScriptedStep next = Step(TCompletionMode::FromThread, kvtest::ApprovedResult(300));
    // The old exchange's error comes first and the approval 200 ms later. A runner that took the
    // first completion it saw would answer this purchase with the error.
    next.DelayMs = 200;
    next.EndsAbandonedExchange = true;
    next.AbandonedResult.Result = kv::kPayError;
    next.AbandonedResult.ErrorCode = -1;
    next.AbandonedResult.RawResponse = "Comanda anterioara oprita";
    Fake->QueueStep(next);
    r = Call("/purchase", R"({"amount":300,"reference":"second"})");
    EXPECT_EQ(r.Status, 200) << r.Body;
    auto j = nlohmann::json::parse(r.Body);
    EXPECT_EQ(j["status"], "approved");
    EXPECT_EQ(j["amount"], 300);
    // The old exchange's end is still written to the transaction log, though it does not decide
    // the reply.
    EXPECT_NE(TxLogText().find("Comanda anterioara oprita"), std::string::npos);
}

TEST_F(CardRoutesTest, SecondPurchaseWhileTheFirstWaitsIsBusyWithItsOwnReference) {
    Fake->QueueStep(Step(TCompletionMode::OnRelease, kvtest::ApprovedResult(1000)));
    // Runs on its own thread because the call does not return until Release lets the adapter
    // complete.
    auto first = std::async(std::launch::async, [this] {
        return Call("/purchase", R"({"amount":1000,"reference":"A"})");
    });
    // Makes sure that A really holds the terminal before B is sent. Without this wait B could get
    // there first and the roles would be swapped.
    ASSERT_TRUE(Fake->WaitForCall("Purchase(1000)"));

    THttpResponse busy = Call("/purchase", R"({"amount":2000,"reference":"B"})");
    EXPECT_EQ(busy.Status, 402);
    auto j = nlohmann::json::parse(busy.Body);
    EXPECT_EQ(j["status"], "error");
    EXPECT_EQ(j["result"], 2);
    // The refusal uses the plain failure code, not the unknown outcome, because B was never sent
    // to the terminal.
    EXPECT_EQ(j["errorCode"], -1);
    EXPECT_EQ(j["errorMessage"], "Terminalul POS bancar este ocupat cu o alta tranzactie in curs.");
    EXPECT_EQ(j["reference"], "B");
    EXPECT_TRUE(
        Logged("Terminal ocupat cu alta tranzactie - cerere respinsa imediat, fara asteptare."));

    Fake->Release();
    THttpResponse done = first.get();
    EXPECT_EQ(done.Status, 200);
    auto k = nlohmann::json::parse(done.Body);
    EXPECT_EQ(k["reference"], "A");
    EXPECT_EQ(k["amount"], 1000);
    // The one purchase the adapter saw is A's.
    EXPECT_EQ(Fake->CountCalls("Purchase("), 1);
}

TEST_F(CardRoutesTest, RefusalsBeforeTheRunnerReachNeitherTerminalNorLog) {
    // The large amounts test the edge of a signed 64-bit number, whose maximum is
    // 9223372036854775807. 9223372036854775800 plus a tip of 8 is one above it, so the sum is
    // refused even though each part fits. 18446744073709551615 does not fit at all. A number given
    // as a string or with a fraction is refused rather than converted.
    struct TCase {
        const char* Path;
        const char* Method;
        const char* Body;
        int Status;
        const char* Message;
    } cases[] = {
        {"/purchase", "GET", "", 405, "Trebuie POST"},
        {"/coid", "PUT", "{}", 405, "Trebuie POST"},
        {"/eod", "GET", "", 405, "Trebuie POST"},
        {"/purchase", "POST", "nu e json", 400, "JSON invalid"},
        {"/purchase", "POST", "", 400, "JSON invalid"},
        {"/purchase", "POST", "[1,2]", 400, "JSON invalid"},
        {"/purchase_tip", "POST", "42", 400, "JSON invalid"},
        {"/purchase", "POST", "{}", 400, "\"amount\" obligatoriu"},
        {"/purchase", "POST", R"({"amount":0})", 400, "amount trebuie > 0"},
        {"/purchase", "POST", R"({"amount":-5})", 400, "amount trebuie > 0"},
        {"/purchase", "POST", R"({"amount":"100"})", 400, "amount trebuie > 0"},
        {"/purchase", "POST", R"({"amount":12.5})", 400, "amount trebuie > 0"},
        {"/purchase", "POST", R"({"amount":18446744073709551615})", 400, "amount trebuie > 0"},
        {"/purchase_tip", "POST", R"({"tip":100})", 400, "amount trebuie > 0"},
        {"/purchase_tip", "POST", R"({"amount":100,"tip":-1})", 400, "tip trebuie >= 0"},
        {"/purchase_cashback", "POST", R"({"amount":100,"cashback":-100})", 400,
         "cashback trebuie >= 0"},
        {"/purchase_cashback", "POST", R"({"amount":9223372036854775807,"cashback":1})", 400,
         "amount + cashback depaseste valoarea maxima"},
        {"/purchase_tip", "POST", R"({"amount":9223372036854775800,"tip":8})", 400,
         "amount + tip depaseste valoarea maxima"},
        {"/coid", "POST", R"({"amount":100})", 400,
         "\"rrn\" sau \"receiptNumber\" obligatoriu (identificatorul depinde de provider - vezi "
         "manualul tehnic)"},
        {"/coid", "POST", R"({"rrn":"","receiptNumber":""})", 400,
         "\"rrn\" sau \"receiptNumber\" obligatoriu (identificatorul depinde de provider - vezi "
         "manualul tehnic)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Path) + " " + c.Body);
        THttpResponse r = Call(c.Path, c.Body, c.Method);
        EXPECT_EQ(r.Status, c.Status);
        // Refusals use a compact layout without padded keys, and errorCode repeats the HTTP
        // status. The message is escaped because some of the texts contain quotes.
        EXPECT_EQ(r.Body, "{\"success\":false,\"errorCode\":" + std::to_string(c.Status) +
                              ",\"errorMessage\":\"" + JsonEscape(c.Message) + "\"}");
    }
    // The same adapter serves the whole table, so an empty call list here covers all the cases,
    // including any attempt to connect.
    EXPECT_TRUE(Fake->Calls().empty());
    std::string log = TxLogText();
    EXPECT_EQ(log.find("CERERE"), std::string::npos) << log;
    EXPECT_EQ(log.find("RASPUNS"), std::string::npos) << log;
}

TEST_F(CardRoutesTest, TipAndCashbackReachTheTerminalWithTheirAmounts) {
    // A default step, unlike a queued one, answers both of the requests below.
    Fake->SetDefaultStep(Step(TCompletionMode::BeforeReturn, kvtest::ApprovedResult(1200)));
    THttpResponse r = Call("/purchase_tip", R"({"amount":1000,"tip":200,"reference":"t"})");
    EXPECT_EQ(r.Status, 200);
    r = Call("/purchase_cashback", R"({"amount":1000,"cashback":5000})");
    EXPECT_EQ(r.Status, 200);
    // The two amounts are handed over separately, not as a sum: the adapter sees 1000 and 200, not
    // 1200.
    EXPECT_EQ(Fake->CountCalls("PurchaseWithTip(1000,200)"), 1);
    EXPECT_EQ(Fake->CountCalls("PurchaseWithCashback(1000,5000)"), 1);
    EXPECT_TRUE(Logged("PURCHASE+TIP  10.00 + 2.00 RON"));
    EXPECT_TRUE(Logged("PURCHASE+CASHBACK  10.00 + 50.00 RON"));
    std::string log = TxLogText();
    // The 26-character key is written whole; shorter ones are padded to 22.
    EXPECT_NE(log.find("] /purchase_cashback RASPUNS {"), std::string::npos);
    // "/purchase_tip CERERE" has 20 characters: two spaces fill it to 22 and a third separates it
    // from the text.
    EXPECT_NE(log.find("] /purchase_tip CERERE   {"), std::string::npos);
}

TEST_F(CardRoutesTest, TerminalTextsAreEscapedInTheReply) {
    // Quotes, line breaks, a tab, a backslash and two control characters would each break the JSON
    // if copied as they are. The reference in the request carries a quote too, since it is echoed
    // back.
    TPayResult res = kvtest::DeclinedResult(100, "X\"1", "linia1\r\nlinia2\tTAB\\ \x01\x1f");
    Fake->QueueStep(Step(TCompletionMode::BeforeReturn, res));
    THttpResponse r = Call("/purchase", R"({"amount":100,"reference":"a\"b"})");
    auto j = nlohmann::json::parse(r.Body);  // throws when the reply is no valid JSON
    EXPECT_EQ(j["declineReason"], "linia1\r\nlinia2\tTAB\\ \x01\x1f");
    EXPECT_EQ(j["declineCode"], "X\"1");
    EXPECT_EQ(j["reference"], "a\"b");
    // Parsing accepts hex digits in either case, so the upper-case form of the control characters
    // is checked in the raw text.
    EXPECT_NE(r.Body.find("\\u0001\\u001F"), std::string::npos);
}

TEST_F(CardRoutesTest, ConnectionOnDemandWithinTheDeadline) {
    Configure(ppDatecs, 120, 1);
    // Connect now hangs until ReleaseConnect. The request gives up after the one-second deadline,
    // but the attempt goes on in its own thread.
    Fake->HoldConnect();
    THttpResponse r = Call("/purchase", R"({"amount":100})");
    EXPECT_EQ(r.Status, 402);
    auto j = nlohmann::json::parse(r.Body);
    EXPECT_EQ(j["errorCode"], -1);
    EXPECT_EQ(j["errorMessage"],
              "Terminalul POS bancar nu a raspuns in 1 secunde la conectare - verifica daca este "
              "pornit, legat si "
              "configurat corect.");
    EXPECT_TRUE(Logged("Terminal neconectat - incerc reconectare..."));

    // The attempt still runs: the next request is refused at once.
    r = Call("/purchase", R"({"amount":100})");
    j = nlohmann::json::parse(r.Body);
    EXPECT_EQ(j["errorMessage"],
              "Terminalul POS bancar nu raspunde - o incercare anterioara de conectare este inca "
              "in curs.");
    // The refused request did not start a second attempt next to the one still running.
    EXPECT_EQ(Fake->CountCalls("Connect"), 1);

    // Once the terminal answers, the next purchase goes through.
    Fake->ReleaseConnect();
    Fake->SetDefaultStep(Step(TCompletionMode::BeforeReturn, kvtest::ApprovedResult(100)));
    // ReleaseConnect only lets the attempt continue on its own thread. A purchase sent before the
    // link is up could still be refused because of the running attempt.
    kvtest::AwaitState([&] { return Card->Manager().IsConnected(); });
    r = Call("/purchase", R"({"amount":100})");
    EXPECT_EQ(r.Status, 200) << r.Body;
}

TEST_F(CardRoutesTest, ConnectionFailureAndZeroDeadline) {
    Configure(ppDatecs, 120, 0);  // connects on the request's own thread
    Fake->SetConnectAnswer(false, "Nu pot deschide portul COM9 (eroare: 2)");
    THttpResponse r = Call("/purchase", R"({"amount":100})");
    auto j = nlohmann::json::parse(r.Body);
    EXPECT_EQ(r.Status, 402);
    // The adapter's own text reaches the till behind a fixed prefix, and the log line below puts
    // one more prefix before the same message.
    EXPECT_EQ(j["errorMessage"], "Terminal neconectat: Nu pot deschide portul COM9 (eroare: 2)");
    EXPECT_TRUE(
        Logged("Conectare la terminal esuata: Terminal neconectat: Nu pot deschide portul COM9 "
               "(eroare: 2)"));
}

TEST_F(CardRoutesTest, BrokenLinkIsReconnectedOnTheNextRequest) {
    Fake->SetDefaultStep(Step(TCompletionMode::BeforeReturn, kvtest::ApprovedResult(100)));
    EXPECT_EQ(Call("/purchase", R"({"amount":100})").Status, 200);
    Fake->DropLink();
    // The manager notices the lost link without any request in between. The next purchase depends
    // on this, as it has to connect again before it is sent.
    EXPECT_FALSE(Card->Manager().IsConnected());
    EXPECT_EQ(Call("/purchase", R"({"amount":100})").Status, 200);
    EXPECT_EQ(Fake->CountCalls("Connect"), 2);
}

TEST_F(CardRoutesTest, ARequestAfterASuccessfulConnectionIsNotRefusedAsStillConnecting) {
    // The connection attempt runs on its own thread; the link is up before
    // that thread has finished. Hold the attempt there: at the manager's
    // line written once the adapter's Connect returned.
    std::mutex gateLock;
    std::condition_variable gateCv;
    bool atGate = false, gateOpen = false;
    // Set before the first request starts, because the logging callback reads OnLine without a
    // lock. Lines without the text return before touching the gate, which matters in TearDown:
    // Card may still log there, when these locals are already gone.
    OnLine = [&](const std::string& line) {
        if (line.find("Conectat cu succes.") == std::string::npos) return;
        std::unique_lock lock(gateLock);
        if (atGate) return;  // only the first attempt is held
        atGate = true;
        gateCv.notify_all();
        // Blocks the thread that logs, which is the one running the connection attempt. The wait
        // gives up gateLock, so the test can see atGate and later open the gate.
        gateCv.wait(lock, [&] { return gateOpen; });
    };
    auto openGate = [&] {
        {
            std::lock_guard lock(gateLock);
            gateOpen = true;
        }
        gateCv.notify_all();
    };
    Fake->SetDefaultStep(Step(TCompletionMode::BeforeReturn, kvtest::ApprovedResult(100)));
    auto first =
        std::async(std::launch::async, [this] { return Call("/purchase", R"({"amount":100})"); });
    {
        std::unique_lock lock(gateLock);
        // Nothing is measured until the attempt is known to stand at the gate; before that, a
        // missing purchase would prove nothing.
        gateCv.wait(lock, [&] { return atGate; });
    }
    // A request that went on to the purchase while the attempt was still
    // inside shows the fault; the sound request waits for its attempt to end.
    const bool purchasedDuringAttempt = Fake->WaitForCall("Purchase(100)", 1, 2000);
    THttpResponse second;
    // Both branches open the gate and collect the first reply, so no thread stays blocked
    // whichever way it went. In this one the second request is sent while the attempt is still
    // held, to show how it would be answered. The verdict comes after the branches.
    if (purchasedDuringAttempt) {
        EXPECT_EQ(first.get().Status, 200);
        Fake->DropLink();
        second = Call("/purchase", R"({"amount":100})");
        openGate();
    } else {
        openGate();
        EXPECT_EQ(first.get().Status, 200);
        Fake->DropLink();
        second = Call("/purchase", R"({"amount":100})");
    }
    EXPECT_FALSE(purchasedDuringAttempt);
    EXPECT_EQ(second.Status, 200) << second.Body;
    // One connection for the first request and one after DropLink.
    EXPECT_EQ(Fake->CountCalls("Connect"), 2);
}

TEST_F(CardRoutesTest, PingAndStatus) {
    // Not connected: /ping connects on demand and asks the terminal.
    TTerminalInfo info;
    // The quotes in the model name show the difference between the two outputs: the reply escapes
    // them, the log line keeps them as they are.
    info.ModelName = "DX \"8000\"";
    info.SerialNumber = "SN1";
    info.FirmwareVer = "1.2";
    info.TerminalID = "T1";
    info.MerchantID = "M1";
    Fake->SetTerminalInfo(info);
    THttpResponse r = Call("/ping", "", "GET");
    EXPECT_EQ(r.Status, 200);
    // The timestamp must be the last member, since the pattern is tied to the closing brace. Its
    // value changes from run to run, so it is checked by shape and cut off before the exact
    // comparison.
    std::regex ts(R"("timestamp"     : "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d"\}$)");
    EXPECT_TRUE(std::regex_search(r.Body, ts)) << r.Body;
    EXPECT_EQ(
        r.Body.substr(0, r.Body.find(",\"timestamp\"")),
        "{\"pong\"          : true,\"serverVersion\" : \"1.6.0\",\"appName\"       : \"Kestrova\","
        "\"provider\"      : \"Datecs\",\"providerCapabilities\" : \"Vanzare, Anulare, EOD, "
        "Rapoarte\","
        "\"connected\"     : true,\"terminalReady\" : true,\"terminal\"      : {\"model\"      : "
        "\"DX \\\"8000\\\"\",\"serial\"     : \"SN1\",\"firmware\"   : \"1.2\",\"terminalID\" : "
        "\"T1\","
        "\"merchantID\" : \"M1\"}");
    EXPECT_TRUE(Logged("/ping - terminal neconectat, incerc conectare on-demand..."));
    EXPECT_TRUE(Logged("/ping OK - connected=True model=DX \"8000\" serial=SN1"));

    // While a transaction holds the terminal: connected, not ready, empty members.
    Fake->QueueStep(Step(TCompletionMode::OnRelease, kvtest::ApprovedResult(100)));
    auto pending =
        std::async(std::launch::async, [this] { return Call("/purchase", R"({"amount":100})"); });
    ASSERT_TRUE(Fake->WaitForCall("Purchase(100)"));
    r = Call("/ping", "", "GET");
    auto j = nlohmann::json::parse(r.Body);
    EXPECT_EQ(j["connected"], true);
    EXPECT_EQ(j["terminalReady"], false);
    // The terminal members stay in the reply with empty values, so a client finds the same
    // structure in either state.
    EXPECT_EQ(j["terminal"]["model"], "");
    EXPECT_EQ(j["terminal"]["merchantID"], "");
    EXPECT_TRUE(Logged("/ping - terminal ocupat, returnez doar status conectare"));
    Fake->Release();
    EXPECT_EQ(pending.get().Status, 200);

    r = Call("/status", "", "GET");
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(
        r.Body.substr(0, r.Body.find(",\"timestamp\"")),
        "{\"running\"       : true,\"appName\"       : \"Kestrova\",\"version\"       : \"1.6.0\","
        "\"provider\"      : \"Datecs\",\"connected\"     : true");
}

// A failed connection is a normal answer for /ping, given through its flags, and a terminal that
// is not connected is not asked for its details.
TEST_F(CardRoutesTest, PingWithUnreachableTerminal) {
    Fake->SetConnectAnswer(false, "nu");
    auto j = nlohmann::json::parse(Call("/ping", "", "GET").Body);
    EXPECT_EQ(j["connected"], false);
    EXPECT_EQ(j["terminalReady"], false);
    EXPECT_EQ(Fake->CountCalls("GetTerminalInfo"), 0);
}

TEST_F(CardRoutesTest, EndOfDay) {
    THttpResponse r = Call("/eod", "");
    EXPECT_EQ(r.Status, 500);
    EXPECT_EQ(
        r.Body,
        "{\"success\":false,\"errorCode\":-99,\"errorMessage\":\"EOD esuat: Nu este conectat\"}");
    EXPECT_TRUE(Logged("EOD done  ok=False"));
    EXPECT_EQ(Fake->CountCalls("Connect"), 0) << "end of day does not connect on demand";

    // The link is opened through the manager, because /eod fails without one instead of
    // connecting.
    ASSERT_TRUE(Card->Manager().Connect());
    r = Call("/eod", "");
    EXPECT_EQ(r.Status, 200);
    // The 19 characters are a date and a time joined by T: ten, one and eight.
    EXPECT_TRUE(std::regex_match(
        r.Body,
        std::regex(
            R"(\{"success":true,"status":"eod_complete","provider":"Datecs","timestamp":"[0-9T:-]{19}"\})")))
        << r.Body;
    EXPECT_EQ(Fake->CountCalls("EndOfDay"), 1);
    EXPECT_EQ(TxLogText().find("/eod"), std::string::npos)
        << "/eod writes no request or reply line";

    // Here the link is up and the settlement itself fails. The code stays -99 as for the missing
    // link, so only the adapter's text after the prefix tells the two apart.
    Fake->SetEndOfDayAnswer(false, "Lot gol");
    r = Call("/eod", "");
    EXPECT_EQ(r.Body,
              "{\"success\":false,\"errorCode\":-99,\"errorMessage\":\"EOD esuat: Lot gol\"}");
}

TEST_F(CardRoutesTest, EndOfDayForTheFiscalReportWaitsForTheRunningTransaction) {
    // Connected beforehand, so the settlement has a link of its own to use and the only thing that
    // can hold it back is the purchase.
    ASSERT_TRUE(Card->Manager().Connect());
    Fake->QueueStep(Step(TCompletionMode::OnRelease, kvtest::ApprovedResult(100)));
    auto pending =
        std::async(std::launch::async, [this] { return Call("/purchase", R"({"amount":100})"); });
    ASSERT_TRUE(Fake->WaitForCall("Purchase(100)"));
    // Needs its own thread because the call blocks for as long as the purchase holds the card
    // lock.
    auto eod = std::async(std::launch::async, [this] {
        std::string error;
        return Card->EndOfDayUnderCardLock(error);
    });
    // The settlement must not run while the purchase holds the terminal.
    EXPECT_EQ(eod.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(Fake->CountCalls("EndOfDay"), 0);
    // The purchase is released before either future is read; reading one first would leave the
    // test waiting for something only this line can end.
    Fake->Release();
    EXPECT_EQ(pending.get().Status, 200);
    EXPECT_TRUE(eod.get());
    EXPECT_EQ(Fake->CountCalls("EndOfDay"), 1);
}

// Both ends of the life cycle may be repeated without harm: a second start keeps the existing
// link, and a second stop does not disconnect again.
TEST_F(CardRoutesTest, StartupConnectAndStop) {
    EXPECT_TRUE(Card->StartupConnect());
    EXPECT_TRUE(Card->StartupConnect()) << "already connected: nothing to do";
    EXPECT_EQ(Fake->CountCalls("Connect"), 1);
    Card->Stop();
    EXPECT_EQ(Fake->CountCalls("Disconnect"), 1);
    Card->Stop();
    EXPECT_EQ(Fake->CountCalls("Disconnect"), 1) << "a second stop does nothing";
}

TEST(TransactionLogLine, KeyIsPaddedTo22) {
    // "/coid CERERE" has 12 characters, so ten spaces fill it to 22 and one more separates it from
    // the text.
    EXPECT_EQ(TTransactionLog::FormatLine("2024-05-01 10:00:00", "/coid CERERE", "{}"),
              "[2024-05-01 10:00:00] /coid CERERE           {}");
    // A key of 26 characters is neither cut nor padded and gets only the separator. The line break
    // in the text is kept, so one entry can run over several lines of the file.
    EXPECT_EQ(
        TTransactionLog::FormatLine("2024-05-01 10:00:00", "/purchase_cashback RASPUNS", "x\ny"),
        "[2024-05-01 10:00:00] /purchase_cashback RASPUNS x\ny");
}
