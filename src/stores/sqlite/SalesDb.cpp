#include "stores/sqlite/SalesDb.h"

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <deque>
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
        } else if (!s.WriteConn->IsOpen()) {
            s.WriteConn->Open(path, SalesOpenOptions());
            ApplyPragmas(s.WriteConn.get());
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
