// The three fiscal device windows against the fake Datecs printer on a
// pseudo-terminal (status, reports and exports, the device settings), opened
// from the AMEF tab or made directly, and the other vendors' drivers meeting
// a line that does not answer.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <filesystem>

#include "desktop/ConfigForm.h"
#include "desktop/DesktopFixture.h"
#include "desktop/FiscalConfigForm.h"
#include "desktop/FiscalReportsForm.h"
#include "desktop/FiscalStatusForm.h"
#include "fakes/FakeCustomerDisplay.h"
#include "fakes/FakeDatecsPrinter.h"
#include "platform/Timeouts.h"

using namespace kv;
using namespace kvtest;

namespace {

// The search covers the whole subtree and needs both the object name and the widget class to
// match. On a mismatch the expectation prints the name and the null still goes back to the caller,
// so the name given must be exactly the one the window sets.
template <class W>
W* Child(QWidget* parent, const char* name) {
    W* w = parent->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

std::string Text(QLabel* label) {
    return label->text().toStdString();
}

// Reads the kvColor property, not pixels or a style sheet. A dot on which the property was never
// set gives an empty string, which differs from each colour the tests expect.
std::string Color(QWidget* parent, const char* dot) {
    return Child<QLabel>(parent, dot)->property("kvColor").toString().toStdString();
}

// Each test drives a window through its buttons or click handlers and then looks at both ends:
// FShell holds the scripted answers and paths and what was shown to the user, FPrinter holds the
// commands that arrived and the device state they left. Queue answers and clear the journal before
// the click they belong to, since the window uses them while the click runs.
class FiscalWindowsTest : public TWindowTest {
protected:
    void SetUp() override {
        TWindowTest::SetUp();
        // The Datecs waits get test values here because the tests below run into them on purpose,
        // with a silenced status command and a port that cannot be opened.
        SetTimeoutForTests("fiscal.datecs.timeout", 150);
        SetTimeoutForTests("fiscal.datecs.connect", 300);
    }
    // The returned function keeps a pointer to the fixture, so a window given it must not outlive
    // the test. The windows built in the test bodies are locals and end before it.
    TFiscalLogEvent Log() {
        return [this](const std::string& line) { FLog.push_back(line); };
    }
    // Commands the printer ran since the last ClearJournal.
    std::vector<int> Commands() { return FPrinter.JournalCommands(); }
    // The data of the first command of that number since the last ClearJournal.
    std::vector<std::string> FieldsOf(int cmd) {
        // Only the first match counts. When a command may already have run, clear the journal
        // first or the older data is returned.
        for (const auto& c : FPrinter.Journal())
            if (c.Cmd == cmd) return c.Fields;
        // A marker instead of an empty list, so that a command that never ran is told apart from
        // one sent without data, and the failed comparison says which it was.
        return {"(not sent)"};
    }
    bool Ran(int cmd) {
        // Commands() builds a new vector on each call. The named copy is needed so that begin, end
        // and the result of find belong to the same one.
        const auto c = Commands();
        return std::find(c.begin(), c.end(), cmd) != c.end();
    }

    // googletest makes a new fixture object for each test, so counters, header lines and faults
    // set on this printer do not carry over to the next test.
    TFakeDatecsPrinter FPrinter{TFakeDatecsPrinter::TTransport::Pty};
    std::vector<std::string> FLog;
};

TEST_F(FiscalWindowsTest, StatusWindowFromTheAmefTabShowsTheTwentyFlags) {
    // Cover open, paper out and fiscal memory full, beside the fake's own
    // fiscalisation and registration bits.
    FPrinter.Update([](TFakeDatecsState& s) {
        // The bits are OR-ed in, one each in bytes 0, 2 and 4, so other bits already set there
        // stay. These three and the three from the fake's own state make the six lime dots counted
        // below.
        s.ExtraStatus[0] |= 0x40;
        s.ExtraStatus[2] |= 0x01;
        s.ExtraStatus[4] |= 0x10;
    });
    Find<QComboBox>("cmbFiscalVendor")->setCurrentText("Datecs");
    Window().cmbFiscalVendorChange();
    // The path goes in as typed text because the pseudo-terminal gets its name at run time.
    Find<QComboBox>("edtFiscalComPort")->setEditText(QString::fromStdString(FPrinter.SlavePath()));
    // The expectations about the window sit in the hook. Without this flag the test would pass
    // with none of them run if the window never opened.
    bool seen = false;
    FShell.OnModal = [&](QDialog& d) {
        seen = true;
        EXPECT_EQ(d.windowTitle(), "Vizualizare Stare AMEF");
        EXPECT_EQ(Text(Child<QLabel>(&d, "lblConn")), "Conectat (Datecs)");
        EXPECT_EQ(Color(&d, "shpConn"), "#00ff00");
        EXPECT_EQ(Text(Child<QLabel>(&d, "lblModel")), "FP-700MX");
        EXPECT_EQ(Text(Child<QLabel>(&d, "lblSerial")), "DT123456");
        EXPECT_EQ(Text(Child<QLabel>(&d, "lblTaxNumber")), "RO12345678");
        EXPECT_EQ(Text(Child<QLabel>(&d, "lblFirmware")), "1.00RO");
        const char* lime[] = {"shpCoverOpen", "shpPaperOut",     "shpFiscalized",
                              "shpFMFull",    "shpTaxNumberSet", "shpSerialAndFMNumSet"};
        int limeCount = 0;
        // Walks the labels whose name begins with "shp", leaving out the connection dot, and
        // expects grey for each one not listed above. A flag that lights up by mistake therefore
        // fails under its own name.
        for (QLabel* dot : d.findChildren<QLabel*>()) {
            const std::string name = dot->objectName().toStdString();
            if (name.rfind("shp", 0) != 0 || name == "shpConn") continue;
            const bool set = std::find(std::begin(lime), std::end(lime), name) != std::end(lime);
            EXPECT_EQ(dot->property("kvColor").toString().toStdString(),
                      set ? "#00ff00" : "#c0c0c0")
                << name;
            limeCount += set;
        }
        // The loop sees only dots that exist. If a listed dot were missing or renamed, the loop
        // would not notice, but the count would fall below 6.
        EXPECT_EQ(limeCount, 6);
        // The lookahead leaves out shpConn, so 20 means the 6 lime dots and 14 grey ones.
        EXPECT_EQ(d.findChildren<QLabel*>(QRegularExpression("^shp(?!Conn)")).size(), 20);
        SaveShot(&d, "fiscal-status");

        // The status read fails on the next refresh: the dots keep their colours.
        TDatecsFault fault;
        // Only command 74 goes silent, so the connection still succeeds and the message can tell
        // the two steps apart. The count of 100 leaves room for repeated attempts, so a retry does
        // not get an answer and hide the failure.
        fault.Kind = TDatecsFaultKind::Silence;
        fault.Cmd = 74;
        fault.Times = 100;
        FPrinter.AddFault(fault);
        FShell.Shown.clear();
        Child<QPushButton>(&d, "btnRefresh")->click();
        EXPECT_EQ(FShell.LastText(),
                  "Conectare reusita, dar citirea statusului a esuat (device-ul nu a raspuns valid "
                  "la comanda de status).");
        // One lime and one grey dot are checked, so a refresh that reset the dots to either colour
        // would fail.
        EXPECT_EQ(Color(&d, "shpCoverOpen"), "#00ff00");
        EXPECT_EQ(Color(&d, "shpGeneralError"), "#c0c0c0");
    };
    Find<QPushButton>("btnFiscalViewStatus")->click();
    EXPECT_TRUE(seen);
    EXPECT_EQ(FShell.Modals, std::vector<std::string>{"frmFiscalStatus"});
    // Zero means that each busy state entered was also left, here including the path where the
    // status read failed.
    EXPECT_EQ(FShell.BusyDepth, 0);
}

TEST_F(FiscalWindowsTest, WindowsOfEachVendorOnALineThatDoesNotAnswer) {
    SetTimeoutForTests("fiscal.tremol.answer", 100);
    SetTimeoutForTests("fiscal.tremol.connect", 300);
    SetTimeoutForTests("fiscal.tremol.connect.retry", 10);
    SetTimeoutForTests("fiscal.tremol.status.retry.serial", 10);
    SetTimeoutForTests("fiscal.opit.connect", 300);
    SetTimeoutForTests("fiscal.opit.answer", 300);
    TFakeCustomerDisplay silent;  // a serial line that never answers
    TFiscalConnectionParams serial;
    serial.ComPort = silent.PortName();
    serial.BaudRate = 115200;
    TFiscalConnectionParams network;
    network.ConnType = fctEthernet;
    network.IP = "127.0.0.1";
    network.TcpPort = 1;  // nothing listens
    struct TCase {
        TFiscalVendor Vendor;
        TFiscalConnectionParams Params;
    };
    // The three cases fail at different points: a port that opens but stays silent, a TCP port
    // with no listener, and a device path that does not exist. The lambda is called on the spot,
    // to fill in the parameters inside the initialiser.
    const TCase cases[] = {{fvTremol, serial}, {fvOPit, network}, {fvDatecs, [] {
                                                                       TFiscalConnectionParams p;
                                                                       p.ComPort = "/nonexistent";
                                                                       return p;
                                                                   }()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Vendor);
        // The windows are built without a parent and their handlers called directly, so no modal
        // loop runs and no answers are needed.
        TfrmFiscalStatus status(nullptr, FShell, c.Vendor, c.Params, Log());
        status.RefreshStatus();
        EXPECT_EQ(FShell.LastText(), "Nu s-a putut conecta la device-ul fiscal.");
        EXPECT_EQ(Text(Child<QLabel>(&status, "lblConn")), "Neconectat");
        EXPECT_EQ(Color(&status, "shpConn"), "#ff0000");
        TfrmFiscalReports reports(nullptr, FShell, c.Vendor, c.Params, Log());
        reports.btnReportXClick();
        // The wording differs between the three windows, so the texts cannot be shared. The
        // reports window puts the same sentence in the box and in its result label.
        EXPECT_EQ(FShell.LastText(), "Eroare: nu s-a putut conecta la device.");
        EXPECT_EQ(Text(Child<QLabel>(&reports, "lblResult")),
                  "Eroare: nu s-a putut conecta la device.");
        TfrmFiscalConfig config(nullptr, FShell, c.Vendor, c.Params, Log());
        config.btnReadDateTimeClick();
        EXPECT_EQ(FShell.LastText(), "Nu s-a putut conecta la device.");
        EXPECT_EQ(Text(Child<QLabel>(&config, "lblCurrentDateTime")), "(neconectat)");
        // Checked inside the loop, so a busy state left open is reported for the vendor that
        // caused it.
        EXPECT_EQ(FShell.BusyDepth, 0);
    }
}

TEST_F(FiscalWindowsTest, ReportsPrintExportAndLeaveTheDeviceAloneOnNo) {
    FPrinter.Update([](TFakeDatecsState& s) {
        s.Documents = {{"Z0001.p7b", "", 1, "first"}, {"Z0002.p7b", "", 2, "second"}};
    });
    TfrmFiscalReports reports(nullptr, FShell, fvDatecs, FPrinter.ConnectionParams(), Log());
    QLabel* result = Child<QLabel>(&reports, "lblResult");
    EXPECT_EQ(reports.ExportExtension(), "xml");
    auto* from = Child<QDateTimeEdit>(&reports, "dtpFrom");
    // The initial range starts at midnight of the day that To shows.
    EXPECT_EQ(from->time(), QTime(0, 0));
    EXPECT_EQ(from->date(), Child<QDateTimeEdit>(&reports, "dtpTo")->date());
    SaveShot(&reports, "fiscal-reports");

    // "Raport Z" answered No: nothing reaches the printer.
    FPrinter.ClearJournal();
    FShell.Answers = {TMsgAnswer::No};
    Child<QPushButton>(&reports, "btnReportZ")->click();
    // Frames are counted as well as commands, so traffic that ran no command would also be
    // noticed.
    EXPECT_EQ(FPrinter.FramesReceived(), 0);
    EXPECT_TRUE(FPrinter.Journal().empty());

    struct TCase {
        const char* Button;
        std::vector<TMsgAnswer> Answers;
        const char* Text;
        int ZAfter;
    };
    // The order matters because the Z counter carries over between the rows: the X report must
    // leave it at 0, then the Z report raises it to 1. Both send command 69, so only the counter
    // tells them apart. The X row has no answers because that report asks nothing.
    const TCase cases[] = {{"btnReportX", {}, "Raport X tiparit cu succes.", 0},
                           {"btnReportZ", {TMsgAnswer::Yes}, "Raport Z tiparit cu succes.", 1}};
    for (const auto& c : cases) {
        FPrinter.ClearJournal();
        FShell.Answers.assign(c.Answers.begin(), c.Answers.end());
        Child<QPushButton>(&reports, c.Button)->click();
        EXPECT_EQ(Text(result), c.Text);
        EXPECT_EQ(FShell.LastText(), c.Text);
        EXPECT_TRUE(Ran(69)) << c.Button;
        EXPECT_EQ(FPrinter.State().ZCounter, c.ZAfter);
    }

    // From later than To: refused before the device; equal values go out.
    from->setDateTime(Child<QDateTimeEdit>(&reports, "dtpTo")->dateTime().addSecs(60));
    FPrinter.ClearJournal();
    Child<QPushButton>(&reports, "btnSummary")->click();
    EXPECT_EQ(FShell.LastText(), "Data de inceput trebuie sa fie inainte de data de sfarsit.");
    // Both pickers get the same noon value. The summary accepts it, and the XML export below
    // widens it to the whole day: 10 December 2026 at 12:00 goes out as 10-12-26 from 00:00:00 to
    // 23:59:59.
    const QDateTime day(QDate(2026, 12, 10), QTime(12, 0));
    from->setDateTime(day);
    Child<QDateTimeEdit>(&reports, "dtpTo")->setDateTime(day);
    Child<QPushButton>(&reports, "btnSummary")->click();
    EXPECT_EQ(Text(result).rfind("Raport sumar: ", 0), 0u) << Text(result);  // the driver's answer
    TTempDir out;
    // One path serves one dialog. The second export click below finds none left, which counts as
    // cancelling.
    FShell.Paths = {out.Path()};
    Child<QPushButton>(&reports, "btnExportXml")->click();
    EXPECT_EQ(FShell.Dialogs.back(),
              "[folder] Selectati folderul pentru fisierele exportate (XML/P7B)");
    EXPECT_EQ(FieldsOf(128),
              (std::vector<std::string>{"0", "10-12-26 00:00:00", "10-12-26 23:59:59"}));
    EXPECT_EQ(Text(result).rfind("Export reusit: " + out.Path(), 0), 0u) << Text(result);
    // The archive's name is left open; one file with the .zip extension is enough.
    bool zip = false;
    for (const auto& e : std::filesystem::directory_iterator(out.Path()))
        zip = zip || e.path().extension() == ".zip";
    EXPECT_TRUE(zip);

    // Export cancelled in the dialog: nothing sent.
    FPrinter.ClearJournal();
    Child<QPushButton>(&reports, "btnExportXml")->click();
    EXPECT_TRUE(FPrinter.Journal().empty());

    // Z numbers: unreadable refused; 5 to 3 reaches the driver, whose answer shows.
    Child<QLineEdit>(&reports, "edtZStart")->setText("x");
    Child<QPushButton>(&reports, "btnExportByZ")->click();
    EXPECT_EQ(FShell.LastText(), "Completati numere Z valide (intregi, >= 0).");
    // The window checks only that both values are whole numbers of at least 0, not their order, so
    // 5 and 3 arrive at the printer as typed.
    Child<QLineEdit>(&reports, "edtZStart")->setText("5");
    Child<QLineEdit>(&reports, "edtZStop")->setText("3");
    FPrinter.ClearJournal();
    FShell.Paths = {out.Path()};
    Child<QPushButton>(&reports, "btnExportByZ")->click();
    EXPECT_EQ(FieldsOf(128), (std::vector<std::string>{"0", "5", "3"}));
    EXPECT_EQ(Text(result).rfind("Export XML (Z): ", 0), 0u) << Text(result);
    // The prefix "Export XML (Z): " is 16 characters long, so a longer text proves that the
    // driver's answer follows it.
    EXPECT_GT(Text(result).size(), 16u);
    EXPECT_EQ(FShell.BusyDepth, 0);

    // The OPit archive is asked for with its own dialog.
    TfrmFiscalReports opit(nullptr, FShell, fvOPit, FPrinter.ConnectionParams(), Log());
    EXPECT_EQ(opit.ExportExtension(), "zip");
    Child<QPushButton>(&opit, "btnExportByZ")->click();
    // No path is queued, so the click ends at the save dialog. The suggested name carries the
    // start and stop numbers, both 1 while the fields are untouched.
    EXPECT_EQ(FShell.Dialogs.back(),
              "[save] Fisiere ZIP (*.zip)|*.zip|Toate fisierele (*.*)|*.* | zip | "
              "export_fiscal_Z1-1.zip");
}

TEST_F(FiscalWindowsTest, ConfigurationReadsAndSetsTheDevicesSettings) {
    FPrinter.Update([](TFakeDatecsState& s) {
        s.Header[0] = "SC MAGAZIN SRL";
        s.Header[1] = "STR. MARE 1";
        s.Footer[0] = "VA MULTUMIM";
    });
    TfrmFiscalConfig config(nullptr, FShell, fvDatecs, FPrinter.ConnectionParams(), Log());
    auto* tabs = Child<QTabWidget>(&config, "pgConfig");

    // Date and time.
    Child<QPushButton>(&config, "btnReadDateTime")->click();
    EXPECT_EQ(Text(Child<QLabel>(&config, "lblCurrentDateTime")).find("16"), 0u);
    Child<QDateEdit>(&config, "dtpNewDate")->setDate(QDate(2026, 12, 18));
    Child<QTimeEdit>(&config, "dtpNewTime")->setTime(QTime(8, 5, 0));
    FShell.Answers = {TMsgAnswer::Yes};
    FPrinter.ClearJournal();
    Child<QPushButton>(&config, "btnSetDateTime")->click();
    // The value in the window's Romanian date form.
    EXPECT_NE(FShell.AllTexts().find("Setati data/ora device-ului la 18.12.2026 08:05?"),
              std::string::npos)
        << FShell.AllTexts();
    EXPECT_EQ(Text(Child<QLabel>(&config, "lblDateTimeResult")), "Data/ora setata cu succes.");
    // The same moment has two forms: 18.12.2026 08:05 in the question, and a two-digit year with
    // dashes and seconds on the line to the device.
    EXPECT_EQ(FieldsOf(61), std::vector<std::string>{"18-12-26 08:05:00"});

    // VAT: switching to the tab reads it; the set reports the changes left.
    tabs->setCurrentIndex(1);
    EXPECT_EQ(Child<QLineEdit>(&config, "edtVatA")->text(), "19.00");
    EXPECT_EQ(Child<QLineEdit>(&config, "edtVatB")->text(), "9.00");
    EXPECT_TRUE(Child<QLineEdit>(&config, "edtVatE")->isEnabled());
    EXPECT_EQ(Text(Child<QLabel>(&config, "lblVatResult")), "Cote citite cu succes.");
    Child<QLineEdit>(&config, "edtVatA")->setText("21");
    FShell.Answers = {TMsgAnswer::Yes};
    Child<QPushButton>(&config, "btnSetVat")->click();
    EXPECT_EQ(Text(Child<QLabel>(&config, "lblVatResult")), "Cote TVA setate.");
    // Read from the printer's state, since the label alone would not prove that the rate typed as
    // 21 arrived.
    EXPECT_EQ(FPrinter.State().VatRates[0], 21);
    const std::string remaining = Text(Child<QLabel>(&config, "lblVatRemaining"));
    EXPECT_TRUE(remaining.rfind("Modificari TVA ramase: ", 0) == 0 ||
                remaining == "Modificari ramase: nedisponibil la Datecs")
        << remaining;
    SaveShot(&config, "fiscal-config-vat");

    // Header: Datecs has no registration rows; the set needs a line.
    tabs->setCurrentIndex(2);
    auto* header = Child<QPlainTextEdit>(&config, "memHeader");
    EXPECT_EQ(header->toPlainText(), "SC MAGAZIN SRL\nSTR. MARE 1");
    // isHidden is true only for a widget that was hidden itself. Testing for not visible would
    // also pass when just the window or its tab page is not shown.
    EXPECT_TRUE(Child<QLineEdit>(&config, "edtCUI")->isHidden());
    EXPECT_EQ(Text(Child<QLabel>(&config, "lblFiscalized")), "");
    header->setPlainText("");
    Child<QPushButton>(&config, "btnSetHeader")->click();
    EXPECT_EQ(FShell.LastText(), "Introduceti cel putin o linie de antet.");
    // The blank middle line must survive the set: lines count by position, so dropping it would
    // move "CUI RO1" up from the third line to the second.
    header->setPlainText("SC ALT SRL\n\nCUI RO1");
    FShell.Answers = {TMsgAnswer::Yes};
    Child<QPushButton>(&config, "btnSetHeader")->click();
    EXPECT_EQ(FShell.LastText(), "Antet setat cu succes.");
    EXPECT_EQ(MemoLines(header), (std::vector<std::string>{"SC ALT SRL", "", "CUI RO1"}));

    // Footer.
    tabs->setCurrentIndex(3);
    // "VA MULTUMIM" is 11 characters. Only the start is compared because the test sets just the
    // first footer line.
    EXPECT_EQ(Child<QPlainTextEdit>(&config, "memFooter")->toPlainText().left(11), "VA MULTUMIM");
    EXPECT_EQ(Text(Child<QLabel>(&config, "lblFooterResult")), "Footer citit cu succes.");

    // Payment names: before any read nothing is editable; Datecs edits id 8 only.
    Child<QPushButton>(&config, "btnSetPayments")->click();  // the question: No
    FShell.Answers = {TMsgAnswer::Yes};
    Child<QPushButton>(&config, "btnSetPayments")->click();
    EXPECT_EQ(Text(Child<QLabel>(&config, "lblPayResult")),
              "Niciun slot editabil - apasati intai Citeste.");
    tabs->setCurrentIndex(4);
    for (int id = 0; id < 10; ++id) EXPECT_EQ(config.PaymentEdit(id)->isReadOnly(), id != 8) << id;
    EXPECT_EQ(config.PaymentEdit(8)->text(), "Alte mijloace");
    EXPECT_EQ(Text(Child<QLabel>(&config, "lblPayResult")),
              "Nume de plata citite cu succes (10 sloturi disponibile la Datecs).");
    config.PaymentEdit(8)->setText("Tichete");
    FShell.Answers = {TMsgAnswer::Yes};
    Child<QPushButton>(&config, "btnSetPayments")->click();
    EXPECT_EQ(Text(Child<QLabel>(&config, "lblPayResult")), "Nume de plata setate cu succes.");
    // Confirms that the new name reached the device, not just the result label.
    EXPECT_EQ(FPrinter.State().PayNamePgmbl, "Tichete");
    SaveShot(&config, "fiscal-config-payments");
    EXPECT_EQ(FShell.BusyDepth, 0);
}

// No button is pressed and no tab changed, so the field's state comes from the vendor the window
// was built for. The fake printer's parameters only fill the argument.
TEST_F(FiscalWindowsTest, TremolKeepsItsFixedVatRateOutOfReach) {
    TfrmFiscalConfig tremol(nullptr, FShell, fvTremol, FPrinter.ConnectionParams(), Log());
    EXPECT_FALSE(Child<QLineEdit>(&tremol, "edtVatE")->isEnabled());
    TfrmFiscalConfig opit(nullptr, FShell, fvOPit, FPrinter.ConnectionParams(), Log());
    EXPECT_TRUE(Child<QLineEdit>(&opit, "edtVatE")->isEnabled());
}

}  // namespace
