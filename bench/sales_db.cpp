// Write transactions per second through TSalesDb's write section against a
// bare sqlite3 loop writing the same rows with the same pragmas on the same
// disk. One receipt-sized transaction: 1 header, 5 lines, 2 payments.
// Usage: bench_sales_db [transactions per round] [rounds]
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "stores/sales/SalesSchema.h"
#include "stores/sales/SalesStore.h"
#include "stores/sqlite/SalesDb.h"
#include "support/TempDir.h"

using namespace kv;
using TSteady = std::chrono::steady_clock;

namespace {

// Both rounds prepare this same text, so the two rates differ by how it is run and not by the SQL.
// A repeated name is one parameter in SQLite: a single bind of :now fills both created_at and
// updated_at.
const char* const kHeaderSql =
    "INSERT INTO sales_receipts (uuid, username, sale_module, pos_nr, payment_mode_id, "
    "payment_mode_name, emite_bon_fiscal, total, fiscal_status, created_at, updated_at, order_nr, "
    "id_casa_marcat) VALUES (:uuid, :username, :module, :pos, :pmid, :pmname, 1, :total, 'none', "
    ":now, :now, :ordernr, :casa)";
// The amounts agree across the three tables: 5 lines of 11.5 make the header's 57.5, and so do 2
// payments of 28.75.
const char* const kLineSql =
    "INSERT INTO sales_receipt_lines (receipt_id, product_id, product_name, quantity, "
    "unit_measure, unit_price, vat_class, discount_value, line_total) VALUES (:rid, :pid, :pname, "
    ":qty, :um, :price, :vat, 0, :total)";
// The one :amount value goes into both amount and tendered_amount, which is why change_given is a
// constant 0.
const char* const kPaymentSql =
    "INSERT INTO sales_receipt_payments (receipt_id, payment_mode_id, payment_mode_name, amount, "
    "tendered_amount, change_given, ord) VALUES (:rid, :pmid, :pmname, :amount, :amount, 0, :ord)";

// A fixed time keeps clock reads and date formatting out of both measurements.
const char* const kNow = "2026-01-15 12:00:00";

// Accepts the success codes of prepare and exec (OK) as well as those of step (DONE, ROW), so one
// check serves them all. The message is the connection's latest, so call this before anything else
// uses db.
void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

// Looks the number up by name at each bind, inside the timed loop, so the bare rate also pays for
// resolving names.
int Idx(sqlite3_stmt* s, const char* name) {
    return sqlite3_bind_parameter_index(s, name);
}

// The bare loop: statements prepared once, bound by index, reset after each use.
double BareRound(const std::string& path, int count, int round) {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE the open fails on an absent file: the database and its tables
    // must exist before the round.
    Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_PRIVATECACHE,
                          nullptr),
          db);
    // Foreign keys, the busy timeout and the synchronous level belong to a connection and not to
    // the file, so each round sets them again. It must happen before the first BEGIN, as SQLite
    // ignores a change of foreign_keys inside a transaction.
    for (const char* p :
         {"PRAGMA foreign_keys=ON", "PRAGMA busy_timeout=15000", "PRAGMA synchronous=NORMAL",
          "PRAGMA journal_mode=WAL", "PRAGMA wal_autocheckpoint=1000"})
        Check(sqlite3_exec(db, p, nullptr, nullptr, nullptr), db);
    sqlite3_stmt *h = nullptr, *l = nullptr, *p = nullptr;
    Check(sqlite3_prepare_v2(db, kHeaderSql, -1, &h, nullptr), db);
    Check(sqlite3_prepare_v2(db, kLineSql, -1, &l, nullptr), db);
    Check(sqlite3_prepare_v2(db, kPaymentSql, -1, &p, nullptr), db);
    auto t0 = TSteady::now();
    for (int i = 0; i < count; ++i) {
        // IMMEDIATE takes the write lock here, not at the first INSERT.
        Check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
        // Numbers run on across rounds: with 3000 per round, round 0 uses 0 to 2999 and round 1
        // starts at BENCH3000, so no uuid repeats in the file.
        std::string uuid = "BENCH" + std::to_string(round * count + i);
        // TRANSIENT makes SQLite copy the text, since uuid dies with this iteration while the
        // binding outlives it. The literals last for the whole program and can be STATIC.
        sqlite3_bind_text(h, Idx(h, ":uuid"), uuid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(h, Idx(h, ":username"), "casier", -1, SQLITE_STATIC);
        sqlite3_bind_text(h, Idx(h, ":module"), "market", -1, SQLITE_STATIC);
        sqlite3_bind_text(h, Idx(h, ":pos"), "1", -1, SQLITE_STATIC);
        sqlite3_bind_int64(h, Idx(h, ":pmid"), 1);
        sqlite3_bind_text(h, Idx(h, ":pmname"), "Numerar", -1, SQLITE_STATIC);
        sqlite3_bind_double(h, Idx(h, ":total"), 57.5);
        sqlite3_bind_text(h, Idx(h, ":now"), kNow, -1, SQLITE_STATIC);
        sqlite3_bind_int64(h, Idx(h, ":ordernr"), i);
        sqlite3_bind_text(h, Idx(h, ":casa"), "CASA1", -1, SQLITE_STATIC);
        Check(sqlite3_step(h), db);
        // A stepped statement refuses new binds until it is reset; the reset keeps the old values,
        // which the next iteration overwrites.
        sqlite3_reset(h);
        // Read before the lines go in, because each further insert on this connection replaces the
        // value.
        int64_t rid = sqlite3_last_insert_rowid(db);
        for (int k = 0; k < 5; ++k) {
            sqlite3_bind_int64(l, Idx(l, ":rid"), rid);
            sqlite3_bind_int64(l, Idx(l, ":pid"), k + 1);
            sqlite3_bind_text(l, Idx(l, ":pname"), "Produs de test", -1, SQLITE_STATIC);
            sqlite3_bind_double(l, Idx(l, ":qty"), 1.0);
            sqlite3_bind_text(l, Idx(l, ":um"), "buc", -1, SQLITE_STATIC);
            sqlite3_bind_double(l, Idx(l, ":price"), 11.5);
            sqlite3_bind_text(l, Idx(l, ":vat"), "A", -1, SQLITE_STATIC);
            sqlite3_bind_double(l, Idx(l, ":total"), 11.5);
            Check(sqlite3_step(l), db);
            sqlite3_reset(l);
        }
        for (int k = 0; k < 2; ++k) {
            sqlite3_bind_int64(p, Idx(p, ":rid"), rid);
            sqlite3_bind_int64(p, Idx(p, ":pmid"), k + 1);
            sqlite3_bind_text(p, Idx(p, ":pmname"), k ? "Card" : "Numerar", -1, SQLITE_STATIC);
            sqlite3_bind_double(p, Idx(p, ":amount"), 28.75);
            sqlite3_bind_int64(p, Idx(p, ":ord"), k);
            Check(sqlite3_step(p), db);
            sqlite3_reset(p);
        }
        // One commit per receipt, as the commit is part of the cost being measured; a single
        // commit for the whole round would hide it.
        Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
    double secs = std::chrono::duration<double>(TSteady::now() - t0).count();
    // Statements go before the connection: sqlite3_close refuses to close while any is left.
    sqlite3_finalize(h);
    sqlite3_finalize(l);
    sqlite3_finalize(p);
    sqlite3_close(db);
    return count / secs;
}

// The same rows through the store's write section, as a store operation
// writes them: named parameters, a transaction guard, the write lock.
double StoreRound(int count, int round) {
    // Unlike in the bare round, nothing is set up ahead of the clock: entering the section and the
    // Prepare calls recur for every receipt and are counted.
    auto t0 = TSteady::now();
    for (int i = 0; i < count; ++i) {
        // Declared first, so destroyed last: the statements go, then the transaction guard, and
        // only then the write section.
        TSalesWriteSection ws;
        TSqliteConnection& c = ws.Conn();
        TSqliteTransaction tx(c);
        auto h = c.Prepare(kHeaderSql);
        h.Bind(":uuid", "BENCH" + std::to_string(round * count + i))
            .Bind(":username", "casier")
            .Bind(":module", "market")
            .Bind(":pos", "1")
            .Bind(":pmid", 1)
            .Bind(":pmname", "Numerar")
            .Bind(":total", 57.5)
            .Bind(":now", kNow)
            .Bind(":ordernr", i)
            .Bind(":casa", "CASA1");
        h.Execute();
        const int64_t rid = c.LastInsertRowId();
        auto l = c.Prepare(kLineSql);
        for (int k = 0; k < 5; ++k) {
            // Resetting at the top lets the first and later turns take the same path.
            l.Reset();
            l.Bind(":rid", rid)
                .Bind(":pid", k + 1)
                .Bind(":pname", "Produs de test")
                .Bind(":qty", 1.0)
                .Bind(":um", "buc")
                .Bind(":price", 11.5)
                .Bind(":vat", "A")
                .Bind(":total", 11.5);
            l.Execute();
        }
        auto p = c.Prepare(kPaymentSql);
        for (int k = 0; k < 2; ++k) {
            p.Reset();
            p.Bind(":rid", rid)
                .Bind(":pmid", k + 1)
                .Bind(":pmname", k ? "Card" : "Numerar")
                .Bind(":amount", 28.75)
                .Bind(":ord", k);
            p.Execute();
        }
        tx.Commit();
    }
    double secs = std::chrono::duration<double>(TSteady::now() - t0).count();
    return count / secs;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 3000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    kvtest::TTempDir dir;
    const std::string storePath = dir.File("store.sqlite3");
    const std::string barePath = dir.File("bare.sqlite3");
    // StoreRound is given no path, so the store has to be initialised on its file before the first
    // round.
    TSalesStore::Init(storePath);
    {
        // Gives the bare file the tables the shared INSERTs need. The block ends this connection's
        // life before BareRound opens its own.
        TSqliteConnection bare(barePath);
        SalesApplyAllMigrations(bare);
    }
    // Rounds alternate so both sides see the same disk conditions.
    double bareTotal = 0, storeTotal = 0;
    // Both sides get the same count and round number, hence the same uuids, each in its own file.
    for (int r = 0; r < rounds; ++r) {
        double b = BareRound(barePath, count, r);
        double s = StoreRound(count, r);
        std::printf("round %d: bare %.0f tx/s, store %.0f tx/s\n", r + 1, b, s);
        bareTotal += b;
        storeTotal += s;
    }
    // A mean of the rounds' rates, not all receipts over all time: rounds at 1000 and 3000 tx/s
    // give 2000, where the total time would give 1500.
    double bare = bareTotal / rounds, store = storeTotal / rounds;
    std::printf("receipt transactions (1 header, 5 lines, 2 payments), %d per round, %d rounds\n",
                count, rounds);
    std::printf("bare sqlite3 loop : %.0f tx/s\n", bare);
    std::printf("TSalesDb          : %.0f tx/s\n", store);
    std::printf("ratio             : %.2f (target >= 0.80)\n", store / bare);
    // Done while dir still exists, as dir is destroyed only on return.
    TSalesDb::ResetWriteConnection();
    return 0;
}
