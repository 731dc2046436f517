/*
 * Wraps SQLite connections, prepared statements and transactions in owning C++ objects that turn
 * SQLite error codes into ESqliteError. A connection and the statements it prepares share one heap
 * state holding the handle and the cache: Prepare takes an idle statement from it or compiles one,
 * the caller binds, steps and reads columns, and releasing the statement hands it back. That state
 * outlives the connection object while a statement still points at it, and a null handle in it
 * tells late statements that the database was closed. The cache has no lock, so threads sharing
 * one connection must take turns preparing and releasing.
 */
#include "stores/sqlite/SqliteDb.h"
#include "platform/HeapTuning.h"
#include "platform/Text.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

namespace kv {

// The connection's state lives on the heap so that statements can point at it
// while the connection object itself is moved around.
struct TSqliteStatement::TOwner {
    // Null before a successful open and after CloseDb. Statements still alive test it before
    // asking for error texts, change counts or a place in the cache.
    sqlite3* Db = nullptr;
    std::string Path;
    bool CacheStatements = true;
    // Finished statements kept for reuse, by SQL text. Bounded, so callers
    // that build statement texts on the fly cannot grow it without end.
    std::unordered_map<std::string, std::vector<sqlite3_stmt*>> Cache;
    // Counts the idle statements over all SQL texts, not the texts; statements lent out are not in
    // it. It must move together with the lists in Cache, or the limit below drifts.
    size_t CachedCount = 0;
    static constexpr size_t kMaxCached = 128;

    // Takes code and message from the handle while it is open, as they are more exact than rc.
    // With the handle gone, rc and its generic text are what remains.
    [[noreturn]] void Fail(int rc) const {
        throw ESqliteError(Db ? sqlite3_extended_errcode(Db) : rc,
                           Db ? sqlite3_errmsg(Db) : sqlite3_errstr(rc));
    }
    // Takes ownership of the statement and either parks it or finalizes it. At most 4 idle copies
    // are kept per text and 128 in all, so if five statements with the same SQL are released
    // together, the fifth is finalized.
    void Recycle(const std::string& sql, sqlite3_stmt* stmt) noexcept {
        // The return value is ignored because a reset repeats the error of the last step, which
        // Step has already reported. The reset also ends a half-read SELECT, which would otherwise
        // keep its read lock while idle in the cache.
        sqlite3_reset(stmt);
        // A reset keeps the bound values; without this the next user of the same SQL would inherit
        // them for parameters it leaves unbound.
        sqlite3_clear_bindings(stmt);
        if (!CacheStatements || !Db) {
            sqlite3_finalize(stmt);
            return;
        }
        try {
            if (CachedCount < kMaxCached) {
                auto& list = Cache[sql];
                if (list.size() < 4) {
                    list.push_back(stmt);
                    ++CachedCount;
                    return;
                }
            }
        } catch (...) {
        }
        // Reached when the cache is full, the list has its 4 copies, or memory ran out while
        // storing; the statement is still owned here and must be freed.
        sqlite3_finalize(stmt);
    }
    // Can be called repeatedly: the second call finds an empty cache and a null handle.
    void CloseDb() noexcept {
        for (auto& [sql, list] : Cache)
            for (auto* s : list) sqlite3_finalize(s);
        Cache.clear();
        CachedCount = 0;
        // Unlike sqlite3_close, the v2 form accepts statements that are still lent out: SQLite
        // keeps the handle alive until the last of them is finalized, which Recycle does once Db
        // is null.
        if (Db) sqlite3_close_v2(Db);
        Db = nullptr;
    }
};

namespace {}  // namespace

// The code is often an extended one, whose low byte is the primary code: 2067 (unique constraint)
// & 0xFF = 19, SQLITE_CONSTRAINT. Errors raised by this code itself carry a plain primary code
// such as SQLITE_MISUSE.
ESqliteError::ESqliteError(int code, const std::string& message)
    : std::runtime_error(message), FCode(code) {}

// ---------------------------------------------------------------- statement

TSqliteStatement::TSqliteStatement(std::shared_ptr<TOwner> owner, sqlite3_stmt* stmt,
                                   std::string sql)
    : FOwner(std::move(owner)), FStmt(stmt), FSql(std::move(sql)) {}

TSqliteStatement::~TSqliteStatement() {
    Release();
}

TSqliteStatement::TSqliteStatement(TSqliteStatement&& other) noexcept
    : FOwner(std::move(other.FOwner)),
      FStmt(other.FStmt),
      FSql(std::move(other.FSql)),
      FColumns(std::move(other.FColumns)) {
    other.FOwner.reset();
    // A null statement makes Release a no-op, so the moved-from object cannot hand the same
    // statement back twice.
    other.FStmt = nullptr;
}

TSqliteStatement& TSqliteStatement::operator=(TSqliteStatement&& other) noexcept {
    if (this != &other) {
        // The statement held so far goes back to its own connection's cache before the members
        // that identify it are overwritten.
        Release();
        FOwner = std::move(other.FOwner);
        FStmt = other.FStmt;
        FSql = std::move(other.FSql);
        FColumns = std::move(other.FColumns);
        other.FOwner.reset();
        other.FStmt = nullptr;
    }
    return *this;
}

void TSqliteStatement::Release() noexcept {
    if (!FStmt) return;
    if (FOwner)
        FOwner->Recycle(FSql, FStmt);
    else
        sqlite3_finalize(FStmt);
    FStmt = nullptr;
    // Dropped last, since Recycle runs inside this state. It may be the final reference when the
    // connection has already gone.
    FOwner.reset();
}

void TSqliteStatement::Fail(int rc) const {
    if (FOwner) FOwner->Fail(rc);
    throw ESqliteError(rc, sqlite3_errstr(rc));
}

// Accepts a name with or without its prefix: "id" is looked up as ":id", while "@id" and "$id" are
// used as they are. An unknown name throws, because SQLite reports it as index 0 and real
// parameters start at 1.
int TSqliteStatement::ParamIndex(std::string_view name) const {
    if (!FStmt) throw ESqliteError(SQLITE_MISUSE, "statement is not prepared");
    std::string full;
    if (!name.empty() && (name[0] == ':' || name[0] == '@' || name[0] == '$'))
        full = std::string(name);
    else
        full = ":" + std::string(name);
    int index = sqlite3_bind_parameter_index(FStmt, full.c_str());
    if (index == 0)
        throw ESqliteError(SQLITE_RANGE, "parametru necunoscut " + full + " in: " + FSql);
    return index;
}

bool TSqliteStatement::HasParam(std::string_view name) const {
    if (!FStmt) return false;
    std::string full =
        (!name.empty() && name[0] == ':') ? std::string(name) : ":" + std::string(name);
    return sqlite3_bind_parameter_index(FStmt, full.c_str()) != 0;
}

// Without this overload a plain int would be ambiguous between the int64_t, double and bool
// versions.
TSqliteStatement& TSqliteStatement::Bind(std::string_view name, int value) {
    return Bind(name, static_cast<int64_t>(value));
}

TSqliteStatement& TSqliteStatement::Bind(std::string_view name, int64_t value) {
    // ParamIndex runs before the SQLite call and throws on an empty statement, so a null FStmt
    // does not reach the bind. The other binds rely on the same order.
    int rc = sqlite3_bind_int64(FStmt, ParamIndex(name), value);
    if (rc != SQLITE_OK) Fail(rc);
    return *this;
}

TSqliteStatement& TSqliteStatement::Bind(std::string_view name, double value) {
    int rc = sqlite3_bind_double(FStmt, ParamIndex(name), value);
    if (rc != SQLITE_OK) Fail(rc);
    return *this;
}

TSqliteStatement& TSqliteStatement::Bind(std::string_view name, bool value) {
    return Bind(name, static_cast<int64_t>(value ? 1 : 0));
}

TSqliteStatement& TSqliteStatement::Bind(std::string_view name, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may die
    // before Step. The explicit size means the view needs no terminating zero.
    int rc = sqlite3_bind_text64(FStmt, ParamIndex(name), value.data(), value.size(),
                                 SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) Fail(rc);
    return *this;
}

TSqliteStatement& TSqliteStatement::Bind(std::string_view name, const std::string& value) {
    return Bind(name, std::string_view(value));
}

// Needed for string literals: a pointer converts to bool more readily than to string_view, so
// without this overload a text would be stored as 1. A null pointer becomes SQL NULL.
TSqliteStatement& TSqliteStatement::Bind(std::string_view name, const char* value) {
    if (!value) return BindNull(name);
    return Bind(name, std::string_view(value));
}

TSqliteStatement& TSqliteStatement::BindNull(std::string_view name) {
    int rc = sqlite3_bind_null(FStmt, ParamIndex(name));
    if (rc != SQLITE_OK) Fail(rc);
    return *this;
}

TSqliteStatement& TSqliteStatement::Bind(std::string_view name,
                                         const std::optional<int64_t>& value) {
    return value ? Bind(name, *value) : BindNull(name);
}

TSqliteStatement& TSqliteStatement::Bind(std::string_view name,
                                         const std::optional<std::string>& value) {
    return value ? Bind(name, std::string_view(*value)) : BindNull(name);
}

// Returns true while a row is ready for the column getters and false at the end.
bool TSqliteStatement::Step() {
    if (!FStmt) throw ESqliteError(SQLITE_MISUSE, "statement is not prepared");
    int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The error is read before the reset so the message stays the statement's.
    ESqliteError err(FOwner && FOwner->Db ? sqlite3_extended_errcode(FOwner->Db) : rc,
                     FOwner && FOwner->Db ? sqlite3_errmsg(FOwner->Db) : sqlite3_errstr(rc));
    // Leaves the statement ready to be bound and run again after the failure.
    sqlite3_reset(FStmt);
    throw err;
}

// Steps through to the end, discarding any rows. The count is that of the connection's latest
// INSERT, UPDATE or DELETE, so after a SELECT or a DDL statement it still shows the earlier one.
int TSqliteStatement::Execute() {
    while (Step()) {
    }
    return FOwner && FOwner->Db ? sqlite3_changes(FOwner->Db) : 0;
}

// Required before binding new values to a statement that has been stepped, even to its end; SQLite
// refuses the bind with SQLITE_MISUSE otherwise. Bound values survive it.
void TSqliteStatement::Reset() {
    if (FStmt) sqlite3_reset(FStmt);
}

void TSqliteStatement::ClearBindings() {
    if (FStmt) sqlite3_clear_bindings(FStmt);
}

int TSqliteStatement::ColumnCount() const {
    return FStmt ? sqlite3_column_count(FStmt) : 0;
}

std::string TSqliteStatement::ColumnName(int index) const {
    const char* n = FStmt ? sqlite3_column_name(FStmt, index) : nullptr;
    return n ? n : "";
}

// Matches names without regard to ASCII case and returns -1 for an unknown one. The name map is
// built at the first lookup and then kept, so reading many rows by name does not ask SQLite for
// the names again.
int TSqliteStatement::ColumnIndex(std::string_view name) const {
    if (!FStmt) return -1;
    if (FColumns.empty()) {
        int count = sqlite3_column_count(FStmt);
        for (int i = 0; i < count; ++i) {
            const char* n = sqlite3_column_name(FStmt, i);
            // The first column of a name wins, as in a SELECT with duplicates.
            if (n) FColumns.emplace(LowerAscii(std::string(n)), i);
        }
    }
    auto it = FColumns.find(LowerAscii(std::string(name)));
    return it == FColumns.end() ? -1 : it->second;
}

int TSqliteStatement::RequireColumn(std::string_view column) const {
    int index = ColumnIndex(column);
    if (index < 0)
        throw ESqliteError(SQLITE_RANGE,
                           "coloana necunoscuta " + std::string(column) + " in: " + FSql);
    return index;
}

// The numeric getters return 0 and Text returns an empty string for NULL, so this is how a caller
// tells them apart. Ask before reading the value, as a getter may convert it and leave its
// reported type undefined.
bool TSqliteStatement::IsNull(int index) const {
    return sqlite3_column_type(FStmt, index) == SQLITE_NULL;
}

// Keeps the low 32 bits of a larger value: 4294967297 comes back as 1. Use Int64 for row ids and
// other wide numbers.
int TSqliteStatement::Int(int index) const {
    return sqlite3_column_int(FStmt, index);
}

int64_t TSqliteStatement::Int64(int index) const {
    return sqlite3_column_int64(FStmt, index);
}

double TSqliteStatement::Double(int index) const {
    return sqlite3_column_double(FStmt, index);
}

std::string TSqliteStatement::Text(int index) const {
    const unsigned char* p = sqlite3_column_text(FStmt, index);
    if (!p) return std::string();
    // The length is asked after sqlite3_column_text, because that call may convert the value and
    // the count must be that of the converted UTF-8. Using it keeps zero bytes inside the text.
    return std::string(reinterpret_cast<const char*>(p),
                       static_cast<size_t>(sqlite3_column_bytes(FStmt, index)));
}

bool TSqliteStatement::IsNull(std::string_view column) const {
    return IsNull(RequireColumn(column));
}
int TSqliteStatement::Int(std::string_view column) const {
    return Int(RequireColumn(column));
}
int64_t TSqliteStatement::Int64(std::string_view column) const {
    return Int64(RequireColumn(column));
}
double TSqliteStatement::Double(std::string_view column) const {
    return Double(RequireColumn(column));
}
std::string TSqliteStatement::Text(std::string_view column) const {
    return Text(RequireColumn(column));
}

// --------------------------------------------------------------- connection

TSqliteConnection::TSqliteConnection() : FOwner(std::make_shared<TSqliteStatement::TOwner>()) {}

TSqliteConnection::TSqliteConnection(const std::string& path, const TSqliteOpenOptions& options)
    : TSqliteConnection() {
    Open(path, options);
}

TSqliteConnection::~TSqliteConnection() {
    Close();
}

TSqliteConnection::TSqliteConnection(TSqliteConnection&& other) noexcept
    : FOwner(std::move(other.FOwner)) {
    // The source gets a fresh closed state, so IsOpen, Path and Open still work on it.
    other.FOwner = std::make_shared<TSqliteStatement::TOwner>();
}

TSqliteConnection& TSqliteConnection::operator=(TSqliteConnection&& other) noexcept {
    if (this != &other) {
        Close();
        // After Close this object's state has no handle, so the source ends up closed rather than
        // without a state.
        std::swap(FOwner, other.FOwner);
    }
    return *this;
}

void TSqliteConnection::Open(const std::string& path, const TSqliteOpenOptions& options) {
    // The earlier database is closed first, so a failed Open leaves the connection closed, not on
    // its old file.
    Close();
    // SQLite frees a statement journal and a page cache of 64-85 KiB at the
    // end of every statement and transaction, on whichever thread runs it;
    // the allocator must keep such memory instead of returning it each time.
    KeepFreedHeapMemory();
    // Statements of an earlier database keep the old state; this one starts afresh.
    FOwner = std::make_shared<TSqliteStatement::TOwner>();
    // FULLMUTEX serialises the SQLite calls on this handle; it does not cover the statement cache.
    int flags = SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_PRIVATECACHE;
    flags |= options.ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    // Without Create a missing file is an error instead of a new empty database; ReadOnly
    // overrides Create.
    if (options.Create && !options.ReadOnly) flags |= SQLITE_OPEN_CREATE;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        int code = db ? sqlite3_extended_errcode(db) : rc;
        // SQLite usually returns a handle even when opening fails; it carries the error text, read
        // above, and must still be closed.
        if (db) sqlite3_close_v2(db);
        throw ESqliteError(code, msg + " (" + path + ")");
    }
    sqlite3_extended_result_codes(db, 1);
    FOwner->Db = db;
    FOwner->Path = path;
    FOwner->CacheStatements = options.CacheStatements;
    try {
        SetBusyTimeout(options.BusyTimeoutMs);
        // SQLite keeps this setting per connection and normally starts with it off, so it has to
        // be repeated at every open.
        if (options.ForeignKeys) Exec("PRAGMA foreign_keys=ON");
    } catch (...) {
        // A connection whose setup failed is not left open half configured, for instance without
        // foreign key checks.
        Close();
        throw;
    }
}

void TSqliteConnection::Close() noexcept {
    if (FOwner) FOwner->CloseDb();
}

bool TSqliteConnection::IsOpen() const {
    return FOwner && FOwner->Db != nullptr;
}

// Keeps the last opened path after Close. The reference points into the shared state, so copy it
// before opening this connection again.
const std::string& TSqliteConnection::Path() const {
    return FOwner->Path;
}

// The handle stays owned by the connection; callers may use it for direct SQLite calls but must
// not close it.
sqlite3* TSqliteConnection::Handle() const {
    return FOwner ? FOwner->Db : nullptr;
}

// Runs one or several statements separated by semicolons, dropping rows and bypassing the cache.
// If a later one fails, the earlier ones keep their effect unless a transaction surrounds them.
void TSqliteConnection::Exec(const std::string& sql) {
    if (!IsOpen()) throw ESqliteError(SQLITE_MISUSE, "baza de date nu este deschisa");
    char* err = nullptr;
    int rc = sqlite3_exec(FOwner->Db, sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errmsg(FOwner->Db);
        sqlite3_free(err);
        throw ESqliteError(sqlite3_extended_errcode(FOwner->Db), msg);
    }
}

// Lends an idle statement of exactly the same text or compiles a new one. Two live statements with
// equal SQL are separate objects, so nested loops over the same query do not disturb each other.
TSqliteStatement TSqliteConnection::Prepare(const std::string& sql) {
    if (!IsOpen()) throw ESqliteError(SQLITE_MISUSE, "baza de date nu este deschisa");
    if (FOwner->CacheStatements) {
        auto it = FOwner->Cache.find(sql);
        // An empty list can remain if storing a statement ran out of memory, hence the second
        // test.
        if (it != FOwner->Cache.end() && !it->second.empty()) {
            sqlite3_stmt* s = it->second.back();
            it->second.pop_back();
            --FOwner->CachedCount;
            if (it->second.empty()) FOwner->Cache.erase(it);
            return TSqliteStatement(FOwner, s, sql);
        }
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    // Tells SQLite that the statement will be kept for long, so it avoids using up its small pool
    // of short-lived memory for it.
    unsigned prepFlags = FOwner->CacheStatements ? SQLITE_PREPARE_PERSISTENT : 0;
    int rc = sqlite3_prepare_v3(FOwner->Db, sql.c_str(), static_cast<int>(sql.size()), prepFlags,
                                &stmt, &tail);
    if (rc != SQLITE_OK) {
        if (stmt) sqlite3_finalize(stmt);
        FOwner->Fail(rc);
    }
    // SQLite reports success with no statement for text that is empty or holds just blanks or
    // comments.
    if (!stmt) throw ESqliteError(SQLITE_MISUSE, "instructiune SQL goala");
    // One statement per Prepare: anything after it would silently never run.
    for (const char* p = tail; p && *p; ++p) {
        // "SELECT 1; " passes, as only a blank is left over; "SELECT 1; SELECT 2" fails at the
        // second S, and so does a comment after the semicolon.
        if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') {
            sqlite3_finalize(stmt);
            throw ESqliteError(SQLITE_MISUSE,
                               "mai multe instructiuni SQL intr-o singura "
                               "pregatire: " +
                                   sql);
        }
    }
    return TSqliteStatement(FOwner, stmt, sql);
}

// The fallback stands for a missing row, not for NULL: max() over an empty table yields one row
// holding NULL, so the result is 0.
int64_t TSqliteConnection::QueryInt64(const std::string& sql, int64_t fallback) {
    auto st = Prepare(sql);
    if (!st.Step()) return fallback;
    return st.Int64(0);
}

std::string TSqliteConnection::QueryText(const std::string& sql, const std::string& fallback) {
    auto st = Prepare(sql);
    if (!st.Step()) return fallback;
    return st.Text(0);
}

// SQLite leaves autocommit mode at BEGIN and returns to it at COMMIT or ROLLBACK. EndWrite uses
// this to find a transaction left open.
bool TSqliteConnection::InTransaction() const {
    return IsOpen() && sqlite3_get_autocommit(FOwner->Db) == 0;
}

int64_t TSqliteConnection::LastInsertRowId() const {
    return IsOpen() ? sqlite3_last_insert_rowid(FOwner->Db) : 0;
}

int TSqliteConnection::Changes() const {
    return IsOpen() ? sqlite3_changes(FOwner->Db) : 0;
}

void TSqliteConnection::SetBusyTimeout(int ms) {
    if (!IsOpen()) return;
    int rc = sqlite3_busy_timeout(FOwner->Db, ms);
    if (rc != SQLITE_OK) FOwner->Fail(rc);
}

// -------------------------------------------------------------- transaction

TSqliteTransaction::TSqliteTransaction(TSqliteConnection& conn, TKind kind) : FConn(conn) {
    // Immediate takes SQLite's write lock at once, so a busy database shows here and not midway
    // through the work. Deferred takes no lock until the first access.
    switch (kind) {
        case TKind::Deferred:
            FConn.Exec("BEGIN");
            break;
        case TKind::Immediate:
            FConn.Exec("BEGIN IMMEDIATE");
            break;
        case TKind::Exclusive:
            FConn.Exec("BEGIN EXCLUSIVE");
            break;
    }
    // Reached when BEGIN succeeded. If it throws, for example because a transaction is already
    // open, the destructor does not run and the outer transaction is left alone.
    FActive = true;
}

TSqliteTransaction::~TSqliteTransaction() {
    Rollback();
}

void TSqliteTransaction::Commit() {
    if (!FActive) throw ESqliteError(SQLITE_MISUSE, "nicio tranzactie deschisa");
    FConn.Exec("COMMIT");
    // Cleared after COMMIT succeeds. When it throws, the object stays active, so the caller can
    // try again or let the destructor roll back.
    FActive = false;
}

void TSqliteTransaction::Rollback() noexcept {
    if (!FActive) return;
    FActive = false;
    try {
        // Some errors, such as a full disk, can make SQLite roll back by itself; a ROLLBACK after
        // that would fail with no transaction active. Remaining errors are swallowed because this
        // runs from the destructor.
        if (FConn.InTransaction()) FConn.Exec("ROLLBACK");
    } catch (...) {
    }
}

}  // namespace kv
