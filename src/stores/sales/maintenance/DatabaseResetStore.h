// Emptying the system's databases before a shop goes live or starts over:
// the sales data, the nomenclatures, or both. Every database file that exists
// is first copied whole into the Backups folder; then each database's tables
// of the scope are emptied in one transaction under the sales database's
// write lock, and the built-in product types and payment modes are seeded
// again when the nomenclatures are emptied.
#pragma once

#include <string>
#include <vector>

namespace kv {

class DatabaseResetStore {
public:
    // "totala", "nomenclatoare" or "vanzari" (trimmed, any letter case).
    // ABackupFiles: the backup files made, in the order sales, order
    // display, fiscal journal. False with the reason; a failed backup
    // changes nothing, a failed deletion rolls back that database only.
    static bool ResetDatabase(const std::string& AScope, std::vector<std::string>& ABackupFiles,
                              std::string& AError);
    // A plain copy of every table of the source (not the sqlite_ ones) in a
    // new file at the target. A missing source is no error and writes nothing.
    static bool BackupWholeDatabase(const std::string& ASource, const std::string& ATarget,
                                    std::string& AError);
};

}  // namespace kv
