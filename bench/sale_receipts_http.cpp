// Recording sales over HTTP against recording them in-process: 5-line
// receipts posted to /sale/receipts/create over keep-alive connections (1, 4
// and 16 at once) of the running service, and the same receipts stored by
// TSalesStore::CreateReceiptUnlessStored from as many threads of this process
// (the route's store call: the look-up for an earlier copy, the insert and
// the receipt's first history row in one write transaction), each for the
// same time, in one run. The ratio of the two rates is printed per
// thread count (target: at least 0.5 at 4). A third column runs the create
// route's handler in-process (no HTTP, same database work as the service), to
// tell the cost of the route's own steps from that of the transport.
//
//   bench_sale_receipts_http [seconds per run=3]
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
#include "host/RouteTable.h"
#include "salesapi/SalesApiRoutes.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SalesAuthManager.h"
#include "support/ServiceProcess.h"
#include "support/TempDir.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using TClockS = std::chrono::steady_clock;

namespace {

// Fixes all but the key, with the same module, register and line count as SaleInput, so the three
// columns record comparable sales.
kv::TJson SaleJson(const std::string& key) {
    return kvbench::SaleJson(key, "market", "CM1", 5);
}

// The struct counterpart of SaleJson for calling the store directly. Five lines of 10 make the
// total of 50.
kv::TSalesReceiptInput SaleInput(const std::string& key) {
    kv::TSalesReceiptInput in;
    // Callers pass a new key each time; the measuring loop counts a sale found already stored as a
    // failure.
    in.ClientKey = key;
    in.SaleModule = "market";
    in.IdCasaMarcat = "CM1";
    in.PaymentModeID = 1;
    in.PaymentModeName = "Numerar";
    in.Total = 50;
    in.FiscalStatus = "none";
    in.Username = "bench";
    for (int i = 1; i <= 5; ++i) {
        kv::TSalesReceiptLineInput l;
        l.ProductID = i;
        l.ProductName = "Produs " + std::to_string(i);
        l.Quantity = 1;
        l.UnitMeasure = "buc";
        l.UnitPrice = 10;
        l.VatClass = "A";
        l.LineTotal = 10;
        in.Lines.push_back(l);
    }
    return in;
}

// The route's window for an earlier copy of a sale, and the history row it
// stores with every receipt: the store row does the same database work.
constexpr int32_t kDuplicateMinutes = 10;

// Makes the single history row from the receipt's own values. The text is cut at 159 characters if
// a module or status name is long.
std::vector<kv::TReceiptHistoryRow> CreatedHistory(const kv::TSalesReceiptInput& in) {
    char details[160];
    std::snprintf(details, sizeof details,
                  "Bon creat - modul %s, total %.2f lei, stare fiscala initiala: %s.",
                  in.SaleModule.c_str(), in.Total, in.FiscalStatus.c_str());
    return {{in.Username, "created", details}};
}

// Runs AWork on AThreads threads for ASeconds; the rate of successful calls.
template <typename F>
double Rate(int AThreads, int ASeconds, F AWork, std::atomic<long>& AFailures) {
    std::atomic<long> done{0};
    // A deadline, not a number of calls. The work looks at it only before starting a call, so the
    // last calls may run past it.
    const auto end = TClockS::now() + std::chrono::seconds(ASeconds);
    const auto start = TClockS::now();
    std::vector<std::thread> threads;
    // Every thread runs the same AWork object at the same time, so whatever it captures by
    // reference is shared. The index tells the threads apart.
    for (int t = 0; t < AThreads; ++t)
        threads.emplace_back([&, t] { AWork(t, end, done, AFailures); });
    for (auto& th : threads) th.join();
    // Measured up to the last join, so the overrun counts too: 3000 calls in 3.02 s give 993 per
    // second, not 1000. Failed calls use up time but add nothing to the rate.
    const double secs = std::chrono::duration<double>(TClockS::now() - start).count();
    return done.load() / secs;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    kvtest::TServiceProcess svc;
    if (!svc.Start()) {
        std::fprintf(stderr, "serviciul nu a pornit:\n%s\n", svc.Diagnostics().c_str());
        return 1;
    }
    // The user is written straight into the service's own database file, then the store is reset
    // so that it can be opened on another file further down. The login must come after this, since
    // it needs the user.
    kv::TSalesStore::Init(svc.Home() + "/kestrova_sales.sqlite3");
    const int32_t user = kv::TSalesStore::CreateSaleUser("bench", "b1", "User");
    // The sales posted below are for this module.
    kv::TSalesStore::SetSaleUserModules(user, {"market"});
    kv::TSalesStore::ResetForTests();
    const kvtest::THttpReply login =
        svc.Post("/sale/login", R"({"username":"bench","password":"b1"})");
    // A reply without a token gives an empty string, which the next check turns into an error with
    // the status and body.
    const std::string token = login.Json().value("token", "");
    if (token.empty()) {
        std::fprintf(stderr, "autentificarea a esuat: %d %s\n", login.Status, login.Body.c_str());
        return 1;
    }

    kvtest::TTempDir dir;
    // From here on the store of this process works on its own file, so the in-process runs do not
    // share a write lock with the service. Both the store runs and the route runs write to it.
    kv::TSalesStore::Init(dir.File("bench_sales.sqlite3"));
    kv::TSalesStore::CreateSaleUser("bench", "b1", "User");
    kv::TSaleSession session;
    kv::TSaleSessions sessions;
    // Fills in the session whose token the in-process requests carry, as the HTTP ones carry the
    // service's token.
    sessions.Login("bench", "b1", session);
    kv::TRouteTable routes;
    kv::RegisterSalesApiRoutes(routes, {}, sessions);
    // Looked up once, so finding the route is not part of the measured rate. The reference points
    // into the table, which must stay alive and unchanged during the runs.
    const kv::THttpHandler& create = *routes.Find("/sale/receipts/create");

    std::printf("5-line receipts, %d s per run\n", seconds);
    std::printf(
        "  threads   HTTP rec/s   in-process rec/s   ratio   route without HTTP rec/s"
        "   HTTP/route   route/store\n");
    // Filled only by the row for 4 threads and judged after the table.
    double ratioAt4 = 0, httpToRouteAt4 = 0, routeToStoreAt4 = 0;
    for (int threads : {1, 4, 16}) {
        std::atomic<long> httpFailures{0}, storeFailures{0};
        // This variable has the name of the namespace alias, yet http::request inside the lambda
        // still compiles: a name before :: is looked up among namespaces and types, not variables.
        const double http = Rate(
            threads, seconds,
            [&](int t, TClockS::time_point end, std::atomic<long>& done,
                std::atomic<long>& failed) {
                // Each thread has its own context and socket and uses blocking calls only, so the
                // context is never run. Connecting falls within the timed period.
                asio::io_context io;
                tcp::socket sock(io);
                boost::system::error_code ec;
                sock.connect(
                    {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(svc.Port())},
                    ec);
                // Counts as one failure and ends this thread alone; the others go on and the rate
                // drops accordingly.
                if (ec) {
                    ++failed;
                    return;
                }
                // Kept across requests, because a read may take in bytes beyond the current reply,
                // and those belong to the next one.
                beast::flat_buffer buffer;
                for (long n = 0; TClockS::now() < end; ++n) {
                    http::request<http::string_body> req{http::verb::post, "/sale/receipts/create",
                                                         11};
                    req.set(http::field::host, "127.0.0.1");
                    req.set(http::field::content_type, "application/json");
                    req.set("X-Sale-Token", token);
                    req.keep_alive(true);
                    // The key names the run, the thread and the request: h4-2-17 is the 18th
                    // request of thread 2 among 4. The prefixes h, p and r keep the three columns
                    // apart.
                    req.body() =
                        kv::DumpJson(SaleJson("h" + std::to_string(threads) + "-" +
                                              std::to_string(t) + "-" + std::to_string(n)));
                    // Sets Content-Length from the body, so it must follow the body.
                    req.prepare_payload();
                    http::write(sock, req, ec);
                    // A new message for every reply, so nothing of the previous one is left in it.
                    http::response<http::string_body> res;
                    if (!ec) http::read(sock, buffer, res, ec);
                    // After a failed write or read the state of the connection is unknown, so the
                    // thread stops instead of sending more on it.
                    if (ec) {
                        ++failed;
                        return;
                    }
                    // A 200 reply that mentions "spooled", whatever its value, counts as failed,
                    // so the rate holds only sales reported without the spool.
                    if (res.result_int() == 200 &&
                        res.body().find("\"spooled\"") == std::string::npos)
                        ++done;
                    else
                        ++failed;
                }
            },
            httpFailures);
        const double local = Rate(
            threads, seconds,
            [&](int t, TClockS::time_point end, std::atomic<long>& done,
                std::atomic<long>& failed) {
                for (long n = 0; TClockS::now() < end; ++n) {
                    try {
                        // Built inside the timed loop, as the request bodies are in the other two
                        // columns.
                        const kv::TSalesReceiptInput in =
                            SaleInput("p" + std::to_string(threads) + "-" + std::to_string(t) +
                                      "-" + std::to_string(n));
                        const kv::TReceiptSaveResult saved =
                            kv::TSalesStore::CreateReceiptUnlessStored(in, kDuplicateMinutes,
                                                                       CreatedHistory(in));
                        // A sale found already stored is not a new insert and must not raise the
                        // rate.
                        if (saved.AlreadyStored)
                            ++failed;
                        else
                            ++done;
                    } catch (...) {
                        // An exception leaving a thread would end the whole program, so it is
                        // counted and the loop goes on.
                        ++failed;
                    }
                }
            },
            storeFailures);
        std::atomic<long> routeFailures{0};
        const double route = Rate(
            threads, seconds,
            [&](int t, TClockS::time_point end, std::atomic<long>& done,
                std::atomic<long>& failed) {
                for (long n = 0; TClockS::now() < end; ++n) {
                    kv::THttpRequest req;
                    req.Method = "POST";
                    // No server fills in the request here, so both path fields are set by hand;
                    // the path is already in lower case.
                    req.Document = req.PathLower = "/sale/receipts/create";
                    req.Headers["X-Sale-Token"] = session.Token;
                    req.Body = kv::DumpJson(SaleJson("r" + std::to_string(threads) + "-" +
                                                     std::to_string(t) + "-" + std::to_string(n)));
                    kv::THttpResponse res;
                    // The threads call the same handler object at once, each with its own request
                    // and response.
                    create(req, res);
                    // The same test of success as over HTTP, so the two rates can be compared.
                    if (res.Status == 200 && res.Body.find("\"spooled\"") == std::string::npos)
                        ++done;
                    else
                        ++failed;
                }
            },
            routeFailures);
        // With HTTP 1200, route 1500 and store 1600 per second, the ratios are 0.750, 0.800 and
        // 0.938. The first is the product of the other two, which shows where the loss arises. A
        // zero rate below the line gives 0 instead of a division by zero.
        const double ratio = local > 0 ? http / local : 0;
        const double httpToRoute = route > 0 ? http / route : 0;
        const double routeToStore = local > 0 ? route / local : 0;
        if (threads == 4) {
            ratioAt4 = ratio;
            httpToRouteAt4 = httpToRoute;
            routeToStoreAt4 = routeToStore;
        }
        std::printf("  %7d   %10.0f   %16.0f   %5.3f   %24.0f   %10.3f   %11.3f\n", threads, http,
                    local, ratio, route, httpToRoute, routeToStore);
        if (httpFailures || storeFailures)
            std::printf("            failures: HTTP %ld, in-process %ld\n", httpFailures.load(),
                        storeFailures.load());
    }
    std::printf("  ratio at 4 threads: %.3f (target >= 0.500: %s)\n", ratioAt4,
                ratioAt4 >= 0.5 ? "met" : "NOT met");
    std::printf("  HTTP / route without HTTP at 4 threads: %.3f (goal >= 0.800: %s)\n",
                httpToRouteAt4, httpToRouteAt4 >= 0.8 ? "met" : "NOT met");
    std::printf("  route without HTTP / store at 4 threads: %.3f (goal >= 0.900: %s)\n",
                routeToStoreAt4, routeToStoreAt4 >= 0.9 ? "met" : "NOT met");
    kv::TSalesStore::ResetForTests();
    svc.Stop();
    // Missed targets still end with 0; 1 is returned only when the service does not start or the
    // login gives no token.
    return 0;
}
