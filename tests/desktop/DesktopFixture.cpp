/*
 * Runs the configuration window against queued answers and scripted programs instead of a person
 * and the real machine. A test fills the shell's queues, clicks a button, then reads back the
 * texts and paths the shell recorded. External programs are shell scripts in a temporary folder
 * that log their arguments and keep their state in files beside them. PATH, the home folder and
 * the timeouts belong to the whole process, so SetUp sets them before the window is made and
 * TearDown destroys the window before putting them back.
 */
#include "desktop/DesktopFixture.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <QCoreApplication>
#include <QDialog>
#include <QPixmap>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "desktop/DesktopApp.h"
#include "platform/ChildProcess.h"
#include "platform/Paths.h"
#include "platform/SecretBox.h"
#include "platform/ServiceManager.h"
#include "platform/Timeouts.h"
#include "stores/sales/SalesStore.h"

namespace kvtest {

QApplication& DesktopApp() {
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so both are
    // static rather than locals of this call.
    static int argc = 1;
    static char name[] = "desktop_tests";
    static char* argv[] = {name, nullptr};
    // The platform is read while QApplication is constructed, so it must be set first. A value
    // already present wins, which lets a child run choose another platform.
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv);  // lives until the process ends
        QApplication::setWindowIcon(kv::KestrovaIcon());
        kv::UseRomanian(*a);
        return a;
    }();
    return *app;
}

kv::TMsgAnswer TScriptedShell::Message(QWidget*, kv::TMsgKind kind, const std::string& text,
                                       kv::TMsgButtons buttons) {
    Shown.push_back({kind, text, buttons});
    // An Ok box returns before the queue is touched. A question followed by a result box therefore
    // needs one queued answer, not two.
    if (buttons == kv::TMsgButtons::Ok) return kv::TMsgAnswer::Ok;
    if (Answers.empty()) return kv::TMsgAnswer::No;
    kv::TMsgAnswer a = Answers.front();
    Answers.pop_front();
    return a;
}

bool TScriptedShell::InputBox(QWidget*, const std::string& title, const std::string& prompt,
                              std::string& value) {
    Shown.push_back({kv::TMsgKind::Question, "[" + title + "] " + prompt, kv::TMsgButtons::Ok});
    // An empty queue and a queued nullopt both cancel and leave value untouched. The nullopt is
    // still removed, so the next box gets the entry after it.
    if (Inputs.empty() || !Inputs.front()) {
        if (!Inputs.empty()) Inputs.pop_front();
        return false;
    }
    value = *Inputs.front();
    Inputs.pop_front();
    return true;
}

std::string TScriptedShell::OpenFileName(QWidget*, const std::string&) {
    return "";
}
std::string TScriptedShell::SelectFolder(QWidget*, const std::string& title) {
    Dialogs.push_back("[folder] " + title);
    // Folder and save dialogs draw from the same queue, so a test lists its paths in the order the
    // dialogs open.
    if (Paths.empty()) return "";
    std::string p = Paths.front();
    Paths.pop_front();
    return p;
}
std::string TScriptedShell::SaveFileName(QWidget*, const std::string& filter,
                                         const std::string& defaultExt,
                                         const std::string& proposedName) {
    Dialogs.push_back("[save] " + filter + " | " + defaultExt + " | " + proposedName);
    if (Paths.empty()) return "";
    std::string p = Paths.front();
    Paths.pop_front();
    return p;
}
int TScriptedShell::ShowModal(QDialog& dialog) {
    Modals.push_back(dialog.objectName().toStdString());
    // The hook gets the live dialog without an event loop of its own. The result is 0
    // (QDialog::Rejected) whatever the hook does to the dialog.
    if (OnModal) OnModal(dialog);
    return 0;
}
void TScriptedShell::SetBusy(bool on) {
    BusyDepth += on ? 1 : -1;
}
void TScriptedShell::Sleep(int) {}
bool TScriptedShell::OpenExternal(const std::string& pathOrUrl) {
    Opened.push_back(pathOrUrl);
    return true;
}
std::vector<std::string> TScriptedShell::OpenSslPlaces() {
    // A list that is set but empty means no place at all; only an unset one falls back to the real
    // search.
    return SslPlaces ? *SslPlaces : TDesktopShell::OpenSslPlaces();
}
std::string TScriptedShell::TrustedCertFolder() {
    return TrustedFolder;
}
int TScriptedShell::QueryServiceState() {
    return ForcedState ? *ForcedState : TDesktopShell::QueryServiceState();
}
bool TScriptedShell::InstallService() {
    ++Installs;
    return true;
}
bool TScriptedShell::UninstallService() {
    return true;
}
bool TScriptedShell::IsElevated() {
    return Elevated;
}
bool TScriptedShell::MayControlService() {
    return MayControl;
}

std::string TScriptedShell::AllTexts() const {
    std::string out;
    for (const auto& m : Shown) out += m.Text + "\n---\n";
    return out;
}

std::string TScriptedShell::LastText() const {
    return Shown.empty() ? std::string() : Shown.back().Text;
}

TStubBin::TStubBin() = default;

void TStubBin::Add(const std::string& name, const std::string& body) {
    const std::string path = FDir.File(name);
    // The script sets its own PATH so that cat and the like are found even when the test's PATH
    // holds nothing but stubs. The call is logged before the body, so a body that exits with an
    // error is still recorded. "$*" joins the arguments with blanks, so an argument such as 'a b'
    // is logged without its quotes.
    WriteText(path, "#!/bin/sh\nPATH=/usr/bin:/bin\nD='" + FDir.Path() + "'\necho \"$*\" >> \"$D/" +
                        name + ".calls\"\n" + body + "\n");
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                  std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                  std::filesystem::perms::others_exec);
}

std::string TStubBin::Calls(const std::string& name) const {
    const std::string path = FDir.File(name + ".calls");
    // A stub that was not called has no log yet, which reads as empty text.
    return std::filesystem::exists(path) ? ReadText(path) : std::string();
}

void TStubBin::AddSystemctl(const std::string& initialState) {
    SetState(initialState);
    // This folder is the sign that systemd runs: the script tests for it before each command and
    // exits with 1 once it is gone.
    std::filesystem::create_directories(FDir.File("run-systemd"));
    Add("systemctl",
        R"([ -d "$D/run-systemd" ] || { echo "System has not been booted with systemd as init system (PID 1). Can't operate." >&2; exit 1; }
case "$1" in
show)
  s=$(cat "$D/state")
  if [ "$s" = not-found ]; then echo LoadState=not-found; echo ActiveState=inactive
  else echo LoadState=loaded; echo ActiveState=$s; fi ;;
start) echo active > "$D/state" ;;
stop) echo inactive > "$D/state" ;;
esac
exit 0)");
}

kv::TServicePlaces TStubBin::ServicePlaces() const {
    kv::TServicePlaces places;
    places.Manager = {FDir.File("units"), FDir.File("systemctl"), FDir.File("run-systemd")};
    return places;
}

void TStubBin::StopSystemd() {
    std::filesystem::remove_all(FDir.File("run-systemd"));
}

void TStubBin::SetState(const std::string& state) {
    // The newline does no harm to the script's comparison, because $(cat ...) drops it.
    WriteText(FDir.File("state"), state + "\n");
}

void TStubBin::UsePath(bool withSystem) {
    // PATH is replaced, not extended, and the stub folder comes first so that a stub hides a
    // system program of the same name.
    std::string path = FDir.Path();
    if (withSystem) path += ":/usr/bin:/bin";
    ::setenv("PATH", path.c_str(), 1);
}

void TWindowTest::SetUp() {
    DesktopApp();
    // The old PATH has to be saved before UsePath below overwrites it.
    FOldPath = Env("PATH");
    kv::TPaths::SetHomeForTests(FHome.Path());
    kv::TSalesStore::ResetForTests();
    kv::TSecretBox::ResetCacheForTests();
    kv::SetTimeoutForTests("desktop.service.poll", 10);
    kv::SetTimeoutForTests("desktop.service.wait", 500);
    // Whatever listens on this machine's ports stays out of the window's
    // terminal reads; the serial ports are those of a tty folder of the test's
    // own (none unless a test adds some).
    kv::SetTimeoutForTests("desktop.ping.connect", 300);
    kv::SetTimeoutForTests("desktop.ping.answer", 2000);
    ::setenv("KESTROVA_TTY_CLASS_DIR", FTty.Path().c_str(), 1);
    FBin.AddSystemctl("not-found");
    FBin.UsePath();
}

void TWindowTest::TearDown() {
    // The window goes first, while its home folder, stubs and timeouts are still those it was made
    // with.
    FWindow.reset();
    kv::TSalesStore::ResetForTests();
    kv::ClearTimeoutsForTests();
    ::unsetenv("KESTROVA_TTY_CLASS_DIR");
    ::setenv("PATH", FOldPath.c_str(), 1);
    kv::TPaths::SetHomeForTests("");
    kv::TSecretBox::ResetCacheForTests();
}

kv::TfrmConfig& TWindowTest::Window() {
    // Making the window late lets a test write its settings file and add stubs beforehand.
    if (!FWindow) FWindow = std::make_unique<kv::TfrmConfig>(FShell);
    return *FWindow;
}

TBackgroundProgram::TBackgroundProgram(const std::vector<std::string>& args,
                                       const std::vector<std::string>& env) {
    std::vector<std::string> envText;
    // The given variables replace those of this process (the first of a
    // name is the one a program reads).
    auto overridden = [&](const std::string& entry) {
        // The name keeps its '=', so "PATH=/bin" is compared as "PATH=" and a given "PATHEXT=x"
        // does not replace it.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        for (const auto& e : env)
            if (e.compare(0, name.size(), name) == 0) return true;
        return false;
    };
    for (char** e = environ; *e; ++e)
        if (!overridden(*e)) envText.push_back(*e);
    for (const auto& e : env) envText.push_back(e);
    std::vector<char*> argv;
    // The pointers refer to the strings in args and envText, so neither vector may change from
    // here until the spawn. args must name at least the program.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // A failed spawn leaves FPid at -1, which Started() reports as false.
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) FPid = pid;
    posix_spawn_file_actions_destroy(&actions);
}

TBackgroundProgram::~TBackgroundProgram() {
    // kill() with 0 or -1 would signal a whole group of processes, so a program that did not start
    // must stop here.
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    int status = 0;
    ::waitpid(FPid, &status, 0);
}

std::string SaveShot(QWidget* widget, const std::string& name) {
    std::filesystem::create_directories("test-output/desktop");
    const std::string path = "test-output/desktop/" + name + ".png";
    widget->grab().save(QString::fromStdString(path));
    return path;
}

int RunChildTest(const std::string& filter, const std::vector<std::string>& env,
                 std::string* output, int timeoutMs) {
    std::vector<std::string> args = {"/usr/bin/env"};
    for (const auto& e : env) args.push_back(e);
    // The link is resolved here because /proc/self in the child would name the env program first.
    // env applies the NAME=value arguments on top of the inherited environment and then runs this
    // test binary.
    args.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
    args.push_back("--gtest_filter=" + filter);
    kv::TChildRun run;
    run.Args = args;
    run.TimeoutMs = timeoutMs;
    run.CaptureOutput = true;
    int code = kv::RunChildProgram(run);
    if (output) *output = run.Output;
    return code;
}

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace kvtest
