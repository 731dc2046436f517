// The service host: the service-manager switches, the service run in the
// foreground (--service: what systemd and `make run` start) and the
// service-manager operations the desktop window calls too.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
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

// One service run in the foreground and its stop channel: SIGTERM/SIGINT and
// a stop request from a route (the self-restart) wake it. The composition
// root builds it and hands it to the routes that ask for a restart; it lives
// longer than the server it runs.
class TServiceRun {
public:
    TServiceRun() = default;
    TServiceRun(const TServiceRun&) = delete;
    TServiceRun& operator=(const TServiceRun&) = delete;

    // Loads or writes the settings, starts the server, reports to systemd,
    // waits for a stop and stops in order. Returns the exit code: 0 after an
    // orderly stop, non-zero when the start failed. After a restart request
    // it re-executes the program with the same arguments.
    int Run(int argc, char** argv, const TComposeServer& compose);

    // Set while Run goes; read by routes that need an interactive desktop.
    bool Running() const { return FRunning.load(); }
    // Whether a restart can follow a stop request (a run under way, with a
    // known, executable program file); why not, in *why.
    bool RestartAvailable(std::string* why) const;
    // Asks the run to stop; with restart it then runs itself anew. Does
    // nothing outside the run.
    void RequestStop(bool restart);

private:
    mutable std::mutex FLock;  // the two fields below
    int FStopFd = -1;          // eventfd of the run while it waits; -1 outside it
    bool FRestartRequested = false;
    std::atomic<bool> FRunning{false};
};

// One entry in the system log (ident "Kestrova").
void ReportServiceEvent(const std::string& text, bool isError);

// The group of the desktop window's operators: its members may start, stop
// and restart the service (a polkit rule) and share its files with it.
inline constexpr const char* kOperatorGroup = "kestrova";

// The polkit rule that lets the operator group start, stop and restart the unit.
std::string OperatorPolkitRule();

}  // namespace kv
