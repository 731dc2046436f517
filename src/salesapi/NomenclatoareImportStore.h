// Taking over a catalogue kept in an external MySQL database (tables
// categorii, subcategorii, sectii, tva and produse): a preview that counts
// what the source holds, and the import, which reads every source row into
// memory, makes a safety backup of the local nomenclatures, empties the local
// catalogue and rebuilds it from the source with new local ids.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/JsonReply.h"

struct st_mysql;

namespace kv {

struct TNomImportConnParams {
    std::string Host;
    std::string Port;  // empty: "3306"
    std::string Database;
    std::string Username;
    std::string Password;
};

struct TNomImportPreview {
    bool Success = false;
    std::string ErrorMsg;
    int32_t CategoriiCount = 0;
    int32_t SubcategoriiCount = 0;
    int32_t SectiiCount = 0;
    int32_t ProduseCount = 0;
    int32_t TvaCount = 0;
};

struct TNomImportResult {
    bool Success = false;
    std::string ErrorMsg;
    // The safety backup's token, set as soon as the backup exists.
    std::string BackupFileToken;
    int32_t CategoriiImportate = 0;
    int32_t SubcategoriiImportate = 0;
    int32_t SectiiImportate = 0;
    int32_t ProduseImportate = 0;
    int32_t ProduseSarite = 0;
    int32_t TvaImportate = 0;
    std::string TvaConfigNotice;
    std::vector<std::string> Warnings;
};

struct TMySqlCloser {
    void operator()(st_mysql* AConn) const noexcept;
};
using TMySqlConnection = std::unique_ptr<st_mysql, TMySqlCloser>;

class NomenclatoareImportStore {
public:
    // Names of the waits (registry of platform/Timeouts.h), in milliseconds;
    // the client library counts whole seconds, so a wait is rounded up.
    static constexpr const char* ConnectTimeoutName = "nomimport.mysql.connect";
    static constexpr int ConnectTimeoutDefaultMs = 15000;
    // All the reading of a preview or an import together, once connected
    // (and the longest wait of any one read or write).
    static constexpr const char* ReadTimeoutName = "nomimport.mysql.read";
    static constexpr int ReadTimeoutDefaultMs = 60000;

    // An open connection (character set utf8, over TCP), or none with the
    // reason. The password is never part of the reason.
    static TMySqlConnection ConnectExternalMySql(const TNomImportConnParams& AParams,
                                                 std::string& AError);
    static TNomImportPreview PreviewExternalNomenclature(const TNomImportConnParams& AParams);
    // Empties the local catalogue tables in one transaction under the sales
    // database's write lock; VAT rates, types and the other lists stay.
    static bool ClearLocalNomenclature(std::string& AError);
    // One import at a time: a second one while another runs is refused
    // before anything is read or written.
    static TNomImportResult ImportExternalNomenclature(const TNomImportConnParams& AParams);
    // The safety backup of a token, or empty when the token is malformed or
    // the file does not exist.
    static std::string ImportBackupPath(const std::string& AToken);
    // True while an import runs.
    static bool ImportRunning();
};

// "host", "port", "database", "username", "password" as texts (a number as
// its text; absent or null as empty).
void MySqlConnFromJson(const TJson& AObj, TNomImportConnParams& AParams);

}  // namespace kv
