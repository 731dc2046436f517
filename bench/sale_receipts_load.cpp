// A shop's worth of tills at once: each till (its own cash-register id, sale
// session and keep-alive connection to the running service) takes an order
// number and records a 3-line restaurant sale, again and again, for the
// whole run, with the 24-hour rule switched on. The replies are counted by
// kind; the goal is that no sale is ever answered 500 (a busy database ends
// in the spool, never in a refusal). After the run the service is started
// again, which replays the spool, and every answered sale must be in the
// database exactly once.
//
//   bench_sale_receipts_load [tills=200] [seconds=60]
#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "BenchSale.h"
#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "stores/sales/SalesStore.h"
#include "stores/sqlite/SalesDb.h"
#include "support/ServiceProcess.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using TClockS = std::chrono::steady_clock;

namespace {

struct TCounts {
    std::atomic<long> Saved{0}, Spooled{0}, Duplicate{0}, Error500{0}, OtherStatus{0},
        OrderNrFailed{0}, Transport{0};
};

std::string SaleBody(int till, long n, int64_t orderNr) {
    kv::TJson j = kvbench::SaleJson("L-" + std::to_string(till) + "-" + std::to_string(n),
                                    "restaurant", "CM" + std::to_string(till), 3);
    j["orderNr"] = orderNr;
    j["payments"] = kv::TJson::array({{{"paymentModeId", 1},
                                       {"paymentModeName", "Numerar"},
                                       {"amount", 30.0},
                                       {"tenderedAmount", 50.0}}});
    return kv::DumpJson(j);
}

// One request on the till's connection; false on a transport failure.
bool Exchange(tcp::socket& sock, beast::flat_buffer& buffer, const std::string& token,
              const std::string& path, const std::string& body,
              http::response<http::string_body>& res) {
    http::request<http::string_body> req{http::verb::post, path, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, "application/json");
    req.set("X-Sale-Token", token);
    req.keep_alive(true);
    req.body() = body;
    req.prepare_payload();
    boost::system::error_code ec;
    http::write(sock, req, ec);
    if (!ec) http::read(sock, buffer, res, ec);
    return !ec;
}

void RunTill(int till, int port, const std::string& token, TClockS::time_point end,
             TCounts& counts) {
    asio::io_context io;
    tcp::socket sock(io);
    boost::system::error_code ec;
    sock.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
    if (ec) {
        ++counts.Transport;
        return;
    }
    beast::flat_buffer buffer;
    for (long n = 0; TClockS::now() < end; ++n) {
        http::response<http::string_body> nr;
        if (!Exchange(sock, buffer, token, "/sale/receipts/nextordernr",
                      R"({"module":"restaurant"})", nr)) {
            ++counts.Transport;
            return;
        }
        kv::TJson nrJson;
        int64_t orderNr = 0;
        if (nr.result_int() == 200 && kv::ParseJsonText(nr.body(), nrJson))
            orderNr = nrJson.value("orderNr", int64_t{0});
        if (orderNr == 0) ++counts.OrderNrFailed;
        if (nr.result_int() == 500) ++counts.Error500;

        http::response<http::string_body> res;
        if (!Exchange(sock, buffer, token, "/sale/receipts/create", SaleBody(till, n, orderNr),
                      res)) {
            ++counts.Transport;
            return;
        }
        const std::string& b = res.body();
        if (res.result_int() == 500)
            ++counts.Error500;
        else if (res.result_int() != 200)
            ++counts.OtherStatus;
        else if (b.find("\"spooled\":true") != std::string::npos)
            ++counts.Spooled;
        else if (b.find("\"duplicate\":true") != std::string::npos)
            ++counts.Duplicate;
        else
            ++counts.Saved;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int tills = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 240) : 200;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;

    kvtest::TServiceOptions opt;
    // Every till connects from this computer; the shop's tills would come
    // from as many addresses.
    opt.Ini["Server"]["MaxConnectionsPerPeer"] = "256";
    kvtest::TServiceProcess svc(opt);
    if (!svc.Start()) {
        std::fprintf(stderr, "serviciul nu a pornit:\n%s\n", svc.Diagnostics().c_str());
        return 1;
    }
    const std::string dbPath = svc.Home() + "/kestrova_sales.sqlite3";
    kv::TSalesStore::Init(dbPath);
    const int32_t user = kv::TSalesStore::CreateSaleUser("casier", "c1", "User");
    kv::TSalesStore::SetSaleUserModules(user, {"restaurant"});
    kv::TSalesStore::SetSetting("sale_block_24h_from_first_receipt", "1");
    kv::TSalesStore::ResetForTests();

    std::vector<std::string> tokens;
    for (int t = 0; t < tills; ++t) {
        const kvtest::THttpReply login =
            svc.Post("/sale/login", R"({"username":"casier","password":"c1"})");
        tokens.push_back(login.Json().value("token", ""));
        if (tokens.back().empty()) {
            std::fprintf(stderr, "autentificarea a esuat: %d %s\n", login.Status,
                         login.Body.c_str());
            return 1;
        }
    }

    std::printf("%d tills, %d s\n", tills, seconds);
    TCounts counts;
    const auto start = TClockS::now();
    const auto end = start + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (int t = 0; t < tills; ++t)
        threads.emplace_back(RunTill, t, svc.Port(), tokens[static_cast<size_t>(t)], end,
                             std::ref(counts));
    for (auto& th : threads) th.join();
    const double secs = std::chrono::duration<double>(TClockS::now() - start).count();

    const long answered = counts.Saved + counts.Spooled + counts.Duplicate;
    std::printf("  saved %ld, spooled %ld, duplicate %ld (%.0f sales/s)\n", counts.Saved.load(),
                counts.Spooled.load(), counts.Duplicate.load(), answered / secs);
    std::printf(
        "  500 replies %ld, other refusals %ld, order numbers refused %ld, "
        "connections lost %ld\n",
        counts.Error500.load(), counts.OtherStatus.load(), counts.OrderNrFailed.load(),
        counts.Transport.load());

    // A start replays the spool: every answered sale is then stored once.
    svc.Stop();
    if (!svc.Start()) {
        std::fprintf(stderr, "serviciul nu a repornit:\n%s\n", svc.Diagnostics().c_str());
        return 1;
    }
    kv::TSalesStore::Init(dbPath);
    int64_t stored = 0;
    {
        auto conn = kv::TSalesDb::NewPooledConnection();
        stored = conn->QueryInt64("SELECT COUNT(*) FROM sales_receipts");
    }
    kv::TSalesStore::ResetForTests();
    svc.Stop();
    std::printf("  receipts in the database after the replay: %lld of %ld answered\n",
                static_cast<long long>(stored), counts.Saved.load() + counts.Spooled.load());
    const bool met = counts.Error500 == 0 && stored == counts.Saved + counts.Spooled;
    std::printf("  goal (no 500, every answered sale stored once): %s\n", met ? "met" : "NOT met");
    return 0;
}
