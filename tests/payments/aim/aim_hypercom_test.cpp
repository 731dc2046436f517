// Hypercom T7 (FIP-11): frames and the Authorization Result against golden
// bytes and tables, the line and the adapter against a fake terminal on a
// pseudo-terminal.
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <thread>

#include "fakes/FakeAimHypercom.h"
#include "payments/aim/AimHypercomAdapter.h"
#include "payments/aim/AimHypercomFrames.h"
#include "payments/aim/AimHypercomLink.h"
#include "platform/Timeouts.h"
#include "support/PayHooks.h"

using namespace kv;
using kvtest::TFakeAimHypercom;
using kvtest::THcRun;
using kvtest::TPayHooks;

namespace {

// The field separator, byte 0x1C, which ends the masked PAN in an Authorization Result and can
// also close the card label. It is built with the count and character constructor, so the string
// holds exactly one byte.
const std::string kFs(1, '\x1C');

// Joins one fake terminal, one hook recorder and one connected adapter for a single test. Fake is
// declared before Adapter because the adapter opens the port the fake provides.
struct THcRig {
    TFakeAimHypercom Fake;
    TPayHooks Hooks;
    std::unique_ptr<TAimHypercomAdapter> Adapter;

    THcRig() {
        // Timeout overrides outlive a rig, so those left by an earlier test are dropped first. The
        // new ones must be in place before Connect and the transactions that wait on them.
        ClearTimeoutsForTests();
        // Waits a loaded machine always meets; the tests that wait one out
        // pay for it once.
        SetTimeoutForTests("aim.hypercom.ack", 3000);
        SetTimeoutForTests("aim.hypercom.initiate", 3000);
        SetTimeoutForTests("aim.hypercom.result", 3000);
        TProviderConfig cfg;
        cfg.AimComPort = Fake.Port();
        Adapter = std::make_unique<TAimHypercomAdapter>(cfg);
        Hooks.Attach(*Adapter);
        // ASSERT_TRUE cannot be used in a constructor because it returns from the function, so a
        // failed connect is recorded here and the test body still runs.
        EXPECT_TRUE(Adapter->Connect()) << Adapter->GetLastError();
    }
    ~THcRig() {
        // The adapter is destroyed explicitly while the fake and the hooks still exist, and before
        // the overrides are cleared, so its teardown still runs under the short test timeouts.
        Adapter.reset();
        ClearTimeoutsForTests();
    }
};

// Pins the byte layout: STX, the 18 characters of the message, ETX and one LRC byte make 21. The
// LRC is the XOR of the message and the ETX, without the STX. Here the message XORs to 0x65, and
// 0x65 ^ 0x03 gives the 0x66 expected at the end.
TEST(AimHypercomFrames, GoldenFramesAndFields) {
    const std::string msg = HypercomInitiate("MOL", HypercomAmountField(1234));
    EXPECT_EQ(msg, "MOL10.000000001234");
    EXPECT_EQ(msg.size(), 18u);
    const THcBytes frame = HypercomFrame(msg);
    ASSERT_EQ(frame.size(), 21u);
    EXPECT_EQ(frame.front(), 0x02);
    EXPECT_EQ(frame[19], 0x03);
    EXPECT_EQ(frame.back(), 0x66);
    EXPECT_EQ(HypercomInitiate("VOI", HypercomInvoiceField("1234")), "VOI10.000000001234");
    // An invoice shorter than twelve digits is padded with zeros on the left, and a longer one
    // keeps its last twelve: 15 digits lose the leading 123.
    EXPECT_EQ(HypercomInvoiceField("123456789012345"), "456789012345");
    EXPECT_EQ(HypercomConfirm("MOL"), "MOL13.");
    // The largest amount fills the twelve digit field exactly, so one unit more would need a
    // thirteenth digit.
    EXPECT_EQ(HypercomAmountField(kHcMaxAmount), "999999999999");

    // 9600, 7 data bits, even parity: what a real port is given (a
    // pseudo-terminal keeps 8 bits whatever it is told).
    const TSerialSettings s = HypercomLineSettings();
    EXPECT_EQ(s.BaudRate, 9600u);
    EXPECT_EQ(s.Framing, TSerialFraming::F7E1);
    termios tio{};
    ASSERT_TRUE(MakeLineSettings(tio, s));
    // CSIZE is a mask over several bits, so the size is compared as a whole and not tested as a
    // flag. Parity enabled with PARODD clear means even parity, and CSTOPB clear means one stop
    // bit.
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
    EXPECT_TRUE(tio.c_cflag & PARENB);
    EXPECT_FALSE(tio.c_cflag & PARODD);
    EXPECT_FALSE(tio.c_cflag & CSTOPB);
}

// Runs raw results through the parser and then the mapping to TPayResult. After "MOL12." come a
// two character code and the PAN up to the separator, then fixed widths: expiry 4, invoice 6,
// authorization 6, date 6, time 6, and the label as the rest. In the first case 2712, 000123,
// A1B2C3, 251216, 101530 and VISA fall out in that order.
TEST(AimHypercomFrames, AuthorizationResultsAndTheirOutcome) {
    struct TCase {
        std::string Message;
        std::int32_t Result;
        std::string Reason, Pan, Invoice, Auth, Label;
    };
    // The later rows cover incomplete messages. The code alone settles the outcome: 00 without a
    // separator is still approved but yields no PAN, and a tail too short for the fixed fields
    // leaves invoice, authorization and label empty while the PAN is kept. TO is a code that is
    // not a number and counts as a decline.
    const TCase cases[] = {
        {"MOL12.00476173******0010" + kFs + "2712000123A1B2C3251216101530VISA" + kFs, 0, "",
         "476173******0010", "000123", "A1B2C3", "VISA"},
        {"MOL12.02411111" + kFs + "2712000124XYZ123251216101530MC", 1,
         "Referral / Apel centru autorizare", "411111", "000124", "XYZ123", "MC"},
        {"MOL12.99411111" + kFs + "2712000125XYZ123251216101530", 1, "Refuzat, cod raspuns=99",
         "411111", "000125", "XYZ123", ""},
        {"MOL12.TO", 1, "Anulat de operator / Timeout", "", "", "", ""},
        {"MOL12.00411111111111", 0, "", "", "", "", ""},  // no separator
        {"MOL12.05411111" + kFs + "short", 1, "Tranzactie refuzata (Do Not Honor)", "411111", "",
         "", ""},
    };
    for (const auto& c : cases) {
        const THcAuthResult a = HypercomParseAuthResult(c.Message);
        const TPayResult r = HypercomToPayResult(a, 1234);
        EXPECT_EQ(r.Result, c.Result) << c.Message;
        EXPECT_EQ(r.ErrorCode, c.Result == 0 ? 0 : -6) << c.Message;
        EXPECT_EQ(r.DeclineReason, c.Reason) << c.Message;
        // An approval leaves DeclineCode empty even though the message carried the code 00. A
        // decline passes the terminal's code on unchanged.
        EXPECT_EQ(r.DeclineCode, c.Result == 0 ? "" : a.ResponseCode);
        EXPECT_EQ(r.MaskedPAN, c.Pan) << c.Message;
        EXPECT_EQ(r.RRN, c.Invoice) << c.Message;
        EXPECT_EQ(r.AuthID, c.Auth) << c.Message;
        EXPECT_EQ(r.CardScheme, c.Label) << c.Message;
        EXPECT_EQ(r.Amount, 1234);
    }
    // Expiry, date and time have no checks of their own in the loop above, so they are checked
    // through the reference text that is composed from them.
    const THcAuthResult a = HypercomParseAuthResult(cases[0].Message);
    EXPECT_EQ(HypercomToPayResult(a, 1).ProviderRef,
              "AIM-HC INV=000123 DATE=251216 TIME=101530 EXP=2712");
}

// Drives the link without an adapter. One NAK costs one repeat, so the fake sees two messages and
// the send succeeds. Four NAKs use up all four tries, so it sees four messages and the send fails.
TEST(AimHypercomLink, ResendsOnNakAndGivesUpAfterFourTries) {
    ClearTimeoutsForTests();
    // Set before the link is opened and used, so a try that gets no answer costs 150 ms instead of
    // the normal wait.
    SetTimeoutForTests("aim.hypercom.ack", 150);
    for (int naks : {1, 4}) {
        TFakeAimHypercom fake;
        THcRun run;
        run.NaksBeforeAck = naks;
        fake.QueueRun(run);
        std::string error;
        // The second callback writes into error by reference, so error must be declared before the
        // link and outlive it.
        TAimHypercomLink link([](const std::string&) {}, [&](const std::string& e) { error = e; });
        ASSERT_TRUE(link.Open(fake.Port())) << error;
        const bool ok = link.SendFrameWithAck("MOL10.000000000100");
        EXPECT_EQ(ok, naks < 4);
        ASSERT_TRUE(fake.WaitMessages(naks < 4 ? 2u : 4u));
        // WaitMessages returns once the count is reached, so the exact comparison is what would
        // expose a try too many.
        EXPECT_EQ(fake.Messages().size(), naks < 4 ? 2u : 4u);
        if (!ok) {
            EXPECT_EQ(error, "Frame neconfirmat dupa 4 incercari (ACK/timeout)");
        }
    }
    ClearTimeoutsForTests();
}

// Follows a sale, its void and a settlement over one connection. Each sends its own initiate
// message, and the results are counted across all three.
TEST(AimHypercomAdapter, PurchaseRunsTheWholeExchangeOnTheCallersThread) {
    THcRig rig;
    termios tio{};
    ASSERT_EQ(tcgetattr(rig.Adapter->PortDescriptor(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));

    ASSERT_TRUE(rig.Adapter->Purchase(1234)) << rig.Adapter->GetLastError();
    // Raised before Purchase returned.
    ASSERT_EQ(rig.Hooks.ResultCount(), 1u);
    TPayResult r = rig.Hooks.LastResult();
    EXPECT_EQ(r.Result, kPayApproved);
    EXPECT_EQ(r.Amount, 1234);
    EXPECT_EQ(r.MaskedPAN, "476173******0010");
    EXPECT_EQ(r.RRN, "000101");
    EXPECT_EQ(r.AuthID, "A1B2C3");
    EXPECT_EQ(r.CardScheme, "VISA CREDIT");
    // The confirmation (13) is the last thing sent and Purchase does not wait for the terminal to
    // read it, so the test waits for it before comparing the messages.
    ASSERT_TRUE(rig.Fake.WaitMessages(2));
    EXPECT_EQ(rig.Fake.Messages(), (std::vector<std::string>{"MOL10.000000001234", "MOL13."}));
    EXPECT_EQ(rig.Fake.AcksReceived(), 2);  // the 11 and the 12
    EXPECT_EQ(rig.Hooks.Statuses().at(0), "AIM Hypercom: MOL 000000001234");

    // The last transaction is voided by its invoice number.
    ASSERT_TRUE(rig.Adapter->VoidLastTransaction());
    ASSERT_TRUE(rig.Fake.WaitMessages(4));
    // Index 2 is the void's initiate, after the sale's 10 and 13. It carries the sale's invoice
    // 000101 padded to twelve digits and no amount, yet the result raised for the void reports the
    // sale's 1234.
    EXPECT_EQ(rig.Fake.Messages()[2], "VOI10.000000000101");
    EXPECT_EQ(rig.Hooks.LastResult().Amount, 1234);

    ASSERT_TRUE(rig.Adapter->EndOfDay());
    ASSERT_TRUE(rig.Fake.WaitMessages(5));
    EXPECT_EQ(rig.Fake.Messages()[4], "STL10.000000000000");
    EXPECT_EQ(rig.Hooks.ResultCount(), 3u);
    EXPECT_EQ(rig.Hooks.LastResult().Amount, 0);
    // After the settlement there is no invoice left to void, so the call fails on the host side
    // with its own message.
    EXPECT_FALSE(rig.Adapter->VoidLastTransaction());
    EXPECT_EQ(rig.Adapter->GetLastError(),
              "Nu exista o tranzactie anterioara cu invoice number cunoscut");
    EXPECT_EQ(rig.Fake.BadFrames(), 0);
}

// Ends the exchange at different points. A run that breaks off before a valid result must raise no
// result, since the outcome of the payment is unknown, and must leave the port connected. The
// single NAK row is the control that succeeds.
TEST(AimHypercomAdapter, FailuresBeforeTheResultRaiseNothing) {
    struct TCase {
        const char* Name;
        THcRun Run;
        std::string Error;
    };
    THcRun nak1, nak4, silent, no11, no12, big, badLrc4;
    nak1.NaksBeforeAck = 1;
    nak4.NaksBeforeAck = 4;
    silent.Answer = false;
    no11.Send11 = false;
    no12.Send12 = false;
    big.Oversized = true;
    badLrc4.BadLrc12 = 4;
    const std::string unconfirmed =
        "Initiate Transaction (10) nu a fost confirmat de terminal - offline?";
    const TCase cases[] = {
        {"NAK then ACK", nak1, ""},
        {"four NAKs", nak4, unconfirmed},
        {"silence at the initiate", silent, unconfirmed},
        {"silence after the ACK", no11,
         "Nu am primit Initiate Response (11) in 30s - terminal offline"},
        {"silence after the 11", no12,
         "Nu am primit Authorization Result (12) - posibil terminal offline dupa procesare (bon "
         "tiparit dar notificare nereusita catre ECR)"},
        {"129-byte message", big, "Frame primit depaseste 128 bytes (limita din spec) - corupt"},
        {"four damaged results", badLrc4, "LRC invalid la receptie"},
    };
    for (const auto& c : cases) {
        THcRig rig;
        rig.Fake.QueueRun(c.Run);
        const bool ok = rig.Adapter->Purchase(500);
        EXPECT_EQ(ok, c.Error.empty()) << c.Name << ": " << rig.Adapter->GetLastError();
        EXPECT_EQ(rig.Hooks.ResultCount(), c.Error.empty() ? 1u : 0u) << c.Name;
        if (!c.Error.empty()) {
            // rfind with position 0 tests for a prefix, so the adapter may add details after the
            // expected text.
            EXPECT_EQ(rig.Adapter->GetLastError().rfind(c.Error, 0), 0u)
                << c.Name << ": " << rig.Adapter->GetLastError();
        }
        EXPECT_TRUE(rig.Adapter->IsConnected()) << c.Name;
    }
}

// Two results with a bad LRC are answered with NAK and the third copy is good. The ACK count of 2
// covers the 11 and that good 12, and the hooks see one result, not three.
TEST(AimHypercomAdapter, ADamagedResultIsRepeatedAndCountedOnce) {
    THcRig rig;
    THcRun run;
    run.BadLrc12 = 2;
    rig.Fake.QueueRun(run);
    ASSERT_TRUE(rig.Adapter->Purchase(800)) << rig.Adapter->GetLastError();
    EXPECT_EQ(rig.Hooks.ResultCount(), 1u);
    EXPECT_EQ(rig.Hooks.LastResult().Result, kPayApproved);
    EXPECT_EQ(rig.Fake.NaksReceived(), 2);
    EXPECT_EQ(rig.Fake.AcksReceived(), 2);
    EXPECT_TRUE(rig.Hooks.Logged("LRC invalid la receptie"));
}

// The late message approves with invoice 777777 while the second sale is declined with 000222, so
// taking the wrong one would show in both the outcome and the RRN.
TEST(AimHypercomAdapter, AResultLeftFromAnAbandonedRunIsNotTheNextOnesAnswer) {
    THcRig rig;
    THcRun silentAfter11;
    silentAfter11.Send12 = false;
    rig.Fake.QueueRun(silentAfter11);
    EXPECT_FALSE(rig.Adapter->Purchase(100));
    // The terminal's approval of the abandoned run arrives late.
    const std::string late = TFakeAimHypercom::AuthResult("MOL", "00", "777777");
    rig.Fake.SendFrame(late);
    // Makes sure the late frame already lies unread on the line when the next Purchase starts.
    // Otherwise it could arrive after that sale's initiate and the test would cover another
    // situation.
    rig.Fake.Device().WaitUnread(TFakeAimHypercom::Frame(late).size());

    THcRun declined;
    declined.Code = "51";
    declined.Invoice = "000222";
    rig.Fake.QueueRun(declined);
    // Purchase returns false for a decline as well, but unlike the abandoned run it raises a
    // result. The count tells the two apart.
    EXPECT_FALSE(rig.Adapter->Purchase(200));
    ASSERT_EQ(rig.Hooks.ResultCount(), 1u);
    TPayResult r = rig.Hooks.LastResult();
    EXPECT_EQ(r.Result, kPayDeclined);
    EXPECT_EQ(r.DeclineReason, "Fonduri insuficiente");
    EXPECT_EQ(r.RRN, "000222");
    EXPECT_EQ(rig.Adapter->GetLastError(), "Fonduri insuficiente");
}

// These checks happen before anything reaches the line. The tip case has two valid parts whose
// sum, 1000000000000, no longer fits, so the range applies to the total.
TEST(AimHypercomAdapter, AmountsAndReferencesOutsideTheFieldsAreRefused) {
    THcRig rig;
    const std::string range = "Suma in afara domeniului acceptat de terminal";
    EXPECT_FALSE(rig.Adapter->Purchase(-5));
    EXPECT_EQ(rig.Adapter->GetLastError(), range);
    EXPECT_FALSE(rig.Adapter->Purchase(kHcMaxAmount + 1));
    EXPECT_EQ(rig.Adapter->GetLastError(), range);
    EXPECT_FALSE(rig.Adapter->PurchaseWithTip(kHcMaxAmount, 1));
    EXPECT_EQ(rig.Adapter->GetLastError(), range);
    EXPECT_FALSE(rig.Adapter->VoidPurchase(100, "", ""));
    EXPECT_EQ(rig.Adapter->GetLastError(),
              "Invoice number-ul tranzactiei originale lipseste - necesar pentru VOID");
    EXPECT_FALSE(rig.Adapter->Authorization(100));
    EXPECT_TRUE(rig.Fake.Messages().empty());
    EXPECT_EQ(rig.Hooks.ResultCount(), 0u);

    // Cashback is charged with the goods. The line keeps its order, so a
    // refused request sent late would be the terminal's first message.
    ASSERT_TRUE(rig.Adapter->PurchaseWithCashback(1000, 2000));
    EXPECT_EQ(rig.Fake.Messages().at(0), "MOL10.000000003000");
    EXPECT_EQ(rig.Hooks.ResultCount(), 1u);
}

// A closed line must end the wait for the result at once, mark the adapter as unconnected and
// raise no result.
TEST(AimHypercomAdapter, AHungUpLineLeavesTheAdapterUnconnected) {
    THcRig rig;
    THcRun no12;
    no12.Send12 = false;
    rig.Fake.QueueRun(no12);
    // The wait is ten minutes here, so returning at all within a few shows it
    // was not waited out: no bound races the machine.
    SetTimeoutForTests("aim.hypercom.result", 600000);
    // Purchase blocks the test's thread, so the line is cut from a second one. The first ACK from
    // the host answers the 11, which places the cut inside the wait for the 12.
    std::thread hang([&] {
        rig.Fake.WaitAcks(1);
        rig.Fake.Device().Disconnect();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(rig.Adapter->Purchase(100));
    hang.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(5));
    EXPECT_FALSE(rig.Adapter->IsConnected());
    EXPECT_EQ(rig.Hooks.ResultCount(), 0u);
    TTerminalInfo info;
    // The model name is filled in even though the call reports failure on a dead connection.
    EXPECT_FALSE(rig.Adapter->GetTerminalInfo(info));
    EXPECT_EQ(info.ModelName, "Hypercom T7 (FIP-11 ECR Interface)");
}

}  // namespace
