/*
 * Lends SQLite connections out and takes them back through a shared TState. Acquire reuses an idle
 * connection or opens one, and the TPooledConnection it returns hands it back through GiveBack on
 * release. The mutex covers the bookkeeping, while opening, rolling back and the closing of
 * expired or cleared connections happen outside it. Each loan carries the generation it was made
 * in, so Clear can disown loans it cannot reach.
 */
#include "stores/sqlite/ConnectionPool.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <mutex>
#include <vector>

#include "platform/Timeouts.h"

namespace kv {
namespace {

using TSteady = std::chrono::steady_clock;

struct TIdleConn {
    std::unique_ptr<TSqliteConnection> Conn;
    int Tag = 0;
    TSteady::time_point Since;
};

}  // namespace

struct TConnectionPool::TState {
    TState(TConnectionPoolOptions options, TOpener opener)
        : Options(std::move(options)),
          Opener(std::move(opener)),
          ExhaustedText("Nu exista conexiune libera in pool-ul " + Options.Name + ": toate cele " +
                        std::to_string(Options.MaxInUse) + " de conexiuni sunt in uz.") {}

    const TConnectionPoolOptions Options;
    const TOpener Opener;
    const std::string ExhaustedText;

    mutable std::mutex M;
    std::vector<TIdleConn> Idle;
    int InUse = 0;
    uint64_t Generation = 0;
    TSteady::time_point LastCleanup = TSteady::now();

    // Hands out the connections idle for longer than the expiry, at most
    // once per cleanup period, so they are closed after the lock is dropped.
    // Called under M.
    void CollectExpired(std::vector<TIdleConn>& expired) {
        if (Options.IdleExpireName.empty()) return;
        auto now = TSteady::now();
        // No timer runs this: only Acquire and GiveBack call it, so a pool nobody uses keeps its
        // idle connections past their expiry.
        if (now - LastCleanup < Timeout(Options.CleanupName, Options.CleanupMs)) return;
        LastCleanup = now;
        auto idleLimit = Timeout(Options.IdleExpireName, Options.IdleExpireMs);
        auto keep = std::partition(Idle.begin(), Idle.end(),
                                   [&](const TIdleConn& c) { return now - c.Since < idleLimit; });
        std::move(keep, Idle.end(), std::back_inserter(expired));
        Idle.erase(keep, Idle.end());
    }

    void GiveBack(std::unique_ptr<TSqliteConnection> conn, uint64_t generation, int tag) noexcept {
        // A transaction an operation forgot must not leak into the next borrower.
        if (Options.RollBackOnReturn && conn && conn->InTransaction()) {
            try {
                conn->Exec("ROLLBACK");
            } catch (...) {
            }
        }
        std::vector<TIdleConn> expired;
        std::lock_guard lock(M);
        if (generation != Generation) return;  // the pool started over meanwhile; conn closes here
        if (InUse > 0) --InUse;
        // One still inside a transaction, because rollback is off or failed, is not kept: conn
        // closes when the call ends, after the lock is released.
        if (conn && conn->IsOpen() && !conn->InTransaction() && Idle.size() < Options.MaxIdle) {
            try {
                Idle.push_back({std::move(conn), tag, TSteady::now()});
            } catch (...) {
            }
        }
        CollectExpired(expired);
    }
};

TConnectionPool::TConnectionPool(TConnectionPoolOptions options, TOpener opener)
    : FState(std::make_shared<TState>(std::move(options), std::move(opener))) {}

TConnectionPool::~TConnectionPool() {
    Clear();
}

TPooledConnection TConnectionPool::Acquire(std::optional<int> preferTag) {
    auto& s = *FState;
    std::unique_ptr<TSqliteConnection> conn;
    int tag = 0;
    uint64_t generation = 0;
    std::vector<TIdleConn> expired;
    {
        std::lock_guard lock(s.M);
        s.CollectExpired(expired);
        // Reuse needs no limit check: a connection is opened only when none is idle and InUse is
        // below a set limit, so idle and lent ones of this generation together stay within
        // MaxInUse.
        if (!s.Idle.empty()) {
            auto take = s.Idle.end() - 1;
            // Searches from the back: with tags 1, 2, 1, 3 and preferTag 1 it takes the third, and
            // with preferTag 5 it keeps the last.
            if (preferTag)
                for (auto it = s.Idle.end(); it != s.Idle.begin();)
                    if ((--it)->Tag == *preferTag) {
                        take = it;
                        break;
                    }
            conn = std::move(take->Conn);
            tag = take->Tag;
            s.Idle.erase(take);
        } else if (s.Options.MaxInUse > 0 && s.InUse >= s.Options.MaxInUse) {
            throw ESqliteError(SQLITE_BUSY, s.ExhaustedText);
        }
        // The place is counted before the opener runs outside the lock; otherwise two borrowers
        // could both see the last free place and exceed MaxInUse.
        ++s.InUse;
        generation = s.Generation;
    }
    expired.clear();
    if (!conn) {
        try {
            conn = s.Opener();
        } catch (...) {
            std::lock_guard lock(s.M);
            // After a Clear the count has already restarted at 0, so lowering it would take away a
            // newer loan's place.
            if (generation == s.Generation && s.InUse > 0) --s.InUse;
            throw;
        }
    }
    return TPooledConnection(FState, std::move(conn), generation, tag);
}

void TConnectionPool::Clear() {
    auto& s = *FState;
    std::vector<TIdleConn> idle;
    {
        std::lock_guard lock(s.M);
        idle.swap(s.Idle);
        // With 3 lent out in generation 0, the count drops to 0 and the generation becomes 1; the
        // 3 late returns then differ from it and close without touching InUse.
        s.InUse = 0;
        ++s.Generation;
        s.LastCleanup = TSteady::now();
    }
}

const std::string& TConnectionPool::ExhaustedText() const {
    return FState->ExhaustedText;
}

int TConnectionPool::InUse() const {
    std::lock_guard lock(FState->M);
    return FState->InUse;
}

int TConnectionPool::Idle() const {
    std::lock_guard lock(FState->M);
    return static_cast<int>(FState->Idle.size());
}

// ------------------------------------------------------- pooled connection

TPooledConnection::TPooledConnection(std::shared_ptr<TConnectionPool::TState> pool,
                                     std::unique_ptr<TSqliteConnection> conn, uint64_t generation,
                                     int tag)
    : FPool(std::move(pool)), FConn(std::move(conn)), FGeneration(generation), FTag(tag) {}

TPooledConnection::~TPooledConnection() {
    Release();
}

TPooledConnection::TPooledConnection(TPooledConnection&& other) noexcept
    : FPool(std::move(other.FPool)),
      FConn(std::move(other.FConn)),
      FGeneration(other.FGeneration),
      FTag(other.FTag) {}

TPooledConnection& TPooledConnection::operator=(TPooledConnection&& other) noexcept {
    if (this != &other) {
        // The held connection goes back first; overwriting FConn directly would close it and leave
        // its place counted in InUse.
        Release();
        FPool = std::move(other.FPool);
        FConn = std::move(other.FConn);
        FGeneration = other.FGeneration;
        FTag = other.FTag;
    }
    return *this;
}

void TPooledConnection::Release() noexcept {
    if (!FConn) return;
    if (FPool) FPool->GiveBack(std::move(FConn), FGeneration, FTag);
    FConn.reset();
    FPool.reset();
}

}  // namespace kv
