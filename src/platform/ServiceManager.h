// The service manager of the machine (systemd): the unit file of the service
// and the systemctl calls. Programs are run through fork/exec with an
// argument list, never through a shell.
#pragma once

#include <string>
#include <vector>

namespace kv {

struct TServiceUnit {
    std::string UnitName;     // "kestrova.service"
    std::string Description;  // one line
    std::string ExePath;      // absolute
    std::string Syslog;       // syslog identifier
};

// The process runs with root rights (effective uid 0).
bool IsProcessElevated();
// Runs a program with the given arguments (args[0] is the program, looked up
// in PATH when it holds no slash) and waits for it: its exit code, or -1 when
// it could not be started or ended by a signal. Its output goes to ours.
int RunProgram(const std::vector<std::string>& args);

// The unit file's text: Type=notify, ExecStart=<exe> --service, Restart=on-failure.
std::string SystemdUnitText(const TServiceUnit& unit);
// The state for the text `systemctl show -p LoadState,ActiveState` printed
// (the rule of QuerySystemdUnitState).
int SystemdStateFromShow(const std::string& showOutput);

// Where the machine's service manager keeps its units and how it is asked.
struct TServiceManagerPlaces {
    std::string UnitDir = "/etc/systemd/system";
    std::string Systemctl = "systemctl";  // the program, looked up in PATH without a slash
    std::string RuntimeDir = "/run/systemd/system";
};

// The service manager at its places (tests give a temporary folder and a
// fake systemctl).
class TServiceManager {
public:
    explicit TServiceManager(TServiceManagerPlaces APlaces = {});

    std::string SystemdUnitPath(const TServiceUnit& unit) const;

    // systemd manages this machine's services: it booted the machine and
    // keeps its runtime folder (/run/systemd/system), the test sd_booted()
    // makes. Without it every systemctl call fails.
    bool SystemdRunning() const;

    // Writes (or rewrites) the unit file, reloads the manager and enables the
    // unit. When the manager refuses, the unit folder is left as it was found
    // (a new file removed, an earlier one put back).
    bool InstallSystemdUnit(const TServiceUnit& unit) const;
    // Stops and disables the unit and removes its file; false when no unit
    // file exists.
    bool UninstallSystemdUnit(const TServiceUnit& unit) const;
    bool StartSystemdUnit(const TServiceUnit& unit) const;
    // Asks for the stop without waiting for it.
    bool StopSystemdUnit(const TServiceUnit& unit) const;
    bool RestartSystemdUnit(const TServiceUnit& unit) const;
    // The unit's state from `systemctl show -p LoadState,ActiveState`: 0 not
    // found (or the manager cannot be asked), 1 inactive or failed, 2
    // activating, 3 deactivating, 4 active (reloading counts as active).
    int QuerySystemdUnitState(const TServiceUnit& unit) const;

private:
    bool Systemctl(const std::vector<std::string>& args) const;

    const TServiceManagerPlaces FPlaces;
};
// The calling process belongs to the group (real or supplementary).
bool ProcessInGroup(const std::string& group);

// Gives the file or folder to the group with the mode (chown to the group,
// owner kept; chmod); false when the group is unknown or either call fails.
bool SetGroupAndMode(const std::string& path, const std::string& group, unsigned mode);

}  // namespace kv
