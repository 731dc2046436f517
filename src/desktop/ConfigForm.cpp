/*
 * Builds the configuration window, moves settings between its controls and the INI file, and
 * installs, starts, stops and restarts the systemd service through the desktop shell. The
 * constructor first creates the widgets, then fills them and starts a timer that asks for the
 * service state every three seconds. Each answer goes through ShowServiceState, which sets the
 * status dot, the text and which buttons may be pressed. Button handlers run inside Guarded, so an
 * exception becomes a message instead of reaching Qt. Saving copies the controls to FSettings and
 * then writes the file; a running service gets the changes by a restart.
 */
#include "desktop/ConfigForm.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ios>

#include "desktop/DesktopShell.h"
#include "desktop/FormHelpers.h"
#include "host/ServiceHost.h"
#include "host/ServiceLog.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/NetProbe.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Timeouts.h"
#include "stores/sales/SalesStore.h"

namespace kv {
namespace {

// The preferred size and the least height set aside for the title bar and frame; FitToScreen cuts
// the height down on small screens.
constexpr int kWindowWidth = 720;
constexpr int kWindowHeight = 620;
constexpr int kDecorationAllowance = 40;

// A decimal number as typed; fallback when it does not read.
int NumberOr(const QLineEdit* edit, int fallback) {
    // The kv:: qualifier reaches the helper that takes text; without it, the function being
    // defined here would hide that one.
    return static_cast<int>(kv::NumberOr(edit->text(), fallback));
}

// Errors of reading or writing files; the window passes over them silently.
bool IsIoError(const std::exception& e) {
    return dynamic_cast<const std::ios_base::failure*>(&e) != nullptr ||
           dynamic_cast<const std::filesystem::filesystem_error*>(&e) != nullptr;
}

}  // namespace

// The order is fixed: FormCreate writes into widgets that BuildFrame creates.
TfrmConfig::TfrmConfig(TDesktopShell& shell, QWidget* parent) : QWidget(parent), FShell(shell) {
    BuildFrame();
    FormCreate();
}

TfrmConfig::~TfrmConfig() = default;

// Qt does not support exceptions passing through its event loop, so handlers called from signals
// and events run in here. Only types derived from std::exception are caught.
void TfrmConfig::Guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        AppException(e);
    }
}

// Joins a button to a member handler by way of Guarded. A new button should be connected through
// this as well, or its exceptions would escape into Qt. Passing this as the context ends the
// connection with the window.
void TfrmConfig::Connect(QPushButton* button, void (TfrmConfig::*handler)()) {
    connect(button, &QPushButton::clicked, this,
            [this, handler] { Guarded([&] { (this->*handler)(); }); });
}

// The last stop for a handler's exception: a file error is dropped and anything else is shown with
// its text. A handler whose file errors the user must see has to catch them itself, as
// SaveSettingsFile does.
void TfrmConfig::AppException(const std::exception& e) {
    if (IsIoError(e)) return;
    FShell.Message(this, TMsgKind::Error, e.what());
}

// Creates the title, the service group, the tabs and the bottom buttons, then connects them. Each
// widget has a parent, directly or through its layout, so Qt deletes them with the window and the
// member pointers own nothing.
void TfrmConfig::BuildFrame() {
    setObjectName("frmConfig");
    setWindowTitle("Kestrova - Configurare");
    setFixedSize(kWindowWidth, kWindowHeight);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(6);

    auto* title = new QLabel("Kestrova - Configurare", this);
    title->setObjectName("pnlTitle");
    title->setStyleSheet(
        "background-color: #2d3440; color: white; font-size: 16px; font-weight: bold; "
        "padding: 10px;");
    root->addWidget(title);

    auto* body = new QVBoxLayout();
    body->setContentsMargins(8, 0, 8, 8);
    root->addLayout(body, 1);

    auto* group = new QGroupBox(" Serviciu systemd ", this);
    group->setObjectName("grpService");
    auto* gl = new QHBoxLayout(group);
    shpSvcStatus = new QLabel(group);
    shpSvcStatus->setObjectName("shpSvcStatus");
    shpSvcStatus->setFixedSize(16, 16);
    SetDot(shpSvcStatus, kGray);
    lblSvcStatus = new QLabel("Neinstatat", group);
    lblSvcStatus->setObjectName("lblSvcStatus");
    lblSvcStatus->setMinimumWidth(110);
    QFont bold = lblSvcStatus->font();
    bold.setBold(true);
    lblSvcStatus->setFont(bold);
    SetColor(lblSvcStatus, kGray);
    gl->addWidget(shpSvcStatus);
    gl->addWidget(lblSvcStatus);
    gl->addStretch(1);
    // Takes the member pointer by reference, so one call both creates the button and stores it in
    // its field. The enabled flags below match what ShowServiceState sets for a service that is
    // not installed.
    auto button = [&](QPushButton*& b, const char* name, const char* text, bool enabled) {
        b = new QPushButton(text, group);
        b->setObjectName(name);
        b->setEnabled(enabled);
        gl->addWidget(b);
    };
    button(btnSvcInstall, "btnSvcInstall", "Instaleaza", true);
    button(btnSvcUninstall, "btnSvcUninstall", "Dezinstaleaza", false);
    button(btnSvcStart, "btnSvcStart", "Start", false);
    button(btnSvcStop, "btnSvcStop", "Stop", false);
    button(btnSvcRestart, "btnSvcRestart", "Restart", false);
    body->addWidget(group);

    pgConfig = new QTabWidget(this);
    pgConfig->setObjectName("pgConfig");
    // The server tab must stay first: btnApplyClick switches to index 0 to show a refused port
    // field.
    pgConfig->addTab(BuildServerTab(), "  Server HTTP/HTTPS  ");
    pgConfig->addTab(BuildTerminalTab(), "  Terminal Bancar  ");
    pgConfig->addTab(BuildOptionsTab(), "  Optiuni  ");
    pgConfig->addTab(BuildAmefTab(), "  AMEF  ");
    pgConfig->addTab(BuildScaleTab(), "  Cantar  ");
    pgConfig->addTab(BuildDisplayTab(), "  Display  ");
    body->addWidget(pgConfig, 1);

    auto* bottom = new QHBoxLayout();
    auto bottomButton = [&](QPushButton*& b, const char* name, const char* text) {
        b = new QPushButton(text, this);
        b->setObjectName(name);
        bottom->addWidget(b);
    };
    bottomButton(btnTestWeb, "btnTestWeb", "Test WebServer");
    bottomButton(btnViewLog, "btnViewLog", "Vezi Log");
    bottomButton(btnTest1Leu, "btnTest1Leu", "Test 1 LEU");
    bottom->addStretch(1);
    bottomButton(btnApply, "btnApply", "Aplica");
    bottomButton(btnClose, "btnClose", "Inchide");
    btnApply->setDefault(true);
    body->addLayout(bottom);

    Connect(btnSvcInstall, &TfrmConfig::btnSvcInstallClick);
    Connect(btnSvcUninstall, &TfrmConfig::btnSvcUninstallClick);
    Connect(btnSvcStart, &TfrmConfig::btnSvcStartClick);
    Connect(btnSvcStop, &TfrmConfig::btnSvcStopClick);
    Connect(btnSvcRestart, &TfrmConfig::btnSvcRestartClick);
    Connect(btnApply, &TfrmConfig::btnApplyClick);
    Connect(btnViewLog, &TfrmConfig::btnViewLogClick);
    Connect(btnTestWeb, &TfrmConfig::btnTestServerClick);
    Connect(btnTest1Leu, &TfrmConfig::btnTest1LeuClick);
    // close() returns a bool and takes no part in Guarded, so it is connected directly and not
    // through Connect.
    connect(btnClose, &QPushButton::clicked, this, [this] { close(); });

    // The timer is created stopped; FormCreate starts it as its last step, once the controls have
    // been filled.
    tmrSvcPoll = new QTimer(this);
    tmrSvcPoll->setObjectName("tmrSvcPoll");
    connect(tmrSvcPoll, &QTimer::timeout, this, [this] { Guarded([&] { tmrSvcPollTimer(); }); });
}

// Lays out the options in a two-column grid. A label uses the current row and its field moves on
// to the next with row++, while a checkbox spans both columns.
QWidget* TfrmConfig::BuildOptionsTab() {
    auto* tab = new QWidget(pgConfig);
    tab->setObjectName("tabOptiuni");
    auto* grid = new QGridLayout(tab);
    int row = 0;
    grid->addWidget(new QLabel("Timeout asteptare terminal (sec):", tab), row, 0);
    edtTimeout = new QLineEdit(tab);
    edtTimeout->setObjectName("edtTimeout");
    grid->addWidget(edtTimeout, row++, 1);
    chkLogs = new QCheckBox("Activare jurnal tranzactii (Kestrova.log)", tab);
    chkLogs->setObjectName("chkLogs");
    grid->addWidget(chkLogs, row++, 0, 1, 2);
    grid->addWidget(new QLabel("Fisier log:", tab), row, 0);
    edtLogPath = new QLineEdit(tab);
    edtLogPath->setObjectName("edtLogPath");
    // For display only: the path comes from GetLogFilePath and StoreControlsToSettings does not
    // read it back.
    edtLogPath->setReadOnly(true);
    grid->addWidget(edtLogPath, row++, 1);
    chkFiscalAsyncMode =
        new QCheckBox("Procesare asincrona (coada), in loc de sincron (asteptare)", tab);
    chkFiscalAsyncMode->setObjectName("chkFiscalAsyncMode");
    grid->addWidget(chkFiscalAsyncMode, row++, 0, 1, 2);
    grid->addWidget(new QLabel("Timeout asteptare (mod sincron, sec):", tab), row, 0);
    edtFiscalWaitTimeout = new QLineEdit(tab);
    edtFiscalWaitTimeout->setObjectName("edtFiscalWaitTimeout");
    grid->addWidget(edtFiscalWaitTimeout, row++, 1);
    chkFiscalAutoResume =
        new QCheckBox("Reia automat bonurile neexecutate la pornirea serviciului", tab);
    chkFiscalAutoResume->setObjectName("chkFiscalAutoResume");
    grid->addWidget(chkFiscalAutoResume, row++, 0, 1, 2);
    // By now row is the first unused one; giving it all the stretch keeps the fields together at
    // the top of the tab.
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(1, 1);
    return tab;
}

// Loads the settings and fills the controls, in an order where later steps build on earlier ones.
// An exception skips the remaining steps but not the timer, so the service state is still polled.
void TfrmConfig::FormCreate() {
    FIniPath = TPaths::IniFile();
    // Means that no state has been shown yet. QueryServiceState cannot return it, since it casts
    // only non-negative ints and turns the others into 0.
    FLastSvcStatus = 0xFFFFFFFFu;
    FTermDataLoaded = false;
    try {
        // Starting from a default object means that a missing INI file simply leaves the defaults
        // in the window.
        FSettings = TAppSettings();
        if (FileExists(FIniPath)) FSettings.LoadFromIni(FIniPath);
        TSalesStore::Init(TPaths::SalesDbFile());
        // The device stores read and write the window's settings.
        FStoreSettings = std::make_unique<TSharedSettings>(FSettings);
        FillProviderList();
        FillCurrencyList();
        FillDeviceLists();
        // Loads the terminal fields and builds the port lists of every tab.
        LoadSettingsToControls();
        LoadFiscalDevice();
        LoadScaleAndDisplay();
        UpdateProviderFields();
        UpdateProviderFlagsLabel();
        RefreshServiceState();
        UpdateComStatus();
    } catch (const std::exception& e) {
        // The window opens as far as it was filled.
        AppException(e);
    }
    // Outside the try block, so polling starts even when filling the window failed.
    tmrSvcPoll->start(3000);
}

// Works out a fixed size for the current screen. With 1092 x 614 available and 40 for the frame,
// the width stays 720 and the height becomes 614 - 40 = 574, unless the layout needs more.
void TfrmConfig::FitToScreen() {
    const QScreen* screen = this->screen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // The window manager's title bar and frame: measured once the window was
    // shown decorated, else what common desktops take.
    const int decoration = std::max(kDecorationAllowance, frameGeometry().height() - height());
    // The outer max below uses this, so the layout's minimum wins over the screen: on a very small
    // screen the window may stick out rather than squeeze its tabs.
    const QSize least = layout()->minimumSize();
    // 720 x 620 where it fits; on a smaller screen (1366 x 768 at 125 % is
    // 1092 x 614) shorter, never below what the tabs need.
    const int w = std::max(least.width(), std::min(kWindowWidth, area.width()));
    const int h = std::max(least.height(), std::min(kWindowHeight, area.height() - decoration));
    setFixedSize(w, h);
}

void TfrmConfig::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Sizing comes before centring, because the move below uses half of the window's final size.
    FitToScreen();
    // Centred on its screen at each show.
    if (const QScreen* screen = this->screen()) {
        QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
    // This is called by Qt and not through Connect, so it needs its own guard. The state is asked
    // again so that a window shown once more need not wait for the next timer tick.
    Guarded([&] {
        RefreshServiceState();
        ProbeFirewall(5000);
    });
}

// The counterpart of StoreControlsToSettings: a new setting needs a line in both, or it is shown
// but not saved, or saved but not shown.
void TfrmConfig::LoadSettingsToControls() {
    edtPort->setText(QString::number(FSettings.ServerPort));
    chkHTTPS->setChecked(FSettings.UseHTTPS);
    edtHTTPPort->setText(QString::number(FSettings.HTTPPort));
    edtCert->setText(Q(FSettings.CertFile));
    edtKey->setText(Q(FSettings.KeyFile));
    edtCA->setText(Q(FSettings.CAFile));
    edtAllowedOrigins->setText(Q(FSettings.AllowedOrigins));
    edtRemoteApiKey->setText(Q(FSettings.RemoteApiKey));
    edtTimeout->setText(QString::number(FSettings.TimeoutSec));
    chkLogs->setChecked(FSettings.EnableLogs);
    chkFiscalAsyncMode->setChecked(FSettings.FiscalAsyncMode);
    edtFiscalWaitTimeout->setText(QString::number(FSettings.FiscalWaitTimeoutSec));
    chkFiscalAutoResume->setChecked(FSettings.FiscalAutoResumeOnStartup);
    chkFiscalReadStatusPerLine->setChecked(FSettings.FiscalReadStatusPerLine);
    edtLogPath->setText(Q(GetLogFilePath()));
    LoadProviderFields();
    // setChecked does not emit clicked, so the handler is run by hand to bring the window in line
    // with the loaded value.
    chkHTTPSClick();
    UpdateCertInfoLabel();
}

// Copies the controls into FSettings and writes nothing to disk; SaveSettingsFile does that. A
// number that does not read takes the default given beside it, so an empty wait time becomes 120.
// Validation is left to the caller.
void TfrmConfig::StoreControlsToSettings() {
    FSettings.ServerPort = NumberOr(edtPort, 8080);
    FSettings.UseHTTPS = chkHTTPS->isChecked();
    FSettings.HTTPPort = NumberOr(edtHTTPPort, 1157);
    // The paths are taken exactly as typed, which is also how btnApplyClick tests that the files
    // exist.
    FSettings.CertFile = edtCert->text().toStdString();
    FSettings.KeyFile = edtKey->text().toStdString();
    FSettings.CAFile = edtCA->text().toStdString();
    FSettings.AllowedOrigins = Trim(edtAllowedOrigins->text().toStdString());
    FSettings.RemoteApiKey = Trim(edtRemoteApiKey->text().toStdString());
    FSettings.TimeoutSec = NumberOr(edtTimeout, 120);
    FSettings.EnableLogs = chkLogs->isChecked();
    FSettings.FiscalAsyncMode = chkFiscalAsyncMode->isChecked();
    FSettings.FiscalWaitTimeoutSec = NumberOr(edtFiscalWaitTimeout, 15);
    FSettings.FiscalAutoResumeOnStartup = chkFiscalAutoResume->isChecked();
    FSettings.FiscalReadStatusPerLine = chkFiscalReadStatusPerLine->isChecked();
    StoreProviderFields();
}

// Returns false after telling the user itself, so callers only have to stop. The exception must be
// caught here: AppException would drop a file error without a word.
bool TfrmConfig::SaveSettingsFile() {
    try {
        FSettings.SaveToIni(FIniPath);
        return true;
    } catch (const std::exception& e) {
        // A save that did not happen must not look applied.
        FShell.Message(this, TMsgKind::Error,
                       "Configuratia NU a fost salvata.\r\n\r\nFisier: " + FIniPath +
                           "\r\nCauza: " + e.what());
        return false;
    }
}

// ---------------------------------------------------------------------------
// Service control.

std::uint32_t TfrmConfig::QueryServiceState() {
    // A negative answer from the shell becomes 0, which the window shows as not installed and
    // which enables only the install button.
    int state = FShell.QueryServiceState();
    return state < 0 ? 0u : static_cast<std::uint32_t>(state);
}

// Shows the refusal itself when the user may not control the service. The result says whether the
// start was accepted; callers then use WaitServiceState to see whether it is running.
bool TfrmConfig::StartOwnService() {
    if (!FShell.MayControlService()) {
        FShell.Message(this, TMsgKind::Error, "Acces refuzat. Rulati ca Administrator.");
        return false;
    }
    return FShell.StartService();
}

bool TfrmConfig::StopOwnService() {
    // Refuses silently, unlike StartOwnService. A restart without the needed rights therefore
    // shows one message, from its start half, and not two.
    if (!FShell.MayControlService()) return false;
    return FShell.StopService();
}

// Polls until the wanted state is reached or the time is used up. Only the sleeps are counted, not
// the queries. With a step of 300 and a limit of 10000, 33 sleeps make 9900 and a 34th follows, so
// the last query comes after 10200 ms.
bool TfrmConfig::WaitServiceState(std::uint32_t wanted, int ms) {
    const int step = TimeoutMs("desktop.service.poll", 300);
    int slept = 0;
    for (;;) {
        // Sleeping before the first query gives the request just sent one step to take effect.
        FShell.Sleep(step);
        slept += step;
        // The wait runs in the window's own thread, so pending events have to be handled between
        // polls or the window would look frozen.
        FShell.ProcessMessages();
        if (QueryServiceState() == wanted) return true;
        if (slept >= ms) return false;
    }
}

void TfrmConfig::RefreshServiceState() {
    ShowServiceState(QueryServiceState());
}

// The one place that turns a service state into what the window shows. It runs on every timer
// tick, so it must stay cheap when nothing has changed; FLastSvcStatus and FTermDataLoaded hold
// back the work that belongs to a change.
void TfrmConfig::ShowServiceState(std::uint32_t state) {
    switch (state) {
        case kSvcStopped:
            SetDot(shpSvcStatus, kRed);
            lblSvcStatus->setText("OPRIT");
            SetColor(lblSvcStatus, kRed);
            SetTerminalRefreshEnabled(false);
            // Compares with the state shown before. While the service stays stopped, later ticks
            // find kSvcStopped here and leave the labels alone.
            if (FLastSvcStatus == kSvcRunning || FLastSvcStatus == 0) ClearTerminalLabels();
            // Forgetting the earlier load makes the next running state read the terminal data
            // again.
            FTermDataLoaded = false;
            break;
        // The two pending states change only the dot and the text. The terminal refresh button and
        // FTermDataLoaded keep their values until a settled state arrives.
        case kSvcStartPending:
            SetDot(shpSvcStatus, kYellow);
            lblSvcStatus->setText("Pornire...");
            SetColor(lblSvcStatus, kOlive);
            break;
        case kSvcStopPending:
            SetDot(shpSvcStatus, kYellow);
            lblSvcStatus->setText("Oprire...");
            SetColor(lblSvcStatus, kOlive);
            break;
        case kSvcRunning:
            SetDot(shpSvcStatus, kLime);
            lblSvcStatus->setText("ACTIV");
            SetColor(lblSvcStatus, kDarkGreen);
            SetTerminalRefreshEnabled(true);
            // Once per running period.
            if (!FTermDataLoaded) {
                // Set before the call, so that a load that throws is not tried again at every
                // tick. The refresh button remains for another attempt.
                FTermDataLoaded = true;
                LoadTerminalInfo();
            }
            break;
        case kSvcPaused:
            SetDot(shpSvcStatus, kSilver);
            lblSvcStatus->setText("PAUZA");
            SetColor(lblSvcStatus, kGray);
            break;
        default:
            SetDot(shpSvcStatus, kGray);
            lblSvcStatus->setText("Neinstatat");
            SetColor(lblSvcStatus, kGray);
            SetTerminalRefreshEnabled(false);
            ClearTerminalLabels();
            FTermDataLoaded = false;
            break;
    }
    // Stored only after the switch, because the stopped case still needs the previous state.
    FLastSvcStatus = state;
    // Installing needs state 0, uninstalling and starting need a stopped service, stopping and
    // restarting a running one. The pending and paused states match none of these, so all five
    // buttons are then off.
    btnSvcInstall->setEnabled(state == 0);
    btnSvcUninstall->setEnabled(state == kSvcStopped);
    btnSvcStart->setEnabled(state == kSvcStopped);
    btnSvcStop->setEnabled(state == kSvcRunning);
    btnSvcRestart->setEnabled(state == kSvcRunning);
}

// Only the refresh button follows the argument. The tabs and the apply button are always on, so
// settings can be edited and saved with the service stopped or not installed.
void TfrmConfig::SetTerminalRefreshEnabled(bool on) {
    pgConfig->setEnabled(true);
    btnApply->setEnabled(true);
    btnRefreshTerm->setEnabled(on);
}

void TfrmConfig::ClearTerminalLabels() {
    for (QLabel* l : {lblTermModel, lblTermSerial, lblTermFirmware, lblTermTID, lblTermMID})
        l->clear();
}

// Shared by the restart button and by apply. The results of both halves are not passed on, so the
// caller asks for the state afterwards. Each wait may last about ten seconds, hence the text set
// by hand before it.
void TfrmConfig::StopThenStart() {
    lblSvcStatus->setText("Oprire...");
    // Without this the new text would not be painted until the handler had returned.
    FShell.ProcessMessages();
    StopOwnService();
    // The start is sent only after the stop was seen or the wait ran out, so that it does not meet
    // a service still shutting down.
    WaitServiceState(kSvcStopped, TimeoutMs("desktop.service.wait", 10000));
    lblSvcStatus->setText("Pornire...");
    FShell.ProcessMessages();
    StartOwnService();
    WaitServiceState(kSvcRunning, TimeoutMs("desktop.service.wait", 10000));
}

// The button is switched off for the duration; the closing refresh sets it again from the real
// state.
void TfrmConfig::RestartOwnService() {
    btnSvcRestart->setEnabled(false);
    StopThenStart();
    // Makes the refresh below read the terminal data of the new run. The pause in between gives
    // the service a moment after it reports running.
    FTermDataLoaded = false;
    FShell.Sleep(TimeoutMs("desktop.service.settle", 500));
    RefreshServiceState();
}

// Saves first, then picks one of four ways: no systemd, already elevated, no pkexec, or an offer
// to start an elevated run. The order matters, as each test takes the one before it for granted.
void TfrmConfig::btnSvcInstallClick() {
    StoreControlsToSettings();
    // The failure has already been shown. The installation stops here, so the service is not set
    // up on a configuration that was not written.
    if (!SaveSettingsFile()) {
        RefreshServiceState();
        return;
    }
    btnSvcInstall->setEnabled(false);
    lblSvcStatus->setText("Instalare...");
    FShell.ProcessMessages();
    // The full path, so that the commands shown in the messages work from whatever folder the
    // terminal is in.
    const std::string exe = TPaths::ExePath();
    if (!FShell.ServiceManagerRunning()) {
        // Every systemctl call would fail: nothing is tried, nothing written.
        FShell.Message(this, TMsgKind::Error,
                       "Serviciul nu poate fi instalat: systemd nu ruleaza pe acest "
                       "calculator.\r\n\r\nKestrova se instaleaza ca serviciu systemd. Fara "
                       "systemd (container, WSL, alt sistem de pornire) rulati serviciul direct, "
                       "dintr-un terminal:\r\n\r\n  " +
                           exe + " --service\r\n\r\nNu a fost instalat nimic.");
    } else if (FShell.IsElevated()) {
        // The service is only installed, not started: the message sends the user to the start
        // button, which the refresh enables once the state is stopped.
        if (FShell.InstallService())
            FShell.Message(this, TMsgKind::Information,
                           "Serviciul Kestrova a fost instalat cu succes!\r\n\r\nConfiguratia a "
                           "fost salvata.\r\nApasati \"Start\" pentru a porni serviciul.");
        else
            FShell.Message(this, TMsgKind::Error,
                           "Eroare la instalarea serviciului.\r\nVerificati ca rulati ca "
                           "Administrator.");
    } else if (FShell.FindProgram("pkexec").empty()) {
        // Without it the offer below could only fail in silence.
        FShell.Message(this, TMsgKind::Warning,
                       "Instalarea serviciului necesita drepturi de Administrator.\r\n\r\n"
                       "pkexec nu este instalat pe acest calculator, asa ca " +
                           TPaths::ExeName() +
                           " nu se poate reporni ca Administrator.\r\n\r\nRulati intr-un "
                           "terminal, ca root:\r\n\r\n  " +
                           exe + " /install\r\n\r\nNu a fost instalat nimic.");
    } else if (FShell.Message(this, TMsgKind::Warning,
                              "Instalarea serviciului necesita drepturi de Administrator.\r\n\r\n"
                              "Reporniti " +
                                  TPaths::ExeName() +
                                  " cu \"pkexec\"\r\nsau rulati intr-un terminal (root):\r\n\r\n"
                                  "  pkexec " +
                                  exe +
                                  " /install\r\n\r\nDoriti sa reporniti ca Administrator acum?",
                              TMsgButtons::YesNo) == TMsgAnswer::Yes) {
        // The elevated run performs the install switch and ends; not waited for.
        if (!FShell.StartProgram({"pkexec", exe, "/install"}))
            FShell.Message(
                this, TMsgKind::Error,
                "Nu am putut lansa pkexec: " + std::string(std::strerror(LastChildStartError())));
    }
    // Every branch above ends here, which restores the status text and the button after success,
    // refusal or error. After pkexec was launched the installation may still be running, and a
    // later timer tick shows its result.
    RefreshServiceState();
}

void TfrmConfig::btnSvcUninstallClick() {
    if (FShell.Message(this, TMsgKind::Question,
                       "Dezinstalati serviciul Kestrova?\r\n\r\nServiciul va fi oprit si eliminat "
                       "din systemd.",
                       TMsgButtons::YesNo) != TMsgAnswer::Yes)
        return;
    // Uninstalling asks for full elevation, whereas starting and stopping go by MayControlService,
    // whose refusal text also names the operator group.
    if (!FShell.IsElevated()) {
        FShell.Message(this, TMsgKind::Warning,
                       "Dezinstalarea necesita drepturi de Administrator.\r\nReporniti " +
                           TPaths::ExeName() + " cu \"pkexec\".");
        return;
    }
    // Switched off only after both early returns, so a declined question leaves the button as it
    // was.
    btnSvcUninstall->setEnabled(false);
    FShell.ProcessMessages();
    if (FShell.UninstallService())
        FShell.Message(this, TMsgKind::Information, "Serviciul a fost dezinstalat cu succes.");
    else
        FShell.Message(this, TMsgKind::Error, "Eroare la dezinstalarea serviciului.");
    RefreshServiceState();
}

// Checks the rights, then the port, and only then starts. The early returns call
// RefreshServiceState because the button and the text were already changed at the top.
void TfrmConfig::btnSvcStartClick() {
    btnSvcStart->setEnabled(false);
    lblSvcStatus->setText("Pornire...");
    FShell.ProcessMessages();
    if (!FShell.MayControlService()) {
        FShell.Message(this, TMsgKind::Warning,
                       "Pornirea serviciului necesita drepturi de Administrator.\r\n\r\nInchideti "
                       "si reporniti " +
                           TPaths::ExeName() + " cu\r\n\"pkexec\" (sau ca membru al grupului " +
                           std::string(kOperatorGroup) + ").");
        RefreshServiceState();
        return;
    }
    // The same default as in StoreControlsToSettings, so an unreadable field is tested as 8080,
    // the port that saving would store.
    const int port = NumberOr(edtPort, 8080);
    // A taken port brings up a question and not a refusal: the user may go on, for instance when
    // the other program is about to be closed.
    if (!TcpPortBindable(port)) {
        const std::string p = std::to_string(port);
        const std::string text =
            "Portul " + p + " este deja ocupat de alt proces!\r\n\r\n" +
            "Serviciul nu va putea porni pe acest port.\r\n\r\n" + "Solutii:\r\n" +
            "  1. Schimbati portul in tab-ul \"Server HTTP/HTTPS\"\r\n" +
            "  2. Inchideti aplicatia care ocupa portul " + p + "\r\n\r\n" +
            "Rulati intr-un terminal pentru a vedea ce ocupa portul:\r\n" +
            "  ss -ltnp | grep :" + p + "\r\n\r\n" + "Continuati oricum cu pornirea?";
        if (FShell.Message(this, TMsgKind::Warning, text, TMsgButtons::YesNo) != TMsgAnswer::Yes) {
            RefreshServiceState();
            return;
        }
    }
    if (StartOwnService()) {
        WaitServiceState(kSvcRunning, TimeoutMs("desktop.service.wait", 10000));
        // The wait handles window events, so a timer tick may already have loaded the terminal
        // data. Clearing the flag makes the final refresh load it once more, after the pause.
        FTermDataLoaded = false;
        FShell.Sleep(TimeoutMs("desktop.service.settle", 500));
    } else {
        FShell.Message(this, TMsgKind::Error,
                       "Nu am putut porni serviciul.\r\nVerificati ca serviciul este instalat "
                       "corect.\r\nConsultati journalctl -u kestrova pentru detalii.");
    }
    // The wait's result is not used; this shows the state the service really reached.
    RefreshServiceState();
}

void TfrmConfig::btnSvcStopClick() {
    if (FShell.Message(this, TMsgKind::Question, "Opriti serviciul Kestrova?",
                       TMsgButtons::YesNo) != TMsgAnswer::Yes)
        return;
    // From here the wait handles window events, so the button is switched off against a second
    // click.
    btnSvcStop->setEnabled(false);
    lblSvcStatus->setText("Oprire...");
    FShell.ProcessMessages();
    StopOwnService();
    WaitServiceState(kSvcStopped, TimeoutMs("desktop.service.wait", 10000));
    // After a wait that ran out this shows the state as it is, for example still stopping, and the
    // timer follows it from there.
    RefreshServiceState();
}

void TfrmConfig::btnSvcRestartClick() {
    if (FShell.Message(this, TMsgKind::Question, "Reporniti serviciul Kestrova?",
                       TMsgButtons::YesNo) != TMsgAnswer::Yes)
        return;
    RestartOwnService();
}

// Validates, saves, and offers a restart if the service is running. All checks come before
// StoreControlsToSettings, so a refused input changes neither FSettings nor the file.
void TfrmConfig::btnApplyClick() {
    // Returns nothing, which lets each check be written as one return statement. The field is
    // optional: without one, only the message appears and the tab stays as it is.
    auto refuse = [&](const std::string& text, QLineEdit* field) {
        FShell.Message(this, TMsgKind::Error, text);
        if (field) {
            pgConfig->setCurrentIndex(0);
            field->setFocus();
        }
    };
    // The fallback is 0 and not 8080, so that an empty or unreadable port is refused below instead
    // of being replaced by the default.
    const int port = NumberOr(edtPort, 0);
    if (port <= 0)
        return refuse("Portul server trebuie sa fie un numar valid (ex: 8080).", edtPort);
    // The certificate, the key and the second port are checked only with HTTPS on; with it off
    // they are saved as typed.
    if (chkHTTPS->isChecked()) {
        if (!FileExists(edtCert->text().toStdString()))
            return refuse("Fisierul certificat SSL nu exista!", nullptr);
        if (!FileExists(edtKey->text().toStdString()))
            return refuse("Fisierul cheie SSL nu exista!", nullptr);
        const int httpPort = NumberOr(edtHTTPPort, 0);
        if (httpPort <= 0)
            return refuse("Portul HTTP simplu (paralel) trebuie sa fie un numar valid (ex: 1157).",
                          edtHTTPPort);
        // HTTPS and plain HTTP listen side by side, and two listeners cannot share one port.
        if (httpPort == port)
            return refuse(
                "Portul HTTP simplu (paralel) trebuie sa fie diferit de portul HTTPS de mai sus.",
                edtHTTPPort);
    }
    const std::uint32_t state = QueryServiceState();
    StoreControlsToSettings();
    if (!SaveSettingsFile()) return;
    if (state != kSvcRunning) {
        FShell.Message(this, TMsgKind::Information,
                       "Configuratia a fost salvata.\r\nPorniti serviciul pentru a aplica "
                       "modificarile.");
        return;
    }
    if (FShell.Message(this, TMsgKind::Question,
                       "Configuratia a fost salvata.\r\nServiciul trebuie repornit pentru a aplica "
                       "modificarile.\r\n\r\nReporniti serviciul acum?",
                       TMsgButtons::YesNo) != TMsgAnswer::Yes)
        return;
    // The restart button's own method is not used here, because the lines below load the terminal
    // data themselves.
    StopThenStart();
    if (QueryServiceState() == kSvcRunning) {
        FShell.Sleep(TimeoutMs("desktop.service.settle", 600));
        // Setting the flag keeps the RefreshServiceState below from loading the same data a second
        // time. If the service did not come up, this block is skipped and the refresh shows the
        // state it is in.
        FTermDataLoaded = true;
        LoadTerminalInfo();
    }
    RefreshServiceState();
}

void TfrmConfig::btnViewLogClick() {
    const std::string path = GetLogFilePath();  // makes the Log folder
    if (FileExists(path)) {
        // Handed to the desktop's own viewer, so the window does not have to read the log.
        FShell.OpenExternal(path);
        return;
    }
    FShell.Message(this, TMsgKind::Information,
                   "Fisierul de log nu exista inca.\r\n\r\nCalea asteptata: " + path +
                       "\r\n\r\nLog-ul se creeaza automat la prima pornire a serviciului.");
}

// Runs every three seconds inside Guarded. A change made outside the window, such as systemctl
// stop in a terminal, is therefore shown at the next tick.
void TfrmConfig::tmrSvcPollTimer() {
    RefreshServiceState();
    UpdateComStatus();
}

// Adds one line with the time in front and does nothing when logging is off in FSettings. It never
// throws a std::exception, so a handler can log without its own work failing over it.
void TfrmConfig::WriteConfigLog(const std::string& message) {
    if (!FSettings.EnableLogs) return;
    try {
        // Opened and closed for each line, so the file is not held between calls and the line is
        // flushed on return. Append mode keeps what is already there.
        std::ofstream out(GetLogFilePath(), std::ios::app | std::ios::binary);
        // A stream reports a failed open by its state and not by an exception, so it has to be
        // tested; the catch below covers what the other calls throw.
        if (!out) return;
        out << "[" << NowText() << "] " << message << "\n";
    } catch (const std::exception&) {
        // A log line that cannot be written is dropped.
    }
}

}  // namespace kv
