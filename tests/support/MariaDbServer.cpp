/*
 * Runs a private mariadbd as a child process and talks to it as root over its Unix socket. The
 * first start copies a data folder from a template shared by the build folder; later starts reuse
 * that copy, so data survives Stop and Kill. FPid is the state the methods share: positive while a
 * child is owned, -1 once it has been reaped. Exec and Column open a connection per call, so
 * session settings such as a chosen database or an open transaction don't carry over to the next
 * call.
 */
#include "support/MariaDbServer.h"

#include <fcntl.h>
#include <mysql.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include "support/ServiceProcess.h"

extern char** environ;

namespace kvtest {

namespace fs = std::filesystem;

namespace {

const char* const kServer = "/usr/sbin/mariadbd";
const char* const kInstall = "/usr/bin/mariadb-install-db";

// Small and without syncing: a test server holds a few rows.
const std::vector<std::string> kServerOptions = {
    "--innodb-buffer-pool-size=8M", "--innodb-log-file-size=4M",
    "--innodb-flush-method=nosync", "--innodb-doublewrite=0",
    "--skip-name-resolve",          "--skip-log-bin",
    "--performance-schema=OFF",     "--character-set-server=utf8mb4",
};

// Has two modes. Without `started` it waits for the program and returns true just for a normal
// exit with code 0, so death by a signal counts as failure. With `started` it returns as soon as
// the child is spawned, and the caller must reap that pid. The argv pointers refer into `args`,
// which is taken by value so that it can be modified and stays alive through the spawn.
bool RunAndWait(std::vector<std::string> args, const std::string& logPath, pid_t* started) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    // The actions run in order in the child: descriptor 1 must already be the log file when 2 is
    // made a copy of it, or the error output would go elsewhere.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    if (started) {
        *started = pid;
        return true;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The MariaDB server refuses to run as root unless told so by name; for other users the empty
// string means that no option is added.
std::string RunAsUser() {
    return ::geteuid() == 0 ? "--user=root" : "";
}

struct TMysqlClose {
    void operator()(MYSQL* m) const { mysql_close(m); }
};
using TMysql = std::unique_ptr<MYSQL, TMysqlClose>;

// Returns null on failure with the server's message in `error`, copied out before the handle that
// owns the text is closed.
TMysql RootConnect(const std::string& socket, const std::string& database, std::string& error) {
    TMysql m(mysql_init(nullptr));
    const unsigned int protocol = MYSQL_PROTOCOL_SOCKET;
    mysql_optionsv(m.get(), MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // CLIENT_MULTI_STATEMENTS lets one query text hold several statements, which is why Exec has
    // to walk through a chain of results.
    if (!mysql_real_connect(m.get(), "localhost", "root", "",
                            database.empty() ? nullptr : database.c_str(), 0, socket.c_str(),
                            CLIENT_MULTI_STATEMENTS)) {
        error = mysql_error(m.get());
        return nullptr;
    }
    return m;
}

}  // namespace

TMariaDbServer::TMariaDbServer() : FData(FDir.File("data")), FSocket(FDir.File("mysqld.sock")) {}

// The data goes with the folder, so nothing needs an orderly shutdown.
TMariaDbServer::~TMariaDbServer() {
    Kill();
}

bool TMariaDbServer::Available() const {
    return ::access(kServer, X_OK) == 0 && ::access(kInstall, X_OK) == 0;
}

// The system tables, made once per build folder under a file lock (test
// programs run in parallel) and copied for each server.
bool TMariaDbServer::PrepareData() {
    const std::string cache = std::string(KV_BUILD_DIR) + "/test-cache";
    const std::string tmpl = cache + "/mariadb-template";
    std::error_code ec;
    fs::create_directories(cache, ec);
    const int lock = ::open((cache + "/mariadb-template.lock").c_str(), O_RDWR | O_CREAT, 0644);
    if (lock < 0) {
        FWhy = "cannot open the template lock";
        return false;
    }
    ::flock(lock, LOCK_EX);
    bool ok = true;
    // The marker is written last, after a successful install. A template left half made by an
    // interrupted run has no marker, so it is removed and built again.
    if (!fs::exists(tmpl + "/.ready")) {
        fs::remove_all(tmpl, ec);
        std::vector<std::string> args = {kInstall, "--no-defaults", "--datadir=" + tmpl,
                                         "--auth-root-authentication-method=normal",
                                         "--skip-test-db"};
        if (!RunAsUser().empty()) args.push_back(RunAsUser());
        for (const auto& o : kServerOptions) args.push_back(o);
        ok = RunAndWait(args, cache + "/mariadb-install.log", nullptr);
        if (ok) {
            ::close(::open((tmpl + "/.ready").c_str(), O_WRONLY | O_CREAT, 0644));
        } else {
            FWhy = "mariadb-install-db failed, see " + cache + "/mariadb-install.log";
            fs::remove_all(tmpl, ec);
        }
    }
    // The copy is made while the lock is still held, so no other test program is rebuilding the
    // template meanwhile.
    if (ok) {
        fs::copy(tmpl, FData, fs::copy_options::recursive, ec);
        if (ec) {
            ok = false;
            FWhy = "copying the template failed: " + ec.message();
        }
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return ok;
}

bool TMariaDbServer::Start() {
    if (FPid > 0) return true;
    if (!FPrepared) {
        if (!PrepareData()) return false;
        FPrepared = true;
    }
    // A new port is chosen for each launch, so a caller must read Port() again after a restart;
    // the socket path stays the same.
    FPort = FreePort();
    std::vector<std::string> args = {kServer,
                                     "--no-defaults",
                                     "--datadir=" + FData,
                                     "--socket=" + FSocket,
                                     "--port=" + std::to_string(FPort),
                                     "--bind-address=127.0.0.1",
                                     "--pid-file=" + FDir.File("mysqld.pid"),
                                     "--log-error=" + FDir.File("mysqld.err")};
    if (!RunAsUser().empty()) args.push_back(RunAsUser());
    for (const auto& o : kServerOptions) args.push_back(o);
    if (!RunAndWait(args, FDir.File("mysqld.out"), &FPid)) {
        FWhy = "mariadbd could not be started";
        FPid = -1;
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string error;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // Checked before connecting, so a server that dies early ends the wait at once instead of
        // using up the 60 seconds. This waitpid also reaps the child, hence FPid is reset and must
        // not be waited for again.
        if (::waitpid(FPid, &status, WNOHANG) == FPid) {
            FPid = -1;
            FWhy = "mariadbd stopped while starting, see " + FDir.File("mysqld.err");
            return false;
        }
        // The socket file can exist before the server accepts logins, so a real connection
        // decides; it is closed again right away.
        if (fs::exists(FSocket) && RootConnect(FSocket, "", error)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    FWhy = "mariadbd did not answer within 60 s: " + error;
    Kill();
    return false;
}

void TMariaDbServer::Stop() {
    EndServer(SIGTERM);
}

void TMariaDbServer::Kill() {
    EndServer(SIGKILL);
}

// Does nothing without a running child, so Stop, Kill and the destructor may follow each other in
// any order.
void TMariaDbServer::EndServer(int signal) {
    if (FPid <= 0) return;
    ::kill(FPid, signal);
    int status = 0;
    while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
    }
    FPid = -1;
    std::error_code ec;
    // A killed server leaves its socket file behind, and the next Start would take it for a sign
    // of the new server.
    fs::remove(FSocket, ec);
}

void TMariaDbServer::Exec(const std::string& sql, const std::string& database) const {
    std::string error;
    TMysql m = RootConnect(FSocket, database, error);
    if (!m) throw std::runtime_error(error);
    if (mysql_real_query(m.get(), sql.data(), sql.size()) != 0)
        throw std::runtime_error(mysql_error(m.get()));
    // Every result of a multi-statement text, so that a failing later
    // statement is reported.
    for (;;) {
        // Statements such as INSERT give no result set and yield null here; a set that does come
        // must be freed before moving on.
        if (MYSQL_RES* r = mysql_store_result(m.get())) mysql_free_result(r);
        // Minus one means no more results, zero means another one is ready, and a positive value
        // is the error of a later statement.
        const int next = mysql_next_result(m.get());
        if (next < 0) break;
        if (next > 0) throw std::runtime_error(mysql_error(m.get()));
    }
}

std::vector<std::string> TMariaDbServer::Column(const std::string& sql,
                                                const std::string& database) const {
    std::string error;
    TMysql m = RootConnect(FSocket, database, error);
    if (!m) throw std::runtime_error(error);
    if (mysql_real_query(m.get(), sql.data(), sql.size()) != 0)
        throw std::runtime_error(mysql_error(m.get()));
    std::vector<std::string> out;
    MYSQL_RES* r = mysql_store_result(m.get());
    // A statement without a result set gives an empty list. In the rows below, SQL NULL turns into
    // an empty string, so the two can't be told apart.
    if (!r) return out;
    while (MYSQL_ROW row = mysql_fetch_row(r)) out.push_back(row[0] ? row[0] : "");
    mysql_free_result(r);
    return out;
}

}  // namespace kvtest
