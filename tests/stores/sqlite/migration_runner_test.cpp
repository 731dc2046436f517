// The migration runner on a list of its own: what a run applies and records,
// and what a failing migration leaves behind, whether SQLite refused its
// change or the test made it fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stores/sqlite/MigrationRunner.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

// Applies short lists of numbered schema changes to throwaway SQLite files and compares two views
// of the result: the rows in schema_migrations and the object names in sqlite_master. The first
// test runs kList on an empty file, again, and then with one more entry. The second makes
// migration 2 fail in two ways and resumes with the whole list on the same file. Ids jump from 2
// to 4, so a gap is part of what is tested.
const TMigration kList[] = {
    {1, "Creare tabel a", "CREATE TABLE a (id INTEGER PRIMARY KEY)"},
    {2, "A - adaugare x si index", "ALTER TABLE a ADD COLUMN x TEXT; CREATE INDEX ix ON a(x)"},
    {4, "Creare tabel b", "CREATE TABLE b (id INTEGER PRIMARY KEY)"},
};

class MigrationRunner : public ::testing::Test {
protected:
    // Comes before FDb, whose initializer asks it for a path; members are destroyed in reverse, so
    // the connection goes first.
    kvtest::TTempDir FDir;
    TSqliteConnection FDb{FDir.File("m.sqlite3")};

    std::string Recorded() {
        std::string out;
        auto st =
            FDb.Prepare("SELECT id, description, applied_at FROM schema_migrations ORDER BY id");
        while (st.Step()) {
            EXPECT_EQ(st.Text(2).size(), 19u);  // yyyy-mm-dd hh:nn:ss
            out += std::to_string(st.Int(0)) + " " + st.Text(1) + "\n";
        }
        return out;
    }
    // The inner query sorts the names before group_concat joins them, so the result can be
    // compared with a fixed text such as "a,b,ix".
    std::string Objects() {
        return FDb.QueryText(
            "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
            "WHERE name <> 'schema_migrations' ORDER BY name)");
    }
};

TEST_F(MigrationRunner, AppliesEachOnceInOrderAndRecordsIt) {
    EXPECT_EQ(TMigrationRunner(kList).ApplyAll(FDb), 3);
    EXPECT_EQ(Recorded(), "1 Creare tabel a\n2 A - adaugare x si index\n4 Creare tabel b\n");
    EXPECT_EQ(Objects(), "a,b,ix");
    EXPECT_EQ(TMigrationRunner(kList).ApplyAll(FDb), 0);
    // A migration added later runs alone.
    std::vector<TMigration> longer(std::begin(kList), std::end(kList));
    longer.push_back({5, "Creare tabel c", "CREATE TABLE c (id INTEGER PRIMARY KEY)"});
    EXPECT_EQ(TMigrationRunner(longer).ApplyAll(FDb), 1);
    EXPECT_EQ(Objects(), "a,b,c,ix");
}

TEST_F(MigrationRunner, AFailureLeavesTheFileAtTheOneBeforeAndTheNextRunGoesOn) {
    struct TCase {
        const char* What;
        std::vector<TMigration> List;
        // The id of the migration made to fail; 0 matches none in the list and leaves the failure
        // to SQLite.
        int FailAt;
        std::string Message;
    };
    const std::vector<TCase> cases = {
        {"made to fail after its change ran",
         {std::begin(kList), std::end(kList)},
         2,
         "esec provocat pentru test la migrarea 2"},
        // The first statement of the migration ran; the second is refused.
        {"refused by SQLite half-way",
         {kList[0],
          {2, "A - adaugare x si index",
           "ALTER TABLE a ADD COLUMN x TEXT; CREATE INDEX "
           "ix ON nowhere(x)"}},
         0,
         "no such table: main.nowhere"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        kvtest::TTempDir dir;
        FDb.Open(dir.File("f.sqlite3"));
        try {
            TMigrationRunner(c.List, c.FailAt).ApplyAll(FDb);
            ADD_FAILURE() << "no failure";
        } catch (const ESqliteError& e) {
            EXPECT_EQ(std::string(e.what()), c.Message);
        }
        EXPECT_FALSE(FDb.InTransaction());
        EXPECT_EQ(Recorded(), "1 Creare tabel a\n");
        // ALTER TABLE had already run in both cases, so a lone "id" shows that column x was rolled
        // back.
        EXPECT_EQ(FDb.QueryText("SELECT group_concat(name, ',') FROM pragma_table_info('a')"),
                  "id");
        EXPECT_EQ(Objects(), "a");

        // Migrations 2 and 4 are still to run, hence 2.
        EXPECT_EQ(TMigrationRunner(kList).ApplyAll(FDb), 2);
        EXPECT_EQ(Objects(), "a,b,ix");
        FDb.Close();
    }
}

}  // namespace
