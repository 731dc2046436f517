// Receipt lists, counts, statistics and the card-transaction log over a
// two-day, two-till fixture written straight into a migrated database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Paths.h"
#include "stores/sales/SalesStore.h"
#include "stores/sqlite/SalesDb.h"
#include "support/SalesDbFixture.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

// Fixture (ids 1..5):
//  id till module      mode      total created_at           status     closed skipped
//  1  A    market      Numerar   10    2024-05-30 09:00:00  completed  yes    no
//  2  B    restaurant  Card      20    2024-05-30 18:00:00  completed  no     no
//  3  A    market      Numerar    5    2024-05-31 12:30:00  none       no     yes
//  4  B    market      Card      40    2024-05-31 23:59:59  failed     no     no
//  5  A    restaurant  Card       7    2024-05-31 08:00:00  none       no     yes
class SalesQueriesTest : public kvtest::TSalesDbFixture {
protected:
    // The base SetUp has to run first: the inserts below go into the database file that
    // TSalesDb::DBPath() names, and they need its tables in place. The options object affects just
    // the connection opened here, so the store calls in the tests are not changed by it.
    void SetUp() override {
        TSalesDbFixture::SetUp();
        // Written on a connection of its own without foreign keys: the
        // products table links to reference tables this database has not
        // been filled with.
        TSqliteOpenOptions options;
        options.ForeignKeys = false;
        TSqliteConnection conn(TSalesDb::DBPath(), options);
        // The ids are written out because the tests compare ids. Three details carry the
        // assertions. Receipt 5 has the highest id but an earlier time than 3 and 4, so sorting by
        // id and sorting by time give different lists. Receipt 2 is completed yet has no closure,
        // which keeps fiscal status and closure state apart. Receipt 4 falls in the last second of
        // its day, so an end date that stopped short of 23:59:59 would lose it. Changing a row
        // here shifts the expected sums in several tests.
        conn.Exec(
            "INSERT INTO fiscal_closures (id, id_casa_marcat, success, created_at) VALUES (7, 'A', "
            "1, '2024-05-30 22:00:00');"
            "INSERT INTO sales_receipts (id, uuid, id_casa_marcat, sale_module, payment_mode_id, "
            "payment_mode_name, total, created_at, fiscal_status, fiscal_closure_id, "
            "fiscal_skipped_by_operator, order_nr, username, fiscal_slip_number) VALUES "
            "(1, 'U1', 'A', 'market', 1, 'Numerar', 10, '2024-05-30 09:00:00', 'completed', 7, 0, "
            "1, 'ana', '11'),"
            "(2, 'U2', 'B', 'restaurant', 2, 'Card', 20, '2024-05-30 18:00:00', 'completed', NULL, "
            "0, 2, 'dan', '12'),"
            "(3, 'U3', 'A', 'market', 1, 'Numerar', 5, '2024-05-31 12:30:00', 'none', NULL, 1, 3, "
            "'ana', ''),"
            "(4, 'U4', 'B', 'market', 2, 'Card', 40, '2024-05-31 23:59:59', 'failed', NULL, 0, 4, "
            "'dan', ''),"
            "(5, 'U5', 'A', 'restaurant', 2, 'Card', 7, '2024-05-31 08:00:00', 'none', NULL, 1, 5, "
            "'ana', '');"
            // Products: 1 a deposit-return bottle (type SGR), 2 plain water.
            "INSERT INTO products (id, code, name, product_type_id) VALUES (1, 'P1', 'Ambalaj "
            "SGR', "
            "(SELECT id FROM product_types WHERE name = 'SGR')), (2, 'P2', 'Apa', 1);"
            "INSERT INTO sales_receipt_lines (receipt_id, product_id, product_name, quantity, "
            "line_total) VALUES "
            "(1, 2, 'Apa', 2, 6), (1, 1, 'Ambalaj SGR', 2, 1),"
            "(2, 999, 'Pizza', 1, 20),"  // product deleted since: still counted
            "(3, 0, 'Cafea', 10, 5),"
            "(4, 2, 'Apa', 3, 9), (4, 1, 'Ambalaj SGR', 3, 1.5), (4, 998, 'Pizza', 1, 29.5);"
            "INSERT INTO sales_receipt_card_tx (id, receipt_id, payment_mode_name, success, "
            "status, "
            "rrn, auth_id, amount, masked_pan, card_scheme, terminal_id, merchant_id, currency, "
            "trans_date, trans_time, error_message, created_at) VALUES "
            "(1, 2, 'Card', 1, 'approved', 'R1', 'AU1', 2000, '4111****1111', 'VISA', 'T1', 'M1', "
            "'RON', '240530', '180001', '', '2024-05-30 18:00:01'),"
            "(2, 4, 'Card', 0, 'declined', 'R2', '', 4000, '5555****4444', 'MC', 'T1', 'M1', "
            "'RON', '240531', '235950', 'Refuzat', '2024-05-31 23:59:50'),"
            "(3, 999, 'Card', 1, 'approved', 'R3', '', 100, '', '', '', '', 'RON', '', '', '', "
            "'2024-05-31 10:00:00'),"  // no receipt: left out
            "(4, 4, 'Card', 1, 'approved', 'R4', 'AU4', 4000, '5555****4444', 'MC', 'T1', 'M1', "
            "'RON', '240601', '000010', '', '2024-06-01 00:00:10');");
    }
};

// Keeps the order of the list, so comparing the result checks the sorting as well as which
// receipts were chosen.
std::vector<int32_t> Ids(const std::vector<TSalesReceipt>& v) {
    std::vector<int32_t> out;
    for (const auto& r : v) out.push_back(r.ID);
    return out;
}

// Each filter goes through both the list and the count, and both are held to one expected set; a
// condition added to one query and forgotten in the other shows up here. The single page and the
// field checks follow after the table.
TEST_F(SalesQueriesTest, ReceiptFilterListsAndCountsTheSameSet) {
    // An empty string, mode 0 and closure id 0 each mean "do not filter on this". The first case
    // leaves them all that way and gets all five receipts.
    struct Case {
        const char* name;
        // Bounds may be a bare date or a date with part of a time. A bare end date takes in the
        // whole day, so "2024-05-31" still includes receipt 4 at 23:59:59. "2024-05-31 12" is a
        // moment: receipt 5 at 08:00 stays, while 3 at 12:30 and 4 drop out.
        std::string from, to, module;
        int32_t mode;
        // The closure filter knows "open" and "closed". Another word, such as "inchis", must give
        // an empty list and not fall back to no filter, which would show all receipts as if they
        // matched.
        std::string status, casa, closure;
        int32_t closureId;
        // False drops the receipts whose skipped flag is set, whatever their payment mode: 3 was
        // paid in cash and 5 by card, and both go, leaving 4, 2 and 1. In the "combined" case till
        // A has just those two on the second day, so nothing is left.
        bool nonFiscal;
        // Expected ids in the order the list returns them, highest id first.
        std::vector<int32_t> ids;
    } cases[] = {
        {"none", "", "", "", 0, "", "", "", 0, true, {5, 4, 3, 2, 1}},
        {"to a whole day", "", "2024-05-31", "", 0, "", "", "", 0, true, {5, 4, 3, 2, 1}},
        {"to a moment", "", "2024-05-31 12", "", 0, "", "", "", 0, true, {5, 2, 1}},
        {"from a whole day", "2024-05-31", "", "", 0, "", "", "", 0, true, {5, 4, 3}},
        {"one day", "2024-05-30", "2024-05-30", "", 0, "", "", "", 0, true, {2, 1}},
        {"module", "", "", "market", 0, "", "", "", 0, true, {4, 3, 1}},
        {"main payment mode", "", "", "", 2, "", "", "", 0, true, {5, 4, 2}},
        {"fiscal status", "", "", "", 0, "failed", "", "", 0, true, {4}},
        {"till", "", "", "", 0, "", "A", "", 0, true, {5, 3, 1}},
        {"open", "", "", "", 0, "", "", "open", 0, true, {5, 4, 3, 2}},
        {"closed", "", "", "", 0, "", "", "closed", 0, true, {1}},
        {"unknown closure status", "", "", "", 0, "", "", "inchis", 0, true, {}},
        {"closure id", "", "", "", 0, "", "", "", 7, true, {1}},
        {"without non-fiscal cash", "", "", "", 0, "", "", "", 0, false, {4, 2, 1}},
        {"combined", "2024-05-31", "", "", 0, "", "A", "open", 0, false, {}},
        {"injection stays text", "", "", "x' OR '1'='1", 0, "", "", "", 0, true, {}},
    };
    for (const auto& c : cases) {
        // A limit of -1 with offset 0 asks for the full list, which is what makes its size
        // comparable with the count below.
        auto list =
            TSalesStore::GetReceiptsFiltered(c.from, c.to, c.module, c.mode, c.status, c.casa,
                                             c.closure, c.closureId, c.nonFiscal, -1, 0);
        EXPECT_EQ(Ids(list), c.ids) << c.name;
        EXPECT_EQ(TSalesStore::CountReceiptsFiltered(c.from, c.to, c.module, c.mode, c.status,
                                                     c.casa, c.closure, c.closureId, c.nonFiscal),
                  static_cast<int32_t>(c.ids.size()))
            << c.name;
    }
    // Limit 2 and offset 1 over 5, 4, 3, 2, 1 skip receipt 5 and give 4 and 3. Paging therefore
    // applies after the sort.
    auto page = TSalesStore::GetReceiptsFiltered("", "", "", 0, "", "", "", 0, true, 2, 1);
    EXPECT_EQ(Ids(page), (std::vector<int32_t>{4, 3}));
    const TSalesReceipt r3 = page[1];
    EXPECT_TRUE(r3.Found);
    EXPECT_TRUE(r3.FiscalSkippedByOperator);
    EXPECT_EQ(r3.Uuid, "U3");
    EXPECT_EQ(r3.IdCasaMarcat, "A");
    // The last row of the full list is receipt 1, the one receipt tied to closure 7.
    EXPECT_EQ(TSalesStore::GetReceiptsFiltered("", "", "", 0, "", "", "", 0, true, -1, 0)
                  .back()
                  .FiscalClosureID,
              7);
}

// The expected sums come from the fixture table: 10 + 20 = 30 on the first day and 5 + 40 + 7 = 52
// on the second. The same five receipts are then regrouped by module and by payment mode.
TEST_F(SalesQueriesTest, DailyModuleAndPaymentModeStatistics) {
    auto daily = TSalesStore::GetReceiptDailyStats("", "", "", "", "", 0, true);
    ASSERT_EQ(daily.size(), 2u);
    EXPECT_EQ(daily[0].SaleDate, "2024-05-30");
    EXPECT_DOUBLE_EQ(daily[0].Total, 30);
    EXPECT_EQ(daily[0].Cnt, 2);
    EXPECT_EQ(daily[1].SaleDate, "2024-05-31");
    EXPECT_DOUBLE_EQ(daily[1].Total, 52);
    EXPECT_EQ(daily[1].Cnt, 3);
    // Without the skipped receipts the second day loses 5 and 7, so 52 becomes 40 and one receipt
    // remains.
    daily = TSalesStore::GetReceiptDailyStats("", "", "", "", "", 0, false);
    ASSERT_EQ(daily.size(), 2u);
    EXPECT_DOUBLE_EQ(daily[1].Total, 40);
    EXPECT_EQ(daily[1].Cnt, 1);
    // Market sales at till A are receipt 1 (10) and receipt 3 (5), one on each day, hence two rows
    // that add up to 15.
    daily = TSalesStore::GetReceiptDailyStats("", "", "market", "A", "", 0, true);
    ASSERT_EQ(daily.size(), 2u);
    EXPECT_DOUBLE_EQ(daily[0].Total + daily[1].Total, 15);

    auto modules = TSalesStore::GetReceiptModuleStats("", "", "", "", 0, true);
    ASSERT_EQ(modules.size(), 2u);
    EXPECT_EQ(modules[0].SaleModule, "market");
    EXPECT_DOUBLE_EQ(modules[0].Total, 55);
    EXPECT_EQ(modules[0].Cnt, 3);
    EXPECT_EQ(modules[1].SaleModule, "restaurant");
    EXPECT_DOUBLE_EQ(modules[1].Total, 27);
    // Open receipts at till B are 2 (restaurant, 20) and 4 (market, 40). Receipt 2 counts as open
    // although its fiscal status is completed.
    modules = TSalesStore::GetReceiptModuleStats("", "", "B", "open", 0, true);
    ASSERT_EQ(modules.size(), 2u);
    EXPECT_DOUBLE_EQ(modules[0].Total, 40);

    // Skipped receipts are grouped under "NUMERAR NF", one row per underlying mode.
    auto modes = TSalesStore::GetReceiptPaymentModeStats("", "", "", "", "", 0, true);
    // Rows come by falling total: 60 (receipts 2 and 4), 10 (receipt 1), then 7 and 5 for the
    // skipped card and cash receipts. These last two share a shown name, so code that looks a row
    // up by name alone would find just one of them.
    ASSERT_EQ(modes.size(), 4u);
    EXPECT_EQ(modes[0].PaymentModeName, "Card");
    EXPECT_DOUBLE_EQ(modes[0].Total, 60);
    EXPECT_EQ(modes[0].Cnt, 2);
    EXPECT_EQ(modes[1].PaymentModeName, "Numerar");
    EXPECT_DOUBLE_EQ(modes[1].Total, 10);
    EXPECT_EQ(modes[2].PaymentModeName, "NUMERAR NF");
    EXPECT_DOUBLE_EQ(modes[2].Total, 7);
    EXPECT_EQ(modes[3].PaymentModeName, "NUMERAR NF");
    EXPECT_DOUBLE_EQ(modes[3].Total, 5);
    modes = TSalesStore::GetReceiptPaymentModeStats("", "", "", "", "", 0, false);
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[1].PaymentModeName, "Numerar");
}

// Lines are grouped by product name. The deposit bottle sold 2 + 3 = 5 pieces, as many as the
// water, so it would appear in the list if its type were not left out. Cafea has product id 0 and
// Pizza ids 998 and 999, none of them in the products table; a plain inner join to that table
// would lose them.
TEST_F(SalesQueriesTest, TopProductsLeaveOutDepositReturnLines) {
    // The last argument chooses the ranking, true for quantity and false for value; the one before
    // the last is the number of rows wanted.
    auto byQty = TSalesStore::GetReceiptTopProducts("", "", "", "", "", 0, true, 10, true);
    ASSERT_EQ(byQty.size(), 3u);
    EXPECT_EQ(byQty[0].ProductName, "Cafea");
    EXPECT_DOUBLE_EQ(byQty[0].Quantity, 10);
    EXPECT_EQ(byQty[1].ProductName, "Apa");
    EXPECT_DOUBLE_EQ(byQty[1].Quantity, 5);
    EXPECT_DOUBLE_EQ(byQty[1].Total, 15);
    EXPECT_EQ(byQty[2].ProductName, "Pizza");  // two deleted products of one name add up
    EXPECT_DOUBLE_EQ(byQty[2].Quantity, 2);
    EXPECT_DOUBLE_EQ(byQty[2].Total, 49.5);

    // By value Pizza leads with 20 + 29.5 = 49.5 and Apa follows with 6 + 9 = 15. Cafea, first by
    // quantity, is out because its receipt was skipped.
    auto byValue = TSalesStore::GetReceiptTopProducts("", "", "", "", "", 0, false, 2, false);
    ASSERT_EQ(byValue.size(), 2u);
    EXPECT_EQ(byValue[0].ProductName, "Pizza");
    EXPECT_EQ(byValue[1].ProductName, "Apa");

    // The first day holds receipts 1 and 2: two Apa and one Pizza, with the two deposit bottles of
    // receipt 1 left out again.
    auto day = TSalesStore::GetReceiptTopProducts("2024-05-30", "2024-05-30", "", "", "", 0, true,
                                                  10, true);
    ASSERT_EQ(day.size(), 2u);
    EXPECT_EQ(day[0].ProductName, "Apa");
    EXPECT_DOUBLE_EQ(day[0].Quantity, 2);
}

// Each log row joins a card transaction with its receipt. Transaction 3 names receipt 999, which
// does not exist, so it must be missing from the lists and from the counts too.
TEST_F(SalesQueriesTest, CardTransactionLog) {
    auto ids = [](const std::vector<TSalesCardTxLogEntry>& v) {
        std::vector<int32_t> out;
        for (const auto& e : v) out.push_back(e.ID);
        return out;
    };
    struct {
        // The bounds apply to the time of the transaction, not that of the receipt. Transaction 4
        // belongs to a receipt of 31 May but was made ten seconds after midnight, so the one-day
        // case leaves it out. The last case starts one second after transaction 1.
        std::string from, to;
        // 1 keeps approved transactions, 0 declined ones and -1 both.
        int32_t success;
        std::vector<int32_t> ids;
    } cases[] = {
        {"", "", -1, {4, 2, 1}},
        {"", "", 1, {4, 1}},
        {"", "", 0, {2}},
        {"2024-05-31", "2024-05-31", -1, {2}},
        {"2024-05-30 18:00:02", "", -1, {4, 2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids(TSalesStore::GetCardTxLog(c.from, c.to, c.success, -1, 0)), c.ids)
            << c.from << "|" << c.to << "|" << c.success;
        EXPECT_EQ(TSalesStore::CountCardTxLog(c.from, c.to, c.success),
                  static_cast<int32_t>(c.ids.size()));
    }
    // Limit 1 and offset 1 over 4, 2, 1 give the middle entry.
    EXPECT_EQ(ids(TSalesStore::GetCardTxLog("", "", -1, 1, 1)), (std::vector<int32_t>{2}));

    // The one declined transaction. Using at(0) turns an empty result into an exception instead of
    // an invalid read.
    const auto e = TSalesStore::GetCardTxLog("", "", 0, 10, 0).at(0);
    EXPECT_EQ(e.ReceiptID, 4);
    EXPECT_EQ(e.ReceiptUuid, "U4");
    EXPECT_EQ(e.OrderNr, 4);
    // Both joined tables have a created_at column. The fixture sets the two nine seconds apart, so
    // mixing them up fails here or at the CreatedAt check below.
    EXPECT_EQ(e.ReceiptCreatedAt, "2024-05-31 23:59:59");
    EXPECT_EQ(e.Username, "dan");
    EXPECT_EQ(e.SaleModule, "market");
    EXPECT_EQ(e.FiscalStatus, "failed");
    EXPECT_EQ(e.PaymentModeName, "Card");
    EXPECT_FALSE(e.Success);
    EXPECT_EQ(e.Status, "declined");
    EXPECT_EQ(e.ErrorMessage, "Refuzat");
    EXPECT_EQ(e.RRN, "R2");
    // Card amounts are whole hundredths: 4000 goes with a receipt total of 40.
    EXPECT_EQ(e.Amount, 4000);
    EXPECT_EQ(e.MaskedPAN, "5555****4444");
    EXPECT_EQ(e.CardScheme + e.TerminalID + e.MerchantID + e.Currency, "MCT1M1RON");
    EXPECT_EQ(e.TransDate + e.TransTime, "240531235950");
    EXPECT_EQ(e.CreatedAt, "2024-05-31 23:59:50");
    // Approved entries come as 4, 1, so the last is transaction 1 on receipt 2, whose slip number
    // 12 comes from the receipt side of the join.
    const auto a = TSalesStore::GetCardTxLog("", "", 1, 10, 0).back();
    EXPECT_EQ(a.FiscalSlipNumber, "12");
    EXPECT_EQ(a.AuthID, "AU1");
}

}  // namespace
