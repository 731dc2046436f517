// A MariaDB server of the test's own: a data folder in a temporary folder, a
// socket there and a free 127.0.0.1 port; never a system-wide server.
//
//   kvtest::TMariaDbServer db;
//   if (!db.Available()) GTEST_SKIP() << db.Why();
//   ASSERT_TRUE(db.Start()) << db.Why();
//   db.Exec("CREATE DATABASE shop");
//
// The system tables are made once per build folder (mariadb-install-db is the
// slow part) and copied for every server, so a start takes about a second.
// The destructor stops the server (SIGKILL: its data is thrown away) and
// removes its folder.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/TempDir.h"

namespace kvtest {

class TMariaDbServer {
public:
    TMariaDbServer();
    ~TMariaDbServer();
    TMariaDbServer(const TMariaDbServer&) = delete;
    TMariaDbServer& operator=(const TMariaDbServer&) = delete;

    // The server programs are installed.
    bool Available() const;
    // Starts the server (again, after Kill or Stop, on the same data) and
    // waits until it answers. False with the reason in Why().
    bool Start();
    // SIGTERM and wait / SIGKILL and wait.
    void Stop();
    void Kill();
    bool Running() const { return FPid > 0; }

    int Port() const { return FPort; }
    const std::string& Socket() const { return FSocket; }
    const std::string& Why() const { return FWhy; }

    // Statements as root over the socket (several, separated by ';'), in the
    // database when given. Raises std::runtime_error with the server's message.
    void Exec(const std::string& sql, const std::string& database = "") const;
    // The first column of each row of a query.
    std::vector<std::string> Column(const std::string& sql, const std::string& database = "") const;

private:
    bool PrepareData();
    void EndServer(int signal);
    TTempDir FDir;
    std::string FData, FSocket, FWhy;
    int FPort = 0;
    pid_t FPid = -1;
    bool FPrepared = false;
};

}  // namespace kvtest
