// The day closing through the running service: receipts made by the receipt
// route, the closure recorded by the till, its report as JSON (against a
// golden file) and the two cash-desk PDFs drawn by the real builders.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/Clock.h"
#include "stores/sales/SalesStore.h"
#include "stores/sqlite/SalesDb.h"
#include "support/PdfTools.h"
#include "support/ServiceProcess.h"

using namespace kv;
using kvtest::TServiceOptions;
using kvtest::TServiceProcess;
using TOrderedJson = nlohmann::ordered_json;

namespace {

// The two literals join into one string, so the space at the end of the first belongs to the
// message.
constexpr const char* kNoCloseDayRight =
    "Nu aveti dreptul de inchidere de zi (Raport Z). Cereti unui utilizator cu acest drept sa "
    "vi-l activeze din Configurari.";

// Every difference between two JSON values, one line each with its path:
// members missing or extra, members out of order, arrays of other lengths,
// numbers further apart than rounding, any other value that differs.
void JsonDiff(const TOrderedJson& want, const TOrderedJson& got, const std::string& path,
              std::vector<std::string>& out) {
    // Numbers are handled before the types are compared, because 8 and 8.0 are different JSON
    // types yet the same amount. The tolerance is absolute and far below a cent, so it forgives
    // only floating-point noise.
    if (want.is_number() && got.is_number()) {
        if (std::fabs(want.get<double>() - got.get<double>()) > 1e-9)
            out.push_back(path + ": " + want.dump() + " != " + got.dump());
        return;
    }
    // Values of different types have nothing to compare further down, so one line is reported and
    // the walk stops here.
    if (want.type() != got.type()) {
        out.push_back(path + ": " + want.dump() + " != " + got.dump());
        return;
    }
    if (want.is_object()) {
        std::vector<std::string> wantKeys, gotKeys;
        for (auto it = want.begin(); it != want.end(); ++it) wantKeys.push_back(it.key());
        for (auto it = got.begin(); it != got.end(); ++it) gotKeys.push_back(it.key());
        // The check for presence comes before the lookup: indexing a constant JSON object with a
        // missing key is not allowed. Members found on both sides are compared in depth, with the
        // path growing by their name.
        for (const auto& k : wantKeys) {
            if (got.contains(k))
                JsonDiff(want[k], got[k], path + "/" + k, out);
            else
                out.push_back(path + "/" + k + ": missing");
        }
        for (const auto& k : gotKeys)
            if (!want.contains(k)) out.push_back(path + "/" + k + ": not expected");
        // Order matters only because both values keep their members as written, which plain
        // nlohmann JSON would not do. With different counts the lines above already say enough. If
        // one member replaces another, this line appears as well as the missing and unexpected
        // ones.
        if (wantKeys.size() == gotKeys.size() && wantKeys != gotKeys)
            out.push_back(path + ": members in another order");
        return;
    }
    if (want.is_array()) {
        // A difference in length is reported once, and the elements that exist on both sides are
        // still compared, so one extra row does not hide other changes.
        if (want.size() != got.size())
            out.push_back(path + ": " + std::to_string(got.size()) + " elements, want " +
                          std::to_string(want.size()));
        for (size_t i = 0; i < std::min(want.size(), got.size()); ++i)
            JsonDiff(want[i], got[i], path + "/" + std::to_string(i), out);
        return;
    }
    if (want != got) out.push_back(path + ": " + want.dump() + " != " + got.dump());
}

// Times and the drawn pending-order code change from run to run.
void MaskVolatile(TOrderedJson& j) {
    if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it) {
            // An empty time stays empty instead of becoming the placeholder. A report that lost a
            // timestamp therefore still differs from the golden file, which holds the placeholder.
            if ((it.key() == "createdAt" || it.key() == "cancelledAt") && it->is_string())
                *it = it->get<std::string>().empty() ? "" : "<time>";
            else if (it.key() == "code" && it->is_string())
                *it = "<code>";
            else
                MaskVolatile(*it);
        }
    } else if (j.is_array()) {
        for (auto& e : j) MaskVolatile(e);
    }
}

// The service runs as its own process, and the test opens the same database file beside it.
// Requests go over HTTP with a token, while set-up data and row counts go straight to the
// database. Two users split the roles: ana sells, and sef alone may close the day.
class DayClosingServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        TServiceOptions opt;
        // The service is told where to look for a clock offset before it starts. A test moves its
        // clock later by writing that file, without a restart.
        opt.Env.push_back({"KESTROVA_CLOCK_OFFSET_FILE", FClockDir.File("offset")});
        FSvc = std::make_unique<TServiceProcess>(opt);
        ASSERT_TRUE(FSvc->Start()) << FSvc->Diagnostics();
        // The back office writes users and the catalogue straight into the
        // service's database.
        TSalesStore::ResetForTests();
        TSalesStore::Init(FSvc->Home() + "/kestrova_sales.sqlite3");
        const std::vector<std::string> modules = {"market", "restaurant", "delivery"};
        const int32_t ana = TSalesStore::CreateSaleUser("ana", "p1", "User");
        TSalesStore::SetSaleUserModules(ana, modules);
        const int32_t sef = TSalesStore::CreateSaleUser("sef", "p2", "User");
        TSalesStore::SetSaleUserModules(sef, modules);
        // This right is what separates the two users, who otherwise have the same modules.
        TSalesStore::UpdateSaleUserCanCloseDay(sef, true);
        FAna = Login("ana", "p1");
        FSef = Login("sef", "p2");
    }
    // The test's own hold on the database is dropped before the service is asked to stop. An exit
    // code other than 0 fails the test and prints what the service wrote. The pointer is checked
    // because set-up may have ended before making the process.
    void TearDown() override {
        TSalesStore::ResetForTests();
        if (FSvc) {
            EXPECT_EQ(FSvc->Stop(), 0) << FSvc->Output();
        }
    }
    // The values are pasted into the JSON as they are, so names and passwords used here must not
    // contain quotes or backslashes.
    std::string Login(const std::string& user, const std::string& pass) {
        auto r = FSvc->Post("/sale/login",
                            R"({"username":")" + user + R"(","password":")" + pass + R"("})");
        EXPECT_EQ(r.Status, 200) << r.Body;
        return r.Json().value("token", "");
    }
    kvtest::THttpReply Post(const std::string& path, const std::string& body,
                            const std::string& token) const {
        return FSvc->Post(path, body, {{"X-Sale-Token", token}});
    }
    kvtest::THttpReply Get(const std::string& path, const std::string& token) const {
        return FSvc->Get(path, {{"X-Sale-Token", token}});
    }
    // Reads with ana's token, so closings, previews and summaries are shown to be open to a user
    // without the close-day right.
    TOrderedJson GetJson(const std::string& path) const {
        const auto r = Get(path, FAna);
        EXPECT_EQ(r.Status, 200) << path << ": " << r.Body;
        return r.Json();
    }
    // Works on the shared database file directly, bypassing the routes, for rows no route would
    // create and for columns no route shows.
    static void Exec(const std::string& sql) { TSalesDb::NewPooledConnection()->Exec(sql); }
    static int64_t Int(const std::string& sql) {
        return TSalesDb::NewPooledConnection()->QueryInt64(sql);
    }
    // Asking takes the number: each call moves the module's counter on by one. A reply without a
    // number gives -1, which matches no expected value.
    int64_t NextOrderNr(const std::string& module) const {
        const auto r =
            Post("/sale/receipts/nextordernr", R"({"module":")" + module + R"("})", FAna);
        EXPECT_EQ(r.Status, 200) << r.Body;
        return r.Json().value("orderNr", int64_t{-1});
    }
    // A receipt through the receipt route; its id.
    int64_t Sale(TOrderedJson body) const {
        // The body is a copy, so defaults can be filled in freely. They are set only where the
        // caller left the field out, which lets one test sell in the market module and another
        // send a failed fiscal status.
        if (!body.contains("saleModule")) body["saleModule"] = "restaurant";
        if (!body.contains("fiscalStatus")) body["fiscalStatus"] = "completed";
        if (!body.contains("emiteBonFiscal")) body["emiteBonFiscal"] = true;
        const auto r = Post("/sale/receipts/create", body.dump(), FAna);
        EXPECT_EQ(r.Status, 200) << r.Body;
        return r.Json().value("id", int64_t{0});
    }
    // The line total is derived from the other values, the discount being an amount for the whole
    // line. One item at 25 with a discount of 5 gives 20.
    static TOrderedJson Line(int product, const std::string& name, double qty, double price,
                             const std::string& vat, double discount = 0) {
        return {{"productId", product},
                {"productName", name},
                {"quantity", qty},
                {"unitPrice", price},
                {"vatClass", vat},
                {"discountValue", discount},
                {"lineTotal", qty * price - discount}};
    }
    // The tendered sum equals the amount, so no change is due on these payments.
    static TOrderedJson Paid(int mode, const std::string& name, double amount) {
        return {{"paymentModeId", mode},
                {"paymentModeName", name},
                {"amount", amount},
                {"tenderedAmount", amount}};
    }
    // Records the result the till reports for its Z, in the name of the user who may close the
    // day. Gives the id of the closure, or 0 if the reply has none.
    int64_t CloseDay(const std::string& till, bool success, int nrRaportZ) const {
        const auto r = Post("/sale/fiscal-closures/create",
                            TOrderedJson{{"idCasaMarcat", till},
                                         {"success", success},
                                         {"nrRaportZ", nrRaportZ},
                                         {"errorMessage", success ? "" : "Eroare imprimanta"}}
                                .dump(),
                            FSef);
        EXPECT_EQ(r.Status, 200) << r.Body;
        return r.Json().value("closureId", int64_t{0});
    }
    void SetClockOffset(std::chrono::seconds offset) const {
        // The temporary stream is destroyed at the end of the statement, so the file is written
        // and closed before the next request reaches the service.
        std::ofstream(FClockDir.File("offset")) << offset.count();
    }

    // Declared before the process so that it is destroyed after it: the directory with the clock
    // file outlives the service object.
    kvtest::TTempDir FClockDir;
    std::unique_ptr<TServiceProcess> FSvc;
    std::string FAna, FSef;
};

TEST_F(DayClosingServiceTest, ClosingTheDayAttachesOnlyTheTillsReceiptsAndRestartsOrderNumbers) {
    // Every sale draws its own order number, so the restaurant counter moves together with the
    // receipts.
    const auto sale = [&](const std::string& till, double total) {
        return Sale({{"idCasaMarcat", till},
                     {"orderNr", NextOrderNr("restaurant")},
                     {"paymentModeId", 1},
                     {"paymentModeName", "Numerar"},
                     {"total", total},
                     {"lines", {Line(0, "Supa", 1, total, "A")}}});
    };
    // Till A ends up with two receipts worth 15.5 in all and till B with one. Together they use
    // restaurant numbers 1 to 3.
    const int64_t a1 = sale("A", 10), a2 = sale("A", 5.5);
    sale("B", 7);
    // Each module counts on its own. These calls also move both counters past 1, without which the
    // restart after the closure could not be seen.
    EXPECT_EQ(NextOrderNr("market"), 1);
    EXPECT_EQ(NextOrderNr("delivery"), 1);

    // Without the close-day right, whatever the method.
    for (const bool get : {false, true}) {
        // The GET has the wrong method as well, yet it gets the same 403, so the right is checked
        // before the method.
        const auto r = get ? Get("/sale/fiscal-closures/create", FAna)
                           : Post("/sale/fiscal-closures/create",
                                  R"({"idCasaMarcat":"A","success":true,"nrRaportZ":1})", FAna);
        EXPECT_EQ(r.Status, 403) << r.Body;
        EXPECT_EQ(r.Json().value("errorMessage", ""), kNoCloseDayRight);
    }
    // The refused calls must not leave a closure behind. The next one gets id 1, which the test
    // relies on.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM fiscal_closures"), 0);

    // The till could not print its Z: recorded with the open counts,
    // nothing attached, the order numbers run on.
    auto r = Post("/sale/fiscal-closures/create",
                  R"({"idCasaMarcat":"A","success":false,"errorMessage":"Lipsa hartie"})", FSef);
    ASSERT_EQ(r.Status, 200) << r.Body;
    // The request itself succeeded, so success is true, and the printer's failure is told by
    // zSuccess. The Z number was not sent and is given as 0. The counts are those of the two open
    // receipts: 10 + 5.5 = 15.5.
    EXPECT_EQ(r.Body, R"({"success":true,"closureId":1,"zSuccess":false,"nrRaportZ":0,)"
                      R"("receiptCount":2,"totalAmount":15.5,"errorMessage":"Lipsa hartie"})");
    // Two columns in one number: a failed closure with two receipts gives 0 * 10 + 2 = 2, while a
    // successful one would give 12.
    EXPECT_EQ(Int("SELECT success * 10 + receipt_count FROM fiscal_closures WHERE id = 1"), 2);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sales_receipts WHERE fiscal_closure_id IS NOT NULL"), 0);
    // Numbers 1 to 3 were used by the sales, and the failed closure did not reset the counter.
    EXPECT_EQ(NextOrderNr("restaurant"), 4);

    // The Z went through: A's open receipts belong to it, B's stay open, and
    // every module numbers from 1 again.
    const int64_t closure = CloseDay("A", true, 31);
    EXPECT_EQ(closure, 2);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sales_receipts WHERE fiscal_closure_id = 2 AND id IN (" +
                  std::to_string(a1) + "," + std::to_string(a2) + ")"),
              2);
    // One receipt without a closure in total and one for B under the same condition, so nothing of
    // A was left open.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sales_receipts WHERE fiscal_closure_id IS NULL"), 1);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sales_receipts WHERE fiscal_closure_id IS NULL AND "
                  "id_casa_marcat = 'B'"),
              1);
    // The hotel module has not been used before and starts at 1 as well. For the other three the 1
    // proves the restart, as their counters had all moved.
    for (const char* module : {"restaurant", "market", "delivery", "hotel"})
        EXPECT_EQ(NextOrderNr(module), 1) << module;
    // The summary covers only what is still open on the till, so it drops to nothing once the
    // receipts belong to a closure.
    const auto summary = GetJson("/sale/fiscal-closures/summary?idCasaMarcat=A");
    EXPECT_EQ(summary["receiptCount"], 0);
    EXPECT_EQ(summary["cashInDrawer"], 0.0);

    // The list: every till without a filter, newest first, 200 rows at most.
    Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 205) INSERT INTO "
        "fiscal_closures (id_casa_marcat, nr_raport_z, receipt_count, total_amount, success, "
        "error_message, username, created_at) SELECT CASE WHEN i % 2 = 0 THEN 'B' ELSE 'C' END, i, "
        "0, 0, 1, '', 'sef', '2020-01-01 00:00:00' FROM n");
    struct TListCase {
        std::string Query;
        size_t Rows;
        std::set<std::string> Tills;
    };
    // The 205 inserted rows get ids 3 to 207, and 200 of them fill the list completely. Till A is
    // absent although its closures carry a later date, so newest means the highest id. Even
    // numbers went to B, which makes 102 rows, and a limit that is not a number falls back to 200.
    const std::vector<TListCase> lists = {
        {"", 200, {"B", "C"}},
        {"?limit=abc", 200, {"B", "C"}},
        {"?limit=3", 3, {"B", "C"}},
        {"?idCasaMarcat=A", 2, {"A"}},
        {"?idCasaMarcat=B&limit=1000", 102, {"B"}},
    };
    for (const auto& c : lists) {
        const auto items = GetJson("/sale/fiscal-closures/list" + c.Query)["items"];
        EXPECT_EQ(items.size(), c.Rows) << c.Query;
        std::set<std::string> tills;
        for (const auto& i : items) tills.insert(i["idCasaMarcat"].get<std::string>());
        EXPECT_EQ(tills, c.Tills) << c.Query;
    }
    // The successful closure comes before the failed one. The failed one stays in the list with
    // its error message, so an attempt to close is not lost.
    const auto own = GetJson("/sale/fiscal-closures/list?idCasaMarcat=A")["items"];
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(own[0]["id"], 2);
    EXPECT_EQ(own[0]["nrRaportZ"], 31);
    EXPECT_EQ(own[0]["username"], "sef");
    EXPECT_EQ(own[1]["success"], false);
    EXPECT_EQ(own[1]["errorMessage"], "Lipsa hartie");
}

// A day of till A that touches every block of the closing report.
class ClosingReportServiceTest : public DayClosingServiceTest {
protected:
    // Builds the data in an order that the references need: rates, sections and categories, then
    // products, then receipts, an invoice and a pending order. The tests trace their expected
    // totals back to the amounts used here.
    void SetUp() override {
        DayClosingServiceTest::SetUp();
        // A fatal failure in the base set-up leaves only that function. Without this check the
        // code would go on with a service that did not start.
        if (HasFatalFailure()) return;
        TSalesStore::CreateTvaRate("TVA 19%", 19, "A", "S", "", "", 0);
        TSalesStore::CreateTvaRate("TVA 9%", 9, "B", "S", "", "", 1);
        const int32_t bar = TSalesStore::CreateSection("BAR", "Bar", "", 0, 0, "", "", "", nullptr);
        const int32_t kitchen =
            TSalesStore::CreateSection("BUC", "Bucatarie", "", 0, 1, "", "", "", nullptr);
        const int32_t drinks = TSalesStore::CreateCategory("BAU", "Bauturi", 0, "", "");
        const int32_t food = TSalesStore::CreateCategory("MAN", "Mancare", 1, "", "");
        // A section or category of 0 means none. Such products are gathered in the report under a
        // heading of their own.
        const auto product = [](const std::string& name, int32_t section, int32_t category,
                                double price, const std::string& vat) {
            TSalesProductInput p;
            p.Code = "P-" + name;
            p.Name = name;
            p.SectionID = section;
            p.CategoryID = category;
            p.Price = price;
            p.VatClass = vat;
            return TSalesStore::CreateProduct(p);
        };
        FEspresso = product("Espresso", bar, drinks, 8, "B");
        FCiorba = product("Ciorba", kitchen, food, 25, "B");
        FPunga = product("Punga", 0, 0, 0.5, "A");  // no section, no category

        // Fiscalised, paid in cash and by card, with a discount.
        Sale({{"idCasaMarcat", "A"},
              {"orderNr", 1},
              {"paymentModeId", 1},
              {"paymentModeName", "Numerar"},
              {"total", 36},
              {"fiscalSlipNumber", "0101"},
              {"lines",
               {Line(FEspresso, "Espresso", 2, 8, "B"), Line(FCiorba, "Ciorba", 1, 25, "B", 5)}},
              {"payments", {Paid(2, "Card", 20), Paid(1, "Numerar", 16)}}});
        // A buyer's tax code on the receipt.
        Sale({{"idCasaMarcat", "A"},
              {"saleModule", "market"},
              {"orderNr", 2},
              {"paymentModeId", 2},
              {"paymentModeName", "Card"},
              {"total", 17},
              {"fiscalSlipNumber", "0102"},
              {"buyerCUI", "RO1234567"},
              {"buyerDenumire", "Firma Test SRL"},
              {"lines",
               {Line(FEspresso, "Espresso", 2, 8, "B"), Line(FPunga, "Punga", 2, 0.5, "A")}},
              {"payments", {Paid(2, "Card", 17)}}});
        // Cancelled by the operator after the printer refused it.
        const int64_t cancelled = Sale({{"idCasaMarcat", "A"},
                                        {"orderNr", 3},
                                        {"paymentModeId", 1},
                                        {"paymentModeName", "Numerar"},
                                        {"total", 8},
                                        {"fiscalStatus", "failed"},
                                        {"lines", {Line(FEspresso, "Espresso", 1, 8, "B")}}});
        // The receipt has to be stored as failed first, since cancelling acts on an existing one.
        // It stays in the day and counts as cancelled, not as a sale.
        const auto r =
            Post("/sale/receipts/cancel", R"({"id":)" + std::to_string(cancelled) + "}", FAna);
        EXPECT_EQ(r.Status, 200) << r.Body;
        // The operator chose not to print it: cash outside the fiscal printer.
        Sale({{"idCasaMarcat", "A"},
              {"orderNr", 4},
              {"paymentModeId", 1},
              {"paymentModeName", "Numerar"},
              {"total", 25},
              {"fiscalSkippedByOperator", true},
              {"lines", {Line(FCiorba, "Ciorba", 1, 25, "B")}}});
        // Another till's receipt is in no report of A.
        Sale({{"idCasaMarcat", "B"},
              {"orderNr", 5},
              {"paymentModeId", 1},
              {"paymentModeName", "Numerar"},
              {"total", 99},
              {"lines", {Line(FCiorba, "Ciorba", 1, 99, "B")}}});

        // The series is set before the invoice is made, and the printed report later shows it in
        // front of the number, as KV 1.
        TSalesStore::SetSetting("invoice_series", "KV");
        TSalesInvoiceInput inv;
        inv.InvoiceType = "380";
        inv.BuyerCUI = "RO7654321";
        inv.BuyerDenumire = "Client Factura SRL";
        inv.Username = "sef";
        // Two pieces at 25 make the line total of 50. The amount belongs to an invoice and is not
        // part of the receipts' takings.
        inv.Lines = {{FCiorba, "Ciorba", 2, "buc", 25, "B", 0, 50}};
        TSalesStore::CreateInvoice(inv);

        // An order that is opened and then deleted, so that the day also holds one that was not
        // turned into a receipt. Its total is the sum of its two lines, 8 + 25 = 33.
        TPendingOrderInput pending;
        pending.SaleModule = "restaurant";
        pending.Username = "ana";
        pending.Total = 33;
        TSalesReceiptLineInput l1, l2;
        l1.ProductID = FEspresso;
        l1.ProductName = "Espresso";
        l1.Quantity = 1;
        l1.UnitPrice = 8;
        l1.LineTotal = 8;
        // The second line starts as a copy and so keeps the quantity of 1. Only product, name and
        // prices are replaced.
        l2 = l1;
        l2.ProductID = FCiorba;
        l2.ProductName = "Ciorba";
        l2.UnitPrice = l2.LineTotal = 25;
        pending.Lines = {l1, l2};
        int32_t pendingNr = 0;
        std::string code;
        // The number and the code are handed back through the last two arguments. The code is
        // drawn anew on each run, which is why the comparison with the golden file masks it.
        const int32_t pendingId = TSalesStore::CreatePendingOrder(pending, pendingNr, code);
        EXPECT_TRUE(TSalesStore::DeletePendingOrder(pendingId, "sef"));
    }
    // Product ids are kept because receipt, invoice and pending-order lines refer to products by
    // id.
    int32_t FEspresso = 0, FCiorba = 0, FPunga = 0;
};

TEST_F(ClosingReportServiceTest, ReportMatchesTheGoldenFileAndThePreviewBeforeTheClosure) {
    // The preview has to be fetched before the closure, because it covers open receipts and the
    // closure takes them away.
    const TOrderedJson preview =
        GetJson("/sale/fiscal-closures/preview?idCasaMarcat=A&includeNonFiscalCash=1");
    // Without the switch the cash the operator kept off the printer is left out.
    const TOrderedJson fiscalOnly = GetJson("/sale/fiscal-closures/preview?idCasaMarcat=A");
    EXPECT_EQ(fiscalOnly["receiptBreakdown"]["cashNfCount"], 0);
    // Till A has four receipts. The unprinted cash one is left out, but the cancelled one still
    // counts, which gives 3.
    EXPECT_EQ(fiscalOnly["receiptCount"], 3);

    const int64_t closure = CloseDay("A", true, 5);
    TOrderedJson report = GetJson("/sale/fiscal-closures/report?id=" + std::to_string(closure));
    // The header is checked on its own here, on the report as it was received, because masking
    // would hide whether a real time was present.
    EXPECT_EQ(report["closureId"], closure);
    EXPECT_EQ(report["username"], "sef");
    EXPECT_NE(report["createdAt"], "");

    std::ifstream in(std::string(KV_SOURCE_DIR) + "/tests/salesapi/data/closing_report.json");
    ASSERT_TRUE(in) << "golden file missing";
    const TOrderedJson golden = TOrderedJson::parse(in);
    // Only a copy is masked. The untouched report is needed again below, where it is compared with
    // the preview including its times.
    TOrderedJson masked = report;
    MaskVolatile(masked);
    std::vector<std::string> diffs;
    JsonDiff(golden, masked, "", diffs);
    std::ostringstream all;
    // The differences are joined into one message, so a changed report shows all of them at once,
    // followed by the full JSON from which the golden file can be updated.
    for (const auto& d : diffs) all << d << "\n";
    EXPECT_TRUE(diffs.empty()) << all.str() << "report: " << masked.dump(2);

    // The preview of the same receipts is the report but for its header.
    TOrderedJson before = preview, after = report;
    // These four exist only once a closure is recorded, so they differ by nature. Everything else,
    // including sums, receipts and their times, must be equal.
    for (const char* header : {"closureId", "nrRaportZ", "createdAt", "username"}) {
        before.erase(header);
        after.erase(header);
    }
    diffs.clear();
    JsonDiff(after, before, "", diffs);
    for (const auto& d : diffs) ADD_FAILURE() << "preview" << d;
    // Before a closure exists the header members are still there, filled with 0 and an empty name,
    // so both replies have the same shape.
    EXPECT_EQ(preview["closureId"], 0);
    EXPECT_EQ(preview["username"], "");

    // Nothing is open any more on A.
    const auto empty =
        GetJson("/sale/fiscal-closures/preview?idCasaMarcat=A&includeNonFiscalCash=1");
    // A till with nothing open gives a valid report of zeros, which counts as reconciled, not as
    // an error.
    EXPECT_EQ(empty["receiptCount"], 0);
    EXPECT_EQ(empty["sections"].size(), 0u);
    EXPECT_EQ(empty["reconciled"], true);
}

TEST_F(ClosingReportServiceTest, PdfDocumentsAreNamedWithTheTimeOfTheDownload) {
    const int64_t closure = CloseDay("A", true, 17);
    // The time of closing is taken from the report, because the document must go on showing it
    // even when it is printed on a later day. Only the file name follows the download.
    const std::string closedAt =
        GetJson("/sale/fiscal-closures/report?id=" + std::to_string(closure))["createdAt"];
    // Two days later the report is downloaded again.
    const auto offset = std::chrono::hours(48);
    SetClockOffset(offset);
    FAna = Login("ana", "p1");  // the day's session has run out meanwhile
    // Keeps the digits of a formatted time and puts an underscore after the date: 2020-01-01
    // 00:00:00 becomes 20200101_000000, which is 15 characters.
    const auto stampOf = [](std::chrono::system_clock::time_point t) {
        std::string digits;
        for (char c : FormatDateTime(t))
            if (c >= '0' && c <= '9') digits += c;
        return digits.substr(0, 8) + "_" + digits.substr(8);
    };
    // The name's stamp lies between the clock read before and after the call.
    const auto download = [&](const std::string& path, const std::string& prefix,
                              const std::string& pngName) {
        // Only the service's clock was moved, so the test adds the same offset to its own before
        // comparing.
        const std::string earliest = stampOf(std::chrono::system_clock::now() + offset);
        const auto r = Get(path, FAna);
        const std::string latest = stampOf(std::chrono::system_clock::now() + offset);
        EXPECT_EQ(r.Status, 200) << path << ": " << r.Body.substr(0, 200);
        EXPECT_EQ(r.Header("Content-Type"), "application/pdf") << path;
        const std::string disposition = r.Header("Content-Disposition");
        const std::string head = "attachment; filename=\"" + prefix;
        // Found at position 0 means that the header starts with the expected text.
        EXPECT_EQ(disposition.rfind(head, 0), 0u) << disposition;
        // A header too short to hold a stamp ends the check here, since cutting it beyond its end
        // would throw. The empty result has the same type as the normal one, as the lambda needs a
        // single return type.
        if (disposition.size() < head.size() + 15) return std::vector<std::string>{};
        const std::string stamp = disposition.substr(head.size(), 15);
        // The stamps can be compared as text because they have a fixed width and run from year
        // down to second.
        EXPECT_GE(stamp, earliest) << disposition;
        EXPECT_LE(stamp, latest) << disposition;
        EXPECT_EQ(disposition.substr(head.size() + 15), ".pdf\"") << disposition;
        EXPECT_EQ(r.Body.rfind("%PDF-", 0), 0u) << path;
        return kvtest::PdfLines(kvtest::TPdfProbe(r.Body, pngName).Text());
    };
    const std::string zPath = "/sale/fiscal-closures/report/pdf?id=" + std::to_string(closure);

    auto lines = download(zPath, "Raport_Z_17_", "day_closing_z");
    // An empty result means that all lines were found in the given order. The receipts split as 2
    // + 1 + 1 = 4. The fiscal ones make 36 + 17 = 53, and the unprinted 25 brings the takings to
    // 78, without the cancelled 8. The bar sold two espressos on each of two receipts, 32 in all,
    // and the bags without a section make 1.
    EXPECT_EQ(kvtest::MissingInOrder(
                  lines, {"RAPORT INCHIDERE", "ID casa de marcat: A", "Nr. Raport Z: 17",
                          "Data: " + closedAt, "Operator: sef", "BONURI EMISE: 4",
                          "FISCALIZATE: 2 53.00 lei", "ANULATE: 1 8.00 lei", "CASH NF: 1 25.00 lei",
                          "VANZARE PE SECTII:", "BAR: 32.00 lei", "FARA SECTIE: 1.00 lei",
                          "TOTAL INCASAT: 78.00 lei"}),
              "");
    // Both blocks are optional and must be absent while their settings have not been turned on.
    EXPECT_FALSE(kvtest::HasLine(lines, "VANZARE PE CATEGORII:"));
    EXPECT_FALSE(kvtest::HasLine(lines, "FACTURI EMISE:"));

    // The switches, read at each download.
    TSalesStore::SetSetting("reports_print_sold_products_on_close", "1");
    TSalesStore::SetSetting("reports_print_invoices_and_cui_receipts_on_close", "1");
    // The closure is the same one as before, so the settings shape the document when it is drawn
    // and not when the day is closed.
    lines = download(zPath, "Raport_Z_17_", "day_closing_z_full");
    // Four espressos are counted and not five, so the cancelled receipt is missing from the
    // product list as well. The buyer's tax code brings only the second receipt into the last
    // block.
    EXPECT_EQ(
        kvtest::MissingInOrder(
            lines, {"VANZARE PE CATEGORII:", "BAUTURI: 32.00 lei", "Espresso x4.00 32.00 lei",
                    "FARA CATEGORIE: 1.00 lei", "Punga x2.00 1.00 lei",
                    "FACTURI EMISE:", "KV 1 (380) - Client Factura SRL - CUI RO7654321",
                    "BONURI EMISE CU CUI:", "Bon nr. 2 (0102) - Firma Test SRL - CUI RO1234567"}),
        "");

    // The cash disposition of a payment to a supplier.
    const int32_t supplier =
        TSalesStore::CreateFurnizor("Furnizorul Meu SA", "RO111", "", "", "", "", "da");
    const auto created = Post("/sale/cash-movements/create",
                              TOrderedJson{{"tip", "Plata"},
                                           {"idCasaMarcat", "A"},
                                           {"suma", 1500.5},
                                           {"furnizorId", supplier},
                                           {"explicatie", "Plata marfa"},
                                           {"destinatarNume", "Ion Popescu"},
                                           {"fiscalSuccess", true}}
                                  .dump(),
                              FAna);
    // The id in the reply is needed for the download, so there is no point in going on without a
    // success.
    ASSERT_EQ(created.Status, 200) << created.Body;
    const std::string id = std::to_string(created.Json()["id"].get<int>());
    // This file name carries the id of the movement where the closing report carries its Z number.
    // The stamp after it follows the same rule.
    lines = download("/sale/cash-movements/report/pdf?id=" + id, "Dispozitie_plata_" + id + "_",
                     "day_closing_disposition");
    // The amount is written with a comma for thousands and two decimals, so 1500.5 becomes
    // 1,500.50. The operator is the user who recorded the payment, while the recipient comes from
    // the request.
    EXPECT_EQ(kvtest::MissingInOrder(
                  lines, {"DISPOZITIE DE PLATA CATRE CASIERIE", "Numele si prenumele: Ion Popescu",
                          "Suma (in cifre): 1,500.50 lei", "Plata marfa", "Casa de marcat: A",
                          "Operator: ana", "Furnizor: Furnizorul Meu SA"}),
              "");
}

}  // namespace
