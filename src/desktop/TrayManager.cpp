/*
 * Runs the tray icon: its menu controls the service, opens the configuration window or the home
 * folder, and puts a kiosk browser on the second monitor. Two timers drive the rest: the slow one
 * refreshes the tool tip and the enabled menu items from the service state, the fast one looks for
 * a trigger file. The menu and the trigger file meet in LaunchOssKiosk, which finds the monitor,
 * then the browser, then the address, and stops at the first one of the first two that is missing.
 * A trigger with a usable id gets its answer in a result file.
 */
#include "desktop/TrayManager.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include "desktop/DesktopShell.h"
#include "host/AppSettings.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Timeouts.h"

namespace kv {

// The count is set on failure too, because the caller puts it in its error message; rect is
// written only when the result is true.
bool GetSecondMonitorRect(TMonitorRect& rect, int& count) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    count = static_cast<int>(screens.size());
    if (count < 2) return false;
    const QScreen* primary = QGuiApplication::primaryScreen();
    // Takes the first screen that is not the primary one, wherever it stands in the list; the
    // second entry is only the fallback.
    const QScreen* chosen = screens[1];
    for (const QScreen* s : screens)
        if (s != primary) {
            chosen = s;
            break;
        }
    const QRect g = chosen->geometry();
    // Right and bottom lie one past the last pixel, so that subtracting gives the size: a 1920
    // wide screen at x 1920 has Right 3840, where QRect::right() would say 3839.
    rect = {g.x(), g.y(), g.x() + g.width(), g.y() + g.height()};
    return true;
}

// The order of the list is the order of preference. When nothing is found, path and isEdge stay as
// the caller set them.
bool FindKioskBrowser(TDesktopShell& shell, std::string& path, bool& isEdge) {
    const struct {
        const char* Name;
        bool Edge;
    } browsers[] = {{"microsoft-edge", true},
                    {"google-chrome", false},
                    {"google-chrome-stable", false},
                    {"chromium", false}};
    for (const auto& b : browsers) {
        std::string found = shell.FindProgram(b.Name);
        if (!found.empty()) {
            path = found;
            isEdge = b.Edge;
            return true;
        }
    }
    return false;
}

bool IsValidKioskBaseUrl(const std::string& text) {
    if (text.empty() || text.size() > 200) return false;
    const std::string lower = LowerAscii(text);
    if (!StartsWith(lower, "http://") && !StartsWith(lower, "https://")) return false;
    return text.find_first_of(std::string("\t\n\r \"&'<>^|")) == std::string::npos;
}

// Checks the length of a UUID in text form and its characters, but not where the dashes stand. No
// slash or dot can pass, so the id remains a single part of the result file's name.
bool IsKioskRequestId(const std::string& id) {
    if (id.size() != 36) return false;
    for (char c : id)
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '-') return false;
    return true;
}

std::string KioskTriggerPath() {
    return TPaths::File("Temp/osskiosk.trigger");
}

// The id in the name keeps the answers to different requests apart, while the trigger has one
// fixed path.
std::string KioskResultPath(const std::string& id) {
    return TPaths::File("Temp/osskiosk.result." + id);
}

TTrayManager::TTrayManager(TDesktopShell& shell, QWidget* configWindow)
    : FShell(shell), FConfigWindow(configWindow) {
    Popup = std::make_unique<QMenu>();
    auto item = [&](const char* text, void (TTrayManager::*handler)()) {
        QAction* a = Popup->addAction(text);
        connect(a, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
        return a;
    };
    miConfig = item("Configurare...", &TTrayManager::OnConfig);
    QFont bold = miConfig->font();
    bold.setBold(true);
    miConfig->setFont(bold);
    Popup->setDefaultAction(miConfig);
    Popup->addSeparator();
    miStart = item("Start Service", &TTrayManager::OnStart);
    miStop = item("Stop Service", &TTrayManager::OnStop);
    miRestart = item("Restart Service", &TTrayManager::OnRestart);
    Popup->addSeparator();
    miOssKiosk = item("Deschide clientul OSS pe monitorul 2", &TTrayManager::OnOssKiosk);
    Popup->addSeparator();
    miFolder = item("Deschide folder", &TTrayManager::OnFolder);
    Popup->addSeparator();
    miExit = item("Iesire", &TTrayManager::OnExit);

    TrayIcon = new QSystemTrayIcon(QApplication::windowIcon(), this);
    TrayIcon->setToolTip("Kestrova");
    TrayIcon->setContextMenu(Popup.get());
    // A single click and a double click both open the configuration; a right click is left to the
    // context menu.
    connect(TrayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
                    OnConfig();
            });
    TrayIcon->show();

    // The trigger is polled six times as often as the service state, because someone is waiting
    // for the kiosk's answer.
    Timer = new QTimer(this);
    connect(Timer, &QTimer::timeout, this, [this] { OnTimer(); });
    Timer->start(3000);
    FastTimer = new QTimer(this);
    connect(FastTimer, &QTimer::timeout, this, [this] { OnFastTimer(); });
    FastTimer->start(500);
}

TTrayManager::~TTrayManager() {
    // Popup is a member and is destroyed before the QObject base deletes the icon, its child.
    // Without this line the icon would for a while point to a menu that is gone.
    if (TrayIcon) TrayIcon->setContextMenu(nullptr);
}

void TTrayManager::UpdateStatus() {
    // As the tool tips show, 1 is stopped, 2 starting, 3 stopping and 4 running; any other value
    // gets the plain name.
    const int state = FShell.QueryServiceState();
    switch (state) {
        case 1:
            TrayIcon->setToolTip("Kestrova - OPRIT");
            break;
        case 2:
            TrayIcon->setToolTip("Kestrova - Pornire...");
            break;
        case 3:
            TrayIcon->setToolTip("Kestrova - Oprire...");
            break;
        case 4:
            TrayIcon->setToolTip("Kestrova - ACTIV");
            break;
        default:
            TrayIcon->setToolTip("Kestrova");
            break;
    }
    // While the service is starting or stopping, or its state is not known, all three items are
    // disabled, so no command is given in the middle of a change.
    miStart->setEnabled(state == 1);
    miStop->setEnabled(state == 4);
    miRestart->setEnabled(state == 4);
}

void TTrayManager::OnConfig() {
    if (!FConfigWindow) return;
    FConfigWindow->show();
    FConfigWindow->raise();
    FConfigWindow->activateWindow();
}

void TTrayManager::OnTimer() {
    UpdateStatus();
}

void TTrayManager::OnFastTimer() {
    CheckOssKioskTrigger();
}

void TTrayManager::OnStart() {
    // Without the right to control the service no start is attempted, and both cases end in the
    // same message.
    if (!(FShell.MayControlService() && FShell.StartService()))
        FShell.Message(nullptr, TMsgKind::Error,
                       "Nu am putut porni serviciul.\r\nVerificati ca rulati ca Administrator.");
    // The pause gives the service time to change state before it is queried; the slow timer
    // catches up if it takes longer.
    FShell.Sleep(TimeoutMs("desktop.tray.start", 1000));
    UpdateStatus();
}

void TTrayManager::OnStop() {
    if (FShell.Message(nullptr, TMsgKind::Question, "Opriti serviciul Kestrova?",
                       TMsgButtons::YesNo) != TMsgAnswer::Yes)
        return;
    if (FShell.MayControlService()) FShell.StopService();
    FShell.Sleep(TimeoutMs("desktop.tray.stop", 1500));
    UpdateStatus();
}

void TTrayManager::OnRestart() {
    if (FShell.Message(nullptr, TMsgKind::Question, "Reporniti serviciul Kestrova?",
                       TMsgButtons::YesNo) != TMsgAnswer::Yes)
        return;
    // The right is asked for once and decides both halves, so the service is not stopped by
    // someone who then may not start it. The pause in between gives it time to stop.
    const bool may = FShell.MayControlService();
    if (may) FShell.StopService();
    FShell.Sleep(TimeoutMs("desktop.tray.restart", 2000));
    if (may) FShell.StartService();
    FShell.Sleep(TimeoutMs("desktop.tray.start", 1000));
    UpdateStatus();
}

void TTrayManager::OnOssKiosk() {
    std::string error;
    if (!LaunchOssKiosk("", error)) FShell.Message(nullptr, TMsgKind::Error, error);
}

void TTrayManager::OnFolder() {
    FShell.OpenExternal(TPaths::Home() + "/");
}

void TTrayManager::OnExit() {
    // Hidden first, so that the icon does not linger in the tray while the application ends.
    TrayIcon->hide();
    QCoreApplication::quit();
}

// On false errorMsg holds a text ready for the operator; on true it is empty and means only that
// the browser was asked to start.
bool TTrayManager::LaunchOssKiosk(const std::string& baseUrlOverride, std::string& errorMsg) {
    errorMsg.clear();
    TMonitorRect r;
    int count = 0;
    if (!GetSecondMonitorRect(r, count)) {
        errorMsg =
            "Nu au fost detectate 2 monitoare conectate la acest calculator.\r\n(monitoare "
            "detectate: " +
            std::to_string(count) + ")";
        return false;
    }
    std::string browser;
    bool isEdge = false;
    if (!FindKioskBrowser(FShell, browser, isEdge)) {
        errorMsg =
            "Nu a fost gasit niciun browser compatibil (Microsoft Edge sau Google Chrome) "
            "instalat pe acest calculator.";
        return false;
    }
    std::string base = baseUrlOverride;
    if (!IsValidKioskBaseUrl(base)) {
        TAppSettings settings;
        const std::string ini = TPaths::IniFile();
        if (FileExists(ini)) settings.LoadFromIni(ini);
        base = std::string(settings.UseHTTPS ? "https" : "http") +
               "://localhost:" + std::to_string(settings.ServerPort);
    }
    const std::string url = base + "/osskds?role=oss_client";
    // A profile of its own makes the browser start as a separate instance. With the operator's
    // profile, a browser already running would take over the address and ignore the kiosk and
    // position options.
    const std::string profile = TPaths::File("OssKioskProfile");
    MakeDirs(profile);
    std::vector<std::string> args = {
        browser,
        "--kiosk",
        url,
        "--user-data-dir=" + profile,
        "--no-first-run",
        "--noerrdialogs",
        "--disable-session-crashed-bubble",
        "--window-position=" + std::to_string(r.Left) + "," + std::to_string(r.Top),
        "--window-size=" + std::to_string(r.Right - r.Left) + "," +
            std::to_string(r.Bottom - r.Top)};
    if (isEdge) args.push_back("--edge-kiosk-type=fullscreen");
    // As with the shell's "open", whether the browser came up is not examined.
    FShell.StartProgram(args);
    return true;
}

// The order matters: read, delete, launch, answer. Deleting before the launch keeps a later tick
// of the fast timer from serving the same request again.
void TTrayManager::CheckOssKioskTrigger() {
    const std::string trigger = KioskTriggerPath();
    if (!FileExists(trigger)) return;
    std::string text;
    // A trigger that cannot be read counts as an empty one: the kiosk still opens at the local
    // address, but nobody is answered.
    if (!ReadFile(trigger, text)) text.clear();
    if (StartsWith(text, "\xEF\xBB\xBF")) text.erase(0, 3);
    std::remove(trigger.c_str());
    std::string id = text;
    std::string baseOverride;
    size_t crlf = text.find("\r\n");
    if (crlf != std::string::npos) {
        id = text.substr(0, crlf);
        baseOverride = text.substr(crlf + 2);
    }
    id = Trim(id);
    baseOverride = Trim(baseOverride);
    std::string error;
    const bool ok = LaunchOssKiosk(baseOverride, error);
    // The id matters only for the answer, so it is checked after the launch; without a usable one
    // there is no file name to write to.
    if (!IsKioskRequestId(id)) return;
    try {
        MakeDirs(TPaths::File("Temp"));
        // The answer is "OK", or "ERR" with the error text from the next line on, after the UTF-8
        // byte order mark that is also accepted in the trigger.
        WriteFileAtomic(KioskResultPath(id),
                        std::string("\xEF\xBB\xBF") + (ok ? "OK" : "ERR\r\n" + error), 0664);
    } catch (const std::exception&) {
        // The service then runs into its own time-out.
    }
}

}  // namespace kv
