// The routes of categories, subcategories and sections in process, on a
// migrated sales database, with sessions of a plain cashier, of a cashier
// holding the products right and of the super-user.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/JsonReply.h"
#include "salesapi/CatalogueRouteChecks.h"
#include "salesapi/CatalogueRoutes.h"
#include "stores/osskds/OssKdsStore.h"
#include "stores/sales/SalesStore.h"
#include "support/SaleRouteFixture.h"

using namespace kv;

namespace {

// Reads and writes go in under different sessions: Items asks with the plain cashier's token and
// Save with that of the user holding the products right. Each use of them thus also shows that
// listing needs no more than a session. FRoot is used directly where the super-user matters.
class CatalogueRoutesTest : public kvtest::TSaleRouteFixture {
protected:
    // The base set-up comes first, since the routes, the sessions and the cashier's token used
    // here come from it. The right is stored before the login, so the session in FAdmin belongs to
    // a user who already holds it.
    void SetUp() override {
        TSaleRouteFixture::SetUp();
        RegisterCatalogueRoutes(FRoutes, FOrderDisplays, FSessions);
        const int32_t ana = TSalesStore::CreateSaleUser("ana", "p1", "User");
        TSalesStore::SetSaleUserRights(ana, {{"general", "admin_produse"}});
        FAdmin = Login("ana", "p1");
    }
    // A status other than 200 is recorded but does not end the test, because an ASSERT cannot be
    // used in a function that returns a value. Callers that index the result should check its size
    // first where an empty list is possible.
    TJson Items(const std::string& path, const std::map<std::string, std::string>& params = {}) {
        auto r = Call(path, FCashier, "", "GET", params);
        EXPECT_EQ(r.Status, 200) << path << r.Body;
        return Json(r)["items"];
    }
    // Gives the id from the reply, or 0 when the reply has none, so a test that builds on the id
    // can tell a failed save from a stored row.
    int32_t Save(const std::string& path, const std::string& body) {
        auto r = Call(path, FAdmin, body);
        EXPECT_EQ(r.Status, 200) << path << r.Body;
        return Json(r).value("id", 0);
    }
    std::string FAdmin;
    // Not opened until a test opens it.
    TOssKdsStore FOrderDisplays{FDir.File("osskds.sqlite3")};
};

// The shared order of checks: session or right, then POST, then the body.
TEST_F(CatalogueRoutesTest, AccessMethodAndBodyChecksComeInOrder) {
    // The refusal is compared as a whole body, so the order of its members and the exact text are
    // fixed too.
    const char* denied =
        R"({"success":false,"errorCode":403,"errorMessage":"Nu aveti dreptul de administrare produse."})";
    for (const char* kind : {"categorii", "subcategorii", "sectii"}) {
        const std::string base = std::string("/sale/nomenclatoare/") + kind;
        // Without a token a list answers 401, while save and delete below answer 403 in the same
        // situation: those routes check the right, and a missing session simply does not have it.
        auto list = Call(base, "", "", "GET");
        EXPECT_EQ(list.Status, 401) << base;
        EXPECT_EQ(Json(list)["errorMessage"], "Neautentificat.");
        for (const std::string op : {"/save", "/delete"}) {
            const std::string path = base + op;
            // The body is acceptable but the method is wrong. Getting 403 and not 405 shows that
            // the right is looked at before the method.
            for (const std::string& token : {std::string(), FCashier}) {
                auto r = Call(path, token, R"({"id":1,"name":"x","categoryId":1})", "GET");
                EXPECT_EQ(r.Status, 403) << path;
                EXPECT_EQ(r.Body, denied) << path;
            }
            // With the right in place the method is the next hurdle, hence 405 for a GET. The POST
            // then sends [1], which is well-formed JSON but not an object, and is refused with the
            // same message as unreadable JSON.
            for (const std::string& token : {FAdmin, FRoot}) {
                auto get = Call(path, token, "{}", "GET");
                EXPECT_EQ(get.Status, 405) << path;
                EXPECT_EQ(Json(get)["errorMessage"], "Trebuie POST");
                auto bad = Call(path, token, "[1]");
                EXPECT_EQ(bad.Status, 400) << path;
                EXPECT_EQ(Json(bad)["errorMessage"], "JSON invalid in corpul cererii.");
            }
            // One body fails on both routes for different reasons: save finds no name in it, and
            // delete does not accept 0 as an id.
            EXPECT_EQ(Call(path, FAdmin, R"({"id":0})").Status, 400) << path;
        }
    }
    // This list belongs to the order display store, which is not open in this test. The 401 comes
    // back all the same, so the session is checked first.
    EXPECT_EQ(Call("/sale/nomenclatoare/osskds-sections", "", "", "GET").Status, 401);
}

// Pins what counts as a missing field. A name of one space is accepted, as names are not trimmed,
// while an empty or null name is refused. For a subcategory, a categoryId of 0 is treated like an
// absent one.
TEST_F(CatalogueRoutesTest, SaveRequiredFieldsTable) {
    struct Case {
        const char* path;
        const char* body;
        int status;
        const char* error;
    };
    // The rows run in order against one database, so what the accepted ones store is still there
    // when the counts are taken after the loop.
    const Case cases[] = {
        {"/sale/nomenclatoare/categorii/save", R"({"name":" "})", 200, ""},
        {"/sale/nomenclatoare/categorii/save", R"({"name":""})", 400, "\"name\" este obligatoriu."},
        {"/sale/nomenclatoare/categorii/save", R"({"name":null})", 400,
         "\"name\" este obligatoriu."},
        {"/sale/nomenclatoare/sectii/save", R"({"name":" "})", 200, ""},
        {"/sale/nomenclatoare/sectii/save", R"({})", 400, "\"name\" este obligatoriu."},
        {"/sale/nomenclatoare/subcategorii/save", R"({"name":"Sub"})", 400,
         "\"name\" si \"categoryId\" sunt obligatorii."},
        {"/sale/nomenclatoare/subcategorii/save", R"({"name":"Sub","categoryId":0})", 400,
         "\"name\" si \"categoryId\" sunt obligatorii."},
        {"/sale/nomenclatoare/subcategorii/save", R"({"name":"","categoryId":1})", 400,
         "\"name\" si \"categoryId\" sunt obligatorii."},
    };
    for (const auto& c : cases) {
        auto r = Call(c.path, FAdmin, c.body);
        EXPECT_EQ(r.Status, c.status) << c.path << " " << c.body;
        if (c.status != 200) {
            EXPECT_EQ(Json(r)["errorMessage"], c.error) << c.body;
            EXPECT_EQ(Json(r)["errorCode"], c.status);
        } else {
            // A successful save answers with the id and the success flag and nothing else.
            EXPECT_EQ(Keys(Json(r)), (std::vector<std::string>{"id", "success"}));
        }
    }
    // Of the three category rows only the one named with a space was stored. The refused ones left
    // nothing behind, which the empty subcategory list confirms for that table.
    EXPECT_EQ(Items("/sale/nomenclatoare/categorii").size(), 1u);
    EXPECT_EQ(Items("/sale/nomenclatoare/subcategorii").size(), 0u);
}

TEST_F(CatalogueRoutesTest, CategoryCodeIsMadeByTheStoreAndKeptByUpdates) {
    // A code is sent on purpose, to show that the store puts its own in place of it.
    const int32_t id =
        Save("/sale/nomenclatoare/categorii/save",
             R"({"name":"Bauturi","code":"MINE","ord":2,"img":"i.png","color":"#fff"})");
    ASSERT_GT(id, 0);
    TJson item = Items("/sale/nomenclatoare/categorii")[0];
    // The keys are compared as a sequence, so the order of the fields is part of what clients can
    // rely on. Adding a field to the route means extending this list.
    EXPECT_EQ(Keys(item), (std::vector<std::string>{"id", "code", "name", "uuid", "ord", "img",
                                                    "color", "active"}));
    const std::string code = item["code"];
    EXPECT_EQ(code.size(), 12u);
    // No position is found outside the set, so all 12 characters are capitals or digits. The
    // length check alone already rules out the four letters of MINE.
    EXPECT_EQ(code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string::npos);
    EXPECT_EQ(item["active"], true);
    EXPECT_EQ(item["ord"], 2);

    // The update again sends a code and leaves ord out. The code must stay as first made, while
    // ord falls from 2 back to 0: a save replaces the row's fields and is not a partial change.
    Save("/sale/nomenclatoare/categorii/save",
         R"({"id":)" + std::to_string(id) +
             R"(,"name":"Racoritoare","code":"OTHER","active":false})");
    item = Items("/sale/nomenclatoare/categorii")[0];
    EXPECT_EQ(item["code"], code);
    EXPECT_EQ(item["name"], "Racoritoare");
    EXPECT_EQ(item["active"], false);  // inactive rows stay listed
    EXPECT_EQ(item["ord"], 0);         // every field is written, absent ones by default

    // An id that does not exist: a success naming it, nothing stored.
    auto r = Call("/sale/nomenclatoare/categorii/save", FAdmin, R"({"id":999999,"name":"X"})");
    EXPECT_EQ(r.Body, R"({"id":999999,"success":true})");
    // Still one row, so an update aimed at an unknown id does not turn into an insert.
    EXPECT_EQ(Items("/sale/nomenclatoare/categorii").size(), 1u);
}

TEST_F(CatalogueRoutesTest, ListsOrderByOrdThenNameIgnoringCaseAndFilterByCategory) {
    const int32_t a = Save("/sale/nomenclatoare/categorii/save", R"({"name":"beta","ord":1})");
    const int32_t b = Save("/sale/nomenclatoare/categorii/save", R"({"name":"Alfa","ord":1})");
    Save("/sale/nomenclatoare/categorii/save", R"({"name":"zero","ord":0})");
    // The order number decides before the name: zero has ord 0 and leads although its name sorts
    // last, and the two rows with ord 1 follow by name. Alfa was saved after beta, so this is not
    // the order of insertion.
    TJson cats = Items("/sale/nomenclatoare/categorii");
    ASSERT_EQ(cats.size(), 3u);
    EXPECT_EQ(cats[0]["name"], "zero");
    EXPECT_EQ(cats[1]["name"], "Alfa");
    EXPECT_EQ(cats[2]["name"], "beta");

    Save("/sale/nomenclatoare/subcategorii/save",
         R"({"name":"s1","categoryId":)" + std::to_string(a) + "}");
    Save("/sale/nomenclatoare/subcategorii/save",
         R"({"name":"s2","categoryId":)" + std::to_string(b) + "}");
    struct Case {
        std::map<std::string, std::string> params;
        size_t count;
    };
    // With one subcategory in each of two categories, 2 means no filter and 1 a working one. The
    // value -1 stands for all categories, whereas 0 is a real filter that matches no row.
    const Case cases[] = {
        {{}, 2},
        {{{"category_id", "-1"}}, 2},
        {{{"category_id", std::to_string(a)}}, 1},
        {{{"category_id", "0"}}, 0},
        {{{"categoryId", std::to_string(a)}}, 2},  // not this route's parameter
    };
    for (const auto& c : cases)
        EXPECT_EQ(Items("/sale/nomenclatoare/subcategorii", c.params).size(), c.count);
    // The filter for the second category leaves only s2, so the first element can be taken without
    // depending on the sort order.
    TJson sub = Items("/sale/nomenclatoare/subcategorii", {{"category_id", std::to_string(b)}})[0];
    EXPECT_EQ(Keys(sub), (std::vector<std::string>{"id", "categoryId", "code", "name", "uuid",
                                                   "ord", "img", "color", "active"}));
    EXPECT_EQ(sub["categoryId"], b);
    EXPECT_EQ(sub["name"], "s2");
}

// Delete keeps the row and clears its active flag, so the item can still be read from the list
// afterwards.
TEST_F(CatalogueRoutesTest, DeleteOnlyDeactivatesAndAnswersSuccessForUnknownIds) {
    const int32_t cat = Save("/sale/nomenclatoare/categorii/save", R"({"name":"C"})");
    Save("/sale/nomenclatoare/subcategorii/save",
         R"({"name":"S","categoryId":)" + std::to_string(cat) + "}");
    auto r = Call("/sale/nomenclatoare/categorii/delete", FAdmin,
                  R"({"id":)" + std::to_string(cat) + "}");
    EXPECT_EQ(r.Body, R"({"success":true})");
    EXPECT_EQ(Items("/sale/nomenclatoare/categorii")[0]["active"], false);
    // Deactivating a category does not reach its subcategories: the child keeps its own flag.
    EXPECT_EQ(Items("/sale/nomenclatoare/subcategorii")[0]["active"], true);
    // An unknown positive id is answered as a success on all three routes, so repeating a delete
    // does no harm. A negative id is refused before that, with the message for an invalid id.
    for (const char* kind : {"categorii", "subcategorii", "sectii"}) {
        auto d =
            Call(std::string("/sale/nomenclatoare/") + kind + "/delete", FRoot, R"({"id":424242})");
        EXPECT_EQ(d.Body, R"({"success":true})") << kind;
        auto bad =
            Call(std::string("/sale/nomenclatoare/") + kind + "/delete", FRoot, R"({"id":-3})");
        EXPECT_EQ(Json(bad)["errorMessage"], "\"id\" invalid.") << kind;
    }
}

TEST_F(CatalogueRoutesTest, SectionsAreMirroredIntoTheOrderDisplayStoreOnlyWhileItIsOn) {
    // The store has to be opened before its switch can be set. The first section is then saved
    // with the switch off and must reach the sales database only.
    FOrderDisplays.Open();
    FOrderDisplays.SetEnabled(false);
    Save("/sale/nomenclatoare/sectii/save", R"({"name":"Bar"})");
    EXPECT_TRUE(FOrderDisplays.GetAllSections(true).empty());

    // Turning the switch on does not copy over sections saved earlier. Bar stays out of the
    // display store, which is why the last list in this test has a single row.
    FOrderDisplays.SetEnabled(true);
    const int32_t id =
        Save("/sale/nomenclatoare/sectii/save",
             R"({"name":"Bucatarie","dfiscal":"2","idOssKds":7,"idOssKdsCode":"K1"})");
    TJson sections = Items("/sale/nomenclatoare/sectii");
    ASSERT_EQ(sections.size(), 2u);
    // Picks the section by name, so the test does not depend on how the two rows are sorted.
    TJson s = sections[0]["name"] == "Bucatarie" ? sections[0] : sections[1];
    EXPECT_EQ(Keys(s),
              (std::vector<std::string>{"id", "code", "name", "uuid", "img", "dfiscal", "idOssKds",
                                        "idOssKdsCode", "ord", "color", "active"}));
    EXPECT_EQ(s["dfiscal"], "2");
    EXPECT_EQ(s["idOssKds"], 7);
    EXPECT_EQ(s["idOssKdsCode"], "K1");
    // The code made by the sales store is the key of the mirrored row, so the two stores can be
    // matched without sharing ids.
    const std::string code = s["code"];
    TOssKdsSection kds = FOrderDisplays.TryGetSectionByCode(code);
    ASSERT_TRUE(kds.Found);
    EXPECT_EQ(kds.Name, "Bucatarie");
    EXPECT_TRUE(kds.Active);
    // The save said nothing about display or printing, so these three are the values a newly
    // mirrored section starts with: shown on a display, not printed, and a preset port.
    EXPECT_TRUE(kds.DisplayEnabled);
    EXPECT_FALSE(kds.PrintEnabled);
    EXPECT_EQ(kds.PrinterPort, 9100);

    // An update travels to the mirror under the same code, both the new name and the cleared
    // active flag.
    Save("/sale/nomenclatoare/sectii/save",
         R"({"id":)" + std::to_string(id) + R"(,"name":"Grill","active":false})");
    kds = FOrderDisplays.TryGetSectionByCode(code);
    EXPECT_EQ(kds.Name, "Grill");
    EXPECT_FALSE(kds.Active);

    // The mirrored row is made active again behind the route's back. Otherwise it would already be
    // inactive from the save above, and the check could not tell whether the delete had touched
    // it.
    FOrderDisplays.UpdateSection(code, "Grill", true, true, false, "", 9100);
    Call("/sale/nomenclatoare/sectii/delete", FAdmin, R"({"id":)" + std::to_string(id) + "}");
    // Deleting through the route changes the sales database alone. Only saves are mirrored.
    EXPECT_TRUE(FOrderDisplays.TryGetSectionByCode(code).Active);

    // This route reads the display store, not the sales sections, and reduces each row to code,
    // name and active flag.
    TJson listed = Items("/sale/nomenclatoare/osskds-sections");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], (TJson{{"code", code}, {"name", "Grill"}, {"active", true}}));
}

// The counts in the refusals read as Romanian writes them: "de" before the
// noun from 20 on, but not after a number ending in 01 to 19.
TEST(CatalogueRouteChecks, CountTextWritesTheNounAsRomanianDoes) {
    // The last two digits decide. 119 leaves 19 and takes no "de", while 120 leaves 20 and 100
    // leaves 0, and both take it. Plain 0 is the exception, without "de". The singular is for
    // exactly 1: 101 and 20001 end in 1 and still use the plural.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0 produse"},         {1, "1 produs"},
        {2, "2 produse"},         {19, "19 produse"},
        {20, "20 de produse"},    {100, "100 de produse"},
        {101, "101 produse"},     {119, "119 produse"},
        {120, "120 de produse"},  {20000, "20000 de imagini"},
        {20001, "20001 imagini"},
    };
    for (const auto& [n, text] : cases) {
        // The large numbers are counted in images and the others in products, so the table covers
        // two nouns without a column for them.
        const bool images = n >= 20000;
        EXPECT_EQ(CountText(n, images ? "imagine" : "produs", images ? "imagini" : "produse"), text)
            << n;
    }
}

}  // namespace
