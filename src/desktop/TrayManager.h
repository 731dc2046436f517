// The tray: the service's state in the icon's hint, a menu to open the
// configuration window, start, stop and restart the service, open the
// customers' order-status screen on the second monitor, open the program
// folder and quit; and the desktop end of the order-status hand-over: the
// service writes Temp/osskiosk.trigger, the tray opens the screen in a
// browser in kiosk mode and answers in Temp/osskiosk.result.<id>.
#pragma once

#include <QObject>
#include <memory>
#include <string>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace kv {

class TDesktopShell;

struct TMonitorRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
};

// The bounds of the first screen that is not the primary one; false with
// fewer than two screens. count gets the number of screens.
bool GetSecondMonitorRect(TMonitorRect& rect, int& count);
// A browser for the kiosk: microsoft-edge (isEdge), then google-chrome,
// google-chrome-stable and chromium, found in PATH.
bool FindKioskBrowser(TDesktopShell& shell, std::string& path, bool& isEdge);
// 1 to 200 characters, "http://" or "https://" (any case), none of TAB, LF,
// CR, blank, double quote, "&", single quote, "<", ">", "^", "|".
bool IsValidKioskBaseUrl(const std::string& text);
// A request id the result file may be named after: 36 hexadecimal digits
// (either case) and "-".
bool IsKioskRequestId(const std::string& id);
std::string KioskTriggerPath();
std::string KioskResultPath(const std::string& id);

class TTrayManager : public QObject {
public:
    TTrayManager(TDesktopShell& shell, QWidget* configWindow);
    ~TTrayManager() override;

    void UpdateStatus();
    bool LaunchOssKiosk(const std::string& baseUrlOverride, std::string& errorMsg);
    void CheckOssKioskTrigger();

    void OnConfig();
    void OnTimer();
    void OnFastTimer();
    void OnStart();
    void OnStop();
    void OnRestart();
    void OnOssKiosk();
    void OnFolder();
    void OnExit();

    QSystemTrayIcon* TrayIcon = nullptr;
    QTimer* Timer = nullptr;
    QTimer* FastTimer = nullptr;
    std::unique_ptr<QMenu> Popup;
    QAction* miConfig = nullptr;
    QAction* miStart = nullptr;
    QAction* miStop = nullptr;
    QAction* miRestart = nullptr;
    QAction* miOssKiosk = nullptr;
    QAction* miFolder = nullptr;
    QAction* miExit = nullptr;

private:
    TDesktopShell& FShell;
    QWidget* FConfigWindow;
};

}  // namespace kv
