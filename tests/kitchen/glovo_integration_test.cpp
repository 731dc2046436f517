// The delivery platform's client: the menu built from the sales catalogue and
// the three calls against a fake platform.
#include <gtest/gtest.h>

#include <map>

#include "fakes/FakeGlovoApi.h"
#include "kitchen/delivery/GlovoIntegration.h"
#include "platform/Timeouts.h"
#include "stores/sales/SalesStore.h"
#include "support/SalesDbFixture.h"

using namespace kv;
using namespace kvtest;
using TJson = nlohmann::ordered_json;

namespace {

// Prices come out with two decimals, a dot and no thousands separator, so 1234567.891 becomes
// "1234567.89" and a whole 7 becomes "7.00".
TEST(GlovoText, PricesImagesAndPaths) {
    EXPECT_EQ(GlovoFormatPrice(12.5), "12.50");
    EXPECT_EQ(GlovoFormatPrice(7), "7.00");
    EXPECT_EQ(GlovoFormatPrice(1234567.891), "1234567.89");
    // A half cent must not vanish to 0.00. The double nearest 0.005 lies slightly above it, so
    // rounding to two decimals gives 0.01.
    EXPECT_EQ(GlovoFormatPrice(0.005), "0.01");
    // Base and image path may each bring their slash, several, or none; the joined address has
    // exactly one between them. The slashes after "https:" must survive the clean-up.
    struct {
        const char* base;
        const char* img;
        const char* want;
    } joins[] = {
        {"https://img.example/", "/a.png", "https://img.example/a.png"},
        {"https://img.example", "a.png", "https://img.example/a.png"},
        {"https://img.example//", "a.png", "https://img.example/a.png"},
        {"https://img.example", "/a.png", "https://img.example/a.png"},
    };
    for (const auto& c : joins)
        EXPECT_EQ(GlovoJoinImageUrl(c.base, c.img), c.want) << c.base << c.img;
    // Blanks are trimmed before the text is judged empty, so a setting of two spaces counts as not
    // set and yields the default path.
    EXPECT_EQ(GlovoPathOrDefault("  /x/y ", "/def"), "/x/y");
    EXPECT_EQ(GlovoPathOrDefault("  ", "/def"), "/def");
}

TEST(GlovoText, BaseAddressByEnvironmentAndOverride) {
    // The production base ends in a slash and the staging one does not. The expected addresses
    // have none, so a path starting with "/" can be appended to either.
    const TGlovoBaseAddresses bases{"https://prod.example/", "https://stage.example"};
    // Production is chosen only for "prod", ignoring case and outer blanks. An empty or unknown
    // environment such as "test" falls back to staging, so a mistyped setting cannot change the
    // live menu. The last row shows that an override wins even over "prod"; it loses its blanks
    // and both trailing slashes but keeps its "/base" path.
    struct {
        const char* env;
        const char* over;
        const char* want;
    } cases[] = {
        {"PROD", "", "https://prod.example"},
        {" prod ", "", "https://prod.example"},
        {"staging", "", "https://stage.example"},
        {"", "", "https://stage.example"},
        {"test", "", "https://stage.example"},
        {"prod", " http://h:1/base// ", "http://h:1/base"},
    };
    for (const auto& c : cases) {
        TGlovoConfig cfg;
        cfg.StoreEnvironment = c.env;
        cfg.BaseUrlOverride = c.over;
        EXPECT_EQ(GlovoBaseUrl(bases, cfg), c.want) << c.env << "|" << c.over;
    }
}

TEST(GlovoText, JsonEscapesEverythingOutsidePrintableAscii) {
    TJson j = TJson::object();
    j["n"] = std::string("Ciorb\xc4\x83 \"x\"\n\\ \xf0\x9f\x8d\x95");
    EXPECT_EQ(GlovoJsonText(j), "{\"n\":\"Ciorb\\u0103 \\\"x\\\"\\u000A\\\\ \\uD83C\\uDF55\"}");
}

TEST(GlovoText, Readers) {
    // A body that is empty, is not JSON or is not an object leaves the three texts empty instead
    // of throwing. A numeric transaction_id is turned into text, and "detail" is used for the
    // message only when "message" is absent.
    struct {
        const char* body;
        const char* id;
        const char* status;
        const char* message;
    } menus[] = {
        {"", "", "", ""},
        {"not json", "", "", ""},
        {"[1]", "", "", ""},
        {R"({"transaction_id":"t1","status":"PROCESSING","message":"m","detail":"d"})", "t1",
         "PROCESSING", "m"},
        {R"({"transaction_id":42,"detail":"only detail"})", "42", "", "only detail"},
    };
    for (const auto& c : menus) {
        TGlovoMenuResult r;
        GlovoParseMenuReply(c.body, r);
        EXPECT_EQ(r.TransactionID, c.id) << c.body;
        EXPECT_EQ(r.Status, c.status) << c.body;
        EXPECT_EQ(r.Message, c.message) << c.body;
    }
    // For a product change, an "error" that is null or absent means success. An unreadable body
    // also keeps the success but leaves Status empty, since the platform stated none.
    struct {
        const char* body;
        bool success;
        const char* status;
        const char* error;
    } products[] = {
        {R"({"error":null})", true, "SUCCESS", ""},
        {R"({})", true, "SUCCESS", ""},
        {R"({"error":"bad price"})", false, "ERROR", "Glovo a raspuns cu eroare: bad price"},
        {"", true, "", ""},
        {"oops", true, "", ""},
    };
    for (const auto& c : products) {
        TGlovoMenuResult r;
        // The reader is given a result already marked successful and takes that away when the body
        // names an error. Starting from false would hide whether the "oops" and empty rows leave
        // the flag alone.
        r.Success = true;
        GlovoParseProductReply(c.body, r);
        EXPECT_EQ(r.Success, c.success) << c.body;
        EXPECT_EQ(r.Status, c.status) << c.body;
        EXPECT_EQ(r.ErrorMsg, c.error) << c.body;
    }
}

// Each test gets its own fake platform and a configuration that points at it. The values are
// deliberately awkward: blanks around the key, a space and a slash in the store id, and a trailing
// slash on the address.
class GlovoCalls : public ::testing::Test {
protected:
    void SetUp() override {
        // The waits are cut so that a reply delayed by 1500 ms overruns the 300 ms answer wait
        // quickly. TearDown clears them again, because they are set outside this object and would
        // otherwise reach later tests.
        SetTimeoutForTests(kGlovoConnectWait, 200);
        SetTimeoutForTests(kGlovoAnswerWait, 300);
        FConfig.Found = true;
        FConfig.ApiKey = "  secret-key-1 ";
        FConfig.StoreID = "store 1/a";
        FConfig.BaseUrlOverride = FApi.BaseUrl() + "/";
    }
    void TearDown() override { ClearTimeoutsForTests(); }
    TFakeGlovoApi FApi;
    TGlovoConfig FConfig;
};

TEST_F(GlovoCalls, ProductChangeSendsKeyEncodedPathAndBody) {
    TGlovoMenuResult r;
    GlovoUpdateProduct({}, FConfig, " p/1 x ", 12.5, false, r);
    ASSERT_TRUE(r.Success) << r.ErrorMsg;
    EXPECT_EQ(r.Status, "SUCCESS");
    ASSERT_EQ(FApi.RequestCount(), 1);
    const auto rq = FApi.Requests()[0];
    EXPECT_EQ(rq.Method, "POST");
    // Outer blanks of the product code are dropped, while the inner space becomes %20 and the
    // slash %2F. An unescaped slash would split the code into two path segments and address
    // another resource.
    EXPECT_EQ(rq.Target, "/api/v3/item/modify/stores/store%201%2Fa/products/p%2F1%20x");
    EXPECT_EQ(rq.Header("Authorization"), "secret-key-1");
    EXPECT_EQ(rq.Header("Content-Type"), "application/json");
    // The price travels as JSON text with two decimals, not as a number, while the availability
    // stays a real boolean.
    EXPECT_EQ(rq.Body, R"({"price":"12.50","available":false})");
    // ResponseBody may be shown or stored by callers, so the API key must not turn up in it.
    EXPECT_EQ(r.ResponseBody.find("secret"), std::string::npos);
}

TEST_F(GlovoCalls, AnswersAndFaults) {
    using E = TFakeGlovoApi::TEndpoint;
    auto reply = [](int status, const std::string& body) {
        TFakeHttpReply r;
        r.Status = status;
        r.Body = body;
        return r;
    };
    // A connection closed at once and an answer that comes too late both end without an HTTP
    // status, which the result reports as 0.
    TFakeHttpReply closed, late;
    closed.CloseAtOnce = true;
    late.DelayMs = 1500;
    // The connectivity flag separates platform trouble from a refusal of the request: it is set
    // for 503, a closed connection and a timeout, but not for 404. A 2xx status counts as success
    // even when the body cannot be read.
    struct {
        const char* name;
        TFakeHttpReply reply;
        bool success;
        int status;
        bool connectivity;
        const char* error;  // prefix
    } cases[] = {
        {"2xx empty", reply(200, ""), true, 200, false, ""},
        {"2xx not json", reply(202, "<html>"), true, 202, false, ""},
        {"404 empty", reply(404, ""), false, 404, false, "Glovo a raspuns cu eroare HTTP 404"},
        {"503 body", reply(503, "busy"), false, 503, true,
         "Glovo a raspuns cu eroare HTTP 503: busy"},
        {"closed", closed, false, 0, true, "Eroare comunicare cu Glovo: "},
        {"late", late, false, 0, true, "Eroare comunicare cu Glovo: "},
    };
    for (const auto& c : cases) {
        FApi.Script(E::Status, c.reply);
        TGlovoMenuResult r;
        GlovoCheckMenuStatus({}, FConfig, " tr/1 ", r);
        EXPECT_EQ(r.Success, c.success) << c.name;
        EXPECT_EQ(r.HttpStatus, c.status) << c.name;
        EXPECT_EQ(r.IsConnectivityError, c.connectivity) << c.name;
        // This text is compared whole, because the prefix check below would also accept a dangling
        // ": " after the number when the body is empty.
        if (std::string(c.name) == "404 empty") {
            EXPECT_EQ(r.ErrorMsg, c.error);
        }
        // With a start position of 0, rfind can match only at the beginning, so this is a "starts
        // with" check. The faults without a status end in a system text that varies, hence the
        // prefix.
        EXPECT_EQ(r.ErrorMsg.rfind(c.error, 0), 0u) << c.name << ": " << r.ErrorMsg;
        EXPECT_TRUE(r.TransactionID.empty() && r.Status.empty() && r.Message.empty()) << c.name;
        EXPECT_EQ(r.ErrorMsg.find("secret"), std::string::npos) << c.name;
    }
    // The cases all ask for the same tracking code, so it does not matter which of them was
    // recorded last.
    EXPECT_EQ(FApi.Requests().back().Target, "/api/v3/menu/checkstatus/tr%2F1");
    EXPECT_FALSE(FApi.Requests().back().HasHeader("Content-Type"));
}

TEST_F(GlovoCalls, MissingSettingsMakeNoRequest) {
    // Each row blanks one setting and leaves the other two filled, so the message shows which
    // check refused it. A value made of blanks counts as missing.
    struct {
        const char* key;
        const char* store;
        const char* code;
        const char* want;
    } cases[] = {
        {" ", "s", "p", "Cheia API Glovo nu este configurata."},
        {"k", " ", "p", "Store ID Glovo nu este configurat."},
        {"k", "s", " ", "Codul produsului lipseste."},
    };
    for (const auto& c : cases) {
        FConfig.ApiKey = c.key;
        FConfig.StoreID = c.store;
        TGlovoMenuResult r;
        GlovoUpdateProduct({}, FConfig, c.code, 1, true, r);
        EXPECT_FALSE(r.Success);
        EXPECT_EQ(r.ErrorMsg, c.want);
    }
    // One result object serves the remaining refusals, so each call has to replace the message
    // left by the call before it.
    TGlovoMenuResult r;
    FConfig.ApiKey = "k";
    GlovoCheckMenuStatus({}, FConfig, "  ", r);
    EXPECT_EQ(r.ErrorMsg, "Lipseste codul de urmarire (transaction_id).");
    // Publication: the processor and the configuration are checked before the catalogue.
    TDeliveryProcessor proc;
    proc.IntegrationType = "manual";
    GlovoUploadMenu({}, proc, FConfig, r);
    EXPECT_EQ(r.ErrorMsg, "Acest procesator nu este configurat cu integrarea Glovo API.");
    // With its blanks and capital letter this still counts as the Glovo integration, so the call
    // gets past the processor check and stops at the missing configuration.
    proc.IntegrationType = " Glovo ";
    FConfig.Found = false;
    GlovoUploadMenu({}, proc, FConfig, r);
    EXPECT_EQ(r.ErrorMsg, "Nu exista o configurare Glovo salvata pentru acest procesator.");
    EXPECT_EQ(FApi.RequestCount(), 0);
}

}  // namespace

namespace {

// A migrated sales database with one delivery processor (id FProc).
class GlovoMenu : public TSalesDbFixture {
protected:
    // The base class must set up the database before the code tables are added. The blanks and
    // capitals in the type and the environment are there to be normalised by the code under test.
    void SetUp() override {
        TSalesDbFixture::SetUp();
        CreateCodeTables();
        FProc.ID = 7;
        FProc.Denumire = "Livrari X";
        FProc.IntegrationType = " GLOVO ";
        FConfig.Found = true;
        FConfig.StoreEnvironment = " staging ";
        FConfig.StoreID = "S1";
        FConfig.PartnerName = "Shop";
    }
    // The catalogue price is fixed at 99 and the wanted price is kept in FPrice for the
    // processor's own row. A menu built from the wrong price would therefore show "99.00".
    int32_t Product(const std::string& code, int32_t sub, double price,
                    const std::string& img = "") {
        TSalesProductInput in;
        in.Code = code;
        in.Name = "Produs " + code;
        in.VatClass = "A";
        in.SubcategoryID = sub;
        in.Price = 99;
        in.Img = img;
        int32_t id = TSalesStore::CreateProduct(in);
        FPrice[id] = price;
        return id;
    }
    // general / processor switches; a negative one means no row.
    void Switches(int32_t product, int general, int own, bool available = true) {
        // The general row is stored under processor id 0 and with price 0; the row saved under
        // FProc.ID carries the real price and the availability.
        if (general >= 0)
            TSalesStore::SaveProductModulePrice(product, "delivery", general == 1, 0, "", 0, 0,
                                                true);
        if (own >= 0)
            TSalesStore::SaveProductModulePrice(product, "delivery", own == 1, FPrice[product], "",
                                                0, FProc.ID, available);
    }
    TDeliveryProcessor FProc;
    TGlovoConfig FConfig;
    std::map<int32_t, double> FPrice;
};

TEST_F(GlovoMenu, EligibilityOrderAndEmptyGroupsLeftOut) {
    int32_t c1 = TSalesStore::CreateCategory("C1", "Ciorbe", 2, "", "");
    int32_t c2 = TSalesStore::CreateCategory("C2", "Goala", 1, "", "");
    int32_t s1 = TSalesStore::CreateSubcategory(c1, "S1", "Calde", 1, "", "");
    int32_t s2 = TSalesStore::CreateSubcategory(c2, "S2", "Nimic", 1, "", "");
    int32_t sEmpty = TSalesStore::CreateSubcategory(c1, "S3", "Fara", 0, "", "");
    (void)sEmpty;
    // A product is sent only when both its general row and its processor row exist and are on.
    // Being unavailable does not remove it: it is sent with "available" false.
    struct {
        const char* code;
        int general, own;
        bool available;
        bool sent;
    } cases[] = {
        {"both", 1, 1, true, true},          {"unavailable", 1, 1, false, true},
        {"general-only", 1, 0, true, false}, {"general-no-row", 1, -1, true, false},
        {"own-only", 0, 1, true, false},     {"own-no-general", -1, 1, true, false},
    };
    double price = 12.5;
    for (const auto& c : cases)
        Switches(Product(c.code, s1, price, "/p.png"), c.general, c.own, c.available);
    Switches(Product("other-cat", s2, 7), 1, 0);
    FConfig.ImageBaseUrl = "https://img/";
    // The count starts at -1 so that a builder that never writes it is noticed. Seven products are
    // created and two have both switches on.
    int32_t count = -1;
    TJson menu = BuildGlovoMenuJson(FProc, FConfig, count);
    EXPECT_EQ(count, 2);
    const auto& cats = menu["super_categories"][0]["categories"];
    // "Goala" holds one product whose processor switch is off, and "Fara" holds none, so both
    // groups disappear and one category with one section is left.
    ASSERT_EQ(cats.size(), 1u);
    EXPECT_EQ(cats[0]["name"], "Ciorbe");
    ASSERT_EQ(cats[0]["sections"].size(), 1u);
    const auto& prods = cats[0]["sections"][0]["products"];
    ASSERT_EQ(prods.size(), 2u);
    EXPECT_EQ(
        prods[0].dump(),
        R"({"id":"both","name":"Produs both","price":"12.50","available":true,"image_url":"https://img/p.png"})");
    EXPECT_EQ(prods[1]["id"], "unavailable");
    EXPECT_EQ(prods[1]["available"], false);
    // The comparison is on text, so it also fixes the order of the leading members, and it shows
    // that " staging " is sent trimmed.
    std::string head = menu.dump().substr(0, 120);
    EXPECT_EQ(
        head.rfind(
            R"({"store_environment":"staging","store_id":"S1","partner_name":"Shop","super_categories")",
            0),
        0u);
}

TEST_F(GlovoMenu, NoEligibleProductMakesNoRequest) {
    TFakeGlovoApi api;
    FConfig.ApiKey = "k";
    FConfig.BaseUrlOverride = api.BaseUrl();
    int32_t c = TSalesStore::CreateCategory("C", "C", 1, "", "");
    int32_t s = TSalesStore::CreateSubcategory(c, "S", "S", 1, "", "");
    // The general switch alone does not make "x" eligible, so the upload stops before sending. The
    // message names the processor by its Denumire to tell the user which switch to look for.
    Switches(Product("x", s, 7), 1, 0);
    TGlovoMenuResult r;
    GlovoUploadMenu({}, FProc, FConfig, r);
    EXPECT_EQ(
        r.ErrorMsg,
        "Niciun produs eligibil pentru Glovo (verifica switch-urile \"Delivery\" si \"Livrari X\" "
        "din fisa fiecarui produs).");
    EXPECT_EQ(api.RequestCount(), 0);
    // "y" has both switches on while "x" stays in the catalogue, so the same call now goes out
    // with a ProductCount of 1.
    Switches(Product("y", s, 7), 1, 1);
    api.Script(TFakeGlovoApi::TEndpoint::Upload, 200,
               R"({"transaction_id":"T9","status":"PROCESSING"})");
    GlovoUploadMenu({}, FProc, FConfig, r);
    EXPECT_TRUE(r.Success) << r.ErrorMsg;
    EXPECT_EQ(r.ProductCount, 1);
    EXPECT_EQ(r.TransactionID, "T9");
    ASSERT_EQ(api.RequestCount(), 1);
    // 7.00 is the price in the processor's row; the catalogue's 99 must not be sent.
    EXPECT_NE(api.Requests()[0].Body.find(R"("price":"7.00")"), std::string::npos);
}

}  // namespace
