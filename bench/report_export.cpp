// A terminal report of many records saved as a workbook and as an SQLite
// file, each against a floor measured in the same run on the same disk:
//   workbook: the same sheet bytes zipped by libzip alone (one Deflate part);
//   database: the same rows through one prepared statement, reset and reused.
// The figures are ratios (export time / floor time).
// Usage: bench_report_export [records] [rounds]
#include <sqlite3.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "payments/ReportExport.h"
#include "support/TempDir.h"

using namespace kv;
using TSteady = std::chrono::steady_clock;

namespace {

// All values derive from the index, so every run with the same count exports the same data.
TTransRecordArray MakeRecords(int n) {
    TTransRecordArray recs(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        TTransRecord& r = recs[static_cast<size_t>(i)];
        // Types run 1, 2, 3, 1 and so on, and every seventh record from the first has result 1, so
        // the name look-ups see different values.
        r.TransType = 1 + i % 3;
        r.Result = i % 7 == 0 ? 1 : 0;
        // In hundredths: record 1 has 137, which the database floor stores as 1.37.
        r.Amount = 100 + i * 37;
        r.TransDate = "17/12/2026";
        r.TransTime = "12:34:56";
        r.RRN = "RRN" + std::to_string(100000 + i);
        r.AuthID = "A" + std::to_string(i);
        r.HostRRN = "H" + std::to_string(100000 + i);
        r.HostAuthID = "HA" + std::to_string(i);
        r.MaskedPAN = "411111******1111";
        r.CardScheme = "VISA";
        // The ampersand is a character that XML text must escape.
        r.Cardholder = "ION POPESCU & FIII";
        r.PayInterface = i % 3;
        r.STAN = i;
        r.BatchNum = 12;
        r.TerminalID = "T0001234";
        r.MerchantID = "M0001";
        r.Currency = "946";
    }
    return recs;
}

double Seconds(const std::function<void()>& f) {
    const auto t0 = TSteady::now();
    f();
    return std::chrono::duration<double>(TSteady::now() - t0).count();
}

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

// The sheet text comes in ready-made, so this times the packing and writing alone.
void ZipAlone(const std::string& sheet, const std::string& path) {
    int err = 0;
    // TRUNCATE empties an archive left by the round before, so each round adds its entry to a new
    // one.
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    Check(za != nullptr, "zip_open");
    // The last argument 0 leaves the buffer with the caller, and libzip reads it only on close, so
    // the sheet must live until then.
    zip_source_t* src = zip_source_buffer(za, sheet.data(), sheet.size(), 0);
    const zip_int64_t idx = zip_file_add(za, "xl/worksheets/sheet1.xml", src, ZIP_FL_ENC_UTF_8);
    Check(idx >= 0, "zip_file_add");
    // Level 0 means the default level of the method, not storing without compression.
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0);
    // libzip compresses and writes the file here, so this call carries nearly all the time
    // measured and also reports write errors.
    Check(zip_close(za) == 0, "zip_close");
}

// All rows go into one transaction, opened by the BEGIN after CREATE TABLE and ended by the COMMIT
// below. Without it every insert would be a transaction of its own.
void ReusedStatement(const TTransRecordArray& recs, const std::string& path) {
    // A file left by the previous round would make CREATE TABLE fail. Removing a file that is not
    // there is no error.
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "open");
    Check(sqlite3_exec(db,
                       "CREATE TABLE t(id INTEGER PRIMARY KEY,a TEXT,b TEXT,c INTEGER,d TEXT,e "
                       "INTEGER,f TEXT,g REAL,h TEXT,i TEXT,j TEXT,k TEXT,l TEXT,m TEXT,n TEXT,o "
                       "INTEGER,p TEXT,q INTEGER,r INTEGER,s TEXT,u TEXT,v TEXT);BEGIN",
                       nullptr, nullptr, nullptr) == SQLITE_OK,
          "create");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", -1,
                       &st, nullptr);
    for (size_t i = 0; i < recs.size(); ++i) {
        const TTransRecord& r = recs[i];
        // Counts the bound parameters, which SQLite numbers from 1, so the binds must follow the
        // column order. The id is 1 and the currency 22, matching the 22 placeholders.
        int c = 0;
        auto text = [&](const std::string& v) {
            // TRANSIENT makes SQLite copy the text, so the string need not live until the step.
            sqlite3_bind_text(st, ++c, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        };
        sqlite3_bind_int64(st, ++c, static_cast<sqlite3_int64>(i + 1));
        text(r.TransDate);
        text(r.TransTime);
        sqlite3_bind_int64(st, ++c, r.TransType);
        text(TReportExport::TransTypeName(r.TransType));
        sqlite3_bind_int64(st, ++c, r.Result);
        text(TReportExport::TransResultName(r.Result));
        sqlite3_bind_double(st, ++c, static_cast<double>(r.Amount) / 100.0);
        for (const std::string* s : {&r.RRN, &r.AuthID, &r.HostRRN, &r.HostAuthID, &r.MaskedPAN,
                                     &r.CardScheme, &r.Cardholder})
            text(*s);
        sqlite3_bind_int64(st, ++c, r.PayInterface);
        text(TReportExport::PayInterfaceName(r.PayInterface));
        sqlite3_bind_int64(st, ++c, r.STAN);
        sqlite3_bind_int64(st, ++c, r.BatchNum);
        text(r.TerminalID);
        text(r.MerchantID);
        text(r.Currency);
        Check(sqlite3_step(st) == SQLITE_DONE, "step");
        // Makes the statement ready for the next row; all 22 values are then bound anew.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
    sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const TTransRecordArray recs = MakeRecords(count);
    // Built once, outside the timings, so the zip floor does not include making the XML.
    const std::string sheet = TReportExport::SheetXml(recs);
    kvtest::TTempDir dir;
    // Start values above any real time, so the first round replaces them.
    double xlsx = 1e9, zipFloor = 1e9, db = 1e9, dbFloor = 1e9;
    for (int round = 0; round < rounds; ++round) {
        // The fastest round counts: 0.52, 0.47 and 0.60 s give 0.47. All four jobs run in each
        // round, so a busy disk is less likely to hit only one of them.
        xlsx =
            std::min(xlsx, Seconds([&] { TReportExport::ExportXLSX(recs, dir.File("r.xlsx")); }));
        zipFloor = std::min(zipFloor, Seconds([&] { ZipAlone(sheet, dir.File("floor.zip")); }));
        db =
            std::min(db, Seconds([&] { TReportExport::ExportSQLite(recs, dir.File("r.sqlite")); }));
        dbFloor = std::min(dbFloor, Seconds([&] { ReusedStatement(recs, dir.File("floor.db")); }));
    }
    std::printf("records %d, best of %d rounds\n", count, rounds);
    // The two minima may come from different rounds. An export of 0.6 s over a floor of 0.4 s
    // prints 1.50, that is half as long again.
    std::printf("xlsx   %.3f s, floor %.3f s, ratio %.2f\n", xlsx, zipFloor, xlsx / zipFloor);
    std::printf("sqlite %.3f s, floor %.3f s, ratio %.2f\n", db, dbFloor, db / dbFloor);
    return 0;
}
