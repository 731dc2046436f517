// POST /fiscal/receipt through the running service to the fake Datecs printer
// emulating a 115200-baud line: end-to-end time per receipt of 1, 10 and 50
// lines beside the pure wire time of the bytes exchanged, the time the line
// was busy (wire time plus the fake's lateness in pacing it) and the time a
// bare client takes to send the same frames on the same line. What the hub
// adds is its end-to-end time less the bare client's; the goal is under 5 %
// of the wire time for 1 line, 2 % for 10 and 50. Beside each, where the
// time outside the line's exchanges went (before the first command, between
// commands, after the last), for the hub and for the bare client. Then
// receipts per second through the asynchronous queue beside what the line
// could carry. Then the same receipts to the fake Tremol printer on a
// 115200-baud line, beside a bare client sending the same requests (pings,
// frames) on the same line, against the same goals; beside them the median
// of each receipt's hub time less its own bare replay's, which a stall of
// the shared machine in a few receipts does not move.
#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/FakeDatecsPrinter.h"
#include "fakes/FakeTremolPrinter.h"
#include "fiscal/datecs/DatecsFrames.h"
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

// The least any client could take for the same receipt on the same line: the
// request frames the hub sent for one receipt, sent again from a bare loop on
// the printer's port, each once the previous answer is complete. It pays
// what the hub cannot help paying (the line, the fake's pacing, the
// pseudo-terminal's hand-overs and the waking of an idle thread at each end
// of every command) and nothing else: no HTTP, journal, log or engine. Its
// clock starts with the port already open, so opening it is charged to the
// hub.
class TBareClient {
public:
    explicit TBareClient(const std::string& path)
        : FFd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (FFd < 0) return;
        termios tio{};
        ::tcgetattr(FFd, &tio);
        ::cfmakeraw(&tio);
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        ::tcsetattr(FFd, TCSANOW, &tio);
    }
    ~TBareClient() {
        if (FFd >= 0) ::close(FFd);
    }
    TBareClient(const TBareClient&) = delete;
    TBareClient& operator=(const TBareClient&) = delete;

    // Whether the bytes read so far hold the whole answer to a request.
    using TAnswerDone = std::function<bool(const std::string& request, std::string& buf)>;

    // Sends each request and reads its whole answer; false on a short write,
    // a closed line or an answer that does not come within a second.
    bool Exchange(const std::vector<std::string>& frames, const TAnswerDone& done) {
        for (const auto& f : frames) {
            if (::write(FFd, f.data(), f.size()) != static_cast<ssize_t>(f.size())) return false;
            std::string buf;
            char chunk[256];
            for (;;) {
                if (done(f, buf)) break;
                pollfd p{FFd, POLLIN, 0};
                if (::poll(&p, 1, 1000) <= 0) return false;
                const ssize_t n = ::read(FFd, chunk, sizeof chunk);
                if (n <= 0) return false;
                buf.append(chunk, static_cast<std::size_t>(n));
            }
        }
        return true;
    }

private:
    int FFd;
};

// A Datecs answer is whole once its frame is, after the printer's "still
// working" bytes.
bool DatecsAnswerDone(const std::string&, std::string& buf) {
    namespace dc = kv::datecs;
    std::size_t skip = 0;
    while (skip < buf.size() && static_cast<std::uint8_t>(buf[skip]) != dc::kPreamble) ++skip;
    buf.erase(0, skip);
    const std::size_t need = dc::ReplyFrameLength(buf);
    return need > 0 && buf.size() >= need;
}

// The Tremol printer's requests as a client sends them: a ping (09), the
// country query (1D 'M') and frames (02 LEN ... 0A, LEN - 20h + 4 bytes).
std::vector<std::string> TremolRequests(const std::string& bytes) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const auto b = static_cast<std::uint8_t>(bytes[pos]);
        std::size_t size = 1;
        if (b == 0x1D) {
            size = 2;
        } else if (b == 0x02) {
            if (pos + 1 >= bytes.size()) break;
            size = static_cast<std::uint8_t>(bytes[pos + 1]) - 0x20u + 4u;
        } else if (b != 0x09) {
            ++pos;  // a password or noise: no answer to wait for
            continue;
        }
        if (pos + size > bytes.size()) break;
        out.push_back(bytes.substr(pos, size));
        pos += size;
    }
    return out;
}

// The Tremol printer's answer: one byte to a ping, a line to the country
// query, and to a frame (after any RETRY bytes) a 7-byte acknowledgement or a
// data frame.
bool TremolAnswerDone(const std::string& request, std::string& buf) {
    const auto first = static_cast<std::uint8_t>(request[0]);
    if (first == 0x09) return !buf.empty();
    if (first == 0x1D) return buf.find('\n') != std::string::npos;
    std::size_t skip = 0;
    while (skip < buf.size() && static_cast<std::uint8_t>(buf[skip]) == 0x0E) ++skip;
    buf.erase(0, skip);
    if (buf.empty()) return false;
    const auto kind = static_cast<std::uint8_t>(buf[0]);
    if (kind == 0x15) return true;
    if (kind == 0x06) return buf.size() >= 7;
    return buf.size() >= 2 && buf.size() >= static_cast<std::uint8_t>(buf[1]) - 0x20u + 4u;
}

// Where a receipt's time went outside the line's exchanges: before the first
// request byte, between an answer's last byte and the next request's first,
// and after the last answer.
struct TIdle {
    double Before = 0, Between = 0, After = 0;
    int Commands = 0;
    void Add(const std::vector<TFakeDatecsPrinter::TLineSpan>& spans, std::size_t from,
             Clock::time_point t0, Clock::time_point t1) {
        // A span the fake recorded late for an earlier exchange is not this one's.
        while (from < spans.size() && spans[from].First < t0) ++from;
        if (from >= spans.size()) return;
        auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
        Before += ms(spans[from].First - t0);
        After += ms(t1 - spans.back().Last);
        for (std::size_t i = from + 1; i < spans.size(); ++i)
            Between += ms(spans[i].First - spans[i - 1].Last);
        Commands += static_cast<int>(spans.size() - from);
    }
    void Print(const char* who, int n) const {
        std::printf(
            "         %-4s idle: before %.2f ms, between %.2f ms (%.3f a command), after "
            "%.2f ms\n",
            who, Before / n, Between / n, Commands ? Between / Commands : 0.0, After / n);
    }
};

// The request frames in the bytes a printer received.
std::vector<std::string> RequestFrames(const std::string& bytes) {
    namespace dc = kv::datecs;
    std::vector<std::string> frames;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (static_cast<std::uint8_t>(bytes[pos]) != dc::kPreamble) {
            ++pos;
            continue;
        }
        const std::string_view rest(bytes.data() + pos, bytes.size() - pos);
        const std::size_t need = dc::RequestFrameLength(rest);
        if (need == 0 || need > rest.size()) break;
        frames.emplace_back(rest.substr(0, need));
        pos += need;
    }
    return frames;
}

// The printer's line for the bare client: the bytes it received so far, its
// port, how its requests are cut and when an answer is whole.
struct TBareLine {
    std::function<std::string()> Received;
    std::string Path;
    std::function<std::vector<std::string>(const std::string&)> Requests;
    TBareClient::TAnswerDone AnswerDone;
};

// End-to-end time per receipt of 1, 10 and 50 lines beside the wire time of
// the bytes the line carried (lineBytes: bytes both ways so far) and the bare
// client's time for the same requests on the same line; what the hub adds is
// its end-to-end time less the bare client's, against the goals. With a
// Datecs printer, beside the time the line was busy (from each request's
// first byte to its answer's last: wire time plus the fake's lateness in
// pacing its bytes) and where the idle time went. line10, bare10: the time
// the line was busy with the 10-line receipt, and the bare client's time for
// it.
bool MeasureReceipts(TServiceProcess& svc, const std::function<std::size_t()>& lineBytes,
                     const TBareLine& bareLine, TFakeDatecsPrinter* datecs = nullptr,
                     double* line10 = nullptr, double* bare10 = nullptr) {
    if (datecs)
        std::printf("%6s %9s %9s %9s %9s %11s %9s %9s   goal\n", "lines", "e2e ms", "wire ms",
                    "line ms", "bare ms", "over line", "added ms", "added %");
    else
        std::printf("%6s %9s %9s %9s %9s %9s   goal  %11s %9s\n", "lines", "e2e ms", "wire ms",
                    "bare ms", "added ms", "added %", "pair med ms", "pair med %");
    TTill till(svc.Port());
    std::string reply;
    if (till.Post(Receipt(1), reply) != 200) {  // the connection, opened once
        std::printf("receipt failed: %s\n", reply.c_str());
        return false;
    }
    for (int lines : {1, 10, 50}) {
        const int n = lines >= 50 ? 8 : 20;
        const std::string body = Receipt(lines);
        double e2e = 0, wire = 0, busy = 0, bare = 0;
        // Each receipt's hub time less its own bare replay's: on a shared
        // machine a stall of either one moves the means, not the median.
        std::vector<double> pairs;
        TIdle hubIdle, bareIdle;
        // Each hub receipt is followed at once by the bare client's replay
        // of its frames, so that both meet the machine in the same state.
        for (int i = 0; i < n; ++i) {
            const std::size_t before = lineBytes();
            const double busyBefore = datecs ? datecs->LineBusyMs() : 0;
            const std::size_t receivedBefore = bareLine.Received().size();
            const std::size_t spansBefore = datecs ? datecs->LineSpans().size() : 0;
            const auto t0 = Clock::now();
            const int status = till.Post(body, reply);
            const auto t1 = Clock::now();
            if (status != 200) {
                std::printf("receipt failed: %d %s\n", status, reply.c_str());
                return false;
            }
            e2e += std::chrono::duration<double, std::milli>(t1 - t0).count();
            wire += (lineBytes() - before) * 10.0 * 1000.0 / kBaud;
            if (datecs) {
                busy += datecs->LineBusyMs() - busyBefore;
                hubIdle.Add(datecs->LineSpans(), spansBefore, t0, t1);
            }
            const auto frames = bareLine.Requests(bareLine.Received().substr(receivedBefore));
            TBareClient client(bareLine.Path);
            const std::size_t bareSpansBefore = datecs ? datecs->LineSpans().size() : 0;
            const auto b0 = Clock::now();
            if (!client.Exchange(frames, bareLine.AnswerDone)) {
                std::printf("the bare client's exchange failed\n");
                return false;
            }
            const auto b1 = Clock::now();
            bare += std::chrono::duration<double, std::milli>(b1 - b0).count();
            pairs.push_back(
                std::chrono::duration<double, std::milli>((t1 - t0) - (b1 - b0)).count());
            if (datecs) bareIdle.Add(datecs->LineSpans(), bareSpansBefore, b0, b1);
        }
        e2e /= n;
        wire /= n;
        busy /= n;
        bare /= n;
        if (!datecs) {
            const double addedMs = e2e - bare;
            const double added = addedMs / wire * 100.0;
            std::sort(pairs.begin(), pairs.end());
            const std::size_t mid = pairs.size() / 2;
            const double pairMs = pairs.size() % 2 ? pairs[mid] : (pairs[mid - 1] + pairs[mid]) / 2;
            std::printf("%6d %9.2f %9.2f %9.2f %9.2f %8.1f%%   <= %.0f%% %-4s %11.2f %9.1f%%\n",
                        lines, e2e, wire, bare, addedMs, added, AddedGoalPercent(lines),
                        added <= AddedGoalPercent(lines) ? "ok" : "OVER", pairMs,
                        pairMs / wire * 100.0);
            continue;
        }
        if (lines == 10 && line10) *line10 = busy;
        if (lines == 10 && bare10) *bare10 = bare;
        const double addedMs = e2e - bare;
        const double added = addedMs / wire * 100.0;
        std::printf("%6d %9.2f %9.2f %9.2f %9.2f %10.1f%% %9.2f %8.1f%%   <= %.0f%% %s\n", lines,
                    e2e, wire, busy, bare, (e2e - busy) / wire * 100.0, addedMs, added,
                    AddedGoalPercent(lines), added <= AddedGoalPercent(lines) ? "ok" : "OVER");
        hubIdle.Print("hub", n);
        bareIdle.Print("bare", n);
    }
    return true;
}

// The Tremol printer on the same line, beside its bare client.
bool RunTremol() {
    kvtest::TFakeTremolPrinter printer(kvtest::TFakeTremolPrinter::TTransport::Pty);
    printer.SetBaudRate(kBaud);
    auto options = FiscalService("Tremol", printer.SlavePath());
    // The printer takes a receipt from an operator with a password.
    options.Ini["Fiscal"]["DefaultOperatorPassword"] = "0000";
    TServiceProcess svc(options);
    if (!svc.Start()) {
        std::printf("service did not start:\n%s\n", svc.Diagnostics().c_str());
        return false;
    }
    svc.Post("/fiscal/receipt", Receipt(1));  // warm-up
    std::printf("receipt through POST /fiscal/receipt, fake Tremol printer at %d baud\n", kBaud);
    const TBareLine bare{[&] { return printer.ReceivedBytes(); }, printer.SlavePath(),
                         TremolRequests, TremolAnswerDone};
    const bool ok = MeasureReceipts(
        svc, [&] { return printer.ReceivedBytes().size() + printer.SentByteCount(); }, bare);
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
    double line10 = 0, bare10 = 0;
    const TBareLine bare{[&] { return printer.ReceivedBytes(); }, printer.SlavePath(),
                         RequestFrames, DatecsAnswerDone};
    if (!MeasureReceipts(
            svc, [&] { return LineBytes(printer); }, bare, &printer, &line10, &bare10))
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
    if (line10 > 0 && bare10 > 0) {
        // What the line could carry: one 10-line receipt per bare10 ms (the
        // bare client's rate, the goal's measure), or, counting only the time
        // the line was busy, one per line10 ms.
        const double rate = printed / secs;
        const double bareRate = 1000.0 / bare10;
        std::printf("  bare client's rate %.2f receipts/s: %.3f of it (goal >= 0.95: %s)\n",
                    bareRate, rate / bareRate, rate / bareRate >= 0.95 ? "ok" : "below");
        std::printf("  line busy alone %.2f receipts/s: %.3f of it\n", 1000.0 / line10,
                    rate * line10 / 1000.0);
    }
    svc.Stop();
    const bool tremol = RunTremol();
    return printed == total && tremol ? 0 : 1;
}
