/*
 * Lets the operator print X and Z reports and a period summary, and export fiscal files by dates
 * or by Z numbers. Each button handler first settles its own question, be it a confirmation, a
 * period, a pair of numbers or a target, and only then enters UseDevice, so a refusal or Cancel
 * never touches the printer. The driver's answer comes back in a TFiscalReceiptResult, whose
 * Success and ErrorMsg choose the wording. Outcomes of device calls go both to lblResult, which
 * stays readable in the window, and to a message box.
 */
#include "desktop/FiscalReportsForm.h"

#include <QDateTime>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "desktop/DesktopShell.h"
#include "desktop/FormHelpers.h"
#include "platform/Clock.h"

namespace kv {
namespace {

// Shown whenever UseDevice returns false, which means the operation was not run and its result
// holds nothing from the printer.
const char* const kConnectFailed = "Eroare: nu s-a putut conecta la device.";

}  // namespace

// The base constructor has to run first, because it supplies the layout that Body() returns. The
// handlers are connected last, when the fields they read already exist.
TfrmFiscalReports::TfrmFiscalReports(QWidget* owner, TDesktopShell& shell, TFiscalVendor vendor,
                                     const TFiscalConnectionParams& params, TFiscalLogEvent onLog)
    : TFiscalDeviceForm(owner, shell, vendor, params, std::move(onLog), "Rapoarte AMEF",
                        "Rapoarte AMEF", 480, 420) {
    setObjectName("frmFiscalReports");
    auto button = [&](const char* name, const char* text, QWidget* parent) {
        auto* b = new QPushButton(text, parent);
        b->setObjectName(name);
        return b;
    };
    auto* quick = new QGroupBox(" Rapoarte rapide ", this);
    auto* ql = new QHBoxLayout(quick);
    QPushButton* x = button("btnReportX", "Raport X", quick);
    QPushButton* z = button("btnReportZ", "Raport Z", quick);
    ql->addWidget(x);
    ql->addWidget(z);
    ql->addStretch(1);
    Body()->addWidget(quick);

    auto* period = new QGroupBox(" Raport pe interval de date ", this);
    auto* pl = new QGridLayout(period);
    // One reading of the clock serves both defaults, so they cannot fall on different days. Opened
    // at 14:35, the window proposes today 00:00 to today 14:35.
    const QDateTime now = ToQDateTime(TClock::Now());
    dtpFrom = new QDateTimeEdit(QDateTime(now.date(), QTime(0, 0)), period);
    dtpFrom->setObjectName("dtpFrom");
    dtpFrom->setCalendarPopup(true);
    dtpTo = new QDateTimeEdit(now, period);
    dtpTo->setObjectName("dtpTo");
    dtpTo->setCalendarPopup(true);
    pl->addWidget(new QLabel("De la:", period), 0, 0);
    pl->addWidget(dtpFrom, 0, 1);
    pl->addWidget(new QLabel("Pana la:", period), 1, 0);
    pl->addWidget(dtpTo, 1, 1);
    QPushButton* summary = button("btnSummary", "Raport Sumar vanzare pe perioada", period);
    QPushButton* exportXml = button("btnExportXml", "Extragere fisiere XML", period);
    // The last two arguments are one row and two columns, so the button runs under both the
    // captions and the date fields.
    pl->addWidget(summary, 2, 0, 1, 2);
    pl->addWidget(exportXml, 3, 0, 1, 2);
    lblResult = new QLabel(period);
    lblResult->setObjectName("lblResult");
    lblResult->setWordWrap(true);
    pl->addWidget(lblResult, 4, 0, 1, 2);
    pl->setColumnStretch(1, 1);
    Body()->addWidget(period);

    auto* byZ = new QGroupBox(" Extragere XML pe interval de Z (doar OPit) ", this);
    auto* zl = new QHBoxLayout(byZ);
    edtZStart = new QLineEdit("1", byZ);
    edtZStart->setObjectName("edtZStart");
    edtZStop = new QLineEdit("1", byZ);
    edtZStop->setObjectName("edtZStop");
    zl->addWidget(new QLabel("Z start:", byZ));
    zl->addWidget(edtZStart);
    zl->addWidget(new QLabel("Z stop:", byZ));
    zl->addWidget(edtZStop);
    QPushButton* exportZ = button("btnExportByZ", "Extragere XML (dupa Z)", byZ);
    zl->addWidget(exportZ);
    Body()->addWidget(byZ);
    Body()->addStretch(1);

    // The buttons are descendants of this window and are destroyed with it, so the captured
    // pointer is valid for every click. Going through OnClick also means that the handlers may
    // throw.
    OnClick(x, [this] { btnReportXClick(); });
    OnClick(z, [this] { btnReportZClick(); });
    OnClick(summary, [this] { btnSummaryClick(); });
    OnClick(exportXml, [this] { btnExportXmlClick(); });
    OnClick(exportZ, [this] { btnExportByZClick(); });
}

void TfrmFiscalReports::ShowReports(QWidget* owner, TDesktopShell& shell, TFiscalVendor vendor,
                                    const TFiscalConnectionParams& params, TFiscalLogEvent onLog) {
    // The window lives on the stack and is destroyed when this function returns, so nothing may
    // keep a pointer to it after ShowModal.
    TfrmFiscalReports form(owner, shell, vendor, params, std::move(onLog));
    shell.ShowModal(form);
}

// AskTarget tests the vendor itself and does not call this, so a change in which vendors use an
// archive has to be made in both.
std::string TfrmFiscalReports::ExportExtension() const {
    return FVendor == fvOPit ? "zip" : "xml";
}

void TfrmFiscalReports::Result(const std::string& text) {
    lblResult->setText(Q(text));
}

// There are two separate ways to fail: no connection, where r is never filled, and a printer that
// connected but refused the report, where r.ErrorMsg says why. The name goes into the texts only;
// kind alone decides what is printed.
void TfrmFiscalReports::RunReport(TFiscalReportType kind, const std::string& name) {
    TFiscalReceiptResult r;
    if (!UseDevice([&](IFiscalDevice& d) { r = d.PrintReport(kind); })) {
        Result(kConnectFailed);
        FShell.Message(this, TMsgKind::Error, kConnectFailed);
        return;
    }
    if (r.Success) {
        Result(name + " tiparit cu succes.");
        FShell.Message(this, TMsgKind::Information, name + " tiparit cu succes.");
    } else {
        Result("Eroare " + name + ": " + r.ErrorMsg);
        FShell.Message(this, TMsgKind::Error, "Eroare " + name + ": " + r.ErrorMsg);
    }
}

void TfrmFiscalReports::btnReportXClick() {
    RunReport(frX, "Raport X");
}

// Asks before connecting, because the Z report closes the fiscal day and resets the daily totals.
// Any answer other than Yes leaves without a word and without opening the device.
void TfrmFiscalReports::btnReportZClick() {
    if (FShell.Message(this, TMsgKind::Question,
                       "Raportul Z inchide ziua fiscala si reseteaza totalurile zilnice. "
                       "Continuati?",
                       TMsgButtons::YesNo) != TMsgAnswer::Yes)
        return;
    RunReport(frZ, "Raport Z");
}

// Compares date and time together, and equal ends are accepted: 10:00 to 10:00 passes, while 10:01
// to 10:00 on the same day is refused.
bool TfrmFiscalReports::PeriodValid() {
    if (dtpFrom->dateTime() > dtpTo->dateTime()) {
        FShell.Message(this, TMsgKind::Warning,
                       "Data de inceput trebuie sa fie inainte de data de sfarsit.");
        return false;
    }
    return true;
}

void TfrmFiscalReports::btnSummaryClick() {
    if (!PeriodValid()) return;
    TFiscalReceiptResult r;
    // Both ends are converted before the connection is made, so the device is held only for the
    // report itself.
    const TTimePoint from = ToTimePoint(dtpFrom->dateTime());
    const TTimePoint to = ToTimePoint(dtpTo->dateTime());
    if (!UseDevice([&](IFiscalDevice& d) { r = d.PrintPeriodicSummary(from, to); })) {
        Result(kConnectFailed);
        FShell.Message(this, TMsgKind::Error, kConnectFailed);
        return;
    }
    if (r.Success) {
        Result("Raport sumar tiparit cu succes.");
        FShell.Message(this, TMsgKind::Information, "Raport sumar tiparit cu succes.");
    } else {
        // Unlike RunReport, a refusal here is a warning and not an error; only a missing
        // connection is shown as an error.
        Result("Raport sumar: " + r.ErrorMsg);
        FShell.Message(this, TMsgKind::Warning, "Raport sumar: " + r.ErrorMsg);
    }
}

// The proposed name matters only to the file dialog for OPit; the folder dialog has no use for it.
// Callers can pass the same returned string on to the driver and need not know which kind of
// target it is.
std::string TfrmFiscalReports::AskTarget(const std::string& proposedZip) {
    if (FVendor == fvOPit)
        return FShell.SaveFileName(this, "Fisiere ZIP (*.zip)|*.zip|Toate fisierele (*.*)|*.*",
                                   "zip", proposedZip);
    return FShell.SelectFolder(this, "Selectati folderul pentru fisierele exportate (XML/P7B)");
}

namespace {

// The outcome of an export, as label text and box.
void ShowExport(TDesktopShell& shell, QWidget* parent, QLabel* label, const TFiscalReceiptResult& r,
                const std::string& target, const std::string& failurePrefix) {
    // On success ErrorMsg is not an error but an optional remark, added in parentheses. With
    // target "/tmp/a.zip" and the remark "3 files" the text is "Export reusit: /tmp/a.zip (3
    // files)"; a blank remark leaves the parentheses out.
    if (r.Success) {
        const std::string text =
            "Export reusit: " + target + (IsBlank(r.ErrorMsg) ? "" : " (" + r.ErrorMsg + ")");
        label->setText(Q(text));
        shell.Message(parent, TMsgKind::Information, text);
    } else {
        label->setText(Q(failurePrefix + r.ErrorMsg));
        shell.Message(parent, TMsgKind::Warning, failurePrefix + r.ErrorMsg);
    }
}

}  // namespace

void TfrmFiscalReports::btnExportXmlClick() {
    if (!PeriodValid()) return;
    const std::string target = AskTarget("export_fiscal_" + FormatDayFile(TClock::Now()) + ".zip");
    // Cancel is not a failure, so there is no message and the label keeps the previous outcome.
    if (target.empty()) return;
    const TTimePoint from = ToTimePoint(dtpFrom->dateTime());
    const TTimePoint to = ToTimePoint(dtpTo->dateTime());
    TFiscalReceiptResult r;
    if (!UseDevice([&](IFiscalDevice& d) { r = d.ExportXMLReport(from, to, target); })) {
        Result(kConnectFailed);
        FShell.Message(this, TMsgKind::Error, kConnectFailed);
        return;
    }
    ShowExport(FShell, this, lblResult, r, target, "Export XML: ");
}

// The fallback -1 gathers all bad input into one test: blank text, "abc" and 3000000000, which is
// above the 32-bit limit, all give -1, and a typed negative number is refused with them. Zero
// passes. NumberOr's default bounds are those of a 32-bit integer, so the casts lose nothing.
// Numbers 5 and 12 propose the name "export_fiscal_Z5-12.zip".
void TfrmFiscalReports::btnExportByZClick() {
    const int start = static_cast<int>(NumberOr(edtZStart->text(), -1));
    const int stop = static_cast<int>(NumberOr(edtZStop->text(), -1));
    if (start < 0 || stop < 0) {
        FShell.Message(this, TMsgKind::Warning, "Completati numere Z valide (intregi, >= 0).");
        return;
    }
    // A start above the stop is the driver's to judge.
    const std::string target =
        AskTarget("export_fiscal_Z" + std::to_string(start) + "-" + std::to_string(stop) + ".zip");
    if (target.empty()) return;
    TFiscalReceiptResult r;
    if (!UseDevice([&](IFiscalDevice& d) { r = d.ExportXMLReportByZ(start, stop, target); })) {
        Result(kConnectFailed);
        FShell.Message(this, TMsgKind::Error, kConnectFailed);
        return;
    }
    ShowExport(FShell, this, lblResult, r, target, "Export XML (Z): ");
}

}  // namespace kv
