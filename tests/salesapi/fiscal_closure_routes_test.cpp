// The day closing of a till, in process: what is open, recording the Z report
// the till printed, the list of closures, and the checks a till asks before
// closing the day or issuing a fiscal receipt (the 24-hour rule, open orders).
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <tuple>

#include "platform/Clock.h"
#include "salesapi/SalesApiRoutes.h"
#include "stores/sales/SalesStore.h"
#include "support/SaleRouteFixture.h"

using namespace kv;

namespace {

// Receipts are inserted straight into the database and then closed through the routes, so each
// test can compare the reply with the rows it left behind. The PDF builder is replaced by a stub
// that shares two fields with the tests: FPdfFails makes it throw, FPdfSwitches keeps what it was
// last called with. Closing needs a right the cashier lacks, so closures are created as FRoot
// while the reading routes are called as FCashier.
class FiscalClosureRoutesTest : public kvtest::TSaleRouteFixture {
protected:
    void SetUp() override {
        TSaleRouteFixture::SetUp();
        TSalesApiServices services;
        // The stub captures this and reads FPdfFails at call time, so a test can switch to failure
        // after the routes are registered.
        services.BuildZReportPdf = [this](const TZClosingReport& report, bool soldProducts,
                                          bool invoices) -> std::string {
            // Thrown before FPdfSwitches is written, so a failed call leaves the previous values
            // in place.
            if (FPdfFails) throw std::runtime_error("font lipsa");
            FPdfSwitches = {report.NrRaportZ, soldProducts, invoices};
            return "%PDF-1.5 raport";
        };
        RegisterSalesApiRoutes(FRoutes, services, FSessions);
    }
    // For GET requests expected to succeed; a test that expects an error status must use Call
    // directly, because any status but 200 is a failure here.
    TJson Check(const std::string& path, const std::map<std::string, std::string>& params = {}) {
        const auto r = Call(path, FCashier, "", "GET", params);
        EXPECT_EQ(r.Status, 200) << r.Body;
        return Json(r);
    }
    bool FPdfFails = false;
    // Z report number, sold products flag and invoices flag, in the order the stub stores them.
    std::tuple<int, bool, bool> FPdfSwitches;
};

TEST_F(FiscalClosureRoutesTest, TwentyFourHourRuleReportsTheOldestOpenFiscalReceipt) {
    // One hour past the 24-hour limit, formatted once so that the inserted value and the expected
    // reply are the same text.
    const std::string old = FormatDateTime(TClock::Now() - std::chrono::hours(25));
    Exec(
        "INSERT INTO sales_receipts (username, total, fiscal_status, id_casa_marcat, "
        "emite_bon_fiscal, created_at) VALUES ('casier', 5, 'completed', 'A', 1, '" +
        old + "')");
    const std::string path = "/sale/fiscal/24hcheck";
    // With the setting still unset even an overdue receipt gives applicable false.
    EXPECT_EQ(Check(path, {{"idCasaMarcat", "A"}}),
              TJson::parse(R"({"success":true,"applicable":false,"blocked":false})"));

    TSalesStore::SetSetting("sale_block_24h_from_first_receipt", "1");
    // The padded id must find the receipt of till 'A', which shows that the route trims it.
    TJson reply = Check(path, {{"idCasaMarcat", " A "}});
    EXPECT_EQ(reply["applicable"], true);
    EXPECT_EQ(reply["blocked"], true);
    EXPECT_EQ(reply["firstReceiptAt"], old);
    EXPECT_EQ(reply["message"],
              "Au trecut peste 24 de ore de la primul bon fiscal neinchis (" + old +
                  ") pentru aceasta casa de marcat, fara sa se fi facut inchiderea zilnica "
                  "(Raport Z) - emiterea de noi bonuri fiscale este blocata pana la efectuarea "
                  "inchiderii (Rapoarte -> Inchidere de zi).");
    // Another till, and no till at all.
    EXPECT_EQ(Check(path, {{"idCasaMarcat", "B"}}),
              TJson::parse(R"({"success":true,"applicable":true,"blocked":false})"));
    // A blank id names no till, so the rule does not apply even though the setting is on.
    EXPECT_EQ(Check(path, {{"idCasaMarcat", "  "}})["applicable"], false);
    EXPECT_EQ(Call(path, "", "", "GET").Status, 401);
    EXPECT_EQ(Call(path, FCashier, "", "POST").Status, 405);
}

TEST_F(FiscalClosureRoutesTest, OpenOrdersBlockTheClosingOnlyWithTheSwitchOn) {
    const std::string path = "/sale/fiscal/openorderscheck";
    TSalesStore::SetSetting("reports_block_z_close_with_open_orders", "1");
    // With the switch on and no orders the rule applies but has nothing to block: applicable is
    // true, blocked false.
    EXPECT_EQ(Check(path), TJson::parse(R"({"success":true,"applicable":true,"blocked":false})"));

    Exec("INSERT INTO pending_orders (sale_module, code) VALUES ('market', 'AAA')");
    // Two delivery orders that differ only in status: 'preluata' is still open, 'finalizata' is
    // not and must stay out of the count.
    Exec(
        "INSERT INTO delivery_orders (order_type, status) VALUES ('livrare', 'preluata'), "
        "('livrare', 'finalizata')");
    const TJson reply = Check(path);
    EXPECT_EQ(reply["blocked"], true);
    // 1 pending order + 1 open delivery order; the message below gives the two parts separately.
    EXPECT_EQ(reply["openOrdersCount"], 2);
    EXPECT_EQ(reply["message"],
              "Inchiderea zilei (Raportul Z) este blocata - exista 1 comanda/comenzi in "
              "asteptare (Market/Restaurant/Hotel); 1 comanda/comenzi Delivery "
              "nefinalizate/nelivrate. Finalizati sau anulati aceste comenzi inainte de a "
              "inchide ziua, sau dezactivati switch-ul din Configurari -> Rapoarte.");

    // Only the switch changes, the orders stay. "true" is not read as on, so the rule stops
    // applying.
    TSalesStore::SetSetting("reports_block_z_close_with_open_orders", "true");
    EXPECT_EQ(Check(path), TJson::parse(R"({"success":true,"applicable":false,"blocked":false})"));
}

TEST_F(FiscalClosureRoutesTest, ClosureAttachesTheTillsOpenReceiptsOnlyWhenTheZSucceeded) {
    // Inserts a completed fiscal receipt with no fiscal_closure_id, which is what makes it open
    // for the till's next closure.
    auto receipt = [](const std::string& till, double total) {
        Exec(
            "INSERT INTO sales_receipts (username, total, fiscal_status, id_casa_marcat, "
            "emite_bon_fiscal) VALUES ('casier', " +
            std::to_string(total) + ", 'completed', '" + till + "', 1)");
    };
    receipt("A", 10);
    receipt("A", 5.5);
    // Till B is the control: its 7 must stay out of A's totals, and its receipt must still be open
    // after A is closed.
    receipt("B", 7);
    // Moves the market counter to 2, so that later calls can tell a counter that went on (3) from
    // one that was reset (1).
    EXPECT_EQ(TSalesStore::NextOrderNr("market"), 1);
    EXPECT_EQ(TSalesStore::NextOrderNr("market"), 2);

    TJson summary =
        Json(Call("/sale/fiscal-closures/summary", FCashier, "", "GET", {{"idCasaMarcat", "A"}}));
    EXPECT_EQ(summary["receiptCount"], 2);
    // 10 + 5.5 from till A, without the 7 of till B.
    EXPECT_DOUBLE_EQ(summary["totalAmount"].get<double>(), 15.5);
    auto r = Call("/sale/fiscal-closures/summary", FCashier, "", "GET", {{"idCasaMarcat", " "}});
    EXPECT_EQ(r.Status, 400);
    EXPECT_EQ(Json(r)["errorMessage"], "\"idCasaMarcat\" lipseste.");

    // Without the close-day right: 403, also for a GET.
    const std::string denied =
        "Nu aveti dreptul de inchidere de zi (Raport Z). Cereti unui utilizator cu acest drept "
        "sa vi-l activeze din Configurari.";
    // GET is not a valid way to create, yet it gets 403 and not 405, because the right is checked
    // before the method.
    for (const std::string method : {"POST", "GET"}) {
        r = Call("/sale/fiscal-closures/create", FCashier, R"({"idCasaMarcat":"A"})", method);
        EXPECT_EQ(r.Status, 403) << method;
        EXPECT_EQ(Json(r)["errorMessage"], denied) << method;
    }
    // FRoot has the right, so the request gets as far as the check of the till id, where a blank
    // one is refused.
    r = Call("/sale/fiscal-closures/create", FRoot, R"({"idCasaMarcat":"  ","success":true})");
    EXPECT_EQ(r.Status, 400);
    EXPECT_EQ(Json(r)["errorMessage"],
              "\"idCasaMarcat\" lipseste (completati ID-ul casei de marcat in Configurari -> "
              "Device-uri atasate).");

    // A failed Z is recorded with the open counts and attaches nothing.
    r = Call("/sale/fiscal-closures/create", FRoot,
             R"({"idCasaMarcat":"A","success":false,"nrRaportZ":0,"errorMessage":"fara hartie"})");
    // Recording a failed Z is itself a successful request: the status is 200 and the failure shows
    // only in zSuccess and errorMessage.
    ASSERT_EQ(r.Status, 200) << r.Body;
    TJson reply = Json(r);
    EXPECT_EQ(reply["zSuccess"], false);
    EXPECT_EQ(reply["receiptCount"], 2);
    EXPECT_EQ(reply["errorMessage"], "fara hartie");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sales_receipts WHERE fiscal_closure_id IS NOT NULL"), 0);
    // The counter goes on from 2 to 3, so a failed Z does not start a new order sequence.
    EXPECT_EQ(TSalesStore::NextOrderNr("market"), 3);

    // The failed attempt left both receipts open, so this closure finds the same two. An
    // errorMessage sent along with success must not come back in the reply.
    r = Call("/sale/fiscal-closures/create", FRoot,
             R"({"idCasaMarcat":"A","success":true,"nrRaportZ":41,"errorMessage":"ignorat"})");
    ASSERT_EQ(r.Status, 200) << r.Body;
    reply = Json(r);
    std::vector<std::string> keys;
    for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
    // Comparing the vectors checks the order of the members as well as their names, and shows that
    // errorMessage is absent.
    EXPECT_EQ(keys, (std::vector<std::string>{"success", "closureId", "zSuccess", "nrRaportZ",
                                              "receiptCount", "totalAmount"}));
    EXPECT_DOUBLE_EQ(reply["totalAmount"].get<double>(), 15.5);
    // Both receipts of till A now carry the id of the successful closure, not that of the failed
    // one.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sales_receipts WHERE fiscal_closure_id = " +
                  std::to_string(reply["closureId"].get<int>())),
              2);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sales_receipts WHERE id_casa_marcat = 'B' AND "
                  "fiscal_closure_id IS NULL"),
              1);
    // A successful Z restarts the numbering, so the next number is 1 and not 4.
    EXPECT_EQ(TSalesStore::NextOrderNr("market"), 1);

    const TJson items = Json(Call("/sale/fiscal-closures/list", FCashier, "", "GET"))["items"];
    // Failed closures are listed too. The size must hold before the items are indexed, hence
    // ASSERT.
    ASSERT_EQ(items.size(), 2u);
    // The newest closure comes first: 41 was recorded after the failed one, which is therefore
    // items[1].
    EXPECT_EQ(items[0]["nrRaportZ"], 41);
    EXPECT_EQ(items[0]["success"], true);
    EXPECT_EQ(items[1]["errorMessage"], "fara hartie");
    // An item is the stored closure, member by member in this order.
    std::vector<std::string> itemKeys;
    for (auto it = items[1].begin(); it != items[1].end(); ++it) itemKeys.push_back(it.key());
    EXPECT_EQ(itemKeys, (std::vector<std::string>{"id", "idCasaMarcat", "nrRaportZ", "receiptCount",
                                                  "totalAmount", "success", "errorMessage",
                                                  "username", "createdAt"}));
    EXPECT_EQ(items[1]["idCasaMarcat"], "A");
    EXPECT_EQ(items[1]["receiptCount"], 2);
    EXPECT_DOUBLE_EQ(items[1]["totalAmount"].get<double>(), 15.5);
    EXPECT_EQ(items[1]["success"], false);
    // The failed closure was inserted first, so it has the smallest id.
    EXPECT_EQ(items[1]["id"], Int("SELECT MIN(id) FROM fiscal_closures"));
    EXPECT_NE(items[1]["username"], "");
    EXPECT_NE(items[1]["createdAt"], "");
    // The filter must leave out both closures of till A; B has a receipt but was never closed.
    EXPECT_EQ(Json(Call("/sale/fiscal-closures/list", FCashier, "", "GET",
                        {{"idCasaMarcat", "B"}}))["items"]
                  .size(),
              0u);
}

TEST_F(FiscalClosureRoutesTest, ReportPreviewAndPdfOfAClosure) {
    Exec(
        "INSERT INTO sales_receipts (username, total, fiscal_status, id_casa_marcat, "
        "emite_bon_fiscal) VALUES ('casier', 12, 'completed', 'A', 1)");
    // Must be taken before the closure is created, because creating it attaches the receipt and
    // the till then has nothing open to preview.
    const TJson preview = Check("/sale/fiscal-closures/preview", {{"idCasaMarcat", "A"}});
    const auto created = Call("/sale/fiscal-closures/create", FRoot,
                              R"({"idCasaMarcat":"A","success":true,"nrRaportZ":7})");
    // Query parameters are strings, so the numeric id is converted once and used for the report
    // and the PDF.
    const std::string id = std::to_string(Json(created)["closureId"].get<int>());
    TJson report = Check("/sale/fiscal-closures/report", {{"id", id}});
    std::vector<std::string> keys;
    for (auto it = report.begin(); it != report.end(); ++it) keys.push_back(it.key());
    // The full member list in order; a member added, dropped or moved in the report has to be
    // changed here as well.
    EXPECT_EQ(keys, (std::vector<std::string>{"success",
                                              "closureId",
                                              "idCasaMarcat",
                                              "nrRaportZ",
                                              "createdAt",
                                              "username",
                                              "receiptCount",
                                              "receiptBreakdown",
                                              "sections",
                                              "categories",
                                              "products",
                                              "invoicesIssued",
                                              "cuiReceipts",
                                              "cancelledPending",
                                              "cancelledPendingCount",
                                              "cancelledPendingTotal",
                                              "totals",
                                              "paymentModes",
                                              "totalIncasat",
                                              "vatBreakdown",
                                              "totalVatGross",
                                              "reconciled"}));
    EXPECT_EQ(report["nrRaportZ"], 7);
    // The preview before the closure is the report after it but for the header.
    for (const char* header : {"closureId", "nrRaportZ", "createdAt", "username"})
        report.erase(header);
    // A copy, because preview is const and the header members have to be erased from it.
    TJson before = preview;
    for (const char* header : {"closureId", "nrRaportZ", "createdAt", "username"})
        before.erase(header);
    // The receipt is the same before and after, so totals, sections and VAT must match exactly; a
    // difference would mean that the two routes compute them differently.
    EXPECT_EQ(before, report);

    struct Case {
        std::string Path;
        std::map<std::string, std::string> Params;
        int Status;
        std::string Error;
    };
    // An id that is no number or is absent gives 400, while a well-formed id with no closure gives
    // 404; 999 is free because this test creates a single closure.
    const std::vector<Case> cases = {
        {"/sale/fiscal-closures/report", {{"id", "abc"}}, 400, "\"id\" este obligatoriu."},
        {"/sale/fiscal-closures/report",
         {{"id", "999"}},
         404,
         "Inchiderea (Raportul Z) nu a fost gasita."},
        {"/sale/fiscal-closures/report/pdf", {}, 400, "\"id\" este obligatoriu."},
        {"/sale/fiscal-closures/report/pdf",
         {{"id", "999"}},
         404,
         "Inchiderea (Raportul Z) nu a fost gasita."},
        {"/sale/fiscal-closures/preview",
         {{"idCasaMarcat", " "}},
         400,
         "\"idCasaMarcat\" lipseste."},
    };
    for (const auto& c : cases) {
        const auto r = Call(c.Path, FCashier, "", "GET", c.Params);
        EXPECT_EQ(r.Status, c.Status) << c.Path;
        // The path is printed with each failure, since several cases expect the same message.
        EXPECT_EQ(Json(r)["errorMessage"], c.Error) << c.Path;
    }

    // Only this switch is set, so the builder must get true for sold products and false for
    // invoices.
    TSalesStore::SetSetting("reports_print_sold_products_on_close", "1");
    auto pdf = Call("/sale/fiscal-closures/report/pdf", FCashier, "", "GET", {{"id", id}});
    ASSERT_EQ(pdf.Status, 200) << pdf.Body;
    EXPECT_EQ(pdf.ContentType, "application/pdf");
    // Read from the stub: 7 is the number of the stored closure, which shows that the route loaded
    // the report by its id.
    EXPECT_EQ(FPdfSwitches, std::make_tuple(7, true, false));
    std::string disposition;
    // If the header is missing, disposition stays empty and the prefix check below fails.
    for (const auto& [name, value] : pdf.Headers)
        if (name == "Content-Disposition") disposition = value;
    // rfind with position 0 matches only at the very start, so this is a starts-with test.
    EXPECT_EQ(disposition.rfind("attachment; filename=\"Raport_Z_7_", 0), 0u) << disposition;
    // The rest of the file name varies, so only its length is checked: 20 characters must follow
    // the prefix.
    EXPECT_EQ(disposition.size(),
              std::string("attachment; filename=\"Raport_Z_7_").size() + 15 + 5);
    // The same request as before, now with the builder throwing: the exception must end as a 500
    // reply that carries its text, not escape the route.
    FPdfFails = true;
    pdf = Call("/sale/fiscal-closures/report/pdf", FCashier, "", "GET", {{"id", id}});
    EXPECT_EQ(pdf.Status, 500);
    EXPECT_EQ(Json(pdf)["errorMessage"], "Eroare la generarea PDF-ului: font lipsa");
}

}  // namespace
