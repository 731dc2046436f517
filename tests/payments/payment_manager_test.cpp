// The payment manager in front of a scripted adapter.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/ScriptedPaymentProvider.h"
#include "payments/PaymentManager.h"
#include "payments/ProviderFactory.h"

using namespace kv;
using kvtest::TScriptedPaymentProvider;

namespace {

// Runs the payment manager against scripted adapters. SetProvider asks the manager's factory
// lambda for an adapter, the lambda passes the current Maker on to CreatePaymentProvider, and the
// default Maker keeps a copy of what it made in Made, so a test can script the newest adapter
// through Fake() and count the calls that reached it. The manager's log goes to Lines. Operations
// are meant to follow the order SetProvider, Connect, then the call under test.
class PaymentManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The kind is ignored here, so whichever provider a test names gets a scripted adapter;
        // only the manager's own handling differs by kind.
        Maker = [this](TPayProvider, const TProviderConfig& cfg) {
            auto made = std::make_shared<TScriptedPaymentProvider>(cfg);
            // This extra reference keeps an adapter alive after the manager drops it. Tests about
            // release have to count it in or bring a Maker of their own.
            Made.push_back(made);
            return made;
        };
        Manager.SetOnLog([this](const void*, const std::string& line) { Lines.push_back(line); });
    }

    // Needs a SetProvider through the default Maker first: back() on an empty vector is undefined.
    TScriptedPaymentProvider& Fake() { return *Made.back(); }

    // Declared before the manager: a real adapter it owns may log while the manager goes.
    std::vector<std::string> Lines;
    std::vector<std::shared_ptr<TScriptedPaymentProvider>> Made;
    // What the manager makes its adapters with; a test may change it between
    // calls (empty: the built-in adapters).
    TPaymentProviderMaker Maker;
    // Declared last and so destroyed first, while the lists and the Maker its lambdas reach
    // through this still exist. The lambda reads Maker at call time, which is why a test can swap
    // it after construction.
    TPaymentManager Manager{[this](TPayProvider kind, const TProviderConfig& cfg) {
        // The factory's error text ends with this local, so the messages the tests read from
        // LastError() are worded by the manager.
        std::string error;
        return CreatePaymentProvider(Maker, kind, cfg, error);
    }};
};

}  // namespace

// Connect names the missing provider, while the operations stop at the connection check and report
// that instead.
TEST_F(PaymentManagerTest, WithoutProviderEverythingIsRefused) {
    EXPECT_FALSE(Manager.Connect());
    EXPECT_EQ(Manager.LastError(), "Provider neinitializat. Apelati SetProvider() mai intai.");
    EXPECT_FALSE(Manager.Purchase(100));
    EXPECT_EQ(Manager.LastError(), "Nu este conectat");
    EXPECT_FALSE(Manager.EndOfDay());
    EXPECT_EQ(Manager.LastError(), "Nu este conectat");
    EXPECT_FALSE(Manager.IsConnected());
}

TEST_F(PaymentManagerTest, KindWithoutAnAdapterIsReportedAsNotAvailable) {
    // Every listed kind has its adapter; a settings file can still name a
    // kind past the list.
    Maker = {};
    // kPayProviderCount is one past the last listed kind. The failure shows up only at Connect,
    // which words it with the fallback name for a kind it doesn't know.
    Manager.SetProvider(static_cast<TPayProvider>(kPayProviderCount), TProviderConfig{});
    EXPECT_FALSE(Manager.Connect());
    EXPECT_EQ(Manager.LastError(),
              "Adaptorul pentru providerul Necunoscut nu este disponibil in aceasta versiune.");
    EXPECT_FALSE(Manager.IsConnected());
}

TEST_F(PaymentManagerTest, CapabilityCheckGuardsEachOperation) {
    struct TCase {
        TPayProvider Provider;
        const char* Op;
        bool Allowed;
    } cases[] = {
        {ppVerifone, "Purchase", false},
        {ppMyPOSK300, "Purchase", true},
        {ppMyPOSK300, "VoidPurchase", false},
        {ppMyPOSK300, "EndOfDay", false},
        {ppOderoPos, "EndOfDay", true},
        {ppOderoPos, "GetLastTransactionInfo", false},
        {ppDatecs, "GetLastTransactionInfo", true},
        {ppVerifone, "TestConnection", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Op) + " on " + std::to_string(c.Provider));
        // Each row gets a new adapter, so its call count starts at zero and no earlier row can
        // leak into it.
        Manager.SetProvider(c.Provider, TProviderConfig{});
        ASSERT_TRUE(Manager.Connect());
        std::string op = c.Op;
        TTransRecord rec;
        rec.RRN = "stale";
        // A name not matched here falls through to TestConnection, so a row with a new operation
        // needs its own branch.
        bool answer = op == "Purchase"                 ? Manager.Purchase(1234)
                      : op == "VoidPurchase"           ? Manager.VoidPurchase(1234, "R1", "A1")
                      : op == "EndOfDay"               ? Manager.EndOfDay()
                      : op == "GetLastTransactionInfo" ? Manager.GetLastTransactionInfo(rec)
                                                       : Manager.TestConnection();
        int calls = Fake().CountCalls(op);
        // An allowed row checks only that the call got through once; the adapter's answer is not
        // part of this test.
        if (c.Allowed) {
            EXPECT_EQ(calls, 1);
        } else {
            EXPECT_FALSE(answer);
            EXPECT_EQ(calls, 0) << "the adapter must not be called";
            // The names cover just the refused providers in the table. A refused row for another
            // kind would be compared with the myPOS name until it is added here.
            EXPECT_EQ(Manager.LastError(),
                      "Functie \"" + op +
                          "\" nepermisa - nu este confirmata functionala pentru providerul " +
                          std::string(c.Provider == ppVerifone   ? "Verifone VX675"
                                      : c.Provider == ppOderoPos ? "OderoPOS"
                                                                 : "myPOS K300 (IPP)") +
                          ".");
            if (op == "GetLastTransactionInfo") {
                EXPECT_TRUE(rec.RRN.empty()) << "out-record is cleared first";
            }
        }
    }
}

TEST_F(PaymentManagerTest, LogsEachOperationAndCopiesAdapterErrors) {
    Manager.SetProvider(ppDatecs, TProviderConfig{});
    ASSERT_TRUE(Manager.Connect());
    // One scripted step: the adapter answers false with its own error text and sends no
    // completion, so the text can reach LastError() only by being copied.
    kvtest::TScriptedStep fail;
    fail.Answer = false;
    fail.Error = "card scos";
    fail.Completion = kvtest::TCompletionMode::None;
    Fake().QueueStep(fail);
    EXPECT_FALSE(Manager.PurchaseWithTip(1234, 100));
    EXPECT_EQ(Manager.LastError(), "card scos");
    // The whole list is compared, so an extra log line fails the test too. Amounts are logged in
    // lei: 1234 becomes 12.34 and the tip of 100 becomes 1.00. The failed step adds no line.
    std::vector<std::string> expected = {
        "[Core] SetProvider: Datecs", "[Core] Conectare la Datecs...", "[Core] Conectat cu succes.",
        "[Core] Purchase+Tip: 12.34 RON + 1.00 RON via Datecs"};
    EXPECT_EQ(Lines, expected);
}

TEST_F(PaymentManagerTest, SecondProviderReleasesTheFirstAdapter) {
    Manager.SetProvider(ppDatecs, TProviderConfig{});
    ASSERT_TRUE(Manager.Connect());
    auto first = Made.back();
    Manager.SetProvider(ppOderoPos, TProviderConfig{});
    EXPECT_EQ(first->CountCalls("Disconnect"), 1);
    // The two are this local and the entry in Made; a third would be the manager still holding on.
    EXPECT_EQ(first.use_count(), 2) << "only the test and the list still hold the first adapter";
    EXPECT_EQ(Made.size(), 2u);
    EXPECT_FALSE(Manager.IsConnected());
    EXPECT_EQ(Manager.Provider(), ppOderoPos);

    // A never-connected adapter is released without a disconnect.
    auto second = Made.back();
    Manager.SetProvider(ppDatecs, TProviderConfig{});
    EXPECT_EQ(second->CountCalls("Disconnect"), 0);
}

TEST_F(PaymentManagerTest, TerminalInfoGetsTheProvider) {
    Manager.SetProvider(ppPaytenEpay, TProviderConfig{});
    ASSERT_TRUE(Manager.Connect());
    TTerminalInfo info;
    // Only the model is scripted. The kind checked below is the one given to SetProvider.
    info.ModelName = "X";
    Fake().SetTerminalInfo(info);
    TTerminalInfo got;
    EXPECT_TRUE(Manager.GetTerminalInfo(got));
    EXPECT_EQ(got.ModelName, "X");
    EXPECT_EQ(got.Provider, ppPaytenEpay);
}

namespace {
class ReportAdapter : public TScriptedPaymentProvider {
public:
    using TScriptedPaymentProvider::TScriptedPaymentProvider;
    // Read at each call, so a test can make an adapter that is already connected start failing.
    bool Fail = false;
    bool GetTransactionReport(std::uint16_t, TTransRecordArray& recs) override {
        if (Fail) return false;
        TTransRecord r;
        r.TransType = 1;
        r.Result = 0;
        // In hundredths: the JSON shows 12.5, without a trailing zero.
        r.Amount = 1250;
        r.TransDate = "2024-05-01";
        // The blanks around the name are there to be trimmed: the JSON has "VISA".
        r.CardScheme = "  VISA ";
        // The expected JSON has no key for the cardholder, so a leak of this value would break the
        // comparison.
        r.Cardholder = "x";
        r.MaskedPAN = "4111\x01";
        r.STAN = 7;
        recs.push_back(r);
        return true;
    }
};
}  // namespace

TEST_F(PaymentManagerTest, ReportAsJson) {
    // Filled by this test's Maker, which bypasses Made, so Fake() can't be used here.
    std::shared_ptr<ReportAdapter> adapter;
    Maker = [&](TPayProvider, const TProviderConfig& cfg) {
        adapter = std::make_shared<ReportAdapter>(cfg);
        return adapter;
    };
    Manager.SetProvider(ppDatecs, TProviderConfig{});
    ASSERT_TRUE(Manager.Connect());
    // Compared as exact text, so key order counts. The index starts at 1, result 0 is worded
    // APROBAT, and empty fields are written rather than left out.
    EXPECT_EQ(
        Manager.GetTransactionReportJSON(0),
        "[{\"index\":1,\"transType\":1,\"result\":0,\"resultText\":\"APROBAT\",\"amount\":12.5,"
        "\"date\":\"2024-05-01\",\"time\":\"\",\"rrn\":\"\",\"voidRef\":\"\",\"authId\":\"\","
        "\"maskedPan\":\"4111\\u0001\",\"cardScheme\":\"VISA\",\"payInterface\":0,\"stan\":7,"
        "\"batchNum\":0,"
        "\"terminalId\":\"\",\"merchantId\":\"\",\"currency\":\"\"}]");
    adapter->Fail = true;
    EXPECT_EQ(Manager.GetTransactionReportJSON(0), "[]");
    // This makes a fresh adapter whose Fail is false and which would return its record, so the
    // empty list can only come from the capability check.
    Manager.SetProvider(ppOderoPos, TProviderConfig{});
    ASSERT_TRUE(Manager.Connect());
    EXPECT_EQ(Manager.GetTransactionReportJSON(0), "[]") << "refused: no report capability";
}

namespace {

// The first question to its IsConnected blocks until let go, the way a
// status request can lose its processor in the middle of asking.
class TSlowToAnswer : public TScriptedPaymentProvider {
public:
    using TScriptedPaymentProvider::TScriptedPaymentProvider;
    bool IsConnected() override {
        // exchange returns the old value, so only the first caller spins; later questions go
        // straight through. Setting the flag before the wait tells the test that a question is
        // inside.
        if (!FAsking.exchange(true))
            while (FHold.load()) std::this_thread::yield();
        return TScriptedPaymentProvider::IsConnected();
    }
    std::atomic<bool> FHold{true};
    std::atomic<bool> FAsking{false};
};

}  // namespace

TEST_F(PaymentManagerTest, AnAdapterIsReleasedOnlyAfterEveryStatusQuestionToItEnded) {
    // The status route asks IsConnected without a lock; replacing the
    // provider must still not free the adapter under a question in flight.
    std::weak_ptr<TSlowToAnswer> slow;  // the manager alone holds it
    bool first = true;
    Maker = [&](TPayProvider, const TProviderConfig& cfg) -> TPaymentProviderPtr {
        // The first adapter is the slow one; exchange clears the flag, so the replacement is a
        // plain scripted one.
        if (!std::exchange(first, false)) return std::make_shared<TScriptedPaymentProvider>(cfg);
        auto made = std::make_shared<TSlowToAnswer>(cfg);
        slow = made;
        return made;
    };
    Manager.SetProvider(ppDatecs, TProviderConfig{});
    // Connect must not ask the adapter's IsConnected: that would be the first question, and it
    // would spin here with nobody to let it go.
    ASSERT_TRUE(Manager.Connect());
    std::atomic<int> answer{-1};
    std::thread asking([&] { answer.store(Manager.IsConnected() ? 1 : 0); });
    {
        // A strong reference just for this block. Kept longer, it would hold the adapter alive by
        // itself and hide an early release.
        auto watched = slow.lock();
        ASSERT_TRUE(watched);
        while (!watched->FAsking.load()) std::this_thread::yield();
    }

    std::atomic<bool> replaced{false};
    std::thread replacing([&] {
        Manager.SetProvider(ppOderoPos, TProviderConfig{});
        replaced.store(true);
    });
    // Time for a SetProvider that doesn't wait to finish and be caught. A slow machine can only
    // make the check below pass too easily, not fail wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(replaced.load()) << "replaced while a question was in flight";
    auto held = slow.lock();
    ASSERT_TRUE(held);
    held->FHold.store(false);
    // Dropped before the joins, otherwise the expired() check below would find this reference.
    held.reset();
    asking.join();
    replacing.join();
    // The question in flight still gets the old adapter's answer, which was connected.
    EXPECT_EQ(answer.load(), 1);
    EXPECT_TRUE(slow.expired()) << "the replaced adapter is released";
    EXPECT_EQ(Manager.Provider(), ppOderoPos);
    EXPECT_FALSE(Manager.IsConnected());
}

TEST_F(PaymentManagerTest, StatusQuestionsDuringReplacementsSeeOneOfTheAdapters) {
    // Threads ask as a status route does while the provider is replaced
    // over and over; no adapter outlives its replacement (a sanitizer build
    // sees any use of a released one).
    std::vector<std::weak_ptr<IPaymentProvider>> made;
    Maker = [&](TPayProvider, const TProviderConfig& cfg) {
        auto adapter = std::make_shared<TScriptedPaymentProvider>(cfg);
        made.push_back(adapter);
        return adapter;
    };
    std::atomic<bool> stop{false};
    std::atomic<long> asked{0};
    std::vector<std::thread> askers;
    for (int t = 0; t < 4; ++t)
        askers.emplace_back([&] {
            while (!stop.load()) {
                // An asker can run before the loop's first SetProvider, so the kind the manager
                // starts with has to pass this check too.
                const TPayProvider p = Manager.Provider();
                EXPECT_TRUE(p == ppDatecs || p == ppOderoPos) << p;
                // The answer is ignored, since a replacement may fall between any two steps; the
                // call itself is what is being tried.
                Manager.IsConnected();
                asked.fetch_add(1);
            }
        });
    for (int i = 0; i < 200; ++i) {
        Manager.SetProvider(i % 2 ? ppOderoPos : ppDatecs, TProviderConfig{});
        ASSERT_TRUE(Manager.Connect());
        EXPECT_TRUE(Manager.IsConnected());
        // Leaves out the newest adapter, which is in use. In round i = 2 the list has three
        // entries and the first two must be gone.
        for (std::size_t k = 0; k + 1 < made.size(); ++k) ASSERT_TRUE(made[k].expired()) << k;
    }
    stop.store(true);
    for (auto& t : askers) t.join();
    // Without a single question asked, the rounds above would have proved nothing.
    EXPECT_GT(asked.load(), 0);
}
