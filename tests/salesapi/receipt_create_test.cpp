// Recording a sale through the create route, in-process: what is stored,
// what follows a save, the refusals, repeated requests, the 24-hour rule and
// the spool path.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "SalesApiHarness.h"
#include "host/OpsJournal.h"
#include "host/RouteHelpers.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/Timeouts.h"
#include "salesapi/ReceiptSpool.h"
#include "stores/osskds/OssKdsStore.h"
#include "stores/sales/SalesStore.h"
#include "stores/sqlite/SalesDb.h"

using namespace kv;
using kvtest::TApiReply;

namespace {

// Posts sales through the create route in-process and then reads back each effect where it lands:
// rows in the sales database, files in the spool folder, and the harness's recorders for the log,
// labels and kitchen dispatch. Storage failures are provoked inside SQLite, by triggers, a renamed
// column or an exhausted pool, so the route's own retry, rollback and spooling run. A successful
// save also drives the replay of spooled sales when one is due, so the order of saves, the replay
// timeout and FSpoolTick decide what a test sees. Sales sharing order number, till and module
// count as repeats, which is why tests vary those members.
class ReceiptCreateTest : public kvtest::TSalesApiHarness {
protected:
    int64_t Receipts() { return Int("SELECT COUNT(*) FROM sales_receipts"); }
    // Inserts into sales_receipts fail while a row is in spool_block.
    void InstallInsertBlock() {
        // The trigger looks for a row at the moment of the insert, so installing it blocks nothing
        // yet. A test turns the failure on by inserting a row and off by deleting it, leaving the
        // schema alone. The text given to RAISE is what later shows up in the log.
        Exec(
            "CREATE TABLE spool_block (x INTEGER);"
            "CREATE TRIGGER spool_block_insert BEFORE INSERT ON sales_receipts "
            "WHEN EXISTS (SELECT 1 FROM spool_block) "
            "BEGIN SELECT RAISE(ABORT, 'baza blocata de test'); END;");
    }
    // Binary mode keeps the byte order mark and the CRLF exactly as written, which the spool test
    // compares byte by byte. A file that can't be opened reads as an empty string.
    static std::string ReadAll(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
};

TEST_F(ReceiptCreateTest, SavedReceiptIsStoredWithHistoryLabelsAndKitchen) {
    // The cases differ in both module and order number: restaurant with order 12 gives one label
    // for each of its two lines, market with order 0 gives none.
    struct Case {
        const char* module;
        int orderNr;
        size_t labels;
    } cases[] = {{"restaurant", 12, 2}, {"market", 0, 0}};
    for (const auto& c : cases) {
        // The recorders accumulate over sales; without clearing them the counts below would
        // include the previous case.
        FLabels.clear();
        FDispatched.clear();
        // The lines add up to the total (10 + 2.5 = 12.5), so no coherence warning joins the
        // history and the single-row check below can hold.
        const std::string body = std::string(R"({"saleModule":")") + c.module + R"(","orderNr":)" +
                                 std::to_string(c.orderNr) +
                                 R"(,"username":"mallory","total":12.5,"fiscalStatus":"pending",)"
                                 R"("lines":[{"productId":5,"quantity":2,"lineTotal":10},)"
                                 R"({"productId":6,"quantity":0.5,"lineTotal":2.5}]})";
        const TApiReply r = Create(body);
        ASSERT_EQ(r.Status, 200) << c.module << r.Body;
        const int id = r.Json()["id"];
        // Comparing the whole body also shows that no "duplicate", "spooled" or "coherenceWarning"
        // member was added to a plain save.
        EXPECT_EQ(r.Body, R"({"success":true,"id":)" + std::to_string(id) + "}");
        const TSalesReceipt stored = TSalesStore::TryGetReceiptByID(id);
        EXPECT_EQ(stored.Username, "ana") << "the session's user, not the body's";
        EXPECT_EQ(stored.SaleModule, c.module);
        EXPECT_EQ(TSalesStore::GetReceiptLines(id).size(), 2u);

        // A plain save leaves one history row, written for the session's user. Its text has the
        // total with two decimals, 12.5 becoming 12.50, and the fiscal status as posted.
        const auto ops = TSalesStore::GetReceiptOperations(id);
        ASSERT_EQ(ops.size(), 1u) << c.module;
        EXPECT_EQ(ops[0].Action, "created");
        EXPECT_EQ(ops[0].Username, "ana");
        EXPECT_EQ(ops[0].Details, std::string("Bon creat - modul ") + c.module +
                                      ", total 12.50 lei, stare fiscala initiala: pending.");

        ASSERT_EQ(FLabels.size(), c.labels) << c.module;
        if (c.labels) {
            // The tuple holds product id, order number, user and quantity. The quantities 2.0 and
            // 0.5 are exact in binary, so comparing doubles for equality works here.
            EXPECT_EQ(FLabels[0], std::make_tuple(5, 12, std::string("ana"), 2.0));
            EXPECT_EQ(FLabels[1], std::make_tuple(6, 12, std::string("ana"), 0.5));
        }
        // The kitchen gets the order number, or the receipt id when there is none.
        ASSERT_EQ(FDispatched.size(), 1u) << c.module;
        EXPECT_EQ(FDispatched[0].first, c.orderNr > 0 ? c.orderNr : id) << c.module;
        EXPECT_EQ(FDispatched[0].second, 2u);
    }
}

// The lines always add up to 60.5 + 39.5 = 100. A total of 100.004 is off by 0.004 and passes
// silently; 99.99 is off by 0.01 and draws the warning. The sale is stored either way.
TEST_F(ReceiptCreateTest, LinesNotAddingUpToTheTotalAreSavedWithAWarning) {
    struct Case {
        double total;
        const char* warning;
    } cases[] = {
        {100.004, ""},
        {99.99,
         "Bon INCOERENT: totalul bonului este 99.99 lei, dar suma celor 2 linii este 100.00 lei "
         "(diferenta 0.01 lei). Bonul a fost salvat asa cum a fost primit - verificati-l inainte "
         "de inchiderea de zi."},
    };
    for (const auto& c : cases) {
        // Both sales carry order 4 in the same module, so the till must differ or the second would
        // be answered as a repeat of the first. Cutting the total to an integer gives CM100 and
        // CM99. std::to_string writes six decimals, enough to keep 100.004.
        const std::string body = R"({"saleModule":"restaurant","orderNr":4,"idCasaMarcat":"CM)" +
                                 std::to_string(static_cast<int>(c.total)) + R"(","total":)" +
                                 std::to_string(c.total) +
                                 R"(,"lines":[{"productId":1,"lineTotal":60.5},)"
                                 R"({"productId":2,"lineTotal":39.5}]})";
        const TApiReply r = Create(body);
        ASSERT_EQ(r.Status, 200) << r.Body;
        const TJson j = r.Json();
        const int id = j["id"];
        // The tolerance is tight enough to catch rounding: 100.004 stored as 100.00 would fail.
        EXPECT_NEAR(TSalesStore::TryGetReceiptByID(id).Total, c.total, 1e-9)
            << "stored as received";
        const auto ops = TSalesStore::GetReceiptOperations(id);
        // An empty expected warning marks the coherent case. The reply must then lack the member
        // altogether, and the history holds only the "created" row.
        if (*c.warning == 0) {
            EXPECT_FALSE(j.contains("coherenceWarning")) << r.Body;
            EXPECT_EQ(ops.size(), 1u);
            continue;
        }
        // One text serves three places: the reply, a second history row after "created", and the
        // log, where the receipt id and order number are put in front.
        EXPECT_EQ(j.value("coherenceWarning", ""), c.warning);
        ASSERT_EQ(ops.size(), 2u);
        EXPECT_EQ(ops[1].Action, "coherence_warning");
        EXPECT_EQ(ops[1].Details, c.warning);
        EXPECT_TRUE(LogHas("[Bon #" + std::to_string(id) + ", comanda 4] " + c.warning));
    }
}

TEST_F(ReceiptCreateTest, RefusalsStoreAndSpoolNothing) {
    // The rules on change and on cash coming last depend on the type of each payment mode, so the
    // modes must exist as CARD and CASH before the last cases are posted.
    Exec(
        "INSERT INTO payment_modes (id, denumire, tip_plata) VALUES (71, 'Card', 'CARD'), "
        "(72, 'Numerar', 'CASH')");
    // One line of 10 matches the total of 10 in the payment cases, so each of them fails for its
    // payments and not for its lines.
    const std::string line = R"("lines":[{"productId":1,"lineTotal":10}])";
    // The rows also pin the order of the checks: a GET without a session gets 401, not 405. The
    // two last rows are refused inside the save, as their longer message shows, yet still answer
    // 400 and are not spooled like a database failure. A total of 0.006 without lines is just over
    // the limit that 0.005 meets at the end of the test.
    struct Case {
        const char* name;
        bool token;
        const char* method;
        std::string body;
        int status;
        std::string message;
    } cases[] = {
        {"no session", false, "POST", SaleBody(), 401, "Neautentificat."},
        {"no session before method", false, "GET", "", 401, "Neautentificat."},
        {"GET", true, "GET", "", 405, "Trebuie POST"},
        {"not JSON", true, "POST", "{", 400, "JSON invalid in corpul cererii."},
        {"array", true, "POST", "[" + SaleBody() + "]", 400, "JSON invalid in corpul cererii."},
        {"line not an object", true, "POST",
         R"({"saleModule":"restaurant","total":10,"lines":[{"lineTotal":5},7]})", 400,
         "JSON invalid in corpul cererii."},
        {"payment not an object", true, "POST",
         R"({"saleModule":"restaurant","total":10,"payments":["cash"],)" + line + "}", 400,
         "JSON invalid in corpul cererii."},
        {"no module", true, "POST", R"({"total":10,)" + line + "}", 400,
         "\"saleModule\" este obligatoriu."},
        {"no lines, total", true, "POST", R"({"saleModule":"restaurant","total":0.006})", 400,
         "Bonul trebuie sa aiba cel putin o linie."},
        {"no lines, status", true, "POST",
         R"({"saleModule":"restaurant","total":0,"fiscalStatus":"pending"})", 400,
         "Bonul trebuie sa aiba cel putin o linie."},
        {"payments below the total", true, "POST",
         R"({"saleModule":"restaurant","total":10,"payments":[{"paymentModeId":72,"amount":9,)"
         R"("tenderedAmount":9}],)" +
             line + "}",
         400, "Suma platilor (9.00) nu corespunde cu totalul bonului (10.00)."},
        {"tendered below the amount", true, "POST",
         R"({"saleModule":"restaurant","total":10,"payments":[{"paymentModeId":72,"amount":10,)"
         R"("paymentModeName":"Numerar","tenderedAmount":5}],)" +
             line + "}",
         400,
         "Suma primita de la client nu poate fi mai mica decat suma alocata platii (transa 1, "
         "Numerar)."},
        {"change on a card", true, "POST",
         R"({"saleModule":"restaurant","total":10,"payments":[{"paymentModeId":71,"amount":10,)"
         R"("paymentModeName":"Card","tenderedAmount":20}],)" +
             line + "}",
         400,
         "Salvarea bonului de vanzare a esuat, NICIO modificare aplicata: Doar numerarul poate "
         "primi o suma mai mare decat cea alocata (rest) - transa 1, Card."},
        {"cash not last", true, "POST",
         R"({"saleModule":"restaurant","total":10,"payments":[{"paymentModeId":72,"amount":5,)"
         R"("tenderedAmount":5},{"paymentModeId":71,"amount":5,"tenderedAmount":5}],)" +
             line + "}",
         400,
         "Salvarea bonului de vanzare a esuat, NICIO modificare aplicata: Numerarul trebuie sa "
         "fie ULTIMA metoda de plata din bon."},
    };
    for (const auto& c : cases) {
        // An empty first argument to CallAs stands for a request without a session; Call uses the
        // harness's logged-in user.
        const TApiReply r = c.token ? Call(c.method, "/sale/receipts/create", c.body)
                                    : CallAs("", c.method, "/sale/receipts/create", c.body);
        EXPECT_EQ(r.Status, c.status) << c.name << ": " << r.Body;
        // The defaults "" and 0 match no row's expectation, so a reply lacking either member fails
        // too. The error code in the body repeats the HTTP status.
        EXPECT_EQ(r.Json().value("errorMessage", ""), c.message) << c.name;
        EXPECT_EQ(r.Json().value("errorCode", 0), c.status) << c.name;
    }
    EXPECT_EQ(Receipts(), 0);
    EXPECT_TRUE(SpoolFiles().empty());
    // This upper-case word belongs to the log line of a save that failed and was spooled; a
    // refused sale must not be logged as one.
    EXPECT_FALSE(LogHas("ESUAT"));
    // A sale without lines passes with at most half a ban and no fiscal status.
    EXPECT_EQ(Create(R"({"saleModule":"restaurant","total":0.005})").Status, 200);
}

TEST_F(ReceiptCreateTest, RepeatedRequestsGiveTheFirstReceipt) {
    // With order number 0 the fallback on the number can't match, so only the client key can
    // identify the second request.
    const TApiReply first = Create(SaleBody(R"("clientKey":"k-1","orderNr":0)"));
    ASSERT_EQ(first.Status, 200) << first.Body;
    const int id = first.Json()["id"];
    // Emptied so that the check below concerns the repeated request alone.
    FDispatched.clear();
    const TApiReply again = Create(SaleBody(R"("clientKey":"k-1","orderNr":0)"));
    EXPECT_EQ(again.Body,
              R"({"success":true,"id":)" + std::to_string(id) + R"(,"duplicate":true})");
    EXPECT_TRUE(LogHas("[Bon vanzare] Cerere repetata pentru comanda nr. 0 (casa CM1) - bonul #" +
                       std::to_string(id) + " exista deja, nu se creeaza altul."));
    EXPECT_TRUE(FDispatched.empty()) << "a repeated request does nothing else";
    EXPECT_EQ(TSalesStore::GetReceiptOperations(id).size(), 1u);

    // Without a key: the same order number, till and module within ten minutes.
    struct Case {
        const char* name;
        std::string body;
        // True means the row finds a receipt stored earlier. A new key does not make a new sale:
        // k-7 is unknown, but order 7 at the same till and module is already there. Order 0 means
        // no number, so two such sales without a key are both stored.
        bool duplicate;
    } cases[] = {
        {"first of order 7", SaleBody(R"("orderNr":7)"), false},
        {"order 7 again", SaleBody(R"("orderNr":7)"), true},
        {"order 7 again under a key of its own", SaleBody(R"("clientKey":"k-7","orderNr":7)"),
         true},
        {"order 7 at another till", SaleBody(R"("orderNr":7,"idCasaMarcat":"CM2")"), false},
        {"order 7 in another module", SaleBody(R"("orderNr":7,"saleModule":"market")"), false},
        {"order 0", SaleBody(R"("orderNr":0)"), false},
        {"order 0 again", SaleBody(R"("orderNr":0)"), false},
    };
    // The rows depend on their order, since each is judged against the receipts stored by those
    // before it.
    for (const auto& c : cases) {
        const TApiReply r = Create(c.body);
        ASSERT_EQ(r.Status, 200) << c.name << r.Body;
        EXPECT_EQ(r.Json().value("duplicate", false), c.duplicate) << c.name;
    }
    // One receipt from the keyed sale above plus the five rows not marked as duplicates.
    EXPECT_EQ(Receipts(), 6);
    // Older than ten minutes, the same number is a new sale.
    Exec("UPDATE sales_receipts SET created_at = datetime('now', 'localtime', '-11 minutes')");
    // The update moved the stored receipts eleven minutes back, past the ten-minute window, so
    // order 7 makes a seventh receipt.
    const TApiReply late = Create(SaleBody(R"("orderNr":7)"));
    EXPECT_FALSE(late.Json().value("duplicate", false)) << late.Body;
    EXPECT_EQ(Receipts(), 7);
}

TEST_F(ReceiptCreateTest, ASaleResentWhileItsSpooledCopyIsReplayedIsStoredOnce) {
    // The till re-sends a sale whose first copy went to the spool, while the
    // spool is being replayed: whichever comes first stores it, every other
    // copy finds that receipt.
    const std::string sale = SaleBody(R"("clientKey":"k-race","orderNr":4)");
    // The race needs a spooled copy to begin with; an empty result would leave only the posted
    // copies competing.
    ASSERT_FALSE(SpoolReceiptCommand(sale, "ana", 4, "ocupat", {}).empty());
    // Moves the spool's clock an hour ahead so that a replay is due, both for the thread below and
    // for the saves.
    FSpoolTick += 3600 * 1000;
    // The vector has its full size before any thread starts, so each request writes to its own
    // element and none of them moves; no lock is needed.
    std::vector<TApiReply> replies(6);
    std::vector<std::thread> threads;
    threads.emplace_back([this] {
        // The request threads may log at the same time, so the replay's lines go into FLog under
        // the harness's mutex.
        FSpool.Replay([this](const std::string& l) {
            std::lock_guard lock(FMutex);
            FLog.push_back(l);
        });
    });
    for (auto& r : replies) threads.emplace_back([&] { r = Create(sale); });
    // Joining comes before any reading: the replies, the log and the database are settled only
    // once the seven threads have ended.
    for (auto& t : threads) t.join();

    ASSERT_EQ(Receipts(), 1);
    const int64_t id = Int("SELECT id FROM sales_receipts WHERE client_key = 'k-race'");
    const std::string duplicate =
        R"({"success":true,"id":)" + std::to_string(id) + R"(,"duplicate":true})";
    // Two answers are allowed, both with the one stored id: the plain success of the request that
    // stored the sale, and the duplicate reply. Only the first kind is counted.
    size_t created = 0;
    for (const auto& r : replies) {
        ASSERT_EQ(r.Status, 200) << r.Body;
        if (r.Body == duplicate) continue;
        EXPECT_EQ(r.Body, R"({"success":true,"id":)" + std::to_string(id) + "}");
        ++created;
    }
    // Either the replay stored it (and every copy is a duplicate) or one copy did.
    const bool replayed = LogHas("recuperata in baza ca bon #" + std::to_string(id) + ".");
    // If the replay won, the six requests are duplicates and created is 0; if a request won,
    // created is 1 and five are duplicates. In both outcomes the spool file must be gone, also
    // when its sale was already stored by a request.
    EXPECT_EQ(created, replayed ? 0u : 1u);
    EXPECT_TRUE(SpoolFiles().empty());
}

TEST_F(ReceiptCreateTest, TheDayRuleHoldsNonFiscalSalesOnly) {
    ASSERT_EQ(Create(SaleBody(R"("emiteBonFiscal":true)")).Status, 200);
    // The rule counts from the first receipt, so that receipt is stored first and then moved two
    // days back, beyond the 24 hours, before the setting is switched on.
    Exec("UPDATE sales_receipts SET created_at = datetime('now', 'localtime', '-2 days')");
    TSalesStore::SetSetting("sale_block_24h_from_first_receipt", "1");

    // The sale claims to be fiscal, but the operator skipped the printing, so it is held with 423
    // like the plain non-fiscal sale after it.
    const TApiReply skipped =
        Create(SaleBody(R"("emiteBonFiscal":true,"fiscalSkippedByOperator":true)"));
    EXPECT_EQ(skipped.Status, 423) << skipped.Body;
    EXPECT_EQ(Create(SaleBody(R"("emiteBonFiscal":false)")).Status, 423);
    const TApiReply fiscal = Create(SaleBody(R"("emiteBonFiscal":true,"fiscalStatus":"pending")"));
    EXPECT_EQ(fiscal.Status, 200) << "a printed receipt is always recorded: " << fiscal.Body;
    // The first receipt and the printed one; the two sales answered 423 left no row.
    EXPECT_EQ(Receipts(), 2);

    TSalesStore::SetSetting("sale_block_24h_from_first_receipt", "0");
    // With the rule off a skipped sale is stored, but its fiscal claims are overridden: the flag
    // becomes false and "completed" becomes "none", while the operator's skip itself is kept.
    const TApiReply r = Create(SaleBody(
        R"("emiteBonFiscal":true,"fiscalStatus":"completed","fiscalSkippedByOperator":true)"));
    ASSERT_EQ(r.Status, 200) << r.Body;
    const TSalesReceipt stored = TSalesStore::TryGetReceiptByID(r.Json()["id"]);
    EXPECT_FALSE(stored.EmiteBonFiscal);
    EXPECT_EQ(stored.FiscalStatus, "none");
    EXPECT_TRUE(stored.FiscalSkippedByOperator);
}

TEST_F(ReceiptCreateTest, PendingOrderKitchenMarksMoveToTheOrderNumber) {
    // The order-display store is shared through static calls, so it is reset before being opened
    // on a file in this test's own directory.
    TOssKdsStore::ResetForTests();
    TOssKdsStore::Init(FDir.File("osskds.sqlite3"));
    // The label "Asteptare P7" is what ties the kitchen order to the parked order. The sale posts
    // only the code P7, and the order found under that label is renumbered to 31.
    const std::string kds = TOssKdsStore::CreateOrder("Asteptare P7", {{"BAR", "Cafea", 1, "", 0}});
    const TApiReply r = Create(SaleBody(R"("pendingCode":"P7","orderNr":31)"));
    ASSERT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(TOssKdsStore::TryGetOrder(kds).OrderNumber, "31");
    EXPECT_TRUE(LogHas(
        "[KDS] Marcajele comenzii in asteptare P7 au trecut pe comanda nr. 31 (1 randuri)."));
    TOssKdsStore::ResetForTests();
    // Without the order-display store the sale is still recorded; the failure is logged.
    const TApiReply r2 = Create(SaleBody(R"("pendingCode":"P8","orderNr":32)"));
    EXPECT_EQ(r2.Status, 200) << r2.Body;
}

TEST_F(ReceiptCreateTest, SaleTheDatabaseRefusesIsSpooledAndReplayed) {
    InstallInsertBlock();
    // A row in spool_block switches the insert failure on; from here until the row is deleted no
    // receipt can be stored.
    Exec("INSERT INTO spool_block VALUES (1)");
    const auto start = std::chrono::steady_clock::now();
    const TApiReply r = Create(
        R"({"username":"mallory","orderNr":17,"note":"\u0103\u00eet","saleModule":"restaurant",)"
        R"("total":10,"lines":[{"productId":5,"lineTotal":10}]})");
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.Status, 200) << r.Body;
    // The sale counts as accepted, with status 200, but has no receipt yet, so the id is 0 and
    // "spooled" tells the till why.
    EXPECT_EQ(
        r.Body,
        R"({"success":true,"id":0,"spooled":true,"errorMessage":"Bonul a fost salvat temporar )"
        R"(pe disc (baza de date era ocupata) si se inregistreaza automat. Vanzarea NU se )"
        R"(pierde."})");
    // 120 + 240 + 360 = 720. Only a lower bound is checked because a slow machine may take longer.
    // Other tests set "sales.receipt.retry" to 1 so as not to sit through these pauses.
    EXPECT_GE(waited, std::chrono::milliseconds(720)) << "three pauses of 120, 240, 360 ms";
    EXPECT_EQ(Receipts(), 0);
    EXPECT_TRUE(LogHas("[Bon vanzare] Salvarea bonului pentru comanda nr. 17 a ESUAT: "));
    EXPECT_TRUE(LogHas("baza blocata de test"));

    const auto files = SpoolFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(\d{8}_\d{6}_\d{3}_cmd17\.json)")))
        << files[0];
    // Drops the five characters of ".json"; the remaining stem is part of the generated client
    // key.
    const std::string stem = files[0].substr(0, files[0].size() - 5);
    // The key: the SHA-256 of {"orderNr":17,...,"lines":[...]} (the sale as
    // posted, without "username") and the file's name.
    EXPECT_EQ(ReadAll(TPaths::Home() + "/Spool/bonuri/" + files[0]),
              "\xEF\xBB\xBF"
              R"({"orderNr":17,"note":"\u0103\u00EEt","saleModule":"restaurant","total":10,)"
              R"("lines":[{"productId":5,"lineTotal":10}],"clientKey":"spool-)"
              "e49a543f5fc740940a0d4415dc69148a546e66fba76457f79dd4ed1865796c48-" +
                  stem + R"(","username":"ana"})" + "\r\n");

    // Inside the replay interval a save leaves the spool alone; after it the
    // next save replays it.
    SetTimeoutForTests("sales.spool.replay", 600000);
    Exec("DELETE FROM spool_block");
    ASSERT_EQ(Create(SaleBody(R"("orderNr":1)")).Status, 200);  // first replay: stamp was 0
    EXPECT_TRUE(SpoolFiles().empty());
    // The user is part of the condition: the recovered receipt must belong to ana, as recorded in
    // the spool file, although the session's name was not in the posted sale.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sales_receipts WHERE order_nr = 17 AND username = 'ana'"),
              1);
    EXPECT_TRUE(
        LogHas("[Bon vanzare] Salvare de rezerva: comanda nr. 17 recuperata in baza ca bon #"));

    Exec("INSERT INTO spool_block VALUES (1)");
    // Order 18 is spooled shortly after the replay that recovered order 17. Order 2 then saves
    // normally, but the interval of 600000 ms has not passed, so the file for 18 stays.
    ASSERT_TRUE(Create(SaleBody(R"("orderNr":18)")).Json().value("spooled", false));
    Exec("DELETE FROM spool_block");
    ASSERT_EQ(Create(SaleBody(R"("orderNr":2)")).Status, 200);
    EXPECT_EQ(SpoolFiles().size(), 1u) << "a save inside the interval does not replay";
    // An interval of 0 makes a replay due at once, so saving order 3 also brings in order 18.
    SetTimeoutForTests("sales.spool.replay", 0);
    ASSERT_EQ(Create(SaleBody(R"("orderNr":3)")).Status, 200);
    EXPECT_TRUE(SpoolFiles().empty());
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sales_receipts WHERE order_nr = 18"), 1);
}

TEST_F(ReceiptCreateTest, AReceiptIsNeverStoredWithoutItsHistoryRow) {
    // The history row is refused: the receipt must not be left behind
    // without it; the sale goes to the spool like any failed save.
    Exec(
        "CREATE TRIGGER ops_block BEFORE INSERT ON sales_receipt_ops "
        "BEGIN SELECT RAISE(ABORT, 'istoric blocat de test'); END;");
    // Shortens the pauses between attempts; the trigger makes each attempt fail anyway.
    SetTimeoutForTests("sales.receipt.retry", 1);
    const TApiReply r = Create(SaleBody(R"("orderNr":21)"));
    EXPECT_EQ(r.Status, 200) << r.Body;
    EXPECT_TRUE(r.Json().value("spooled", false)) << r.Body;
    // The receipt and its lines precede the refused history row only inside the same transaction,
    // so nothing of them may remain. The sale lives on as one spool file.
    EXPECT_EQ(Receipts(), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sales_receipt_lines"), 0);
    EXPECT_TRUE(LogHas("istoric blocat de test"));
    EXPECT_EQ(SpoolFiles().size(), 1u);
}

TEST_F(ReceiptCreateTest, AFailingDuplicateLookupIsRetriedAndSpooled) {
    // The look-up reads the client key: without the column it fails, as the
    // save does; the sale must be kept, not answered 500.
    Exec("ALTER TABLE sales_receipts RENAME COLUMN client_key TO client_key_hidden");
    SetTimeoutForTests("sales.receipt.retry", 1);
    // The sale carries a key so that the look-up really has to read the missing column.
    const TApiReply r = Create(SaleBody(R"("clientKey":"k-9","orderNr":9)"));
    EXPECT_EQ(r.Status, 200) << r.Body;
    EXPECT_TRUE(r.Json().value("spooled", false));
    EXPECT_EQ(SpoolFiles().size(), 1u);
    // The column must be back before the next save, since that save and the replay it starts both
    // need it.
    Exec("ALTER TABLE sales_receipts RENAME COLUMN client_key_hidden TO client_key");
    ASSERT_EQ(Create(SaleBody(R"("orderNr":1)")).Status, 200);
    EXPECT_TRUE(SpoolFiles().empty());
    // The replay keeps the till's own key; a generated one is used for sales posted without a key.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sales_receipts WHERE client_key = 'k-9'"), 1);
}

TEST_F(ReceiptCreateTest, ARefusedSaleIsAnsweredAndKeptInTheJournal) {
    // The till may already have printed the fiscal receipt such a sale
    // describes: the hub keeps what it was sent.
    struct TJournalRun {
        // The destructor stops the journal even when a failed ASSERT leaves the test early. It
        // holds only a reference, and the fixture's journal outlives this local object.
        explicit TJournalRun(TOpsJournal& AJournal) : Journal(AJournal) { Journal.Start(nullptr); }
        ~TJournalRun() { Journal.Stop(); }
        TOpsJournal& Journal;
    } journal(FJournal);
    Exec("INSERT INTO payment_modes (id, denumire, tip_plata) VALUES (71, 'Card', 'CARD')");
    const std::string line = R"("lines":[{"productId":1,"lineTotal":10}])";
    // The first sale pays 9 of 10 and fails a plain comparison. The second asks change on a card,
    // which only shows once mode 71 has been looked up. The two refusals come from different
    // places, and both must reach the journal.
    const std::string bodies[] = {
        // refused before the database is touched
        R"({"saleModule":"restaurant","orderNr":61,"total":10,"fiscalStatus":"completed",)"
        R"("fiscalSlipNumber":"0042","payments":[{"paymentModeId":1,"amount":9,"tenderedAmount":9}],)" +
            line + "}",
        // refused inside the save, against the payment modes
        R"({"saleModule":"restaurant","orderNr":62,"total":10,"payments":[{"paymentModeId":71,)"
        R"("amount":10,"tenderedAmount":20}],)" +
            line + "}",
    };
    for (const auto& body : bodies) EXPECT_EQ(Create(body).Status, 400) << body;
    EXPECT_EQ(Receipts(), 0);

    // Entries must be written out before the file is read, or the latest ones could be absent.
    FJournal.Flush();
    std::string text;
    ASSERT_TRUE(ReadFile(OpsJournalFilePath(), text));
    std::vector<TJson> refused;
    std::istringstream lines(text);
    // The journal holds one JSON object per line; lines of other operations are skipped.
    for (std::string l; std::getline(lines, l);) {
        TJson j;
        if (ParseJsonText(l, j) && j.value("op", "") == "receipt.refused") refused.push_back(j);
    }
    ASSERT_EQ(refused.size(), 2u) << text;
    // Entries are expected in the order the sales were posted, so entry i is compared with body i.
    // Both sides are parsed JSON, so spacing plays no part.
    for (size_t i = 0; i < refused.size(); ++i) {
        EXPECT_EQ(refused[i].value("user", ""), "ana");
        TJson posted;
        ASSERT_TRUE(ParseJsonText(bodies[i], posted));
        EXPECT_EQ(refused[i]["payload"], posted) << text;
    }
}

TEST_F(ReceiptCreateTest, ASaleIsNeverRefusedForABusyPool) {
    SetTimeoutForTests("sales.receipt.retry", 1);
    // The vector owns the pooled connections, and the pool stays exhausted for as long as it keeps
    // them.
    std::vector<TSalesPooledConnection> held;
    for (int i = 0; i < TSalesDb::PoolMaxConnections; ++i)
        held.push_back(TSalesDb::NewPooledConnection());
    // Confirms that the pool is full and that asking for one more throws instead of waiting.
    ASSERT_THROW(TSalesDb::NewPooledConnection(), ESqliteError);
    // A sale that needs a pooled connection waits in the spool; one that
    // needs only the write connection is stored.
    struct Case {
        const char* name;
        std::string body;
        bool spooled;
    } cases[] = {
        // reads the 24-hour rule's setting before it saves
        {"not fiscal", SaleBody(R"("orderNr":41)"), true},
        {"fiscal", SaleBody(R"("orderNr":42,"emiteBonFiscal":true,"fiscalStatus":"pending")"),
         false},
    };
    // The order matters: the fiscal sale saves after the other was spooled and so runs a replay
    // that can't succeed yet, which is why one file is still expected below.
    for (const auto& c : cases) {
        const TApiReply r = Create(c.body);
        EXPECT_EQ(r.Status, 200) << c.name << ": " << r.Body;
        EXPECT_EQ(r.Json().value("spooled", false), c.spooled) << c.name << ": " << r.Body;
        // A receipt id above 0 and the "spooled" flag exclude each other.
        EXPECT_EQ(r.Json().value("id", 0) > 0, !c.spooled) << c.name << ": " << r.Body;
    }
    EXPECT_EQ(SpoolFiles().size(), 1u);

    // The pool comes free: the next sale is saved and the spooled ones follow.
    // The fiscal sale's save already ran a replay, while the pool was held:
    // the next one is due after the interval.
    held.clear();
    FSpoolTick += 3600 * 1000;
    ASSERT_EQ(Create(SaleBody(R"("orderNr":43)")).Status, 200);
    EXPECT_TRUE(SpoolFiles().empty());
    // Order 42 was stored directly, 43 just now, and 41 came from the spool.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sales_receipts WHERE order_nr IN (41, 42, 43)"), 3);
}

}  // namespace
