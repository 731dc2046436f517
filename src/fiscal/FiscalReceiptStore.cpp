#include "fiscal/FiscalReceiptStore.h"

#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/DeviceIo.h"
#include "stores/sqlite/ConnectionPool.h"
#include "stores/sqlite/MigrationRunner.h"
#include "stores/sqlite/SqliteDb.h"

namespace kv {

namespace {

constexpr std::array<const char*, 9> kStatusTexts = {"pending", "processing", "completed",
                                                     "failed",  "ignored",    "blocked",
                                                     "invalid", "cancelled",  "deleted"};

constexpr TMigration kMigrations[] = {
    {1, "Adauga response_history la fiscal_receipts (istoric cumulativ)",
     "ALTER TABLE fiscal_receipts ADD COLUMN response_history TEXT"},
    {2, "Adauga deleted la fiscal_receipts (stergere logica, nu fizica)",
     "ALTER TABLE fiscal_receipts ADD COLUMN deleted INTEGER DEFAULT 0"},
    {3, "Adauga client_key la fiscal_receipts (cheie de idempotenta de la client, unica)",
     "ALTER TABLE fiscal_receipts ADD COLUMN client_key TEXT;"
     "CREATE UNIQUE INDEX idx_fiscal_client_key ON fiscal_receipts (client_key) "
     "WHERE client_key IS NOT NULL AND client_key <> '';"},
    // The recent-jobs list walks these newest first and stops at its page, so
    // it costs the rows it returns, not the journal's size.
    {4, "Indexuri pe data crearii pentru lista lucrarilor recente",
     "CREATE INDEX idx_fiscal_created ON fiscal_receipts (created_at);"
     "CREATE INDEX idx_fiscal_device_created ON fiscal_receipts (device_id, created_at);"},
    // The list's total is read from counts per device and status, kept by
    // triggers on every write, instead of counting the journal. Rows marked
    // deleted are not counted, as the list does not show them; a missing
    // device or status counts under ''.
    {5, "Numarul lucrarilor pe device si status, tinut de triggere",
     "CREATE TABLE fiscal_receipt_counts (device_id TEXT NOT NULL, status TEXT NOT NULL,"
     " n INTEGER NOT NULL, PRIMARY KEY (device_id, status)) WITHOUT ROWID;"
     "INSERT INTO fiscal_receipt_counts (device_id, status, n)"
     " SELECT IFNULL(device_id, ''), IFNULL(status, ''), COUNT(*) FROM fiscal_receipts"
     " WHERE deleted IS NULL OR deleted = 0 GROUP BY 1, 2;"
     "CREATE TRIGGER fiscal_counts_insert AFTER INSERT ON fiscal_receipts"
     " WHEN NEW.deleted IS NULL OR NEW.deleted = 0 BEGIN"
     " INSERT INTO fiscal_receipt_counts (device_id, status, n)"
     " VALUES (IFNULL(NEW.device_id, ''), IFNULL(NEW.status, ''), 1)"
     " ON CONFLICT DO UPDATE SET n = n + 1; END;"
     "CREATE TRIGGER fiscal_counts_delete AFTER DELETE ON fiscal_receipts"
     " WHEN OLD.deleted IS NULL OR OLD.deleted = 0 BEGIN"
     " UPDATE fiscal_receipt_counts SET n = n - 1"
     " WHERE device_id = IFNULL(OLD.device_id, '') AND status = IFNULL(OLD.status, ''); END;"
     "CREATE TRIGGER fiscal_counts_update AFTER UPDATE OF device_id, status, deleted"
     " ON fiscal_receipts WHEN OLD.device_id IS NOT NEW.device_id"
     " OR OLD.status IS NOT NEW.status OR OLD.deleted IS NOT NEW.deleted BEGIN"
     " UPDATE fiscal_receipt_counts SET n = n - 1"
     " WHERE (OLD.deleted IS NULL OR OLD.deleted = 0)"
     " AND device_id = IFNULL(OLD.device_id, '') AND status = IFNULL(OLD.status, '');"
     " INSERT INTO fiscal_receipt_counts (device_id, status, n)"
     " SELECT IFNULL(NEW.device_id, ''), IFNULL(NEW.status, ''), 1"
     " WHERE NEW.deleted IS NULL OR NEW.deleted = 0"
     " ON CONFLICT DO UPDATE SET n = n + 1; END;"},
};

TSqliteOpenOptions Options(bool create) {
    TSqliteOpenOptions o;
    o.BusyTimeoutMs = 15000;
    o.Create = create;
    o.ForeignKeys = false;
    o.CacheStatements = false;
    return o;
}

// The write-ahead log is cut back once a commit leaves it this long (pages of
// 4 KiB: about 4 MB). SQLite's own checkpoint only starts the log over when
// no reader is inside it, which never happens under a steady load: the log
// then grows without end. A truncating checkpoint waits for the readers of
// the moment (single statements, so briefly) and leaves the log empty.
constexpr int kWalCheckpointFrames = 1000;
// A reader that stays longer only puts the cut off: the next try comes after
// this many more frames, so a long reader never slows every commit.
constexpr int kWalRetryFrames = 256;
constexpr int kCheckpointBusyMs = 10;

// AContext: the journal's frame count at which the next cut is due.
int CheckpointLongLog(void* AContext, sqlite3* db, const char* name, int frames) {
    std::atomic<int>& nextCheckpointAt = *static_cast<std::atomic<int>*>(AContext);
    if (frames < nextCheckpointAt.load()) {
        // A log already cut back by another connection starts the count anew.
        if (frames < kWalCheckpointFrames) nextCheckpointAt = kWalCheckpointFrames;
        return SQLITE_OK;
    }
    sqlite3_busy_timeout(db, kCheckpointBusyMs);
    const int rc =
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(db, Options(false).BusyTimeoutMs);
    // A failure changes nothing that was committed.
    nextCheckpointAt = rc == SQLITE_OK ? kWalCheckpointFrames : frames + kWalRetryFrames;
    return SQLITE_OK;
}

// Connections kept between operations: opening one costs the file's opens,
// the schema's parse and, on its first synced commit, a sync of the folder
// (SQLite makes sure a new log file's name is on the disk), several times the
// work of the statement itself. Each operation takes one for itself, so no
// two threads ever share one, and gives it back when done. A lazy connection
// commits without syncing the log (synchronous NORMAL in WAL mode): its
// commits are ordered before every later one in the log, so the next synced
// commit or checkpoint carries them to the disk, and a power cut can only
// lose the newest of them, whole. A connection's tag is the commit mode it
// was set to (0 until its first write). Only a connection outside any
// transaction goes back: one left in one by a failure is closed, which rolls
// the transaction back.
int ModeTag(TFiscalJournalCommit commit) {
    return 1 + static_cast<int>(commit);
}

std::unique_ptr<TSqliteConnection> OpenPooled(const std::string& path,
                                              std::atomic<int>& nextCheckpointAt) {
    auto conn = std::make_unique<TSqliteConnection>();
    // Kept for many operations, so its prepared statements are worth keeping.
    TSqliteOpenOptions options = Options(false);
    options.CacheStatements = true;
    conn->Open(path, options);
    sqlite3_wal_hook(conn->Handle(), CheckpointLongLog, &nextCheckpointAt);
    return conn;
}

TConnectionPoolOptions PoolOptions() {
    TConnectionPoolOptions o;
    o.MaxIdle = 8;
    o.RollBackOnReturn = false;
    return o;
}

using TJournalConnection = TPooledConnection;

// A connection from the pool. A write names how its commits reach the disk,
// and an idle connection already set that way is preferred: setting the mode
// is a statement of its own, which cost a receipt more than its reads. A
// read (no mode) takes any. A journal opened anew drops older connections.
TJournalConnection Connect(TConnectionPool& pool,
                           std::optional<TFiscalJournalCommit> commit = fjcSynced) {
    auto conn = pool.Acquire(commit ? std::optional<int>(ModeTag(*commit)) : std::nullopt);
    if (commit && conn.Tag() != ModeTag(*commit)) {
        conn->Exec(*commit == fjcLazy ? "PRAGMA synchronous=NORMAL;" : "PRAGMA synchronous=FULL;");
        conn.SetTag(ModeTag(*commit));
    }
    return conn;
}

TJournalConnection ConnectToRead(TConnectionPool& pool) {
    return Connect(pool, std::nullopt);
}

TFiscalRequestRecord ReadRecord(const TSqliteStatement& st) {
    TFiscalRequestRecord r;
    r.ID = st.Text("id");
    r.DeviceID = st.Text("device_id");
    r.Mode = st.Text("mode");
    r.Status = StrToFiscalRequestStatus(st.Text("status"));
    r.RequestJSON = st.Text("request_json");
    r.ResponseJSON = st.Text("response_json");
    r.ResponseHistory = st.Text("response_history");
    r.CreatedAt = st.Text("created_at");
    r.UpdatedAt = st.Text("updated_at");
    r.Found = true;
    return r;
}

constexpr const char* kColumns =
    "id, device_id, mode, status, request_json, response_json, response_history, created_at, "
    "updated_at";

std::string HistoryEntry(TFiscalRequestStatus status, const std::string& reply) {
    return "\r\n" + std::string(72, '=') + "\r\n[" + NowText() + " -> " +
           FiscalRequestStatusToStr(status) + "]\r\n" + reply + "\r\n";
}

// The filter of GetRecent.
std::string RecentWhere(const std::string& device, const std::string& status) {
    std::string where = " WHERE (deleted IS NULL OR deleted = 0)";
    if (!device.empty()) where += " AND device_id = :device";
    if (!status.empty()) where += " AND status = :status";
    return where;
}

void BindRecent(TSqliteStatement& st, const std::string& device, const std::string& status) {
    if (!device.empty()) st.Bind(":device", device);
    if (!status.empty()) st.Bind(":status", status);
}

// Sets status, reply and update time while the row's status is one of AFrom
// (checked and set in one statement); a non-empty reply is also appended to
// the history. True when the row changed.
bool SetStatusIf(TJournalConnection& db, const std::string& AID,
                 const std::vector<TFiscalRequestStatus>& AFrom, TFiscalRequestStatus AStatus,
                 const std::string& AResponseJSON) {
    std::string in;
    for (size_t i = 0; i < AFrom.size(); ++i) {
        if (i) in += ", ";
        in += ":from" + std::to_string(i);
    }
    const bool withReply = !AResponseJSON.empty();
    auto st = db->Prepare(
        std::string("UPDATE fiscal_receipts SET status = :status, response_json = :reply, "
                    "updated_at = :now") +
        (withReply ? ", response_history = COALESCE(response_history, '') || :entry" : "") +
        " WHERE id = :id AND status IN (" + in + ")");
    st.Bind(":status", FiscalRequestStatusToStr(AStatus))
        .Bind(":reply", AResponseJSON)
        .Bind(":now", NowText())
        .Bind(":id", AID);
    if (withReply) st.Bind(":entry", HistoryEntry(AStatus, AResponseJSON));
    for (size_t i = 0; i < AFrom.size(); ++i)
        st.Bind(":from" + std::to_string(i), FiscalRequestStatusToStr(AFrom[i]));
    return st.Execute() > 0;
}

}  // namespace

// The journal's own thread, for what may be written while a receipt goes on:
// a claim's sync and the progress of a receipt. One thread kept for
// them all: starting a thread for each would cost a receipt more than the
// write itself. Started with the first job; at exit it runs what is queued
// and ends.
class TJournalWorker {
public:
    ~TJournalWorker() {
        {
            std::lock_guard lock(FLock);
            FStopped = true;
        }
        FWake.notify_all();
        if (FThread.joinable()) FThread.join();
    }

    std::future<int> Post(std::function<int()> job) {
        std::packaged_task<int()> task(std::move(job));
        std::future<int> done = task.get_future();
        {
            std::lock_guard lock(FLock);
            if (!FStopped && !FThread.joinable()) {
                try {
                    FThread = std::thread([this] { Run(); });
                } catch (...) {
                    // No thread to be had: the job runs on the caller's.
                }
            }
            if (!FStopped && FThread.joinable()) FJobs.push_back(std::move(task));
        }
        if (task.valid())
            task();  // after the stop at exit, or without a thread: done here
        else
            FWake.notify_one();
        return done;
    }

private:
    void Run() {
        std::unique_lock lock(FLock);
        for (;;) {
            FWake.wait(lock, [&] { return FStopped || !FJobs.empty(); });
            if (FJobs.empty()) return;  // stopped, and nothing is left
            std::packaged_task<int()> task = std::move(FJobs.front());
            FJobs.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::packaged_task<int()>> FJobs;
    bool FStopped = false;
    std::thread FThread;
};

struct TFiscalReceiptStore::TState {
    std::string OpenedPath() const {
        std::lock_guard lock(PathLock);
        if (!Opened) throw std::logic_error("Jurnalul fiscal nu este deschis.");
        return Path;
    }

    std::mutex InitLock;
    mutable std::mutex PathLock;  // Path and Opened
    std::string Path;
    bool Opened = false;
    std::atomic<int> NextCheckpointAt{kWalCheckpointFrames};
    TConnectionPool Pool{PoolOptions(),
                         [this] { return OpenPooled(OpenedPath(), NextCheckpointAt); }};
    // An idle connection held while the journal is open: with it, closing any
    // other connection (one left in a transaction by a failure, or one more
    // than the pool keeps) never checkpoints and deletes the write-ahead log,
    // which would cost several syncs.
    std::unique_ptr<TSqliteConnection> Keeper;
    // Declared last: it runs what is queued and ends before the connections go.
    TJournalWorker Worker;
};

// The claim's connection stays with the claim until its log is synced, so
// no other operation uses it (nor its log file) meanwhile. The log is synced
// through SQLite's own file object, so whatever file layer the journal runs
// on sees the sync. The sync is handed to the journal's thread once the
// printer is busy with the first command of the job, not before it: waking
// that thread is not free.
struct TFiscalClaimSync::TImpl {
    TImpl(TJournalConnection lease, TJournalWorker& worker)
        : Worker(worker), Lease(std::move(lease)), Handover([this] { Post(); }) {}

    void Post() {
        try {
            sqlite3_file* log = nullptr;
            if (sqlite3_file_control(Lease->Handle(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) ==
                    SQLITE_OK &&
                log && log->pMethods) {
                Result =
                    Worker.Post([log] { return log->pMethods->xSync(log, SQLITE_SYNC_NORMAL); });
                return;
            }
        } catch (...) {
            Result = Done(SQLITE_NOMEM);
            return;
        }
        // No log file to hand (not seen in WAL mode): a checkpoint syncs the
        // log before it copies anything.
        Result = Done(sqlite3_wal_checkpoint_v2(Lease->Handle(), "main", SQLITE_CHECKPOINT_PASSIVE,
                                                nullptr, nullptr));
    }
    static std::future<int> Done(int rc) {
        std::promise<int> done;
        done.set_value(rc);
        return done.get_future();
    }
    // The sync's answer, handing it over first if that is still due.
    int Finish() {
        Handover.RunNow();
        if (!Rc) Rc = Result.get();
        return *Rc;
    }

    TJournalWorker& Worker;
    // Declared before Result: the connection goes back once the sync is over.
    TJournalConnection Lease;
    std::future<int> Result;
    std::optional<int> Rc;
    TDeviceWaitWork Handover;
};

TFiscalClaimSync::TFiscalClaimSync() = default;

TFiscalClaimSync::~TFiscalClaimSync() {
    if (!FImpl) return;
    FImpl->Handover.RunNow();
    if (FImpl->Result.valid()) FImpl->Result.wait();
}

bool TFiscalClaimSync::Wait(std::string& AError) {
    if (!FImpl) return true;
    const int rc = FImpl->Finish();
    if (rc == SQLITE_OK) return true;
    AError = sqlite3_errstr(rc);
    return false;
}

TFiscalProgressWriteBehind::TFiscalProgressWriteBehind(TFiscalReceiptStore& AJournal)
    : FJournal(AJournal) {}

TJournalWorker& TFiscalProgressWriteBehind::JournalWorker() const {
    return FJournal.FState->Worker;
}

TFiscalProgressWriteBehind::~TFiscalProgressWriteBehind() {
    Wait();
}

void TFiscalProgressWriteBehind::Start(const std::string& AID, std::string AProgressJSON) {
    if (!FHanded && FPendingID == AID) {
        // Not handed over yet (no wait for the printer since): the newer
        // progress holds all of the older one.
        FPending = std::move(AProgressJSON);
        return;
    }
    Wait();
    FPendingID = AID;
    FPending = std::move(AProgressJSON);
    FHanded = false;
    // Handed to the journal's thread at the caller's next wait for the
    // printer, so the command that follows goes out first.
    FHandover = std::make_unique<TDeviceWaitWork>([this] {
        if (FHanded) return;  // dropped
        FHanded = true;
        try {
            FDone = JournalWorker().Post([this, id = FPendingID, progress = std::move(FPending)] {
                try {
                    return FJournal.UpdateProgress(id, progress) ? 1 : 0;
                } catch (...) {
                    // Lazy, as it would have been on the caller's thread: a
                    // progress that could not be written leaves the job as it
                    // was, and the printer's account settles it.
                    return -1;
                }
            });
        } catch (...) {
            // No job to be had: the progress stays unwritten, as above.
        }
    });
}

void TFiscalProgressWriteBehind::Wait() {
    if (FHandover) FHandover->RunNow();
    if (FDone.valid()) FDone.wait();
}

void TFiscalProgressWriteBehind::DropUnhanded() {
    if (!FHanded) {
        FHanded = true;
        FPending.clear();
    }
    Wait();
}

std::string FiscalRequestStatusToStr(TFiscalRequestStatus AStatus) {
    const auto i = static_cast<std::size_t>(AStatus);
    return i < kStatusTexts.size() ? kStatusTexts[i] : "unknown";
}

TFiscalRequestStatus StrToFiscalRequestStatus(const std::string& AText) {
    for (std::size_t i = 1; i < kStatusTexts.size(); ++i)
        if (strcasecmp(AText.c_str(), kStatusTexts[i]) == 0)
            return static_cast<TFiscalRequestStatus>(i);
    return frsPending;
}

TFiscalReceiptStore::TFiscalReceiptStore() : FState(std::make_unique<TState>()) {}

TFiscalReceiptStore::~TFiscalReceiptStore() = default;

void TFiscalReceiptStore::Init(const std::string& ADBPath) {
    TState& s = *FState;
    std::lock_guard initLock(s.InitLock);
    {
        std::lock_guard lock(s.PathLock);
        if (s.Opened) return;
    }
    if (ADBPath.empty()) throw std::invalid_argument("Calea jurnalului fiscal este goala.");
    // The journal holds receipts and operator passwords inside requests: only
    // the service's own user may read it. SQLite gives its journal files the
    // same mode. Errors: the open below reports the real problem.
    EnsureFileMode(ADBPath, 0600);
    TSqliteConnection db(ADBPath, Options(true));
    // Write-ahead log (kept in the file): a synced status change is one
    // synced append instead of a rollback journal's several syncs, and a lazy
    // one is an append alone (which commits sync is in the header).
    db.Exec("PRAGMA journal_mode=WAL;");
    db.Exec(
        "CREATE TABLE IF NOT EXISTS fiscal_receipts ("
        " id TEXT PRIMARY KEY,"
        " device_id TEXT,"
        " mode TEXT,"
        " status TEXT,"
        " request_json TEXT,"
        " response_json TEXT,"
        " created_at TEXT,"
        " updated_at TEXT);"
        "CREATE INDEX IF NOT EXISTS idx_fiscal_status ON fiscal_receipts (status, created_at);"
        "CREATE TABLE IF NOT EXISTS schema_migrations ("
        " id INTEGER PRIMARY KEY,"
        " description TEXT,"
        " applied_at TEXT);");
    TMigrationRunner(kMigrations).ApplyAll(db);
    db.Close();
    auto keeper = std::make_unique<TSqliteConnection>(ADBPath, Options(false));
    // One read puts it into WAL mode, where it keeps its shared hold on the file.
    keeper->Prepare("SELECT COUNT(*) FROM schema_migrations").Step();
    s.Pool.Clear();
    std::lock_guard lock(s.PathLock);
    s.Keeper = std::move(keeper);
    s.Path = ADBPath;
    s.Opened = true;
}

std::string TFiscalReceiptStore::DbPath() const {
    std::lock_guard lock(FState->PathLock);
    return FState->Path;
}

bool TFiscalReceiptStore::IsOpen() const {
    std::lock_guard lock(FState->PathLock);
    return FState->Opened;
}

void TFiscalReceiptStore::InsertPending(const std::string& AID, const std::string& ADeviceID,
                                        const std::string& AMode, const std::string& ARequestJSON,
                                        const std::string& AClientKey) {
    InsertJob(AID, ADeviceID, AMode, ARequestJSON, AClientKey, frsPending, "");
}

void TFiscalReceiptStore::InsertJob(const std::string& AID, const std::string& ADeviceID,
                                    const std::string& AMode, const std::string& ARequestJSON,
                                    const std::string& AClientKey, TFiscalRequestStatus AStatus,
                                    const std::string& AResponseJSON,
                                    TFiscalClaimSync* AClaimSync) {
    auto db = Connect(FState->Pool, AClaimSync ? fjcLazy : fjcSynced);
    {
        const std::string now = NowText();
        auto st = db->Prepare(
            "INSERT INTO fiscal_receipts (id, device_id, mode, status, request_json, "
            "response_json, "
            "response_history, created_at, updated_at, client_key) VALUES (:id, :device, :mode, "
            ":status, :request, :reply, :history, :now, :now2, :key)");
        if (AClientKey.empty())
            st.BindNull(":key");
        else
            st.Bind(":key", AClientKey);
        if (AResponseJSON.empty())
            st.BindNull(":history");
        else
            st.Bind(":history", HistoryEntry(AStatus, AResponseJSON));
        st.Bind(":id", AID)
            .Bind(":device", ADeviceID)
            .Bind(":mode", AMode)
            .Bind(":status", FiscalRequestStatusToStr(AStatus))
            .Bind(":request", ARequestJSON)
            .Bind(":reply", AResponseJSON)
            .Bind(":now", now)
            .Bind(":now2", now);
        st.Execute();
    }
    if (AClaimSync)
        AClaimSync->FImpl =
            std::make_unique<TFiscalClaimSync::TImpl>(std::move(db), FState->Worker);
}

bool TFiscalReceiptStore::ClaimPending(const std::string& AID, TFiscalClaimSync& AClaimSync) {
    auto db = Connect(FState->Pool, fjcLazy);
    if (!SetStatusIf(db, AID, {frsPending}, frsProcessing, "")) return false;
    AClaimSync.FImpl = std::make_unique<TFiscalClaimSync::TImpl>(std::move(db), FState->Worker);
    return true;
}

void TFiscalReceiptStore::UpdateStatus(const std::string& AID, TFiscalRequestStatus AStatus,
                                       const std::string& AResponseJSON,
                                       TFiscalJournalCommit ACommit) {
    auto db = Connect(FState->Pool, ACommit);
    const std::string statusText = FiscalRequestStatusToStr(AStatus);
    if (AResponseJSON.empty()) {
        auto st = db->Prepare(
            "UPDATE fiscal_receipts SET status = :status, response_json = '', updated_at = :now "
            "WHERE id = :id");
        st.Bind(":status", statusText).Bind(":now", NowText()).Bind(":id", AID);
        st.Execute();
        return;
    }
    // The entry is appended in the same statement that sets the status, so the
    // history can never miss a reply that was stored.
    auto st = db->Prepare(
        "UPDATE fiscal_receipts SET status = :status, response_json = :reply, updated_at = :now, "
        "response_history = COALESCE(response_history, '') || :entry WHERE id = :id");
    st.Bind(":status", statusText)
        .Bind(":reply", AResponseJSON)
        .Bind(":now", NowText())
        .Bind(":entry", HistoryEntry(AStatus, AResponseJSON))
        .Bind(":id", AID);
    st.Execute();
}

bool TFiscalReceiptStore::UpdateStatusIf(const std::string& AID,
                                         const std::vector<TFiscalRequestStatus>& AFrom,
                                         TFiscalRequestStatus AStatus,
                                         const std::string& AResponseJSON,
                                         TFiscalJournalCommit ACommit) {
    if (AFrom.empty()) return false;
    // Leaving "pending" is a claim or an answer to the caller: always synced,
    // or a lost write would make the job printable again.
    if (std::find(AFrom.begin(), AFrom.end(), frsPending) != AFrom.end()) ACommit = fjcSynced;
    auto db = Connect(FState->Pool, ACommit);
    return SetStatusIf(db, AID, AFrom, AStatus, AResponseJSON);
}

bool TFiscalReceiptStore::UpdateProgress(const std::string& AID, const std::string& AProgressJSON) {
    auto db = Connect(FState->Pool, fjcLazy);
    auto st = db->Prepare(
        "UPDATE fiscal_receipts SET response_json = :reply, updated_at = :now "
        "WHERE id = :id AND status = 'processing'");
    st.Bind(":reply", AProgressJSON).Bind(":now", NowText()).Bind(":id", AID);
    return st.Execute() > 0;
}

bool TFiscalReceiptStore::MarkDeleted(const std::string& AID) {
    auto db = Connect(FState->Pool);
    auto st = db->Prepare(
        "UPDATE fiscal_receipts SET deleted = 1, status = 'deleted', updated_at = :now "
        "WHERE id = :id AND status NOT IN ('processing', 'blocked')");
    st.Bind(":now", NowText()).Bind(":id", AID);
    return st.Execute() > 0;
}

TFiscalRequestRecord TFiscalReceiptStore::TryGetByClientKey(const std::string& AClientKey) {
    if (AClientKey.empty()) return TFiscalRequestRecord{};
    auto db = ConnectToRead(FState->Pool);
    auto st = db->Prepare(std::string("SELECT ") + kColumns +
                          " FROM fiscal_receipts WHERE client_key = :key LIMIT 1");
    st.Bind(":key", AClientKey);
    if (st.Step()) return ReadRecord(st);
    return TFiscalRequestRecord{};
}

TFiscalRequestRecord TFiscalReceiptStore::TryGetByID(const std::string& AID) {
    auto db = ConnectToRead(FState->Pool);
    auto st =
        db->Prepare(std::string("SELECT ") + kColumns + " FROM fiscal_receipts WHERE id = :id");
    st.Bind(":id", AID);
    if (st.Step()) return ReadRecord(st);
    return TFiscalRequestRecord{};
}

std::vector<TFiscalRequestRecord> TFiscalReceiptStore::GetAllPending() {
    auto db = ConnectToRead(FState->Pool);
    auto st = db->Prepare(std::string("SELECT ") + kColumns +
                          " FROM fiscal_receipts WHERE status = 'pending' "
                          "ORDER BY created_at ASC, rowid ASC");
    std::vector<TFiscalRequestRecord> out;
    while (st.Step()) out.push_back(ReadRecord(st));
    return out;
}

std::vector<TFiscalRequestRecord> TFiscalReceiptStore::GetRecent(const std::string& ADeviceID,
                                                                 int ALimit,
                                                                 const std::string& AStatusFilter,
                                                                 int AOffset) {
    auto db = ConnectToRead(FState->Pool);
    auto st = db->Prepare(std::string("SELECT ") + kColumns + " FROM fiscal_receipts" +
                          RecentWhere(ADeviceID, AStatusFilter) +
                          " ORDER BY created_at DESC, rowid DESC LIMIT :limit OFFSET :offset");
    BindRecent(st, ADeviceID, AStatusFilter);
    st.Bind(":limit", ALimit < 0 ? 0 : ALimit).Bind(":offset", AOffset < 0 ? 0 : AOffset);
    std::vector<TFiscalRequestRecord> out;
    while (st.Step()) out.push_back(ReadRecord(st));
    return out;
}

int TFiscalReceiptStore::GetCount(const std::string& ADeviceID, const std::string& AStatusFilter) {
    auto db = ConnectToRead(FState->Pool);
    // The kept counts: a few rows per device, whatever the journal's size.
    std::string sql = "SELECT COALESCE(SUM(n), 0) FROM fiscal_receipt_counts WHERE 1";
    if (!ADeviceID.empty()) sql += " AND device_id = :device";
    if (!AStatusFilter.empty()) sql += " AND status = :status";
    auto st = db->Prepare(sql);
    BindRecent(st, ADeviceID, AStatusFilter);
    return st.Step() ? st.Int(0) : 0;
}

bool TFiscalReceiptStore::HasBlockedJobs(const std::string& ADeviceID) {
    // Asked before every receipt: read from the kept counts, one row however
    // long the journal grows, where a look through the device's jobs reads
    // each one with its request and replies. A blocked job is never marked
    // deleted, so the counts hold them all.
    auto db = ConnectToRead(FState->Pool);
    auto st = db->Prepare(
        "SELECT 1 FROM fiscal_receipt_counts WHERE device_id = :device AND status = 'blocked' "
        "AND n > 0");
    st.Bind(":device", ADeviceID);
    return st.Step();
}

}  // namespace kv
