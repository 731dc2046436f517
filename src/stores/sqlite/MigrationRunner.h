// The schema of one SQLite file as numbered migrations: each is applied once
// and recorded in the file's schema_migrations table (id, description,
// applied_at) together with its change, in one transaction. Every store of
// the system keeps its schema this way:
//
//   static const TMigration kMigrations[] = {{1, "Creare tabel x", "CREATE TABLE x (...)"}, ...};
//   TMigrationRunner(kMigrations).ApplyAll(conn);
//
// A failing migration raises (ESqliteError with SQLite's own message) and
// leaves the file exactly as the one before it left it; the next run starts
// again from there.
#pragma once

#include <span>

#include "stores/sqlite/SqliteDb.h"

namespace kv {

struct TMigration {
    int Id;
    const char* Description;
    const char* Sql;
};

class TMigrationRunner {
public:
    // `migrations` in ascending order, kept by reference: the list outlives
    // the runner. With `failAt`, migration number `failAt` fails after its
    // change ran and before it is recorded, as a failing start does (tests).
    explicit TMigrationRunner(std::span<const TMigration> migrations, int failAt = 0);

    // Creates schema_migrations when missing.
    static void EnsureTable(TSqliteConnection& conn);
    // Applies one migration unless recorded; true when it was applied now.
    bool Apply(TSqliteConnection& conn, const TMigration& migration) const;
    // Creates the table when missing and applies every migration not yet
    // recorded; returns how many were applied now.
    int ApplyAll(TSqliteConnection& conn) const;

    std::span<const TMigration> Migrations() const { return FMigrations; }

private:
    std::span<const TMigration> FMigrations;
    int FFailAt;
};

}  // namespace kv
