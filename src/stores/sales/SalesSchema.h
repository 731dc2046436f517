// The sales database's schema: numbered migrations, each applied once and
// recorded in schema_migrations together with its change, in one transaction.
#pragma once

#include <span>

#include "stores/sqlite/MigrationRunner.h"
#include "stores/sqlite/SqliteDb.h"

namespace kv {

// Every migration, in ascending order.
std::span<const TMigration> SalesMigrations();
// The runner of those; with `failAt`, that migration fails after its change
// ran (tests of a failed start).
TMigrationRunner SalesMigrationRunner(int failAt = 0);
// Applies every migration not yet recorded; returns how many were applied.
int SalesApplyAllMigrations(TSqliteConnection& conn, int failAt = 0);
// The migration the environment variable KESTROVA_TEST_FAIL_MIGRATION makes
// fail in a whole service process (0 = none).
int SalesMigrationFailureFromEnvironment();

}  // namespace kv
