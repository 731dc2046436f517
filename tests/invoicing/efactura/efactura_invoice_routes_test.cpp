// The e-invoice operations on one invoice, called in process on a migrated
// database with the tax services' fake: the order of the checks, the
// document (payment-means code, buyer, the B2C rule), validation, the state
// check and the hand-set index, the service's failures (nothing stored), the
// upload that is never repeated for an accepted invoice nor run twice at
// once, the invoice's own PDF and the download headers.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fakes/FakeAnaf.h"
#include "invoicing/EfacturaInvoiceRoutes.h"
#include "invoicing/efactura/EfacturaAuth.h"
#include "platform/Timeouts.h"
#include "stores/sales/EncryptionStore.h"
#include "stores/sales/SalesStore.h"
#include "support/PdfTools.h"
#include "support/SaleRouteFixture.h"

namespace {

using namespace kv;
using kvtest::TFakeHttpReply;

// Paths on the fake, which SetUp turns into the service addresses in the settings. Tests that
// script validation or transformation add the standard to the path, as in /FACT1.
const char* kUpload = "/test/FCTEL/rest/upload";
const char* kUploadB2c = "/test/FCTEL/rest/uploadb2c";
const char* kState = "/test/FCTEL/rest/stareMesaj";
const char* kValidate = "/prod/FCTEL/rest/validare";
const char* kTransform = "/prod/FCTEL/rest/transformare";

// Gives each test a shop that can invoice: seller data, a VAT rate, an access token and service
// addresses that all lead to the fake. Tests then call the routes as the cashier and compare three
// things: the answer, the stored invoice and the fake's request log.
class EfacturaInvoiceRoutesTest : public kvtest::TSaleRouteFixture {
protected:
    void SetUp() override {
        kvtest::TSaleRouteFixture::SetUp();
        RegisterEfacturaInvoiceRoutes(FRoutes, FUploads, FSessions);
        FAnaf.TrustThroughIni();
        CreateAddressTables();
        TEncryptionStore::SetKeyText("cheia magazinului");  // client CNPs are sealed
        TSalesStore::SetSetting("api_efactura_upload_url_b2b", FAnaf.Url(kUpload));
        TSalesStore::SetSetting("api_efactura_upload_url_b2c", FAnaf.Url(kUploadB2c));
        TSalesStore::SetSetting("api_efactura_stare_mesaj_url", FAnaf.Url(kState));
        TSalesStore::SetSetting("api_efactura_validare_url", FAnaf.Url(kValidate));
        TSalesStore::SetSetting("api_efactura_transformare_url", FAnaf.Url(kTransform));
        TSalesStore::SetSetting("company_denumire", "Magazinul Meu SRL");
        TSalesStore::SetSetting("company_cui", "12345678");
        TSalesStore::SetSetting("company_platitor_tva", "da");
        TSalesStore::SetSetting("invoice_series", "KV");
        // Class A is the one that the default line in Invoice() uses, so the two have to stay in
        // step.
        TSalesStore::CreateTvaRate("TVA 19", 19, "A", "S", "", "", 1);
        // The fake and the stored secret must name the same token; it reaches the service as
        // "Bearer tok-1".
        FAnaf.AcceptAccessToken("tok-1");
        EfacturaWriteSecretSetting("efactura_access_token", "tok-1");
        // The ids are looked up by kind of payment, so the tests do not depend on the order in
        // which the modes were created.
        FCash = static_cast<int32_t>(Int("SELECT id FROM payment_modes WHERE tip_plata = 'cash'"));
        FCard = static_cast<int32_t>(Int("SELECT id FROM payment_modes WHERE tip_plata = 'card'"));
        // A silent service is given up quickly (the whole transfer may take
        // both waits).
        for (const char* call : {"upload", "state", "validate", "transform"}) {
            // With these values a silent call ends after about 1000 + 300 = 1300 ms at the latest.
            SetTimeoutForTests(std::string("efactura.") + call + ".connect", 1000);
            SetTimeoutForTests(std::string("efactura.") + call + ".answer", 300);
        }
    }
    // The shortened waits are set through free functions, not kept in the fixture, so they have to
    // be cleared here or they could reach later tests. This also undoes the 30000 ms that the
    // parallel upload test sets.
    void TearDown() override {
        ClearTimeoutsForTests();
        kvtest::TSaleRouteFixture::TearDown();
    }

    // Fills in only the type and the lines that the caller left empty, while the user name is
    // overwritten in any case. The input is taken by value, so the caller's copy keeps its gaps.
    // Returns the id of the new invoice.
    static int32_t Invoice(TSalesInvoiceInput in = {}) {
        if (in.InvoiceType.empty()) in.InvoiceType = "380";
        if (in.Lines.empty()) {
            TSalesInvoiceLineInput line;
            line.ProductName = "Cafea";
            line.Quantity = 1;
            line.UnitPrice = 119;
            line.VatClass = "A";
            line.LineTotal = 119;
            in.Lines.push_back(line);
        }
        in.Username = "casier";
        return TSalesStore::CreateInvoice(in);
    }
    // A buyer with both a code and a name, which makes the invoice go to the B2B upload.
    static int32_t BuyerInvoice(const std::string& ACui) {
        TSalesInvoiceInput in;
        in.BuyerCUI = ACui;
        in.BuyerDenumire = "Cumparator SRL";
        return Invoice(in);
    }
    // A receipt paid in these modes, rows written as they stand (two cash
    // payments are what an older till stored; the store takes one today).
    static int32_t Receipt(const std::vector<int32_t>& APaymentModes, int32_t AMainMode = 0) {
        TSalesReceiptInput in;
        in.SaleModule = "market";
        in.Username = "casier";
        in.PaymentModeID = AMainMode;
        in.Total = 119;
        const int32_t id = TSalesStore::CreateReceipt(in);
        // The store records the main mode as a payment row of its own.
        Exec("DELETE FROM sales_receipt_payments WHERE receipt_id = " + std::to_string(id));
        // Rows are numbered from 0 in the order of the argument. Each is worth 10 whatever the
        // receipt's total of 119, because the tests look at the modes and not at the sums. An
        // empty list leaves the receipt without payment rows, so its main mode is all that remains
        // to go by.
        int ord = 0;
        for (int32_t mode : APaymentModes)
            Exec(
                "INSERT INTO sales_receipt_payments (receipt_id, payment_mode_id, "
                "payment_mode_name, amount, ord) VALUES (" +
                std::to_string(id) + ", " + std::to_string(mode) + ", 'Plata', 10, " +
                std::to_string(ord++) + ")");
        return id;
    }
    kv::THttpResponse Post(const std::string& path, const TJson& body) {
        return Call(path, FCashier, body.dump());
    }
    // The id travels as a query parameter with an empty body, while the POST routes read it from
    // JSON.
    kv::THttpResponse Get(const std::string& path, int32_t id) {
        return Call(path, FCashier, "", "GET", {{"id", std::to_string(id)}});
    }
    std::string Xml(int32_t id) { return Get("/sale/invoices/efactura-xml", id).Body; }
    static std::string Between(const std::string& text, const std::string& open,
                               const std::string& close) {
        const auto a = text.find(open);
        if (a == std::string::npos) return "<none>";
        const auto b = text.find(close, a + open.size());
        return text.substr(a + open.size(), b - a - open.size());
    }
    // Builds the body of a refusal. The status here is the errorCode field, which can differ from
    // the HTTP status: a failed service call on a POST route is answered with HTTP 200.
    static TJson Error(int status, const std::string& text) {
        return TJson{{"success", false}, {"errorCode", status}, {"errorMessage", text}};
    }
    static TFakeHttpReply Answer(int status, const std::string& body) {
        TFakeHttpReply r;
        r.Status = status;
        r.Body = body;
        return r;
    }

    kvtest::TFakeAnaf FAnaf;
    TEfacturaUploads FUploads;
    int32_t FCash = 0, FCard = 0;
};

// Each request breaks several rules at once, and the answer shows which check came first: session
// (401), verb (405), JSON body (400), id (400), then the invoice itself (404). Moving a check in a
// route changes the answer to one of these requests.
TEST_F(EfacturaInvoiceRoutesTest, ChecksRunInOrder) {
    const struct {
        const char* Path;
        bool Post;
    } routes[] = {
        {"/sale/invoices/efactura-index", true},    {"/sale/invoices/efactura-verify", true},
        {"/sale/invoices/efactura-validate", true}, {"/sale/invoices/efactura-upload", true},
        {"/sale/invoices/efactura-xml", false},     {"/sale/invoices/efactura-pdf", false},
        {"/sale/invoices/report/pdf", false},
    };
    for (const auto& r : routes) {
        SCOPED_TRACE(r.Path);
        // The wrong verb is sent together with a body that is no JSON object, so neither may be
        // reported before the missing session.
        const char* wrong = r.Post ? "GET" : "POST";
        EXPECT_EQ(Json(Call(r.Path, "", "[1]", wrong)), Error(401, "Neautentificat."));
        EXPECT_EQ(Json(Call(r.Path, FCashier, "[1]", wrong)),
                  Error(405, r.Post ? "Trebuie POST" : "Trebuie GET"));
        if (r.Post) {
            EXPECT_EQ(Json(Call(r.Path, FCashier, "[1]")),
                      Error(400, "JSON invalid in corpul cererii."));
            // The id has to be a positive JSON number: the text "7" is refused and not converted.
            for (const char* body : {R"({})", R"({"id":0})", R"({"id":"7"})"})
                EXPECT_EQ(Json(Call(r.Path, FCashier, body)),
                          Error(400, "\"id\" este obligatoriu."));
            // The index is included for efactura-index, so that its 404 comes from the unknown
            // invoice and not from a missing index. The other routes give the same answer with it
            // present.
            EXPECT_EQ(Json(Call(r.Path, FCashier, R"({"id":999,"index":"1"})")),
                      Error(404, "Factura nu a fost gasita."));
        } else {
            // An empty, zero or non-numeric query value is treated like a missing id.
            for (const char* id : {"", "0", "abc"})
                EXPECT_EQ(Json(Call(r.Path, FCashier, "", "GET", {{"id", id}})),
                          Error(400, "\"id\" este obligatoriu."));
            EXPECT_EQ(Json(Get(r.Path, 999)), Error(404, "Factura nu a fost gasita."));
        }
    }
    EXPECT_EQ(FAnaf.Requests().size(), 0u);
}

// The code depends on the kinds of payment and not on their number: two cash rows still give 10,
// while card with cash gives 1. Without payment rows the receipt's own mode decides, and without a
// receipt the seller's account gives 30.
TEST_F(EfacturaInvoiceRoutesTest, PaymentMeansCodeComesFromTheReceiptsPayments) {
    // The account is set for all rows, so this also shows that a receipt's payments go before it.
    TSalesStore::SetSetting("company_iban1", "RO49 AAAA 1B31 0075 9384 0000");
    const struct {
        const char* Name;
        std::vector<int32_t> Payments;
        bool MainCard;  // the receipt's own mode when it has no payment rows
        bool NoReceipt;
        const char* Code;  // the only cbc:PaymentMeansCode
    } cases[] = {
        {"card and cash", {FCard, FCash}, false, false, "1"},
        {"two cash payments", {FCash, FCash}, false, false, "10"},
        {"card", {FCard}, false, false, "48"},
        {"no payment rows", {}, true, false, "48"},
        {"no receipt: the seller's account", {}, false, true, "30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TSalesInvoiceInput in;
        in.BuyerCUI = "RO987";
        // Without a receipt the field keeps its default, which is what sends the document to the
        // account branch.
        if (!c.NoReceipt) in.ReceiptID = Receipt(c.Payments, c.MainCard ? FCard : 0);
        const std::string xml = Xml(Invoice(in));
        EXPECT_EQ(Between(xml, "<cbc:PaymentMeansCode>", "</cbc:PaymentMeansCode>"), c.Code);
        // Looks for a second opening tag after the first closing one, since Between() sees just
        // the first element and would miss a duplicate.
        EXPECT_EQ(xml.find("<cbc:PaymentMeansCode>", xml.find("</cbc:PaymentMeansCode>")),
                  std::string::npos);
    }
}

// One decision has to agree in two places, the buyer's code in the document and the choice of
// upload address. A client of type F goes to B2C with or without a CNP, and so does a buyer with a
// blank code; both fall back to thirteen zeros when there is no code to give.
TEST_F(EfacturaInvoiceRoutesTest, NaturalPersonsAndBuyersWithoutACodeGoToTheB2cUpload) {
    const int32_t person = TSalesStore::CreateClient("F", "Ion Pop", "", "", "1960101123457", "",
                                                     "", 0, 0, "Str. Lunga 3", "", "", 0, "nu");
    const int32_t personNoCnp = TSalesStore::CreateClient("F", "Ana Pop", "", "", "", "", "", 0, 0,
                                                          "Str. Scurta 4", "", "", 0, "nu");
    const int32_t company = TSalesStore::CreateClient(
        "J", "Firma Client SRL", "", "", "", "555", "J1/2/3", 0, 0, "Str. Noua 5", "", "", 0, "da");
    // The fourth row sets two sources against each other: the invoice carries RO987, but the
    // client is a natural person without a CNP, so the zeros win and the upload is B2C. In the
    // second row two spaces count as no code.
    const struct {
        const char* Name;
        int32_t ClientID;
        const char* BuyerCUI;
        const char* BuyerDenumire;
        bool B2c;
        const char* Code;
        const char* Party;  // the buyer's name in the document
    } cases[] = {
        {"company", 0, "RO987", "Cumparator SRL", false, "RO987", "Cumparator SRL"},
        {"no code", 0, "  ", "Trecator", true, "0000000000000", "Trecator"},
        {"person with a CNP", person, "", "", true, "1960101123457", "Ion Pop"},
        {"person without a CNP", personNoCnp, "RO987", "", true, "0000000000000", "Ana Pop"},
        {"company client fills the name", company, "555", "", false, "555", "Firma Client SRL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TSalesInvoiceInput in;
        in.ClientID = c.ClientID;
        in.BuyerCUI = c.BuyerCUI;
        in.BuyerDenumire = c.BuyerDenumire;
        const int32_t id = Invoice(in);
        const std::string xml = Xml(id);
        const std::string buyer =
            Between(xml, "<cac:AccountingCustomerParty>", "</cac:AccountingCustomerParty>");
        // The search narrows from the customer party to its legal entity before it reads
        // CompanyID, so an id that belongs to another part of the document cannot match.
        EXPECT_EQ(Between(Between(buyer, "<cac:PartyLegalEntity>", "</cac:PartyLegalEntity>"),
                          "<cbc:CompanyID>", "</cbc:CompanyID>"),
                  c.Code)
            << buyer;
        EXPECT_NE(buyer.find("<cbc:Name>" + std::string(c.Party) + "</cbc:Name>"),
                  std::string::npos)
            << buyer;

        // The fake's counts grow over the whole test, so each row compares against its own start.
        // A B2C row must leave the first count alone and raise the second by exactly one.
        const int b2b = FAnaf.Count("POST", kUpload), b2c = FAnaf.Count("POST", kUploadB2c);
        const TJson r = Json(Post("/sale/invoices/efactura-upload", {{"id", id}}));
        EXPECT_EQ(r["success"], true) << r;
        EXPECT_EQ(r["isB2c"], c.B2c);
        EXPECT_EQ(FAnaf.Count("POST", kUpload), b2b + (c.B2c ? 0 : 1));
        EXPECT_EQ(FAnaf.Count("POST", kUploadB2c), b2c + (c.B2c ? 1 : 0));
        // The document uploaded is the one downloaded.
        EXPECT_EQ(FAnaf.Uploaded(r.value("indexIncarcare", "")), xml);
    }
    // The last B2C request belongs to the person without a CNP. Its cif is still 12345678, the
    // seller's code from SetUp, and not anything about the buyer.
    const auto sent = FAnaf.Requests("POST", kUploadB2c).back();
    EXPECT_EQ(sent.Target, std::string(kUploadB2c) + "?standard=UBL&cif=12345678");
    EXPECT_EQ(sent.Header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(sent.Header("Content-Type"), "text/plain");
}

// The standard ends up in the request path, so an unknown value must not get through. The match is
// exact after trimming: " FCN " gives FCN, while "fcn", "UBL" and a missing field all give FACT1.
TEST_F(EfacturaInvoiceRoutesTest, ValidationTakesOnlyTheTwoKnownStandards) {
    // A "nok" verdict is a successful call with valid set to false. Of the messages, the first
    // yields its text m1, and the second, which has no text, is passed on as its own JSON,
    // {"cod":2}.
    const std::string answer =
        R"({"stare":"nok","Messages":[{"message":"m1"},{"cod":2}],"trace_id":"t-1"})";
    FAnaf.Script("POST", std::string(kValidate) + "/FACT1", {Answer(200, answer)});
    FAnaf.Script("POST", std::string(kValidate) + "/FCN", {Answer(200, answer)});
    const int32_t id = BuyerInvoice("RO987");
    const struct {
        TJson Standard;
        const char* Sent;
    } cases[] = {{nullptr, "FACT1"}, {"fcn", "FACT1"}, {" FCN ", "FCN"}, {"UBL", "FACT1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Standard.dump());
        TJson body{{"id", id}};
        // The null row leaves the field out altogether instead of sending a JSON null.
        if (!c.Standard.is_null()) body["standard"] = c.Standard;
        const int before = FAnaf.Count("POST", std::string(kValidate) + "/" + c.Sent);
        const TJson r = Json(Post("/sale/invoices/efactura-validate", body));
        EXPECT_EQ(r, (TJson{{"success", true},
                            {"valid", false},
                            {"traceId", "t-1"},
                            {"messages", {"m1", R"({"cod":2})"}}}));
        EXPECT_EQ(FAnaf.Count("POST", std::string(kValidate) + "/" + c.Sent), before + 1);
    }
    // The validated document must be the same text that the user can download.
    EXPECT_EQ(FAnaf.Requests("POST", std::string(kValidate) + "/FACT1").back().Body, Xml(id));
}

// Follows one invoice through its states: no index, uploaded, checked, then given a new index by
// hand. The state, the time of the check and the download id describe one particular index, so
// they must go when it changes.
TEST_F(EfacturaInvoiceRoutesTest, IndexByHandAndTheStateCheck) {
    const int32_t id = BuyerInvoice("RO987");
    EXPECT_EQ(Json(Post("/sale/invoices/efactura-verify", {{"id", id}})),
              Error(400,
                    "Nu a fost introdus inca niciun index de incarcare SPV pentru aceasta "
                    "factura."));
    EXPECT_EQ(Json(Post("/sale/invoices/efactura-index", {{"id", id}, {"index", " "}})),
              Error(400, "Indexul de incarcare (SPV) este obligatoriu."));
    // Both refusals above are decided locally, before the service is contacted.
    EXPECT_EQ(FAnaf.Requests().size(), 0u);

    const TJson upload = Json(Post("/sale/invoices/efactura-upload", {{"id", id}}));
    ASSERT_EQ(upload["success"], true) << upload;
    const std::string index = upload["indexIncarcare"];
    const TJson verify = Json(Post("/sale/invoices/efactura-verify", {{"id", id}}));
    const TSalesInvoice checked = TSalesStore::TryGetInvoiceByID(id);
    EXPECT_EQ(checked.EfacturaStare, "ok");
    // The fake forms the download id by adding a 0 to the index as text, so index 9001 would give
    // 90010.
    EXPECT_EQ(checked.EfacturaIdDescarcare, index + "0");
    // The time of the check is not predictable, so its length is tested: 19 characters, as in
    // YYYY-MM-DD HH:MM:SS. The exact value is compared with the answer below.
    EXPECT_EQ(checked.EfacturaStareVerificataLa.size(), 19u);
    EXPECT_EQ(verify, (TJson{{"success", true},
                             {"stare", "ok"},
                             {"idDescarcare", index + "0"},
                             {"errorMessage", ""},
                             {"verificataLa", checked.EfacturaStareVerificataLa}}));
    EXPECT_EQ(FAnaf.Requests("GET", kState).back().Target,
              std::string(kState) + "?id_incarcare=" + index);

    // An index typed by hand replaces the state of the earlier one.
    EXPECT_EQ(Json(Post("/sale/invoices/efactura-index", {{"id", id}, {"index", " 7001 "}})),
              (TJson{{"success", true}}));
    // The spaces around 7001 were trimmed before storing.
    const TSalesInvoice reset = TSalesStore::TryGetInvoiceByID(id);
    EXPECT_EQ(reset.EfacturaIndexIncarcare, "7001");
    EXPECT_EQ(reset.EfacturaStare, "");
    EXPECT_EQ(reset.EfacturaStareVerificataLa, "");
    EXPECT_EQ(reset.EfacturaIdDescarcare, "");
}

TEST_F(EfacturaInvoiceRoutesTest, ACancelledInvoiceIsNotUploaded) {
    const int32_t id = BuyerInvoice("RO987");
    TSalesStore::CancelInvoice(id);
    // The cancelled state is checked in the route itself, so the invoice never reaches the
    // service.
    EXPECT_EQ(Json(Post("/sale/invoices/efactura-upload", {{"id", id}})),
              Error(400, "Factura este anulata, nu poate fi incarcata in SPV."));
    EXPECT_EQ(FAnaf.Requests().size(), 0u);
}

// For each operation the service fails in three ways: an HTTP error, a 200 with a body of the
// wrong kind, and no answer at all. The caller must get a message that names the operation, and
// the invoice table must stay as it was.
TEST_F(EfacturaInvoiceRoutesTest, ServiceFailuresAreAnsweredAndStoreNothing) {
    const int32_t id = BuyerInvoice("RO987");
    // The state check needs a stored index. Without it, efactura-verify would stop with its own
    // 400 and the service failures would not be reached.
    ASSERT_EQ(Json(Post("/sale/invoices/efactura-index", {{"id", id}, {"index", "5001"}})),
              (TJson{{"success", true}}));
    // Ends by the short waits from SetUp, so these rows cost time but do not hang.
    TFakeHttpReply silent;
    silent.NoAnswer = true;
    const struct {
        const char* Route;
        std::string Verb, Path;
        TFakeHttpReply Reply;
        const char* ErrorStart;
    } cases[] = {
        {"efactura-upload", "POST", kUpload, Answer(500, "boom"),
         "ANAF a raspuns cu eroare HTTP 500 la incarcarea eFactura."},
        {"efactura-upload", "POST", kUpload, Answer(200, "<html/>"),
         "Raspuns ANAF neasteptat - lipseste \"ExecutionStatus\"."},
        {"efactura-upload", "POST", kUpload, silent,
         "Eroare comunicare cu ANAF (incarcare eFactura): "},
        {"efactura-verify", "GET", kState, Answer(503, "busy"),
         "ANAF a raspuns cu eroare HTTP 503 la verificarea starii eFactura."},
        {"efactura-verify", "GET", kState, Answer(200, "not json"),
         "Raspuns ANAF invalid la verificarea starii eFactura"},
        {"efactura-verify", "GET", kState, silent,
         "Eroare comunicare cu ANAF (verificare stare eFactura): "},
        {"efactura-validate", "POST", std::string(kValidate) + "/FACT1", Answer(500, "boom"),
         "ANAF a raspuns cu eroare HTTP 500 la validarea eFactura."},
        {"efactura-validate", "POST", std::string(kValidate) + "/FACT1", Answer(200, "<html>"),
         "Raspuns ANAF invalid la validarea eFactura (nu e JSON)."},
        {"efactura-validate", "POST", std::string(kValidate) + "/FACT1", silent,
         "Eroare comunicare cu ANAF (validare eFactura): "},
        {"efactura-pdf", "POST", std::string(kTransform) + "/FACT1", Answer(500, "boom"),
         "ANAF a raspuns cu eroare HTTP 500 la transformarea eFactura in PDF."},
        {"efactura-pdf", "POST", std::string(kTransform) + "/FACT1", Answer(200, "<Error/>"),
         "ANAF nu a generat un PDF valid"},
        {"efactura-pdf", "POST", std::string(kTransform) + "/FACT1", silent,
         "Eroare comunicare cu ANAF (transformare eFactura in PDF): "},
    };
    // Taken after the index is stored, so the comparison also shows that a failed upload leaves
    // 5001 in place.
    const std::vector<std::string> before = TableRows("invoices");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Route) + " " + std::to_string(c.Reply.Status));
        // Replaces the reply of the row before, which often used the same path.
        FAnaf.Script(c.Verb, c.Path, {c.Reply});
        const std::string path = std::string("/sale/invoices/") + c.Route;
        // The PDF route differs from the others: it is a GET, answers a failure with 422 instead
        // of 200, and puts its own words before the service message.
        const bool pdf = std::string(c.Route) == "efactura-pdf";
        const auto r = pdf ? Get(path, id) : Post(path, {{"id", id}});
        const TJson j = Json(r);
        EXPECT_EQ(r.Status, pdf ? 422 : 200);
        EXPECT_EQ(j["success"], false);
        const std::string message = j.value("errorMessage", "");
        // Only the start is compared, because some messages go on with a variable cause. For a PDF
        // row the expected start is joined from two parts, as in "ANAF nu a putut genera PDF-ul:
        // ANAF nu a generat un PDF valid".
        EXPECT_EQ(
            message.find(std::string(pdf ? "ANAF nu a putut genera PDF-ul: " : "") + c.ErrorStart),
            0u)
            << message;
        EXPECT_EQ(TableRows("invoices"), before);
    }
}

// Three cases that decide whether an upload may start: one already under way blocks it, an
// accepted state blocks it, and a refused state allows it. A service that took the same invoice
// twice would hold it under two indexes.
TEST_F(EfacturaInvoiceRoutesTest, AnAcceptedInvoiceIsNotUploadedAgainNorTwiceAtOnce) {
    // Ten uploads of one invoice at once: one reaches the service.
    const int32_t id = BuyerInvoice("RO987");
    TFakeHttpReply slow = Answer(200, R"(<header ExecutionStatus="0" index_incarcare="9001"/>)");
    // Keeps the first upload under way for 600 ms while the other nine arrive. Their "in progress"
    // answer depends on that overlap.
    slow.DelayMs = 600;
    // The answer's wait runs from the connection: it must outlast the delay.
    SetTimeoutForTests("efactura.upload.answer", 30000);
    FAnaf.Script("POST", kUpload, {slow});
    // Sized before the threads start and not changed after, so each thread writes to its own
    // element without a lock.
    std::vector<kv::THttpResponse> replies(10);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (auto& reply : replies)
        threads.emplace_back([&, &reply = reply] {
            // A starting gate: each thread counts itself and spins until all ten are there, so the
            // posts begin as close together as possible.
            ++ready;
            while (ready < 10) std::this_thread::yield();
            reply = Post("/sale/invoices/efactura-upload", {{"id", id}});
        });
    // The replies may be read only after the joins, when no thread can still be writing.
    for (auto& t : threads) t.join();
    int uploaded = 0;
    for (const auto& r : replies) {
        const TJson j = Json(r);
        if (r.Status == 200 && j["success"] == true) {
            ++uploaded;
            EXPECT_EQ(j["indexIncarcare"], "9001");
        } else {
            // The losers get a 409 straight from the route; the request count below confirms that
            // nothing of theirs reached the service.
            EXPECT_EQ(j, Error(409, "Factura este deja in curs de incarcare in SPV."));
        }
    }
    EXPECT_EQ(uploaded, 1);
    EXPECT_EQ(FAnaf.Count("POST", kUpload), 1);

    // Accepted: no second upload, no request.
    TSalesStore::SaveEfacturaVerifyResult(id, "ok", "90010");
    // The message quotes 9001, the index that the winning upload stored.
    EXPECT_EQ(Json(Post("/sale/invoices/efactura-upload", {{"id", id}})),
              Error(409, "Factura a fost deja acceptata in SPV (index 9001)."));
    EXPECT_EQ(FAnaf.Count("POST", kUpload), 1);
    EXPECT_EQ(TSalesStore::TryGetInvoiceByID(id).EfacturaStare, "ok");

    // Refused by the service: uploaded again under a new index.
    FAnaf.Script("POST", kUpload, {});
    // With the script emptied above, the fake gives out its own indexes again; the fixed reply
    // would return 9001 for both uploads. The nok setting makes the coming state check a refusal.
    FAnaf.SetUploadState("nok");
    // A fresh invoice is needed, since the first one is now accepted and locked.
    const int32_t refused = BuyerInvoice("RO987");
    const TJson first = Json(Post("/sale/invoices/efactura-upload", {{"id", refused}}));
    ASSERT_EQ(first["success"], true) << first;
    const TJson verdict = Json(Post("/sale/invoices/efactura-verify", {{"id", refused}}));
    EXPECT_EQ(verdict["stare"], "nok");
    EXPECT_EQ(verdict["errorMessage"], "Factura nu trece validarea");
    const TJson second = Json(Post("/sale/invoices/efactura-upload", {{"id", refused}}));
    ASSERT_EQ(second["success"], true) << second;
    EXPECT_NE(second["indexIncarcare"], first["indexIncarcare"]);
    EXPECT_EQ(TSalesStore::TryGetInvoiceByID(refused).EfacturaIndexIncarcare,
              second["indexIncarcare"].get<std::string>());
    // The nok verdict belonged to the first index, so the second upload has to clear it.
    EXPECT_EQ(TSalesStore::TryGetInvoiceByID(refused).EfacturaStare, "");
}

// The invoice series is free text that ends up in a response header, so characters that could end
// the line or the quoted name are replaced. The route is tried with one such series, and the
// helper is then called directly with more names.
TEST_F(EfacturaInvoiceRoutesTest, DownloadsCarryOneSafeFileName) {
    TSalesStore::SetSetting("invoice_series", "A\r\nX-Test: 1");
    const int32_t id = BuyerInvoice("RO987");
    const auto r = Get("/sale/invoices/efactura-xml", id);
    ASSERT_EQ(r.Status, 200);
    EXPECT_EQ(r.ContentType, "text/xml; charset=utf-8");
    // A single header shows that the line break in the series did not start a second one.
    ASSERT_EQ(r.Headers.size(), 1u);
    EXPECT_EQ(r.Headers[0].first, "Content-Disposition");
    // Carriage return, line feed and colon each become an underscore, while the hyphen and the
    // space stay, so the series turns into "A__X-Test_ 1". The 1 after it is the invoice number.
    EXPECT_EQ(r.Headers[0].second, "attachment; filename=\"Factura_A__X-Test_ 1_1_eFactura.xml\"");
    EXPECT_EQ(r.Body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Invoice", 0), 0u);

    // Replacement goes by character and not by byte: the two bytes C8 98 are one letter and give
    // one underscore. Tab and 7F are two characters and give two, which with the underscores
    // around them makes four. Dots and brackets stay, slashes do not.
    const struct {
        const char* Name;
        const char* Expected;
    } names[] = {
        {"Factura_KV_12_eFactura.xml", "Factura_KV_12_eFactura.xml"},
        {"Factura_A\"B;c=d_1.pdf", "Factura_A_B_c_d_1.pdf"},
        {"Factura_../x\\y_1.pdf", "Factura_.._x_y_1.pdf"},
        {"Factura_\xC8\x98T (2)_1.pdf", "Factura__T (2)_1.pdf"},
        {"Factura_\t\x7F_1.pdf", "Factura____1.pdf"},
    };
    for (const auto& n : names)
        EXPECT_EQ(AttachmentDisposition(n.Name),
                  std::string("attachment; filename=\"") + n.Expected + "\"")
            << n.Name;
}

TEST_F(EfacturaInvoiceRoutesTest, ServicePdfIsPassedOnWhole) {
    const int32_t id = BuyerInvoice("RO987");
    // The leading %PDF is what sets this body apart from the "<Error/>" reply, which also came
    // with status 200 and was refused. The rest is no real PDF, so the route must pass it on
    // without parsing it.
    const std::string pdf = "%PDF-1.4\nbody";
    FAnaf.Script("POST", std::string(kTransform) + "/FACT1", {Answer(200, pdf)});
    const auto r = Get("/sale/invoices/efactura-pdf", id);
    ASSERT_EQ(r.Status, 200);
    EXPECT_EQ(r.ContentType, "application/pdf");
    // The whole list is compared, so an added header would fail too. The _ANAF ending keeps this
    // file apart from the shop's own Factura_KV_1.pdf.
    EXPECT_EQ(r.Headers,
              (std::vector<std::pair<std::string, std::string>>{
                  {"Content-Disposition", "attachment; filename=\"Factura_KV_1_ANAF.pdf\""}}));
    EXPECT_EQ(r.Body, pdf);
}

TEST_F(EfacturaInvoiceRoutesTest, InvoicePdfLeavesOutVatForASellerOutsideVat) {
    // Switched on for both passes, so the seller's VAT status is the one thing that can remove the
    // breakdown.
    TSalesStore::SetSetting("invoice_vat_breakdown_enabled", "1");
    // One invoice serves both passes: the report follows the setting at the time of the request,
    // not the one in force when the invoice was made.
    const int32_t id = BuyerInvoice("RO987");
    for (const char* payer : {"da", "nu"}) {
        SCOPED_TRACE(payer);
        TSalesStore::SetSetting("company_platitor_tva", payer);
        const auto r = Get("/sale/invoices/report/pdf", id);
        ASSERT_EQ(r.Status, 200);
        EXPECT_EQ(r.ContentType, "application/pdf");
        EXPECT_EQ(r.Headers[0].second, "attachment; filename=\"Factura_KV_1.pdf\"");
        kvtest::TPdfProbe probe(r.Body, std::string("efactura_report_") + payer);
        ASSERT_EQ(probe.Pages().size(), 1u);
        // A4 in points: 210 mm / 25.4 * 72 is about 595.3 and 297 mm gives about 841.9, hence the
        // tolerance of 1.
        EXPECT_NEAR(probe.Pages()[0].Width, 595, 1);
        EXPECT_NEAR(probe.Pages()[0].Height, 842, 1);
        const std::string text = probe.Text();
        const bool vat = std::string(payer) == "da";
        // Comparing with the flag tests both directions: the VAT column must be there for "da" and
        // absent for "nu".
        EXPECT_EQ(text.find("%TVA") != std::string::npos, vat) << text;
        EXPECT_EQ(text.find("Recapitulatie pe cote de TVA:") != std::string::npos, vat) << text;
    }
}

}  // namespace
