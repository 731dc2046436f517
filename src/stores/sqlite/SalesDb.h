// The sales database's connection source. Process-wide, no instances.
//
// Reads and single-statement writes take a pooled connection and drop it when
// their operation ends:
//     auto conn = TSalesDb::NewPooledConnection();
//     auto st = conn->Prepare("SELECT ...");
//
// Atomic multi-statement writes run on the one shared write connection under
// the process-wide re-entrant write lock:
//     TSalesWriteSection ws;                    // BeginWrite ... EndWrite
//     TSqliteTransaction tx(ws.Conn());         // BEGIN IMMEDIATE
//     ...; tx.Commit();
// A write section is never nested inside another one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "stores/sqlite/ConnectionPool.h"
#include "stores/sqlite/SqliteDb.h"

namespace kv {

// A connection borrowed from the sales pool; going out of scope gives it back.
using TSalesPooledConnection = TPooledConnection;

class TSalesDb {
public:
    static constexpr int PoolMaxConnections = 20;
    static constexpr int PoolIdleExpireMs = 300000;
    static constexpr int PoolCleanupMs = 120000;
    static constexpr int BusyTimeoutMs = 15000;
    static constexpr const char* PoolName = "Kestrova_Sales_Pool";
    // The write-ahead log is folded back into the file once it holds this
    // many pages. The commit that crosses it only wakes the checkpoint
    // thread (its own connection, PASSIVE), so no till waits for the disk
    // syncs of a checkpoint; the thread ends with a last checkpoint when the
    // shared write connection is dropped, and the next full log starts it
    // again.
    static constexpr int CheckpointPages = 1000;
    // Raised (as ESqliteError with SQLITE_BUSY) when all pooled connections are in use.
    static const char* PoolExhaustedText();

    static void SetDBPath(const std::string& path);
    static std::string DBPath();

    // A connected pooled connection with the pragmas applied. Fails at once
    // when PoolMaxConnections are in use.
    static TSalesPooledConnection NewPooledConnection();

    // Takes the write lock and returns the shared write connection (opened on
    // first use, reopened when closed). The caller must call EndWrite exactly
    // once afterwards; TSalesWriteSection does that.
    static TSqliteConnection& BeginWrite();
    // Rolls back a transaction left open on the shared write connection (and
    // records a warning), then releases the write lock.
    static void EndWrite();
    // Takes the write lock only, for atomic work on a connection of one's own.
    // Ends with EndWrite as well.
    static void LockOnly();
    // Drops the shared write connection under the write lock and ends the
    // checkpoint thread after a last checkpoint.
    static void ResetWriteConnection();

    // busy_timeout and synchronous=NORMAL on every connection; WAL and the
    // autocheckpoint once per process. Never raises.
    static void ApplyPragmas(TSqliteConnection* conn);
    static std::string EffectiveJournalMode();
    static std::string LastPragmaError();
    // "baza de vanzari: journal_mode=..." with the warnings.
    static std::string Diagnostic();

    // Busy timeout in effect (the default, shortened by tests through the
    // timeout name "salesdb.busy").
    static int BusyTimeout();

    // Tests: close every pooled and shared connection and forget the path and
    // the once-per-process pragma state. Nothing may be borrowed at the time.
    static void ResetForTests();
    // Tests: called on the checkpoint thread before each checkpoint, and
    // after it with the log's frames and how many of them are in the file
    // (-1 each when the checkpoint could not run). Empty functions remove them.
    static void SetCheckpointHooksForTests(std::function<void()> ABefore,
                                           std::function<void(int, int)> AAfter);
    // Tests: pooled connections currently lent out / kept idle.
    static int PoolInUseForTests();
    static int PoolIdleForTests();
};

// RAII write section: BeginWrite in the constructor, EndWrite in the destructor.
class TSalesWriteSection {
public:
    TSalesWriteSection() : FConn(&TSalesDb::BeginWrite()) {}
    ~TSalesWriteSection() { TSalesDb::EndWrite(); }
    TSalesWriteSection(const TSalesWriteSection&) = delete;
    TSalesWriteSection& operator=(const TSalesWriteSection&) = delete;
    TSqliteConnection& Conn() const { return *FConn; }

private:
    TSqliteConnection* FConn;
};

// RAII lock-only section: LockOnly in the constructor, EndWrite in the destructor.
class TSalesLockOnlySection {
public:
    TSalesLockOnlySection() { TSalesDb::LockOnly(); }
    ~TSalesLockOnlySection() { TSalesDb::EndWrite(); }
    TSalesLockOnlySection(const TSalesLockOnlySection&) = delete;
    TSalesLockOnlySection& operator=(const TSalesLockOnlySection&) = delete;
};

}  // namespace kv
