// The service host: the service-manager switches, the service run in the
// foreground (--service: what systemd and `make run` start) and the
// service-manager operations the desktop window calls too.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "platform/ServiceManager.h"

namespace kv {

class TKestrovaServer;

inline constexpr const char* kServiceName = "Kestrova";
inline constexpr const char* kServiceDisplayName =
    "Kestrova - HUB device-uri POS (fiscal, bancar, cantar, display)";
inline constexpr const char* kServiceDescription =
    "WebService HTTP/HTTPS pentru case de marcat (Tremol/Datecs), terminale bancare (Datecs, "
    "MyPOS, Viva, NEXO, Verifone, Newland), display client si cantar.";

// Set when the service run begins; read by routes that need an interactive desktop.
inline std::atomic<bool> RunningAsService{false};

// Where installing the service puts its pieces: the service manager's places,
// the folder of the operator group's polkit rule and the program that makes
// the group (tests: a temporary folder and stand-in programs).
struct TServicePlaces {
    TServiceManagerPlaces Manager;
    std::string PolkitDir = "/etc/polkit-1/rules.d";
    std::string Groupadd = "groupadd";
};

// The service-manager operations on this service (also called by the desktop
// window). Installing also creates the operator group and its polkit rule and
// opens the settings file, the sales database and the Temp folder to the
// group.
class TServiceControl {
public:
    explicit TServiceControl(TServicePlaces APlaces = {});

    bool InstallService() const;
    bool UninstallService() const;
    bool StartWindowsService() const;
    bool StopWindowsService() const;
    bool RestartWindowsService() const;
    // The service's state: 0 not installed, 1 stopped, 2 starting, 3 stopping, 4 running.
    int QueryServiceState() const;
    // systemd runs on this machine (without it nothing can be installed).
    bool SystemdRunning() const;

private:
    const TServicePlaces FPlaces;
    const TServiceManager FManager;
};

// install, uninstall, start, stop, restart after "-" or "/", any case, looked
// for in that order, carried out through control. The exit code of the
// action when a switch was given (its message printed), nothing otherwise.
std::optional<int> HandleServiceSwitches(int argc, char** argv,
                                         const TServiceControl& control = TServiceControl());
// "--service" is on the command line.
bool HasServiceSwitch(int argc, char** argv);

// Fills the routes and hooks of a new server (the composition root).
using TComposeServer = std::function<void(TKestrovaServer& server)>;
// Runs the service until SIGTERM/SIGINT or a restart request: loads or writes
// the settings, starts the server, reports to systemd, stops in order. Returns
// the exit code: 0 after an orderly stop, non-zero when the start failed.
// After a restart request it re-executes the program with the same arguments.
int RunService(int argc, char** argv, const TComposeServer& compose);

// Whether a restart can follow a stop request (a service run with a known,
// executable program file); why not, in *why.
bool ServiceRestartAvailable(std::string* why);
// Asks the running service to stop; with restart it then runs itself anew.
// Does nothing outside a service run.
void RequestServiceStop(bool restart);

// One entry in the system log (ident "Kestrova").
void ReportServiceEvent(const std::string& text, bool isError);

// The group of the desktop window's operators: its members may start, stop
// and restart the service (a polkit rule) and share its files with it.
inline constexpr const char* kOperatorGroup = "kestrova";

// The polkit rule that lets the operator group start, stop and restart the unit.
std::string OperatorPolkitRule();

}  // namespace kv
