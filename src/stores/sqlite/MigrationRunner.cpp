#include "stores/sqlite/MigrationRunner.h"

#include <sqlite3.h>

#include <string>

#include "platform/Clock.h"

namespace kv {
namespace {

bool IsRecorded(TSqliteConnection& conn, int id) {
    auto st = conn.Prepare("SELECT COUNT(*) AS cnt FROM schema_migrations WHERE id=:id");
    st.Bind(":id", id);
    return st.Step() && st.Int64("cnt") > 0;
}

}  // namespace

TMigrationRunner::TMigrationRunner(std::span<const TMigration> migrations, int failAt)
    : FMigrations(migrations), FFailAt(failAt) {}

void TMigrationRunner::EnsureTable(TSqliteConnection& conn) {
    conn.Exec(
        "CREATE TABLE IF NOT EXISTS schema_migrations (  id INTEGER PRIMARY KEY,  description "
        "TEXT,  applied_at TEXT)");
}

bool TMigrationRunner::Apply(TSqliteConnection& conn, const TMigration& migration) const {
    if (IsRecorded(conn, migration.Id)) return false;
    // The change and its record commit together: a crash in between can no
    // longer leave a change without its record, which would make the same
    // statement fail at every later start. IMMEDIATE also orders two
    // processes migrating the same file; the second one sees the record.
    TSqliteTransaction tx(conn);
    if (IsRecorded(conn, migration.Id)) return false;
    conn.Exec(migration.Sql);
    if (FFailAt == migration.Id)
        throw ESqliteError(SQLITE_ERROR,
                           "esec provocat pentru test la migrarea " + std::to_string(migration.Id));
    auto st = conn.Prepare(
        "INSERT INTO schema_migrations (id, description, applied_at) VALUES (:id, :descr, "
        ":applied)");
    st.Bind(":id", migration.Id).Bind(":descr", migration.Description).Bind(":applied", NowText());
    st.Execute();
    tx.Commit();
    return true;
}

int TMigrationRunner::ApplyAll(TSqliteConnection& conn) const {
    EnsureTable(conn);
    int applied = 0;
    for (const auto& m : FMigrations)
        if (Apply(conn, m)) ++applied;
    return applied;
}

}  // namespace kv
