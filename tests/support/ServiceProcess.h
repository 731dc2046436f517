// The real service executable (KV_EXE --service) in a temporary home folder,
// for integration tests of every subsystem.
//
//   kvtest::TServiceOptions opt;
//   opt.Ini["Fiscal"]["AsyncMode"] = "1";            // extra INI keys
//   opt.Env.push_back({"KESTROVA_TIMEOUTS", "card.lock=200"});
//   kvtest::TServiceProcess svc(opt);
//   ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
//   auto r = svc.Post("/sale/login", R"({"user":"a"})", {{"X-Sale-Token", "..."}});
//   EXPECT_EQ(r.Status, 200);
//   EXPECT_EQ(svc.Stop(), 0);
//
// The fixture picks free ports, writes the INI (unless told not to), copies
// the source tree's Web folder and links its SqlData folder into the home,
// receives the service's systemd notifications on a socket of its own and
// waits for READY=1. The destructor stops a service still running and removes
// the home folder. Every wait has a generous upper bound and ends as soon as
// the awaited event happens.
#pragma once

#include <sys/types.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/TempDir.h"

namespace kvtest {

using THeaderList = std::vector<std::pair<std::string, std::string>>;

struct THttpReply {
    int Status = 0;     // 0: no HTTP reply at all (see Error)
    std::string Error;  // transport error when Status is 0
    THeaderList Headers;
    std::string Body;

    // Case-insensitive; "" when absent.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
    // The body as JSON; a discarded value when it is no JSON.
    nlohmann::ordered_json Json() const;
};

enum class TTlsVersion { Any, Only12, Only13, Only11 };

struct THttpCall {
    std::string Method = "GET";  // "HEAD" sends no body and reads none
    std::string Path = "/";      // with the query string
    std::string Body;
    THeaderList Headers;
    int TimeoutMs = 60000;
    TTlsVersion Tls = TTlsVersion::Any;  // only for https
};

struct TServiceOptions {
    // false: the home starts without an INI (the service writes the defaults,
    // and so listens on 8080).
    bool WriteIni = true;
    // HTTPS on the main port with a self-signed certificate made here
    // (CertFile()/KeyFile()), plain HTTP on HttpPort().
    bool Https = false;
    // Extra or overriding INI keys: section -> key -> value.
    std::map<std::string, std::map<std::string, std::string>> Ini;
    // Extra environment of the service (KESTROVA_TIMEOUTS, KESTROVA_CLOCK_OFFSET_SEC, ...).
    std::vector<std::pair<std::string, std::string>> Env;
    std::vector<std::string> Args = {"--service"};
    bool CopyWeb = true;      // <source>/Web copied into <home>/Web
    bool LinkSqlData = true;  // <home>/SqlData -> <source>/SqlData
    int ReadyTimeoutMs = 60000;
};

class TServiceProcess {
public:
    explicit TServiceProcess(TServiceOptions options = {});
    ~TServiceProcess();
    TServiceProcess(const TServiceProcess&) = delete;
    TServiceProcess& operator=(const TServiceProcess&) = delete;

    // Starts the process and waits for READY=1. False when it exited first or
    // the wait ran out (see Diagnostics()). Tests may put files into Home()
    // before. After Stop() it may be called again: the same home, INI and ports.
    // A start whose picked port was taken meanwhile is tried again on fresh
    // ports (Port() and HttpPort() then give the new ones).
    bool Start();
    // Starts without waiting for READY (for starts that must fail).
    bool Launch();

    const std::string& Home() const { return FHome.Path(); }
    std::string IniPath() const;
    std::string CertFile() const;
    std::string KeyFile() const;
    int Port() const { return FPort; }          // ServerPort (TLS when Https)
    int HttpPort() const { return FHttpPort; }  // the plain second port
    pid_t Pid() const { return FPid; }
    bool Https() const { return FOptions.Https; }

    // To the main port (https when Https, else http).
    THttpReply Request(const THttpCall& call) const;
    THttpReply Get(const std::string& path, const THeaderList& headers = {}) const;
    THttpReply Post(const std::string& path, const std::string& body,
                    const THeaderList& headers = {}) const;
    // To any port of 127.0.0.1.
    static THttpReply RequestOn(int port, bool tls, const THttpCall& call);

    // systemd notifications received so far, one entry per datagram.
    std::vector<std::string> Notifications() const;
    // Waits until a notification holds the text (e.g. "READY=1"); counts only
    // notifications received after the first `skip` ones.
    bool WaitNotify(const std::string& text, int timeoutMs, size_t skip = 0) const;

    // SIGTERM and wait: the exit code, 128+signal when killed by a signal, -1
    // when it did not end in time (it is then killed).
    int Stop(int timeoutMs = 60000);
    // Sends a signal to the process.
    void Signal(int sig) const;
    // The exit code once the process ended within the time, else -1.
    int WaitExit(int timeoutMs);
    bool Running();

    // Every service log file of the home, concatenated in date order.
    std::string LogText() const;
    bool WaitLog(const std::string& text, int timeoutMs) const;
    // The process's standard output and error.
    std::string Output() const;
    // Log, output and notifications, for assertion messages.
    std::string Diagnostics() const;

private:
    void PrepareHome();
    // Fresh ports for a start whose port was taken, written into the INI.
    void MovePorts();
    void PollNotifications(int timeoutMs) const;

    TServiceOptions FOptions;
    TTempDir FHome;
    int FPort = 0;
    int FHttpPort = 0;
    // The fixture picked both ports (the test gave none in its INI).
    bool FPortsPicked = false;
    pid_t FPid = -1;
    int FExitCode = -1;
    bool FExited = false;
    int FNotifyFd = -1;
    mutable std::vector<std::string> FNotes;
};

// A TCP port of 127.0.0.1 that was free a moment ago.
int FreePort();

// The files mapped into a process (paths from /proc/<pid>/maps), each once;
// empty when the process is gone.
std::set<std::string> MappedFiles(pid_t pid);

// A plain TCP connection for tests that speak raw HTTP.
class TRawConnection {
public:
    TRawConnection() = default;
    ~TRawConnection();
    TRawConnection(const TRawConnection&) = delete;
    TRawConnection& operator=(const TRawConnection&) = delete;
    bool Connect(int port);
    // From another local address of 127.0.0.0/8 ("127.0.0.2"): the service
    // sees another peer.
    bool Connect(int port, const std::string& fromAddress);
    bool Send(const std::string& data);
    // Reads what arrives until the peer closes or the time runs out.
    std::string ReadUntilClosed(int timeoutMs);
    // Reads until the text has arrived (or close / time-out); everything read.
    std::string ReadUntil(const std::string& text, int timeoutMs);
    // True when the peer closed the connection within the time (data read is dropped).
    bool WaitClosed(int timeoutMs);
    void Close();
    int Fd() const { return FFd; }

private:
    int FFd = -1;
};

// Makes a self-signed certificate and key (PEM, no pass phrase) for "localhost".
bool MakeSelfSignedCert(const std::string& certFile, const std::string& keyFile);

}  // namespace kvtest
