// The cash register book for one day at the end of a growing history. The
// opening balance reads the kept day totals (one row per day and payment
// mode) and the day's rows come through the time indexes, so the per-call
// figure should stay flat however long the history is. Goal: the call at 640
// days costs at most 1.5 x the call at 10 days.
// Usage: bench_cash_book [largest history in days]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Paths.h"
#include "stores/sales/SalesStore.h"
#include "stores/sqlite/SalesDb.h"
#include "support/TempDir.h"

using namespace kv;
using TSteady = std::chrono::steady_clock;

namespace {

// Per day: 40 cash sales and 4 dispositions of register A.
void AddDays(int fromDay, int toDay) {
    TSalesWriteSection section;
    TSqliteConnection& c = section.Conn();
    TSqliteTransaction tx(c);
    auto receipt = c.Prepare(
        "INSERT INTO sales_receipts (username, total, fiscal_status, id_casa_marcat, created_at) "
        "VALUES ('casier', 10, 'completed', 'A', :at)");
    auto payment = c.Prepare(
        "INSERT INTO sales_receipt_payments (receipt_id, payment_mode_id, amount) VALUES (:r, 1, "
        "10)");
    auto move = c.Prepare(
        "INSERT INTO cash_movements (tip, id_casa_marcat, suma, created_at) VALUES (:tip, 'A', 50, "
        ":at)");
    char at[32];
    for (int d = fromDay; d < toDay; ++d) {
        const int year = 2000 + d / 336, month = 1 + (d / 28) % 12, day = 1 + d % 28;
        for (int i = 0; i < 44; ++i) {
            std::snprintf(at, sizeof at, "%04d-%02d-%02d %02d:%02d:00", year, month, day, 8 + i / 6,
                          (i % 6) * 10);
            if (i % 11 == 0) {
                move.Reset();
                move.Bind(":tip", i % 22 == 0 ? "incasare" : "plata").Bind(":at", std::string(at));
                move.Execute();
            } else {
                receipt.Reset();
                receipt.Bind(":at", std::string(at));
                receipt.Execute();
                payment.Reset();
                payment.Bind(":r", c.LastInsertRowId());
                payment.Execute();
            }
        }
    }
    tx.Commit();
}

}  // namespace

int main(int argc, char** argv) {
    const int largest = argc > 1 ? std::atoi(argv[1]) : 2000;
    kvtest::TTempDir dir;
    TPaths::SetHomeForTests(dir.Path());
    TSalesStore::Init(dir.File("sales.sqlite3"));
    std::printf("%10s %12s %10s %14s\n", "days", "rows", "day rows", "ms per call");
    int days = 0;
    double at10 = 0, at640 = 0;
    for (int target = 10; target <= largest; target *= 4) {
        AddDays(days, target);
        days = target;
        const int last = days - 1;
        char day[32];
        std::snprintf(day, sizeof day, "%04d-%02d-%02d", 2000 + last / 336, 1 + (last / 28) % 12,
                      1 + last % 28);
        constexpr int kCalls = 20;
        double opening = 0;
        // Untimed first call: the cold caches would flatter the ratio.
        size_t rows = TSalesStore::GetCashRegisterEntries("A", day, day, opening).size();
        const auto t0 = TSteady::now();
        for (int i = 0; i < kCalls; ++i)
            rows = TSalesStore::GetCashRegisterEntries("A", day, day, opening).size();
        const double ms =
            std::chrono::duration<double, std::milli>(TSteady::now() - t0).count() / kCalls;
        std::printf("%10d %12d %10zu %14.3f\n", days, days * 44, rows, ms);
        if (days == 10) at10 = ms;
        if (days == 640) at640 = ms;
    }
    if (at10 > 0 && at640 > 0)
        std::printf("640 days / 10 days: %.2f x (goal <= 1.50 x)\n", at640 / at10);
    TSalesStore::ResetForTests();
    TPaths::SetHomeForTests("");
    return 0;
}
