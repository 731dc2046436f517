// The sale console's way out of a fiscal print that did not finish, in a
// real browser against the running service: the printer's own sentence and
// what to do, and, where the printer cannot tell whether the receipt came
// out, the cashier's word, after which the sale is recorded once and the
// next customer is served.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/FakeOPitDevice.h"
#include "salesapi/SalesConsoleFixture.h"
#include "support/TempDir.h"

using namespace kvtest;
using json = nlohmann::ordered_json;

namespace {

class SalesConsoleFiscalTest : public SalesConsoleFixture {
protected:
    bool Hidden(TBrowser& b, const std::string& id) {
        return b.WaitFor("document.getElementById('" + id + "').classList.contains('hidden')");
    }
    // The page never names a route, a queue action or a "device" to the
    // cashier: the printer is the "casa de marcat".
    void ExpectNoRouteNamed() {
        std::string page = FTill.Text("body");
        std::transform(page.begin(), page.end(), page.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const char* word : {"/fiscal", "action", "post ", "continue", "cancel", "forceclose",
                                 "retry", "device", "job"})
            EXPECT_EQ(page.find(word), std::string::npos) << word << " in: " << page;
    }
};

// The printer refuses to open the receipt, then, when the cashier presses
// again, holds another receipt open: each is told in plain words with what to
// do, and once the other receipt is closed the sale prints once.
TEST_F(SalesConsoleFiscalTest, PrinterProblemsAreToldInPlainWords) {
    ASSERT_NO_FATAL_FAILURE(OpenTill(FTill, "CM1", "ana"));
    Pick(FTill, "Cafea");
    TDatecsFault refused;
    refused.Kind = TDatecsFaultKind::ErrorCode;
    refused.Cmd = kOpen;
    refused.Code = TFakeDatecsPrinter::kErrBadData;
    FPrinter.AddFault(refused);
    Pay(FTill, "", "20");
    ASSERT_TRUE(Shows(FTill, "#pay-msg", "Bonul fiscal nu s-a tiparit")) << FTill.Text("#pay-msg");
    Step(FTill, "refused");
    ExpectNoRouteNamed();

    // A receipt left open on the printer by someone else.
    FPrinter.Update([](TFakeDatecsState& s) { s.FiscalOpen = true; });
    ASSERT_TRUE(FTill.Click("#pay-go"));
    ASSERT_TRUE(Shows(FTill, "#pay-msg", "a ramas deschis un alt bon fiscal"))
        << FTill.Text("#pay-msg");
    Step(FTill, "other-receipt-open");
    ExpectNoRouteNamed();
    EXPECT_TRUE(Receipts().empty());

    FPrinter.Update([](TFakeDatecsState& s) { s.FiscalOpen = false; });
    ASSERT_TRUE(FTill.Click("#pay-go"));
    ASSERT_TRUE(SaleDone(FTill)) << FTill.Text("#pay-msg");
    EXPECT_EQ(FPrinter.State().Printed, (std::vector<std::vector<std::string>>{{"Cafea"}}));
    EXPECT_EQ(Receipts().size(), 1u);
}

// A printer the hub cannot reach is named as what the cashier sees, with what
// to check.
class SalesConsoleNoPrinterTest : public SalesConsoleFiscalTest {
protected:
    void Configure(TServiceOptions& opt) override {
        opt.Ini["Fiscal"]["ComPort"] = FGone.File("ttyGone");
    }
    TTempDir FGone;
};

TEST_F(SalesConsoleNoPrinterTest, PrinterThatCannotBeReachedIsToldInPlainWords) {
    ASSERT_NO_FATAL_FAILURE(OpenTill(FTill, "CM1", "ana"));
    Pick(FTill, "Cafea");
    Pay(FTill, "", "20");
    ASSERT_TRUE(Shows(FTill, "#pay-msg", "Casa de marcat nu raspunde: verificati"))
        << FTill.Text("#pay-msg");
    Step(FTill, "unreachable");
    ExpectNoRouteNamed();
    EXPECT_TRUE(Receipts().empty());
}

// Paper runs out with the receipt open: the till says so in the printer's
// words, and once paper is in the same press finishes the receipt, each line
// once.
TEST_F(SalesConsoleFiscalTest, PaperOutShowsThePrintersSentenceAndTheReceiptFinishesOnce) {
    ASSERT_NO_FATAL_FAILURE(OpenTill(FTill, "CM1", "ana"));
    Pick(FTill, "Cafea");
    Pick(FTill, "Apa plata");
    ASSERT_TRUE(Shows(FTill, Line("Apa plata") + " .qty", "1"));
    // The printer runs out of paper right after the first line.
    TDatecsFault out;
    out.Kind = TDatecsFaultKind::ErrorCode;
    out.Cmd = kSale;
    out.Skip = 1;
    out.Code = TFakeDatecsPrinter::kErrPrinterNotReady;
    FPrinter.AddFault(out);
    FPrinter.Update([](TFakeDatecsState& s) { s.ExtraStatus[2] = 0x01; });
    Pay(FTill, "", "20");
    ASSERT_TRUE(Shows(FTill, "#pay-msg", "Casa de marcat nu mai are hartie: puneti o rola noua"))
        << FTill.Text("#pay-msg");
    Step(FTill, "paper-out");
    EXPECT_EQ(FTill.Text("#pay-msg").find("cod"), std::string::npos) << FTill.Text("#pay-msg");
    ExpectNoRouteNamed();
    EXPECT_TRUE(FPrinter.State().FiscalOpen);
    EXPECT_TRUE(Receipts().empty());

    FPrinter.Update([](TFakeDatecsState& s) { s.ExtraStatus[2] = 0; });
    ASSERT_TRUE(FTill.Click("#pay-go"));
    ASSERT_TRUE(SaleDone(FTill)) << FTill.Text("#pay-msg");
    Step(FTill, "finished");
    EXPECT_EQ(FPrinter.State().SlipCounter, 1);
    EXPECT_EQ(Count(kOpen), 1);
    int sold = 0;
    for (const auto& c : FPrinter.Journal()) sold += c.Cmd == kSale && c.ReplyCode == 0;
    EXPECT_EQ(sold, 2);
    const json list = Receipts();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(Detail(list[0]["id"])["receipt"]["fiscalSlipNumber"], "1");
}

// The same till on an OPit register, which takes a receipt whole at its close
// and keeps nothing the hub could read back: when the close's answer is
// lost, only the cashier can say whether the receipt came out.
class SalesConsoleOPitTest : public SalesConsoleFiscalTest {
protected:
    void Configure(TServiceOptions& opt) override {
        opt.Ini["Fiscal"]["Vendor"] = "OPit";
        opt.Ini["Fiscal"]["ConnType"] = "Ethernet";
        opt.Ini["Fiscal"]["IP"] = "127.0.0.1";
        opt.Ini["Fiscal"]["TcpPort"] = std::to_string(FRegister.Port());
        for (auto& [key, value] : opt.Env)
            if (key == "KESTROVA_TIMEOUTS") value += ",fiscal.opit.answer=1500";
    }
    // Sells the product into a close whose answer is lost; the till asks.
    void SellIntoALostClose(const std::string& product, TFakeOPitDevice::TFault fault) {
        Pick(FTill, product);
        FRegister.SetFault(fault, 1, "x", 0, "sale");
        Pay(FTill, "", "20");
        ASSERT_TRUE(Visible(FTill, "pay-ask")) << FTill.Text("#pay-msg");
        EXPECT_TRUE(Hidden(FTill, "pay-go"));
        Step(FTill, "asked");
        ExpectNoRouteNamed();
        EXPECT_TRUE(Receipts().empty());
    }
    // The receipts the register printed: each sale command it carried out.
    std::vector<std::string> Printed() const {
        std::vector<std::string> out;
        for (const auto& sale : FRegister.Sales())
            for (const auto& p : sale["products"]) out.push_back(p["name"]);
        return out;
    }

    TFakeOPitDevice FRegister;
};

TEST_F(SalesConsoleOPitTest, ReceiptThatCameOutIsRecordedOnceOnTheCashiersWord) {
    ASSERT_NO_FATAL_FAILURE(OpenTill(FTill, "CM1", "ana"));
    ASSERT_NO_FATAL_FAILURE(SellIntoALostClose("Cafea", TFakeOPitDevice::TFault::RunThenSilent));
    ASSERT_EQ(Printed(), (std::vector<std::string>{"Cafea"}));

    // The question outlives a reload: the sale stays, and cannot be given up
    // or changed until the cashier answers.
    ASSERT_TRUE(FTill.Open(Url("/sale"))) << FTill.Error();
    ASSERT_TRUE(FTill.WaitFor("document.body.dataset.screen === 'till'"));
    ASSERT_TRUE(FTill.WaitFor("document.querySelectorAll('#lines .line').length === 1"));
    EXPECT_TRUE(Visible(FTill, "lock-note"));
    EXPECT_TRUE(Hidden(FTill, "btn-void"));
    ASSERT_TRUE(FTill.Click("#btn-pay"));
    ASSERT_TRUE(Visible(FTill, "pay-ask"));
    Step(FTill, "asked-after-reload");

    ASSERT_TRUE(FTill.Type("#pay-ask-slip", "41"));
    ASSERT_TRUE(FTill.Click("#pay-printed"));
    ASSERT_TRUE(SaleDone(FTill)) << FTill.Text("#pay-msg");
    Step(FTill, "recorded");
    EXPECT_EQ(Printed(), (std::vector<std::string>{"Cafea"}));
    json list = Receipts();
    ASSERT_EQ(list.size(), 1u);
    const json d = Detail(list[0]["id"]);
    EXPECT_EQ(d["receipt"]["fiscalStatus"], "completed");
    EXPECT_EQ(d["receipt"]["fiscalSlipNumber"], "41");

    // The next customer is served at once.
    Pick(FTill, "Croissant");
    Pay(FTill, "", "20");
    ASSERT_TRUE(SaleDone(FTill)) << FTill.Text("#pay-msg");
    EXPECT_EQ(Printed(), (std::vector<std::string>{"Cafea", "Croissant"}));
    list = Receipts();
    EXPECT_EQ(list.size(), 2u);
}

TEST_F(SalesConsoleOPitTest, ReceiptThatDidNotComeOutIsPrintedOnceOnTheCashiersWord) {
    ASSERT_NO_FATAL_FAILURE(OpenTill(FTill, "CM1", "ana"));
    // An answer the hub cannot read, from a register that printed nothing.
    ASSERT_NO_FATAL_FAILURE(SellIntoALostClose("Cafea", TFakeOPitDevice::TFault::NotJson));
    ASSERT_TRUE(Printed().empty());
    ASSERT_TRUE(FTill.Click("#pay-not-printed"));
    ASSERT_TRUE(SaleDone(FTill)) << FTill.Text("#pay-msg");
    Step(FTill, "printed-now");
    EXPECT_EQ(Printed(), (std::vector<std::string>{"Cafea"}));
    const json list = Receipts();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(Detail(list[0]["id"])["receipt"]["fiscalStatus"], "completed");
}

}  // namespace
