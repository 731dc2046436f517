// The configuration window on the offscreen platform: state display, the
// defaults, Apply, the service buttons against a stub systemctl and pkexec,
// the log viewer, and the two safeguards of the settings save.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <chrono>
#include <filesystem>
#include <thread>

#include "desktop/ConfigForm.h"
#include "desktop/DesktopFixture.h"
#include "host/ServiceLog.h"
#include "platform/Paths.h"
#include "platform/SecretBox.h"
#include "platform/ServiceManager.h"
#include "platform/Timeouts.h"
#include "stores/sales/SalesStore.h"
#include "support/AwaitState.h"

using namespace kv;
using namespace kvtest;

namespace {

// Opens the configuration window through its widgets' object names, so each test works as a user
// would: fill a field, click, read back. The stub programs (FBin), the recorded messages and
// scripted answers (FShell) and the folder of files (FHome) come from the fixture. A renamed
// widget breaks these tests at run time, not at compile time.
class ConfigWindowTest : public TWindowTest {
protected:
    QString Text(const char* edit) { return Find<QLineEdit>(edit)->text(); }
    void SetText(const char* edit, const QString& text) { Find<QLineEdit>(edit)->setText(text); }
    // QPushButton::click() does nothing on a disabled button. A test that expects a message after
    // a click therefore also proves that the button was enabled, and it must first bring the
    // window to a state that enables it.
    void Click(const char* button) { Find<QPushButton>(button)->click(); }
    // Joins the names of the enabled service buttons with spaces, in the fixed order of the list.
    // One string comparison thus checks the enabled and the disabled buttons together: a stopped
    // service gives "btnSvcUninstall btnSvcStart". An expected string must keep this order, and an
    // empty one means that all five are off.
    std::string ServiceButtons() {
        std::string out;
        for (const char* b :
             {"btnSvcInstall", "btnSvcUninstall", "btnSvcStart", "btnSvcStop", "btnSvcRestart"})
            if (Find<QPushButton>(b)->isEnabled()) out += std::string(out.empty() ? "" : " ") + b;
        return out;
    }
};

// Drives the window through the stub systemctl where a systemd state exists and compares
// everything the state decides: number, dot, text, text colour and buttons. Two systemd states,
// inactive and failed, must end in the same state 1.
TEST_F(ConfigWindowTest, EachServiceStateHasItsDotLabelColourAndButtons) {
    struct TCase {
        const char* SystemdState;  // nullptr: shown directly (no systemd state maps to it)
        std::uint32_t State;
        const char* Dot;
        const char* Label;
        const char* LabelColour;
        const char* Buttons;
    };
    // The states in between (2 and 3) and the paused one offer no button at all, so no second
    // command can be given while the service is changing.
    const TCase cases[] = {
        {"not-found", 0, "#808080", "Neinstatat", "#808080", "btnSvcInstall"},
        {"inactive", 1, "#ff0000", "OPRIT", "#ff0000", "btnSvcUninstall btnSvcStart"},
        {"failed", 1, "#ff0000", "OPRIT", "#ff0000", "btnSvcUninstall btnSvcStart"},
        {"activating", 2, "#ffff00", "Pornire...", "#808000", ""},
        {"deactivating", 3, "#ffff00", "Oprire...", "#808000", ""},
        {"active", 4, "#00ff00", "ACTIV", "#009e5a", "btnSvcStop btnSvcRestart"},
        {nullptr, 7, "#c0c0c0", "PAUZA", "#808080", ""},
    };
    // A fixed size keeps the pictures of all states comparable.
    Window().resize(720, 620);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.State);
        // With a systemd name the whole path is tested, from the stub's answer to the labels.
        // State 7 has no such name and enters at the display step.
        if (c.SystemdState) {
            FBin.SetState(c.SystemdState);
            Window().RefreshServiceState();
        } else {
            Window().ShowServiceState(c.State);
        }
        EXPECT_EQ(Window().LastServiceState(), c.State);
        EXPECT_EQ(Find<QLabel>("shpSvcStatus")->property("kvColor").toString(), c.Dot);
        EXPECT_EQ(Find<QLabel>("lblSvcStatus")->text(), c.Label);
        EXPECT_EQ(Find<QLabel>("lblSvcStatus")->property("kvColor").toString(), c.LabelColour);
        EXPECT_EQ(ServiceButtons(), c.Buttons);
        // The systemd name in the picture's name keeps the two rows of state 1 apart:
        // state-1-inactive and state-1-failed. The paused row gives plain state-7.
        SaveShot(&Window(), std::string("state-") + std::to_string(c.State) +
                                (c.SystemdState ? std::string("-") + c.SystemdState : ""));
    }
}

// Reads the window without having written a settings file, so every value here comes from the
// program's defaults.
TEST_F(ConfigWindowTest, WithoutSettingsFileTheDefaultsShowAndNothingIsWritten) {
    EXPECT_EQ(Text("edtPort"), "8080");
    EXPECT_EQ(Text("edtHTTPPort"), "1157");
    EXPECT_EQ(Text("edtTimeout"), "120");
    EXPECT_EQ(Text("edtFiscalWaitTimeout"), "15");
    EXPECT_FALSE(Find<QCheckBox>("chkHTTPS")->isChecked());
    // HTTPS off: the parallel port and every certificate control are off too.
    for (const char* w : {"edtHTTPPort", "edtCert", "edtKey", "edtCA"})
        EXPECT_FALSE(Find<QLineEdit>(w)->isEnabled()) << w;
    for (const char* b : {"btnGenCert", "btnLetsEncrypt", "btnCheckCert", "btnInstallCert"})
        EXPECT_FALSE(Find<QPushButton>(b)->isEnabled()) << b;
    EXPECT_EQ(Find<QLabel>("lblSvcStatus")->text(), "Neinstatat");
    EXPECT_EQ(ServiceButtons(), "btnSvcInstall");
    EXPECT_EQ(Window().windowTitle(), "Kestrova - Configurare");
    // Checked after the window has been read, so it shows that opening and filling the form does
    // not create the file as a side effect.
    EXPECT_FALSE(std::filesystem::exists(TPaths::IniFile()));
    Window().show();
    SaveShot(&Window(), "defaults");
}

// Every refusal must leave the settings file byte for byte as it was. The first part covers the
// equal ports, the table covers the other invalid values.
TEST_F(ConfigWindowTest, ApplyRefusesAParallelPortEqualToTheServerPortAndLeavesTheFile) {
    // The comment line and the CRLF line ends are there for the comparison: a save that rewrote
    // the file with the same values but lost either of them would still be noticed.
    const std::string original = "[Server]\r\nPort=8443\r\n; kept\r\n";
    WriteText(TPaths::IniFile(), original);
    // Both files must exist, or Apply would stop at the missing certificate and never reach the
    // comparison of the ports. Their content plays no part in the refusals tested here.
    WriteText(FHome.File("c.crt"), "x");
    WriteText(FHome.File("c.key"), "x");
    // HTTPS has to be on for the parallel port and the certificate to count. It stays on for the
    // table below, whose third row needs the certificate check.
    Find<QCheckBox>("chkHTTPS")->click();
    SetText("edtCert", QString::fromStdString(FHome.File("c.crt")));
    SetText("edtKey", QString::fromStdString(FHome.File("c.key")));
    // The server port is not typed here: it is the 8443 read from the file, and the parallel port
    // now repeats it.
    SetText("edtHTTPPort", "8443");
    // Moves away from the first tab, so that index 0 after the click proves that Apply brought the
    // tab with the wrong field to the front.
    Find<QTabWidget>("pgConfig")->setCurrentIndex(2);
    Click("btnApply");
    EXPECT_EQ(FShell.LastText(),
              "Portul HTTP simplu (paralel) trebuie sa fie diferit de portul HTTPS de mai sus.");
    EXPECT_EQ(Find<QTabWidget>("pgConfig")->currentIndex(), 0);
    EXPECT_EQ(ReadText(TPaths::IniFile()), original);

    struct TCase {
        const char* Port;
        const char* Cert;
        const char* HttpPort;
        const char* Error;
    };
    // Each row has one wrong value and valid ones elsewhere, so the message can be tied to that
    // value. Port "0" is a number and is still refused, with the same text as "abc".
    const TCase refusals[] = {
        {"0", "c.crt", "1157", "Portul server trebuie sa fie un numar valid (ex: 8080)."},
        {"abc", "c.crt", "1157", "Portul server trebuie sa fie un numar valid (ex: 8080)."},
        {"8443", "missing.crt", "1157", "Fisierul certificat SSL nu exista!"},
        {"8443", "c.crt", "-1",
         "Portul HTTP simplu (paralel) trebuie sa fie un numar valid (ex: 1157)."},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.Error);
        // All three fields are set in each round, so the wrong value of the previous row does not
        // remain and cause the refusal.
        SetText("edtPort", c.Port);
        SetText("edtCert", QString::fromStdString(FHome.File(c.Cert)));
        SetText("edtHTTPPort", c.HttpPort);
        Click("btnApply");
        EXPECT_EQ(FShell.LastText(), c.Error);
        EXPECT_EQ(ReadText(TPaths::IniFile()), original);
    }
}

// Apply saves in all three rows; what differs is the message and what happens to the service.
// Running, it asks about a restart and obeys the answer; stopped, it just informs.
TEST_F(ConfigWindowTest, ApplySavesAndOffersTheRestartOnlyWhileTheServiceRuns) {
    struct TCase {
        const char* State;
        // Empty when no question is expected. Nothing is then queued for the message to take.
        std::optional<TMsgAnswer> Answer;
        const char* Calls;  // what the stub saw after "show" calls are dropped
        const char* Message;
    };
    // A yes must give a stop followed by a start, in this order, as two separate calls. A no and a
    // stopped service must leave no call except the state queries.
    const TCase cases[] = {
        {"active", TMsgAnswer::Yes, "stop --no-block kestrova.service\nstart kestrova.service\n",
         "Configuratia a fost salvata.\r\nServiciul trebuie repornit pentru a aplica "
         "modificarile.\r\n\r\nReporniti serviciul acum?"},
        {"active", TMsgAnswer::No, "",
         "Configuratia a fost salvata.\r\nServiciul trebuie repornit pentru a aplica "
         "modificarile.\r\n\r\nReporniti serviciul acum?"},
        {"inactive", std::nullopt, "",
         "Configuratia a fost salvata.\r\nPorniti serviciul pentru a aplica modificarile."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.State);
        // Set again for each row, since the restart in the first row acts on the same stub service
        // that the second row needs active.
        FBin.SetState(c.State);
        // The stub's record grows from call to call. Without the removal the second row would find
        // the stop and start of the first. Removing a file that does not exist is no error for
        // std::filesystem::remove.
        std::filesystem::remove(FBin.Dir() + "/systemctl.calls");
        FShell.Shown.clear();
        if (c.Answer) FShell.Answers.push_back(*c.Answer);
        // Differs from the default of 120, so finding 95 in the file after the first row shows
        // that the field was really written.
        SetText("edtTimeout", "95");
        Click("btnApply");
        // Must be an ASSERT: front() on an empty vector is undefined. The first message is the one
        // compared, and further ones are not examined.
        ASSERT_FALSE(FShell.Shown.empty());
        EXPECT_EQ(FShell.Shown.front().Text, c.Message);
        // Collects the recorded calls without the "show" queries. How often the window asks for
        // the state is not part of what is tested; the commands that change the service and their
        // order are.
        std::string calls;
        for (const auto& line : [&] {
                 std::vector<std::string> lines;
                 std::string all = FBin.Calls("systemctl");
                 size_t pos = 0;
                 while (pos < all.size()) {
                     size_t nl = all.find('\n', pos);
                     lines.push_back(all.substr(pos, nl - pos));
                     pos = nl + 1;
                 }
                 return lines;
             }())
            if (line.rfind("show", 0) != 0) calls += line + "\n";
        EXPECT_EQ(calls, c.Calls);
        EXPECT_EQ(ReadIniValue(TPaths::IniFile(), "Options", "TimeoutSec"), "95");
    }
}

// Holds a real port with a listening socket, answers No to the warning and expects no start. Then
// the same port, now free, must let the start go through without a new answer.
TEST_F(ConfigWindowTest, StartOnABusyPortWarnsAndNoStartsNothing) {
    FBin.SetState("inactive");
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port is left at zero, so the kernel picks a free one at bind. A fixed number could
    // already be in use on the machine running the test.
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::listen(fd, 1);
    // getsockname reads back the port the kernel chose. It comes in network byte order, hence the
    // ntohs below.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string port = std::to_string(ntohs(addr.sin_port));
    SetText("edtPort", QString::fromStdString(port));
    // Brings the stub's inactive state into the window. Start is enabled in that state, and the
    // click below would do nothing otherwise.
    Window().RefreshServiceState();
    // The answer is queued before the click, because the question is asked and answered while
    // click() is still running.
    FShell.Answers.push_back(TMsgAnswer::No);
    // The socket is still open during this click, which makes the port busy. It is closed right
    // after, before the ASSERT, which would leave the test early on failure.
    Click("btnSvcStart");
    ::close(fd);
    ASSERT_EQ(FShell.Shown.size(), 1u) << FShell.AllTexts();
    EXPECT_EQ(FShell.Shown[0].Text,
              "Portul " + port +
                  " este deja ocupat de alt proces!\r\n\r\nServiciul nu va putea porni pe acest "
                  "port.\r\n\r\nSolutii:\r\n  1. Schimbati portul in tab-ul \"Server "
                  "HTTP/HTTPS\"\r\n  2. Inchideti aplicatia care ocupa portul " +
                  port +
                  "\r\n\r\nRulati intr-un terminal pentru a vedea ce ocupa portul:\r\n  ss -ltnp | "
                  "grep :" +
                  port + "\r\n\r\nContinuati oricum cu pornirea?");
    // The recorded calls may hold state queries; what must be absent is any mention of a start.
    EXPECT_EQ(FBin.Calls("systemctl").find("start"), std::string::npos);
    EXPECT_EQ(Find<QLabel>("lblSvcStatus")->text(), "OPRIT");

    // A free port starts the service and waits until it runs.
    SetText("edtPort", QString::fromStdString(port));
    // No answer is queued this time, and the port number is the one that was refused before, so
    // the difference lies in the closed socket alone.
    Click("btnSvcStart");
    EXPECT_NE(FBin.Calls("systemctl").find("start kestrova.service"), std::string::npos);
    EXPECT_EQ(Find<QLabel>("lblSvcStatus")->text(), "ACTIV");
}

// The button stays enabled for a user without the right, and the click explains what is missing
// instead of failing in systemctl.
TEST_F(ConfigWindowTest, StartWithoutTheRightWarnsAndCallsNothing) {
    FBin.SetState("inactive");
    FShell.MayControl = false;
    Window().RefreshServiceState();
    Click("btnSvcStart");
    ASSERT_EQ(FShell.Shown.size(), 1u);
    EXPECT_EQ(FShell.Shown[0].Kind, TMsgKind::Warning);
    // rfind with position 0 looks at the beginning only, so this compares the start of the text
    // and leaves the rest of the message free.
    EXPECT_EQ(
        FShell.Shown[0].Text.rfind("Pornirea serviciului necesita drepturi de Administrator.", 0),
        0u);
    EXPECT_EQ(FBin.Calls("systemctl").find("start"), std::string::npos);
}

// Without root the window does not install by itself: it asks, saves the settings and hands the
// work to pkexec. The fake records what it was given, one argument per line.
TEST_F(ConfigWindowTest, InstallWithoutRootAsksAndRunsPkexecWithTheInstallSwitch) {
    // Each run of the fake counts itself and then writes its arguments whole,
    // so the test waits for the file instead of guessing a time.
    FBin.Add("pkexec",
             "echo run >> \"$D/pkexec.runs\"; printf '%s\\n' \"$@\" > \"$D/pkexec.tmp\" && "
             "mv \"$D/pkexec.tmp\" \"$D/pkexec.args\"");
    const std::string args = FBin.Dir() + "/pkexec.args";
    const std::string runs = FBin.Dir() + "/pkexec.runs";
    // Waits for the renamed file, which the fake creates as its last step. The run counter is
    // written before that, so once this returns the counter includes the run as well.
    auto waitForArgs = [&args] {
        kvtest::AwaitState([&] { return std::filesystem::exists(args); }, 10);
        return ReadText(args);
    };
    FShell.Elevated = false;
    FShell.Answers.push_back(TMsgAnswer::Yes);
    Click("btnSvcInstall");
    ASSERT_EQ(FShell.Shown.size(), 1u);
    EXPECT_NE(FShell.Shown[0].Text.find("  pkexec " + TPaths::ExePath() + " /install\r\n"),
              std::string::npos)
        << FShell.Shown[0].Text;
    // Counts the installations done inside this process. It must stay 0, since the elevated copy
    // is the one that installs.
    EXPECT_EQ(FShell.Installs, 0);
    // The elevated run is not waited for.
    EXPECT_EQ(waitForArgs(), TPaths::ExePath() + "\n/install\n");
    // The settings were saved before.
    EXPECT_TRUE(std::filesystem::exists(TPaths::IniFile()));

    // No: nothing runs; the next yes runs once more.
    std::filesystem::remove(args);
    // The args file was removed above, so the wait after the next yes cannot be satisfied by the
    // file of the first run.
    FShell.Answers.push_back(TMsgAnswer::No);
    Click("btnSvcInstall");
    FShell.Answers.push_back(TMsgAnswer::Yes);
    Click("btnSvcInstall");
    EXPECT_EQ(waitForArgs(), TPaths::ExePath() + "\n/install\n");
    // Three clicks with the answers yes, no, yes leave two lines. A run started by the no would
    // show up as a third.
    EXPECT_EQ(ReadText(runs), "run\nrun\n");
}

// Two things can be missing, pkexec and systemd, and each must give a single message with just an
// OK button and no trace of an installation.
TEST_F(ConfigWindowTest, InstallSaysWhatIsMissingAndLeavesNothingBehind) {
    struct TCase {
        const char* Name;
        bool Root;
        bool Systemd;
        TMsgKind Kind;
        std::string Text;
    };
    const std::string exe = TPaths::ExePath();
    // Shared by the root and the user rows. In the user's row pkexec is missing too, so the
    // expected text also fixes the order of the checks: systemd is looked at before the rights.
    const std::string noSystemd =
        "Serviciul nu poate fi instalat: systemd nu ruleaza pe acest calculator.\r\n\r\n"
        "Kestrova se instaleaza ca serviciu systemd. Fara systemd (container, WSL, alt "
        "sistem de pornire) rulati serviciul direct, dintr-un terminal:\r\n\r\n  " +
        exe + " --service\r\n\r\nNu a fost instalat nimic.";
    const TCase cases[] = {
        {"user without pkexec", false, true, TMsgKind::Warning,
         "Instalarea serviciului necesita drepturi de Administrator.\r\n\r\n"
         "pkexec nu este instalat pe acest calculator, asa ca " +
             TPaths::ExeName() +
             " nu se poate reporni ca Administrator.\r\n\r\nRulati intr-un terminal, ca "
             "root:\r\n\r\n  " +
             exe + " /install\r\n\r\nNu a fost instalat nimic."},
        {"root without systemd", true, false, TMsgKind::Error, noSystemd},
        {"user without systemd", false, false, TMsgKind::Error, noSystemd},
    };
    // Only the stubs are in PATH: no pkexec, whatever this machine has. The
    // cases without systemd come last (it stays away).
    FBin.UsePath(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (!c.Systemd) FBin.StopSystemd();
        FShell.Elevated = c.Root;
        FShell.Shown.clear();
        // Were a question asked, Yes would go on.
        FShell.Answers = {TMsgAnswer::Yes};
        // The window must see the changed surroundings before the click, and Install must still be
        // enabled for the click to count.
        Window().RefreshServiceState();
        Click("btnSvcInstall");
        ASSERT_EQ(FShell.Shown.size(), 1u) << FShell.AllTexts();
        EXPECT_EQ(FShell.Shown[0].Kind, c.Kind);
        EXPECT_EQ(FShell.Shown[0].Buttons, TMsgButtons::Ok);
        EXPECT_EQ(FShell.Shown[0].Text, c.Text);
        EXPECT_EQ(FShell.Installs, 0);
        // A unit file, a daemon-reload or a changed label would each mean that the installation
        // had begun before the obstacle was found.
        EXPECT_FALSE(std::filesystem::exists(FBin.Dir() + "/units"));
        EXPECT_EQ(FBin.Calls("systemctl").find("daemon-reload"), std::string::npos);
        EXPECT_EQ(Find<QLabel>("lblSvcStatus")->text(), "Neinstatat");
        EXPECT_TRUE(Find<QPushButton>("btnSvcInstall")->isEnabled());
    }
}

// Covers the log button before and after there is a log. The Log folder is removed first, so
// finding it afterwards proves that the click made it.
TEST_F(ConfigWindowTest, ViewLogWithoutALogNamesTheExpectedPathAndMakesTheLogFolder) {
    std::filesystem::remove_all(FHome.File("Log"));
    Click("btnViewLog");
    ASSERT_EQ(FShell.Shown.size(), 1u);
    const std::string text = FShell.Shown[0].Text;
    // The text is checked in two pieces, up to "kestrova-" and from ".log" on, because the part of
    // the file name between them varies.
    EXPECT_EQ(text.rfind("Fisierul de log nu exista inca.\r\n\r\nCalea asteptata: " +
                             FHome.File("Log/kestrova-"),
                         0),
              0u)
        << text;
    EXPECT_NE(text.find(".log\r\n\r\nLog-ul se creeaza automat la prima pornire a serviciului."),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(FHome.File("Log")));

    // An existing log is opened with the default program.
    WriteText(GetLogFilePath(), "x\n");
    Click("btnViewLog");
    // The count covers both clicks, so a single entry also shows that the first one, with no log
    // present, opened nothing.
    ASSERT_EQ(FShell.Opened.size(), 1u);
}

}  // namespace

namespace {

// The first line is written while the transaction log is off and must vanish: no file appears, and
// the later check of the length shows that it was not kept for later either.
TEST_F(ConfigWindowTest, DeviceLinesReachTodaysLogOnlyWithTheTransactionLog) {
    Window().WriteConfigLog("inainte");
    EXPECT_FALSE(std::filesystem::exists(GetLogFilePath()));
    Window().findChild<QCheckBox*>("chkLogs")->setChecked(true);
    SetText("edtTimeout", "120");
    Click("btnApply");  // the switch counts once it is applied
    Window().WriteConfigLog("Raport X tiparit.");
    const std::string log = ReadText(GetLogFilePath());
    // The sample line serves for its length alone; the time in it is never compared. An ASSERT is
    // needed, since substr(20) throws on a shorter text. Position 20 is the closing bracket: one
    // opening bracket and 19 characters of time come before it.
    ASSERT_EQ(log.size(), std::string("[2026-12-17 11:00:00] Raport X tiparit.\n").size()) << log;
    EXPECT_EQ(log.front(), '[');
    EXPECT_EQ(log.substr(20), "] Raport X tiparit.\n");
}

}  // namespace
