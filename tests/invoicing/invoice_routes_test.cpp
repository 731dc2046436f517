// The invoice routes through the running service with a sale session: the
// order of the checks, the one live invoice of a receipt (also under
// parallel requests), cancelling, the one-line-per-VAT-class form, the list
// bounds and the JSON forms.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "stores/sales/SalesStore.h"
#include "stores/sqlite/SalesDb.h"
#include "support/ServiceProcess.h"

using namespace kv;
using namespace kvtest;
using json = nlohmann::ordered_json;

namespace {

// Runs the invoice routes over HTTP against a service process started afresh for each test, while
// the test itself writes to the same SQLite file through TSalesStore. Requests go out through
// Call, Post and Get; users, rates, settings and receipts are put straight into the store, and
// results are read back from either side. Both processes therefore share one database, and a
// setting changed here takes effect in the running service.
class InvoiceRoutesTest : public ::testing::Test {
protected:
    // The order matters: the service must be up before the store is opened on the file under its
    // home directory, and user ana must exist before the login. A failed ASSERT here skips the
    // test body, but TearDown still runs.
    void SetUp() override {
        FSvc = std::make_unique<TServiceProcess>();
        ASSERT_TRUE(FSvc->Start()) << FSvc->Diagnostics();
        TSalesStore::ResetForTests();
        TSalesStore::Init(FSvc->Home() + "/kestrova_sales.sqlite3");
        TSalesStore::CreateSaleUser("ana", "p1", "User");
        TSalesStore::SetSetting("invoice_series", "KV");
        SetSeller();
        // The two classes used by most tests: A at 19 percent and B at 9 percent, both with
        // e-invoice category S. The expected net and VAT values below are derived from these
        // rates.
        TSalesStore::CreateTvaRate("TVA 19", 19, "A", "S", "", "", 1);
        TSalesStore::CreateTvaRate("TVA 9", 9, "B", "S", "", "", 2);
        auto r = FSvc->Post("/sale/login", json{{"username", "ana"}, {"password", "p1"}}.dump());
        ASSERT_EQ(r.Status, 200) << r.Body;
        // Without a token member this stays empty, and Call would then send no session header at
        // all.
        FAna = r.Json().value("token", "");
    }
    void TearDown() override {
        // The store in this process is reset first, then the service is stopped; Stop must return
        // 0, so a service that ends badly fails the test even when its assertions passed.
        TSalesStore::ResetForTests();
        if (FSvc) {
            EXPECT_EQ(FSvc->Stop(), 0);
        }
    }
    // A VAT payer in Cluj-Napoca, as the shipped reference data names it.
    static void SetSeller() {
        for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{
                 {"company_denumire", "Magazin Exemplu SRL"},
                 {"company_cui", "12345678"},
                 {"company_platitor_tva", "da"},
                 {"company_adresa", "Str. Lunga 5"},
                 {"company_judet_id", "12"},
                 {"company_localitate_id", "54984"}})
            TSalesStore::SetSetting(key, value);
    }
    // Takes the token as a parameter so that a test can also act without a session: an empty token
    // leaves the X-Sale-Token header out instead of sending it empty.
    THttpReply Call(const std::string& method, const std::string& path, const std::string& body,
                    const std::string& token) const {
        THttpCall call;
        call.Method = method;
        call.Path = path;
        call.Body = body;
        if (!token.empty()) call.Headers.push_back({"X-Sale-Token", token});
        return FSvc->Request(call);
    }
    // The invoices here are about the routes, not the buyer's place: a body
    // naming neither a client nor a county gets a buyer in Cluj-Napoca.
    THttpReply Post(const std::string& path, const std::string& body) const {
        // Parsing with exceptions off turns a broken body into a discarded value, which is not an
        // object. Bodies such as "nu e json" or [1] thus pass through unchanged, and the service
        // gets to judge them itself.
        json doc = json::parse(body, nullptr, false);
        if (path == "/sale/invoices/create" && doc.is_object() && !doc.contains("clientId") &&
            !doc.contains("buyerJudetId")) {
            // Both members are set together because the route refuses a Romanian buyer who has a
            // county but no locality. A clientId or buyerJudetId in the body switches this off, so
            // tests about the buyer keep full control.
            doc["buyerJudetId"] = 12;
            doc["buyerLocalitateId"] = 54984;
            return Call("POST", path, doc.dump(), FAna);
        }
        // Sends the original text, not a re-serialized copy, so malformed input arrives exactly as
        // the test wrote it.
        return Call("POST", path, body, FAna);
    }
    THttpReply Get(const std::string& path) const { return Call("GET", path, "", FAna); }
    // The error form shared by the routes: the HTTP status is repeated in errorCode, so comparing
    // with this also checks that the two agree.
    static json Error(int status, const std::string& text) {
        return json{{"success", false}, {"errorCode", status}, {"errorMessage", text}};
    }
    // Builds invoice lines of quantity 1, so the unit price equals the line total. Totals include
    // VAT: {"A", 11.9} at 19 percent is 10 net. No product id or unit is sent, which lets tests
    // see the defaults the service fills in.
    static json Lines(std::initializer_list<std::pair<const char*, double>> AClassAndTotal) {
        json a = json::array();
        for (const auto& [vat, total] : AClassAndTotal)
            a.push_back({{"productName", std::string("Produs ") + vat},
                         {"quantity", 1},
                         {"unitPrice", total},
                         {"vatClass", vat},
                         {"lineTotal", total}});
        return a;
    }
    // Stores a receipt directly, without a route, and returns its id. The invoices made from it
    // carry other totals than its 120, for instance 23.8, so the routes do not require the two to
    // match.
    static int32_t Receipt(const std::string& AModule) {
        TSalesReceiptInput in;
        in.SaleModule = AModule;
        in.Username = "ana";
        in.PaymentModeName = "Numerar";
        in.Total = 120;
        // Two payments, 70 + 50 = 120, given with the card first. The detail test relies on both
        // names and on this order, not on PaymentModeName.
        in.Payments = {{2, "Card", 70, 70}, {1, "Numerar", 50, 50}};
        return TSalesStore::CreateReceipt(in);
    }
    // Rows of the invoice tables and the number counter, to show that a
    // refused request changed nothing.
    static std::string Snapshot() {
        // Joins the invoice count and the last number given out, with "none" while no number was
        // ever stored. The counter is included because a refused create could use up a number
        // without leaving a row.
        return std::to_string(TSalesStore::CountAllInvoices("", "", "")) + "/" +
               TSalesStore::GetSetting("invoice_last_number", "none");
    }

    std::unique_ptr<TServiceProcess> FSvc;
    std::string FAna;
};

TEST_F(InvoiceRoutesTest, ChecksRunInOrderAndARefusedRequestStoresNothing) {
    const std::vector<std::pair<std::string, std::string>> routes = {
        {"/sale/invoices/create", "GET"},  {"/sale/invoices/list", "POST"},
        {"/sale/invoices/detail", "POST"}, {"/sale/invoices/by-receipt", "POST"},
        {"/sale/invoices/cancel", "GET"},
    };
    // Uses Call and not Post, since the token has to vary. The same bad request is sent twice:
    // without a token it gives 401, with one it gives 405. As the body [1] would be a 400 on its
    // own, this shows the order session, method, body.
    for (const auto& [path, wrongMethod] : routes) {
        // No session beats a wrong method and a broken body.
        auto r = Call(wrongMethod, path, "[1]", "");
        EXPECT_EQ(r.Status, 401) << path;
        EXPECT_EQ(r.Json(), Error(401, "Neautentificat.")) << path;
        r = Call(wrongMethod, path, "[1]", FAna);
        EXPECT_EQ(r.Status, 405) << path;
        EXPECT_EQ(r.Json(), Error(405, wrongMethod == "GET" ? "Trebuie POST" : "Trebuie GET"));
    }
    // Taken before the refused requests; adding a receipt afterwards does not disturb it, because
    // only invoices and their counter are in it.
    const std::string before = Snapshot();
    const int32_t receipt = Receipt("market");
    const std::string lines = Lines({{"A", 10}}).dump();
    const std::string rid = std::to_string(receipt);
    // One refused request with its expected reply. The 400 and 404 rows are refusals with an exact
    // message, while a member of the wrong JSON type ends in a 500, for which only the status and
    // success = false are checked. An object in place of the lines array counts as having no lines
    // and gives 400.
    struct Case {
        std::string path;
        std::string body;
        int status;
        std::string message;  // "" for the dispatcher's internal error
    } cases[] = {
        {"/sale/invoices/create", "[1]", 400, "JSON invalid in corpul cererii."},
        {"/sale/invoices/create", "\"text\"", 400, "JSON invalid in corpul cererii."},
        {"/sale/invoices/cancel", "nu e json", 400, "JSON invalid in corpul cererii."},
        {"/sale/invoices/create", R"({"invoiceType":"381","lines":)" + lines + "}", 400,
         "\"invoiceType\" trebuie sa fie 380, 751, 384 sau 389."},
        {"/sale/invoices/create", R"({"invoiceType":"751","receiptId":0,"lines":)" + lines + "}",
         400, "Factura tip 751 (in baza unui bon fiscal) trebuie legata de un bon de vanzare."},
        {"/sale/invoices/create", R"({"invoiceType":"384","lines":)" + lines + "}", 400,
         "Factura de corectie (384) trebuie sa indice factura corectata."},
        {"/sale/invoices/create", R"({"invoiceType":"380","lines":{}})", 400,
         "Factura trebuie sa aiba cel putin o linie."},
        {"/sale/invoices/create", R"({"invoiceType":"380","lines":[]})", 400,
         "Factura trebuie sa aiba cel putin o linie."},
        // Members of the wrong kind.
        {"/sale/invoices/create",
         R"({"invoiceType":"380","receiptId":")" + rid + R"(","lines":)" + lines + "}", 500, ""},
        {"/sale/invoices/create", R"({"invoiceType":"380","lines":[{"lineTotal":"10"}]})", 500, ""},
        {"/sale/invoices/create", R"({"invoiceType":"380","lines":[7]})", 500, ""},
        {"/sale/invoices/create",
         R"({"invoiceType":"380","buyerIsVatPayer":"da","lines":)" + lines + "}", 500, ""},
        {"/sale/invoices/cancel", R"({"id":"1"})", 500, ""},
        {"/sale/invoices/cancel", R"({})", 400, "\"id\" este obligatoriu."},
        {"/sale/invoices/cancel", R"({"id":999})", 404, "Factura nu a fost gasita."},
    };
    for (const Case& c : cases) {
        // Post adds the Cluj-Napoca buyer to the create bodies that are objects, so a missing
        // buyer place cannot be the reason for a refusal here.
        auto r = Post(c.path, c.body);
        EXPECT_EQ(r.Status, c.status) << c.body << " " << r.Body;
        if (!c.message.empty())
            EXPECT_EQ(r.Json(), Error(c.status, c.message)) << c.body;
        else
            EXPECT_EQ(r.Json().value("success", true), false) << c.body;
    }
    // None of the refusals above may add a row or move the number counter.
    EXPECT_EQ(Snapshot(), before);
    // One of the refused bodies names this receipt, though as a string; its history must stay
    // empty too.
    EXPECT_TRUE(TSalesStore::GetReceiptOperations(receipt).empty());

    // A missing, zero or non-numeric id gives the same 400 as an absent one. Only a usable id that
    // matches no invoice gets as far as the 404 below.
    for (const char* query :
         {"/sale/invoices/detail", "/sale/invoices/detail?id=0", "/sale/invoices/detail?id=abc"})
        EXPECT_EQ(Get(query).Json(), Error(400, "\"id\" este obligatoriu.")) << query;
    EXPECT_EQ(Get("/sale/invoices/detail?id=5").Json(), Error(404, "Factura nu a fost gasita."));
    for (const char* query : {"/sale/invoices/by-receipt", "/sale/invoices/by-receipt?receiptId=-1",
                              "/sale/invoices/by-receipt?receiptId=x"})
        EXPECT_EQ(Get(query).Json(), Error(400, "\"receiptId\" este obligatoriu.")) << query;
}

TEST_F(InvoiceRoutesTest, OneLiveInvoicePerReceiptCancelAndTheReceiptHistory) {
    const int32_t receipt = Receipt("market");
    const std::string body = json{
        {"invoiceType", "380"},
        {"receiptId", receipt},
        {"buyerCUI", "87654321"},
        {"buyerDenumire", "Firma SRL"},
        {"lines",
         Lines({{"A", 23.8}})}}.dump();
    // The first invoice in a fresh database, so it gets number 1 in the series KV set up by the
    // fixture.
    auto r = Post("/sale/invoices/create", body);
    ASSERT_EQ(r.Status, 200) << r.Body;
    const json first = r.Json();
    // The id is copied from the reply because its value is not fixed in advance. Comparing the
    // dumped text also checks the order of the members and the form of the numbers, which a
    // comparison of values could let through.
    EXPECT_EQ(first.dump(), json({{"success", true},
                                  {"id", first["id"]},
                                  {"series", "KV"},
                                  {"number", 1},
                                  {"fullNumber", "KV 1"}})
                                .dump());
    const int id = first["id"];

    // The same body again must be refused, and the message names the series and number of the
    // invoice that holds the receipt.
    r = Post("/sale/invoices/create", body);
    EXPECT_EQ(r.Status, 409);
    EXPECT_EQ(r.Json(),
              Error(409, "Exista deja o factura emisa pentru acest bon (seria KV nr. 1)."));
    // Also as a receipt-based invoice.
    r = Post(
        "/sale/invoices/create",
        json{{"invoiceType", "751"}, {"receiptId", receipt}, {"lines", Lines({{"A", 1}})}}.dump());
    // The rule is per receipt and not per invoice type: a 751 is blocked by the live 380.
    EXPECT_EQ(r.Status, 409);

    json found = Get("/sale/invoices/by-receipt?receiptId=" + std::to_string(receipt)).Json();
    EXPECT_EQ(found["success"], true);
    EXPECT_EQ(found["found"], true);
    EXPECT_EQ(found["invoice"]["id"], id);
    // A receipt without an invoice is not an error here: the reply is a success with found = false
    // and no invoice member.
    EXPECT_EQ(Get("/sale/invoices/by-receipt?receiptId=99999").Json(),
              json({{"success", true}, {"found", false}}));

    const std::string cancel = json{{"id", id}}.dump();
    r = Post("/sale/invoices/cancel", cancel);
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Json(), json({{"success", true}}));
    // Cancelling is not repeatable: a second request for the same invoice gives 400, not another
    // success.
    r = Post("/sale/invoices/cancel", cancel);
    EXPECT_EQ(r.Status, 400);
    EXPECT_EQ(r.Json(), Error(400, "Factura este deja anulata."));
    EXPECT_EQ(Get("/sale/invoices/by-receipt?receiptId=" + std::to_string(receipt)).Json(),
              json({{"success", true}, {"found", false}}));

    // Cancelling frees the receipt, so the same body is accepted again. The new invoice is KV 2:
    // the number of a cancelled invoice is not given out again.
    r = Post("/sale/invoices/create", body);
    ASSERT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(r.Json()["fullNumber"], "KV 2");

    std::vector<std::pair<std::string, std::string>> history;
    // The history is read from the store in order, oldest first. It holds exactly three entries,
    // so the two creates refused with 409 and the second cancel left no trace.
    for (const TSalesReceiptOp& op : TSalesStore::GetReceiptOperations(receipt)) {
        EXPECT_EQ(op.Username, "ana");
        history.push_back({op.Action, op.Details});
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"invoice_issued", "Factura emisa - seria KV nr. 1, tip 380, total 23.80 lei."},
        {"invoice_cancelled", "Factura anulata - seria KV nr. 1."},
        {"invoice_issued", "Factura emisa - seria KV nr. 2, tip 380, total 23.80 lei."},
    };
    EXPECT_EQ(history, expected);
}

TEST_F(InvoiceRoutesTest, DetailAndTheInvoiceJsonForm) {
    const int32_t receipt = Receipt("market");
    // Bucharest, sector 1, as the shipped reference data names them.
    const int32_t client =
        TSalesStore::CreateClient("J", "Client Firma", "", "", "", "999", "J40/1/2020", 40, 179141,
                                  "Str. Client 1", "RO49AAAA1B31007593840000", "Banca C", 0, "da");
    // Sends some buyer fields and leaves others out, to show which side wins when a client is
    // named as well. Both a receipt and a client are given so that the optional members of the
    // reply appear too.
    auto r = Post("/sale/invoices/create", json{{"invoiceType", "380"},
                                                {"receiptId", receipt},
                                                {"clientId", client},
                                                {"buyerDenumire", "Firma SRL"},
                                                {"buyerAddress", "Adresa trimisa"},
                                                {"buyerIsVatPayer", true},
                                                {"observatii", "obs"},
                                                {"lines", Lines({{"A", 11.9}, {"B", 10.9}})}}
                                               .dump());
    ASSERT_EQ(r.Status, 200) << r.Body;
    const int id = r.Json()["id"];

    const json detail = Get("/sale/invoices/detail?id=" + std::to_string(id)).Json();
    std::vector<std::string> top;
    // The names are collected in the order received, so the checks on them fail on a moved member
    // as well as on a missing or added one.
    for (const auto& [key, value] : detail.items()) top.push_back(key);
    EXPECT_EQ(top, (std::vector<std::string>{"invoice", "lines", "success"}));
    EXPECT_EQ(detail["success"], true);

    const json& inv = detail["invoice"];
    std::vector<std::string> keys;
    for (const auto& [key, value] : inv.items()) keys.push_back(key);
    // The complete member list of an invoice in order. A new field in the service's reply has to
    // be added here at the same position.
    EXPECT_EQ(keys, (std::vector<std::string>{"id",
                                              "uuid",
                                              "series",
                                              "number",
                                              "fullNumber",
                                              "invoiceType",
                                              "receiptId",
                                              "correctedInvoiceId",
                                              "clientId",
                                              "buyerCUI",
                                              "buyerDenumire",
                                              "buyerNrRegCom",
                                              "buyerAddress",
                                              "buyerJudetId",
                                              "buyerLocalitateId",
                                              "buyerIban",
                                              "buyerBanca",
                                              "buyerIsVatPayer",
                                              "observatii",
                                              "totalNet",
                                              "totalTva",
                                              "total",
                                              "currency",
                                              "status",
                                              "username",
                                              "createdAt",
                                              "updatedAt",
                                              "efacturaIndexIncarcare",
                                              "efacturaStare",
                                              "efacturaStareVerificataLa",
                                              "efacturaIdDescarcare",
                                              "buyerJudetLocalitate",
                                              "buyerTelefon",
                                              "buyerPlatitorTvaText",
                                              "paymentModesText",
                                              "buyerCountry",
                                              "buyerCity"}));
    // Empty buyer fields come from the client; the code never does.
    EXPECT_EQ(inv["buyerCUI"], "");
    // Values in the request win over the client's: the name stays Firma SRL although the client is
    // stored as Client Firma, and the address is kept likewise.
    EXPECT_EQ(inv["buyerDenumire"], "Firma SRL");
    EXPECT_EQ(inv["buyerAddress"], "Adresa trimisa");
    // From here to the bank the request said nothing, so the values are the client's own.
    EXPECT_EQ(inv["buyerNrRegCom"], "J40/1/2020");
    EXPECT_EQ(inv["buyerJudetId"], 40);
    EXPECT_EQ(inv["buyerLocalitateId"], 179141);
    EXPECT_EQ(inv["buyerIban"], "RO49AAAA1B31007593840000");
    EXPECT_EQ(inv["buyerBanca"], "Banca C");
    // Composed from the names behind county 40 and locality 179141, joined by a comma.
    EXPECT_EQ(inv["buyerJudetLocalitate"], "București, BUCUREȘTI SECTORUL 1");
    EXPECT_EQ(inv["buyerPlatitorTvaText"], "Da");
    // Taken from the receipt's payments in their stored order, not from its single payment mode
    // name, which is only Numerar.
    EXPECT_EQ(inv["paymentModesText"], "Card + Numerar");
    EXPECT_EQ(inv["status"], "emisa");
    EXPECT_EQ(inv["currency"], "RON");
    EXPECT_EQ(inv["username"], "ana");
    // Net is worked out per class and added up: 11.9 / 1.19 = 10 and 10.9 / 1.09 = 10, together
    // 20. The total is 11.9 + 10.9 = 22.8. The tolerance absorbs binary rounding.
    EXPECT_NEAR(inv["totalNet"].get<double>(), 20, 1e-9);
    EXPECT_NEAR(inv["total"].get<double>(), 22.8, 1e-9);

    // Must be fatal, because the next step reads the line at index 1.
    ASSERT_EQ(detail["lines"].size(), 2u);
    const json& line = detail["lines"][1];
    std::vector<std::string> lineKeys;
    for (const auto& [key, value] : line.items()) lineKeys.push_back(key);
    EXPECT_EQ(lineKeys,
              (std::vector<std::string>{"productId", "productName", "quantity", "unitMeasure",
                                        "unitEfacturaCode", "unitPrice", "vatClass",
                                        "discountValue", "lineTotal", "vatPercent", "netValue",
                                        "tvaValue", "categorieEfactura"}));
    // Compares the text, so it also fixes how numbers are written: quantity was sent as 1 and
    // comes back as 1.0. The VAT is the plain difference 10.9 - 10.0 in doubles, hence
    // 0.9000000000000004; rounding it in the service would change this text.
    EXPECT_EQ(line.dump(),
              R"({"productId":0,"productName":"Produs B","quantity":1.0,"unitMeasure":"Bucata",)"
              R"("unitEfacturaCode":"H87","unitPrice":10.9,"vatClass":"B","discountValue":0.0,)"
              R"("lineTotal":10.9,"vatPercent":9.0,"netValue":10.0,)"
              R"("tvaValue":0.9000000000000004,"categorieEfactura":"S"})");
    EXPECT_EQ(line["vatClass"], "B");
    EXPECT_EQ(line["vatPercent"], 9);
    EXPECT_EQ(line["categorieEfactura"], "S");

    // Without a receipt or a client the optional members stay out; a county
    // alone is named alone.
    // (The route refuses a Romanian buyer without locality; the store keeps
    // what it is given.)
    TSalesInvoiceInput countyOnly;
    // A buyer with a county and no locality, stored directly because the route would not accept
    // it.
    countyOnly.InvoiceType = "389";
    countyOnly.BuyerJudetID = 12;
    countyOnly.Lines = {{0, "Produs A", 1, "", 1, "A", 0, 1}};
    const int32_t countyOnlyId = TSalesStore::CreateInvoice(countyOnly, true);
    const json plain =
        Get("/sale/invoices/detail?id=" + std::to_string(countyOnlyId)).Json()["invoice"];
    // With no locality the county stands alone, without a trailing comma.
    EXPECT_EQ(plain["buyerJudetLocalitate"], "Cluj");
    // The members are absent, not empty strings, so a reader of the JSON must test for their
    // presence.
    EXPECT_FALSE(plain.contains("buyerTelefon"));
    EXPECT_FALSE(plain.contains("paymentModesText"));
}

TEST_F(InvoiceRoutesTest, ReceiptInvoiceWithOneLinePerVatClass) {
    // Classes are told apart exactly: "a" is a class of its own.
    TSalesStore::CreateTvaRate("TVA 5", 5, "a", "S", "", "", 3);
    // Only the restaurant module gets its own text; delivery and market show the built-in ones.
    TSalesStore::SetSetting("invoice_aggregate_text_restaurant", "Consumatie");
    // Creates an invoice and returns its lines as the detail route reports them. The caller passes
    // a new receipt each time, since a second invoice on the same one would be refused.
    auto lines = [this](const std::string& AType, int32_t AReceipt) {
        auto r = Post("/sale/invoices/create",
                      json{{"invoiceType", AType},
                           {"receiptId", AReceipt},
                           {"lines", Lines({{"A", 10}, {"B", 5}, {"A", 2.5}, {"a", 1}})}}
                          .dump());
        EXPECT_EQ(r.Status, 200) << r.Body;
        return Get("/sale/invoices/detail?id=" + std::to_string(r.Json().value("id", 0)))
            .Json()["lines"];
    };
    // Switched off: the lines as sent.
    EXPECT_EQ(lines("751", Receipt("restaurant")).size(), 4u);

    // Switched on while the service is running; the next request already follows it.
    TSalesStore::SetSetting("invoice_vat_summary_enabled", "1");
    // Pairs a receipt's module with the line name expected for it. "Restaurant" is capitalised on
    // purpose of the match: the setting key ends in lower-case restaurant, so the module is
    // compared without regard to case, unlike the VAT classes.
    struct Case {
        std::string module;
        std::string name;
    } cases[] = {{"Restaurant", "Consumatie"},
                 {"delivery", "Produse ridicate / livrate conform bon"},
                 {"market", "Produse conform bon fiscal"}};
    for (const Case& c : cases) {
        const json got = lines("751", Receipt(c.module));
        ASSERT_EQ(got.size(), 3u) << c.module;
        // The four lines shrink to three: A is 10 + 2.5 = 12.5, B stays 5 and a stays 1. Had a
        // been merged into A, there would be two lines, the first with 13.5.
        const std::vector<std::pair<std::string, double>> want = {{"A", 12.5}, {"B", 5}, {"a", 1}};
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i]["productName"], c.name) << c.module;
            EXPECT_EQ(got[i]["vatClass"], want[i].first);
            // A summary line is one piece priced at the class total, so quantity times unit price
            // still gives the line total.
            EXPECT_EQ(got[i]["quantity"], 1);
            EXPECT_EQ(got[i]["productId"], 0);
            // No unit: a piece, named as the unit list names it on the PDF.
            EXPECT_EQ(got[i]["unitMeasure"], "Bucata");
            EXPECT_EQ(got[i]["unitEfacturaCode"], "H87");
            EXPECT_EQ(got[i]["discountValue"], 0);
            EXPECT_DOUBLE_EQ(got[i]["unitPrice"].get<double>(), want[i].second);
            EXPECT_DOUBLE_EQ(got[i]["lineTotal"].get<double>(), want[i].second);
        }
    }
    // A blank name falls back; other types keep their lines.
    TSalesStore::SetSetting("invoice_aggregate_text_market", "  ");
    EXPECT_EQ(lines("751", Receipt("market"))[0]["productName"], "Produse conform bon fiscal");
    // The switch is still on, but type 380 is not summarised and keeps its four lines.
    EXPECT_EQ(lines("380", Receipt("market")).size(), 4u);
}

TEST_F(InvoiceRoutesTest, ListBoundsAndFilters) {
    // Rows written straight into the table: the list reads what is stored.
    ASSERT_EQ(Post("/sale/invoices/create",
                   json{{"invoiceType", "389"}, {"lines", Lines({{"A", 1}})}}.dump())
                  .Status,
              200);
    {
        // Writes through its own connection in a block of its own, so the handle goes out of scope
        // before the list is requested.
        auto conn = TSalesDb::NewPooledConnection();
        // Adds 1200 invoices of type 380 with numbers 1001 to 2200. The day is 1 + i % 28, which
        // spreads them over 1 to 28 January; with the posted invoice the table holds 1201.
        conn->Exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
            "INSERT INTO invoices (uuid, series, number, invoice_type, status, currency, "
            "created_at, updated_at) SELECT 'u' || i, 'L', 1000 + i, '380', 'emisa', 'RON', "
            "'2026-01-' || printf('%02d', 1 + i % 28) || ' 10:00:00', '' FROM n");
    }
    // A missing, zero, negative or non-numeric limit means 200, and larger ones are cut to 1000.
    // The total ignores limit and offset: offset 1195 leaves 1201 - 1195 = 6 items. On 2 January
    // fall i = 1, 29, up to 1177, which is 43 rows; they are stamped 10:00, so dateTo includes its
    // whole day.
    struct Case {
        std::string query;
        size_t items;
        int total;
    } cases[] = {
        {"", 200, 1201},           {"?limit=0", 200, 1201},
        {"?limit=-5", 200, 1201},  {"?limit=5000", 1000, 1201},
        {"?limit=abc", 200, 1201}, {"?limit=10&offset=1195", 6, 1201},
        {"?type=389", 1, 1},       {"?dateFrom=2026-01-02&dateTo=2026-01-02&limit=1000", 43, 43},
    };
    for (const Case& c : cases) {
        const json r = Get("/sale/invoices/list" + c.query).Json();
        std::vector<std::string> keys;
        for (const auto& [key, value] : r.items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"success", "items", "totalCount"})) << c.query;
        EXPECT_EQ(r["items"].size(), c.items) << c.query;
        EXPECT_EQ(r["totalCount"], c.total) << c.query;
    }
    // Newest first.
    const json first = Get("/sale/invoices/list?limit=2").Json()["items"];
    // The order is by falling id, so the page starts with the row inserted last.
    EXPECT_GT(first[0]["id"].get<int>(), first[1]["id"].get<int>());
}

TEST_F(InvoiceRoutesTest, ParallelCreatesForOneReceiptGiveOneInvoice) {
    const int32_t receipt = Receipt("market");
    const std::string body =
        json{{"invoiceType", "751"}, {"receiptId", receipt}, {"lines", Lines({{"A", 5}})}}.dump();
    constexpr int kRequests = 20;
    // Sized before the threads start, so each thread assigns its own element and no lock or
    // reallocation is involved.
    std::vector<THttpReply> replies(kRequests);
    {
        std::vector<std::thread> threads;
        // The index is captured by value because the loop variable goes on changing while the
        // threads run; the rest is shared by reference and only read, apart from the thread's own
        // reply.
        for (int i = 0; i < kRequests; ++i)
            threads.emplace_back([&, i] { replies[i] = Post("/sale/invoices/create", body); });
        // The replies may only be read once all threads are joined.
        for (std::thread& t : threads) t.join();
    }
    int ok = 0, taken = 0;
    std::string okNumber;
    for (const THttpReply& r : replies) {
        if (r.Status == 200) {
            ++ok;
            okNumber = r.Json()["fullNumber"];
        } else if (r.Status == 409) {
            ++taken;
        } else {
            // Other outcomes, such as a 500 from a busy database or a failed connection, count as
            // failures and are not taken for a lost race.
            ADD_FAILURE() << r.Status << " " << r.Body << r.Error;
        }
    }
    // Exactly one of the 20 requests wins and the other 19 get 409.
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(taken, kRequests - 1);
    for (const THttpReply& r : replies) {
        if (r.Status != 409) continue;
        // Splits the winner's full number to rebuild the message: "KV 1" gives "KV" from the first
        // two characters and "1" from position 3. This depends on the two-letter series set by the
        // fixture.
        EXPECT_EQ(r.Json()["errorMessage"], "Exista deja o factura emisa pentru acest bon (seria " +
                                                okNumber.substr(0, 2) + " nr. " +
                                                okNumber.substr(3) + ").");
    }
    // Counts the stored rows as well, in case a request was answered with 409 after its invoice
    // had been written.
    EXPECT_EQ(TSalesStore::CountAllInvoices("", "", ""), 1);

    // Parallel creates for different receipts: every number once.
    std::vector<int32_t> receipts;
    // The receipts are made one after another before the threads start, so only the creates
    // compete with each other.
    for (int i = 0; i < kRequests; ++i) receipts.push_back(Receipt("market"));
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < kRequests; ++i)
            threads.emplace_back([&, i] {
                replies[i] = Post("/sale/invoices/create", json{{"invoiceType", "751"},
                                                                {"receiptId", receipts[i]},
                                                                {"lines", Lines({{"A", 5}})}}
                                                               .dump());
            });
        for (std::thread& t : threads) t.join();
    }
    // A set drops duplicates, so a number given out twice would make it smaller than the count of
    // requests.
    std::set<int> numbers;
    for (const THttpReply& r : replies) {
        ASSERT_EQ(r.Status, 200) << r.Body;
        numbers.insert(r.Json()["number"].get<int>());
    }
    EXPECT_EQ(numbers.size(), static_cast<size_t>(kRequests));
    // The set is sorted, so its ends are the lowest and highest number. With 20 distinct values
    // from 2 to 21 there is no gap, which also shows that the 19 refused requests above used up no
    // number.
    EXPECT_EQ(*numbers.begin(), 2);
    EXPECT_EQ(*numbers.rbegin(), kRequests + 1);
}

}  // namespace
