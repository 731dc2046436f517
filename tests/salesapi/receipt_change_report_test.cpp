// What happens to a receipt after the sale (fiscal status, closure link,
// cancel, history, pending list) and the report reads, in-process.
#include <gtest/gtest.h>

#include "SalesApiHarness.h"
#include "stores/sales/SalesStore.h"

using namespace kv;
using kvtest::TApiReply;

namespace {

// Shared fixture for these tests. Most changes go through the HTTP-style routes of the harness,
// while results are mostly read straight from the store, so a wrong reply and a wrong stored value
// show up separately.
class ReceiptChangeTest : public kvtest::TSalesApiHarness {
protected:
    // Creates a receipt through the sale route and returns its id. A failed create is recorded
    // without stopping the test, and a reply with no id gives 0. ASSERT macros cannot be used here
    // because they need a function returning void.
    int Sale(const std::string& extra = "", double total = 10.0) {
        const TApiReply r = Create(SaleBody(extra, total));
        EXPECT_EQ(r.Status, 200) << r.Body;
        return r.Json().value("id", 0);
    }
    // Reads history from the store rather than through the ops route, so these checks do not
    // depend on that route's own id parsing or output.
    std::vector<TSalesReceiptOp> Ops(int id) { return TSalesStore::GetReceiptOperations(id); }
};

TEST_F(ReceiptChangeTest, FiscalStatusKeepsOrReplacesTheJobAndWritesHistory) {
    // The sale sends "pending" together with the skip flag, yet the first expected history text
    // starts from "none". Without that flag, the sales in the pending test do stay pending.
    const int id =
        Sale(R"("fiscalJobId":"J1","fiscalStatus":"pending","fiscalSkippedByOperator":true)");
    // The rows form a chain on one receipt and must stay in this order: the old status in each
    // details text is the status set by the row before it. The last row expects J2 because it
    // names no job and so keeps the one set by the third row.
    struct Case {
        const char* name;
        std::string body;
        const char* job;
        bool skipped;
        const char* details;
    } cases[] = {
        {"no job: kept", R"({"id":ID,"status":"failed","error":"hartie"})", "J1", true,
         "none -> failed - hartie"},
        {"blank job: kept", R"({"id":ID,"status":"pending","jobId":"  "})", "J1", true,
         "failed -> pending"},
        {"job: replaced", R"({"id":ID,"status":"completed","slipNumber":"112","jobId":"J2"})", "J2",
         true, "pending -> completed (bon fiscal nr. 112)"},
        {"skip cleared", R"({"id":ID,"status":"completed","slipNumber":"113","clearSkipped":true})",
         "J2", false,
         "completed -> completed (bon fiscal nr. 113) [scos din numerar nefiscal, adus in numerar "
         "fiscal]"},
    };
    // The receipt already has one history entry from its creation, so the first status call must
    // bring the count to 2 and the fourth to 5.
    size_t n = 1;
    for (auto& c : cases) {
        // Works on a copy of the row's text. The search is case-sensitive, so it passes over the
        // key "id" and hits the upper-case placeholder; each body needs exactly one, ahead of any
        // other "ID".
        std::string body = c.body;
        body.replace(body.find("ID"), 2, std::to_string(id));
        const TApiReply r = Call("POST", "/sale/receipts/fiscalstatus", body);
        // A failure here ends the test, since the later rows would otherwise start from the wrong
        // status and report misleading differences.
        ASSERT_EQ(r.Body, R"({"success":true})") << c.name;
        const TSalesReceipt rec = TSalesStore::TryGetReceiptByID(id);
        EXPECT_EQ(rec.FiscalJobID, c.job) << c.name;
        EXPECT_EQ(rec.FiscalSkippedByOperator, c.skipped) << c.name;
        const auto ops = Ops(id);
        // Each call must add exactly one entry, even the last one, where the status goes from
        // completed to completed.
        ASSERT_EQ(ops.size(), ++n) << c.name;
        EXPECT_EQ(ops.back().Action, "fiscal_status_change");
        EXPECT_EQ(ops.back().Details, c.details) << c.name;
    }
    // The first row stored "hartie" and the later bodies carry no error, so a missing error
    // empties the field. This differs from a missing or blank job id, which leaves the stored job
    // in place.
    EXPECT_EQ(TSalesStore::TryGetReceiptByID(id).FiscalError, "") << "every call overwrites";

    // Each row breaks one condition. An empty token stands for a caller who is not logged in, "[]"
    // is valid JSON but not the object the route needs, and ids of 0 or below count as missing
    // (400) rather than unknown (404).
    struct Refusal {
        const char* path;
        std::string token;
        const char* method;
        std::string body;
        int status;
        std::string message;
    } refusals[] = {
        {"/sale/receipts/fiscalstatus", "", "POST", R"({"id":1})", 401, "Neautentificat."},
        {"/sale/receipts/fiscalstatus", FToken, "GET", "", 405, "Trebuie POST"},
        {"/sale/receipts/fiscalstatus", FToken, "POST", "[]", 400,
         "JSON invalid in corpul cererii."},
        {"/sale/receipts/fiscalstatus", FToken, "POST", R"({"id":0})", 400,
         "\"id\" este obligatoriu."},
        {"/sale/receipts/fiscalstatus", FToken, "POST", R"({"id":999})", 404,
         "Bonul de vanzare nu a fost gasit."},
        {"/sale/receipts/clear-closure", FToken, "POST", R"({"id":-1})", 400,
         "\"id\" este obligatoriu."},
        {"/sale/receipts/clear-closure", FToken, "POST", R"({"id":999})", 404,
         "Bonul de vanzare nu a fost gasit."},
        {"/sale/receipts/cancel", "", "POST", R"({"id":1})", 401, "Neautentificat."},
        {"/sale/receipts/cancel", FToken, "POST", R"({"id":999})", 404,
         "Bonul de vanzare nu a fost gasit."},
        {"/sale/receipts/ops", FToken, "GET", "", 400, "\"id\" este obligatoriu."},
        {"/sale/receipts/ops", FToken, "POST", "", 405, "Trebuie GET"},
        {"/sale/receipts/pending", "", "GET", "", 401, "Neautentificat."},
        {"/sale/receipts/pending", FToken, "POST", "", 405, "Trebuie GET"},
    };
    for (const auto& c : refusals) {
        // The token is passed per row because Call offers no way to choose one.
        const TApiReply r = CallAs(c.token, c.method, c.path, c.body);
        EXPECT_EQ(r.Status, c.status) << c.path << " " << c.body << ": " << r.Body;
        EXPECT_EQ(r.Json().value("errorMessage", ""), c.message) << c.path << " " << c.body;
    }
}

TEST_F(ReceiptChangeTest, CancelRefusesPrintedAndCancelledReceipts) {
    // The status is in upper case on purpose: cancelling must be refused whatever the letter case,
    // and the message must quote slip number 77.
    const int printed = Sale(R"("fiscalStatus":"COMPLETED","fiscalSlipNumber":"77","orderNr":1)");
    // This receipt has a slip number too, but its status is failed. It shows that the status
    // blocks a cancel, not the mere presence of a number.
    const int open = Sale(R"("fiscalStatus":"failed","fiscalSlipNumber":"5","orderNr":2)");
    const TApiReply p =
        Call("POST", "/sale/receipts/cancel", R"({"id":)" + std::to_string(printed) + "}");
    EXPECT_EQ(p.Status, 409);
    EXPECT_EQ(p.Json().value("errorMessage", ""),
              "Bonul are deja un bon fiscal emis cu succes (nr. 77) - nu poate fi anulat de aici, "
              "un bon fiscal real ramane definitiv in memoria fiscala a aparatului.");

    const std::string body = R"({"id":)" + std::to_string(open) + "}";
    EXPECT_EQ(Call("POST", "/sale/receipts/cancel", body).Body, R"({"success":true})");
    // Cancelling replaces the status and the error text but leaves the slip number as it was.
    const TSalesReceipt rec = TSalesStore::TryGetReceiptByID(open);
    EXPECT_EQ(rec.FiscalStatus, "cancelled");
    EXPECT_EQ(rec.FiscalSlipNumber, "5");
    EXPECT_EQ(rec.FiscalError, "Comanda anulata manual de operator din Rapoarte.");
    // The status before the cancel survives only in the history and the log, because the receipt's
    // own field now says cancelled.
    EXPECT_EQ(Ops(open).back().Details,
              "Comanda anulata manual (stare fiscala anterioara: failed).");
    EXPECT_TRUE(LogHas("[Bon #" + std::to_string(open) +
                       "] Comanda anulata manual de ana (stare anterioara: failed)."));
    // Repeating the cancel is a conflict, not a silent success, and the history size checked below
    // shows that the refused call adds no entry.
    const TApiReply twice = Call("POST", "/sale/receipts/cancel", body);
    EXPECT_EQ(twice.Status, 409);
    EXPECT_EQ(twice.Json().value("errorMessage", ""), "Bonul este deja anulat.");

    // History through the route, oldest first; a non-number id is refused.
    const TApiReply ops = Call("GET", "/sale/receipts/ops", "", "id=" + std::to_string(open));
    ASSERT_EQ(ops.Status, 200) << ops.Body;
    const TJson items = ops.Json()["items"];
    // Creation plus one successful cancel gives two entries. The size is asserted first because
    // the next lines index into the array.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["action"], "created");
    EXPECT_EQ(items[1]["action"], "cancelled");
    EXPECT_EQ(items[1]["username"], "ana");
    std::vector<std::string> keys;
    for (auto it = items[1].begin(); it != items[1].end(); ++it) keys.push_back(it.key());
    // The field order is checked as well as the names, which works only while TJson keeps keys in
    // the order of the reply.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "createdAt", "username", "action", "details"}));
    // An id that is not a number is a bad request, but a well-formed id with no receipt gives
    // success and an empty list, unlike the cancel route, which answers 404.
    EXPECT_EQ(Call("GET", "/sale/receipts/ops", "", "id=abc").Status, 400);
    EXPECT_EQ(Call("GET", "/sale/receipts/ops", "", "id=99999").Body,
              R"({"success":true,"items":[]})");
}

TEST_F(ReceiptChangeTest, ClearClosureDropsTheLinkOnlyWhenThereIsOne) {
    const int id = Sale(R"("emiteBonFiscal":true)");
    const std::string body = R"({"id":)" + std::to_string(id) + "}";
    // With no closure to drop, the call still succeeds and reports cleared as false, so callers
    // can send it without checking first.
    EXPECT_EQ(Call("POST", "/sale/receipts/clear-closure", body).Body,
              R"({"cleared":false,"success":true})");
    EXPECT_EQ(Ops(id).size(), 1u) << "no history without a closure";

    int32_t count = 0;
    double total = 0;
    // The closure must be made after the sale so that it takes in the receipt. The values CM1 and
    // 42 come back in the expected history text.
    const int32_t closure =
        TSalesStore::CreateFiscalClosure("CM1", "ana", true, 42, "", count, total);
    // Guards the rest of the test: without the link, the next call would take the "nothing to
    // clear" path again.
    ASSERT_EQ(TSalesStore::TryGetReceiptByID(id).FiscalClosureID, closure);
    // Loaded for its creation time, which is set when the closure is made and has to appear word
    // for word in the details.
    const TFiscalClosure c = TSalesStore::TryGetFiscalClosureByID(closure);
    EXPECT_EQ(Call("POST", "/sale/receipts/clear-closure", body).Body,
              R"({"cleared":true,"success":true})");
    // A closure id of 0 means the receipt belongs to no closure.
    EXPECT_EQ(TSalesStore::TryGetReceiptByID(id).FiscalClosureID, 0);
    const std::string details = "Bonul era cuprins in inchiderea #" + std::to_string(closure) +
                                " (Raport Z nr. 42, casa CM1, " + c.CreatedAt +
                                ") - legatura a fost stearsa inaintea reemiterii, bonul va intra "
                                "pe urmatorul Z deschis in casa de marcat.";
    EXPECT_EQ(Ops(id).back().Action, "closure_cleared");
    EXPECT_EQ(Ops(id).back().Details, details);
    // The log line is the history text with the receipt number in front, so a change of wording
    // must reach both.
    EXPECT_TRUE(LogHas("[Bon #" + std::to_string(id) + "] " + details));

    // A closure no longer in the history.
    Exec("UPDATE sales_receipts SET fiscal_closure_id = 9999 WHERE id = " + std::to_string(id));
    // The link now points at a closure id that has no record. Clearing must still work, with the
    // details falling back to the bare id and leaving out the report number, the cash register and
    // the sentence about the next Z.
    Call("POST", "/sale/receipts/clear-closure", body);
    EXPECT_EQ(Ops(id).back().Details,
              "Bonul era cuprins in inchiderea #9999 (inchidere negasita in istoric) - legatura a "
              "fost stearsa inaintea reemiterii.");
}

TEST_F(ReceiptChangeTest, PendingListsTheUsersPendingReceipts) {
    // The total of 12.5 has an exact binary form, so it can be compared as text in the JSON below.
    const int a = Sale(R"("fiscalStatus":"pending","fiscalJobId":"J1","orderNr":3)", 12.5);
    // A completed receipt of the same user, which must not appear in the pending list.
    Sale(R"("fiscalStatus":"completed","orderNr":4)");
    const int b = Sale(R"("fiscalStatus":"pending","orderNr":5)");
    const TApiReply mine = Call("GET", "/sale/receipts/pending");
    ASSERT_EQ(mine.Status, 200);
    const TJson items = mine.Json()["items"];
    ASSERT_EQ(items.size(), 2u);
    // Pending receipts come in the order they were created, the reverse of the report list, which
    // puts the newest first.
    EXPECT_EQ(items[0]["id"], a);
    EXPECT_EQ(items[1]["id"], b);
    const TSalesReceipt rec = TSalesStore::TryGetReceiptByID(a);
    // Compares the whole entry as text, so an added, renamed or moved field fails. The creation
    // time is read from the store because it is not known in advance.
    EXPECT_EQ(DumpJson(items[0]),
              R"({"id":)" + std::to_string(a) +
                  R"(,"fiscalJobId":"J1","saleModule":"restaurant","orderNr":3,)"
                  R"("total":12.5,"createdAt":")" +
                  rec.CreatedAt + R"("})");
    // The second user is allowed to call the route but gets an empty list, since the pending
    // receipts belong to the first user.
    EXPECT_EQ(CallAs(FToken2, "GET", "/sale/receipts/pending").Body,
              R"({"success":true,"items":[]})");
}

// Adds no members; it gives the report tests a suite name of their own while they reuse the sale
// helper and the harness.
class ReceiptReportTest : public ReceiptChangeTest {};

TEST_F(ReceiptReportTest, ListPagesAndCountsEveryMatch) {
    // Receipts are written straight to the store, which avoids 101 route calls. The number is one
    // more than the default page of 100, so a full page and the full count can be told apart.
    TSalesReceiptInput in;
    in.SaleModule = "market";
    in.Total = 1;
    in.FiscalStatus = "none";
    in.Lines.push_back({});
    in.Lines[0].LineTotal = 1;
    for (int i = 0; i < 101; ++i) TSalesStore::CreateReceipt(in);
    // A limit of 1000 gives 100 items, so a value that is too large falls back to the default;
    // capping it at 500 would have returned all 101. Offset 100 leaves 101 - 100 = 1 item. The
    // padded "closed" is trimmed and matches nothing, while an unknown closure status is ignored.
    struct Case {
        const char* query;
        size_t items;
        int count;
    } cases[] = {
        {"limit=1000", 100, 101},
        {"limit=0", 100, 101},
        {"limit=500", 101, 101},
        {"limit=5&offset=100", 1, 101},
        {"module=restaurant", 0, 0},
        {"closureStatus=Open", 100, 101},
        {"closureStatus=%20closed%20", 0, 0},
        {"closureStatus=nothing", 100, 101},
    };
    for (const auto& c : cases) {
        const TApiReply r = Call("GET", "/sale/receipts/list", "", c.query);
        ASSERT_EQ(r.Status, 200) << c.query << r.Body;
        EXPECT_EQ(r.Json()["items"].size(), c.items) << c.query;
        // The total counts every receipt that passes the filters, whatever the limit and offset.
        EXPECT_EQ(r.Json()["totalCount"], c.count) << c.query;
    }
    const TJson first = Call("GET", "/sale/receipts/list", "", "limit=1").Json()["items"][0];
    // Expecting id 101 relies on the test starting with no receipts and with ids counting from 1.
    EXPECT_EQ(first["id"], 101) << "newest first";
    std::vector<std::string> keys;
    for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "id", "uuid", "createdAt", "username", "saleModule", "orderNr", "posNr",
                        "storeNr", "paymentModeId", "paymentModeName", "emiteBonFiscal", "total",
                        "fiscalStatus", "fiscalJobId", "fiscalSlipNumber", "fiscalError",
                        "idCasaMarcat", "fiscalClosureId", "fiscalSkippedByOperator"}));
}

TEST_F(ReceiptReportTest, DatesStatisticsAndAccess) {
    // The first receipt gets the later date below, so id order and date order differ and the daily
    // figures cannot come out sorted merely by following the ids.
    const int late = Sale(R"("orderNr":1)", 30);
    const int other = Sale(R"("orderNr":2,"saleModule":"market")", 12);
    Exec("UPDATE sales_receipts SET created_at = '2026-12-15 23:59:59' WHERE id = " +
         std::to_string(late));
    Exec("UPDATE sales_receipts SET created_at = '2026-12-14 10:00:00' WHERE id = " +
         std::to_string(other));
    // A bare end date covers the whole day, so 23:59:59 on the 15th is included and the count is
    // 2. With "23:59" given, that receipt falls after the bound and only the one from the 14th
    // remains.
    struct Case {
        const char* query;
        int count;
    } dates[] = {
        {"dateTo=2026-12-15", 2},
        {"dateTo=2026-12-15%2023:59", 1},
        {"dateFrom=2026-12-15&dateTo=2026-12-15", 1},
        {"dateFrom=2026-12-16", 0},
    };
    for (const auto& c : dates)
        EXPECT_EQ(Call("GET", "/sale/receipts/list", "", c.query).Json()["totalCount"], c.count)
            << c.query;

    const TApiReply stats = Call("GET", "/sale/receipts/stats", "", "dateTo=2026-12-15");
    ASSERT_EQ(stats.Status, 200) << stats.Body;
    // The totals are 30 + 12 = 42, and each sale holds one "Supa", hence a quantity of 2. The
    // exact text also fixes the group order and the ".0" on whole amounts.
    EXPECT_EQ(stats.Body,
              R"({"success":true,"totalAmount":42.0,"totalCount":2,)"
              R"("daily":[{"date":"2026-12-14","total":12.0,"count":1},)"
              R"({"date":"2026-12-15","total":30.0,"count":1}],)"
              R"("byPaymentMode":[{"name":"Numerar","total":42.0,"count":2}],)"
              R"("byModule":[{"module":"restaurant","total":30.0,"count":1},)"
              R"({"module":"market","total":12.0,"count":1}],)"
              R"("topProducts":[{"name":"Supa","quantity":2.0,"total":42.0}],)"
              R"("topProductsByQuantity":[{"name":"Supa","quantity":2.0,"total":42.0}]})");
    // The statistics take the closure filter raw: "Open" matches nothing.
    EXPECT_EQ(Call("GET", "/sale/receipts/stats", "", "closureStatus=Open").Body,
              R"({"success":true,"totalAmount":0.0,"totalCount":0,"daily":[],"byPaymentMode":[],)"
              R"("byModule":[],"topProducts":[],"topProductsByQuantity":[]})");
    // The same value with a leading space finds nothing in the statistics but both receipts in the
    // list, so the two routes do not treat this filter alike.
    EXPECT_EQ(Call("GET", "/sale/receipts/stats", "", "idCasaMarcat=%20CM1").Json()["totalCount"],
              0);
    EXPECT_EQ(Call("GET", "/sale/receipts/list", "", "idCasaMarcat=%20CM1").Json()["totalCount"],
              2);

    // A receipt without card transactions.
    const TJson detail =
        Call("GET", "/sale/receipts/detail", "", "id=" + std::to_string(late)).Json();
    // The field must be present as an empty array, not null or absent.
    EXPECT_EQ(detail["cardTransactions"], TJson::array());
    EXPECT_EQ(detail["receipt"]["id"], late);
    EXPECT_EQ(detail["lines"].dump(),
              R"([{"productId":5,"productName":"Supa","quantity":1.0,"unitMeasure":"",)"
              R"("unitPrice":30.0,"vatClass":"","discountValue":0.0,"lineTotal":30.0,"note":""}])");

    // The list and the card log need the right to view reports and answer 403 even to a caller who
    // is not logged in. Detail and statistics need only a login: they answer 401 without one, and
    // the second user gets as far as the method, id and lookup checks.
    struct Access {
        const char* path;
        std::string token;
        const char* method;
        const char* query;
        int status;
        const char* message;
    } access[] = {
        {"/sale/receipts/list", "", "GET", "", 403, "Nu aveti dreptul de acces la Rapoarte."},
        {"/sale/receipts/list", FToken2, "GET", "", 403, "Nu aveti dreptul de acces la Rapoarte."},
        {"/sale/receipts/cardtxlog", "", "GET", "", 403, "Nu aveti dreptul de acces la Rapoarte."},
        {"/sale/receipts/list", FToken, "POST", "", 405, "Trebuie GET"},
        {"/sale/receipts/detail", "", "GET", "id=1", 401, "Neautentificat."},
        {"/sale/receipts/stats", "", "GET", "", 401, "Neautentificat."},
        {"/sale/receipts/stats", FToken2, "POST", "", 405, "Trebuie GET"},
        {"/sale/receipts/detail", FToken2, "GET", "id=x", 400, "\"id\" este obligatoriu."},
        {"/sale/receipts/detail", FToken2, "GET", "id=9999", 404,
         "Bonul de vanzare nu a fost gasit."},
    };
    for (const auto& c : access) {
        const TApiReply r = CallAs(c.token, c.method, c.path, "", c.query);
        EXPECT_EQ(r.Status, c.status) << c.path << " " << c.query << r.Body;
        EXPECT_EQ(r.Json().value("errorMessage", ""), c.message) << c.path;
        // The error code in the body repeats the HTTP status.
        EXPECT_EQ(r.Json().value("errorCode", 0), c.status) << c.path;
    }
}

TEST_F(ReceiptReportTest, CardTransactionLogFiltersBySuccess) {
    Exec("INSERT INTO payment_modes (id, denumire, tip_plata) VALUES (71, 'Card', 'CARD')");
    // One sale carries two card attempts, a declined one followed by an approved one, so a single
    // receipt yields two log rows.
    ASSERT_EQ(Create(R"({"saleModule":"restaurant","total":10,"lines":[{"lineTotal":10}],)"
                     R"("payments":[{"paymentModeId":71,"paymentModeName":"Card","amount":10,)"
                     R"("tenderedAmount":10}],"cardTransactions":[)"
                     R"({"paymentModeId":71,"success":false,"status":"DECLINED","amount":1000},)"
                     R"({"paymentModeId":71,"success":true,"status":"APPROVED","amount":1000,)"
                     R"("rrn":"R2"}]})")
                  .Status,
              200);
    // The approved attempt was sent last and is expected first. "yes" is not a recognised value
    // and filters nothing, while " 1" is trimmed and keeps only the successful attempt.
    struct Case {
        const char* query;
        std::vector<std::string> statuses;
    } cases[] = {
        {"", {"APPROVED", "DECLINED"}}, {"success=yes", {"APPROVED", "DECLINED"}},
        {"success=%201", {"APPROVED"}}, {"success=0", {"DECLINED"}},
        {"dateFrom=2999-01-01", {}},
    };
    for (const auto& c : cases) {
        const TApiReply r = Call("GET", "/sale/receipts/cardtxlog", "", c.query);
        ASSERT_EQ(r.Status, 200) << r.Body;
        const TJson j = r.Json();
        std::vector<std::string> got;
        for (const auto& i : j["items"]) got.push_back(i["status"]);
        EXPECT_EQ(got, c.statuses) << c.query;
        // With no paging in these queries, the total must equal the number of rows returned.
        EXPECT_EQ(r.Json()["totalCount"], c.statuses.size()) << c.query;
    }
    // The success filter leaves only the approved row, so index 0 is certain to be that one.
    const TJson item = Call("GET", "/sale/receipts/cardtxlog", "", "success=1").Json()["items"][0];
    std::vector<std::string> keys;
    for (auto it = item.begin(); it != item.end(); ++it) keys.push_back(it.key());
    // Each row joins receipt fields with those of the card attempt, so it carries both ids and
    // both creation times.
    EXPECT_EQ(keys, (std::vector<std::string>{"id",
                                              "receiptId",
                                              "receiptUuid",
                                              "orderNr",
                                              "receiptCreatedAt",
                                              "username",
                                              "saleModule",
                                              "fiscalStatus",
                                              "fiscalSlipNumber",
                                              "paymentModeName",
                                              "success",
                                              "status",
                                              "errorMessage",
                                              "rrn",
                                              "authID",
                                              "amount",
                                              "maskedPAN",
                                              "cardScheme",
                                              "terminalID",
                                              "merchantID",
                                              "currency",
                                              "transDate",
                                              "transTime",
                                              "createdAt"}));
    // The card amount comes back exactly as sent, 1000, with no scaling to the payment amount of
    // 10 in the same sale.
    EXPECT_EQ(item["amount"], 1000);
}

}  // namespace
