// A print server (cupsd) of the test's own: its configuration, spool and
// logs in a temporary folder, a Unix socket there and a free 127.0.0.1 port;
// never the system's server.
//
//   kvtest::TCupsServer cups;
//   if (!cups.Available()) GTEST_SKIP() << cups.Why();
//   ASSERT_TRUE(cups.Start()) << cups.Why();
//   cups.AddRawQueue("labels", "socket://127.0.0.1:" + std::to_string(printer.Port()));
//   // CUPS_SERVER=cups.Socket() points libcups (in-process or a service) at it
//
// A raw queue hands each job's bytes unchanged to its device. The destructor
// stops the server and removes its folder.
#pragma once

#include <sys/types.h>

#include <string>

#include "support/TempDir.h"

namespace kvtest {

class TCupsServer {
public:
    TCupsServer();
    ~TCupsServer();
    TCupsServer(const TCupsServer&) = delete;
    TCupsServer& operator=(const TCupsServer&) = delete;

    // cupsd and the administration commands are installed.
    bool Available() const;
    // Starts cupsd in the foreground and waits until its socket answers.
    bool Start();
    void Stop();

    const std::string& Socket() const { return FSocket; }
    int Port() const { return FPort; }
    const std::string& Why() const { return FWhy; }
    // The server's error log, for assertion messages.
    std::string ErrorLog() const;

    // A queue without driver whose jobs go unchanged to `deviceUri`, enabled
    // and accepting jobs. Raises std::runtime_error when lpadmin fails.
    void AddRawQueue(const std::string& name, const std::string& deviceUri) const;
    // The queue keeps printing what it holds but refuses new jobs.
    void RejectJobs(const std::string& name) const;

private:
    void Admin(const std::string& command) const;
    TTempDir FDir;
    std::string FSocket, FWhy;
    int FPort = 0;
    pid_t FPid = -1;
};

}  // namespace kvtest
