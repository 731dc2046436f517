// Business settings, number counters, random and unique codes, time texts.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <thread>

#include "platform/Clock.h"
#include "platform/Timeouts.h"
#include "stores/sales/SalesStore.h"
#include "stores/sqlite/SalesDb.h"
#include "support/SalesDbFixture.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

// Tests the settings table and the counters kept in it through the static TSalesStore calls, so
// the calls of one test share state through the database and not through an object. Raw SQL is
// used for what the setters don't offer: a NULL value, a removed row, a missing table.
class SalesSettings : public kvtest::TSalesDbFixture {
protected:
    // FDir belongs to the base class, which is constructed before this member, so the initializer
    // may use it. The path lets a test open a second connection to the same file beside the
    // store's own.
    std::string FPath = FDir.File("sales.sqlite3");

    // The override has to call the base itself. Clearing the timeouts afterwards keeps a value set
    // by one test from reaching the next one in the same process.
    void TearDown() override {
        TSalesDbFixture::TearDown();
        ClearTimeoutsForTests();
    }
};

TEST_F(SalesSettings, GetSettingGivesTheStoredTextOrTheDefault) {
    EXPECT_EQ(TSalesStore::GetSetting("venue_type", "fastfood"), "fastfood");
    TSalesStore::SetSetting("venue_type", "");
    // An empty text that was stored is a value of its own; the default stands in only for a
    // missing row.
    EXPECT_EQ(TSalesStore::GetSetting("venue_type", "fastfood"), "");
    TSalesStore::SetSetting("venue_type", "restaurant");
    TSalesStore::SetSetting("venue_type", "hotel");  // last writer wins
    EXPECT_EQ(TSalesStore::GetSetting("venue_type", "fastfood"), "hotel");
    // Values are kept byte for byte, secrets included.
    const std::string secret = "  a'b\"c;DROP TABLE x; -- \xC8\x99  ";
    // The outer spaces would show any trimming, the quotes and the SQL fragment any pasting into a
    // statement, and the two escaped bytes any change to a UTF-8 character.
    TSalesStore::SetSetting("api_efactura_client_secret", secret);
    EXPECT_EQ(TSalesStore::GetSetting("api_efactura_client_secret"), secret);
    // A row whose value is NULL reads as empty, not as the default.
    Exec("INSERT INTO sales_settings (key, value) VALUES ('nullkey', NULL)");
    EXPECT_EQ(TSalesStore::GetSetting("nullkey", "dflt"), "");
    auto conn = TSalesDb::NewPooledConnection();
    // 19 characters is the length of "YYYY-MM-DD HH:MM:SS". Only the length is compared because
    // the moment of writing differs from run to run.
    EXPECT_EQ(
        conn->QueryText("SELECT updated_at FROM sales_settings WHERE key='venue_type'").size(),
        19u);
}

// A missing venue type counts as fastfood, while a stored empty text does not, so the two need
// separate cases.
TEST_F(SalesSettings, UsesOSSOnlyForFastfoodIgnoringCase) {
    struct TCase {
        const char* Value;  // nullptr: no row
        bool Expected;
    };
    for (auto c : {TCase{nullptr, true}, TCase{"fastfood", true}, TCase{"FastFood", true},
                   TCase{"restaurant", false}, TCase{"", false}}) {
        // The row survives from one case to the next, so the null case must delete it; storing ""
        // instead would test the last case twice.
        if (c.Value)
            TSalesStore::SetSetting("venue_type", c.Value);
        else
            Exec("DELETE FROM sales_settings WHERE key='venue_type'");
        EXPECT_EQ(TSalesStore::UsesOSS(), c.Expected) << (c.Value ? c.Value : "(none)");
    }
}

// Each module counts in its own row, "order_nr_" plus the module name. In the DELETE pattern a
// bare underscore would match any one character, so it is escaped to stand for itself.
TEST_F(SalesSettings, OrderNumbersRestartAfterTheClosureRemovesTheirKeys) {
    EXPECT_EQ(TSalesStore::NextOrderNr("market"), 1);
    EXPECT_EQ(TSalesStore::NextOrderNr("market"), 2);
    EXPECT_EQ(TSalesStore::NextOrderNr("restaurant"), 1);
    // What a fiscal closure does to the order counters.
    Exec("DELETE FROM sales_settings WHERE key LIKE 'order_nr\\_%' ESCAPE '\\'");
    EXPECT_EQ(TSalesStore::NextOrderNr("market"), 1);
    EXPECT_EQ(TSalesStore::NextOrderNr("market"), 2);
    // The row holds the last number given out, not the next one.
    EXPECT_EQ(TSalesStore::GetSetting("order_nr_market"), "2");
}

TEST_F(SalesSettings, CounterValuesThatAreNotNumbersCountAsZero) {
    struct TCase {
        const char* Key;
        std::function<int64_t()> Next;
    };
    // The lambdas below capture these two strings by reference, so they must outlive the list of
    // cases.
    std::string series;
    std::string failure;
    std::vector<TCase> cases = {
        {"order_nr_delivery", [] { return TSalesStore::NextOrderNr("delivery"); }},
        {"invoice_last_number", [&] { return TSalesStore::NextInvoiceNumber(series); }},
        {"billnote_last_number", [&] { return TSalesStore::NextBillNoteNumber(failure); }},
    };
    for (const auto& c : cases) {
        // Text that is no number reads as 0, so the next number is 1; "41" then gives 42, which
        // shows that the same counter goes on from a readable value.
        TSalesStore::SetSetting(c.Key, "abc");
        EXPECT_EQ(c.Next(), 1) << c.Key;
        TSalesStore::SetSetting(c.Key, "41");
        EXPECT_EQ(c.Next(), 42) << c.Key;
    }
    EXPECT_EQ(failure, "");
}

// The day is part of the key. A new day therefore finds no row and starts at 1 without anything
// being reset, and yesterday's row keeps its 57.
TEST_F(SalesSettings, PendingOrderNumbersRestartEachDay) {
    const std::string today = FormatDayFile(TClock::Now());
    const std::string yesterday = FormatDayFile(TClock::Now() - std::chrono::hours(24));
    TSalesStore::SetSetting("pending_order_nr_restaurant_" + yesterday, "57");
    EXPECT_EQ(TSalesStore::NextPendingOrderNr("restaurant"), 1);
    EXPECT_EQ(TSalesStore::NextPendingOrderNr("restaurant"), 2);
    EXPECT_EQ(TSalesStore::GetSetting("pending_order_nr_restaurant_" + today), "2");
    EXPECT_EQ(TSalesStore::GetSetting("pending_order_nr_restaurant_" + yesterday), "57");
}

TEST_F(SalesSettings, InvoiceNumberComesWithTheCurrentSeries) {
    // Starting from a non-empty text shows that the call overwrites the argument even when no
    // series is set.
    std::string series = "stale";
    EXPECT_EQ(TSalesStore::NextInvoiceNumber(series), 1);
    EXPECT_EQ(series, "");
    TSalesStore::SetSetting("invoice_series", "KV");
    // Setting another series does not restart the count: the number goes from 1 to 2 while the
    // series goes from "" to "KV".
    EXPECT_EQ(TSalesStore::NextInvoiceNumber(series), 2);
    EXPECT_EQ(series, "KV");
}

TEST_F(SalesSettings, FailedCountersRaiseTheirTextAndStoreNothing) {
    // With the table renamed, statements that name it fail inside SQLite although the connection
    // itself still works.
    Exec("ALTER TABLE sales_settings RENAME TO sales_settings_away");
    std::string series;
    struct TCase {
        std::function<void()> Run;
        const char* Prefix;
    };
    std::vector<TCase> cases = {
        {[] { TSalesStore::NextOrderNr("market"); }, "Alocarea numarului de comanda a esuat: "},
        {[] { TSalesStore::NextPendingOrderNr("market"); },
         "Alocarea numarului comenzii in asteptare a esuat: "},
        {[&] { TSalesStore::NextInvoiceNumber(series); },
         "Alocarea numarului de factura a esuat: "},
    };
    for (const auto& c : cases) {
        try {
            c.Run();
            // Reached only when the call did not throw. ADD_FAILURE records the fault and lets the
            // remaining cases run.
            ADD_FAILURE() << c.Prefix << "no failure";
        } catch (const std::runtime_error& e) {
            std::string msg = e.what();
            // Searching backwards from position 0 can match only at the start, so a result of 0
            // means the message begins with the prefix. SQLite's own text has to follow it.
            EXPECT_EQ(msg.rfind(c.Prefix, 0), 0u) << msg;
            EXPECT_NE(msg.find("no such table: sales_settings"), std::string::npos) << msg;
        }
    }
    // No transaction was left open on the shared connection.
    EXPECT_EQ(TSalesDb::LastPragmaError(), "");
    Exec("ALTER TABLE sales_settings_away RENAME TO sales_settings");
    // The number is 1, so the failed calls above did not use one up.
    EXPECT_EQ(TSalesStore::NextOrderNr("market"), 1);
}

TEST_F(SalesSettings, SixteenThreadsGetSixteenHundredDistinctOrderNumbers) {
    // The outer vector keeps its size and each thread appends only to its own inner one, so no
    // lock is needed. The results are read after all threads are joined.
    std::vector<std::vector<int64_t>> got(16);
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) got[t].push_back(TSalesStore::NextOrderNr("market"));
        });
    for (auto& t : threads) t.join();
    std::set<int64_t> all;
    for (auto& v : got) all.insert(v.begin(), v.end());
    // 16 threads times 100 calls give 1600 numbers. That many distinct values with 1 as the lowest
    // and 1600 as the highest leave no room for a gap or a repeat.
    EXPECT_EQ(all.size(), 1600u);
    EXPECT_EQ(*all.begin(), 1);
    EXPECT_EQ(*all.rbegin(), 1600);
}

TEST_F(SalesSettings, BillNoteNumbersAreNeverHandedOutTwice) {
    std::vector<std::vector<int64_t>> got(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::string failure;
            for (int i = 0; i < 25; ++i) {
                got[t].push_back(TSalesStore::NextBillNoteNumber(failure));
                // A text here would mean the number was returned without being stored, and the
                // next call could then give it out again.
                EXPECT_EQ(failure, "");
            }
        });
    for (auto& t : threads) t.join();
    std::set<int64_t> all;
    for (auto& v : got) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), 200u);
    // 8 threads times 25 calls: the stored last number equals the count of numbers given out.
    EXPECT_EQ(TSalesStore::GetSetting("billnote_last_number"), "200");
}

TEST_F(SalesSettings, BillNoteNumberWhenTheDatabaseStaysBusyIsReturnedUnstoredWithTheCause) {
    TSalesStore::SetSetting("billnote_last_number", "9");
    SetTimeoutForTests("salesdb.busy", 20);
    // Another writer holds the file: reads go on (WAL), writes fail as busy.
    TSqliteConnection other(FPath);
    // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write, so the
    // store's own write is refused from here until the ROLLBACK.
    other.Exec("BEGIN IMMEDIATE");
    std::string failure;
    // The stored 9 can still be read, so the caller gets 10 even though it cannot be saved; the
    // text in failure is the only sign of that.
    EXPECT_EQ(TSalesStore::NextBillNoteNumber(failure), 10);
    EXPECT_NE(failure.find("locked"), std::string::npos) << failure;
    other.Exec("ROLLBACK");
    EXPECT_EQ(TSalesStore::GetSetting("billnote_last_number"), "9");
    // Once free again the same number is handed out, now stored.
    EXPECT_EQ(TSalesStore::NextBillNoteNumber(failure), 10);
    // The string still held the lock message from the first call, so a successful call must empty
    // it.
    EXPECT_EQ(failure, "");
}

TEST_F(SalesSettings, UniqueCodesAvoidCodesInUseAndOnlyForCodeTables) {
    for (const char* table :
         {"pending_orders", "categories", "subcategories", "sections", "products"}) {
        std::string code = TSalesStore::GenerateUniqueCode(table, 12);
        EXPECT_EQ(code.size(), 12u) << table;
    }
    // SQL cannot bind a table name as a parameter, so the name is checked against the accepted
    // ones first. Other tables, text with SQL attached and the empty name are all refused.
    for (const char* bad : {"sales_settings", "sale_users", "products WHERE 1=1; --", ""}) {
        EXPECT_THROW(TSalesStore::GenerateUniqueCode(bad, 3), std::invalid_argument) << bad;
    }

    // All but one of the one-letter codes taken: the free one is found
    // unless ten draws in a row miss it; with every code taken the tenth draw
    // comes back anyway.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (char ch : alphabet)
        if (ch != 'Q') Exec(std::string("INSERT INTO pending_orders (code) VALUES ('") + ch + "')");
    std::string code = TSalesStore::GenerateUniqueCode("pending_orders", 1);
    ASSERT_EQ(code.size(), 1u);
    // Ten draws all miss the one free code with a chance of (35/36)^10, about 75 percent, so a
    // code already in use is a normal result. Only the length and the alphabet can be checked.
    EXPECT_NE(alphabet.find(code), std::string::npos);
    Exec("INSERT INTO pending_orders (code) VALUES ('Q')");
    code = TSalesStore::GenerateUniqueCode("pending_orders", 1);
    ASSERT_EQ(code.size(), 1u);
    EXPECT_NE(alphabet.find(code), std::string::npos);
}

TEST(SalesCodes, RandomCodesUseTheAlphabetEvenlyFromAnyThread) {
    EXPECT_EQ(SalesRandomCode(0), "");
    EXPECT_EQ(SalesRandomCode(-3), "");
    EXPECT_EQ(SalesRandomCode(15).size(), 15u);
    std::vector<std::string> parts(4);
    std::vector<std::thread> threads;
    // 4 threads times 600 codes of 15 characters make the 36000 draws counted below.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 600; ++i) parts[t] += SalesRandomCode(15);
        });
    for (auto& t : threads) t.join();
    std::map<char, int> counts;
    for (auto& p : parts)
        for (char ch : p) ++counts[ch];
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    EXPECT_EQ(counts.size(), alphabet.size());
    for (auto [ch, n] : counts) {
        EXPECT_NE(alphabet.find(ch), std::string::npos) << ch;
        // 36000 draws, 1000 expected per character: far from both ends.
        EXPECT_GT(n, 700) << ch;
        EXPECT_LT(n, 1300) << ch;
    }
}

TEST(SalesTimeTexts, DayBoundsWidenOnlyPlainDates) {
    struct TCase {
        const char* In;
        const char* Start;
        const char* End;
    };
    // Only a full ten-character date gets a time added. A text that already has a time, an empty
    // one and a date without leading zeros come back unchanged from both functions.
    for (auto c : {TCase{"2024-05-01", "2024-05-01 00:00:00", "2024-05-01 23:59:59"},
                   TCase{"2024-05-01 10:00", "2024-05-01 10:00", "2024-05-01 10:00"},
                   TCase{"", "", ""}, TCase{"2024-5-1", "2024-5-1", "2024-5-1"}}) {
        EXPECT_EQ(SalesDayStartText(c.In), c.Start) << c.In;
        EXPECT_EQ(SalesDayEndText(c.In), c.End) << c.In;
    }
    TTimePoint parsed;
    // The current moment differs on each run, so the text is checked by parsing it back and by its
    // length.
    EXPECT_TRUE(ParseDateTime(SalesNowText(), parsed));
    EXPECT_EQ(SalesNowText().size(), 19u);
}

}  // namespace
