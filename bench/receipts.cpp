// CreateReceipt throughput and latency from 1, 4 and 16 threads, next to a
// bare sqlite3 loop writing the same rows (1 header, 5 lines, 2 payments) in
// one transaction each, with the same pragmas on the same disk.
// Usage: bench_receipts [receipts per thread-count round]
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "stores/sales/SalesSchema.h"
#include "stores/sales/SalesStore.h"
#include "support/TempDir.h"

using namespace kv;
using TSteady = std::chrono::steady_clock;

namespace {

struct TFigures {
    double PerSecond = 0;
    double P99Ms = 0;
};

double P99(std::vector<double> ms) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, static_cast<size_t>(ms.size() * 0.99))];
}

void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

// The bare loop: statements prepared once, bound by index, one thread.
TFigures Bare(const std::string& path, int count) {
    sqlite3* db = nullptr;
    Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_PRIVATECACHE,
                          nullptr),
          db);
    for (const char* p :
         {"PRAGMA foreign_keys=ON", "PRAGMA busy_timeout=15000", "PRAGMA synchronous=NORMAL",
          "PRAGMA journal_mode=WAL", "PRAGMA wal_autocheckpoint=1000"})
        Check(sqlite3_exec(db, p, nullptr, nullptr, nullptr), db);
    sqlite3_stmt *h = nullptr, *l = nullptr, *p = nullptr;
    Check(sqlite3_prepare_v2(db,
                             "INSERT INTO sales_receipts (uuid, username, sale_module, order_nr, "
                             "payment_mode_id, payment_mode_name, emite_bon_fiscal, total, "
                             "fiscal_status, id_casa_marcat, created_at, updated_at) VALUES "
                             "(?1, 'casier', 'market', ?2, 1, 'Numerar', 1, 57.5, 'pending', "
                             "'CASA1', '2026-01-15 12:00:00', '2026-01-15 12:00:00')",
                             -1, &h, nullptr),
          db);
    Check(sqlite3_prepare_v2(db,
                             "INSERT INTO sales_receipt_lines (receipt_id, product_id, "
                             "product_name, quantity, unit_measure, unit_price, vat_class, "
                             "discount_value, tier_discount_value, line_total, note) VALUES (?1, "
                             "?2, 'Produs de test', 1, 'buc', 11.5, 'A', 0, 0, 11.5, '')",
                             -1, &l, nullptr),
          db);
    Check(sqlite3_prepare_v2(db,
                             "INSERT INTO sales_receipt_payments (receipt_id, payment_mode_id, "
                             "payment_mode_name, amount, tendered_amount, change_given, ord) "
                             "VALUES (?1, ?2, 'Plata', 28.75, 28.75, 0, ?3)",
                             -1, &p, nullptr),
          db);
    std::vector<double> lat;
    lat.reserve(static_cast<size_t>(count));
    const auto t0 = TSteady::now();
    for (int i = 0; i < count; ++i) {
        const auto s = TSteady::now();
        Check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
        const std::string uuid = "BARE" + std::to_string(i);
        sqlite3_bind_text(h, 1, uuid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(h, 2, i);
        Check(sqlite3_step(h), db);
        sqlite3_reset(h);
        const int64_t rid = sqlite3_last_insert_rowid(db);
        for (int k = 0; k < 5; ++k) {
            sqlite3_bind_int64(l, 1, rid);
            sqlite3_bind_int(l, 2, k + 1);
            Check(sqlite3_step(l), db);
            sqlite3_reset(l);
        }
        for (int k = 0; k < 2; ++k) {
            sqlite3_bind_int64(p, 1, rid);
            sqlite3_bind_int(p, 2, k + 1);
            sqlite3_bind_int(p, 3, k);
            Check(sqlite3_step(p), db);
            sqlite3_reset(p);
        }
        Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        lat.push_back(std::chrono::duration<double, std::milli>(TSteady::now() - s).count());
    }
    const double secs = std::chrono::duration<double>(TSteady::now() - t0).count();
    sqlite3_finalize(h);
    sqlite3_finalize(l);
    sqlite3_finalize(p);
    sqlite3_close(db);
    return {count / secs, P99(lat)};
}

TSalesReceiptInput BenchReceipt() {
    TSalesReceiptInput in;
    in.SaleModule = "market";
    in.Username = "casier";
    in.OrderNr = 1;
    in.PaymentModeID = 1;
    in.PaymentModeName = "Numerar";
    in.EmiteBonFiscal = true;
    in.Total = 57.5;
    in.FiscalStatus = "pending";
    in.IdCasaMarcat = "CASA1";
    for (int k = 0; k < 5; ++k) {
        TSalesReceiptLineInput l;
        l.ProductID = k + 1;
        l.ProductName = "Produs de test";
        l.Quantity = 1;
        l.UnitMeasure = "buc";
        l.UnitPrice = 11.5;
        l.VatClass = "A";
        l.LineTotal = 11.5;
        in.Lines.push_back(l);
    }
    in.Payments = {{2, "Card", 28.75, 28.75}, {1, "Numerar", 28.75, 30}};
    return in;
}

TFigures Store(int threads, int count) {
    const TSalesReceiptInput in = BenchReceipt();
    std::vector<std::vector<double>> lat(static_cast<size_t>(threads));
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    const auto t0 = TSteady::now();
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            auto& mine = lat[static_cast<size_t>(t)];
            while (next.fetch_add(1) < count) {
                const auto s = TSteady::now();
                TSalesStore::CreateReceipt(in);
                mine.push_back(
                    std::chrono::duration<double, std::milli>(TSteady::now() - s).count());
            }
        });
    for (auto& w : workers) w.join();
    const double secs = std::chrono::duration<double>(TSteady::now() - t0).count();
    std::vector<double> all;
    for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
    return {count / secs, P99(all)};
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 3000;
    kvtest::TTempDir dir;
    const std::string barePath = dir.File("bare.sqlite3");
    TSalesStore::Init(dir.File("store.sqlite3"));
    {
        TSqliteConnection bare(barePath);
        SalesApplyAllMigrations(bare);
    }
    std::printf("receipts of 5 lines and 2 payments, %d per row\n", count);
    std::printf("%-26s %12s %10s %12s\n", "", "receipts/s", "p99 ms", "vs bare");
    const TFigures bare = Bare(barePath, count);
    std::printf("%-26s %12.0f %10.3f %12s\n", "bare sqlite3, 1 thread", bare.PerSecond, bare.P99Ms,
                "1.00");
    for (int threads : {1, 4, 16}) {
        const TFigures f = Store(threads, count);
        char name[40];
        std::snprintf(name, sizeof name, "CreateReceipt, %d thread%s", threads,
                      threads > 1 ? "s" : "");
        char ratio[16];
        std::snprintf(ratio, sizeof ratio, "%.2f", f.PerSecond / bare.PerSecond);
        std::printf("%-26s %12.0f %10.3f %12s\n", name, f.PerSecond, f.P99Ms, ratio);
    }
    TSalesStore::ResetForTests();
    return 0;
}
