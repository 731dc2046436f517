/*
 * Drives the Tremol fiscal printer driver against fake printers and checks the frames that reach
 * the line, the result handed to the caller and the lines logged. Most tests build a rig, which
 * owns a fake printer and a driver; a call on the driver travels over a pseudo-terminal or TCP to
 * the fake, which judges the frame, journals it and answers. Tests shape those answers beforehand
 * by changing the fake's state or adding faults, and read state and journal back afterwards. The
 * login tests skip the driver and script single bytes for the link. Shortened timeouts are shared
 * by the whole process, so they are set before any link opens and cleared at the end.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>

#include "fakes/FakeTremolPrinter.h"
#include "fiscal/FiscalDeviceFactory.h"
#include "fiscal/FiscalTypes.h"
#include "fiscal/tremol/TremolFiscalDevice.h"
#include "platform/Timeouts.h"
#include "support/FakeDevice.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace kv;
using kvtest::TFakeTremolPrinter;
using kvtest::TTremolFault;
using kvtest::TTremolFaultKind;
using TTransport = TFakeTremolPrinter::TTransport;

std::string ReadFile(const fs::path& p) {
    return kvtest::ReadText(p.string());
}

// One fake printer with one driver that logs into Logs. The driver is not connected by the
// constructor, so a test can first change the fake's state or add faults that the connection
// itself has to meet.
struct TRig {
    // The comma expression runs Shorten() before the fake printer is built, and Printer is the
    // first member, so nothing in the rig starts with the normal timeouts. Calling Shorten() in
    // the constructor's body would be too late for the printer.
    explicit TRig(TTransport t = TTransport::Pty) : Printer((Shorten(), t)) {
        Dev = std::make_unique<TTremolFiscalDevice>([this](const std::string& l) {
            std::lock_guard lock(Mutex);
            Logs.push_back(l);
        });
    }
    // The clearing names no rig: when one rig ends while another is still alive, the survivor
    // loses the short timeouts too. Finish the timing-dependent work on the outer rig before an
    // inner one goes out of scope.
    ~TRig() { ClearTimeoutsForTests(); }
    // Static, because the tests that talk to a bare link have no rig and call it themselves; those
    // must also clear the timeouts themselves.
    static void Shorten() {
        SetTimeoutForTests("fiscal.tremol.answer", 500);
        SetTimeoutForTests("fiscal.tremol.busy", 3000);
        SetTimeoutForTests("fiscal.tremol.busy.poll", 10);
        SetTimeoutForTests("fiscal.tremol.connect", 1000);
        SetTimeoutForTests("fiscal.tremol.connect.retry", 5);
        SetTimeoutForTests("fiscal.tremol.status.retry.serial", 5);
        SetTimeoutForTests("fiscal.tremol.status.retry.net", 5);
    }
    bool Connect() { return Dev->Connect(Printer.ConnectionParams()); }
    // True when the text occurs anywhere within a single logged line, so tests can give just the
    // stable part of a message. Text that runs over two log calls is not found.
    bool Logged(const std::string& text) const {
        std::lock_guard lock(Mutex);
        for (const auto& l : Logs)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::string AllLogs() const {
        std::lock_guard lock(Mutex);
        std::string s;
        for (const auto& l : Logs) s += l + "\n";
        return s;
    }
    // Counts how often a command code stands in the journal since it was last cleared; each
    // comparison adds 1 or 0.
    int Count(int cmd) const {
        int n = 0;
        for (int c : Printer.JournalCommands()) n += c == cmd;
        return n;
    }

    // The order of these members matters. They are destroyed from the last to the first, so the
    // driver goes before the mutex and the log lines its callback uses, and before the printer it
    // is connected to.
    TFakeTremolPrinter Printer;
    mutable std::mutex Mutex;
    std::vector<std::string> Logs;
    std::unique_ptr<TTremolFiscalDevice> Dev;
};

using TCall = std::function<bool(IFiscalDevice&)>;
using TFrames = std::vector<std::pair<int, std::string>>;

// "2026-12-16 10:20:30" as a local time.
TTimePoint At(const char* text) {
    // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT. A text
    // that does not parse marks the test as failed, but the caller still runs on with t.
    TTimePoint t;
    EXPECT_TRUE(ParseDateTime(text, t)) << text;
    return t;
}

// Each call through the driver interface, the data it puts on the wire and
// the fake printer's verdict: it judges every frame by the published syntax
// and refuses what a printer would refuse.
TEST(TremolDevice, EachCallSendsWhatThePrinterTakes) {
    // `open` is the receipt state forced on the fake before the call, and `frames` is the full
    // list of command codes and data expected in the journal, in order. An empty list means that
    // the driver has to settle the call by itself.
    struct Case {
        const char* name;
        bool open;
        TCall call;
        TFrames frames;
    };
    // Builds a sale of unit "buc" and group 3, neither of which shows in the frames. A negative
    // quantity moves its sign to the price, so 5 times -2 goes out as -5.00*2.000. A percentage
    // follows a comma and an amount a colon: -10 percent gives ",-10.00" and 1.5 lei gives
    // ":1.50".
    auto sell = [](const char* name, TFiscalVATClass v, double price, double qty, double disc,
                   bool pct) {
        return [=](IFiscalDevice& d) {
            return d.SellPLU(name, v, price, qty, "buc", 3, disc, pct, true).Success;
        };
    };
    // Pays exactly the 10 that the loop sets as the receipt's total. `change` starts at -1, so the
    // driver must really write the 0. The raw code wins when it is usable: 7 goes out as 7, while
    // 10 and -1 give way to the code of the payment type, 1 for the card and 5 for the voucher.
    auto pay = [](TFiscalPaymentType t, int raw) {
        return [=](IFiscalDevice& d) {
            double change = -1;
            const bool ok = d.Payment(t, 10, change, raw).Success;
            return ok && change == 0;
        };
    };
    // Names are padded to 36 characters: "Apa" is 3 + 33, "Taxa" 4 + 32, "Cafea" 5 + 31. The
    // padding counts bytes after the conversion to the printer's code page: "Pâine;albă" takes 12
    // bytes in UTF-8 but 10 on the wire, hence 26 blanks. Its semicolon becomes a comma, since the
    // semicolon separates the fields of a frame.
    const std::string b33(33, ' '), b32(32, ' '), b31(31, ' ');
    const Case cases[] = {
        {"exempt",
         true,
         sell("Apa", fvcExempt, 5, 1, 0, false),
         {{0x31, "Apa" + b33 + ";E;5.00*1.000"}}},
        {"E", true, sell("Apa", fvcE, 5, 1, 0, false), {{0x31, "Apa" + b33 + ";E;5.00*1.000"}}},
        {"other taxes",
         true,
         sell("Taxa", fvcAlteTaxe, 1, 1, 0, false),
         {{0x31, "Taxa" + b32 + ";F;1.00*1.000"}}},
        {"correction",
         true,
         sell("Suc", fvcB, 5, -2, 0, false),
         {{0x31, "Suc" + b33 + ";B;-5.00*2.000"}}},
        {"line percent",
         true,
         sell("Cafea", fvcA, 10, 1, -10, true),
         {{0x31, "Cafea" + b31 + ";A;10.00*1.000,-10.00"}}},
        {"line amount",
         true,
         sell("Cafea", fvcA, 10, 1, 1.5, false),
         {{0x31, "Cafea" + b31 + ";A;10.00*1.000:1.50"}}},
        {"code page and separator",
         true,
         sell("P\xC3\xA2ine;alb\xC4\x83", fvcB, 2, 1, 0, false),
         {{0x31, "P\xE2ine,alb\xE3" + std::string(26, ' ') + ";B;2.00*1.000"}}},
        {"raw code 7", true, pay(fptCard, 7), {{0x33, "0;0"}, {0x35, "7;10.00"}}},
        {"raw code 10", true, pay(fptCard, 10), {{0x33, "0;0"}, {0x35, "1;10.00"}}},
        {"raw code -1", true, pay(fptVoucher, -1), {{0x33, "0;0"}, {0x35, "5;10.00"}}},
        {"subtotal 0",
         true,
         [](IFiscalDevice& d) { return d.ApplySubtotalDiscount(0, true).Success; },
         {}},
        {"subtotal percent",
         true,
         [](IFiscalDevice& d) { return d.ApplySubtotalDiscount(5, true).Success; },
         {{0x3E, "1;0,5.00"}}},
        {"subtotal amount",
         true,
         [](IFiscalDevice& d) { return d.ApplySubtotalDiscount(-2, false).Success; },
         {{0x3E, "1;0:-2.00"}}},
        {"payment slot 0",
         false,
         [](IFiscalDevice& d) {
             // The refusal comes from the driver itself: the expected frame list is empty, and the
             // loop then also demands that no ping was sent. The -1 stands in RemainingChanges
             // although the call failed.
             auto r = d.SetPaymentName(0, "X");
             return !r.Success && r.RemainingChanges == -1 &&
                    r.ErrorMsg ==
                        "La Tremol sunt editabile doar sloturile 1-8 (0=Cash si "
                        "9=valuta nu sunt editabile).";
         },
         {}},
        {"payment slot 9",
         false,
         [](IFiscalDevice& d) { return !d.SetPaymentName(9, "X").Success; },
         {}},
        {"payment slot 3",
         false,
         [](IFiscalDevice& d) { return d.SetPaymentName(3, "Bon valoric").Success; },
         {{0x44, "3;Bon valoric"}}},
        {"open",
         false,
         [](IFiscalDevice& d) { return d.OpenFiscalReceipt(1, "0000", 7, "").Success; },
         {{0x30, "1;0000;0"}}},
        {"open with buyer",
         false,
         [](IFiscalDevice& d) { return d.OpenFiscalReceipt(2, "0000", 7, "RO123").Success; },
         {{0x3C, "2;0000;1;RO123"}}},
        {"report Z",
         false,
         [](IFiscalDevice& d) { return d.PrintReport(frZ).Success; },
         {{0x7C, "Z"}}},
        {"report X",
         false,
         [](IFiscalDevice& d) { return d.PrintReport(frX).Success; },
         {{0x7C, "X"}}},
        {"force close",
         true,
         [](IFiscalDevice& d) { return d.ForceCloseWithExactPayment(fptCard).Success; },
         {{0x33, "0;0"}, {0x35, "1;\""}, {0x38, ""}, {0x71, ""}}},
        {"cash out",
         false,
         [](IFiscalDevice& d) { return d.CashInOut(1, "0000", -20, "Ridicare").Success; },
         {{0x3B, "1;0000;0;-20.00;Ridicare"}}},
        {"VAT rates",
         false,
         [](IFiscalDevice& d) {
             // The frame carries the four rates A to D, each with two digits before the point, so
             // 5 becomes 05.00. RateE is set to the odd value 99 to show that it does not reach
             // the wire.
             TFiscalVATRates r;
             r.RateA = 21;
             r.RateB = 11;
             r.RateC = 5;
             r.RateD = 0;
             r.RateE = 99;
             auto res = d.SetVATRates(r);
             return res.Success && res.RemainingChanges == -1;
         },
         {{0x42, "9999;21.00;11.00;05.00;00.00"}}},
        // The registration of a fiscalised printer is confirmed by 41h, never
        // by 43h, which moves the decimal point in fiscal memory.
        {"registration",
         false,
         [](IFiscalDevice& d) { return d.SetFiscalRegistration("RO9", "5001", false).Success; },
         {{0x20, ""}, {0x41, "9999;RO9;5001;0"}, {0x41, "9999;2"}}},
        {"clock",
         false,
         [](IFiscalDevice& d) { return d.SetDateTime(At("2026-12-16 10:20:30")).Success; },
         {{0x48, "16-12-26 10:20:30"}}},
        {"periodic report",
         false,
         [](IFiscalDevice& d) {
             // Only the dates go out, as day, month and two-digit year: 5 January 2026 becomes
             // 050126. The time of day is dropped.
             return d.PrintPeriodicSummary(At("2026-01-05 12:00:00"), At("2026-01-09 12:00:00"))
                 .Success;
         },
         {{0x7B, "050126;090126"}}},
        {"non-fiscal report",
         false,
         [](IFiscalDevice& d) { return d.PrintNonFiscalReport(1, "0000", "", {"x"}).Success; },
         {{0x2E, "1;0000;0;0"}, {0x37, "x"}, {0x2F, ""}}},
    };
    // One connection serves all cases, so each case has to set up the receipt state it needs; what
    // an earlier case left in the fake's other fields stays there.
    TRig rig;
    ASSERT_TRUE(rig.Connect()) << rig.AllLogs();
    for (const auto& c : cases) {
        // Gives each case an empty current receipt with a total of 10. The journal is cleared
        // after this and before the call, so that it holds the frames of this one call only.
        rig.Printer.Update([&](auto& s) {
            s.ReceiptOpen = c.open;
            s.Current = {};
            s.Current.Total = 10;
        });
        rig.Printer.ClearJournal();
        EXPECT_TRUE(c.call(*rig.Dev)) << c.name << "\n" << rig.AllLogs();
        TFrames got;
        for (const auto& j : rig.Printer.Journal()) {
            got.emplace_back(j.Cmd, j.Data);
            EXPECT_FALSE(j.Refused) << c.name << ": " << j.Data;
        }
        EXPECT_EQ(got, c.frames) << c.name;
        // An empty journal alone would not show a ping, which is counted apart from the frames.
        // Zero pings proves that the driver decided without touching the line.
        if (c.frames.empty()) {
            EXPECT_EQ(rig.Printer.Pings(), 0) << c.name;
        }
    }
    // These two checks look back at the registration case in the table; removing that case would
    // make the first one fail.
    EXPECT_TRUE(rig.Printer.State().Confirmed);
    EXPECT_EQ(rig.Printer.State().DecimalPointChanges, 0);
}

// Puts one fault on the sale command 31h per case and compares three accounts of it: the driver's
// result, its Refused flag and the sales the fake really holds. "Silence" and "answer lost" show
// why Refused exists: both end in the same [101], but the fake holds 0 sales after the first and 1
// after the second, so the driver may not claim a refusal in either.
TEST(TremolDevice, LinkFaultsRecoverOrFailAsErrors) {
    struct Case {
        const char* name;
        TTremolFault fault;
        bool ok;
        std::string error;  // part of ErrorMsg
        int sales;          // sales the fake holds afterwards
        // The failure says the printer provably did not sell: it refused
        // the frame or the command. Where the frame went out and no refusal
        // came, the sale may have run (whether it did is the printer's
        // account to tell).
        bool refused;
    };
    const Case cases[] = {
        {"NAK once", {TTremolFaultKind::Nak, 0x31}, true, "", 1, false},
        {"NAK three times", {TTremolFaultKind::Nak, 0x31, 0, 3}, false, "NAK", 0, true},
        {"RETRY for a while", {TTremolFaultKind::Retry, 0x31, 0, 1, 700}, true, "", 1, false},
        {"silence", {TTremolFaultKind::Silence, 0x31}, false, "[101]", 0, false},
        {"answer lost", {TTremolFaultKind::Lost, 0x31}, false, "[101]", 1, false},
        {"bad checksum", {TTremolFaultKind::BadChecksum, 0x31}, false, "[102]", 1, false},
        {"error answer",
         {TTremolFaultKind::Error, 0x31, 0, 1, 0, false, 0x3B, 0x32},
         false,
         "Blocare 24 de ore - lipseste raportul Z; Comanda nepermisa (STE1=3B, STE2=32) [103]",
         0,
         true},
    };
    TRig rig;
    ASSERT_TRUE(rig.Connect()) << rig.AllLogs();
    for (const auto& c : cases) {
        // A fresh open receipt per case, so that the number of sales counted below starts from 0
        // and belongs to this case alone.
        rig.Printer.Update([](auto& s) {
            s.ReceiptOpen = true;
            s.Current = {};
        });
        rig.Printer.AddFault(c.fault);
        auto r = rig.Dev->SellPLU("Paine", fvcB, 3, 1, "", 0, 0, false, true);
        EXPECT_EQ(r.Success, c.ok) << c.name << " " << r.ErrorMsg;
        // Searching for an empty text finds it at position 0, so for the cases that expect success
        // this accepts whatever ErrorMsg holds.
        EXPECT_NE(r.ErrorMsg.find(c.error), std::string::npos) << c.name << ": " << r.ErrorMsg;
        EXPECT_EQ(r.Refused, c.refused) << c.name;
        EXPECT_EQ(rig.Printer.State().Current.Sales.size(), static_cast<std::size_t>(c.sales))
            << c.name;
        // Removes what is left of the fault, so that neither the status read below nor the next
        // case can run into it.
        rig.Printer.ClearFaults();
        // The link is usable again for the next command.
        TFiscalStatus st;
        EXPECT_TRUE(rig.Dev->ReadStatus(st)) << c.name;
        EXPECT_TRUE(st.FiscalReceiptOpen) << c.name;
    }
    // A busy device is pinged until it is ready.
    rig.Printer.ClearJournal();
    // The busy time starts here, just before the clock is read into t0. The measured wait can
    // therefore be a little under 150 ms, which is why the check asks for 140.
    rig.Printer.BusyFor(150);
    const auto t0 = std::chrono::steady_clock::now();
    TFiscalStatus st;
    EXPECT_TRUE(rig.Dev->ReadStatus(st));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(140));
    // At least the busy answer and the ready one; how many more depends on
    // how the machine schedules the pings within the busy time.
    EXPECT_GE(rig.Printer.Pings(), 2);
}

// No paper, an overheated head or a missing display is the printer's state,
// told by its ping: the printer stays connected and reports it, a receipt's
// next step is refused with the printer's sentence without reaching the
// printer, and the same step goes through once the operator has seen to it.
TEST(TremolDevice, PrinterStatesAreReportedNotALostLine) {
    // `set` switches the state on and off in the fake, and `flag` points to the member of
    // TFiscalStatus that has to follow it, so one loop body serves all the states.
    struct Case {
        const char* name;
        std::function<void(kvtest::TFakeTremolState&, bool)> set;
        bool TFiscalStatus::*flag;
        std::string sentence;
    };
    const Case cases[] = {
        {"no paper", [](auto& s, bool on) { s.PaperOut = on; }, &TFiscalStatus::PaperOut,
         "Lipsa hartie (stare 42) [103]"},
        {"overheated", [](auto& s, bool on) { s.Overheated = on; }, &TFiscalStatus::PrinterFailure,
         "Cap de imprimare supraincalzit (stare 44) [103]"},
        {"no display", [](auto& s, bool on) { s.NoDisplay = on; }, &TFiscalStatus::NoClientDisplay,
         "Lipsa display extern (stare 48) [103]"},
    };
    for (const auto& c : cases) {
        // A rig per case, because the body destroys the rig's driver and goes on with a second
        // one.
        TRig rig;
        ASSERT_TRUE(rig.Connect()) << c.name << rig.AllLogs();
        ASSERT_TRUE(rig.Dev->OpenFiscalReceipt(1, "0000", 1, "").Success) << c.name;
        ASSERT_TRUE(rig.Dev->SellPLU("Paine", fvcB, 3, 1, "", 0, 0, false, true).Success);
        // The state appears only after the first sale has gone through, so the refusal is met in
        // the middle of a receipt, where the sales already made must survive.
        rig.Printer.Update([&](auto& s) { c.set(s, true); });
        rig.Printer.ClearJournal();

        auto r = rig.Dev->SellPLU("Lapte", fvcA, 5, 1, "", 0, 0, false, true);
        EXPECT_FALSE(r.Success) << c.name;
        EXPECT_TRUE(r.Refused) << c.name;  // never sent
        EXPECT_EQ(r.ErrorMsg, c.sentence) << c.name;
        EXPECT_TRUE(rig.Printer.Journal().empty()) << c.name;  // nothing reached it

        // A new connection (the next job's) finds the printer and its state.
        rig.Dev.reset();
        // Logs into the same list as the rig's driver. It is declared after the rig and so
        // destroyed before it, which keeps the mutex and the list alive for as long as the
        // callback can run.
        TTremolFiscalDevice again([&](const std::string& l) {
            std::lock_guard lock(rig.Mutex);
            rig.Logs.push_back(l);
        });
        ASSERT_TRUE(again.Connect(rig.Printer.ConnectionParams())) << c.name << rig.AllLogs();
        TFiscalStatus st;
        ASSERT_TRUE(again.ReadStatus(st)) << c.name;
        EXPECT_TRUE(st.*c.flag) << c.name;
        EXPECT_TRUE(st.FiscalReceiptOpen) << c.name;

        rig.Printer.Update([&](auto& s) { c.set(s, false); });
        ASSERT_TRUE(again.SellPLU("Lapte", fvcA, 5, 1, "", 0, 0, false, true).Success) << c.name;
        ASSERT_TRUE(again.ReadStatus(st));
        EXPECT_FALSE(st.*c.flag) << c.name;
        // Two sales are "Paine" from before the state and the repeated "Lapte". Had the refused
        // attempt been sold as well, there would be three.
        const auto sales = rig.Printer.State().Current.Sales;
        ASSERT_EQ(sales.size(), 2u) << c.name;
        EXPECT_EQ(sales[1].Name, "Lapte");
    }
}

// What opening a network link to `port` ends with: "" or the error.
std::string OpenTcpError(std::uint16_t port) {
    TTremolLink link;
    try {
        link.OpenTcp("127.0.0.1", port, "1234");
    } catch (const TTremolError& e) {
        // Only the link's own error type becomes text. Another kind of exception leaves the helper
        // and fails the test, so it cannot be mistaken for an expected message.
        return e.GetMessage();
    }
    return {};
}

// A network session opens with the password as raw bytes and LF; the
// printer's answers to the pings around it decide.
TEST(TremolDevice, NetworkLoginAnswersOfThePrinter) {
    // Each case scripts one login as a chain of bytes. A second answer of 42h still opens the
    // link: a printer without paper is a state to report, not a failed login. The same 50h asks
    // for the password when it comes first and means that it was not accepted when it comes after
    // it.
    struct Case {
        const char* name;
        kvtest::TBytes first;   // the answer to the first ping
        bool password;          // the password goes next
        kvtest::TBytes second;  // the answer to the ping after it
        std::string error;      // empty: the link opens
    };
    const Case cases[] = {
        {"logged in", {0x50}, true, {0x40}, ""},
        {"logged in, no paper", {0x50}, true, {0x42}, ""},
        {"wrong password",
         {0x50},
         true,
         {0x70},
         "Parola conexiunii de retea este gresita (stare 70) [103]"},
        {"password not taken",
         {0x50},
         true,
         {0x50},
         "Casa de marcat asteapta parola conexiunii de retea (stare 50) [103]"},
        {"another client",
         {0x60},
         false,
         {},
         "Casa de marcat este ocupata de alta conexiune de retea (stare 60) [103]"},
        {"no password asked", {0x40}, false, {0x40}, ""},
    };
    // There is no rig here, so the short timeouts are set by hand before the first link and
    // cleared by hand at the end.
    TRig::Shorten();
    for (const auto& c : cases) {
        kvtest::TFakeTcpDevice peer;
        peer.Expect(kvtest::Bytes({0x09}), c.first);
        // The password is expected with its line feed and gets no answer of its own; the verdict
        // is read from the next ping.
        if (c.password) peer.Expect(kvtest::BytesOf("1234\n"), kvtest::TBytes{});
        // An empty second answer means that the link has to give up before pinging again, as with
        // 60h. "No password asked" does have one, so there the link pings twice and sends nothing
        // in between.
        if (!c.second.empty()) peer.Expect(kvtest::Bytes({0x09}), c.second);
        const std::string error = OpenTcpError(peer.Port());
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_TRUE(peer.WaitExpectationsMet()) << c.name;
        // Catches bytes the script did not foresee, such as a password sent to a printer that
        // answered 60h or 40h.
        EXPECT_TRUE(peer.Unmatched().empty()) << c.name << ": " << kvtest::HexOf(peer.Unmatched());
    }
    ClearTimeoutsForTests();
}

// A printer that stays busy past the busy limit: with a state to see to,
// the state is what the link says.
TEST(TremolDevice, BusyPastItsLimitSaysWhy) {
    // The answers are the states 42h, 44h and 40h with the lowest bit set, which the link takes as
    // busy: 42h lets a login finish, whereas 43h keeps it waiting until the limit. Plain 41h has
    // no state to name, so the message gives the limit and ends in [101] instead of [103].
    struct Case {
        int answer;
        std::string error;
    };
    const Case cases[] = {
        {0x43, "Lipsa hartie (stare 43) [103]"},
        {0x45, "Cap de imprimare supraincalzit (stare 45) [103]"},
        {0x41, "Casa de marcat ocupata peste 100 ms [101]"},
    };
    TRig::Shorten();
    // Must follow Shorten(), which sets the same timeout to 3000. The value is part of the message
    // expected for 41h, so both have to be changed together.
    SetTimeoutForTests("fiscal.tremol.busy", 100);
    for (const auto& c : cases) {
        kvtest::TFakeTcpDevice peer;
        // A standing answer rather than a list of expected steps, because the number of pings that
        // fit into the busy limit is not fixed.
        peer.On(kvtest::Bytes({0x09}), kvtest::Bytes({c.answer}));
        const std::string error = OpenTcpError(peer.Port());
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(peer.Unmatched().empty()) << kvtest::HexOf(peer.Unmatched());
    }
    ClearTimeoutsForTests();
}

// The login and its failures again, this time through the driver, where a refusal is retried,
// logged with the printer's sentence and finally turned into a failed Connect.
TEST(TremolDevice, NetworkSessionThroughTheDriver) {
    TRig rig(TTransport::Tcp);
    ASSERT_TRUE(rig.Connect()) << rig.AllLogs();
    EXPECT_EQ(rig.Printer.Logins(), (std::vector<std::string>{"1234"}));
    // The first ping (answered 50h) comes before the password, which is no frame.
    EXPECT_EQ(rig.Printer.ReceivedBytes().substr(0, 7), std::string("\x09"
                                                                    "1234\n\x09",
                                                                    7));
    TFiscalStatus st;
    EXPECT_TRUE(rig.Dev->ReadStatus(st));

    struct Case {
        const char* name;
        std::function<void(kvtest::TFakeTremolState&)> change;
        std::string password;
        std::string text;
    };
    const Case cases[] = {
        {"wrong password", [](auto&) {}, "0000",
         "Parola conexiunii de retea este gresita (stare 70) [103]"},
        {"another client", [](auto& s) { s.OtherClient = true; }, "1234",
         "Casa de marcat este ocupata de alta conexiune de retea (stare 60) [103]"},
    };
    for (const auto& c : cases) {
        // Each case gets its own printer beside the outer rig. When it ends, its destructor clears
        // the short timeouts for everyone, so the checks on the outer rig stand before this loop.
        TRig other(TTransport::Tcp);
        other.Printer.Update(c.change);
        auto p = other.Printer.ConnectionParams();
        p.Password = c.password;
        EXPECT_FALSE(other.Dev->Connect(p)) << c.name;
        // Refused, not unreachable.
        EXPECT_TRUE(
            other.Logged("[AMEF] Incercarea 1/2 de setare conexiune esuata (" + c.text + ")"))
            << c.name << "\n"
            << other.AllLogs();
        EXPECT_TRUE(other.Logged("[AMEF] Setare conexiune esuata dupa 2 incercari: " + c.text))
            << c.name;
        // The journal holds frames, and the password is not one. An empty journal shows that no
        // command was tried after the login was refused.
        EXPECT_TRUE(other.Printer.Journal().empty()) << c.name;
    }
}

// The close command 38h is carried out, but the line drops before its answer arrives. The driver
// has to report the failure with [101] even though the fake already holds receipt number 1; what
// really happened is then read over a new session.
TEST(TremolDevice, DroppedNetworkLineFailsTheCloseThatRanOnTheDevice) {
    TRig rig(TTransport::Tcp);
    ASSERT_TRUE(rig.Connect()) << rig.AllLogs();
    ASSERT_TRUE(rig.Dev->OpenFiscalReceipt(1, "0000", 1, "").Success);
    ASSERT_TRUE(rig.Dev->SellPLU("Paine", fvcB, 3, 1, "", 0, 0, false, true).Success);
    double change = 0;
    ASSERT_TRUE(rig.Dev->Payment(fptCash, 3, change, -1).Success);
    rig.Printer.AddFault({TTremolFaultKind::Drop, 0x38, 0, 1, 0, true});
    auto r = rig.Dev->CloseFiscalReceipt();
    EXPECT_FALSE(r.Success);
    EXPECT_NE(r.ErrorMsg.find("[101]"), std::string::npos) << r.ErrorMsg;
    ASSERT_EQ(rig.Printer.Receipts().size(), 1u);
    EXPECT_EQ(rig.Printer.Receipts()[0].Number, 1);
    // A new session reads the closed state and the number.
    ASSERT_TRUE(rig.Connect()) << rig.AllLogs();
    TFiscalStatus st;
    ASSERT_TRUE(rig.Dev->ReadStatus(st));
    // This is how a caller finds out that the close did run: the status, not the failed result,
    // tells whether the receipt is still open.
    EXPECT_FALSE(st.FiscalReceiptOpen);
}

// The printer's account of its receipt, from the current receipt's
// information and the last receipt's number, at each stage of a receipt: what
// it tells is filled in and said so, what it does not (the amount paid on a
// receipt paid in part) is left out.
TEST(TremolDevice, ReceiptAccountAtEachStage) {
    // The stages run in order on one receipt and build on each other, without a reset between
    // them, so a stage cannot be moved or left out alone. The sales make 3.5 * 2 + 5 * 1 = 12. The
    // payments make 5 + 15 = 20, and Paid expects that full sum, not the 12 left after change.
    TRig rig;
    ASSERT_TRUE(rig.Connect()) << rig.AllLogs();
    // Starts from 41, so that the number must stay 41 at each stage of the open receipt and become
    // 42 only after the close.
    rig.Printer.Update([](auto& s) { s.LastReceiptNum = 41; });
    struct TStage {
        const char* Name;
        std::function<void(IFiscalDevice&)> Do;
        bool Open, HasContent;
        int Sales;
        double Amount, Paid;
    };
    double change = 0;
    const TStage stages[] = {
        {"none open", [](IFiscalDevice&) {}, false, false, 0, 0, 0},
        {"opened", [](IFiscalDevice& d) { d.OpenFiscalReceipt(1, "0000", 1, ""); }, true, true, 0,
         0, 0},
        {"two sales",
         [](IFiscalDevice& d) {
             d.SellPLU("Paine", fvcB, 3.5, 2, "", 0, 0, false, true);
             d.SellPLU("Lapte", fvcA, 5, 1, "", 0, 0, false, true);
         },
         true, true, 2, 12, 0},
        {"paid in part", [&](IFiscalDevice& d) { d.Payment(fptCard, 5, change, -1); }, true, false,
         0, 0, 0},
        {"paid in full with change", [&](IFiscalDevice& d) { d.Payment(fptCash, 15, change, -1); },
         true, true, 2, 12, 20},
    };
    for (const auto& st : stages) {
        SCOPED_TRACE(st.Name);
        st.Do(*rig.Dev);
        TFiscalReceiptState a;
        ASSERT_TRUE(rig.Dev->ReadReceiptState(a)) << rig.AllLogs();
        EXPECT_EQ(a.Open, st.Open);
        EXPECT_FALSE(a.WholeAtClose);
        EXPECT_TRUE(a.HasLastNumber);
        EXPECT_EQ(a.LastNumber, 41);
        EXPECT_EQ(a.HasContent, st.HasContent);
        EXPECT_EQ(a.Sales, st.Sales);
        EXPECT_NEAR(a.Amount, st.Amount, 1e-9);
        EXPECT_NEAR(a.Paid, st.Paid, 1e-9);
    }
    ASSERT_TRUE(rig.Dev->CloseFiscalReceipt().Success);
    TFiscalReceiptState a;
    ASSERT_TRUE(rig.Dev->ReadReceiptState(a));
    EXPECT_FALSE(a.Open);
    EXPECT_EQ(a.LastNumber, 42);

    // Without the last number the rest is still told; without the receipt's
    // information nothing is.
    rig.Printer.AddFault({TTremolFaultKind::Error, 0x71});
    ASSERT_TRUE(rig.Dev->ReadReceiptState(a));
    // The same object held the number 42 from the read before. The flag has to be false now, so
    // that an old number is not taken for a fresh one.
    EXPECT_FALSE(a.HasLastNumber);
    EXPECT_FALSE(a.Open);
    rig.Printer.AddFault({TTremolFaultKind::Error, 0x72});
    EXPECT_FALSE(rig.Dev->ReadReceiptState(a));
    EXPECT_TRUE(rig.Logged("[AMEF] ReadCurrentReceiptInfo esuat: ")) << rig.AllLogs();
}

// With both connection types allowed, the driver tries the serial port first, here one that does
// not exist, and then moves on to the network. The log is checked in pieces around the brackets,
// because the text inside them is not pinned by the test.
TEST(TremolDevice, ConnectFallsBackFromSerialToNetworkWithItsLogLines) {
    TRig rig(TTransport::Tcp);
    auto p = rig.Printer.ConnectionParams();
    p.ConnType = fctBoth;
    p.ComPort = "/nonexistent/ttyTR0";
    p.BaudRate = 115200;
    ASSERT_TRUE(rig.Dev->Connect(p)) << rig.AllLogs();
    EXPECT_TRUE(rig.Dev->IsConnected());
    EXPECT_TRUE(rig.Logged(
        "[AMEF] Incercarea 1/2: ZFPLabServer nu raspunde inca la /nonexistent/ttyTR0@115200 ("))
        << rig.AllLogs();
    EXPECT_TRUE(
        rig.Logged("[AMEF] ZFPLabServer INACCESIBIL la /nonexistent/ttyTR0@115200 dupa 2 "
                   "incercari ("));
    EXPECT_TRUE(
        rig.Logged(") - verificati ca serviciul/aplicatia ZFPLabServer ruleaza pe aceasta "
                   "masina."));
    EXPECT_TRUE(
        rig.Logged("[AMEF] Diagnostic la conectare: model=1;784;04-02-2019 08:00;FP-RO;Ver. 2.10 "
                   "serie=ZT100200 codfiscal=RO12345678"))
        << rig.AllLogs();
    // The printer's own country and encoding, asked with GS 'M'.
    EXPECT_TRUE(rig.Logged(
        "[AMEF] Casa de marcat raporteaza tara RO, codificarea cp1250 (textele se trimit in "
        "CP1250)"));
    // Looked for in the raw bytes received rather than in the journal of frames.
    EXPECT_NE(rig.Printer.ReceivedBytes().find("\x1D\x4D"), std::string::npos);

    // A second diagnostic read is answered from the first.
    rig.Printer.ClearJournal();
    // The journal was cleared after Connect and must stay empty over both reads, so the first of
    // them is already answered from what the connection read for its diagnostic line.
    auto d1 = rig.Dev->ReadDiagnosticInfo();
    auto d2 = rig.Dev->ReadDiagnosticInfo();
    EXPECT_TRUE(d1.Success);
    EXPECT_EQ(d2.SerialNumber, "ZT100200");
    EXPECT_EQ(d2.TaxNumber, "RO12345678");
    EXPECT_TRUE(rig.Printer.Journal().empty());
    EXPECT_EQ(rig.Printer.Pings(), 0);
}

// The status read gets three attempts. Two failures still connect on the third attempt, while
// three use them up and make Connect return false.
TEST(TremolDevice, ConnectRetriesTheStatusRead) {
    struct Case {
        int failures;
        bool connected;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {2,
         true,
         {"[AMEF] ReadStatus incercarea 1/3 esuata (", "[AMEF] ReadStatus incercarea 2/3"}},
        {3, false, {"[AMEF] ReadStatus esuat dupa 3 incercari: Comanda nepermisa"}},
    };
    for (const auto& c : cases) {
        TRig rig;
        // The last number is how many times the fault strikes. It has to be in place before
        // Connect, which does the status reads being tested.
        rig.Printer.AddFault({TTremolFaultKind::Error, 0x20, 0, c.failures});
        EXPECT_EQ(rig.Connect(), c.connected) << rig.AllLogs();
        for (const auto& l : c.lines) EXPECT_TRUE(rig.Logged(l)) << l << "\n" << rig.AllLogs();
        // The diagnostic line must appear exactly when the connection succeeds; a failed one stops
        // before it.
        EXPECT_EQ(rig.Logged("Diagnostic la conectare"), c.connected);
    }
}

// Sets raw status bits, footer lines and faults in the fake and checks how the driver translates
// them for its caller. The checks that a flag is false matter as much as the others: bits that are
// set in bytes 4 and 5 must not raise the display or the 24-hour warning.
TEST(TremolDevice, StatusDateTimeAndReadsMapTheDevicesAnswers) {
    TRig rig;
    rig.Printer.Update([](auto& s) {
        s.ExtraStatus[0] = 0x08;  // date and time not set
        s.ExtraStatus[2] = 0x20;  // journal near full
        s.ExtraStatus[4] = 0x01;  // automatic cutting on: no display fault
        s.ExtraStatus[5] = 0x02;  // three days without a mobile operator: no 24-hour block
        s.ExtraStatus[6] = 0x10;  // near paper end
        s.Footer = {"Multumim", "", "Revenire"};
    });
    ASSERT_TRUE(rig.Connect()) << rig.AllLogs();
    TFiscalStatus st;
    ASSERT_TRUE(rig.Dev->ReadStatus(st));
    EXPECT_TRUE(st.ClockNotSynced);
    EXPECT_TRUE(st.NearPaperEnd);
    EXPECT_TRUE(st.EJNearlyFull);
    EXPECT_FALSE(st.EJFull);
    EXPECT_FALSE(st.NoClientDisplay);
    EXPECT_FALSE(st.Over24Hours);
    EXPECT_TRUE(st.Fiscalized);
    EXPECT_TRUE(st.FMFormatted);
    EXPECT_FALSE(st.FiscalReceiptOpen);
    EXPECT_FALSE(st.CoverOpen);
    std::string dt;
    ASSERT_TRUE(rig.Dev->ReadDateTime(dt)) << rig.AllLogs();
    EXPECT_EQ(dt, "16.12.2026 10:20:00");
    std::vector<TFiscalPaymentSlot> slots;
    ASSERT_TRUE(rig.Dev->ReadPaymentNames(slots));
    // Slots 0 to 8 are listed. Slot 0 cannot be edited, in line with the driver's refusal to
    // rename it, and slot 9, which it refuses as well, is not in the list.
    ASSERT_EQ(slots.size(), 9u);
    EXPECT_EQ(slots[0].Name, "Numerar");
    EXPECT_FALSE(slots[0].Editable);
    EXPECT_EQ(slots[8].ID, 8);
    EXPECT_TRUE(slots[8].Editable);
    std::vector<std::string> footer;
    ASSERT_TRUE(rig.Dev->ReadFooterLines(footer));
    // The blank line in the middle is dropped, so positions in this list are not the printer's
    // line numbers.
    EXPECT_EQ(footer, (std::vector<std::string>{"Multumim", "Revenire"}));
    TFiscalVATRates rates;
    ASSERT_TRUE(rig.Dev->ReadVATRates(rates));
    EXPECT_EQ(rates.RateA, 19);
    EXPECT_EQ(rates.RateB, 9);
    EXPECT_EQ(rates.RateExempt, 0);
    std::string cui, fm;
    bool payer = false;
    ASSERT_TRUE(rig.Dev->ReadFiscalRegistration(cui, fm, payer));
    EXPECT_EQ(cui, "RO12345678");
    EXPECT_EQ(fm, "50100200");
    EXPECT_TRUE(payer);
    auto diag = rig.Dev->ReadDiagnosticInfo();
    EXPECT_EQ(diag.SerialNumber, "ZT100200");  // without the fiscal-memory number
    // A receipt's number is read after the close.
    for (bool lost : {false, true}) {
        ASSERT_TRUE(rig.Dev->OpenFiscalReceipt(1, "0000", 1, "").Success);
        ASSERT_TRUE(rig.Dev->SellPLU("Paine", fvcB, 3, 1, "", 0, 0, false, true).Success);
        double change = 0;
        ASSERT_TRUE(rig.Dev->Payment(fptCash, 3, change, -1).Success);
        // The printer's account of the open receipt.
        const auto info = rig.Dev->Library().ReadCurrentReceiptInfo();
        EXPECT_TRUE(info.IsOpen);
        EXPECT_EQ(info.SalesNumber, 1);
        EXPECT_TRUE(info.InitiatedPayment);
        // For an open receipt the printer tells the number it is going to get, one above the last
        // closed receipt.
        EXPECT_EQ(info.CurrentReceiptNumber, rig.Printer.State().LastReceiptNum + 1);
        // Added after the payment, so that the fault hits the number read that follows the close.
        // The close itself must still count as a success, with SlipNumber 0 standing for an
        // unknown number.
        if (lost) rig.Printer.AddFault({TTremolFaultKind::Error, 0x71});
        auto r = rig.Dev->CloseFiscalReceipt();
        EXPECT_TRUE(r.Success);
        EXPECT_EQ(r.SlipNumber, lost ? 0 : 1);
        EXPECT_EQ(rig.Logged("[AMEF] ReadLastAndTotalReceiptNum esuat dupa inchidere bon: "), lost);
    }
    // Both receipts were closed on the printer, including the one whose number could not be read.
    EXPECT_EQ(rig.Printer.State().LastReceiptNum, 2);
    // A non-fiscal report prints its lines in pieces of 64.
    rig.Printer.Update([](auto& s) { s.Printed.clear(); });
    // The 130 characters go out as 64 + 64 + 2. An empty line is sent as a single blank instead of
    // being left out.
    ASSERT_TRUE(
        rig.Dev->PrintNonFiscalReport(1, "0000", "Titlu", {"", std::string(130, 'x')}).Success);
    EXPECT_EQ(
        rig.Printer.State().Printed,
        (std::vector<std::string>{"Titlu", " ", std::string(64, 'x'), std::string(64, 'x'), "xx"}));
}

// The driver learns the width of the header from the length of a line already stored in the
// printer, so the test plants a line of 32 or 48 stars and expects the new lines to be centred on
// that width.
TEST(TremolDevice, HeaderIsCentredOnTheDevicesWidth) {
    for (int width : {32, 48}) {
        TRig rig;
        rig.Printer.Update([&](auto& s) { s.Header[0] = std::string(width, '*'); });
        ASSERT_TRUE(rig.Connect());
        rig.Printer.ClearJournal();
        std::vector<std::string> lines;
        // Ten lines are given, but the printer has room for eight, so the last two are not sent.
        // The blanks around the text are trimmed before centring: "  Linia 1 " counts as 7
        // characters.
        for (int i = 1; i <= 10; ++i) lines.push_back("  Linia " + std::to_string(i) + " ");
        lines[1] = std::string(60, 'L');  // longer than the width: sent uncut
        auto r = rig.Dev->SetHeaderLines(lines);
        EXPECT_TRUE(r.Success) << r.ErrorMsg;
        EXPECT_EQ(r.RemainingChanges, -1);
        EXPECT_TRUE(
            rig.Logged("[AMEF] Latime reala antet, citita de pe device: " + std::to_string(width)));
        const std::string c1 = CenterText("Linia 1", width);
        EXPECT_TRUE(rig.Logged(
            "[AMEF] Antet linia 1: lungime originala=7, coloane=" + std::to_string(width) +
            ", text centrat=\"" + c1 + "\" (lungime=" + std::to_string(width) + ")"))
            << rig.AllLogs();
        EXPECT_EQ(rig.Count(0x49), 8);
        auto s = rig.Printer.State();
        EXPECT_EQ(s.Header[0], c1);
        EXPECT_EQ(s.Header[1], std::string(60, 'L'));
        EXPECT_EQ(s.Header[7], CenterText("Linia 8", width));
        EXPECT_TRUE(s.HeaderStored);
        const auto j = rig.Printer.Journal();
        ASSERT_FALSE(j.empty());
        // The eight lines have to be followed by this command, which makes the printer keep them;
        // it must come last.
        EXPECT_EQ(j.back().Cmd, 0x4A);
        EXPECT_EQ(j.back().Data, "9999");  // the administrator password
    }
    // An unreadable width falls back to 42.
    TRig rig;
    ASSERT_TRUE(rig.Connect());
    // 69h is the read of the stored header from which the width is taken. When it fails, the lines
    // are still sent, centred on the fallback width.
    rig.Printer.AddFault({TTremolFaultKind::Error, 0x69});
    EXPECT_TRUE(rig.Dev->SetHeaderLines({"Magazin"}).Success);
    EXPECT_TRUE(rig.Logged("[AMEF] Citire latime reala antet esuata: "));
    EXPECT_TRUE(rig.Logged(
        "[AMEF] Nu s-a putut determina latimea reala a antetului - folosesc fallback 42."));
    EXPECT_EQ(rig.Printer.State().Header[0], CenterText("Magazin", 42));

    // Read-back leaves out blank lines.
    rig.Printer.Update(
        [](auto& s) { s.Header = {"  SC Test SRL ", "   ", "Cluj", "", "", "", "", ""}; });
    std::vector<std::string> back;
    int remaining = 0;
    ASSERT_TRUE(rig.Dev->ReadHeaderLines(back, remaining));
    // The blanks around the text are trimmed and the empty lines skipped, so what is read back is
    // not line for line what the printer stores.
    EXPECT_EQ(back, (std::vector<std::string>{"SC Test SRL", "Cluj"}));
    EXPECT_EQ(remaining, -1);
}

// The export's fixture: a printer holding data for Z 7 and the summary.
struct TExportRig : TRig {
    // Connects in the constructor and then clears the journal, so that an export test sees only
    // the export's own frames. Z 7 and Z 8 both have data, which lets a test export one report or
    // a range.
    TExportRig() {
        Data7 = "<?xml version=\"1.0\"?><Z nr=\"7\">" + std::string(500, 'd') + "</Z>";
        Printer.Update([&](auto& s) {
            s.ZData[7] = Data7;
            s.ZData[8] = "eight";
            s.SummaryData = Summary;
        });
        EXPECT_TRUE(Connect());
        Printer.ClearJournal();
    }
    // A directory is listed in no fixed order, so the paths are sorted. A folder then comes before
    // its own archive, because its name is the start of the other's.
    std::vector<fs::path> Entries(const fs::path& dir) const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string Data7;
    std::string Summary = "SUMAR-7-7";
    kvtest::TTempDir Out;
};

// Follows one export from the frames through the files to the archive. The target folder and its
// parent do not exist beforehand, so the driver has to create both.
TEST(TremolExport, OneZWritesTheFilesAndTheirZip) {
    TExportRig rig;
    const std::string target = rig.Out.Path() + "/exp/sub";
    auto r = rig.Dev->ExportXMLReportByZ(7, 7, target);
    ASSERT_TRUE(r.Success) << r.ErrorMsg << rig.AllLogs();
    EXPECT_EQ(r.ErrorMsg, "");
    const auto j = rig.Printer.Journal();
    ASSERT_GE(j.size(), 2u);
    // The export asks for the data of each Z first and for the summary of the range last. Both go
    // out with the same command code, 7Ch, as the printed Z and X reports; only the data tells
    // them apart.
    EXPECT_EQ(j[j.size() - 2].Data, "JY;Z;0007");
    EXPECT_EQ(j.back().Data, "Jy;Z;0007;0007;1;");
    EXPECT_EQ(j.back().Cmd, '|');

    const auto entries = rig.Entries(target);
    ASSERT_EQ(entries.size(), 2u);
    const fs::path folder = entries[0];
    const std::string name = folder.filename().string();
    // rfind from position 0 is a test for a prefix. What follows the Z range in the name is left
    // open.
    EXPECT_EQ(name.rfind("ZT100200_50100200 XML EXP Z7-Z7 ", 0), 0u) << name;
    EXPECT_EQ(entries[1].filename().string(), name + ".zip");
    // The file of a single Z carries its number padded to four digits, while the summary carries
    // the first and last number unpadded.
    const fs::path f7 = folder / "A4203_50100200_0007.p7b";
    const fs::path fs7 = folder / "A4200_50100200_7_7.p7b";
    EXPECT_EQ(ReadFile(f7), rig.Data7);
    EXPECT_EQ(ReadFile(fs7), rig.Summary);
    EXPECT_TRUE(rig.Logged("[AMEF] ExportXMLReportByZ: Z7 -> " + f7.string()));
    EXPECT_TRUE(rig.Logged("[AMEF] ExportXMLReportByZ: sumar Z7-Z7 -> " + fs7.string()));
    EXPECT_TRUE(
        rig.Logged("[AMEF] ExportXMLReportByZ: subfolder arhivat -> " + entries[1].string()));

    int err = 0;
    // The archive is opened with libzip itself and compared with the data in the fake, so the
    // check does not lean on the driver's own code.
    zip_t* za = zip_open(entries[1].c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(za, nullptr);
    std::map<std::string, std::string> inZip;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        ASSERT_EQ(zip_stat_index(za, i, 0, &st), 0);
        EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
        zip_file_t* zf = zip_fopen_index(za, i, 0);
        std::string bytes(st.size, '\0');
        EXPECT_EQ(zip_fread(zf, bytes.data(), st.size), static_cast<zip_int64_t>(st.size));
        zip_fclose(zf);
        // The names in the archive carry no folder, and collecting them in a map makes the
        // comparison independent of the order of the entries.
        inZip[st.name] = bytes;
    }
    zip_close(za);
    EXPECT_EQ(inZip, (std::map<std::string, std::string>{{"A4203_50100200_0007.p7b", rig.Data7},
                                                         {"A4200_50100200_7_7.p7b", rig.Summary}}));
}

// Covers what can go wrong between asking for a report's data and having it on disk. An unusable
// length or data that ends early fails the export and leaves nothing behind, whereas a digest that
// does not match still counts as a success with a warning.
TEST(TremolExport, RefusalsAndFaultsOfTheRawExchange) {
    {
        TExportRig rig;
        // The reversed range is refused before anything is sent, not even a ping.
        auto r = rig.Dev->ExportXMLReportByZ(12, 10, rig.Out.Path());
        EXPECT_FALSE(r.Success);
        EXPECT_EQ(r.ErrorMsg, "Interval de Z invalid (Z12 > Z10).");
        EXPECT_TRUE(rig.Printer.Journal().empty());
        EXPECT_EQ(rig.Printer.Pings(), 0);
    }
    struct Case {
        const char* name;
        std::function<void(kvtest::TFakeTremolState&)> change;
        bool ok;
        std::string error;
    };
    // The announced length includes the 32 bytes of the digest, so a length of 32 would leave no
    // data and is rejected like one that is not a number. The digest case counts 2 problems for
    // one Z, because the summary file fails its check as well.
    const Case cases[] = {
        {"length 32", [](auto& s) { s.LengthOverride = "32"; }, false,
         "Z7: Raspuns neasteptat la \"|JY;Z;0007\" (lungime invalida): \"JY;Z;0007;32\""},
        {"length not a number", [](auto& s) { s.LengthOverride = "abc"; }, false,
         "(lungime invalida)"},
        {"short data", [](auto& s) { s.SendShort = 40; }, false, "RawRead dupa \"|JY;Z;0007\""},
        {"digest mismatch", [](auto& s) { s.CorruptDigest = true; }, true,
         "2 fisier(e) salvate; 2 cu probleme (vezi jurnalul)."},
    };
    for (const auto& c : cases) {
        TExportRig rig;
        rig.Printer.Update(c.change);
        auto r = rig.Dev->ExportXMLReportByZ(7, 7, rig.Out.Path());
        EXPECT_EQ(r.Success, c.ok) << c.name << ": " << r.ErrorMsg;
        EXPECT_NE(r.ErrorMsg.find(c.error), std::string::npos) << c.name << ": " << r.ErrorMsg;
        if (!c.ok) {
            EXPECT_TRUE(fs::is_empty(rig.Out.Path())) << c.name;  // folder removed
        }
    }
    // A digest mismatch keeps the file, logs it and says so in the result.
    TExportRig rig;
    rig.Printer.Update([](auto& s) { s.CorruptDigest = true; });
    auto r = rig.Dev->ExportXMLReportByZ(7, 7, rig.Out.Path());
    ASSERT_TRUE(r.Success);
    EXPECT_TRUE(
        rig.Logged("[AMEF] ExportXMLReportByZ: ATENTIE - hash SHA256 nu se potriveste "
                   "pentru \"|JY;Z;0007\" (posibila coruptie pe fir) - fisierul e salvat "
                   "oricum."));
    const auto folder = rig.Entries(rig.Out.Path())[0];
    EXPECT_EQ(ReadFile(folder / "A4203_50100200_0007.p7b"), rig.Data7);

    // Length 132: 100 data bytes and a 32-byte digest.
    TExportRig hundred;
    // The fiscal memory number is emptied after the rig has connected, and the names still show it
    // as unknown, so the export depends on what the printer tells at that moment and not only at
    // connection.
    hundred.Printer.Update([](auto& s) {
        s.ZData[7] = std::string(100, 'h');
        s.FMnum = "";  // unknown FM
    });
    r = hundred.Dev->ExportXMLReportByZ(7, 7, hundred.Out.Path());
    ASSERT_TRUE(r.Success) << r.ErrorMsg;
    const auto f = hundred.Entries(hundred.Out.Path())[0];
    EXPECT_NE(f.filename().string().find("_NUINecunoscut XML EXP Z7-Z7 "), std::string::npos);
    EXPECT_EQ(ReadFile(f / "A4203_FMNecunoscut_0007.p7b"), std::string(100, 'h'));
}

// Checks the cleaning of name parts, the search for Z reports by date and an export folder that
// cannot be created.
TEST(TremolExport, NamesFoldersAndPeriods) {
    struct Case {
        std::string in, out;
    };
    // Blanks at the ends are trimmed first, and then each character that file names may not hold
    // becomes one underscore: "x*y?" with its quotes turns into _x_y__. A part with nothing left
    // becomes "export", so a name is never empty.
    const Case cases[] = {{"A/B:C", "A_B_C"},
                          {"  \"x*y?\" ", "_x_y__"},
                          {"a<b>c|d\\e", "a_b_c_d_e"},
                          {"   ", "export"},
                          {"ok name", "ok name"}};
    for (const auto& c : cases) EXPECT_EQ(SanitizeFileNamePart(c.in), c.out) << c.in;

    TExportRig rig;
    // A period without Z reports.
    std::tm a{};
    // Years count from 1900 and months from 0, so this is 5 January 2026. Noon keeps the date
    // clear of midnight, and -1 lets mktime work out daylight saving time by itself.
    a.tm_year = 126;
    a.tm_mon = 0;
    a.tm_mday = 5;
    a.tm_hour = 12;
    a.tm_isdst = -1;
    std::tm b = a;
    b.tm_mday = 9;
    const auto from = std::chrono::system_clock::from_time_t(std::mktime(&a));
    const auto to = std::chrono::system_clock::from_time_t(std::mktime(&b));
    auto r = rig.Dev->ExportXMLReport(from, to, rig.Out.Path());
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.ErrorMsg,
              "Nu exista niciun raport Z in perioada selectata (05.01.2026 - 09.01.2026).");
    const auto j = rig.Printer.Journal();
    // One question per end of the period, and then the driver stops: with no report found, no data
    // is asked for.
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0].Data, "050126");
    EXPECT_EQ(j[1].Data, "090126");
    // With reports in the period it exports them.
    rig.Printer.Update([](auto& s) {
        // The fake now finds reports 7 and 8 for the period; both have data in the rig, so the
        // whole range can be exported.
        s.FirstZFromDate = 7;
        s.LastZFromDate = 8;
    });
    r = rig.Dev->ExportXMLReport(from, to, rig.Out.Path());
    EXPECT_TRUE(r.Success) << r.ErrorMsg;

    // An export folder that cannot be made is a failed result.
    kvtest::WriteText(rig.Out.File("plain"), "x");
    // The path leads through an ordinary file, so the folder cannot be created whatever the rights
    // of the user running the test.
    r = rig.Dev->ExportXMLReportByZ(7, 7, rig.Out.File("plain") + "/sub");
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.ErrorMsg.rfind("Folderul de export nu poate fi creat (", 0), 0u) << r.ErrorMsg;
}

// Each call must give a separate, unconnected object of the Tremol class; the factory itself opens
// no line. Passing nullptr for the log is accepted.
TEST(TremolFactory, MakesANewTremolDriverPerCall) {
    auto a = CreateFiscalDevice(fvTremol, nullptr);
    auto b = CreateFiscalDevice(fvTremol, nullptr);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->VendorName(), "Tremol");
    EXPECT_NE(dynamic_cast<TTremolFiscalDevice*>(a.get()), nullptr);
    EXPECT_FALSE(a->IsConnected());
}

}  // namespace
