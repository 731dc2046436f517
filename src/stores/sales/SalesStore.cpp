#include "stores/sales/SalesStore.h"

#include <mutex>

#include "host/ServiceLog.h"
#include "platform/Paths.h"
#include "stores/sales/SalesSchema.h"
#include "stores/sqlite/SalesDb.h"

namespace kv {
namespace {

struct TInitState {
    std::mutex Lock;
    bool Initialized = false;
    std::string Path;
};

TInitState& InitState() {
    static TInitState s;
    return s;
}

}  // namespace

void TSalesStore::Init(const std::string& dbPath, int failMigrationAt) {
    auto& s = InitState();
    std::lock_guard lock(s.Lock);
    if (s.Initialized) return;
    s.Path = dbPath;
    TSalesDb::SetDBPath(dbPath);
    {
        // The migration connection lives for this run only; it is normally
        // the first connection of the process, so it is the one that switches
        // the file to WAL.
        TSqliteOpenOptions options;
        options.BusyTimeoutMs = TSalesDb::BusyTimeout();
        options.CacheStatements = false;
        TSqliteConnection conn(dbPath, options);
        TSalesDb::ApplyPragmas(&conn);
        SalesApplyAllMigrations(
            conn, failMigrationAt > 0 ? failMigrationAt : SalesMigrationFailureFromEnvironment());
    }
    // A key rotation interrupted between its commit and the key file's
    // replacement is settled before any encrypted field is read or written.
    TSalesStoreClients::ResolvePendingEncryptionKey();
    s.Initialized = true;
}

void TSalesStore::Init() {
    OpenForService({});
}

void TSalesStore::OpenForService(const std::function<void(const std::string&)>& log) {
    const std::string path = TPaths::SalesDbFile();
    Init(path);
    auto emit = [&](const std::string& line) {
        if (log)
            log(line);
        else
            ServiceLog(line);
    };
    emit("[Baza vanzari] " + path);
    emit("[Baza vanzari] " + TSalesDb::Diagnostic());
}

bool TSalesStore::Initialized() {
    auto& s = InitState();
    std::lock_guard lock(s.Lock);
    return s.Initialized;
}

std::string TSalesStore::DBPath() {
    auto& s = InitState();
    std::lock_guard lock(s.Lock);
    return s.Path;
}

void TSalesStore::ResetForTests() {
    auto& s = InitState();
    std::lock_guard lock(s.Lock);
    s.Initialized = false;
    s.Path.clear();
    TSalesDb::ResetForTests();
}

}  // namespace kv
