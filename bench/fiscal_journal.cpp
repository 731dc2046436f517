// The fiscal journal under sustained load, through the running service.
// 1. GET /fiscal/receipts?limit=5 on a journal of 50 jobs and of 50,000 jobs:
//    the list walks the newest jobs and reads its total from kept counts, so
//    it should cost the rows it returns. Goal: 50,000 jobs within 2 x of 50.
//    Beside it, a receipt's time (no line emulation) on each journal: what the
//    hub reads before printing must not grow with the journal either.
// 2. Receipts printed without pause (fake Datecs printer, no line emulation)
//    from four tills while four readers list the journal: the write-ahead log
//    must stay below a fixed bound however long the load runs.
// Usage: bench_fiscal_journal [seconds of load=20]
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fakes/FakeDatecsPrinter.h"
#include "fiscal/FiscalReceiptStore.h"
#include "stores/sqlite/SqliteDb.h"
#include "support/ServiceProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr long kWalBoundBytes = 16L << 20;

std::string JournalPath(const kvtest::TServiceProcess& svc) {
    return svc.Home() + "/kestrova_fiscal.sqlite3";
}

// A journal of `jobs` finished jobs of two devices, written before the start.
void FillJournal(const std::string& path, int jobs) {
    {
        // Made by the journal itself, so the schema is the service's.
        kv::TFiscalReceiptStore journal;
        journal.Init(path);
    }
    {
        kv::TSqliteConnection db(path);
        kv::TSqliteTransaction tx(db);
        auto st = db.Prepare(
            "INSERT INTO fiscal_receipts (id, device_id, mode, status, request_json, "
            "response_json, response_history, created_at, updated_at) VALUES (:id, :device, "
            "'async', :status, :request, '{\"success\":true,\"slipNumber\":1}', :history, :at, "
            ":at2)");
        const std::string request =
            R"({"items":[{"name":"Produs","price":1.5,"quantity":2,"vatClass":"B"}],)"
            R"("payments":[{"type":"cash","amount":10}]})";
        char at[32];
        for (int i = 0; i < jobs; ++i) {
            const int minute = i / 10;
            std::snprintf(at, sizeof at, "2026-%02d-%02d %02d:%02d:%02d", 1 + minute / 40000 % 12,
                          1 + minute / 1440 % 28, minute / 60 % 24, minute % 60, i % 60);
            st.Reset();
            st.Bind(":id", "J" + std::to_string(i))
                .Bind(":device", i % 3 ? "amef" : "amef2")
                .Bind(":status", i % 50 ? "completed" : "failed")
                .Bind(":request", request)
                .Bind(":history", std::string(600, '='))
                .Bind(":at", std::string(at))
                .Bind(":at2", std::string(at));
            st.Execute();
        }
        tx.Commit();
        db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
}

kvtest::TServiceOptions Options(const std::string& port) {
    kvtest::TServiceOptions opt;
    opt.Ini["Fiscal"]["Vendor"] = "Datecs";
    opt.Ini["Fiscal"]["ConnType"] = "Serial";
    opt.Ini["Fiscal"]["ComPort"] = port;
    opt.Ini["Fiscal"]["BaudRate"] = "115200";
    opt.Ini["Fiscal"]["EurRateFeedUrl"] = "http://127.0.0.1:9/nbrfxrates.xml";
    return opt;
}

// Milliseconds per GET of the recent-jobs list.
double ListMs(const kvtest::TServiceProcess& svc) {
    for (int i = 0; i < 20; ++i) svc.Get("/fiscal/receipts?limit=5");  // warm-up
    constexpr int kCalls = 300;
    const auto t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i) svc.Get("/fiscal/receipts?limit=5");
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kCalls;
}

// Milliseconds per receipt printed through the service, one after the other.
double ReceiptMs(const kvtest::TServiceProcess& svc, const std::string& receipt) {
    for (int i = 0; i < 5; ++i) svc.Post("/fiscal/receipt", receipt);  // warm-up
    constexpr int kReceipts = 40;
    const auto t0 = Clock::now();
    for (int i = 0; i < kReceipts; ++i) svc.Post("/fiscal/receipt", receipt);
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kReceipts;
}

long FileBytes(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0L;
}

}  // namespace

int main(int argc, char** argv) {
    const int loadSeconds = argc > 1 ? std::atoi(argv[1]) : 20;
    kvtest::TFakeDatecsPrinter printer(kvtest::TFakeDatecsPrinter::TTransport::Pty);
    printer.SetBaudRate(0);

    const std::string receipt =
        R"({"idCasaMarcat":"1","items":[{"name":"Produs","price":1.5,"quantity":2,"vatClass":"B"}],)"
        R"("payments":[{"type":"cash","amount":10}]})";
    std::printf("GET /fiscal/receipts?limit=5, and a receipt\n%10s %12s %14s\n", "jobs",
                "ms per call", "ms per receipt");
    double small = 0, large = 0, smallReceipt = 0, largeReceipt = 0;
    for (const int jobs : {50, 50000}) {
        kvtest::TServiceProcess svc(Options(printer.SlavePath()));
        FillJournal(JournalPath(svc), jobs);
        if (!svc.Start()) {
            std::printf("service did not start:\n%s\n", svc.Diagnostics().c_str());
            return 1;
        }
        const double ms = ListMs(svc);
        const double receiptMs = ReceiptMs(svc, receipt);
        std::printf("%10d %12.3f %14.3f\n", jobs, ms, receiptMs);
        (jobs == 50 ? small : large) = ms;
        (jobs == 50 ? smallReceipt : largeReceipt) = receiptMs;
        if (jobs == 50) {
            svc.Stop();
            continue;
        }

        // The load, on the large journal.
        const std::string wal = JournalPath(svc) + "-wal";
        std::atomic<bool> stop{false};
        std::atomic<int> printed{0}, listed{0};
        long walMax = 0;
        std::vector<std::thread> threads;
        if (const auto r = svc.Post("/fiscal/receipt", receipt); r.Status != 200) {
            std::printf("receipt failed: %d %s\n", r.Status, r.Body.c_str());
            return 1;
        }
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                while (!stop)
                    if (svc.Post("/fiscal/receipt", receipt).Status == 200) ++printed;
            });
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                while (!stop)
                    if (svc.Get("/fiscal/receipts?limit=5").Status == 200) ++listed;
            });
        const auto end = Clock::now() + std::chrono::seconds(loadSeconds);
        while (Clock::now() < end) {
            walMax = std::max(walMax, FileBytes(wal));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stop = true;
        for (auto& t : threads) t.join();
        const long walAfter = FileBytes(wal);
        std::printf(
            "load %d s: %d receipts printed, %d lists read (%.0f/s); write-ahead log largest "
            "%.1f MB, after %.1f MB (bound %.0f MB: %s)\n",
            loadSeconds, printed.load(), listed.load(), listed.load() / double(loadSeconds),
            walMax / 1048576.0, walAfter / 1048576.0, kWalBoundBytes / 1048576.0,
            walMax < kWalBoundBytes ? "ok" : "OVER");
        svc.Stop();
    }
    if (small > 0) std::printf("50,000 jobs / 50 jobs: %.2f x (goal <= 2.00 x)\n", large / small);
    if (smallReceipt > 0)
        std::printf("receipt, 50,000 jobs / 50 jobs: %.2f x (goal <= 1.50 x)\n",
                    largeReceipt / smallReceipt);
    return 0;
}
