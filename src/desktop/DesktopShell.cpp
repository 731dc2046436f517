/*
 * Carries out what the desktop windows ask of their surroundings: modal dialogs through Qt,
 * programs through the child-process helpers, and service control through the FService member.
 * Text arrives as std::string, becomes QString for display, and a chosen path or typed value goes
 * back as std::string. Dialogs are built on the stack and block in exec() until the user answers,
 * so a QApplication must already exist. A cancelled dialog comes back as false, an empty string or
 * a Cancel answer rather than as an exception.
 */
#include "desktop/DesktopShell.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <chrono>
#include <thread>
#include <utility>

#include "host/ServiceHost.h"
#include "platform/ChildProcess.h"
#include "platform/Paths.h"
#include "platform/ServiceManager.h"

namespace kv {
namespace {

// Turns CRLF into a plain LF, so "a\r\nb" shows as two lines without a stray carriage return. A
// lone "\r" is kept.
QString Q(const std::string& s) {
    QString text = QString::fromStdString(s);
    text.replace("\r\n", "\n");
    return text;
}

// "Name|*.a;*.b|All|*.*" -> "Name (*.a *.b);;All (*.*)".
QString QtFilter(const std::string& filter) {
    QStringList parts = QString::fromStdString(filter).split('|');
    QStringList out;
    // Steps over name and pattern pairs. A last name without a pattern is dropped: "Name|*.a|All"
    // splits into 3 parts, and i = 2 fails 3 < 3, leaving "Name (*.a)".
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    return out.join(";;");
}

// Qt names its buttons in English unless the system has its Romanian
// catalogue (Debian ships none): the shell names them itself.
const QString kCancelText = "Anulare";

void NameButtons(QMessageBox& box) {
    const std::pair<QMessageBox::StandardButton, const char*> names[] = {
        {QMessageBox::Ok, "OK"},
        {QMessageBox::Yes, "Da"},
        {QMessageBox::No, "Nu"},
        {QMessageBox::Cancel, "Anulare"},
    };
    // button() gives null for a button the box doesn't have, so one table serves every button set.
    // The standard buttons must be set before this runs.
    for (const auto& [which, text] : names)
        if (QAbstractButton* b = box.button(which)) b->setText(text);
}

// The labels of Qt's own file dialog (a native one ignores them).
void NameLabels(QFileDialog& dialog, const QString& accept) {
    dialog.setLabelText(QFileDialog::LookIn, "Cauta in:");
    dialog.setLabelText(QFileDialog::FileName, "Nume fisier:");
    dialog.setLabelText(QFileDialog::FileType, "Tip fisier:");
    dialog.setLabelText(QFileDialog::Accept, accept);
    dialog.setLabelText(QFileDialog::Reject, kCancelText);
}

}  // namespace

TMsgAnswer TDesktopShell::Message(QWidget* parent, TMsgKind kind, const std::string& text,
                                  TMsgButtons buttons) {
    QMessageBox box(parent);
    box.setWindowTitle("Kestrova");
    box.setText(Q(text));
    switch (kind) {
        case TMsgKind::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case TMsgKind::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case TMsgKind::Error:
            box.setIcon(QMessageBox::Critical);
            break;
        case TMsgKind::Question:
            box.setIcon(QMessageBox::Question);
            break;
    }
    switch (buttons) {
        case TMsgButtons::Ok:
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case TMsgButtons::YesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
        case TMsgButtons::YesNoCancel:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
    }
    // Has to follow setStandardButtons, which creates the buttons being renamed.
    NameButtons(box);
    switch (box.exec()) {
        case QMessageBox::Yes:
            return TMsgAnswer::Yes;
        case QMessageBox::No:
            return TMsgAnswer::No;
        case QMessageBox::Cancel:
            return TMsgAnswer::Cancel;
        default:
            // An Ok click lands here, as does any result not listed above. Only a box with Ok
            // alone answers Ok; a question falls back to Cancel, so an unexpected result is never
            // taken as a Yes.
            return buttons == TMsgButtons::Ok ? TMsgAnswer::Ok : TMsgAnswer::Cancel;
    }
}

// value is both the initial text and the result. It is overwritten only on acceptance, and an
// accepted empty text still returns true, so callers must tell that apart from a cancel by the
// return value.
bool TDesktopShell::InputBox(QWidget* parent, const std::string& title, const std::string& prompt,
                             std::string& value) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(Q(title));
    dialog.setLabelText(Q(prompt));
    dialog.setTextValue(QString::fromStdString(value));
    dialog.setOkButtonText("OK");
    dialog.setCancelButtonText(kCancelText);
    if (dialog.exec() != QDialog::Accepted) return false;
    value = dialog.textValue().toStdString();
    return true;
}

std::string TDesktopShell::OpenFileName(QWidget* parent, const std::string& filter) {
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // setNameFilters wants a list, so the joined "A (*.a);;B (*.b)" is split again into one entry
    // per filter.
    dialog.setNameFilters(QtFilter(filter).split(";;"));
    NameLabels(dialog, "Deschide");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return "";
    return dialog.selectedFiles().front().toStdString();
}

std::string TDesktopShell::SelectFolder(QWidget* parent, const std::string& title) {
    QFileDialog dialog(parent, Q(title));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    NameLabels(dialog, "Alege");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return "";
    return dialog.selectedFiles().front().toStdString();
}

std::string TDesktopShell::SaveFileName(QWidget* parent, const std::string& filter,
                                        const std::string& defaultExt,
                                        const std::string& proposedName) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(QtFilter(filter).split(";;"));
    // Qt appends this suffix when the typed name has none: "report" with "csv" comes back as
    // "report.csv".
    dialog.setDefaultSuffix(Q(defaultExt));
    dialog.selectFile(Q(proposedName));
    NameLabels(dialog, "Salveaza");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return "";
    return dialog.selectedFiles().front().toStdString();
}

int TDesktopShell::ShowModal(QDialog& dialog) {
    return dialog.exec();
}

// Qt keeps override cursors on a stack, so each true needs its own false. After two true calls and
// one false, the wait cursor is still showing.
void TDesktopShell::SetBusy(bool busy) {
    if (busy)
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QApplication::restoreOverrideCursor();
}

void TDesktopShell::ProcessMessages() {
    // Pending events are handled before this returns, so the caller's own handlers can run again
    // in the middle of its work.
    QCoreApplication::processEvents();
}

void TDesktopShell::Sleep(int ms) {
    // Blocks the calling thread, and on the interface thread nothing repaints meanwhile. Zero or a
    // negative value returns at once.
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool TDesktopShell::OpenExternal(const std::string& pathOrUrl) {
    return StartProgram({"xdg-open", pathOrUrl});
}

int TDesktopShell::RunProgram(const std::vector<std::string>& args, int timeoutMs,
                              std::string* output, const std::string& workDir) {
    TChildRun run;
    run.Args = args;
    run.TimeoutMs = timeoutMs;
    run.WorkDir = workDir;
    // A null output pointer turns capturing off. Otherwise the string is replaced, not appended
    // to, whatever exit code comes back.
    run.CaptureOutput = output != nullptr;
    int code = RunChildProgram(run);
    if (output) *output = run.Output;
    return code;
}

bool TDesktopShell::StartProgram(const std::vector<std::string>& args) {
    return StartChildProgram(args);
}

std::string TDesktopShell::FindProgram(const std::string& name) {
    return FindInPath(name);
}

// Candidates in order of preference, starting with the one TPaths::File gives. Nothing here checks
// that they exist.
std::vector<std::string> TDesktopShell::OpenSslPlaces() {
    return {TPaths::File("openssl"), "/usr/bin/openssl", "/usr/local/bin/openssl"};
}

std::string TDesktopShell::TrustedCertFolder() {
    return "/usr/local/share/ca-certificates";
}

TDesktopShell::TDesktopShell(TServicePlaces APlaces) : FService(std::move(APlaces)) {}

int TDesktopShell::QueryServiceState() {
    return FService.QueryServiceState();
}
bool TDesktopShell::StartService() {
    return FService.StartWindowsService();
}
bool TDesktopShell::StopService() {
    return FService.StopWindowsService();
}
bool TDesktopShell::InstallService() {
    return FService.InstallService();
}
bool TDesktopShell::UninstallService() {
    return FService.UninstallService();
}
bool TDesktopShell::ServiceManagerRunning() {
    return FService.SystemdRunning();
}
bool TDesktopShell::IsElevated() {
    return IsProcessElevated();
}
// Wider than IsElevated: an ordinary user in kOperatorGroup gets true here and false there.
// StartService and StopService don't consult it, so the caller has to ask first.
bool TDesktopShell::MayControlService() {
    return IsProcessElevated() || ProcessInGroup(kOperatorGroup);
}

TDesktopShell& DefaultDesktopShell() {
    // Built on the first call and shared by all later callers, including the application's
    // exception handler, so they all work with the same FService.
    static TDesktopShell shell;
    return shell;
}

}  // namespace kv
