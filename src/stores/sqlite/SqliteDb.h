// A small RAII layer over the SQLite C API, shared by every store of the
// system (sales database, order-display store, fiscal journal).
//
//   TSqliteConnection db(path);                 // opens, foreign keys on
//   auto st = db.Prepare("SELECT value FROM sales_settings WHERE key=:key");
//   st.Bind(":key", "venue_type");
//   if (st.Step()) value = st.Text("value");    // NULL reads as "" (or 0)
//
//   TSqliteTransaction tx(db);                  // BEGIN IMMEDIATE
//   ... statements ...
//   tx.Commit();                                // otherwise rolled back
//
// Every failure is raised as ESqliteError carrying SQLite's own message, so
// callers can hand it on unchanged. Statements and connections are released
// on every path by their destructors. A statement that outlives its
// connection stays safe to destroy.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kv {

class ESqliteError : public std::runtime_error {
public:
    ESqliteError(int code, const std::string& message);
    // Primary result code (SQLITE_BUSY, SQLITE_CONSTRAINT, ...).
    int Code() const { return FCode & 0xFF; }
    // Extended result code (SQLITE_BUSY_SNAPSHOT, SQLITE_CONSTRAINT_FOREIGNKEY, ...).
    int ExtendedCode() const { return FCode; }

private:
    int FCode;
};

struct TSqliteOpenOptions {
    // How long a statement waits for a lock held by another connection.
    int BusyTimeoutMs = 15000;
    // Create the file when it does not exist.
    bool Create = true;
    bool ReadOnly = false;
    // Every store relies on its REFERENCES clauses being enforced.
    bool ForeignKeys = true;
    // Keep prepared statements for reuse by their SQL text.
    bool CacheStatements = true;
};

class TSqliteConnection;

class TSqliteStatement {
public:
    TSqliteStatement() = default;
    ~TSqliteStatement();
    TSqliteStatement(TSqliteStatement&& other) noexcept;
    TSqliteStatement& operator=(TSqliteStatement&& other) noexcept;
    TSqliteStatement(const TSqliteStatement&) = delete;
    TSqliteStatement& operator=(const TSqliteStatement&) = delete;

    // Binding by parameter name; the leading ':' may be left out. A name the
    // statement does not use raises ESqliteError (it is always a typo).
    TSqliteStatement& Bind(std::string_view name, int value);
    TSqliteStatement& Bind(std::string_view name, int64_t value);
    TSqliteStatement& Bind(std::string_view name, double value);
    TSqliteStatement& Bind(std::string_view name, bool value);  // 0 or 1
    TSqliteStatement& Bind(std::string_view name, std::string_view value);
    TSqliteStatement& Bind(std::string_view name, const std::string& value);
    TSqliteStatement& Bind(std::string_view name, const char* value);
    TSqliteStatement& BindNull(std::string_view name);
    // NULL when the optional is empty.
    TSqliteStatement& Bind(std::string_view name, const std::optional<int64_t>& value);
    TSqliteStatement& Bind(std::string_view name, const std::optional<std::string>& value);
    bool HasParam(std::string_view name) const;

    // Runs to the next row: true when a row is ready, false when done.
    bool Step();
    // Runs the statement to its end (for INSERT/UPDATE/DDL); returns the
    // number of rows changed.
    int Execute();
    // Makes the statement ready to run again; bindings are kept.
    void Reset();
    void ClearBindings();

    // Column values of the current row. NULL reads as 0, 0.0 or "".
    int ColumnCount() const;
    std::string ColumnName(int index) const;
    // Index of a result column by name (case-insensitive); -1 when absent.
    int ColumnIndex(std::string_view name) const;
    bool IsNull(int index) const;
    int Int(int index) const;
    int64_t Int64(int index) const;
    double Double(int index) const;
    std::string Text(int index) const;
    bool Bool(int index) const { return Int64(index) != 0; }
    // The same by column name; an unknown name raises ESqliteError.
    bool IsNull(std::string_view column) const;
    int Int(std::string_view column) const;
    int64_t Int64(std::string_view column) const;
    double Double(std::string_view column) const;
    std::string Text(std::string_view column) const;
    bool Bool(std::string_view column) const { return Int64(column) != 0; }

    const std::string& Sql() const { return FSql; }
    sqlite3_stmt* Handle() const { return FStmt; }
    explicit operator bool() const { return FStmt != nullptr; }

private:
    friend class TSqliteConnection;
    struct TOwner;
    TSqliteStatement(std::shared_ptr<TOwner> owner, sqlite3_stmt* stmt, std::string sql);
    int ParamIndex(std::string_view name) const;
    int RequireColumn(std::string_view column) const;
    [[noreturn]] void Fail(int rc) const;
    void Release() noexcept;

    std::shared_ptr<TOwner> FOwner;
    sqlite3_stmt* FStmt = nullptr;
    std::string FSql;
    mutable std::unordered_map<std::string, int> FColumns;  // lower-case name -> index
};

class TSqliteConnection {
public:
    TSqliteConnection();
    explicit TSqliteConnection(const std::string& path, const TSqliteOpenOptions& options = {});
    ~TSqliteConnection();
    TSqliteConnection(TSqliteConnection&&) noexcept;
    TSqliteConnection& operator=(TSqliteConnection&&) noexcept;
    TSqliteConnection(const TSqliteConnection&) = delete;
    TSqliteConnection& operator=(const TSqliteConnection&) = delete;

    // Opens (closing any earlier database). Raises ESqliteError on failure,
    // leaving the connection closed.
    void Open(const std::string& path, const TSqliteOpenOptions& options = {});
    void Close() noexcept;
    bool IsOpen() const;
    const std::string& Path() const;

    // Runs one or more statements without parameters.
    void Exec(const std::string& sql);
    TSqliteStatement Prepare(const std::string& sql);

    // Single-value reads: the first column of the first row, or the fallback
    // when there is no row. NULL reads as 0 / "".
    int64_t QueryInt64(const std::string& sql, int64_t fallback = 0);
    std::string QueryText(const std::string& sql, const std::string& fallback = "");

    // True while an explicit transaction is open.
    bool InTransaction() const;
    int64_t LastInsertRowId() const;
    int Changes() const;
    void SetBusyTimeout(int ms);
    sqlite3* Handle() const;

private:
    friend class TSqliteStatement;
    std::shared_ptr<TSqliteStatement::TOwner> FOwner;
};

// A transaction that rolls back unless committed. Writers use IMMEDIATE so
// the write lock of the file is taken at BEGIN: a read-then-write transaction
// in WAL mode then never fails half-way because another writer committed in
// between.
class TSqliteTransaction {
public:
    enum class TKind { Deferred, Immediate, Exclusive };
    explicit TSqliteTransaction(TSqliteConnection& conn, TKind kind = TKind::Immediate);
    ~TSqliteTransaction();
    TSqliteTransaction(const TSqliteTransaction&) = delete;
    TSqliteTransaction& operator=(const TSqliteTransaction&) = delete;

    void Commit();
    // Rolls back; a failing rollback is ignored (the connection's own state
    // is what counts).
    void Rollback() noexcept;
    bool Active() const { return FActive; }

private:
    TSqliteConnection& FConn;
    bool FActive = false;
};

}  // namespace kv
