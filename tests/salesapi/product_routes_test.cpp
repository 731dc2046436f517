// The product routes in process, on a migrated sales database: list,
// sale catalogue, bulk VAT change, save, dependency check and delete.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/JsonReply.h"
#include "host/ServiceLog.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "salesapi/MasterListRoutes.h"
#include "salesapi/ProductRoutes.h"
#include "stores/sales/SalesStore.h"
#include "support/SaleRouteFixture.h"

using namespace kv;

namespace {

// Each test drives the product routes through Call and reads the result from the reply, from the
// store, or straight from the tables. SetUp registers the routes and logs in ana, whose token
// FAdmin carries the product right; FCashier and FRoot come from the base fixture and stand for a
// plain user and the super user. Product writes rows through the store, so list tests do not
// depend on the save route, while SaveOk goes through it. List, Catalog and ByID then pick one
// item out of a reply.
class ProductRoutesTest : public kvtest::TSaleRouteFixture {
protected:
    void SetUp() override {
        // The base part has to run first: the steps below register on its FRoutes and FSessions
        // and write users into its database.
        TSaleRouteFixture::SetUp();
        CreateCodeTables();
        RegisterProductRoutes(FRoutes, FSessions);
        // The unit rename test posts to a master list route, so the product routes alone are not
        // enough here.
        RegisterMasterListRoutes(FRoutes, FSessions);
        const int32_t ana = TSalesStore::CreateSaleUser("ana", "p1", "User");
        // The right is granted before the login, so the session behind FAdmin belongs to a user
        // who already holds it.
        TSalesStore::SetSaleUserRights(ana, {{"general", "admin_produse"}});
        FAdmin = Login("ana", "p1");
    }

    // A product through the store; the list and catalogue tests do not go
    // through the save.
    static int32_t Product(const std::string& name, double price = 10,
                           const std::string& vat = "A") {
        TSalesProductInput in;
        // The counter goes up before use, giving C1, C2 and so on. It is static and is not reset
        // between tests, so a test should not count on a particular code.
        in.Code = "C" + std::to_string(++FCodes);
        in.Name = name;
        in.Price = price;
        in.VatClass = vat;
        return TSalesStore::CreateProduct(in);
    }

    THttpResponse Save(const std::string& body) {
        return Call("/sale/products/save", FAdmin, body);
    }
    // Returns the id from the reply, or 0 when the save was refused. The check is an EXPECT
    // because an ASSERT cannot be used in a function that returns a value, so a failed save is
    // reported and the test goes on with id 0.
    int32_t SaveOk(const std::string& body) {
        auto r = Save(body);
        EXPECT_EQ(r.Status, 200) << body << " -> " << r.Body;
        return r.Status == 200 ? Json(r).value("id", 0) : 0;
    }
    // Hands back the whole reply rather than the items, because callers also check "total" and the
    // key order of the envelope.
    TJson List(const std::map<std::string, std::string>& params) {
        auto r = Call("/sale/products", FCashier, "", "GET", params);
        EXPECT_EQ(r.Status, 200) << r.Body;
        return Json(r);
    }
    TJson Catalog(const std::map<std::string, std::string>& params) {
        auto r = Call("/sale/products/salescatalog", FCashier, "", "GET", params);
        EXPECT_EQ(r.Status, 200) << r.Body;
        return Json(r);
    }
    // Searches the array from the front and gives back a null value when the id is not there. The
    // catalogue test uses that null to prove that an inactive product is missing.
    static TJson ByID(const TJson& items, int32_t id) {
        for (const auto& i : items)
            if (i["id"] == id) return i;
        return TJson();
    }

    std::string FAdmin;
    static inline int FCodes = 0;
};

// The order of the checks is shown by sending requests with more than one fault and seeing which
// one is answered: session first (401), then right (403), then method (405), then body (400).
// Moving a check in a route changes which status wins here.
TEST_F(ProductRoutesTest, AccessMethodAndBodyChecksComeInOrder) {
    for (const char* path :
         {"/sale/products", "/sale/products/salescatalog", "/sale/products/deletecheck"}) {
        auto r = Call(path, "", "", "GET");
        EXPECT_EQ(r.Status, 401) << path;
        EXPECT_EQ(Json(r)["errorMessage"], "Neautentificat.");
    }
    for (const char* path : {"/sale/products/save", "/sale/products/delete"}) {
        ExpectProductRightAskedFirst(path);
        // Both the user with the product right and the super user pass the right check, so what is
        // left to refuse is the method. The GET carries a readable body "{}", which leaves the
        // method as its only fault; the second call uses the default method and an empty body.
        for (const std::string& token : {FAdmin, FRoot}) {
            EXPECT_EQ(Call(path, token, "{}", "GET").Status, 405) << path;
            auto bad = Call(path, token, "");
            EXPECT_EQ(bad.Status, 400) << path;
            EXPECT_EQ(Json(bad)["errorMessage"], "JSON invalid in corpul cererii.");
        }
    }
    const char* bulk = "/sale/products/bulkvat";
    EXPECT_EQ(Call(bulk, "", "{}").Status, 401);
    // The product right that opens save and delete is not enough for the bulk change. The request
    // is also a GET, so 403 instead of 405 shows that the right is asked before the method.
    for (const std::string& token : {FCashier, FAdmin}) {
        auto r = Call(bulk, token, "{}", "GET");
        EXPECT_EQ(r.Status, 403);
        EXPECT_EQ(Json(r)["errorMessage"],
                  "Doar utilizatorii super_user pot modifica in masa cota de TVA la produse.");
    }
    EXPECT_EQ(Call(bulk, FRoot, "{}", "GET").Status, 405);
    // An empty array is well-formed JSON, yet it gets 400: the route wants an object as its body.
    EXPECT_EQ(Call(bulk, FRoot, "[]").Status, 400);
}

// Three products cover the filters: one in a category, one without a category, and one switched
// off. The second half adds enough rows to reach the page limits.
TEST_F(ProductRoutesTest, ListFiltersLimitsAndItemShape) {
    const int32_t cat = TSalesStore::CreateCategory("CAT", "Bauturi", 0, "", "");
    TSalesProductInput in;
    in.Code = "INCAT";
    in.Name = "Apa";
    in.CategoryID = cat;
    const int32_t inCat = TSalesStore::CreateProduct(in);
    const int32_t loose = Product("Paine");
    const int32_t off = Product("Vechi");
    // The row stays in the table and only turns inactive, which is why the case with
    // includeInactive=1 can still find it.
    TSalesStore::DeleteProductLogic(off);
    const int32_t pref1 = TSalesStore::CreateProductPreference("Fara gheata", 0);
    const int32_t pref2 = TSalesStore::CreateProductPreference("Cu lamaie", 0);
    // The links are passed with the later preference first, so the ascending order checked further
    // down cannot come from the order of this call.
    TSalesStore::SetProductPreferenceLinks(inCat, {pref2, pref1});

    struct Case {
        const char* what;
        std::map<std::string, std::string> params;
        // A set, so these cases check which products come back and not in what order.
        std::set<int32_t> ids;
    };
    // An absent categoryId means no filter, but "0" is a filter of its own: it drops the product
    // in the category and leaves only the loose one. The search "pai" finds "Paine", so it matches
    // part of a name and ignores case, while vatClass "a" finds nothing although the loose product
    // has class "A".
    const Case cases[] = {
        {"no filter", {}, {inCat, loose}},
        {"category", {{"categoryId", std::to_string(cat)}}, {inCat}},
        {"category 0: without a category", {{"categoryId", "0"}}, {loose}},
        {"category 0 with inactive", {{"categoryId", "0"}, {"includeInactive", "1"}}, {loose, off}},
        {"includeInactive true is no 1", {{"includeInactive", "true"}}, {inCat, loose}},
        {"search on the name", {{"search", "pai"}}, {loose}},
        {"vat class exact", {{"vatClass", "a"}}, {}},
    };
    for (const auto& c : cases) {
        const TJson reply = List(c.params);
        std::set<int32_t> ids;
        for (const auto& i : reply["items"]) ids.insert(i["id"].get<int32_t>());
        EXPECT_EQ(ids, c.ids) << c.what;
        EXPECT_EQ(reply["total"], c.ids.size()) << c.what;
    }

    const TJson item = ByID(List({})["items"], inCat);
    // The keys are compared as a vector, so a missing, added or moved key fails the test. Whoever
    // adds a field to the list item must add it here at the same place.
    EXPECT_EQ(Keys(item), (std::vector<std::string>{"id",
                                                    "code",
                                                    "name",
                                                    "name2",
                                                    "shortName",
                                                    "unitMeasure",
                                                    "productTypeId",
                                                    "categoryId",
                                                    "subcategoryId",
                                                    "sectionId",
                                                    "section2Id",
                                                    "price",
                                                    "vatClass",
                                                    "internalCode",
                                                    "skuCode",
                                                    "pluCode",
                                                    "scaleEnabled",
                                                    "labelPrintEnabled",
                                                    "cpvId",
                                                    "ncId",
                                                    "sgrProductId",
                                                    "gestiuneEnabled",
                                                    "gestiuneProductId",
                                                    "displayOrder",
                                                    "isFavorite",
                                                    "isSpecial",
                                                    "img",
                                                    "color",
                                                    "uuid",
                                                    "active",
                                                    "preferenceIds"}));
    // Sorted by min and max because the test does not assume which of the two preferences got the
    // lower id.
    EXPECT_EQ(item["preferenceIds"],
              TJson::array({std::min(pref1, pref2), std::max(pref1, pref2)}));
    EXPECT_EQ(Keys(List({})), (std::vector<std::string>{"success", "items", "total"}));

    // Page sizes: 0 and below give 50, above 500 gives 500.
    Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<520) "
        "INSERT INTO products (code, name, uuid) SELECT printf('G%04d', i), printf('Gen %04d', "
        "i), printf('U%014d', i) FROM n");
    // The total is 522 for each limit: 520 generated rows plus the two active products from above,
    // without the inactive one. It counts what matches the filter, not what is on the page. More
    // than 500 rows are needed, or the upper limit could not be told from the end of the data.
    const struct {
        const char* limit;
        size_t items;
    } limits[] = {{"0", 50}, {"-5", 50}, {"1000", 500}, {"7", 7}};
    for (const auto& l : limits) {
        const TJson reply = List({{"limit", l.limit}});
        EXPECT_EQ(reply["items"].size(), l.items) << l.limit;
        EXPECT_EQ(reply["total"], 522) << l.limit;
    }
    // Skipping 518 of 522 rows leaves 4, fewer than the limit of 10, so a last page may be short.
    EXPECT_EQ(List({{"limit", "10"}, {"offset", "518"}})["items"].size(), 4u);
}

// Each row is one save with its expected status and message. The accepted rows really add
// products, so the state to compare with is read again before every save and not once for the
// table.
TEST_F(ProductRoutesTest, SaveRulesTable) {
    const int32_t cat = TSalesStore::CreateCategory("K1", "Cu subcategorii", 0, "", "");
    const int32_t sub = TSalesStore::CreateSubcategory(cat, "S1", "Sub", 0, "", "");
    // The only subcategory of this category is switched off below. A category counts as having
    // subcategories only through active ones, so a product may be put directly in this one, while
    // the first category demands a subcategory.
    const int32_t emptyCat = TSalesStore::CreateCategory("K2", "Fara active", 0, "", "");
    const int32_t offSub = TSalesStore::CreateSubcategory(emptyCat, "S2", "Inactiva", 0, "", "");
    TSalesStore::DeleteSubcategory(offSub);
    // A stored product is needed for the cases in which a product points to itself, and as the row
    // that refused updates must leave alone.
    const int32_t existing = SaveOk(R"({"name":"Existent"})");
    // One string at the limit and one just past it; the same pair serves for "name" and "name2".
    const std::string n75(75, 'x'), n76(76, 'x');
    const std::string self = std::to_string(existing);

    struct Case {
        std::string body;
        int status;
        const char* error;  // empty on success
    };
    // The name with diacritics is 75 characters of two bytes each, 150 bytes in all, and still
    // passes. A name of blanks and a tab counts as missing. In the lists of preferences one wrong
    // element is enough: [1,"2"] refuses the whole body, although its first element is a good
    // number.
    const Case cases[] = {
        {R"({"name":" \t"})", 400, "\"name\" este obligatoriu."},
        {R"({})", 400, "\"name\" este obligatoriu."},
        {R"({"name":")" + n75 + R"("})", 200, ""},
        {R"({"name":")" + n76 + R"("})", 400, "\"name\" poate avea maxim 75 de caractere."},
        // Characters, not bytes: 75 letters with diacritics are accepted.
        {R"({"name":")" +
             [] {
                 std::string s;
                 for (int i = 0; i < 75; ++i) s += "\xC8\x99";
                 return s;
             }() +
             R"("})",
         200, ""},
        {R"({"name":"a","name2":")" + n76 + R"("})", 400,
         "\"name2\" poate avea maxim 75 de caractere."},
        {R"({"name":"a","shortName":"1234567"})", 400,
         "\"shortName\" (denumire scurta) poate avea maxim 6 caractere."},
        {R"({"name":"a","shortName":"123456"})", 200, ""},
        {R"({"name":"a","vatClass":"F"})", 200, ""},
        {R"({"name":"a","vatClass":"b"})", 400,
         "\"vatClass\" trebuie sa fie una din: A, B, C, D, E, AlteTaxe, Exempt."},
        {R"({"name":"a","categoryId":)" + std::to_string(cat) + "}", 400,
         "Categoria selectata are subcategorii - trebuie sa selectezi o subcategorie."},
        {R"({"name":"a","categoryId":)" + std::to_string(cat) + R"(,"subcategoryId":)" +
             std::to_string(sub) + "}",
         200, ""},
        {R"({"name":"a","categoryId":)" + std::to_string(emptyCat) + "}", 200, ""},
        {R"({"name":"a","gestiuneEnabled":true})", 400,
         "Asocierea de gestiune este activata, dar nu a fost selectat niciun produs."},
        {R"({"id":)" + self + R"(,"name":"a","gestiuneEnabled":true,"gestiuneProductId":)" + self +
             "}",
         400, "Un produs nu se poate asocia la el insusi pentru gestiune."},
        {R"({"id":)" + self + R"(,"name":"a","sgrProductId":)" + self + "}", 400,
         "Un produs nu se poate asocia la el insusi ca produs SGR."},
        {R"({"id":999999,"name":"a"})", 404, "Produsul nu a fost gasit."},
        {R"({"name":"a","preferenceIds":[1,"2"]})", 400, "JSON invalid in corpul cererii."},
        {R"({"name":"a","preferenceIds":[null]})", 400, "JSON invalid in corpul cererii."},
        {R"({"id":)" + self + R"(,"name":"a","preferenceIds":[{"id":1}]})", 400,
         "JSON invalid in corpul cererii."},
    };
    for (const auto& c : cases) {
        // Two traces are taken because a save can go wrong in two ways: the row count shows an
        // insert, the time and name of the existing product show an update. The refused updates
        // carry the name "a", so a write would be seen even if the time text stayed the same.
        const int64_t before = Int("SELECT COUNT(*) FROM products");
        const std::string updatedBefore =
            Text("SELECT updated_at || name FROM products WHERE id=" + self);
        auto r = Save(c.body);
        EXPECT_EQ(r.Status, c.status) << c.body << " -> " << r.Body;
        // An accepted save has no error fields, so only the shape of its reply is checked and the
        // loop moves on before the comparisons meant for refusals.
        if (c.status == 200) {
            EXPECT_EQ(Keys(Json(r)), (std::vector<std::string>{"id", "success"})) << c.body;
            continue;
        }
        EXPECT_EQ(Json(r)["errorMessage"], c.error) << c.body;
        // The error body repeats the HTTP status in "errorCode", so a client that sees only the
        // body can still tell 400 from 404.
        EXPECT_EQ(Json(r)["errorCode"], c.status) << c.body;
        // A refused save writes nothing.
        EXPECT_EQ(Int("SELECT COUNT(*) FROM products"), before) << c.body;
        EXPECT_EQ(Text("SELECT updated_at || name FROM products WHERE id=" + self), updatedBefore)
            << c.body;
    }
}

// The reply of a save holds just the id, so each step reads the product back from the store. The
// steps build on one another: the same product is created, then updated several times, and each
// check relies on what the step before left.
TEST_F(ProductRoutesTest, SaveStoresWhatTheRulesMake) {
    // The type is looked up by name, so the test does not depend on the id it got when the tables
    // were filled.
    const int32_t sgrType =
        static_cast<int32_t>(Int("SELECT id FROM product_types WHERE name='SGR'"));
    const int32_t kg = TSalesStore::CreateUnitOfMeasure("kg", "KGM");
    const int32_t pref = TSalesStore::CreateProductPreference("Picant", 0);

    // New: code made by the server, "B" for an empty class, created active,
    // an SGR type forces the special flag, the unit text from the unit.
    const int32_t id =
        SaveOk(R"({"name":" Ambalaj ","code":"MINE","active":false,"isSpecial":false,)"
               R"("productTypeId":)" +
               std::to_string(sgrType) + R"(,"unitId":)" + std::to_string(kg) +
               R"(,"preferenceIds":[)" + std::to_string(pref) + "]}");
    TSalesProduct p = TSalesStore::TryGetProductByID(id);
    // The outer blanks stay in the stored name. Blanks matter only for the check that a name is
    // present, which refuses a name made of nothing else.
    EXPECT_EQ(p.Name, " Ambalaj ");
    EXPECT_EQ(p.Code.size(), 12u);
    // The request sent "MINE", active false and isSpecial false, and none of the three survives:
    // the code is a made one of 12 characters, a new product starts active, and the SGR type turns
    // the special flag on.
    EXPECT_NE(p.Code, "MINE");
    EXPECT_EQ(p.VatClass, "B");
    EXPECT_TRUE(p.Active);
    EXPECT_TRUE(p.IsSpecial);
    EXPECT_EQ(p.UnitMeasure, "kg");
    EXPECT_EQ(p.UnitID, kg);
    EXPECT_EQ(TSalesStore::GetProductPreferenceIDs(id), (std::vector<int32_t>{pref}));

    // Update without "unitId" or "preferenceIds": the unit text stays, the
    // unit id goes, the links go; the code never changes; "active" is written.
    const std::string code = p.Code;
    // The body leaves out the type and the flag too, so the product stops being special. An update
    // is therefore no patch: a client that wants to keep the unit id, the links or the flag has to
    // send them again.
    SaveOk(R"({"id":)" + std::to_string(id) + R"(,"name":"Ambalaj","active":false})");
    p = TSalesStore::TryGetProductByID(id);
    EXPECT_EQ(p.Code, code);
    EXPECT_EQ(p.UnitMeasure, "kg");
    EXPECT_EQ(p.UnitID, 0);
    EXPECT_FALSE(p.Active);
    EXPECT_FALSE(p.IsSpecial);
    EXPECT_TRUE(TSalesStore::GetProductPreferenceIDs(id).empty());

    // An unknown unit: id 0, the stored text kept (empty for a new product).
    SaveOk(R"({"id":)" + std::to_string(id) + R"(,"name":"Ambalaj","unitId":4242})");
    EXPECT_EQ(TSalesStore::TryGetProductByID(id).UnitMeasure, "kg");
    // The same unknown unit on a new product, where there is no earlier text to keep. Compare with
    // the update above, which still shows "kg".
    const int32_t fresh = SaveOk(R"({"name":"Nou","unitId":4242})");
    EXPECT_EQ(TSalesStore::TryGetProductByID(fresh).UnitMeasure, "");

    // A preference list that is no array means none.
    SaveOk(R"({"id":)" + std::to_string(id) + R"(,"name":"Ambalaj","preferenceIds":[)" +
           std::to_string(pref) + "]}");
    // The save just before puts one link in place; without it an empty list here would prove
    // nothing. The text "1" is not read as a one-element list and also not refused, unlike a wrong
    // element inside a real array.
    SaveOk(R"({"id":)" + std::to_string(id) + R"(,"name":"Ambalaj","preferenceIds":"1"})");
    EXPECT_TRUE(TSalesStore::GetProductPreferenceIDs(id).empty());

    // A bad element leaves both the row and its links as they were.
    SaveOk(R"({"id":)" + std::to_string(id) + R"(,"name":"Ambalaj","preferenceIds":[)" +
           std::to_string(pref) + "]}");
    // The new name in this body is the probe: if the row were written before the list was checked,
    // "Alt nume" would be in the store after the 400.
    EXPECT_EQ(
        Save(R"({"id":)" + std::to_string(id) + R"(,"name":"Alt nume","preferenceIds":[true]})")
            .Status,
        400);
    EXPECT_EQ(TSalesStore::TryGetProductByID(id).Name, "Ambalaj");
    EXPECT_EQ(TSalesStore::GetProductPreferenceIDs(id), (std::vector<int32_t>{pref}));
}

// A renamed unit reaches the unit text of its products.
TEST_F(ProductRoutesTest, UnitRenameReachesItsProducts) {
    // The product is saved with a unit id, and the route under test renames that unit afterwards.
    // Products carry the unit name as text of their own, so the rename has to be carried over to
    // them.
    const int32_t buc = TSalesStore::CreateUnitOfMeasure("buc", "H87");
    const int32_t id = SaveOk(R"({"name":"Pahar","unitId":)" + std::to_string(buc) + "}");
    auto r =
        Call("/sale/nomenclatoare/unitatimasura/save", FCashier,
             R"({"id":)" + std::to_string(buc) + R"(,"name":" bucati ","efacturaCode":"H87"})");
    ASSERT_EQ(r.Status, 200) << r.Body;
    // Read through the list route, which shows what a client gets. The blanks around the new name
    // are kept, as they are for product names.
    EXPECT_EQ(ByID(List({})["items"], id)["unitMeasure"], " bucati ");
}

// Checks how the sale catalogue picks a price for one module and, in delivery, for one processor,
// and how tiers, barcodes, other names and preferences are attached to the right product.
TEST_F(ProductRoutesTest, CatalogueModulePricesAndSatellites) {
    // Module names are compared exactly: leaving the parameter out and writing "Market" with a
    // capital get the same refusal.
    for (const std::map<std::string, std::string>& params :
         std::vector<std::map<std::string, std::string>>{{}, {{"module", "Market"}}}) {
        auto r = Call("/sale/products/salescatalog", FCashier, "", "GET", params);
        EXPECT_EQ(r.Status, 400);
        EXPECT_EQ(Json(r)["errorMessage"],
                  "\"module\" trebuie sa fie unul din: market, restaurant, delivery, facturare, "
                  "hotel.");
    }
    const int32_t proc3 = TSalesStore::CreateDeliveryProcessor("P3", "#000000", 0, "");
    const int32_t plain = Product("Fara pret de modul", 10);
    const int32_t disabled = Product("Pret dezactivat", 10);
    const int32_t general = Product("Pret general", 10);
    const int32_t gone = Product("Inactiv", 10);
    TSalesStore::DeleteProductLogic(gone);
    // This entry holds a price of 7 and a discount but is switched off. The catalogue must show
    // the base price 10 and no discount, so neither number may appear in the result.
    TSalesStore::SaveProductModulePrice(disabled, "delivery", false, 7, "percent", 5, 0, true);
    TSalesStore::SaveProductModulePrice(general, "delivery", true, 8, "value", 1, 0, false);
    TSalesStore::SaveProductModulePrice(general, "delivery", true, 6, "percent", 10, proc3, true);
    // The entry for another module has a price that stands out, 99, so a lookup that mixes up
    // modules would be noticed in the delivery cases.
    TSalesStore::SaveProductModulePrice(general, "market", true, 99, "", 0, 0, true);
    // The larger quantity is added first and a market tier is added last. The delivery catalogue
    // must return 2 before 10 and leave the market tier with quantity 3 out.
    TSalesStore::CreateProductPriceTier(general, "delivery", 10, 5, 0);
    TSalesStore::CreateProductPriceTier(general, "delivery", 2, 7, 0);
    TSalesStore::CreateProductPriceTier(general, "market", 3, 1, 0);
    TSalesStore::AddProductBarcode(general, "222");
    TSalesStore::AddProductBarcode(general, "111");
    TSalesStore::AddProductBarcode(plain, "333");
    TSalesStore::AddProductAltName(general, "Alt");
    TSalesStore::SetProductPreferenceLinks(general, {9, 4});

    const TJson all = Catalog({{"module", "delivery"}});
    EXPECT_EQ(Keys(all), (std::vector<std::string>{"success", "categories", "subcategories",
                                                   "sections", "products"}));
    // Three of the four products: the inactive one is left out, but the one with a disabled price
    // stays, because a module price switched off does not hide the product.
    EXPECT_EQ(all["products"].size(), 3u);
    EXPECT_TRUE(ByID(all["products"], gone).is_null());
    struct Case {
        const char* what;
        std::string processor;
        int32_t id;
        double price;
        bool enabled;
        const char* discountType;
        double discountValue;
    };
    // For the general product, processor 0 finds the general entry, price 8. Its own entry for
    // proc3 replaces it with price 6 and 10 percent. With proc3 + 1 there is no such entry, so the
    // lookup falls back to 8 and not to the base price 10.
    const Case cases[] = {
        {"no module price", "0", plain, 10, false, "", 0},
        {"a disabled one is ignored", "0", disabled, 10, false, "", 0},
        {"the general entry", "0", general, 8, true, "value", 1},
        {"an unknown processor keeps the general entry", std::to_string(proc3 + 1), general, 8,
         true, "value", 1},
        {"the processor's entry wins", std::to_string(proc3), general, 6, true, "percent", 10},
    };
    for (const auto& c : cases) {
        const TJson p =
            ByID(Catalog({{"module", "delivery"}, {"processorId", c.processor}})["products"], c.id);
        // The base price stays 10 whatever entry is used, so a client can show both the usual
        // price and the module price.
        EXPECT_EQ(p["basePrice"], 10) << c.what;
        EXPECT_EQ(p["price"], c.price) << c.what;
        EXPECT_EQ(p["moduleEnabled"], c.enabled) << c.what;
        EXPECT_EQ(p["discountType"], c.discountType) << c.what;
        EXPECT_EQ(p["discountValue"], c.discountValue) << c.what;
    }
    const TJson g = ByID(all["products"], general);
    EXPECT_EQ(g["priceTiers"], TJson::parse(R"([{"minQuantity":2.0,"price":7.0},)"
                                            R"({"minQuantity":10.0,"price":5.0}])"));
    // Barcodes keep the order in which they were added, 222 before 111, while the preference ids 9
    // and 4 come back sorted.
    EXPECT_EQ(g["barcodes"], TJson::array({"222", "111"}));
    EXPECT_EQ(g["altNames"], TJson::array({"Alt"}));
    EXPECT_EQ(g["preferenceIds"], TJson::array({4, 9}));
    // The product without tiers and other names gets empty arrays, so a client can loop over them
    // without testing for null. Its single barcode also shows that the lists of one product do not
    // spill into another.
    const TJson p = ByID(all["products"], plain);
    EXPECT_EQ(p["barcodes"], TJson::array({"333"}));
    EXPECT_EQ(p["priceTiers"], TJson::array());
    EXPECT_EQ(p["altNames"], TJson::array());
    // A separate list from the one for the product list: the catalogue has basePrice,
    // moduleEnabled, the discount and the attached lists, and has no "active" because inactive
    // products do not appear in it.
    EXPECT_EQ(Keys(p), (std::vector<std::string>{"id",
                                                 "code",
                                                 "name",
                                                 "name2",
                                                 "shortName",
                                                 "unitMeasure",
                                                 "unitId",
                                                 "categoryId",
                                                 "subcategoryId",
                                                 "sectionId",
                                                 "section2Id",
                                                 "basePrice",
                                                 "price",
                                                 "moduleEnabled",
                                                 "discountType",
                                                 "discountValue",
                                                 "vatClass",
                                                 "internalCode",
                                                 "skuCode",
                                                 "pluCode",
                                                 "scaleEnabled",
                                                 "isFavorite",
                                                 "isSpecial",
                                                 "displayOrder",
                                                 "img",
                                                 "color",
                                                 "productTypeId",
                                                 "sgrProductId",
                                                 "priceTiers",
                                                 "barcodes",
                                                 "altNames",
                                                 "preferenceIds"}));
}

TEST_F(ProductRoutesTest, CatalogueListsActivePlacementsOnly) {
    const int32_t cat = TSalesStore::CreateCategory("C1", "Bauturi", 2, "c.png", "#111");
    // Its order number 1 is below the 2 of the active category, so it would come first if inactive
    // categories were listed.
    const int32_t offCat = TSalesStore::CreateCategory("C2", "Vechi", 1, "", "");
    TSalesStore::DeleteCategory(offCat);
    TSalesStore::CreateSubcategory(cat, "S1", "Reci", 0, "s.png", "#222");
    const TJson c = Catalog({{"module", "market"}});
    // ASSERT and not EXPECT, because the next check reads element 0 and must not run on an empty
    // array.
    ASSERT_EQ(c["categories"].size(), 1u);
    EXPECT_EQ(c["categories"][0],
              TJson::parse(R"({"id":)" + std::to_string(cat) +
                           R"(,"name":"Bauturi","ord":2,"img":"c.png","color":"#111"})"));
    ASSERT_EQ(c["subcategories"].size(), 1u);
    EXPECT_EQ(Keys(c["subcategories"][0]),
              (std::vector<std::string>{"id", "categoryId", "name", "ord", "img", "color"}));
    EXPECT_EQ(c["subcategories"][0]["categoryId"], cat);
}

// Adds Bulk, which posts as the super user. The route refuses everyone else tried in the access
// test, so these tests can go straight to its rules on VAT rates, the backup and the change
// itself.
class ProductBulkVatTest : public ProductRoutesTest {
protected:
    THttpResponse Bulk(const std::string& body) {
        return Call("/sale/products/bulkvat", FRoot, body);
    }
};

// Each refusal must come with its exact text, because the text tells the user which rate to add,
// reactivate or switch off. The rates below are laid out so that each percent leads to a different
// refusal.
TEST_F(ProductBulkVatTest, RefusalsTable) {
    TSalesStore::CreateTvaRate("Redusa", 9, "B", "S", "", "", 0);
    TSalesStore::CreateTvaRate("Unsprezece 1", 11, "C", "S", "", "", 0);
    TSalesStore::CreateTvaRate("Unsprezece 2", 11, "D", "S", "", "", 0);
    const int32_t old21 = TSalesStore::CreateTvaRate("Veche", 21, "A", "S", "", "", 0);
    // The rate is created active and then updated with the flag false. That leaves 21 percent
    // known but without an active code, which is not enough for a new rate.
    TSalesStore::UpdateTvaRate(old21, "Veche", 21, "A", "S", "", "", false, 0);
    struct Case {
        const char* body;
        const char* error;
    };
    // The percents 9 and 9.0005 differ by 0.0005 and count as the same. For 5 there is no code at
    // all, for 21 only the inactive one, and for 11 the codes C and D are both active, so the
    // route cannot choose and names them. Percents in the texts have two decimals.
    const Case cases[] = {
        {R"({"newVatPercent":11})",
         "\"oldVatPercent\" (cota veche, in procente) este obligatorie."},
        {R"({"oldVatPercent":9})", "\"newVatPercent\" (cota noua, in procente) este obligatorie."},
        {R"({"oldVatPercent":9,"newVatPercent":9.0005})",
         "Cota veche si cota noua sunt identice - nu e nimic de modificat."},
        {R"({"oldVatPercent":5,"newVatPercent":9})",
         "Nu exista niciun cod TVA (nici macar inactiv) cu procentul vechi de 5.00% in "
         "nomenclator - nu am ce cauta la produse."},
        {R"({"oldVatPercent":9,"newVatPercent":21})",
         "Cota noua de 21.00% nu exista ca si cod ACTIV in nomenclatorul de cote TVA. Adauga sau "
         "reactiveaza mai intai o cota cu acest procent in Nomenclatoare -> Cote TVA, apoi reia "
         "operatia."},
        {R"({"oldVatPercent":9,"newVatPercent":11})",
         "Procentul nou de 11.00% este ambiguu - exista mai multe coduri ACTIVE cu acest procent "
         "(C, D). Dezactiveaza-le pe toate in afara de unul singur in Nomenclatoare -> Cote TVA, "
         "apoi reia operatia."},
    };
    // A product under the code of the 9 percent rate. Without it a refused request that changed
    // rows anyway would have nothing to change and would go unnoticed.
    Product("Cu B", 1, "B");
    for (const auto& c : cases) {
        auto r = Bulk(c.body);
        EXPECT_EQ(r.Status, 400) << c.body;
        EXPECT_EQ(Json(r)["errorMessage"], c.error) << c.body;
    }
    EXPECT_EQ(Int("SELECT COUNT(*) FROM products WHERE vat_class='B'"), 1);
    // No backup is made before every check has passed.
    EXPECT_FALSE(FileExists(TPaths::File("Backups")));
}

// The old side of the change is wide: it takes each code with the old percent, active or not, and
// inactive products too. The new side must be one active code. The test then follows the result
// through the reply, the backup file, the products and the log.
TEST_F(ProductBulkVatTest, ChangesEveryProductAfterTheBackup) {
    // Old 21 % under two codes, one of them inactive; new 19 % active once.
    TSalesStore::CreateTvaRate("Standard", 21, "A", "S", "", "", 0);
    const int32_t a2 = TSalesStore::CreateTvaRate("Standard vechi", 21, "A2", "S", "", "", 0);
    // The second code for 21 percent is switched off, but its products must still move, or they
    // would be left on the old rate.
    TSalesStore::UpdateTvaRate(a2, "Standard vechi", 21, "A2", "S", "", "", false, 0);
    TSalesStore::CreateTvaRate("Noua", 19, "N", "S", "", "", 0);
    const int32_t p1 = Product("Unu", 1, "A");
    const int32_t p2 = Product("Doi", 1, "A2");
    // An inactive product is changed as well, so it has the right rate if it is ever switched on
    // again. It is the second of the two counted below.
    TSalesStore::DeleteProductLogic(p2);
    const int32_t other = Product("Trei", 1, "B");

    auto r = Bulk(R"({"oldVatPercent":21,"newVatPercent":19})");
    ASSERT_EQ(r.Status, 200) << r.Body;
    const TJson j = Json(r);
    EXPECT_EQ(Keys(j), (std::vector<std::string>{"success", "updatedCount", "oldVatCodes",
                                                 "newVatCode", "backupFile"}));
    EXPECT_EQ(j["updatedCount"], 2);
    EXPECT_EQ(j["oldVatCodes"], "A, A2");
    EXPECT_EQ(j["newVatCode"], "N");
    const std::string file = j["backupFile"];
    // The reply gives the file name alone; the folder is added by the test further down and
    // appears in full only in the log.
    EXPECT_EQ(file.find('/'), std::string::npos);
    // With a start position of 0, rfind can match only at the beginning, so this asks whether the
    // name starts with the prefix.
    EXPECT_TRUE(file.rfind("prevat_bulkupdate_", 0) == 0) << file;
    // yyyymmdd_hhnnsszzz
    EXPECT_EQ(file.size(), std::string("prevat_bulkupdate_").size() + 18 + 8) << file;
    // The prefix is 18 characters long and the date 8, so index 26 is the underscore between date
    // and time. The whole name has 18 + 18 + 8 = 44 characters, the middle 18 being date,
    // underscore and nine digits of time.
    EXPECT_EQ(file[18 + 8], '_') << file;
    const std::string full = TPaths::File("Backups") + "/" + file;
    EXPECT_TRUE(FileExists(full));
    EXPECT_EQ(TSalesStore::TryGetProductByID(p1).VatClass, "N");
    EXPECT_EQ(TSalesStore::TryGetProductByID(p2).VatClass, "N");
    EXPECT_EQ(TSalesStore::TryGetProductByID(other).VatClass, "B");
    // The log line is the record of who changed what: both percents, the codes, the number of
    // products, the full path of the backup and the user.
    std::string log;
    ASSERT_TRUE(ReadFile(GetLogFilePath(), log));
    EXPECT_NE(log.find("[Nomenclatoare] Modificare in masa cota TVA: 21.00% (cod/coduri A, A2) -> "
                       "19.00% (cod N) (2 produse), backup: " +
                       full + ", user: super_user"),
              std::string::npos)
        << log;
}

// The backup comes before the change, so when it cannot be written the request ends with 500 and
// the products keep their rate.
TEST_F(ProductBulkVatTest, FailedBackupChangesNothing) {
    TSalesStore::CreateTvaRate("Standard", 21, "A", "S", "", "", 0);
    TSalesStore::CreateTvaRate("Noua", 19, "N", "S", "", "", 0);
    const int32_t p = Product("Unu", 1, "A");
    // A file where the folder should be: the backup cannot be written.
    std::ofstream(TPaths::File("Backups")) << "x";
    auto r = Bulk(R"({"oldVatPercent":21,"newVatPercent":19})");
    EXPECT_EQ(r.Status, 500);
    EXPECT_EQ(Json(r)["errorCode"], 500);
    // The message is checked in two parts, start and end, because the text in the brackets is the
    // reason for the failure and may vary.
    const std::string msg = Json(r)["errorMessage"];
    EXPECT_EQ(msg.rfind("Modificarea cotei de TVA a fost OPRITA: backup-ul nomenclatoarelor a "
                        "esuat (",
                        0),
              0u)
        << msg;
    EXPECT_NE(msg.find("). Niciun produs nu a fost modificat."), std::string::npos) << msg;
    // The status alone would not prove it, so the product is read back: it still has the old code.
    EXPECT_EQ(TSalesStore::TryGetProductByID(p).VatClass, "A");
}

// A product can go in two ways: it is removed when nothing refers to it, and only switched off
// when something does. Giving a replacement moves the references first, which makes removal
// possible.
TEST_F(ProductRoutesTest, DeleteCheckAndDeleteKinds) {
    const int32_t sold = Product("Vandut");
    const int32_t target = Product("Inlocuitor");
    const int32_t unused = Product("Nefolosit");
    const int32_t moved = Product("Mutat");
    // The receipt lines are written directly, as no sale is made here. They are what makes two of
    // the products count as used.
    Exec("INSERT INTO sales_receipt_lines (receipt_id, product_id, product_name) VALUES (1, " +
         std::to_string(sold) + ", 'Vandut'), (2, " + std::to_string(moved) + ", 'Mutat')");
    // The check is a read, open to the cashier, and has no effect on the product, so it can run
    // before the deletes on the same rows.
    auto check = [&](int32_t id) {
        auto r =
            Call("/sale/products/deletecheck", FCashier, "", "GET", {{"id", std::to_string(id)}});
        EXPECT_EQ(r.Status, 200) << r.Body;
        return Json(r)["hasDependencies"].get<bool>();
    };
    EXPECT_TRUE(check(sold));
    EXPECT_FALSE(check(unused));
    // A text that is no number is treated like 0, so both give the same refusal.
    for (const char* id : {"0", "abc"}) {
        auto r = Call("/sale/products/deletecheck", FCashier, "", "GET", {{"id", id}});
        EXPECT_EQ(r.Status, 400);
        EXPECT_EQ(Json(r)["errorMessage"], "\"id\" invalid.");
    }

    struct Case {
        const char* what;
        std::string body;
        int status;
        const char* result;  // deletedType, or the error text
    };
    // The order of the rows matters, since they share the products. The refusal for an unknown
    // target uses the product that the last row deletes, so it also shows that a refused request
    // leaves it in place. In that last row the receipt line moves to the target, and with no
    // reference left the product is removed instead of switched off.
    const Case cases[] = {
        {"no id", "{}", 400, "\"id\" invalid."},
        {"self target",
         R"({"id":)" + std::to_string(sold) + R"(,"reassignToProductId":)" + std::to_string(sold) +
             "}",
         400, "Un produs nu se poate realoca pe el insusi."},
        {"unknown", R"({"id":999999})", 404, "Produsul nu a fost gasit."},
        {"unknown target",
         R"({"id":)" + std::to_string(moved) + R"(,"reassignToProductId":999999})", 400,
         "Produsul inlocuitor (id 999999) nu a fost gasit."},
        {"dependencies: logical", R"({"id":)" + std::to_string(sold) + "}", 200, "logical"},
        {"none: physical", R"({"id":)" + std::to_string(unused) + "}", 200, "physical"},
        {"a target takes the references",
         R"({"id":)" + std::to_string(moved) + R"(,"reassignToProductId":)" +
             std::to_string(target) + "}",
         200, "physical"},
    };
    for (const auto& c : cases) {
        auto r = Call("/sale/products/delete", FAdmin, c.body);
        EXPECT_EQ(r.Status, c.status) << c.what << " " << r.Body;
        // The last column has two meanings: the kind of delete for an accepted request, the error
        // text for a refused one.
        if (c.status == 200)
            EXPECT_EQ(Json(r)["deletedType"], c.result) << c.what;
        else
            EXPECT_EQ(Json(r)["errorMessage"], c.result) << c.what;
    }
    // The used product is still in the table, only inactive, so its receipt line keeps pointing to
    // a real row.
    const TSalesProduct s = TSalesStore::TryGetProductByID(sold);
    EXPECT_TRUE(s.Found);
    EXPECT_FALSE(s.Active);
    EXPECT_FALSE(TSalesStore::TryGetProductByID(unused).Found);
    EXPECT_FALSE(TSalesStore::TryGetProductByID(moved).Found);
    // The moved line has the id of the replacement but still the name "Mutat", so the receipt goes
    // on showing what was sold.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sales_receipt_lines WHERE product_id=" +
                  std::to_string(target) + " AND product_name='Mutat'"),
              1);
}

}  // namespace
