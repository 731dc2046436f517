// The SQLite layer and the sales database's connection source: binding and
// NULL rules, transactions, foreign keys, the pool's limit and idle expiry,
// the write lock and its shared connection, pragmas and the diagnostic line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Timeouts.h"
#include "stores/sales/SalesRows.h"
#include "stores/sales/SalesStore.h"
#include "stores/sqlite/SalesDb.h"
#include "support/SalesDbFixture.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

class SqliteLayer : public ::testing::Test {
protected:
    kvtest::TTempDir FDir;
    TSqliteConnection FDb{FDir.File("t.sqlite3")};

    void SetUp() override {
        FDb.Exec(
            "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
            "CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, i INTEGER, r REAL, s TEXT,"
            " p INTEGER REFERENCES parent(id) ON DELETE CASCADE)");
    }
    int64_t Count(const std::string& table) {
        return FDb.QueryInt64("SELECT COUNT(*) FROM " + table);
    }
};

TEST_F(SqliteLayer, NullReadsAsZeroOrEmptyByIndexAndName) {
    FDb.Exec("INSERT INTO t (i, r, s, p) VALUES (NULL, NULL, NULL, NULL)");
    auto st = FDb.Prepare("SELECT i, r, s AS Label, p FROM t");
    ASSERT_TRUE(st.Step());
    EXPECT_TRUE(st.IsNull("i"));
    EXPECT_EQ(st.Int("i"), 0);
    EXPECT_EQ(st.Int64(0), 0);
    EXPECT_EQ(st.Double("r"), 0.0);
    EXPECT_EQ(st.Text("label"), "");  // names match ignoring case
    EXPECT_FALSE(st.Bool("p"));
    EXPECT_FALSE(st.Step());
}

TEST_F(SqliteLayer, NamedParametersBindEveryTypeAndRepeatedNames) {
    FDb.Exec("INSERT INTO parent (id) VALUES (7)");
    auto ins = FDb.Prepare("INSERT INTO t (i, r, s, p) VALUES (:i, :r, :s, :p)");
    ins.Bind(":i", int64_t{1} << 40).Bind("r", 2.5).Bind(":s", std::string("text")).Bind(":p", 7);
    EXPECT_EQ(ins.Execute(), 1);
    EXPECT_EQ(FDb.LastInsertRowId(), 1);
    ins.Reset();
    ins.Bind(":i", true).Bind(":r", 0.0).BindNull(":s").Bind(":p", std::optional<int64_t>{});
    ins.Execute();

    // One name used twice is one parameter.
    auto sel = FDb.Prepare("SELECT COUNT(*) AS cnt FROM t WHERE i = :v OR i = :v + 0");
    sel.Bind(":v", int64_t{1} << 40);
    ASSERT_TRUE(sel.Step());
    EXPECT_EQ(sel.Int64("cnt"), 1);

    auto row = FDb.Prepare("SELECT i, r, s, p FROM t WHERE id = 2");
    ASSERT_TRUE(row.Step());
    EXPECT_EQ(row.Int("i"), 1);
    EXPECT_TRUE(row.IsNull("s"));
    EXPECT_TRUE(row.IsNull("p"));
}

TEST_F(SqliteLayer, OptionalLinksOfZeroOrLessAreWrittenAsNull) {
    FDb.Exec("INSERT INTO parent (id) VALUES (5)");
    auto ins = FDb.Prepare("INSERT INTO t (p) VALUES (:p)");
    for (int64_t id : {int64_t{0}, int64_t{-1}, int64_t{5}}) {
        ins.Reset();
        SetOptionalIdParam(ins, ":p", id);
        ins.Execute();  // 0 or -1 as themselves would break the foreign key
    }
    auto st = FDb.Prepare("SELECT p FROM t ORDER BY id");
    std::vector<std::pair<bool, int>> got;
    while (st.Step()) got.emplace_back(st.IsNull(0), st.Int(0));
    EXPECT_EQ(got, (std::vector<std::pair<bool, int>>{{true, 0}, {true, 0}, {false, 5}}));
}

TEST_F(SqliteLayer, MistakesRaiseWithTheDatabaseMessage) {
    struct TCase {
        const char* What;
        std::function<void()> Run;
        const char* MessagePart;
    };
    std::vector<TCase> cases = {
        {"unknown table", [&] { FDb.Prepare("SELECT * FROM nope"); }, "no such table: nope"},
        {"unknown parameter", [&] { FDb.Prepare("SELECT :a").Bind(":b", 1); }, ":b"},
        {"unknown column",
         [&] {
             auto st = FDb.Prepare("SELECT 1 AS a");
             st.Step();
             st.Int("b");
         },
         "b"},
        {"second statement in one prepare", [&] { FDb.Prepare("SELECT 1; DELETE FROM parent"); },
         "DELETE FROM parent"},
        {"foreign key", [&] { FDb.Exec("INSERT INTO t (p) VALUES (99)"); },
         "FOREIGN KEY constraint failed"},
    };
    for (const auto& c : cases) {
        try {
            c.Run();
            ADD_FAILURE() << c.What << ": no error";
        } catch (const ESqliteError& e) {
            EXPECT_NE(std::string(e.what()).find(c.MessagePart), std::string::npos)
                << c.What << ": " << e.what();
        }
    }
    // The foreign key error keeps SQLite's extended code.
    try {
        FDb.Exec("INSERT INTO t (p) VALUES (99)");
    } catch (const ESqliteError& e) {
        EXPECT_EQ(e.ExtendedCode(), SQLITE_CONSTRAINT_FOREIGNKEY);
        EXPECT_EQ(e.Code(), SQLITE_CONSTRAINT);
    }
}

TEST_F(SqliteLayer, TransactionRollsBackUnlessCommittedAndCascadesAct) {
    FDb.Exec("INSERT INTO parent (id) VALUES (1)");
    {
        TSqliteTransaction tx(FDb);
        EXPECT_TRUE(FDb.InTransaction());
        FDb.Exec("INSERT INTO t (p) VALUES (1)");
    }
    EXPECT_FALSE(FDb.InTransaction());
    EXPECT_EQ(Count("t"), 0);
    {
        TSqliteTransaction tx(FDb);
        FDb.Exec("INSERT INTO t (p) VALUES (1)");
        tx.Commit();
    }
    EXPECT_EQ(Count("t"), 1);
    FDb.Exec("DELETE FROM parent WHERE id = 1");
    EXPECT_EQ(Count("t"), 0);
}

TEST_F(SqliteLayer, CachedStatementsComeBackCleanAndOutliveMovedOrClosedConnections) {
    {
        auto st = FDb.Prepare("SELECT :x AS v");
        st.Bind(":x", 5);
        ASSERT_TRUE(st.Step());
    }  // returned to the cache mid-row
    auto again = FDb.Prepare("SELECT :x AS v");
    ASSERT_TRUE(again.Step());
    EXPECT_TRUE(again.IsNull(0));  // bindings were cleared

    TSqliteConnection moved = std::move(FDb);
    auto st = moved.Prepare("SELECT :x AS v");
    st.Bind(":x", 9);
    ASSERT_TRUE(st.Step());
    EXPECT_EQ(st.Int(0), 9);
    EXPECT_FALSE(FDb.IsOpen());
    moved.Close();
    // `again` and `st` are destroyed after their connection closed.
}

// ------------------------------------------------------------------ TSalesDb

class SalesDb : public kvtest::TSalesDbFixture {
protected:
    std::string FPath = FDir.File("sales.sqlite3");

    void TearDown() override {
        TSalesDbFixture::TearDown();
        ClearTimeoutsForTests();
    }
};

const char* const kWalWarning =
    " (ATENTIE: NU e WAL - blocajele \"database is locked\" raman posibile; cauza tipica e baza "
    "intr-un folder sincronizat OneDrive/Desktop sau pe un share de retea)";
const char* const kOpenTxWarning =
    "ATENTIE: un bloc de scriere a iesit lasand o tranzactie deschisa - a fost anulata automat.";

// Whether someone other than this thread can take the sales write lock now.
// Asked in a forked child, which starts with this process's lock state but is
// another thread: a lock left held keeps the child waiting until its alarm
// ends it, so the test fails instead of hanging. Taking a free lock is
// immediate; the alarm is far beyond any loaded machine.
bool WriteLockFreeForOthers() {
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        alarm(120);
        TSalesDb::LockOnly();
        _exit(0);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(SalesDb, FreshDatabaseIsWalAndTheDiagnosticSaysSoAlone) {
    EXPECT_EQ(TSalesDb::EffectiveJournalMode(), "wal");
    EXPECT_EQ(TSalesDb::Diagnostic(), "baza de vanzari: journal_mode=wal");
    auto conn = TSalesDb::NewPooledConnection();
    EXPECT_EQ(conn->QueryText("PRAGMA journal_mode"), "wal");
}

TEST(SalesDbJournal, ADatabaseThatRefusesWalCarriesTheWarning) {
    TSalesStore::ResetForTests();
    // An in-memory database answers journal_mode=WAL with "memory", like a
    // share that refuses WAL answers with another mode.
    TSalesStore::Init(":memory:");
    EXPECT_EQ(TSalesDb::EffectiveJournalMode(), "memory");
    EXPECT_EQ(TSalesDb::Diagnostic(),
              std::string("baza de vanzari: journal_mode=memory") + kWalWarning);
    TSalesStore::ResetForTests();
    EXPECT_EQ(TSalesDb::EffectiveJournalMode(), "necunoscut");
}

TEST_F(SalesDb, EveryConnectionKindHasForeignKeysAndItsPragmas) {
    auto check = [](TSqliteConnection& c, const char* kind) {
        EXPECT_EQ(c.QueryInt64("PRAGMA foreign_keys"), 1) << kind;
        EXPECT_EQ(c.QueryInt64("PRAGMA synchronous"), 1) << kind;  // NORMAL
        EXPECT_EQ(c.QueryInt64("PRAGMA busy_timeout"), 15000) << kind;
    };
    {
        auto pooled = TSalesDb::NewPooledConnection();
        check(*pooled, "pooled");
    }
    {
        TSalesWriteSection ws;
        check(ws.Conn(), "write");
    }
    // A new shared connection after a reset gets the same treatment.
    TSalesDb::ResetWriteConnection();
    {
        TSalesWriteSection ws;
        check(ws.Conn(), "write after reset");
    }
    EXPECT_EQ(TSalesDb::LastPragmaError(), "");
}

TEST_F(SalesDb, TheTwentyFirstPooledConnectionFailsAtOnce) {
    std::vector<TSalesPooledConnection> held;
    for (int i = 0; i < TSalesDb::PoolMaxConnections; ++i)
        held.push_back(TSalesDb::NewPooledConnection());
    EXPECT_EQ(TSalesDb::PoolInUseForTests(), 20);
    try {
        TSalesDb::NewPooledConnection();
        FAIL() << "21st connection was handed out";
    } catch (const ESqliteError& e) {
        EXPECT_STREQ(e.what(), TSalesDb::PoolExhaustedText());
        EXPECT_EQ(e.Code(), SQLITE_BUSY);
    }
    // One given back makes room again; it is the one reused.
    sqlite3* returned = held.back()->Handle();
    held.pop_back();
    auto again = TSalesDb::NewPooledConnection();
    EXPECT_EQ(again->Handle(), returned);
    EXPECT_EQ(again->QueryInt64("SELECT COUNT(*) FROM sales_settings"), 0);
}

TEST_F(SalesDb, IdleConnectionsExpireOnlyAfterTheIdleTime) {
    struct TCase {
        int IdleMs, CleanupMs, ExpectedIdle;
    };
    for (auto c : {TCase{300000, 120000, 1}, TCase{0, 0, 0}}) {
        SetTimeoutForTests("salesdb.pool.idle", c.IdleMs);
        SetTimeoutForTests("salesdb.pool.cleanup", c.CleanupMs);
        { auto conn = TSalesDb::NewPooledConnection(); }
        EXPECT_EQ(TSalesDb::PoolIdleForTests(), c.ExpectedIdle) << c.IdleMs;
        EXPECT_EQ(TSalesDb::PoolInUseForTests(), 0);
    }
}

TEST_F(SalesDb, PooledConnectionGivenBackWithAnOpenTransactionIsRolledBack) {
    {
        auto conn = TSalesDb::NewPooledConnection();
        conn->Exec("BEGIN IMMEDIATE");
        conn->Exec("INSERT INTO sales_settings (key, value) VALUES ('k', 'v')");
    }
    auto conn = TSalesDb::NewPooledConnection();
    EXPECT_FALSE(conn->InTransaction());
    EXPECT_EQ(conn->QueryInt64("SELECT COUNT(*) FROM sales_settings"), 0);
    // And the file is not left locked for writers.
    conn->Exec("INSERT INTO sales_settings (key, value) VALUES ('k2', 'v')");
}

TEST_F(SalesDb, EndWriteRollsBackAForgottenTransactionAndRecordsTheWarning) {
    {
        TSalesWriteSection ws;
        TSqliteTransaction tx(ws.Conn());
        ws.Conn().Exec("INSERT INTO sales_settings (key, value) VALUES ('a', '1')");
        tx.Commit();
    }
    EXPECT_EQ(TSalesDb::LastPragmaError(), "");  // committed: nothing to say
    {
        TSalesWriteSection ws;
        ws.Conn().Exec("BEGIN");
        ws.Conn().Exec("INSERT INTO sales_settings (key, value) VALUES ('b', '1')");
    }
    EXPECT_EQ(TSalesDb::LastPragmaError(), kOpenTxWarning);
    EXPECT_EQ(
        TSalesDb::Diagnostic(),
        std::string("baza de vanzari: journal_mode=wal; ultima eroare la setarea pragmelor: ") +
            kOpenTxWarning);
    auto conn = TSalesDb::NewPooledConnection();
    EXPECT_EQ(conn->QueryInt64("SELECT COUNT(*) FROM sales_settings"), 1);
}

TEST_F(SalesDb, LockOnlyWithoutSharedConnectionReleasesTheLockForOthers) {
    { TSalesLockOnlySection lock; }
    ASSERT_TRUE(WriteLockFreeForOthers());
    // And a write section of another thread opens the shared connection.
    std::thread other([] {
        TSalesWriteSection ws;
        EXPECT_TRUE(ws.Conn().IsOpen());
    });
    other.join();
}

TEST_F(SalesDb, WriteLockIsReentrantAndPooledReadsAreNotBlockedByAWriter) {
    // The very first pooled connection of the process registers the pool
    // under the write lock, also from inside a write section.
    TSalesStore::ResetForTests();
    TSalesStore::Init(FPath);
    SetTimeoutForTests("salesdb.busy", 200);
    TSalesWriteSection ws;
    TSqliteTransaction tx(ws.Conn());
    ws.Conn().Exec("INSERT INTO sales_settings (key, value) VALUES ('w', '1')");
    {
        // Same thread: no deadlock, and the nested end leaves the holder's
        // transaction alone.
        TSalesLockOnlySection nested;
    }
    EXPECT_TRUE(ws.Conn().InTransaction());
    auto reader = TSalesDb::NewPooledConnection();
    EXPECT_EQ(reader->QueryInt64("SELECT COUNT(*) FROM sales_settings"), 0);
    tx.Commit();
    EXPECT_EQ(reader->QueryInt64("SELECT COUNT(*) FROM sales_settings"), 1);
}

TEST_F(SalesDb, WriteSectionsOfManyThreadsRunOneAfterTheOther) {
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                TSalesWriteSection ws;
                if (inside.fetch_add(1) != 0) ++overlaps;
                TSqliteTransaction tx(ws.Conn());
                ws.Conn().Exec(
                    "INSERT INTO sales_settings (key, value) VALUES ('n', '1') ON CONFLICT(key) "
                    "DO UPDATE SET value = value + 1");
                tx.Commit();
                inside.fetch_sub(1);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(overlaps.load(), 0);
    auto conn = TSalesDb::NewPooledConnection();
    EXPECT_EQ(conn->QueryInt64("SELECT value FROM sales_settings WHERE key='n'"), 160);
}

// The default SQLite file layer with one change: the first sleep of the
// armed thread, which SQLite takes only while it waits for a lock another
// holds, writes a byte to a pipe. Connections opened while it is the default
// keep it, so it lives until the process ends.
class TBusyWaitSignal {
public:
    TBusyWaitSignal() {
        static sqlite3_vfs watch = [] {
            sqlite3_vfs v = *sqlite3_vfs_find(nullptr);
            Base() = v.xSleep;
            v.zName = "busy-wait-signal";
            v.xSleep = [](sqlite3_vfs* self, int us) {
                int fd = -1;
                {
                    std::lock_guard lock(Armed().M);
                    if (Armed().Thread == std::this_thread::get_id()) {
                        fd = Armed().Fd;
                        Armed().Fd = -1;
                        Armed().Fired = Armed().Fired || fd >= 0;
                    }
                }
                if (fd >= 0) {
                    char c = 'B';
                    (void)!write(fd, &c, 1);
                }
                return Base()(self, us);
            };
            return v;
        }();
        sqlite3_vfs_register(&watch, 1);
        FWatch = &watch;
    }
    ~TBusyWaitSignal() {
        Arm(-1);
        sqlite3_vfs_unregister(FWatch);
    }
    TBusyWaitSignal(const TBusyWaitSignal&) = delete;
    TBusyWaitSignal& operator=(const TBusyWaitSignal&) = delete;

    // The calling thread's next wait for a lock writes to fd (-1: none).
    static void Arm(int fd) {
        std::lock_guard lock(Armed().M);
        Armed().Fd = fd;
        Armed().Fired = false;
        Armed().Thread = std::this_thread::get_id();
    }
    // Whether the armed thread waited since Arm.
    static bool Fired() {
        std::lock_guard lock(Armed().M);
        return Armed().Fired;
    }

private:
    struct TArmed {
        std::mutex M;
        int Fd = -1;
        bool Fired = false;
        std::thread::id Thread;
    };
    static TArmed& Armed() {
        static TArmed armed;
        return armed;
    }
    static decltype(sqlite3_vfs::xSleep)& Base() {
        static decltype(sqlite3_vfs::xSleep) base = nullptr;
        return base;
    }

    sqlite3_vfs* FWatch = nullptr;
};

TEST_F(SalesDb, AWriterWaitsForAnotherProcessHoldingTheWriteLockThenSucceeds) {
    // The shared write connection is opened again through the watch.
    TBusyWaitSignal busyWait;
    TSalesDb::ResetWriteConnection();
    { TSalesWriteSection ws; }
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Another process: takes the file's write lock, tells the parent,
        // keeps it until the parent waits for it, then commits.
        close(toParent[0]);
        close(toChild[1]);
        int rc = 1;
        sqlite3* db = nullptr;
        if (sqlite3_open(FPath.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db,
                         "BEGIN IMMEDIATE; INSERT INTO sales_settings (key, value) VALUES "
                         "('other', '1')",
                         nullptr, nullptr, nullptr) == SQLITE_OK) {
            char c = 'L';
            if (write(toParent[1], &c, 1) == 1 && read(toChild[0], &c, 1) == 1)
                rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 1;
        }
        sqlite3_close(db);
        _exit(rc);
    }
    char c = 0;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    // The child commits once this thread is blocked in its BEGIN.
    TBusyWaitSignal::Arm(toChild[1]);
    EXPECT_EQ(TSalesStore::NextOrderNr("market"), 1);
    EXPECT_TRUE(TBusyWaitSignal::Fired()) << "the writer never waited for the other process";
    TBusyWaitSignal::Arm(-1);
    // A writer that never waited leaves the child to read the end of the pipe.
    close(toChild[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(TSalesStore::GetSetting("other", ""), "1");
    for (int fd : {toParent[0], toParent[1], toChild[0]}) close(fd);
}

// What the checkpoint thread reports, for a test to wait on; it can also be
// held at the start of a checkpoint until the test lets it go.
class TCheckpointWatch {
public:
    struct TRun {
        int LogFrames;
        int Done;
        std::thread::id Thread;
    };

    explicit TCheckpointWatch(bool hold) : FHold(hold) {
        TSalesDb::SetCheckpointHooksForTests(
            [this] {
                std::unique_lock lock(FM);
                FEntered = true;
                FCv.notify_all();
                FCv.wait(lock, [&] { return !FHold; });
            },
            [this](int logFrames, int done) {
                std::lock_guard lock(FM);
                FRuns.push_back({logFrames, done, std::this_thread::get_id()});
                FCv.notify_all();
            });
    }
    ~TCheckpointWatch() { TSalesDb::SetCheckpointHooksForTests({}, {}); }

    void WaitEntered() {
        std::unique_lock lock(FM);
        FCv.wait(lock, [&] { return FEntered; });
    }
    void Release() {
        std::lock_guard lock(FM);
        FHold = false;
        FCv.notify_all();
    }
    // The run after the first `seen` ones.
    TRun WaitRun(size_t seen) {
        std::unique_lock lock(FM);
        FCv.wait(lock, [&] { return FRuns.size() > seen; });
        return FRuns[seen];
    }
    size_t Runs() {
        std::lock_guard lock(FM);
        return FRuns.size();
    }

private:
    std::mutex FM;
    std::condition_variable FCv;
    bool FHold;
    bool FEntered = false;
    std::vector<TRun> FRuns;
};

// One commit of about 1,300 pages of 4 KiB: more than the checkpoint threshold.
void CommitFiveMegabytes(TSqliteConnection& conn) {
    conn.Exec("CREATE TABLE IF NOT EXISTS bulk (b BLOB)");
    conn.Exec("INSERT INTO bulk (b) VALUES (randomblob(5 * 1024 * 1024))");
}

TEST_F(SalesDb, AFullLogIsFoldedBackByTheCheckpointThreadAndOnceMoreAtClose) {
    TCheckpointWatch watch(false);
    // Both kinds of connection that write leave the checkpoint to the thread.
    const std::vector<std::pair<const char*, std::function<void()>>> writers = {
        {"write section",
         [] {
             TSalesWriteSection ws;
             TSqliteTransaction tx(ws.Conn());
             CommitFiveMegabytes(ws.Conn());
             tx.Commit();
         }},
        {"pooled", [] { CommitFiveMegabytes(*TSalesDb::NewPooledConnection()); }},
    };
    for (const auto& [kind, write] : writers) {
        const size_t seen = watch.Runs();
        write();
        const auto run = watch.WaitRun(seen);
        EXPECT_GE(run.LogFrames, TSalesDb::CheckpointPages) << kind;
        EXPECT_EQ(run.Done, run.LogFrames) << kind;
        EXPECT_NE(run.Thread, std::this_thread::get_id()) << kind;
    }
    // A log below the threshold wakes nobody, and is folded back when the
    // shared connection is dropped.
    const size_t seen = watch.Runs();
    {
        auto conn = TSalesDb::NewPooledConnection();
        conn->Exec("INSERT INTO bulk (b) VALUES (randomblob(400 * 1024))");
    }
    EXPECT_EQ(watch.Runs(), seen);
    TSalesDb::ResetWriteConnection();
    const auto last = watch.WaitRun(seen);
    EXPECT_GT(last.LogFrames, 0);
    EXPECT_EQ(last.Done, last.LogFrames);
}

TEST_F(SalesDb, CommitsGoOnWhileTheCheckpointIsHeld) {
    TCheckpointWatch watch(true);
    auto commit = [] {
        TSalesWriteSection ws;
        TSqliteTransaction tx(ws.Conn());
        CommitFiveMegabytes(ws.Conn());
        tx.Commit();
    };
    commit();
    watch.WaitEntered();
    // The checkpoint thread is held inside its turn: two more full commits
    // still complete, and neither folded the log back itself.
    commit();
    commit();
    watch.Release();
    const auto run = watch.WaitRun(0);
    EXPECT_GE(run.LogFrames, 3 * TSalesDb::CheckpointPages);
    EXPECT_EQ(run.Done, run.LogFrames);
}

TEST(SalesDbPath, NoPathMeansNoConnectionAndNoLockLeftHeld) {
    TSalesStore::ResetForTests();
    EXPECT_THROW(TSalesDb::NewPooledConnection(), ESqliteError);
    EXPECT_THROW(TSalesDb::BeginWrite(), ESqliteError);
    // BeginWrite released the lock on its failure.
    EXPECT_TRUE(WriteLockFreeForOthers());
}

}  // namespace
