// One path of an e-invoice through the running service and the tax
// services' fake: the super-user sets the endpoints and the client, pastes
// the redirect address, the token thread renews, and an invoice is validated
// by the official rules, uploaded, checked and downloaded; invoices to
// persons go to the B2C upload; a series with a line break stays inside its
// one header.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fakes/FakeAnaf.h"
#include "platform/Clock.h"
#include "platform/HttpClient.h"
#include "platform/SecretBox.h"
#include "platform/Text.h"
#include "stores/sales/RefDataStore.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SalesAuthManager.h"
#include "support/PdfTools.h"
#include "support/ServiceProcess.h"

namespace {

using namespace kv;
using kvtest::THeaderList;
using kvtest::THttpReply;
using json = nlohmann::ordered_json;

// Drives a real service process over HTTP and watches it from three sides: its replies, the SQLite
// file it shares with the test, and the requests that reach the fake tax services. SetUp writes
// the configuration, starts the process, opens its database and logs in; the session token from
// that login goes with the later calls through Post and Get. The one test is a single chain, in
// which later parts stand on what earlier ones left: the client, the tokens, the seller's
// settings, the invoice numbers. Moving a step changes the tokens, counts and file names expected
// further down.
class EfacturaServicePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        kvtest::TServiceOptions opt;
        // The ini holds the hash while the login below sends the plain word, so the two have to
        // stay the same password.
        opt.Ini["SaleAuth"]["SuperUserPasswordHash"] = SaleUserPasswordHash("root-pass");
        opt.Ini["EFactura"]["CAFile"] = FAnaf.Certificates().CaCert;
        // The token thread checks every 300 ms instead of every six hours. The
        // fake judges invoices with the official rules, which take seconds to
        // compile and far longer on a loaded machine: the service waits for
        // its verdict as long as it takes, since no wait is tested here.
        opt.Env.push_back({"KESTROVA_TIMEOUTS",
                           "efactura.token.period=300,efactura.validate.answer=3600000,"
                           "efactura.transform.answer=3600000"});
        // Created here and not as a plain member because the options must be complete first. A
        // failed ASSERT from here on skips the test body, but googletest still runs TearDown,
        // which then finds a process to stop.
        FSvc = std::make_unique<kvtest::TServiceProcess>(opt);
        ASSERT_TRUE(FSvc->Start()) << FSvc->Diagnostics();
        // The store is static in the test process, so what it held before is dropped before Init
        // points it at this service's file. From here on two processes work on one database, which
        // lets the test plant settings and read back what the service wrote.
        TSalesStore::ResetForTests();
        TSalesStore::Init(FSvc->Home() + "/kestrova_sales.sqlite3");
        const auto login =
            FSvc->Post("/sale/login", R"({"username":"super_user","password":"root-pass"})");
        ASSERT_EQ(login.Status, 200) << login.Body;
        // A reply without a token yields an empty string and no failure here; the trouble would
        // show at the first route that wants a session.
        FAuth = {{"X-Sale-Token", login.Json().value("token", "")}};
    }
    // The test lets go of the shared database before the process ends. The exit code is checked
    // too, so a service that does not end properly fails the test even when the steps before it
    // passed.
    void TearDown() override {
        TSalesStore::ResetForTests();
        if (FSvc) {
            EXPECT_EQ(FSvc->Stop(), 0) << FSvc->Diagnostics();
        }
    }
    THttpReply Post(const std::string& path, const json& body) const {
        return FSvc->Post(path, body.dump(), FAuth);
    }
    THttpReply Get(const std::string& path) const { return FSvc->Get(path, FAuth); }
    // A county and one of its localities of the shipped reference data.
    static void Place(const std::string& AAbbreviation, int& AJudet, int& ALocalitate) {
        // An unknown abbreviation leaves AJudet at the caller's value, 0 in this test. The results
        // go out through references because ASSERT needs a function returning void; a failure
        // leaves this helper but not the test that called it.
        for (const auto& [id, name] : TRefDataStore::GetJudeteList())
            if (TRefDataStore::GetJudetAbreviere(id) == AAbbreviation) AJudet = id;
        const auto localities = TRefDataStore::GetLocalitatiByJudet(AJudet);
        ASSERT_FALSE(localities.empty()) << AAbbreviation;
        ALocalitate = static_cast<int>(localities.front().first);
    }
    // Completes the buyer's members with one product line, 2 x 59.5 = 119, and returns the new
    // invoice's id, or 0 when the reply has none. The status is an EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    int Invoice(const json& buyer) const {
        json body = buyer;
        body["invoiceType"] = "380";
        body["lines"] = json::array({{{"productName", "Cafea boabe"},
                                      {"quantity", 2},
                                      {"unitPrice", 59.5},
                                      {"vatClass", "A"},
                                      {"lineTotal", 119}}});
        const auto r = Post("/sale/invoices/create", body);
        EXPECT_EQ(r.Status, 200) << r.Body;
        return r.Json().value("id", 0);
    }

    // Declared before the service so that it is destroyed after it: the process has an endpoint to
    // talk to for as long as it lives.
    kvtest::TFakeAnaf FAnaf;
    std::unique_ptr<kvtest::TServiceProcess> FSvc;
    THeaderList FAuth;
};

TEST_F(EfacturaServicePathTest, ConnectRenewValidateUploadCheckAndDownload) {
    // One string serves three places: the fake's client, the stored configuration and the start of
    // the pasted address.
    const std::string redirect = "https://kestrova.shop/sale/settings/invoicing/efactura-callback";
    FAnaf.SetClient("client-1", "s3cret", redirect);
    const json config = FAnaf.ConsoleApiConfig("client-1", "s3cret", redirect);
    ASSERT_EQ(Post("/sale/settings/apiconfig", config).Body, R"({"success":true})");

    // The operator pastes the address the browser landed on.
    const std::string pasted = redirect + "?code=" + UrlEncode(FAnaf.IssueCode()) + "&state=ok";
    const auto authorized =
        Post("/sale/settings/invoicing/efactura-authorize", json{{"code", pasted}});
    ASSERT_EQ(authorized.Status, 200) << authorized.Body;
    EXPECT_EQ(authorized.Json()["efacturaTokenExpiresAt"],
              TSalesStore::GetSetting("efactura_token_expires_at", ""));
    // Read straight from the database, since the routes would not show the stored form. The secret
    // came with the configuration, the two tokens with the exchange just made.
    for (const char* key :
         {"efactura_access_token", "efactura_refresh_token", "api_efactura_client_secret"}) {
        const std::string stored = TSalesStore::GetSetting(key, "");
        EXPECT_TRUE(TSecretBox::IsSealed(stored)) << key << ": " << stored;
    }
    EXPECT_EQ(Get("/sale/settings/invoicing").Json()["efacturaConnected"], true);

    // Five days or less left: the token thread renews on its next round.
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(TClock::Now().time_since_epoch()).count();
    // One hour left is far below the five days, so the next round must renew. With a round every
    // 300 ms, the 15 seconds allowed below leave room for about fifty.
    TSalesStore::SetSetting("efactura_token_expires_at_unix", std::to_string(now + 3600));
    ASSERT_TRUE(FSvc->WaitLog("[eFactura] Token reinnoit cu succes - valabil pana la ", 15000))
        << FSvc->Diagnostics();
    // Counted after the log line, because the renewal runs in another thread of another process.
    // The first grant is the exchange of the pasted code, the second the renewal, which must
    // present the refresh token that the first one brought.
    const auto grants = FAnaf.Requests("POST", "/anaf-oauth2/v1/token");
    ASSERT_EQ(grants.size(), 2u);
    EXPECT_EQ(grants[1].Body.rfind("grant_type=refresh_token&refresh_token=refresh-1&", 0), 0u)
        << grants[1].Body;

    // The seller and a company buyer, placed in the reference data.
    int sellerJudet = 0, sellerLoc = 0, buyerJudet = 0, buyerLoc = 0;
    Place("CJ", sellerJudet, sellerLoc);
    Place("TM", buyerJudet, buyerLoc);
    // Written through the store and not through a route. Two of the values come back later: the
    // company code as the cif of the uploads, and the series in the names of the downloaded files.
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"company_denumire", "Magazinul Meu SRL"},
             {"company_cui", "12345678"},
             {"company_nr_reg_com", "J12/345/2020"},
             {"company_adresa", "Str. Mare nr. 1"},
             {"company_platitor_tva", "da"},
             {"company_judet_id", std::to_string(sellerJudet)},
             {"company_localitate_id", std::to_string(sellerLoc)},
             {"company_iban1", "RO49AAAA1B31007593840000"},
             {"invoice_series", "KV"}})
        TSalesStore::SetSetting(key, value);
    // Class A is the one Invoice puts on its line, so the rate is created before the first
    // invoice.
    TSalesStore::CreateTvaRate("TVA 19", 19, "A", "S", "", "", 1);
    const int b2b = Invoice({{"buyerCUI", "87654321"},
                             {"buyerDenumire", "Cumparator SRL"},
                             {"buyerAddress", "Str. Mica nr. 2"},
                             {"buyerJudetId", buyerJudet},
                             {"buyerLocalitateId", buyerLoc},
                             {"buyerIsVatPayer", true}});
    ASSERT_GT(b2b, 0);

    const auto valid = Post("/sale/invoices/efactura-validate", json{{"id", b2b}});
    ASSERT_EQ(valid.Status, 200) << valid.Body;
    EXPECT_EQ(valid.Json()["valid"], true) << valid.Body;
    EXPECT_EQ(valid.Json()["messages"], json::array());

    const auto uploaded = Post("/sale/invoices/efactura-upload", json{{"id", b2b}});
    ASSERT_EQ(uploaded.Json()["success"], true) << uploaded.Body;
    EXPECT_EQ(uploaded.Json()["isB2c"], false);
    // Kept for two later checks: the download id is derived from it, and the fake returns the
    // uploaded XML by it.
    const std::string index = uploaded.Json()["indexIncarcare"];
    const auto sent = FAnaf.Requests("POST", "/test/FCTEL/rest/upload");
    ASSERT_EQ(sent.size(), 1u);
    // The cif is the seller's code, not the buyer's 87654321.
    EXPECT_EQ(sent[0].Target, "/test/FCTEL/rest/upload?standard=UBL&cif=12345678");
    EXPECT_EQ(sent[0].Header("Authorization"), "Bearer access-2");  // the renewed token
    EXPECT_EQ(sent[0].Header("Content-Type"), "text/plain");

    const auto checked = Post("/sale/invoices/efactura-verify", json{{"id", b2b}});
    ASSERT_EQ(checked.Json()["success"], true) << checked.Body;
    const TSalesInvoice stored = TSalesStore::TryGetInvoiceByID(b2b);
    EXPECT_EQ(stored.EfacturaStare, "ok");
    // The fake forms the download id by adding a 0 to the upload index, so an index of 12 would
    // give 120.
    EXPECT_EQ(stored.EfacturaIdDescarcare, index + "0");
    EXPECT_EQ(checked.Json()["verificataLa"], stored.EfacturaStareVerificataLa);
    // Without this the comparison above would also hold for two empty strings.
    EXPECT_FALSE(stored.EfacturaStareVerificataLa.empty());
    // Once the invoice is accepted, a second upload is refused as a conflict.
    EXPECT_EQ(Post("/sale/invoices/efactura-upload", json{{"id", b2b}}).Status, 409);

    const std::string query = "?id=" + std::to_string(b2b);
    const auto xml = Get("/sale/invoices/efactura-xml" + query);
    ASSERT_EQ(xml.Status, 200);
    EXPECT_EQ(xml.Header("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(xml.Header("Content-Disposition"),
              "attachment; filename=\"Factura_KV_1_eFactura.xml\"");
    // The download must be byte for byte the document that was sent, not a similar one built
    // again.
    EXPECT_EQ(xml.Body, FAnaf.Uploaded(index));
    const auto anafPdf = Get("/sale/invoices/efactura-pdf" + query);
    ASSERT_EQ(anafPdf.Status, 200) << anafPdf.Body;
    EXPECT_EQ(anafPdf.Header("Content-Type"), "application/pdf");
    EXPECT_EQ(anafPdf.Header("Content-Disposition"),
              "attachment; filename=\"Factura_KV_1_ANAF.pdf\"");
    EXPECT_EQ(anafPdf.Body.rfind("%PDF-", 0), 0u);
    const auto own = Get("/sale/invoices/report/pdf" + query);
    ASSERT_EQ(own.Status, 200) << own.Body;
    EXPECT_EQ(own.Header("Content-Disposition"), "attachment; filename=\"Factura_KV_1.pdf\"");
    const kvtest::TPdfProbe pdf(own.Body, "efactura_service_invoice");
    ASSERT_EQ(pdf.Pages().size(), 1u);
    // A4 in points: 210 mm / 25.4 x 72 = 595.3 and 297 mm / 25.4 x 72 = 841.9, hence the tolerance
    // of 1.
    EXPECT_NEAR(pdf.Pages()[0].Width, 595, 1);
    EXPECT_NEAR(pdf.Pages()[0].Height, 842, 1);

    // Persons: no buyer code, and a natural-person client with a CNP.
    ASSERT_EQ(Post("/sale/encryption/set-initial", json{{"keyText", "cheia magazinului"}}).Status,
              200);
    const auto client = Post("/sale/clients/save", json{{"type", "F"},
                                                        {"name", "Ion Pop"},
                                                        {"cnp", "1960101123456"},
                                                        {"address", "Str. Lunga 3"},
                                                        {"judetId", buyerJudet},
                                                        {"localitateId", buyerLoc}});
    ASSERT_EQ(client.Status, 200) << client.Body;
    // The first buyer has no code at all and must go out with thirteen zeros. The second gives
    // just the client's id, so the CNP has to come from the saved client.
    const struct {
        json Buyer;
        const char* Code;
    } persons[] = {
        {{{"buyerDenumire", "Trecator"},
          {"buyerAddress", "Str. Lunga 3"},
          {"buyerJudetId", buyerJudet},
          {"buyerLocalitateId", buyerLoc}},
         "0000000000000"},
        {{{"clientId", client.Json().value("id", 0)}}, "1960101123456"},
    };
    for (const auto& p : persons) {
        SCOPED_TRACE(p.Code);
        const int id = Invoice(p.Buyer);
        const auto r = Post("/sale/invoices/efactura-upload", json{{"id", id}});
        ASSERT_EQ(r.Json()["success"], true) << r.Body;
        EXPECT_EQ(r.Json()["isB2c"], true);
        // The newest request is the one to look at, since in the second round the first person's
        // upload is in the list as well.
        const auto last = FAnaf.Requests("POST", "/test/FCTEL/rest/uploadb2c").back();
        EXPECT_EQ(last.Target, "/test/FCTEL/rest/uploadb2c?standard=UBL&cif=12345678");
        EXPECT_NE(last.Body.find(std::string("<cbc:CompanyID>") + p.Code + "</cbc:CompanyID>"),
                  std::string::npos);
    }
    EXPECT_EQ(FAnaf.Count("POST", "/test/FCTEL/rest/uploadb2c"), 2);

    // A series typed with a line break: one header, nothing injected.
    ASSERT_EQ(Post("/sale/settings/invoicing", json{{"invoiceSeries", "A\r\nX-Test: 1"}}).Status,
              200);
    // The fourth invoice of the run, after the company's and the two persons'. The number goes on
    // counting although the series has changed, which is where the 4 in the file name comes from.
    const int odd = Invoice({{"buyerCUI", "87654321"},
                             {"buyerDenumire", "Cumparator SRL"},
                             {"buyerJudetId", buyerJudet},
                             {"buyerLocalitateId", buyerLoc}});
    const auto download = Get("/sale/invoices/efactura-xml?id=" + std::to_string(odd));
    ASSERT_EQ(download.Status, 200);
    // CR, LF and the colon each become an underscore while the space stays, so the series reads
    // A__X-Test_ 1 inside the file name. Counting the headers also catches a second
    // Content-Disposition, which a look-up by name could hide.
    int dispositions = 0;
    for (const auto& [name, value] : download.Headers) {
        EXPECT_NE(name, "X-Test");
        if (SameIgnoringCase(name, "Content-Disposition")) ++dispositions;
    }
    EXPECT_EQ(dispositions, 1);
    EXPECT_EQ(download.Header("Content-Disposition"),
              "attachment; filename=\"Factura_A__X-Test_ 1_4_eFactura.xml\"");
}

}  // namespace
