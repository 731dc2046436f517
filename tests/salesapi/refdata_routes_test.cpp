// The reference-data routes in process, on a migrated sales database and
// in-memory sessions of a cashier and of the super-user.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/JsonReply.h"
#include "host/RouteTable.h"
#include "salesapi/RefDataRoutes.h"
#include "stores/sales/RefDataStore.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"
#include "stores/sessions/SalesAuthManager.h"
#include "support/SaleRouteFixture.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

// Calls the reference-data routes in process, as a cashier or as the super-user, and checks the
// status, the JSON and the tables left behind. SetUp adds these routes to the base fixture's
// table; a test then prepares tables with SQL, calls a route and compares the reply. The schema is
// itself under test: the status route reports which tables exist and the update route runs scripts
// that create them, so the SQL run before a call decides its answer.
class RefDataRoutesTest : public kvtest::TSaleRouteFixture {
protected:
    void SetUp() override {
        // This override replaces the base SetUp, so the base one has to be called by hand, before
        // the registration that uses FRoutes and FSessions.
        TSaleRouteFixture::SetUp();
        RegisterRefDataRoutes(FRoutes, FSessions);
    }
    // Asks SQLite's schema table, so an empty table counts as existing and a missing one gives
    // false, not a failed query.
    static bool TableExists(const std::string& t) {
        return Int("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='" + t + "'") ==
               1;
    }
    // The two helpers leave out tari, which the status test relies on to have one table missing,
    // so it is created here.
    void CreateFiveTables() {
        CreateCodeTables();
        CreateAddressTables();
        Exec("CREATE TABLE tari (tara TEXT)");
    }
};

TEST_F(RefDataRoutesTest, EveryRouteNeedsASignedInSession) {
    for (const char* path : {"/sale/refdata/status", "/sale/refdata/update", "/sale/refdata/judete",
                             "/sale/refdata/localitati", "/sale/refdata/tari"}) {
        // A missing token and an unknown one must get the same reply. The body is a valid request
        // for the update route, so the 401 there also shows that the session is checked before a
        // script is looked for.
        for (const std::string& token : {std::string(), std::string("not-a-token")}) {
            auto r = Call(path, token, R"({"useDefaultScript":true})");
            EXPECT_EQ(r.Status, 401) << path;
            EXPECT_EQ(r.Body,
                      R"({"success":false,"errorCode":401,"errorMessage":"Neautentificat."})")
                << path;
        }
    }
    auto get = Call("/sale/refdata/update", FRoot, "{}", "GET");
    EXPECT_EQ(get.Status, 405);
    EXPECT_EQ(Json(get)["errorMessage"], "Trebuie POST");
    // [1] parses as JSON, yet it is refused as invalid: the body has to be an object.
    EXPECT_EQ(Json(Call("/sale/refdata/update", FRoot, "[1]"))["errorMessage"],
              "JSON invalid in corpul cererii.");
}

TEST_F(RefDataRoutesTest, StatusNeedsUpdateUntilAllFiveTablesExistWhateverTheirRows) {
    CreateCodeTables();
    CreateAddressTables();
    Exec("INSERT INTO judete (id, nume) VALUES (1, 'Alba')");
    auto r = Call("/sale/refdata/status", FCashier, "", "GET");
    ASSERT_EQ(r.Status, 200);
    TJson j = Json(r);
    std::vector<std::string> keys;
    // The keys are compared as a list, so a missing, extra or reordered field fails.
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{
                  "success", "judeteExista", "judeteCount", "localitatiExista", "localitatiCount",
                  "coduriCpvExista", "coduriCpvCount", "coduriNcExista", "coduriNcCount",
                  "tariExista", "tariCount", "scriptGasit", "scriptCale", "needsUpdate"}));
    EXPECT_EQ(j["judeteCount"], 1);
    EXPECT_EQ(j["tariExista"], false);
    // A missing table is reported as a count of 0, not as a failed request.
    EXPECT_EQ(j["tariCount"], 0);
    EXPECT_EQ(j["needsUpdate"], true);
    EXPECT_EQ(j["scriptGasit"], false);
    EXPECT_EQ(j["scriptCale"], TRefDataStore::ScriptPath());

    // tari stays empty: its existence alone turns needsUpdate to false.
    Exec("CREATE TABLE tari (tara TEXT)");
    j = Json(Call("/sale/refdata/status", FCashier, "", "GET"));
    EXPECT_EQ(j["tariExista"], true);
    EXPECT_EQ(j["needsUpdate"], false);
}

TEST_F(RefDataRoutesTest, UpdateAnswersEachScriptSourceAsItShould) {
    // The shipped script: creating a table shows it ran.
    const std::string shipped =
        "-- tari\nCREATE TABLE tari (tara TEXT);\nINSERT INTO tari VALUES "
        "('Rom\xC3\xA2nia');\n";
    struct Case {
        const char* name;
        bool shipScript;
        std::string token;
        std::string body;
        // Not every refusal has an error status: a missing script and an empty request answer 200
        // with success false, and only own text from a cashier gets 403.
        int status;
        std::string errorMessage;  // empty: success
        bool tariAfter;
        bool ownTableAfter;
    };
    const std::string missingText =
        "Scriptul implicit nu a fost gasit la: " + TRefDataStore::ScriptPath();
    // A cashier may run the shipped script but not text of their own. The blank text comes from a
    // cashier too and is answered as nothing to run, not with 403, so blank text counts as absent
    // before the right is checked.
    const std::vector<Case> cases = {
        {"default script ignores sqlText", true, FCashier,
         R"j({"useDefaultScript":true,"sqlText":"CREATE TABLE own_t (x)"})j", 200, "", true, false},
        {"missing default script", false, FCashier, R"({"useDefaultScript":true})", 200,
         missingText, false, false},
        {"nothing to run", true, FCashier, "{}", 200,
         "Niciun script de executat (nici \"useDefaultScript\", nici \"sqlText\").", false, false},
        {"blank own text from a cashier", true, FCashier, R"({"sqlText":" \r\n\t"})", 200,
         "Niciun script de executat (nici \"useDefaultScript\", nici \"sqlText\").", false, false},
        {"own text from a cashier", true, FCashier, R"j({"sqlText":"CREATE TABLE own_t (x)"})j",
         403, "Doar utilizatorii super_user pot rula un script SQL propriu.", false, false},
        {"own text from the super-user", true, FRoot, R"j({"sqlText":"CREATE TABLE own_t (x)"})j",
         200, "", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database and one script path. A table left by an earlier case would
        // make CREATE TABLE fail, and a script left behind would hide the missing-script case.
        Exec("DROP TABLE IF EXISTS tari; DROP TABLE IF EXISTS own_t");
        std::filesystem::remove(TRefDataStore::ScriptPath());
        if (c.shipScript) kvtest::WriteText(TRefDataStore::ScriptPath(), shipped);
        auto r = Call("/sale/refdata/update", c.token, c.body);
        EXPECT_EQ(r.Status, c.status) << r.Body;
        TJson j = Json(r);
        EXPECT_EQ(j["success"], c.errorMessage.empty()) << r.Body;
        if (!c.errorMessage.empty()) {
            EXPECT_EQ(j["errorMessage"], c.errorMessage);
        }
        EXPECT_EQ(TableExists("tari"), c.tariAfter);
        EXPECT_EQ(TableExists("own_t"), c.ownTableAfter);
        if (c.tariAfter) {
            EXPECT_EQ(Text("SELECT tara FROM tari"), "Rom\xC3\xA2nia");
        }
    }
}

TEST_F(RefDataRoutesTest, AFailingThirdStatementNamesItAndChangesNothing) {
    const std::string longName(300, 'z');
    // Two statements succeed before the third fails on a table that does not exist. t1 missing
    // afterwards shows that they were undone, t2 missing that nothing after the failure was kept.
    const std::string script = "CREATE TABLE t1 (x);\nINSERT INTO t1 VALUES (1);\nINSERT INTO " +
                               longName + " VALUES (\xC8\x99);\nCREATE TABLE t2 (y);";
    auto r = Call("/sale/refdata/update", FRoot, TJson{{"sqlText", script}}.dump());
    ASSERT_EQ(r.Status, 200);
    // Pure ASCII on the wire, whatever the statement quotes.
    for (unsigned char ch : r.Body) EXPECT_LT(ch, 128);
    const std::string msg = Json(r)["errorMessage"];
    EXPECT_EQ(msg.rfind("Eroare la instructiunea #3: ", 0), 0u) << msg;
    const auto quoted = msg.find("\nInstructiune (primele 200 caractere): ");
    ASSERT_NE(quoted, std::string::npos) << msg;
    // 39 is the length of the searched label with its newline, so what is left is the quoted
    // statement alone.
    EXPECT_LE(msg.size() - quoted - 39, 200u);
    EXPECT_FALSE(TableExists("t1"));
    EXPECT_FALSE(TableExists("t2"));
}

TEST_F(RefDataRoutesTest, ListsAreOrderedAndTheCountyIdIsChecked) {
    CreateFiveTables();
    // Counties go in as 2, 1, 3 and come back as 1, 3, 2, by name; neither insertion order nor id
    // order would pass.
    Exec(
        "INSERT INTO judete (id, nume) VALUES (2, 'Cluj'), (1, 'Arge\xC8\x99'), (3, 'Bihor');"
        "INSERT INTO localitati (id, judet_id, nume) VALUES (10, 2, 'Turda'), (11, 2, 'Dej'),"
        " (12, 1, 'Pite\xC8\x99ti');"
        "INSERT INTO tari VALUES ('Ungaria'), ('Austria')");
    auto judete = Call("/sale/refdata/judete", FCashier, "", "GET");
    EXPECT_EQ(judete.Body,
              R"({"success":true,"items":[{"id":1,"nume":"Arge\u0219"},{"id":3,"nume":"Bihor"},)"
              R"({"id":2,"nume":"Cluj"}]})");
    EXPECT_EQ(Call("/sale/refdata/tari", FCashier, "", "GET").Body,
              R"({"success":true,"items":["Austria","Ungaria"]})");

    struct Case {
        std::map<std::string, std::string> params;
        int status;
        std::string body;
    };
    const std::string invalid =
        R"({"success":false,"errorCode":400,"errorMessage":"Parametrul \"judet_id\" lipseste sau e invalid."})";
    // County 2 owns localities 10 and 11, which come back as Dej, Turda. County 3 exists without
    // localities and gives an empty list with 200, while a missing, zero, negative or non-numeric
    // id gives 400.
    const std::vector<Case> cases = {
        {{{"judet_id", "2"}},
         200,
         R"({"success":true,"items":[{"id":11,"nume":"Dej"},{"id":10,"nume":"Turda"}]})"},
        {{{"judet_id", "3"}}, 200, R"({"success":true,"items":[]})"},
        {{}, 400, invalid},
        {{{"judet_id", "0"}}, 400, invalid},
        {{{"judet_id", "-1"}}, 400, invalid},
        {{{"judet_id", "abc"}}, 400, invalid},
    };
    for (const auto& c : cases) {
        auto r = Call("/sale/refdata/localitati", FCashier, "", "GET", c.params);
        EXPECT_EQ(r.Status, c.status) << r.Body;
        EXPECT_EQ(r.Body, c.body);
    }
}

}  // namespace
