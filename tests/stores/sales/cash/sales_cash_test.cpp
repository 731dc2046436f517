// Cash movements and the cash register book on a migrated temporary database:
// running balances, the period's opening balance, the drawer since the last
// closure, cash per Z report, and the encrypted recipient fields.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/Paths.h"
#include "stores/sales/EncryptionStore.h"
#include "stores/sales/SalesSchema.h"
#include "stores/sales/SalesStore.h"
#include "stores/sales/SalesStoreSettings.h"
#include "stores/sqlite/SalesDb.h"
#include "support/SalesDbFixture.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

// Built-in payment modes of the schema: 1 "Numerar" (cash), 2 "Card".
constexpr int kCash = 1;
constexpr int kCard = 2;

class SalesCashTest : public kvtest::TSalesDbFixture {
protected:
    // A movement stamped with a chosen time.
    static int32_t Move(const std::string& tip, const std::string& casa, double suma,
                        const std::string& at, bool exceptie = false) {
        const int32_t id = TSalesStore::CreateCashMovement(
            tip, casa, suma, 0, 0, "motiv " + at, "", "", "", "", "casier", true, "", 0, exceptie);
        Exec("UPDATE cash_movements SET created_at = '" + at +
             "' WHERE id = " + std::to_string(id));
        return id;
    }
    // A receipt with one payment row per (mode, amount).
    static int32_t Sale(const std::string& casa, const std::string& at,
                        const std::vector<std::pair<int, double>>& payments, bool skipped = false) {
        double total = 0;
        for (auto& p : payments) total += p.second;
        auto conn = TSalesDb::NewPooledConnection();
        auto st = conn->Prepare(
            "INSERT INTO sales_receipts (username, total, fiscal_status, id_casa_marcat, "
            "fiscal_skipped_by_operator, created_at) VALUES ('vanzator', :t, 'completed', :c, "
            ":s, :at)");
        st.Bind(":t", total).Bind(":c", casa).Bind(":s", skipped).Bind(":at", at);
        st.Execute();
        const auto id = static_cast<int32_t>(conn->LastInsertRowId());
        for (auto& p : payments) {
            auto ps = conn->Prepare(
                "INSERT INTO sales_receipt_payments (receipt_id, payment_mode_id, amount, "
                "tendered_amount) VALUES (:r, :m, :a, :a)");
            ps.Bind(":r", id).Bind(":m", p.first).Bind(":a", p.second);
            ps.Execute();
        }
        return id;
    }

    // The opening balance as the whole history gives it: every earlier row of
    // the book, summed straight from the tables. The store's answer must match.
    static double OpeningFromHistory(const std::string& casa, const std::string& start) {
        auto conn = TSalesDb::NewPooledConnection();
        auto st = conn->Prepare(
            "SELECT (SELECT COALESCE(SUM(CASE WHEN LOWER(tip) = 'incasare' THEN suma ELSE -suma "
            "END), 0) FROM cash_movements WHERE exceptie_registru_casa = 0 AND (:c = '' OR "
            "id_casa_marcat = :c) AND COALESCE(created_at, '') < :s) + (SELECT "
            "COALESCE(SUM(p.amount), 0) FROM sales_receipt_payments p JOIN sales_receipts r ON "
            "r.id = p.receipt_id JOIN payment_modes m ON m.id = p.payment_mode_id WHERE "
            "m.tip_plata = 'cash' AND (:c = '' OR r.id_casa_marcat = :c) AND "
            "COALESCE(r.created_at, '') < :s)");
        st.Bind(":c", casa).Bind(":s", start);
        EXPECT_TRUE(st.Step());
        return st.Double(0);
    }
    static double Opening(const std::string& casa, const std::string& from) {
        double opening = -1;
        TSalesStore::GetCashRegisterEntries(casa, from, "", opening);
        return opening;
    }
    // A history over three days and two registers, with an exception, a
    // capitalised kind, a card payment and a sale without a time.
    static void SomeHistory() {
        Move("incasare", "A", 100, "2024-05-09 09:00:00");
        Move("plata", "A", 30, "2024-05-09 18:00:00");
        Move("incasare", "A", 1000, "2024-05-10 07:00:00", /*exceptie*/ true);
        Move("INCASARE", "B", 7, "2024-05-10 08:00:00");
        Sale("A", "2024-05-10 10:00:00", {{kCash, 30}, {kCard, 20}});
        Sale("B", "2024-05-10 12:00:00", {{kCash, 11}});
        Sale("A", "2024-05-11 09:00:00", {{kCash, 4}});
        Exec(
            "UPDATE sales_receipts SET created_at = NULL WHERE id = (SELECT MAX(id) FROM "
            "sales_receipts)");
    }
    // Compares the store with the whole history for both registers and all,
    // at day starts and at times inside a day.
    static void ExpectOpeningsMatchHistory() {
        for (const std::string casa : {"A", "B", ""})
            for (const std::string from : {"2024-05-09", "2024-05-10", "2024-05-10 10:00:00",
                                           "2024-05-10 10:00:01", "2024-05-11", "2024-05-12"}) {
                SCOPED_TRACE(casa + " from " + from);
                EXPECT_NEAR(Opening(casa, from), OpeningFromHistory(casa, SalesDayStartText(from)),
                            1e-9);
            }
    }
};

TEST_F(SalesCashTest, BookCarriesTheRunningBalanceAndTheOpeningBalanceOfThePeriod) {
    Move("incasare", "A", 100, "2024-05-10 09:00:00");
    const int32_t sale = Sale("A", "2024-05-10 10:00:00", {{kCash, 30}, {kCard, 20}});
    // Written after the sale, in the same second: still listed before it.
    Move("incasare", "A", 5, "2024-05-10 10:00:00");
    Move("plata", "A", 50, "2024-05-10 11:00:00");
    Move("incasare", "A", 1000, "2024-05-10 11:30:00", /*exceptie*/ true);
    Move("incasare", "B", 7, "2024-05-10 12:00:00");
    // A type in capitals still adds.
    Move("INCASARE", "A", 1, "2024-05-11 08:00:00");

    double opening = -1;
    auto all = TSalesStore::GetCashRegisterEntries("A", "", "", opening);
    EXPECT_EQ(opening, 0);
    ASSERT_EQ(all.size(), 5u);
    struct TWant {
        std::string Sursa;
        std::string Tip;
        double Suma, Sold;
    };
    const std::vector<TWant> want = {{"dispozitie", "incasare", 100, 100},
                                     {"dispozitie", "incasare", 5, 105},
                                     {"vanzare", "incasare", 30, 135},
                                     {"dispozitie", "plata", 50, 85},
                                     {"dispozitie", "INCASARE", 1, 86}};
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all[i].Sursa, want[i].Sursa);
        EXPECT_EQ(all[i].Tip, want[i].Tip);
        EXPECT_DOUBLE_EQ(all[i].Suma, want[i].Suma);
        EXPECT_DOUBLE_EQ(all[i].Sold, want[i].Sold);
        EXPECT_EQ(all[i].IdCasaMarcat, "A");
    }
    EXPECT_EQ(all[2].Referinta, "Vanzare bon #" + std::to_string(sale));
    EXPECT_EQ(all[2].Username, "vanzator");

    // Periods: (from, to, end bound) -> rows, opening balance, first balance.
    using TEnd = TSalesStore::TBookEndBound;
    struct TCase {
        std::string From, To;
        TEnd End;
        size_t Rows;
        double Opening;
        double FirstSold;
    };
    const std::vector<TCase> cases = {
        {"2024-05-10 10:00:00", "2024-05-10 10:59:59", TEnd::WholeDay, 2, 100, 105},
        {"2024-05-10 10:00:00", "2024-05-10 10:59:59", TEnd::AsGiven, 2, 100, 105},
        {"2024-05-10 10:00:01", "", TEnd::WholeDay, 2, 135, 85},
        // A bare date as end bound takes the whole day...
        {"", "2024-05-10", TEnd::WholeDay, 4, 0, 100},
        {"2024-05-11", "2024-05-11", TEnd::WholeDay, 1, 85, 86},
        // ...or, compared as given, ends before that day.
        {"", "2024-05-10", TEnd::AsGiven, 0, 0, 0},
        {"", "2024-05-11", TEnd::AsGiven, 4, 0, 100},
        {"2024-05-11", "2024-05-11", TEnd::AsGiven, 0, 85, 0},
        {"2024-05-11", "2024-05-11 23:59:59", TEnd::AsGiven, 1, 85, 86},
        // After all the history: nothing, and the last balance as opening.
        {"2024-06-01", "", TEnd::WholeDay, 0, 86, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.From + " .. " + c.To + (c.End == TEnd::AsGiven ? " as given" : ""));
        auto rows = TSalesStore::GetCashRegisterEntries("A", c.From, c.To, opening, c.End);
        ASSERT_EQ(rows.size(), c.Rows);
        EXPECT_DOUBLE_EQ(opening, c.Opening);
        if (!rows.empty()) {
            EXPECT_DOUBLE_EQ(rows[0].Sold, c.FirstSold);
        }
    }

    // Every register: register B's movement joins the walk.
    auto both = TSalesStore::GetCashRegisterEntries("", "2024-05-10 11:59:00", "", opening);
    EXPECT_DOUBLE_EQ(opening, 85);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].IdCasaMarcat, "B");
    EXPECT_DOUBLE_EQ(both[1].Sold, 93);

    // The exception is still a listed movement.
    auto listed = TSalesStore::ListCashMovements("A", "", "", 100);
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_EQ(listed[0].Tip, "INCASARE");  // newest id first
    EXPECT_TRUE(listed[1].ExceptieRegistruCasa);
    EXPECT_EQ(TSalesStore::ListCashMovements("A", "2024-05-10", "2024-05-10", 100).size(), 4u);
    EXPECT_EQ(TSalesStore::ListCashMovements("", "", "", 2).size(), 2u);
}

// The opening balance reads kept day totals; every way a row of the book can
// change must move them, or a later period opens with a wrong balance.
TEST_F(SalesCashTest, OpeningBalanceFollowsEveryChangeOfTheHistory) {
    SomeHistory();
    ExpectOpeningsMatchHistory();
    const std::vector<std::pair<std::string, std::string>> changes = {
        {"movement moved to another day",
         "UPDATE cash_movements SET created_at = '2024-05-11 01:00:00' WHERE suma = 100"},
        {"movement amount and kind changed",
         "UPDATE cash_movements SET suma = 45, tip = 'incasare' WHERE suma = 30"},
        {"movement moved to another register",
         "UPDATE cash_movements SET id_casa_marcat = 'A' WHERE id_casa_marcat = 'B'"},
        {"exception lifted", "UPDATE cash_movements SET exceptie_registru_casa = 0"},
        {"exception set again",
         "UPDATE cash_movements SET exceptie_registru_casa = 1 WHERE suma = 1000"},
        {"movement deleted", "DELETE FROM cash_movements WHERE suma = 7"},
        {"sale moved to another day and register",
         "UPDATE sales_receipts SET created_at = '2024-05-09 12:00:00', id_casa_marcat = 'B' "
         "WHERE total = 50"},
        {"sale given a time",
         "UPDATE sales_receipts SET created_at = '2024-05-10 23:00:00' "
         "WHERE created_at IS NULL"},
        {"payment amount changed",
         "UPDATE sales_receipt_payments SET amount = 12 WHERE amount = 11"},
        {"payment moved from card to cash",
         "UPDATE sales_receipt_payments SET payment_mode_id = 1 WHERE payment_mode_id = 2"},
        {"card mode turned into cash", "UPDATE payment_modes SET tip_plata = 'cash' WHERE id = 2"},
        {"payment deleted", "DELETE FROM sales_receipt_payments WHERE amount = 4"},
        {"sale deleted with its payments",
         "DELETE FROM sales_receipts WHERE total = 50; DELETE FROM sales_receipt_payments WHERE "
         "receipt_id NOT IN (SELECT id FROM sales_receipts)"},
    };
    for (const auto& [what, sql] : changes) {
        SCOPED_TRACE(what);
        Exec(sql);
        ExpectOpeningsMatchHistory();
    }
}

// A shop upgrading brings years of history: the totals are built from it when
// the schema change that adds them runs.
TEST_F(SalesCashTest, OpeningBalanceOfAHistoryWrittenBeforeTheUpgrade) {
    const auto& all = SalesMigrations();
    const auto found = std::find_if(all.begin(), all.end(), [](const auto& m) {
        return std::string(m.Sql).find("CREATE TABLE cash_book_days") != std::string::npos;
    });
    ASSERT_NE(found, all.end());
    const auto& totals = *found;
    {
        // Back to the schema before the totals existed.
        auto conn = TSalesDb::NewPooledConnection();
        std::vector<std::pair<std::string, std::string>> objects;
        auto st = conn->Prepare(
            "SELECT type, name FROM sqlite_master WHERE name LIKE '%cash_book%' OR name IN "
            "('idx_cash_movements_casa_time', 'idx_cash_movements_time', "
            "'idx_sales_receipts_casa_time', 'idx_sales_receipts_time') ORDER BY type = 'table'");
        while (st.Step()) objects.emplace_back(st.Text(0), st.Text(1));
        ASSERT_FALSE(objects.empty());
        for (const auto& [type, name] : objects) conn->Exec("DROP " + type + " " + name);
        conn->Exec("DELETE FROM schema_migrations WHERE id = " + std::to_string(totals.Id));
    }
    SomeHistory();
    {
        auto conn = TSalesDb::NewPooledConnection();
        ASSERT_TRUE(SalesMigrationRunner().Apply(*conn, totals));
    }
    ExpectOpeningsMatchHistory();
    // And the triggers keep them from there on.
    Move("plata", "A", 3, "2024-05-09 10:00:00");
    ExpectOpeningsMatchHistory();
}

TEST_F(SalesCashTest, DrawerCountsOnlyWhatCameAfterTheRegistersLastClosure) {
    Move("incasare", "A", 500, "2000-01-01 00:00:00");  // before A's closure
    Move("incasare", "B", 9, "2000-01-01 00:00:00");    // B was never closed
    Sale("A", "2000-01-01 00:00:00", {{kCash, 30}});    // taken by the closure
    int32_t count = 0;
    double total = 0;
    TSalesStore::CreateFiscalClosure("A", "sef", true, 1, "", count, total);
    ASSERT_EQ(count, 1);
    // A failed closure later does not move the start.
    TSalesStore::CreateFiscalClosure("A", "sef", false, 0, "eroare", count, total);
    Exec("UPDATE cash_movements SET created_at = '2000-01-01 00:00:00'");
    Move("incasare", "A", 20, "2999-01-01 00:00:00");
    Move("plata", "A", 15, "2999-01-01 00:00:00");
    Move("plata", "A", 400, "2999-01-01 00:00:00", /*exceptie*/ true);
    Sale("A", "2999-01-01 00:00:00", {{kCash, 40}, {kCard, 60}});
    Sale("A", "2999-01-01 00:00:00", {{kCash, 10}}, /*skipped*/ true);
    // A mode whose type is written in capitals is not cash here.
    Exec("INSERT INTO payment_modes (id, denumire, tip_plata) VALUES (50, 'Cash mare', 'CASH')");
    Sale("A", "2999-01-01 00:00:00", {{50, 70}});

    struct TCase {
        std::string Casa;
        bool NonFiscal;
        double In, Out, Sales, Total;
    };
    const std::vector<TCase> cases = {
        {"A", false, 20, 15, 40, 45}, {"A", true, 20, 15, 50, 55}, {"B", true, 9, 0, 0, 9},
        {"", false, 29, 15, 40, 54},  {"Z", true, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Casa + (c.NonFiscal ? " +NF" : ""));
        auto d = TSalesStore::GetCashInDrawer(c.Casa, c.NonFiscal);
        EXPECT_DOUBLE_EQ(d.IncasariDispozitii, c.In);
        EXPECT_DOUBLE_EQ(d.PlatiDispozitii, c.Out);
        EXPECT_DOUBLE_EQ(d.NumerarVanzare, c.Sales);
        EXPECT_DOUBLE_EQ(d.Total, c.Total);
    }
}

TEST_F(SalesCashTest, CashSalesPerZReportTakeTheWholeEndDay) {
    Sale("A", "2024-05-30 12:00:00", {{kCash, 10}, {kCash, 5}});
    Sale("A", "2024-05-31 08:00:00", {{kCash, 20}, {kCard, 1}});
    int32_t count = 0;
    double total = 0;
    TSalesStore::CreateFiscalClosure("A", "sef", true, 41, "", count, total);
    Sale("A", "2024-05-31 23:59:59", {{kCash, 7}});
    Sale("A", "2024-06-01 00:00:00", {{kCash, 1000}});
    Sale("B", "2024-05-31 10:00:00", {{kCard, 3}});

    auto rows = TSalesStore::GetCashSalesByZReport("", "2024-05-01", " 2024-05-31 ");
    ASSERT_EQ(rows.size(), 2u);
    // Open receipts (Z 0) after closed ones: Z numbers descending.
    EXPECT_EQ(rows[0].NrRaportZ, 41);
    EXPECT_TRUE(rows[0].Inchisa);
    EXPECT_EQ(rows[0].ReceiptCount, 2);
    EXPECT_DOUBLE_EQ(rows[0].TotalCash, 35);
    EXPECT_EQ(rows[1].NrRaportZ, 0);
    EXPECT_FALSE(rows[1].Inchisa);
    EXPECT_EQ(rows[1].ReceiptCount, 1);
    EXPECT_DOUBLE_EQ(rows[1].TotalCash, 7);
    EXPECT_EQ(TSalesStore::GetCashSalesByZReport("B", "", "").size(), 0u);
}

TEST_F(SalesCashTest, AMovementIsStoredValueByValue) {
    // Without recipient data: blank texts are stored as '' (the columns take
    // no NULL), absent links as NULL, flags as 0/1, amounts as reals.
    TSalesStore::CreateCashMovement("plata", " A ", 12, 0, -3, "marfa", "Ion", " ", "", "\t",
                                    "casier", false, "hartie", 3.25, true);
    TEncryptionStore::SetKeyText("cheia casei");
    const int32_t furnizor = TSalesStore::CreateFurnizor("Furnizor", "", "", "", "", "", "da");
    const int32_t id = TSalesStore::CreateCashMovement(
        "incasare", "B", 99.5, furnizor, 7, "", "", "RX 1", "0722", "", "sef", true, "", 0, false);
    const std::string where = " FROM cash_movements WHERE id = " + std::to_string(id);
    EXPECT_EQ(TEncryptionStore::Decrypt(Text("SELECT destinatar_act_identitate_encrypted" + where)),
              "RX 1");
    EXPECT_EQ(TEncryptionStore::Decrypt(Text("SELECT destinatar_telefon_encrypted" + where)),
              "0722");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM cash_movements WHERE created_at IS NULL OR "
                  "LENGTH(created_at) <> 19"),
              0);
    // The sealed texts and the times differ from run to run.
    Exec(
        "UPDATE cash_movements SET created_at = 'T', destinatar_act_identitate_encrypted = "
        "CASE WHEN destinatar_act_identitate_encrypted = '' THEN '' ELSE 'sealed' END, "
        "destinatar_telefon_encrypted = CASE WHEN destinatar_telefon_encrypted = '' THEN '' "
        "ELSE 'sealed' END");
    EXPECT_EQ(TableRows("cash_movements"),
              (std::vector<std::string>{
                  "1|'plata'|' A '|12.0|NULL|NULL|'marfa'|'Ion'|''|''|''|0|'hartie'|3.25|"
                  "'casier'|'T'|1",
                  std::to_string(id) + "|'incasare'|'B'|99.5|" + std::to_string(furnizor) +
                      "|7|''|''|'sealed'|'sealed'|''|1|''|0.0|'sef'|'T'|0"}));
}

TEST_F(SalesCashTest, RecipientFieldsAreEncryptedAndANeededKeyIsAskedForFirst) {
    const std::string noKey =
        "Nicio cheie de criptare configurata (" + TEncryptionStore::KeyFilePath() + " lipseste).";
    // Blank fields need no key and are stored empty.
    const int32_t plain =
        TSalesStore::CreateCashMovement("plata", "A", 12.5, 0, 0, "marfa", "Ion", "  ", " \t", "",
                                        "casier", false, "hartie", 3, false);
    EXPECT_EQ(
        Text("SELECT destinatar_telefon_encrypted || '|' || destinatar_act_identitate_encrypted "
             "FROM cash_movements WHERE id = " +
             std::to_string(plain)),
        "|");
    EXPECT_EQ(Text("SELECT COALESCE(furnizor_id, 'null') FROM cash_movements"), "null");
    EXPECT_EQ(TSalesStore::CashMovementKeyFailure("", " ", ""), "");
    EXPECT_EQ(TSalesStore::CashMovementKeyFailure("", "0722", ""), noKey);

    try {
        TSalesStore::CreateCashMovement("plata", "A", 1, 0, 0, "", "Ion", "", "0722", "", "casier",
                                        true, "", 0, false);
        FAIL() << "no key, no movement";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), noKey);
    }
    EXPECT_EQ(TSalesStore::ListCashMovements("", "", "", -1).size(), 1u);

    TEncryptionStore::SetKeyText("cheia casei");
    EXPECT_EQ(TSalesStore::CashMovementKeyFailure("", "0722", ""), "");
    const int32_t furnizor = TSalesStore::CreateFurnizor("Furnizor", "", "", "", "", "", "da");
    const int32_t id = TSalesStore::CreateCashMovement(
        "plata", "A", 99, furnizor, 0, "marfa", "Ion", "RX 123456", "0722 000 111", "ion@x.ro",
        "casier", true, "", 250.5, false);
    const std::string stored = Text(
        "SELECT destinatar_telefon_encrypted FROM cash_movements WHERE id = " + std::to_string(id));
    EXPECT_NE(stored, "0722 000 111");
    EXPECT_EQ(TEncryptionStore::Decrypt(stored), "0722 000 111");
    auto m = TSalesStore::GetCashMovement(id);
    ASSERT_TRUE(m.Found);
    EXPECT_EQ(m.DestinatarActIdentitate, "RX 123456");
    EXPECT_EQ(m.DestinatarTelefon, "0722 000 111");
    EXPECT_EQ(m.DestinatarEmail, "ion@x.ro");
    EXPECT_EQ(m.FurnizorID, furnizor);
    EXPECT_EQ(m.ClientID, 0);
    EXPECT_DOUBLE_EQ(m.FiscalCashBalance, 250.5);
    EXPECT_FALSE(TSalesStore::GetCashMovement(id + 100).Found);

    // Without the key the reads go on, with the fields empty.
    std::remove(TEncryptionStore::KeyFilePath().c_str());
    m = TSalesStore::GetCashMovement(id);
    EXPECT_TRUE(m.Found);
    EXPECT_EQ(m.DestinatarTelefon, "");
    EXPECT_EQ(m.DestinatarNume, "Ion");
}

}  // namespace
