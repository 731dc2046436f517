// The nomenclatures of the sales database (catalogue, clients, suppliers,
// sections, VAT rates, payment modes, users and the other master lists) saved
// into a separate SQLite file and put back group by group.
//
// A backup file holds, for every table of the group table that the sales
// database has, a plain copy made by "CREATE TABLE ... AS SELECT": the same
// columns in the same order and every row, without keys or constraints. A
// SQLite file is restored from only when it holds nothing else: tables of
// the group table, columns the sales database has, each a stored value (no
// generated column), no views, triggers or indexes, no value above 1 MiB and
// at most 64 MiB in all. Columns are copied by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stores/sqlite/SqliteDb.h"

namespace kv {

struct TNomGroupDef {
    const char* Key;
    const char* Label;
    std::vector<const char*> Tables;
};

struct TNomTableInfo {
    std::string TableName;
    bool Present = false;
    int32_t RowCount = -1;  // -1 when the table is absent
};

struct TNomGroupInfo {
    std::string Key;
    std::string GroupLabel;
    std::vector<TNomTableInfo> Tables;
    bool AllPresent = true;
    int32_t TotalRows = 0;
};

struct TNomRestoreResult {
    bool Success = false;
    std::string ErrorMsg;
    int32_t RowsRestored = 0;
};

class NomenclatoareBackupStore {
public:
    // The fixed groups, in their order.
    static const std::vector<TNomGroupDef>& Groups();
    // The group of a key, compared without regard to letter case; null when unknown.
    static const TNomGroupDef* FindGroup(const std::string& AKey);

    // Writes a backup file at the path (an existing file there is replaced).
    // False with the reason when a table could not be copied; the file may
    // then exist partly written and the caller removes it.
    static bool BackupNomenclatoare(const std::string& APath, std::string& AError);
    // Describes every group against the file; AError empty on success. The
    // file is opened and read on a connection of its own; every failure to
    // read it (not a database, a damaged one) and a file that may not be
    // restored from (see above) ends in AError.
    static void InspectNomBackup(const std::string& APath, std::string& AError,
                                 std::vector<TNomGroupInfo>& AGroups);
    // Restores one group from the file in one transaction under the sales
    // database's write lock: all of the group or nothing. The file is
    // checked again first (see above); a file refused changes nothing.
    static TNomRestoreResult RestoreNomGroup(const std::string& APath, const std::string& AKey,
                                             bool AWipeFirst);
};

// Helpers the maintenance units share.
namespace nommaint {
// A text as a single-quoted SQL string literal (inner quotes doubled).
std::string SqlQuoted(const std::string& AText);
// A SQLite file (callers check that it exists) opened with the sales
// database's connection settings (busy time-out, synchronous mode, foreign
// keys) and read once, so that a file which is no SQLite database fails here
// and not later.
TSqliteConnection OpenWithSalesSettings(const std::string& APath);
// Does the schema ("main", "bak") hold the table?
bool TableExists(TSqliteConnection& AConn, const std::string& ASchema, const std::string& ATable);
int32_t TableRowCount(TSqliteConnection& AConn, const std::string& ATable);
// "yyyymmddhhnnsszzz" of the local time.
std::string StampMs();
// A file token as the server hands them out: exactly 36 characters, each a
// hexadecimal digit (either case) or "-". Only such a token reaches a file name.
bool IsFileToken(const std::string& AToken);
// Removes a file; failures ignored.
void RemoveQuietly(const std::string& APath);
}  // namespace nommaint

}  // namespace kv
