// Throughput of GET /status: the service executable against a minimal
// synchronous Beast server (one thread per connection, keep-alive) that
// answers the same bytes, which is the ceiling of this server design.
// Both are loaded by wrk with 64 keep-alive connections for the same time,
// in alternating rounds, and the ratio of their request rates is printed
// (target: at least 0.8, with the service's 99th-percentile latency under
// 5 ms) with the 99th-percentile latency of each.
//
// All connections come from 127.0.0.1, so the service's limit of connections
// per address is raised to the load: otherwise the connections past it are
// refused, reconnect and are refused again, and the figure is that of the
// refusal, not of GET /status. A run where any reply was not a 200 or a
// socket failed is reported as such.
//
//   bench_http_status [seconds=12] [connections=64] [threads=4] [rounds=4]
#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/ServiceProcess.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The reference server: accept, then one blocking thread per connection.
class TMinimalServer {
public:
    TMinimalServer(std::string body, kvtest::THeaderList headers)
        : FBody(std::move(body)), FHeaders(std::move(headers)), FAcceptor(FIo) {
        tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
        FAcceptor.open(ep.protocol());
        FAcceptor.set_option(asio::socket_base::reuse_address(true));
        FAcceptor.bind(ep);
        FAcceptor.listen(asio::socket_base::max_listen_connections);
        FPort = FAcceptor.local_endpoint().port();
        FAcceptThread = std::thread([this] { AcceptLoop(); });
    }
    ~TMinimalServer() {
        boost::system::error_code ec;
        // A blocking accept does not notice a close from another thread: wake
        // it with one last connection.
        FStop = true;
        {
            asio::io_context io;
            tcp::socket poke(io);
            poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                       static_cast<unsigned short>(FPort)),
                         ec);
        }
        if (FAcceptThread.joinable()) FAcceptThread.join();
        FAcceptor.close(ec);
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(FMutex);
            for (auto& s : FSockets) s->shutdown(tcp::socket::shutdown_both, ec);
            threads.swap(FThreads);
        }
        for (auto& t : threads) t.join();
    }
    int Port() const { return FPort; }

private:
    void AcceptLoop() {
        for (;;) {
            auto sock = std::make_shared<tcp::socket>(FIo);
            boost::system::error_code ec;
            FAcceptor.accept(*sock, ec);
            if (ec || FStop) return;
            std::lock_guard lock(FMutex);
            FSockets.push_back(sock);
            FThreads.emplace_back([this, sock] { Serve(*sock); });
        }
    }
    void Serve(tcp::socket& sock) {
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        for (;;) {
            http::request<http::string_body> req;
            http::read(sock, buffer, req, ec);
            if (ec) break;
            http::response<http::string_body> res{http::status::ok, req.version()};
            for (const auto& [name, value] : FHeaders) res.set(name, value);
            res.keep_alive(req.keep_alive());
            res.body() = FBody;
            res.prepare_payload();
            http::write(sock, res, ec);
            if (ec || !res.keep_alive()) break;
        }
        // Closed when done, as a real server does: the rounds of wrk come one
        // after another, and every socket left open would take a descriptor.
        std::lock_guard lock(FMutex);
        sock.close(ec);
    }

    std::string FBody;
    kvtest::THeaderList FHeaders;
    asio::io_context FIo;
    tcp::acceptor FAcceptor;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::thread FAcceptThread;
    std::mutex FMutex;
    std::vector<std::shared_ptr<tcp::socket>> FSockets;
    std::vector<std::thread> FThreads;
};

struct TWrkResult {
    double RequestsPerSec = 0;
    std::string P99;
    std::string Faults;  // wrk's lines on non-2xx replies and socket errors
    std::string Raw;
};

double LatencyMs(const std::string& text) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(R"(([0-9.]+)(us|ms|s))"))) return -1;
    double v = std::stod(m[1]);
    if (m[2] == "us") return v / 1000;
    if (m[2] == "s") return v * 1000;
    return v;
}

TWrkResult RunWrk(int port, int seconds, int connections, int threads) {
    std::string cmd = "wrk -t" + std::to_string(threads) + " -c" + std::to_string(connections) +
                      " -d" + std::to_string(seconds) +
                      "s --latency http://127.0.0.1:" + std::to_string(port) + "/status 2>&1";
    TWrkResult r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) r.Raw += buf;
    ::pclose(p);
    std::smatch m;
    if (std::regex_search(r.Raw, m, std::regex(R"(Requests/sec:\s+([0-9.]+))")))
        r.RequestsPerSec = std::stod(m[1]);
    if (std::regex_search(r.Raw, m, std::regex(R"(\n\s*99%\s+(\S+))"))) r.P99 = m[1];
    for (const char* what : {R"(\n(\s*Non-2xx[^\n]*))", R"(\n(\s*Socket errors[^\n]*))"})
        if (std::regex_search(r.Raw, m, std::regex(what))) r.Faults += std::string(m[1]) + "\n";
    return r;
}

// The median of a few figures (the upper middle one of an even count).
double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct TSeries {
    double Requests = 0;  // requests served in all rounds
    double Seconds = 0;
    std::vector<double> P99Ms;
    std::string Faults;
    std::string Raw;

    void Add(const TWrkResult& r, int seconds) {
        Requests += r.RequestsPerSec * seconds;
        Seconds += seconds;
        P99Ms.push_back(LatencyMs(r.P99));
        Faults += r.Faults;
        if (r.RequestsPerSec <= 0) Raw += r.Raw;
    }
    double PerSecond() const { return Seconds > 0 ? Requests / Seconds : 0; }
};

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 12;
    const int connections = argc > 2 ? std::atoi(argv[2]) : 64;
    const int threads = argc > 3 ? std::atoi(argv[3]) : 4;
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 4;
    const int roundSeconds = std::max(1, seconds / rounds);

    if (std::system("wrk --version > /dev/null 2>&1") == -1) {
        std::fprintf(stderr, "wrk nu poate fi pornit\n");
        return 1;
    }

    kvtest::TServiceOptions options;
    options.Ini["Server"]["MaxConnectionsPerPeer"] = std::to_string(connections + 8);
    kvtest::TServiceProcess svc(options);
    if (!svc.Start()) {
        std::fprintf(stderr, "serviciul nu a pornit:\n%s\n", svc.Diagnostics().c_str());
        return 1;
    }
    kvtest::THttpReply sample = svc.Get("/status");
    if (sample.Status != 200) {
        std::fprintf(stderr, "GET /status: %d %s\n", sample.Status, sample.Error.c_str());
        return 1;
    }
    // The same body and headers; length and connection handling are the
    // reference server's own.
    kvtest::THeaderList headers;
    for (const auto& [name, value] : sample.Headers) {
        std::string lower = name;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower != "content-length" && lower != "connection" && lower != "keep-alive")
            headers.emplace_back(name, value);
    }
    TMinimalServer ref(sample.Body, headers);

    // Both servers run side by side and take turns under wrk, in short
    // rounds that alternate which goes first: on a shared machine the load
    // of others changes from one second to the next, and turns spread it over
    // both alike.
    std::fprintf(stderr, "wrk -> kestrova :%d, minimal Beast :%d, %d rounds of %d s\n", svc.Port(),
                 ref.Port(), rounds, roundSeconds);
    TSeries service, ceiling;
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            service.Add(RunWrk(svc.Port(), roundSeconds, connections, threads), roundSeconds);
            ceiling.Add(RunWrk(ref.Port(), roundSeconds, connections, threads), roundSeconds);
        } else {
            ceiling.Add(RunWrk(ref.Port(), roundSeconds, connections, threads), roundSeconds);
            service.Add(RunWrk(svc.Port(), roundSeconds, connections, threads), roundSeconds);
        }
    }
    svc.Stop();

    if (service.PerSecond() <= 0 || ceiling.PerSecond() <= 0) {
        std::fprintf(stderr, "wrk fara rezultat:\n%s\n%s\n", service.Raw.c_str(),
                     ceiling.Raw.c_str());
        return 1;
    }
    auto rounds99 = [](const TSeries& s) {
        std::string text;
        for (double v : s.P99Ms) text += (text.empty() ? "" : " ") + std::to_string(v).substr(0, 5);
        return text;
    };
    const double ratio = service.PerSecond() / ceiling.PerSecond();
    const double p99 = Median(service.P99Ms);
    std::printf("GET /status, %d keep-alive connections, %d rounds of %d s each, wrk threads %d\n",
                connections, rounds, roundSeconds, threads);
    std::printf("  kestrova service : %10.0f req/s   p99 median %.2f ms (rounds: %s)\n",
                service.PerSecond(), p99, rounds99(service).c_str());
    std::printf("  minimal Beast    : %10.0f req/s   p99 median %.2f ms (rounds: %s)\n",
                ceiling.PerSecond(), Median(ceiling.P99Ms), rounds99(ceiling).c_str());
    std::printf("  ratio            : %10.3f   (target >= 0.800: %s)\n", ratio,
                ratio >= 0.8 ? "met" : "NOT met");
    std::printf("  service p99      : %10.2f ms (median of the rounds; target < 5 ms: %s)\n", p99,
                p99 >= 0 && p99 < 5 ? "met" : "NOT met");
    if (!service.Faults.empty()) std::printf("  service faults:\n%s", service.Faults.c_str());
    if (!ceiling.Faults.empty()) std::printf("  minimal Beast faults:\n%s", ceiling.Faults.c_str());
    return 0;
}
