// What the desktop tests share: one Qt application per test process, a
// scripted shell that answers the boxes and records every text, a folder of
// stub programs (systemctl, pkexec, ufw, certbot, browsers) that log their
// arguments, screenshots kept under test-output/desktop/, and child runs of
// this test program under another Qt platform (two screens, Xvfb).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/ConfigForm.h"
#include "desktop/DesktopShell.h"
#include "support/TempDir.h"

class QDialog;
class QWidget;

namespace kvtest {

// The process's application, made on first use on the platform that
// QT_QPA_PLATFORM names (offscreen when unset).
QApplication& DesktopApp();

struct TShownMessage {
    kv::TMsgKind Kind;
    std::string Text;
    kv::TMsgButtons Buttons;
};

class TScriptedShell : public kv::TDesktopShell {
public:
    explicit TScriptedShell(kv::TServicePlaces places = {})
        : kv::TDesktopShell(std::move(places)) {}
    kv::TMsgAnswer Message(QWidget* parent, kv::TMsgKind kind, const std::string& text,
                           kv::TMsgButtons buttons) override;
    bool InputBox(QWidget* parent, const std::string& title, const std::string& prompt,
                  std::string& value) override;
    std::string OpenFileName(QWidget* parent, const std::string& filter) override;
    std::string SelectFolder(QWidget* parent, const std::string& title) override;
    std::string SaveFileName(QWidget* parent, const std::string& filter,
                             const std::string& defaultExt,
                             const std::string& proposedName) override;
    int ShowModal(QDialog& dialog) override;
    void SetBusy(bool busy) override;
    void Sleep(int ms) override;
    bool OpenExternal(const std::string& pathOrUrl) override;
    std::vector<std::string> OpenSslPlaces() override;
    std::string TrustedCertFolder() override;
    int QueryServiceState() override;
    bool InstallService() override;
    bool UninstallService() override;
    bool IsElevated() override;
    bool MayControlService() override;

    // Answers of the Yes/No boxes, in order; Ok boxes take none. When none is
    // left a question is answered No.
    std::deque<kv::TMsgAnswer> Answers;
    // Answers of the input boxes, in order; nullopt cancels. None left: cancel.
    std::deque<std::optional<std::string>> Inputs;
    std::vector<TShownMessage> Shown;
    std::vector<std::string> Opened;  // OpenExternal
    // Answers of the folder and save dialogs, in order; none left: cancel.
    std::deque<std::string> Paths;
    // What the folder and save dialogs were asked ("[folder] title",
    // "[save] filter | ext | proposed name").
    std::vector<std::string> Dialogs;
    // Runs instead of showing a modal dialog (the dialog as it would show);
    // unset: the dialog is recorded and not shown.
    std::function<void(QDialog&)> OnModal;
    std::vector<std::string> Modals;  // object names of the dialogs shown
    std::optional<std::vector<std::string>> SslPlaces;
    std::string TrustedFolder;
    std::optional<int> ForcedState;  // else the service manager (stub systemctl)
    bool Elevated = true;
    bool MayControl = true;
    int Installs = 0;
    int BusyDepth = 0;  // busy cursor: on minus off

    // The texts shown, joined by "\n---\n" (for failure messages).
    std::string AllTexts() const;
    // The last text shown; empty when none.
    std::string LastText() const;
};

// A folder of stub programs. Each stub appends its arguments (one line,
// blank-separated) to <dir>/<name>.calls, then runs its body.
class TStubBin {
public:
    TStubBin();
    const std::string& Dir() const { return FDir.Path(); }
    // body: shell text run after the logging (PATH already holds /usr/bin:/bin);
    // $D is the stub folder.
    void Add(const std::string& name, const std::string& body = "exit 0");
    std::string Calls(const std::string& name) const;
    // The stub systemctl: "show" prints the state kept in <dir>/state
    // ("not-found", "inactive", "activating", "active", ...), "start" and
    // "stop" change it; systemd runs (its runtime folder is <dir>/run-systemd).
    void AddSystemctl(const std::string& initialState);
    // The service manager's places in this folder (the stub systemctl).
    kv::TServicePlaces ServicePlaces() const;
    void SetState(const std::string& state);
    // systemd goes away: its runtime folder is removed and every systemctl
    // call fails as it does on a machine that systemd did not boot.
    void StopSystemd();
    // PATH := the stub folder, optionally followed by /usr/bin:/bin.
    void UsePath(bool withSystem = true);

private:
    TTempDir FDir;
};

// A program running in the background for one test (Xvfb, the tray host),
// ended (SIGTERM) and reaped with the object.
class TBackgroundProgram {
public:
    TBackgroundProgram(const std::vector<std::string>& args, const std::vector<std::string>& env);
    ~TBackgroundProgram();
    TBackgroundProgram(const TBackgroundProgram&) = delete;
    TBackgroundProgram& operator=(const TBackgroundProgram&) = delete;
    bool Started() const { return FPid > 0; }

private:
    int FPid = -1;
};

// The window's tests: a home folder of their own, a stub systemctl (no
// service installed) first in PATH, short service waits, the window made on
// first use with the scripted shell.
class TWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    kv::TfrmConfig& Window();
    template <class W>
    W* Find(const char* name) {
        W* w = Window().findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    TTempDir FHome;
    TTempDir FTty;  // the tty class folder the window lists ports from
    TStubBin FBin;
    TScriptedShell FShell{FBin.ServicePlaces()};
    std::unique_ptr<kv::TfrmConfig> FWindow;
    std::string FOldPath;
};

// Keeps the widget's picture as test-output/desktop/<name>.png (in the test's
// working folder) and returns the path.
std::string SaveShot(QWidget* widget, const std::string& name);
// Runs this test program again with one test and extra environment; its exit
// code (0 when the test passed), its output in *output.
int RunChildTest(const std::string& filter, const std::vector<std::string>& env,
                 std::string* output, int timeoutMs = 60000);
// The value of an environment variable; empty when unset.
std::string Env(const char* name);

}  // namespace kvtest
