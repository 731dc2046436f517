// The TIM adapter against the hand-written WebSocket terminal: the upgrade
// and the frames it sends are checked by the terminal, the terminal's replies
// come whole, split, after a notification or a ping, or not at all.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "fakes/FakeTimTerminal.h"
#include "payments/JsonText.h"
#include "payments/tim/IngenicoTIMAdapter.h"
#include "platform/Timeouts.h"
#include "support/AdapterRecorder.h"
#include "support/AwaitState.h"

using namespace kv;
using namespace kvtest;
using kv::jsontext::JsonStrValue;

namespace {

// Checks the adapter from outside, by the JSON the terminal received, the results and log lines
// the recorder caught, and the last error. TTimRig joins the three: its Answer replies to login,
// diagnosis, logout and applicationInformation, and passes other requests to the function given to
// SetAnswer. Money operations only start when called and report later, so tests start one and then
// wait with WaitResult or AwaitState. Config has to be complete before the first Adapter() call,
// which builds the adapter from it.
constexpr char kNoReply[] = "Timeout sau eroare WebSocket TIM API";

// The message with its request id (a tick count) made constant.
std::string Stable(const std::string& AMessage) {
    // Only a quoted run of digits is replaced; an id of another form stays in the text and makes
    // the comparison with the expected message fail.
    static const std::regex id(R"("requestID":"[0-9]+")");
    return std::regex_replace(AMessage, id, R"("requestID":"N")");
}

// One terminal and the adapter configured for it.
class TTimRig {
public:
    // What the terminal does with a transaction or balance request; it
    // answers the other requests itself.
    using TAnswer = std::function<void(const std::string& message, TFakeTimTerminal& t)>;

    // Each new rig sets these three waits again, so a test that wants another value sets it after
    // building its rig. In a case loop this also undoes what the previous case shortened.
    TTimRig() {
        SetTimeoutForTests("tim.reply", 3000);
        SetTimeoutForTests("tim.connect", 2000);
        SetTimeoutForTests("tim.handshake", 2000);
        FTerminal.OnMessage([this](const std::string& m, TFakeTimTerminal& t) { Answer(m, t); });
        Config.TIMHost = "127.0.0.1";
        Config.TIMPort = FTerminal.Port();
        Config.TIMWorkstationID = "ECR1";
        Config.CurrencyCode = "946";
    }
    // The adapter has to go while the other members still exist: its logout is answered by Answer,
    // which uses the terminal, the codes and the lock.
    ~TTimRig() { Reset(); }
    // Destroys the adapter (it logs out first).
    void Reset() { FAdapter.reset(); }
    // Builds the adapter on first use, so whatever a test puts into Config beforehand counts. The
    // recorder is attached at once, before Connect can log or report anything. After Reset, the
    // next call would build a new adapter.
    TIngenicoTIMAdapter& Adapter() {
        if (!FAdapter) {
            FAdapter = std::make_unique<TIngenicoTIMAdapter>(Config);
            FRecorder.Attach(*FAdapter);
        }
        return *FAdapter;
    }
    // Takes the same lock as Answer, so a test can replace the function while the terminal is
    // running, as the reconnect test does between its two purchases.
    void SetAnswer(TAnswer AAnswer) {
        std::lock_guard lock(FAnswerLock);
        FOnOperation = std::move(AAnswer);
    }
    void SetLoginCode(int ACode) { FLoginCode = ACode; }
    void SetDiagnosisCode(int ACode) { FDiagnosisCode = ACode; }

    // The one result of the money operation just started.
    TPayResult WaitResult() {
        kvtest::AwaitState([this] { return !FRecorder.Results().empty(); });
        EXPECT_EQ(FRecorder.Results().size(), 1u);
        return FRecorder.LastResult();
    }
    // Types come in order of arrival. A message without a requestType would show as an empty
    // string, which is what JsonStrValue gives for a name it does not find.
    std::vector<std::string> RequestTypes() const {
        std::vector<std::string> out;
        for (const auto& m : FTerminal.Messages()) out.push_back(JsonStrValue(m, "requestType"));
        return out;
    }

    TProviderConfig Config;
    TFakeTimTerminal FTerminal;
    TAdapterRecorder FRecorder;

private:
    void Answer(const std::string& AMessage, TFakeTimTerminal& t) {
        const std::string type = JsonStrValue(AMessage, "requestType");
        if (type == "login") {
            t.SendText(R"({"resultCode":)" + std::to_string(FLoginCode.load()) + "}");
        } else if (type == "diagnosis") {
            t.SendText(R"({"resultCode":)" + std::to_string(FDiagnosisCode.load()) + "}");
        } else if (type == "logout") {
            t.SendText(R"({"resultCode":0})");
        } else if (type == "applicationInformation") {
            // This reply carries no resultCode, yet GetTerminalInfo accepts it; a waiting
            // transaction passes over a message without one.
            t.SendText(
                R"({"terminalType":"Desk/5000","serialNumber":"SN77","terminalSoftwareVersion":"2.4","terminalID":"T0009"})");
        } else {
            // The function is copied under the lock and called after its release, because an
            // answer may wait for a log line or a delivery, and SetAnswer must not be held up
            // meanwhile. With no function set the request stays unanswered, which is how the busy
            // and disconnect tests keep a purchase waiting.
            TAnswer answer;
            {
                std::lock_guard lock(FAnswerLock);
                answer = FOnOperation;
            }
            if (answer) answer(AMessage, t);
        }
    }

    // Atomic because a test may change the codes while Answer reads them for a reply. Zero means
    // success for both.
    std::atomic<int> FLoginCode{0};
    std::atomic<int> FDiagnosisCode{0};
    std::mutex FAnswerLock;
    TAnswer FOnOperation;
    std::unique_ptr<TIngenicoTIMAdapter> FAdapter;
};

class TimAdapterTest : public ::testing::Test {
protected:
    // The adapter goes first, so that its logout still runs under the waits of this test; only
    // then are they cleared for the next one.
    void TearDown() override {
        Rig.Reset();
        ClearTimeoutsForTests();
    }
    TTimRig Rig;
};

TEST_F(TimAdapterTest, ConnectUpgradesWithTheTerminalsProtocolAndLogsIn) {
    ASSERT_TRUE(Rig.Adapter().Connect()) << Rig.Adapter().GetLastError();
    EXPECT_TRUE(Rig.Adapter().IsConnected());
    EXPECT_EQ(Rig.Adapter().WsState(), wsConnected);
    const auto upgrades = Rig.FTerminal.UpgradeRequests();
    ASSERT_EQ(upgrades.size(), 1u);
    EXPECT_NE(upgrades[0].find("Host: 127.0.0.1:" + std::to_string(Rig.FTerminal.Port()) + "\r\n"),
              std::string::npos)
        << upgrades[0];
    // Key length, protocol, version, no User-Agent, masked final frames.
    EXPECT_TRUE(Rig.FTerminal.Problems().empty()) << Rig.FTerminal.Problems()[0];
    // Connecting sends the login and nothing more. Later tests build on this: index 1 is the first
    // operation's message, and a count of 2 means one operation went out.
    ASSERT_EQ(Rig.FTerminal.Messages().size(), 1u);
    EXPECT_EQ(
        Stable(Rig.FTerminal.Messages()[0]),
        R"({"requestType":"login","workstationID":"ECR1","requestID":"N","posID":"ECR1","ecrInfo":[{"name":"QuillanPOS","version":"1.0"}]})");
    EXPECT_EQ(Rig.FRecorder.LogCount("[TIM] Conectat si logat TIM API."), 1);
}

TEST_F(TimAdapterTest, ConnectFailuresGiveTheirTexts) {
    // The inner block destroys the fake and so gives up its port, leaving a number on which nobody
    // listens.
    std::uint16_t closedPort;
    {
        TFakeTimTerminal gone;
        closedPort = gone.Port();
    }
    TFakeTcpDevice silent;  // takes the connection and never answers
    struct TCase {
        const char* Name;
        // Runs before the adapter exists, so it can still redirect TIMPort as well as change what
        // the terminal does.
        std::function<void(TTimRig&)> Arrange;
        std::string Error;
        // False where TIMPort is pointed away from the rig's own terminal, which then must see no
        // upgrade at all.
        bool TerminalSawUpgrade;
    } cases[] = {
        {"login refused", [](TTimRig& t) { t.SetLoginCode(5); }, "TIM Login failed: resultCode=5",
         true},
        {"upgrade refused", [](TTimRig& t) { t.FTerminal.RefuseUpgrade(true); },
         "WebSocket handshake esuat: HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n"
         "Connection: close\r\n\r\n",
         true},
        {"login unanswered",
         [](TTimRig& t) {
             // The empty handler takes the place of Answer, so the login gets no reply; the
             // shorter wait keeps the case from lasting the rig's 3 s.
             SetTimeoutForTests("tim.reply", 300);
             t.FTerminal.OnMessage({});
         },
         kNoReply, true},
        {"upgrade unanswered",
         [&silent](TTimRig& t) {
             SetTimeoutForTests("tim.handshake", 300);
             t.Config.TIMPort = silent.Port();
         },
         "Nu am primit raspuns la WebSocket handshake", false},
        {"nothing listening", [closedPort](TTimRig& t) { t.Config.TIMPort = closedPort; },
         "Conexiune refuzata la 127.0.0.1:" + std::to_string(closedPort), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTimRig t;
        c.Arrange(t);
        EXPECT_FALSE(t.Adapter().Connect());
        // The whole text is compared. For the refused upgrade that means the terminal's complete
        // answer, headers and blank line included, after the adapter's own words.
        EXPECT_EQ(t.Adapter().GetLastError(), c.Error);
        EXPECT_FALSE(t.Adapter().IsConnected());
        EXPECT_EQ(t.Adapter().WsState(), wsDisconnected);
        EXPECT_EQ(t.FTerminal.UpgradeRequests().size(), c.TerminalSawUpgrade ? 1u : 0u);
        // The connection does not stay open on the terminal's side.
        kvtest::AwaitState([&] { return !t.FTerminal.Connected(); });
        EXPECT_EQ(t.FRecorder.LogCount("Conectat si logat"), 0);
    }
}

TEST_F(TimAdapterTest, TheTerminalsAnswerDecidesTheResult) {
    // Deliberately left open: it ends in a comma, and each case adds its amount and the closing
    // brace.
    const std::string approved =
        R"({"resultCode":0,"authorisationCode":"A77","maskedPan":"4111****1111",)"
        R"("cardApplicationName":"VISA","transactionNumber":"TX9","receiptNumber":"R12",)";
    const std::string note = R"({"notification":"cardInserted"})";
    // The answers are created before any rig exists, so the one that needs the recorder reaches it
    // through this pointer, which each turn sets before connecting.
    TTimRig* current = nullptr;  // the rig of the case that runs
    struct TCase {
        const char* Name;
        TTimRig::TAnswer Answer;
        // Result and ErrorCode go in pairs: resultCode 0 gives 0 and 0, resultCode 3 gives 1 and
        // -6, and resultCode 7 gives 2 and -99.
        int Result;
        int ErrorCode;
        std::int64_t Amount;
        std::string Error;  // the last error when not approved
    } cases[] = {
        {"quoted amount",
         [&](const std::string&, TFakeTimTerminal& t) {
             t.SendText(approved + R"("amount":"1500"})");
         },
         0, 0, 1500, ""},
        {"amount as a number",
         [&](const std::string&, TFakeTimTerminal& t) {
             // The approval stands, but Amount stays 0: the adapter takes the figure from a quoted
             // value only, as in the case before.
             t.SendText(approved + R"("amount":1500})");
         },
         0, 0, 0, ""},
        {"declined",
         [](const std::string&, TFakeTimTerminal& t) {
             t.SendText(R"({"resultCode":3,"resultText":"REFUZAT"})");
         },
         1, -6, 0, "TIM resultCode=3: REFUZAT"},
        {"other code",
         [](const std::string&, TFakeTimTerminal& t) {
             t.SendText(R"({"resultCode":7,"resultText":"Card expirat"})");
         },
         2, -99, 0, "TIM resultCode=7: Card expirat"},
        {"notification first, both in one segment",
         [&](const std::string&, TFakeTimTerminal& t) {
             // Two frames in one write: the adapter has to go on with the bytes left after the
             // first frame. If it dropped them, the reply would be lost and no result would come.
             TBytes both = TFakeTimTerminal::TextFrame(note);
             const TBytes reply = TFakeTimTerminal::TextFrame(approved + R"("amount":"1500"})");
             both.insert(both.end(), reply.begin(), reply.end());
             t.SendRaw(both);
         },
         0, 0, 1500, ""},
        {"notification in its own segment, the reply later",
         [&](const std::string&, TFakeTimTerminal& t) {
             // The text has no resultCode, and that is what makes the adapter pass over it and
             // keep waiting.
             t.SendText(note);
             // The client has taken the notification on its own.
             current->FRecorder.WaitLog("Mesaj fara resultCode ignorat");
             t.SendText(R"({"resultCode":3,"resultText":"REFUZAT"})");
         },
         1, -6, 0, "TIM resultCode=3: REFUZAT"},
        {"a ping before the reply",
         [&](const std::string&, TFakeTimTerminal& t) {
             t.SendRaw(TFakeTimTerminal::PingFrame("hb"));
             // Keeps the ping and the reply apart; sent back to back they could arrive together,
             // as in the one-segment case.
             t.WaitDelivered();
             t.SendText(approved + R"("amount":"1500"})");
         },
         0, 0, 1500, ""},
        {"reply split over two segments",
         [&](const std::string&, TFakeTimTerminal& t) {
             const TBytes reply = TFakeTimTerminal::TextFrame(approved + R"("amount":"1500"})");
             // The reply is 162 characters long, so its frame starts with 4 header bytes, and the
             // first 20 bytes end just after {"resultCode":0, in the text. An adapter that judged
             // the part it had would already see an approval, but without card data or amount.
             t.SendRaw(TBytes(reply.begin(), reply.begin() + 20));
             t.WaitDelivered();
             t.SendRaw(TBytes(reply.begin() + 20, reply.end()));
         },
         0, 0, 1500, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTimRig t;
        current = &t;
        t.SetAnswer(c.Answer);
        ASSERT_TRUE(t.Adapter().Connect()) << t.Adapter().GetLastError();
        // True says only that the purchase has started; a declined one returns true here as well.
        ASSERT_TRUE(t.Adapter().Purchase(1500));
        const TPayResult r = t.WaitResult();
        EXPECT_EQ(r.Result, c.Result);
        EXPECT_EQ(r.ErrorCode, c.ErrorCode);
        EXPECT_EQ(r.Amount, c.Amount);
        // The names differ between the two sides: transactionNumber TX9 arrives as RRN and
        // receiptNumber R12 as ProviderRef.
        if (c.Result == 0) {
            EXPECT_EQ(r.AuthID, "A77");
            EXPECT_EQ(r.MaskedPAN, "4111****1111");
            EXPECT_EQ(r.CardScheme, "VISA");
            EXPECT_EQ(r.RRN, "TX9");
            EXPECT_EQ(r.ProviderRef, "R12");
        } else {
            EXPECT_EQ(t.Adapter().GetLastError(), c.Error);
        }
        EXPECT_NE(r.RawResponse.find("resultCode"), std::string::npos);
        EXPECT_EQ(t.FRecorder.Statuses().front(), "Ingenico TIM: Prezentati cardul...");
        // The streamed part is evaluated only when the check fails, so an empty list is not
        // indexed.
        EXPECT_TRUE(t.FTerminal.Problems().empty()) << t.FTerminal.Problems()[0];
    }
}

TEST_F(TimAdapterTest, PingsAreAnsweredWithPongs) {
    Rig.SetAnswer([](const std::string&, TFakeTimTerminal& t) {
        t.SendRaw(TFakeTimTerminal::PingFrame("hb"));
        t.WaitDelivered();
        t.SendText(R"({"resultCode":0})");
    });
    ASSERT_TRUE(Rig.Adapter().Connect());
    ASSERT_TRUE(Rig.Adapter().EndOfDay());
    EXPECT_EQ(Rig.WaitResult().Result, 0);
    // The result can be raised before the terminal has read the pong, so the count is waited for
    // instead of checked once.
    kvtest::AwaitState([this] { return Rig.FTerminal.Pongs() == 1; });
}

TEST_F(TimAdapterTest, EachOperationSendsItsMessage) {
    struct TCase {
        const char* Name;
        // A numeric code that goes out as letters: 946 becomes RON and 978 EUR. Empty leaves the
        // currency field out of the message.
        std::string Currency;
        std::function<bool(IPaymentProvider&)> Run;
        // Cashback is added to the amount, 1000 + 250 = 1250, and gets no field of its own, while
        // a tip travels as gratuityAmount beside an unchanged 2000. For a void, the second
        // argument becomes originalReceiptNumber with its quote escaped, and the third, A1, does
        // not appear. Voiding the last transaction sends amount 0 and the word LAST.
        std::string Message;
    } cases[] = {
        {"purchase", "946", [](IPaymentProvider& a) { return a.Purchase(1500); },
         R"({"requestType":"transaction","workstationID":"ECR1","requestID":"N","transactionType":"purchase","amount":1500,"currency":"RON"})"},
        {"purchase without a currency", "", [](IPaymentProvider& a) { return a.Purchase(1500); },
         R"({"requestType":"transaction","workstationID":"ECR1","requestID":"N","transactionType":"purchase","amount":1500})"},
        {"purchase with tip", "978",
         [](IPaymentProvider& a) { return a.PurchaseWithTip(2000, 250); },
         R"({"requestType":"transaction","workstationID":"ECR1","requestID":"N","transactionType":"purchase","amount":2000,"gratuityAmount":250,"currency":"EUR"})"},
        {"cashback is charged with the purchase", "",
         [](IPaymentProvider& a) { return a.PurchaseWithCashback(1000, 250); },
         R"({"requestType":"transaction","workstationID":"ECR1","requestID":"N","transactionType":"purchase","amount":1250})"},
        {"authorization", "", [](IPaymentProvider& a) { return a.Authorization(700); },
         R"({"requestType":"transaction","workstationID":"ECR1","requestID":"N","transactionType":"reservation","amount":700})"},
        {"void", "", [](IPaymentProvider& a) { return a.VoidPurchase(1500, R"(R"1)", "A1"); },
         R"({"requestType":"transaction","workstationID":"ECR1","requestID":"N","transactionType":"reversal","amount":1500,"originalReceiptNumber":"R\"1"})"},
        {"void last", "", [](IPaymentProvider& a) { return a.VoidLastTransaction(); },
         R"({"requestType":"transaction","workstationID":"ECR1","requestID":"N","transactionType":"reversal","amount":0,"originalReceiptNumber":"LAST"})"},
        {"end of day", "", [](IPaymentProvider& a) { return a.EndOfDay(); },
         R"({"requestType":"balance","workstationID":"ECR1","requestID":"N"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTimRig t;
        t.Config.CurrencyCode = c.Currency;
        t.SetAnswer([](const std::string&, TFakeTimTerminal& term) {
            term.SendText(R"({"resultCode":0})");
        });
        ASSERT_TRUE(t.Adapter().Connect());
        ASSERT_TRUE(c.Run(t.Adapter()));
        EXPECT_EQ(t.WaitResult().Result, 0);
        // The login and the operation, so no operation sends a second request of its own.
        ASSERT_EQ(t.FTerminal.Messages().size(), 2u);
        EXPECT_EQ(Stable(t.FTerminal.Messages()[1]), c.Message);
    }
}

TEST_F(TimAdapterTest, FailedEndOfDayAndDiagnosis) {
    Rig.SetAnswer([](const std::string&, TFakeTimTerminal& t) {
        t.SendText(R"({"resultCode":4,"resultText":"Eroare"})");
    });
    ASSERT_TRUE(Rig.Adapter().Connect());
    // The start succeeds although the terminal will refuse; the failure shows in the result.
    ASSERT_TRUE(Rig.Adapter().EndOfDay());
    const TPayResult r = Rig.WaitResult();
    EXPECT_EQ(r.Result, 2);
    EXPECT_EQ(r.ErrorCode, -99);
    // Unlike a failed transaction, a failed balance puts neither the code nor the terminal's text
    // into the last error.
    EXPECT_EQ(Rig.Adapter().GetLastError(), "TIM Balance failed");

    // The refused balance leaves the connection usable: the diagnosis goes over it and gets code 0
    // from Answer.
    EXPECT_TRUE(Rig.Adapter().TestConnection());
    EXPECT_EQ(Rig.FRecorder.LogCount("TestConnection TIM OK"), 1);
    Rig.SetDiagnosisCode(2);
    EXPECT_FALSE(Rig.Adapter().TestConnection());
    // One text serves both a diagnosis with a non-zero code and a lost connection; here the link
    // is still up.
    EXPECT_EQ(Rig.Adapter().GetLastError(), "TIM Diagnosis esuat sau deconectat");
}

TEST_F(TimAdapterTest, TerminalInformationComesFromTheApplicationInformation) {
    ASSERT_TRUE(Rig.Adapter().Connect());
    TTerminalInfo info;
    // Returns with the record filled in, unlike the money operations. The terminal's names are
    // mapped: terminalType to ModelName, terminalSoftwareVersion to FirmwareVer.
    ASSERT_TRUE(Rig.Adapter().GetTerminalInfo(info)) << Rig.Adapter().GetLastError();
    EXPECT_EQ(info.ModelName, "Desk/5000");
    EXPECT_EQ(info.SerialNumber, "SN77");
    EXPECT_EQ(info.FirmwareVer, "2.4");
    EXPECT_EQ(info.TerminalID, "T0009");
    EXPECT_EQ(info.Provider, ppIngenicoTIM);
}

TEST_F(TimAdapterTest, NoReplyRaisesNoResult) {
    struct TCase {
        const char* Name;
        bool Connect;
    } cases[] = {{"terminal silent", true}, {"never connected", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTimRig t;
        SetTimeoutForTests("tim.reply", 300);
        if (c.Connect) {
            ASSERT_TRUE(t.Adapter().Connect());
        }
        // Starts even without a connection; the never-connected case fails later, through the same
        // text as the silent terminal.
        ASSERT_TRUE(t.Adapter().Purchase(1500));
        // The operation has ended once the adapter is no longer busy.
        kvtest::AwaitState([&] {
            TTerminalInfo info;
            // While the purchase waits, GetTerminalInfo fails with the busy text and neither half
            // holds. With the silent terminal it succeeds once the adapter is free, because Answer
            // still replies to applicationInformation.
            return t.Adapter().GetTerminalInfo(info) || t.Adapter().GetLastError() == kNoReply;
        });
        // A wait that runs out raises no result, not even a failed one; the text is logged once.
        EXPECT_TRUE(t.FRecorder.Results().empty());
        EXPECT_EQ(t.FRecorder.LogCount(kNoReply), 1);
    }
}

TEST_F(TimAdapterTest, CallerOperationsAnswerBusyWhileAnOperationWaits) {
    // The terminal holds the purchase's reply until the test sends it.
    ASSERT_TRUE(Rig.Adapter().Connect());
    ASSERT_TRUE(Rig.Adapter().Purchase(900));
    // The login and the purchase: from here on the request is known to be at the terminal, so the
    // calls below meet an operation that really waits.
    ASSERT_TRUE(Rig.FTerminal.WaitMessages(2));
    TTerminalInfo info;
    const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
        {"TestConnection", [&] { return Rig.Adapter().TestConnection(); }},
        {"GetTerminalInfo", [&] { return Rig.Adapter().GetTerminalInfo(info); }},
        {"Connect", [&] { return Rig.Adapter().Connect(); }},
        {"Purchase", [&] { return Rig.Adapter().Purchase(100); }},
        {"EndOfDay", [&] { return Rig.Adapter().EndOfDay(); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(call());
        EXPECT_EQ(Rig.Adapter().GetLastError(),
                  "Terminalul POS bancar este ocupat cu o alta tranzactie in curs.");
    }
    // Nothing reached the terminal while it was busy.
    EXPECT_EQ(Rig.FTerminal.Messages().size(), 2u);
    // Sent by the test itself and still taken as the purchase's reply, so the refused calls did
    // not disturb the wait.
    Rig.FTerminal.SendText(R"({"resultCode":0,"amount":"900"})");
    EXPECT_EQ(Rig.WaitResult().Amount, 900);
    // Called straight after the result, without polling: the adapter has to be free by the time
    // its result can be seen.
    EXPECT_TRUE(Rig.Adapter().TestConnection());
}

TEST_F(TimAdapterTest, TerminalEndingTheConnectionIsNoticedAndTheNextConnectReconnects) {
    // A waiting purchase must end with the connection, not after this.
    SetTimeoutForTests("tim.reply", 60000);
    struct TCase {
        const char* Name;
        std::function<void(TFakeTimTerminal&)> End;
    } cases[] = {
        {"socket dropped", [](TFakeTimTerminal& t) { t.Drop(); }},
        {"close frame, then the socket", [](TFakeTimTerminal& t) { t.CloseThenDrop(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTimRig t;
        // Needed again because the constructor above has just put the wait back to 3000 ms, and a
        // timeout could then pass for the noticed loss.
        SetTimeoutForTests("tim.reply", 60000);
        t.SetAnswer([&c](const std::string&, TFakeTimTerminal& term) { c.End(term); });
        ASSERT_TRUE(t.Adapter().Connect());
        ASSERT_TRUE(t.Adapter().Purchase(1500));
        kvtest::AwaitState([&] { return !t.Adapter().IsConnected(); });
        EXPECT_EQ(t.Adapter().WsState(), wsDisconnected);
        // Once in both cases: a close frame followed by the end of the socket counts as a single
        // loss.
        EXPECT_EQ(t.FRecorder.LogCount("Legatura cu terminalul pierduta"), 1);
        // The purchase's wait ended with the connection: no longer busy.
        kvtest::AwaitState([&] { return t.Adapter().Connect(); });
        // The first connection and the new one. Connect calls refused as busy during the polling
        // open none.
        EXPECT_EQ(t.FTerminal.Accepted(), 2);
        // The broken purchase leaves no result behind, so the single one WaitResult expects next
        // belongs to the second purchase.
        EXPECT_TRUE(t.FRecorder.Results().empty());
        // Replaces the ending answer, which would otherwise cut the new connection too.
        t.SetAnswer([](const std::string&, TFakeTimTerminal& term) {
            term.SendText(R"({"resultCode":0,"amount":"1500"})");
        });
        ASSERT_TRUE(t.Adapter().Purchase(1500));
        EXPECT_EQ(t.WaitResult().Amount, 1500);
    }
}

TEST_F(TimAdapterTest, DisconnectLogsOutUnlessAnOperationWaits) {
    ASSERT_TRUE(Rig.Adapter().Connect());
    Rig.Adapter().Disconnect();
    EXPECT_EQ(Rig.RequestTypes(), (std::vector<std::string>{"login", "logout"}));
    EXPECT_FALSE(Rig.Adapter().IsConnected());
    kvtest::AwaitState([this] { return !Rig.FTerminal.Connected(); });
    EXPECT_EQ(Rig.FRecorder.LogCount("[TIM] Deconectat TIM API."), 1);

    // With a purchase waiting, the connection just closes: the purchase
    // ends without a result and the logout's reply cannot be taken for it.
    // The reply wait is ten minutes: a disconnect that returns within a few
    // did not wait it out, and no bound races the machine.
    SetTimeoutForTests("tim.reply", 600000);
    // The same adapter connects again after Disconnect and logs in anew.
    ASSERT_TRUE(Rig.Adapter().Connect());
    ASSERT_TRUE(Rig.Adapter().Purchase(1500));
    // Login, logout, login and transaction: the purchase must have reached the terminal before
    // Disconnect is called, or there would be no waiting operation to test.
    ASSERT_TRUE(Rig.FTerminal.WaitMessages(4));
    const auto start = std::chrono::steady_clock::now();
    Rig.Adapter().Disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(5));
    // No second logout in the list: with the purchase pending, Disconnect sent nothing before
    // closing.
    EXPECT_EQ(Rig.RequestTypes(),
              (std::vector<std::string>{"login", "logout", "login", "transaction"}));
    EXPECT_TRUE(Rig.FRecorder.Results().empty());
}

TEST_F(TimAdapterTest, LongMessagesGoOutAsOneMaskedFrame) {
    // 7-bit, 16-bit and 64-bit frame lengths; a fragmented message would
    // show as a frame without FIN.
    for (const std::size_t size : {10u, 300u, 70000u}) {
        SCOPED_TRACE(size);
        TTimRig t;
        // The id is written twice, as workstationID and as posID, so 70000 characters make a
        // message of more than 140000 bytes, well past the 65535 that a 16-bit length can hold.
        t.Config.TIMWorkstationID = std::string(size, 'W');
        ASSERT_TRUE(t.Adapter().Connect()) << t.Adapter().GetLastError();
        ASSERT_EQ(t.FTerminal.Messages().size(), 1u);
        // Reading the id back whole shows that no byte was lost or wrongly unmasked along the way.
        EXPECT_EQ(JsonStrValue(t.FTerminal.Messages()[0], "posID"), t.Config.TIMWorkstationID);
        EXPECT_TRUE(t.FTerminal.Problems().empty()) << t.FTerminal.Problems()[0];
    }
}

TEST_F(TimAdapterTest, DateOperationsAnswerFromTheComputer) {
    TTimePoint now;
    EXPECT_TRUE(Rig.Adapter().GetDateTime(now));
    EXPECT_NE(now, TTimePoint{});
    EXPECT_TRUE(Rig.Adapter().SetDateTime(now));
    EXPECT_EQ(Rig.FRecorder.LogCount("SetDateTime: Ingenico sincronizeaza automat prin NTP."), 1);
    // Connect is not called in this test, and neither date operation opens a connection by itself.
    EXPECT_EQ(Rig.FTerminal.Accepted(), 0);
}

}  // namespace
