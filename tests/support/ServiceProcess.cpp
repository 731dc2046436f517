/*
 * Runs the service executable as a child process in its own home folder and talks to it by HTTP,
 * raw sockets and signals. The constructor picks the ports and writes the INI file, Start spawns
 * the child and waits for READY=1 on a notification socket, and Stop ends it. The notifications
 * gathered on the way serve both the wait for readiness and the detection of a port clash. The
 * child's exit status is collected in Running alone, and the other methods work from the result it
 * stores.
 */
#include "support/ServiceProcess.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "platform/ServiceManager.h"

namespace kvtest {

namespace fs = std::filesystem;

namespace {

using TClockMs = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time neither shortens nor stretches a
// timeout.
std::int64_t ElapsedMs(TClockMs::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClockMs::now() - since).count();
}

// call_once also makes other threads wait until the first initialisation is done, so requests may
// start from several threads at once.
void EnsureCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl aborts the transfer when the callback returns a count other than the bytes it was given.
size_t CollectBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// libcurl passes one complete header line per call, the status line and the closing blank line
// included. The blank line has no colon and is dropped.
size_t CollectHeader(char* data, size_t size, size_t count, void* user) {
    auto* headers = static_cast<THeaderList*>(user);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        headers->clear();  // a new status line (after 100 Continue): only the last counts
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        // For a value of blanks only, find_first_not_of gives npos and the erase empties the
        // string.
        value.erase(0, value.find_first_not_of(" \t"));
        headers->emplace_back(line.substr(0, colon), value);
    }
    return size * count;
}

// A file that cannot be opened reads as empty text, so callers may ask before the service has
// written anything.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

// ---- THttpReply ----

std::string THttpReply::Header(const std::string& name) const {
    // Header names compare without regard to case. Of a repeated header the first value is
    // returned; the others are reachable only through Headers.
    for (const auto& [n, v] : Headers)
        if (::strcasecmp(n.c_str(), name.c_str()) == 0) return v;
    return "";
}

// Tells an absent header from one with an empty value, which Header returns alike.
bool THttpReply::HasHeader(const std::string& name) const {
    for (const auto& h : Headers)
        if (::strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
    return false;
}

nlohmann::ordered_json THttpReply::Json() const {
    // With exceptions switched off, a body that is not JSON gives a discarded value, which the
    // caller can test with is_discarded().
    return nlohmann::ordered_json::parse(Body, nullptr, false);
}

// ---- helpers ----

std::set<std::string> MappedFiles(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> files;
    std::string line;
    // The path is the last field of a maps line, so the text from the first slash on is the file.
    // Anonymous memory and entries such as [heap] have no slash and are left out, and the set
    // folds the several segments of one library into one entry.
    while (std::getline(in, line))
        if (const auto slash = line.find('/'); slash != std::string::npos)
            files.insert(line.substr(slash));
    return files;
}

// True when nothing holds the port on any address.
bool PortIsFree(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    // SO_REUSEADDR is not set, so a port with connections still in TIME_WAIT counts as taken as
    // well.
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return free;
}

// The lowest port the kernel hands out to outgoing connections.
int EphemeralLow() {
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    // Falls back to 32768, the usual Linux default, when the file cannot be read or gives no
    // positive number.
    return in >> low && low > 0 ? low : 32768;
}

// A port for a service to listen on, picked at random below the range the
// kernel hands out to outgoing connections. A port from that range can be
// taken by any client's connection (the tests make thousands) between this
// check and the service's own bind, and the service then fails to start.
int FreePort() {
    static std::mutex lock;
    // The process id is mixed into the seed to help test processes running side by side draw
    // different ports.
    static std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    const int high = EphemeralLow();
    // With a kernel range starting at 32768 the candidates are 20768 to 32767. If it starts at
    // 1024, low equals high and the loop is skipped for the fallback below.
    const int low = std::max(1024, high - 12000);
    for (int attempt = 0; attempt < 500 && high - low > 100; ++attempt) {
        int port;
        {
            // Only the draw is locked, because the generator is shared state; the probe of the
            // port needs no lock.
            std::lock_guard guard(lock);
            port = std::uniform_int_distribution<int>(low, high - 1)(pick);
        }
        if (PortIsFree(port)) return port;
    }
    // No room below the range: one the kernel picks.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // With port 0 the kernel chooses during the bind, so the number has to be read back from the
    // socket.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

bool MakeSelfSignedCert(const std::string& certFile, const std::string& keyFile) {
    return kv::RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                           keyFile, "-out", certFile, "-days", "2", "-subj", "/CN=localhost",
                           "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"}) == 0 &&
           fs::exists(certFile) && fs::exists(keyFile);
}

// ---- TServiceProcess ----

TServiceProcess::TServiceProcess(TServiceOptions options) : FOptions(std::move(options)) {
    FPort = FreePort();
    // FreePort does not reserve what it returns, so two calls may give the same number; the two
    // listeners need different ones.
    do {
        FHttpPort = FreePort();
    } while (FHttpPort == FPort);
    PrepareHome();
}

TServiceProcess::~TServiceProcess() {
    // Stop falls back to SIGKILL when the 30 seconds run out, so a hanging service does not
    // outlive its test.
    if (FPid > 0 && !FExited) Stop(30000);
    if (FNotifyFd >= 0) ::close(FNotifyFd);
}

std::string TServiceProcess::IniPath() const {
    return Home() + "/kestrova.ini";
}
std::string TServiceProcess::CertFile() const {
    return Home() + "/certs/server.crt";
}
std::string TServiceProcess::KeyFile() const {
    return Home() + "/certs/server.key";
}

void TServiceProcess::PrepareHome() {
    const std::string source = KV_SOURCE_DIR;
    std::error_code ec;
    // The web files are copied, so a test may change them without touching the source tree; the
    // SQL data below is a link to the source folder itself.
    if (FOptions.CopyWeb && fs::is_directory(source + "/Web"))
        fs::copy(source + "/Web", Home() + "/Web", fs::copy_options::recursive, ec);
    if (FOptions.LinkSqlData && fs::is_directory(source + "/SqlData"))
        fs::create_directory_symlink(source + "/SqlData", Home() + "/SqlData", ec);

    std::map<std::string, std::map<std::string, std::string>> ini;
    ini["Server"]["Port"] = std::to_string(FPort);
    ini["Server"]["HTTPPort"] = std::to_string(FHttpPort);
    ini["Server"]["HTTPS"] = FOptions.Https ? "1" : "0";
    if (FOptions.Https) {
        fs::create_directories(Home() + "/certs", ec);
        if (!MakeSelfSignedCert(CertFile(), KeyFile()))
            throw std::runtime_error("openssl could not make the test certificate");
        ini["Server"]["CertFile"] = CertFile();
        ini["Server"]["KeyFile"] = KeyFile();
    }
    // Merged after the defaults above, so a value given by the test replaces the one set here.
    for (const auto& [section, keys] : FOptions.Ini)
        for (const auto& [key, value] : keys) ini[section][key] = value;
    // An INI port given by the test is the port the fixture talks to.
    const int pickedPort = FPort, pickedHttpPort = FHttpPort;
    if (auto v = ini["Server"]["Port"]; !v.empty()) FPort = std::atoi(v.c_str());
    if (auto v = ini["Server"]["HTTPPort"]; !v.empty()) FHttpPort = std::atoi(v.c_str());
    // Start may move to other ports only while both are still the picked ones; one port set by the
    // test rules it out.
    FPortsPicked = FOptions.WriteIni && FPort == pickedPort && FHttpPort == pickedHttpPort;
    if (!FOptions.WriteIni) {
        FPort = 8080;  // the defaults the service writes
        FHttpPort = 1157;
        return;
    }
    std::string text = "[Server]\n";
    for (const auto& [key, value] : ini["Server"]) text += key + "=" + value + "\n";
    for (const auto& [section, keys] : ini) {
        // Already written at the top of the text; without the skip the section would appear twice.
        if (section == "Server") continue;
        text += "\n[" + section + "]\n";
        for (const auto& [key, value] : keys) text += key + "=" + value + "\n";
    }
    WriteText(IniPath(), text);
}

// True means only that the child was spawned, not that it is ready; Start does the waiting.
bool TServiceProcess::Launch() {
    // The notification socket, as systemd offers it.
    // A second start in the same home (after Stop) begins with fresh notifications.
    if (FNotifyFd >= 0) ::close(FNotifyFd);
    // Start searches these notes for READY=1, so one left from the previous run would pass for the
    // new service's.
    FNotes.clear();
    FExitCode = -1;
    const std::string notifyPath = Home() + "/notify.sock";
    // Non-blocking, because PollNotifications reads until nothing is left; close-on-exec keeps the
    // receiving end out of the child.
    FNotifyFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, notifyPath.c_str(), sizeof addr.sun_path - 1);
    ::unlink(notifyPath.c_str());
    // The bind creates the socket file and fails if one exists, hence the unlink of an earlier
    // launch's file just before.
    if (::bind(FNotifyFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;

    std::map<std::string, std::string> env;
    // The child starts from the environment of the test process; the entries set below replace
    // inherited ones of the same name.
    for (char** e = environ; *e; ++e) {
        std::string item = *e;
        auto eq = item.find('=');
        if (eq != std::string::npos) env[item.substr(0, eq)] = item.substr(eq + 1);
    }
    // A value inherited from the shell that runs the tests must not reach the service; a test can
    // still set its own through Env.
    env.erase("KESTROVA_EXE_NAME");
    env["KESTROVA_HOME"] = Home();
    env["NOTIFY_SOCKET"] = notifyPath;
    // No service started by a test reaches outside this machine: the EUR
    // feed points at a closed local port unless the test gives its own.
    env["KESTROVA_EURRATE_FEED_URL"] = "http://127.0.0.1:9/nbrfxrates.xml";
    // Nor the delivery platform, in either environment.
    env["KESTROVA_GLOVO_PRODUCTION_URL"] = "http://127.0.0.1:9";
    env["KESTROVA_GLOVO_STAGING_URL"] = "http://127.0.0.1:9";
    // Applied last, so the test's values win over every entry above, the home folder and the feed
    // addresses included.
    for (const auto& [k, v] : FOptions.Env) env[k] = v;
    std::vector<std::string> envText;
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    std::vector<char*> envp;
    // The pointers lead into the strings of envText, so that vector must be complete before this
    // loop and stay unchanged until the spawn. The same holds for args and argv below.
    for (auto& s : envText) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> args{KV_EXE};
    args.insert(args.end(), FOptions.Args.begin(), FOptions.Args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string outPath = Home() + "/output.txt";
    // Append mode keeps the output of earlier launches in the same home.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    // The actions run in order: descriptor 1 must already be the file when it is duplicated to 2,
    // or stderr would go to the old stdout.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, Home().c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask is inherited through exec. A SIGTERM blocked in the calling thread would
    // stay blocked in the service and Stop would run into its timeout.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    int rc = ::posix_spawn(&FPid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        // Marks that there is no child, so Running, Signal and Stop do nothing with the id.
        FPid = -1;
        return false;
    }
    FExited = false;
    return true;
}

bool TServiceProcess::Start() {
    // A port picked here was free when it was picked, but the service binds
    // it only once its start is done, which on a loaded machine is seconds
    // later: another test's server or browser may have taken it by then.
    // Such a start is tried again on fresh ports; a port the test chose
    // itself is the test's to keep.
    for (int attempt = 0;; ++attempt) {
        if (!Launch()) return false;
        // Each attempt gets the whole ready timeout anew.
        auto start = TClockMs::now();
        bool exited = false;
        while (ElapsedMs(start) < FOptions.ReadyTimeoutMs) {
            PollNotifications(50);
            for (const auto& n : FNotes)
                if (n.find("READY=1") != std::string::npos) return true;
            // A child that has died ends the wait at once instead of using up the timeout.
            if (!Running()) {
                exited = true;
                break;
            }
        }
        // Still running but not ready in time: the process is left alone, so the test can read its
        // log, and the destructor stops it.
        if (!exited) return false;
        // The service may have sent its last status between the previous poll and its exit, and
        // the reason for the exit is in it.
        PollNotifications(0);
        const bool portTaken = std::any_of(FNotes.begin(), FNotes.end(), [](const std::string& n) {
            return n.find("STATUS=") != std::string::npos &&
                   n.find("Address already in use") != std::string::npos;
        });
        // Attempts count from 0, so there are at most five launches with four moves of the ports
        // between them.
        if (!portTaken || !FPortsPicked || attempt >= 4) return false;
        MovePorts();
    }
}

void TServiceProcess::MovePorts() {
    const int oldPort = FPort, oldHttpPort = FHttpPort;
    // Neither old port is used again, since the notification does not tell this code which of the
    // two was taken.
    do {
        FPort = FreePort();
    } while (FPort == oldPort || FPort == oldHttpPort);
    do {
        FHttpPort = FreePort();
    } while (FHttpPort == FPort || FHttpPort == oldPort || FHttpPort == oldHttpPort);
    std::ifstream in(IniPath());
    std::string text, line;
    while (std::getline(in, line)) {
        // Whole lines are compared, so with an old port of 30000 the line "Port=30000" changes
        // while "HTTPPort=30000" does not match here.
        if (line == "Port=" + std::to_string(oldPort))
            line = "Port=" + std::to_string(FPort);
        else if (line == "HTTPPort=" + std::to_string(oldHttpPort))
            line = "HTTPPort=" + std::to_string(FHttpPort);
        text += line + "\n";
    }
    in.close();
    WriteText(IniPath(), text);
}

void TServiceProcess::PollNotifications(int timeoutMs) const {
    if (FNotifyFd < 0) {
        // Stands in for the wait in poll, so loops that call this do not spin when there is no
        // socket.
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return;
    }
    pollfd p{FNotifyFd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return;
    char buf[4096];
    // Takes every datagram that is queued. Each becomes one note, which may hold several lines, so
    // callers search inside a note rather than compare it whole.
    for (;;) {
        ssize_t n = ::recv(FNotifyFd, buf, sizeof buf, 0);
        if (n <= 0) break;
        FNotes.emplace_back(buf, static_cast<size_t>(n));
    }
}

std::vector<std::string> TServiceProcess::Notifications() const {
    PollNotifications(0);
    return FNotes;
}

// Notes are kept, so an earlier match would be found again; pass the number of notes already seen
// as skip to wait for a new one. The socket is read at least once, even with a timeout of 0.
bool TServiceProcess::WaitNotify(const std::string& text, int timeoutMs, size_t skip) const {
    auto start = TClockMs::now();
    do {
        PollNotifications(20);
        for (size_t i = skip; i < FNotes.size(); ++i)
            if (FNotes[i].find(text) != std::string::npos) return true;
    } while (ElapsedMs(start) < timeoutMs);
    return false;
}

// waitpid hands out the status of a child once and then forgets the child, so the result is stored
// and later calls answer from it.
bool TServiceProcess::Running() {
    if (FPid <= 0 || FExited) return false;
    int status = 0;
    pid_t r = ::waitpid(FPid, &status, WNOHANG);
    if (r == FPid) {
        FExited = true;
        // Death by a signal is reported as shells do it: SIGKILL, signal 9, gives 137.
        FExitCode = WIFEXITED(status) ? WEXITSTATUS(status)
                                      : (WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1);
        return false;
    }
    return r == 0;
}

// Returns -1 when the time runs out or no exit status was obtained; FExited tells the two apart
// from a child that was reaped.
int TServiceProcess::WaitExit(int timeoutMs) {
    auto start = TClockMs::now();
    while (Running()) {
        if (ElapsedMs(start) >= timeoutMs) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return FExited ? FExitCode : -1;
}

void TServiceProcess::Signal(int sig) const {
    // Once the child is reaped the kernel may give its id to another process, so no signal is sent
    // after that.
    if (FPid > 0 && !FExited) ::kill(FPid, sig);
}

int TServiceProcess::Stop(int timeoutMs) {
    if (FPid <= 0) return -1;
    if (FExited) return FExitCode;
    ::kill(FPid, SIGTERM);
    int code = WaitExit(timeoutMs);
    // The wait timed out. SIGKILL cannot be caught, and the second wait reaps the child. This call
    // returns -1 to show the forced end, while a later Stop returns the stored code, 137 after the
    // kill.
    if (code == -1 && !FExited) {
        ::kill(FPid, SIGKILL);
        WaitExit(10000);
        return -1;
    }
    return code;
}

std::string TServiceProcess::LogText() const {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Home() + "/Log", ec))
        if (e.path().extension() == ".log") files.push_back(e.path().string());
    // The directory gives its entries in no set order; sorting by name makes the joined text the
    // same each time. A missing Log folder leaves the list empty.
    std::sort(files.begin(), files.end());
    std::string text;
    for (const auto& f : files) text += ReadWhole(f);
    return text;
}

bool TServiceProcess::WaitLog(const std::string& text, int timeoutMs) const {
    auto start = TClockMs::now();
    do {
        if (LogText().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (ElapsedMs(start) < timeoutMs);
    // One more look after the deadline catches a line written during the last sleep.
    return LogText().find(text) != std::string::npos;
}

std::string TServiceProcess::Output() const {
    return ReadWhole(Home() + "/output.txt");
}

std::string TServiceProcess::Diagnostics() const {
    std::string notes;
    // Shows the notes collected so far; the socket is not read here.
    for (const auto& n : FNotes) notes += "  [" + n + "]\n";
    return "--- log ---\n" + LogText() + "--- output ---\n" + Output() + "--- notify ---\n" + notes;
}

THttpReply TServiceProcess::Request(const THttpCall& call) const {
    return RequestOn(FPort, FOptions.Https, call);
}

THttpReply TServiceProcess::Get(const std::string& path, const THeaderList& headers) const {
    THttpCall call;
    call.Path = path;
    call.Headers = headers;
    return Request(call);
}

THttpReply TServiceProcess::Post(const std::string& path, const std::string& body,
                                 const THeaderList& headers) const {
    THttpCall call;
    call.Method = "POST";
    call.Path = path;
    call.Body = body;
    call.Headers = headers;
    return Request(call);
}

// Each call uses a new curl handle, so no connection or cookie carries over from one request to
// the next. A failed transfer is reported in Error, not thrown.
THttpReply TServiceProcess::RequestOn(int port, bool tls, const THttpCall& call) {
    EnsureCurl();
    THttpReply reply;
    CURL* curl = curl_easy_init();
    if (!curl) {
        reply.Error = "curl_easy_init";
        return reply;
    }
    const std::string url =
        std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + call.Path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its timeouts, which matters when several threads send
    // requests.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The star turns off any proxy named in the environment, so the request goes straight to the
    // local port.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(call.TimeoutMs));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.Body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.Headers);
    // NOBODY makes curl send HEAD and not wait for a body; with only the method name replaced, it
    // would wait for the announced length.
    if (call.Method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        // POSTFIELDS below turns the request into a POST, so the method is set by name to keep,
        // say, a PUT or a GET with a body what it is.
        if (call.Method != "GET" || !call.Body.empty())
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.Method.c_str());
        if (!call.Body.empty() || call.Method == "POST") {
            // curl keeps only this pointer, so the body must live until the transfer ends. The
            // explicit size lets bodies with zero bytes through.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.Body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(call.Body.size()));
        }
    }
    curl_slist* list = nullptr;
    for (const auto& [name, value] : call.Headers)
        list = curl_slist_append(list, (name + ": " + value).c_str());
    if (list) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    if (tls) {
        // The test certificate is self-signed, so with verification on each request would fail.
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        switch (call.Tls) {
            case TTlsVersion::Only12:
                // The first constant sets the lowest version and the MAX one the highest; together
                // they allow exactly one.
                curl_easy_setopt(curl, CURLOPT_SSLVERSION,
                                 static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                                     static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
                break;
            case TTlsVersion::Only13:
                curl_easy_setopt(curl, CURLOPT_SSLVERSION,
                                 static_cast<long>(CURL_SSLVERSION_TLSv1_3) |
                                     static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
                break;
            case TTlsVersion::Only11:
                curl_easy_setopt(curl, CURLOPT_SSLVERSION,
                                 static_cast<long>(CURL_SSLVERSION_TLSv1_1) |
                                     static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_1));
                break;
            case TTlsVersion::Any:
                break;
        }
    }
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    // Stays 0 when no status line arrived, which is how callers tell a dead connection from an
    // HTTP error.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    reply.Status = static_cast<int>(status);
    if (rc != CURLE_OK) {
        // A 200 followed by a broken transfer thus keeps its status, headers and the body so far,
        // with Error set as well.
        reply.Error = curl_easy_strerror(rc);
        // A reply read in full before the transport failed still counts.
        if (reply.Status == 0) reply.Headers.clear();
    }
    if (list) curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return reply;
}

// ---- TRawConnection ----

TRawConnection::~TRawConnection() {
    Close();
}

bool TRawConnection::Connect(int port) {
    return Connect(port, "");
}

bool TRawConnection::Connect(int port, const std::string& fromAddress) {
    // Drops an earlier connection, so one object can connect again and again.
    Close();
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!fromAddress.empty()) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (::inet_pton(AF_INET, fromAddress.c_str(), &from.sin_addr) != 1 ||
            ::bind(FFd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            Close();
            return false;
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        Close();
        return false;
    }
    return true;
}

bool TRawConnection::Send(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        // send may take only part of the data, so the loop goes on from what was accepted.
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test process.
        ssize_t n = ::send(FFd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Returns what has arrived whether the text was found, the time ran out or the peer closed, so the
// caller must check the result. It may hold bytes beyond the text.
std::string TRawConnection::ReadUntil(const std::string& text, int timeoutMs) {
    std::string out;
    auto start = TClockMs::now();
    while (FFd >= 0) {
        // An empty text never matches, which lets ReadUntilClosed use this loop to read up to the
        // close.
        if (!text.empty() && out.find(text) != std::string::npos) break;
        // Recomputed on each pass, so the timeout bounds the whole read and not the gap between
        // two packets.
        auto left = timeoutMs - ElapsedMs(start);
        if (left <= 0) break;
        pollfd p{FFd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[8192];
        ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::string TRawConnection::ReadUntilClosed(int timeoutMs) {
    return ReadUntil("", timeoutMs);
}

// Data that still arrives is read and thrown away, since the close shows only after it. Both an
// orderly end and a reset count as closed.
bool TRawConnection::WaitClosed(int timeoutMs) {
    auto start = TClockMs::now();
    while (FFd >= 0) {
        auto left = timeoutMs - ElapsedMs(start);
        if (left <= 0) return false;
        pollfd p{FFd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char buf[4096];
        ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
        if (n <= 0) return true;
    }
    return true;
}

void TRawConnection::Close() {
    if (FFd >= 0) ::close(FFd);
    // The mark keeps a second Close, or the destructor, from closing a descriptor number that
    // something else has been given since.
    FFd = -1;
}

}  // namespace kvtest
