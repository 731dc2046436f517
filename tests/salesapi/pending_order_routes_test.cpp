// Parked orders through their routes: numbering, refusals, the parked list,
// recall and delete races, the cancelled archive, the kitchen (through the
// recording seam and through the real dispatch into the order-display
// database) and the count notices that reach real sale stations.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SalesApiHarness.h"
#include "fakes/FakeSaleStation.h"
#include "kitchen/KitchenDispatch.h"
#include "kitchen/WebSocketHub.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "salesapi/SalesApiRoutes.h"
#include "stores/osskds/OssKdsStore.h"
#include "stores/sales/SalesStore.h"
#include "stores/sqlite/SalesDb.h"
#include "support/WsHubServer.h"

using namespace kv;
using kvtest::TApiReply;
using kvtest::TFakeSaleStation;

namespace {

// Refusal text that both get and recall give with a 404 when no parked order has the id. It is
// compared character for character, so a change of wording in the routes has to be made here too.
constexpr const char* kNotFound =
    "Comanda in asteptare nu a fost gasita (poate a fost deja deschisa spre vanzare din alt "
    "loc).";
// What a delete answers when the order is already gone, either because the id was unknown or
// because it was recalled or deleted before.
constexpr const char* kDeleteNotFound =
    "Comanda in asteptare nu a fost gasita (poate a fost deja stearsa/deschisa spre vanzare din "
    "alt loc).";
// A second text a losing delete may answer with. The race test accepts this one or
// kDeleteNotFound, since which of them comes back depends on how the two requests interleave.
constexpr const char* kDeleteVanished =
    "Comanda in asteptare nu a mai fost gasita (poate a fost deja stearsa/deschisa spre vanzare "
    "din alt loc, chiar in acest interval).";

// One call of the kitchen seam as the route made it.
struct TKdsCall {
    // For a parking this is "Asteptare " followed by the order's code. Sales do not show up in
    // these records, as their dispatch goes straight to the dispatcher.
    std::string Name;
    std::vector<TSalesReceiptLineInput> Lines;
    TKitchenTicketMeta Meta;
};

// Runs the sales routes in process with the kitchen, the code drawing and the log replaced by
// seams the test controls. A parking goes through SendKdsOrder, which records the call and then
// answers with FKdsResult, or with the real dispatcher's answer once a test has set FDispatcher.
// FLog, FKds and FQueuedCodes are shared with the threads that make requests, so the seams and
// helpers touch them under FMutex. Stations connect to a hub server that is started only when a
// test first asks for one.
class PendingOrderRoutesTest : public kvtest::TSalesApiHarness {
protected:
    void SetUp() override {
        TSalesApiHarness::SetUp();
        CreateCodeTables();
        FOrderDisplays.Open();
        // The routes again, with a kitchen seam that records and either
        // answers as scripted or hands over to the real dispatch.
        FRoutes = TRouteTable{};
        // The seams capture the fixture itself, so the routes may be called only while it is
        // alive. They read FDispatcher at each call, which lets a test switch to the real dispatch
        // after SetUp has run.
        TSalesApiServices services;
        services.Log = [this](const std::string& line) {
            std::lock_guard lock(FMutex);
            FLog.push_back(line);
        };
        services.SendKdsOrder = [this](const std::string& name,
                                       const std::vector<TSalesReceiptLineInput>& lines,
                                       const TKitchenTicketMeta& meta) {
            {
                // The lock covers the recording alone and is released before the dispatcher runs.
                // The log callback given to the dispatcher locks FMutex itself, so holding it
                // across the dispatch could make one thread lock it twice.
                std::lock_guard lock(FMutex);
                FKds.push_back({name, lines, meta});
            }
            // Without a dispatcher the scripted result decides whether the route sees the lines as
            // stored, true unless a test changes it.
            return FDispatcher ? FDispatcher->SendKdsOrder(name, lines, meta) : FKdsResult.load();
        };
        // The sold lines go out under the plain order number, such as "55", with empty ticket
        // details. Without a dispatcher this does nothing, so tests that only park need no
        // kitchen.
        services.DispatchSoldLines = [this](int32_t orderNr, const TSalesReceiptInput& in) {
            // What the sale's dispatch thread does, here on the request's thread.
            if (FDispatcher) FDispatcher->SendKdsOrder(std::to_string(orderNr), in.Lines, {});
        };
        services.Hub = &FWsHub;
        services.OrderDisplays = &FOrderDisplays;
        // The codes queued by QueueCodes first, then random ones.
        services.DrawCode = [this](int length) {
            {
                std::lock_guard lock(FMutex);
                if (!FQueuedCodes.empty()) {
                    // The code is moved out before its empty slot is popped. A queued code is
                    // returned whatever its length, so a test can hand out "uuid-AAA" where the
                    // route asks for a uuid.
                    std::string code = std::move(FQueuedCodes.front());
                    FQueuedCodes.pop_front();
                    return code;
                }
            }
            return SalesRandomCode(length);
        };
        RegisterSalesApiRoutes(FRoutes, services, FSessions);
    }
    // The stations go first because they are clients of the hub server, and the server goes before
    // the harness is taken down. The clock offset is set through a static call and would otherwise
    // carry over into the next test.
    void TearDown() override {
        FStations.clear();
        FHub.reset();
        FDispatcher.reset();
        TClock::SetOffsetForTests(std::chrono::seconds(0));
        TSalesApiHarness::TearDown();
    }

    // A parking of the restaurant module; AExtra are more members.
    static std::string Body(const std::string& AExtra = "",
                            const std::string& AModule = "restaurant",
                            const std::string& ALines = "") {
        // The default is one line of 2 x 10 = 20, which agrees with the fixed total. Text in
        // ALines goes in unchecked, so a case can send "{}" or an array with a bad member.
        std::string lines = ALines.empty() ? R"([{"productId":5,"productName":"Supa","quantity":2,)"
                                             R"("unitPrice":10,"lineTotal":20}])"
                                           : ALines;
        // The order's total stays 20 whatever lines are passed, so the tests that sum totals can
        // count 20 for each parked order.
        std::string text = R"({"saleModule":")" + AModule +
                           R"(","orderLabel":"Masa 4","total":20,"lines":)" + lines;
        if (!AExtra.empty()) text += "," + AExtra;
        return text + "}";
    }
    TApiReply Park(const std::string& ABody) {
        return Call("POST", "/sale/pending-orders/create", ABody);
    }
    // Uses EXPECT because gtest's ASSERT macros work only in functions returning void. A failed
    // parking is reported here and yields id 0, which the other routes refuse as invalid.
    int ParkId(const std::string& ABody) {
        const TApiReply r = Park(ABody);
        EXPECT_EQ(r.Status, 200) << r.Body;
        return r.Json().value("id", 0);
    }
    // An empty token stands for the default session, so this helper cannot send a request without
    // one; the refusal cases use CallAs for that.
    TApiReply Post(const std::string& APath, int AId, const std::string& AToken = "") {
        return CallAs(AToken.empty() ? FToken : AToken, "POST", APath,
                      R"({"id":)" + std::to_string(AId) + "}");
    }
    TJson Get(int AId) {
        return Call("GET", "/sale/pending-orders/get", "", "id=" + std::to_string(AId)).Json();
    }
    // Keeps the order of the reply, so comparing the result with a list of ids also checks the
    // sorting.
    std::vector<int> ListedIds(const std::string& AModule = "restaurant") {
        const TJson list =
            Call("GET", "/sale/pending-orders/list", "", "saleModule=" + AModule).Json();
        std::vector<int> ids;
        for (const auto& item : list["items"]) ids.push_back(item["id"].get<int>());
        return ids;
    }
    // The codes the next parkings draw, in this order, whatever length is asked.
    void QueueCodes(std::vector<std::string> codes) {
        // Replaces whatever is still queued, so codes left over from an earlier parking cannot
        // leak into the next one.
        std::lock_guard lock(FMutex);
        FQueuedCodes.assign(codes.begin(), codes.end());
    }
    // Returns a copy made under the lock, which the test can then read without holding it.
    std::vector<TKdsCall> Kds() {
        std::lock_guard lock(FMutex);
        return FKds;
    }
    // A sale section leading to the kitchen code, and a product in it.
    int KitchenProduct(const std::string& name, const std::string& kitchenCode) {
        // The kitchen code belongs to the section, and the product gets it only through its
        // SectionID. The order-display store is handed to the section's creation, so it has to be
        // open by then.
        const int section = TSalesStore::CreateSection("S" + name, "Sectie " + name, "", 0, 0, "",
                                                       kitchenCode, "", &FOrderDisplays);
        TSalesProductInput in;
        in.Code = name;
        in.Name = name;
        in.VatClass = "A";
        in.SectionID = section;
        return TSalesStore::CreateProduct(in);
    }
    // The kitchen orders by their number, each with its lines' quantities
    // (sorted: one number may hold several orders).
    std::map<std::string, std::vector<double>> KitchenOrders() {
        // Quantities of orders with the same number are merged into one sorted list, so neither
        // the order of the rows nor the split into orders matters to a comparison. An order
        // without lines leaves no entry at all.
        std::map<std::string, std::vector<double>> out;
        for (const auto& o : FOrderDisplays.GetActiveOrders())
            for (const auto& l : o.Lines) out[o.OrderNumber].push_back(l.Quantity);
        for (auto& [number, quantities] : out) std::sort(quantities.begin(), quantities.end());
        return out;
    }
    TFakeSaleStation& Station(const std::string& role, const std::string& till) {
        // The hub server starts with the first station, and later stations share it.
        if (!FHub) FHub = std::make_unique<kvtest::TWsHubServer>(FWsHub);
        // Each station is held by pointer, so the references returned earlier stay valid when the
        // vector grows.
        FStations.push_back(std::make_unique<TFakeSaleStation>());
        EXPECT_TRUE(FStations.back()->Connect(FHub->Port(), role, till))
            << FStations.back()->Error();
        // Waits until the hub itself lists the connection. A notice sent between the client's
        // connect and that moment might not reach the station, and the tests count notices
        // exactly.
        EXPECT_TRUE(kvtest::WaitHubListsRole(FWsHub.Connections, role, 1));
        return *FStations.back();
    }

    // Atomic because the seam reads it without taking FMutex.
    std::atomic<bool> FKdsResult{true};
    std::vector<TKdsCall> FKds;
    std::deque<std::string> FQueuedCodes;
    // Null means that the scripted FKdsResult answers; the real-dispatch test sets it before its
    // first parking.
    std::unique_ptr<TKitchenDispatcher> FDispatcher;
    std::unique_ptr<kvtest::TWsHubServer> FHub;
    std::vector<std::unique_ptr<TFakeSaleStation>> FStations;
};

// The clock's offset that makes it read the local time given, from the
// start of a fresh second on, so the stamps of the next moments fall on it.
std::chrono::seconds OffsetTo(int year, int month, int day, int hour, int minute, int second) {
    using namespace std::chrono;
    // Sleeps in steps of 5 ms until at most 50 ms of the current second have passed. Called at 300
    // ms into a second, it waits about 700 ms, and the requests that follow then have some 950 ms
    // before the stamp moves on.
    while (system_clock::now().time_since_epoch() % seconds(1) > milliseconds(50))
        std::this_thread::sleep_for(milliseconds(5));
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so 2026 becomes 126 and December becomes
    // 11.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value leaves it to mktime to find out whether daylight saving applies on that
    // date.
    tm.tm_isdst = -1;
    // mktime reads the fields as local time. Flooring the present to a whole second makes the
    // difference a whole number of seconds, so the shifted clock shows the wanted second plus the
    // few milliseconds already passed.
    return seconds(std::mktime(&tm)) - floor<seconds>(system_clock::now().time_since_epoch());
}

}  // namespace

TEST_F(PendingOrderRoutesTest, NumbersCountPerModuleAndRestartEachDay) {
    struct TCase {
        std::string Module;
        int DayOffset;
        int Expected;
    };
    // The order of the cases matters, since each parking builds on the ones before. The
    // restaurant's third order gets 3 although a market order came in between, and a day later
    // both modules start at 1 again while the old orders are still parked.
    const TCase cases[] = {
        {"restaurant", 0, 1}, {"restaurant", 0, 2}, {"market", 0, 1},
        {"restaurant", 0, 3}, {"restaurant", 1, 1}, {"market", 1, 1},
    };
    std::set<std::string> codes;
    for (const auto& c : cases) {
        TClock::SetOffsetForTests(std::chrono::hours(24 * c.DayOffset));
        // A session lives 12 hours: the next day's station signs in again.
        const TApiReply r =
            CallAs(Login("ana", "p1"), "POST", "/sale/pending-orders/create", Body("", c.Module));
        ASSERT_EQ(r.Status, 200) << r.Body;
        const TJson j = r.Json();
        // Compares the first member of the reply, so the test fixes the order of the members as
        // well as their values.
        EXPECT_EQ(j.begin().key(), "success");
        EXPECT_EQ(j["pendingNr"], c.Expected) << c.Module << " day +" << c.DayOffset;
        const std::string code = j["code"];
        EXPECT_EQ(code.size(), 3u);
        EXPECT_EQ(code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
                  std::string::npos);
        codes.insert(code);
    }
    // None of the six orders is recalled or deleted, so all are still parked here. The set drops
    // repeats, and a size below six would mean that a code was given out twice.
    EXPECT_EQ(codes.size(), std::size(cases)) << "live orders share no code";
}

TEST_F(PendingOrderRoutesTest, RefusalsComeInTheirOrderAndStoreNothing) {
    struct TCase {
        std::string Name, Token, Method, Path, Body, Query;
        int Status;
        std::string Text;
    };
    const std::string create = "/sale/pending-orders/create";
    // In the Token column "none" sends no session and an empty text sends the default one. A GET
    // on create without a session must give 401 and not 405, which shows the session is checked
    // before the method. A label of blanks and a client id of 0 both count as missing.
    const TCase cases[] = {
        {"no session", "none", "POST", create, Body(), "", 401, "Neautentificat."},
        {"no session on list", "none", "GET", "/sale/pending-orders/list", "", "", 401,
         "Neautentificat."},
        {"session before method", "none", "GET", create, "", "", 401, "Neautentificat."},
        {"GET on create", "", "GET", create, "", "", 405, "Trebuie POST"},
        {"POST on list", "", "POST", "/sale/pending-orders/list", "{}", "", 405, "Trebuie GET"},
        {"POST on cancelled", "", "POST", "/sale/pending-orders/cancelled", "{}", "", 405,
         "Trebuie GET"},
        {"array body", "", "POST", create, "[1]", "", 400, "JSON invalid in corpul cererii."},
        {"line that is no object", "", "POST", create,
         Body("", "restaurant", R"([{"productId":5,"quantity":1},7])"), "", 400,
         "JSON invalid in corpul cererii."},
        {"no module", "", "POST", create, Body("", ""), "", 400,
         "\"saleModule\" este obligatoriu."},
        {"no lines", "", "POST", create, Body("", "restaurant", "[]"), "", 400,
         "Bonul este gol - nu poate fi pus in asteptare."},
        {"lines not an array", "", "POST", create, Body("", "restaurant", "{}"), "", 400,
         "Bonul este gol - nu poate fi pus in asteptare."},
        {"neither client nor label", "", "POST", create,
         R"({"saleModule":"restaurant","orderLabel":"  ","clientId":0,"lines":[{"productId":1}]})",
         "", 400, "Aloca un client sau completeaza un nume/identificare pentru comanda."},
        {"get without id", "", "GET", "/sale/pending-orders/get", "", "id=abc", 400,
         "\"id\" lipseste sau e invalid."},
        {"get of an absent order", "", "GET", "/sale/pending-orders/get", "", "id=999", 404,
         kNotFound},
        {"recall with id 0", "", "POST", "/sale/pending-orders/recall", R"({"id":0})", "", 400,
         "\"id\" lipseste sau e invalid."},
        {"recall with id as text", "", "POST", "/sale/pending-orders/recall", R"({"id":"3"})", "",
         400, "\"id\" lipseste sau e invalid."},
        {"delete with negative id", "", "POST", "/sale/pending-orders/delete", R"({"id":-2})", "",
         400, "\"id\" lipseste sau e invalid."},
        {"delete of an absent order", "", "POST", "/sale/pending-orders/delete", R"({"id":999})",
         "", 404, kDeleteNotFound},
    };
    for (const auto& c : cases) {
        const std::string token = c.Token == "none" ? "" : FToken;
        const TApiReply r = CallAs(token, c.Method, c.Path, c.Body, c.Query);
        EXPECT_EQ(r.Status, c.Status) << c.Name << ": " << r.Body;
        const TJson j = r.Json();
        // The defaults 0 and "" match no expected value, so an error object without these members
        // fails the comparison.
        EXPECT_EQ(j.value("errorCode", 0), c.Status) << c.Name;
        EXPECT_EQ(j.value("errorMessage", ""), c.Text) << c.Name;
    }
    // A refused parking must leave neither a row in the restaurant's list nor a call to the
    // kitchen.
    EXPECT_TRUE(ListedIds().empty());
    EXPECT_TRUE(Kds().empty());
}

TEST_F(PendingOrderRoutesTest, ParkListGetRecallAndDelete) {
    const int first = ParkId(Body(R"("buyerCUI":"RO123","buyerDenumire":"Firma SRL")"));
    // The first line is 1.5 x 12 = 18, less the discount of 1, which gives the 17 sent. It goes in
    // with 0.5 already marked as sent to the kitchen, and the reply checked further down shows how
    // parking changes that mark.
    const int second = ParkId(
        Body("", "restaurant",
             R"([{"productId":7,"productName":"Ciorba","quantity":1.5,"unitMeasure":"buc",)"
             R"("unitPrice":12,"vatClass":"B","discountValue":1,"tierDiscountValue":2,)"
             R"("lineTotal":17,"note":"fara ceapa","marcajSentQty":0.5},)"
             R"({"productId":8,"productName":"Apa","quantity":1,"unitPrice":5,"lineTotal":5}])"));
    ParkId(Body("", "market"));

    // Newest first, the label standing in for the client's name.
    const TJson list = Call("GET", "/sale/pending-orders/list", "", "saleModule=restaurant").Json();
    ASSERT_EQ(list["items"].size(), 2u);
    const TJson& top = list["items"][0];
    std::vector<std::string> keys;
    // The names are collected in the order of the reply and compared as a list, so a member that
    // is added, dropped or moved breaks the test.
    for (auto it = top.begin(); it != top.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "pendingNr", "code", "clientName", "total",
                                              "lineCount", "createdAt"}));
    EXPECT_EQ(top["id"], second);
    EXPECT_EQ(top["clientName"], "Masa 4");
    EXPECT_EQ(top["lineCount"], 2);
    EXPECT_EQ(list["items"][1]["id"], first);
    EXPECT_TRUE(ListedIds("").empty()) << "no module, no orders";

    const TJson got = Get(second);
    keys.clear();
    for (auto it = got.begin(); it != got.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "saleModule", "pendingNr", "code", "username",
                                              "clientId", "clientName", "clientPhone", "orderLabel",
                                              "buyerCUI", "buyerDenumire", "discountPercent",
                                              "total", "createdAt", "lines", "success"}));
    EXPECT_EQ(got["username"], "ana");
    EXPECT_EQ(got["pendingNr"], 2);
    ASSERT_EQ(got["lines"].size(), 2u);
    const TJson& line = got["lines"][0];
    // The mark has risen from 0.5 to 1.5, the line's full quantity, because the scripted kitchen
    // reported success. The note and the tier discount that were sent are not part of the reply.
    EXPECT_EQ(line.dump(),
              R"({"productId":7,"productName":"Ciorba","quantity":1.5,"unitMeasure":"buc",)"
              R"("unitPrice":12.0,"vatClass":"B","discountValue":1.0,"lineTotal":17.0,)"
              R"("marcajSentQty":1.5})");
    EXPECT_EQ(Get(first)["buyerCUI"], "RO123");

    // Recall hands the order over once and takes it off the list.
    const TApiReply recalled = Post("/sale/pending-orders/recall", second);
    ASSERT_EQ(recalled.Status, 200) << recalled.Body;
    // Recall must answer with exactly what get showed before it, down to the order of members and
    // the form of the numbers.
    EXPECT_EQ(recalled.Json().dump(), got.dump());
    EXPECT_EQ(ListedIds(), std::vector<int>{first});
    const TApiReply again = Post("/sale/pending-orders/recall", second);
    EXPECT_EQ(again.Status, 404);
    EXPECT_EQ(again.Json()["errorMessage"], kNotFound);

    // Delete archives the order with the user who deleted it.
    const TApiReply deleted = Post("/sale/pending-orders/delete", first, FToken2);
    ASSERT_EQ(deleted.Status, 200) << deleted.Body;
    EXPECT_EQ(deleted.Body, R"({"success":true,"pendingNr":1})");
    EXPECT_TRUE(ListedIds().empty());
    const TJson cancelled =
        Call("GET", "/sale/pending-orders/cancelled", "", "module=restaurant").Json();
    // One, not two: the recalled order went to a sale and is not archived as cancelled.
    EXPECT_EQ(cancelled["count"], 1);
    EXPECT_EQ(cancelled["totalAmount"], 20.0);
    ASSERT_EQ(cancelled["items"].size(), 1u);
    const TJson& item = cancelled["items"][0];
    keys.clear();
    for (auto it = item.begin(); it != item.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "id", "pendingId", "saleModule", "pendingNr", "code", "pendingDate",
                        "username", "orderLabel", "buyerCUI", "buyerDenumire", "discountPercent",
                        "total", "lineCount", "createdAt", "cancelledAt", "cancelledBy", "lines"}));
    // The archived row has an id of its own, and pendingId keeps the id the order had while
    // parked.
    EXPECT_EQ(item["pendingId"], first);
    EXPECT_EQ(item["username"], "ana");
    EXPECT_EQ(item["cancelledBy"], "ion");
    ASSERT_EQ(item["lines"].size(), 1u);
    EXPECT_EQ(item["lines"][0]["productName"], "Supa");
    EXPECT_EQ(item["lines"][0]["quantity"], 2.0);
    const TApiReply twice = Post("/sale/pending-orders/delete", first);
    EXPECT_EQ(twice.Status, 404);
    EXPECT_EQ(twice.Json()["errorMessage"], kDeleteNotFound);
}

TEST_F(PendingOrderRoutesTest, CancelledListFiltersOnTheCancellationDay) {
    const int late = ParkId(Body());
    const int market = ParkId(Body("", "market"));
    const int next = ParkId(Body());
    // Two orders are cancelled in the last second of 15 December and one in the first second of
    // the 16th, so a bound that is off by one second changes some result. Both deletes after this
    // call have to finish within that second, hence the wait in OffsetTo.
    TClock::SetOffsetForTests(OffsetTo(2026, 12, 15, 23, 59, 59));
    ASSERT_EQ(Post("/sale/pending-orders/delete", late).Status, 200);
    ASSERT_EQ(Post("/sale/pending-orders/delete", market).Status, 200);
    TClock::SetOffsetForTests(OffsetTo(2026, 12, 16, 0, 0, 0));
    ASSERT_EQ(Post("/sale/pending-orders/delete", next).Status, 200);
    TClock::SetOffsetForTests(std::chrono::seconds(0));
    // A stored line list that does not parse reads as no lines.
    {
        // The row is damaged directly in the database. The inner block closes the statement and
        // gives back the connection before the next request runs.
        auto conn = TSalesDb::NewPooledConnection();
        auto st = conn->Prepare(
            "UPDATE pending_orders_cancelled SET lines_json = '[{nu' WHERE pending_id = :id");
        st.Bind(":id", market);
        st.Execute();
    }

    struct TCase {
        std::string Query;
        std::vector<int> PendingIds;  // newest first
    };
    // A dateTo with only a day includes that whole day, up to 23:59:59, while one with a time is
    // taken to the second and includes it. So 23:59:58 finds nothing and 23:59:59 finds two
    // orders. The market order precedes the late one, having been deleted after it in the same
    // second. A limit of 0 or one that is no number does not cut these three rows.
    const TCase cases[] = {
        {"", {next, market, late}},
        {"dateTo=2026-12-15", {market, late}},
        {"dateFrom=2026-12-15&dateTo=2026-12-15&module=restaurant", {late}},
        {"dateFrom=2026-12-16", {next}},
        {"dateTo=2026-12-15 23:59:58", {}},
        {"dateFrom=2026-12-15 23:59:59&dateTo=2026-12-15 23:59:59", {market, late}},
        {"limit=1", {next}},
        {"limit=abc", {next, market, late}},
        {"limit=0", {next, market, late}},
        {"module=market", {market}},
    };
    for (const auto& c : cases) {
        const TJson j = Call("GET", "/sale/pending-orders/cancelled", "", c.Query).Json();
        std::vector<int> ids;
        double total = 0;
        for (const auto& item : j["items"]) {
            ids.push_back(item["pendingId"].get<int>());
            total += item["total"].get<double>();
            if (item["pendingId"] == market) {
                EXPECT_EQ(item["lines"], TJson::array());
            }
        }
        EXPECT_EQ(ids, c.PendingIds) << c.Query;
        EXPECT_EQ(j["count"], c.PendingIds.size()) << c.Query;
        // Count and totalAmount describe the rows returned, not the whole archive: with limit=1
        // they are 1 and 20 although three orders are archived.
        EXPECT_EQ(j["totalAmount"], total) << c.Query;
    }
}

TEST_F(PendingOrderRoutesTest, TwoStationsOnOneOrderExactlyOneWins) {
    struct TCase {
        std::string First, Second;
    };
    const TCase cases[] = {{"recall", "recall"}, {"delete", "delete"}, {"recall", "delete"}};
    for (const auto& c : cases) {
        // Each pair is run 15 times on a fresh order, since one round may well pass without the
        // two requests overlapping.
        for (int round = 0; round < 15; ++round) {
            const int id = ParkId(Body());
            // A starting gate: each thread adds one and spins until both have arrived, so the two
            // requests leave as close together as possible.
            std::atomic<int> go{0};
            TApiReply replies[2];
            const std::string routes[2] = {c.First, c.Second};
            std::thread threads[2];
            for (int i = 0; i < 2; ++i)
                threads[i] = std::thread([&, i] {
                    // The index is captured by value because the loop changes it while the threads
                    // run. Each thread writes only its own element of replies, which is read after
                    // the joins, so no lock is needed.
                    ++go;
                    while (go.load() < 2) std::this_thread::yield();
                    replies[i] = Post("/sale/pending-orders/" + routes[i], id);
                });
            for (auto& t : threads) t.join();
            int won = 0;
            for (int i = 0; i < 2; ++i) {
                if (replies[i].Status == 200) {
                    ++won;
                    continue;
                }
                EXPECT_EQ(replies[i].Status, 404) << replies[i].Body;
                const std::string text = replies[i].Json().value("errorMessage", "");
                if (routes[i] == "recall") {
                    EXPECT_EQ(text, kNotFound);
                } else {
                    // A delete can lose before it has found the order or after it, so either text
                    // is right.
                    EXPECT_TRUE(text == kDeleteNotFound || text == kDeleteVanished) << text;
                }
            }
            EXPECT_EQ(won, 1) << c.First << "/" << c.Second << " round " << round;
        }
    }
    EXPECT_TRUE(ListedIds().empty());
    // Only the deletes that won are archived.
    const TJson cancelled = Call("GET", "/sale/pending-orders/cancelled", "", "").Json();
    // A pair of recalls archives nothing, a pair of deletes one order, and a mixed pair one only
    // if the delete won. The set drops repeats, so a smaller size shows an order archived by both.
    std::set<int> archived;
    for (const auto& item : cancelled["items"]) archived.insert(item["pendingId"].get<int>());
    EXPECT_EQ(archived.size(), cancelled["items"].size()) << "an order archived twice";
}

TEST_F(PendingOrderRoutesTest, KitchenSeamGetsWhatIsOwedAndLinesAreMarkedOnlyWhenStored) {
    const std::string lines =
        R"([{"productId":5,"productName":"Supa","quantity":3,"marcajSentQty":1,"note":"fierbinte"},)"
        R"({"productId":6,"productName":"Paine","quantity":2}])";
    // Holds values the route must not pass on: the username has to give way to the session's user,
    // and the blank and null mentions have to be dropped.
    const std::string extra =
        R"("posNr":"2","storeNr":"7","idCasaMarcat":"CM9","mentions":["Masa din colt"," ",null],)"
        R"("username":"altcineva")";

    // The kitchen first accepts the order and then refuses it. The parking succeeds both times,
    // and only the marks on the stored lines differ.
    for (const bool stored : {true, false}) {
        FKdsResult = stored;
        const TApiReply r = Park(Body(extra, "restaurant", lines));
        ASSERT_EQ(r.Status, 200) << r.Body;
        // Copied, because Kds() returns a temporary vector that is gone after this statement.
        const TKdsCall call = Kds().back();
        EXPECT_EQ(call.Name, "Asteptare " + r.Json()["code"].get<std::string>());
        ASSERT_EQ(call.Lines.size(), 2u);
        // The seam receives the full quantity and the part already sent, here 3 and 1, and not the
        // difference of 2.
        EXPECT_EQ(call.Lines[0].Quantity, 3);
        EXPECT_EQ(call.Lines[0].MarcajSentQty, 1);
        EXPECT_EQ(call.Lines[0].Note, "fierbinte");
        EXPECT_EQ(call.Lines[1].MarcajSentQty, 0);
        EXPECT_EQ(call.Meta.PosNr, "2");
        EXPECT_EQ(call.Meta.StoreNr, "7");
        EXPECT_EQ(call.Meta.IdCasaMarcat, "CM9");
        EXPECT_EQ(call.Meta.Username, "ana");
        EXPECT_EQ(call.Meta.SaleModule, "restaurant");
        EXPECT_EQ(call.Meta.MentionLines, std::vector<std::string>{"Masa din colt"});

        const TJson got = Get(r.Json()["id"]);
        // On success the mark becomes the line's quantity, 3 and 2. On failure it stays as it came
        // in, 1 and 0, so the lines still count as owed.
        EXPECT_EQ(got["lines"][0]["marcajSentQty"], stored ? 3.0 : 1.0) << stored;
        EXPECT_EQ(got["lines"][1]["marcajSentQty"], stored ? 2.0 : 0.0) << stored;
    }
    EXPECT_EQ(Kds().size(), 2u);
}

TEST_F(PendingOrderRoutesTest, KitchenMarksFollowTheParkedOrderThroughTheRealDispatch) {
    // From here on the seam hands every order to the real dispatcher. Its log lines land in FLog,
    // where LogHas looks for them.
    FDispatcher = std::make_unique<TKitchenDispatcher>(FWsHub, [this](const std::string& line) {
        std::lock_guard lock(FMutex);
        FLog.push_back(line);
    });
    const int soup = KitchenProduct("Supa", "bucatarie");
    const int bread = KitchenProduct("Paine", "brutarie");
    // Builds a soup line and a bread line; the bread's quantity is fixed at 2. What a line owes
    // the kitchen is its quantity less its marcajSentQty.
    auto lines = [&](double soupQty, double soupSent, double breadSent) {
        return "[{\"productId\":" + std::to_string(soup) +
               ",\"productName\":\"Supa\",\"quantity\":" + std::to_string(soupQty) +
               ",\"marcajSentQty\":" + std::to_string(soupSent) +
               "},{\"productId\":" + std::to_string(bread) +
               ",\"productName\":\"Paine\",\"quantity\":2,\"marcajSentQty\":" +
               std::to_string(breadSent) + "}]";
    };
    // Each parking draws its code, then its uuid.
    auto park = [&](const std::string& code, const std::string& extra, const std::string& body) {
        QueueCodes({code, "uuid-" + code});
        const TApiReply r = Park(Body(extra, "restaurant", body));
        EXPECT_EQ(r.Status, 200) << r.Body;
        EXPECT_EQ(r.Json().value("code", ""), code);
        return r.Json().value("id", 0);
    };

    // Parked: what each line still owes goes to the kitchen under its code.
    int id = park("AAA", "", lines(3, 1, 0));
    // The soup owes 3 - 1 = 2 and the bread 2 - 0 = 2.
    EXPECT_EQ(KitchenOrders()["Asteptare AAA"], (std::vector<double>{2, 2}));
    const TJson first = Post("/sale/pending-orders/recall", id).Json();
    EXPECT_EQ(first["lines"][0]["marcajSentQty"], 3.0);
    EXPECT_EQ(first["lines"][1]["marcajSentQty"], 2.0);

    // Parked again with one more soup: the marks move to the new code and
    // only the extra soup is sent.
    id = park("BBB", R"("previousPendingCode":" AAA ")", lines(4, 3, 2));
    auto orders = KitchenOrders();
    // Looked up with count because operator[] would add an empty entry for AAA, and the comparison
    // of the whole map further down would then fail.
    EXPECT_EQ(orders.count("Asteptare AAA"), 0u);
    EXPECT_EQ(orders["Asteptare BBB"], (std::vector<double>{1, 2, 2}));
    EXPECT_TRUE(
        LogHas("[KDS] Marcajele comenzii in asteptare AAA au trecut pe noul cod de "
               "asteptare BBB (1 randuri)."));

    // The same code in other letter case: nothing is renamed, nothing owed is sent.
    Post("/sale/pending-orders/recall", id);
    // The recall just before takes the order off the parked list, so the same code can be used
    // again. With 4 of 4 and 2 of 2 already sent, the kitchen's orders must stay exactly as they
    // were.
    id = park("BBB", R"("previousPendingCode":"bbb")", lines(4, 4, 2));
    EXPECT_EQ(KitchenOrders(), orders);
    EXPECT_FALSE(LogHas("noul cod de asteptare BBB (0"));
    EXPECT_FALSE(LogHas("in asteptare bbb"));
    Post("/sale/pending-orders/recall", id);

    // The kitchen database is away while parking: the lines stay owed, and
    // the sale that finishes the order sends them.
    TSqliteConnection(FOrderDisplays.DBPath()).Exec("ALTER TABLE orders RENAME TO orders_away");
    id = park("CCC", "", lines(3, 0, 0));
    EXPECT_TRUE(LogHas("[KDS] EROARE la trimiterea comenzii Asteptare CCC catre OSS/KDS: "));
    TSqliteConnection(FOrderDisplays.DBPath()).Exec("ALTER TABLE orders_away RENAME TO orders");
    const TJson owed = Post("/sale/pending-orders/recall", id).Json();
    // The parking answered 200 although the kitchen failed, and the marks stayed at 0, so nothing
    // is taken as sent that never arrived.
    EXPECT_EQ(owed["lines"][0]["marcajSentQty"], 0.0);
    EXPECT_EQ(owed["lines"][1]["marcajSentQty"], 0.0);
    TJson sale = TJson::parse(SaleBody(R"("orderNr":55,"pendingCode":"CCC")", 0));
    // The sale takes the recalled lines with their marks, as these tell the dispatch what is still
    // owed. The lines were parked without prices, hence the total of 0.
    sale["lines"] = owed["lines"];
    sale["total"] = 0;
    const TApiReply sold = Create(DumpJson(sale));
    ASSERT_EQ(sold.Status, 200) << sold.Body;
    // Nothing had been sent under CCC, so the sale sends the full 2 breads and 3 soups under its
    // own order number.
    EXPECT_EQ(KitchenOrders()["55"], (std::vector<double>{2, 3}));
}

TEST_F(PendingOrderRoutesTest, CountNoticesReachOnlyTheStationsOfTheModule) {
    TFakeSaleStation& restaurant = Station("r-sale", "CM1");
    TFakeSaleStation& market = Station("m-sale", "CM2");

    const int a = ParkId(Body());
    const int b = ParkId(Body());
    // The number is how many notices have arrived so far, not the count they carry. Waiting after
    // each step makes sure its notice has come before the next request is made.
    ASSERT_TRUE(restaurant.WaitFor("pending_orders_count", 2));
    ASSERT_EQ(Post("/sale/pending-orders/recall", a).Status, 200);
    ASSERT_TRUE(restaurant.WaitFor("pending_orders_count", 3));
    ASSERT_EQ(Post("/sale/pending-orders/delete", b).Status, 200);
    ASSERT_TRUE(restaurant.WaitFor("pending_orders_count", 4));
    // Refused requests announce nothing.
    EXPECT_EQ(Post("/sale/pending-orders/recall", a).Status, 404);
    EXPECT_EQ(Post("/sale/pending-orders/delete", b).Status, 404);

    std::vector<int> counts;
    for (const auto& m : restaurant.ReceivedOfType("pending_orders_count")) {
        EXPECT_EQ(m["saleModule"], "restaurant");
        counts.push_back(m["count"].get<int>());
    }
    // Two parkings, a recall and a delete. The exact list also shows that the two refused requests
    // sent nothing that had arrived by now.
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 1, 0}));

    // The market station hears only of its own module.
    ParkId(Body("", "market"));
    ASSERT_TRUE(market.WaitFor("pending_orders_count", 1));
    const auto heard = market.Received();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].dump(),
              R"({"type":"pending_orders_count","saleModule":"market","count":1})");
    // Still the four notices from before: neither the refusals nor the market's parking reached
    // this station.
    EXPECT_EQ(restaurant.Received().size(), 4u);
}
