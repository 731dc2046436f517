// A pool of connections to one SQLite file. An operation borrows a connection
// for itself and gives it back when it ends, so no two threads ever share one,
// and the cost of opening one (the file's opens, the schema's parse, the
// pragmas) is paid once for many operations:
//
//   TConnectionPool pool(options, [] { return std::make_unique<TSqliteConnection>(path); });
//   auto conn = pool.Acquire();
//   auto st = conn->Prepare("SELECT ...");
//
// Any thread may call any member. Clear() starts the pool over: the idle
// connections are closed, and one borrowed before it is closed when given back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "stores/sqlite/SqliteDb.h"

namespace kv {

struct TConnectionPoolOptions {
    // Named in the refusal when every connection is lent out.
    std::string Name;
    // How many may be lent out at once; 0: no limit. The next borrower is
    // refused at once (nothing waits for a connection to come back).
    int MaxInUse = 0;
    // How many are kept idle; one given back beyond them is closed.
    std::size_t MaxIdle = std::numeric_limits<std::size_t>::max();
    // An idle connection is closed once it has waited IdleExpire; they are
    // looked for at most once per Cleanup. Both are names in the waits
    // registry with their defaults; without a name, none expires.
    std::string IdleExpireName;
    int IdleExpireMs = 0;
    std::string CleanupName;
    int CleanupMs = 0;
    // A connection given back inside a transaction (one its operation
    // forgot): rolled back and kept, or closed, which rolls it back too.
    bool RollBackOnReturn = true;
};

class TPooledConnection;

class TConnectionPool {
public:
    // Opens a new connection, ready for use; may raise.
    using TOpener = std::function<std::unique_ptr<TSqliteConnection>()>;

    TConnectionPool(TConnectionPoolOptions options, TOpener opener);
    ~TConnectionPool();
    TConnectionPool(const TConnectionPool&) = delete;
    TConnectionPool& operator=(const TConnectionPool&) = delete;

    // An idle connection (the one given back last; with `preferTag`, the last
    // one given back with that tag, when there is one), or a new one from the
    // opener. Raises ESqliteError (SQLITE_BUSY, ExhaustedText()) when
    // MaxInUse are lent out, and whatever the opener raises.
    TPooledConnection Acquire(std::optional<int> preferTag = std::nullopt);
    // Closes the idle connections and forgets the ones lent out: they are
    // closed when given back.
    void Clear();

    // "Nu exista conexiune libera in pool-ul <Name>: toate cele <MaxInUse> de
    // conexiuni sunt in uz."
    const std::string& ExhaustedText() const;
    int InUse() const;
    int Idle() const;

    struct TState;

private:
    std::shared_ptr<TState> FState;
};

// A connection borrowed from a pool; going out of scope gives it back. It
// keeps its pool's state alive, so it may outlive the pool object.
class TPooledConnection {
public:
    TPooledConnection() = default;
    ~TPooledConnection();
    TPooledConnection(TPooledConnection&& other) noexcept;
    TPooledConnection& operator=(TPooledConnection&& other) noexcept;
    TPooledConnection(const TPooledConnection&) = delete;
    TPooledConnection& operator=(const TPooledConnection&) = delete;

    TSqliteConnection& operator*() const { return *FConn; }
    TSqliteConnection* operator->() const { return FConn.get(); }
    TSqliteConnection& Conn() const { return *FConn; }
    explicit operator bool() const { return FConn != nullptr; }
    // What the borrower set on the connection (such as a pragma it was
    // given), kept with it in the pool; 0 on a new one.
    int Tag() const { return FTag; }
    void SetTag(int tag) { FTag = tag; }
    // Gives the connection back now.
    void Release() noexcept;

private:
    friend class TConnectionPool;
    TPooledConnection(std::shared_ptr<TConnectionPool::TState> pool,
                      std::unique_ptr<TSqliteConnection> conn, uint64_t generation, int tag);

    std::shared_ptr<TConnectionPool::TState> FPool;
    std::unique_ptr<TSqliteConnection> FConn;
    uint64_t FGeneration = 0;
    int FTag = 0;
};

}  // namespace kv
