/*
 * Builds a dialog of five pages and turns a button press into at most one short device session. A
 * read handler calls the device inside UseDevice and copies the results into the fields after the
 * connection is closed; a write handler asks for confirmation before it connects. UseDevice
 * returning false means there was no connection, while a false read flag or an unsuccessful result
 * comes from a device that was reached, and the two are reported apart. Switching pages runs the
 * same read handlers as the buttons. The read-only and hidden flags left by a read decide what the
 * header and payment writes send later.
 */
#include "desktop/FiscalConfigForm.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <charconv>
#include <cstdio>

#include "desktop/DesktopShell.h"
#include "desktop/FormHelpers.h"
#include "platform/Clock.h"

namespace kv {
namespace {

// Shown when UseDevice returns false, which means the operation itself was never called. The date
// and time read has its own wording.
const char* const kConnectFailed = "Eroare: nu s-a putut conecta la device.";

// The parent widget owns the button, so the caller needs the pointer only to place and connect it.
// The object name is what findChild looks up.
QPushButton* Button(QWidget* parent, const char* name, const char* text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}

// Wraps because device error texts of any length end up here and the window has a fixed width.
QLabel* ResultLabel(QWidget* parent, const char* name) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setWordWrap(true);
    return l;
}

// A rate as the device takes it: a point as decimal separator, 0 when unreadable.
double RateOf(const QLineEdit* edit) {
    const std::string text = Trim(edit->text().toStdString());
    double v = 0;
    // from_chars ignores the locale and stops at the first character it cannot use, so the stop
    // must also be the end of the text. "19.5" gives 19.5; "19,5" stops at the comma and gives 0,
    // as do "19%" and an empty field.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return ec == std::errc() && end == text.data() + text.size() ? v : 0.0;
}

QString RateText(double v) {
    char buf[64];
    // snprintf cuts at the buffer's size and still terminates the text, so a huge value cannot
    // write past it.
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// A read-only field on the button-face colour, or a writable one on the
// window colour.
void SetWritable(QLineEdit* edit, bool writable) {
    // The flag also steers the writes: btnSetPaymentsClick skips read-only fields and
    // btnSetHeaderClick looks at it before sending the registration.
    edit->setReadOnly(!writable);
    QPalette p = edit->palette();
    // Only the Base role is replaced. The Button role stays as it was, so a field can be switched
    // back and forth any number of times.
    p.setColor(QPalette::Base, writable ? QColor(Qt::white) : p.color(QPalette::Button));
    edit->setPalette(p);
    edit->setProperty("kvWritable", writable);
}

}  // namespace

std::vector<std::string> MemoLines(const QPlainTextEdit* memo) {
    const QString text = memo->toPlainText();
    std::vector<std::string> lines;
    if (text.isEmpty()) return lines;
    // The text "a", a blank line, "b" and a final line break splits into four parts, the last one
    // empty and dropped below, which leaves three lines. A memo with just one line break gives one
    // empty line, so callers do not see it as empty.
    QStringList parts = text.split('\n');
    // A final line break ends the last line; it does not start another.
    if (parts.size() > 1 && parts.back().isEmpty()) parts.removeLast();
    for (const QString& l : parts) lines.push_back(l.toStdString());
    return lines;
}

TfrmFiscalConfig::TfrmFiscalConfig(QWidget* owner, TDesktopShell& shell, TFiscalVendor vendor,
                                   const TFiscalConnectionParams& params, TFiscalLogEvent onLog)
    : TFiscalDeviceForm(owner, shell, vendor, params, std::move(onLog), "Configurare AMEF",
                        "Configurare AMEF", 500, 480) {
    setObjectName("frmFiscalConfig");
    pgConfig = new QTabWidget(this);
    pgConfig->setObjectName("pgConfig");
    // The five captions fit the window's width without scrolling.
    pgConfig->setStyleSheet("QTabBar::tab { padding: 4px 1px; }");
    // The order of these calls gives the indexes that TabChanged switches on, from 0 for date and
    // time to 4 for payments. A page inserted between them needs the cases there renumbered.
    pgConfig->addTab(BuildDateTimeTab(), "  Data si Ora  ");
    pgConfig->addTab(BuildVatTab(), "  Cote TVA  ");
    pgConfig->addTab(BuildHeaderTab(), "  Antet  ");
    pgConfig->addTab(BuildFooterTab(), "  Footer  ");
    pgConfig->addTab(BuildPaymentTab(), "  Moduri de plata  ");
    Body()->addWidget(pgConfig, 1);
    // Connected after the pages are added, because adding the first one already changes the
    // current index and that is no switch by the user. Guarded shows an exception from the read as
    // an error box.
    connect(pgConfig, &QTabWidget::currentChanged, this,
            [this](int index) { Guarded([&] { TabChanged(index); }); });
}

void TfrmFiscalConfig::ShowConfig(QWidget* owner, TDesktopShell& shell, TFiscalVendor vendor,
                                  const TFiscalConnectionParams& params, TFiscalLogEvent onLog) {
    // The form can live on the stack because the modal call returns only once the dialog is
    // closed. The result code is dropped: the pages write straight to the device, so closing has
    // nothing left to save.
    TfrmFiscalConfig form(owner, shell, vendor, params, std::move(onLog));
    shell.ShowModal(form);
}

QWidget* TfrmFiscalConfig::BuildDateTimeTab() {
    auto* tab = new QWidget(this);
    auto* grid = new QGridLayout(tab);
    grid->addWidget(new QLabel("Data/ora curenta:", tab), 0, 0);
    lblCurrentDateTime = new QLabel(tab);
    lblCurrentDateTime->setObjectName("lblCurrentDateTime");
    grid->addWidget(lblCurrentDateTime, 0, 1);
    QPushButton* read = Button(tab, "btnReadDateTime", "Citeste de pe device");
    grid->addWidget(read, 1, 0, 1, 2, Qt::AlignLeft);
    // The pickers start from the program's clock, not the device's. This page is not read when it
    // opens, and its read button fills only the label above, so the pickers keep what the user
    // chose.
    const QDateTime now = ToQDateTime(TClock::Now());
    grid->addWidget(new QLabel("Data/ora noua:", tab), 2, 0);
    auto* pickers = new QHBoxLayout();
    dtpNewDate = new QDateEdit(now.date(), tab);
    dtpNewDate->setObjectName("dtpNewDate");
    dtpNewDate->setCalendarPopup(true);
    dtpNewTime = new QTimeEdit(now.time(), tab);
    dtpNewTime->setObjectName("dtpNewTime");
    dtpNewTime->setDisplayFormat("HH:mm:ss");
    pickers->addWidget(dtpNewDate);
    pickers->addWidget(dtpNewTime);
    pickers->addStretch(1);
    grid->addLayout(pickers, 2, 1);
    QPushButton* set = Button(tab, "btnSetDateTime", "Seteaza pe device");
    grid->addWidget(set, 3, 0, 1, 2, Qt::AlignLeft);
    lblDateTimeResult = ResultLabel(tab, "lblDateTimeResult");
    grid->addWidget(lblDateTimeResult, 4, 0, 1, 2);
    grid->setRowStretch(5, 1);
    grid->setColumnStretch(1, 1);
    OnClick(read, [this] { btnReadDateTimeClick(); });
    OnClick(set, [this] { btnSetDateTimeClick(); });
    return tab;
}

QWidget* TfrmFiscalConfig::BuildVatTab() {
    auto* tab = new QWidget(this);
    auto* grid = new QGridLayout(tab);
    const char* letters = "ABCDE";
    // Row, array index and letter run together: 0 is A and 4 is E. The read and write handlers map
    // edtVat to RateA through RateE in the same order.
    for (int i = 0; i < 5; ++i) {
        grid->addWidget(new QLabel(QString("Cota %1 (%):").arg(letters[i]), tab), i, 0);
        edtVat[static_cast<size_t>(i)] = new QLineEdit(tab);
        edtVat[static_cast<size_t>(i)]->setObjectName(QString("edtVat%1").arg(letters[i]));
        grid->addWidget(edtVat[static_cast<size_t>(i)], i, 1);
    }
    // The E rate is fixed on Tremol printers.
    edtVat[4]->setEnabled(FVendor != fvTremol);
    auto* hint = new QLabel(
        "Numarul de modificari este de regula limitat de hardware. La Tremol cota E este fixa "
        "(needitabila). La OPit, campurile cui/serie fiscala nu sunt disponibile aici.",
        tab);
    hint->setWordWrap(true);
    grid->addWidget(hint, 5, 0, 1, 3);
    auto* buttons = new QHBoxLayout();
    QPushButton* read = Button(tab, "btnReadVat", "Citeste");
    QPushButton* set = Button(tab, "btnSetVat", "Seteaza");
    buttons->addWidget(read);
    buttons->addWidget(set);
    buttons->addStretch(1);
    grid->addLayout(buttons, 6, 0, 1, 3);
    lblVatResult = ResultLabel(tab, "lblVatResult");
    grid->addWidget(lblVatResult, 7, 0, 1, 3);
    // Kept apart from the result label because only a write reports how many changes remain; a
    // later read leaves this text standing.
    lblVatRemaining = ResultLabel(tab, "lblVatRemaining");
    grid->addWidget(lblVatRemaining, 8, 0, 1, 3);
    grid->setRowStretch(9, 1);
    grid->setColumnStretch(2, 1);
    OnClick(read, [this] { btnReadVatClick(); });
    OnClick(set, [this] { btnSetVatClick(); });
    return tab;
}

QWidget* TfrmFiscalConfig::BuildHeaderTab() {
    auto* tab = new QWidget(this);
    auto* grid = new QGridLayout(tab);
    grid->addWidget(
        new QLabel("O linie de text pe rand (max 8-10 linii, in functie de producator):", tab), 0,
        0, 1, 3);
    memHeader = new QPlainTextEdit(tab);
    memHeader->setObjectName("memHeader");
    grid->addWidget(memHeader, 1, 0, 1, 3);
    auto* buttons = new QHBoxLayout();
    QPushButton* read = Button(tab, "btnReadHeader", "Citeste antet");
    QPushButton* set = Button(tab, "btnSetHeader", "Seteaza antet");
    buttons->addWidget(read);
    buttons->addWidget(set);
    buttons->addStretch(1);
    grid->addLayout(buttons, 2, 0, 1, 3);
    // Filled only for Tremol, by btnReadHeaderClick; for the other vendors it stays blank.
    lblFiscalized = new QLabel(tab);
    lblFiscalized->setObjectName("lblFiscalized");
    QFont bold = lblFiscalized->font();
    bold.setBold(true);
    lblFiscalized->setFont(bold);
    grid->addWidget(lblFiscalized, 3, 0, 1, 3);
    lblCUI = new QLabel("CUI:", tab);
    edtCUI = new QLineEdit(tab);
    edtCUI->setObjectName("edtCUI");
    edtCUI->setMaxLength(15);
    lblFMNum = new QLabel("Nr. fiscalizare (serie FM):", tab);
    edtFMNum = new QLineEdit(tab);
    edtFMNum->setObjectName("edtFMNum");
    edtFMNum->setMaxLength(10);
    lblVatPayer = new QLabel("Platitor TVA:", tab);
    cmbVatPayer = new QComboBox(tab);
    cmbVatPayer->setObjectName("cmbVatPayer");
    // The order and the texts both matter: the read handler selects index 0 for a VAT payer and 1
    // otherwise, and the write handler compares the chosen text with "Da".
    cmbVatPayer->addItems({"Da", "Nu"});
    grid->addWidget(lblCUI, 4, 0);
    grid->addWidget(edtCUI, 4, 1);
    grid->addWidget(lblFMNum, 5, 0);
    grid->addWidget(edtFMNum, 5, 1);
    grid->addWidget(lblVatPayer, 6, 0);
    grid->addWidget(cmbVatPayer, 6, 1);
    grid->setColumnStretch(2, 1);
    OnClick(read, [this] { btnReadHeaderClick(); });
    OnClick(set, [this] { btnSetHeaderClick(); });
    return tab;
}

QWidget* TfrmFiscalConfig::BuildFooterTab() {
    auto* tab = new QWidget(this);
    auto* grid = new QGridLayout(tab);
    grid->addWidget(
        new QLabel("O linie de text pe rand (max 3-10 linii, in functie de producator):", tab), 0,
        0, 1, 3);
    memFooter = new QPlainTextEdit(tab);
    memFooter->setObjectName("memFooter");
    grid->addWidget(memFooter, 1, 0, 1, 3);
    auto* buttons = new QHBoxLayout();
    QPushButton* read = Button(tab, "btnReadFooter", "Citeste footer");
    QPushButton* set = Button(tab, "btnSetFooter", "Seteaza footer");
    buttons->addWidget(read);
    buttons->addWidget(set);
    buttons->addStretch(1);
    grid->addLayout(buttons, 2, 0, 1, 3);
    // The footer page keeps its last outcome in this label, whereas the header page reports
    // through message boxes alone.
    lblFooterResult = ResultLabel(tab, "lblFooterResult");
    grid->addWidget(lblFooterResult, 3, 0, 1, 3);
    OnClick(read, [this] { btnReadFooterClick(); });
    OnClick(set, [this] { btnSetFooterClick(); });
    return tab;
}

QWidget* TfrmFiscalConfig::BuildPaymentTab() {
    auto* tab = new QWidget(this);
    auto* grid = new QGridLayout(tab);
    grid->setVerticalSpacing(2);
    auto* hint = new QLabel(
        "Un rand pe slot de plata - ID-ul real de pe device (eticheta) + denumirea (editbox). "
        "Campurile needitabile (fond gri) sunt doar afisate. Apasati Citeste intai. La Tremol: "
        "0=Numerar (needitabil), 1-8 editabile, 9=valuta exclus complet. Datecs: 1 slot. OPit: "
        "deloc.",
        tab);
    hint->setWordWrap(true);
    grid->addWidget(hint, 0, 0, 1, 3);
    // The hint takes grid row 0, so slot 0 sits in row 1 and slot 9 in row 10; the buttons and the
    // result follow in rows 11 and 12.
    for (int id = 0; id < 10; ++id) {
        grid->addWidget(new QLabel(QString("ID %1:").arg(id), tab), id + 1, 0);
        // A reference into the array, so the assignment below also stores the field for
        // PaymentEdit.
        QLineEdit*& e = edtPay[static_cast<size_t>(id)];
        e = new QLineEdit(tab);
        e->setObjectName(QString("edtPay%1").arg(id));
        // Locked until a read says which slots are editable. A write before that finds no writable
        // field and sends nothing.
        SetWritable(e, false);
        grid->addWidget(e, id + 1, 1);
    }
    auto* buttons = new QHBoxLayout();
    QPushButton* read = Button(tab, "btnReadPayments", "Citeste");
    QPushButton* set = Button(tab, "btnSetPayments", "Seteaza");
    buttons->addWidget(read);
    buttons->addWidget(set);
    buttons->addStretch(1);
    grid->addLayout(buttons, 11, 0, 1, 3);
    lblPayResult = ResultLabel(tab, "lblPayResult");
    grid->addWidget(lblPayResult, 12, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    OnClick(read, [this] { btnReadPaymentsClick(); });
    OnClick(set, [this] { btnSetPaymentsClick(); });
    return tab;
}

QLineEdit* TfrmFiscalConfig::PaymentEdit(int id) const {
    // Slot ids also arrive from the device, so an id outside 0 to 9 gives null instead of an index
    // past the array. btnReadPaymentsClick depends on this to skip such slots.
    return id >= 0 && id < 10 ? edtPay[static_cast<size_t>(id)] : nullptr;
}

// Coming back to a page reads it again, so edits that were not sent are replaced once the read
// succeeds. The payment names are cleared even when it fails. Index 0 falls to the default and
// leaves the device alone.
void TfrmFiscalConfig::TabChanged(int index) {
    switch (index) {
        case 1:
            btnReadVatClick();
            break;
        case 2:
            btnReadHeaderClick();
            break;
        case 3:
            btnReadFooterClick();
            break;
        case 4:
            btnReadPaymentsClick();
            break;
        default:
            break;
    }
}

void TfrmFiscalConfig::btnReadDateTimeClick() {
    bool read = false;
    std::string text;
    // No connection and an unreadable clock are told apart: the first also raises a message box,
    // the second shows only in the label.
    if (!UseDevice([&](IFiscalDevice& d) { read = d.ReadDateTime(text); })) {
        lblCurrentDateTime->setText("(neconectat)");
        FShell.Message(this, TMsgKind::Error, "Nu s-a putut conecta la device.");
        return;
    }
    lblCurrentDateTime->setText(read ? Q(text) : QString("(nu s-a putut citi)"));
}

void TfrmFiscalConfig::btnSetDateTimeClick() {
    // Taken once, before the question, so the value the user confirms is the one sent, however
    // long the box stays open.
    const QDateTime value(dtpNewDate->date(), dtpNewTime->time());
    const std::string shown = QLocale().toString(value, QLocale::ShortFormat).toStdString();
    if (FShell.Message(this, TMsgKind::Question, "Setati data/ora device-ului la " + shown + "?",
                       TMsgButtons::YesNo) != TMsgAnswer::Yes)
        return;
    TFiscalReceiptResult r;
    // The pickers hold local time; ToTimePoint turns it into an absolute point in time for the
    // device call.
    if (!UseDevice([&](IFiscalDevice& d) { r = d.SetDateTime(ToTimePoint(value)); })) {
        lblDateTimeResult->setText(kConnectFailed);
        FShell.Message(this, TMsgKind::Error, kConnectFailed);
        return;
    }
    const std::string text = r.Success ? "Data/ora setata cu succes." : "Eroare: " + r.ErrorMsg;
    // The label is set before the modal box opens, so it already shows the outcome behind the box
    // and keeps it after the box is closed.
    lblDateTimeResult->setText(Q(text));
    FShell.Message(this, r.Success ? TMsgKind::Information : TMsgKind::Error, text);
}

void TfrmFiscalConfig::btnReadVatClick() {
    bool read = false;
    TFiscalVATRates rates;
    if (!UseDevice([&](IFiscalDevice& d) { read = d.ReadVATRates(rates); })) {
        lblVatResult->setText(kConnectFailed);
        FShell.Message(this, TMsgKind::Error, kConnectFailed);
        return;
    }
    // A failed read leaves the five fields untouched, so they are never filled from rates the
    // device did not report.
    if (!read) {
        lblVatResult->setText("Eroare la citirea cotelor TVA.");
        FShell.Message(this, TMsgKind::Warning, "Eroare la citirea cotelor TVA.");
        return;
    }
    // The same A to E order as edtVat, so one loop can fill the fields.
    const double values[5] = {rates.RateA, rates.RateB, rates.RateC, rates.RateD, rates.RateE};
    for (size_t i = 0; i < 5; ++i) edtVat[i]->setText(RateText(values[i]));
    lblVatResult->setText("Cote citite cu succes.");
}

void TfrmFiscalConfig::btnSetVatClick() {
    TFiscalVATRates rates;
    // One call carries all five rates, changed or not. They are collected before the question, and
    // switching to the page has already tried to fill the fields from the device.
    rates.RateA = RateOf(edtVat[0]);
    rates.RateB = RateOf(edtVat[1]);
    rates.RateC = RateOf(edtVat[2]);
    rates.RateD = RateOf(edtVat[3]);
    rates.RateE = RateOf(edtVat[4]);  // on Tremol the disabled field, as read
    if (FShell.Message(this, TMsgKind::Warning,
                       "ATENTIE: numarul de modificari ale cotelor TVA este limitat de hardware la "
                       "majoritatea producatorilor (nu se poate reveni la loc). Continuati?",
                       TMsgButtons::YesNo) != TMsgAnswer::Yes)
        return;
    TFiscalReceiptResult r;
    if (!UseDevice([&](IFiscalDevice& d) { r = d.SetVATRates(rates); })) {
        lblVatResult->setText(kConnectFailed);
        FShell.Message(this, TMsgKind::Error, kConnectFailed);
        return;
    }
    const std::string text = r.Success ? "Cote TVA setate." : "Eroare: " + r.ErrorMsg;
    lblVatResult->setText(Q(text));
    // A negative count means the device gives none, and the vendor is named instead; a count of 12
    // is shown as it is. This is updated after a refused write too, since the result carries the
    // count either way.
    lblVatRemaining->setText(
        r.RemainingChanges < 0 ? Q("Modificari ramase: nedisponibil la " + VendorText())
                               : Q("Modificari TVA ramase: " + std::to_string(r.RemainingChanges)));
    FShell.Message(this, r.Success ? TMsgKind::Information : TMsgKind::Error, text);
}

void TfrmFiscalConfig::ShowRegistrationRows(bool visible) {
    // The list type is spelled out because labels, edits and the combo box are different pointer
    // types, from which no common element type could be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{lblCUI, edtCUI, lblFMNum, edtFMNum,
                                                      lblVatPayer, cmbVatPayer})
        w->setVisible(visible);
}

void TfrmFiscalConfig::btnReadHeaderClick() {
    bool headerRead = false, statusRead = false, registered = false;
    std::vector<std::string> lines;
    int remaining = -1;
    TFiscalStatus status;
    std::string cui, fm;
    bool vatPayer = false;
    // Three reads share one connection. Each has its own flag, so a device that lacks one of them
    // can still deliver the others.
    if (!UseDevice([&](IFiscalDevice& d) {
            headerRead = d.ReadHeaderLines(lines, remaining);
            statusRead = d.ReadStatus(status);
            registered = d.ReadFiscalRegistration(cui, fm, vatPayer);
        })) {
        FShell.Message(this, TMsgKind::Error, kConnectFailed);
        return;
    }
    // An unsupported header read leaves the memo as it is and only warns. The handler goes on,
    // because the status and the registration may have been read all the same.
    if (headerRead) {
        QStringList text;
        for (const auto& l : lines) text << Q(l);
        memHeader->setPlainText(text.join('\n'));
    } else {
        FShell.Message(this, TMsgKind::Warning,
                       "Citirea antetului nu este suportata la " + VendorText() + ".");
    }
    // The status counts only when its read succeeded; otherwise the label says NU.
    const bool fiscalised = statusRead && status.Fiscalized;
    if (FVendor == fvTremol) {
        // QLabel recognises the markup by itself and draws DA in red.
        lblFiscalized->setText(fiscalised ? "AMEF fiscalizat: <span style=\"color:red\">DA</span>"
                                          : "AMEF fiscalizat: NU");
    } else {
        lblFiscalized->clear();
    }
    // Without a registration the rows disappear but keep their old contents. The hidden flag set
    // here is what stops btnSetHeaderClick from sending them.
    ShowRegistrationRows(registered);
    if (!registered) return;
    edtCUI->setText(Q(cui));
    edtFMNum->setText(Q(fm));
    cmbVatPayer->setCurrentIndex(vatPayer ? 0 : 1);
    // Other vendors' registration is for viewing only. The read-only flag this puts on edtCUI is
    // the other half of the test in btnSetHeaderClick.
    const bool editable = FVendor == fvTremol;
    SetWritable(edtCUI, editable);
    SetWritable(edtFMNum, editable);
    cmbVatPayer->setEnabled(editable);
}

void TfrmFiscalConfig::btnSetHeaderClick() {
    // Only a completely empty memo is turned away; blank lines count as lines and are sent.
    const std::vector<std::string> lines = MemoLines(memHeader);
    if (lines.empty()) {
        FShell.Message(this, TMsgKind::Warning, "Introduceti cel putin o linie de antet.");
        return;
    }
    if (FShell.Message(this, TMsgKind::Question,
                       "Setati antetul bonului fiscal cu textul introdus?",
                       TMsgButtons::YesNo) != TMsgAnswer::Yes)
        return;
    // After a registration read on a Tremol printer the registration is
    // confirmed again with the header.
    const bool reconfirm = !edtCUI->isHidden() && !edtCUI->isReadOnly();
    TFiscalReceiptResult header, registration;
    // The header goes first, and the registration follows in the same session only if the header
    // was accepted. The test above uses isHidden because it tells whether the field itself was
    // hidden, whichever page is in front.
    if (!UseDevice([&](IFiscalDevice& d) {
            header = d.SetHeaderLines(lines);
            if (header.Success && reconfirm)
                registration = d.SetFiscalRegistration(Trim(edtCUI->text().toStdString()),
                                                       Trim(edtFMNum->text().toStdString()),
                                                       cmbVatPayer->currentText() == "Da");
        })) {
        FShell.Message(this, TMsgKind::Error, kConnectFailed);
        return;
    }
    // The order of these checks matters: registration was filled only if the header succeeded and
    // a reconfirmation was due, so both are settled before its result is looked at. A failed
    // reconfirmation is a warning, since the header is already on the device.
    if (!header.Success) {
        FShell.Message(this, TMsgKind::Error, "Eroare: " + header.ErrorMsg);
    } else if (!reconfirm) {
        FShell.Message(this, TMsgKind::Information, "Antet setat cu succes.");
    } else if (registration.Success) {
        FShell.Message(this, TMsgKind::Information,
                       "Antet setat cu succes. Fiscalizare reconfirmata (CUI/Nr./Platitor TVA).");
    } else {
        FShell.Message(
            this, TMsgKind::Warning,
            "Antet setat, dar reconfirmarea fiscalizarii a esuat: " + registration.ErrorMsg);
    }
}

void TfrmFiscalConfig::btnReadFooterClick() {
    bool read = false;
    std::vector<std::string> lines;
    if (!UseDevice([&](IFiscalDevice& d) { read = d.ReadFooterLines(lines); })) {
        lblFooterResult->setText(kConnectFailed);
        FShell.Message(this, TMsgKind::Error, kConnectFailed);
        return;
    }
    // The device was reached but gave no footer; the memo keeps its text, so anything typed there
    // is not lost.
    if (!read) {
        const std::string text = "Citirea footer-ului nu este suportata la " + VendorText() + ".";
        lblFooterResult->setText(Q(text));
        FShell.Message(this, TMsgKind::Warning, text);
        return;
    }
    // Joined with line breaks, the form MemoLines splits again on writing; blank lines inside the
    // text survive the round trip.
    QStringList text;
    for (const auto& l : lines) text << Q(l);
    memFooter->setPlainText(text.join('\n'));
    lblFooterResult->setText("Footer citit cu succes.");
}

void TfrmFiscalConfig::btnSetFooterClick() {
    const std::vector<std::string> lines = MemoLines(memFooter);
    if (lines.empty()) {
        FShell.Message(this, TMsgKind::Warning, "Introduceti cel putin o linie de footer.");
        return;
    }
    if (FShell.Message(this, TMsgKind::Question,
                       "Setati footer-ul bonului fiscal cu textul introdus?",
                       TMsgButtons::YesNo) != TMsgAnswer::Yes)
        return;
    TFiscalReceiptResult r;
    // The lines were copied out of the memo before the question, so the call sends exactly what
    // was checked above.
    if (!UseDevice([&](IFiscalDevice& d) { r = d.SetFooterLines(lines); })) {
        lblFooterResult->setText(kConnectFailed);
        FShell.Message(this, TMsgKind::Error, kConnectFailed);
        return;
    }
    const std::string text = r.Success ? "Footer setat cu succes." : "Eroare: " + r.ErrorMsg;
    lblFooterResult->setText(Q(text));
    FShell.Message(this, r.Success ? TMsgKind::Information : TMsgKind::Error, text);
}

void TfrmFiscalConfig::btnReadPaymentsClick() {
    // All ten fields are emptied and locked before connecting. If the read then fails, no name or
    // writable flag from an earlier read remains, and a write would send nothing.
    for (QLineEdit* e : edtPay) {
        e->clear();
        SetWritable(e, false);
    }
    bool read = false;
    std::vector<TFiscalPaymentSlot> paySlots;
    if (!UseDevice([&](IFiscalDevice& d) { read = d.ReadPaymentNames(paySlots); })) {
        lblPayResult->setText(kConnectFailed);
        FShell.Message(this, TMsgKind::Error, kConnectFailed);
        return;
    }
    if (!read) {
        const std::string text =
            "Editarea numelor de plata nu este suportata la " + VendorText() + ".";
        lblPayResult->setText(Q(text));
        FShell.Message(this, TMsgKind::Warning, text);
        return;
    }
    // The device may report fewer than ten slots, in any order. Slots it does not report stay
    // empty and locked, and if an id came twice the later name would stand.
    for (const auto& slot : paySlots) {
        QLineEdit* e = PaymentEdit(slot.ID);
        if (!e) continue;
        e->setText(Q(slot.Name));
        // Only unlocking is needed here, because the loop at the start has locked every field.
        if (slot.Editable) SetWritable(e, true);
    }
    // The count is the number of slots the device returned, including any skipped above for an id
    // outside 0 to 9.
    lblPayResult->setText(Q("Nume de plata citite cu succes (" + std::to_string(paySlots.size()) +
                            " sloturi disponibile la " + VendorText() + ")."));
}

void TfrmFiscalConfig::btnSetPaymentsClick() {
    if (FShell.Message(this, TMsgKind::Question,
                       "Setati numele metodelor de plata cu textul introdus?",
                       TMsgButtons::YesNo) != TMsgAnswer::Yes)
        return;
    int sent = 0;
    std::string failures;
    if (!UseDevice([&](IFiscalDevice& d) {
            // All names go over one connection, one call for each writable slot. With slots 1 to 8
            // editable, sent ends at 8, and slots 0 and 9 are passed over. PaymentEdit cannot
            // return null for these ids.
            for (int id = 0; id < 10; ++id) {
                QLineEdit* e = PaymentEdit(id);
                if (e->isReadOnly()) continue;
                ++sent;
                const TFiscalReceiptResult r = d.SetPaymentName(id, e->text().toStdString());
                // A refused slot does not stop the rest; its id and error are added as a line for
                // the message shown at the end. If only slot 3 fails, the other names are still
                // set.
                if (!r.Success) failures += "ID " + std::to_string(id) + ": " + r.ErrorMsg + "\r\n";
            }
        })) {
        lblPayResult->setText(kConnectFailed);
        FShell.Message(this, TMsgKind::Error, kConnectFailed);
        return;
    }
    // Tested first, because with nothing sent failures is empty as well and the last branch would
    // report success.
    if (sent == 0) {
        lblPayResult->setText("Niciun slot editabil - apasati intai Citeste.");
        FShell.Message(this, TMsgKind::Warning, "Niciun slot editabil - apasati intai Citeste.");
    } else if (!failures.empty()) {
        lblPayResult->setText("Unele sloturi au esuat.");
        FShell.Message(this, TMsgKind::Warning, failures);
    } else {
        lblPayResult->setText("Nume de plata setate cu succes.");
        FShell.Message(this, TMsgKind::Information, "Nume de plata setate cu succes.");
    }
}

}  // namespace kv
