// The e-invoice connection routes, called in process on a migrated database
// with the tax services' fake: who may do what, and in which order it is
// checked; the configuration and its guarded endpoints; the environment
// switch and the probe; the invoicing options and the token members; the
// authorisation by pasted code and by the browser's callback; the forced
// renewal; the company look-ups with the local fallback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/FakeAnaf.h"
#include "invoicing/AnafLookup.h"
#include "invoicing/EfacturaSettingsRoutes.h"
#include "invoicing/efactura/EfacturaAuth.h"
#include "platform/HttpClient.h"
#include "platform/SecretBox.h"
#include "platform/Timeouts.h"
#include "stores/sales/SalesStore.h"
#include "support/SaleRouteFixture.h"

namespace {

using namespace kv;
using kvtest::TFakeHttpReply;

// Calls the registered routes directly, as a cashier, as the super-user or without a session, and
// compares whole JSON replies, so an extra or missing member fails as well. ConfigureClient stores
// the fake's addresses through the configuration route itself; a test that expects the fake to
// answer has to call it first. Effects are then read from the settings table, raw through Stored
// or opened through EfacturaReadSecretSetting, and from the requests the fake has counted.
// Failures of the tax services are scripted on the fake before the call that should meet them.
const char* kVatPath = "/api/PlatitorTvaRest/v9/tva";
// FRedirect in the fixture ends in this path: the address registered for the client is the
// callback route tested here.
const char* kCallback = "/sale/settings/invoicing/efactura-callback";
// The token endpoint's refusal of a code it does not know (or no longer).
const char* kSpentCode =
    "ANAF a raspuns cu eroare HTTP 400 la cererea de token eFactura. Raspuns (primele 500 "
    "caractere): {\"error\":\"invalid_grant\",\"error_description\":\"Invalid authorization "
    "code\"}";

// Adds to the shared route fixture the fake, a token manager and the two things the routes ask of
// their host: a place to log and whether they run inside a service.
class EfacturaSettingsRoutesTest : public kvtest::TSaleRouteFixture {
protected:
    // The base comes first because the route table and the sessions handed over below are its own.
    void SetUp() override {
        kvtest::TSaleRouteFixture::SetUp();
        // The service flag is passed as a function, not as a value, so a test can change
        // FInService after the routes are registered and the next call sees it.
        RegisterEfacturaSettingsRoutes(
            FRoutes, FTokens, [this](const std::string& l) { FLog += l + "\n"; },
            [this] { return FInService; }, FSessions);
        FAnaf.TrustThroughIni();
        CreateAddressTables();
        FRedirect = "https://kestrova.local/sale/settings/invoicing/efactura-callback";
        FAnaf.SetClient("client-1", "s3cret", FRedirect);
        // Short answer limits keep the tests with a silent endpoint quick, since such a call has
        // to run its limit out. Connecting gets more time, so a busy machine is not taken for an
        // unreachable service.
        SetTimeoutForTests("efactura.probe.connect", 2000);
        SetTimeoutForTests("efactura.probe.answer", 300);
        SetTimeoutForTests("anaf.lookup.connect", 2000);
        SetTimeoutForTests("anaf.lookup.answer", 300);
    }
    // The limits are set through free functions and not on the fixture, so they would outlast this
    // test if they were not cleared.
    void TearDown() override {
        ClearTimeoutsForTests();
        kvtest::TSaleRouteFixture::TearDown();
    }
    // The super-user points every endpoint at the fake and sets the client.
    void ConfigureClient() {
        // A failed ASSERT leaves this helper but not the calling test, whose later checks would
        // then run against the default addresses.
        TJson body = ConfigBody();
        ASSERT_EQ(Call("/sale/settings/apiconfig", FRoot, body.dump()).Status, 200);
    }
    // A new body each time, which the tests change in one or two members before sending it.
    TJson ConfigBody() const { return FAnaf.ConsoleApiConfig("client-1", "s3cret", FRedirect); }
    kv::THttpResponse Get(const std::string& path, const std::string& token,
                          const std::map<std::string, std::string>& params = {}) {
        return Call(path, token, "", "GET", params);
    }
    // The refusal in the form the routes give it, with the HTTP status repeated as errorCode.
    // Comparing against it therefore checks the code in the body even where a test does not look
    // at Status.
    static TJson Error(int status, const std::string& text) {
        return TJson{{"success", false}, {"errorCode", status}, {"errorMessage", text}};
    }
    // The marker tells a key that was never written from one that holds an empty string, a
    // difference several tests rest on. Secrets come back in their sealed form here.
    static std::string Stored(const std::string& key) {
        return TSalesStore::GetSetting(key, "<none>");
    }

    kvtest::TFakeAnaf FAnaf;
    std::string FRedirect;
    std::string FLog;
    TEfacturaTokenManager FTokens;
    bool FInService = false;  // whether a service run serves the routes
};

// The requests carry several faults at once, and the answer shows which check comes first:
// session, then role, then method, then body. A GET with a bad body to efactura-authorize gives
// 401 without a session, 403 for the cashier and 405 for the super-user; sent by the super-user as
// POST, it gives 400.
TEST_F(EfacturaSettingsRoutesTest, AccessMethodAndBodyAreCheckedInOrder) {
    // Shared by two rows, which keep a pointer into it, so it has to outlive the table.
    const std::string su = "Doar super_user poate efectua autentificarea eFactura.";
    const struct {
        const char* Path;
        const char* WrongMethod;
        const char* MethodText;
        const char* DeniedText;  // "" when any session may call
        bool TakesBody;
    } routes[] = {
        {"/sale/settings/apiconfig", "DELETE", "Trebuie GET sau POST", "", true},
        {"/sale/settings/efactura-environment", "GET", "Trebuie POST", "", true},
        {"/sale/settings/efactura-status", "POST", "Trebuie GET", "", false},
        {"/sale/settings/invoicing", "PUT", "Trebuie GET sau POST", "", true},
        {"/sale/settings/invoicing/efactura-authorize", "GET", "Trebuie POST", su.c_str(), true},
        {"/sale/settings/invoicing/efactura-authorize-auto", "GET", "Trebuie POST", su.c_str(),
         false},
        {"/sale/settings/invoicing/efactura-refresh-now", "GET", "Trebuie POST",
         "Doar super_user poate forta reinnoirea tokenului eFactura.", false},
        {"/sale/anaf-lookup", "GET", "Trebuie POST", "", true},
        {"/sale/anaf-lookup-buyer", "GET", "Trebuie POST", "", true},
    };
    for (const auto& r : routes) {
        SCOPED_TRACE(r.Path);
        // A missing token and an unknown one get the same answer, so the reply does not tell which
        // it was.
        EXPECT_EQ(Json(Call(r.Path, "", "[1]", r.WrongMethod)), Error(401, "Neautentificat."));
        EXPECT_EQ(Json(Call(r.Path, "bad-token", "[1]", r.WrongMethod)),
                  Error(401, "Neautentificat."));
        // Where no role is asked for, the cashier goes on to the later checks, which also proves
        // that an ordinary session is enough for the route.
        const std::string& allowed = std::string(r.DeniedText).empty() ? FCashier : FRoot;
        // The method is wrong in this call too, so a 403 shows that the role is checked before the
        // method.
        if (*r.DeniedText) {
            const auto denied = Call(r.Path, FCashier, "[1]", r.WrongMethod);
            EXPECT_EQ(denied.Status, 403);
            EXPECT_EQ(Json(denied), Error(403, r.DeniedText));
        }
        const auto wrong = Call(r.Path, allowed, "[1]", r.WrongMethod);
        EXPECT_EQ(wrong.Status, 405);
        EXPECT_EQ(Json(wrong), Error(405, r.MethodText));
        if (r.TakesBody) {
            // [1] is well-formed JSON but an array. The routes want an object and give it the same
            // text as a body that cannot be parsed.
            const auto broken = Call(r.Path, allowed, "[1]", "POST");
            EXPECT_EQ(broken.Status, 400);
            EXPECT_EQ(Json(broken), Error(400, "JSON invalid in corpul cererii."));
        }
    }
    // The callback is the browser's: no session, only GET.
    EXPECT_EQ(Json(Call(kCallback, "", "", "POST")), Error(405, "Trebuie GET"));

    // Inside the service the certificate flow cannot show its dialog.
    FInService = true;
    // Sent by the super-user, since the role check would otherwise answer first with 403.
    const auto inService = Call("/sale/settings/invoicing/efactura-authorize-auto", FRoot);
    EXPECT_EQ(inService.Status, 409);
    EXPECT_EQ(
        Json(inService),
        Error(409,
              "Acest serviciu Kestrova ruleaza ca SERVICIU DE SISTEM pe acest calculator (fara "
              "desktop interactiv) - autentificarea prin certificat digital nu poate afisa "
              "dialogul Windows necesar in acest mod. Foloseste \"Autentificare automata ANAF\" "
              "(in tab-ul deschis se face autentificarea in browser) sau sectiunea \"Avansat\" de "
              "mai jos."));
    EXPECT_EQ(FAnaf.Requests().size(), 0u);
}

TEST_F(EfacturaSettingsRoutesTest, ConfigurationDefaultsAndTheSecretOnlyForTheSuperUser) {
    // Nothing is stored yet, so the reply consists of defaults. The message addresses lie in the
    // test tree, while validation and conversion point to prod even in the test environment.
    const auto fresh = Get("/sale/settings/apiconfig", FCashier);
    ASSERT_EQ(fresh.Status, 200);
    const std::string rest = "https://api.anaf.ro/test/FCTEL/rest/";
    EXPECT_EQ(
        Json(fresh),
        (TJson{{"success", true},
               {"anafTvaUrl", "https://webservicesp.anaf.ro/api/PlatitorTvaRest/v9/tva"},
               {"efacturaEnvironment", "test"},
               {"efacturaUploadUrlB2b", rest + "upload"},
               {"efacturaUploadUrlB2c", rest + "uploadb2c"},
               {"efacturaStareMesajUrl", rest + "stareMesaj"},
               {"efacturaListaMesajeUrl", rest + "listaMesajeFactura"},
               {"efacturaListaMesajePaginatieUrl", rest + "listaMesajePaginatieFactura"},
               {"efacturaDescarcareUrl", rest + "descarcare"},
               {"efacturaValidareUrl", "https://webservicesp.anaf.ro/prod/FCTEL/rest/validare"},
               {"efacturaTransformareUrl",
                "https://webservicesp.anaf.ro/prod/FCTEL/rest/transformare"},
               {"efacturaAuthorizeUrl", "https://logincert.anaf.ro/anaf-oauth2/v1/authorize"},
               {"efacturaTokenUrl", "https://logincert.anaf.ro/anaf-oauth2/v1/token"},
               {"efacturaClientId", ""},
               {"efacturaClientSecret", ""},
               {"efacturaRedirectUri", ""},
               {"canEditEfactura", false}}));

    // The older single upload address is the B2B default until a B2B URL is stored.
    TSalesStore::SetSetting("api_efactura_url", " https://older.example/upload ");
    // The stored value has a space at both ends and comes back without them.
    EXPECT_EQ(Json(Get("/sale/settings/apiconfig", FCashier))["efacturaUploadUrlB2b"],
              "https://older.example/upload");

    ConfigureClient();
    // Stored sealed, shown to the super-user only.
    EXPECT_TRUE(TSecretBox::IsSealed(Stored("api_efactura_client_secret")));
    // The super-user gets the secret opened, not the sealed text that the table holds.
    EXPECT_EQ(Json(Get("/sale/settings/apiconfig", FRoot))["efacturaClientSecret"], "s3cret");
    EXPECT_EQ(Json(Get("/sale/settings/apiconfig", FRoot))["canEditEfactura"], true);
    const TJson cashier = Json(Get("/sale/settings/apiconfig", FCashier));
    // Only the secret is blanked for the cashier, and the addresses stay readable. The operator's
    // page can therefore send the configuration back as it was read, which the next test relies
    // on.
    EXPECT_EQ(cashier["efacturaClientSecret"], "");
    EXPECT_EQ(cashier["efacturaTokenUrl"], FAnaf.TokenUrl());
    EXPECT_EQ(cashier["efacturaRedirectUri"], FRedirect);
    // Only the environment route changes the environment.
    EXPECT_EQ(Stored("api_efactura_environment"), "<none>");
}

// The guard compares values and not the mere presence of a member: a cashier may send the guarded
// members as long as they equal what is stored. The one exception is an empty secret, which from a
// cashier means unchanged.
TEST_F(EfacturaSettingsRoutesTest, AnotherOperatorChangesNoCredentialOrTheAddressesTheyGoTo) {
    ConfigureClient();
    // Taken after the configuration, so comparing the rows later shows that a refused request
    // wrote nothing, not even its harmless members.
    const std::vector<std::string> before = TableRows("sales_settings");

    // What the operator's page sends back: the configuration as read, the
    // secret left empty.
    TJson back = ConfigBody();
    back["efacturaClientSecret"] = "";

    struct TChange {
        const char* Member;
        std::string Value;
    };
    // The request calls the redirect address redirectUri, while the reply to a GET calls it
    // efacturaRedirectUri. The row has to use the request's name, or it would test a member that
    // the route does not read.
    const TChange refused[] = {
        {"efacturaTokenUrl", "https://collector.example/token"},
        {"efacturaAuthorizeUrl", "https://collector.example/authorize"},
        {"efacturaUploadUrlB2b", "https://collector.example/upload"},
        {"efacturaUploadUrlB2c", "https://collector.example/uploadb2c"},
        {"efacturaStareMesajUrl", "https://collector.example/stareMesaj"},
        {"efacturaListaMesajeUrl", "https://collector.example/lista"},
        {"efacturaListaMesajePaginatieUrl", "https://collector.example/pagini"},
        {"efacturaDescarcareUrl", "https://collector.example/descarcare"},
        {"efacturaClientId", "client-2"},
        {"efacturaClientSecret", "other"},
        {"redirectUri", "https://collector.example/cb"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.Member);
        // Copied anew in each round so that a single member differs and a refusal can be due to
        // nothing else.
        TJson body = back;
        body[c.Member] = c.Value;
        const auto r = Call("/sale/settings/apiconfig", FCashier, body.dump());
        EXPECT_EQ(r.Status, 403);
        EXPECT_EQ(Json(r), Error(403,
                                 "Doar super_user poate modifica client id / secret / "
                                 "redirect uri pentru eFactura."));
        EXPECT_EQ(TableRows("sales_settings"), before);
    }
    // Left out, a guarded address reads as its default: a change too.
    TJson without = back;
    // The stored address is the fake's and the default is the public one, so leaving the member
    // out would move the token endpoint.
    without.erase("efacturaTokenUrl");
    EXPECT_EQ(Call("/sale/settings/apiconfig", FCashier, without.dump()).Status, 403);
    EXPECT_EQ(TableRows("sales_settings"), before);

    // The addresses that carry no credential stay open; the secret stays.
    TJson open = back;
    open["efacturaValidareUrl"] = "https://validator.example/validare";
    open["efacturaTransformareUrl"] = "https://validator.example/transformare";
    open["anafTvaUrl"] = "https://validator.example/tva";
    ASSERT_EQ(Call("/sale/settings/apiconfig", FCashier, open.dump()).Status, 200);
    EXPECT_EQ(Stored("api_efactura_validare_url"), "https://validator.example/validare");
    EXPECT_EQ(Stored("api_efactura_transformare_url"), "https://validator.example/transformare");
    EXPECT_EQ(Stored("api_anaf_tva_url"), "https://validator.example/tva");
    // The body just accepted carried an empty secret, and the stored one is still there.
    EXPECT_EQ(EfacturaReadSecretSetting("api_efactura_client_secret"), "s3cret");
    EXPECT_EQ(Stored("api_efactura_token_url"), FAnaf.TokenUrl());
    // Sending the stored secret itself is no change either.
    open["efacturaClientSecret"] = "s3cret";
    EXPECT_EQ(Call("/sale/settings/apiconfig", FCashier, open.dump()).Status, 200);

    // The super-user may move the token endpoint and empty the secret.
    TJson moved = ConfigBody();
    moved["efacturaTokenUrl"] = "https://other.example/token";
    // The same empty value that leaves the secret alone when a cashier sends it clears it when the
    // super-user does. A page that sends an untouched empty field as super-user would therefore
    // erase the secret.
    moved["efacturaClientSecret"] = "";
    ASSERT_EQ(Call("/sale/settings/apiconfig", FRoot, moved.dump()).Status, 200);
    EXPECT_EQ(Stored("api_efactura_token_url"), "https://other.example/token");
    EXPECT_EQ(EfacturaReadSecretSetting("api_efactura_client_secret"), "");
}

// An empty address and one never stored are two states. With no row the configuration shows the
// public default; after a save without the member the row exists and is shown as it is, empty. The
// look-up treats the empty value as a request for its default.
TEST_F(EfacturaSettingsRoutesTest, NoVatPayerAddressStoresEmptyAndTheLookupUsesItsDefault) {
    TJson body = ConfigBody();
    body.erase("anafTvaUrl");
    ASSERT_EQ(Call("/sale/settings/apiconfig", FRoot, body.dump()).Status, 200);
    EXPECT_EQ(Stored("api_anaf_tva_url"), "");
    EXPECT_EQ(Json(Get("/sale/settings/apiconfig", FRoot))["anafTvaUrl"], "");
    // The look-up goes to the public service (out of reach here), not to "".
    const auto r = Call("/sale/anaf-lookup", FCashier, R"({"cui":"RO123"})");
    // A look-up that fails is still answered with 200, and the failure is told in the body.
    ASSERT_EQ(r.Status, 200);
    const std::string message = Json(r).value("errorMessage", "");
    // Just the start is compared, because the rest of the text depends on how the connection
    // fails.
    EXPECT_EQ(message.rfind("Eroare comunicare cu ANAF: ", 0), 0u) << message;
    EXPECT_EQ(FAnaf.Count("POST", kVatPath), 0);
}

// A cashier may do this although the same addresses are guarded in the configuration route: the
// request names an environment and the route supplies the addresses, so none of the caller's
// choosing gets in.
TEST_F(EfacturaSettingsRoutesTest, EnvironmentSwitchRewritesTheSixMessageSpaceAddresses) {
    ConfigureClient();
    // Spaces around the word and its case do not matter, so " Productie " is stored as productie.
    // The short form prod is refused although it is the name used in the addresses.
    const struct {
        const char* Given;
        const char* Stored;  // "" refused
    } cases[] = {{" Productie ", "productie"}, {"TEST", "test"}, {"prod", ""}, {"", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Given);
        const auto r = Call("/sale/settings/efactura-environment", FCashier,
                            TJson{{"environment", c.Given}}.dump());
        if (!*c.Stored) {
            EXPECT_EQ(Json(r), Error(400,
                                     "\"environment\" trebuie sa fie \"test\" sau "
                                     "\"productie\"."));
            continue;
        }
        // The setting and the path use different words: productie leads to /prod/, test to /test/.
        const std::string tree = std::string("https://api.anaf.ro/") +
                                 (std::string(c.Stored) == "productie" ? "prod" : "test") +
                                 "/FCTEL/rest/";
        // The six addresses are the public ones again, so after a switch the fake set by
        // ConfigureClient no longer receives messages.
        EXPECT_EQ(Json(r),
                  (TJson{{"success", true},
                         {"environment", c.Stored},
                         {"efacturaUploadUrlB2b", tree + "upload"},
                         {"efacturaUploadUrlB2c", tree + "uploadb2c"},
                         {"efacturaStareMesajUrl", tree + "stareMesaj"},
                         {"efacturaListaMesajeUrl", tree + "listaMesajeFactura"},
                         {"efacturaListaMesajePaginatieUrl", tree + "listaMesajePaginatieFactura"},
                         {"efacturaDescarcareUrl", tree + "descarcare"}}));
        // Validation, conversion and the authorisation server stay.
        EXPECT_EQ(Stored("api_efactura_validare_url"), FAnaf.Url("/prod/FCTEL/rest/validare"));
        EXPECT_EQ(Stored("api_efactura_token_url"), FAnaf.TokenUrl());
    }
    // Left by the second case; the two refused ones after it did not touch it.
    EXPECT_EQ(Stored("api_efactura_environment"), "test");
}

TEST_F(EfacturaSettingsRoutesTest, StatusProbesTheThreeAddressesOneAfterTheOther) {
    ConfigureClient();
    // Each call probes anew, which lets the second one see the endpoint that is scripted in
    // between.
    auto status = [&] { return Json(Get("/sale/settings/efactura-status", FCashier)); };
    // Any answer counts as reachable, a 401 of the upload service too.
    EXPECT_EQ(status(), (TJson{{"success", true},
                               {"environment", "test"},
                               {"uploadB2bReachable", true},
                               {"uploadB2cReachable", true},
                               {"stareMesajReachable", true},
                               {"allReachable", true}}));
    // The connection is accepted but no answer comes, so this probe ends by its answer limit and
    // not by a refused connection.
    TFakeHttpReply silent;
    silent.NoAnswer = true;
    FAnaf.Script("GET", "/test/FCTEL/rest/stareMesaj", {silent});
    const TJson partly = status();
    // A silent endpoint spoils its own flag and the combined one, while the others are still
    // reported as reachable.
    EXPECT_EQ(partly["uploadB2bReachable"], true);
    EXPECT_EQ(partly["stareMesajReachable"], false);
    EXPECT_EQ(partly["allReachable"], false);
}

TEST_F(EfacturaSettingsRoutesTest, InvoicingOptionsAndTheTokenMembers) {
    // Members have their type from the start, 0 for the number and false for the switches, and the
    // three aggregate texts have defaults of their own.
    const TJson fresh = Json(Get("/sale/settings/invoicing", FCashier));
    EXPECT_EQ(fresh,
              (TJson{{"success", true},
                     {"invoiceSeries", ""},
                     {"invoiceLastNumber", 0},
                     {"invoiceSalesModulesEnabled", false},
                     {"invoiceLogoPath", ""},
                     {"invoiceVatBreakdownEnabled", false},
                     {"invoicePaymentModesEnabled", false},
                     {"invoiceVatSummaryEnabled", false},
                     {"invoiceAggregateTextMarket", "Produse conform bon fiscal"},
                     {"invoiceAggregateTextRestaurant", "Masa servita"},
                     {"invoiceAggregateTextDelivery", "Produse ridicate / livrate conform bon"},
                     {"efacturaConnected", false},
                     {"efacturaTokenExpiresAt", ""},
                     {"efacturaRefreshExpiresAt", ""},
                     {"efacturaLastRefreshError", ""},
                     {"efacturaHasRefreshToken", false},
                     {"canEditEfactura", false}}));

    // Options of the wrong type are left as they are.
    ASSERT_EQ(Call("/sale/settings/invoicing", FCashier,
                   R"({"invoiceSeries":"FV","invoiceLastNumber":41,"invoiceVatSummaryEnabled":true,
                       "invoicePaymentModesEnabled":"1","invoiceAggregateTextMarket":"Marfa",
                       "invoiceLogoPath":null})")
                  .Status,
              200);
    // Read as the super-user this time, which turns canEditEfactura to true. The cashier's save is
    // seen as well, so the options are common to both and not kept per user.
    const TJson options = Json(Get("/sale/settings/invoicing", FRoot));
    EXPECT_EQ(options["invoiceSeries"], "FV");
    EXPECT_EQ(options["invoiceLastNumber"], 41);
    EXPECT_EQ(options["invoiceVatSummaryEnabled"], true);
    // Sent as the string "1", which is not taken for true.
    EXPECT_EQ(options["invoicePaymentModesEnabled"], false);
    EXPECT_EQ(options["invoiceAggregateTextMarket"], "Marfa");
    EXPECT_EQ(options["canEditEfactura"], true);
    // The null was skipped and not stored as an empty text: there is still no row.
    EXPECT_EQ(Stored("invoice_logo_path"), "<none>");

    // The expiry alone touches no token.
    const std::vector<std::string> before = TableRows("sales_settings");
    // A cashier may send the expiry because without a token beside it the route writes nothing.
    // That is why this answers 200 and not 403.
    ASSERT_EQ(Call("/sale/settings/invoicing", FCashier,
                   R"({"efacturaTokenExpiresAt":"2030-01-01 10:00"})")
                  .Status,
              200);
    EXPECT_EQ(TableRows("sales_settings"), before);
    // Any token member, null too, is the super-user's: nothing written.
    for (const char* body : {R"({"invoiceSeries":"X","efacturaAccessToken":"a"})",
                             R"({"efacturaRefreshToken":null})", R"({"efacturaClear":false})"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(Json(Call("/sale/settings/invoicing", FCashier, body)),
                  Error(403,
                        "Doar super_user poate modifica tokenurile de autentificare "
                        "eFactura."));
        EXPECT_EQ(TableRows("sales_settings"), before);
    }

    // Leftovers of an earlier connection, planted so that the save below can be seen to remove
    // them.
    TSalesStore::SetSetting("efactura_last_refresh_error", "old failure");
    TSalesStore::SetSetting("efactura_token_expires_at_unix", "1");
    // An efacturaClear of false clears nothing, and the tokens beside it are stored.
    ASSERT_EQ(Call("/sale/settings/invoicing", FRoot,
                   R"({"efacturaClear":false,"efacturaAccessToken":"acc-1",
                       "efacturaRefreshToken":"ref-1","efacturaTokenExpiresAt":"2030-01-01 10:00"})")
                  .Status,
              200);
    EXPECT_TRUE(TSecretBox::IsSealed(Stored("efactura_access_token")));
    EXPECT_EQ(EfacturaReadSecretSetting("efactura_access_token"), "acc-1");
    EXPECT_EQ(EfacturaReadSecretSetting("efactura_refresh_token"), "ref-1");
    EXPECT_EQ(Stored("efactura_token_expires_at"), "2030-01-01 10:00");
    // A pasted token comes with a date as text and no seconds. Had the old 1 stayed, the new token
    // would count as long expired.
    EXPECT_EQ(Stored("efactura_token_expires_at_unix"), "");
    EXPECT_EQ(Stored("efactura_last_refresh_error"), "");
    TJson state = Json(Get("/sale/settings/invoicing", FCashier));
    // No expiry in seconds counts as not expired.
    EXPECT_EQ(state["efacturaConnected"], true);
    EXPECT_EQ(state["efacturaHasRefreshToken"], true);
    // The state says that there is a token but does not carry it: the whole reply is searched, not
    // one member.
    EXPECT_EQ(state.dump().find("acc-1"), std::string::npos);
    // 1000 seconds after the start of 1970, so well in the past; the access token is still stored,
    // but the connection no longer counts.
    TSalesStore::SetSetting("efactura_token_expires_at_unix", "1000");
    EXPECT_EQ(Json(Get("/sale/settings/invoicing", FCashier))["efacturaConnected"], false);

    ASSERT_EQ(Call("/sale/settings/invoicing", FRoot, R"({"efacturaClear":true})").Status, 200);
    // Clearing leaves the rows with empty values and does not delete them; a deleted row would
    // read as the marker.
    for (const char* key :
         {"efactura_access_token", "efactura_refresh_token", "efactura_token_expires_at",
          "efactura_token_expires_at_unix", "efactura_refresh_expires_at",
          "efactura_refresh_expires_at_unix", "efactura_last_refresh_error"})
        EXPECT_EQ(Stored(key), "") << key;
}

// The whole address from the browser is pasted, not the bare code. The reply gives the expiry as
// it was stored, and the tokens themselves do not appear in it.
TEST_F(EfacturaSettingsRoutesTest, PastedCodeIsExchangedAndTheTokensStoredSealed) {
    ConfigureClient();
    const std::string path = "/sale/settings/invoicing/efactura-authorize";
    // Blanks count as no code and are answered before anything is exchanged.
    EXPECT_EQ(Json(Call(path, FRoot, R"({"code":"  "})")),
              Error(400, "Lipseste codul de autorizare."));

    const std::string pasted = FRedirect + "?code=" + UrlEncode(FAnaf.IssueCode()) + "&state=ok";
    const auto r = Call(path, FRoot, TJson{{"code", pasted}}.dump());
    ASSERT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(Json(r), (TJson{{"success", true},
                              {"efacturaTokenExpiresAt", Stored("efactura_token_expires_at")}}));
    EXPECT_TRUE(TSecretBox::IsSealed(Stored("efactura_access_token")));
    EXPECT_TRUE(TSecretBox::IsSealed(Stored("efactura_refresh_token")));
    // Opened, the stored value must be the very token the fake handed out, so sealing has lost
    // nothing.
    EXPECT_EQ(EfacturaReadSecretSetting("efactura_refresh_token"), FAnaf.RefreshToken());

    // A code spent once is refused: 422, the reason stored.
    const auto again = Call(path, FRoot, TJson{{"code", pasted}}.dump());
    EXPECT_EQ(again.Status, 422);
    const std::string reason = kSpentCode;
    EXPECT_EQ(Json(again), Error(422, "Autentificare eFactura esuata: " + reason));
    // The reason is stored without the introduction that the reply puts before it.
    EXPECT_EQ(Stored("efactura_last_refresh_error"), reason);
}

// A page comes back and not JSON, because a browser lands here without a session. What the page
// says and what is stored as the last error may differ, so the table gives both. The order of the
// cases matters: granted spends the code that spent code sends again.
TEST_F(EfacturaSettingsRoutesTest, CallbackPageForEveryOutcome) {
    ConfigureClient();
    const std::string denied =
        "ANAF a REFUZAT autorizarea (access_denied). Cel mai probabil, certificatul digital "
        "folosit nu este inrolat/imputernicit in SPV pentru acest CIF, sau ai apasat \"Refuz\" pe "
        "ecranul ANAF. Verifica in SPV (Servicii oferite -> Imputernicire) ca certificatul are "
        "drept de reprezentare pentru firma ta, apoi incearca din nou.";
    // Issued once and used in two cases, valid in the first and used up in the second.
    const std::string code = FAnaf.IssueCode();
    // An error in the query wins over a code, as the first case shows, and its case does not
    // matter: ACCESS_DENIED is handled as access_denied. The description comes from outside, so
    // its < is written as &lt; in the page, while the stored reason keeps the text as it came. A
    // missing code leaves the stored reason alone, and a success empties it.
    const struct {
        const char* Name;
        std::map<std::string, std::string> Query;
        bool Ok;
        std::string Shown;
        std::string Stored;  // efactura_last_refresh_error; "<none>" untouched
    } cases[] = {
        {"refused",
         {{"error", "ACCESS_DENIED"}, {"code", "x"}},
         false,
         denied,
         "ANAF: access_denied - autorizarea a fost REFUZATA. Cauze frecvente: (1) certificatul "
         "digital folosit nu este inrolat/imputernicit in SPV pentru comunicare electronica cu "
         "ANAF pentru firma (CIF-ul) din Configurari; (2) ai apasat \"Refuz\"/\"Anuleaza\" pe "
         "ecranul de confirmare ANAF, in loc de a permite accesul; (3) Client ID / Redirect URI "
         "din Configurari nu sunt EXACT cele inregistrate la ANAF pentru acest certificat. "
         "Verifica in SPV (Servicii oferite -> Imputernicire) ca certificatul are drept de "
         "reprezentare pentru acest CIF, apoi incearca din nou."},
        {"server error",
         {{"error", "server_error"}},
         false,
         "ANAF a raspuns cu o eroare: server_error.",
         "ANAF: server_error"},
        {"with a description",
         {{"error", "invalid_scope"}, {"error_description", "<b>scope</b>"}},
         false,
         "ANAF a raspuns cu o eroare: invalid_scope (&lt;b>scope&lt;/b>).",
         "ANAF: invalid_scope - <b>scope</b>"},
        {"no code",
         {{"code", "  "}},
         false,
         "Lipseste codul de autorizare din adresa de redirect.",
         "<none>"},
        {"granted",
         {{"code", code}},
         true,
         "Token-urile eFactura au fost obtinute si salvate. Reinnoirea automata este activa.",
         ""},
        {"spent code", {{"code", code}}, false, kSpentCode, kSpentCode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Written anew before each case, so a reason left by the case before cannot pass for this
        // one's, and an untouched setting can be recognised.
        TSalesStore::SetSetting("efactura_last_refresh_error", "<none>");
        const auto r = Get(kCallback, "", c.Query);
        // Failures are 200 too; the heading tells the user how it went.
        EXPECT_EQ(r.Status, 200);
        EXPECT_EQ(r.ContentType, "text/html; charset=utf-8");
        EXPECT_NE(r.Body.find("<title>Autentificare eFactura</title>"), std::string::npos);
        EXPECT_NE(r.Body.find(c.Ok ? "<h1 class=\"ok\">Autentificare reusita</h1>"
                                   : "<h1 class=\"err\">Autentificare esuata</h1>"),
                  std::string::npos)
            << r.Body;
        EXPECT_NE(r.Body.find("<p>" + c.Shown + "</p>"), std::string::npos) << r.Body;
        EXPECT_NE(r.Body.find("<p>Poti inchide aceasta fereastra si sa revii la aplicatie.</p>"),
                  std::string::npos);
        EXPECT_EQ(Stored("efactura_last_refresh_error"), c.Stored);
    }
    // The last case failed after the granted one, and the tokens obtained before it are still in
    // place.
    EXPECT_FALSE(EfacturaReadSecretSetting("efactura_access_token").empty());
}

// The three ways a renewal can end: refused for want of a refresh token, skipped for want of the
// client's secret, and carried out.
TEST_F(EfacturaSettingsRoutesTest, ForcedRenewal) {
    const std::string path = "/sale/settings/invoicing/efactura-refresh-now";
    EXPECT_EQ(Json(Call(path, FRoot)),
              Error(400,
                    "Nu exista nicio conexiune eFactura activa - foloseste intai "
                    "\"Autentificare ANAF\"."));

    // A refresh token but no secret: the renewal is skipped, the stored
    // reason (or the general one) answered.
    EfacturaWriteSecretSetting("efactura_refresh_token", "ref-0");
    TSalesStore::SetSetting("api_efactura_client_id", "client-1");
    // The general text stands in when no reason has ever been stored. An empty reason is a stored
    // one and is handed on as it is, which the next call shows.
    EXPECT_EQ(Json(Call(path, FRoot)),
              (TJson{{"success", false}, {"errorMessage", "Reinnoire esuata."}}));
    TSalesStore::SetSetting("efactura_last_refresh_error", "");
    EXPECT_EQ(Json(Call(path, FRoot)), (TJson{{"success", false}, {"errorMessage", ""}}));

    ConfigureClient();
    // The fake has to know the planted token, or it would refuse the renewal.
    FAnaf.SetRefreshToken("ref-0");
    const auto r = Call(path, FRoot);
    ASSERT_EQ(r.Status, 200);
    EXPECT_EQ(Json(r), (TJson{{"success", true},
                              {"efacturaTokenExpiresAt", Stored("efactura_token_expires_at")}}));
    // The renewal brings a new refresh token, which must replace ref-0.
    EXPECT_EQ(EfacturaReadSecretSetting("efactura_refresh_token"), FAnaf.RefreshToken());
    // One grant for one forced renewal, with no second attempt behind it.
    EXPECT_EQ(FAnaf.Count("POST", "/anaf-oauth2/v1/token"), 1);
}

TEST_F(EfacturaSettingsRoutesTest, OwnCompanyLookupStoresItsStanding) {
    ConfigureClient();
    // The answer is built to separate fields that look alike. The dataRadiere of stare_inactiv
    // comes back as dataIesireInactivitate, and neither that date nor a state text beginning with
    // RADIERE sets esteRadiata.
    FAnaf.AddCompany(123456, TJson::parse(R"({"date_generale":{"denumire":"Magazin SRL",
        "adresa":"JUD. CLUJ, MUN. CLUJ-NAPOCA, STR. MARE NR.1","nrRegCom":"J12/1/2020",
        "stare_inregistrare":"RADIERE din data 01.02.2024"},
        "stare_inactiv":{"statusInactivi":true,"dataInactivare":"2024-01-02","dataRadiere":"2024-03-04"},
        "inregistrare_scop_Tva":{"scpTVA":true}})"));
    // The RO prefix is dropped: RO123456 finds the company that the fake holds as 123456.
    const auto r = Call("/sale/anaf-lookup", FCashier, R"({"cui":"RO123456"})");
    EXPECT_EQ(Json(r), (TJson{{"success", true},
                              {"denumire", "Magazin SRL"},
                              {"adresa", "JUD. CLUJ, MUN. CLUJ-NAPOCA, STR. MARE NR.1"},
                              {"nrRegCom", "J12/1/2020"},
                              {"stareInregistrare", "RADIERE din data 01.02.2024"},
                              {"esteRadiata", false},
                              {"dataIesireInactivitate", "2024-03-04"},
                              {"esteInactiva", true},
                              {"dataInactivare", "2024-01-02"},
                              {"estePlatitorTva", true}}));
    // Flags are stored as the texts 0 and 1, whereas the reply has real booleans.
    EXPECT_EQ(Stored("company_anaf_radiata"), "0");
    EXPECT_EQ(Stored("company_anaf_inactiva"), "1");
    EXPECT_EQ(Stored("company_anaf_stare"), "RADIERE din data 01.02.2024");
    EXPECT_EQ(Stored("company_anaf_data_iesire_inactivitate"), "2024-03-04");

    EXPECT_EQ(Json(Call("/sale/anaf-lookup", FCashier, R"({"cui":"999"})")),
              (TJson{{"success", false},
                     {"errorMessage", "CUI negasit la ANAF - verifica daca e corect."}}));
    // Not ASCII: written as \u escapes.
    FAnaf.AddCompany(7, TJson::parse(R"({"date_generale":{"denumire":"Băcănia Ștefan"}})"));
    // The raw body is searched, because parsing would turn the escapes back into letters. The
    // letter ă is U+0103 and Ș is U+0218.
    EXPECT_NE(Call("/sale/anaf-lookup", FCashier, R"({"cui":"7"})")
                  .Body.find(R"("denumire":"B\u0103c\u0103nia \u0218tefan")"),
              std::string::npos);
}

TEST_F(EfacturaSettingsRoutesTest, BuyerLookupRecordsTheClientAndFallsBackToIt) {
    ConfigureClient();
    FAnaf.AddCompany(424242, TJson::parse(R"({"date_generale":{"denumire":"Client SRL",
        "adresa":"Str. Mica 2","nrRegCom":"J40/2/2021","stare_inregistrare":"INREGISTRAT"},
        "inregistrare_scop_Tva":{"scpTVA":true}})"));
    // Unlike the look-up of the own company, this one also creates a client from the answer and
    // returns its id.
    const auto found = Json(Call("/sale/anaf-lookup-buyer", FCashier, R"({"cui":"424242"})"));
    ASSERT_EQ(found["success"], true) << found;
    const int clientId = found["clientId"];
    EXPECT_GT(clientId, 0);
    // The answer has no stare_inactiv, so the two inactivity dates are left out of the reply and
    // not sent as empty texts.
    EXPECT_EQ(found.dump(), TJson({{"success", true},
                                   {"denumire", "Client SRL"},
                                   {"adresa", "Str. Mica 2"},
                                   {"nrRegCom", "J40/2/2021"},
                                   {"stareInregistrare", "INREGISTRAT"},
                                   {"esteRadiata", false},
                                   {"esteInactiva", false},
                                   {"estePlatitorTva", true},
                                   {"clientId", clientId}})
                                .dump());
    // The id in the reply is that of the client now stored under this code, which the fallback
    // below depends on.
    EXPECT_EQ(TSalesStore::TryGetClientByCui("424242").ID, clientId);

    // The service out of reach: the stored client, marked as such.
    TFakeHttpReply dropped;
    // The connection is closed at once, so the look-up fails without waiting for its limit.
    dropped.CloseAtOnce = true;
    FAnaf.Script("POST", kVatPath, {dropped});
    // The blanks around the code are dropped before the client is looked for, otherwise the
    // fallback would find nobody.
    const TJson cached = Json(Call("/sale/anaf-lookup-buyer", FCashier, R"({"cui":" 424242 "})"));
    // Name, address, register number and VAT standing come from the stored client. The
    // registration state is empty and both standing flags are false because nothing was learned
    // about them, so they are not to be read as good news.
    EXPECT_EQ(cached, (TJson{{"success", true},
                             {"denumire", "Client SRL"},
                             {"adresa", TSalesStore::TryGetClientByID(clientId).Address},
                             {"nrRegCom", "J40/2/2021"},
                             {"stareInregistrare", ""},
                             {"esteRadiata", false},
                             {"esteInactiva", false},
                             {"estePlatitorTva", true},
                             {"clientId", clientId},
                             {"fromLocalCache", true},
                             {"warningMessage",
                              "ANAF indisponibil - date preluate din baza "
                              "locala (posibil neactualizate)."}}));
    // No client of that code: the cause.
    const TJson none = Json(Call("/sale/anaf-lookup-buyer", FCashier, R"({"cui":"515151"})"));
    EXPECT_EQ(none["success"], false);
    EXPECT_EQ(none.value("errorMessage", "").rfind("Eroare comunicare cu ANAF: ", 0), 0u) << none;
    // An answer that is not JSON is the service's fault too; a code that is
    // no number is not.
    FAnaf.Script("POST", kVatPath, {kvtest::TFakeHttpPeer::Json(200, "<html>")});
    EXPECT_EQ(Json(Call("/sale/anaf-lookup-buyer", FCashier, R"({"cui":"424242"})"))
                  .value("fromLocalCache", false),
              true);
    // No stored client is tried here, since the code itself is at fault and asking again later
    // would not help.
    EXPECT_EQ(
        Json(Call("/sale/anaf-lookup-buyer", FCashier, R"({"cui":"42A"})")),
        (TJson{{"success", false}, {"errorMessage", "CUI invalid - trebuie sa fie numeric."}}));
}

}  // namespace
