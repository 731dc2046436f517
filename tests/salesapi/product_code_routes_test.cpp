// The NC and CPV code routes in process: both tables through one table of
// cases, on a migrated sales database with the two code tables.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host/JsonReply.h"
#include "salesapi/ProductCodeRoutes.h"
#include "support/SaleRouteFixture.h"

using namespace kv;

namespace {

// Runs the list, save and delete routes of a code table against a database filled with sixty known
// codes. The test parameter is the table's name and serves both as the end of the route's path and
// as the table in the SQL, so the same cases hold for both tables. List is the way the tests look
// at the stored rows after a change.
class ProductCodeRoutesTest : public kvtest::TSaleRouteFixture,
                              public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        TSaleRouteFixture::SetUp();
        CreateCodeTables();
        RegisterProductCodeRoutes(FRoutes, FSessions);
        FBase = std::string("/sale/nomenclatoare/") + GetParam();
        // Sixty codes, stored out of code order.
        for (int i = 60; i >= 1; --i) {
            // Codes run from C060 down to C001, so the rows are stored in the reverse of code
            // order and a list sorted by insertion would show. Only C007 has a different name,
            // which gives the text searches a single row to find.
            char cod[16];
            std::snprintf(cod, sizeof cod, "C%03d", i);
            Exec(std::string("INSERT INTO ") + GetParam() + " (cod, denumire) VALUES ('" + cod +
                 "', 'Nume " + (i == 7 ? "Lapte praf" : "marfa") + "')");
        }
    }
    TJson List(const std::map<std::string, std::string>& params) {
        auto r = Call(FBase, FCashier, "", "GET", params);
        EXPECT_EQ(r.Status, 200) << r.Body;
        return Json(r)["items"];
    }
    std::string FBase;
};

TEST_P(ProductCodeRoutesTest, ListTakesIdFirstThenSearchAndLimitAsSent) {
    struct Case {
        std::map<std::string, std::string> params;
        size_t count;
        const char* first;
    };
    // Without a limit 50 rows come back, 0 gives none and -1 gives all 60. A search of blanks
    // alone counts as no search, and id 0 as no id. "c05" finds C050 to C059, ten codes.
    const Case cases[] = {
        {{}, 50, "C001"},
        {{{"limit", "5"}}, 5, "C001"},
        {{{"limit", "0"}}, 0, ""},
        {{{"limit", "-1"}}, 60, "C001"},
        {{{"q", "   "}, {"limit", "-1"}}, 60, "C001"},
        {{{"q", "c05"}}, 10, "C050"},     // case of ASCII letters ignored
        {{{"q", "e lapte"}}, 1, "C007"},  // a blank inside is matched as sent
        {{{"q", "lapte  praf"}}, 0, ""},
        {{{"id", "0"}, {"q", "C060"}}, 1, "C060"},
    };
    for (const auto& c : cases) {
        TJson items = List(c.params);
        // ASSERT stops the test here, so items[0] is not read from a list that came back shorter
        // than expected.
        ASSERT_EQ(items.size(), c.count) << GetParam() << " " << c.params.size();
        if (c.count) {
            EXPECT_EQ(items[0]["cod"], c.first);
        }
    }
    // The id is read from the table instead of being assumed. The request then adds a search for
    // another code and a limit of 0, and the one row must come back regardless.
    const int64_t id7 = Int(std::string("SELECT id FROM ") + GetParam() + " WHERE cod='C007'");
    TJson byId = List({{"id", std::to_string(id7)}, {"q", "C060"}, {"limit", "0"}});
    ASSERT_EQ(byId.size(), 1u);
    EXPECT_EQ(byId[0], (TJson{{"id", id7}, {"cod", "C007"}, {"denumire", "Nume Lapte praf"}}));
    EXPECT_TRUE(List({{"id", "999999"}}).empty());
}

TEST_P(ProductCodeRoutesTest, SaveAndDelete) {
    EXPECT_EQ(Call(FBase, "", "", "GET").Status, 401);
    EXPECT_EQ(Call(FBase + "/save", "", R"({"cod":"X","denumire":"Y"})").Status, 401);
    EXPECT_EQ(Call(FBase + "/save", FCashier, "{}", "GET").Status, 405);
    // The body "1" is valid JSON but not an object, and it is refused with the same text as a body
    // that does not parse.
    EXPECT_EQ(Json(Call(FBase + "/delete", FCashier, "1"))["errorMessage"],
              "JSON invalid in corpul cererii.");
    for (const char* body : {R"({"cod":"X"})", R"({"cod":"","denumire":"Y"})", "{}"}) {
        auto r = Call(FBase + "/save", FCashier, body);
        EXPECT_EQ(r.Status, 400) << body;
        EXPECT_EQ(Json(r)["errorMessage"], "\"cod\" si \"denumire\" sunt obligatorii.");
    }
    // A code that exists already gives a second row.
    auto r = Call(FBase + "/save", FCashier, R"({"cod":"C001","denumire":"Alt"})");
    ASSERT_EQ(r.Status, 200);
    TJson saved = Json(r);
    EXPECT_EQ(saved.begin().key(), "id");
    const int64_t id = saved["id"];
    EXPECT_EQ(List({{"q", "C001"}}).size(), 2u);

    // With an id the save changes that row instead of adding one, and answers with the same id.
    auto upd = Call(FBase + "/save", FCashier,
                    R"({"id":)" + std::to_string(id) + R"(,"cod":"Z9","denumire":"Nou"})");
    EXPECT_EQ(upd.Body, R"({"id":)" + std::to_string(id) + R"(,"success":true})");
    EXPECT_EQ(List({{"id", std::to_string(id)}})[0]["cod"], "Z9");
    // Saving under an id that does not exist must not create a row, which the search for "Q"
    // confirms.
    Call(FBase + "/save", FCashier, R"({"id":999999,"cod":"Q","denumire":"Q"})");
    EXPECT_TRUE(List({{"q", "Q"}}).empty());

    EXPECT_EQ(Json(Call(FBase + "/delete", FCashier, R"({"id":0})"))["errorMessage"],
              "\"id\" invalid.");
    EXPECT_EQ(Call(FBase + "/delete", FCashier, R"({"id":)" + std::to_string(id) + "}").Body,
              R"({"success":true})");
    EXPECT_TRUE(List({{"id", std::to_string(id)}}).empty());
    // Deleting an id that does not exist still answers 200, unlike id 0, which is refused as
    // invalid.
    EXPECT_EQ(Call(FBase + "/delete", FCashier, R"({"id":999999})").Status, 200);
}

// Runs each test of the class twice, once for each table name.
INSTANTIATE_TEST_SUITE_P(BothTables, ProductCodeRoutesTest,
                         ::testing::Values("codurinc", "coduricpv"));

}  // namespace
