// The payment manager in front of a scripted adapter.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fakes/ScriptedPaymentProvider.h"
#include "payments/PaymentManager.h"
#include "payments/ProviderFactory.h"

using namespace kv;
using kvtest::TScriptedPaymentProvider;

namespace {

class PaymentManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetPaymentProviderMakerForTests([this](TPayProvider, const TProviderConfig& cfg) {
            auto made = std::make_shared<TScriptedPaymentProvider>(cfg);
            Made.push_back(made);
            return made;
        });
        Manager.SetOnLog([this](const void*, const std::string& line) { Lines.push_back(line); });
    }
    void TearDown() override { SetPaymentProviderMakerForTests({}); }

    TScriptedPaymentProvider& Fake() { return *Made.back(); }

    // Declared before the manager: a real adapter it owns may log while the manager goes.
    std::vector<std::string> Lines;
    std::vector<std::shared_ptr<TScriptedPaymentProvider>> Made;
    TPaymentManager Manager;
};

}  // namespace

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
    SetPaymentProviderMakerForTests({});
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
        Manager.SetProvider(c.Provider, TProviderConfig{});
        ASSERT_TRUE(Manager.Connect());
        std::string op = c.Op;
        TDatecsTransRecord rec;
        rec.RRN = "stale";
        bool answer = op == "Purchase"                 ? Manager.Purchase(1234)
                      : op == "VoidPurchase"           ? Manager.VoidPurchase(1234, "R1", "A1")
                      : op == "EndOfDay"               ? Manager.EndOfDay()
                      : op == "GetLastTransactionInfo" ? Manager.GetLastTransactionInfo(rec)
                                                       : Manager.TestConnection();
        int calls = Fake().CountCalls(op);
        if (c.Allowed) {
            EXPECT_EQ(calls, 1);
        } else {
            EXPECT_FALSE(answer);
            EXPECT_EQ(calls, 0) << "the adapter must not be called";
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
    kvtest::TScriptedStep fail;
    fail.Answer = false;
    fail.Error = "card scos";
    fail.Completion = kvtest::TCompletionMode::None;
    Fake().QueueStep(fail);
    EXPECT_FALSE(Manager.PurchaseWithTip(1234, 100));
    EXPECT_EQ(Manager.LastError(), "card scos");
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
    bool Fail = false;
    bool GetTransactionReport(std::uint16_t, TDatecsTransRecordArray& recs) override {
        if (Fail) return false;
        TDatecsTransRecord r;
        r.TransType = 1;
        r.Result = 0;
        r.Amount = 1250;
        r.TransDate = "2024-05-01";
        r.CardScheme = "  VISA ";
        r.Cardholder = "x";
        r.MaskedPAN = "4111\x01";
        r.STAN = 7;
        recs.push_back(r);
        return true;
    }
};
}  // namespace

TEST_F(PaymentManagerTest, ReportAsJson) {
    std::shared_ptr<ReportAdapter> adapter;
    SetPaymentProviderMakerForTests([&](TPayProvider, const TProviderConfig& cfg) {
        adapter = std::make_shared<ReportAdapter>(cfg);
        return adapter;
    });
    Manager.SetProvider(ppDatecs, TProviderConfig{});
    ASSERT_TRUE(Manager.Connect());
    EXPECT_EQ(
        Manager.GetTransactionReportJSON(0),
        "[{\"index\":1,\"transType\":1,\"result\":0,\"resultText\":\"APROBAT\",\"amount\":12.5,"
        "\"date\":\"2024-05-01\",\"time\":\"\",\"rrn\":\"\",\"voidRef\":\"\",\"authId\":\"\","
        "\"maskedPan\":\"4111\\u0001\",\"cardScheme\":\"VISA\",\"payInterface\":0,\"stan\":7,"
        "\"batchNum\":0,"
        "\"terminalId\":\"\",\"merchantId\":\"\",\"currency\":\"\"}]");
    adapter->Fail = true;
    EXPECT_EQ(Manager.GetTransactionReportJSON(0), "[]");
    Manager.SetProvider(ppOderoPos, TProviderConfig{});
    ASSERT_TRUE(Manager.Connect());
    EXPECT_EQ(Manager.GetTransactionReportJSON(0), "[]") << "refused: no report capability";
}
