/*
 * Carries the service from the command line to its end. HandleServiceSwitches acts on control
 * switches through TServiceControl, while TServiceRun::Run loads the settings, starts the server,
 * sleeps until a signal or RequestStop wakes it, then tears everything down. Other threads reach a
 * run through FStopFd and FRestartRequested, both guarded by FLock; a negative descriptor means no
 * run is active. A requested restart replaces the program within the same process after the
 * orderly stop, so code past that point runs only if the relaunch failed.
 */
#include "host/ServiceHost.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/core/demangle.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <typeinfo>
#include <vector>

#include "host/AppSettings.h"
#include "host/KestrovaServer.h"
#include "host/ServiceLog.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/SdNotify.h"
#include "platform/SecretBox.h"
#include "platform/ServiceManager.h"
#include "platform/SystemLog.h"
#include "platform/UniqueFd.h"

namespace kv {

namespace {

// The polkit rule in OperatorPolkitRule spells out the same unit name, so a change here must be
// made there too.
TServiceUnit KestrovaUnit() {
    TServiceUnit unit;
    unit.UnitName = "kestrova.service";
    unit.Description = kServiceDescription;
    unit.ExePath = TPaths::ExePath();
    unit.Syslog = kServiceName;
    return unit;
}

std::string SwitchName(const char* arg) {
    std::string a = arg ? arg : "";
    // "--" is tested before a single dash, or "--install" would come out as "-install". "-Install"
    // and "/install" both give "install"; a word without a mark gives an empty text, which matches
    // no switch.
    if (a.rfind("--", 0) == 0)
        a = a.substr(2);
    else if (!a.empty() && (a[0] == '-' || a[0] == '/'))
        a = a.substr(1);
    else
        return "";
    return ToLowerAscii(a);
}

bool HasSwitch(int argc, char** argv, const std::string& name) {
    // Starts at 1 because argv[0] is the program's path, whose leading slash would read as a
    // switch.
    for (int i = 1; i < argc; ++i)
        if (SwitchName(argv[i]) == name) return true;
    return false;
}

// The switches end with exit code 0 whatever the outcome, which the message
// tells; only a missing right to install or uninstall ends with 1.
int Report(bool ok, const char* success, const char* failure) {
    if (ok)
        std::printf("%s\n", success);
    else
        std::fprintf(stderr, "%s\n", failure);
    return 0;
}

// For the log only: whether each port could be bound right now.
void ProbePort(int port) {
    TUniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return;
    // SO_REUSEADDR keeps old connections in TIME_WAIT, common after a restart, from making the
    // port look taken.
    int one = 1;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        ServiceLog("ATENTIE: Portul " + std::to_string(port) +
                   " este OCUPAT! Rulati: ss -ltnp | grep :" + std::to_string(port));
    else
        ServiceLog("Portul " + std::to_string(port) + " este disponibil.");
}

// The program file without the mark the kernel adds once it was replaced on disk.
std::string ProgramFile() {
    // A path ending in "/kestrova (deleted)" comes back 10 characters shorter, ending in
    // "/kestrova". A relaunch therefore starts whatever program now lies at that path, such as a
    // newly installed one.
    std::string exe = TPaths::ExePath();
    const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() &&
        exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.resize(exe.size() - deleted.size());
    return exe;
}

// Runs the program anew in this process (same PID, same arguments and
// environment), so systemd and `make run` keep following it. Returns only on
// failure.
void ReExecute(char** argv) {
    // Nothing this run opened is handed to the next one.
    std::error_code ec;
    std::vector<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        try {
            fds.push_back(std::stoi(entry.path().filename().string()));
        } catch (...) {
        }
    }
    // Marking instead of closing leaves the descriptors usable if execv fails, so Run can still
    // log the failure. 0 to 2 stay open for the new program.
    for (int fd : fds)
        if (fd > 2) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    const std::string exe = ProgramFile();
    ::execv(exe.c_str(), argv);
}

enum class TWakeReason { Signal, Request };

// Sleeps without a time limit until one descriptor is readable. The signal is looked at first:
// when both are ready, SIGTERM or SIGINT wins and Run stops for good instead of restarting.
TWakeReason WaitForStop(int signalFd, int stopFd) {
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        int rc = ::poll(fds, 2, -1);
        if (rc < 0) continue;  // EINTR
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            [[maybe_unused]] auto n = ::read(signalFd, &info, sizeof info);
            return TWakeReason::Signal;
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t v = 0;
            [[maybe_unused]] auto n = ::read(stopFd, &v, sizeof v);
            return TWakeReason::Request;
        }
    }
}

}  // namespace

bool HasServiceSwitch(int argc, char** argv) {
    return HasSwitch(argc, argv, "service");
}

// The switches are tried in this fixed order, whatever their order on the command line: "--stop
// --install" installs and does not stop. nullopt means none was given. start, stop and restart
// make no elevation check here; the polkit rule grants them to the operator group.
std::optional<int> HandleServiceSwitches(int argc, char** argv, const TServiceControl& control) {
    if (HasSwitch(argc, argv, "install")) {
        if (!IsProcessElevated()) {
            std::fprintf(stderr, "%s\n",
                         "Instalarea serviciului necesita drepturi de Administrator.");
            return 1;
        }
        return Report(control.InstallService(), "Serviciul Kestrova a fost instalat cu succes.",
                      "Instalarea serviciului a esuat.");
    }
    if (HasSwitch(argc, argv, "uninstall")) {
        if (!IsProcessElevated()) {
            std::fprintf(stderr, "%s\n",
                         "Dezinstalarea serviciului necesita drepturi de Administrator.");
            return 1;
        }
        return Report(control.UninstallService(), "Serviciul Kestrova a fost dezinstalat.",
                      "Dezinstalarea serviciului a esuat.");
    }
    if (HasSwitch(argc, argv, "start"))
        return Report(control.StartWindowsService(), "Serviciul Kestrova a fost pornit.",
                      "Pornirea serviciului a esuat.");
    if (HasSwitch(argc, argv, "stop"))
        return Report(control.StopWindowsService(), "Serviciul Kestrova a fost oprit.",
                      "Oprirea serviciului a esuat.");
    if (HasSwitch(argc, argv, "restart"))
        return Report(control.RestartWindowsService(), "Serviciul Kestrova a fost repornit.",
                      "Repornirea serviciului a esuat.");
    return std::nullopt;
}

// The rule answers YES only for the three verbs on this one unit by a member of kOperatorGroup;
// otherwise the function returns nothing and polkit goes on to its other rules.
std::string OperatorPolkitRule() {
    return std::string(
               "// Members of the operator group may start, stop and restart the hub's service.\n"
               "polkit.addRule(function(action, subject) {\n"
               "    if (action.id == \"org.freedesktop.systemd1.manage-units\" &&\n"
               "        action.lookup(\"unit\") == \"kestrova.service\" &&\n"
               "        subject.isInGroup(\"") +
           kOperatorGroup +
           "\")) {\n"
           "        var verb = action.lookup(\"verb\");\n"
           "        if (verb == \"start\" || verb == \"stop\" || verb == \"restart\")\n"
           "            return polkit.Result.YES;\n"
           "    }\n"
           "});\n";
}

// FManager is built from FPlaces, not from the moved-from parameter, so FPlaces must stay declared
// before FManager.
TServiceControl::TServiceControl(TServicePlaces APlaces)
    : FPlaces(std::move(APlaces)), FManager(FPlaces.Manager) {}

// A repeated run keeps an existing settings file, and groupadd -f accepts an existing group. A
// step that fails leaves the earlier ones in place; nothing is rolled back.
bool TServiceControl::InstallService() const {
    if (!FManager.InstallSystemdUnit(KestrovaUnit())) return false;
    const std::string ini = TPaths::IniFile();
    if (!FileExists(ini)) {
        try {
            TAppSettings().SaveToIni(ini);
        } catch (const std::exception&) {
            return false;
        }
    }
    // The operator group, its right on the unit and the files it shares with
    // the service: the settings file, the sales database, Temp (setgid, so the
    // trigger and result files of the order-status screen stay in the group)
    // and the machine key, which the window needs to open protected values.
    if (RunProgram({FPlaces.Groupadd, "-f", "--system", kOperatorGroup}) != 0) return false;
    try {
        MakeDirs(FPlaces.PolkitDir);
        WriteFileAtomic(FPlaces.PolkitDir + "/50-kestrova.rules", OperatorPolkitRule(), 0644);
    } catch (const std::exception&) {
        return false;
    }
    bool ok = SetGroupAndMode(ini, kOperatorGroup, 0660);
    const std::string db = TPaths::SalesDbFile();
    // The call stands left of && so that it runs even after an earlier failure; with ok first, the
    // remaining files would be skipped. A database or key that does not exist yet is passed over
    // without failing the install.
    if (FileExists(db)) ok = SetGroupAndMode(db, kOperatorGroup, 0660) && ok;
    ok = SetGroupAndMode(TPaths::Folder("Temp"), kOperatorGroup, 02775) && ok;
    const std::string key = TSecretBox::KeyFilePath();
    if (FileExists(key)) ok = SetGroupAndMode(key, kOperatorGroup, 0640) && ok;
    return ok;
}

int TServiceControl::QueryServiceState() const {
    return FManager.QuerySystemdUnitState(KestrovaUnit());
}
bool TServiceControl::UninstallService() const {
    return FManager.UninstallSystemdUnit(KestrovaUnit());
}
// Despite the name this drives the systemd unit, as do the stop and restart methods below.
bool TServiceControl::StartWindowsService() const {
    return FManager.StartSystemdUnit(KestrovaUnit());
}
bool TServiceControl::StopWindowsService() const {
    return FManager.StopSystemdUnit(KestrovaUnit());
}
bool TServiceControl::RestartWindowsService() const {
    return FManager.RestartSystemdUnit(KestrovaUnit());
}
bool TServiceControl::SystemdRunning() const {
    return FManager.SystemdRunning();
}

void ReportServiceEvent(const std::string& text, bool isError) {
    SystemLog(kServiceName, text, isError);
}

// Needs an active Run, shown by FStopFd, and a program file that can be executed. The answer holds
// only for the moment of the call, since the lock is released before the file is looked at. why
// may be null.
bool TServiceRun::RestartAvailable(std::string* why) const {
    auto fail = [&](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    {
        std::lock_guard lock(FLock);
        if (FStopFd < 0) return fail("serviciul nu ruleaza in acest proces.");
    }
    const std::string exe = ProgramFile();
    if (exe.empty() || ::access(exe.c_str(), X_OK) != 0)
        return fail("executabilul nu poate fi relansat: " + exe);
    return true;
}

// Does nothing before Run has opened its descriptor or after it has ended. The lock is held across
// the write, so Run cannot close the descriptor between the check and the write.
void TServiceRun::RequestStop(bool restart) {
    std::lock_guard lock(FLock);
    if (FStopFd < 0) return;
    // Set before the write, so Run finds it once the descriptor wakes it. A later
    // RequestStop(false) does not take a restart back.
    if (restart) FRestartRequested = true;
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(FStopFd, &one, sizeof one);
}

// Returns 0 after an orderly stop and 1 after an exception or a failed relaunch; a relaunch that
// works does not return.
int TServiceRun::Run(int argc, char** argv, const TComposeServer& compose) {
    (void)argc;
    // A peer that hangs up must not end the process through SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    // SIGTERM and SIGINT are taken as an orderly stop; blocked before any
    // thread exists so that every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    TUniqueFd signalFd(::signalfd(-1, &stopSignals, SFD_CLOEXEC));
    TUniqueFd stopFd(::eventfd(0, EFD_CLOEXEC));
    {
        std::lock_guard lock(FLock);
        // From here on RequestStop and RestartAvailable work. This comes before the server is
        // composed, so its handlers find the descriptor from the first request on.
        FStopFd = stopFd.Get();
        FRestartRequested = false;
    }

    ServiceLog("=== ServiceMain pornit ===");
    FRunning = true;
    SdNotify("STATUS=Pornire...");

    int exitCode = 0;
    bool restart = false;
    // Declared outside the try block so that the teardown after it also runs on a partial start.
    std::unique_ptr<TSharedSettings> settings;
    std::unique_ptr<TKestrovaServer> server;
    std::vector<TStopHook> atProcessEnd;
    try {
        ServiceLog("Creare TAppSettings...");
        TAppSettings loaded;
        ServiceLog("TAppSettings OK");
        const std::string iniPath = TPaths::IniFile();
        ServiceLog("Citire configuratie din: " + iniPath);
        if (FileExists(iniPath)) {
            loaded.LoadFromIni(iniPath);
        } else {
            loaded.SaveToIni(iniPath);
            ServiceLog("Fisier .ini creat cu valori default.");
        }
        settings = std::make_unique<TSharedSettings>(loaded);

        server = std::make_unique<TKestrovaServer>();
        if (compose) compose(*server);
        // Copied, because the server is destroyed before these hooks run; taken before Start, so
        // they also run when the start fails.
        atProcessEnd = server->Hooks().AtProcessEnd;
        const TServerHooks& hooks = server->Hooks();
        const std::string provider = hooks.ProviderNameOf ? hooks.ProviderNameOf(loaded)
                                     : hooks.ProviderName ? hooks.ProviderName()
                                                          : std::string();
        ServiceLog("Config: Port=" + std::to_string(loaded.ServerPort) + " Provider=" + provider +
                   " HTTPS=" + (loaded.UseHTTPS ? "True" : "False"));

        ServiceLog("Creare TKestrovaServer...");
        server->SetOnLog([](const std::string& line) { ServiceLog(line); });
        server->SetOnRequestLog([](const std::string& line) { ServiceLogQueued(line); });
        server->SetEnableLogs(true);
        ServiceLog("TKestrovaServer OK");
        ServiceLog("Start WebServer pe portul " + std::to_string(loaded.ServerPort) + "...");
        // Probed before Start, as afterwards the server's own socket would hold the port.
        ProbePort(loaded.ServerPort);
        if (loaded.UseHTTPS) ProbePort(loaded.HTTPPort);

        server->Start(*settings);

        ServiceLog("WebServer pornit pe portul " + std::to_string(loaded.ServerPort) + " (" +
                   (loaded.UseHTTPS ? "HTTPS" : "HTTP") + ") Provider: " + provider);
        // READY=1 goes out only once Start has returned; a start that throws reports its error
        // from the catch block instead.
        SdNotify("READY=1\nSTATUS=Serviciu activ pe portul " + std::to_string(loaded.ServerPort));
        ReportServiceEvent("Kestrova pornit pe portul " + std::to_string(loaded.ServerPort), false);
        ServiceLog("=== Serviciu ACTIV - astept comanda STOP ===");

        TWakeReason reason = WaitForStop(signalFd.Get(), stopFd.Get());
        if (reason == TWakeReason::Request) {
            std::lock_guard lock(FLock);
            // Read only for a request: after a signal restart stays false, even if one had been
            // asked for.
            restart = FRestartRequested;
        }
        ServiceLog(restart ? "Repornire ceruta prin /server/restart."
                           : "ServiceCtrlHandler: STOP/SHUTDOWN primit.");
        // A restart keeps the same process: systemd is told it reloads, not that it stops.
        SdNotify(restart ? "RELOADING=1\nSTATUS=Repornire..." : "STOPPING=1\nSTATUS=Oprire...");
        ServiceLog("Comanda STOP receptionata - oprire...");
        server->Stop();
        ServiceLog("WebServer oprit OK.");
    } catch (const std::exception& e) {
        ServiceLog("!!! EXCEPTIE in ServiceMain: " + boost::core::demangle(typeid(e).name()) +
                   ": " + e.what());
        ReportServiceEvent(std::string("EROARE Kestrova: ") + e.what(), true);
        SdNotify(std::string("STATUS=EROARE: ") + e.what());
        exitCode = 1;
    }
    server.reset();  // runs Stop again, which undoes a partial start
    for (const auto& hook : atProcessEnd) {
        // Each hook has its own try, so one that throws a std::exception does not keep the rest
        // from running.
        try {
            if (hook) hook([](const std::string& line) { ServiceLog(line); });
        } catch (const std::exception& e) {
            ServiceLog(std::string("EXCEPTIE la oprire: ") + e.what());
        }
    }
    settings.reset();
    {
        std::lock_guard lock(FLock);
        // Withdrawn under the lock before stopFd is closed, so a late RequestStop returns early
        // instead of writing to a closed, perhaps reused, descriptor number.
        FStopFd = -1;
    }
    stopFd.Reset();
    signalFd.Reset();
    ServiceLog("=== Serviciu OPRIT ===");  // written, and every request line before it
    FRunning = false;

    // If Stop threw, restart may be true while exitCode is 1; then no relaunch is tried and the
    // error code is returned.
    if (restart && exitCode == 0) {
        ServiceLog("Repornire: se relanseaza " + ProgramFile());
        ReExecute(argv);
        ServiceLog("[Restart] Relansarea a esuat: " + std::string(std::strerror(errno)));
        return 1;
    }
    return exitCode;
}

}  // namespace kv
