// The fiscal printer, scale and display tabs of the configuration window on
// the offscreen platform: the vendor and transport rules, the saves, and
// the tests against the fake printer, scale and display on pseudo-terminals.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include "desktop/ConfigForm.h"
#include "desktop/DesktopFixture.h"
#include "fakes/FakeCustomerDisplay.h"
#include "fakes/FakeDatecsPrinter.h"
#include "fakes/FakeScale.h"
#include "host/AppSettings.h"
#include "platform/Paths.h"
#include "platform/Regional.h"
#include "platform/Timeouts.h"

using namespace kv;
using namespace kvtest;

namespace {

// Drives the device tabs by widget name and checks three places: the widgets, the messages
// recorded by the shell and the settings file on disk. The devices are fakes on pseudo-terminals,
// so the program's own serial code runs.
class DeviceTabsTest : public TWindowTest {
protected:
    // The base set-up runs first, then the waits for the printer are shortened, so that the cases
    // with a silent line end quickly.
    void SetUp() override {
        TWindowTest::SetUp();
        SetTimeoutForTests("fiscal.datecs.timeout", 150);
        SetTimeoutForTests("fiscal.datecs.connect", 300);
    }
    QComboBox* Combo(const char* name) { return Find<QComboBox>(name); }
    QLineEdit* Edit(const char* name) { return Find<QLineEdit>(name); }
    std::string Label(const char* name) { return Find<QLabel>(name)->text().toStdString(); }
    void Click(const char* name) { Find<QPushButton>(name)->click(); }
    // Calls the change handler itself after choosing the text. A combo box sends no change signal
    // when the text is already the current one, and the rules for the fields must run in that case
    // too.
    void Vendor(const char* text) {
        Combo("cmbFiscalVendor")->setCurrentText(text);
        Window().cmbFiscalVendorChange();
    }
    // Calls its handler directly for the same reason as Vendor. The tests choose the vendor first
    // and the transport second.
    void Transport(const char* text) {
        Combo("cmbFiscalTransport")->setCurrentText(text);
        Window().cmbFiscalTransportChange();
    }
    // Asks isHidden and not isVisible. A widget on a tab that is not in front, or in a window not
    // yet shown, is never visible, although the form has not hidden it.
    bool Shown(const char* name) { return !Find<QWidget>(name)->isHidden(); }
    // Reads the file on disk and not the form, so it tells what was really saved. A setting that
    // was never written is expected to read as an empty string.
    std::string Stored(const char* section, const char* key) {
        return ReadIniValue(TPaths::IniFile(), section, key);
    }
    // The AMEF tab pointed at a printer on a serial line.
    void SerialDatecs(const std::string& port) {
        Vendor("Datecs");
        Transport("Serial");
        // The path of a pseudo-terminal is not one of the listed ports, so it is typed into the
        // editable box instead of being chosen.
        Combo("edtFiscalComPort")->setEditText(QString::fromStdString(port));
    }
};

// One good run against the fake printer, then three failures that must all end in the same way: an
// error naming vendor and port, the label set, and no busy state left behind.
TEST_F(DeviceTabsTest, FiscalTestReportsTheDeviceOrTheConnectionFailure) {
    TFakeDatecsPrinter printer(TFakeDatecsPrinter::TTransport::Pty);
    // Gives the fake a known clock. The message is searched for the label of the time and for "17"
    // separately, which leaves the format of the date open.
    printer.Update([](TFakeDatecsState& s) { s.DateTime = "17-12-26 09:30:00"; });
    SerialDatecs(printer.SlavePath());
    Click("btnFiscalTest");
    ASSERT_EQ(FShell.Shown.size(), 1u) << FShell.AllTexts();
    EXPECT_EQ(FShell.Shown[0].Kind, TMsgKind::Information);
    const std::string text = FShell.LastText();
    for (const char* part :
         {"Comunicare OK cu casa de marcat Datecs.\r\n\r\n", "Model:            FP-700MX\r\n",
          "Serie:             DT123456\r\n", "Serie fiscala:  02123456\r\n",
          "Cod fiscal:      RO12345678\r\n", "Firmware:       1.00RO\r\n", "Ora dispozitiv: ", "17",
          "Hartie:            OK\r\n", "Fiscalizat:       DA\r\n", "Bon fiscal deschis: Nu"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    EXPECT_EQ(Label("lblFiscalResult"), "OK - DT123456");
    // Must be back at zero after the test, or the window would stay marked as busy. The failing
    // rows check it again, since they leave by another path.
    EXPECT_EQ(FShell.BusyDepth, 0);

    // A port that cannot be opened, a Datecs line that opens but never
    // answers (its Connect only opens the port: the reads tell), and a Tremol
    // printer that stays silent (only its message names the vendor's server).
    SetTimeoutForTests("fiscal.tremol.answer", 100);
    SetTimeoutForTests("fiscal.tremol.connect", 300);
    SetTimeoutForTests("fiscal.tremol.connect.retry", 10);
    SetTimeoutForTests("fiscal.tremol.status.retry.serial", 10);
    TFakeCustomerDisplay silent;  // a line that never answers
    struct TCase {
        const char* Vendor;
        std::string Port;
        const char* Ending;
    };
    // Ending is what follows the common text: a plain full stop for Datecs, the extra sentence
    // about the server for Tremol.
    const TCase cases[] = {
        {"Datecs", "/nonexistent/tty", "."},
        {"Datecs", silent.PortName(), "."},
        {"Tremol", silent.PortName(),
         "\r\n\r\nsi ca serviciul ZFPLabServer ruleaza pe acest calculator."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Vendor);
        // Sets vendor, transport and port, and then Vendor replaces the vendor alone. The port in
        // the expected message shows that it survives the change of vendor.
        SerialDatecs(c.Port);
        Vendor(c.Vendor);
        Click("btnFiscalTest");
        EXPECT_EQ(FShell.LastText(), std::string("Nu s-a putut comunica cu device-ul (") +
                                         c.Vendor + ") pe " + c.Port +
                                         ".\r\n\r\nVerificati portul/adresa, viteza si cablul "
                                         "de conectare" +
                                         c.Ending);
        // The list of messages is not cleared between the rows, so the last entry is the one that
        // belongs to this click.
        EXPECT_EQ(FShell.Shown.back().Kind, TMsgKind::Error);
        EXPECT_EQ(Label("lblFiscalResult"), "Eroare conectare.");
        EXPECT_EQ(FShell.BusyDepth, 0);
    }
}

// Checks the defaults first, then which empty fields a vendor fills, and last which fields each
// pair of vendor and transport shows.
TEST_F(DeviceTabsTest, VendorAndTransportRules) {
    // A new settings file's printer: Tremol on COM3 at 9600, port 0 kept.
    EXPECT_EQ(Combo("cmbFiscalVendor")->currentText(), "Tremol");
    EXPECT_EQ(Combo("cmbFiscalTransport")->currentText(), "Serial");
    EXPECT_EQ(Combo("edtFiscalComPort")->currentText(), "COM3");
    EXPECT_EQ(Combo("cmbFiscalBaud")->currentText(), "9600");
    EXPECT_EQ(Edit("edtFiscalPort")->text(), "0");
    EXPECT_EQ(Edit("edtFiscalDefaultOperatorNum")->text(), "1");

    // Choosing a vendor fills empty fields and leaves the others alone, so the defaults have to be
    // cleared before the Datecs values can appear.
    for (const char* e :
         {"edtFiscalPort", "edtFiscalDefaultOperatorNum", "edtFiscalDefaultOperatorPassword"})
        Edit(e)->clear();
    Vendor("Datecs");
    EXPECT_EQ(Edit("edtFiscalPort")->text(), "3999");
    EXPECT_EQ(Edit("edtFiscalDefaultOperatorNum")->text(), "1");
    EXPECT_EQ(Edit("edtFiscalDefaultOperatorPassword")->text(), "4827");
    EXPECT_TRUE(Shown("edtFiscalDefaultOperatorPassword"));
    EXPECT_FALSE(Shown("edtFiscalAdminPassword"));
    // The port now holds the 3999 that Datecs put there, and it must stay. The operator fields
    // disappear with the change.
    Vendor("OPit");
    EXPECT_EQ(Edit("edtFiscalPort")->text(), "3999");  // only an empty port is filled
    EXPECT_FALSE(Shown("edtFiscalDefaultOperatorNum"));
    EXPECT_FALSE(Shown("edtFiscalDefaultOperatorPassword"));

    struct TCase {
        const char* Vendor;
        const char* Transport;
        const char* BothMode;  // nullptr: not "Both"
        bool Com, Ip, Password, Admin;
    };
    // With "Both", the mode decides whether the serial or the network field shows. The password
    // behaves differently: for Tremol it shows with "Both" even in serial mode, though the address
    // is hidden. The administrator's password shows for Tremol alone.
    const TCase cases[] = {
        {"Tremol", "Serial", nullptr, true, false, false, true},
        {"Tremol", "Ethernet", nullptr, false, true, true, true},
        {"Tremol", "Both", "Serial", true, false, true, true},
        {"Datecs", "Both", "Ethernet", false, true, false, false},
        {"OPit", "Ethernet", nullptr, false, true, false, false},
    };
    Window().resize(720, 620);
    Find<QTabWidget>("pgConfig")->setCurrentIndex(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Vendor) + " " + c.Transport);
        Vendor(c.Vendor);
        Transport(c.Transport);
        // Choosing the mode has no helper of its own, so the fields are recomputed by a direct
        // call. Without it the checks could see the layout of the previous mode.
        if (c.BothMode) {
            Combo("cmbFiscalBothMode")->setCurrentText(c.BothMode);
            Window().UpdateFiscalFields();
        }
        EXPECT_EQ(Shown("cmbFiscalBothMode"), c.BothMode != nullptr);
        EXPECT_EQ(Shown("edtFiscalComPort"), c.Com);
        EXPECT_EQ(Shown("cmbFiscalBaud"), c.Com);
        EXPECT_EQ(Shown("edtFiscalIP"), c.Ip);
        EXPECT_EQ(Shown("edtFiscalPassword"), c.Password);
        EXPECT_EQ(Shown("edtFiscalAdminPassword"), c.Admin);
        // The mode is added to the picture's name when there is one, as in
        // amef-Tremol-Both-Serial; otherwise the name ends with the transport, as in
        // amef-OPit-Ethernet.
        SaveShot(&Window(), std::string("amef-") + c.Vendor + "-" + c.Transport +
                                (c.BothMode ? std::string("-") + c.BothMode : ""));
    }
}

// Two refusals: a missing address stops all four buttons, while an unknown vendor stops the test
// but not the save.
TEST_F(DeviceTabsTest, BothWithoutAnAddressIsRefusedBeforeAnythingHappens) {
    Vendor("Datecs");
    Transport("Both");
    // The mode is serial and the address field is not even shown, yet "Both" still requires an
    // address. That is the point of the loop below.
    EXPECT_EQ(Combo("cmbFiscalBothMode")->currentText(), "Serial");
    Edit("edtFiscalIP")->clear();
    for (const char* button :
         {"btnFiscalSave", "btnFiscalTest", "btnFiscalViewStatus", "btnFiscalReports"}) {
        // Cleared for each button, so that one message per click can be demanded and none is
        // inherited from the button before.
        FShell.Shown.clear();
        Click(button);
        ASSERT_EQ(FShell.Shown.size(), 1u) << button;
        EXPECT_EQ(FShell.LastText(), "Completati adresa IP.") << button;
    }
    // The status and the reports buttons would open a window of their own. None was opened, and
    // the empty vendor below shows that the save button wrote nothing.
    EXPECT_TRUE(FShell.Modals.empty());
    EXPECT_EQ(Stored("Fiscal", "Vendor"), "");
    // An unknown vendor: no device and no window; the save keeps the rest.
    Combo("cmbFiscalVendor")->setEditable(true);
    // The list offers known vendors only, so the box is made editable to hold a foreign name.
    // Serial transport then gets past the address check, which would otherwise answer first.
    Combo("cmbFiscalVendor")->setEditText("Altul");
    Transport("Serial");
    Click("btnFiscalTest");
    EXPECT_EQ(FShell.LastText(), "Selectati un producator.");
    // A changed port on another tab shows that the save went through although the vendor was
    // unknown.
    Edit("edtPort")->setText("8123");
    Click("btnFiscalSave");
    EXPECT_EQ(Stored("Server", "Port"), "8123");
    EXPECT_EQ(Stored("Fiscal", "Vendor"), "Tremol");  // the defaults, written whole
}

// Follows one printer from the file into the form and back. Values nobody touched, the speed and
// the operator, must return unchanged.
TEST_F(DeviceTabsTest, SaveWritesThePrinterKeepsItsSpeedAndOffersTheRestart) {
    // Written before the window is used for the first time: the form is expected to show these
    // values, and nothing in the test asks it to load them again.
    WriteText(TPaths::IniFile(),
              "[Server]\r\nPort=1\r\n[Fiscal]\r\nVendor=Datecs\r\nConnType=Serial\r\n"
              "ComPort=COM9 (indisponibil)\r\nBaudRate=14400\r\nDefaultOperatorNum=3\r\n");
    FBin.SetState("active");
    EXPECT_EQ(Combo("cmbFiscalVendor")->currentText(), "Datecs");
    EXPECT_EQ(Combo("cmbFiscalBaud")->currentText(), "14400");
    // The file holds the port with its "(indisponibil)" mark, and the form shows the bare name.
    EXPECT_EQ(Combo("edtFiscalComPort")->currentText(), "COM9");
    // The marked entry chosen from the list.
    Combo("edtFiscalComPort")->setCurrentIndex(0);
    EXPECT_EQ(Combo("edtFiscalComPort")->currentText(), "COM9 (indisponibil)");
    Edit("edtFiscalIP")->setText("10.0.0.7");
    FShell.Answers = {TMsgAnswer::Yes};
    Click("btnFiscalSave");
    EXPECT_EQ(FShell.Shown.at(0).Text.rfind("Configurarea AMEF a fost salvata.\r\nServiciul", 0),
              0u);
    EXPECT_EQ(Label("lblFiscalResult"), "Configurare salvata.");
    EXPECT_EQ(Stored("Fiscal", "Vendor"), "Datecs");
    EXPECT_EQ(Stored("Fiscal", "ConnType"), "Serial");
    // The marked entry was the chosen one, so the mark has to be cut off at the save: "COM9
    // (indisponibil)" becomes "COM9". Kept, it would be taken for a part of the port's name.
    EXPECT_EQ(Stored("Fiscal", "ComPort"), "COM9");
    EXPECT_EQ(Stored("Fiscal", "BaudRate"), "14400");
    EXPECT_EQ(Stored("Fiscal", "IP"), "10.0.0.7");
    EXPECT_EQ(Stored("Fiscal", "DefaultOperatorNum"), "3");
    // The settings in memory must agree with the file, since the window goes on working with them
    // after the save.
    EXPECT_EQ(Window().Settings().FiscalComPort, "COM9");
    // The yes to the question restarts the service, which appears as a stop and a start in the
    // stub's record.
    const std::string calls = FBin.Calls("systemctl");
    EXPECT_NE(calls.find("stop"), std::string::npos) << calls;
    EXPECT_NE(calls.find("start"), std::string::npos) << calls;

    // Stopped service: the information instead of the question.
    FBin.SetState("inactive");
    Click("btnFiscalSave");
    EXPECT_EQ(FShell.LastText(),
              "Configurarea AMEF a fost salvata.\r\nPorniti serviciul Kestrova ca sa foloseasca "
              "noile setari.");
}

// Three tests of the scale in a row, a weight, silence and a port that cannot be opened, each with
// its own text. The save comes last and needs no device.
TEST_F(DeviceTabsTest, ScaleReadsAWeightOrReportsSilence) {
    SetTimeoutForTests("desktop.scale.weight", 400);
    TFakeScale scale("Q");
    // The fake's answer carries a status, a sign and leading zeros. "ST,+0001.250 kg" must come
    // out as 1.250 kg, with the separator of the regional settings in place of the point.
    scale.Script({"ST,+0001.250 kg"});
    Combo("cmbScaleModel")->setCurrentText("A&D");
    Combo("cmbScalePort")->setEditText(QString::fromStdString(scale.PortName()));
    Click("btnScaleTest");
    const std::string weight = std::string("Greutate citita: 1") + DecimalSeparator() + "250 kg";
    EXPECT_EQ(Label("lblScaleResult"), weight);
    EXPECT_EQ(FShell.LastText(), weight);
    // The scale received exactly one request. Comparing as hex keeps a failure readable when the
    // bytes cannot be printed.
    EXPECT_EQ(HexOf(scale.Received()), HexOf(BytesOf("Q")));

    scale.SetSilent(true);
    Click("btnScaleTest");
    EXPECT_EQ(Label("lblScaleResult"), "Nu s-a putut citi greutatea (verificati modelul/portul).");
    EXPECT_EQ(FShell.Shown.back().Kind, TMsgKind::Warning);

    Combo("cmbScalePort")->setEditText("/nonexistent/tty");
    Click("btnScaleTest");
    EXPECT_EQ(Label("lblScaleResult"), "Eroare: nu s-a putut conecta la /nonexistent/tty.");

    // The save writes the three settings.
    Combo("cmbScalePort")->setEditText("/dev/ttyUSB4 (indisponibil)");
    Combo("cmbScaleBaud")->setEditText("4800");
    Click("btnScaleSave");
    EXPECT_EQ(Label("lblScaleResult"), "Configurare salvata.");
    EXPECT_EQ(Stored("Scale", "Model"), "A&D");
    EXPECT_EQ(Stored("Scale", "Port"), "/dev/ttyUSB4");
    EXPECT_EQ(Stored("Scale", "Baud"), "4800");
    // Checked once at the end, it covers the successful reading and both failures: each must have
    // released the busy state.
    EXPECT_EQ(FShell.BusyDepth, 0);
}

// The number of bytes sent is not fixed here: it is taken from the label and compared with what
// the fake display received.
TEST_F(DeviceTabsTest, DisplayTestSendsItsBytesAndTheSaveWritesTheDisplay) {
    TFakeCustomerDisplay display;
    Combo("cmbDisplayPort")->setEditText(QString::fromStdString(display.PortName()));
    Click("btnDisplayTest");
    const std::string label = Label("lblDisplayResult");
    ASSERT_EQ(label.rfind("Test trimis cu succes (", 0), 0u) << label;
    // The fixed beginning of the label is 23 characters long, so the digits start at position 23;
    // stoul stops at the space after them. The ASSERT above matters, as substr throws on a shorter
    // label.
    const size_t sent = std::stoul(label.substr(23));
    EXPECT_GT(sent, 0u);
    // The bytes cross the pseudo-terminal on their own time, so the test waits for the amount
    // instead of reading at once.
    EXPECT_TRUE(display.WaitReceived(sent));
    // The display's set-up at connection comes before the test's bytes.
    EXPECT_GE(display.Received().size(), sent);
    // Rebuilds the whole label from the number, which also checks the text after it.
    EXPECT_EQ(label, "Test trimis cu succes (" + std::to_string(sent) + " bytes).");

    // Two spaces must count as no port at all, for the test as well as for the save.
    Combo("cmbDisplayPort")->setEditText("  ");
    Click("btnDisplayTest");
    EXPECT_EQ(FShell.LastText(), "Completati portul COM.");
    Click("btnDisplaySave");
    EXPECT_EQ(FShell.LastText(), "Completati portul COM.");
    Combo("cmbDisplayPort")->setEditText("COM2");
    Click("btnDisplaySave");
    // The protocol was never chosen in this test, so the stored one is compared with what the form
    // shows and not with a fixed name.
    EXPECT_EQ(Stored("Display", "Protocol"), Combo("cmbDisplayProto")->currentText().toStdString());
    EXPECT_EQ(Stored("Display", "Port"), "COM2");
    EXPECT_EQ(Stored("Display", "Baud"), "9600");
}

// The opposite direction of the saves: values from the file must appear in the form, including
// ports that this machine need not have.
TEST_F(DeviceTabsTest, SavedScaleAndDisplayAreShownAtOpening) {
    WriteText(TPaths::IniFile(),
              "[Scale]\r\nModel=cas ci-200a/201a\r\nPort=/dev/ttyACM5\r\nBaud=19200\r\n"
              "[Display]\r\nProtocol=RAW Text\r\nPort=COM2\r\nBaud=2400\r\n");
    // The file has the model in small letters and the form shows the list's own spelling, so the
    // name is matched without regard to case.
    EXPECT_EQ(Combo("cmbScaleModel")->currentText(), "CAS CI-200A/201A");
    EXPECT_EQ(Combo("cmbScalePort")->currentText(), "/dev/ttyACM5");
    EXPECT_EQ(Combo("cmbScaleBaud")->currentText(), "19200");
    EXPECT_EQ(Combo("cmbDisplayProto")->currentText(), "RAW Text");
    EXPECT_EQ(Combo("cmbDisplayPort")->currentText(), "COM2");
    EXPECT_EQ(Combo("cmbDisplayBaud")->currentText(), "2400");
    Window().resize(720, 620);
    Find<QTabWidget>("pgConfig")->setCurrentIndex(4);
    SaveShot(&Window(), "scale-tab");
}

}  // namespace
