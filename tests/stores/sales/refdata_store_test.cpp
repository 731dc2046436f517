/*
 * Exercises the reference data store from the inside out: splitting a script into statements,
 * running it in one transaction, filling missing tables at start, then look-ups and edits of the
 * stored codes. The fixture points the process-wide paths and sales database at a temporary
 * folder, places a script there and collects the log lines of a start. Most expectations rest on
 * those lines and on a separate connection to the same file. The last two tests repeat the start
 * with the real service process and open its database once it has stopped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Paths.h"
#include "stores/sales/RefDataStore.h"
#include "stores/sqlite/SalesDb.h"
#include "support/ServiceProcess.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

// Gives each test an empty home folder. The path and database settings are process-wide, so they
// are set before and cleared after every test; otherwise one test would work on another's file.
class RefDataStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The home has to be set first, because the path handed to SetDBPath is asked from TPaths
        // two lines below.
        TPaths::SetHomeForTests(FDir.Path());
        TSalesDb::ResetForTests();
        TSalesDb::SetDBPath(TPaths::SalesDbFile());
    }
    void TearDown() override {
        // TearDown runs before the fixture object is destroyed, so the database is reset while the
        // temporary folder still exists.
        TSalesDb::ResetForTests();
        TPaths::SetHomeForTests("");
    }
    // Opens a connection of its own on every call, so the tests see what was committed to the file
    // and not the pending state of the store's connection.
    TSqliteConnection Raw() { return TSqliteConnection(TPaths::SalesDbFile()); }
    // The name goes into the SQL text as it is, so pass a plain name without quotes.
    bool TableExists(const std::string& t) {
        auto db = Raw();
        return db.QueryInt64("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='" +
                             t + "'") == 1;
    }
    void ShipScript(const std::string& text) {
        kvtest::WriteText(TRefDataStore::ScriptPath(), text);
    }
    // Copies the script from the source tree to the place where the store looks for it. copy_file
    // refuses to overwrite, so a test that shipped another script must remove that one first.
    void ShipRealScript() {
        // copy_file does not create folders; create_directories does, and accepts one that already
        // exists.
        std::filesystem::create_directories(FDir.File("SqlData"));
        std::filesystem::copy_file(std::string(KV_SOURCE_DIR) + "/SqlData/referinta_ro.sql",
                                   TRefDataStore::ScriptPath());
    }
    // Runs the start step and returns what it logged. The number of lines tells the outcome: one
    // when no script was run, two when a script was found and run, the second carrying the result.
    std::vector<std::string> AutoPopulate() {
        std::vector<std::string> lines;
        TRefDataStore::AutoPopulateIfMissing([&](const std::string& l) { lines.push_back(l); });
        return lines;
    }

    kvtest::TTempDir FDir;
};

// All five tables without a row, for tests where the presence of the tables matters and not their
// content. The country table has no code column here.
const char* kFiveTables =
    "CREATE TABLE judete (id INTEGER PRIMARY KEY, nume TEXT, abreviere TEXT);\n"
    "CREATE TABLE localitati (id INTEGER PRIMARY KEY, judet_id INTEGER, nume TEXT);\n"
    "CREATE TABLE tari (tara TEXT);\n"
    "CREATE TABLE coduricpv (id INTEGER PRIMARY KEY AUTOINCREMENT, cod TEXT, denumire TEXT);\n"
    "CREATE TABLE codurinc (id INTEGER PRIMARY KEY AUTOINCREMENT, cod TEXT, denumire TEXT);\n";

}  // namespace

// Each separating ";" ends a segment, so n of them give n + 1 segments: an empty script gives one
// empty segment and a final ";" leaves an empty one behind. Lines holding just a comment are
// dropped and line breaks come out as CR LF. In the second case the text after the first ";" is a
// line break, a comment line and the INSERT, which gives "\r\nINSERT INTO t VALUES (1)".
TEST(RefDataScriptSplit, SplitsOnlyBetweenStatements) {
    struct TCase {
        std::string script;
        std::vector<std::string> segments;
    } cases[] = {
        {"", {""}},
        {"-- comentariu\nCREATE TABLE t (a);\n   -- alt comentariu\nINSERT INTO t VALUES (1);",
         {"CREATE TABLE t (a)", "\r\nINSERT INTO t VALUES (1)", ""}},
        // Empty segments stay: they count in the statement numbers.
        {"A;;B", {"A", "", "B"}},
        // Quoted texts, quoted names and comments keep their ";".
        {"INSERT INTO t VALUES ('a;b', 'it''s; ok');X",
         {"INSERT INTO t VALUES ('a;b', 'it''s; ok')", "X"}},
        {"SELECT \"c;d\", [e;f], `g;h` FROM t;Y", {"SELECT \"c;d\", [e;f], `g;h` FROM t", "Y"}},
        {"SELECT 1 -- nota; in comentariu\n;Z", {"SELECT 1 -- nota; in comentariu\r\n", "Z"}},
        {"SELECT /* a; b */ 2;W", {"SELECT /* a; b */ 2", "W"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TRefDataStore::SplitScript(c.script), c.segments) << c.script;
}

TEST_F(RefDataStoreTest, ScriptRunsInOneTransaction) {
    // Starts with old text to show that a successful run clears the message.
    std::string err = "vechi";
    // Comment line, statement, indented comment line, statement: two statements run.
    ASSERT_TRUE(TRefDataStore::ExecuteSqlScript(
        "-- tabel de proba\nCREATE TABLE proba (a TEXT);\n  -- date\nINSERT INTO proba VALUES "
        "('x;y');\n",
        err))
        << err;
    EXPECT_EQ(err, "");
    // Read over a second connection, so this also shows that the transaction was committed.
    EXPECT_EQ(Raw().QueryText("SELECT a FROM proba"), "x;y");

    // A script with nothing to run counts as success, although splitting it still yields an empty
    // segment.
    EXPECT_TRUE(TRefDataStore::ExecuteSqlScript("", err));
    EXPECT_TRUE(TRefDataStore::ExecuteSqlScript("  \n-- doar comentariu\n", err));

    // The third statement fails: the first two are undone.
    EXPECT_FALSE(TRefDataStore::ExecuteSqlScript(
        "CREATE TABLE t1 (a);\nINSERT INTO t1 VALUES (1);\nINSERT INTO lipsa VALUES (2);\n", err));
    // The number is 1-based and the database's own message follows it. The segment begins with the
    // line break left after the previous ";", but the quoted statement does not.
    EXPECT_EQ(err,
              "Eroare la instructiunea #3: no such table: lipsa\nInstructiune (primele 200 "
              "caractere): INSERT INTO lipsa VALUES (2)");
    EXPECT_FALSE(TableExists("t1"));

    // Empty segments count; a long statement is quoted by its first 200 characters.
    std::string sh;
    for (int i = 0; i < 150; ++i) sh += "\xC8\x99";  // 'ș', two bytes each
    // The statement has 27 characters up to the opening quote, then 150 one-byte and 150 two-byte
    // letters, so the 200-character limit falls among the two-byte ones.
    std::string bad = "INSERT INTO lipsa VALUES ('" + std::string(150, 'x') + sh + "')";
    // The segments are the CREATE, an empty one and the bad INSERT, so the error names #3 although
    // just two statements were run.
    EXPECT_FALSE(TRefDataStore::ExecuteSqlScript("CREATE TABLE t2 (a);;" + bad + ";", err));
    EXPECT_EQ(err.rfind("Eroare la instructiunea #3: ", 0), 0u) << err;
    // The 12 skips the searched text itself, "caractere): ".
    std::string quoted = err.substr(err.find("caractere): ") + 12);
    // 27 + 150 leaves room for 23 two-byte letters, 223 bytes in all. A cut at 200 bytes would
    // stop after eleven and a half of them.
    EXPECT_EQ(quoted, bad.substr(0, 27 + 150 + 2 * 23));  // 200 characters
    EXPECT_FALSE(TableExists("t2"));

    // The write lock is free again after every run.
    TSalesWriteSection ws;
    EXPECT_NO_THROW(ws.Conn().Exec("SELECT 1"));
}

// One folder goes through the successive states of an installation: no script, a broken script,
// the real script, a second start, a run on request. Each step relies on what the previous one
// left, so their order matters.
TEST_F(RefDataStoreTest, StartFillsMissingTablesFromTheShippedScript) {
    // No script shipped: only reported.
    auto lines = AutoPopulate();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[RefData] Tabele de referinta LIPSA, dar scriptul nu a fost gasit la: " +
                            TRefDataStore::ScriptPath() +
                            " - foloseste \"Actualizare baza de date\" din consola, dupa ce "
                            "copiezi fisierul acolo.");
    EXPECT_TRUE(TRefDataStore::NeedsUpdate());

    // A failing script (with a BOM) is reported and leaves nothing behind.
    ShipScript(
        "\xEF\xBB\xBF"
        "CREATE TABLE judete (id);\nCREATE TABLE tari (tara);\nGRESIT;\n");
    // The error below names #3, the word GRESIT, so the BOM does not make the first statement
    // fail.
    lines = AutoPopulate();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "[RefData] Tabele de referinta lipsa - se ruleaza automat scriptul gasit "
              "la: " +
                  TRefDataStore::ScriptPath());
    // rfind with position 0 compares the beginning alone; the database's wording after it is left
    // open.
    EXPECT_EQ(lines[1].rfind("[RefData] Populare automata ESUATA: Eroare la instructiunea #3: ", 0),
              0u)
        << lines[1];
    // The rollback matters for the next start: leftover tables could pass for present ones and
    // keep the script from running.
    EXPECT_FALSE(TableExists("judete"));

    // Needed because ShipRealScript cannot copy over an existing file.
    std::filesystem::remove(TRefDataStore::ScriptPath());
    ShipRealScript();
    lines = AutoPopulate();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "[RefData] Populare automata REUSITA.");
    TRefDataStatus s = TRefDataStore::GetStatus();
    EXPECT_TRUE(s.ScriptGasit);
    EXPECT_EQ(s.ScriptCaleAsteptata, FDir.Path() + "/SqlData/referinta_ro.sql");
    EXPECT_EQ(s.JudeteCount, 42);
    EXPECT_EQ(s.LocalitatiCount, 13755);
    EXPECT_EQ(s.CoduriCpvCount, 9454);
    EXPECT_EQ(s.CoduriNcCount, 9791);
    EXPECT_EQ(s.TariCount, 249);
    EXPECT_FALSE(TRefDataStore::NeedsUpdate());

    // The tables now exist, so the second start logs one line and does not run the script.
    lines = AutoPopulate();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "[RefData] Tabelele de referinta exista deja (13755 localitati) - nu se ruleaza "
              "scriptul.");

    // The shipped script may be run again on request: nothing is doubled.
    std::string text = kvtest::ReadText(TRefDataStore::ScriptPath()), err;
    // Calls the script runner directly, which skips the check for existing tables that holds the
    // start back.
    ASSERT_TRUE(TRefDataStore::ExecuteSqlScript(text, err)) << err;
    EXPECT_EQ(TRefDataStore::GetStatus().CoduriNcCount, 9791);
    EXPECT_EQ(TRefDataStore::GetStatus().TariCount, 249);

    // Without a logger it runs silently.
    EXPECT_NO_THROW(TRefDataStore::AutoPopulateIfMissing(nullptr));
}

// The start decides by the existence of the tables, not by their rows: with all five present and
// empty it reports 0 localities and leaves the shipped script unused.
TEST_F(RefDataStoreTest, PresentButEmptyTablesAreLeftAlone) {
    std::string err;
    ASSERT_TRUE(TRefDataStore::ExecuteSqlScript(kFiveTables, err)) << err;
    ShipRealScript();
    auto lines = AutoPopulate();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "[RefData] Tabelele de referinta exista deja (0 localitati) - nu se ruleaza "
              "scriptul.");
    EXPECT_EQ(TRefDataStore::GetStatus().JudeteCount, 0);
}

// A shop upgrading keeps the country list an earlier script made, without the
// countries' ISO codes: the start leaves it alone, and the shipped script run
// on request gives every country its code without doubling one.
TEST_F(RefDataStoreTest, AnEarlierCountryListGetsItsCodesFromTheUpdate) {
    // Same five tables, so the start finds nothing missing, but the country table has an id and a
    // unique name and no code column.
    const std::string earlier =
        "CREATE TABLE judete (id INTEGER PRIMARY KEY, nume TEXT, abreviere TEXT);\n"
        "CREATE TABLE localitati (id INTEGER PRIMARY KEY, judet_id INTEGER, nume TEXT);\n"
        "CREATE TABLE tari (id INTEGER PRIMARY KEY AUTOINCREMENT, tara TEXT NOT NULL UNIQUE);\n"
        "CREATE TABLE coduricpv (id INTEGER PRIMARY KEY AUTOINCREMENT, cod TEXT, denumire TEXT);\n"
        "CREATE TABLE codurinc (id INTEGER PRIMARY KEY AUTOINCREMENT, cod TEXT, denumire TEXT);\n"
        "INSERT INTO tari (tara) VALUES ('Germania'), ('România');\n";
    std::string err;
    ASSERT_TRUE(TRefDataStore::ExecuteSqlScript(earlier, err)) << err;
    ShipRealScript();
    ASSERT_EQ(AutoPopulate().size(), 1u);
    EXPECT_FALSE(TRefDataStore::HasCountryCodes());
    // Without codes the look-up gives an empty text instead of an error.
    EXPECT_EQ(TRefDataStore::GetTaraByCod("DE"), "");

    const std::string text = kvtest::ReadText(TRefDataStore::ScriptPath());
    ASSERT_TRUE(TRefDataStore::ExecuteSqlScript(text, err)) << err;
    EXPECT_TRUE(TRefDataStore::HasCountryCodes());
    // Asked in lower case on purpose: the look-up does not depend on the case of the code.
    EXPECT_EQ(TRefDataStore::GetTaraByCod("de"), "Germania");
    // Same total as on a fresh database, so the two countries already there were not added a
    // second time.
    EXPECT_EQ(TRefDataStore::GetStatus().TariCount, 249);
}

TEST_F(RefDataStoreTest, LookUpsOverTheShippedData) {
    // Before the script: the look-ups hand the database's error on.
    EXPECT_THROW(TRefDataStore::GetJudeteList(), ESqliteError);

    ShipRealScript();
    AutoPopulate();
    auto judete = TRefDataStore::GetJudeteList();
    ASSERT_EQ(judete.size(), 42u);
    EXPECT_EQ(judete.front().second, "Alba");
    // std::string compares byte by byte, so the list has to come in binary order, where a letter
    // such as "Ș" (first byte 0xC8) sorts after "Z".
    EXPECT_TRUE(std::is_sorted(judete.begin(), judete.end(),
                               [](auto& a, auto& b) { return a.second < b.second; }));

    // The ids have gaps: 42 counties, yet one has id 52. Zero, a negative id and the unmatched 45
    // give an empty text, not an error.
    struct {
        int64_t id;
        std::string abreviere;
    } abrevieri[] = {{1, "AB"}, {40, "B"}, {52, "GR"}, {0, ""}, {-3, ""}, {45, ""}};
    for (const auto& a : abrevieri) EXPECT_EQ(TRefDataStore::GetJudetAbreviere(a.id), a.abreviere);

    // 40 is the id whose abbreviation is "B" above; an id without localities gives an empty list.
    auto sectoare = TRefDataStore::GetLocalitatiByJudet(40);
    ASSERT_EQ(sectoare.size(), 6u);
    EXPECT_EQ(sectoare[0].second, "BUCUREȘTI SECTORUL 1");
    EXPECT_TRUE(TRefDataStore::GetLocalitatiByJudet(999).empty());

    auto tari = TRefDataStore::GetTariList();
    EXPECT_EQ(tari.size(), 249u);
    EXPECT_TRUE(std::is_sorted(tari.begin(), tari.end()));
    EXPECT_NE(std::find(tari.begin(), tari.end(), "Republica Moldova"), tari.end());

    // Blanks count as no filter, so the first three codes in ascending order come back.
    auto first = TRefDataStore::SearchCoduriCPV("  ", 3);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].Cod, "03000000-1");
    EXPECT_LT(first[0].Cod, first[1].Cod);

    for (std::string q : {"bere", "BERE"}) {
        auto found = TRefDataStore::SearchCoduriCPV(q, 5);
        ASSERT_EQ(found.size(), 5u) << q;
        for (const auto& r : found) {
            // A hit may come from the code or from the name, so both are searched together.
            std::string hay = r.Cod + " " + r.Denumire;
            // The unsigned char parameter keeps the bytes of accented letters from reaching
            // tolower as negative values, which would be undefined.
            std::transform(hay.begin(), hay.end(), hay.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            EXPECT_NE(hay.find("bere"), std::string::npos) << r.Denumire;
        }
    }
    // A text with ";" arrives whole.
    auto constructii = TRefDataStore::SearchCoduriCPV("44000000-0", 10);
    ASSERT_EQ(constructii.size(), 1u);
    EXPECT_EQ(constructii[0].Denumire,
              "Structuri și materiale de construcții; produse auxiliare pentru construcții (cu "
              "excepția aparatelor electrice)");
    auto nc = TRefDataStore::SearchCoduriNC("04069018", 10);
    ASSERT_EQ(nc.size(), 1u);
    EXPECT_EQ(nc[0].Denumire, "Brânză Fribourgeois, Vacherin Mont d'Or și Tête de Moine");
    // The look-up by id returns a list; at(0) throws if it is empty, so a missing row fails the
    // test instead of reading past the end.
    EXPECT_EQ(TRefDataStore::GetCodNCByID(nc[0].ID).at(0).Cod, "04069018");
    EXPECT_TRUE(TRefDataStore::GetCodCPVByID(999999).empty());
}

TEST_F(RefDataStoreTest, EditingCodes) {
    std::string err;
    ASSERT_TRUE(TRefDataStore::ExecuteSqlScript(kFiveTables, err)) << err;

    // An id of 0 or below asks for a new row and the result is its id; a positive id asks for an
    // update and comes back unchanged.
    int64_t id = TRefDataStore::SaveCodNC(0, "22030001", "Bere");
    EXPECT_GT(id, 0);
    int64_t id2 = TRefDataStore::SaveCodCPV(-1, "15961000-8", "Bere");
    EXPECT_GT(id2, 0);
    EXPECT_EQ(TRefDataStore::SaveCodNC(id, "22030001", "Bere de malt"), id);
    EXPECT_EQ(TRefDataStore::GetCodNCByID(id).at(0).Denumire, "Bere de malt");
    // An id that no row has: nothing changes, the id comes back.
    EXPECT_EQ(TRefDataStore::SaveCodNC(777, "x", "y"), 777);
    EXPECT_TRUE(TRefDataStore::GetCodNCByID(777).empty());
    // One row in total: the update changed the first one in place and the save under 777 added
    // none.
    EXPECT_EQ(TRefDataStore::SearchCoduriNC("", 10).size(), 1u);

    // A code still referred to cannot be deleted.
    Raw().Exec(
        "CREATE TABLE produse_proba (id INTEGER PRIMARY KEY, nc_id INTEGER REFERENCES "
        "codurinc(id)); INSERT INTO produse_proba VALUES (1, " +
        std::to_string(id) + ")");
    // SQLite enforces foreign keys per connection, so this also shows that the store's connection
    // has them switched on.
    EXPECT_THROW(TRefDataStore::DeleteCodNC(id), ESqliteError);
    Raw().Exec("DELETE FROM produse_proba");
    TRefDataStore::DeleteCodNC(id);
    TRefDataStore::DeleteCodCPV(id2);
    EXPECT_TRUE(TRefDataStore::GetCodNCByID(id).empty());
    EXPECT_TRUE(TRefDataStore::GetCodCPVByID(id2).empty());
}

// The real service: a fresh folder gets the five tables from the shipped
// script; the next start finds them.
TEST(RefDataServiceStart, FillsTheTablesOnceAndReportsThemAfterwards) {
    kvtest::TServiceProcess svc;
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    EXPECT_TRUE(svc.WaitLog("[RefData] Populare automata REUSITA.")) << svc.Diagnostics();
    EXPECT_EQ(svc.Stop(), 0);
    {
        // The enclosing block closes both connections before the service is launched again on the
        // same files.
        TSqliteConnection db(svc.Home() + "/kestrova_sales.sqlite3");
        EXPECT_EQ(db.QueryInt64("SELECT COUNT(*) FROM localitati"), 13755);
        EXPECT_EQ(db.QueryInt64("SELECT COUNT(*) FROM judete"), 42);
        // The order-display store was opened at the same start, in WAL mode.
        TSqliteConnection kds(svc.Home() + "/kestrova-osskds.sqlite3");
        EXPECT_EQ(kds.QueryText("PRAGMA journal_mode"), "wal");
        EXPECT_EQ(kds.QueryInt64("SELECT COUNT(*) FROM schema_migrations"), 10);
    }

    // A new launch listens on a fresh notification socket.
    ASSERT_TRUE(svc.Launch());
    // "READY=1" is the message a service sends to systemd once it has started.
    ASSERT_TRUE(svc.WaitNotify("READY=1")) << svc.Diagnostics();
    EXPECT_TRUE(
        svc.WaitLog("[RefData] Tabelele de referinta exista deja (13755 localitati) - nu "
                    "se ruleaza scriptul."))
        << svc.Diagnostics();
    EXPECT_EQ(svc.Stop(), 0);
}

// A script whose third statement fails is reported; the service still starts
// and nothing of the script is kept.
TEST(RefDataServiceStart, AFailingScriptIsReportedAndRolledBack) {
    kvtest::TServiceOptions opt;
    // Keeps the shipped script out of the service's home, where the test writes its own.
    opt.LinkSqlData = false;
    kvtest::TServiceProcess svc(opt);
    // Has to be written before Start, since the script is run during the start.
    kvtest::WriteText(svc.Home() + "/SqlData/referinta_ro.sql",
                      "CREATE TABLE judete (id INTEGER PRIMARY KEY, nume TEXT);\n"
                      "INSERT INTO judete VALUES (1, 'Alba');\n"
                      "INSERT INTO lipsa VALUES (1);\n");
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    EXPECT_TRUE(svc.WaitLog("[RefData] Populare automata ESUATA: Eroare la instructiunea #3: "))
        << svc.Diagnostics();
    EXPECT_EQ(svc.Stop(), 0);
    TSqliteConnection db(svc.Home() + "/kestrova_sales.sqlite3");
    // The CREATE and the first INSERT had succeeded by themselves; the table is missing because
    // the failure undid the whole script.
    EXPECT_EQ(db.QueryInt64("SELECT COUNT(*) FROM sqlite_master WHERE name='judete'"), 0);
}
