// Sold lines to the kitchen: the line selection, the order, its announcement
// to displays and screens, the tickets and the print log.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakes/FakeEscPosPrinter.h"
#include "host/AppSettings.h"
#include "host/KestrovaServer.h"
#include "kitchen/KitchenDispatch.h"
#include "kitchen/WebSocketHub.h"
#include "kitchen/WebSocketMessages.h"
#include "platform/Timeouts.h"
#include "stores/osskds/OssKdsStore.h"
#include "stores/sales/SalesStore.h"
#include "stores/sales/SalesStoreUsers.h"
#include "support/AwaitState.h"
#include "support/FakeDevice.h"
#include "support/SalesDbFixture.h"
#include "support/ServiceProcess.h"
#include "support/WsFrameRecorder.h"
#include "support/WsTestClient.h"

using namespace kv;
using json = nlohmann::ordered_json;

namespace {

using TDisplay = kvtest::TWsFrameRecorder;

// Drives the kitchen dispatcher in process against a sales database, a KDS store and a hub with
// recording displays. A test creates sale sections and products, hands over sold lines, then
// checks what was stored, which frames the displays received, which print rows exist and what was
// logged. SendKdsOrder does its storing and announcing before it returns, while sales dispatches
// run on threads of their own and tickets can finish later, so tests wait on frames, printer
// connections or the in-flight count before checking such results.
class KitchenDispatchTest : public kvtest::TSalesDbFixture {
protected:
    void SetUp() override {
        TSalesDbFixture::SetUp();
        CreateCodeTables();
        FStore.Open();
        FDispatcher = std::make_unique<TKitchenDispatcher>(FHub, [this](const std::string& line) {
            // Dispatch threads log through this callback while the test thread reads the log, so
            // each access to FLog takes FLogLock.
            std::lock_guard lock(FLogLock);
            FLog.push_back(line);
        });
    }
    void TearDown() override {
        // The dispatcher goes first, while all it uses still exists: its callback writes FLog
        // under FLogLock, and both are declared after it, so plain member destruction would end
        // them before the dispatcher.
        FDispatcher.reset();
        // The hub was given raw pointers, so each display is taken out before FDisplays frees it.
        for (auto& d : FDisplays) FHub.Connections.Remove(d.get());
        // Timeout overrides are not fixture members; without this, a value such as 3600000 for
        // kitchen.print could carry over into the next test.
        ClearTimeoutsForTests();
        TSalesDbFixture::TearDown();
    }
    // A sale section linked to a kitchen code, and a product in it (and in a second one).
    int Section(const std::string& kitchenCode) {
        // Static, so the number keeps rising across tests in one process: S1, S2 and so on. The
        // sale section's own code therefore differs from the kitchen code it is linked to.
        static int n = 0;
        const std::string code = "S" + std::to_string(++n);
        return TSalesStore::CreateSection(code, "Sectie " + code, "", 0, 0, "", kitchenCode, "",
                                          &FStore);
    }
    // The name doubles as the product code, so products within one test are given different names.
    // A section2 of 0 stands for no second section.
    int Product(const std::string& name, int section, int section2 = 0) {
        TSalesProductInput in;
        in.Code = name;
        in.Name = name;
        in.VatClass = "A";
        in.SectionID = section;
        in.Section2ID = section2;
        return TSalesStore::CreateProduct(in);
    }
    // qty is the line's full quantity and sent the part the kitchen already has; only the
    // difference is due. Sold with 3 and 2 leaves 1 to send.
    static TSalesReceiptLineInput Sold(int product, const std::string& name, double qty,
                                       double sent = 0, const std::string& note = "") {
        TSalesReceiptLineInput l;
        l.ProductID = product;
        l.ProductName = name;
        l.Quantity = qty;
        l.MarcajSentQty = sent;
        l.Note = note;
        return l;
    }
    TDisplay& Display(TWsRole role, const std::string& section = "") {
        // Held by unique_ptr so that a growing vector moves only the pointers: the hub's pointer
        // and the reference returned to the test stay valid when more displays are added.
        FDisplays.push_back(std::make_unique<TDisplay>());
        FDisplays.back()->Role = role;
        FDisplays.back()->SectionCode = section;
        // Added only after role and section are set, so the hub does not see a display without
        // them.
        FHub.Connections.Add(FDisplays.back().get());
        return *FDisplays.back();
    }
    // Returns once every dispatch and every ticket is done (the count is
    // looked at every millisecond: the dispatcher tells no one).
    void WaitDispatchesDone() {
        kvtest::AwaitState([this] { return FDispatcher->InFlight() == 0; }, 1);
    }
    std::vector<std::string> Log() {
        // The copy is made under the lock, so callers can search it while dispatch threads go on
        // appending.
        std::lock_guard lock(FLogLock);
        return FLog;
    }
    bool Logged(const std::string& line) {
        const auto log = Log();
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    // The store is declared before the hub that refers to it, and the hub before the dispatcher,
    // so destruction runs the other way round. FDir comes from the base fixture and already exists
    // here.
    TOssKdsStore FStore{FDir.File("osskds.sqlite3")};
    TWsHub FHub{FStore};
    std::unique_ptr<TKitchenDispatcher> FDispatcher;
    std::vector<std::unique_ptr<TDisplay>> FDisplays;
    std::mutex FLogLock;
    std::vector<std::string> FLog;
};

}  // namespace

TEST_F(KitchenDispatchTest, SelectsRemainingQuantitiesPerKitchenSection) {
    // The third section's kitchen code is only spaces, which has to count as not linked.
    const int pizza = Section("PIZZA"), bar = Section("BAR"), none = Section("  ");
    const int margherita = Product("Margherita", pizza);
    const int combo = Product("Meniu", pizza, bar);
    const int water = Product("Apa", none);
    // Of six sold lines three kitchen lines remain. 2 sold with 2 sent leaves nothing; 3 with 2
    // sent leaves 1, with its note; 1.00005 with 1 sent leaves 0.00005, too little to send. Meniu
    // belongs to two sections and yields one line for each. Apa has a blank kitchen code and
    // product 999 does not exist, so both drop out.
    FDispatcher->SendKdsOrder(
        "7",
        {Sold(margherita, "Margherita", 2, 2), Sold(margherita, "Margherita", 3, 2, "fara ceapa"),
         Sold(margherita, "Margherita", 1.00005, 1), Sold(combo, "Meniu", 1), Sold(water, "Apa", 1),
         Sold(999, "Necunoscut", 1)},
        {});
    const auto orders = FStore.GetActiveOrders();
    ASSERT_EQ(orders.size(), 1u);
    ASSERT_EQ(orders[0].Lines.size(), 3u);
    EXPECT_EQ(orders[0].OrderNumber, "7");
    EXPECT_EQ(orders[0].Lines[0].ProductName, "Margherita");
    EXPECT_DOUBLE_EQ(orders[0].Lines[0].Quantity, 1);
    EXPECT_EQ(orders[0].Lines[0].Notes, "fara ceapa");
    EXPECT_EQ(orders[0].Lines[1].SectionCode, "PIZZA");
    EXPECT_EQ(orders[0].Lines[2].SectionCode, "BAR");
    EXPECT_TRUE(Logged("[KDS] Comanda 7 trimisa catre OSS/KDS: 3 linii."));
    // A sent order leaves the last error empty. The "?" fallback keeps a missing setting from
    // passing as an empty one.
    EXPECT_EQ(TSalesStore::GetSetting("kds_auto_order_last_error", "?"), "");
}

TEST_F(KitchenDispatchTest, NothingForTheKitchenLeavesTheLastErrorAlone) {
    // Seeded so that both clearing and overwriting would show: an order with no kitchen lines is
    // neither a success that resets the error nor a failure that replaces it.
    TSalesStore::SetSetting("kds_auto_order_last_error", "vechi");
    const int p = Product("Paine", Section(""));
    FDispatcher->SendKdsOrder("8", {Sold(p, "Paine", 1)}, {});
    EXPECT_TRUE(FStore.GetActiveOrders().empty());
    EXPECT_TRUE(
        Logged("[KDS] Comanda 8: nicio linie de trimis catre OSS/KDS (niciun produs nu are "
               "sectie legata de un cod OSS/KDS, sau tot ce era de marcat fusese deja "
               "marcat)."));
    EXPECT_EQ(TSalesStore::GetSetting("kds_auto_order_last_error", ""), "vechi");
}

TEST_F(KitchenDispatchTest, AnnouncesToKnownSectionsAndLogsPrints) {
    kvtest::TFakeEscPosPrinter printer;
    FStore.CreateSection("PIZZA", "Pizzerie", true, true, "127.0.0.1", printer.Port());
    // Printing is on but the address is blank. The spaces are treated as no address: the print row
    // below has an empty PrinterIP and a failure text, and no connection is tried.
    FStore.CreateSection("GRILL", "Gratar", true, true, "  ", 9100);
    // Registered in lower case on purpose: section codes are matched to displays without regard to
    // case.
    auto& pizzaDisplay = Display(TWsRole::wsrKDS, "pizza");
    auto& barDisplay = Display(TWsRole::wsrKDS, "BAR");
    auto& screen = Display(TWsRole::wsrOssClient);
    std::vector<TOssKdsNewLine> lines = {{"PIZZA", "Margherita", 2, "", 0},
                                         {"BAR", "Bere", 1, "", 0},
                                         {"GRILL", "Mici", 5, "", 0},
                                         {"PIZZA", "Diavola", 1, "picanta", 2}};
    TKitchenTicketMeta meta;
    // The blank mention must be dropped, so the display receives one entry from these two.
    meta.MentionLines = {"La pachet", "  "};
    std::string orderID;
    // Called directly because it hands back the order ID and the print outcome of each section,
    // which the calls for sold lines do not return here.
    const json result = FDispatcher->SendKdsSectionOrder("12", lines, orderID, meta);

    // One order with every line; BAR has no kitchen section and gets nothing.
    const TOssKdsOrder order = FStore.TryGetOrder(orderID);
    EXPECT_EQ(order.Lines.size(), 4u);
    EXPECT_TRUE(barDisplay.Frames().empty());
    ASSERT_EQ(screen.Frames().size(), 1u);
    EXPECT_EQ(screen.Frames()[0]["type"], "order_pending");
    ASSERT_EQ(pizzaDisplay.Frames().size(), 1u);
    const json news = pizzaDisplay.Frames()[0];
    std::vector<std::string> keys;
    // ordered_json keeps insertion order, so comparing this vector checks the order of the
    // message's fields as well as their presence.
    for (auto it = news.begin(); it != news.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "orderId", "orderNumber", "createdAt",
                                              "mentions", "lines"}));
    EXPECT_EQ(news["mentions"], json::array({"La pachet"}));
    // Only the section's own lines travel to its display: Margherita and Diavola, out of the four
    // stored in the order.
    ASSERT_EQ(news["lines"].size(), 2u);
    EXPECT_EQ(news["lines"][1], (json{{"productName", "Diavola"},
                                      {"quantity", 1.0},
                                      {"notes", "picanta"},
                                      {"servingOrder", 2}}));

    // PIZZA printed; GRILL prints but has no address: a log row, no result entry.
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0], (json{{"sectionCode", "PIZZA"},
                               {"sectionName", "Pizzerie"},
                               {"success", true},
                               {"errorMessage", ""}}));
    // The ticket's bytes are complete only once the connection has closed, so they are read after
    // this wait.
    ASSERT_TRUE(printer.WaitClosedConnections(1));
    // ESC E 1 switches bold on before the order number. The literal is split because a hex escape
    // takes in every hex digit after it: joined up, E would become part of \x1b, and 12 part of
    // \x01.
    EXPECT_NE(printer.Connections()[0].find("Masa / Comanda: \x1b"
                                            "E\x01"
                                            "12\n"),
              std::string::npos);
    const auto prints = FStore.GetRecentOrderPrints(10, false);
    ASSERT_EQ(prints.size(), 2u);
    // Rows come newest first, so GRILL, handled after PIZZA, is at index 0.
    EXPECT_EQ(prints[0].SectionCode, "GRILL");
    EXPECT_FALSE(prints[0].Success);
    EXPECT_EQ(prints[0].PrinterIP, "");
    EXPECT_EQ(prints[0].ErrorMessage,
              "Sectia are tiparirea activata dar nu are adresa IP de imprimanta configurata.");
    EXPECT_EQ(prints[1].SectionCode, "PIZZA");
    EXPECT_TRUE(prints[1].Success);
    EXPECT_EQ(prints[1].LineCount, 2);
    EXPECT_EQ(prints[1].PrinterStatus, "");
}

TEST_F(KitchenDispatchTest, OneSectionsPrinterTroubleDoesNotStopTheNext) {
    kvtest::TFakeEscPosPrinter good, broken;
    broken.SetRefusing(true);
    // 70000 is above the highest TCP port, 65535, so this print fails before anything can be sent.
    FStore.CreateSection("A", "Prima", true, true, "127.0.0.1", 70000);
    FStore.CreateSection("B", "Refuza", true, true, "127.0.0.1", broken.Port());
    FStore.CreateSection("C", "Buna", true, true, "127.0.0.1", good.Port());
    // A failed print also records the printer's status; the short limit keeps that query from
    // holding up the test.
    SetTimeoutForTests("kitchen.status", 200);
    auto& displayC = Display(TWsRole::wsrKDS, "C");
    const int a = Product("Supa", Section("A")), b = Product("Ciorba", Section("B")),
              c = Product("Desert", Section("C"));
    FDispatcher->SendKdsOrder("21",
                              {Sold(a, "Supa", 1), Sold(b, "Ciorba", 1), Sold(c, "Desert", 1)}, {});
    // Checked without waiting, since displays are served before SendKdsOrder returns, whatever
    // becomes of the tickets.
    EXPECT_EQ(displayC.Frames().size(), 1u) << "the section after the failures is announced";
    ASSERT_TRUE(good.WaitClosedConnections(1)) << "and printed";
    // The closed connection proves only that C's ticket arrived. The print rows are complete once
    // nothing is in flight any more.
    WaitDispatchesDone();
    const auto prints = FStore.GetRecentOrderPrints(10, false);
    ASSERT_EQ(prints.size(), 3u);
    EXPECT_EQ(prints[2].SectionCode, "A");
    EXPECT_FALSE(prints[2].Success);
    // rfind with position 0 tests for a prefix; the rest of the message is the error's own text
    // and is not fixed here.
    EXPECT_EQ(
        prints[2].ErrorMessage.rfind("Nu s-a putut tipari la 127.0.0.1:70000 (RangeError): ", 0),
        0u)
        << prints[2].ErrorMessage;
    EXPECT_EQ(prints[2].PrinterStatus.rfind("Starea imprimantei nu a putut fi citita: ", 0), 0u);
    EXPECT_EQ(prints[1].SectionCode, "B");
    EXPECT_EQ(prints[1].PrinterStatus.rfind("Imprimanta nu raspunde la 127.0.0.1:", 0), 0u);
    EXPECT_TRUE(prints[0].Success);
    EXPECT_TRUE(Logged("[KDS] Comanda 21 trimisa catre OSS/KDS: 3 linii."));
    // Printer trouble lives in the print rows only. The order was stored and announced, so the
    // last error stays empty.
    EXPECT_EQ(TSalesStore::GetSetting("kds_auto_order_last_error", "?"), "");
}

TEST_F(KitchenDispatchTest, DisplaysGetEveryOrderWhileAKitchenPrinterIsStillSilent) {
    kvtest::TStuckListener silent;
    // So long that only displays served apart from the printer let this test end.
    SetTimeoutForTests("kitchen.print", 3600000);
    FStore.CreateSection("GRILL", "Gratar", true, true, "127.0.0.1", silent.Port());
    // Printing is off for BAR, so it adds no print row and the empty print log below depends on
    // the grill alone.
    FStore.CreateSection("BAR", "Bar", true, false, "", 9100);
    auto& grill = Display(TWsRole::wsrKDS, "GRILL");
    auto& bar = Display(TWsRole::wsrKDS, "bar");
    // The bar's products are linked to the code in another case: one section all the same.
    const int mici = Product("Mici", Section("GRILL")), bere = Product("Bere", Section("Bar")),
              vin = Product("Vin", Section("BAR"));

    // A parked order: answered once the order is stored and on both displays,
    // while the grill's ticket still waits for its printer.
    EXPECT_TRUE(FDispatcher->SendKdsOrder(
        "Asteptare X", {Sold(mici, "Mici", 1), Sold(bere, "Bere", 2), Sold(vin, "Vin", 1)}, {}));
    ASSERT_EQ(grill.Frames().size(), 1u);
    ASSERT_EQ(bar.Frames().size(), 1u);
    EXPECT_EQ(bar.Frames()[0]["lines"].size(), 2u) << "Bar and BAR lines in one message";
    EXPECT_TRUE(FStore.GetRecentOrderPrints(10, false).empty()) << "not printed yet";

    // Sales after it reach both displays too, the grill's printer still silent.
    TSalesReceiptInput sale;
    sale.Lines = {Sold(bere, "Bere", 1), Sold(mici, "Mici", 3)};
    FDispatcher->TryCreateKdsOrderForSoldLines(7, sale);
    FDispatcher->TryCreateKdsOrderForSoldLines(8, sale);
    // Three frames are the parked order plus two sales. The wait is needed because the sale calls
    // can return before their threads have announced anything.
    bar.WaitFrames(3);
    grill.WaitFrames(3);
    // The two sales are dispatched on threads of their own: either may come first.
    for (auto* display : {&bar, &grill}) {
        const auto frames = display->Frames();
        // Frame 0 belongs to the parked order, which was announced before the sales began, so only
        // frames 1 and 2 are compared, as a set.
        std::set<std::string> numbers = {frames[1]["orderNumber"], frames[2]["orderNumber"]};
        EXPECT_EQ(numbers, (std::set<std::string>{"7", "8"}));
    }
    EXPECT_TRUE(FStore.GetRecentOrderPrints(10, false).empty());
    EXPECT_EQ(FStore.GetActiveOrders().size(), 3u);
}

// The till parks an order for a section whose printer never answers: the
// parking is answered with the order recorded for the kitchen, and the
// section's display gets it, while the printer is still silent.
TEST(KitchenDispatchService, AParkedOrderIsAnsweredAndShownWhileItsPrinterIsSilent) {
    kvtest::TStuckListener silent;
    kvtest::TServiceOptions opt;
    opt.Ini["SaleAuth"]["SuperUserPasswordHash"] = SaleUserPasswordHash("root-pass");
    // A printer wait so long that only a reply given apart from it lets this
    // test end; the service's stop aborts it.
    opt.Env.push_back({"KESTROVA_TIMEOUTS", "kitchen.print=3600000,server.kds.stopwait=100"});
    kvtest::TServiceProcess svc(opt);
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    const auto login =
        svc.Post("/sale/login", R"({"username":"super_user","password":"root-pass"})");
    ASSERT_EQ(login.Status, 200) << login.Body;
    const kvtest::THeaderList session = {
        {"X-Sale-Token", login.Json()["token"].get<std::string>()}};
    // Posts with the session token and returns the new record's id, or 0 when the reply has none.
    // It uses EXPECT because ASSERT returns without a value and cannot be used in a lambda that
    // returns one.
    auto saved = [&](const std::string& path, const json& body) {
        const auto r = svc.Post(path, body.dump(), session);
        EXPECT_EQ(r.Status, 200) << path << " " << r.Body;
        return r.Json().value("id", 0);
    };
    // The order of the saves matters: the sale section refers to the kitchen code GRILL, and the
    // product needs the sale section's id.
    saved("/kds/sections/save", {{"code", "GRILL"},
                                 {"name", "Gratar"},
                                 {"printEnabled", true},
                                 {"printerIP", "127.0.0.1"},
                                 {"printerPort", silent.Port()}});
    const int section =
        saved("/sale/nomenclatoare/sectii/save", {{"name", "Gratar"}, {"idOssKdsCode", "GRILL"}});
    const int mici =
        saved("/sale/products/save", {{"name", "Mici"}, {"price", 5}, {"sectionId", section}});

    kvtest::TWsTestClient grill;
    ASSERT_TRUE(grill.Connect(svc.Port(), false, "/ws/osskds")) << grill.Error();
    ASSERT_TRUE(grill.SendText(kvtest::RegisterMessage("kds", "GRILL")));
    std::string text;
    // Registering is answered with the current state. Reading that frame here makes the next one
    // read the parked order's.
    ASSERT_TRUE(grill.ReadText(text)) << grill.Error();
    EXPECT_EQ(json::parse(text)["type"], "state_sync") << text;

    const json line = {{"productId", mici},
                       {"productName", "Mici"},
                       {"quantity", 4},
                       {"unitPrice", 5},
                       {"lineTotal", 20}};
    const auto parked = svc.Post("/sale/pending-orders/create",
                                 json{{"saleModule", "restaurant"},
                                      {"orderLabel", "Masa 3"},
                                      {"total", 20},
                                      {"lines", json::array({line})}}
                                     .dump(),
                                 session);
    ASSERT_EQ(parked.Status, 200) << parked.Body;
    const auto got = svc.Get(
        "/sale/pending-orders/get?id=" + std::to_string(parked.Json()["id"].get<int>()), session);
    // The full quantity of 4 counts as sent although no ticket has come out: what counts is that
    // the order is recorded for the kitchen, not that it is printed.
    EXPECT_EQ(got.Json()["lines"][0]["marcajSentQty"], 4.0) << got.Body;
    ASSERT_TRUE(grill.ReadText(text)) << grill.Error();
    const json shown = json::parse(text);
    EXPECT_EQ(shown["type"], "order_new") << text;
    EXPECT_EQ(shown["lines"][0]["productName"], "Mici") << text;

    EXPECT_TRUE(grill.Close()) << grill.Error();
    // The ticket is still waiting for its printer here, so a clean exit code also shows that
    // stopping does not sit out the hour-long print limit.
    EXPECT_EQ(svc.Stop(), 0) << svc.Diagnostics();
}

TEST_F(KitchenDispatchTest, SalesClosedTogetherPrintOneAfterTheOther) {
    kvtest::TFakeEscPosPrinter printer;
    FStore.CreateSection("K", "Bucatarie", true, true, "127.0.0.1", printer.Port());
    const int p = Product("Ciorba", Section("K"));
    TSalesReceiptInput first, second;
    first.Lines = {Sold(p, "Ciorba", 1)};
    first.Username = "ana";
    second.Lines = {Sold(p, "Ciorba", 2)};
    FDispatcher->TryCreateKdsOrderForSoldLines(1, first);
    FDispatcher->TryCreateKdsOrderForSoldLines(2, second);
    first.Lines.clear();  // the threads work on their own copies
    ASSERT_TRUE(printer.WaitClosedConnections(2, 10000));
    WaitDispatchesDone();
    const auto tickets = printer.Connections();
    ASSERT_EQ(tickets.size(), 2u);
    // GS V 1 is the paper cut that ends a ticket. Finding it at the end of both connections shows
    // that each ticket arrived to its end.
    for (const auto& t : tickets) EXPECT_EQ(t.substr(t.size() - 3), "\x1dV\x01") << "whole tickets";
    EXPECT_EQ(FStore.GetActiveOrders().size(), 2u);
    EXPECT_TRUE(Logged("[KDS] Comanda 1 trimisa catre OSS/KDS: 1 linii."));
    EXPECT_TRUE(Logged("[KDS] Comanda 2 trimisa catre OSS/KDS: 1 linii."));
}

TEST_F(KitchenDispatchTest, ServerStopWaitsThenAbortsAPrinterThatNeverAnswers) {
    kvtest::TStuckListener stuck;
    FStore.CreateSection("K", "Bucatarie", true, true, "127.0.0.1", stuck.Port());
    const int p = Product("Ciorba", Section("K"));
    // Shortens the time the server's stop gives running dispatches, so the abort comes quickly.
    SetTimeoutForTests("server.kds.stopwait", 500);

    TKestrovaServer server;
    std::vector<std::string> serverLog;
    std::mutex serverLogLock;
    server.SetOnLog([&](const std::string& line) {
        std::lock_guard lock(serverLogLock);
        serverLog.push_back(line);
    });
    server.SetEnableLogs(true);
    // The server reaches the dispatcher only through these two hooks. Stop watches the count, and
    // when the wait runs out with work still in flight, the end hook shuts the dispatcher down.
    server.Hooks().KitchenDispatchesInFlight = [this] { return FDispatcher->InFlight(); };
    server.Hooks().EndKitchenDispatches.push_back(
        [this](const TLogFn&) { FDispatcher->Shutdown(); });
    TAppSettings s;
    s.ServerPort = kvtest::FreePort();
    TSharedSettings settings(s);
    server.Start(settings);

    TSalesReceiptInput sale;
    sale.Lines = {Sold(p, "Ciorba", 1)};
    FDispatcher->TryCreateKdsOrderForSoldLines(5, sale);
    // The order is on the displays and its dispatch is over: what is left in
    // flight is its ticket, held by the printer that never answers.
    kvtest::AwaitState([this] {
        // Both conditions are needed: a count of 1 alone could be the dispatch thread before its
        // ticket exists, and the log line alone could appear while that thread is still counted.
        return Logged("[KDS] Comanda 5 trimisa catre OSS/KDS: 1 linii.") &&
               FDispatcher->InFlight() == 1;
    });
    ASSERT_EQ(FDispatcher->InFlight(), 1);
    const auto t0 = std::chrono::steady_clock::now();
    server.Stop();
    // Leaves room for the 500 ms wait and the abort, yet fails if Stop waits for the printer
    // itself.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_EQ(FDispatcher->InFlight(), 0) << "aborted and joined";
    {
        std::lock_guard lock(serverLogLock);
        EXPECT_NE(std::find(serverLog.begin(), serverLog.end(),
                            "[KDS] Oprire: exista inca trimiteri in lucru dupa 6 secunde de "
                            "asteptare."),
                  serverLog.end());
    }
    // After the end nothing new starts.
    FDispatcher->TryCreateKdsOrderForSoldLines(6, sale);
    // The same lines were dispatched as order 5, so only the shutdown can be why nothing is
    // counted now.
    EXPECT_EQ(FDispatcher->InFlight(), 0);
}
