// The SmartPay ECR Link adapter against a fake terminal on a pseudo-terminal:
// the handshake, the commands it sends, how replies turn into results, the
// faults of the line and the survival of an unplugged port.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "fakes/FakeSmartPay.h"
#include "payments/smartpay/SmartPayAdapter.h"
#include "platform/Timeouts.h"
#include "support/AdapterRecorder.h"

using namespace kv;
using kvtest::SpByte;
using kvtest::SpText;
using kvtest::TFakeSmartPay;
using kvtest::TFakeSmartPayReply;
using Ack = kvtest::TFakeSmartPayReply::TAck;

namespace {

// Begins with a space because it is appended straight after the failure reason. The line fault
// test checks it as a suffix and the lost port test searches for it, so its wording must match the
// adapter's text exactly.
const char* const kWarning =
    " ATENTIE: comanda a fost trimisa terminalului, deci verificati PE TERMINAL daca tranzactia a "
    "fost acceptata inainte de a relua plata.";

// One fake terminal, one adapter and one recorder per test. A test normally connects, scripts the
// fake's next reply, starts an operation and then reads the outcome from the recorder and the
// traffic from the fake.
class SmartPayTest : public ::testing::Test {
protected:
    // Timeouts are in milliseconds and are process-wide settings, so they are set before any
    // adapter exists. Tests that depend on another value override it before they connect.
    void SetUp() override {
        SetTimeoutForTests("smartpay.reply", 2500);
        // Waits shorter than this fail at once when the port vanishes, while longer ones try to
        // reopen it. The sale reply wait of 2500 is above 1000 and so can survive an unplugged
        // port; the information reply wait of 800 is below it.
        SetTimeoutForTests("smartpay.long.wait", 1000);
        SetTimeoutForTests("smartpay.info.reply", 800);
        SetTimeoutForTests("smartpay.enq.reply", 40);
        SetTimeoutForTests("smartpay.ack", 150);
        SetTimeoutForTests("smartpay.byte", 200);
        SetTimeoutForTests("smartpay.idle", 300);
        SetTimeoutForTests("smartpay.reopen.spacing", 30);
        SetTimeoutForTests("smartpay.closed.pause", 5);
        SetTimeoutForTests("smartpay.progress", 200);
        SetTimeoutForTests("smartpay.drain.byte", 10);
        SetTimeoutForTests("smartpay.drain.byte.after", 10);
        SetTimeoutForTests("smartpay.drain.limit", 200);
    }
    // The adapter goes first, while the recorder and the fake it is attached to still exist and
    // the short timeouts still apply. Clearing the timeouts keeps them from leaking into the next
    // test.
    void TearDown() override {
        FAdapter.reset();
        ClearTimeoutsForTests();
    }

    // Creates the adapter without opening the port. The recorder is attached before anyone can
    // call Connect, so messages from connecting are recorded too. A previous adapter is destroyed
    // only after the new one has been built, so a test that needs the port released in between
    // must reset FAdapter itself.
    TSmartPayAdapter& Make(const std::string& ACurrency = "946") {
        TProviderConfig c;
        c.NewlandPort = FFake.Port();
        c.CurrencyCode = ACurrency;
        FAdapter = std::make_unique<TSmartPayAdapter>(c);
        FRec.Attach(*FAdapter);
        return *FAdapter;
    }
    TSmartPayAdapter& Connected(const std::string& ACurrency = "946") {
        auto& a = Make(ACurrency);
        // EXPECT rather than ASSERT, because the fatal form needs a function returning void. After
        // a failed connect the test therefore goes on and its own checks fail as well.
        EXPECT_TRUE(a.Connect()) << a.GetLastError();
        return a;
    }
    // The result the adapter's event announces, however long it takes.
    TPayResult Result() {
        // Each pass waits up to a second and there is no overall limit. Callers must first make
        // sure that the operation was accepted, which is why the tests put ASSERT_TRUE around the
        // starting call.
        while (!FAdapter->WaitTransEvent(1000)) {
        }
        return FRec.LastResult();
    }
    int LogCount(const std::string& AText) { return FRec.LogCount(AText); }
    std::string LogText() { return FRec.LogText(); }
    // Reduces the recorded traffic to command codes, in order of arrival. The terminal information
    // read is among them as 0x01, so a first sale on a new connection shows up as 0x01, 0x02.
    std::vector<std::uint8_t> Codes() {
        std::vector<std::uint8_t> out;
        for (auto& c : FFake.Commands()) out.push_back(c.Code);
        return out;
    }

    // Declared first so that it is destroyed last: members are destroyed in reverse order, and the
    // port must outlive an adapter that uses it.
    TFakeSmartPay FFake;
    std::unique_ptr<TSmartPayAdapter> FAdapter;
    kvtest::TAdapterRecorder FRec;
};

TEST_F(SmartPayTest, PurchaseSendsTheFieldsInOrderAfterReadingTheTerminalOnce) {
    auto& a = Connected();
    ASSERT_TRUE(a.Purchase(1234));
    TPayResult r = Result();
    EXPECT_EQ(r.Result, kPayApproved) << r.RawResponse << LogText();
    EXPECT_EQ(r.ErrorCode, 0);
    EXPECT_EQ(r.Amount, 1234);
    EXPECT_EQ(r.STAN, "000124");
    // Built from the STAN of the reply. A reply without tag A109 gives the fixed text SmartPay-ECR
    // instead, as ReplyOutcomes checks.
    EXPECT_EQ(r.ProviderRef, "STAN=000124");
    EXPECT_EQ(r.RRN, "512345678901");
    EXPECT_EQ(r.AuthID, "AUTH01");
    EXPECT_EQ(r.TerminalID, "TID00042");  // from the GET_INFO read first
    EXPECT_EQ(r.MerchantID, "MID000123");

    auto cmds = FFake.Commands();
    ASSERT_EQ(Codes(), (std::vector<std::uint8_t>{0x01, 0x02}));
    const auto& sale = cmds[1];
    std::vector<std::uint16_t> order;
    for (auto& t : sale.Tags) order.push_back(t.Tag);
    // The order on the wire is part of the check, not just the set of tags: A008 comes before A007
    // although its number is higher.
    EXPECT_EQ(order, (std::vector<std::uint16_t>{0xA000, 0xA001, 0xA002, 0xA003, 0xA008, 0xA007}));
    // Amounts travel as twelve digits padded with zeros on the left, so 1234 becomes 000000001234.
    EXPECT_EQ(sale.Value(0xA001), "000000001234");
    EXPECT_EQ(sale.Value(0xA002), "RON");
    EXPECT_EQ(sale.Value(0xA003), "946");
    // A plain sale still carries the cashback field, filled with zeros, rather than leaving it
    // out.
    EXPECT_EQ(sale.Value(0xA007), "000000000000");
    const std::string uid = sale.Value(0xA008);
    EXPECT_EQ(uid.size(), 12u);
    EXPECT_EQ(uid.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(FFake.BadPackets(), 0);
    // The reply was acknowledged.
    EXPECT_TRUE(FFake.WaitForControls(2));

    // The second financial command reads no terminal information again and
    // leaves the terminal idle for the pause after the first.
    ASSERT_TRUE(a.Purchase(500));
    EXPECT_EQ(Result().Result, kPayApproved);
    cmds = FFake.Commands();
    ASSERT_EQ(Codes(), (std::vector<std::uint8_t>{0x01, 0x02, 0x02}));
    // The 300 is the smartpay.idle value from SetUp. It is a lower bound because the pause begins
    // after the first sale, while the gap is measured from the arrival of that sale's command.
    EXPECT_GE(cmds[2].At - cmds[1].At, std::chrono::milliseconds(300));
    // Two sales but one logged pause: the first sale had no financial command before it, and the
    // information read does not call for a pause.
    EXPECT_EQ(LogCount("Asteptam "), 1) << LogText();

    // After a reconnect the terminal is read again before the next sale.
    a.Disconnect();
    ASSERT_TRUE(a.Connect());
    ASSERT_TRUE(a.Purchase(700));
    EXPECT_EQ(Result().Result, kPayApproved);
    EXPECT_EQ(Codes(), (std::vector<std::uint8_t>{0x01, 0x02, 0x02, 0x01, 0x02}));
}

TEST_F(SmartPayTest, CashbackVoidSettlementAndCurrencyFields) {
    struct Case {
        std::string Configured, Numeric, Alpha;
    };
    // An empty setting falls back to 946 and RON. A code with a known name sends both forms, as
    // 978 does with EUR. An unknown code such as 999 is still sent as configured, but its
    // alphabetic field falls back to RON.
    for (const Case& c :
         std::vector<Case>{{"", "946", "RON"}, {"978", "978", "EUR"}, {"999", "999", "RON"}}) {
        auto& a = Connected(c.Configured);
        ASSERT_TRUE(a.PurchaseWithCashback(1000, 2000));
        Result();
        auto sale = FFake.Commands().back();
        // The two amounts stay in separate fields and are not added up: A001 holds the 1000 of the
        // sale and A007 the 2000 of cashback.
        EXPECT_EQ(sale.Value(0xA001), "000000001000");
        EXPECT_EQ(sale.Value(0xA007), "000000002000");
        EXPECT_EQ(sale.Value(0xA003), c.Numeric) << c.Configured;
        EXPECT_EQ(sale.Value(0xA002), c.Alpha) << c.Configured;

        ASSERT_TRUE(a.EndOfDay());
        Result();
        auto settle = FFake.Commands().back();
        EXPECT_EQ(settle.Code, 0x03);
        EXPECT_EQ(settle.Value(0xA003), c.Numeric);
        EXPECT_FALSE(settle.Has(0xA001));
        // Releases the port before the next pass builds an adapter on the same one. Without this
        // the old adapter would still exist while the new one is constructed.
        FAdapter.reset();
    }

    auto& a = Connected();
    ASSERT_TRUE(a.VoidPurchase(1234, "1234567", "AUTH"));
    Result();
    auto v = FFake.Commands().back();
    EXPECT_EQ(v.Code, 0x06);
    // The STAN field is exactly six digits. A longer value keeps its first six, so 1234567 becomes
    // 123456, and a shorter one is padded on the left, so 42 becomes 000042 below.
    EXPECT_EQ(v.Value(0xA006), "123456");
    EXPECT_EQ(v.Value(0xA001), "000000001234");
    ASSERT_TRUE(a.VoidPurchase(50, "42", ""));
    Result();
    EXPECT_EQ(FFake.Commands().back().Value(0xA006), "000042");
}

TEST_F(SmartPayTest, VoidLastUsesTheStanOfTheLastSale) {
    auto& a = Connected();
    EXPECT_FALSE(a.VoidLastTransaction());
    EXPECT_EQ(a.GetLastError(), "STAN/Suma indisponibila pentru Void Last");
    // The refusal comes before any traffic: not even the terminal information is read.
    EXPECT_TRUE(FFake.Commands().empty());

    TFakeSmartPayReply approved;
    // The STAN 000123 differs from the 000124 of the fake's usual reply, so finding it in the void
    // proves that it was taken from this reply.
    approved.Tags = {SpByte(0xA100, 0), SpText(0xA107, "00"), SpText(0xA109, "000123"),
                     SpText(0xA106, "4321")};
    FFake.QueueReply(approved);
    ASSERT_TRUE(a.Purchase(4321));
    Result();
    ASSERT_TRUE(a.VoidLastTransaction());
    Result();
    auto v = FFake.Commands().back();
    EXPECT_EQ(v.Code, 0x06);
    EXPECT_EQ(v.Value(0xA006), "000123");
    EXPECT_EQ(v.Value(0xA001), "000000004321");
}

TEST_F(SmartPayTest, ReplyOutcomes) {
    struct Case {
        const char* Name;
        std::vector<kvtest::TFakeSpTag> Tags;
        int Result, ErrorCode;
        std::string DeclineCode, DeclineReason;
    };
    // Approval needs status A100 equal to 0 and an A107 of 00, Y1 or Y3. A missing A100 counts as
    // status 1, so a good A107 alone is still a refusal. For the reason, the terminal's own
    // message in A108 is used when present, status 9 means cancelled by the user, and without any
    // A107 the text depends on the status.
    const std::vector<Case> cases = {
        {"approved 00", {SpByte(0xA100, 0), SpText(0xA107, "00")}, 0, 0, "", ""},
        {"approved Y1", {SpByte(0xA100, 0), SpText(0xA107, "Y1")}, 0, 0, "", ""},
        {"approved Y3", {SpByte(0xA100, 0), SpText(0xA107, "Y3")}, 0, 0, "", ""},
        {"host refusal",
         {SpByte(0xA100, 0), SpText(0xA107, "05")},
         1,
         -6,
         "A100=$00 A107=05",
         "Refuzat, stare A100=$00 (reusit), cod A107=05"},
        {"no status",
         {SpText(0xA107, "00")},
         1,
         -6,
         "A100=$01 A107=00",
         "Refuzat, stare A100=$01 (eroare generica a terminalului), cod A107=00"},
        {"terminal message",
         {SpByte(0xA100, 2), SpText(0xA107, "91"), SpText(0xA108, "BANCA OFF")},
         1,
         -6,
         "A100=$02 A107=91",
         "BANCA OFF"},
        {"cancelled", {SpByte(0xA100, 9)}, 1, -6, "A100=09", "Anulat de utilizator (pe terminal)"},
        {"rejected command",
         {SpByte(0xA100, 4)},
         1,
         -6,
         "A100=$04 A107=",
         "Terminalul NU a acceptat comanda: parametri de intrare invalizi (trimisi de casa de "
         "marcat) (A100=$04). Tranzactia nu a pornit, niciun card nu a fost citit si nu s-a "
         "incasat nimic. Reincercati; daca se repeta la fiecare incercare, este o problema de "
         "configurare, nu de card."},
        {"refused without code",
         {SpByte(0xA100, 2)},
         1,
         -6,
         "A100=$02 A107=",
         "Terminalul a refuzat comanda: terminalul nu a putut comunica cu serverul bancii "
         "(A100=$02), fara cod de raspuns si fara mesaj de la banca. Tranzactia NU a pornit pe "
         "terminal (niciun card nu a fost citit). Verificati ecranul terminalului si "
         "reincercati."},
    };
    // Nine sales run one after another on the same connection; the pause between financial
    // commands would only slow them down.
    SetTimeoutForTests("smartpay.idle", 0);
    auto& a = Connected();
    for (const Case& c : cases) {
        TFakeSmartPayReply reply;
        reply.Tags = c.Tags;
        FFake.QueueReply(reply);
        ASSERT_TRUE(a.Purchase(100)) << c.Name;
        TPayResult r = Result();
        EXPECT_EQ(r.Result, c.Result) << c.Name;
        EXPECT_EQ(r.ErrorCode, c.ErrorCode) << c.Name;
        EXPECT_EQ(r.DeclineCode, c.DeclineCode) << c.Name;
        EXPECT_EQ(r.DeclineReason, c.DeclineReason) << c.Name;
        if (c.Result == 1) {
            EXPECT_EQ(a.GetLastError(), c.DeclineReason) << c.Name;
        }
        // Values missing from the reply have fallbacks: a fixed provider reference here, and the
        // requested amount of 100 in the next check.
        EXPECT_EQ(r.ProviderRef, "SmartPay-ECR") << c.Name;  // no A109
        EXPECT_EQ(r.Amount, 100) << c.Name;                  // no A106
    }
}

TEST_F(SmartPayTest, LooseHandshakeIsTolerated) {
    // The terminal never answers ENQ: the command goes after six tries.
    FFake.SetAnswerEnq(false);
    auto& a = Connected();
    EXPECT_TRUE(a.TestConnection()) << a.GetLastError();
    // Each try waits smartpay.enq.reply, 40 ms here, so the six unanswered ones cost about a
    // quarter of a second before the command is sent anyway.
    EXPECT_EQ(FFake.Enqs(), 6);
    EXPECT_EQ(Codes(), (std::vector<std::uint8_t>{0x01}));
    EXPECT_EQ(LogCount("ENQ: fara ACK dupa 6 incercari"), 1);
    EXPECT_EQ(LogCount("Test OK: TID=TID00042"), 1);

    // The reply's STX arrives where the command's ACK was expected.
    FFake.SetAnswerEnq(true);
    TFakeSmartPayReply stx;
    // The reply starts without a separate ACK. The host must treat that STX as the first byte of
    // the packet and not discard it, or the fields checked below could not be read.
    stx.Ack = Ack::StxForAck;
    FFake.QueueInfoReply(stx);
    TTerminalInfo info;
    ASSERT_TRUE(a.GetTerminalInfo(info)) << a.GetLastError() << LogText();
    EXPECT_EQ(info.ModelName, "SmartPay ECR Terminal");
    EXPECT_EQ(info.TerminalID, "TID00042");
    EXPECT_EQ(info.MerchantID, "MID000123");
    EXPECT_EQ(info.FirmwareVer, "FW 2.1.7");
    EXPECT_EQ(LogCount("Pas 4: terminal a trimis $02 direct (nu ACK)"), 1);

    // No ACK to the command; the reply comes after the ACK wait.
    TFakeSmartPayReply late;
    late.Ack = Ack::None;
    late.Hold = true;
    FFake.QueueInfoReply(late);
    // GetTerminalInfo blocks this thread, so another one has to release the reply. It waits for
    // the log line saying that the ACK wait ran out, which guarantees that the reply really comes
    // after it, and then has the 800 ms reply wait to deliver it.
    std::thread t([&] {
        FRec.WaitLog("Pas 4: niciun ACK la comanda");
        FFake.SendHeldReply();
    });
    // Must stay a non-fatal check: a fatal one would return before the join, and destroying a
    // thread that is still joinable ends the whole process.
    EXPECT_TRUE(a.GetTerminalInfo(info)) << a.GetLastError();
    t.join();
    EXPECT_EQ(LogCount("Pas 4: niciun ACK la comanda"), 1);

    // A stray byte answering ENQ is thrown away and ENQ sent again.
    FFake.SetEnqAnswer(0x41);
    EXPECT_TRUE(a.TestConnection());
    EXPECT_GE(LogCount("byte neasteptat $41"), 1);
}

TEST_F(SmartPayTest, LineFaultsFailTheSaleWithTheWarning) {
    // Each row is one way for a sale to go wrong on the line, with what the cashier is told, what
    // the host answers on the wire and which error code results. The control bytes are 0x15 for
    // NAK and 0x04 for EOT.
    struct Case {
        const char* Name;
        TFakeSmartPayReply Reply;
        std::string Error;  // start of the reason
        bool Warning;
        std::uint8_t HostControl;  // last control byte the host sent (0: none expected)
        // -3: the terminal holds the command, its outcome is unknown; -1: it
        // threw the command away.
        std::int32_t ErrorCode;
    };
    TFakeSmartPayReply badCrc, noEtx, cut, nak;
    badCrc.BadCrc = true;
    noEtx.MissingEtx = true;
    cut.CutBodyAt = 5;
    nak.Ack = Ack::Nak;
    const std::vector<Case> cases = {
        {"bad CRC", badCrc, "CRC invalid: calc=$", true, 0x15, -3},
        {"missing ETX", noEtx, "ETX missing, got $00", true, 0x04, -3},
        {"cut body", cut, "Timeout TLV body", true, 0x04, -3},
        {"NAK to the command", nak, "Terminal NAK la comanda", false, 0, -1},
    };
    // Only the cut body waits a reply wait out; the others must be answered
    // within theirs however loaded the machine is.
    SetTimeoutForTests("smartpay.reply", 3000);
    // Raised above the reply wait of 3000, so the reply counts as a short wait and reopening the
    // port plays no part in these cases.
    SetTimeoutForTests("smartpay.long.wait", 5000);
    SetTimeoutForTests("smartpay.ack", 30000);  // the NAK must arrive within it
    SetTimeoutForTests("smartpay.idle", 0);
    auto& a = Connected();
    // The control bytes of a clean probe, to tell them from a stray one.
    const size_t beforeProbe = FFake.HostControls().size();
    ASSERT_TRUE(a.TestConnection()) << a.GetLastError();
    // The fake records bytes on its own schedule, so the adapter may return before the last ACK
    // has been noted. Copying the list without this wait could miss it.
    FFake.WaitForControlFrom(beforeProbe, 0x06);  // the reply's ACK ends it
    kvtest::TBytes probe = FFake.HostControls();
    // Keeps just the bytes this probe added, which become the reference for the silent NAK case.
    probe.erase(probe.begin(), probe.begin() + static_cast<long>(beforeProbe));
    for (const Case& c : cases) {
        FFake.QueueReply(c.Reply);
        // The previous case waited for the host's last byte (its EOT).
        const size_t controls = FFake.HostControls().size();
        ASSERT_TRUE(a.Purchase(100)) << c.Name;
        TPayResult r = Result();
        EXPECT_EQ(r.Result, kPayError) << c.Name;
        EXPECT_EQ(r.ErrorCode, c.ErrorCode) << c.Name;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The rest of the text varies, for instance with the calculated CRC.
        EXPECT_EQ(r.RawResponse.rfind(c.Error, 0), 0u)
            << c.Name << ": " << r.RawResponse << LogText();
        // The size check comes first because the subtraction is unsigned and would wrap on a text
        // shorter than the warning. Being strictly longer also shows that a reason precedes the
        // warning.
        const bool warned =
            r.RawResponse.size() > std::string(kWarning).size() &&
            r.RawResponse.substr(r.RawResponse.size() - std::string(kWarning).size()) == kWarning;
        EXPECT_EQ(warned, c.Warning) << c.Name << ": " << r.RawResponse;
        if (c.HostControl) {
            // The EOT closing the session is the host's last byte.
            FFake.WaitForControlFrom(controls, c.HostControl);
            // After a bad CRC this is a second byte, following the NAK. Where the expected byte is
            // already EOT, both waits start from the same position and the same byte satisfies
            // them.
            FFake.WaitForControlFrom(controls, 0x04);
        } else {
            // Silence is what this case is about: the line keeps its order, so
            // a stray byte would come before those of a probe that follows.
            EXPECT_TRUE(a.TestConnection()) << c.Name << ": " << a.GetLastError();
            FFake.WaitForControls(controls + probe.size());
        }
        const kvtest::TBytes ctl = FFake.HostControls();
        if (c.HostControl) {
            EXPECT_TRUE(ctl.size() > controls &&
                        std::find(ctl.begin() + static_cast<long>(controls), ctl.end(),
                                  c.HostControl) != ctl.end())
                << c.Name << LogText();
        } else {
            // No drain, no EOT after a NAK: only the probe's own.
            EXPECT_EQ(kvtest::TBytes(ctl.begin() + static_cast<long>(controls), ctl.end()), probe)
                << c.Name;
        }
        // A garbled or refused exchange does not cost the connection, unlike a port that has
        // vanished, so the next case can use the same adapter.
        EXPECT_TRUE(a.IsConnected()) << c.Name;
    }
    // One NAK for the whole run: the bad packet is refused once and the sale then fails, and the
    // other faults do not produce one.
    EXPECT_EQ(LogCount("CRC invalid - trimitem NAK"), 1);
}

TEST_F(SmartPayTest, ClosedPortFailsAtTheFirstEnqAndDisconnects) {
    auto& a = Connected();
    FFake.Unplug();
    TTerminalInfo info;
    // The failure shows up while writing the ENQ, before a command is sent. The adapter then
    // counts as disconnected, so the sale below is refused without touching the port.
    EXPECT_FALSE(a.GetTerminalInfo(info));
    EXPECT_EQ(a.GetLastError(),
              "Portul serial nu mai raspunde la scriere (terminal oprit, cablu scos sau adaptor "
              "USB-serial deconectat). Verificati terminalul si reincercati.");
    EXPECT_FALSE(a.IsConnected());
    EXPECT_FALSE(a.Purchase(100));
    EXPECT_EQ(a.GetLastError(), "Nu este conectat");

    FFake.Replug();
    // Plugging the cable back is not enough after this kind of failure: the caller has to connect
    // again explicitly.
    EXPECT_TRUE(a.Connect());
    EXPECT_TRUE(a.TestConnection());
}

TEST_F(SmartPayTest, ConnectNeedsAPort) {
    TProviderConfig c;
    TSmartPayAdapter a(c);
    EXPECT_FALSE(a.Connect());
    EXPECT_EQ(a.GetLastError(), "Nu e configurat portul COM");
    c.NewlandPort = "/nonexistent/ttyX";
    TSmartPayAdapter b(c);
    EXPECT_FALSE(b.Connect());
    // Error 2 is the system's code for a path that does not exist; the text carries both the port
    // name and the code.
    EXPECT_EQ(b.GetLastError(), "Nu pot deschide /nonexistent/ttyX (err=2)");
    EXPECT_FALSE(b.Purchase(100));
    EXPECT_EQ(b.GetLastError(), "Nu este conectat");
}

TEST_F(SmartPayTest, AmountsOutsideTheFieldAreRefusedBeforeAnythingIsSent) {
    auto& a = Connected();
    const std::string range = "Suma in afara domeniului acceptat de terminal";
    EXPECT_FALSE(a.Purchase(-1));
    EXPECT_EQ(a.GetLastError(), range);
    EXPECT_FALSE(a.Purchase(1000000000000LL));  // 13 digits
    EXPECT_EQ(a.GetLastError(), range);
    EXPECT_FALSE(a.PurchaseWithCashback(100, -5));
    // Each amount would fit by itself, but together they make 1000000000000, which has thirteen
    // digits. The limit applies to the sum.
    EXPECT_FALSE(a.PurchaseWithTip(999999999999LL, 1));
    EXPECT_FALSE(a.VoidPurchase(-100, "123", ""));
    EXPECT_EQ(a.GetLastError(), range);
    EXPECT_EQ(FFake.Enqs(), 0);
    EXPECT_TRUE(FFake.Commands().empty());
    // Refused requests fail in the call itself and raise no event, so a caller must not wait for a
    // result after a false return.
    EXPECT_FALSE(a.TransEventSet());
    // The largest amount the field carries goes, and it is the only amount
    // the terminal saw: a refused request sent late would be on the line too.
    ASSERT_TRUE(a.Purchase(999999999999LL));
    Result();
    const auto commands = FFake.Commands();
    // Counts commands carrying an amount. The information read before the sale has no A001 and
    // gives an empty value, so it is left out.
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const auto& c) { return !c.Value(0xA001).empty(); }),
              1);
    EXPECT_EQ(FFake.Commands().back().Value(0xA001), "999999999999");
    EXPECT_EQ(FRec.Results().size(), 1u);
}

TEST_F(SmartPayTest, CallerOperationsAnswerBusyWhileACommandRuns) {
    auto& a = Connected();
    TFakeSmartPayReply held;
    // Holding the reply keeps the sale running for as long as the test needs, so the busy answers
    // below do not depend on timing.
    held.Hold = true;
    FFake.QueueReply(held);
    ASSERT_TRUE(a.Purchase(100));
    ASSERT_TRUE(FFake.WaitForCommands(2));  // GET_INFO first, then the sale
    // Taken once the sale has reached the terminal, so any later growth would come from the calls
    // that must be refused.
    const size_t sent = FFake.Commands().size();
    TTerminalInfo info;
    EXPECT_FALSE(a.GetTerminalInfo(info));
    EXPECT_EQ(a.GetLastError(), "Terminalul POS bancar este ocupat cu o alta tranzactie in curs.");
    EXPECT_FALSE(a.TestConnection());
    EXPECT_EQ(a.GetLastError(), "Terminalul POS bancar este ocupat cu o alta tranzactie in curs.");
    // Being busy is not a line fault: the refused calls leave the connection of the running sale
    // alone.
    EXPECT_TRUE(a.IsConnected());
    FFake.SendHeldReply();
    EXPECT_EQ(Result().Result, kPayApproved) << LogText();
    EXPECT_EQ(FFake.Commands().size(), sent);  // nothing else went to the terminal meanwhile
    EXPECT_TRUE(a.TestConnection()) << a.GetLastError();
}

// --- the port vanishing ------------------------------------------------------

TEST_F(SmartPayTest, UnpluggedDuringTheReplyWaitAndPluggedBackTheReplyIsRead) {
    auto& a = Connected();
    TFakeSmartPayReply held;
    held.Hold = true;
    FFake.QueueReply(held);
    ASSERT_TRUE(a.Purchase(2500));
    ASSERT_TRUE(FFake.WaitForCommands(2));
    // Unplugging earlier could hit the handshake, where a lost port fails the command. The log
    // line shows that the long reply wait, which can reopen the port, has begun.
    FRec.WaitLog("Astept raspunsul terminalului:");
    FFake.Unplug();
    // Waiting for the third failed try proves that the adapter keeps trying, 30 ms apart, before
    // the port returns.
    FRec.WaitLog("Redeschiderea portului in timpul tranzactiei a esuat (incercarea 3)");
    FFake.Replug();
    // The terminal finishes the card transaction after the port came back.
    FRec.WaitLog("a fost REDESCHIS in timpul tranzactiei");
    FFake.SendHeldReply();
    TPayResult r = Result();
    EXPECT_EQ(r.Result, kPayApproved) << r.RawResponse << LogText();
    EXPECT_EQ(r.Amount, 2500);
    // The lost port is reported once, however many attempts to reopen it follow.
    EXPECT_EQ(LogCount("Citire de pe portul serial ESUATA: eroare Windows 5."), 1) << LogText();
    EXPECT_GE(LogCount("Redeschiderea portului in timpul tranzactiei a esuat (incercarea"), 3);
    EXPECT_EQ(LogCount("a fost REDESCHIS in timpul tranzactiei"), 1);
    EXPECT_GE(LogCount("Astept raspunsul terminalului:"), 1);
    EXPECT_TRUE(a.IsConnected());
}

TEST_F(SmartPayTest, PortThatNeverComesBackEndsTheWaitAfterTheReopenLimit) {
    // The reopen limit, not the wait, must end the tries: 45 tries 10 ms
    // apart fit many times into the wait even on a loaded machine.
    SetTimeoutForTests("smartpay.reopen.spacing", 10);
    SetTimeoutForTests("smartpay.reply", 6000);
    auto& a = Connected();
    TFakeSmartPayReply held;
    held.Hold = true;
    FFake.QueueReply(held);
    ASSERT_TRUE(a.Purchase(100));
    ASSERT_TRUE(FFake.WaitForCommands(2));
    FRec.WaitLog("Astept raspunsul terminalului:");
    FFake.Unplug();
    TPayResult r = Result();
    EXPECT_EQ(r.Result, kPayError);
    // The command had already reached the terminal, so the outcome is unknown: the code is -3 and
    // the text must carry the warning to check the terminal.
    EXPECT_EQ(r.ErrorCode, -3);
    EXPECT_EQ(r.RawResponse.rfind("Portul serial a picat in timpul comenzii si nu a putut fi "
                                  "redeschis pana la expirarea asteptarii",
                                  0),
              0u)
        << r.RawResponse;
    EXPECT_NE(r.RawResponse.find(kWarning), std::string::npos);
    // Try 45 is made and try 46 is not, which pins the limit from both sides. The closing bracket
    // keeps longer numbers from matching.
    EXPECT_EQ(LogCount("(incercarea 45)"), 1) << LogText();
    EXPECT_EQ(LogCount("(incercarea 46)"), 0);
    EXPECT_FALSE(a.IsConnected());
}

// Drives the link directly, without an adapter or the fixture, so it supplies its own log and
// error storage and resets the timeouts itself at the end.
TEST(SmartPayLinkTest, ShortWaitOnAVanishedPortFailsAtOnce) {
    // A short wait of four minutes here: failing at all within a few shows it
    // was not waited out, and no bound races the machine.
    SetTimeoutForTests("smartpay.long.wait", 600000);
    TFakeSmartPay fake;
    std::string error;
    std::vector<std::string> log;
    // The link reports through three callbacks: one logs, one returns the current error and one
    // replaces it. They capture local variables by reference, so those are declared before the
    // link and outlive it.
    TSmartPayLink link([&](const std::string& t) { log.push_back(t); }, [&] { return error; },
                       [&](const std::string& t) { error = t; });
    link.SetPortName(fake.Port());
    std::string openError;
    ASSERT_TRUE(link.OpenPort(true, openError)) << openError;
    EXPECT_NE(link.DescribePortState().find("erori linie: niciuna"), std::string::npos)
        << link.DescribePortState();

    fake.Unplug();
    // Starts at a value other than zero, so the later check shows that the failed read cleared it.
    std::uint8_t b = 0xFF;
    const auto start = std::chrono::steady_clock::now();
    // 240000 is below the 600000 set for long waits, so no reopening is attempted, which the zero
    // reopen count below confirms.
    EXPECT_FALSE(link.ReadByteWithRecovery(b, 240000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(3));
    EXPECT_EQ(b, 0);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_TRUE(link.PortDead());
    EXPECT_EQ(link.PortReopens(), 0);
    EXPECT_EQ(error,
              "Portul serial a picat in timpul comenzii (eroare Windows 5) - terminal oprit, cablu "
              "scos sau adaptor USB-serial deconectat/reenumerat de Windows");
    EXPECT_EQ(link.DescribePortState(), "stare port: handle INCHIS (portul nu e deschis acum)");
    // A second short read on the closed port keeps the first reason.
    EXPECT_FALSE(link.ReadByteWithRecovery(b, 500));
    EXPECT_NE(error.find("eroare Windows 5"), std::string::npos);
    ClearTimeoutsForTests();
}

}  // namespace
