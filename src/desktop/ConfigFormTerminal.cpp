// The card-terminal tab of the configuration window: the provider and its
// connection fields, the serial-port lists of every tab with the presence dot
// of the terminal's port, the connected terminal's identity read from the
// running service, and the two self-tests of the bottom panel ("Test
// WebServer", "Test 1 LEU") over HTTP(S) on this computer.
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "desktop/ConfigForm.h"
#include "desktop/DesktopShell.h"
#include "desktop/FormHelpers.h"
#include "desktop/TransferTexts.h"
#include "payments/ProviderCatalog.h"
#include "platform/HttpClient.h"
#include "platform/SerialPort.h"
#include "platform/Text.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {

// The speeds the baud list starts with. Rows are found by their text and not by position, so
// SetBaudChoice can append a stored speed that is missing here.
const char* const kBaudRates[] = {"1200",  "2400",  "4800",  "9600",
                                  "19200", "38400", "57600", "115200"};

// The port part of a port field: the text up to its first blank.
std::string PortHead(const std::string& text) {
    // "COM3 (x)" gives "COM3". Without a blank, find returns npos and substr keeps the whole text,
    // and an empty field stays empty.
    const std::string t = Trim(text);
    return t.substr(0, t.find(' '));
}

// A JSON member read as text; empty when absent or not a string.
std::string Member(const nlohmann::json& j, const char* name) {
    // A number or boolean under the name also reads as empty: nothing is converted, so get never
    // meets a wrong type and cannot throw.
    if (!j.is_object()) return "";
    auto it = j.find(name);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Parsing runs with exceptions off, so broken JSON comes back as a discarded value. That, and
// valid JSON that is an array or a plain value, becomes an empty object, so callers can go
// straight to find().
nlohmann::json ParseObject(const std::string& body) {
    nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    return j.is_object() ? j : nlohmann::json::object();
}

}  // namespace

// Creates the widgets of the tab, with the tab as Qt parent and so as owner. The rows that depend
// on the provider get no position here: UpdateProviderFields places and shows them. The signals
// are connected last, so setting the initial texts does not run handlers on a half-built tab.
QWidget* TfrmConfig::BuildTerminalTab() {
    auto* tab = new QWidget(pgConfig);
    tab->setObjectName("tabTerminal");
    tabTerminal = tab;
    // The helpers take the member pointer by reference, so one call creates the widget, stores it
    // in the form's field and gives it its object name.
    auto label = [&](QLabel*& l, const char* name, const char* text) {
        l = new QLabel(text, tab);
        l->setObjectName(name);
    };
    auto edit = [&](QLineEdit*& e, const char* name, const char* text) {
        e = new QLineEdit(text, tab);
        e->setObjectName(name);
    };
    auto check = [&](QCheckBox*& c, const char* name, const char* text) {
        c = new QCheckBox(text, tab);
        c->setObjectName(name);
    };

    auto* lblProvider = new QLabel("Provider:", tab);
    lblProvider->setGeometry(12, 10, 125, 24);
    cmbProvider = new QComboBox(tab);
    cmbProvider->setObjectName("cmbProvider");
    cmbProvider->setGeometry(140, 10, 260, 24);
    label(lblProviderFlags, "lblProviderFlags", "");
    lblProviderFlags->setGeometry(410, 4, 280, 36);
    lblProviderFlags->setWordWrap(true);

    label(lblComPort, "lblComPort", "COM Port:");
    edtComPort = new QComboBox(tab);
    edtComPort->setObjectName("edtComPort");
    // Editable, so a port that is not in the list can still be typed or kept from the settings.
    edtComPort->setEditable(true);
    edtComPort->setEditText("COM3");
    btnRefreshCOM = new QPushButton("Refresh", tab);
    btnRefreshCOM->setObjectName("btnRefreshCOM");
    shpComStatus = new QLabel(tab);
    shpComStatus->setObjectName("shpComStatus");
    SetDot(shpComStatus, kGray);
    label(lblComStatus, "lblComStatus", "USB COM port status");
    label(lblBaud, "lblBaud", "Baud Rate:");
    edtBaud = new QComboBox(tab);
    edtBaud->setObjectName("edtBaud");
    for (const char* b : kBaudRates) edtBaud->addItem(b);
    label(lblHost, "lblHost", "Host:");
    edit(edtHost, "edtHost", "192.168.1.100");
    label(lblTcpPort, "lblTcpPort", "Port:");
    edit(edtTcpPort, "edtTcpPort", "8080");
    label(lblApiKey, "lblApiKey", "API Key:");
    edit(edtApiKey, "edtApiKey", "");
    label(lblNexoUser, "lblNexoUser", "User:");
    edit(edtNexoUser, "edtNexoUser", "user");
    label(lblNexoPass, "lblNexoPass", "Password:");
    edit(edtNexoPass, "edtNexoPass", "");
    edtNexoPass->setEchoMode(QLineEdit::Password);
    label(lblNexoPOIID, "lblNexoPOIID", "POI ID (TID):");
    edit(edtNexoPOIID, "edtNexoPOIID", "");
    label(lblVivaMerch, "lblVivaMerch", "Merchant ID:");
    edit(edtVivaMerch, "edtVivaMerch", "");
    label(lblVivaTerminal, "lblVivaTerminal", "Terminal ID:");
    edit(edtVivaTerminal, "edtVivaTerminal", "");
    label(lblTIMWS, "lblTIMWS", "Workstation ID:");
    edit(edtTIMWS, "edtTIMWS", "ECR1");
    edit(edtNexoCurr, "edtNexoCurr", "");
    edit(edtTIMCurr, "edtTIMCurr", "");
    // Kept hidden here and again in UpdateProviderFields. Loading and storing do not touch these
    // two fields; the currency comes from cmbDefaultCurrency.
    edtNexoCurr->hide();
    edtTIMCurr->hide();
    check(chkPeeUse7E1, "chkPeeUse7E1",
          "Format serial 7 biti + paritate para, 1 stop (7E1) - implicit 8N1 (spec 2.2.1)");
    check(chkMellonUse7E1, "chkMellonUse7E1",
          "Format serial 7 biti + paritate para, 1 stop (7E1) - implicit 8N1 (Mellon EFT POS)");
    check(chkPrintReceipts, "chkPrintReceipts", "Terminalul (POS Bancar) tipareste chitanta");
    label(lblDefaultCurrency, "lblDefaultCurrency", "Moneda standard:");
    // The currency row and the group below it stay put while the rows above change. The stacked
    // rows start at 42 and take 28 each, so seven rows end at 238 and one check box of 24 still
    // fits above 262.
    lblDefaultCurrency->setGeometry(12, 262, 125, 24);
    cmbDefaultCurrency = new QComboBox(tab);
    cmbDefaultCurrency->setObjectName("cmbDefaultCurrency");
    cmbDefaultCurrency->setGeometry(140, 262, 260, 24);

    grpTerminal = new QGroupBox(" Terminal conectat ", tab);
    grpTerminal->setObjectName("grpTerminal");
    grpTerminal->setGeometry(8, 292, 684, 100);
    auto* grid = new QGridLayout(grpTerminal);
    // The caption goes into the given column and the value into the next one, so the columns
    // passed are 0 and 2 and the values land in 1 and 3.
    auto value = [&](QLabel*& l, const char* name, const char* caption, int row, int col) {
        grid->addWidget(new QLabel(caption, grpTerminal), row, col);
        l = new QLabel(grpTerminal);
        l->setObjectName(name);
        l->setMinimumWidth(180);
        grid->addWidget(l, row, col + 1);
    };
    value(lblTermModel, "lblTermModel", "Model:", 0, 0);
    value(lblTermSerial, "lblTermSerial", "Serie S/N:", 1, 0);
    value(lblTermFirmware, "lblTermFirmware", "Firmware:", 2, 0);
    value(lblTermTID, "lblTermTID", "Terminal ID:", 0, 2);
    value(lblTermMID, "lblTermMID", "Merchant ID:", 1, 2);
    btnRefreshTerm = new QPushButton("Refresh", grpTerminal);
    btnRefreshTerm->setObjectName("btnRefreshTerm");
    btnRefreshTerm->setEnabled(false);
    grid->addWidget(btnRefreshTerm, 2, 3, Qt::AlignRight);
    grid->setColumnStretch(3, 1);

    // activated fires when the user picks an entry, not on setCurrentIndex. Code that selects a
    // provider itself, as SelectProvider does, must therefore also update the rows and the flags
    // label itself.
    connect(cmbProvider, QOverload<int>::of(&QComboBox::activated), this,
            [this](int) { Guarded([&] { cmbProviderChange(); }); });
    // editTextChanged fires for typing and for changes made by code alike, so rebuilding the port
    // list also refreshes the dot.
    connect(edtComPort, &QComboBox::editTextChanged, this,
            [this](const QString&) { Guarded([&] { UpdateComStatus(); }); });
    Connect(btnRefreshCOM, &TfrmConfig::btnRefreshCOMClick);
    Connect(btnRefreshTerm, &TfrmConfig::btnRefreshTermClick);
    return tab;
}

// Fills the list and FProviderMap in step: row n of the list is the kind at FProviderMap[n]. Kinds
// flagged ffNotTested are left out, so a row number is not a kind number. If kind 2 is skipped,
// kind 3 sits in row 2.
void TfrmConfig::FillProviderList() {
    cmbProvider->clear();
    FProviderMap.clear();
    // The cast relies on the kinds being numbered from 0 without gaps up to kPayProviderCount - 1.
    for (int k = 0; k < kPayProviderCount; ++k) {
        const auto kind = static_cast<TPayProvider>(k);
        if (HasFlag(PayProviderFlags(kind), ffNotTested)) continue;
        cmbProvider->addItem(Q(PayProviderName(kind)));
        FProviderMap.push_back(kind);
    }
    cmbProvider->setCurrentIndex(0);
}

void TfrmConfig::FillCurrencyList() {
    cmbDefaultCurrency->clear();
    // The rows follow the order of the currency table. LoadProviderFields and StoreProviderFields
    // turn a code into a row and back by that index, so the list must not be sorted or filtered on
    // its own.
    for (int i = 0; i < kCurrencyCount; ++i) cmbDefaultCurrency->addItem(CurrencyRowAt(i).Name);
    cmbDefaultCurrency->setCurrentIndex(0);
}

TPayProvider TfrmConfig::SelectedProvider() const {
    const int row = cmbProvider->currentIndex();
    // An empty list has the current index -1; that and a row beyond the map both fall back to
    // ppDatecs.
    if (row < 0 || row >= static_cast<int>(FProviderMap.size())) return ppDatecs;
    return FProviderMap[static_cast<size_t>(row)];
}

// A kind that is not in the list, for instance one flagged ffNotTested, selects row 0.
// SelectedProvider then differs from the stored provider, and the next StoreProviderFields writes
// the kind shown.
void TfrmConfig::SelectProvider(TPayProvider kind) {
    auto it = std::find(FProviderMap.begin(), FProviderMap.end(), kind);
    cmbProvider->setCurrentIndex(
        it == FProviderMap.end() ? 0 : static_cast<int>(it - FProviderMap.begin()));
}

void TfrmConfig::UpdateProviderFlagsLabel() {
    const std::string text = PayProviderFlagsText(SelectedProvider());
    lblProviderFlags->setText(Q("Functii confirmate: " + text));
    // The colour depends on this exact wording: the literal has to match the text
    // PayProviderFlagsText gives for a kind without confirmed functions, or the label turns green
    // for it.
    SetColor(lblProviderFlags, text != "Fara functii confirmate" ? kGreen : kGray);
}

// Selects a speed by its text. One that is not listed is appended first: with only the eight
// standard speeds present, 14400 becomes row 8. Added speeds stay in the list for later
// selections.
void TfrmConfig::SetBaudChoice(std::uint32_t value, bool enabled, const std::string& hint) {
    const QString text = QString::number(value);
    int row = edtBaud->findText(text);
    if (row < 0) {
        edtBaud->addItem(text);
        row = edtBaud->count() - 1;
    }
    edtBaud->setCurrentIndex(row);
    edtBaud->setEnabled(enabled);
    edtBaud->setToolTip(Q(hint));
}

namespace {

// The locked speed of a kind and its hint; 0 when the kind's speed is free.
std::uint32_t LockedBaud(TPayProvider k, std::string& hint) {
    // Zero can mark a free speed because it is not a usable baud rate. The default branch clears
    // the hint, so a text left in the caller's string does not end up as a tooltip.
    switch (k) {
        case ppMyPOSK300:
            hint = "K300 nu are baud configurabil - fix 115200.";
            return 115200;
        case ppAimHypercom:
            hint = "Fix 9600, format 7E1 (spec Hypercom T7) - nu e configurabil.";
            return 9600;
        case ppAimPcEcr:
            hint = "Fix 115200, format 8N1 (spec pcECR) - nu e configurabil.";
            return 115200;
        case ppPaytenEpay:
            hint =
                "Fix 115200, format 8N1 - nu e configurabil (se aplica doar daca e folosit "
                "Serial; in TCP campul nu e relevant).";
            return 115200;
        default:
            hint.clear();
            return 0;
    }
}

}  // namespace

// Lays the tab out for the selected kind: which rows show, where they sit, and whether the speed
// can be changed. It loads no stored values, so the fields shared between kinds keep their text
// when the provider changes.
void TfrmConfig::UpdateProviderFields() {
    const TPayProvider k = SelectedProvider();
    const int c = PayProviderLinkKind(k);
    // A kLinkEither kind counts as both serial and network and shows both groups of rows.
    const bool serial = c == kLinkSerial || c == kLinkEither;
    const bool network = c == kLinkNetwork || c == kLinkEither;
    const bool apiKey = k == ppMyPOS || k == ppViva || k == ppPaytenEpay;
    // One edit field serves two purposes: for ppPaytenEpay it holds the terminal name, for the
    // other kinds that show it the API key. Load and store make the same distinction.
    if (k == ppPaytenEpay) {
        lblApiKey->setText("Terminal Name:");
        edtApiKey->setToolTip(
            "Numele terminalului configurat pe dispozitivul Payten ePay (Avera ePay ECR) - NU "
            "adresa IP.");
    } else {
        lblApiKey->setText("API Key:");
        edtApiKey->setToolTip("");
    }
    std::string hint;
    // A locked kind gets its fixed speed selected and the list disabled. The other branch only
    // unlocks the list, so the speed last shown remains selected: going from ppMyPOSK300 to
    // ppVerifone leaves 115200 until another is chosen.
    if (const std::uint32_t locked = LockedBaud(k, hint))
        SetBaudChoice(locked, false, hint);
    else {
        edtBaud->setEnabled(true);
        edtBaud->setToolTip("");
    }

    // The visible rows, stacked from the top of the tab.
    struct TRow {
        QLabel* Label;
        QWidget* Field;
        bool Visible;
    };
    // The order of this table is the order on screen. A new provider field needs a row here, or it
    // will be neither shown nor placed.
    const TRow rows[] = {
        {lblComPort, edtComPort, serial},
        {lblBaud, edtBaud, serial},
        {lblHost, edtHost, network},
        {lblTcpPort, edtTcpPort, network},
        {lblApiKey, edtApiKey, apiKey},
        {lblNexoUser, edtNexoUser, k == ppNexo},
        {lblNexoPass, edtNexoPass, k == ppNexo},
        {lblNexoPOIID, edtNexoPOIID, k == ppNexo},
        {lblVivaMerch, edtVivaMerch, k == ppViva},
        {lblVivaTerminal, edtVivaTerminal, k == ppViva},
        {lblTIMWS, edtTIMWS, k == ppIngenicoTIM},
    };
    int y = 42;
    for (const auto& r : rows) {
        r.Label->setVisible(r.Visible);
        r.Field->setVisible(r.Visible);
        // Hidden rows take no height, so the visible ones close up. A serial-only kind has the
        // port at 42 and the speed at 70; with kLinkEither the host follows at 98 and the TCP port
        // at 126.
        if (!r.Visible) continue;
        r.Label->setGeometry(12, y, 125, 24);
        r.Field->setGeometry(140, y, 260, 24);
        // The refresh button, the dot and its caption are not in the table; they take their height
        // from the COM port row.
        if (r.Field == edtComPort) {
            btnRefreshCOM->setGeometry(406, y, 70, 24);
            shpComStatus->setGeometry(486, y + 4, 16, 16);
            lblComStatus->setGeometry(508, y, 180, 24);
        }
        y += 28;
    }
    btnRefreshCOM->setVisible(serial);
    const struct {
        QCheckBox* Box;
        bool Visible;
    } checks[] = {
        {chkPeeUse7E1, k == ppPaytenEftpos},
        {chkMellonUse7E1, k == ppMellon},
        {chkPrintReceipts, PayProviderHasReceiptOption(k)},
    };
    // The check boxes continue from the y the rows ended at, so this loop has to run after the one
    // above.
    for (const auto& b : checks) {
        b.Box->setVisible(b.Visible);
        if (!b.Visible) continue;
        b.Box->setGeometry(12, y, 670, 22);
        y += 24;
    }
    edtNexoCurr->hide();
    edtTIMCurr->hide();
}

// Copies FSettings into the widgets. Fields that belong to one provider are filled whatever the
// kind, while host, port, key, COM port and speed are shared widgets and take the values of the
// selected kind. Row visibility is left to UpdateProviderFields.
void TfrmConfig::LoadProviderFields() {
    const TProviderConfig& p = FSettings.ProvConfig;
    SelectProvider(FSettings.Provider);
    cmbDefaultCurrency->setCurrentIndex(CurrencyIndexOf(p.CurrencyCode));
    edtNexoUser->setText(Q(p.NexoUser));
    edtNexoPass->setText(Q(p.NexoPass));
    edtNexoPOIID->setText(Q(p.NexoPOIID));
    edtVivaMerch->setText(Q(p.VivaMerchant));
    edtVivaTerminal->setText(Q(p.VivaTerminal));
    edtTIMWS->setText(Q(p.TIMWorkstationID));
    chkPeeUse7E1->setChecked(p.PeeUse7E1);
    chkMellonUse7E1->setChecked(p.MellonUse7E1);
    chkPrintReceipts->setChecked(p.PrintReceipts);

    // The fields of the kind that the next store writes.
    const TPayProvider k = SelectedProvider();
    // The starting values serve the kinds that have no case below, and the parts a case does not
    // replace. ppVerifone, for example, replaces only the COM port and the speed, so the hidden
    // host field holds MyPOSHost.
    std::string host = p.MyPOSHost, apiKey = p.MyPOSApiKey, com = p.SerialPort;
    std::int64_t port = p.MyPOSPort;
    std::uint32_t baud = p.BaudRate;
    switch (k) {
        case ppViva:
            host = p.VivaHost, port = p.VivaPort, apiKey = p.VivaApiKey;
            break;
        case ppNexo:
            host = p.NexoHost, port = p.NexoPort;
            break;
        case ppIngenicoTIM:
            host = p.TIMHost, port = p.TIMPort;
            break;
        case ppPaytenEpay:
            host = p.EpayHost, port = p.EpayPort, apiKey = p.EpayTerminalName, com = p.EpayComPort;
            break;
        case ppOderoPos:
            host = p.OderoHost, port = p.OderoPort;
            break;
        case ppMellon:
            host = p.MellonHost, port = p.MellonPort, com = p.MellonComPort, baud = p.MellonBaud;
            break;
        case ppMyPOSK300:
            com = p.K300ComPort;
            break;
        case ppVerifone:
            com = p.VerifonePort, baud = p.VerifoneBaud;
            break;
        case ppNewland:
        // Both kinds share one stored port and speed, so changing them under one changes them for
        // the other. StoreProviderFields pairs them the same way.
        case ppSmartPay:
            com = p.NewlandPort, baud = p.NewlandBaud;
            break;
        case ppAimHypercom:
        // These two share a port and load no speed of their own, because LockedBaud overrides it
        // below.
        case ppAimPcEcr:
            com = p.AimComPort;
            break;
        case ppPaytenEftpos:
            com = p.PeeComPort, baud = p.PeeBaud;
            break;
        default:
            break;
    }
    edtHost->setText(Q(host));
    edtTcpPort->setText(QString::number(port));
    edtApiKey->setText(Q(apiKey));
    // A port stored with the "not present" mark by an older window reads as
    // the port itself; the list shows the mark where it belongs.
    edtComPort->setEditText(Q(PortNameWithoutMark(com)));
    std::string hint;
    const std::uint32_t locked = LockedBaud(k, hint);
    // A locked speed wins over the stored one and disables the list: ppAimHypercom shows 9600
    // whatever BaudRate holds.
    SetBaudChoice(locked ? locked : baud, locked == 0, hint);
    // Must come after the port text is set, because the rebuild keeps whatever text the field
    // holds and marks it if the port is absent.
    RefreshComPortLists();
}

// Writes the widgets into FSettings, the reverse of LoadProviderFields. Besides provider, currency
// and receipt option, only the selected kind's own settings are written, so those of the other
// providers keep their values.
void TfrmConfig::StoreProviderFields() {
    TProviderConfig& p = FSettings.ProvConfig;
    const TPayProvider k = SelectedProvider();
    FSettings.Provider = k;
    p.CurrencyCode = CurrencyCodeAt(cmbDefaultCurrency->currentIndex());
    p.PrintReceipts = chkPrintReceipts->isChecked();

    const std::string host = edtHost->text().toStdString();
    const std::string apiKey = edtApiKey->text().toStdString();
    // The "not present" mark is the list's, not the port's: a port stored
    // with it could never be opened.
    const std::string com = PortNameWithoutMark(edtComPort->currentText().toStdString());
    const QString portText = edtTcpPort->text();
    // The bounds match the 16-bit type, so the cast loses nothing. The fallback is passed by each
    // case, as the usual port differs: 8080, 7500, 80, 9292 or 9000.
    auto port16 = [&](std::uint16_t fallback) {
        return static_cast<std::uint16_t>(NumberOr(portText, fallback, 0, 65535));
    };
    auto baud = [&](std::uint32_t fallback) {
        return static_cast<std::uint32_t>(NumberOr(edtBaud->currentText(), fallback, 0, INT32_MAX));
    };
    // There is no default branch: a kind without a case would store none of its connection fields.
    // Each case here should mirror the one in LoadProviderFields, or a value would be saved in one
    // place and read from another.
    switch (k) {
        case ppDatecs:
            p.SerialPort = com, p.BaudRate = baud(115200);
            break;
        case ppMyPOS:
            p.MyPOSHost = host, p.MyPOSPort = port16(8080), p.MyPOSApiKey = apiKey;
            break;
        case ppMyPOSK300:
            // No speed is stored for this kind, since LockedBaud fixes it; the same holds for the
            // two Aim kinds and ppPaytenEpay.
            p.K300ComPort = com;
            break;
        case ppViva:
            p.VivaHost = host, p.VivaPort = port16(8080), p.VivaApiKey = apiKey;
            p.VivaMerchant = edtVivaMerch->text().toStdString();
            p.VivaTerminal = edtVivaTerminal->text().toStdString();
            break;
        case ppNexo:
            p.NexoHost = host, p.NexoPort = port16(7500);
            p.NexoUser = edtNexoUser->text().toStdString();
            p.NexoPass = edtNexoPass->text().toStdString();
            p.NexoPOIID = edtNexoPOIID->text().toStdString();
            break;
        case ppIngenicoTIM:
            p.TIMHost = host, p.TIMPort = port16(80);
            p.TIMWorkstationID = edtTIMWS->text().toStdString();
            break;
        case ppVerifone:
            p.VerifonePort = com, p.VerifoneBaud = baud(115200);
            break;
        case ppNewland:
        case ppSmartPay:
            p.NewlandPort = com, p.NewlandBaud = baud(115200);
            break;
        case ppGPE:
            break;
        case ppAimHypercom:
        case ppAimPcEcr:
            p.AimComPort = com;
            break;
        case ppPaytenEpay:
            p.EpayHost = host;
            // This setting is a 32-bit number, so it does not go through port16 and is read
            // without explicit bounds.
            p.EpayPort = static_cast<std::int32_t>(NumberOr(portText, 6666));
            p.EpayComPort = com, p.EpayTerminalName = apiKey;
            break;
        case ppPaytenEftpos:
            p.PeeComPort = com, p.PeeBaud = baud(115200), p.PeeUse7E1 = chkPeeUse7E1->isChecked();
            break;
        case ppOderoPos:
            p.OderoHost = host, p.OderoPort = port16(9292);
            break;
        case ppMellon:
            p.MellonHost = host, p.MellonPort = port16(9000), p.MellonComPort = com;
            p.MellonBaud = baud(9600), p.MellonUse7E1 = chkMellonUse7E1->isChecked();
            break;
    }
}

// Runs after the user picks another provider. The dot comes last because it depends on both the
// new kind and the port text that the rebuild may have filled in.
void TfrmConfig::cmbProviderChange() {
    UpdateProviderFields();
    UpdateProviderFlagsLabel();
    RefreshComPortLists();
    UpdateComStatus();
}

void TfrmConfig::btnRefreshCOMClick() {
    RefreshComPortLists();
    UpdateComStatus();
}

namespace {

// Rebuilds an editable port list from the ports listed, keeping the field's
// text; a text that is neither listed nor a port present is listed first with
// the "not present" mark. An empty field takes the first entry.
void RebuildPortList(QComboBox* box, const std::vector<std::string>& ports,
                     const std::function<bool(const std::string&)>& present) {
    // Read before clear(), which also empties the edit text. The mark is stripped so that repeated
    // rebuilds do not add it twice.
    const std::string remembered = PortNameWithoutMark(box->currentText().toStdString());
    box->clear();
    for (const auto& p : ports) box->addItem(Q(p));
    if (remembered.empty()) {
        if (box->count() > 0) box->setCurrentIndex(0);
        return;
    }
    const bool listed = std::find(ports.begin(), ports.end(), remembered) != ports.end();
    // With COM1 and COM3 listed and COM7 remembered but absent, the list becomes COM7 with the
    // mark, COM1, COM3. The test by device path spares a port that is present under another
    // spelling from the mark.
    if (!listed && !present(remembered)) box->insertItem(0, Q(remembered + kPortUnavailableMark));
    // Filling an empty combo box selects its first entry, so the remembered text has to be put
    // back at the end.
    box->setEditText(Q(remembered));
}

}  // namespace

// Lists the ports once and passes the result to every port list. The terminal's list is rebuilt
// first because the scale and display lists are copied from it.
void TfrmConfig::RefreshComPortLists() {
    std::vector<std::string> found = ListSerialPorts(SerialPortClassFolder());
    if (found.empty()) {
        // No serial port found: the usual names, the field showing COM3
        // unless it holds a port already.
        found = {"COM1", "COM2", "COM3", "COM4"};
        // Has to happen before the rebuild: an empty field would otherwise take the first entry,
        // COM1. The substitute names are listed without a mark, but the dot of a serial kind still
        // turns red, as ComPortPresent asks for the real ports again.
        if (Trim(edtComPort->currentText().toStdString()).empty()) edtComPort->setEditText("COM3");
    }
    auto present = [this](const std::string& t) { return ComPortPresent(t); };
    RebuildPortList(edtComPort, found, present);
    FSerialPorts = found;
    // The scale and display lists copy the terminal's list.
    for (QComboBox* box : {cmbScalePort, cmbDisplayPort}) {
        // A null list is skipped, so this can run while the form has no scale or display list.
        if (!box) continue;
        box->clear();
        for (int i = 0; i < edtComPort->count(); ++i) box->addItem(edtComPort->itemText(i));
        box->setCurrentIndex(box->count() > 0 ? 0 : -1);
    }
    // The fiscal list is rebuilt from the ports found and not copied, so it keeps its own text and
    // gets a mark for its own absent port only.
    if (edtFiscalComPort) FillFiscalPortList(found);
}

void TfrmConfig::FillFiscalPortList(const std::vector<std::string>& ports) {
    RebuildPortList(edtFiscalComPort, ports,
                    [this](const std::string& t) { return ComPortPresent(t); });
}

// Lists the ports anew on each call, so a device plugged in or removed since the last refresh is
// noticed. Device paths are compared instead of names, and only the text before the first blank
// counts.
bool TfrmConfig::ComPortPresent(const std::string& text) const {
    const std::string port = PortHead(text);
    if (port.empty()) return false;
    const std::string path = SerialDevicePath(port);
    for (const auto& p : ListSerialPorts(SerialPortClassFolder()))
        if (SerialDevicePath(p) == path) return true;
    return false;
}

// Grey means there is nothing to check: a network-only kind or an empty field. Otherwise lime
// means the port is present and red that it is absent.
void TfrmConfig::UpdateComStatus() {
    const std::string port = PortHead(edtComPort->currentText().toStdString());
    if (PayProviderLinkKind(SelectedProvider()) == kLinkNetwork || port.empty())
        SetDot(shpComStatus, kGray);
    else
        SetDot(shpComStatus, ComPortPresent(port) ? kLime : kRed);
}

std::string TfrmConfig::ServiceBaseUrl() const {
    return std::string(chkHTTPS->isChecked() ? "https" : "http") +
           "://localhost:" + edtPort->text().toStdString();
}

// Asks /ping up to five times until the reply carries a terminal serial number, and shows progress
// and failures in the model label. It blocks its caller meanwhile: if every wait ran out, 5 x (3 +
// 12) s plus 4 pauses of 1.5 s would make 81 s.
void TfrmConfig::LoadTerminalInfo() {
    const bool timerWasOn = tmrSvcPoll->isActive();
    // The poll is halted so that it does not fire while messages are processed below. It is
    // started again at the end only if it was running before.
    tmrSvcPoll->stop();
    lblTermModel->setText("Se citeste...");
    // Emptying the serial label matters beyond display: the check after the loop takes an empty
    // serial to mean that no terminal answered.
    for (QLabel* l : {lblTermSerial, lblTermFirmware, lblTermTID, lblTermMID}) l->clear();
    FShell.ProcessMessages();
    const std::string url = ServiceBaseUrl() + "/ping";
    const int tries = 5;
    for (int i = 1; i <= tries; ++i) {
        THttpClient client;
        THttpClientRequest rq;
        rq.Url = url;
        rq.ConnectWait = {"desktop.ping.connect", 3000};
        rq.AnswerWait = {"desktop.ping.answer", 12000};
        rq.Tls.OnlyTls12 = true;
        rq.Tls.AcceptCertFile = FSettings.CertFile;
        const THttpResult r = client.Perform(rq);
        bool ok = false;
        if (!r.Success) {
            lblTermModel->setText(Q("Offline (" + TransferFailureText(r) + ")"));
        } else if (r.Status != 200) {
            lblTermModel->setText("Eroare " + QString::number(r.Status));
        } else {
            // A reply without the terminal's record leaves the labels as they are.
            const nlohmann::json j = ParseObject(r.Body);
            const auto t = j.find("terminal");
            if (t != j.end() && t->is_object()) {
                lblTermModel->setText(Q(Member(*t, "model")));
                lblTermSerial->setText(Q(Member(*t, "serial")));
                lblTermFirmware->setText(Q(Member(*t, "firmware")));
                lblTermTID->setText(Q(Member(*t, "terminalID")));
                lblTermMID->setText(Q(Member(*t, "merchantID")));
                // A record with an empty serial does not count as an answer from the terminal, so
                // the loop tries again.
                ok = !lblTermSerial->text().isEmpty();
            }
        }
        if (ok) break;
        // Before another try the progress text replaces the failure text. After the last try there
        // is no pause and no replacement, so "Offline" or "Eroare" with its detail stays visible.
        if (i < tries) {
            lblTermModel->setText("Se conecteaza la terminal...");
            FShell.ProcessMessages();
            FShell.Sleep(TimeoutMs("desktop.ping.pause", 1500));
        }
    }
    // The progress text is still there only if the last reply was a 200 without a terminal record.
    // The literal must stay identical to the one set in the loop, because it is what this test
    // recognises.
    if (lblTermSerial->text().isEmpty() && lblTermModel->text() == "Se conecteaza la terminal...")
        lblTermModel->setText("(terminal indisponibil)");
    if (timerWasOn) tmrSvcPoll->start();
}

void TfrmConfig::btnRefreshTermClick() {
    LoadTerminalInfo();
}

// Requests /status and reports one of three outcomes: no reply, a 200, or another HTTP status.
// Each message offers to open the browser.
void TfrmConfig::btnTestServerClick() {
    const std::string base = ServiceBaseUrl();
    const std::string url = base + "/status";
    const std::string port = edtPort->text().toStdString();
    THttpResult r;
    {
        TBusyCursor busy(FShell);
        FShell.ProcessMessages();
        THttpClient client;
        THttpClientRequest rq;
        rq.Url = url;
        rq.ConnectWait = {"desktop.status.connect", 3000};
        rq.AnswerWait = {"desktop.status.answer", 5000};
        rq.Tls.OnlyTls12 = true;
        r = client.Perform(rq);
    }
    if (!r.Success) {
        const std::string text = "WebServer-ul NU raspunde.\r\n\r\nURL testat: " + url +
                                 "\r\n\r\nCauze posibile:\r\n"
                                 "  - Serviciul Kestrova nu este pornit\r\n"
                                 "  - Portul " +
                                 port +
                                 " este blocat de firewall\r\n"
                                 "  - Portul configurat este gresit\r\n\r\n"
                                 "Detaliu eroare: " +
                                 TransferFailureText(r) +
                                 "\r\n\r\nDoriti sa deschideti browserul pe " + url +
                                 " pentru diagnostic?";
        if (FShell.Message(this, TMsgKind::Error, text, TMsgButtons::YesNo) == TMsgAnswer::Yes)
            FShell.OpenExternal(base);
        return;
    }
    if (r.Status == 200) {
        // A body that is not JSON or names no provider gives an empty text, shown as
        // "(necunoscut)"; the test still counts as passed, since the 200 decides.
        std::string provider = Member(ParseObject(r.Body), "provider");
        const std::string text =
            "WebServer-ul functioneaza corect!\r\n\r\nURL:      " + base +
            "\r\nStatus:   ACTIV\r\nProvider: " + (provider.empty() ? "(necunoscut)" : provider) +
            "\r\n\r\nEndpoint-uri disponibile:\r\n  GET  " + url + "\r\n  GET  " + base +
            "/ping\r\n  POST " + base + "/purchase\r\n  POST " + base + "/coid\r\n  POST " + base +
            "/eod\r\n\r\nDeschideti /ping in browser pentru detalii terminal?";
        if (FShell.Message(this, TMsgKind::Information, text, TMsgButtons::YesNo) ==
            TMsgAnswer::Yes)
            FShell.OpenExternal(base + "/ping");
        return;
    }
    const std::string text =
        "WebServer-ul nu a returnat un raspuns valid.\r\n\r\nURL testat: " + url +
        "\r\nCod HTTP: " + std::to_string(r.Status) +
        "\r\n\r\nVerificati ca serviciul Kestrova este pornit.\r\n\r\n"
        "Deschideti browserul pentru diagnostic?";
    if (FShell.Message(this, TMsgKind::Warning, text, TMsgButtons::YesNo) == TMsgAnswer::Yes)
        FShell.OpenExternal(base);
}

namespace {

// One POST of the 1 LEU test; false when no reply came at all (the body of
// an error status counts as the reply).
bool PostCardRequest(const std::string& url, const std::string& body, const std::string& certFile,
                     nlohmann::json& reply, std::string& error) {
    THttpClient client;
    THttpClientRequest rq;
    rq.Method = "POST";
    rq.Url = url;
    rq.Body = body;
    rq.Headers = {{"Content-Type", "application/json"}};
    rq.ConnectWait = {"desktop.purchase.connect", 5000};
    // 150 s, far longer than for /ping or /status, because a person has to present a card before
    // the payment can be answered.
    rq.AnswerWait = {"desktop.purchase.answer", 150000};
    rq.Tls.OnlyTls12 = true;
    rq.Tls.AcceptCertFile = certFile;
    const THttpResult r = client.Perform(rq);
    if (!r.Success) {
        error = TransferFailureText(r);
        return false;
    }
    reply = ParseObject(r.Body);
    return true;
}

}  // namespace

// Makes a real payment of 1.00 RON and then offers to void it. The service must be running and the
// user must agree before anything is sent, and the void is sent only after an approved payment and
// a second question.
void TfrmConfig::btnTest1LeuClick() {
    if (QueryServiceState() != kSvcRunning) {
        FShell.Message(this, TMsgKind::Warning,
                       "Serviciul Kestrova nu este activ!\r\n\r\nPorniti serviciul inainte de a "
                       "face un test.");
        return;
    }
    if (FShell.Message(this, TMsgKind::Question,
                       "Se va efectua o tranzactie REALA de 1.00 RON pe terminal.\r\n\r\n"
                       "Asigurati-va ca terminalul bancar este pornit si conectat.\r\n"
                       "Puneti un card pe terminal cand vi se solicita.\r\n\r\nContinuati?",
                       TMsgButtons::YesNo) != TMsgAnswer::Yes)
        return;
    // Taken once, so the payment and its void go to the same address even if the port field
    // changes in between.
    const std::string base = ServiceBaseUrl();
    auto busy = [this](const char* caption) {
        // The button is disabled before messages are processed, so a second click cannot start
        // another payment while this one runs.
        btnTest1Leu->setEnabled(false);
        btnTest1Leu->setText(caption);
        FShell.ProcessMessages();
    };
    auto idle = [this] {
        btnTest1Leu->setEnabled(true);
        btnTest1Leu->setText("Test 1 LEU");
    };
    busy("Se proceseaza...");
    nlohmann::json reply;
    std::string error;
    const bool replied =
        PostCardRequest(base + "/purchase", R"({"amount":100,"reference":"TEST-1LEU"})",
                        FSettings.CertFile, reply, error);
    idle();
    if (!replied) {
        FShell.Message(this, TMsgKind::Error,
                       "Eroare conexiune la WebServer:\r\n" + error +
                           "\r\n\r\nVerificati ca serviciul Kestrova ruleaza pe portul " +
                           edtPort->text().toStdString() + ".");
        return;
    }
    const auto s = reply.find("success");
    // Only a JSON true counts as approval. A missing member, the text "true" or an empty reply is
    // treated as refused.
    const bool approved = s != reply.end() && s->is_boolean() && s->get<bool>();
    const std::string rrn = Member(reply, "rrn");
    const std::string authID = Member(reply, "authID");
    if (!approved) {
        const std::string message = Member(reply, "errorMessage");
        FShell.Message(this, TMsgKind::Warning,
                       "TRANZACTIE REFUZATA / EROARE\r\n\r\n" +
                           (message.empty() ? "" : "Motiv: " + message + "\r\n") +
                           (rrn.empty() ? "" : "RRN: " + rrn));
        return;
    }
    if (FShell.Message(this, TMsgKind::Question,
                       "TRANZACTIE APROBATA!\r\n\r\nSuma:       1.00 RON\r\nRRN:        " + rrn +
                           "\r\nAutorizare: " + authID +
                           "\r\nCard:       " + Member(reply, "maskedPAN") +
                           "\r\nTip card:   " + Member(reply, "cardScheme") +
                           "\r\n\r\nDoriti sa ANULATI (stornati) aceasta tranzactie de test?",
                       TMsgButtons::YesNo) != TMsgAnswer::Yes) {
        // Declining the void sends nothing more: the payment stands, and the user is told so.
        FShell.Message(this, TMsgKind::Information,
                       "Tranzactia de 1.00 RON ramane in batch.\r\nVa fi decontata la EOD.");
        return;
    }
    busy("Stornare...");
    // ordered_json keeps the members in the order they are added, where the plain json type would
    // sort them by name. The rrn and authID of the payment just approved identify what is to be
    // voided.
    nlohmann::ordered_json body;
    body["rrn"] = rrn;
    body["authID"] = authID;
    body["amount"] = 100;
    body["reference"] = "VOID-TEST";
    nlohmann::json voidReply;
    // Stays false both when no reply comes and when the reply does not say true, so both end in
    // the same warning, which shows the RRN of the payment.
    bool voided = false;
    if (PostCardRequest(base + "/coid", body.dump(), FSettings.CertFile, voidReply, error)) {
        const auto v = voidReply.find("success");
        voided = v != voidReply.end() && v->is_boolean() && v->get<bool>();
    }
    idle();
    if (voided)
        FShell.Message(this, TMsgKind::Information,
                       "Tranzactia a fost STORNATA cu succes.\r\nSuma de 1.00 RON va fi "
                       "returnata.");
    else
        FShell.Message(
            this, TMsgKind::Warning,
            "Stornarea a esuat.\r\nTranzactia de 1.00 RON ramane in batch.\r\nRRN: " + rrn);
}

}  // namespace kv
