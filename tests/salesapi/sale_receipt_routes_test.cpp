// The receipt routes through the running service.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "stores/sales/SalesStore.h"
#include "stores/sqlite/SalesDb.h"
#include "support/ServiceProcess.h"

using namespace kv;
using kvtest::TServiceOptions;
using kvtest::TServiceProcess;

namespace {

// Runs the real service as a separate process, sends it sales over HTTP and checks the replies,
// its database and its spool folder. SetUp starts the service, opens its database file in this
// process too, creates the user ana and keeps her session token in FToken, which Post sends along.
// Because both sides work on the same file, a test can plant rows, triggers or locks that the
// service then meets. After a restart a test signs in again before it posts, and TearDown expects
// the service to exit with 0.
class SaleReceiptRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        TServiceOptions opt;
        // The timeouts travel as one comma-separated list. ExtraTimeouts is virtual and is called
        // here, not in a constructor, so a derived fixture's values are the ones used.
        opt.Env.push_back({"KESTROVA_TIMEOUTS",
                           "sales.spool.replay=" + std::to_string(kReplayMs) + ExtraTimeouts()});
        FSvc = std::make_unique<TServiceProcess>(opt);
        ASSERT_TRUE(FSvc->Start()) << FSvc->Diagnostics();
        // Users are written straight into the service's database, as the
        // back-office would.
        TSalesStore::ResetForTests();
        TSalesStore::Init(FSvc->Home() + "/kestrova_sales.sqlite3");
        const int32_t ana = TSalesStore::CreateSaleUser("ana", "p1", "User");
        TSalesStore::SetSaleUserModules(ana, {"market", "restaurant"});
        SignIn();
    }
    void SignIn() {
        auto r = FSvc->Post("/sale/login", R"({"username":"ana","password":"p1"})");
        ASSERT_EQ(r.Status, 200) << r.Body;
        FToken = r.Json().value("token", "");
    }
    static void Exec(const std::string& sql) {
        auto conn = TSalesDb::NewPooledConnection();
        conn->Exec(sql);
    }
    static int64_t Int(const std::string& sql) {
        auto conn = TSalesDb::NewPooledConnection();
        return conn->QueryInt64(sql);
    }
    std::string SpoolFolder() const { return FSvc->Home() + "/Spool/bonuri/"; }
    // Looks at the folder itself and not below it, so files moved to procesate no longer count. A
    // folder not yet created gives an empty list, and the order of the names is not fixed.
    std::vector<std::string> SpoolFiles() const {
        std::vector<std::string> out;
        if (!std::filesystem::is_directory(SpoolFolder())) return out;
        for (const auto& e : std::filesystem::directory_iterator(SpoolFolder()))
            if (e.is_regular_file() && e.path().extension() == ".json")
                out.push_back(e.path().filename().string());
        return out;
    }
    // extra is a run of JSON members without braces or a closing comma; it goes first, and the
    // comma is added only when it is not empty. The total is also the amount of the single line,
    // so the sale is coherent whatever total is passed.
    static std::string Sale(const std::string& extra, double total = 10) {
        return "{" + extra + (extra.empty() ? "" : ",") +
               R"("saleModule":"restaurant","idCasaMarcat":"CM1","paymentModeId":1,)"
               R"("paymentModeName":"Numerar","total":)" +
               std::to_string(total) +
               R"(,"lines":[{"productId":5,"productName":"Supa","lineTotal":)" +
               std::to_string(total) + "}]}";
    }
    // Long enough for a save to fall inside the interval, short enough for a test to sleep through
    // it.
    static constexpr int kReplayMs = 3000;
    // Text appended to the list of timeouts, so an override has to begin with a comma.
    virtual std::string ExtraTimeouts() const { return ""; }
    void TearDown() override {
        TSalesStore::ResetForTests();
        if (FSvc) {
            EXPECT_EQ(FSvc->Stop(), 0);
        }
    }
    kvtest::THttpReply Post(const std::string& path, const std::string& body) {
        return FSvc->Post(path, body, {{"X-Sale-Token", FToken}});
    }

    std::unique_ptr<TServiceProcess> FSvc;
    std::string FToken;
};

TEST_F(SaleReceiptRoutesTest, OrderNumbersCountPerModule) {
    const auto first = Post("/sale/receipts/nextordernr", R"({"module":"restaurant"})");
    ASSERT_EQ(first.Status, 200) << first.Body;
    // The first number is taken as it comes; only the step to n + 1 is checked.
    const int64_t n = first.Json()["orderNr"];
    EXPECT_EQ(Post("/sale/receipts/nextordernr", R"({"module":"restaurant"})").Body,
              R"({"success":true,"orderNr":)" + std::to_string(n + 1) + "}");
    // A module without earlier numbers starts at 1, independent of the restaurant count. It is not
    // among ana's modules either, so taking a number does not depend on them.
    EXPECT_EQ(Post("/sale/receipts/nextordernr", R"({"module":"hotel-nou"})").Body,
              R"({"success":true,"orderNr":1})");

    struct Case {
        const char* name;
        bool token;
        bool get;
        const char* body;
        int status;
        const char* message;
    } cases[] = {
        {"no session", false, false, R"({"module":"x"})", 401, "Neautentificat."},
        {"no session before method", false, true, "", 401, "Neautentificat."},
        {"GET", true, true, "", 405, "Trebuie POST"},
        {"not JSON", true, false, "{", 400, "JSON invalid in corpul cererii."},
        {"array", true, false, "[1]", 400, "JSON invalid in corpul cererii."},
        {"no module", true, false, "{}", 400, "\"module\" este obligatoriu."},
        {"empty module", true, false, R"({"module":""})", 400, "\"module\" este obligatoriu."},
    };
    for (const auto& c : cases) {
        // Post would add the token every time, so the cases call the service directly. A GET
        // without a token gives 401 and one with a token 405, which fixes the order of the two
        // checks.
        kvtest::THeaderList headers;
        if (c.token) headers.push_back({"X-Sale-Token", FToken});
        const auto r = c.get ? FSvc->Get("/sale/receipts/nextordernr", headers)
                             : FSvc->Post("/sale/receipts/nextordernr", c.body, headers);
        EXPECT_EQ(r.Status, c.status) << c.name << ": " << r.Body;
        EXPECT_EQ(r.Json().value("errorMessage", ""), c.message) << c.name;
        EXPECT_EQ(r.Json().value("errorCode", 0), c.status) << c.name;
    }
    // None of the refusals took a number.
    EXPECT_EQ(Post("/sale/receipts/nextordernr", R"({"module":"hotel-nou"})").Json()["orderNr"], 2);
}

TEST_F(SaleReceiptRoutesTest, ACardSaleIsStoredAndReadBackWhole) {
    Exec(
        "INSERT INTO payment_modes (id, denumire, tip_plata) VALUES (71, 'Card', 'CARD'), "
        "(72, 'Numerar', 'CASH')");
    // The numbers agree in three ways: the first line is 2 x 10 - 1.5 = 18.5, the lines make 18.5
    // + 7 = 25.5, and the payments make 10 + 15.5 = 25.5. A change to one of them has to be
    // carried to the others, or the sale meets the coherence or payment rule.
    const auto r = Post("/sale/receipts/create", R"({
        "clientKey":"k-card","saleModule":"restaurant","orderNr":12,"posNr":"2","storeNr":"S1",
        "paymentModeId":71,"paymentModeName":"Card","emiteBonFiscal":true,"total":25.5,
        "fiscalStatus":"pending","fiscalJobId":"J1","buyerCUI":"RO123","buyerDenumire":"Firma",
        "idCasaMarcat":"CM1",
        "lines":[{"productId":5,"productName":"Supa","quantity":2,"unitMeasure":"buc",
                  "unitPrice":10,"vatClass":"B","discountValue":1.5,"lineTotal":18.5,"note":"cald"},
                 {"productId":6,"productName":"Paine","quantity":1,"unitPrice":7,"lineTotal":7}],
        "payments":[{"paymentModeId":71,"paymentModeName":"Card","amount":10,"tenderedAmount":10},
                    {"paymentModeId":72,"paymentModeName":"Numerar","amount":15.5,"tenderedAmount":20}],
        "cardTransactions":[{"paymentModeId":71,"paymentModeName":"Card","success":true,
            "status":"APPROVED","result":0,"errorCode":0,"reference":"R1","rrn":"123456",
            "authID":"A1","amount":1000,"maskedPAN":"4111********1111","cardScheme":"VISA",
            "cardholder":"ION","providerRef":"PR","merchantID":"M1","terminalID":"T1","aid":"A000",
            "stan":"42","batchNum":"7","receiptNumber":"88","hostRRN":"H1","hostAuthID":"HA",
            "hostCode":5,"tip":50,"cashback":200,"currency":"RON","transDate":"2026-12-15",
            "transTime":"20:30:11","payInterface":2}]})");
    ASSERT_EQ(r.Status, 200) << r.Body;
    const int id = r.Json()["id"];
    const auto d =
        FSvc->Get("/sale/receipts/detail?id=" + std::to_string(id), {{"X-Sale-Token", FToken}});
    ASSERT_EQ(d.Status, 200) << d.Body;
    const auto j = d.Json();
    // Joins the keys in document order, which ordered_json keeps, with a comma after each one. The
    // expected strings therefore end in a comma, and a reordered field fails as a missing one
    // does.
    auto keys = [](const nlohmann::ordered_json& o) {
        std::string k;
        for (auto it = o.begin(); it != o.end(); ++it) k += it.key() + ",";
        return k;
    };
    EXPECT_EQ(keys(j), "receipt,lines,payments,cardTransactions,success,");
    EXPECT_EQ(keys(j["receipt"]),
              "id,uuid,createdAt,username,saleModule,orderNr,posNr,storeNr,paymentModeId,"
              "paymentModeName,emiteBonFiscal,total,fiscalStatus,fiscalJobId,fiscalSlipNumber,"
              "fiscalError,buyerCUI,buyerDenumire,idCasaMarcat,fiscalClosureId,"
              "fiscalSkippedByOperator,");
    // The request names no user; the name comes from the session.
    EXPECT_EQ(j["receipt"]["username"], "ana");
    EXPECT_EQ(j["receipt"]["buyerCUI"], "RO123");
    EXPECT_EQ(j["receipt"]["fiscalClosureId"], 0);
    ASSERT_EQ(j["lines"].size(), 2u);
    EXPECT_EQ(
        nlohmann::ordered_json(j["lines"][0]).dump(),
        R"({"productId":5,"productName":"Supa","quantity":2.0,"unitMeasure":"buc",)"
        R"("unitPrice":10.0,"vatClass":"B","discountValue":1.5,"lineTotal":18.5,"note":"cald"})");
    // changeGiven was not sent. It is worked out from the payment: 20 tendered for 15.5 gives 4.5,
    // and 10 for 10 gives 0.
    EXPECT_EQ(
        nlohmann::ordered_json(j["payments"]).dump(),
        R"([{"paymentModeId":71,"paymentModeName":"Card","amount":10.0,"tenderedAmount":10.0,)"
        R"("changeGiven":0.0},{"paymentModeId":72,"paymentModeName":"Numerar","amount":15.5,)"
        R"("tenderedAmount":20.0,"changeGiven":4.5}])");
    ASSERT_EQ(j["cardTransactions"].size(), 1u);
    const auto tx = j["cardTransactions"][0];
    EXPECT_EQ(keys(tx),
              "paymentModeId,paymentModeName,success,status,result,errorCode,errorMessage,"
              "reference,declineCode,declineReason,rrn,authID,amount,maskedPAN,cardScheme,"
              "cardholder,providerRef,merchantID,terminalID,aid,stan,batchNum,receiptNumber,"
              "hostRRN,hostAuthID,hostCode,tip,cashback,currency,transDate,transTime,payInterface,"
              "createdAt,");
    // dump() tells 1000 from 1000.0, so these checks hold the card amounts to whole numbers,
    // unlike the payments above, which come back as 10.0.
    EXPECT_EQ(tx["amount"].dump(), "1000");
    EXPECT_EQ(tx["tip"].dump(), "50");
    EXPECT_EQ(tx["cashback"].dump(), "200");
    EXPECT_EQ(tx["hostCode"], 5);

    // The same key again: the first receipt, one row.
    EXPECT_EQ(Post("/sale/receipts/create", R"({"clientKey":"k-card","saleModule":"restaurant",)"
                                            R"("total":0})")
                  .Body,
              R"({"success":true,"id":)" + std::to_string(id) + R"(,"duplicate":true})");
    // The repeated request has no lines, which is refused with 400 for a new sale. That it is
    // answered as a duplicate shows that the key is looked up before the sale's content is
    // checked.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sales_receipts"), 1);
    // The log line speaks of the repeated request, not of the stored receipt: it sent no order
    // number and no till, hence 0 and an empty name where the receipt has 12 and CM1.
    EXPECT_TRUE(FSvc->WaitLog("Cerere repetata pentru comanda nr. 0 (casa ) - bonul #" +
                              std::to_string(id) + " exista deja"));
}

TEST_F(SaleReceiptRoutesTest, TheCreateRulesHoldThroughTheService) {
    // Order-number rule within ten minutes, never for 0.
    const int first = Post("/sale/receipts/create", Sale(R"("orderNr":7)")).Json()["id"];
    EXPECT_EQ(Post("/sale/receipts/create", Sale(R"("orderNr":7)")).Body,
              R"({"success":true,"id":)" + std::to_string(first) + R"(,"duplicate":true})");
    // Two sales with order number 0 follow each other and both are new. With any other number the
    // second would be taken for a repeat, as with 7 above.
    EXPECT_FALSE(
        Post("/sale/receipts/create", Sale(R"("orderNr":0)")).Json().contains("duplicate"));
    EXPECT_FALSE(
        Post("/sale/receipts/create", Sale(R"("orderNr":0)")).Json().contains("duplicate"));
    // Coherence: no warning at 100.004, a warning at 99.99.
    const std::string lines =
        R"("lines":[{"productId":1,"lineTotal":60},{"productId":2,"lineTotal":40}])";
    // The lines add up to 60 + 40 = 100. A total of 100.004 is 0.004 away and passes without a
    // word, while 99.99 is 0.01 away and is warned about.
    EXPECT_FALSE(Post("/sale/receipts/create",
                      R"({"saleModule":"restaurant","total":100.004,)" + lines + "}")
                     .Json()
                     .contains("coherenceWarning"));
    EXPECT_TRUE(
        Post("/sale/receipts/create", R"({"saleModule":"restaurant","total":99.99,)" + lines + "}")
            .Json()
            .contains("coherenceWarning"));
    // The 24-hour rule holds the operator's non-fiscal sale, not a printed one.
    Exec(
        "UPDATE sales_receipts SET emite_bon_fiscal = 1, created_at = datetime('now', "
        "'localtime', '-2 days') WHERE id = " +
        std::to_string(first));
    // Switched on only now, with the first receipt already fiscal and two days old, so that the 24
    // hours have passed when the next sale arrives.
    TSalesStore::SetSetting("sale_block_24h_from_first_receipt", "1");
    // fiscalSkippedByOperator outweighs emiteBonFiscal: the sale counts as non-fiscal and is held
    // with 423, though it asks for a fiscal receipt.
    EXPECT_EQ(Post("/sale/receipts/create",
                   Sale(R"("emiteBonFiscal":true,"fiscalSkippedByOperator":true)"))
                  .Status,
              423);
    const auto printed = Post("/sale/receipts/create", Sale(R"("emiteBonFiscal":true)"));
    ASSERT_EQ(printed.Status, 200) << printed.Body;
    // Switched off again so that the sales below are judged by their own rules and not held with
    // 423.
    TSalesStore::SetSetting("sale_block_24h_from_first_receipt", "0");
    const int skipped = Post("/sale/receipts/create",
                             Sale(R"("emiteBonFiscal":true,"fiscalSkippedByOperator":true)"))
                            .Json()["id"];
    const TSalesReceipt rec = TSalesStore::TryGetReceiptByID(skipped);
    // The request asked for a fiscal receipt, but the operator's skip is what gets stored: no
    // fiscal receipt, and status none.
    EXPECT_FALSE(rec.EmiteBonFiscal);
    EXPECT_EQ(rec.FiscalStatus, "none");
    // Counted after the last accepted sale, as the base for the refusals below.
    const int64_t stored = Int("SELECT COUNT(*) FROM sales_receipts");

    // Refusals: nothing stored, nothing spooled.
    struct Case {
        const char* name;
        bool token;
        bool get;
        std::string body;
        int status;
    } cases[] = {
        {"no session", false, false, Sale(""), 401},
        {"GET", true, true, "", 405},
        {"not JSON", true, false, "{", 400},
        {"no module", true, false, R"({"total":10,)" + lines + "}", 400},
        {"no lines", true, false, R"({"saleModule":"restaurant","total":10})", 400},
        {"line not an object", true, false,
         R"({"saleModule":"restaurant","total":10,"lines":["x"]})", 400},
        {"payment mismatch", true, false,
         R"({"saleModule":"restaurant","total":100,"payments":[{"amount":50,"tenderedAmount":50}],)" +
             lines + "}",
         400},
    };
    // In the payment mismatch the lines match the total of 100 and only the payment of 50 is off.
    // Unlike lines that disagree with the total, which bring a warning, this is refused.
    for (const auto& c : cases) {
        kvtest::THeaderList headers;
        if (c.token) headers.push_back({"X-Sale-Token", FToken});
        const auto r = c.get ? FSvc->Get("/sale/receipts/create", headers)
                             : FSvc->Post("/sale/receipts/create", c.body, headers);
        EXPECT_EQ(r.Status, c.status) << c.name << ": " << r.Body;
    }
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sales_receipts"), stored);
    EXPECT_TRUE(SpoolFiles().empty());
}

TEST_F(SaleReceiptRoutesTest, IdenticalSalesArrivingTogetherGiveOneReceipt) {
    // Sixteen copies of one sale at once: one is stored, the others are
    // answered as its duplicate.
    struct Case {
        const char* name;
        // Gets the number of the copy, which only the last case uses: its keys run from race-3-0
        // to race-3-15 with the same order number 78, so the key cannot find the repeat and the
        // order number has to.
        std::function<std::string(size_t)> body;
    } cases[] = {
        {"with a key", [](size_t) { return Sale(R"("clientKey":"race-1")"); }},
        {"same order number", [](size_t) { return Sale(R"("orderNr":77)"); }},
        {"same order number, each copy under a key of its own",
         [](size_t i) {
             return Sale(R"("clientKey":"race-3-)" + std::to_string(i) + R"(","orderNr":78)");
         }},
    };
    for (const auto& c : cases) {
        const int64_t before = Int("SELECT COUNT(*) FROM sales_receipts");
        // Sized before the threads start, so each thread writes an element of its own and no lock
        // is needed. The joins come before replies is read or goes out of scope.
        std::vector<kvtest::THttpReply> replies(16);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < replies.size(); ++i)
            threads.emplace_back([&, i] { replies[i] = Post("/sale/receipts/create", c.body(i)); });
        for (auto& t : threads) t.join();
        // An ASSERT, because the next line takes the highest id for that of the one new receipt.
        ASSERT_EQ(Int("SELECT COUNT(*) FROM sales_receipts"), before + 1) << c.name;
        const std::string id = std::to_string(Int("SELECT MAX(id) FROM sales_receipts"));
        const std::string created = R"({"success":true,"id":)" + id + "}";
        const std::string duplicate = R"({"success":true,"id":)" + id + R"(,"duplicate":true})";
        int duplicates = 0;
        for (const auto& r : replies) {
            ASSERT_EQ(r.Status, 200) << c.name << r.Body;
            if (r.Body == duplicate)
                ++duplicates;
            else
                EXPECT_EQ(r.Body, created) << c.name;
        }
        // With 15 duplicates, the one reply left has to equal created. A copy that loses the race
        // gets the same id as the winner, not an error.
        EXPECT_EQ(duplicates, 15) << c.name;
    }
    // Arriving together is not a failed save: no copy was put aside in the spool.
    EXPECT_TRUE(SpoolFiles().empty());
}

TEST_F(SaleReceiptRoutesTest, ASaleResentAcrossAClosureIsRecognisedUntilItsNumberReturns) {
    // Till CM1 sells order 1; another till closes its day, which restarts the
    // order numbers of every module.
    const int sold = Post("/sale/receipts/create", Sale(R"("orderNr":1)")).Json()["id"];
    // Filled in by the closure call, which needs them as arguments; the test does not read them.
    int32_t count = 0;
    double total = 0;
    TSalesStore::CreateFiscalClosure("CM2", "ion", true, 5, "", count, total);
    // CM1 re-sends the sale (its reply was lost): still the same sale.
    EXPECT_EQ(Post("/sale/receipts/create", Sale(R"("orderNr":1)")).Body,
              R"({"success":true,"id":)" + std::to_string(sold) + R"(,"duplicate":true})");
    // Number 1 is handed out again: a sale with it is a new one.
    EXPECT_EQ(Post("/sale/receipts/nextordernr", R"({"module":"restaurant"})").Json()["orderNr"],
              1);
    // The body is the same as that of the re-sent sale just recognised. Only the nextordernr call
    // in between, which handed out number 1 again, makes this a new sale.
    const auto fresh = Post("/sale/receipts/create", Sale(R"("orderNr":1)"));
    EXPECT_FALSE(fresh.Json().contains("duplicate")) << fresh.Body;
    EXPECT_NE(fresh.Json().value("id", 0), sold);
}

TEST_F(SaleReceiptRoutesTest, ASpooledSaleSurvivesAKillAndIsReplayedOnce) {
    // The trigger refuses a receipt only while spool_block has a row. Inserting or deleting that
    // row blocks or frees the saves while the service runs, and its other queries go on working.
    Exec(
        "CREATE TABLE spool_block (x INTEGER);"
        "CREATE TRIGGER spool_block_insert BEFORE INSERT ON sales_receipts "
        "WHEN EXISTS (SELECT 1 FROM spool_block) "
        "BEGIN SELECT RAISE(ABORT, 'baza blocata de test'); END;"
        "INSERT INTO spool_block VALUES (1);");
    const auto start = std::chrono::steady_clock::now();
    // The body names a user other than the one signed in, to see which of the two reaches the
    // file.
    const auto r = Post("/sale/receipts/create", Sale(R"("orderNr":17,"username":"mallory")"));
    // Only a lower bound, so a slow machine cannot make it fail.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(720));
    ASSERT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(r.Json().value("spooled", false), true);
    // The till gets a success with id 0, since no receipt exists yet. The default of -1 tells a
    // missing id from a real 0.
    EXPECT_EQ(r.Json().value("id", -1), 0);
    auto files = SpoolFiles();
    ASSERT_EQ(files.size(), 1u);
    // The name ends in the order number, with no counter after it, as this is the only file.
    EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(\d{8}_\d{6}_\d{3}_cmd17\.json)")));
    std::ifstream in(SpoolFolder() + files[0], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    // The session's user closes the object, and the file ends with a line break after it. The name
    // sent in the body has to be gone, because the replay files the sale under the user it finds
    // here.
    EXPECT_NE(text.find(R"(,"username":"ana"})"
                        "\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("mallory"), std::string::npos);

    // Killed before any replay; the database is back when it restarts.
    FSvc->Signal(SIGKILL);
    // SIGKILL cannot be caught, so the service had no chance to finish anything on its way out:
    // the spool file had to be complete already. The old process must be gone before the block is
    // lifted and a new one starts.
    FSvc->WaitExit();
    Exec("DELETE FROM spool_block");
    const auto beforeStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(FSvc->Start()) << FSvc->Diagnostics();
    // Checked without waiting, so the replay has to be over by the time Start returns.
    EXPECT_TRUE(SpoolFiles().empty());
    EXPECT_TRUE(std::filesystem::exists(SpoolFolder() + "procesate/" + files[0]));
    // No one is signed in during the start, so the user ana can only come from the file.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sales_receipts WHERE order_nr = 17 AND username = 'ana'"),
              1);
    // Taken after the start's replay, so an interval counted from here is certain to be over for
    // the service too. beforeStart is the opposite bound, used to show that the interval is still
    // running.
    const auto restarted = std::chrono::steady_clock::now();
    SignIn();

    // A sale spooled now waits for the interval: a save inside it leaves the
    // file, the first save after it replays.
    Exec("INSERT INTO spool_block VALUES (1)");
    // Spooled because the trigger blocks again; the block is lifted right after, so from then on
    // only the interval holds the file back.
    ASSERT_TRUE(
        Post("/sale/receipts/create", Sale(R"("orderNr":18)")).Json().value("spooled", false));
    Exec("DELETE FROM spool_block");
    ASSERT_EQ(Post("/sale/receipts/create", Sale(R"("orderNr":2)")).Status, 200);
    // The start's replay stamped between beforeStart and restarted; on a
    // machine too slow to get here inside the interval the check is moot.
    if (std::chrono::steady_clock::now() - beforeStart < std::chrono::milliseconds(kReplayMs)) {
        EXPECT_EQ(SpoolFiles().size(), 1u) << "a save inside the interval does not replay";
    }
    // The 100 ms are a margin over the interval, which is counted from restarted and so from a
    // moment after the stamp.
    std::this_thread::sleep_until(restarted + std::chrono::milliseconds(kReplayMs + 100));
    ASSERT_EQ(Post("/sale/receipts/create", Sale(R"("orderNr":3)")).Status, 200);
    EXPECT_TRUE(SpoolFiles().empty());
    // Holds on a slow machine as well: if the save of order 2 already came after the interval, it
    // replayed the file, and the save of order 3 found nothing left.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sales_receipts WHERE order_nr = 18"), 1);
    EXPECT_TRUE(FSvc->WaitLog("Salvare de rezerva: comanda nr. 18 recuperata in baza ca bon #"));
}

// The sales database held by another program (a back-up tool, a second
// service) for longer than the service waits.
class SaleReceiptLockedDbTest : public SaleReceiptRoutesTest {
protected:
    // The leading comma joins these to the replay interval set by the base fixture. The low values
    // keep the posts to a locked database from waiting long before the sale is spooled.
    std::string ExtraTimeouts() const override { return ",salesdb.busy=200,sales.receipt.retry=1"; }
};

TEST_F(SaleReceiptLockedDbTest, AKeylessSaleResentWhileTheDatabaseIsLockedIsStoredOnce) {
    // Without a clientKey, the two copies have nothing of the till's own to tell that they are one
    // sale beyond their equal content.
    const std::string sale = Sale(R"("orderNr":23)");
    {
        // A connection of the test's own, in a block of its own, so that it is closed before the
        // service restarts.
        TSqliteConnection other(FSvc->Home() + "/kestrova_sales.sqlite3");
        // BEGIN IMMEDIATE takes SQLite's write lock at once, though nothing is written. The
        // service can write nothing until the ROLLBACK, which only has to release the lock.
        other.Exec("BEGIN IMMEDIATE");
        for (int i = 0; i < 2; ++i) {
            const auto r = Post("/sale/receipts/create", sale);
            ASSERT_EQ(r.Status, 200) << r.Body;
            EXPECT_TRUE(r.Json().value("spooled", false)) << r.Body;
        }
        other.Exec("ROLLBACK");
    }
    const auto files = SpoolFiles();
    // Both copies are on disk: the repeat was not recognised while the database was locked, so it
    // is left to the replay to store the sale once.
    ASSERT_EQ(files.size(), 2u);
    // The service starts again with the database free: its start replays the spool.
    ASSERT_EQ(FSvc->Stop(), 0);
    ASSERT_TRUE(FSvc->Start()) << FSvc->Diagnostics();
    EXPECT_TRUE(SpoolFiles().empty());
    // The copy that added no receipt is filed away too; left in the folder, it would be tried
    // again at later replays.
    for (const auto& f : files)
        EXPECT_TRUE(std::filesystem::exists(SpoolFolder() + "procesate/" + f)) << f;
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sales_receipts WHERE order_nr = 23"), 1);
}

}  // namespace
