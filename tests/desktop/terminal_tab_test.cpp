// The card-terminal tab on the offscreen platform: the provider list and the
// fields each kind shows, the serial-port lists built from a tty folder of
// the test's own, and the self-tests against the running service with the
// fake pinpad (plain HTTP and HTTPS) or a fake HTTP peer.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <filesystem>

#include "desktop/ConfigForm.h"
#include "desktop/DesktopFixture.h"
#include "fakes/FakeDatecsPinpad.h"
#include "fakes/FakeHttpServer.h"
#include "host/AppSettings.h"
#include "payments/datecs/DatecsPay.h"
#include "platform/Paths.h"
#include "platform/Timeouts.h"
#include "support/ServiceProcess.h"

using namespace kv;
using namespace kvtest;

namespace {

// Checks the configuration window's terminal tab by feeding it an ini file, a tty folder and
// scripted message-box answers, then reading its widgets, settings and saved file. The window is
// built on the first Window() or Find() call and takes its values from the ini file then, so Ini()
// and AddTty() come first and a second ini file needs FWindow.reset(). The service cases put a
// fake pinpad behind a running service process, or a fake HTTP peer in its place, and follow a
// request from a button to the device and back into a label or message box.
class TerminalTabTest : public TWindowTest {
protected:
    // A tty class entry: with a device link, and a UART type when given.
    void AddTty(const std::string& name, const char* type = nullptr) {
        namespace fs = std::filesystem;
        const fs::path dir = fs::path(FTty.Path()) / name;
        fs::create_directories(dir);
        // The link's target lives in .devices inside the same tty folder. That directory has no
        // device link of its own, and the expected port lists hold no entry for it.
        fs::create_directories(fs::path(FTty.Path()) / ".devices" / name);
        fs::create_directory_symlink(fs::path(FTty.Path()) / ".devices" / name, dir / "device");
        // The type file decides for the ttyS entries: "0" keeps ttyS0 out of the lists, "4" lets
        // ttyS1 in. The ttyUSB entries have no type file and are still listed.
        if (type) WriteText((dir / "type").string(), std::string(type) + "\n");
    }
    // Returns the entries as the list holds them, mark included. The edit text of edtComPort can
    // differ: a missing saved port is listed with "(indisponibil)" but shown in the edit without
    // it.
    std::vector<std::string> Items(const char* combo) {
        std::vector<std::string> out;
        auto* box = Find<QComboBox>(combo);
        for (int i = 0; i < box->count(); ++i) out.push_back(box->itemText(i).toStdString());
        return out;
    }
    // Reads the colour from the label's kvColor property, so the checks need no painted pixels:
    // green for a port that is present, red for an absent one, grey when no port applies.
    std::string Dot() {
        return Find<QLabel>("shpComStatus")->property("kvColor").toString().toStdString();
    }
    // Calls the change handler itself after selecting, so the rows are up to date on return
    // whether or not the selection sends a signal.
    void Choose(TPayProvider kind) {
        Window().SelectProvider(kind);
        Window().cmbProviderChange();
    }
    void Ini(const std::string& text) { WriteText(TPaths::IniFile(), text); }
    // Reads the file on disk, not the window, so it shows a change only after Apply has saved it.
    std::string Stored(const char* section, const char* key) {
        return ReadIniValue(TPaths::IniFile(), section, key);
    }
};

TEST_F(TerminalTabTest, UntestedKindsAreLeftOutAndAnUnlistedSavedKindIsStoredAsTheFirst) {
    Ini("[Provider]\r\nType=3\r\n");  // a network kind not offered in the list
    std::vector<std::string> expected = {"Datecs",
                                         "myPOS K300 (IPP)",
                                         "Newland N910 Pro",
                                         "SmartPay ECR Link",
                                         "GPE protocol GlobalPayments",
                                         "AIM Hypercom T7/FIP11",
                                         "AIM pcECR",
                                         "Payten ePay",
                                         "Payten ECR-EFTPOS",
                                         "OderoPOS",
                                         "Mellon EFT POS"};
    EXPECT_EQ(Items("cmbProvider"), expected);
    EXPECT_EQ(Find<QComboBox>("cmbProvider")->currentText(), "Datecs");
    EXPECT_EQ(Find<QLabel>("lblProviderFlags")->text(),
              "Functii confirmate: Vanzare, Anulare, EOD, Rapoarte");
    EXPECT_EQ(Find<QComboBox>("cmbDefaultCurrency")->itemText(0), "Leu romanesc (RON)");
    // The saved 3 has no entry in the list, so the box stands on its first one. Apply then writes
    // that entry's kind, and 0 replaces 3 although nobody chose it.
    Find<QPushButton>("btnApply")->click();
    EXPECT_EQ(Stored("Provider", "Type"), "0");
}

TEST_F(TerminalTabTest, EachKindShowsItsOwnFieldsAndBaudRule) {
    // One row per provider kind. A null Baud means the speed text is not compared; BaudFree false
    // means the speed box must be disabled and carry a tooltip.
    struct TCase {
        TPayProvider Kind;
        const char* Shown;  // the rows shown, by field
        const char* ApiCaption;
        const char* Baud;  // the speed shown
        bool BaudFree;
        const char* Dot;  // with the default port COM3, absent here
    };
    const TCase cases[] = {
        {ppDatecs, "edtComPort edtBaud", "API Key:", "115200", true, "#ff0000"},
        {ppMyPOSK300, "edtComPort edtBaud", "API Key:", "115200", false, "#ff0000"},
        {ppNewland, "edtComPort edtBaud", "API Key:", nullptr, true, "#ff0000"},
        {ppSmartPay, "edtComPort edtBaud", "API Key:", nullptr, true, "#ff0000"},
        {ppGPE, "edtComPort edtBaud edtHost edtTcpPort", "API Key:", nullptr, true, "#ff0000"},
        {ppAimPcEcr, "edtComPort edtBaud", "API Key:", "115200", false, "#ff0000"},
        {ppAimHypercom, "edtComPort edtBaud", "API Key:", "9600", false, "#ff0000"},
        {ppPaytenEpay, "edtComPort edtBaud edtHost edtTcpPort edtApiKey",
         "Terminal Name:", "115200", false, "#ff0000"},
        {ppPaytenEftpos, "edtComPort edtBaud chkPeeUse7E1 chkPrintReceipts", "API Key:", nullptr,
         true, "#ff0000"},
        {ppOderoPos, "edtHost edtTcpPort chkPrintReceipts", "API Key:", nullptr, true, "#808080"},
        {ppMellon, "edtComPort edtBaud edtHost edtTcpPort chkMellonUse7E1", "API Key:", nullptr,
         true, "#ff0000"},
    };
    // The shown names are joined in this order, so the Shown strings above must list their fields
    // in the same order or the comparison fails.
    const char* fields[] = {
        "edtComPort",   "edtBaud",         "edtHost",         "edtTcpPort",
        "edtApiKey",    "edtNexoUser",     "edtNexoPass",     "edtNexoPOIID",
        "edtVivaMerch", "edtVivaTerminal", "edtTIMWS",        "edtNexoCurr",
        "edtTIMCurr",   "chkPeeUse7E1",    "chkMellonUse7E1", "chkPrintReceipts"};
    Window().resize(720, 620);
    Find<QTabWidget>("pgConfig")->setCurrentIndex(1);
    // One window goes through all the kinds, so each step also proves that the rows of the kind
    // before it were hidden again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Kind);
        Choose(c.Kind);
        std::string shown;
        // isHidden() reports only a widget's own hidden flag. isVisible() would be false for all
        // of them here, as this case never shows the window.
        for (const char* f : fields)
            if (!Find<QWidget>(f)->isHidden()) shown += std::string(shown.empty() ? "" : " ") + f;
        EXPECT_EQ(shown, c.Shown);
        EXPECT_EQ(Find<QLabel>("lblApiKey")->text(), c.ApiCaption);
        auto* baud = Find<QComboBox>("edtBaud");
        EXPECT_EQ(baud->isEnabled(), c.BaudFree);
        // The tooltip and the lock go together: it is empty when the speed can be changed and
        // present when the kind fixes it.
        EXPECT_EQ(baud->toolTip().isEmpty(), c.BaudFree);
        if (c.Baud) {
            EXPECT_EQ(baud->currentText(), c.Baud);
        }
        EXPECT_EQ(Dot(), c.Dot);
        SaveShot(&Window(), "terminal-kind-" + std::to_string(c.Kind));
    }
    // The ePay terminal name is what the API-key row holds.
    Choose(ppPaytenEpay);
    Find<QLineEdit>("edtApiKey")->setText("CASA1");
    Find<QLineEdit>("edtTcpPort")->setText("7000");
    // Copies the controls into the settings in memory without writing the file. For ePay the
    // API-key row must land in EpayTerminalName and the port row in EpayPort, as the number 7000.
    Window().StoreControlsToSettings();
    EXPECT_EQ(Window().Settings().ProvConfig.EpayTerminalName, "CASA1");
    EXPECT_EQ(Window().Settings().ProvConfig.EpayPort, 7000);
    EXPECT_EQ(Window().Settings().Provider, ppPaytenEpay);
}

TEST_F(TerminalTabTest, PortListsFollowTheTtyFolderInNaturalOrder) {
    // The entries are added out of order on purpose. Plain text order would put ttyUSB10 before
    // ttyUSB2; the list must compare the numbers and give 2, 3, 10.
    AddTty("ttyUSB10");
    AddTty("ttyUSB3");
    AddTty("ttyUSB2");
    AddTty("ttyS0", "0");  // a placeholder without a UART
    AddTty("ttyS1", "4");
    Ini("[Provider]\r\nType=0\r\n[Datecs]\r\nPort=/dev/ttyUSB7\r\n[Fiscal]\r\nVendor=Datecs\r\n"
        "ComPort=COM2\r\n");
    // The saved port ttyUSB7 has no entry in the folder. It is still offered, marked and in first
    // place, so that opening the window does not lose the setting.
    const std::vector<std::string> expected = {"/dev/ttyUSB7 (indisponibil)", "/dev/ttyS1",
                                               "/dev/ttyUSB2", "/dev/ttyUSB3", "/dev/ttyUSB10"};
    EXPECT_EQ(Items("edtComPort"), expected);
    EXPECT_EQ(Find<QComboBox>("edtComPort")->currentText(), "/dev/ttyUSB7");
    EXPECT_EQ(Dot(), "#ff0000");
    // The scale and display lists copy it; the printer's COM2 is /dev/ttyS1.
    EXPECT_EQ(Items("cmbScalePort"), expected);
    EXPECT_EQ(Find<QComboBox>("cmbDisplayPort")->currentText(), "/dev/ttyUSB7 (indisponibil)");
    // The printer's own port is COM2, which is present as /dev/ttyS1, so its list has no marked
    // entry: the expected one without its first element.
    EXPECT_EQ(Items("edtFiscalComPort"),
              std::vector<std::string>(expected.begin() + 1, expected.end()));
    EXPECT_EQ(Find<QComboBox>("edtFiscalComPort")->currentText(), "COM2");
    Window().resize(720, 620);
    Find<QTabWidget>("pgConfig")->setCurrentIndex(1);
    SaveShot(&Window(), "terminal-ports");

    struct TCase {
        const char* Typed;
        const char* Dot;
    };
    // COMn stands for /dev/ttyS(n-1). COM2 is ttyS1 and green; COM1 is ttyS0, which has a folder
    // entry but no UART, and is red. Blanks count as no port. The mark is cut off before the
    // lookup, so a marked ttyUSB10, which exists, is green.
    for (const TCase& c :
         {TCase{"/dev/ttyUSB3", "#00ff00"}, TCase{"COM2", "#00ff00"}, TCase{"COM1", "#ff0000"},
          TCase{"  ", "#808080"}, TCase{"/dev/ttyUSB10 (indisponibil)", "#00ff00"}}) {
        Find<QComboBox>("edtComPort")->setEditText(c.Typed);
        EXPECT_EQ(Dot(), c.Dot) << c.Typed;
    }

    // The marked entry chosen and saved: the port is stored without the mark.
    Find<QComboBox>("edtComPort")->setCurrentIndex(0);
    // Choosing the entry puts its full text, mark included, into the edit, so the mark has to be
    // removed on the way to the file.
    EXPECT_EQ(Find<QComboBox>("edtComPort")->currentText(), "/dev/ttyUSB7 (indisponibil)");
    Find<QPushButton>("btnApply")->click();
    EXPECT_EQ(Stored("Datecs", "Port"), "/dev/ttyUSB7");
}

TEST_F(TerminalTabTest, WithoutPortsTheUsualNamesAreOfferedAndAMarkedFileValueReadsAsThePort) {
    Ini("[Provider]\r\nType=0\r\n[Datecs]\r\nPort=COM7 (indisponibil)\r\n");
    // With an empty tty folder COM1 to COM4 are offered after the saved port. COM7 gets its mark
    // once, although the file's value already carried one.
    EXPECT_EQ(Items("edtComPort"),
              (std::vector<std::string>{"COM7 (indisponibil)", "COM1", "COM2", "COM3", "COM4"}));
    EXPECT_EQ(Find<QComboBox>("edtComPort")->currentText(), "COM7");
    Window().StoreControlsToSettings();
    EXPECT_EQ(Window().Settings().ProvConfig.SerialPort, "COM7");
}

// ---- Against the running service ----

TServiceOptions PinpadService(const TFakeDatecsPinpad& pinpad, bool https) {
    TServiceOptions opt;
    opt.Https = https;
    opt.Ini["Provider"]["Type"] = "0";
    // The fake's port goes into the service's own ini file, so the service opens the pinpad just
    // as it would a configured terminal.
    opt.Ini["Datecs"]["Port"] = pinpad.Port();
    opt.Ini["Datecs"]["BaudRate"] = "115200";
    // The service is a process of its own, so its timeout is passed through the environment;
    // SetTimeoutForTests() acts in this process only.
    opt.Env.push_back({"KESTROVA_TIMEOUTS", "datecs.close.settle=5"});
    return opt;
}

// Adds the window side of a running service. The service has to be started before OpenOn(), which
// needs its port and at once causes a request to it.
class TerminalServiceTest : public TerminalTabTest {
protected:
    // The window on the service's port, the service shown running.
    void OpenOn(const TServiceProcess& svc, const std::string& certFile = "") {
        std::string ini = "[Server]\r\nPort=" + std::to_string(svc.Port()) + "\r\n";
        if (svc.Https()) ini += "HTTPS=1\r\nCertFile=" + certFile + "\r\n";
        Ini(ini);
        // Set before the window is built, so that its first look at the service already finds it
        // running and reads the terminal.
        FShell.ForcedState = kSvcRunning;
        Window();
    }
    std::string Label(const char* name) { return Find<QLabel>(name)->text().toStdString(); }
};

TEST_F(TerminalServiceTest, TerminalInformationAndTheOneLeuTestWithItsVoid) {
    // Set before the window opens, because opening it already sends the first request.
    SetTimeoutForTests("desktop.ping.answer", 12000);
    // Declared before the service and so destroyed after it: the port stays there for as long as
    // the service may use it.
    TFakeDatecsPinpad pinpad;
    TServiceProcess svc(PinpadService(pinpad, false));
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    OpenOn(svc);  // entering the running state reads the terminal
    EXPECT_FALSE(Label("lblTermSerial").empty()) << Label("lblTermModel");
    EXPECT_FALSE(Label("lblTermModel").empty());
    EXPECT_TRUE(Find<QPushButton>("btnRefreshTerm")->isEnabled());

    // "Test WebServer": the status route answers with the provider's name.
    FShell.Answers = {TMsgAnswer::No};
    Find<QPushButton>("btnTestWeb")->click();
    EXPECT_NE(FShell.LastText().find("WebServer-ul functioneaza corect!"), std::string::npos);
    EXPECT_NE(FShell.LastText().find("Provider: Datecs"), std::string::npos);

    // Approved, then voided.
    FShell.Answers = {TMsgAnswer::Yes, TMsgAnswer::Yes};
    FShell.Shown.clear();
    Find<QPushButton>("btnTest1Leu")->click();
    ASSERT_GE(FShell.Shown.size(), 3u) << FShell.AllTexts();
    // Box 0 comes before the payment, box 1 reports the approval and the last one reports the
    // void, hence at least three.
    const std::string approved = FShell.Shown[1].Text;
    ASSERT_EQ(approved.rfind("TRANZACTIE APROBATA!", 0), 0u) << FShell.AllTexts();
    EXPECT_EQ(FShell.LastText(),
              "Tranzactia a fost STORNATA cu succes.\r\nSuma de 1.00 RON va fi returnata.");
    EXPECT_EQ(Find<QPushButton>("btnTest1Leu")->text(), "Test 1 LEU");
    const auto stored = pinpad.Stored();
    // The sale and its void are both kept by the pinpad. The amount is in hundredths: 100 is the
    // 1.00 RON of the message.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].Amount, 100);
    const std::string rrn = stored[0].RRN;
    EXPECT_NE(approved.find("RRN:        " + rrn), std::string::npos);
    // The expected void request is rebuilt from what the pinpad stored for the sale. It is
    // searched for among all requests, since the pinpad was asked other things as well, and proves
    // that the void refers to this very sale.
    TByteArray voidData = {0x01, 0x07};
    TlvAddInt(voidData, tagAmount, 100);
    TlvAddText(voidData, tagRefRRN, rrn);
    TlvAddText(voidData, tagRefAuthID, stored[0].AuthID);
    const auto requests = pinpad.Requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(), voidData), requests.end());
    EXPECT_NE(svc.LogText().find("VOID-TEST"), std::string::npos);

    // A refusal: 402 with its message.
    TFakeOutcome declined;
    declined.Approved = false;
    declined.HostCode = 51;
    pinpad.QueueOutcome(declined);
    // One answer is enough here: a refused payment leaves nothing to void, so no second question
    // follows.
    FShell.Answers = {TMsgAnswer::Yes};
    Find<QPushButton>("btnTest1Leu")->click();
    EXPECT_EQ(FShell.LastText().rfind("TRANZACTIE REFUZATA / EROARE\r\n\r\nMotiv: ", 0), 0u)
        << FShell.LastText();
    EXPECT_EQ(svc.Stop(), 0);
}

TEST_F(TerminalServiceTest, OverHttpsOnlyTheServicesOwnCertificateIsAccepted) {
    SetTimeoutForTests("desktop.ping.answer", 12000);
    TFakeDatecsPinpad pinpad;
    TServiceProcess svc(PinpadService(pinpad, true));
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    OpenOn(svc, svc.CertFile());
    EXPECT_FALSE(Label("lblTermSerial").empty()) << Label("lblTermModel");

    // Another self-signed certificate in the settings: the service's is refused.
    TTempDir other;
    ASSERT_TRUE(MakeSelfSignedCert(other.File("o.crt"), other.File("o.key")));
    // The open window still holds the settings with the right certificate. It is dropped so that
    // OpenOn() builds another from the new file.
    FWindow.reset();
    OpenOn(svc, other.File("o.crt"));
    EXPECT_TRUE(Label("lblTermSerial").empty());
    EXPECT_EQ(Label("lblTermModel").rfind("Offline (", 0), 0u) << Label("lblTermModel");
    EXPECT_EQ(svc.Stop(), 0);
}

TEST_F(TerminalServiceTest, WithTheServiceDownOrWithoutTerminalDataTheLabelSaysSo) {
    // Nothing listens: each try fails to connect, the last one's text stays.
    Ini("[Server]\r\nPort=1\r\n");
    Window().LoadTerminalInfo();
    const std::string refused =
        "Conexiune refuzata: niciun program nu asculta pe acest port (Couldn't connect to server)";
    EXPECT_EQ(Label("lblTermModel"), "Offline (" + refused + ")");
    // "Test WebServer" and the 1 LEU test word it the same way.
    FShell.Answers = {TMsgAnswer::No};
    Find<QPushButton>("btnTestWeb")->click();
    EXPECT_NE(FShell.LastText().find("\r\n\r\nDetaliu eroare: " + refused + "\r\n\r\n"),
              std::string::npos)
        << FShell.LastText();
    // The 1 LEU test looks at the service state before connecting, so the state must say running
    // for the click to reach the refused connection.
    FShell.ForcedState = kSvcRunning;
    FShell.Answers = {TMsgAnswer::Yes};
    Find<QPushButton>("btnTest1Leu")->click();
    EXPECT_EQ(FShell.LastText(), "Eroare conexiune la WebServer:\r\n" + refused +
                                     "\r\n\r\nVerificati ca serviciul Kestrova ruleaza pe "
                                     "portul 1.");
    FShell.ForcedState.reset();

    // A service that answers without the terminal's record, five times.
    TFakeHttpServer peer([](const TFakeHttpRequest&) {
        TFakeHttpReply r;
        r.Body = R"({"pong":true})";
        return r;
    });
    // The port is typed but not applied, and the request still reaches the peer: the window uses
    // the field's current text, not the saved Port=1.
    Find<QLineEdit>("edtPort")->setText(QString::number(peer.Port()));
    Window().LoadTerminalInfo();
    EXPECT_EQ(Label("lblTermModel"), "(terminal indisponibil)");
    // An answer that lacks the terminal's data is asked for again, five requests in all, before
    // the label gives up.
    EXPECT_EQ(peer.Requests(), 5);
    EXPECT_EQ(peer.LastRequest().Target, "/ping");

    // The 1 LEU test refuses before any request while the service is not running.
    FShell.ForcedState = kSvcStopped;
    Find<QPushButton>("btnTest1Leu")->click();
    EXPECT_EQ(FShell.LastText(),
              "Serviciul Kestrova nu este activ!\r\n\r\nPorniti serviciul inainte de a face un "
              "test.");
    // Still the five from before, so the click sent nothing.
    EXPECT_EQ(peer.Requests(), 5);
}

}  // namespace
