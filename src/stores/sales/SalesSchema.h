// The sales database's schema: numbered migrations, each applied once and
// recorded in schema_migrations together with its change, in one transaction.
#pragma once

#include <string>
#include <vector>

#include "stores/sqlite/SqliteDb.h"

namespace kv {

struct TSalesMigration {
    int Id;
    const char* Description;
    const char* Sql;
};

// Every migration, in ascending order.
const std::vector<TSalesMigration>& SalesMigrations();

// Creates schema_migrations when missing.
void SalesEnsureMigrationTable(TSqliteConnection& conn);
// Applies one migration unless recorded. Returns true when it was applied now.
bool SalesApplyMigration(TSqliteConnection& conn, int id, const std::string& description,
                         const std::string& sql);
// Applies every migration not yet recorded; returns how many were applied.
int SalesApplyAllMigrations(TSqliteConnection& conn);

// Tests: make migration `id` fail after its change ran (0 = none). The
// environment variable KESTROVA_TEST_FAIL_MIGRATION does the same for a whole
// service process.
void SetSalesMigrationFailureForTests(int id);

}  // namespace kv
