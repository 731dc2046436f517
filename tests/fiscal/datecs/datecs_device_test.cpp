/*
 * Drives a Datecs fiscal device through its vendor-neutral interface against a fake printer and
 * checks both ends: the results the caller gets and the command fields the printer received. Each
 * test builds its own rig, connects it, makes calls on the device, then reads the printer's
 * journal and state and the device's log lines. Connecting empties the journal, so command lists
 * and positions count from the first call the test makes. Answers the printer would not normally
 * give are arranged by changing its state or by queueing faults for one command number. One
 * scenario runs over both pty and TCP; the others pick one transport.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fakes/FakeDatecsPrinter.h"
#include "fiscal/FiscalDeviceFactory.h"
#include "fiscal/FiscalTypes.h"
#include "fiscal/datecs/DatecsFiscalDevice.h"
#include "platform/Timeouts.h"
#include "support/TempDir.h"

namespace {
using namespace kv;
using kvtest::TDatecsFault;
using kvtest::TDatecsFaultKind;
using kvtest::TFakeDatecsPrinter;
using TTransport = TFakeDatecsPrinter::TTransport;
using V = std::vector<std::string>;

// Member order matters: the device is destroyed first, while the printer it talks to and the log
// its callback writes to still exist. The callback captures this, so a rig must stay where it was
// built and not be copied or moved.
struct TDeviceRig {
    TFakeDatecsPrinter Printer;
    std::vector<std::string> Log;
    IFiscalDevicePtr Device;

    // The timeout override exists only while the device is being created, so it reaches only what
    // reads the setting at that moment. Clearing it straight afterwards keeps the short value from
    // leaking into other tests.
    explicit TDeviceRig(TTransport t) : Printer(t) {
        SetTimeoutForTests("fiscal.datecs.timeout", 200);
        Device = CreateFiscalDevice(fvDatecs, [this](const std::string& l) { Log.push_back(l); });
        ClearTimeoutsForTests();
    }
    // The journal is cleared whether or not the connect succeeded, so the commands exchanged
    // during connecting never show up in a test's expectations.
    bool Connect() {
        bool ok = Device->Connect(Printer.ConnectionParams());
        Printer.ClearJournal();
        return ok;
    }
    // Matches a substring in any line since the log was last cleared, not just the newest one. A
    // test that asserts a line is absent must therefore do so before anything writes it, or clear
    // Log first.
    bool Logged(const std::string& part) const {
        for (const auto& l : Log)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    // Valid only after at least one command has been journalled since Connect, because back() on
    // an empty journal is undefined.
    kvtest::TFakeDatecsCommand Last() const { return Printer.Journal().back(); }
};

// Carries no state of its own; the parameter is only the transport, and each test builds its rig
// from it.
class DatecsDevice : public ::testing::TestWithParam<TTransport> {};

TEST_P(DatecsDevice, ReceiptReportsCashAndExportThroughTheInterface) {
    TDeviceRig rig(GetParam());
    ASSERT_TRUE(rig.Connect());
    IFiscalDevice& dev = *rig.Device;
    EXPECT_EQ(dev.VendorName(), "Datecs");

    auto r = dev.OpenFiscalReceipt(1, "0000", 1, "RO12345678");
    ASSERT_TRUE(r.Success) << r.ErrorMsg;
    EXPECT_EQ(r.SlipNumber, 1);
    // A TAB pasted into a product name must not add fields to the sale.
    ASSERT_TRUE(dev.SellPLU("Apa\tplata 0.5L", fvcB, 5.5, 2, "buc", 1, 0, false, true).Success);
    // The -10 with the percent flag takes 10% off 3.20, leaving 2.88. On the wire the sign
    // disappears: the discount becomes type 2 with the value 10.00.
    ASSERT_TRUE(dev.SellPLU("Paine", fvcC, 3.2, 1, "buc", 2, -10, true, true).Success);
    ASSERT_TRUE(dev.ApplySubtotalDiscount(-1, false).Success);
    TFiscalStatus st;
    // This read in the middle of the receipt is itself a command, which is why the expected
    // journal below has a row for 74 with no fields.
    ASSERT_TRUE(dev.ReadStatus(st));
    EXPECT_TRUE(st.FiscalReceiptOpen);
    EXPECT_TRUE(st.Fiscalized);
    double change = -1;
    // The raw code -1 means none is given, so the payment type decides the code sent. change
    // starts at -1 to show that the call really writes it: 20.00 - 12.88 = 7.12.
    r = dev.Payment(fptCash, 20, change, -1);
    ASSERT_TRUE(r.Success) << r.ErrorMsg;
    EXPECT_DOUBLE_EQ(change, 7.12);  // 11.00 + 2.88 - 1.00 = 12.88 due
    r = dev.CloseFiscalReceipt();
    ASSERT_TRUE(r.Success) << r.ErrorMsg;
    EXPECT_EQ(r.SlipNumber, 1);
    EXPECT_EQ(r.ZReportNum, 1);

    // One row per command in sending order, with amounts at two decimals and quantities at three.
    // The subtotal discount of -1 by value is sent as type 4 with 1.00.
    const std::vector<std::pair<int, V>> expected = {
        {48, {"1", "0000", "1", "I", "12345678"}},
        {49, {"Apa plata 0.5L", "2", "5.50", "2.000", "", "", "1", "buc"}},
        {49, {"Paine", "3", "3.20", "1.000", "2", "10.00", "2", "buc"}},
        {51, {"0", "0", "4", "1.00"}},
        {74, {}},
        {53, {"0", "20.00"}},
        {56, {}},
    };
    auto journal = rig.Printer.Journal();
    // Must stop the test on a mismatch, since the loop indexes both lists with the same counter.
    ASSERT_EQ(journal.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(journal[i].Cmd, expected[i].first) << i;
        EXPECT_EQ(journal[i].Fields, expected[i].second) << i;
        EXPECT_EQ(journal[i].ReplyCode, 0) << i;
    }
    EXPECT_FALSE(rig.Printer.State().FiscalOpen);
    EXPECT_EQ(rig.Printer.State().SlipCounter, 1);

    // Reports.
    r = dev.PrintReport(frX);
    ASSERT_TRUE(r.Success) << r.ErrorMsg;
    EXPECT_EQ(r.ZReportNum, 0);
    // The 1.00 subtotal discount is spread over the VAT classes by their share of 13.88: B bears
    // 0.79 (11.00 to 10.21) and C bears 0.21 (2.88 to 2.67), together 12.88.
    EXPECT_TRUE(
        rig.Logged("PrintReport (X): raport nr. 0, rulaj pe clase de TVA: B=10.21 C=2.67 "
                   "- total 12.88"));
    // Closing the receipt already named Z 1, and that is the number this report then gets. The X
    // report before it gives 0 and leaves the counter alone.
    r = dev.PrintReport(frZ);
    ASSERT_TRUE(r.Success) << r.ErrorMsg;
    EXPECT_EQ(r.ZReportNum, 1);
    EXPECT_EQ(rig.Printer.State().ZCounter, 1);

    // Cash: the drawer already holds the receipt's 12.88.
    r = dev.CashInOut(1, "0000", 100, "Sold initial");
    ASSERT_TRUE(r.Success) << r.ErrorMsg;
    EXPECT_DOUBLE_EQ(r.CashBalance, 112.88);
    // The sign chooses the direction and only the absolute amount is sent: +100 goes as 0 with
    // 100.00, -50 as 1 with 50.00. The balance follows: 12.88 + 100 = 112.88, then 62.88.
    r = dev.CashInOut(1, "0000", -50, "Ridicare");
    ASSERT_TRUE(r.Success) << r.ErrorMsg;
    EXPECT_DOUBLE_EQ(r.CashBalance, 62.88);
    journal = rig.Printer.Journal();
    EXPECT_EQ(journal[journal.size() - 2].Fields, (V{"0", "100.00"}));
    EXPECT_EQ(journal.back().Fields, (V{"1", "50.00"}));
    // Asks for far more than the 62.88 in the drawer, so the printer's refusal must come back as
    // an error text with its code.
    r = dev.CashInOut(1, "0000", -1000, "");
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.ErrorMsg, "Eroare depunere/retragere numerar (cod -111018)");

    // The Z-report files of Z 1 in a zip.
    kvtest::TTempDir tmp;
    // Both bounds are inclusive, so 1 to 1 exports the single Z made above. On success ErrorMsg
    // stays empty, unlike the settings calls, which use it for a note.
    r = dev.ExportXMLReportByZ(1, 1, tmp.Path());
    ASSERT_TRUE(r.Success) << r.ErrorMsg;
    EXPECT_EQ(r.ErrorMsg, "");
    std::string zip;
    for (const auto& e : std::filesystem::directory_iterator(tmp.Path()))
        if (e.path().extension() == ".zip") zip = e.path();
    ASSERT_FALSE(zip.empty());
    // The archive name starts with the serial number and the fiscal number, then gives the Z
    // range. It contains spaces, so the shell commands below must quote it; they also need unzip
    // and grep on the machine.
    EXPECT_NE(zip.find("DT123456_02123456 XML EXP Z1-Z1 "), std::string::npos) << zip;
    EXPECT_EQ(std::system(("unzip -tq '" + zip + "' >/dev/null").c_str()), 0);
    EXPECT_EQ(std::system(("unzip -l '" + zip + "' | grep -q Z0001.p7b").c_str()), 0);

    dev.Disconnect();
    EXPECT_FALSE(dev.IsConnected());
}

INSTANTIATE_TEST_SUITE_P(Transports, DatecsDevice,
                         ::testing::Values(TTransport::Pty, TTransport::Tcp), [](const auto& info) {
                             return info.param == TTransport::Pty ? "pty" : "tcp";
                         });

// The rig listens on TCP only, so its parameters hold a working address while the serial port is
// replaced by a path that does not exist. Each case then changes the connection type alone to show
// which lines are tried.
TEST(DatecsDeviceConnect, SerialFirstThenEthernetOnlyWhenAllowed) {
    TDeviceRig rig(TTransport::Tcp);
    TFiscalConnectionParams p = rig.Printer.ConnectionParams();
    p.ComPort = "/dev/kv-missing";
    p.BaudRate = 115200;

    p.ConnType = fctBoth;
    EXPECT_TRUE(rig.Device->Connect(p));
    EXPECT_TRUE(rig.Logged("[AMEF] Incercare Serial esuata (/dev/kv-missing)."));
    EXPECT_TRUE(rig.Logged("[AMEF] Conectare: TCP 127.0.0.1:"));
    rig.Device->Disconnect();

    // Without clearing, the serial failure logged by the previous case would still be found and
    // the check that Ethernet skips serial would fail.
    rig.Log.clear();
    p.ConnType = fctEthernet;
    EXPECT_TRUE(rig.Device->Connect(p));
    EXPECT_FALSE(rig.Logged("Serial"));
    rig.Device->Disconnect();

    rig.Log.clear();
    // A value outside the enumeration matches neither line: the connect fails without trying
    // anything, hence the empty log.
    p.ConnType = static_cast<TFiscalConnType>(7);
    EXPECT_FALSE(rig.Device->Connect(p));
    EXPECT_TRUE(rig.Log.empty());

    // Serial alone must not fall back to the reachable TCP address. Error 2 in the message is the
    // system's "no such file" code.
    p.ConnType = fctSerial;
    EXPECT_FALSE(rig.Device->Connect(p));
    EXPECT_TRUE(rig.Logged("[AMEF] Nu pot deschide /dev/kv-missing (eroare 2)"));

    // Out-of-range settings end as a failed connect, never as an exception.
    p.ConnType = fctEthernet;
    // 70000 is beyond the highest TCP port, 65535, so no connection to it is possible.
    p.TcpPort = 70000;
    EXPECT_FALSE(rig.Device->Connect(p));
    EXPECT_TRUE(rig.Logged("Incercare Ethernet esuata (127.0.0.1:70000)."));
}

TEST(DatecsDeviceMapping, CodesSentForEnumerationsAndRawPayments) {
    TDeviceRig rig(TTransport::Pty);
    ASSERT_TRUE(rig.Connect());
    IFiscalDevice& dev = *rig.Device;
    ASSERT_TRUE(dev.OpenFiscalReceipt(1, "0000", 1, "").Success);
    // A class outside the enumeration is sent as 2, the same code as class B, rather than failing
    // the sale.
    struct {
        TFiscalVATClass Class;
        const char* Code;
    } vats[] = {{fvcA, "1"},        {fvcB, "2"},      {fvcE, "5"},
                {fvcAlteTaxe, "6"}, {fvcExempt, "7"}, {static_cast<TFiscalVATClass>(20), "2"}};
    for (const auto& v : vats) {
        ASSERT_TRUE(dev.SellPLU("X", v.Class, 1, 1, "buc", 1, 0, false, false).Success);
        EXPECT_EQ(rig.Last().Fields[1], v.Code);
    }
    // A raw code can override the type: cash with raw 7 sends 7. Raw -1 and raw 10 are both passed
    // over, so card still sends 1. An unknown type with no raw code falls back to 0, as cash.
    struct {
        TFiscalPaymentType Type;
        int Raw;
        const char* Code;
    } pays[] = {{fptCard, -1, "1"},
                {fptCash, 7, "7"},
                {fptForeignCurrency, -1, "9"},
                {fptCard, 10, "1"},
                {static_cast<TFiscalPaymentType>(30), -1, "0"}};
    // Five payments of 0.01 stay far below the 6.00 sold above, so the receipt is never fully paid
    // while the codes are being checked.
    for (const auto& p : pays) {
        double change = 0;
        ASSERT_TRUE(dev.Payment(p.Type, 0.01, change, p.Raw).Success);
        EXPECT_EQ(rig.Last().Fields[0], p.Code);
    }
}

TEST(DatecsDeviceMapping, StatusVatRatesAndDiagnostics) {
    TDeviceRig rig(TTransport::Pty);
    ASSERT_TRUE(rig.Connect());
    IFiscalDevice& dev = *rig.Device;
    // Near paper end (S2 02h) is not decoded; cover open and paper out are.
    rig.Printer.Update([](kvtest::TFakeDatecsState& s) {
        s.ExtraStatus[2] = 0x02 | 0x01;
        s.ExtraStatus[0] = 0x40;
        s.VatRates = {21, 11, 5, 0, 100};
    });
    TFiscalStatus st;
    ASSERT_TRUE(dev.ReadStatus(st));
    EXPECT_TRUE(st.PaperOut);
    EXPECT_TRUE(st.CoverOpen);
    EXPECT_FALSE(st.NearPaperEnd);
    EXPECT_FALSE(st.RAMReset);
    std::string problems;
    EXPECT_TRUE(FiscalStatusProblems(st, problems));
    EXPECT_EQ(problems, "Necesita interventie: lipsa hartie, capac deschis.");

    TFiscalVATRates rates;
    ASSERT_TRUE(dev.ReadVATRates(rates));
    EXPECT_DOUBLE_EQ(rates.RateA, 21);
    EXPECT_DOUBLE_EQ(rates.RateB, 11);
    EXPECT_DOUBLE_EQ(rates.RateC, 5);
    EXPECT_DOUBLE_EQ(rates.RateE, 0);  // 100 marks an unused group

    // Seven rates are given but only the first five are sent, each with two decimals. ErrorMsg is
    // filled on success too, with the number of changes left, so callers must judge by Success.
    auto r = dev.SetVATRates({19, 9, 5, 0, 0, 0, 0});
    ASSERT_TRUE(r.Success);
    EXPECT_EQ(r.RemainingChanges, 29);
    EXPECT_EQ(r.ErrorMsg, "OK - modificari TVA ramase: 29");
    EXPECT_EQ(rig.Last().Fields, (V{"19.00", "9.00", "5.00", "0.00", "0.00"}));

    TFiscalDiagInfo d = dev.ReadDiagnosticInfo();
    EXPECT_TRUE(d.Success);
    EXPECT_EQ(d.Name, "FP-700MX");
    EXPECT_EQ(d.SerialNumber, "DT123456");
    EXPECT_EQ(d.FiscalNumber, "02123456");
    EXPECT_EQ(d.TaxNumber, "RO12345678");
    EXPECT_EQ(d.FwRev, "1.00RO");

    std::string when;
    ASSERT_TRUE(dev.ReadDateTime(when));
    EXPECT_EQ(when, "16-12-26 10:00:00");

    // Periodic summaries and fiscal registration are not available on this device: the calls fail
    // with a message or with -1 remaining changes.
    EXPECT_EQ(dev.PrintPeriodicSummary({}, {}).ErrorMsg,
              "Raport sumar pe perioada nu este suportat de protocolul Datecs (comanda de "
              "rapoarte accepta doar X/Z/ECR/Departamente/Grupe, fara interval de date).");
    r = dev.SetFiscalRegistration("1", "2", true);
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.RemainingChanges, -1);
    // Preset to non-empty values to prove that a failed read clears its outputs instead of leaving
    // the caller's old data in place.
    std::string cui = "x", fm = "y";
    bool payer = true;
    EXPECT_FALSE(dev.ReadFiscalRegistration(cui, fm, payer));
    EXPECT_EQ(cui + fm, "");
    EXPECT_FALSE(payer);
}

TEST(DatecsDeviceSettings, HeaderCentredToTheDeviceWidthOrFortyTwo) {
    TDeviceRig rig(TTransport::Pty);
    ASSERT_TRUE(rig.Connect());
    IFiscalDevice& dev = *rig.Device;
    rig.Printer.Update([](kvtest::TFakeDatecsState& s) { s.PrintColumns = "20"; });
    // Lines are trimmed and tabs become spaces before centring. "SC Magazin SRL" has 14
    // characters, so 20 columns leave 3 spaces on each side; "CUI 123" has 7, leaving 13, and the
    // odd space goes to the right (6 and 7).
    auto r = dev.SetHeaderLines({"  SC Magazin SRL ", "CUI\t123"});
    ASSERT_TRUE(r.Success) << r.ErrorMsg;
    EXPECT_EQ(r.RemainingChanges, 19);
    EXPECT_EQ(r.ErrorMsg, "OK - modificari antet ramase: 19");
    auto s = rig.Printer.State();
    EXPECT_EQ(s.Header[0], "   SC Magazin SRL   ");
    EXPECT_EQ(s.Header[1], "      CUI 123       ");
    // Lines not given are written as a single space, so a shorter header overwrites whatever the
    // printer held before.
    EXPECT_EQ(s.Header[2], " ");
    EXPECT_TRUE(rig.Logged("Antet: PrintColumns citit real de pe device = 20"));
    EXPECT_TRUE(
        rig.Logged("Antet linia 1: lungime originala=14, coloane=20, text centrat=\"   SC "
                   "Magazin SRL   \" (lungime=20)"));
    // Lines 1..10, then "W" alone.
    auto journal = rig.Printer.Journal();
    std::vector<V> writes;
    for (const auto& c : journal)
        if (c.Cmd == 43 && c.Fields[0] == "W") writes.push_back(c.Fields);
    ASSERT_EQ(writes.size(), 11u);
    EXPECT_EQ(writes[9], (V{"W", "10", " "}));
    EXPECT_EQ(writes[10], (V{"W"}));

    std::vector<std::string> lines;
    int left = 0;
    // Reading undoes the writing: the centring spaces are trimmed and the blank lines dropped, so
    // two of the ten stored lines come back.
    ASSERT_TRUE(dev.ReadHeaderLines(lines, left));
    EXPECT_EQ(lines, (V{"SC Magazin SRL", "CUI 123"}));
    EXPECT_EQ(left, 19);

    // A device that does not answer the width: 42 columns.
    TDatecsFault f;
    f.Kind = TDatecsFaultKind::ErrorCode;
    f.Cmd = 255;
    f.Code = -112003;
    rig.Printer.AddFault(f);
    // With 42 columns, "abc" leaves 39 spaces: 19 to the left and 20 to the right. The missing
    // width is logged but does not fail the call.
    ASSERT_TRUE(dev.SetHeaderLines({"abc"}).Success);
    EXPECT_TRUE(
        rig.Logged("Antet: citire PrintColumns esuata (valoare bruta primita: \"\") - "
                   "folosesc fallback 42."));
    EXPECT_EQ(rig.Printer.State().Header[0], std::string(19, ' ') + "abc" + std::string(20, ' '));
}

TEST(DatecsDeviceSettings, FooterAndPaymentNames) {
    TDeviceRig rig(TTransport::Tcp);
    IFiscalDevice& dev = *rig.Device;
    // Not connected: the ten default slots all the same.
    std::vector<TFiscalPaymentSlot> slots;
    ASSERT_TRUE(dev.ReadPaymentNames(slots));
    ASSERT_EQ(slots.size(), 10u);
    EXPECT_EQ(slots[8].Name, "Alte mijloace");
    EXPECT_TRUE(slots[8].Editable);
    EXPECT_FALSE(slots[7].Editable);
    EXPECT_EQ(slots[6].Name, "Plata moderna (online/contactless)");

    ASSERT_TRUE(rig.Connect());
    // The index is checked before anything is sent, so the journal stays empty. Only slot 8 can be
    // renamed.
    auto r = dev.SetPaymentName(3, "Bonuri");
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.ErrorMsg, "La Datecs este editabil doar \"celalalt\" tip de plata (index 8).");
    EXPECT_TRUE(rig.Printer.Journal().empty());
    ASSERT_TRUE(dev.SetPaymentName(8, "Tichet cadou").Success);
    ASSERT_TRUE(dev.ReadPaymentNames(slots));
    EXPECT_EQ(slots[8].Name, "Tichet cadou");

    // The blank middle line is stored as a single space to keep its place on paper, but reading
    // the footer back drops it, so the list returned is shorter than the one given.
    ASSERT_TRUE(dev.SetFooterLines({"Multumim!", "", "Va mai asteptam"}).Success);
    EXPECT_EQ(rig.Printer.State().Footer[1], " ");
    std::vector<std::string> footer;
    ASSERT_TRUE(dev.ReadFooterLines(footer));
    EXPECT_EQ(footer, (V{"Multumim!", "Va mai asteptam"}));
}

TEST(DatecsDeviceDocuments, NonFiscalReportClosesEvenAfterAFailedLine) {
    TDeviceRig rig(TTransport::Pty);
    ASSERT_TRUE(rig.Connect());
    IFiscalDevice& dev = *rig.Device;
    // The title is printed as a text line of its own, so two lines give three 42 commands between
    // open (38) and close (39). A line of dashes goes out as tildes of the same length.
    auto r = dev.PrintNonFiscalReport(1, "0000", "Raport", {"a", "-----"});
    ASSERT_TRUE(r.Success) << r.ErrorMsg;
    EXPECT_EQ(r.SlipNumber, 1);
    EXPECT_EQ(rig.Printer.JournalCommands(), (std::vector<int>{38, 42, 42, 42, 39}));
    auto j = rig.Printer.Journal();
    EXPECT_EQ(j[1].Fields, (V{"Raport", "1", "", "1", "", "", ""}));
    EXPECT_EQ(j[3].Fields[0], "~~~~~");

    rig.Printer.ClearJournal();
    TDatecsFault f;
    f.Kind = TDatecsFaultKind::ErrorCode;
    f.Cmd = 42;
    f.Skip = 2;  // title and first line go through
    f.Code = -111001;
    rig.Printer.AddFault(f);
    r = dev.PrintNonFiscalReport(1, "0000", "Raport", {"a", "b", "c"});
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.ErrorMsg, "Eroare tiparire linie document nefiscal (linia 2).");
    EXPECT_EQ(rig.Printer.JournalCommands(), (std::vector<int>{38, 42, 42, 42, 39}));
    EXPECT_FALSE(rig.Printer.State().NonFiscalOpen);
}

TEST(DatecsDeviceDocuments, ForceCloseCancelAndReplyVariants) {
    TDeviceRig rig(TTransport::Pty);
    ASSERT_TRUE(rig.Connect());
    IFiscalDevice& dev = *rig.Device;

    ASSERT_TRUE(dev.OpenFiscalReceipt(1, "0000", 1, "").Success);
    ASSERT_TRUE(dev.SellPLU("A", fvcA, 12.5, 1, "buc", 1, 0, false, false).Success);
    // Asks for the subtotal first, with no discount, and pays exactly the amount in the answer:
    // 12.50 by card. The close is the last of the three commands.
    auto r = dev.ForceCloseWithExactPayment(fptCard);
    ASSERT_TRUE(r.Success) << r.ErrorMsg;
    auto j = rig.Printer.Journal();
    EXPECT_EQ(j[j.size() - 3].Fields, (V{"0", "0", "", ""}));
    EXPECT_EQ(j[j.size() - 2].Fields, (V{"1", "12.50"}));
    EXPECT_EQ(j.back().Cmd, 56);

    ASSERT_TRUE(dev.OpenFiscalReceipt(1, "0000", 1, "").Success);
    std::string why;
    EXPECT_TRUE(dev.CancelFiscalReceipt(why));
    // The second cancel finds no open receipt, and the printer's code is handed back in the text.
    EXPECT_FALSE(dev.CancelFiscalReceipt(why));
    EXPECT_EQ(why, "Cod eroare Datecs: -111015");

    // A close reply without the receipt number falls back to the document number.
    ASSERT_TRUE(dev.OpenFiscalReceipt(1, "0000", 1, "").Success);
    TDatecsFault f;
    f.Kind = TDatecsFaultKind::Reply;
    f.Cmd = 56;
    // The fields are the error code 0, the document number 17 and the Z number 4; the receipt
    // number that would follow is absent.
    f.ReplyData = "0\t17\t4\t";
    rig.Printer.AddFault(f);
    r = dev.CloseFiscalReceipt();
    ASSERT_TRUE(r.Success);
    EXPECT_EQ(r.SlipNumber, 17);
    EXPECT_EQ(r.ZReportNum, 4);
    EXPECT_TRUE(rig.Logged("ca valoare de rezerva"));
    // The scripted reply took the place of the real close, so the receipt is still open on the
    // printer and has to be cancelled before another can be opened.
    ASSERT_TRUE(dev.CancelFiscalReceipt(why));

    // A Z reply without its number: 0 and a line saying so; never for X.
    f.Cmd = 69;
    f.ReplyData = "0\t";
    // Two uses, one for the X report and one for the Z. X must come first, because the log is
    // searched as a whole and the Z report adds the very line that X must not produce.
    f.Times = 2;
    rig.Printer.AddFault(f);
    r = dev.PrintReport(frX);
    EXPECT_TRUE(r.Success);
    EXPECT_FALSE(rig.Logged("zReportNumber"));
    r = dev.PrintReport(frZ);
    EXPECT_TRUE(r.Success);
    EXPECT_EQ(r.ZReportNum, 0);
    EXPECT_TRUE(
        rig.Logged("PrintReport (Z): numarul raportului Z nu a putut fi citit din campul "
                   "1 al raspunsului - \"zReportNumber\" va ramane 0"));

    // A payment answered with anything but "R" leaves no change.
    ASSERT_TRUE(dev.OpenFiscalReceipt(1, "0000", 1, "").Success);
    f.Cmd = 53;
    f.Times = 1;
    // The reply carries 5.00 with D, so a result of 0 shows that this amount is not mistaken for
    // change, and that the earlier -1 is overwritten.
    f.ReplyData = "0\tD\t5.00\t";
    rig.Printer.AddFault(f);
    double change = -1;
    EXPECT_TRUE(dev.Payment(fptCash, 100, change, -1).Success);
    EXPECT_EQ(change, 0);
}

// The printer's account of its receipt (command 76) through the interface,
// and a failed command told apart: refused by the printer (with what its
// status says to do) or its answer lost (the command may have run).
TEST(DatecsDeviceReceipt, AccountOfTheReceiptRefusalsAndLostAnswers) {
    TDeviceRig rig(TTransport::Pty);
    ASSERT_TRUE(rig.Connect());
    IFiscalDevice& dev = *rig.Device;
    rig.Printer.Update([](kvtest::TFakeDatecsState& s) { s.SlipCounter = 6; });
    TFiscalReceiptState st;
    ASSERT_TRUE(dev.ReadReceiptState(st));
    EXPECT_FALSE(st.Open);
    EXPECT_TRUE(st.HasLastNumber);
    EXPECT_EQ(st.LastNumber, 6);

    ASSERT_TRUE(dev.OpenFiscalReceipt(1, "0000", 1, "").Success);
    ASSERT_TRUE(dev.SellPLU("A", fvcA, 12.5, 1, "buc", 1, 0, false, false).Success);
    ASSERT_TRUE(dev.SellPLU("B", fvcB, 2, 3, "buc", 1, 0, false, false).Success);
    double change = 0;
    ASSERT_TRUE(dev.Payment(fptCard, 10, change, -1).Success);
    // Two sales, 12.50 and 3 x 2.00, make 18.50, of which 10.00 is paid. Sales counts sale
    // commands, not pieces.
    ASSERT_TRUE(dev.ReadReceiptState(st));
    EXPECT_TRUE(st.Open);
    EXPECT_EQ(st.LastNumber, 6);  // the open one will be 7
    ASSERT_TRUE(st.HasContent);
    EXPECT_EQ(st.Sales, 2);
    EXPECT_DOUBLE_EQ(st.Amount, 18.5);
    EXPECT_DOUBLE_EQ(st.Paid, 10);

    // Refused, plainly and with the paper gone.
    TDatecsFault f;
    f.Kind = TDatecsFaultKind::ErrorCode;
    f.Cmd = 53;
    f.Code = TFakeDatecsPrinter::kErrBadData;
    rig.Printer.AddFault(f);
    auto r = dev.Payment(fptCash, 5, change, -1);
    EXPECT_TRUE(r.Refused);
    EXPECT_EQ(r.ErrorMsg, "Eroare plata (cod -111003)");
    // With the paper gone the refusal also carries advice drawn from the printer's status; the
    // plain refusal before it has only the code.
    rig.Printer.Update([](kvtest::TFakeDatecsState& s) { s.PaperOut = true; });
    r = dev.Payment(fptCash, 5, change, -1);
    EXPECT_TRUE(r.Refused);
    EXPECT_EQ(r.ErrorMsg,
              "Eroare plata (cod -110012) - Casa de marcat nu mai are hartie: puneti o rola noua "
              "de hartie.");
    rig.Printer.Update([](kvtest::TFakeDatecsState& s) { s.PaperOut = false; });

    // The answer lost: not a refusal, and the account shows it ran.
    f.Kind = TDatecsFaultKind::Lost;
    // Far more losses than one payment should use up, so that a resend does not get an answer
    // either and the call really ends without one.
    f.Times = 50;
    rig.Printer.AddFault(f);
    r = dev.Payment(fptCash, 10, change, -1);
    EXPECT_FALSE(r.Success);
    EXPECT_FALSE(r.Refused);
    rig.Printer.ClearFaults();
    ASSERT_TRUE(dev.ReadReceiptState(st));
    // 10 from before plus 10 from the lost command. The two refused payments of 5 added nothing,
    // and the lost one counted once. 20 covers the 18.50 due, so the receipt can be closed without
    // paying again.
    EXPECT_DOUBLE_EQ(st.Paid, 20);
    ASSERT_TRUE(dev.CloseFiscalReceipt().Success);
    ASSERT_TRUE(dev.ReadReceiptState(st));
    EXPECT_FALSE(st.Open);
    // The receipt opened after number 6 is now the last one, and the sales count is back to zero.
    EXPECT_EQ(st.LastNumber, 7);
    EXPECT_EQ(st.Sales, 0);
}

TEST(DatecsDeviceTexts, CodePageAndControlCharacters) {
    TDeviceRig rig(TTransport::Tcp);
    ASSERT_TRUE(rig.Connect());
    IFiscalDevice& dev = *rig.Device;
    ASSERT_TRUE(dev.OpenFiscalReceipt(1, "00\t00", 1, "RO\t123").Success);
    // The tab in the buyer code becomes a space and RO is removed, so the space stays in front of
    // 123. The operator password is cleaned in the same way.
    EXPECT_EQ(rig.Last().Fields, (V{"1", "00 00", "1", "I", " 123"}));
    // A character outside the code page becomes one question mark, not one per UTF-8 byte. The
    // control-character literal is split after \x01 because the following e would otherwise be
    // read as another hex digit.
    struct {
        const char* Sent;
        const char* Received;
    } cases[] = {
        {"Mămăligă îmbătrânită", "Mămăligă îmbătrânită"},
        {"Șnițel Țară", "Şniţel Ţară"},  // comma below has no place in the code page
        {"Preț 5€", "Preţ 5€"},
        {"Ceai 茶", "Ceai ?"},
        {"a\tb\rc\nd\x01"
         "e\x1f",
         "a b c d e "},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(dev.SellPLU(c.Sent, fvcA, 1, 1, "kg\tx", 1, 0, false, false).Success) << c.Sent;
        auto cmd = rig.Last();
        // Exactly eight fields means that no tab from the name or the unit was taken as a
        // separator.
        ASSERT_EQ(cmd.Fields.size(), 8u) << c.Sent;
        EXPECT_EQ(cmd.Fields[0], c.Received);
        EXPECT_EQ(cmd.Fields[7], "kg x");
    }
    ASSERT_TRUE(dev.PrintFiscalText("-----"));
    ASSERT_TRUE(dev.PrintFiscalText("Cod\tbon"));
    auto texts = rig.Printer.State().ReceiptTexts;
    EXPECT_EQ(texts, (V{"~~~~~", "Cod bon"}));
}

TEST(DatecsDeviceTexts, BuyerCodePrefixAndDiscountFields) {
    TDeviceRig rig(TTransport::Pty);
    ASSERT_TRUE(rig.Connect());
    IFiscalDevice& dev = *rig.Device;
    struct {
        const char* Given;
        V Fields;
    } buyers[] = {
        {"RO12345678", {"1", "0000", "1", "I", "12345678"}},
        {"ro99", {"1", "0000", "1", "I", "99"}},
        {"R1234", {"1", "0000", "1", "I", "R1234"}},
        {"12345678", {"1", "0000", "1", "I", "12345678"}},
        {"RO", {"1", "0000", "1", "I", "RO"}},
        {"", {"1", "0000", "1", "", ""}},
    };
    std::string why;
    for (const auto& b : buyers) {
        ASSERT_TRUE(dev.OpenFiscalReceipt(1, "0000", 1, b.Given).Success) << b.Given;
        EXPECT_EQ(rig.Last().Fields, b.Fields) << b.Given;
        // Each case needs its own receipt, so the current one is cancelled before the next is
        // opened.
        ASSERT_TRUE(dev.CancelFiscalReceipt(why));
    }
    ASSERT_TRUE(dev.OpenFiscalReceipt(1, "0000", 1, "").Success);
    // A negative quantity moves its sign to the price: 5 x -2 goes as -5.00 and 2.000. 2.675 must
    // become 2.68 although the nearest double lies just below it, so plain formatting to two
    // decimals would give 2.67. Types 1 and 2 are percent surcharge and discount, 3 and 4 the same
    // by value; the value itself is sent without a sign.
    struct {
        double Price, Qty, Disc;
        bool Percent;
        V Tail;  // price, quantity, discount type, discount value
    } sales[] = {
        {5, -2, 0, false, {"-5.00", "2.000", "", ""}},
        {2.675, 1.5, 0, false, {"2.68", "1.500", "", ""}},
        {10, 1, -10, true, {"10.00", "1.000", "2", "10.00"}},
        {10, 1, 10, true, {"10.00", "1.000", "1", "10.00"}},
        {10, 1, 10, false, {"10.00", "1.000", "3", "10.00"}},
        {10, 1, -2.5, false, {"10.00", "1.000", "4", "2.50"}},
    };
    for (const auto& s : sales) {
        ASSERT_TRUE(
            dev.SellPLU("X", fvcA, s.Price, s.Qty, "buc", 3, s.Disc, s.Percent, false).Success);
        auto f = rig.Last().Fields;
        EXPECT_EQ(V(f.begin() + 2, f.begin() + 6), s.Tail) << s.Price << " " << s.Disc;
        EXPECT_EQ(f[6], "3");
    }
    // A zero subtotal discount sends nothing.
    const auto before = rig.Printer.Journal().size();
    EXPECT_TRUE(dev.ApplySubtotalDiscount(0, true).Success);
    EXPECT_EQ(rig.Printer.Journal().size(), before);
    // A subtotal adjustment uses the same type codes as a sale: +5 percent is type 1 with 5.00.
    ASSERT_TRUE(dev.ApplySubtotalDiscount(5, true).Success);
    EXPECT_EQ(rig.Last().Fields, (V{"0", "0", "1", "5.00"}));
}

}  // namespace
