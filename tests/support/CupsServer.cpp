/*
 * Runs a print server of the test's own: Start writes two configuration files into a temporary
 * folder, spawns the daemon and polls its Unix socket until a connection succeeds. FPid carries
 * the state between calls: above zero while there is a child to stop, -1 after a failed start or a
 * stop. Admin runs the command-line tools against the same socket, so queues can be set up only
 * once Start has returned true.
 */
#include "support/CupsServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/AwaitState.h"
#include "support/ServiceProcess.h"

// Passed to posix_spawn so the daemon inherits the test's environment.
extern char** environ;

namespace kvtest {

namespace {

const char* const kDaemon = "/usr/sbin/cupsd";
const char* const kAdmin = "/usr/sbin/lpadmin";
const char* const kReject = "/usr/sbin/cupsreject";

// A socket file can exist before anyone listens on it, so only a successful connect counts as an
// answer.
bool SocketAnswers(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The struct is zeroed and its last byte is never written, so the path stays null-terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

// waitpid has no time limit of its own, hence the polling. True means the child has been reaped,
// so its pid must not be used again.
bool Exited(pid_t pid, int waitMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    do {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

}  // namespace

TCupsServer::TCupsServer() : FSocket(FDir.File("cups.sock")) {}

TCupsServer::~TCupsServer() {
    // Members are destroyed after this body, so the daemon is stopped before FDir goes.
    Stop();
}

bool TCupsServer::Available() const {
    return ::access(kDaemon, X_OK) == 0 && ::access(kAdmin, X_OK) == 0 &&
           ::access(kReject, X_OK) == 0;
}

std::string TCupsServer::ErrorLog() const {
    return ReadText(FDir.File("log/error_log")) + ReadText(FDir.File("log/cupsd.out"));
}

bool TCupsServer::Start() {
    if (FPid > 0) return true;
    if (!Available()) {
        FWhy = "cupsd or lpadmin is not installed";
        return false;
    }
    // The backends run as the server's user, which must reach the spool.
    ::chmod(FDir.Path().c_str(), 0755);
    // The log folder must exist before the spawn: opening log/cupsd.out creates the file but not
    // its folder.
    for (const char* sub : {"spool", "cache", "state", "tmp", "log"})
        ::mkdir(FDir.File(sub).c_str(), 0755);
    FPort = FreePort();
    WriteText(FDir.File("cupsd.conf"), "Listen " + FSocket + "\n" +
                                           "Listen 127.0.0.1:" + std::to_string(FPort) + "\n" +
                                           "Browsing No\n"
                                           "LogLevel warn\n"
                                           "DefaultAuthType None\n"
                                           "WebInterface No\n"
                                           "<Location />\n  Order allow,deny\n  Allow all\n"
                                           "</Location>\n"
                                           "<Location /admin>\n  Order allow,deny\n  Allow all\n"
                                           "</Location>\n"
                                           "<Policy default>\n  <Limit All>\n"
                                           "    Order deny,allow\n  </Limit>\n</Policy>\n");
    const std::string& d = FDir.Path();
    // What the server writes stays under the temporary folder, while its programs and data come
    // from the installed system.
    WriteText(FDir.File("cups-files.conf"), "ServerRoot " + d + "\nRequestRoot " + d +
                                                "/spool\nCacheDir " + d + "/cache\nStateDir " + d +
                                                "/state\nTempDir " + d + "/tmp\nErrorLog " + d +
                                                "/log/error_log\n"
                                                "AccessLog " +
                                                d + "/log/access_log\nPageLog " + d +
                                                "/log/page_log\nServerBin /usr/lib/cups\n"
                                                "DataDir /usr/share/cups\nSystemGroup root\n");
    // With -f the daemon stays in the foreground, so FPid is the server itself and waitpid and
    // kill reach it.
    std::vector<std::string> args = {
        kDaemon, "-f", "-c", FDir.File("cupsd.conf"), "-s", FDir.File("cups-files.conf")};
    // These pointers lead into the strings of args, which must stay unchanged until posix_spawn
    // returns.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, FDir.File("log/cupsd.out").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Runs after descriptor 1 is opened, so errors land in the same file, which ErrorLog reads.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const int rc = ::posix_spawn(&FPid, kDaemon, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself and may leave FPid undefined, so it is reset
    // before Stop could signal it.
    if (rc != 0) {
        FPid = -1;
        FWhy = std::string("cannot start cupsd: ") + std::strerror(rc);
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + kLongestWait;
    while (std::chrono::steady_clock::now() < until) {
        if (SocketAnswers(FSocket)) return true;
        int status = 0;
        // A daemon that has died would never answer; reaping it here reports the failure at once
        // instead of after the 120 seconds of kLongestWait.
        if (::waitpid(FPid, &status, WNOHANG) == FPid) {
            FPid = -1;
            FWhy = "cupsd ended at start: " + ErrorLog();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FWhy = "cupsd did not answer on its socket: " + ErrorLog();
    Stop();
    return false;
}

void TCupsServer::Stop() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    // Up to 5 seconds for an orderly end, then a kill and a second wait that reaps the child, so
    // no zombie remains.
    if (!Exited(FPid, 5000)) {
        ::kill(FPid, SIGKILL);
        Exited(FPid, 5000);
    }
    FPid = -1;
}

void TCupsServer::Admin(const std::string& command) const {
    // Error output is folded into the pipe so that the exception can quote it.
    const std::string line = "CUPS_SERVER='" + FSocket + "' " + command + " 2>&1";
    FILE* p = ::popen(line.c_str(), "r");
    if (!p) throw std::runtime_error("cannot run " + command);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    // The output is read to its end first: pclose waits for the command, which could be stuck
    // writing to a full pipe.
    const int status = ::pclose(p);
    if (status != 0) throw std::runtime_error(command + " failed: " + out);
}

void TCupsServer::AddRawQueue(const std::string& name, const std::string& deviceUri) const {
    // The place of -E matters: after -p it enables the queue and lets it accept jobs, before it
    // the option asks for encryption.
    Admin(std::string(kAdmin) + " -p '" + name + "' -v '" + deviceUri + "' -E");
}

void TCupsServer::RejectJobs(const std::string& name) const {
    // The queue stays defined but refuses new jobs.
    Admin(std::string(kReject) + " '" + name + "'");
}

}  // namespace kvtest
