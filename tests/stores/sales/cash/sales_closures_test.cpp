// Fiscal closures and open cash registers on a migrated temporary database:
// what a Z closure stamps and restarts, the duplicate look-up after a
// restart, the 24-hour rule on a moved clock (also across daylight saving),
// and the open-receipt summaries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/Clock.h"
#include "platform/Paths.h"
#include "stores/sales/SalesStore.h"
#include "stores/sqlite/SalesDb.h"
#include "support/SalesDbFixture.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

class SalesClosuresTest : public kvtest::TSalesDbFixture {
protected:
    // A sale as the route stores it: the till asks for a number, then sends the sale.
    static int32_t Sale(const std::string& casa, const std::string& module, double total,
                        int32_t orderNr = 0, bool skipped = false,
                        const std::string& status = "completed", bool fiscal = true) {
        TSalesReceiptInput in;
        in.SaleModule = module;
        in.Username = "casier";
        in.OrderNr = orderNr > 0 ? orderNr : static_cast<int32_t>(TSalesStore::NextOrderNr(module));
        in.PaymentModeID = 1;
        in.PaymentModeName = "Numerar";
        in.EmiteBonFiscal = fiscal;
        in.Total = total;
        in.FiscalStatus = status;
        in.IdCasaMarcat = casa;
        in.FiscalSkippedByOperator = skipped;
        return TSalesStore::CreateReceipt(in);
    }
    static int64_t Q(const std::string& sql) { return Int(sql); }
};

TEST_F(SalesClosuresTest, SuccessfulClosureStampsOnlyItsTillAndRestartsEveryOrderNumber) {
    const int32_t a1 = Sale("A", "market", 10);
    const int32_t a2 = Sale("A", "restaurant", 20.5, 0, true, "none");
    const int32_t a3 = Sale("A", "market", 4, 0, false, "cancelled");
    const int32_t b1 = Sale("B", "market", 7);
    TSalesStore::SetSetting("pending_order_nr_market_20260101", "5");
    TSalesStore::SetSetting("order_nrX", "keep");  // the underscore is matched literally

    int32_t count = -1;
    double total = -1;
    const int32_t cid = TSalesStore::CreateFiscalClosure("A", "sef", true, 17, "", count, total);
    EXPECT_EQ(count, 3);
    EXPECT_DOUBLE_EQ(total, 34.5);
    for (int32_t id : {a1, a2, a3})
        EXPECT_EQ(TSalesStore::TryGetReceiptByID(id).FiscalClosureID, cid);
    EXPECT_EQ(TSalesStore::TryGetReceiptByID(b1).FiscalClosureID, 0);

    const TFiscalClosure f = TSalesStore::TryGetFiscalClosureByID(cid);
    ASSERT_TRUE(f.Found);
    EXPECT_EQ(f.IdCasaMarcat, "A");
    EXPECT_EQ(f.NrRaportZ, 17);
    EXPECT_EQ(f.ReceiptCount, 3);
    EXPECT_DOUBLE_EQ(f.TotalAmount, 34.5);
    EXPECT_TRUE(f.Success);
    EXPECT_EQ(f.Username, "sef");
    EXPECT_EQ(f.CreatedAt.size(), 19u);

    // Every module starts again at 1, also the ones till B used.
    EXPECT_EQ(TSalesStore::NextOrderNr("market"), 1);
    EXPECT_EQ(TSalesStore::NextOrderNr("restaurant"), 1);
    EXPECT_EQ(TSalesStore::GetSetting("pending_order_nr_market_20260101"), "5");
    EXPECT_EQ(TSalesStore::GetSetting("order_nrX"), "keep");

    // The next closure of A finds nothing open and still restarts the numbers.
    TSalesStore::NextOrderNr("market");
    const int32_t cid2 = TSalesStore::CreateFiscalClosure("A", "sef", true, 18, "", count, total);
    EXPECT_EQ(count, 0);
    EXPECT_DOUBLE_EQ(total, 0);
    EXPECT_EQ(TSalesStore::TryGetFiscalClosureByID(cid2).ReceiptCount, 0);
    EXPECT_EQ(TSalesStore::NextOrderNr("market"), 1);
}

TEST_F(SalesClosuresTest, FailedClosureIsRecordedAndChangesNothingElse) {
    const int32_t a1 = Sale("A", "market", 10);
    Sale("A", "market", 5);
    int32_t count = 0;
    double total = 0;
    const int32_t cid =
        TSalesStore::CreateFiscalClosure("A", "sef", false, 0, "Eroare imprimanta", count, total);
    EXPECT_EQ(count, 2);
    EXPECT_DOUBLE_EQ(total, 15);
    const TFiscalClosure f = TSalesStore::TryGetFiscalClosureByID(cid);
    EXPECT_FALSE(f.Success);
    EXPECT_EQ(f.ErrorMessage, "Eroare imprimanta");
    EXPECT_EQ(TSalesStore::TryGetReceiptByID(a1).FiscalClosureID, 0);
    EXPECT_EQ(TSalesStore::NextOrderNr("market"), 3);
    EXPECT_FALSE(TSalesStore::TryGetFiscalClosureByID(cid + 1).Found);
}

TEST_F(SalesClosuresTest, ClosureFailureIsWrappedAndRolledBack) {
    Sale("A", "market", 10);
    {
        auto conn = TSalesDb::NewPooledConnection();
        conn->Exec(
            "CREATE TRIGGER fail_stamp BEFORE UPDATE OF fiscal_closure_id ON sales_receipts BEGIN "
            "SELECT RAISE(ABORT, 'disc plin'); END");
    }
    int32_t count = 0;
    double total = 0;
    try {
        TSalesStore::CreateFiscalClosure("A", "sef", true, 1, "", count, total);
        FAIL() << "closure recorded";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Inregistrarea inchiderii fiscale a esuat, NICIO modificare aplicata: disc plin");
    }
    EXPECT_EQ(Q("SELECT COUNT(*) FROM fiscal_closures"), 0);
    EXPECT_EQ(TSalesStore::NextOrderNr("market"), 2);
}

// A closure of one till restarts the numbers of every till: another till's
// next sale reuses a number it gave out minutes before, and must be stored
// as a new sale, while a real re-send of a sale is still recognised.
TEST_F(SalesClosuresTest, NumberReusedAfterAnotherTillsClosureIsNotTakenForADuplicate) {
    const int32_t before = Sale("B", "market", 12);
    EXPECT_EQ(TSalesStore::TryGetReceiptByID(before).OrderNr, 1);
    int32_t count = 0;
    double total = 0;
    TSalesStore::CreateFiscalClosure("A", "sef", true, 3, "", count, total);

    const auto nr = static_cast<int32_t>(TSalesStore::NextOrderNr("market"));
    ASSERT_EQ(nr, 1);
    // The route's duplicate check for B's new sale finds nothing...
    EXPECT_FALSE(TSalesStore::TryGetRecentReceiptByOrderNr(nr, "B", "market", 10).Found);
    const int32_t after = Sale("B", "market", 30, nr);
    EXPECT_NE(after, before);
    // ...and a re-send of that same sale within ten minutes is recognised.
    TClock::SetOffsetForTests(std::chrono::minutes(5));
    const TSalesReceipt again = TSalesStore::TryGetRecentReceiptByOrderNr(nr, "B", "market", 10);
    ASSERT_TRUE(again.Found);
    EXPECT_EQ(again.ID, after);
    EXPECT_DOUBLE_EQ(again.Total, 30);
}

// A till re-sends a sale whose reply it lost, after another till (or it
// itself) closed the day in between: the sale is still found and stored
// once, as long as its number was not handed out again since the closure.
TEST_F(SalesClosuresTest, ResendAcrossAClosureIsStillRecognised) {
    struct TCase {
        bool OwnClosure;            // the re-sending till closed, else the other one
        int NumbersHandedOutSince;  // numbers of the module taken after the closure
        bool Found;
    };
    const TCase cases[] = {{false, 0, true}, {true, 0, true}, {false, 1, true}, {false, 2, false}};
    int n = 0;
    for (const TCase& c : cases) {
        // Tills and module of their own per case: the numbering is per module.
        const std::string tag = std::to_string(++n), till = "A" + tag, module = "m" + tag;
        SCOPED_TRACE(tag);
        Sale(till, module, 3);
        const int32_t sent = Sale(till, module, 12);  // number 2
        int32_t count = 0;
        double total = 0;
        TSalesStore::CreateFiscalClosure(c.OwnClosure ? till : "B" + tag, "sef", true, 3, "", count,
                                         total);
        for (int i = 0; i < c.NumbersHandedOutSince; ++i) TSalesStore::NextOrderNr(module);
        // Another module's numbers say nothing about this one's.
        TSalesStore::NextOrderNr("other" + tag);
        TSalesStore::NextOrderNr("other" + tag);
        TClock::SetOffsetForTests(std::chrono::minutes(4));
        const TSalesReceipt again = TSalesStore::TryGetRecentReceiptByOrderNr(2, till, module, 10);
        EXPECT_EQ(again.Found, c.Found);
        if (c.Found) {
            EXPECT_EQ(again.ID, sent);
        }
        TClock::SetOffsetForTests(std::chrono::minutes(0));
    }
}

TEST_F(SalesClosuresTest, OpenReceiptsSummaryAndTills) {
    Sale("A", "market", 10, 0, false, "pending");
    Sale("A", "market", 5, 0, true, "pending");  // skipped by the operator
    Sale("A", "market", 2, 0, false, "completed");
    Sale("B", "market", 8, 0, false, "completed", false);
    Sale("", "market", 99);
    struct {
        bool includeNonFiscal;
        int32_t count, pending;
        double total;
    } rows[] = {{true, 3, 2, 17}, {false, 2, 1, 12}};
    for (const auto& r : rows) {
        int32_t count = -1, pending = -1;
        double total = -1;
        EXPECT_TRUE(
            TSalesStore::GetOpenReceiptsSummary("A", count, pending, total, r.includeNonFiscal));
        EXPECT_EQ(count, r.count) << r.includeNonFiscal;
        EXPECT_EQ(pending, r.pending) << r.includeNonFiscal;
        EXPECT_DOUBLE_EQ(total, r.total) << r.includeNonFiscal;
    }
    int32_t count = -1, pending = -1;
    double total = -1;
    TSalesStore::GetOpenReceiptsSummary("none", count, pending, total, true);
    EXPECT_EQ(count + pending, 0);
    EXPECT_DOUBLE_EQ(total, 0);

    auto tills = TSalesStore::GetOpenCasaMarcatCodes();
    ASSERT_EQ(tills.size(), 2u);
    EXPECT_EQ(tills[0].IdCasaMarcat, "A");
    EXPECT_EQ(tills[0].ReceiptCount, 3);
    EXPECT_DOUBLE_EQ(tills[0].TotalAmount, 17);
    EXPECT_EQ(tills[1].IdCasaMarcat, "B");
    EXPECT_EQ(tills[1].ReceiptCount, 1);
    TSalesStore::CreateFiscalClosure("A", "sef", true, 1, "", count, total);
    tills = TSalesStore::GetOpenCasaMarcatCodes();
    ASSERT_EQ(tills.size(), 1u);
    EXPECT_EQ(tills[0].IdCasaMarcat, "B");
}

TEST_F(SalesClosuresTest, ListFiscalClosures) {
    int32_t count = 0;
    double total = 0;
    const int32_t a1 = TSalesStore::CreateFiscalClosure("A", "u", true, 1, "", count, total);
    const int32_t b1 = TSalesStore::CreateFiscalClosure("B", "u", false, 0, "x", count, total);
    const int32_t a2 = TSalesStore::CreateFiscalClosure("A", "u", true, 2, "", count, total);
    auto ids = [](const std::vector<TFiscalClosure>& v) {
        std::vector<int32_t> out;
        for (const auto& f : v) {
            EXPECT_TRUE(f.Found);
            out.push_back(f.ID);
        }
        return out;
    };
    EXPECT_EQ(ids(TSalesStore::ListFiscalClosures("", -1)), (std::vector<int32_t>{a2, b1, a1}));
    EXPECT_EQ(ids(TSalesStore::ListFiscalClosures("A", 10)), (std::vector<int32_t>{a2, a1}));
    EXPECT_EQ(ids(TSalesStore::ListFiscalClosures("", 1)), (std::vector<int32_t>{a2}));
    EXPECT_TRUE(TSalesStore::ListFiscalClosures("", 0).empty());
    EXPECT_TRUE(TSalesStore::ListFiscalClosures("C", -1).empty());
}

TEST_F(SalesClosuresTest, CountOpenOrders) {
    std::string details = "x";
    EXPECT_EQ(TSalesStore::CountOpenOrders(details), 0);
    EXPECT_EQ(details, "");

    auto conn = TSalesDb::NewPooledConnection();
    conn->Exec(
        "INSERT INTO pending_orders (sale_module, code) VALUES ('market', 'AAA'), "
        "('restaurant', 'BBB')");
    EXPECT_EQ(TSalesStore::CountOpenOrders(details), 2);
    EXPECT_EQ(details, "2 comanda/comenzi in asteptare (Market/Restaurant/Hotel)");

    conn->Exec(
        "INSERT INTO delivery_orders (order_type, status) VALUES ('livrare', 'preluata'), "
        "('livrare', 'finalizata'), ('livrare', 'anulata')");
    EXPECT_EQ(TSalesStore::CountOpenOrders(details), 3);
    EXPECT_EQ(details,
              "2 comanda/comenzi in asteptare (Market/Restaurant/Hotel); 1 comanda/comenzi "
              "Delivery nefinalizate/nelivrate");
    conn->Exec("DELETE FROM pending_orders");
    EXPECT_EQ(TSalesStore::CountOpenOrders(details), 1);
    EXPECT_EQ(details, "1 comanda/comenzi Delivery nefinalizate/nelivrate");
}

// ---------------------------------------------------------------- 24 hours

class SalesClosures24hTest : public SalesClosuresTest {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        FHadTz = tz != nullptr;
        if (tz) FOldTz = tz;
        setenv("TZ", "Europe/Bucharest", 1);
        tzset();
        SalesClosuresTest::SetUp();
    }
    void TearDown() override {
        SalesClosuresTest::TearDown();
        if (FHadTz)
            setenv("TZ", FOldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // Moves the clock so that TClock::Now() is at the moment or within the
    // second after it.
    static void SetNow(TTimePoint target) {
        const auto ahead = target - std::chrono::system_clock::now();
        auto secs = std::chrono::ceil<std::chrono::seconds>(ahead);
        TClock::SetOffsetForTests(secs);
    }
    static TTimePoint Utc(int y, int mo, int d, int h, int mi) {
        std::tm tm{};
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        return std::chrono::system_clock::from_time_t(timegm(&tm));
    }
    static std::string First(const std::string& casa) {
        std::string at;
        TSalesStore::HasOpenFiscalReceiptOlderThan24h(casa, at);
        return at;
    }

    bool FHadTz = false;
    std::string FOldTz;
};

TEST_F(SalesClosures24hTest, TurnsTrueAfterTwentyFourRealHoursAcrossDaylightSavingChanges) {
    struct {
        const char* name;
        int y, mo, d, h, mi;  // UTC moment of the sale
        const char* localSale;
    } cases[] = {
        {"winter", 2026, 1, 14, 10, 0, "2026-01-14 12:00:00"},
        // Clocks go forward on 29 March 2026 at 03:00: a day later by the
        // local text is only 23 real hours later.
        {"spring", 2026, 3, 28, 10, 0, "2026-03-28 12:00:00"},
        // Clocks go back on 25 October 2026 at 04:00: 24 real hours later
        // the local text shows only 23 hours.
        {"autumn", 2026, 10, 24, 9, 0, "2026-10-24 12:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSalesStore::ResetForTests();
        const std::string file = FDir.File(std::string(c.name) + ".sqlite3");
        TSalesStore::Init(file);
        SetNow(Utc(c.y, c.mo, c.d, c.h, c.mi));
        const int32_t id = Sale("A", "market", 10);
        const std::string created = TSalesStore::TryGetReceiptByID(id).CreatedAt;
        ASSERT_EQ(created.substr(0, 16), std::string(c.localSale).substr(0, 16));
        Sale("A", "market", 3, 0, false, "completed", false);  // not fiscal: never counts
        TTimePoint createdAt;
        ASSERT_TRUE(ParseDateTime(created, createdAt));

        std::string at = "x";
        SetNow(createdAt + std::chrono::hours(24) - std::chrono::seconds(2));
        EXPECT_FALSE(TSalesStore::HasOpenFiscalReceiptOlderThan24h("A", at));
        EXPECT_EQ(at, "");
        SetNow(createdAt + std::chrono::hours(24) + std::chrono::seconds(1));
        EXPECT_TRUE(TSalesStore::HasOpenFiscalReceiptOlderThan24h("A", at));
        EXPECT_EQ(at, created);
        EXPECT_EQ(First("B"), "");

        // The fiscal status plays no part; a closure ends it.
        TSalesStore::UpdateReceiptFiscalStatus(id, "failed", "", "");
        EXPECT_EQ(First("A"), created);
        int32_t count = 0;
        double total = 0;
        TSalesStore::CreateFiscalClosure("A", "sef", true, 1, "", count, total);
        EXPECT_EQ(First("A"), "");
    }
}

}  // namespace
