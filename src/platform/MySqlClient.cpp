/*
 * Wraps one MariaDB client connection. Connect sets the options, opens the connection and hands
 * over an owning object; Query then buffers a whole result and passes its rows to a callback one
 * by one. Cancel is the one call meant to come from a second thread during a query.
 */
#include "platform/MySqlClient.h"

#include <mysql.h>

#include <mutex>

namespace kv {

std::string TMySqlRow::Text(int AColumn) const {
    // The length comes from the library, so a value with zero bytes inside is kept whole.
    return FRow[AColumn] ? std::string(FRow[AColumn], FLengths[AColumn]) : std::string();
}

std::unique_ptr<TMySqlClient> TMySqlClient::Connect(const TMySqlParams& AParams,
                                                    std::string& AError) {
    AError.clear();
    // The client library sets itself up on first use, which is not safe
    // from two threads at once.
    static std::once_flag libraryReady;
    std::call_once(libraryReady, [] { mysql_library_init(0, nullptr, nullptr); });
    MYSQL* raw = mysql_init(nullptr);
    if (!raw) {
        AError = "clientul MySQL nu a putut fi initializat";
        return nullptr;
    }
    // Owned from here on, so a failed connect below still closes the handle on return.
    auto client = std::make_unique<TMySqlClient>(TOpened{}, raw);
    // Always over TCP to the host and port given: "localhost" must not end
    // up on a local socket of some other server.
    const unsigned int protocol = MYSQL_PROTOCOL_TCP;
    // Options only count when set before mysql_real_connect.
    mysql_optionsv(raw, MYSQL_SET_CHARSET_NAME, "utf8");
    mysql_optionsv(raw, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(raw, MYSQL_OPT_CONNECT_TIMEOUT, &AParams.ConnectSeconds);
    mysql_optionsv(raw, MYSQL_OPT_READ_TIMEOUT, &AParams.ReadSeconds);
    mysql_optionsv(raw, MYSQL_OPT_WRITE_TIMEOUT, &AParams.ReadSeconds);
    if (!mysql_real_connect(raw, AParams.Host.c_str(), AParams.Username.c_str(),
                            AParams.Password.c_str(), AParams.Database.c_str(), AParams.Port,
                            nullptr, 0)) {
        AError = mysql_error(raw);
        return nullptr;
    }
    return client;
}

TMySqlClient::~TMySqlClient() {
    mysql_close(FConn);
}

void TMySqlClient::Query(const std::string& ASql,
                         const std::function<void(const TMySqlRow&)>& AEach) {
    if (mysql_real_query(FConn, ASql.data(), ASql.size()) != 0)
        throw EMySqlError(mysql_error(FConn));
    // Fetches the complete result into memory before the first callback runs, so memory use grows
    // with the number of rows.
    MYSQL_RES* res = mysql_store_result(FConn);
    if (!res) throw EMySqlError(mysql_error(FConn));
    std::unique_ptr<MYSQL_RES, void (*)(MYSQL_RES*)> guard(res, mysql_free_result);
    while (MYSQL_ROW row = mysql_fetch_row(res)) AEach(TMySqlRow(row, mysql_fetch_lengths(res)));
    if (mysql_errno(FConn) != 0) throw EMySqlError(mysql_error(FConn));
}

void TMySqlClient::Cancel() {
    mariadb_cancel(FConn);
}

}  // namespace kv
