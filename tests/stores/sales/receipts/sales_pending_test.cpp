// Pending orders on a migrated temporary database: daily numbering per
// module, codes, client discount and phone, recall, cancellation into the
// archive with its JSON lines, and the refusal when no free code is left.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Paths.h"
#include "stores/sales/EncryptionStore.h"
#include "stores/sales/SalesStore.h"
#include "stores/sqlite/SalesDb.h"
#include "support/SalesDbFixture.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

// Order and Line build an order, Create sends it to the store, and the tests read it back as a
// pending order, a list row or an archive entry. Dates and daily numbers follow TClock, which the
// tests move forward instead of waiting.
class SalesPendingTest : public kvtest::TSalesDbFixture {
protected:
    // The line total takes off the fixed discount: 2 * 12 - 0.5 = 23.5. The sent quantity is 1 for
    // more than one piece and 0 otherwise. The tier discount and the note are filled in so that a
    // read can show they were not stored.
    static TSalesReceiptLineInput Line(int32_t pid, const std::string& name, double qty,
                                       double price) {
        TSalesReceiptLineInput l;
        l.ProductID = pid;
        l.ProductName = name;
        l.Quantity = qty;
        l.UnitMeasure = "buc";
        l.UnitPrice = price;
        l.VatClass = "B";
        l.DiscountValue = 0.5;
        l.TierDiscountValue = 0.25;
        l.LineTotal = qty * price - 0.5;
        l.Note = "nu se pastreaza";
        l.MarcajSentQty = qty > 1 ? 1 : 0;
        return l;
    }
    // The product ids 3, 1, 2 and the names are both unsorted, so a read that sorted by either
    // would be noticed. The lines add up to 42.5 while Total is 42, which shows that the store
    // keeps the total it is given.
    static TPendingOrderInput Order(const std::string& module, int32_t clientId = 0) {
        TPendingOrderInput in;
        in.SaleModule = module;
        in.Username = "ospatar";
        in.ClientID = clientId;
        in.OrderLabel = "Masa 4";
        in.BuyerCUI = "RO1";
        in.BuyerDenumire = "Firma";
        in.DiscountPercent = 50;
        in.Total = 42;
        in.Lines = {Line(3, "Ciorba", 2, 12), Line(1, "Paine", 1, 2), Line(2, "Apa", 3, 6)};
        return in;
    }
    // The number and code are copied out only after success. If the store throws, the caller's
    // variables stay as they were, so the test of a refused order calls CreatePendingOrder
    // directly.
    static int32_t Create(const TPendingOrderInput& in, int32_t* nr = nullptr,
                          std::string* code = nullptr) {
        int32_t n = 0;
        std::string c;
        const int32_t id = TSalesStore::CreatePendingOrder(in, n, c);
        if (nr) *nr = n;
        if (code) *code = c;
        return id;
    }
    static int64_t Q(const std::string& sql) { return Int(sql); }
    // Writes the row by SQL and not through CreateClient, encrypting the phone itself; a non-empty
    // phone therefore needs a key set beforehand. The new id is read on the same connection
    // because SQLite keeps the last row id per connection.
    static int32_t AddClient(const std::string& name, const std::string& phone, double discount) {
        const std::string enc = phone.empty() ? "" : TEncryptionStore::Encrypt(phone);
        auto conn = TSalesDb::NewPooledConnection();
        auto st = conn->Prepare(
            "INSERT INTO clients (type, name, phone_encrypted, discount_percent) VALUES ('F', :n, "
            ":p, :d)");
        st.Bind(":n", name).Bind(":p", enc).Bind(":d", discount);
        st.Execute();
        return static_cast<int32_t>(conn->LastInsertRowId());
    }
};

TEST_F(SalesPendingTest, NumbersRunPerModuleAndDayAndCodesAreShortAndDistinct) {
    int32_t nr = 0;
    std::string c1, c2, c3;
    Create(Order("restaurant"), &nr, &c1);
    EXPECT_EQ(nr, 1);
    Create(Order("restaurant"), &nr, &c2);
    EXPECT_EQ(nr, 2);
    // Another module starts at 1 on the same day, with its own count.
    Create(Order("market"), &nr, &c3);
    EXPECT_EQ(nr, 1);
    for (const auto& c : {c1, c2, c3}) {
        EXPECT_EQ(c.size(), 3u);
        EXPECT_EQ(c.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string::npos);
    }
    EXPECT_EQ(std::set<std::string>({c1, c2, c3}).size(), 3u);
    // A fiscal closure does not restart them.
    int32_t count = 0;
    double total = 0;
    TSalesStore::CreateFiscalClosure("A", "sef", true, 1, "", count, total);
    Create(Order("restaurant"), &nr);
    EXPECT_EQ(nr, 3);
    // One day later the count of the module restarts at 1.
    TClock::SetOffsetForTests(std::chrono::hours(24));
    Create(Order("restaurant"), &nr);
    EXPECT_EQ(nr, 1);
    // Also taken from the shifted clock, so it is the date of the last order only; the earlier
    // four carry the day before.
    const std::string today = FormatDate(TClock::Now());
    EXPECT_EQ(Q("SELECT COUNT(*) FROM pending_orders WHERE pending_date = '" + today + "'"), 1);
}

TEST_F(SalesPendingTest, ClientDiscountNameAndPhone) {
    TEncryptionStore::SetKeyText("cheia magazinului");
    const int32_t client = AddClient("Ion Pop", "0722123456", 10);
    const int32_t id = Create(Order("restaurant", client));
    const int32_t anon = Create(Order("restaurant"));

    TPendingOrder o = TSalesStore::GetPendingOrder(id);
    ASSERT_TRUE(o.Found);
    EXPECT_DOUBLE_EQ(o.DiscountPercent, 10);  // the client's, not the input's 50
    EXPECT_EQ(o.ClientID, client);
    EXPECT_EQ(o.ClientName, "Ion Pop");
    EXPECT_EQ(o.ClientPhone, "0722123456");
    EXPECT_EQ(o.OrderLabel, "Masa 4");
    EXPECT_EQ(o.Uuid.size(), 15u);
    EXPECT_EQ(o.Username, "ospatar");
    EXPECT_EQ(o.BuyerCUI + o.BuyerDenumire, "RO1Firma");
    EXPECT_DOUBLE_EQ(o.Total, 42);

    o = TSalesStore::GetPendingOrder(anon);
    // Without a client the discount is 0. The 50 in the input is not used in either case.
    EXPECT_DOUBLE_EQ(o.DiscountPercent, 0);
    EXPECT_EQ(o.ClientID, 0);
    EXPECT_EQ(o.ClientName, "");
    EXPECT_EQ(Q("SELECT COUNT(*) FROM pending_orders WHERE client_id IS NULL"), 1);

    // A damaged phone reads as empty, never fails the read.
    {
        auto conn = TSalesDb::NewPooledConnection();
        conn->Exec("UPDATE clients SET phone_encrypted = 'stricat' WHERE id = " +
                   std::to_string(client));
    }
    EXPECT_EQ(TSalesStore::GetPendingOrder(id).ClientPhone, "");
    EXPECT_FALSE(TSalesStore::GetPendingOrder(id + 100).Found);
}

TEST_F(SalesPendingTest, ListShowsClientNameOrLabelNewestFirst) {
    TEncryptionStore::SetKeyText("k");
    const int32_t named = AddClient("Maria", "", 0);
    // A client without a name, so the list has to fall back on the order's label.
    const int32_t unnamed = AddClient("", "", 0);
    const int32_t a = Create(Order("restaurant", named));
    // Creation times are kept to the second; without the shift the two orders could tie and
    // 'newest first' would be undecided.
    TClock::SetOffsetForTests(std::chrono::seconds(5));
    auto in = Order("restaurant", unnamed);
    in.OrderLabel = "Terasa 2";
    in.Lines.pop_back();
    const int32_t b = Create(in);
    // Belongs to another module and must not show up in the list below.
    Create(Order("market"));
    auto list = TSalesStore::ListPendingOrders("restaurant");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].ID, b);
    // The label is delivered in the client name field.
    EXPECT_EQ(list[0].ClientName, "Terasa 2");
    EXPECT_EQ(list[0].LineCount, 2);
    EXPECT_EQ(list[1].ID, a);
    EXPECT_EQ(list[1].ClientName, "Maria");
    EXPECT_EQ(list[1].LineCount, 3);
    EXPECT_EQ(list[1].PendingNr, 1);
    EXPECT_EQ(list[1].Code.size(), 3u);
    EXPECT_DOUBLE_EQ(list[1].Total, 42);
}

TEST_F(SalesPendingTest, RecallReturnsLinesInOrderAndRemovesTheOrder) {
    const int32_t id = Create(Order("restaurant"));
    // Recall reads the order and deletes it with its lines, so a second recall of the same id
    // finds nothing.
    const TPendingOrder o = TSalesStore::RecallPendingOrder(id);
    ASSERT_TRUE(o.Found);
    ASSERT_EQ(o.Lines.size(), 3u);
    EXPECT_EQ(o.Lines[0].ProductName, "Ciorba");
    EXPECT_EQ(o.Lines[1].ProductName, "Paine");
    EXPECT_EQ(o.Lines[2].ProductName, "Apa");
    const auto& l = o.Lines[0];
    EXPECT_EQ(l.ProductID, 3);
    EXPECT_DOUBLE_EQ(l.Quantity, 2);
    EXPECT_EQ(l.UnitMeasure, "buc");
    EXPECT_DOUBLE_EQ(l.UnitPrice, 12);
    EXPECT_EQ(l.VatClass, "B");
    EXPECT_DOUBLE_EQ(l.DiscountValue, 0.5);
    EXPECT_DOUBLE_EQ(l.LineTotal, 23.5);
    // The quantity already sent survives the recall, so a reopened order still knows that 1 of the
    // 2 pieces went out.
    EXPECT_DOUBLE_EQ(l.MarcajSentQty, 1);
    EXPECT_DOUBLE_EQ(l.TierDiscountValue, 0);  // not kept
    EXPECT_EQ(l.Note, "");                     // not kept
    EXPECT_TRUE(TSalesStore::ListPendingOrders("restaurant").empty());
    EXPECT_EQ(Q("SELECT COUNT(*) FROM pending_order_lines"), 0);
    EXPECT_FALSE(TSalesStore::RecallPendingOrder(id).Found);
}

TEST_F(SalesPendingTest, CancellationArchivesTheOrderWithEscapedJsonLines) {
    auto in = Order("restaurant");
    in.Lines = {Line(7, "Ciorb\xC4\x83 \"mare\"\n\\", 2, 12.5),
                Line(8, "Ap\xC3\xA3 \xF0\x9F\x98\x80", 1, 3)};
    const int32_t id = Create(in);
    int32_t otherNr = 0;
    Create(Order("market"), &otherNr);
    // The second argument is whoever cancels; the archive keeps it beside the user who made the
    // order.
    EXPECT_TRUE(TSalesStore::DeletePendingOrder(id, "sef"));
    EXPECT_FALSE(TSalesStore::GetPendingOrder(id).Found);
    EXPECT_EQ(Q("SELECT COUNT(*) FROM pending_order_lines WHERE pending_order_id = " +
                std::to_string(id)),
              0);

    auto archive = TSalesStore::ListCancelledPendingOrders("", "", "", 0);
    ASSERT_EQ(archive.size(), 1u);
    const auto& a = archive[0];
    EXPECT_EQ(a.PendingID, id);
    EXPECT_EQ(a.SaleModule, "restaurant");
    EXPECT_EQ(a.PendingNr, 1);
    EXPECT_EQ(a.Code.size(), 3u);
    EXPECT_EQ(a.PendingDate, FormatDate(TClock::Now()));
    EXPECT_EQ(a.Username, "ospatar");
    EXPECT_EQ(a.OrderLabel, "Masa 4");
    EXPECT_DOUBLE_EQ(a.Total, 42);
    EXPECT_EQ(a.LineCount, 2);
    EXPECT_EQ(a.CancelledBy, "sef");
    EXPECT_EQ(a.CancelledAt.size(), 19u);
    EXPECT_EQ(a.CreatedAt.size(), 19u);
    EXPECT_EQ(a.LinesJson,
              "[{\"productId\":7,\"productName\":\"Ciorb\\u0103 \\\"mare\\\"\\u000a\\\\\","
              "\"quantity\":2.0,\"unitMeasure\":\"buc\",\"unitPrice\":12.5,"
              "\"discountValue\":0.5,\"lineTotal\":24.5,\"note\":\"\"},"
              "{\"productId\":8,\"productName\":\"Ap\\u00e3 \\ud83d\\ude00\",\"quantity\":1.0,"
              "\"unitMeasure\":\"buc\",\"unitPrice\":3.0,\"discountValue\":0.5,"
              "\"lineTotal\":2.5,\"note\":\"\"}]");
    // Plain ASCII JSON that any reader decodes back to the names.
    const auto j = nlohmann::json::parse(a.LinesJson);
    EXPECT_EQ(j[0]["productName"], "Ciorb\xC4\x83 \"mare\"\n\\");
    EXPECT_EQ(j[1]["productName"], "Ap\xC3\xA3 \xF0\x9F\x98\x80");

    // Cancelling twice, or cancelling an unknown id, returns false and adds nothing to the
    // archive.
    EXPECT_FALSE(TSalesStore::DeletePendingOrder(id, "sef"));
    EXPECT_FALSE(TSalesStore::DeletePendingOrder(12345, "sef"));
    EXPECT_EQ(Q("SELECT COUNT(*) FROM pending_orders_cancelled"), 1);
}

TEST_F(SalesPendingTest, CancelledListFiltersAndLimit) {
    {
        auto conn = TSalesDb::NewPooledConnection();
        // Makes 501 rows: the 251 odd ones are 'market', the first 3 fall on 30 May and the other
        // 498 in the last second of 31 May.
        conn->Exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 501) INSERT "
            "INTO pending_orders_cancelled (pending_id, sale_module, cancelled_at) SELECT i, "
            "CASE WHEN i % 2 THEN 'market' ELSE 'restaurant' END, CASE WHEN i <= 3 THEN "
            "'2024-05-30 10:00:00' ELSE '2024-05-31 23:59:59' END FROM n");
    }
    // A limit of 0 or below means 500, one less than the rows present.
    EXPECT_EQ(TSalesStore::ListCancelledPendingOrders("", "", "", 0).size(), 500u);
    EXPECT_EQ(TSalesStore::ListCancelledPendingOrders("", "", "", -3).size(), 500u);
    auto top = TSalesStore::ListCancelledPendingOrders("", "", "", 2);
    ASSERT_EQ(top.size(), 2u);
    // The last 498 rows share one time, so the tie is broken in favour of the latest entry.
    EXPECT_EQ(top[0].PendingID, 501);
    EXPECT_EQ(TSalesStore::ListCancelledPendingOrders("market", "", "", 1000).size(), 251u);
    EXPECT_EQ(TSalesStore::ListCancelledPendingOrders("", "", "2024-05-30", 1000).size(), 3u);
    // The upper date covers its whole day, so rows at 23:59:59 are included: 501 - 3 = 498.
    EXPECT_EQ(TSalesStore::ListCancelledPendingOrders("", "2024-05-31", "2024-05-31", 1000).size(),
              498u);
}

TEST_F(SalesPendingTest, MarcajSentMarksEveryLine) {
    const int32_t id = Create(Order("restaurant"));
    const int32_t other = Create(Order("restaurant"));
    // Raises the sent quantity to the full quantity on each line of this order. The other order
    // keeps its 1 of 2 and 0 of 1.
    TSalesStore::MarkPendingOrderLinesMarcajSent(id);
    for (const auto& l : TSalesStore::GetPendingOrder(id).Lines)
        EXPECT_DOUBLE_EQ(l.MarcajSentQty, l.Quantity) << l.ProductName;
    EXPECT_DOUBLE_EQ(TSalesStore::GetPendingOrder(other).Lines[0].MarcajSentQty, 1);
    EXPECT_DOUBLE_EQ(TSalesStore::GetPendingOrder(other).Lines[1].MarcajSentQty, 0);
}

// With every three-character code in use, a new order is refused instead of
// being stored under a code another order holds; its number stays used.
TEST_F(SalesPendingTest, RefusedWhenNoFreeCodeIsLeft) {
    {
        auto conn = TSalesDb::NewPooledConnection();
        // Joining the 36 characters with themselves three times gives 36 * 36 * 36 = 46656 codes.
        // They are stored under the module 'vechi' and still block 'restaurant', so a code is
        // unique across modules.
        conn->Exec(
            "WITH RECURSIVE a(c) AS (SELECT substr('ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789', i, 1) "
            "FROM (WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 36) "
            "SELECT i FROM k)) INSERT INTO pending_orders (sale_module, code) SELECT 'vechi', "
            "x.c || y.c || z.c FROM a x, a y, a z");
    }
    ASSERT_EQ(Q("SELECT COUNT(DISTINCT code) FROM pending_orders"), 36 * 36 * 36);
    int32_t nr = 0;
    // Starts non-empty so that the later check shows the store clearing it on refusal.
    std::string code = "x";
    try {
        TSalesStore::CreatePendingOrder(Order("restaurant"), nr, code);
        FAIL() << "stored under a code in use";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind(
                      "Salvarea comenzii in asteptare a esuat, NICIO modificare aplicata: ", 0),
                  0u)
            << e.what();
    }
    EXPECT_EQ(code, "");
    EXPECT_EQ(Q("SELECT COUNT(*) FROM pending_orders WHERE sale_module = 'restaurant'"), 0);
    EXPECT_EQ(Q("SELECT COUNT(*) FROM pending_order_lines"), 0);
    {
        auto conn = TSalesDb::NewPooledConnection();
        conn->Exec("DELETE FROM pending_orders WHERE sale_module = 'vechi'");
    }
    Create(Order("restaurant"), &nr, &code);
    // Number 1 went to the refused order. No 'restaurant' row was stored at that point, so the
    // next number does not come from the highest one in the table.
    EXPECT_EQ(nr, 2);
    EXPECT_EQ(code.size(), 3u);
}

TEST_F(SalesPendingTest, ConcurrentStationsNeverShareACode) {
    constexpr int kThreads = 8, kPerThread = 15;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([] {
            // Exceptions are caught inside the thread, because one that left it would end the
            // whole test program; they are recorded as test failures instead.
            for (int i = 0; i < kPerThread; ++i) {
                try {
                    Create(Order("restaurant"));
                } catch (const std::exception& e) {
                    ADD_FAILURE() << e.what();
                }
            }
        });
    // The counts below are valid only once the last thread has finished.
    for (auto& th : threads) th.join();
    EXPECT_EQ(Q("SELECT COUNT(DISTINCT code) FROM pending_orders"), kThreads * kPerThread);
    EXPECT_EQ(Q("SELECT COUNT(DISTINCT pending_nr) FROM pending_orders"), kThreads * kPerThread);
    // 8 * 15 = 120 different numbers with a highest of 120 means that they run from 1 without a
    // gap or a repeat.
    EXPECT_EQ(Q("SELECT MAX(pending_nr) FROM pending_orders"), kThreads * kPerThread);
}

}  // namespace
