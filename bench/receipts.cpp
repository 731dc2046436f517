// CreateReceipt throughput and latency from 1, 4 and 16 threads, next to a
// bare sqlite3 loop writing the same rows (1 header, 5 lines, 2 payments) in
// one transaction each, with the same pragmas on the same disk. Goal: the
// store from 1 and from 4 threads at 0.85 of the bare loop or better.
//
// The machine (and its disk) is shared: the four kinds run in short rounds,
// each round in another order, so that a busy spell of the disk falls on
// all of them alike; the figures are the totals of the rounds.
// Usage: bench_receipts [receipts per kind=3000] [rounds=3]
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

// What the rounds of one kind add up to.
struct TFigures {
    // The number of receipts the round was asked to write, not a tally of replies; a failed
    // statement in the bare loop throws instead of lowering it.
    int Count = 0;
    // Wall time of the whole round, so with several threads the rate is their combined rate and
    // not that of one thread.
    double Seconds = 0;
    // One sample per receipt, in the order gathered; P99 sorts its own copy.
    std::vector<double> LatencyMs;

    // The samples themselves are kept, since a p99 over all rounds cannot be worked out from the
    // p99 of each. The seconds can be added because the rounds run one after another.
    void Add(const TFigures& round) {
        Count += round.Count;
        Seconds += round.Seconds;
        LatencyMs.insert(LatencyMs.end(), round.LatencyMs.begin(), round.LatencyMs.end());
    }
    // Slow rounds weigh by their time: 1000 receipts in 1 s and 1000 in 3 s give 2000 / 4 = 500
    // per second, not 667, the mean of the two rates.
    double PerSecond() const { return Seconds > 0 ? Count / Seconds : 0; }
};

// Taken by value because sorting reorders it. With 3000 samples the index is 2970, the 2971st
// smallest; with one sample it is 0. The min keeps the index inside the vector.
double P99(std::vector<double> ms) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, static_cast<size_t>(ms.size() * 0.99))];
}

// Accepts DONE and ROW besides OK, so that one check serves open, prepare, exec and step. The
// message is that of the latest call on this connection, so check before making another.
void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

// The bare loop: one connection kept open over the rounds (as the store
// keeps its own), statements prepared once, bound by index, one thread.
class TBareLoop {
public:
    // The file must exist with its tables: the open has no CREATE flag, and preparing the inserts
    // fails on a missing table. That is why main applies the migrations first.
    explicit TBareLoop(const std::string& path) {
        Check(sqlite3_open_v2(path.c_str(), &FDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_PRIVATECACHE,
                              nullptr),
              FDb);
        // Foreign keys, the timeout and the sync level belong to the connection and must be set on
        // each one; WAL mode stays with the file. Under WAL, NORMAL syncs at checkpoints rather
        // than at each commit, which weighs heavily on these figures.
        for (const char* p :
             {"PRAGMA foreign_keys=ON", "PRAGMA busy_timeout=15000", "PRAGMA synchronous=NORMAL",
              "PRAGMA journal_mode=WAL", "PRAGMA wal_autocheckpoint=1000"})
            Check(sqlite3_exec(FDb, p, nullptr, nullptr, nullptr), FDb);
        // Only the uuid and the order number change from receipt to receipt; the rest is literal.
        // The total 57.5 is the five lines of 11.5 written below.
        Check(
            sqlite3_prepare_v2(FDb,
                               "INSERT INTO sales_receipts (uuid, username, sale_module, order_nr, "
                               "payment_mode_id, payment_mode_name, emite_bon_fiscal, total, "
                               "fiscal_status, id_casa_marcat, created_at, updated_at) VALUES "
                               "(?1, 'casier', 'market', ?2, 1, 'Numerar', 1, 57.5, 'pending', "
                               "'CASA1', '2026-01-15 12:00:00', '2026-01-15 12:00:00')",
                               -1, &FHead, nullptr),
            FDb);
        Check(
            sqlite3_prepare_v2(FDb,
                               "INSERT INTO sales_receipt_lines (receipt_id, product_id, "
                               "product_name, quantity, unit_measure, unit_price, vat_class, "
                               "discount_value, tier_discount_value, line_total, note) VALUES (?1, "
                               "?2, 'Produs de test', 1, 'buc', 11.5, 'A', 0, 0, 11.5, '')",
                               -1, &FLine, nullptr),
            FDb);
        // Two payments of 28.75 add up to the total of 57.5.
        Check(sqlite3_prepare_v2(FDb,
                                 "INSERT INTO sales_receipt_payments (receipt_id, payment_mode_id, "
                                 "payment_mode_name, amount, tendered_amount, change_given, ord) "
                                 "VALUES (?1, ?2, 'Plata', 28.75, 28.75, 0, ?3)",
                                 -1, &FPay, nullptr),
              FDb);
    }
    // Statements go before the connection, since sqlite3_close refuses with SQLITE_BUSY while any
    // is left. Finalizing a null statement does nothing.
    ~TBareLoop() {
        sqlite3_finalize(FHead);
        sqlite3_finalize(FLine);
        sqlite3_finalize(FPay);
        sqlite3_close(FDb);
    }

    // `first` numbers the receipts on from the rounds before.
    TFigures Run(int count, int first) {
        std::vector<double> lat;
        // Reserved before the clock starts, so that growing the vector is not timed.
        lat.reserve(static_cast<size_t>(count));
        const auto t0 = TSteady::now();
        for (int i = 0; i < count; ++i) {
            // The clock starts before BEGIN, so a sample includes the wait for the write lock as
            // well as the commit.
            const auto s = TSteady::now();
            // IMMEDIATE takes the write lock at once instead of at the first insert.
            Check(sqlite3_exec(FDb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), FDb);
            // All rounds write to the same file, so the numbers must go on: with 1000 per round,
            // the third round starts at BARE2000.
            const std::string uuid = "BARE" + std::to_string(first + i);
            sqlite3_bind_text(FHead, 1, uuid.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(FHead, 2, first + i);
            Check(sqlite3_step(FHead), FDb);
            // A stepped statement must be reset before it can be bound again; its old bindings
            // stay until they are overwritten.
            sqlite3_reset(FHead);
            // Read before the lines go in, because every insert on this connection replaces the
            // last rowid.
            const int64_t rid = sqlite3_last_insert_rowid(FDb);
            for (int k = 0; k < 5; ++k) {
                sqlite3_bind_int64(FLine, 1, rid);
                sqlite3_bind_int(FLine, 2, k + 1);
                Check(sqlite3_step(FLine), FDb);
                sqlite3_reset(FLine);
            }
            for (int k = 0; k < 2; ++k) {
                sqlite3_bind_int64(FPay, 1, rid);
                sqlite3_bind_int(FPay, 2, k + 1);
                sqlite3_bind_int(FPay, 3, k);
                Check(sqlite3_step(FPay), FDb);
                sqlite3_reset(FPay);
            }
            Check(sqlite3_exec(FDb, "COMMIT", nullptr, nullptr, nullptr), FDb);
            lat.push_back(std::chrono::duration<double, std::milli>(TSteady::now() - s).count());
        }
        const double secs = std::chrono::duration<double>(TSteady::now() - t0).count();
        return {count, secs, std::move(lat)};
    }

private:
    sqlite3* FDb = nullptr;
    sqlite3_stmt *FHead = nullptr, *FLine = nullptr, *FPay = nullptr;
};

// The same amounts as the bare loop: 5 x 11.5 = 57.5, paid as 28.75 + 28.75. The cash payment
// tenders 30, which is 1.25 over.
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

// The threads share one count instead of getting fixed portions, so a slow thread does not leave
// the others idle while receipts remain.
TFigures Store(int threads, int count) {
    const TSalesReceiptInput in = BenchReceipt();
    // One vector per thread, all made before the threads start: no lock is needed and the
    // references the workers hold stay valid.
    std::vector<std::vector<double>> lat(static_cast<size_t>(threads));
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    const auto t0 = TSteady::now();
    // The index is captured by value, as the loop changes it while the threads start.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            auto& mine = lat[static_cast<size_t>(t)];
            // fetch_add returns the old value, so for 1000 receipts the draws 0 to 999 do work.
            // Each thread stops at its first higher draw, leaving the counter at 1004 with 4
            // threads.
            while (next.fetch_add(1) < count) {
                const auto s = TSteady::now();
                TSalesStore::CreateReceipt(in);
                mine.push_back(
                    std::chrono::duration<double, std::milli>(TSteady::now() - s).count());
            }
        });
    // The vectors may be read only after the joins. The time is taken before they are merged, so
    // merging is not counted.
    for (auto& w : workers) w.join();
    const double secs = std::chrono::duration<double>(TSteady::now() - t0).count();
    std::vector<double> all;
    for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
    return {count, secs, std::move(all)};
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 3000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    // Whole division: 100 receipts in 3 rounds make 33 each, 99 in all, and the heading prints
    // that product. At least one receipt is written per round.
    const int perRound = std::max(1, count / rounds);
    // Declared before the bare loop and so destroyed after it: the connection closes first.
    kvtest::TTempDir dir;
    const std::string barePath = dir.File("bare.sqlite3");
    // The store has its own file, so the two sides do not compete for one write lock.
    TSalesStore::Init(dir.File("store.sqlite3"));
    {
        TSqliteConnection bare(barePath);
        SalesApplyAllMigrations(bare);
    }
    TBareLoop bareLoop(barePath);
    // Kind 0 is the bare loop, the others CreateReceipt from that many threads.
    const std::vector<int> kinds = {0, 1, 4, 16};
    std::vector<TFigures> totals(kinds.size());
    for (int r = 0; r < rounds; ++r)
        for (size_t k = 0; k < kinds.size(); ++k) {
            // Each round starts one kind further on: bare, 1, 4, 16, then 1, 4, 16, bare, then 4,
            // 16, bare, 1. Totals are filed by kind, not by running order.
            const size_t at = (k + static_cast<size_t>(r)) % kinds.size();
            const int threads = kinds[at];
            totals[at].Add(threads == 0 ? bareLoop.Run(perRound, r * perRound)
                                        : Store(threads, perRound));
        }
    std::printf("receipts of 5 lines and 2 payments, %d per row in %d rounds\n", perRound * rounds,
                rounds);
    std::printf("%-26s %12s %10s %12s\n", "", "receipts/s", "p99 ms", "vs bare");
    const double bare = totals[0].PerSecond();
    for (size_t k = 0; k < kinds.size(); ++k) {
        char name[40];
        if (kinds[k] == 0)
            std::snprintf(name, sizeof name, "bare sqlite3, 1 thread");
        else
            std::snprintf(name, sizeof name, "CreateReceipt, %d thread%s", kinds[k],
                          kinds[k] > 1 ? "s" : "");
        // 900 receipts/s against 1000 bare gives 0.90, which meets the goal. The 16-thread row is
        // printed without a verdict.
        const double ratio = totals[k].PerSecond() / bare;
        const char* goal = kinds[k] == 1 || kinds[k] == 4
                               ? (ratio >= 0.85 ? "  (>= 0.85: met)" : "  (>= 0.85: NOT met)")
                               : "";
        std::printf("%-26s %12.0f %10.3f %12.2f%s\n", name, totals[k].PerSecond(),
                    P99(totals[k].LatencyMs), ratio, goal);
    }
    TSalesStore::ResetForTests();
    // The exit code is 0 even when a goal is not met; the verdict is only in the text.
    return 0;
}
