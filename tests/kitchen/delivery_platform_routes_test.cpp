// Delivery processors, the platform configuration, the platform calls and
// the operation log through the running service, with the platform faked on
// 127.0.0.1 and reached through the staging address of the settings file.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/FakeGlovoApi.h"
#include "stores/sales/SalesStore.h"
#include "stores/sqlite/SalesDb.h"
#include "support/ServiceProcess.h"

using namespace kv;
using namespace kvtest;
using json = nlohmann::ordered_json;

namespace {

// A text that would not turn up by chance, so a plain substring search over replies, log text and
// log rows is enough to show that the key went nowhere else.
const std::string kApiKey = "k-SECRET-7f3a";

// Tests drive the service over HTTP and also reach into its database through TSalesStore and
// TSalesDb in the test process. The request helpers record mismatches with EXPECT and carry on, so
// a wrong status does not end the test by itself.
class DeliveryPlatformRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        TServiceOptions opt;
        opt.Ini["SaleAuth"]["SuperUserPasswordHash"] = SaleUserPasswordHash("root-pass");
        // The settings file gets the address with a trailing slash, while later checks expect
        // defaultBaseUrlStaging without it and request targets with a single leading slash.
        opt.Ini["Glovo"]["StagingBaseUrl"] = FApi.BaseUrl() + "/";
        opt.Env.push_back({"KESTROVA_TIMEOUTS", "glovo.connect=1000,glovo.answer=2000"});
        FSvc = std::make_unique<TServiceProcess>(opt);
        // A fatal failure here ends SetUp and skips the test body, but TearDown still runs and
        // stops the process object.
        ASSERT_TRUE(FSvc->Start()) << FSvc->Diagnostics();
        // Users and the catalogue go straight into the service's database, as
        // the back-office would write them.
        TSalesStore::ResetForTests();
        // The store is reached through static calls, so it is shared by the tests of this binary;
        // the reset before this line and the one in TearDown keep one test's database out of the
        // next. The file lies in the service's home, so both processes work on the same data.
        TSalesStore::Init(FSvc->Home() + "/kestrova_sales.sqlite3");
        TSalesStore::CreateSaleUser("ana", "p1", "User");
        // "ana" has to be in the database before this login. "super_user" is not created here: its
        // password comes from the hash in the SaleAuth settings.
        FAna = Login("ana", "p1");
        FRoot = Login("super_user", "root-pass");
    }
    void TearDown() override {
        TSalesStore::ResetForTests();
        if (FSvc) {
            // The exit code is part of each test: a service that does not shut down with 0 fails
            // it even when all replies were right.
            EXPECT_EQ(FSvc->Stop(), 0);
        }
    }
    // Goes around Call, so login replies are not gathered in FBodies. A reply without a token
    // gives "", which Post and Get would then replace by ana's session, so a failed super-user
    // login shows up later as unexpected 403 answers.
    std::string Login(const std::string& user, const std::string& pass) {
        auto r = FSvc->Post("/sale/login", json{{"username", user}, {"password", pass}}.dump());
        EXPECT_EQ(r.Status, 200) << r.Body;
        return r.Json().value("token", "");
    }
    // Sends the method and the body exactly as given, malformed ones included, and checks nothing.
    // An empty token means no session header at all, which makes this the way to send a request
    // without a session.
    THttpReply Call(const std::string& method, const std::string& path, const std::string& body,
                    const std::string& token) {
        THttpCall call;
        call.Method = method;
        call.Path = path;
        call.Body = body;
        if (!token.empty()) call.Headers.push_back({"X-Sale-Token", token});
        THttpReply r = FSvc->Request(call);
        // Gathering happens here because Post and Get both end in Call; a request sent straight
        // through FSvc would escape the search for the key.
        FBodies += r.Body + "\n";
        return r;
    }
    // An empty token stands for ana's session here and in Get, not for a missing one. The body is
    // parsed and returned even after a status mismatch.
    json Post(const std::string& path, const json& body, const std::string& token = "",
              int status = 200) {
        auto r = Call("POST", path, body.dump(), token.empty() ? FAna : token);
        EXPECT_EQ(r.Status, status) << path << " " << r.Body;
        return r.Json();
    }
    json Get(const std::string& path, const std::string& token = "", int status = 200) {
        auto r = Call("GET", path, "", token.empty() ? FAna : token);
        EXPECT_EQ(r.Status, status) << path << " " << r.Body;
        return r.Json();
    }
    // The whole expected error body. With ordered_json the order of members counts in a
    // comparison, so these three have to stay in the order the service writes them.
    static json Error(int status, const std::string& text) {
        return json{{"success", false}, {"errorCode", status}, {"errorMessage", text}};
    }
    // An empty integration makes a processor without a platform behind it. The result is 0 when
    // the reply carries no id.
    int Processor(const std::string& name, const std::string& integration) {
        return Post("/sale/nomenclatoare/deliveryprocesatori/save",
                    {{"denumire", name}, {"culoare", "#00A082"}, {"integrationType", integration}})
            .value("id", 0);
    }
    std::string ConfigPath(int processor) {
        return "/sale/nomenclatoare/deliveryprocesatori/glovoconfig?processorId=" +
               std::to_string(processor);
    }
    // A product sent to the processor: both delivery switches on.
    int Product(const std::string& code, int processor, double price, bool eligible = true) {
        // Category and subcategory codes are built from the product code, "P2" giving "CP2" and
        // "SP2", so products with different codes in one test do not collide.
        const int32_t c = TSalesStore::CreateCategory("C" + code, "Categorie", 1, "", "");
        const int32_t s = TSalesStore::CreateSubcategory(c, "S" + code, "Sub", 1, "", "");
        TSalesProductInput in;
        in.Code = code;
        in.Name = "Produs " + code;
        in.VatClass = "A";
        in.SubcategoryID = s;
        const int32_t id = TSalesStore::CreateProduct(in);
        // The first row, with processor 0, is the general delivery switch; the second holds the
        // price and the switch of the given processor. With eligible = false the product therefore
        // stays on delivery and is off just for that processor.
        TSalesStore::SaveProductModulePrice(id, "delivery", true, 0, "", 0, 0, true);
        TSalesStore::SaveProductModulePrice(id, "delivery", eligible, price, "", 0, processor,
                                            false);
        return id;
    }
    // Reads the stored rows directly instead of through the operations route, so a test can
    // compare fields before and after a request.
    std::vector<TGlovoOperationLog> LogRows() { return TSalesStore::GetGlovoOperationsLog(0, 500); }

    // Declared before FSvc so that it is destroyed after it: the service holds this address in its
    // settings for as long as it runs.
    TFakeGlovoApi FApi;
    std::unique_ptr<TServiceProcess> FSvc;
    std::string FAna, FRoot;
    std::string FBodies;  // every reply body, to look for the key
};

}  // namespace

// Requests are wrong in several ways at once, and the error that comes back tells which check ran
// first.
TEST_F(DeliveryPlatformRoutesTest, SessionFirstThenMethodThenBody) {
    const char* paths[] = {"/sale/nomenclatoare/deliveryprocesatori",
                           "/sale/nomenclatoare/deliveryprocesatori/save",
                           "/sale/nomenclatoare/deliveryprocesatori/delete",
                           "/sale/nomenclatoare/deliveryprocesatori/glovoconfig",
                           "/sale/integrari/glovo/trimitemeniu",
                           "/sale/integrari/glovo/verificastatus",
                           "/sale/integrari/glovo/actualizeazaprodus",
                           "/sale/integrari/glovo/operatii"};
    for (const char* p : paths) {
        // No session, PUT and broken JSON together: the 401 shows that neither the method nor the
        // body was looked at before the session.
        auto r = Call("PUT", p, "{not json", "");
        EXPECT_EQ(r.Status, 401) << p;
        EXPECT_EQ(r.Json(), Error(401, "Neautentificat.")) << p;
    }
    for (const char* p :
         {"/sale/nomenclatoare/deliveryprocesatori/save", "/sale/integrari/glovo/trimitemeniu",
          "/sale/integrari/glovo/verificastatus", "/sale/integrari/glovo/actualizeazaprodus"}) {
        // A GET carries an empty body, which is not JSON either, so the 405 puts the method check
        // ahead of the body check.
        EXPECT_EQ(Get(p, FAna, 405), Error(405, "Trebuie POST")) << p;
        // "[1]" parses, but it is an array; the routes want an object and answer as they do for
        // broken JSON.
        EXPECT_EQ(Call("POST", p, "[1]", FAna).Json(),
                  Error(400, "JSON invalid in corpul cererii."))
            << p;
    }
    // The configuration route checks its processor before the method.
    const std::string config = "/sale/nomenclatoare/deliveryprocesatori/glovoconfig";
    EXPECT_EQ(Call("PUT", config + "?processorId=x", "", FAna).Json(),
              Error(400, "\"processorId\" invalid."));
    // No processor has been created yet, so 99 is well formed but unknown and gets past the format
    // check to the lookup.
    EXPECT_EQ(Call("PUT", config + "?processorId=99", "", FAna).Json(),
              Error(404, "Procesatorul nu a fost gasit."));
    // With a processor that exists, the method is the one thing left to refuse. It needs no
    // integration for that.
    EXPECT_EQ(Call("PUT", ConfigPath(Processor("P", "")), "", FAna).Json(),
              Error(405, "Trebuie GET sau POST"));
}

// Covers validation, trimming, ordering, and the way deletion hides a processor that a later save
// brings back.
TEST_F(DeliveryPlatformRoutesTest, ProcessorNomenclature) {
    const std::string save = "/sale/nomenclatoare/deliveryprocesatori/save";
    struct {
        // Each refused row has a single bad member, so the message can be tied to it. Blanks alone
        // count as an empty name, and "Glovo" is refused because the integration type is compared
        // with its case.
        json body;
        const char* error;  // "" when accepted
    } cases[] = {
        {{{"denumire", "  "}, {"culoare", "#FFC400"}}, "\"denumire\" este obligatorie."},
        {{{"denumire", "A"}, {"culoare", ""}},
         "\"culoare\" trebuie sa fie un cod hex valid, ex. \"#FFC400\"."},
        {{{"denumire", "A"}, {"culoare", "FFC400"}},
         "\"culoare\" trebuie sa fie un cod hex valid, ex. \"#FFC400\"."},
        {{{"denumire", "A"}, {"culoare", "#FFC4000"}},
         "\"culoare\" trebuie sa fie un cod hex valid, ex. \"#FFC400\"."},
        {{{"denumire", "A"}, {"culoare", "#FFC400"}, {"integrationType", "Glovo"}},
         "\"integrationType\" necunoscut - momentan doar \"glovo\" este implementat."},
        {{{"denumire", " Bolt "}, {"culoare", " #ZZZZZZ "}, {"integrationType", ""}, {"ord", 2}},
         ""},
        {{{"denumire", "Glovo"},
          {"culoare", "#FFC400"},
          {"integrationType", " glovo "},
          {"active", false},
          {"ord", 1}},
         ""},
    };
    for (const auto& c : cases) {
        // An empty string starts with its terminating zero, so the rows marked "" take the
        // accepted branch.
        if (*c.error) {
            EXPECT_EQ(Post(save, c.body, FAna, 400), Error(400, c.error)) << c.body.dump();
        } else {
            EXPECT_GT(Post(save, c.body).value("id", 0), 0) << c.body.dump();
        }
    }
    // A new processor is active whatever "active" says; lists order by "ord".
    json list = Get("/sale/nomenclatoare/deliveryprocesatori");
    // Exactly the two accepted rows are there, so the refused ones left nothing behind. Fatal,
    // because the items are indexed next.
    ASSERT_EQ(list["items"].size(), 2u);
    // Saved last but with "ord" 1, so it comes before Bolt with 2.
    const json glovo = list["items"][0];
    // The id is assigned by the service and copied from the reply; everything else, member order
    // included, is compared. " glovo " was stored without its blanks.
    EXPECT_EQ(glovo, (json{{"id", glovo["id"]},
                           {"denumire", "Glovo"},
                           {"culoare", "#FFC400"},
                           {"active", true},
                           {"ord", 1},
                           {"integrationType", "glovo"},
                           {"hasUploadedMenu", false}}));
    EXPECT_EQ(list["items"][1]["denumire"], "Bolt");
    EXPECT_EQ(list["items"][1]["culoare"], "#ZZZZZZ");

    const int bolt = list["items"][1]["id"];
    EXPECT_EQ(Post("/sale/nomenclatoare/deliveryprocesatori/delete", json::object(), FAna, 400),
              Error(400, "\"id\" invalid."));
    EXPECT_EQ(Post("/sale/nomenclatoare/deliveryprocesatori/delete", {{"id", bolt}}),
              (json{{"success", true}}));
    // Deleting an unknown id answers just like a real deletion, so the reply does not tell whether
    // a row was touched.
    EXPECT_EQ(Post("/sale/nomenclatoare/deliveryprocesatori/delete", {{"id", 999}}),
              (json{{"success", true}}));
    // Only "1" is seen to switch inactive processors on; "true" leaves the default list, where
    // Bolt is now hidden.
    EXPECT_EQ(Get("/sale/nomenclatoare/deliveryprocesatori?includeInactive=true")["items"].size(),
              1u);
    list = Get("/sale/nomenclatoare/deliveryprocesatori?includeInactive=1");
    ASSERT_EQ(list["items"].size(), 2u);
    // Deletion clears "active" and keeps the row, with its "ord" and so its second place.
    EXPECT_EQ(list["items"][1]["active"], false);
    // Saved with "active" true it is back; an unknown id changes nothing.
    Post(save, {{"id", bolt}, {"denumire", "Bolt"}, {"culoare", "#000000"}, {"active", true}});
    EXPECT_EQ(Post(save, {{"id", 999}, {"denumire", "X"}, {"culoare", "#000000"}}),
              (json{{"id", 999}, {"success", true}}));
    // Two again: Bolt is back, and the save under id 999, although answered with success, created
    // no third processor.
    EXPECT_EQ(Get("/sale/nomenclatoare/deliveryprocesatori")["items"].size(), 2u);
}

TEST_F(DeliveryPlatformRoutesTest, ConfigurationShowsTheKeyMaskedAndOnlyTheSuperUserChangesIt) {
    const int proc = Processor("Glovo", "glovo");
    // A processor without a saved configuration answers with defaults and empty values, not with
    // an error.
    json empty = Get(ConfigPath(proc));
    EXPECT_EQ(empty["storeEnvironment"], "staging");
    EXPECT_EQ(empty["apiKey"], "");
    EXPECT_EQ(empty["storeId"], "");
    EXPECT_EQ(empty["defaultBaseUrlStaging"], FApi.BaseUrl());
    EXPECT_EQ(empty["defaultBaseUrlProd"], "http://127.0.0.1:9");
    EXPECT_EQ(empty["defaultProductUpdatePath"], "/api/v3/item/modify/stores/%s/products/%s");
    EXPECT_EQ(empty["canEdit"], false);
    // What an ordinary session got back it may post back unchanged.
    EXPECT_EQ(Post(ConfigPath(proc), empty), (json{{"success", true}}));

    // The blanks around the store id and the key are there to be trimmed: later checks expect
    // "S-1" and a header equal to kApiKey.
    const json config = {{"storeEnvironment", "prod"},    {"storeId", " S-1 "},
                         {"partnerName", "Shop"},         {"apiKey", " " + kApiKey + " "},
                         {"imageBaseUrl", "https://img"}, {"validatePathOverride", "/v"}};
    // The same body is refused for ana and accepted for the super-user below, so the session alone
    // makes the difference.
    EXPECT_EQ(Post(ConfigPath(proc), config, FAna, 403),
              Error(403, "Doar super_user poate modifica configurarea API Glovo."));
    EXPECT_EQ(Post(ConfigPath(proc), {{"storeEnvironment", "PROD"}}, FRoot, 400),
              Error(400, "\"storeEnvironment\" trebuie sa fie \"staging\" sau \"prod\"."));
    EXPECT_EQ(Post(ConfigPath(proc), config, FRoot), (json{{"success", true}}));

    for (const std::string& token : {FAna, FRoot}) {
        const json got = Get(ConfigPath(proc), token);
        // The super-user gets the mask too; no session reads the key back through this route.
        EXPECT_EQ(got["apiKey"], "********");
        EXPECT_EQ(got["storeId"], "S-1");
        EXPECT_EQ(got["validatePathOverride"], "/v");
        EXPECT_EQ(got["canEdit"], token == FRoot);
    }
    const json shown = Get(ConfigPath(proc));
    EXPECT_EQ(Post(ConfigPath(proc), shown), (json{{"success", true}}));
    // Starts from the body just accepted from ana and changes one member at a time, so each 403
    // belongs to that member. For apiKey the mask counts as unchanged and another text as a new
    // key.
    for (const char* member : {"storeId", "apiKey", "productUpdatePathOverride"}) {
        json changed = shown;
        changed[member] = "altceva";
        EXPECT_EQ(Post(ConfigPath(proc), changed, FAna, 403)["errorCode"], 403) << member;
    }
    // The mask kept the key: the super-user's save with the mask changes other values only.
    json moved = shown;
    // Needed for the call below: the staging address is the one that leads to the fake platform.
    moved["storeEnvironment"] = "staging";
    EXPECT_EQ(Post(ConfigPath(proc), moved, FRoot), (json{{"success", true}}));
    EXPECT_EQ(Get(ConfigPath(proc))["storeEnvironment"], "staging");
    // Sent only to make the service use its stored key; the reply is not examined. The route
    // answers 200 even when the platform reports an error.
    Post("/sale/integrari/glovo/verificastatus", {{"processorId", proc}, {"trackingCode", "T"}});
    ASSERT_EQ(FApi.RequestCount(), 1);
    // Had the masked save overwritten the key, the header would hold asterisks here.
    EXPECT_EQ(FApi.Requests()[0].Header("Authorization"), kApiKey);
    // Stored sealed, never in clear.
    EXPECT_EQ(TSalesDb::NewPooledConnection()
                  ->QueryText("SELECT group_concat(api_key) FROM delivery_glovo_config")
                  .find(kApiKey),
              std::string::npos);
    EXPECT_EQ(FBodies.find(kApiKey), std::string::npos);
}

// One continuous story: the later steps need the configuration, the published menu and the log
// rows left by the earlier ones, so blocks cannot be reordered freely.
TEST_F(DeliveryPlatformRoutesTest, PlatformCallsWriteTheOperationLog) {
    using E = TFakeGlovoApi::TEndpoint;
    const int proc = Processor("Glovo", "glovo");
    const int manual = Processor("Manual", "");
    // The blank and the slash in the code are there to test path encoding in the product update.
    const int product = Product("P 1/x", proc, 12.5);
    // Not eligible for the processor: it must stay out of the menu count and be refused in a
    // single update.
    const int other = Product("P2", proc, 3, false);
    const std::string change = "/sale/integrari/glovo/actualizeazaprodus";

    // Refusals before any call, in their order.
    struct {
        json body;
        int status;
        const char* error;
    } refused[] = {
        {{{"productId", product}}, 400, "\"processorId\" invalid."},
        {{{"processorId", proc}}, 400, "\"productId\" invalid."},
        {{{"processorId", 999}, {"productId", product}}, 404, "Procesatorul nu a fost gasit."},
        {{{"processorId", manual}, {"productId", product}},
         400,
         "Acest procesator nu este configurat cu integrarea Glovo API."},
        {{{"processorId", proc}, {"productId", product}},
         400,
         "Nu exista o configurare Glovo salvata pentru acest procesator."},
    };
    // Each row passes the checks that stopped the rows above it, so the table also fixes the order
    // of the checks.
    for (const auto& c : refused)
        EXPECT_EQ(Post(change, c.body, FAna, c.status), Error(c.status, c.error)) << c.body.dump();
    Post(ConfigPath(proc),
         {{"storeEnvironment", "staging"}, {"storeId", "S 1"}, {"apiKey", kApiKey}}, FRoot);
    // The body of the last refused row again: with a configuration saved, the next check, for a
    // published menu, is reached.
    EXPECT_EQ(Post(change, {{"processorId", proc}, {"productId", product}}, FAna, 400),
              Error(400,
                    "Nu a fost trimis inca niciun meniu complet catre acest livrator - "
                    "trimite intai meniul complet."));
    EXPECT_EQ(FApi.RequestCount(), 0);

    // A failed publication is logged and still counts as a published menu.
    FApi.Script(E::Upload, 500, "indisponibil");
    // The platform's 500 does not become the route's status: the reply is a 200 with success false
    // and the platform's status in httpStatus.
    const json failed = Post("/sale/integrari/glovo/trimitemeniu", {{"processorId", proc}});
    // productCount is 1 because P2 is left out. The opId is assigned by the service, so it is
    // taken from the reply itself.
    EXPECT_EQ(failed, (json{{"success", false},
                            {"httpStatus", 500},
                            {"productCount", 1},
                            {"errorMessage", "Glovo a raspuns cu eroare HTTP 500: indisponibil"},
                            {"responseBody", "indisponibil"},
                            {"transactionId", ""},
                            {"status", ""},
                            {"opId", failed["opId"]}}));
    ASSERT_EQ(FApi.RequestCount(), 1);
    EXPECT_EQ(FApi.Requests()[0].Target, "/api/v3/menu/upload") << "reached through staging";
    // This flag goes with the condition for single product updates, which are possible from here
    // on although the upload failed.
    EXPECT_EQ(Get("/sale/nomenclatoare/deliveryprocesatori")["items"][0]["hasUploadedMenu"], true);
    // The failed upload got no transaction id, so its log row has no tracking code to offer and
    // the request brings none.
    EXPECT_EQ(Post("/sale/integrari/glovo/verificastatus", {{"opId", failed["opId"]}}, FAna, 400),
              Error(400, "\"trackingCode\" lipseste."));
    EXPECT_EQ(Post("/sale/integrari/glovo/verificastatus", {{"opId", 9999}}, FAna, 404),
              Error(404, "Operatia nu a fost gasita in jurnal."));

    EXPECT_EQ(Post(change, {{"processorId", proc}, {"productId", other}}, FAna, 400),
              Error(400,
                    "Produsul nu este eligibil pentru Glovo (verifica switch-urile "
                    "\"Delivery\" si \"Glovo\" din fisa produsului)."));
    EXPECT_EQ(Post(change, {{"processorId", proc}, {"productId", 999}}, FAna, 404),
              Error(404, "Produsul nu a fost gasit."));
    const json changed = Post(change, {{"processorId", proc}, {"productId", product}});
    EXPECT_EQ(changed["success"], true) << changed.dump();
    EXPECT_EQ(changed["status"], "SUCCESS");
    EXPECT_EQ(changed["price"], 12.5);
    EXPECT_EQ(changed["available"], false);
    // Store id and product code are encoded as single path segments: "S 1" becomes S%201 and "P
    // 1/x" becomes P%201%2Fx, so the slash cannot split the path.
    EXPECT_EQ(FApi.Requests().back().Target, "/api/v3/item/modify/stores/S%201/products/P%201%2Fx");
    // The platform gets the price as text with two decimals, 12.5 as "12.50", while the route's
    // own reply carries it as a number.
    EXPECT_EQ(FApi.Requests().back().Body, R"({"price":"12.50","available":false})");

    FApi.Script(E::Upload, 200, R"({"transaction_id":"T-1","status":"PROCESSING"})");
    const json published = Post("/sale/integrari/glovo/trimitemeniu", {{"processorId", proc}});
    EXPECT_EQ(published["success"], true);
    EXPECT_EQ(published["transactionId"], "T-1");

    // A check without a log row writes nothing; one with a row rewrites it.
    const auto before = LogRows();
    // T-1 is also the transaction of a logged upload, yet without an opId that row must stay as it
    // is.
    FApi.Script(E::Status, 503, "");
    const json unlogged = Post("/sale/integrari/glovo/verificastatus",
                               {{"processorId", proc}, {"trackingCode", " T-1 "}});
    EXPECT_EQ(unlogged["success"], false);
    // The blanks around the tracking code are trimmed before it goes into the path.
    EXPECT_EQ(FApi.Requests().back().Target, "/api/v3/menu/checkstatus/T-1");
    auto after = LogRows();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].LastStatus, before[i].LastStatus);
        EXPECT_EQ(after[i].LastCheckedAt, before[i].LastCheckedAt);
    }
    // With an opId alone, processor and tracking code come from the log row. The outcome of this
    // check is left open, since the next one overwrites it.
    Post("/sale/integrari/glovo/verificastatus", {{"opId", published["opId"]}});
    FApi.Script(E::Status, 200, R"({"status":"SUCCESS","detail":"gata"})");
    const json checked =
        Post("/sale/integrari/glovo/verificastatus", {{"opId", published["opId"]}});
    // The platform's "detail" is returned as "message" and also ends up in the row's lastMessage.
    EXPECT_EQ(checked["message"], "gata");

    const json log = Get("/sale/integrari/glovo/operatii?processorId=" + std::to_string(proc));
    // Two uploads and one product update. Refused requests and status checks add no rows.
    ASSERT_EQ(log["items"].size(), 3u);
    // ordered_json keeps the members in the order they arrived, so this compares their order as
    // well as their names.
    std::vector<std::string> keys;
    for (auto it = log["items"][0].begin(); it != log["items"][0].end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "processorId", "processorDenumire", "operationType",
                                        "productId", "productName", "transactionId", "lastStatus",
                                        "lastMessage", "lastCheckedAt", "createdBy", "createdAt"}));
    // Newest first: the second upload as rewritten by its last check, the product update, then the
    // failed upload.
    struct {
        const char* type;
        const char* status;
        const char* message;
    } rows[] = {
        {"menu_upload", "SUCCESS", "gata"},
        {"product_update", "SUCCESS", ""},
        {"menu_upload", "EROARE", "Glovo a raspuns cu eroare HTTP 500: indisponibil"},
    };
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(log["items"][i]["operationType"], rows[i].type) << i;
        EXPECT_EQ(log["items"][i]["lastStatus"], rows[i].status) << i;
        EXPECT_EQ(log["items"][i]["lastMessage"], rows[i].message) << i;
        EXPECT_EQ(log["items"][i]["createdBy"], "ana") << i;
    }
    EXPECT_EQ(log["items"][1]["productName"], "Produs P 1/x");
    EXPECT_NE(log["items"][0]["lastCheckedAt"], "");

    // A failing check of a logged row.
    FApi.Script(E::Status, 404, "");
    Post("/sale/integrari/glovo/verificastatus", {{"opId", published["opId"]}});
    const TGlovoOperationLog row = TSalesStore::TryGetGlovoOperationByID(published["opId"]);
    // A check that fails gets its own status, apart from the "EROARE" of a failed upload, and
    // replaces the SUCCESS stored before.
    EXPECT_EQ(row.LastStatus, "EROARE VERIFICARE");
    // With an empty platform body the message stops after the status; the failed upload had ":
    // indisponibil" appended.
    EXPECT_EQ(row.LastMessage, "Glovo a raspuns cu eroare HTTP 404");

    // The key went only into the platform's Authorization header.
    for (const auto& rq : FApi.Requests()) EXPECT_EQ(rq.Header("Authorization"), kApiKey);
    EXPECT_EQ(FBodies.find(kApiKey), std::string::npos);
    EXPECT_EQ(FSvc->LogText().find(kApiKey), std::string::npos);
    // Read again at the end, so the rows rewritten by the checks are searched in their final
    // state.
    for (const auto& r : LogRows()) {
        EXPECT_EQ(r.LastMessage.find(kApiKey), std::string::npos);
        EXPECT_EQ(r.TransactionID.find(kApiKey), std::string::npos);
    }
}

// Writes rows straight into the table to get enough of them for the limits without sending
// hundreds of platform calls.
TEST_F(DeliveryPlatformRoutesTest, OperationLogLimitAndRemovedProcessors) {
    const int proc = Processor("Glovo", "glovo");
    // 600 rows in one statement, odd ones of the processor, even ones of a
    // processor that no longer exists.
    TSalesDb::NewPooledConnection()->Exec(
        "INSERT INTO glovo_operations_log (processor_id, operation_type, product_id, "
        "product_name, transaction_id, last_status, last_message, last_checked_at, created_by, "
        "created_at) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < "
        "599) SELECT CASE WHEN i % 2 = 1 THEN " +
        std::to_string(proc) +
        " ELSE 4242 END, 'menu_upload', NULL, '', '', 'TRIMIS', '', '', 'ana', "
        "'2026-12-01 10:00:00' FROM n");
    // An absent, zero, unreadable or too large limit falls back to 100; 1000 is not cut down to
    // 500, which is itself still accepted. An empty processorId does not filter the list down to
    // nothing.
    struct {
        const char* query;
        size_t count;
    } cases[] = {{"", 100},       {"?limit=1000", 100}, {"?limit=500", 500},   {"?limit=0", 100},
                 {"?limit=7", 7}, {"?limit=x", 100},    {"?processorId=", 100}};
    for (const auto& c : cases)
        EXPECT_EQ(Get(std::string("/sale/integrari/glovo/operatii") + c.query)["items"].size(),
                  c.count)
            << c.query;
    const json mine =
        Get("/sale/integrari/glovo/operatii?limit=500&processorId=" + std::to_string(proc));
    // i runs from 0 to 599, so 300 values are odd. That is below the limit of 500, so the count
    // comes from the filter.
    EXPECT_EQ(mine["items"].size(), 300u);
    const json newest = Get("/sale/integrari/glovo/operatii?limit=2")["items"];
    // All rows share one created_at, so the id has to decide which is newer.
    EXPECT_GT(newest[0]["id"].get<int>(), newest[1]["id"].get<int>());
    EXPECT_EQ(newest[0]["processorDenumire"], "Glovo");
    // The last row, i = 599, is odd and belongs to the real processor; the one before, 598, points
    // to 4242, which has no name to show and gets this placeholder.
    EXPECT_EQ(newest[1]["processorDenumire"], "(sters)");
}
