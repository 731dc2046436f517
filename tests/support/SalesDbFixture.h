// A migrated sales database in a fresh temporary home folder, for the tests
// of the sales store. Tear-down resets the store, the clock offset and the
// home folder, so no test leaks its state into the next one.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace kvtest {

class TSalesDbFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Statements and one-value queries on a pooled connection of the store.
    static void Exec(const std::string& sql);
    static std::string Text(const std::string& sql);
    static int64_t Int(const std::string& sql);
    // Every row of a table as one text (each value by quote(), "|" between
    // them), in rowid order: two snapshots compare equal only when every
    // value of every row is the same.
    static std::vector<std::string> TableRows(const std::string& table);

    // Empty stand-ins for the reference tables a real installation creates
    // from its reference script: the product code tables (CPV, NC) and the
    // address tables (counties, localities).
    static void CreateCodeTables();
    static void CreateAddressTables();

    TTempDir FDir;
};

}  // namespace kvtest
