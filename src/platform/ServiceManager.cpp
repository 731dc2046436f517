/*
 * Installs, removes, drives and queries a systemd service by writing its unit file and running the
 * configured systemctl as a child process; small helpers check for root and group membership and
 * set a file's group and mode. Commands that need just success or failure go through RunProgram,
 * which waits for the child without a limit. The state query uses RunChildProgram instead, because
 * it needs the output and a time limit. No service state is cached, so each call looks at the disk
 * or asks systemctl again.
 */
#include "platform/ServiceManager.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <grp.h>

#include "platform/AtomicFile.h"
#include "platform/ChildProcess.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace kv {
namespace {
// A value for a unit file's command line: double-quoted, with the quote,
// the backslash and systemd's specifier sign escaped.
std::string QuoteForUnit(const std::string& text) {
    // For example, /opt/a%b becomes "/opt/a%%b"; a single % would make systemd expand %b.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        if (c == '%') out.push_back('%');
        out.push_back(c);
    }
    return out + "\"";
}
}  // namespace

bool IsProcessElevated() {
    return ::geteuid() == 0;
}

// Returns the child's own exit code, or -1 when args is empty, the child could not be started or
// waited for, or a signal ended it.
int RunProgram(const std::vector<std::string>& args) {
    if (args.empty()) return -1;
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must stay unchanged until the spawn
    // returns.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // posix_spawn: safe in a process with threads; the child starts with no
    // signal blocked, whatever this process blocks.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // Without this flag the empty mask set above is ignored and the child inherits the caller's
    // blocked signals.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return -1;
    int status = 0;
    // A signal handled here can interrupt the wait; giving up then would lose the exit code and
    // leave the child unreaped.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
}

TServiceManager::TServiceManager(TServiceManagerPlaces APlaces) : FPlaces(std::move(APlaces)) {}

bool TServiceManager::Systemctl(const std::vector<std::string>& args) const {
    std::vector<std::string> full{FPlaces.Systemctl};
    full.insert(full.end(), args.begin(), args.end());
    return RunProgram(full) == 0;
}

std::string TServiceManager::SystemdUnitPath(const TServiceUnit& unit) const {
    return FPlaces.UnitDir + "/" + unit.UnitName;
}

std::string SystemdUnitText(const TServiceUnit& unit) {
    // "/opt/kv/hub" gives "/opt/kv"; "/hub" gives an empty string, which the next line turns into
    // the root folder.
    std::string dir = unit.ExePath.substr(0, unit.ExePath.rfind('/'));
    if (dir.empty()) dir = "/";
    // Unit files take one line per setting.
    return "[Unit]\n"
           "Description=" +
           OneLine(unit.Description) +
           "\n"
           "After=network-online.target\n"
           "Wants=network-online.target\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "NotifyAccess=main\n"
           "ExecStart=" +
           QuoteForUnit(unit.ExePath) +
           " --service\n"
           "WorkingDirectory=" +
           QuoteForUnit(dir) +
           "\n"
           "Restart=on-failure\n"
           "SyslogIdentifier=" +
           unit.Syslog +
           "\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

// lstat does not follow links, so a symbolic link in place of the folder counts as not running.
bool TServiceManager::SystemdRunning() const {
    struct stat st {};
    return ::lstat(FPlaces.RuntimeDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Succeeds once the unit is written, reloaded and enabled; it does not start the service.
bool TServiceManager::InstallSystemdUnit(const TServiceUnit& unit) const {
    const std::string path = SystemdUnitPath(unit);
    // What stood there before, so a refused install can put it back.
    std::string earlier;
    const bool hadEarlier = FileExists(path) && ReadFile(path, earlier);
    try {
        MakeDirs(FPlaces.UnitDir);
        WriteFileAtomic(path, SystemdUnitText(unit), 0644);
    } catch (const std::exception&) {
        return false;
    }
    bool reloaded = Systemctl({"daemon-reload"});
    // Enable is tried only after a successful reload; if either fails, control falls through to
    // the rollback.
    if (reloaded && Systemctl({"enable", unit.UnitName})) return true;
    try {
        if (hadEarlier)
            WriteFileAtomic(path, earlier, 0644);
        else
            std::remove(path.c_str());
    } catch (const std::exception&) {
        // The refusal is reported either way.
    }
    // A manager that read the new file forgets it again.
    if (reloaded) Systemctl({"daemon-reload"});
    return false;
}

// Disabling comes before the file is removed, while systemctl can still read its [Install]
// section; the reload afterwards makes systemd drop the unit.
bool TServiceManager::UninstallSystemdUnit(const TServiceUnit& unit) const {
    const std::string path = SystemdUnitPath(unit);
    if (!FileExists(path)) return false;
    // A unit that is not running or not enabled is no reason to fail.
    Systemctl({"disable", "--now", unit.UnitName});
    if (std::remove(path.c_str()) != 0) return false;
    Systemctl({"daemon-reload"});
    return true;
}

bool TServiceManager::StartSystemdUnit(const TServiceUnit& unit) const {
    return Systemctl({"start", unit.UnitName});
}

bool TServiceManager::StopSystemdUnit(const TServiceUnit& unit) const {
    // With --no-block, true means the stop was queued, not that the service has ended.
    return Systemctl({"stop", "--no-block", unit.UnitName});
}

bool TServiceManager::RestartSystemdUnit(const TServiceUnit& unit) const {
    return Systemctl({"restart", unit.UnitName});
}

// Turns "LoadState=loaded" and "ActiveState=active" lines, in either order, into 4; the result is
// 0 when the unit is not found or either value is absent.
int SystemdStateFromShow(const std::string& showOutput) {
    std::string load;
    std::string active;
    size_t pos = 0;
    while (pos < showOutput.size()) {
        size_t nl = showOutput.find('\n', pos);
        // A last line without a newline is still read, since npos takes the rest of the text.
        std::string line = Trim(showOutput.substr(pos, nl == std::string::npos ? nl : nl - pos));
        pos = nl == std::string::npos ? showOutput.size() : nl + 1;
        if (StartsWith(line, "LoadState=")) load = line.substr(10);
        if (StartsWith(line, "ActiveState=")) active = line.substr(12);
    }
    // This test goes first because systemd reports a unit it cannot find as inactive, which would
    // otherwise give 1.
    if (load.empty() || load == "not-found" || active.empty()) return 0;
    if (active == "active" || active == "reloading") return 4;
    if (active == "activating") return 2;
    if (active == "deactivating") return 3;
    return 1;  // inactive, failed, maintenance
}

int TServiceManager::QuerySystemdUnitState(const TServiceUnit& unit) const {
    TChildRun run;
    run.Args = {FPlaces.Systemctl, "show", "-p", "LoadState,ActiveState", unit.UnitName};
    run.TimeoutMs = 5000;
    run.CaptureOutput = true;
    // A failed or timed-out query gives 0, the same answer as a unit that is not found.
    if (RunChildProgram(run) != 0) return 0;
    return SystemdStateFromShow(run.Output);
}

bool ProcessInGroup(const std::string& group) {
    const ::group* g = ::getgrnam(group.c_str());
    if (!g) return false;
    // Checked apart from the list below, which need not include the effective group.
    if (::getegid() == g->gr_gid || ::getgid() == g->gr_gid) return true;
    int n = ::getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> ids(static_cast<size_t>(n));
    // If this second call fails, n is -1, the loop is skipped and the answer is false.
    n = ::getgroups(n, ids.data());
    for (int i = 0; i < n; ++i)
        if (ids[static_cast<size_t>(i)] == g->gr_gid) return true;
    return false;
}

bool SetGroupAndMode(const std::string& path, const std::string& group, unsigned mode) {
    const ::group* g = ::getgrnam(group.c_str());
    if (!g) return false;
    // A uid of -1 keeps the owner. The mode is set last because changing the group can clear the
    // set-id bits.
    if (::chown(path.c_str(), static_cast<uid_t>(-1), g->gr_gid) != 0) return false;
    return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

}  // namespace kv
