// The connection pool on a file of its own: which idle connection a borrower
// gets, how many are kept, what happens to one given back inside a
// transaction or after the pool started over, and a failing open.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "stores/sqlite/ConnectionPool.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

class ConnectionPool : public ::testing::Test {
protected:
    kvtest::TTempDir FDir;
    std::string FPath = FDir.File("p.sqlite3");
    int FOpened = 0;
    bool FOpenFails = false;

    void SetUp() override { TSqliteConnection(FPath).Exec("CREATE TABLE t (v TEXT)"); }
    TConnectionPool::TOpener Opener() {
        return [this] {
            if (FOpenFails) throw std::runtime_error("no open");
            ++FOpened;
            return std::make_unique<TSqliteConnection>(FPath);
        };
    }
};

TEST_F(ConnectionPool, ABorrowerGetsTheLastOneBackOrTheLastOneWithItsTag) {
    TConnectionPoolOptions options;
    options.MaxIdle = 2;
    TConnectionPool pool(options, Opener());
    sqlite3* tagged = nullptr;
    sqlite3* last = nullptr;
    {
        auto a = pool.Acquire();
        auto b = pool.Acquire();
        auto c = pool.Acquire();
        EXPECT_EQ(a.Tag(), 0);
        a.SetTag(7);
        tagged = a->Handle();
        last = b->Handle();
        a.Release();
        b.Release();
        EXPECT_EQ(pool.InUse(), 1);
        // Beyond the two kept idle: closed.
    }
    EXPECT_EQ(pool.Idle(), 2);
    EXPECT_EQ(pool.InUse(), 0);
    EXPECT_EQ(FOpened, 3);

    // No idle one with the tag: the last one given back, whatever its tag.
    auto any = pool.Acquire(9);
    EXPECT_EQ(any->Handle(), last);
    any.Release();
    // The one with the tag, though another was given back after it.
    auto preferred = pool.Acquire(7);
    EXPECT_EQ(preferred->Handle(), tagged);
    EXPECT_EQ(preferred.Tag(), 7);
    EXPECT_EQ(FOpened, 3);
}

TEST_F(ConnectionPool, AConnectionLeftInATransactionNeverReachesTheNextBorrower) {
    for (bool rollBack : {true, false}) {
        SCOPED_TRACE(rollBack);
        TConnectionPoolOptions options;
        options.RollBackOnReturn = rollBack;
        TConnectionPool pool(options, Opener());
        FOpened = 0;
        sqlite3* first = nullptr;
        {
            auto conn = pool.Acquire();
            first = conn->Handle();
            conn->Exec("BEGIN IMMEDIATE; INSERT INTO t VALUES ('x')");
        }
        // Rolled back and kept, or closed (which rolls back too).
        EXPECT_EQ(pool.Idle(), rollBack ? 1 : 0);
        auto conn = pool.Acquire();
        EXPECT_FALSE(conn->InTransaction());
        EXPECT_EQ(conn->QueryInt64("SELECT COUNT(*) FROM t"), 0);
        EXPECT_EQ(FOpened, rollBack ? 1 : 2);
        if (rollBack) {
            EXPECT_EQ(conn->Handle(), first);
        }
        conn->Exec("INSERT INTO t VALUES ('y'); DELETE FROM t");
    }
}

TEST_F(ConnectionPool, AfterClearAndAfterAFailedOpenTheCountsStayTrue) {
    TConnectionPoolOptions options;
    options.Name = "P";
    options.MaxInUse = 1;
    TConnectionPool pool(options, Opener());
    {
        auto held = pool.Acquire();
        try {
            pool.Acquire();
            ADD_FAILURE() << "a second connection was lent";
        } catch (const ESqliteError& e) {
            EXPECT_EQ(e.Code(), SQLITE_BUSY);
            EXPECT_EQ(std::string(e.what()),
                      "Nu exista conexiune libera in pool-ul P: toate cele 1 de conexiuni sunt in "
                      "uz.");
        }
        // Started over while it is lent: it is closed when given back.
        pool.Clear();
        EXPECT_EQ(pool.InUse(), 0);
    }
    EXPECT_EQ(pool.Idle(), 0);
    EXPECT_EQ(pool.InUse(), 0);

    FOpenFails = true;
    EXPECT_THROW(pool.Acquire(), std::runtime_error);
    EXPECT_EQ(pool.InUse(), 0);
    FOpenFails = false;
    auto again = pool.Acquire();
    EXPECT_EQ(pool.InUse(), 1);
}

}  // namespace
