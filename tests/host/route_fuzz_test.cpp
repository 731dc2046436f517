// Every route of the running service against malformed requests: deep
// nesting, numbers beyond every field, members of the wrong type, bytes that
// are no UTF-8, long texts, repeated members. A fixed seed keeps the cases
// the same from run to run. The service must stay up, answer a client's
// error without a 500, and answer JSON that parses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/JsonReply.h"
#include "support/ServiceProcess.h"

using namespace kvtest;

namespace {

namespace fs = std::filesystem;

// The routes the source registers: every path literal of the files that
// fill the route table, so a route added later is fuzzed without a word here.
std::vector<std::string> RegisteredPaths() {
    std::set<std::string> paths;
    const std::regex literal(R"re("(/[a-z0-9_./-]*)")re");
    for (const auto& e : fs::recursive_directory_iterator(std::string(KV_SOURCE_DIR) + "/src")) {
        if (e.path().extension() != ".cpp") continue;
        std::ifstream in(e.path());
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string text = ss.str();
        if (text.find("TRouteTable&") == std::string::npos) continue;
        for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it)
            paths.insert((*it)[1]);
    }
    return {paths.begin(), paths.end()};
}

std::string Nested(int depth, const std::string& open, const std::string& inner,
                   const std::string& close) {
    std::string s;
    s.reserve((open.size() + close.size()) * static_cast<size_t>(depth) + inner.size());
    for (int i = 0; i < depth; ++i) s += open;
    s += inner;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
}

class TCaseMaker {
public:
    explicit TCaseMaker(unsigned seed) : FRandom(seed) {}

    template <class T>
    const T& Pick(const std::vector<T>& from) {
        return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(FRandom)];
    }
    bool OneIn(int n) { return std::uniform_int_distribution<int>(1, n)(FRandom) == 1; }

    // A JSON value text meant to break a reader: raw bytes, not always JSON.
    std::string Value() {
        static const std::vector<std::string> values = {
            "1e308",
            "-1e308",
            "1e17",
            "-1e17",
            "18446744073709551616",
            "-9223372036854775809",
            "9223372036854775807",
            "0",
            "-1",
            "0.005",
            "1.5e-320",
            "true",
            "null",
            "\"\"",
            "\"x\"",
            "\"\xff\xfe\"",
            "\"\\ud800\"",
            "\"a\\u0000b\\n\\t\"",
            "\"\xc3\x28\"",
            "[]",
            "{}",
            "[1,\"a\",{},null]",
            R"({"num":1e308,"password":[]})",
            R"([{"amount":1e308}])",
            R"([{"name":"a","price":1e17,"quantity":1e17,"vatClass":"B"}])",
            R"([5,"x",[]])",
            R"({"a":{"b":{"c":[]}}})"};
        if (OneIn(25)) return "\"" + std::string(100000, 'x') + "\"";
        if (OneIn(30)) return Nested(200, "[", "1", "]");
        return Pick(values);
    }

    std::string Body() {
        static const std::vector<std::string> keys = {"amount",
                                                      "price",
                                                      "quantity",
                                                      "limit",
                                                      "offset",
                                                      "id",
                                                      "deviceId",
                                                      "type",
                                                      "items",
                                                      "payments",
                                                      "receiptLines",
                                                      "lines",
                                                      "operator",
                                                      "startZ",
                                                      "endZ",
                                                      "from",
                                                      "to",
                                                      "token",
                                                      "username",
                                                      "password",
                                                      "FiscalWaitTimeoutSec",
                                                      "FiscalAsyncMode",
                                                      "action",
                                                      "paymentType",
                                                      "discount",
                                                      "subtotalDiscount",
                                                      "title",
                                                      "text",
                                                      "buyerCUI",
                                                      "transactionId",
                                                      "rrn",
                                                      "receiptNumber"};
        static const std::vector<std::string> whole = {
            "", "{", "nu e json", "null", "[]", "\"x\"", "12", "{}", "\xff\xfe{}", "{\"a\":1}}"};
        if (OneIn(8)) return Pick(whole);
        std::string body = "{";
        const int members = std::uniform_int_distribution<int>(1, 5)(FRandom);
        bool first = true;
        auto add = [&](const std::string& key, const std::string& value) {
            body += (first ? "\"" : ",\"") + key + "\":" + value;
            first = false;
        };
        // Past the cash-register guard often enough to reach the readers behind it.
        if (!OneIn(4)) add("idCasaMarcat", OneIn(5) ? Value() : "\"1\"");
        for (int i = 0; i < members; ++i) add(Pick(keys), Value());
        if (OneIn(6)) add("payments", Value());  // a repeated member
        return body + "}";
    }

private:
    std::mt19937 FRandom;
};

// The paths of the pages (the sale console, the server console, the
// order-display client), of their scripts and of the uploaded files.
bool IsPageOrFile(const std::string& pathWithQuery) {
    const std::string path = pathWithQuery.substr(0, pathWithQuery.find('?'));
    for (const char* prefix : {"/sale", "/vanzar", "/uploads/", "/js/", "/console", "/consola",
                               "/admin", "/kconsol", "/kadmin", "/oconsol", "/oadmin", "/osskds"})
        if (path.rfind(prefix, 0) == 0) return true;
    return path == "/kds";
}

}  // namespace

TEST(RouteFuzz, EveryRouteSurvivesMalformedRequests) {
    TServiceOptions opt;
    opt.Env.push_back({"KESTROVA_TIMEOUTS", "card.lock=100,card.tcp.connect=200"});
    TServiceProcess svc(opt);
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    const std::vector<std::string> paths = RegisteredPaths();
    ASSERT_GT(paths.size(), 10u);

    struct TRequest {
        std::string Method, Path, Body;
    };
    std::vector<TRequest> requests;
    // Each route once with each of the bodies that crashed or filled a
    // service before: nesting far beyond any stack, and a huge text; and
    // deep nesting small enough for every route to read it.
    const std::vector<std::string> heavy = {
        Nested(100000, "{\"a\":", "1", "}"),
        Nested(100000, "[", "1", "]"),
        "{\"idCasaMarcat\":\"1\",\"amount\":" + Nested(20000, "[", "", "]") + "}",
        "{\"idCasaMarcat\":\"1\",\"text\":\"" + std::string(2u << 20, 'y') + "\"}",
        Nested(12000, "{\"a\":", "1", "}"),
        "{\"idCasaMarcat\":\"1\",\"lines\":" + Nested(30000, "[", "", "]") + "}"};
    for (const auto& path : paths)
        for (const auto& body : heavy) requests.push_back({"POST", path, body});
    // Then the seeded mix.
    TCaseMaker make(20261217);
    const std::vector<std::string> methods = {"POST", "POST", "POST", "GET", "PUT", "DELETE"};
    const std::vector<std::string> suffixes = {
        "", "", "", "?limit=1e308&offset=-1&deviceId=%ff", "/%ff", "?status=%00"};
    for (int i = 0; i < 2500; ++i) {
        TRequest r;
        r.Method = make.Pick(methods);
        r.Path = make.Pick(paths) + make.Pick(suffixes);
        r.Body = r.Method == "GET" ? "" : make.Body();
        requests.push_back(std::move(r));
    }

    int checked = 0;
    for (const auto& rq : requests) {
        THttpCall call;
        call.Method = rq.Method;
        call.Path = rq.Path;
        call.Body = rq.Body;
        call.TimeoutMs = 30000;
        // The restart route would end this very service: it is called only
        // from a foreign page, which it must refuse.
        if (rq.Path.rfind("/server/restart", 0) == 0)
            call.Headers.push_back({"Origin", "http://evil.example"});
        if (rq.Body.size() % 3 == 0) call.Headers.push_back({"X-Sale-Token", "\xff\x01nimic"});
        const THttpReply r = svc.Request(call);
        const std::string what = rq.Method + " " + rq.Path + " " + rq.Body.substr(0, 200);
        ASSERT_NE(r.Status, 0) << what << ": " << r.Error << "\n" << svc.Diagnostics();
        // A device that is not there may answer 500 as its route says (the
        // card terminal's end of day); an exception escaping a handler on
        // the client's input never may.
        EXPECT_FALSE(r.Status >= 500 && (r.Body.find("Eroare interna") != std::string::npos ||
                                         r.Body.find("Exceptie") != std::string::npos))
            << what << " -> " << r.Status << " " << r.Body.substr(0, 300);
        EXPECT_LT(r.Status, 600) << what;
        const std::string type = r.Header("Content-Type");
        if (type.rfind("application/json", 0) == 0) {
            EXPECT_TRUE(kv::ValidUtf8(r.Body) == r.Body) << what;
            EXPECT_FALSE(nlohmann::json::parse(r.Body, nullptr, false).is_discarded())
                << what << " -> " << r.Body.substr(0, 300);
        } else {
            // Only the pages and the uploaded files answer anything but JSON.
            EXPECT_TRUE(IsPageOrFile(rq.Path)) << what << " -> " << type;
        }
        ++checked;
        if (::testing::Test::HasFailure()) break;  // the first fault tells the story
    }
    EXPECT_EQ(checked, static_cast<int>(requests.size()));
    EXPECT_TRUE(svc.Running());
    EXPECT_EQ(svc.Get("/server/config").Status, 200);
    EXPECT_EQ(svc.Stop(), 0) << svc.Diagnostics();
}
