// Sale receipts on a migrated temporary database: concurrent sales from many
// stations, all-or-nothing storage, the payment rules and the read-backs.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Paths.h"
#include "stores/sales/SalesStore.h"
#include "stores/sqlite/SalesDb.h"
#include "support/SalesDbFixture.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

// CreateReceipt puts this text ahead of errors met while the receipt is being saved. Refusals over
// the payment sum or too little tendered come without it, so the tests compare whole messages to
// tell the two kinds apart.
const std::string kSavePrefix = "Salvarea bonului de vanzare a esuat, NICIO modificare aplicata: ";
// Built-in payment modes of the schema: 1 "Numerar" (cash), 2 "Card" (card).
constexpr int kCash = 1;
constexpr int kCard = 2;

class SalesReceiptsTest : public kvtest::TSalesDbFixture {
protected:
    // The table name is pasted into the SQL text, so pass fixed table names only.
    static int64_t Count(const std::string& table) {
        auto conn = TSalesDb::NewPooledConnection();
        return conn->QueryInt64("SELECT COUNT(*) FROM " + table);
    }
    // Covers the header and its three child tables, so a sale stored in part still changes the
    // sum. The operation log is not included.
    static int64_t AllRows() {
        return Count("sales_receipts") + Count("sales_receipt_lines") +
               Count("sales_receipt_payments") + Count("sales_receipt_card_tx");
    }

    // A header with no lines, payments or client key; tests add what they need. The "pending"
    // status and the user "casier" matter to the pending-list test, and cash is the mode used when
    // a test gives no payments.
    static TSalesReceiptInput Receipt(const std::string& casa, const std::string& module,
                                      int32_t orderNr, double total) {
        TSalesReceiptInput in;
        in.SaleModule = module;
        in.Username = "casier";
        in.OrderNr = orderNr;
        in.PosNr = "1";
        in.StoreNr = "7";
        in.PaymentModeID = kCash;
        in.PaymentModeName = "Numerar";
        in.EmiteBonFiscal = true;
        in.Total = total;
        in.FiscalStatus = "pending";
        in.IdCasaMarcat = casa;
        return in;
    }
    // The line total is quantity times price with no discount. A test that sets a discount has to
    // set LineTotal itself, and nothing here ties the lines to the receipt total.
    static TSalesReceiptLineInput Line(const std::string& name, double qty, double price) {
        TSalesReceiptLineInput l;
        l.ProductID = 1;
        l.ProductName = name;
        l.Quantity = qty;
        l.UnitMeasure = "buc";
        l.UnitPrice = price;
        l.VatClass = "A";
        l.LineTotal = qty * price;
        return l;
    }
    // The amount is the share of the total this payment covers, the tendered sum what the client
    // handed over; the difference is the change. The braces fill the struct by position, so
    // reordering its fields would swap values without an error.
    static TSalesReceiptPaymentInput Pay(int mode, const std::string& name, double amount,
                                         double tendered) {
        return {mode, name, amount, tendered};
    }
};

// Numbering and storing run side by side on eight threads, then the tables are checked as a whole:
// row counts, unique numbers, payment sums and change.
TEST_F(SalesReceiptsTest, EightThreadsStoreFourHundredSplitPaidReceiptsWithUniqueNumbers) {
    constexpr int kThreads = 8, kPerThread = 50;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // threads run.
        threads.emplace_back([t, &failures] {
            // The two conditions give every pair of till and module to two threads: 0 and 4 get
            // A/market, 1 and 5 B/market, 2 and 6 A/restaurant, 3 and 7 B/restaurant. Tills A and
            // B thus compete for numbers of the same module.
            const std::string casa = t % 2 ? "B" : "A";
            const std::string module = t % 4 < 2 ? "market" : "restaurant";
            for (int i = 0; i < kPerThread; ++i) {
                try {
                    const auto nr = static_cast<int32_t>(TSalesStore::NextOrderNr(module));
                    auto in = Receipt(casa, module, nr, 30);
                    // Thread and round make the key unique, for example "st3-17"; a repeated key
                    // would be refused.
                    in.ClientKey = "st" + std::to_string(t) + "-" + std::to_string(i);
                    in.Lines = {Line("Paine", 2, 5), Line("Lapte", 1, 20)};
                    // 12.5 + 17.5 makes the total of 30. Cash comes last, as the payment rules
                    // demand, and 20 tendered for 17.5 leaves 2.5 in change.
                    in.Payments = {Pay(kCard, "Card", 12.5, 12.5), Pay(kCash, "Numerar", 17.5, 20)};
                    TSalesReceiptCardTxInput tx;
                    tx.PaymentModeID = kCard;
                    tx.Success = true;
                    tx.Amount = 1250;
                    tx.RRN = in.ClientKey;
                    in.CardTransactions = {tx};
                    TSalesStore::CreateReceipt(in);
                } catch (const std::exception& e) {
                    // Exceptions have to be caught inside the thread, since one that leaves a
                    // thread function ends the whole program. The counter lets the main thread
                    // stop before it checks the totals.
                    ADD_FAILURE() << e.what();
                    ++failures;
                }
            }
        });
    }
    // All writers must be done before anything is counted.
    for (auto& th : threads) th.join();
    ASSERT_EQ(failures.load(), 0);
    EXPECT_EQ(Count("sales_receipts"), kThreads * kPerThread);
    EXPECT_EQ(Count("sales_receipt_lines"), 2 * kThreads * kPerThread);
    EXPECT_EQ(Count("sales_receipt_payments"), 2 * kThreads * kPerThread);
    EXPECT_EQ(Count("sales_receipt_card_tx"), kThreads * kPerThread);
    auto conn = TSalesDb::NewPooledConnection();
    // Order numbers never repeat within a module, hence within a register and module.
    EXPECT_EQ(conn->QueryInt64("SELECT COUNT(*) FROM (SELECT DISTINCT id_casa_marcat, "
                               "sale_module, order_nr FROM sales_receipts)"),
              kThreads * kPerThread);
    // Stricter than the check above: the till is left out, so a number given to both A and B
    // within one module would lower the count below 400.
    EXPECT_EQ(conn->QueryInt64("SELECT COUNT(DISTINCT sale_module || '/' || order_nr) FROM "
                               "sales_receipts"),
              kThreads * kPerThread);
    // Four of the eight threads sell in "market", 4 * 50 = 200 receipts. With 200 different
    // numbers, a highest number of 200 also means that the series has no gaps.
    EXPECT_EQ(conn->QueryInt64("SELECT MAX(order_nr) FROM sales_receipts WHERE sale_module = "
                               "'market'"),
              kThreads / 2 * kPerThread);
    // Every receipt's payments add up to its total and the cash part gave change.
    EXPECT_EQ(
        conn->QueryInt64("SELECT COUNT(*) FROM sales_receipts r WHERE abs((SELECT SUM(amount) "
                         "FROM sales_receipt_payments p WHERE p.receipt_id = r.id) - r.total) "
                         "> 0.001"),
        0);
    // Payments are numbered from 0, so ord 1 is the cash part.
    EXPECT_EQ(conn->QueryInt64("SELECT COUNT(*) FROM sales_receipt_payments WHERE ord = 1 AND "
                               "abs(change_given - 2.5) < 0.001"),
              kThreads * kPerThread);
}

// An error in the middle of a sale must undo the header and the lines already written, and must
// leave the database ready for the next write.
TEST_F(SalesReceiptsTest, FailureAtTheThirdLineLeavesNothingAndReleasesTheWriteLock) {
    // The condition holds when the receipt already has two lines, so the third insert fails.
    // RAISE(ABORT) undoes just the failing statement and keeps the transaction open; the header
    // and the first two lines disappear only if CreateReceipt rolls back.
    Exec(
        "CREATE TRIGGER fail_third_line BEFORE INSERT ON sales_receipt_lines WHEN (SELECT "
        "COUNT(*) FROM sales_receipt_lines WHERE receipt_id = NEW.receipt_id) = 2 BEGIN SELECT "
        "RAISE(ABORT, 'linia a treia refuzata'); END");
    auto in = Receipt("A", "market", 1, 30);
    in.ClientKey = "k1";
    in.Lines = {Line("a", 1, 10), Line("b", 1, 10), Line("c", 1, 10)};
    in.Payments = {Pay(kCash, "Numerar", 30, 50)};
    TSalesReceiptCardTxInput tx;
    in.CardTransactions = {tx};
    try {
        TSalesStore::CreateReceipt(in);
        // FAIL records the failure and returns from the test, so the checks further down do not
        // run on a receipt that should not exist.
        FAIL() << "stored";
    } catch (const std::exception& e) {
        // The message is the prefix followed by the trigger's own text, so the cause still reaches
        // the caller.
        EXPECT_EQ(std::string(e.what()), kSavePrefix + "linia a treia refuzata");
    }
    EXPECT_EQ(AllRows(), 0);
    // The lock was released and the key not taken: the same sale goes in afterwards.
    Exec("DROP TRIGGER fail_third_line");
    // Same input, same key "k1": had the failed attempt left its key behind, this call would be
    // refused as a duplicate.
    const int32_t id = TSalesStore::CreateReceipt(in);
    EXPECT_EQ(TSalesStore::GetReceiptLines(id).size(), 3u);
}

// Each case is one sale that is either stored or refused with an exact message. Together they fix
// the tolerance on sums, the place of cash among the payments and who may receive change.
TEST_F(SalesReceiptsTest, PaymentRules) {
    // A second cash mode with its kind in capitals. One case below needs it to accept change just
    // as built-in mode 1 does.
    Exec("INSERT INTO payment_modes (denumire, tip_plata) VALUES ('Numerar valuta', 'CASH')");
    auto conn = TSalesDb::NewPooledConnection();
    const int kUpperCash =
        static_cast<int>(conn->QueryInt64("SELECT id FROM payment_modes WHERE tip_plata='CASH'"));
    // The id is all that was needed, so the connection is let go before the cases start writing.
    conn.Release();
    struct Case {
        const char* name;
        // Sums may differ from the total by 0.005 either way: 10.005 and 9.995 pass for 10,
        // 10.0051 and 9.9949 do not. The same slack holds for the tendered sum, so 4.35 covers
        // 4.355, and for change on a card, where 0.005 passes and 0.01 is refused. Messages show
        // two decimals, so 10.0051 reads 10.01.
        double total;
        // The order matters, as cash has to come last. Messages number the payments from 1
        // ("transa 2" is the second), whereas the stored ord starts at 0. Mode 99 is not a known
        // mode and so gets no change, even when its name suggests something other than a card.
        std::vector<TSalesReceiptPaymentInput> payments;
        std::string error;  // "" = stored; texts after the prefix start with "+"
    } cases[] = {
        {"exact", 10, {Pay(kCash, "Numerar", 10, 10)}, ""},
        {"sum at +0.005", 10, {Pay(kCard, "Card", 10.005, 10.005)}, ""},
        {"sum at -0.005", 10, {Pay(kCard, "Card", 9.995, 9.995)}, ""},
        {"sum at +0.0051",
         10,
         {Pay(kCard, "Card", 10.0051, 10.0051)},
         "Suma platilor (10.01) nu corespunde cu totalul bonului (10.00)."},
        {"sum at -0.0051",
         10,
         {Pay(kCard, "Card", 9.9949, 9.9949)},
         "Suma platilor (9.99) nu corespunde cu totalul bonului (10.00)."},
        {"tendered 0.005 short", 4.355, {Pay(kCard, "Card", 4.355, 4.35)}, ""},
        {"card change of 0.005", 4.35, {Pay(kCard, "Card", 4.35, 4.355)}, ""},
        {"card then cash with change",
         30,
         {Pay(kCard, "Card", 10, 10), Pay(kCash, "Numerar", 20, 50)},
         ""},
        {"cash then card",
         30,
         {Pay(kCash, "Numerar", 20, 20), Pay(kCard, "Card", 10, 10)},
         "+Numerarul trebuie sa fie ULTIMA metoda de plata din bon."},
        {"card with change",
         10,
         {Pay(kCard, "Card", 10, 10.01)},
         "+Doar numerarul poate primi o suma mai mare decat cea alocata (rest) - transa 1, "
         "Card."},
        {"unknown mode is not cash",
         10,
         {Pay(kCard, "Card", 4, 4), Pay(99, "Tichete", 6, 7)},
         "+Doar numerarul poate primi o suma mai mare decat cea alocata (rest) - transa 2, "
         "Tichete."},
        {"kind CASH counts as cash", 10, {Pay(kUpperCash, "Numerar valuta", 10, 20)}, ""},
        {"tender missing",
         10,
         {Pay(kCard, "Card", 10, 0)},
         "Suma primita de la client nu poate fi mai mica decat suma alocata platii (transa 1, "
         "Card)."},
        {"second tender short",
         10,
         {Pay(kCard, "Card", 4, 4), Pay(kCash, "Numerar", 6, 5)},
         "Suma primita de la client nu poate fi mai mica decat suma alocata platii (transa 2, "
         "Numerar)."},
    };
    for (const auto& c : cases) {
        // Taken anew for each case because the stored ones leave their rows behind.
        const int64_t before = AllRows();
        auto in = Receipt("A", "market", 1, c.total);
        in.Lines = {Line("x", 1, c.total)};
        in.Payments = c.payments;
        if (c.error.empty()) {
            EXPECT_NO_THROW(TSalesStore::CreateReceipt(in)) << c.name;
            EXPECT_GT(AllRows(), before) << c.name;
            continue;
        }
        // The leading "+" is a mark of this table, not part of the message: it is cut off and the
        // save prefix put in its place.
        const std::string expected = c.error[0] == '+' ? kSavePrefix + c.error.substr(1) : c.error;
        try {
            TSalesStore::CreateReceipt(in);
            ADD_FAILURE() << c.name << ": stored";
        } catch (const ESalesReceiptRefused& e) {
            // A refusal of its own kind, so that no caller retries or queues it.
            EXPECT_EQ(std::string(e.what()), expected) << c.name;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.name << ": not raised as a refusal: " << e.what();
        }
        // A refused sale must add no row to any of the four tables.
        EXPECT_EQ(AllRows(), before) << c.name;
    }
}

// A receipt with an empty payment list still gets one payment row: mode and name from the header,
// amount and tendered both equal to the total, no change, ord 0. Card is set here because the
// helper's default is cash, and a row that ignored the header could otherwise pass.
TEST_F(SalesReceiptsTest, ReceiptWithoutPaymentsGetsOneFromTheHeader) {
    auto in = Receipt("A", "market", 3, 42.5);
    in.PaymentModeID = kCard;
    in.PaymentModeName = "Card";
    const int32_t id = TSalesStore::CreateReceipt(in);
    auto pays = TSalesStore::GetReceiptPayments(id);
    ASSERT_EQ(pays.size(), 1u);
    EXPECT_EQ(pays[0].PaymentModeID, kCard);
    EXPECT_EQ(pays[0].PaymentModeName, "Card");
    EXPECT_DOUBLE_EQ(pays[0].Amount, 42.5);
    EXPECT_DOUBLE_EQ(pays[0].TenderedAmount, 42.5);
    EXPECT_DOUBLE_EQ(pays[0].ChangeGiven, 0);
    EXPECT_EQ(pays[0].Ord, 0);
}

// Two sales with the same key clash, but sales without a key must not clash with each other,
// however many there are.
TEST_F(SalesReceiptsTest, ClientKeyIsUniqueOnlyWhenNotEmpty) {
    auto in = Receipt("A", "market", 1, 10);
    in.ClientKey = "statie1-0001";
    const int32_t first = TSalesStore::CreateReceipt(in);
    try {
        TSalesStore::CreateReceipt(in);
        FAIL() << "duplicate key stored";
    } catch (const std::exception& e) {
        // rfind with position 0 tests whether the message starts with the prefix. The rest is left
        // open, and the message is printed if the check fails.
        EXPECT_EQ(std::string(e.what()).rfind(kSavePrefix, 0), 0u) << e.what();
    }
    EXPECT_EQ(TSalesStore::TryGetReceiptByClientKey("statie1-0001").ID, first);
    // A key of blanks finds nothing and is not treated as a search for receipts without a key.
    EXPECT_FALSE(TSalesStore::TryGetReceiptByClientKey("   ").Found);
    EXPECT_FALSE(TSalesStore::TryGetReceiptByClientKey("alta").Found);
    in.ClientKey = "";
    // Twice with an empty key: both go in, which with the first sale makes 3.
    TSalesStore::CreateReceipt(in);
    TSalesStore::CreateReceipt(in);
    EXPECT_EQ(Count("sales_receipts"), 3);
}

// Nearly every field gets a value of its own, so a column that is dropped or swapped with another
// shows up when the sale is read back.
TEST_F(SalesReceiptsTest, EverythingStoredReadsBack) {
    auto in = Receipt("CASA-7", "restaurant", 12, 31);
    in.ClientKey = "key-12";
    in.PaymentModeID = kCard;
    in.PaymentModeName = "Card";
    in.FiscalJobID = "job-1";
    in.FiscalSlipNumber = "0042";
    in.FiscalError = "";
    in.BuyerCUI = "RO123";
    in.BuyerDenumire = "Firma SRL";
    in.FiscalSkippedByOperator = true;
    auto l1 = Line("Ciorba", 1, 21);
    l1.DiscountValue = 2;
    l1.TierDiscountValue = 1;
    l1.Note = "fara smantana";
    in.Lines = {l1, Line("Apa", 2, 6)};
    // The price of 21 less the discount of 2 gives 19, and with 12 for the water the lines make
    // the total of 31. The total is set on the copy in the list, as l1 was already copied into it.
    in.Lines[0].LineTotal = 19;
    // 20 + 11 = 31; the client hands over 20 for the cash part of 11, so the change read back
    // below is 9.
    in.Payments = {Pay(kCard, "Card", 20, 20), Pay(kCash, "Numerar", 11, 20)};
    TSalesReceiptCardTxInput tx;
    tx.PaymentModeID = kCard;
    tx.PaymentModeName = "Card";
    // A declined attempt is stored with the receipt just like an approved one.
    tx.Success = false;
    tx.Status = "declined";
    tx.ResultCode = 5;
    tx.ErrorCode = 51;
    tx.ErrorMessage = "Fonduri insuficiente";
    tx.Reference = "ref";
    tx.DeclineCode = "51";
    tx.DeclineReason = "NSF";
    tx.RRN = "123456789012";
    tx.AuthID = "A1";
    tx.Amount = 2000;
    tx.MaskedPAN = "4111********1111";
    tx.CardScheme = "VISA";
    tx.Cardholder = "ION";
    tx.ProviderRef = "pr";
    tx.MerchantID = "M1";
    tx.TerminalID = "T1";
    tx.AID = "A0000000031010";
    tx.STAN = "000123";
    tx.BatchNum = "7";
    tx.ReceiptNumber = "99";
    tx.HostRRN = "h-rrn";
    tx.HostAuthID = "h-auth";
    tx.HostCode = 3;
    tx.Tip = 150;
    tx.Cashback = 1000;
    tx.Currency = "RON";
    tx.TransDate = "2026-01-02";
    tx.TransTime = "10:11:12";
    tx.PayInterface = 2;
    // The second transaction has nothing but default values, which shows that a card attempt with
    // no details still gets its own row.
    in.CardTransactions = {tx, TSalesReceiptCardTxInput{}};
    const int32_t id = TSalesStore::CreateReceipt(in);

    const TSalesReceipt r = TSalesStore::TryGetReceiptByID(id);
    ASSERT_TRUE(r.Found);
    // The input has no such field: the store makes the value itself, 15 characters from capital
    // letters and digits.
    EXPECT_EQ(r.Uuid.size(), 15u);
    EXPECT_EQ(r.Uuid.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string::npos);
    // 19 characters is the length of "2024-05-30 09:00:00". A new receipt has the same creation
    // and update time.
    EXPECT_EQ(r.CreatedAt.size(), 19u);
    EXPECT_EQ(r.CreatedAt, r.UpdatedAt);
    EXPECT_EQ(r.SaleModule, "restaurant");
    EXPECT_EQ(r.OrderNr, 12);
    EXPECT_EQ(r.PosNr, "1");
    EXPECT_EQ(r.StoreNr, "7");
    EXPECT_EQ(r.PaymentModeID, kCard);
    EXPECT_EQ(r.PaymentModeName, "Card");
    EXPECT_TRUE(r.EmiteBonFiscal);
    EXPECT_DOUBLE_EQ(r.Total, 31);
    EXPECT_EQ(r.FiscalStatus, "pending");
    EXPECT_EQ(r.FiscalJobID, "job-1");
    EXPECT_EQ(r.FiscalSlipNumber, "0042");
    EXPECT_EQ(r.BuyerCUI, "RO123");
    EXPECT_EQ(r.BuyerDenumire, "Firma SRL");
    EXPECT_EQ(r.IdCasaMarcat, "CASA-7");
    // 0 stands for a receipt not yet in a closure.
    EXPECT_EQ(r.FiscalClosureID, 0);
    // The detail shows a receipt the operator chose not to fiscalise.
    EXPECT_TRUE(r.FiscalSkippedByOperator);
    EXPECT_FALSE(TSalesStore::TryGetReceiptByID(id + 100).Found);

    auto lines = TSalesStore::GetReceiptLines(id);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].ProductName, "Ciorba");
    EXPECT_EQ(lines[0].ReceiptID, id);
    EXPECT_DOUBLE_EQ(lines[0].DiscountValue, 2);
    EXPECT_DOUBLE_EQ(lines[0].LineTotal, 19);
    EXPECT_EQ(lines[0].Note, "fara smantana");
    EXPECT_EQ(lines[0].VatClass, "A");
    EXPECT_EQ(lines[1].ProductName, "Apa");
    auto conn = TSalesDb::NewPooledConnection();
    // Read straight from the table. The query returns a whole number, so the test uses a whole
    // tier discount; a fraction would be cut off. The second line adds nothing to the sum.
    EXPECT_DOUBLE_EQ(static_cast<double>(conn->QueryInt64(
                         "SELECT SUM(tier_discount_value) FROM sales_receipt_lines")),
                     1);
    conn.Release();

    auto pays = TSalesStore::GetReceiptPayments(id);
    ASSERT_EQ(pays.size(), 2u);
    EXPECT_EQ(pays[0].PaymentModeName, "Card");
    EXPECT_EQ(pays[1].Ord, 1);
    EXPECT_DOUBLE_EQ(pays[1].ChangeGiven, 9);

    auto txs = TSalesStore::GetReceiptCardTransactions(id);
    ASSERT_EQ(txs.size(), 2u);
    const auto& t = txs[0];
    EXPECT_EQ(t.ReceiptID, id);
    EXPECT_FALSE(t.Success);
    EXPECT_EQ(t.Status, "declined");
    EXPECT_EQ(t.ResultCode, 5);
    EXPECT_EQ(t.ErrorCode, 51);
    EXPECT_EQ(t.ErrorMessage, "Fonduri insuficiente");
    // Joining several fields checks them in one go; as their values differ, two swapped fields
    // would still be noticed.
    EXPECT_EQ(t.Reference + t.DeclineCode + t.DeclineReason, "ref51NSF");
    EXPECT_EQ(t.RRN + "|" + t.AuthID, "123456789012|A1");
    EXPECT_EQ(t.Amount, 2000);
    EXPECT_EQ(t.MaskedPAN + t.CardScheme + t.Cardholder, "4111********1111VISAION");
    EXPECT_EQ(t.ProviderRef + t.MerchantID + t.TerminalID + t.AID, "prM1T1A0000000031010");
    EXPECT_EQ(t.STAN + "|" + t.BatchNum + "|" + t.ReceiptNumber, "000123|7|99");
    EXPECT_EQ(t.HostRRN + t.HostAuthID, "h-rrnh-auth");
    EXPECT_EQ(t.HostCode, 3);
    EXPECT_EQ(t.Tip, 150);
    EXPECT_EQ(t.Cashback, 1000);
    EXPECT_EQ(t.Currency + t.TransDate + t.TransTime, "RON2026-01-0210:11:12");
    EXPECT_EQ(t.PayInterface, 2);
    // The card rows carry the same time as the receipt they were saved with.
    EXPECT_EQ(t.CreatedAt, r.CreatedAt);

    // Operations are added to an existing receipt one at a time and come back in the order they
    // were logged.
    TSalesStore::LogReceiptOperation(id, "casier", "created", "bon nou");
    TSalesStore::LogReceiptOperation(id, "sef", "fiscal_status_change", "pending -> completed");
    auto ops = TSalesStore::GetReceiptOperations(id);
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_TRUE(ops[0].Found);
    EXPECT_EQ(ops[0].Action, "created");
    EXPECT_EQ(ops[1].Username, "sef");
    EXPECT_EQ(ops[1].Details, "pending -> completed");
}

// Follows receipts from pending to completed or failed and on into a closure, checking which
// fields each update changes and which it leaves alone.
TEST_F(SalesReceiptsTest, FiscalStatusUpdatesAndPendingList) {
    auto in = Receipt("A", "market", 1, 10);
    in.FiscalJobID = "job-0";
    in.FiscalSkippedByOperator = true;
    const int32_t a = TSalesStore::CreateReceipt(in);
    const int32_t b = TSalesStore::CreateReceipt(in);
    // The third receipt belongs to another user and must stay out of the list for "casier", which
    // returns a before b.
    in.Username = "altul";
    TSalesStore::CreateReceipt(in);

    auto pending = TSalesStore::GetPendingReceiptsForUser("casier");
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].ID, a);
    EXPECT_EQ(pending[1].ID, b);

    // The fifth argument is the job id and the last says whether to clear the skipped flag. Blank
    // and false leave both as they were.
    TSalesStore::UpdateReceiptFiscalStatusEx(a, "completed", "17", "", "   ", false);
    auto r = TSalesStore::TryGetReceiptByID(a);
    EXPECT_EQ(r.FiscalStatus, "completed");
    EXPECT_EQ(r.FiscalSlipNumber, "17");
    EXPECT_EQ(r.FiscalJobID, "job-0");  // a blank job id leaves it
    EXPECT_TRUE(r.FiscalSkippedByOperator);
    // " job-9" is not blank, so it replaces the old job id, and it is kept with its leading space.
    // True clears the skipped flag.
    TSalesStore::UpdateReceiptFiscalStatusEx(a, "completed", "17", "", " job-9", true);
    r = TSalesStore::TryGetReceiptByID(a);
    EXPECT_EQ(r.FiscalJobID, " job-9");
    EXPECT_FALSE(r.FiscalSkippedByOperator);

    TSalesStore::UpdateReceiptFiscalStatus(b, "failed", "", "hartie terminata");
    r = TSalesStore::TryGetReceiptByID(b);
    EXPECT_EQ(r.FiscalStatus, "failed");
    EXPECT_EQ(r.FiscalError, "hartie terminata");
    // A failed receipt is no longer pending. With a completed and b failed, this user has none
    // left.
    EXPECT_TRUE(TSalesStore::GetPendingReceiptsForUser("casier").empty());

    int32_t count = 0;
    double total = 0;
    // The closure also takes in b, although its fiscal status is failed. The count and the total
    // come back through the last two arguments.
    TSalesStore::CreateFiscalClosure("A", "sef", true, 1, "", count, total);
    EXPECT_NE(TSalesStore::TryGetReceiptByID(b).FiscalClosureID, 0);
    // Takes this one receipt out of its closure, and its closure id goes back to 0.
    TSalesStore::ClearReceiptFiscalClosure(b);
    EXPECT_EQ(TSalesStore::TryGetReceiptByID(b).FiscalClosureID, 0);
}

// Order number, till and module must all match, and the sale must lie inside the window given in
// minutes.
TEST_F(SalesReceiptsTest, RecentReceiptByOrderNumberLooksTenMinutesBackAtTheSameTill) {
    const int32_t id = TSalesStore::CreateReceipt(Receipt("A", "market", 5, 10));
    // The same number in another module, then at another till. Both are newer than the first
    // receipt, so a lookup that ignored module or till would return one of them.
    TSalesStore::CreateReceipt(Receipt("A", "restaurant", 5, 10));
    TSalesStore::CreateReceipt(Receipt("B", "market", 5, 10));
    EXPECT_EQ(TSalesStore::TryGetRecentReceiptByOrderNr(5, "A", "market", 10).ID, id);
    EXPECT_FALSE(TSalesStore::TryGetRecentReceiptByOrderNr(6, "A", "market", 10).Found);
    // Order number 0 means the sale has no number, so it never matches.
    EXPECT_FALSE(TSalesStore::TryGetRecentReceiptByOrderNr(0, "A", "market", 10).Found);
    // Moving the clock saves waiting. Nine and eleven minutes leave a minute on either side of the
    // limit of ten, so the time the test itself takes cannot change the result.
    TClock::SetOffsetForTests(std::chrono::minutes(9));
    EXPECT_EQ(TSalesStore::TryGetRecentReceiptByOrderNr(5, "A", "market", 10).ID, id);
    TClock::SetOffsetForTests(std::chrono::minutes(11));
    EXPECT_FALSE(TSalesStore::TryGetRecentReceiptByOrderNr(5, "A", "market", 10).Found);
}

// A repeated sale is recognised by its client key or, failing that, by order number, till and
// module within the window. It then gets the id of the stored receipt and writes nothing.
TEST_F(SalesReceiptsTest, ASaleAlreadyStoredIsFoundInsteadOfStoredAgain) {
    auto first = Receipt("A", "market", 5, 10);
    first.ClientKey = "k-1";
    // The 10 is the window in minutes, and the list holds operations to log together with a newly
    // stored receipt.
    const TReceiptSaveResult stored =
        TSalesStore::CreateReceiptUnlessStored(first, 10, {{"casier", "created", "Bon creat"}});
    ASSERT_FALSE(stored.AlreadyStored);
    EXPECT_EQ(TSalesStore::TryGetReceiptByClientKey("k-1").ID, stored.ID);
    EXPECT_EQ(TSalesStore::GetReceiptOperations(stored.ID).size(), 1u);

    auto keyed = [&](std::string key, std::string casa, std::string module, int32_t nr) {
        auto in = Receipt(casa, module, nr, 10);
        in.ClientKey = std::move(key);
        return in;
    };
    // Pays 3 of a total of 10. With the key "k-1" it is still answered with the stored receipt, so
    // the key is looked up before the payments are judged.
    auto unbalanced = keyed("k-1", "A", "market", 6);
    unbalanced.Payments.push_back({kCash, "Numerar", 3, 3});
    // The cases share one database and run in order: those that store a receipt leave it for the
    // next ones. "Order number 0 again" depends on this, since it shows that the receipt stored
    // just before it is not taken for a copy.
    struct Case {
        const char* name;
        TSalesReceiptInput in;
        bool alreadyStored;
    } cases[] = {
        {"its key, another order number", keyed("k-1", "A", "market", 6), true},
        {"no key, its order number", keyed("", "A", "market", 5), true},
        {"a key of its own, its order number", keyed("k-2", "A", "market", 5), true},
        {"its key, payments that do not add up", unbalanced, true},
        {"its order number at another till", keyed("", "B", "market", 5), false},
        {"its order number in another module", keyed("", "A", "restaurant", 5), false},
        {"order number 0", keyed("", "A", "market", 0), false},
        {"order number 0 again", keyed("", "A", "market", 0), false},
    };
    for (const auto& c : cases) {
        const int64_t before = Count("sales_receipts");
        const TReceiptSaveResult r =
            TSalesStore::CreateReceiptUnlessStored(c.in, 10, {{"casier", "created", "x"}});
        EXPECT_EQ(r.AlreadyStored, c.alreadyStored) << c.name;
        if (c.alreadyStored) {
            EXPECT_EQ(r.ID, stored.ID) << c.name;
        } else {
            // A new receipt gets a higher id than the first one.
            EXPECT_GT(r.ID, stored.ID) << c.name;
        }
        EXPECT_EQ(Count("sales_receipts"), before + (c.alreadyStored ? 0 : 1)) << c.name;
    }
    // Four repeats each brought an operation of their own, and none was logged: the receipt still
    // has the one from its creation.
    EXPECT_EQ(TSalesStore::GetReceiptOperations(stored.ID).size(), 1u);

    // Beyond the window the order number no longer finds it.
    TClock::SetOffsetForTests(std::chrono::minutes(11));
    // No key and eleven minutes later, so neither way of recognising the sale applies and it is
    // stored as a new one.
    EXPECT_FALSE(
        TSalesStore::CreateReceiptUnlessStored(keyed("", "A", "market", 5), 10).AlreadyStored);
    TClock::SetOffsetForTests(std::chrono::minutes(0));

    // No copy stored: the payments are judged as CreateReceipt judges them.
    unbalanced.ClientKey = "k-3";
    // Neither the key nor order number 6 was ever stored, so this time the payments are checked
    // and the sale is refused, with no save prefix on the message.
    try {
        TSalesStore::CreateReceiptUnlessStored(unbalanced, 10);
        FAIL() << "stored";
    } catch (const ESalesReceiptRefused& e) {
        EXPECT_STREQ(e.what(), "Suma platilor (3.00) nu corespunde cu totalul bonului (10.00).");
    }
    EXPECT_FALSE(TSalesStore::TryGetReceiptByClientKey("k-3").Found);
}

// Looking for a copy and storing the sale must act as one step. If two threads could both look
// before either stored, there would be two receipts.
TEST_F(SalesReceiptsTest, CopiesOfOneSaleStoredAtOnceGiveOneReceipt) {
    struct Case {
        const char* name;
        const char* key;  // per copy, followed by its number; "" = none
    } cases[] = {{"one key", "k"}, {"no key, one order number", ""}};
    int32_t orderNr = 40;
    for (const auto& c : cases) {
        // Each case gets its own order number, 41 and then 42. With a shared number the second
        // case would find the receipt of the first and store nothing.
        ++orderNr;
        const int64_t before = Count("sales_receipts");
        // Sized in advance, so each thread writes to an element of its own and the vector never
        // moves while they run.
        std::vector<TReceiptSaveResult> results(8);
        std::vector<std::thread> threads;
        for (auto& r : results)
            threads.emplace_back([&] {
                auto in = Receipt("A", "market", orderNr, 10);
                // All eight copies send the same key, "k41" in the first case. In the second they
                // have no key and can be matched by order number alone.
                if (*c.key) in.ClientKey = c.key + std::to_string(orderNr);
                r = TSalesStore::CreateReceiptUnlessStored(in, 10);
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(Count("sales_receipts"), before + 1) << c.name;
        std::set<int32_t> ids;
        int fresh = 0;
        for (const auto& r : results) {
            ids.insert(r.ID);
            fresh += !r.AlreadyStored;
        }
        // All eight callers must be given the same id, and exactly one of them be told that it
        // stored the sale.
        EXPECT_EQ(ids.size(), 1u) << c.name;
        EXPECT_EQ(fresh, 1) << c.name;
    }
}

// Till CM7 sells order 1, then a closure restarts the numbering of every
// module. Whether CM7's order 1 posted after that is its first sale re-sent
// or a new sale depends on whom number 1 went to since: another till that
// has stored a sale with it shows the number is not CM7's again.
TEST_F(SalesReceiptsTest, ASaleBeforeTheNumbersRestartIsToldApartByTill) {
    // While market number 1 has not been handed out again, order 1 from CM7 can only be the old
    // sale. Once it has, the old sale is returned only if another till stored a market sale with
    // it. A restaurant sale at CM8 uses that module's own numbering and explains nothing, so the
    // lookup finds no receipt.
    struct Case {
        const char* name;
        const char* handedOutTo;  // till that stored order 1 after the restart; "" = none
        const char* module;       // its module
        bool numberHandedOut;     // order 1 of "market" handed out after the restart
        bool resentIsFirstSale;   // CM7's order 1 is found as its first sale
    } cases[] = {
        {"number not handed out again", "", "market", false, true},
        {"another till stored it", "CM8", "market", true, true},
        {"another till stored it, other module", "CM8", "restaurant", true, false},
        {"handed out, not stored yet", "", "market", true, false},
    };
    for (const auto& c : cases) {
        // Every case starts without receipts and without the saved order counters, so numbering
        // begins at 1 again. Payments are deleted before the receipts they refer to.
        Exec(
            "DELETE FROM sales_receipt_payments; DELETE FROM sales_receipts; DELETE FROM "
            "sales_settings WHERE key LIKE 'order_nr_%'");
        const int32_t first = TSalesStore::CreateReceipt(Receipt("CM7", "market", 1, 10));
        int32_t count = 0;
        double total = 0;
        // The closure is what restarts the numbering; the sale just made at CM7 is now on its far
        // side.
        TSalesStore::CreateFiscalClosure("CM7", "sef", true, 1, "", count, total);
        // Getting 1 here confirms the restart. Stopping otherwise is right, as the rest of the
        // case would prove nothing.
        if (c.numberHandedOut) {
            ASSERT_EQ(TSalesStore::NextOrderNr("market"), 1) << c.name;
        }
        if (*c.handedOutTo) TSalesStore::CreateReceipt(Receipt(c.handedOutTo, c.module, 1, 10));
        const TSalesReceipt found =
            TSalesStore::TryGetRecentReceiptByOrderNr(1, "CM7", "market", 10);
        EXPECT_EQ(found.Found, c.resentIsFirstSale) << c.name;
        if (c.resentIsFirstSale) {
            EXPECT_EQ(found.ID, first) << c.name;
        }
    }
    // CM7 itself sold order 1 again: that sale is the one a re-send repeats.
    const int32_t again = TSalesStore::CreateReceipt(Receipt("CM7", "market", 1, 10));
    EXPECT_EQ(TSalesStore::TryGetRecentReceiptByOrderNr(1, "CM7", "market", 10).ID, again);
}

}  // namespace
