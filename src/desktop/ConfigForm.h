// The configuration window: the frame (title, service group, tabs, bottom
// panel), the window's own copy of the settings with its load and store, the
// Apply button, the service-control buttons and state display, the log
// viewer, and the server tab's certificate, port and firewall tools
// (ConfigFormHttps.cpp), the card-terminal tab with the self-tests over HTTP
// (ConfigFormTerminal.cpp) and the fiscal printer, scale and display tabs
// (ConfigFormDevices.cpp).
#pragma once

#include <QWidget>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fiscal/FiscalDevice.h"
#include "host/AppSettings.h"
#include "host/ProviderConfig.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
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

    // Card-terminal tab.
    void FillProviderList();
    void FillCurrencyList();
    TPayProvider SelectedProvider() const;
    void SelectProvider(TPayProvider kind);
    void UpdateProviderFields();
    void UpdateProviderFlagsLabel();
    void SetBaudChoice(std::uint32_t value, bool enabled, const std::string& hint);
    void RefreshComPortLists();
    bool ComPortPresent(const std::string& text) const;
    void UpdateComStatus();
    void LoadTerminalInfo();
    void cmbProviderChange();
    void btnRefreshCOMClick();
    void btnRefreshTermClick();
    void btnTestServerClick();
    void btnTest1LeuClick();
    // The serial ports found last (the tty class folder's, or COM1 to COM4).
    const std::vector<std::string>& SerialPorts() const { return FSerialPorts; }

    // Fiscal printer, scale and display tabs.
    void FillDeviceLists();
    void LoadFiscalDevice();
    void LoadScaleAndDisplay();
    void UpdateFiscalFields();
    int DefaultFiscalTcpPort() const;
    void StoreFiscalDevice();
    bool BuildFiscalParams(TFiscalVendor& vendor, TFiscalConnectionParams& params);
    void TestFiscalDevice();
    void cmbFiscalVendorChange();
    void cmbFiscalTransportChange();
    void btnFiscalSaveClick();
    void btnFiscalViewStatusClick();
    void btnFiscalReportsClick();
    void btnFiscalConfigClick();
    void btnScaleSaveClick();
    void btnScaleTestClick();
    void btnDisplaySaveClick();
    void btnDisplayTestClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildFrame();
    // The window's size for its screen: 720 x 620, shorter where that does
    // not fit with a title bar, never below what its layout needs.
    void FitToScreen();
    QWidget* BuildServerTab();
    QWidget* BuildOptionsTab();
    QWidget* BuildAmefTab();
    QWidget* BuildTerminalTab();
    QWidget* BuildScaleTab();
    QWidget* BuildDisplayTab();
    void LoadProviderFields();
    void ClearTerminalLabels();
    void StoreProviderFields();
    // The scheme and port of the self-tests' addresses: "http://localhost:8080".
    std::string ServiceBaseUrl() const;
    // The fiscal port list rebuilt with the rule of the terminal's list.
    void FillFiscalPortList(const std::vector<std::string>& ports);
    // Runs the COM and IP checks of the AMEF tab; false after a warning.
    bool FiscalPlaceComplete();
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
    // What ufw says of the server port's rule.
    enum class TFirewallState { Present, Absent, Unknown, NoTool };
    TFirewallState ReadFirewallRule(int timeoutMs, int* exitCode);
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
    QLineEdit* edtAllowedOrigins = nullptr;
    QLineEdit* edtRemoteApiKey = nullptr;
    // Options tab.
    QLineEdit* edtTimeout = nullptr;
    QCheckBox* chkLogs = nullptr;
    QLineEdit* edtLogPath = nullptr;
    QCheckBox* chkFiscalAsyncMode = nullptr;
    QLineEdit* edtFiscalWaitTimeout = nullptr;
    QCheckBox* chkFiscalAutoResume = nullptr;
    // Card-terminal tab.
    std::vector<TPayProvider> FProviderMap;
    std::vector<std::string> FSerialPorts;
    QWidget* tabTerminal = nullptr;
    QComboBox* cmbProvider = nullptr;
    QLabel* lblProviderFlags = nullptr;
    QLabel* lblComPort = nullptr;
    QComboBox* edtComPort = nullptr;
    QPushButton* btnRefreshCOM = nullptr;
    QLabel* shpComStatus = nullptr;
    QLabel* lblComStatus = nullptr;
    QLabel* lblBaud = nullptr;
    QComboBox* edtBaud = nullptr;
    QLabel* lblHost = nullptr;
    QLineEdit* edtHost = nullptr;
    QLabel* lblTcpPort = nullptr;
    QLineEdit* edtTcpPort = nullptr;
    QLabel* lblApiKey = nullptr;
    QLineEdit* edtApiKey = nullptr;
    QLabel* lblNexoUser = nullptr;
    QLineEdit* edtNexoUser = nullptr;
    QLabel* lblNexoPass = nullptr;
    QLineEdit* edtNexoPass = nullptr;
    QLabel* lblNexoPOIID = nullptr;
    QLineEdit* edtNexoPOIID = nullptr;
    QLabel* lblVivaMerch = nullptr;
    QLineEdit* edtVivaMerch = nullptr;
    QLabel* lblVivaTerminal = nullptr;
    QLineEdit* edtVivaTerminal = nullptr;
    QLabel* lblTIMWS = nullptr;
    QLineEdit* edtTIMWS = nullptr;
    QLineEdit* edtNexoCurr = nullptr;
    QLineEdit* edtTIMCurr = nullptr;
    QLabel* lblDefaultCurrency = nullptr;
    QComboBox* cmbDefaultCurrency = nullptr;
    QCheckBox* chkPeeUse7E1 = nullptr;
    QCheckBox* chkMellonUse7E1 = nullptr;
    QCheckBox* chkPrintReceipts = nullptr;
    QGroupBox* grpTerminal = nullptr;
    QLabel* lblTermModel = nullptr;
    QLabel* lblTermSerial = nullptr;
    QLabel* lblTermFirmware = nullptr;
    QLabel* lblTermTID = nullptr;
    QLabel* lblTermMID = nullptr;
    QPushButton* btnRefreshTerm = nullptr;
    // AMEF tab.
    QCheckBox* chkFiscalReadStatusPerLine = nullptr;
    QComboBox* cmbFiscalVendor = nullptr;
    QComboBox* cmbFiscalTransport = nullptr;
    QLabel* lblFiscalBothMode = nullptr;
    QComboBox* cmbFiscalBothMode = nullptr;
    QLabel* lblFiscalComPort = nullptr;
    QComboBox* edtFiscalComPort = nullptr;
    QPushButton* btnFiscalRefreshCOM = nullptr;
    QLabel* lblFiscalBaud = nullptr;
    QComboBox* cmbFiscalBaud = nullptr;
    QLabel* lblFiscalIP = nullptr;
    QLineEdit* edtFiscalIP = nullptr;
    QLabel* lblFiscalPort = nullptr;
    QLineEdit* edtFiscalPort = nullptr;
    QLabel* lblFiscalPassword = nullptr;
    QLineEdit* edtFiscalPassword = nullptr;
    QLabel* lblFiscalAdminPassword = nullptr;
    QLineEdit* edtFiscalAdminPassword = nullptr;
    QLabel* lblFiscalOperatorNum = nullptr;
    QLineEdit* edtFiscalDefaultOperatorNum = nullptr;
    QLabel* lblFiscalOperatorPassword = nullptr;
    QLineEdit* edtFiscalDefaultOperatorPassword = nullptr;
    QPushButton* btnFiscalSave = nullptr;
    QPushButton* btnFiscalTest = nullptr;
    QPushButton* btnFiscalViewStatus = nullptr;
    QPushButton* btnFiscalReports = nullptr;
    QPushButton* btnFiscalConfig = nullptr;
    QLabel* lblFiscalResult = nullptr;
    // Scale and display tabs.
    QComboBox* cmbScaleModel = nullptr;
    QComboBox* cmbScalePort = nullptr;
    QComboBox* cmbScaleBaud = nullptr;
    QLabel* lblScaleResult = nullptr;
    QComboBox* cmbDisplayProto = nullptr;
    QComboBox* cmbDisplayPort = nullptr;
    QComboBox* cmbDisplayBaud = nullptr;
    QLabel* lblDisplayResult = nullptr;
    // What the device stores read and write: the window's settings, handed
    // over around each store call (the window is their only user here).
    std::unique_ptr<TSharedSettings> FStoreSettings;
};

}  // namespace kv
