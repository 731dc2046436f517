// The hub's messages, in process: connections are stand-ins that keep what
// was written to them (or fail on demand), the order-display store is real.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "kitchen/WebSocketHub.h"
#include "kitchen/WebSocketMessages.h"
#include "platform/Paths.h"
#include "stores/osskds/OssKdsStore.h"
#include "support/AwaitState.h"
#include "support/TempDir.h"
#include "support/WsTestClient.h"

using namespace kv;
using json = nlohmann::ordered_json;

namespace {

// Stands in for a network session: the hub writes to it and the test reads back the frames. The
// lock is needed because requests and answers run on threads other than the one that reads.
class TRecordingConnection : public TWsConnection {
public:
    void SendText(const std::string& text) override {
        // A failed write throws before anything is stored, so Frames() holds only what was
        // delivered.
        if (Fail) throw EWsWriteError("conexiune pierduta");
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard lock(FLock);
            FFrames.push_back(text);
            // The hook is copied under the lock and called after its release. It can then read
            // this connection's frames itself, which would deadlock if the lock were still held.
            hook = OnSend;
        }
        if (hook) hook(text);
    }
    std::vector<std::string> Frames() const {
        std::lock_guard lock(FLock);
        return FFrames;
    }
    std::vector<std::string> Types() const {
        std::vector<std::string> out;
        // A frame without a type adds an empty string, so the list keeps one entry for each frame.
        for (const auto& f : Frames()) out.push_back(json::parse(f).value("type", ""));
        return out;
    }
    // Needs at least one recorded frame; tests check the count or rely on a reply that has just
    // been sent.
    json Last() const { return json::parse(Frames().back()); }
    void Clear() {
        std::lock_guard lock(FLock);
        FFrames.clear();
    }
    // Atomic because a test may switch it while another thread is sending.
    std::atomic<bool> Fail{false};
    // Called with the text once the frame is stored, so a station's answer started from here comes
    // after its request is visible in Frames().
    std::function<void(const std::string&)> OnSend;

private:
    mutable std::mutex FLock;
    std::vector<std::string> FFrames;
};

class WsMessagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        TPaths::SetHomeForTests(FDir.Path());
        // The hub already refers to this store, but Order() and the state messages need it open.
        FStore.Open();
        FHub.Connections.SetLogSink([this](const std::string& line) {
            std::lock_guard lock(FLogLock);
            FLog.push_back(line);
        });
    }
    void TearDown() override {
        // The answering threads use the hub and the connections, so they must end before either is
        // touched. One test joins a thread itself, hence the check.
        for (auto& t : FAnswers)
            if (t.joinable()) t.join();
        // The hub holds plain pointers to objects owned by FConns, so they are taken out before
        // those objects go. For connections the table test has removed already, this is a second
        // Remove.
        for (auto& c : FConns) FHub.Connections.Remove(c.get());
        FHub.Connections.SetLogSink(nullptr);
        TPaths::SetHomeForTests("");
    }
    // An empty role leaves the connection unregistered. The returned reference stays valid for the
    // whole test, as later calls move the owning pointers and not the objects.
    TRecordingConnection& Connect(const std::string& role = "", const std::string& section = "",
                                  const std::string& idCasa = "") {
        FConns.push_back(std::make_unique<TRecordingConnection>());
        TRecordingConnection& c = *FConns.back();
        FHub.Connections.Add(&c);
        if (!role.empty()) {
            WsHandleMessage(FHub, c, kvtest::RegisterMessage(role, section, idCasa));
            // Drops what registering sent, such as a display's state_sync, so that a test sees
            // only the frames its own actions cause.
            c.Clear();
        }
        return c;
    }
    // Takes pairs of section code and product name, each becoming a line of quantity 1, and
    // returns the new order's id. It writes straight to the store, so no connection hears of the
    // order.
    std::string Order(const std::vector<std::pair<std::string, std::string>>& lines,
                      const std::string& number = "100") {
        std::vector<TOssKdsNewLine> rows;
        for (const auto& [sec, name] : lines) {
            TOssKdsNewLine l;
            l.SectionCode = sec;
            l.ProductName = name;
            l.Quantity = 1;
            rows.push_back(l);
        }
        return FStore.CreateOrder(number, rows);
    }
    void Send(TWsConnection& c, const json& msg) { WsHandleMessage(FHub, c, msg.dump()); }
    std::vector<std::string> Log() {
        // Returns a copy made under the lock, since the sink may be adding lines from an answering
        // thread.
        std::lock_guard lock(FLogLock);
        return FLog;
    }

    // The order of these members matters: the store's path comes from the directory and the hub
    // refers to the store, and each is built after what it needs.
    kvtest::TTempDir FDir;
    TOssKdsStore FStore{FDir.File("osskds.sqlite3")};
    TWsHub FHub{FStore};
    std::vector<std::unique_ptr<TRecordingConnection>> FConns;
    std::mutex FLogLock;
    std::vector<std::string> FLog;
    std::vector<std::thread> FAnswers;  // stations answering a request
};

}  // namespace

TEST_F(WsMessagesTest, RegistrationEdgeCases) {
    Order({{"bar", "Bere"}});
    auto& kds = Connect();
    // The role is sent in capitals and must still be recognised.
    Send(kds, {{"type", "register"}, {"role", "KDS"}, {"section", "bar"}});
    EXPECT_EQ(kds.Role, TWsRole::wsrKDS);
    EXPECT_EQ(kds.SectionCode, "bar");
    ASSERT_EQ(kds.Types(), std::vector<std::string>{"state_sync"});
    EXPECT_EQ(kds.Last()["orders"].size(), 1u);

    // A role the hub does not know keeps the role and sends a fresh state.
    kds.Clear();
    Send(kds, {{"type", "register"}, {"role", "waiter"}});
    EXPECT_EQ(kds.Role, TWsRole::wsrKDS);
    EXPECT_EQ(kds.Types(), std::vector<std::string>{"state_sync"});

    auto& till = Connect();
    Send(till, {{"type", "register"}, {"role", "R-Sale"}, {"idCasaMarcat", "  AMEF1 "}});
    EXPECT_EQ(till.Role, TWsRole::wsrRestaurantSale);
    // The spaces around the id are gone: "  AMEF1 " is kept as "AMEF1", the form in which requests
    // look for it.
    EXPECT_EQ(till.IdCasaMarcat, "AMEF1");
    // Unlike a display, a till gets no state_sync when it registers.
    EXPECT_TRUE(till.Frames().empty());
    const auto log = Log();
    EXPECT_NE(
        std::find(log.begin(), log.end(), "[WS] Conexiune inregistrata: KDS / sectia \"bar\"."),
        log.end());
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "[WS] Statie de vanzare cu subrol AMEF activ - casa de marcat \"AMEF1\"."),
              log.end());

    // Not JSON, not an object, unknown type: ignored without a word.
    for (const char* text : {"not json", "[1,2]", "{\"type\":\"dance\"}"})
        WsHandleMessage(FHub, till, text);
    EXPECT_TRUE(till.Frames().empty());
}

TEST_F(WsMessagesTest, StateSyncOfDisplaysAndScreens) {
    const std::string a = Order({{"bar", "Bere"}, {"PIZZA", "Pizza"}}, "1");
    const std::string b = Order({{"BAR", "Vin"}}, "2");
    Order({{"pizza", "Calzone"}}, "3");
    FStore.BumpSectionLines(b, "BAR");  // all of b's bar lines ready: left out for bar
    auto& kds = Connect("kds", "Bar");
    WsSendStateSync(FHub, kds);
    const json sync = kds.Last();
    // Order 2 has no pending bar line left and order 3 never had one, so order 1 alone remains.
    ASSERT_EQ(sync["orders"].size(), 1u) << sync.dump();
    EXPECT_EQ(sync["orders"][0]["orderId"], a);
    // The order has two lines, but the display is sent just the one of its own section.
    EXPECT_EQ(sync["orders"][0]["lines"].size(), 1u);
    EXPECT_EQ(sync["orders"][0]["lines"][0]["productName"], "Bere");
    // The JSON type keeps the fields in the order they were written, so this checks the first
    // field on the wire.
    EXPECT_EQ(json(sync["orders"][0]["lines"][0]).begin().key(), "productName");

    auto& oss = Connect("oss_client");
    WsSendStateSync(FHub, oss);
    const json all = oss.Last();
    // The order-status screen is not tied to a section: it gets all three orders, the one made
    // ready above included.
    ASSERT_EQ(all["orders"].size(), 3u);
    std::vector<std::string> keys;
    for (auto it = all["orders"][0].begin(); it != all["orders"][0].end(); ++it)
        keys.push_back(it.key());
    // The screen's entries have exactly these fields in this order, and carry no lines.
    EXPECT_EQ(keys, (std::vector<std::string>{"orderId", "orderNumber", "status", "createdAt"}));
}

// Each case starts with an empty store and new connections, sends one message and compares what
// three watching displays receive. The sender is a fourth connection whose own frames are not
// compared.
TEST_F(WsMessagesTest, StaffAndKitchenActionsTable) {
    struct TCase {
        const char* Name;
        // Sets up the order(s); returns the order id the message names.
        std::function<std::string()> Setup;
        // The role and section the sender registers with; they decide whether its message is acted
        // on at all.
        std::string SenderRole, SenderSection;
        std::function<json(const std::string&)> Message;
        std::vector<std::string> OssGets;    // message types the order-status screen gets
        std::vector<std::string> BarGets;    // ... the display of section "bar"
        std::vector<std::string> PizzaGets;  // ... the display of section "PIZZA"
    };
    const std::vector<TCase> cases = {
        {"bump by bar confirms the section's lines in any case and readies the order",
         [this] {
             // Both spellings belong to the bumping display's section, so a single bump covers the
             // whole order and makes it ready.
             return Order({{"BAR", "Vin"}, {"bar", "Bere"}});
         },
         "kds",
         "bar",
         [](const std::string& id) {
             return json{{"type", "order_bump"}, {"orderId", id}};
         },
         {"order_ready"},
         {},
         {}},
        {"bump that finishes the order",
         [this] {
             return Order({{"bar", "Bere"}});
         },
         "kds",
         "bar",
         [](const std::string& id) {
             return json{{"type", "order_bump"}, {"orderId", id}};
         },
         {"order_ready"},
         {},
         {}},
        {"bump from a display with an empty section is ignored",
         [this] {
             // The line's empty section equals the display's, yet this must not count as a match.
             return Order({{"", "Apa"}});
         },
         "kds",
         "",
         [](const std::string& id) {
             return json{{"type", "order_bump"}, {"orderId", id}};
         },
         {},
         {},
         {}},
        {"delivered on a pending order changes nothing",
         [this] {
             // The order is still pending, and delivery applies to it only once it is ready.
             return Order({{"bar", "Bere"}});
         },
         "oss_staff",
         "",
         [](const std::string& id) {
             return json{{"type", "order_delivered"}, {"orderId", id}};
         },
         {},
         {},
         {}},
        {"cancel over sections A, B, A (one section whatever the case of its code)",
         [this] {
             // The first and third lines are one section, so the bar display must get a single
             // order_cancelled and not one for each line.
             return Order({{"bar", "Bere"}, {"PIZZA", "Pizza"}, {"BAR", "Vin"}});
         },
         "oss_staff",
         "",
         [](const std::string& id) {
             return json{{"type", "order_cancel"}, {"orderId", id}};
         },
         {"order_removed"},
         {"order_cancelled"},
         {"order_cancelled"}},
        {"call the customer",
         [this] {
             return Order({{"bar", "Bere"}});
         },
         "oss_staff",
         "",
         [](const std::string& id) {
             // Calling the customer for a pending order also makes it ready, so the screen gets
             // two messages, the call first.
             return json{{"type", "order_call_client"}, {"orderId", id}};
         },
         {"order_call", "order_ready"},
         {},
         {}},
        {"staff actions from a kitchen display are ignored",
         [this] {
             return Order({{"bar", "Bere"}});
         },
         "kds",
         "bar",
         [](const std::string& id) {
             // The same message is accepted from oss_staff in the case above; here only the
             // sender's role differs.
             return json{{"type", "order_cancel"}, {"orderId", id}};
         },
         {},
         {},
         {}},
        {"staff_message relayed unchanged to PIZZA in any case",
         [] { return std::string(); },
         "kds",
         "bar",
         [](const std::string&) {
             // The target is in small letters while the display registered in capitals.
             return json{
                 {"type", "staff_message"}, {"targetSection", "pizza"}, {"text", "Grabiti!"}};
         },
         {},
         {},
         {"staff_message"}},
        {"staff_message without target is dropped",
         [] { return std::string(); },
         "oss_staff",
         "",
         [](const std::string&) {
             return json{{"type", "staff_message"}, {"text", "x"}};
         },
         {},
         {},
         {}},
        {"clear all reaches every connection",
         [this] {
             return Order({{"bar", "Bere"}});
         },
         "oss_staff",
         "",
         [](const std::string&) {
             return json{{"type", "clear_all_orders"}};
         },
         {"all_cleared"},
         {"all_cleared"},
         {"all_cleared"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The order is created before the displays connect, and their registration frames are
        // cleared, so the lists below hold only the effects of the message.
        const std::string id = c.Setup();
        auto& oss = Connect("oss_client");
        auto& bar = Connect("kds", "bar");
        auto& pizza = Connect("kds", "PIZZA");
        auto& sender = Connect(c.SenderRole, c.SenderSection);
        const json msg = c.Message(id);
        WsHandleMessage(FHub, sender, msg.dump());
        EXPECT_EQ(oss.Types(), c.OssGets);
        EXPECT_EQ(bar.Types(), c.BarGets);
        EXPECT_EQ(pizza.Types(), c.PizzaGets);
        if (!c.PizzaGets.empty() && c.PizzaGets[0] == "staff_message") {
            // Compares the text itself and not just its type: the relay must not reorder or
            // reformat the fields.
            EXPECT_EQ(pizza.Frames()[0], msg.dump());
        }
        if (!c.OssGets.empty() && c.OssGets[0] == "order_removed") {
            EXPECT_EQ(oss.Frames()[0], "{\"type\":\"order_removed\",\"orderId\":\"" + id + "\"}");
        }
        // The objects live in FConns until the end of the test. Left in the hub, they would go on
        // receiving the broadcasts of later cases.
        for (auto* conn : {&oss, &bar, &pizza, &sender}) FHub.Connections.Remove(conn);
        FStore.ClearAllOrders();
    }
}

TEST_F(WsMessagesTest, ASectionCodeIsOneSectionWhateverItsCase) {
    // A display opened as "bar" shows the lines of "BAR" and "Bar": its bump
    // confirms exactly those, and the order is ready when they were all it had.
    const std::string mixed = Order({{"BAR", "Vin"}, {"Bar", "Bere"}, {"PIZZA", "Pizza"}}, "1");
    const std::string barOnly = Order({{"BAR", "Vin"}, {"bar", "Apa"}}, "2");
    auto& bar = Connect("kds", "bar");
    auto& oss = Connect("oss_client");
    for (const auto& id : {mixed, barOnly}) Send(bar, {{"type", "order_bump"}, {"orderId", id}});

    const TOssKdsOrder o = FStore.TryGetOrder(mixed);
    ASSERT_EQ(o.Lines.size(), 3u);
    // The bump reached "BAR" and "Bar" alike and left PIZZA alone, so this order as a whole stays
    // pending.
    for (const auto& l : o.Lines)
        EXPECT_EQ(l.LineStatus, l.SectionCode == "PIZZA" ? "pending" : "ready") << l.SectionCode;
    EXPECT_EQ(o.Status, "pending");
    EXPECT_EQ(FStore.TryGetOrder(barOnly).Status, "ready");
    // Two bumps but one message: only the second order had all its lines confirmed.
    EXPECT_EQ(oss.Types(), std::vector<std::string>{"order_ready"});
    EXPECT_EQ(oss.Last()["orderNumber"], "2");
    // Confirmed lines stay confirmed after the display reloads.
    WsSendStateSync(FHub, bar);
    EXPECT_TRUE(bar.Last()["orders"].empty()) << bar.Last().dump();
    EXPECT_TRUE(FStore.GetPendingLinesForSection("bar").empty());
    // The first order's pizza line still waits, and it is found under another spelling of its
    // section.
    EXPECT_EQ(FStore.GetPendingLinesForSection("pizza").size(), 1u);
}

TEST_F(WsMessagesTest, OrderDetailsSortsSectionsByReadiness) {
    const std::string id = Order({{"bar", "Bere"}, {"PIZZA", "Pizza"}, {"BAR", "Vin"}});
    // Confirmed directly in the store, so that one section is ready and the other is pending when
    // the details are asked for.
    FStore.BumpSectionLines(id, "PIZZA");
    auto& staff = Connect("oss_staff");
    Send(staff, {{"type", "get_order_details"}, {"orderId", id}});
    const json d = staff.Last();
    EXPECT_EQ(d["type"], "order_details");
    EXPECT_EQ(d["lines"].size(), 3u);
    EXPECT_EQ(d["sectionsConfirmed"], json::array({"PIZZA"}));
    // The section is listed once, spelled as in its first line.
    EXPECT_EQ(d["sectionsPending"], json::array({"bar"})) << "bar and BAR are one section";
    // A kitchen display may not ask.
    auto& kds = Connect("kds", "bar");
    Send(kds, {{"type", "get_order_details"}, {"orderId", id}});
    EXPECT_TRUE(kds.Frames().empty());
}

TEST_F(WsMessagesTest, BroadcastFiltersSnapshotAndFailedWrites) {
    auto& none = Connect();
    // Registered ahead of the working bar display, so the failing write comes first and the test
    // shows that the next connection still gets the frame.
    auto& dead = Connect("kds", "BAR");
    auto& bar = Connect("kds", "bar");
    auto& market = Connect("m-sale");
    auto& staff = Connect("oss_staff");
    // Set only after Connect(), because registering writes to the connection too.
    dead.Fail = true;

    // The number in each frame tells which call it came from, so the lists below show who was
    // reached by which filter.
    FHub.Connections.BroadcastToSection("Bar", "{\"n\":1}");
    FHub.Connections.BroadcastToOSS("{\"n\":2}");
    FHub.Connections.BroadcastToSaleModule("MARKET", "{\"n\":3}");
    // No connection here belongs to this module, so frame 4 must appear in none of the lists.
    FHub.Connections.BroadcastToSaleModule("gym", "{\"n\":4}");
    FHub.Connections.BroadcastToAll("{\"n\":5}");
    WsNotifyPendingOrdersCount(FHub, "market", 3);
    WsNotifyOrderPending(FHub, "id-1", "12", "2026-01-01 10:00:00");

    // An unregistered connection is passed over by each filter and reached by the broadcast to
    // all.
    EXPECT_EQ(none.Frames(), std::vector<std::string>{"{\"n\":5}"});
    EXPECT_EQ(bar.Frames(), (std::vector<std::string>{"{\"n\":1}", "{\"n\":5}"}));
    EXPECT_EQ(market.Frames(), (std::vector<std::string>{
                                   "{\"n\":3}", "{\"n\":5}",
                                   "{\"type\":\"pending_orders_count\",\"saleModule\":\"market\","
                                   "\"count\":3}"}));
    EXPECT_EQ(staff.Frames(),
              (std::vector<std::string>{
                  "{\"n\":2}", "{\"n\":5}",
                  "{\"type\":\"order_pending\",\"orderId\":\"id-1\","
                  "\"orderNumber\":\"12\",\"createdAt\":\"2026-01-01 10:00:00\"}"}));
    const auto log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "[WS] Scriere esuata catre o conexiune (kds / BAR): EWsWriteError - "
                        "conexiune pierduta"),
              log.end());

    const auto snap = FHub.Connections.Snapshot();
    // All five are still listed: a failed write is logged, but does not by itself take the
    // connection out of the registry.
    ASSERT_EQ(snap.size(), 5u);
    // Entries follow the order of connecting, so index 1 is the failing display and index 3 the
    // market till.
    EXPECT_EQ(snap[0].RoleStr, "neinregistrat");
    EXPECT_EQ(snap[1].RoleStr, "kds");
    EXPECT_EQ(snap[1].SectionCode, "BAR");
    EXPECT_EQ(snap[3].RoleStr, "m-sale");
    EXPECT_EQ(snap[0].PeerIP, "?");
}

TEST_F(WsMessagesTest, JsonIsCompactWithUnicodeEscapes) {
    Order({{"bar", "Ciorb\xC4\x83 \"special\u0103\""}});
    auto& kds = Connect("kds", "bar");
    WsSendStateSync(FHub, kds);
    const std::string frame = kds.Frames().back();
    EXPECT_NE(frame.find("Ciorb\\u0103 \\\"special"), std::string::npos) << frame;
    // The product name contains neither of the two sequences looked for here, so finding one would
    // mean spaces between JSON tokens.
    EXPECT_EQ(frame.find("\": "), std::string::npos) << frame;
    EXPECT_EQ(frame.find(", "), std::string::npos) << frame;
    EXPECT_EQ(frame.rfind("{\"type\":\"state_sync\",\"orders\":[{\"orderId\":", 0), 0u) << frame;
}

// ---- sale-station requests ----

TEST_F(WsMessagesTest, SaleStationRequests) {
    // The station answers from a thread of its own; the request is listed
    // before it is sent, so the answer finds it whenever it comes.
    auto answerWith = [this](TRecordingConnection& till, std::string body) {
        till.OnSend = [this, &till, body](const std::string& text) {
            // The id is new for each request and is the only link between an answer and its
            // request, so it has to be taken from the frame just sent.
            const std::string id = json::parse(text)["correlationId"];
            FAnswers.emplace_back([this, &till, body, id] {
                std::string reply = body;
                // Puts the id in place of the three characters "$ID"; a body without them is
                // passed on as it is.
                if (auto p = reply.find("$ID"); p != std::string::npos) reply.replace(p, 3, id);
                WsHandleMessage(FHub, till, reply);
            });
        };
    };
    bool online = false, timedOut = false, notConnected = false;
    std::string error;

    // The two stations' ids differ only in case and the request uses a third spelling, so both
    // match and the one that registered first is asked.
    auto& first = Connect("r-sale", "", "AMEF1");
    auto& second = Connect("m-sale", "", "amef1");
    answerWith(first,
               "{\"type\":\"check_status_result\",\"correlationId\":\"$ID\",\"online\":true,"
               "\"errorMessage\":\"ok\"}");
    // The wait is an upper limit: the call returns as soon as the answer has been handled.
    EXPECT_TRUE(WsRequestCheckStatus(FHub, "Amef1", 600000, online, timedOut, notConnected, error));
    EXPECT_TRUE(online);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(error, "ok");
    EXPECT_EQ(first.Frames().size(), 1u);
    EXPECT_TRUE(second.Frames().empty()) << "two stations with one id: the earlier";
    const json sent = json::parse(first.Frames()[0]);
    EXPECT_EQ(sent["type"], "check_status");
    EXPECT_EQ(sent["print"], false);
    EXPECT_EQ(sent["correlationId"].get<std::string>().size(), 36u);

    // No station: at once, without waiting out the ten minutes asked for.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(WsRequestCheckStatus(FHub, "NOPE", 600000, online, timedOut, notConnected, error));
    EXPECT_TRUE(notConnected);
    // Half the wait asked for is far more than an immediate return needs, yet still proves that
    // the wait was skipped.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::minutes(5));

    // A late answer is dropped; the request is gone from the registry. The
    // station answers only once the request has given up.
    first.Clear();
    // Holds the station's answer back until the request has timed out, so the answer is late
    // however the threads are scheduled.
    std::promise<void> gaveUp;
    // The future is shared because the hook is stored in a std::function, which needs captures
    // that can be copied.
    first.OnSend = [this, &first, after = gaveUp.get_future().share()](const std::string& text) {
        const std::string id = json::parse(text)["correlationId"];
        FAnswers.emplace_back([this, &first, after, id] {
            after.wait();
            WsHandleMessage(FHub, first,
                            "{\"type\":\"close_now_result\",\"correlationId\":\"" + id +
                                "\",\"success\":true}");
        });
    };
    int z = -1;
    // Starts as true, so the check after the call shows that a timeout sets it to false.
    bool success = true;
    EXPECT_FALSE(
        WsRequestCloseNow(FHub, "AMEF1", 100, true, timedOut, notConnected, error, z, success));
    EXPECT_TRUE(timedOut);
    EXPECT_FALSE(success);
    EXPECT_EQ(json::parse(first.Frames()[0])["print"], true);
    // Giving up takes the request off the list, so the late answer released next finds nothing to
    // complete.
    EXPECT_EQ(FHub.Requests.PendingCount(), 0);
    gaveUp.set_value();
    // Joined here so that the log is read after the late answer has been dealt with. TearDown
    // skips the thread, as it is no longer joinable.
    FAnswers.back().join();  // the late answer has been handled
    const auto log = Log();
    EXPECT_NE(
        std::find(log.begin(), log.end(),
                  "[WS] Timeout asteptand raspuns \"close_now\" de la casa de marcat \"AMEF1\"."),
        log.end());

    // An answer that is no JSON object.
    first.Clear();
    answerWith(first, "{\"type\":\"close_now_result\",\"correlationId\":\"$ID\"");
    first.OnSend = [this](const std::string& text) {
        const std::string id = json::parse(text)["correlationId"];
        // Completes the request directly, on the asking thread and still inside the write. This
        // works because the request is listed before it is sent.
        FHub.Requests.Complete(id, "[1]");
    };
    EXPECT_FALSE(
        WsRequestCloseNow(FHub, "AMEF1", 1000, false, timedOut, notConnected, error, z, success));
    EXPECT_EQ(error, "Raspuns invalid (JSON nedecodabil) de la statia de vanzare.");

    // A result from a connection that is no sale station is ignored.
    auto& kds = Connect("kds", "bar");
    // The answer carries the right id but comes from a kitchen display, so the request must run
    // into its 150 ms limit.
    first.OnSend = [this, &kds](const std::string& text) {
        const std::string id = json::parse(text)["correlationId"];
        FAnswers.emplace_back([this, &kds, id] {
            WsHandleMessage(FHub, kds,
                            "{\"type\":\"check_status_result\",\"correlationId\":\"" + id +
                                "\",\"online\":true}");
        });
    };
    EXPECT_FALSE(WsRequestCheckStatus(FHub, "AMEF1", 150, online, timedOut, notConnected, error));
    EXPECT_TRUE(timedOut);

    // A station whose write fails counts as not connected.
    first.OnSend = nullptr;
    // Both stations with this id now fail, so neither can take the request.
    first.Fail = true;
    second.Fail = true;
    EXPECT_FALSE(WsRequestCheckStatus(FHub, "AMEF1", 1000, online, timedOut, notConnected, error));
    EXPECT_TRUE(notConnected);
}

TEST_F(WsMessagesTest, AZReportNumberOutsideTheRangeOfANumberReadsAsNone) {
    auto& till = Connect("r-sale", "", "T1");
    // Whole values within 32 bits are kept, 12.0 included. A fraction, a quoted number or a value
    // past either end reads as 0: 2147483648 is one above the largest int.
    const struct {
        const char* Sent;
        int Read;
    } cases[] = {
        {"12", 12},  {"12.0", 12},  {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
        {"1e30", 0}, {"-1e30", 0},  {"2147483648", 0},          {"18446744073709551615", 0},
        {"12.5", 0}, {"\"12\"", 0},
    };
    for (const auto& c : cases) {
        till.Clear();
        // The answer comes from a thread of its own, as from the network.
        till.OnSend = [this, &till, &c](const std::string& text) {
            const std::string id = json::parse(text)["correlationId"];
            FAnswers.emplace_back([this, &till, &c, id] {
                WsHandleMessage(FHub, till,
                                "{\"type\":\"close_now_result\",\"correlationId\":\"" + id +
                                    "\",\"success\":true,\"zReportNumber\":" + c.Sent + "}");
            });
        };
        bool timedOut = false, notConnected = false, success = false;
        std::string error;
        // -1 is the result of none of the cases, so reading 0 proves that the call wrote it.
        int z = -1;
        // The answer counts even when its number cannot be used: the close succeeded, and only the
        // report number is lost.
        EXPECT_TRUE(
            WsRequestCloseNow(FHub, "T1", 60000, false, timedOut, notConnected, error, z, success))
            << c.Sent;
        EXPECT_TRUE(success) << c.Sent;
        EXPECT_EQ(z, c.Read) << c.Sent;
    }
    // The hook refers to the table of cases, which ends with the test body.
    till.OnSend = nullptr;
}

TEST_F(WsMessagesTest, TextThatIsNoJsonEndsTheOldestRequestOfItsOwnTill) {
    auto& till = Connect("r-sale", "", "T1");
    auto& neighbour = Connect("r-sale", "", "T2");
    auto& kds = Connect("kds", "bar");
    auto& anonymous = Connect();
    struct TOutcome {
        bool Answered = false, TimedOut = false, NotConnected = false, Success = false;
        int Z = 0;
        std::string Error;
    };
    TOutcome older, newer;
    // Runs on a thread of its own and writes to the outcome it is given, which may be read only
    // after that thread is joined. The wait of ten minutes means that only an answer can end it in
    // time.
    auto ask = [this](TOutcome& o) {
        o.Answered = WsRequestCloseNow(FHub, "T1", 600000, false, o.TimedOut, o.NotConnected,
                                       o.Error, o.Z, o.Success);
    };
    // Waits for at least n frames and then asks for exactly n, so an extra request would be
    // noticed too.
    auto waitFrames = [&till](size_t n) {
        kvtest::AwaitState([&] { return till.Frames().size() >= n; });
        return till.Frames().size() == n;
    };
    std::thread first(ask, std::ref(older));
    // The first request must be on its way before the second starts, or it would not be certain
    // which is the older.
    ASSERT_TRUE(waitFrames(1));
    std::thread second(ask, std::ref(newer));
    ASSERT_TRUE(waitFrames(2));

    // Garbage from anyone else ends nothing.
    WsHandleMessage(FHub, neighbour, "nu este json");
    WsHandleMessage(FHub, kds, "nu este json");
    WsHandleMessage(FHub, anonymous, "[1,2]");
    // The neighbour is a till, but none of the requests went to its id; the other two connections
    // are not tills at all. Both requests must still be waiting.
    EXPECT_EQ(FHub.Requests.PendingCount(), 2);

    // The till's text that is no JSON object ends the older request; the
    // newer one still gets its answer.
    WsHandleMessage(FHub, till, "[\"eroare\"]");
    first.join();
    EXPECT_FALSE(older.Answered);
    // Tells this end apart from a timeout: the call also returned false, but because of the
    // unreadable text.
    EXPECT_FALSE(older.TimedOut);
    EXPECT_EQ(older.Error, "Raspuns invalid (JSON nedecodabil) de la statia de vanzare.");
    // Frames are kept in the order sent, so index 1 is the newer request, and its id must still be
    // listed.
    const std::string id = json::parse(till.Frames()[1])["correlationId"];
    WsHandleMessage(FHub, till,
                    "{\"type\":\"close_now_result\",\"correlationId\":\"" + id +
                        "\",\"success\":true,\"zReportNumber\":12}");
    second.join();
    EXPECT_TRUE(newer.Answered);
    EXPECT_TRUE(newer.Success);
    EXPECT_EQ(newer.Z, 12);
    EXPECT_EQ(FHub.Requests.PendingCount(), 0);
}
