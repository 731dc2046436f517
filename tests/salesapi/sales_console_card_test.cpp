// The sale console's card payment in a real browser against the running
// service: a terminal that gives no clear answer leaves the cashier to say
// what it shows, never charging the card twice; a refusal and a terminal
// that cannot be reached are told as what they are.
#include <string>

#include "salesapi/SalesConsoleFixture.h"

namespace kvtest {
namespace {

// Whether the element of that id shows now (no waiting).
bool Shown(TBrowser& b, const std::string& id) {
    return b.Script("return !document.getElementById(arguments[0]).classList.contains('hidden');",
                    nlohmann::json::array({id})) == true;
}

class SalesConsoleCardTest : public SalesConsoleFixture {
protected:
    // The runner gives up on a silent terminal after two seconds.
    void Configure(TServiceOptions& opt) override { opt.Ini["Options"]["TimeoutSec"] = "2"; }

    // Sells a coffee by card to a terminal that takes the sale and then says
    // nothing: the page offers the two ways on.
    void SellToASilentTerminal() {
        Pick(FTill, "Cafea");
        TFakeOutcome silent;
        silent.SendResult = false;
        FPinpad.QueueOutcome(silent);
        Pay(FTill, "12.50", "");
        ASSERT_TRUE(Visible(FTill, "card-unknown")) << FTill.Text("#pay-msg");
        Step(FTill, "card-outcome-unknown");
        EXPECT_NE(FTill.Text("#card-unknown-text").find("Nu se stie daca plata cu cardul de 12.50"),
                  std::string::npos)
            << FTill.Text("#card-unknown-text");
        EXPECT_NE(FTill.Text("#card-unknown-text").find("ecranul terminalului"), std::string::npos);
        EXPECT_EQ(FTill.Text("#card-approved"), "Plata a fost aprobata pe terminal");
        EXPECT_EQ(FTill.Text("#card-not-approved"), "Plata NU a fost aprobata");
        EXPECT_FALSE(Shown(FTill, "pay-go")) << "no press may charge the card again";
        EXPECT_EQ(FTill.Text("#pay-msg").find("refuzata"), std::string::npos);
        EXPECT_EQ(Purchases(), 1);
        EXPECT_EQ(FPrinter.State().SlipCounter, 0);
        EXPECT_TRUE(Receipts().empty());
    }
};

TEST_F(SalesConsoleCardTest,
       ApprovedOnTheTerminalEndsInOneReceiptPaidByCardWithoutASecondPurchase) {
    ASSERT_NO_FATAL_FAILURE(OpenTill(FTill, "CM1", "ana"));
    ASSERT_NO_FATAL_FAILURE(SellToASilentTerminal());

    // The choice outlives a reload of the page: the sale stays locked on it.
    ASSERT_TRUE(FTill.Open(Url("/sale"))) << FTill.Error();
    ASSERT_TRUE(FTill.WaitFor("document.body.dataset.screen === 'till'"));
    ASSERT_TRUE(Visible(FTill, "lock-note"));
    ASSERT_TRUE(FTill.Click("#btn-pay"));
    ASSERT_TRUE(Visible(FTill, "card-unknown"));

    ASSERT_TRUE(FTill.Click("#card-approved"));
    ASSERT_TRUE(SaleDone(FTill)) << FTill.Text("#pay-msg");
    Step(FTill, "card-approved-on-terminal");
    EXPECT_EQ(Purchases(), 1) << "the terminal was not asked again";
    EXPECT_EQ(FPrinter.State().SlipCounter, 1);
    const auto pays = Payments();
    ASSERT_EQ(pays.size(), 1u);
    EXPECT_EQ(pays[0].second, 12.5);
    EXPECT_NE(pays[0].first, "0") << "paid by card, not in cash";

    const json list = Receipts();
    ASSERT_EQ(list.size(), 1u);
    const json d = Detail(list[0]["id"]);
    ASSERT_EQ(d["payments"].size(), 1u) << d.dump();
    EXPECT_EQ(d["payments"][0]["paymentModeName"], "Card");
    ASSERT_EQ(d["cardTransactions"].size(), 1u) << d.dump();
    const json& tx = d["cardTransactions"][0];
    EXPECT_EQ(tx["success"], true);
    EXPECT_EQ(tx["amount"], 1250);
    EXPECT_NE(tx["errorMessage"].get<std::string>().find("confirmat de casier"), std::string::npos)
        << tx.dump();
}

TEST_F(SalesConsoleCardTest, NotApprovedOnTheTerminalLetsTheCashierTakeCash) {
    ASSERT_NO_FATAL_FAILURE(OpenTill(FTill, "CM1", "ana"));
    ASSERT_NO_FATAL_FAILURE(SellToASilentTerminal());

    ASSERT_TRUE(FTill.Click("#card-not-approved"));
    ASSERT_TRUE(Shows(FTill, "#pay-msg", "Incasati din nou cu cardul sau in numerar"));
    EXPECT_FALSE(Shown(FTill, "card-unknown"));
    Step(FTill, "card-not-approved");
    ASSERT_TRUE(FTill.Click("#pay-all-cash"));
    ASSERT_TRUE(FTill.Click("#pay-go"));
    ASSERT_TRUE(SaleDone(FTill)) << FTill.Text("#pay-msg");
    EXPECT_EQ(Purchases(), 1);
    const json list = Receipts();
    ASSERT_EQ(list.size(), 1u);
    const json d = Detail(list[0]["id"]);
    ASSERT_EQ(d["payments"].size(), 1u) << d.dump();
    EXPECT_EQ(d["payments"][0]["paymentModeName"], "Numerar");
    EXPECT_TRUE(d["cardTransactions"].empty()) << d.dump();
}

TEST_F(SalesConsoleCardTest, ADeclinedCardIsToldAsDeclined) {
    ASSERT_NO_FATAL_FAILURE(OpenTill(FTill, "CM1", "ana"));
    Pick(FTill, "Croissant");
    TFakeOutcome declined;
    declined.Approved = false;
    declined.HostCode = 51;
    FPinpad.QueueOutcome(declined);
    Pay(FTill, "12.50", "");
    ASSERT_TRUE(Shows(FTill, "#pay-msg", "Plata cu cardul a fost refuzata: Fonduri insuficiente"))
        << FTill.Text("#pay-msg");
    Step(FTill, "card-declined");
    EXPECT_FALSE(Shown(FTill, "card-unknown"));
    EXPECT_TRUE(Shown(FTill, "pay-go"));
    EXPECT_TRUE(Receipts().empty());
}

// No terminal at the configured port.
class SalesConsoleNoTerminalTest : public SalesConsoleFixture {
protected:
    void Configure(TServiceOptions& opt) override {
        opt.Ini["Datecs"]["Port"] = "/dev/kv-no-pinpad";
    }
};

TEST_F(SalesConsoleNoTerminalTest, AMissingTerminalIsToldAsNotAnswering) {
    ASSERT_NO_FATAL_FAILURE(OpenTill(FTill, "CM1", "ana"));
    Pick(FTill, "Cafea");
    Pay(FTill, "12.50", "");
    ASSERT_TRUE(Shows(FTill, "#pay-msg", "Terminalul de plata nu raspunde"))
        << FTill.Text("#pay-msg");
    Step(FTill, "no-terminal");
    EXPECT_EQ(FTill.Text("#pay-msg").find("refuzata"), std::string::npos) << FTill.Text("#pay-msg");
    EXPECT_FALSE(Shown(FTill, "card-unknown"));

    // The sale is paid in cash instead.
    ASSERT_TRUE(FTill.Click("#pay-all-cash"));
    ASSERT_TRUE(FTill.Click("#pay-go"));
    ASSERT_TRUE(SaleDone(FTill)) << FTill.Text("#pay-msg");
    EXPECT_EQ(Receipts().size(), 1u);
}

}  // namespace
}  // namespace kvtest
