// The fiscal printer ("AMEF"), scale and display tabs of the configuration
// window: each loads its device from the window's settings through the
// device's store, saves it, and tests it directly through the driver classes
// the service uses (without the service and its device locks). The AMEF tab
// also opens the three fiscal windows with the connection on screen.
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <cstdio>

#include "desktop/ConfigForm.h"
#include "desktop/DesktopShell.h"
#include "desktop/FiscalConfigForm.h"
#include "desktop/FiscalDeviceForm.h"
#include "desktop/FiscalReportsForm.h"
#include "desktop/FiscalStatusForm.h"
#include "desktop/FormHelpers.h"
#include "fiscal/FiscalDeviceFactory.h"
#include "fiscal/FiscalDeviceStore.h"
#include "fiscal/FiscalTypes.h"
#include "host/AppSettings.h"
#include "peripherals/display/CustomerDisplay.h"
#include "peripherals/display/DisplayDeviceStore.h"
#include "peripherals/scale/ScaleDeviceStore.h"
#include "peripherals/scale/ScaleReader.h"
#include "platform/Regional.h"
#include "platform/SerialPort.h"
#include "platform/Text.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {

// Builds three device tabs and moves values between their controls and the window's settings. The
// builders create the controls, FillDeviceLists gives the lists their entries and default rows,
// and the load methods then select the stored values among them. From there the controls hold the
// working values: tests and the fiscal windows read them directly, so unsaved edits take part. The
// save handlers check the controls, write them into FSettings and then write the settings file.
// UpdateFiscalFields keeps the fiscal fields on screen in step with the chosen vendor and
// transport.
const char* const kSpeeds[] = {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"};

QComboBox* SpeedList(QWidget* parent, const char* name) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setEditable(true);
    for (const char* s : kSpeeds) box->addItem(s);
    // The index counts from 0 (1200, 2400, 4800, 9600), so inserting a speed before 9600 moves
    // this default. FillDeviceLists relies on the same position.
    box->setCurrentIndex(3);  // 9600
    return box;
}

// Selects the entry equal to the text (any case), or else shows the text.
void SelectOrType(QComboBox* box, const std::string& text) {
    // MatchFixedString without the case-sensitive flag compares whole strings in any case, so a
    // stored "com3" finds "COM3" but not "COM31".
    const int row = box->findText(Q(text), Qt::MatchFixedString);
    if (row >= 0)
        box->setCurrentIndex(row);
    else
        box->setEditText(Q(text));
}

// Selects the speed, adding it to the list when it is not there, so that a
// save keeps a speed the list does not offer.
void SelectSpeed(QComboBox* box, std::int32_t baud) {
    const QString text = QString::number(baud);
    int row = box->findText(text);
    // With 14400, for example, findText gives -1, the text becomes the ninth entry and row 8 is
    // selected. A second call with 14400 finds that entry and adds nothing.
    if (row < 0) {
        box->addItem(text);
        row = box->count() - 1;
    }
    box->setCurrentIndex(row);
}

// The current text is what an editable list shows, so a typed port or speed counts even when no
// row matches it.
std::string Text(const QComboBox* box) {
    return box->currentText().toStdString();
}

std::string Text(const QLineEdit* edit) {
    return edit->text().toStdString();
}

// A port as the operator chose it: trimmed, without the list's mark.
std::string PortOf(const QComboBox* box) {
    // Trimming comes first so that spaces around a typed name do not get in the way of removing
    // the mark. The save, test and check methods all take ports through here, so a text of spaces
    // counts as no port.
    return PortNameWithoutMark(Trim(Text(box)));
}

// The text is parsed rather than the row number, which lets typed speeds through; 9600 is the
// fallback handed to the parser.
std::int32_t SpeedOf(const QComboBox* box) {
    return static_cast<std::int32_t>(NumberOr(box->currentText(), 9600));
}

}  // namespace

// Creates the controls row by row and wires them, but loads no values. The labels kept in members
// are the ones UpdateFiscalFields shows and hides together with their fields, so a new conditional
// field needs its label kept too.
QWidget* TfrmConfig::BuildAmefTab() {
    auto* tab = new QWidget(pgConfig);
    tab->setObjectName("tabAmef");
    auto* grid = new QGridLayout(tab);
    grid->setVerticalSpacing(4);
    int row = 0;
    grid->addWidget(new QLabel("Configurare casa de marcat (Tremol / Datecs / OPit):", tab), row++,
                    0, 1, 3);
    // Adds one captioned row and advances the shared row counter. The title takes row 0, the
    // vendor row 1 and the operator password row 11, so the check box lands in row 12, the buttons
    // in 13 and the result in 14. A row inserted in between shifts the later ones by itself.
    auto line = [&](QLabel*& label, const char* caption, QWidget* field, QWidget* extra = nullptr) {
        label = new QLabel(caption, tab);
        grid->addWidget(label, row, 0);
        grid->addWidget(field, row, 1);
        if (extra) grid->addWidget(extra, row, 2, Qt::AlignLeft);
        ++row;
    };
    auto combo = [&](QComboBox*& box, const char* name, std::initializer_list<const char*> items) {
        box = new QComboBox(tab);
        box->setObjectName(name);
        for (const char* i : items) box->addItem(i);
    };
    auto edit = [&](QLineEdit*& e, const char* name, bool masked) {
        e = new QLineEdit(tab);
        e->setObjectName(name);
        if (masked) e->setEchoMode(QLineEdit::Password);
    };
    // Receives the captions of the vendor and transport rows, which stay visible and need no
    // member. The labels themselves belong to the tab, so reusing the pointer loses nothing.
    QLabel* ignored = nullptr;
    combo(cmbFiscalVendor, "cmbFiscalVendor", {"Tremol", "Datecs", "OPit"});
    line(ignored, "Producator:", cmbFiscalVendor);
    // The order of these entries is fixed by LoadFiscalDevice, which selects by position: 0
    // Serial, 1 Ethernet, 2 Both. The texts matter as well, because the checks and ConnTypeOf
    // compare them.
    combo(cmbFiscalTransport, "cmbFiscalTransport", {"Serial", "Ethernet", "Both"});
    line(ignored, "Transport:", cmbFiscalTransport);
    combo(cmbFiscalBothMode, "cmbFiscalBothMode", {"Serial", "Ethernet"});
    // No half is chosen yet. cmbFiscalTransportChange uses this -1 to recognise the first switch
    // to "Both" and picks Serial then; a later choice by the operator is left alone.
    cmbFiscalBothMode->setCurrentIndex(-1);
    line(lblFiscalBothMode, "Afiseaza:", cmbFiscalBothMode);
    edtFiscalComPort = new QComboBox(tab);
    edtFiscalComPort->setObjectName("edtFiscalComPort");
    edtFiscalComPort->setEditable(true);
    btnFiscalRefreshCOM = new QPushButton("Refresh", tab);
    btnFiscalRefreshCOM->setObjectName("btnFiscalRefreshCOM");
    line(lblFiscalComPort, "Port COM:", edtFiscalComPort, btnFiscalRefreshCOM);
    cmbFiscalBaud = SpeedList(tab, "cmbFiscalBaud");
    line(lblFiscalBaud, "Baud:", cmbFiscalBaud);
    edit(edtFiscalIP, "edtFiscalIP", false);
    edtFiscalIP->setPlaceholderText("192.168.1.50");
    line(lblFiscalIP, "Adresa IP:", edtFiscalIP);
    edit(edtFiscalPort, "edtFiscalPort", false);
    line(lblFiscalPort, "Port:", edtFiscalPort);
    edit(edtFiscalPassword, "edtFiscalPassword", true);
    line(lblFiscalPassword, "Parola (Tremol/Ethernet):", edtFiscalPassword);
    edit(edtFiscalAdminPassword, "edtFiscalAdminPassword", true);
    edtFiscalAdminPassword->setMaxLength(6);
    line(lblFiscalAdminPassword, "Parola admin fiscal (Tremol):", edtFiscalAdminPassword);
    edit(edtFiscalDefaultOperatorNum, "edtFiscalDefaultOperatorNum", false);
    line(lblFiscalOperatorNum, "Operator implicit, nr.:", edtFiscalDefaultOperatorNum);
    edit(edtFiscalDefaultOperatorPassword, "edtFiscalDefaultOperatorPassword", true);
    line(lblFiscalOperatorPassword, "Operator implicit, parola:", edtFiscalDefaultOperatorPassword);
    chkFiscalReadStatusPerLine =
        new QCheckBox("Citesc status echipament la fiecare rand scris (bon fiscal)", tab);
    chkFiscalReadStatusPerLine->setObjectName("chkFiscalReadStatusPerLine");
    grid->addWidget(chkFiscalReadStatusPerLine, row++, 0, 1, 3);
    auto* buttons = new QHBoxLayout();
    auto button = [&](QPushButton*& b, const char* name, const char* text) {
        b = new QPushButton(text, tab);
        b->setObjectName(name);
        buttons->addWidget(b);
    };
    button(btnFiscalSave, "btnFiscalSave", "Salveaza");
    button(btnFiscalTest, "btnFiscalTest", "Test");
    button(btnFiscalViewStatus, "btnFiscalViewStatus", "Vizualizare Stare AMEF");
    button(btnFiscalReports, "btnFiscalReports", "Rapoarte");
    button(btnFiscalConfig, "btnFiscalConfig", "Configurare");
    buttons->addStretch(1);
    grid->addLayout(buttons, row++, 0, 1, 3);
    lblFiscalResult = new QLabel(tab);
    lblFiscalResult->setObjectName("lblFiscalResult");
    grid->addWidget(lblFiscalResult, row++, 0, 1, 3);
    // The counter now stands one past the result label, so this empty row takes the spare height
    // and the fields stay together at the top.
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(2, 1);

    // The activated signal comes only from a choice by the user, not from setCurrentIndex. Loading
    // therefore does not trigger these handlers, and code that sets the lists itself has to call
    // cmbFiscalTransportChange afterwards.
    connect(cmbFiscalVendor, QOverload<int>::of(&QComboBox::activated), this,
            [this](int) { Guarded([&] { cmbFiscalVendorChange(); }); });
    connect(cmbFiscalTransport, QOverload<int>::of(&QComboBox::activated), this,
            [this](int) { Guarded([&] { cmbFiscalTransportChange(); }); });
    connect(cmbFiscalBothMode, QOverload<int>::of(&QComboBox::activated), this,
            [this](int) { Guarded([&] { UpdateFiscalFields(); }); });
    // The refresh button runs the card-terminal tab's handler, so both tabs share one port search.
    Connect(btnFiscalRefreshCOM, &TfrmConfig::btnRefreshCOMClick);
    Connect(btnFiscalSave, &TfrmConfig::btnFiscalSaveClick);
    Connect(btnFiscalTest, &TfrmConfig::TestFiscalDevice);
    Connect(btnFiscalViewStatus, &TfrmConfig::btnFiscalViewStatusClick);
    Connect(btnFiscalReports, &TfrmConfig::btnFiscalReportsClick);
    Connect(btnFiscalConfig, &TfrmConfig::btnFiscalConfigClick);
    return tab;
}

namespace {

// The three rows and two buttons of the scale and display tabs.
QWidget* DeviceTab(QWidget* parent, const char* name, const char* hint, const char* firstCaption,
                   QComboBox*& first, const char* firstName, QComboBox*& port, const char* portName,
                   QComboBox*& baud, const char* baudName, QPushButton*& save, QPushButton*& test,
                   QLabel*& result, const char* resultName) {
    // Everything created here is a child of the tab, so Qt deletes it with the tab. The reference
    // parameters only hand the pointers back to the caller; the two buttons are left without
    // object names for the caller to set.
    auto* tab = new QWidget(parent);
    tab->setObjectName(name);
    auto* grid = new QGridLayout(tab);
    grid->addWidget(new QLabel(hint, tab), 0, 0, 1, 3);
    first = new QComboBox(tab);
    first->setObjectName(firstName);
    grid->addWidget(new QLabel(firstCaption, tab), 1, 0);
    grid->addWidget(first, 1, 1);
    port = new QComboBox(tab);
    port->setObjectName(portName);
    // Typing is allowed so that a port missing from the list can still be entered.
    port->setEditable(true);
    grid->addWidget(new QLabel("Port COM:", tab), 2, 0);
    grid->addWidget(port, 2, 1);
    baud = SpeedList(tab, baudName);
    grid->addWidget(new QLabel("Baud:", tab), 3, 0);
    grid->addWidget(baud, 3, 1);
    auto* buttons = new QHBoxLayout();
    save = new QPushButton("Salveaza", tab);
    test = new QPushButton("Test", tab);
    buttons->addWidget(save);
    buttons->addWidget(test);
    buttons->addStretch(1);
    grid->addLayout(buttons, 4, 0, 1, 3);
    result = new QLabel(tab);
    result->setObjectName(resultName);
    grid->addWidget(result, 5, 0, 1, 3);
    grid->setRowStretch(6, 1);
    grid->setColumnStretch(2, 1);
    return tab;
}

}  // namespace

QWidget* TfrmConfig::BuildScaleTab() {
    // The buttons stay local because nothing needs them after they are named and connected; the
    // tab owns them.
    QPushButton *save = nullptr, *test = nullptr;
    QWidget* tab =
        DeviceTab(pgConfig, "tabCantar",
                  "Configurare cantar (un singur cantar conectat):", "Model:", cmbScaleModel,
                  "cmbScaleModel", cmbScalePort, "cmbScalePort", cmbScaleBaud, "cmbScaleBaud", save,
                  test, lblScaleResult, "lblScaleResult");
    save->setObjectName("btnScaleSave");
    test->setObjectName("btnScaleTest");
    Connect(save, &TfrmConfig::btnScaleSaveClick);
    Connect(test, &TfrmConfig::btnScaleTestClick);
    return tab;
}

QWidget* TfrmConfig::BuildDisplayTab() {
    QPushButton *save = nullptr, *test = nullptr;
    QWidget* tab = DeviceTab(
        pgConfig, "tabDisplay",
        "Configurare display client (un singur display conectat):", "Protocol:", cmbDisplayProto,
        "cmbDisplayProto", cmbDisplayPort, "cmbDisplayPort", cmbDisplayBaud, "cmbDisplayBaud", save,
        test, lblDisplayResult, "lblDisplayResult");
    save->setObjectName("btnDisplaySave");
    test->setObjectName("btnDisplayTest");
    Connect(save, &TfrmConfig::btnDisplaySaveClick);
    Connect(test, &TfrmConfig::btnDisplayTestClick);
    return tab;
}

// Gives the lists their entries and puts them on their defaults. It has to run before the stored
// devices are loaded: the scale and display choices are found by text among the entries made here,
// and the resets would undo a loaded selection.
void TfrmConfig::FillDeviceLists() {
    cmbScaleModel->clear();
    // The casts walk the enum values from 0 to the count minus one, so the enum must stay without
    // gaps and its count constant must match. Each row number then equals the enum value.
    for (int i = 0; i < kScaleModelCount; ++i)
        cmbScaleModel->addItem(Q(ScaleModelToStr(static_cast<TScaleModel>(i))));
    cmbScaleModel->setCurrentIndex(0);
    cmbDisplayProto->clear();
    for (int i = 0; i < kDisplayProtocolCount; ++i)
        cmbDisplayProto->addItem(Q(DisplayProtocolToStr(static_cast<TDisplayProtocol>(i))));
    cmbDisplayProto->setCurrentIndex(0);
    cmbFiscalVendor->setCurrentIndex(0);
    cmbFiscalTransport->setCurrentIndex(0);
    for (QComboBox* b : {cmbFiscalBaud, cmbScaleBaud, cmbDisplayBaud}) b->setCurrentIndex(3);
    // The rows were set by code, which sends no activated signal, so the visibility of the fiscal
    // fields is brought up to date here.
    cmbFiscalTransportChange();
}

void TfrmConfig::LoadFiscalDevice() {
    TFiscalDeviceConfig cfg;
    // When the settings yield no fiscal device, the controls keep the defaults that
    // FillDeviceLists gave them.
    if (!TFiscalDeviceStore::BuildFromSettings(FSettings, cfg)) return;
    cmbFiscalVendor->setCurrentIndex(cmbFiscalVendor->findText(Q(FiscalVendorToStr(cfg.Vendor))));
    cmbFiscalTransport->setCurrentIndex(cfg.ConnType == fctEthernet ? 1
                                        : cfg.ConnType == fctBoth   ? 2
                                                                    : 0);
    edtFiscalComPort->setEditText(Q(PortNameWithoutMark(cfg.ComPort)));
    FillFiscalPortList(FSerialPorts);
    // A speed the list does not offer is added, so the next save keeps it.
    SelectSpeed(cmbFiscalBaud, cfg.BaudRate);
    edtFiscalIP->setText(Q(cfg.IP));
    edtFiscalPort->setText(QString::number(cfg.TcpPort));
    edtFiscalPassword->setText(Q(cfg.Password));
    edtFiscalAdminPassword->setText(Q(cfg.AdminPassword));
    edtFiscalDefaultOperatorNum->setText(QString::number(cfg.DefaultOperatorNum));
    edtFiscalDefaultOperatorPassword->setText(Q(cfg.DefaultOperatorPassword));
    // Comes last because the update fills a blank network port with the vendor's default and shows
    // fields by vendor and transport, so those must already hold the loaded values.
    cmbFiscalTransportChange();
}

void TfrmConfig::LoadScaleAndDisplay() {
    // The model decides for the whole scale: while it is blank, the stored port and speed are not
    // read and the list defaults stay. The display below follows the same rule with its protocol.
    if (!IsBlank(FSettings.ScaleModel)) {
        SelectOrType(cmbScaleModel, FSettings.ScaleModel);
        SelectOrType(cmbScalePort, FSettings.ScalePort);
        // Unlike SelectSpeed, this shows an unlisted speed as typed text without adding an entry.
        // SpeedOf reads the text, so a save still picks it up.
        SelectOrType(cmbScaleBaud, std::to_string(FSettings.ScaleBaud));
    }
    if (!IsBlank(FSettings.DisplayProto)) {
        SelectOrType(cmbDisplayProto, FSettings.DisplayProto);
        SelectOrType(cmbDisplayPort, FSettings.DisplayPort);
        SelectOrType(cmbDisplayBaud, std::to_string(FSettings.DisplayBaud));
    }
}

// Gives the network port to assume for the vendor on screen: 3999 for Datecs, 9292 for OPit, and
// 8000 for Tremol or when no vendor is selected.
int TfrmConfig::DefaultFiscalTcpPort() const {
    const std::string vendor = Text(cmbFiscalVendor);
    if (SameIgnoringCase(vendor, "Datecs")) return 3999;
    if (SameIgnoringCase(vendor, "OPit")) return 9292;
    return 8000;
}

// Fills only blank fields, so nothing the operator entered is overwritten. The same holds for
// values filled earlier: after 8000 was set for Tremol, choosing Datecs keeps 8000 until the field
// is cleared.
void TfrmConfig::cmbFiscalVendorChange() {
    if (IsBlank(Text(edtFiscalPort)))
        edtFiscalPort->setText(QString::number(DefaultFiscalTcpPort()));
    if (IsBlank(Text(edtFiscalDefaultOperatorNum))) edtFiscalDefaultOperatorNum->setText("1");
    if (IsBlank(Text(edtFiscalDefaultOperatorPassword))) {
        // Only Datecs and Tremol get a default operator password here; for OPit the field stays
        // blank, and UpdateFiscalFields hides it.
        const std::string vendor = Text(cmbFiscalVendor);
        if (SameIgnoringCase(vendor, "Datecs"))
            edtFiscalDefaultOperatorPassword->setText("4827");
        else if (SameIgnoringCase(vendor, "Tremol"))
            edtFiscalDefaultOperatorPassword->setText("6153");
    }
    UpdateFiscalFields();
}

void TfrmConfig::cmbFiscalTransportChange() {
    if (SameIgnoringCase(Text(cmbFiscalTransport), "Both") && cmbFiscalBothMode->currentIndex() < 0)
        cmbFiscalBothMode->setCurrentIndex(0);
    UpdateFiscalFields();
}

// Shows the fields that fit the vendor and transport. Hiding a field does not clear it, and the
// save and test paths read hidden fields as well, so switching back and forth loses no input.
void TfrmConfig::UpdateFiscalFields() {
    const std::string transport = Text(cmbFiscalTransport);
    const std::string vendor = Text(cmbFiscalVendor);
    const bool both = SameIgnoringCase(transport, "Both");
    lblFiscalBothMode->setVisible(both);
    cmbFiscalBothMode->setVisible(both);
    // With "Both" only one half is on screen at a time. If the half shown is Ethernet, the IP and
    // port are visible and the COM port and speed are hidden, yet FiscalPlaceComplete still asks
    // for the COM port.
    const std::string shown = both ? Text(cmbFiscalBothMode) : transport;
    const bool serial = SameIgnoringCase(shown, "Serial");
    for (QWidget* w : std::initializer_list<QWidget*>{
             lblFiscalComPort, edtFiscalComPort, btnFiscalRefreshCOM, lblFiscalBaud, cmbFiscalBaud})
        w->setVisible(serial);
    for (QWidget* w :
         std::initializer_list<QWidget*>{lblFiscalIP, edtFiscalIP, lblFiscalPort, edtFiscalPort})
        w->setVisible(!serial);
    // Runs on each update, so a network port cleared by the operator returns to the vendor's
    // default the next time the Ethernet fields are shown.
    if (!serial && IsBlank(Text(edtFiscalPort)))
        edtFiscalPort->setText(QString::number(DefaultFiscalTcpPort()));
    const bool tremol = SameIgnoringCase(vendor, "Tremol");
    const bool datecs = SameIgnoringCase(vendor, "Datecs");
    // Tests the transport and not the half on screen, so with "Both" a Tremol keeps its password
    // field visible even while the serial fields are shown.
    const bool password = !SameIgnoringCase(transport, "Serial") && tremol;
    lblFiscalPassword->setVisible(password);
    edtFiscalPassword->setVisible(password);
    lblFiscalAdminPassword->setVisible(tremol);
    edtFiscalAdminPassword->setVisible(tremol);
    for (QWidget* w : std::initializer_list<QWidget*>{
             lblFiscalOperatorNum, edtFiscalDefaultOperatorNum, lblFiscalOperatorPassword,
             edtFiscalDefaultOperatorPassword})
        w->setVisible(tremol || datecs);
}

// Serial needs a COM port, Ethernet an IP address, and "Both" needs the two. The first gap shows
// its warning and ends the check, so the operator sees one message at a time.
bool TfrmConfig::FiscalPlaceComplete() {
    const std::string transport = Text(cmbFiscalTransport);
    if (transport != "Ethernet" && PortOf(edtFiscalComPort).empty()) {
        FShell.Message(this, TMsgKind::Warning, "Completati portul COM.");
        return false;
    }
    if (transport != "Serial" && IsBlank(Text(edtFiscalIP))) {
        FShell.Message(this, TMsgKind::Warning, "Completati adresa IP.");
        return false;
    }
    return true;
}

namespace {

TFiscalConnType ConnTypeOf(const std::string& transport) {
    if (SameIgnoringCase(transport, "Serial")) return fctSerial;
    if (SameIgnoringCase(transport, "Ethernet")) return fctEthernet;
    // The list is not editable and offers three entries, so "Both" is what arrives here; an empty
    // selection would also end up as this type.
    return fctBoth;
}

}  // namespace

// Collects the connection on screen for the test and the three fiscal windows. A false result
// means the operator has already seen a warning, so callers just return. The vendor is parsed
// first, and params stays untouched until both checks have passed.
bool TfrmConfig::BuildFiscalParams(TFiscalVendor& vendor, TFiscalConnectionParams& params) {
    if (!TryParseFiscalVendor(Text(cmbFiscalVendor), vendor)) {
        FShell.Message(this, TMsgKind::Warning, "Selectati un producator.");
        return false;
    }
    if (!FiscalPlaceComplete()) return false;
    params = TFiscalConnectionParams{};
    params.ConnType = ConnTypeOf(Text(cmbFiscalTransport));
    // Both places are filled whatever the transport, so with Serial the IP may be empty or left
    // over; ConnType tells which of them counts.
    params.ComPort = PortOf(edtFiscalComPort);
    params.BaudRate = SpeedOf(cmbFiscalBaud);
    params.IP = Trim(Text(edtFiscalIP));
    params.TcpPort =
        static_cast<std::int32_t>(NumberOr(edtFiscalPort->text(), DefaultFiscalTcpPort()));
    // Passwords are taken exactly as typed, while the IP and COM port are trimmed, because a space
    // can be part of a password.
    params.Password = Text(edtFiscalPassword);
    params.AdminPassword = Text(edtFiscalAdminPassword);
    return true;
}

// Writes the fiscal fields into FSettings and then saves the file. It shows no warning for an
// unknown vendor but returns with nothing changed, and it does not check the COM port or IP;
// btnFiscalSaveClick does that beforehand.
void TfrmConfig::StoreFiscalDevice() {
    TFiscalVendor vendor = fvTremol;
    if (!TryParseFiscalVendor(Text(cmbFiscalVendor), vendor)) return;
    TFiscalDeviceConfig cfg;
    cfg.ID = kFiscalDeviceID;
    cfg.Vendor = vendor;
    cfg.ConnType = ConnTypeOf(Text(cmbFiscalTransport));
    cfg.ComPort = PortOf(edtFiscalComPort);
    cfg.BaudRate = SpeedOf(cmbFiscalBaud);
    cfg.IP = Trim(Text(edtFiscalIP));
    cfg.TcpPort =
        static_cast<std::int32_t>(NumberOr(edtFiscalPort->text(), DefaultFiscalTcpPort()));
    cfg.Password = Text(edtFiscalPassword);
    cfg.AdminPassword = Text(edtFiscalAdminPassword);
    cfg.DefaultOperatorNum =
        static_cast<std::int32_t>(NumberOr(edtFiscalDefaultOperatorNum->text(), 1));
    cfg.DefaultOperatorPassword = Text(edtFiscalDefaultOperatorPassword);
    TFiscalDeviceStore::WriteToSettings(cfg, FSettings);
    SaveSettingsFile();
}

void TfrmConfig::btnFiscalSaveClick() {
    if (!FiscalPlaceComplete()) return;
    StoreFiscalDevice();
    // The fiscal device is already in FSettings and on disk at this point. This step takes in the
    // window's other controls, and the second save is what brings them to the file.
    StoreControlsToSettings();
    if (!SaveSettingsFile()) return;
    // A running service still works with the settings it loaded at its start, hence the offer to
    // restart; in other states the operator is told to start it. The result label is set on both
    // paths, whatever the answer, but not after a failed save.
    if (QueryServiceState() == kSvcRunning) {
        if (FShell.Message(this, TMsgKind::Question,
                           "Configurarea AMEF a fost salvata.\r\nServiciul Kestrova trebuie "
                           "repornit ca sa foloseasca noile setari (altfel continua sa functioneze "
                           "cu configurarea veche, incarcata la pornirea lui).\r\n\r\nReporniti "
                           "serviciul acum?",
                           TMsgButtons::YesNo) == TMsgAnswer::Yes)
            RestartOwnService();
    } else {
        FShell.Message(this, TMsgKind::Information,
                       "Configurarea AMEF a fost salvata.\r\nPorniti serviciul Kestrova ca sa "
                       "foloseasca noile setari.");
    }
    lblFiscalResult->setText("Configurare salvata.");
}

void TfrmConfig::TestFiscalDevice() {
    TFiscalVendor vendor = fvTremol;
    TFiscalConnectionParams params;
    if (!BuildFiscalParams(vendor, params)) return;
    const std::string net = params.IP + ":" + std::to_string(params.TcpPort);
    const std::string place = params.ConnType == fctSerial     ? params.ComPort
                              : params.ConnType == fctEthernet ? net
                                                               : params.ComPort + " / " + net;
    TBusyCursor busy(FShell);
    IFiscalDevicePtr device =
        CreateFiscalDevice(vendor, [this](const std::string& m) { WriteConfigLog(m); });
    if (!device) {
        FShell.Message(this, TMsgKind::Error,
                       "Nu exista adaptor pentru producatorul " + Text(cmbFiscalVendor) + ".");
        return;
    }
    // Shared by the two ways of finding no device: a failed Connect and a connection on which
    // nothing answers. It calls the device for its name, so it may only run after the null check
    // above.
    auto unreachable = [&] {
        lblFiscalResult->setText("Eroare conectare.");
        FShell.Message(
            this, TMsgKind::Error,
            "Nu s-a putut comunica cu device-ul (" + device->VendorName() + ") pe " + place +
                ".\r\n\r\nVerificati portul/adresa, viteza si cablul de "
                "conectare" +
                (vendor == fvTremol ? "\r\n\r\nsi ca serviciul ZFPLabServer ruleaza pe acest "
                                      "calculator."
                                    : "."));
    };
    if (!device->Connect(params)) {
        unreachable();
        return;
    }
    // Disconnects on each way out from here on, including an exception from a read. It is declared
    // after the device, so it is destroyed first and the device still exists when it runs.
    const TDisconnectOnExit disconnect(*device);
    const TFiscalDiagInfo info = device->ReadDiagnosticInfo();
    std::string clock;
    // The result is kept, not just the text, because it takes part in the decision below on
    // whether the device answered at all.
    const bool clockRead = device->ReadDateTime(clock);
    TFiscalStatus status;
    const bool statusRead = device->ReadStatus(status);
    // A driver whose Connect only opens the port "connects" to a silent line;
    // when not one of the three reads got an answer, nothing is there to talk to.
    if (!info.Success && !clockRead && !statusRead) {
        unreachable();
        return;
    }
    std::string text = "Comunicare OK cu casa de marcat " + device->VendorName() + ".\r\n\r\n";
    // Leaves out the caption as well when a driver gives no value, so the message lists only the
    // details the device reported.
    auto line = [&](const char* caption, const std::string& value) {
        if (!value.empty()) text += caption + value + "\r\n";
    };
    line("Model:            ", info.Name);
    line("Serie:             ", info.SerialNumber);
    line("Serie fiscala:  ", info.FiscalNumber);
    line("Cod fiscal:      ", info.TaxNumber);
    line("Firmware:       ", info.FwRev);
    text += "Ora dispozitiv: " + clock + "\r\n\r\n";
    text += std::string("Hartie:            ") + (status.PaperOut ? "LIPSA" : "OK") + "\r\n";
    text += std::string("Fiscalizat:       ") + (status.Fiscalized ? "DA" : "Nu") + "\r\n";
    text += std::string("Bon fiscal deschis: ") + (status.FiscalReceiptOpen ? "DA" : "Nu");
    // The label is a short form of the message: "OK - " followed by the serial number, or plain
    // "OK" when none was read.
    lblFiscalResult->setText(
        Q("OK" + (info.SerialNumber.empty() ? std::string() : " - " + info.SerialNumber)));
    FShell.Message(this, TMsgKind::Information, text);
}

// Opens the status window with the connection on screen, saved or not. The callback sends that
// window's log lines to the service log through WriteConfigLog. The reports and configuration
// handlers below work the same way, each with its own window.
void TfrmConfig::btnFiscalViewStatusClick() {
    TFiscalVendor vendor = fvTremol;
    TFiscalConnectionParams params;
    if (!BuildFiscalParams(vendor, params)) return;
    TfrmFiscalStatus::ShowStatus(this, FShell, vendor, params,
                                 [this](const std::string& m) { WriteConfigLog(m); });
}

void TfrmConfig::btnFiscalReportsClick() {
    TFiscalVendor vendor = fvTremol;
    TFiscalConnectionParams params;
    if (!BuildFiscalParams(vendor, params)) return;
    TfrmFiscalReports::ShowReports(this, FShell, vendor, params,
                                   [this](const std::string& m) { WriteConfigLog(m); });
}

void TfrmConfig::btnFiscalConfigClick() {
    TFiscalVendor vendor = fvTremol;
    TFiscalConnectionParams params;
    if (!BuildFiscalParams(vendor, params)) return;
    TfrmFiscalConfig::ShowConfig(this, FShell, vendor, params,
                                 [this](const std::string& m) { WriteConfigLog(m); });
}

void TfrmConfig::btnScaleSaveClick() {
    TScaleModel model{};
    // A list without a selection is caught first, then a text that names no known model. After
    // this check the model variable holds a parsed value and not its zero start value.
    if (cmbScaleModel->currentIndex() < 0 || !TryParseScaleModel(Text(cmbScaleModel), model)) {
        FShell.Message(this, TMsgKind::Warning, "Selectati modelul cantarului.");
        return;
    }
    if (PortOf(cmbScalePort).empty()) {
        FShell.Message(this, TMsgKind::Warning, "Completati portul COM.");
        return;
    }
    TScaleDeviceConfig cfg;
    cfg.ID = kScaleDeviceID;
    cfg.Model = model;
    cfg.PortName = PortOf(cmbScalePort);
    cfg.BaudRate = SpeedOf(cmbScaleBaud);
    // The store works on its own copy of the settings. The window's current ones go in first, the
    // store changes the scale entry, and the result comes back. Without the first step, the copy
    // back would replace newer edits in FSettings with whatever the store held before.
    FStoreSettings->Set(FSettings);
    TScaleDeviceStore(FStoreSettings.get()).AddOrUpdate(cfg);
    FSettings = FStoreSettings->Get();
    // The label reports success only once the file is written; on failure SaveSettingsFile has
    // already shown the reason.
    if (SaveSettingsFile()) lblScaleResult->setText("Configurare salvata.");
}

void TfrmConfig::btnDisplaySaveClick() {
    TDisplayProtocol protocol{};
    if (cmbDisplayProto->currentIndex() < 0 ||
        !TryParseDisplayProtocol(Text(cmbDisplayProto), protocol)) {
        FShell.Message(this, TMsgKind::Warning, "Selectati protocolul display-ului.");
        return;
    }
    if (PortOf(cmbDisplayPort).empty()) {
        FShell.Message(this, TMsgKind::Warning, "Completati portul COM.");
        return;
    }
    TDisplayDeviceConfig cfg;
    cfg.ID = kDisplayDeviceID;
    cfg.Protocol = protocol;
    cfg.PortName = PortOf(cmbDisplayPort);
    cfg.BaudRate = SpeedOf(cmbDisplayBaud);
    // The same round trip as for the scale: hand the settings over, let the store change the
    // display entry, take them back. The three lines must stay in this order.
    FStoreSettings->Set(FSettings);
    TDisplayDeviceStore(FStoreSettings.get()).AddOrUpdate(cfg);
    FSettings = FStoreSettings->Get();
    if (SaveSettingsFile()) lblDisplayResult->setText("Configurare salvata.");
}

// Reads one weight with the values on screen and stores nothing, so a port or model can be tried
// before it is saved.
void TfrmConfig::btnScaleTestClick() {
    TScaleModel model{};
    if (!TryParseScaleModel(Text(cmbScaleModel), model)) {
        FShell.Message(this, TMsgKind::Warning, "Selectati un model valid.");
        return;
    }
    const std::string port = PortOf(cmbScalePort);
    if (port.empty()) {
        FShell.Message(this, TMsgKind::Warning, "Completati portul COM.");
        return;
    }
    TBusyCursor busy(FShell);
    TScaleReader reader;
    reader.SetScaleModel(model);
    reader.CommPort = port;
    reader.BaudRate = SpeedOf(cmbScaleBaud);
    // The 3000 ms is the default given for this named timeout. Like the model, port and speed, it
    // is set before Connect.
    reader.Timeout = TimeoutMs("desktop.scale.weight", 3000);
    reader.Connect();
    if (!reader.IsConnected()) {
        const std::string text = "Eroare: nu s-a putut conecta la " + port + ".";
        lblScaleResult->setText(Q(text));
        FShell.Message(this, TMsgKind::Error, text);
        return;
    }
    const double weight = reader.RequestWeight();
    // The port is released before any message appears; otherwise it would stay open for as long as
    // the operator leaves the message on screen.
    reader.Disconnect();
    // The value -1 stands for a failed read. A zero weight is a valid reading and is shown as
    // 0.000 kg with the local decimal separator.
    if (weight == -1) {
        const std::string text = "Nu s-a putut citi greutatea (verificati modelul/portul).";
        lblScaleResult->setText(Q(text));
        FShell.Message(this, TMsgKind::Warning, text);
        return;
    }
    char number[64];
    std::snprintf(number, sizeof number, "%.3f", weight);
    std::string value = number;
    // Puts in the regional decimal separator: 1.5 is formatted as "1.500" and becomes "1,500"
    // where the separator is a comma. The format writes no thousands separators, so at most one
    // character changes.
    for (char& c : value)
        if (c == '.') c = DecimalSeparator();
    const std::string text = "Greutate citita: " + value + " kg";
    lblScaleResult->setText(Q(text));
    FShell.Message(this, TMsgKind::Information, text);
}

// Sends a test to the display with the values on screen and saves nothing. Port, speed and
// protocol are set before Connect, and a failed connection ends the test with the port named in
// the message.
void TfrmConfig::btnDisplayTestClick() {
    TDisplayProtocol protocol{};
    if (!TryParseDisplayProtocol(Text(cmbDisplayProto), protocol)) {
        FShell.Message(this, TMsgKind::Warning, "Selectati un protocol valid.");
        return;
    }
    const std::string port = PortOf(cmbDisplayPort);
    if (port.empty()) {
        FShell.Message(this, TMsgKind::Warning, "Completati portul COM.");
        return;
    }
    TBusyCursor busy(FShell);
    TCustomerDisplay display;
    display.SetPortName(port);
    display.SetBaudRate(SpeedOf(cmbDisplayBaud));
    display.SetProtocol(protocol);
    if (!display.Connect()) {
        const std::string text = "Eroare: nu s-a putut conecta la " + port + ".";
        lblDisplayResult->setText(Q(text));
        FShell.Message(this, TMsgKind::Error, text);
        return;
    }
    const TDisplayResult r = display.TestDisplay();
    // The result is already copied into r, so the port can be closed before the outcome is shown.
    display.Disconnect();
    if (r.Success) {
        const std::string text =
            "Test trimis cu succes (" + std::to_string(r.BytesSent) + " bytes).";
        lblDisplayResult->setText(Q(text));
        FShell.Message(this, TMsgKind::Information, text);
    } else {
        // The driver's own error text is passed on to the label and the message, so the operator
        // sees the same reason in both places.
        const std::string text = "Eroare la trimitere: " + r.ErrorMsg;
        lblDisplayResult->setText(Q(text));
        FShell.Message(this, TMsgKind::Error, text);
    }
}

}  // namespace kv
