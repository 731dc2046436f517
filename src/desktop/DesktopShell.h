// Everything the desktop window and the tray do that is modal or reaches
// outside the process goes through one object: message and input boxes,
// file dialogs, the busy cursor, opening a file or address, running
// programs, the service manager and the places of the outside tools. The
// window and the tray take it at creation; tests give them a scripted one
// that answers the boxes and records every text.
#pragma once

#include <string>
#include <vector>

#include "host/ServiceHost.h"

class QDialog;
class QWidget;

namespace kv {

enum class TMsgKind { Information, Warning, Error, Question };
enum class TMsgButtons { Ok, YesNo, YesNoCancel };
enum class TMsgAnswer { Ok, Yes, No, Cancel };

class TDesktopShell {
public:
    // APlaces: where the service manager and the service's install pieces are.
    explicit TDesktopShell(TServicePlaces APlaces = {});
    virtual ~TDesktopShell() = default;

    // A message box; the caption is the application's ("Kestrova").
    virtual TMsgAnswer Message(QWidget* parent, TMsgKind kind, const std::string& text,
                               TMsgButtons buttons = TMsgButtons::Ok);
    // An input box; false on Cancel. value holds the default on entry.
    virtual bool InputBox(QWidget* parent, const std::string& title, const std::string& prompt,
                          std::string& value);
    // A file-open dialog with a filter such as "Key|*.key;*.pem|All|*.*";
    // empty when nothing was chosen.
    virtual std::string OpenFileName(QWidget* parent, const std::string& filter);
    // A folder dialog with its title; empty when cancelled.
    virtual std::string SelectFolder(QWidget* parent, const std::string& title);
    // A file-save dialog: filter as above, the extension added to a name typed
    // without one, the proposed file name; empty when cancelled.
    virtual std::string SaveFileName(QWidget* parent, const std::string& filter,
                                     const std::string& defaultExt,
                                     const std::string& proposedName);
    // Shows a dialog modally; its result code.
    virtual int ShowModal(QDialog& dialog);
    // The hourglass (busy) cursor on or off.
    virtual void SetBusy(bool busy);
    // Processes the window events waiting (during a long blocking step).
    virtual void ProcessMessages();
    // Sleeps for that long without processing events.
    virtual void Sleep(int ms);

    // Opens a file or folder with the user's default program (xdg-open).
    virtual bool OpenExternal(const std::string& pathOrUrl);
    // Runs a program with an argument list and waits up to timeoutMs: its
    // exit code, -1 when it could not be started, 259 when it still runs.
    virtual int RunProgram(const std::vector<std::string>& args, int timeoutMs,
                           std::string* output = nullptr, const std::string& workDir = "");
    // Starts a program without waiting; false when it could not be started.
    virtual bool StartProgram(const std::vector<std::string>& args);
    // The full path of a program found in PATH; empty when none.
    virtual std::string FindProgram(const std::string& name);
    // The OpenSSL tool's places, in the order they are tried (PATH is not searched).
    virtual std::vector<std::string> OpenSslPlaces();
    // The folder whose certificates the system trusts (update-ca-certificates).
    virtual std::string TrustedCertFolder();

    // The service manager.
    virtual int QueryServiceState();
    virtual bool StartService();
    virtual bool StopService();
    virtual bool InstallService();
    virtual bool UninstallService();
    // systemd runs on this machine (without it nothing can be installed).
    virtual bool ServiceManagerRunning();
    // Root: may install and uninstall.
    virtual bool IsElevated();
    // Root or a member of the operator group: may start, stop and restart.
    virtual bool MayControlService();

private:
    const TServiceControl FService;
};

// The busy cursor for one scope: on at creation, off again on every way out.
class TBusyCursor {
public:
    explicit TBusyCursor(TDesktopShell& shell) : FShell(shell) { FShell.SetBusy(true); }
    ~TBusyCursor() { FShell.SetBusy(false); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;

private:
    TDesktopShell& FShell;
};

// The shell the running application uses (Qt boxes, real programs).
TDesktopShell& DefaultDesktopShell();

}  // namespace kv
