// The configuration window: the frame (title, service group, tabs, bottom
// panel), the window's own copy of the settings with its load and store, the
// Apply button, the service-control buttons and state display, the log
// viewer, and the server tab's certificate, port and firewall tools
// (ConfigFormHttps.cpp). The card-terminal and device tabs are filled by
// their own units.
#pragma once

#include <QWidget>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "host/AppSettings.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTimer;

namespace kv {

class TDesktopShell;

// Service states as the window shows them: 0 not installed, 1 stopped,
// 2 starting, 3 stopping, 4 running, 7 paused.
inline constexpr std::uint32_t kSvcStopped = 1;
inline constexpr std::uint32_t kSvcStartPending = 2;
inline constexpr std::uint32_t kSvcStopPending = 3;
inline constexpr std::uint32_t kSvcRunning = 4;
inline constexpr std::uint32_t kSvcPaused = 7;

class TfrmConfig : public QWidget {
public:
    explicit TfrmConfig(TDesktopShell& shell, QWidget* parent = nullptr);
    ~TfrmConfig() override;

    // Service control of the window.
    std::uint32_t QueryServiceState();
    bool StartOwnService();
    bool StopOwnService();
    bool WaitServiceState(std::uint32_t wanted, int ms);
    void RefreshServiceState();
    void ShowServiceState(std::uint32_t state);
    void RestartOwnService();
    void SetTerminalRefreshEnabled(bool on);

    // The log sink of the window's device functions: one line in today's
    // service log when transaction logging is on; failures are ignored.
    void WriteConfigLog(const std::string& message);

    void LoadSettingsToControls();
    void StoreControlsToSettings();
    const TAppSettings& Settings() const { return FSettings; }
    const std::string& IniPath() const { return FIniPath; }
    std::uint32_t LastServiceState() const { return FLastSvcStatus; }

    // The application's exception handler: input/output errors are ignored,
    // any other is shown and the window stays usable.
    void AppException(const std::exception& e);

    // Handlers (the buttons call them; tests may too).
    void btnSvcInstallClick();
    void btnSvcUninstallClick();
    void btnSvcStartClick();
    void btnSvcStopClick();
    void btnSvcRestartClick();
    void btnApplyClick();
    void btnViewLogClick();
    void tmrSvcPollTimer();
    // Server tab.
    void chkHTTPSClick();
    void btnBrowseCertClick();
    void btnBrowseKeyClick();
    void btnBrowseCAClick();
    void btnCheckCertClick();
    void btnInstallCertClick();
    void btnGenCertClick();
    void btnLetsEncryptClick();
    void btnFirewallClick();
    void UpdateCertInfoLabel();
    // The firewall probe of the window's show (and of the button).
    void ProbeFirewall(int timeoutMs);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildFrame();
    QWidget* BuildServerTab();
    QWidget* BuildOptionsTab();
    QWidget* BuildAmefTab();
    void FormCreate();
    // Stop, wait for the stop, start, wait for the start (the label follows).
    void StopThenStart();
    // Runs a handler under the application's exception handler.
    void Guarded(const std::function<void()>& handler);
    void Connect(QPushButton* button, void (TfrmConfig::*handler)());
    // Writes FSettings to the file; on failure shows which file and why.
    bool SaveSettingsFile();
    int ServerPortOrDefault() const;
    std::string FirewallRule() const;
    bool FirewallRulePresent(int timeoutMs);
    void SetFirewallStatus(const std::string& text, const char* color);
    void RunAcme(bool dns01, const std::string& domain);

    TDesktopShell& FShell;
    TAppSettings FSettings;
    std::string FIniPath;
    std::uint32_t FLastSvcStatus = 0xFFFFFFFFu;
    bool FTermDataLoaded = false;

    QLabel* shpSvcStatus = nullptr;
    QLabel* lblSvcStatus = nullptr;
    QPushButton* btnSvcInstall = nullptr;
    QPushButton* btnSvcUninstall = nullptr;
    QPushButton* btnSvcStart = nullptr;
    QPushButton* btnSvcStop = nullptr;
    QPushButton* btnSvcRestart = nullptr;
    QTabWidget* pgConfig = nullptr;
    QPushButton* btnTestWeb = nullptr;
    QPushButton* btnViewLog = nullptr;
    QPushButton* btnTest1Leu = nullptr;
    QPushButton* btnApply = nullptr;
    QPushButton* btnClose = nullptr;
    QTimer* tmrSvcPoll = nullptr;
    // Server tab.
    QLineEdit* edtPort = nullptr;
    QPushButton* btnFirewall = nullptr;
    QLabel* lblFirewallStatus = nullptr;
    QCheckBox* chkHTTPS = nullptr;
    QLabel* lblHTTPPort = nullptr;
    QLineEdit* edtHTTPPort = nullptr;
    QLabel* lblCert = nullptr;
    QLineEdit* edtCert = nullptr;
    QPushButton* btnBrowseCert = nullptr;
    QLabel* lblKey = nullptr;
    QLineEdit* edtKey = nullptr;
    QPushButton* btnBrowseKey = nullptr;
    QLabel* lblCA = nullptr;
    QLineEdit* edtCA = nullptr;
    QPushButton* btnBrowseCA = nullptr;
    QPushButton* btnGenCert = nullptr;
    QPushButton* btnLetsEncrypt = nullptr;
    QPushButton* btnCheckCert = nullptr;
    QPushButton* btnInstallCert = nullptr;
    QLabel* lblCertInfo = nullptr;
    // Options tab.
    QLineEdit* edtTimeout = nullptr;
    QCheckBox* chkLogs = nullptr;
    QLineEdit* edtLogPath = nullptr;
    QCheckBox* chkFiscalAsyncMode = nullptr;
    QLineEdit* edtFiscalWaitTimeout = nullptr;
    QCheckBox* chkFiscalAutoResume = nullptr;
    // AMEF tab.
    QCheckBox* chkFiscalReadStatusPerLine = nullptr;
};

}  // namespace kv
