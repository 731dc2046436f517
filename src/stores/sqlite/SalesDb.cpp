#include "stores/sqlite/SalesDb.h"

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/Text.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {

// The write lock: re-entrant for its holder, and handed to the waiters in
// the order they came. A plain mutex lets the thread that just let go take
// it again before a sleeping waiter wakes, so with many tills saving at once
// some waited for dozens of other sales: the slowest one in a hundred took
// 25 times as long as the average.
class TFairWriteLock {
public:
    void lock() {
        std::unique_lock guard(FM);
        const auto me = std::this_thread::get_id();
        if (FHeld && FOwner == me) {
            ++FDepth;
            return;
        }
        if (FHeld) {
            TWaiter waiter;
            FQueue.push_back(&waiter);
            waiter.Cv.wait(guard, [&] { return waiter.Go; });
            // Handed over by unlock: still held, now by this thread.
        }
        FHeld = true;
        FOwner = me;
        FDepth = 1;
    }

    void unlock() {
        std::lock_guard guard(FM);
        if (--FDepth > 0) return;
        FOwner = {};
        if (FQueue.empty()) {
            FHeld = false;
            return;
        }
        TWaiter* next = FQueue.front();
        FQueue.pop_front();
        next->Go = true;
        next->Cv.notify_one();
    }

private:
    struct TWaiter {
        std::condition_variable Cv;
        bool Go = false;
    };
    std::mutex FM;
    std::deque<TWaiter*> FQueue;
    bool FHeld = false;
    std::thread::id FOwner;
    int FDepth = 0;
};

TSqliteOpenOptions SalesOpenOptions();

// Folds the write-ahead log back into the database file on a thread of its
// own. SQLite's automatic checkpoint runs inside the commit that crossed the
// threshold, so that till waited - and every till queued behind it on the
// write lock - for the checkpoint's two disk syncs. Here the commit only
// wakes this thread, which checkpoints PASSIVE on its own connection: it
// never waits for a reader or a writer, and none waits for it.
class TLogCheckpointer {
public:
    ~TLogCheckpointer() { Stop(); }

    // From SQLite's commit hook: the log holds `pages` frames. Never throws.
    // Returns false when no thread could take the work, so the committer
    // checkpoints itself as before.
    bool Committed(const char* path, int pages) noexcept {
        if (pages < TSalesDb::CheckpointPages) return true;
        try {
            std::lock_guard lock(FM);
            if (!FThread.joinable()) {
                FPath = path ? path : "";
                FStopping = false;
                FThread = std::thread([this] { Run(); });
            }
            FWanted = true;
        } catch (...) {
            return false;
        }
        FCv.notify_one();
        return true;
    }

    // Runs a last checkpoint, then ends the thread. Started again by the
    // next commit that fills the log.
    void Stop() noexcept {
        std::thread thread;
        {
            std::lock_guard lock(FM);
            if (!FThread.joinable()) return;
            FStopping = true;
            thread = std::move(FThread);
        }
        FCv.notify_one();
        thread.join();
    }

    void SetHooks(std::function<void()> before, std::function<void(int, int)> after) {
        std::lock_guard lock(FM);
        FBefore = std::move(before);
        FAfter = std::move(after);
    }

private:
    void Run() {
        std::unique_ptr<TSqliteConnection> conn;
        for (;;) {
            bool last = false;
            std::function<void()> before;
            std::function<void(int, int)> after;
            {
                std::unique_lock lock(FM);
                FCv.wait(lock, [&] { return FWanted || FStopping; });
                last = FStopping;
                FWanted = false;
                before = FBefore;
                after = FAfter;
            }
            if (before) before();
            int logFrames = -1, done = -1;
            try {
                if (!conn) {
                    conn = std::make_unique<TSqliteConnection>(FPath, SalesOpenOptions());
                    // A connection that never read the file does not know
                    // yet that it has a log, and its checkpoint does nothing.
                    conn->QueryInt64("PRAGMA schema_version");
                }
                sqlite3_wal_checkpoint_v2(conn->Handle(), "main", SQLITE_CHECKPOINT_PASSIVE,
                                          &logFrames, &done);
            } catch (...) {
                // No connection: the next commit that fills the log tries again.
                conn.reset();
            }
            if (after) after(logFrames, done);
            if (last) return;
        }
    }

    std::mutex FM;
    std::condition_variable FCv;
    std::thread FThread;
    std::string FPath;
    bool FWanted = false;
    bool FStopping = false;
    std::function<void()> FBefore;
    std::function<void(int, int)> FAfter;
};

struct TSalesDbState {
    // Serialises every write section; re-entrant for its holder.
    TFairWriteLock WriteLock;
    // Guards the texts below.
    std::mutex M;
    std::string Path;
    bool JournalTried = false;
    std::string JournalMode;
    std::string LastPragmaError;
    // Only touched by the holder of WriteLock.
    std::unique_ptr<TSqliteConnection> WriteConn;
    // How many holds the lock's owner has; the outermost EndWrite is the one
    // that cleans up, so a nested hold never rolls back its caller's work.
    int WriteDepth = 0;

    // The pool, and the path it was registered with (guarded by M).
    std::atomic<bool> PoolRegistered{false};
    std::string PoolPath;
    TConnectionPool Pool{PoolOptions(), OpenPooled};

    static TConnectionPoolOptions PoolOptions();
    static std::unique_ptr<TSqliteConnection> OpenPooled();

    // Last member: its thread ends before the connections above close.
    TLogCheckpointer Checkpointer;
};

TSalesDbState& State() {
    static TSalesDbState s;
    return s;
}

TSqliteOpenOptions SalesOpenOptions() {
    TSqliteOpenOptions o;
    o.BusyTimeoutMs = TSalesDb::BusyTimeout();
    o.ForeignKeys = true;
    return o;
}

void SetPragmaError(const std::string& text) {
    auto& s = State();
    std::lock_guard lock(s.M);
    s.LastPragmaError = text;
}

// SQLite's commit hook on the connections of this source; it replaces their
// automatic checkpoint.
int OnLogGrown(void*, sqlite3* db, const char* name, int pages) {
    if (!State().Checkpointer.Committed(sqlite3_db_filename(db, name), pages))
        sqlite3_wal_checkpoint(db, name);
    return SQLITE_OK;
}

void CheckpointElsewhere(TSqliteConnection& conn) {
    sqlite3_wal_hook(conn.Handle(), OnLogGrown, nullptr);
}

std::string RequirePath(const std::string& path) {
    if (path.empty())
        throw ESqliteError(SQLITE_CANTOPEN, "Calea bazei de date de vanzari nu este setata.");
    return path;
}

TConnectionPoolOptions TSalesDbState::PoolOptions() {
    TConnectionPoolOptions o;
    o.Name = TSalesDb::PoolName;
    o.MaxInUse = TSalesDb::PoolMaxConnections;
    o.IdleExpireName = "salesdb.pool.idle";
    o.IdleExpireMs = TSalesDb::PoolIdleExpireMs;
    o.CleanupName = "salesdb.pool.cleanup";
    o.CleanupMs = TSalesDb::PoolCleanupMs;
    return o;
}

// A connection from the pool keeps the pragmas it was given when it was
// opened; setting them again on every loan cost a read more than the read
// itself.
std::unique_ptr<TSqliteConnection> TSalesDbState::OpenPooled() {
    std::string path;
    {
        auto& s = State();
        std::lock_guard lock(s.M);
        path = s.PoolPath;
    }
    auto conn = std::make_unique<TSqliteConnection>(RequirePath(path), SalesOpenOptions());
    TSalesDb::ApplyPragmas(conn.get());
    CheckpointElsewhere(*conn);
    return conn;
}

void EnsurePoolRegistered() {
    auto& s = State();
    if (s.PoolRegistered.load()) return;
    // Second test under the write lock: two first users register once. The
    // lock is re-entrant, so a write-section holder may come through here.
    std::lock_guard wl(s.WriteLock);
    if (s.PoolRegistered.load()) return;
    std::string path;
    {
        std::lock_guard lock(s.M);
        path = s.Path;
    }
    RequirePath(path);
    {
        std::lock_guard lock(s.M);
        // The pool keeps the path it was registered with.
        s.PoolPath = path;
    }
    s.PoolRegistered.store(true);
}

}  // namespace

// ------------------------------------------------------------------ TSalesDb

const char* TSalesDb::PoolExhaustedText() {
    return State().Pool.ExhaustedText().c_str();
}

int TSalesDb::BusyTimeout() {
    return TimeoutMs("salesdb.busy", BusyTimeoutMs);
}

void TSalesDb::SetDBPath(const std::string& path) {
    auto& s = State();
    std::lock_guard lock(s.M);
    s.Path = path;
}

std::string TSalesDb::DBPath() {
    auto& s = State();
    std::lock_guard lock(s.M);
    return s.Path;
}

TSalesPooledConnection TSalesDb::NewPooledConnection() {
    EnsurePoolRegistered();
    return State().Pool.Acquire();
}

TSqliteConnection& TSalesDb::BeginWrite() {
    auto& s = State();
    s.WriteLock.lock();
    try {
        std::string path = RequirePath(DBPath());
        if (!s.WriteConn) {
            s.WriteConn = std::make_unique<TSqliteConnection>(path, SalesOpenOptions());
            ApplyPragmas(s.WriteConn.get());
            CheckpointElsewhere(*s.WriteConn);
        } else if (!s.WriteConn->IsOpen()) {
            s.WriteConn->Open(path, SalesOpenOptions());
            ApplyPragmas(s.WriteConn.get());
            CheckpointElsewhere(*s.WriteConn);
        }
    } catch (...) {
        // A nested BeginWrite keeps the holder's connection.
        if (s.WriteDepth == 0) s.WriteConn.reset();
        s.WriteLock.unlock();
        throw;
    }
    ++s.WriteDepth;
    return *s.WriteConn;
}

void TSalesDb::EndWrite() {
    auto& s = State();
    if (s.WriteDepth > 0) --s.WriteDepth;
    try {
        if (s.WriteDepth == 0 && s.WriteConn && s.WriteConn->IsOpen() &&
            s.WriteConn->InTransaction()) {
            s.WriteConn->Exec("ROLLBACK");
            SetPragmaError(
                "ATENTIE: un bloc de scriere a iesit lasand o tranzactie deschisa - a fost anulata "
                "automat.");
        }
    } catch (...) {
    }
    s.WriteLock.unlock();
}

void TSalesDb::LockOnly() {
    auto& s = State();
    s.WriteLock.lock();
    ++s.WriteDepth;
}

void TSalesDb::ResetWriteConnection() {
    auto& s = State();
    std::lock_guard wl(s.WriteLock);
    auto detached = std::move(s.WriteConn);
    s.WriteConn.reset();
    detached.reset();
    s.Checkpointer.Stop();
}

void TSalesDb::SetCheckpointHooksForTests(std::function<void()> ABefore,
                                          std::function<void(int, int)> AAfter) {
    State().Checkpointer.SetHooks(std::move(ABefore), std::move(AAfter));
}

void TSalesDb::ApplyPragmas(TSqliteConnection* conn) {
    if (!conn) return;
    auto& s = State();
    try {
        conn->Exec("PRAGMA busy_timeout=" + std::to_string(BusyTimeout()));
        conn->Exec("PRAGMA synchronous=NORMAL");
    } catch (const std::exception& e) {
        SetPragmaError(e.what());
    } catch (...) {
        SetPragmaError("eroare necunoscuta");
    }
    bool firstTime = false;
    {
        std::lock_guard lock(s.M);
        // Marked before the attempt: tried once per process, also when it fails.
        firstTime = !s.JournalTried;
        s.JournalTried = true;
    }
    if (!firstTime) return;
    try {
        conn->Exec("PRAGMA journal_mode=WAL");
        conn->Exec("PRAGMA wal_autocheckpoint=1000");
    } catch (const std::exception& e) {
        SetPragmaError(e.what());
    } catch (...) {
        SetPragmaError("eroare necunoscuta");
    }
    std::string mode;
    try {
        mode = LowerAscii(Trim(conn->QueryText("PRAGMA journal_mode"), kAnySpace));
    } catch (...) {
        mode.clear();
    }
    std::lock_guard lock(s.M);
    s.JournalMode = mode;
}

std::string TSalesDb::EffectiveJournalMode() {
    auto& s = State();
    std::lock_guard lock(s.M);
    return s.JournalMode.empty() ? std::string("necunoscut") : s.JournalMode;
}

std::string TSalesDb::LastPragmaError() {
    auto& s = State();
    std::lock_guard lock(s.M);
    return s.LastPragmaError;
}

std::string TSalesDb::Diagnostic() {
    std::string mode = EffectiveJournalMode();
    std::string text = "baza de vanzari: journal_mode=" + mode;
    if (LowerAscii(mode) != "wal") {
        text += " (ATENTIE: NU e WAL - blocajele ";
        text += "\"database is locked\"";
        text += " ";
        text += "raman posibile; cauza tipica e baza intr-un folder sincronizat ";
        text += "OneDrive/Desktop sau pe un share de retea)";
    }
    std::string err = LastPragmaError();
    if (!err.empty()) text += "; ultima eroare la setarea pragmelor: " + err;
    return text;
}

void TSalesDb::ResetForTests() {
    auto& s = State();
    std::lock_guard wl(s.WriteLock);
    s.WriteConn.reset();
    s.WriteDepth = 0;
    s.Checkpointer.Stop();
    s.Pool.Clear();
    s.PoolRegistered.store(false);
    std::lock_guard lock(s.M);
    s.PoolPath.clear();
    s.Path.clear();
    s.JournalTried = false;
    s.JournalMode.clear();
    s.LastPragmaError.clear();
}

int TSalesDb::PoolInUseForTests() {
    return State().Pool.InUse();
}

int TSalesDb::PoolIdleForTests() {
    return State().Pool.Idle();
}

}  // namespace kv
