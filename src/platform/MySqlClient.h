// A connection to a MySQL or MariaDB server through the MariaDB client
// library: always over TCP, character set utf8, queries whose rows are read
// as texts by column position.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

struct st_mysql;

namespace kv {

// A query that failed; the message is the library's reason.
class EMySqlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TMySqlParams {
    std::string Host;
    unsigned int Port = 3306;
    std::string Database;
    std::string Username;
    std::string Password;
    // The client library counts whole seconds.
    unsigned int ConnectSeconds = 15;
    // The wait of any one read or write once connected.
    unsigned int ReadSeconds = 60;
};

// One row of a result: each column's text, "" for NULL.
class TMySqlRow {
public:
    TMySqlRow(char** ARow, unsigned long* ALengths) : FRow(ARow), FLengths(ALengths) {}
    std::string Text(int AColumn) const;

private:
    char** FRow;
    unsigned long* FLengths;
};

class TMySqlClient {
public:
    // An open connection, or none with the library's reason (the password
    // is never part of it).
    static std::unique_ptr<TMySqlClient> Connect(const TMySqlParams& AParams, std::string& AError);
    ~TMySqlClient();
    TMySqlClient(const TMySqlClient&) = delete;
    TMySqlClient& operator=(const TMySqlClient&) = delete;

    // Runs the query and hands on each row of its whole result; raises
    // EMySqlError when the server refuses it or the reading fails.
    void Query(const std::string& ASql, const std::function<void(const TMySqlRow&)>& AEach);
    // From another thread while this connection is in use: the read in
    // progress and every one after it fail at once.
    void Cancel();

private:
    struct TOpened {};

public:
    // Made by Connect only.
    TMySqlClient(TOpened, st_mysql* AConn) : FConn(AConn) {}

private:
    st_mysql* FConn;
};

}  // namespace kv
