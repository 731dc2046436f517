// POST /fiscal/receipt through the running service to the fake Datecs printer
// emulating a 115200-baud line: end-to-end time per receipt of 1, 10 and 50
// lines beside the pure wire time of the bytes exchanged and the time the
// line was busy (wire time plus the fake's lateness in pacing it). What the
// hub adds is the end-to-end time less the line's; the goal is under 5 % of
// the wire time for 1 line, 2 % for 10 and 50. Then receipts per second
// through the asynchronous queue beside what the line could carry. Then the same receipts to the
// fake Tremol printer on a 115200-baud line: the hub's time per receipt as a
// ratio of the wire time of the bytes exchanged.
#include <curl/curl.h>
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/FakeDatecsPrinter.h"
#include "fakes/FakeTremolPrinter.h"
#include "support/ServiceProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using kvtest::TFakeDatecsPrinter;
using kvtest::TServiceProcess;
constexpr int kBaud = 115200;

std::string Receipt(int lines) {
    std::string items;
    for (int i = 0; i < lines; ++i) {
        if (i) items += ",";
        items += R"({"name":"Produs )" + std::to_string(i) +
                 R"(","price":1.5,"quantity":2,"vatClass":"B"})";
    }
    return R"({"idCasaMarcat":"1","items":[)" + items +
           R"(],"payments":[{"type":"cash","amount":1000}]})";
}

std::size_t LineBytes(const TFakeDatecsPrinter& p) {
    return p.ReceivedBytes().size() + p.SentByteCount();
}

kvtest::TServiceOptions FiscalService(const std::string& vendor, const std::string& port) {
    kvtest::TServiceOptions opt;
    opt.Ini["Fiscal"]["Vendor"] = vendor;
    opt.Ini["Fiscal"]["ConnType"] = "Serial";
    opt.Ini["Fiscal"]["ComPort"] = port;
    opt.Ini["Fiscal"]["BaudRate"] = std::to_string(kBaud);
    opt.Ini["Fiscal"]["EurRateFeedUrl"] = "http://127.0.0.1:9/nbrfxrates.xml";
    return opt;
}

// The most the hub may add to the wire time of a receipt of n lines.
double AddedGoalPercent(int lines) {
    return lines == 1 ? 5.0 : 2.0;
}

// A till sending its receipts over one connection kept open, as a browser
// keeps it. A new client and connection for every receipt would charge
// their set-up (about half a millisecond here) to the hub.
class TTill {
public:
    explicit TTill(int port)
        : FUrl("http://127.0.0.1:" + std::to_string(port) + "/fiscal/receipt"),
          FCurl(curl_easy_init()) {
        FHeaders = curl_slist_append(FHeaders, "Content-Type: application/json");
        FHeaders = curl_slist_append(FHeaders, "Expect:");
    }
    ~TTill() {
        curl_slist_free_all(FHeaders);
        curl_easy_cleanup(FCurl);
    }
    TTill(const TTill&) = delete;
    TTill& operator=(const TTill&) = delete;

    // The reply's status (0 when the exchange failed) and body.
    int Post(const std::string& body, std::string& reply) {
        reply.clear();
        curl_easy_setopt(FCurl, CURLOPT_URL, FUrl.c_str());
        curl_easy_setopt(FCurl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(FCurl, CURLOPT_HTTPHEADER, FHeaders);
        curl_easy_setopt(FCurl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(FCurl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(FCurl, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(FCurl, CURLOPT_WRITEDATA, &reply);
        if (curl_easy_perform(FCurl) != CURLE_OK) return 0;
        long status = 0;
        curl_easy_getinfo(FCurl, CURLINFO_RESPONSE_CODE, &status);
        return static_cast<int>(status);
    }

private:
    static size_t Collect(char* data, size_t size, size_t n, void* out) {
        static_cast<std::string*>(out)->append(data, size * n);
        return size * n;
    }
    std::string FUrl;
    CURL* FCurl;
    curl_slist* FHeaders = nullptr;
};

// End-to-end time per receipt of 1, 10 and 50 lines beside the wire time of
// the bytes the line carried (lineBytes: bytes both ways so far). With
// lineBusy (the fake's busy time so far), what the hub adds is the end-to-end
// time less the time the line was busy: the fake's own lateness in pacing
// its bytes (a timer wakes it a little after each byte's time) is the
// printer's, not the hub's. With goals, each beside its goal. line10: the
// time the line was busy with the 10-line receipt (its wire time without
// lineBusy).
bool MeasureReceipts(TServiceProcess& svc, const std::function<std::size_t()>& lineBytes,
                     const std::function<double()>& lineBusy = {}, bool goals = false,
                     double* line10 = nullptr) {
    std::printf("%6s %10s %10s %10s %10s %9s%s\n", "lines", "e2e ms", "wire ms",
                lineBusy ? "line ms" : "", "added ms", "added %", goals ? "   goal" : "");
    TTill till(svc.Port());
    std::string reply;
    if (till.Post(Receipt(1), reply) != 200) {  // the connection, opened once
        std::printf("receipt failed: %s\n", reply.c_str());
        return false;
    }
    for (int lines : {1, 10, 50}) {
        const int n = lines >= 50 ? 5 : 10;
        const std::string body = Receipt(lines);
        double e2e = 0, wire = 0, busy = 0;
        for (int i = 0; i < n; ++i) {
            const std::size_t before = lineBytes();
            const double busyBefore = lineBusy ? lineBusy() : 0;
            const auto t0 = Clock::now();
            const int status = till.Post(body, reply);
            const auto t1 = Clock::now();
            if (status != 200) {
                std::printf("receipt failed: %d %s\n", status, reply.c_str());
                return false;
            }
            e2e += std::chrono::duration<double, std::milli>(t1 - t0).count();
            wire += (lineBytes() - before) * 10.0 * 1000.0 / kBaud;
            if (lineBusy) busy += lineBusy() - busyBefore;
        }
        e2e /= n;
        wire /= n;
        busy /= n;
        if (lines == 10 && line10) *line10 = lineBusy ? busy : wire;
        const double addedMs = e2e - (lineBusy ? busy : wire);
        const double added = addedMs / wire * 100.0;
        if (lineBusy)
            std::printf("%6d %10.2f %10.2f %10.2f %10.2f %8.1f%%", lines, e2e, wire, busy, addedMs,
                        added);
        else
            std::printf("%6d %10.2f %10.2f %10s %10.2f %8.1f%%", lines, e2e, wire, "", addedMs,
                        added);
        if (goals)
            std::printf("   <= %.0f%% %s", AddedGoalPercent(lines),
                        added <= AddedGoalPercent(lines) ? "ok" : "OVER");
        std::printf("\n");
    }
    return true;
}

// The Tremol printer on the same line: the hub's time per receipt as a ratio
// of the wire time.
bool RunTremol() {
    kvtest::TFakeTremolPrinter printer(kvtest::TFakeTremolPrinter::TTransport::Pty);
    printer.SetBaudRate(kBaud);
    TServiceProcess svc(FiscalService("Tremol", printer.SlavePath()));
    if (!svc.Start()) {
        std::printf("service did not start:\n%s\n", svc.Diagnostics().c_str());
        return false;
    }
    svc.Post("/fiscal/receipt", Receipt(1));  // warm-up
    std::printf("receipt through POST /fiscal/receipt, fake Tremol printer at %d baud\n", kBaud);
    const bool ok = MeasureReceipts(
        svc, [&] { return printer.ReceivedBytes().size() + printer.SentByteCount(); });
    svc.Stop();
    return ok;
}

}  // namespace

int main() {
    // The fake printer paces its bytes with short sleeps; the default timer
    // slack (50 us a sleep) would be charged to the hub as overhead.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    TFakeDatecsPrinter printer(TFakeDatecsPrinter::TTransport::Pty);
    printer.SetBaudRate(kBaud);
    TServiceProcess svc(FiscalService("Datecs", printer.SlavePath()));
    if (!svc.Start()) {
        std::printf("service did not start:\n%s\n", svc.Diagnostics().c_str());
        return 1;
    }
    svc.Post("/fiscal/receipt", Receipt(1));  // warm-up: first connection, journal

    std::printf("receipt through POST /fiscal/receipt, fake Datecs printer at %d baud\n", kBaud);
    double line10 = 0;
    if (!MeasureReceipts(
            svc, [&] { return LineBytes(printer); }, [&] { return printer.LineBusyMs(); }, true,
            &line10))
        return 1;

    // The same without the line emulation: what is left is the hub's own
    // time per receipt (HTTP, guards, journal, engine) plus the driver and fake.
    printer.SetBaudRate(0);
    std::printf("same, no line emulation:\n");
    for (int lines : {1, 10, 50}) {
        const int n = 20;
        const std::string body = Receipt(lines);
        const auto t0 = Clock::now();
        for (int i = 0; i < n; ++i) svc.Post("/fiscal/receipt", body);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / n;
        std::printf("%6d %12.2f ms/receipt\n", lines, ms);
    }
    {
        // The HTTP exchange and one journal read, for scale.
        const int n = 50;
        const auto t0 = Clock::now();
        for (int i = 0; i < n; ++i) svc.Get("/fiscal/receipts?limit=1");
        std::printf("GET /fiscal/receipts?limit=1: %.2f ms\n",
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / n);
    }
    printer.SetBaudRate(kBaud);

    // The queue: asynchronous submissions from several tills at once; those
    // that find the printer busy are queued and printed by the worker.
    svc.Post("/server/config", R"({"asyncMode":true})");
    const int total = 40;
    const int slipsBefore = printer.State().SlipCounter;
    std::atomic<int> queued{0};
    const auto t0 = Clock::now();
    std::vector<std::thread> tills;
    for (int t = 0; t < 4; ++t)
        tills.emplace_back([&] {
            for (int i = 0; i < total / 4; ++i)
                if (svc.Post("/fiscal/receipt", Receipt(10)).Status == 202) ++queued;
        });
    for (auto& t : tills) t.join();
    while (printer.State().SlipCounter - slipsBefore < total &&
           Clock::now() - t0 < std::chrono::minutes(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const int printed = printer.State().SlipCounter - slipsBefore;
    std::printf("async queue: %d receipts of 10 lines (%d queued) in %.2f s: %.1f receipts/s\n",
                printed, queued.load(), secs, printed / secs);
    if (line10 > 0) {
        // The line alone could carry one 10-line receipt per line10 ms (its
        // wire time and the fake's own lateness in pacing it).
        const double lineRate = 1000.0 / line10;
        const double ratio = printed / secs / lineRate;
        std::printf("  line-bound rate %.1f receipts/s: %.2f of it (goal >= 0.95: %s)\n", lineRate,
                    ratio, ratio >= 0.95 ? "ok" : "below");
    }
    svc.Stop();
    const bool tremol = RunTremol();
    return printed == total && tremol ? 0 : 1;
}
