// Delivery orders through the dispatcher: creation with its client rules, the
// state rules, opening with the order number, the lines, who sees which
// orders, and the sending of lines to the kitchen.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fakes/FakeEscPosPrinter.h"
#include "host/Dispatcher.h"
#include "host/RouteTable.h"
#include "kitchen/KitchenDispatch.h"
#include "kitchen/WebSocketHub.h"
#include "kitchen/WebSocketMessages.h"
#include "kitchen/delivery/DeliveryRoutes.h"
#include "stores/osskds/OssKdsStore.h"
#include "stores/sales/EncryptionStore.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SalesAuthManager.h"
#include "support/SalesDbFixture.h"
#include "support/WsFrameRecorder.h"

using namespace kv;
using json = nlohmann::ordered_json;

namespace {

using TDisplay = kvtest::TWsFrameRecorder;

// Body is what the JSON parser made of the reply's text; when that text is not JSON it holds a
// discarded value, which equals none of the expected objects.
struct TReply {
    int Status = 0;
    json Body;
};

// Runs requests through the real dispatcher and route table against a sales database and a
// separate kitchen store, with no network between test and server. Call builds the request and the
// other helpers go through it. Tests then read the stores directly to see what a request really
// changed.
class DeliveryOrderRoutesTest : public kvtest::TSalesDbFixture {
protected:
    // The base fixture comes first because the tables and users below need its database. The
    // encryption key has to be in place before a test creates a client, since phones are sealed
    // with it.
    void SetUp() override {
        TSalesDbFixture::SetUp();
        CreateCodeTables();
        CreateAddressTables();
        TEncryptionStore::SetKeyText("cheia magazinului");  // client phones are sealed
        FStore.Open();
        FKitchen = std::make_unique<TKitchenDispatcher>(FHub, nullptr);
        // The kitchen dispatcher is handed over as a function that reads FKitchen when it is
        // called, not as a fixed pointer.
        RegisterDeliveryOrderRoutes(
            FRoutes, [this] { return FKitchen.get(); }, FSessions);
        FDispatcher = std::make_unique<TDispatcher>(FRoutes, nullptr);
        // Two ordinary users, a manager, and dan, an ordinary user with one added right. They
        // cover the ways a session may or may not see the orders of others.
        TSalesStore::CreateSaleUser("ana", "p", "User");
        TSalesStore::CreateSaleUser("bogdan", "p", "User");
        TSalesStore::CreateSaleUser("mara", "p", "Manager");
        const int32_t dan = TSalesStore::CreateSaleUser("dan", "p", "User");
        TSalesStore::SetSaleUserRights(dan, {{"delivery", "acces_comenzi_alti_utilizatori"}});
        // The session the helpers use unless told otherwise, so orders made through them belong to
        // ana.
        FAna = Login("ana");
    }
    // Undoes the set-up from the outside in: the kitchen dispatcher works on the hub and goes
    // first, and the base fixture, which owns the database, goes last.
    void TearDown() override {
        FKitchen.reset();
        // The hub was given a plain pointer, and the display is destroyed before the hub. Left
        // registered, it would leave the hub pointing at a dead object. The pointer is null in
        // tests that use no display.
        if (FDisplay) FHub.Connections.Remove(FDisplay.get());
        TSalesDbFixture::TearDown();
    }
    // Each call opens a further session, also for a user who already has one. A failed login is
    // reported but does not stop the test; the token returned is then that of an untouched session
    // object.
    std::string Login(const std::string& user) {
        TSaleSession s;
        EXPECT_TRUE(FSessions.Login(user, "p", s)) << user;
        return s.Token;
    }
    // Fills in by hand what the server would have read from a connection, then lets the dispatcher
    // answer. An empty token sends no header at all, which is how a request without a session is
    // made.
    TReply Call(const std::string& method, const std::string& target, const std::string& body,
                const std::string& token) const {
        THttpRequest rq;
        rq.Method = method;
        // "/sale/delivery/orders/get?id=5" is split into the document before the question mark and
        // the query "id=5" after it. Without a question mark the position is npos, and substr then
        // takes the whole target.
        const auto q = target.find('?');
        rq.Document = target.substr(0, q);
        // The path is given in lower case beside the document as it was typed.
        rq.PathLower = ToLowerAscii(rq.Document);
        if (q != std::string::npos) {
            rq.QueryString = target.substr(q + 1);
            rq.Params = ParseQuery(rq.QueryString);
        }
        if (!token.empty()) rq.Headers["X-Sale-Token"] = token;
        rq.Body = body;
        rq.PeerIp = "127.0.0.1";
        THttpResponse rs;
        FDispatcher->HandleCommand(rq, rs, nullptr);
        TReply r;
        r.Status = rs.Status;
        // With exceptions turned off, a reply that is not JSON fails the comparison in the test
        // instead of throwing out of this helper.
        r.Body = json::parse(rs.Body, nullptr, false);
        return r;
    }
    // Sends as ana; a test that needs another user goes through Call.
    TReply Post(const std::string& path, const json& body) const {
        return Call("POST", "/sale/delivery/orders/" + path, body.dump(), FAna);
    }
    // Opening an order is not a mere read: the first one gives it its number and may change its
    // status. To look at an order without touching it, read it from the store.
    TReply Get(int id, const std::string& token = "") const {
        return Call("GET", "/sale/delivery/orders/get?id=" + std::to_string(id), "",
                    token.empty() ? FAna : token);
    }
    static void ExpectError(const TReply& r, int status, const std::string& text) {
        EXPECT_EQ(r.Status, status) << r.Body.dump();
        // The whole body is compared, and ordered_json compares members in sequence, so an
        // additional or moved member fails too. The outer parentheses keep the commas inside the
        // braces from splitting the macro's arguments.
        EXPECT_EQ(r.Body,
                  (json{{"success", false}, {"errorCode", status}, {"errorMessage", text}}));
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A reply
    // without an id gives 0, which the routes refuse as invalid.
    int Create(const json& body) const {
        const TReply r = Post("create", body);
        EXPECT_EQ(r.Status, 200) << r.Body.dump();
        return r.Body.value("id", 0);
    }
    // The least an order needs: a pickup has neither client nor address.
    int Pickup() const { return Create({{"orderType", "pickup"}}); }
    // An inactive processor is made by creating one and then deleting it. Its ID is still
    // returned, so a test can try to order with it.
    int32_t Processor(bool active = true) {
        const int32_t id = TSalesStore::CreateDeliveryProcessor("Livrator", "#FFC400", 1, "");
        if (!active) TSalesStore::DeleteDeliveryProcessor(id);
        return id;
    }

    TSaleSessions FSessions;
    TRouteTable FRoutes;
    // Declared before the hub, which is built on it. Members are destroyed in reverse order, so
    // the store outlives its users.
    TOssKdsStore FStore{FDir.File("osskds.sqlite3")};
    TWsHub FHub{FStore};
    std::unique_ptr<TKitchenDispatcher> FKitchen;
    std::unique_ptr<TDispatcher> FDispatcher;
    // Set only by the kitchen test; elsewhere it stays null.
    std::unique_ptr<TDisplay> FDisplay;
    std::string FAna;
};

}  // namespace

// The requests are wrong in several ways at once, so the answer shows which check comes first.
TEST_F(DeliveryOrderRoutesTest, SessionMethodAndBodyComeInThatOrder) {
    const char* paths[] = {"list",   "create", "updateclient", "prenota-emisa", "set-payment-mode",
                           "cancel", "get",    "finalize",     "lines/save",    "lines/marcaj"};
    for (const char* p : paths) {
        // Wrong method, broken body and no token together: the reply must be about the missing
        // session, on every route listed.
        ExpectError(Call("PUT", std::string("/sale/delivery/orders/") + p, "[", ""), 401,
                    "Neautentificat.");
    }
    // Now the session is good, and the wrong method is what gets reported.
    ExpectError(Call("GET", "/sale/delivery/orders/create", "", FAna), 405, "Trebuie POST");
    // "[1]" is valid JSON but not an object, and is refused in the same way as text that cannot be
    // parsed.
    ExpectError(Call("POST", "/sale/delivery/orders/cancel", "[1]", FAna), 400,
                "JSON invalid in corpul cererii.");
    ExpectError(Post("cancel", json::object()), 400, "\"id\" invalid.");
    ExpectError(Get(0), 400, "\"id\" invalid.");
    ExpectError(Call("GET", "/sale/delivery/orders/get?id=abc", "", FAna), 400, "\"id\" invalid.");
    // A well-formed ID without an order is a 404, while 0 and "abc" above are malformed and give a
    // 400.
    ExpectError(Get(999), 404, "Comanda nu a fost gasita.");
}

// First come the requests that must be refused without leaving a row, then those that must be
// stored, with the values the server chose. What the caller typed about a client gives way to the
// client's own record.
TEST_F(DeliveryOrderRoutesTest, CreationChecksAndTakesTheClientsData) {
    const int32_t client =
        TSalesStore::CreateClient("F", "Ion Pop", "0711", "", "", "", "", 0, 0, "", "", "", 0, "");
    const int32_t other = TSalesStore::CreateClient("F", "Alt Client", "0722", "", "", "", "", 0, 0,
                                                    "", "", "", 0, "");
    // A company with a CUI and "da" as its last argument, which opening the order later shows as a
    // VAT payer.
    const int32_t firm = TSalesStore::CreateClient("J", "Firma SRL", "", "", "", "RO123", "", 0, 0,
                                                   "", "", "", 0, "da");
    // This address has a phone of its own, stored with blanks around it. It must take the place of
    // the client's 0711 on the order, without the blanks.
    const int32_t home = TSalesStore::CreateClientAddress(client, "Str. Lunga 1", 0, 0, "", "", "",
                                                          " 0733 ", true, 0);
    // With no phone at this address, the order falls back on the client's.
    const int32_t plain =
        TSalesStore::CreateClientAddress(client, "Str. Scurta 2", 0, 0, "", "", "", "", false, 1);
    // An existing address, but of another client. It must be refused with the same words as an
    // address that does not exist.
    const int32_t foreign =
        TSalesStore::CreateClientAddress(other, "Str. Straina 3", 0, 0, "", "", "", "", true, 0);
    const int32_t active = Processor(), inactive = Processor(false);

    // The order type must match exactly, in case and in blanks. The other rows leave out or spoil
    // one thing at a time, and a pickup's optional client is checked as well once it is named.
    struct {
        json body;
        const char* error;
    } refused[] = {
        {{{"orderType", "Pickup"}},
         "\"orderType\" trebuie sa fie \"pickup\", \"client\" sau \"external\"."},
        {{{"orderType", " client"}},
         "\"orderType\" trebuie sa fie \"pickup\", \"client\" sau \"external\"."},
        {{{"orderType", "client"}}, "Selectati un client."},
        {{{"orderType", "client"}, {"clientId", 999}}, "Clientul selectat nu a fost gasit."},
        {{{"orderType", "client"}, {"clientId", client}}, "Selectati adresa de livrare."},
        {{{"orderType", "client"}, {"clientId", client}, {"clientAddressId", foreign}},
         "Adresa de livrare selectata nu a fost gasita."},
        {{{"orderType", "client"}, {"clientId", client}, {"clientAddressId", 999}},
         "Adresa de livrare selectata nu a fost gasita."},
        {{{"orderType", "external"}}, "Selectati procesatorul de comenzi (livratorul)."},
        {{{"orderType", "external"}, {"externalProcessorId", inactive}, {"externalOrderCode", "A"}},
         "Procesatorul de comenzi selectat nu a fost gasit sau nu mai e activ."},
        {{{"orderType", "external"}, {"externalProcessorId", active}, {"externalOrderCode", " "}},
         "Introduceti codul de comanda al livratorului."},
        {{{"orderType", "pickup"}, {"clientId", 999}}, "Clientul selectat nu a fost gasit."},
    };
    for (const auto& c : refused) ExpectError(Post("create", c.body), 400, c.error);
    // Reads the list of all orders: none of the refused requests may have left a row behind.
    EXPECT_TRUE(TSalesStore::GetDeliveryOrdersByFilter("toate").empty());

    const int32_t card = TSalesStore::CreatePaymentMode("Card", "card", 1, 1, true, true, 1);
    struct {
        const char* name;
        json body;
        const char* clientName;
        const char* clientPhone;
        const char* addressText;
        // An unknown invoicing client or payment mode does not stop the creation and is stored as
        // 0, unlike an unknown client, which is refused.
        int invoicingLink;
        const char* invoicingName;
        int paymentMode;
    } made[] = {
        {"pickup without client",
         {{"orderType", "pickup"}, {"clientName", "  Maria "}, {"clientPhone", " 0744 "}},
         "Maria",
         "0744",
         "",
         0,
         "",
         0},
        {"pickup with client",
         {{"orderType", "pickup"}, {"clientId", client}, {"clientName", "Altcineva"}},
         "Ion Pop",
         "0711",
         "",
         0,
         "",
         0},
        {"client, address phone",
         {{"orderType", "client"},
          {"clientId", client},
          {"clientAddressId", home},
          {"clientInvoicingLinkId", firm},
          {"intendedPaymentModeId", card}},
         "Ion Pop",
         "0733",
         "Str. Lunga 1",
         firm,
         "Firma SRL",
         card},
        {"client, no address phone, unknown link and mode",
         {{"orderType", "client"},
          {"clientId", client},
          {"clientAddressId", plain},
          {"clientInvoicingLinkId", 999},
          {"intendedPaymentModeId", 999}},
         "Ion Pop",
         "0711",
         "Str. Scurta 2",
         0,
         "",
         0},
    };
    for (const auto& c : made) {
        // The order is read from the store and not through the get route, because opening it would
        // give it a number and the check for 0 below would fail.
        const TDeliveryOrder o = TSalesStore::GetDeliveryOrderByID(Create(c.body));
        ASSERT_TRUE(o.Found) << c.name;
        EXPECT_EQ(o.Status, "preluata") << c.name;
        EXPECT_EQ(o.ClientName, c.clientName) << c.name;
        EXPECT_EQ(o.ClientPhone, c.clientPhone) << c.name;
        EXPECT_EQ(o.ClientAddressText, c.addressText) << c.name;
        EXPECT_EQ(o.ClientInvoicingLinkID, c.invoicingLink) << c.name;
        EXPECT_EQ(o.ClientInvoicingName, c.invoicingName) << c.name;
        EXPECT_EQ(o.IntendedPaymentModeId, c.paymentMode) << c.name;
        EXPECT_EQ(o.CreatedBy, "ana") << c.name;
        EXPECT_EQ(o.OrderNr, 0) << c.name;
    }

    // The invoicing client's CUI and VAT status show on opening.
    const int withLink = TSalesStore::GetDeliveryOrdersByFilter("preluate")[2].ID;
    const TReply opened = Get(withLink);
    EXPECT_EQ(opened.Body["clientAddressFull"], "Str. Lunga 1");
    EXPECT_EQ(opened.Body["clientInvoicingCui"], "RO123");
    EXPECT_EQ(opened.Body["clientInvoicingIsVatPayer"], true);
}

// Follows one external order from its listing, where it is still waiting, through its first
// opening, which takes it over and numbers it, to a second opening, which must change nothing
// more.
TEST_F(DeliveryOrderRoutesTest, ExternalOrderIsTakenOverAtItsFirstOpeningWithOneNumber) {
    const int id = Create({{"orderType", "external"},
                           {"externalProcessorId", Processor()},
                           {"externalOrderCode", " GX-1 "}});
    // The filter is given in capitals and still matches. Listing leaves the status and the number
    // 0 as they were; it takes opening to change them.
    const TReply listed = Call("GET", "/sale/delivery/orders/list?filter=RECEPTIONATA", "", FAna);
    ASSERT_EQ(listed.Body["items"].size(), 1u);
    EXPECT_EQ(listed.Body["items"][0]["status"], "receptionata");
    EXPECT_EQ(listed.Body["items"][0]["externalProcessorColor"], "#FFC400");
    EXPECT_EQ(listed.Body["items"][0]["externalOrderCode"], "GX-1");
    EXPECT_EQ(listed.Body["items"][0]["orderNr"], 0);

    const int earlier = Pickup();
    (void)earlier;
    const TReply first = Get(id);
    ASSERT_EQ(first.Status, 200) << first.Body.dump();
    EXPECT_EQ(first.Body["status"], "preluata");
    const int nr = first.Body["orderNr"];
    EXPECT_GT(nr, 0);
    // A second opening gives back the number it already has.
    EXPECT_EQ(Get(id).Body["orderNr"], nr);
    // The new status must be in the database too, not just in the reply.
    EXPECT_EQ(TSalesStore::GetDeliveryOrderByID(id).Status, "preluata");
    // ordered_json keeps the members as they came, so this fixes their sequence as well as their
    // names.
    std::vector<std::string> keys;
    for (auto it = first.Body.begin(); it != first.Body.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"success",
                                              "id",
                                              "orderType",
                                              "clientId",
                                              "clientName",
                                              "clientPhone",
                                              "clientAddressId",
                                              "clientAddressText",
                                              "clientAddressFull",
                                              "clientInvoicingLinkId",
                                              "clientInvoicingName",
                                              "clientInvoicingCui",
                                              "clientInvoicingIsVatPayer",
                                              "externalProcessorId",
                                              "externalProcessorName",
                                              "externalProcessorColor",
                                              "externalOrderCode",
                                              "status",
                                              "salesReceiptId",
                                              "orderNr",
                                              "prenotaEmisa",
                                              "prenotaTotal",
                                              "intendedPaymentModeId",
                                              "createdBy",
                                              "createdAt",
                                              "updatedAt",
                                              "lines"}));

    // Two sessions opening a new order at once see one number.
    const int fresh = Pickup();
    // Logged in before the threads start, so that nothing but the two openings runs side by side.
    // A manager is used because an ordinary user could not open ana's order.
    const std::string mara = Login("mara");
    TReply a, b;
    // Each thread fills its own reply; the results are read only after both have ended.
    std::thread t1([&] { a = Get(fresh); });
    std::thread t2([&] { b = Get(fresh, mara); });
    t1.join();
    t2.join();
    ASSERT_EQ(a.Status, 200);
    ASSERT_EQ(b.Status, 200);
    EXPECT_EQ(a.Body["orderNr"], b.Body["orderNr"]);
    // The number both sessions saw must also be the stored one, or a later opening would show
    // another.
    EXPECT_EQ(TSalesStore::GetDeliveryOrderByID(fresh).OrderNr, a.Body["orderNr"].get<int>());
}

// Covers what may still change on an open order, then takes one order to each of the two final
// states and tries the same requests on both.
TEST_F(DeliveryOrderRoutesTest, FinishedOrdersRefuseChangesButKeepOpeningAndLines) {
    const int32_t client =
        TSalesStore::CreateClient("F", "Ion", "07", "", "", "", "", 0, 0, "", "", "", 0, "");
    const int external = Create({{"orderType", "external"},
                                 {"externalProcessorId", Processor()},
                                 {"externalOrderCode", "X"}});
    ExpectError(Post("updateclient", {{"id", external}, {"clientId", client}}), 400,
                "Comenzile de la livrator extern nu au un client asociat.");

    // A pickup order's client: a known client, or none (the address is cleared).
    const int pickup = Pickup();
    // Address 5 and the name "x" are sent along to show that they are ignored: a pickup order
    // takes name and phone from the client's record and keeps no address.
    const TReply changed =
        Post("updateclient",
             {{"id", pickup}, {"clientId", client}, {"clientAddressId", 5}, {"clientName", "x"}});
    EXPECT_EQ(changed.Body, (json{{"success", true},
                                  {"clientId", client},
                                  {"clientName", "Ion"},
                                  {"clientPhone", "07"},
                                  {"clientAddressId", 0},
                                  {"clientAddressText", ""}}));
    ExpectError(Post("set-payment-mode", {{"id", pickup}, {"intendedPaymentModeId", 999}}), 400,
                "Modul de plata selectat nu a fost gasit.");
    // A negative mode is stored as it is, while the unknown positive one above is looked up and
    // refused.
    EXPECT_EQ(Post("set-payment-mode", {{"id", pickup}, {"intendedPaymentModeId", -3}}).Body,
              (json{{"success", true}, {"intendedPaymentModeId", -3}}));

    const json lines = json::array({{{"productId", 1}, {"productName", "Supa"}, {"quantity", 2}}});
    const int cancelled = Pickup(), settled = Pickup();
    // Both orders get one line, so the different fate of the lines after cancelling and after
    // finalizing can be seen.
    for (int id : {cancelled, settled})
        ASSERT_EQ(Post("lines/save", {{"id", id}, {"lines", lines}}).Status, 200);
    ASSERT_EQ(Post("cancel", {{"id", cancelled}}).Status, 200);
    // A refused finalization must leave the order open; the next request finalizes the same order
    // successfully.
    ExpectError(Post("finalize", {{"id", settled}}), 400, "\"salesReceiptId\" invalid.");
    ASSERT_EQ(Post("finalize", {{"id", settled}, {"salesReceiptId", 41}}).Status, 200);

    // One row holds a route, the members it needs besides the ID, and the text wanted for each of
    // the two final states.
    struct {
        const char* route;
        json extra;
        const char* cancelledText;
        const char* settledText;
    } refused[] = {
        {"updateclient",
         {{"clientId", client}},
         "Comanda este deja \"anulata\" - clientul nu mai poate fi schimbat.",
         "Comanda este deja \"finalizata\" - clientul nu mai poate fi schimbat."},
        {"set-payment-mode", json::object(),
         "Comanda este deja \"anulata\" - modul de plata anuntat nu mai poate fi schimbat.",
         "Comanda este deja \"finalizata\" - modul de plata anuntat nu mai poate fi schimbat."},
        {"cancel", json::object(), "Comanda este deja anulata - nu mai poate fi anulata.",
         "Comanda este deja finalizata - nu mai poate fi anulata."},
        {"finalize",
         {{"salesReceiptId", 42}},
         "Comanda este deja anulata - nu poate fi finalizata din nou.",
         "Comanda este deja finalizata - nu poate fi finalizata din nou."},
    };
    for (const auto& c : refused) {
        // The copy keeps the row's members, and the ID is set twice so that one body serves both
        // orders.
        json body = c.extra;
        body["id"] = cancelled;
        ExpectError(Post(c.route, body), 400, c.cancelledText);
        body["id"] = settled;
        ExpectError(Post(c.route, body), 400, c.settledText);
    }
    // Receipt 42 was sent in the loop and refused, so the first receipt must still stand.
    EXPECT_EQ(TSalesStore::GetDeliveryOrderByID(settled).SalesReceiptID, 41);

    // Still possible on finished orders: opening, the pre-bill mark, lines.
    EXPECT_EQ(Get(settled).Body["lines"], json::array());
    EXPECT_EQ(Get(settled).Body["status"], "finalizata");
    // Cancelling keeps the saved line, whereas finalizing removed the settled order's line.
    EXPECT_EQ(Get(cancelled).Body["lines"].size(), 1u);
    // The total is null until the order is marked.
    EXPECT_EQ(Get(cancelled).Body["prenotaTotal"], nullptr);
    EXPECT_EQ(Post("prenota-emisa", {{"id", cancelled}}).Status, 200);
    const TReply marked = Get(cancelled);
    EXPECT_EQ(marked.Body["prenotaEmisa"], true);
    // Marked without a total, the order holds a real 0, which has to stay distinguishable from
    // null.
    EXPECT_TRUE(marked.Body["prenotaTotal"].is_number());
    EXPECT_EQ(marked.Body["prenotaTotal"], 0.0);
    EXPECT_EQ(Post("lines/save", {{"id", settled}, {"lines", lines}}).Status, 200);
}

TEST_F(DeliveryOrderRoutesTest, LinesAreReplacedWholeOrNotAtAll) {
    const int id = Pickup();
    // The first line sets many members and the second just three, so that the less common ones are
    // seen to be optional.
    const json two = json::array({{{"productId", 3},
                                   {"productName", " Supa "},
                                   {"quantity", 1.5},
                                   {"unitMeasure", "buc"},
                                   {"unitPrice", 12.5},
                                   {"vatClass", "B"},
                                   {"tierDiscountValue", 0.5},
                                   {"prefIds", "1,2"},
                                   {"servingOrder", 2}},
                                  {{"productId", 4}, {"productName", "Desert"}, {"quantity", 1}}});
    ASSERT_EQ(Post("lines/save", {{"id", id}, {"lines", two}}).Status, 200);
    auto stored = TSalesStore::GetDeliveryOrderLines(id);
    ASSERT_EQ(stored.size(), 2u);
    // The position is taken from the place in the sent array and counts from 0.
    EXPECT_EQ(stored[0].Ord, 0);
    EXPECT_EQ(stored[1].Ord, 1);
    // The name is kept with its blanks, unlike the client name typed on a pickup order.
    EXPECT_EQ(stored[0].ProductName, " Supa ");
    // The line comes back as it was sent, with the same members in the same sequence.
    EXPECT_EQ(Get(id).Body["lines"][0], two[0]);

    // An element that is no object: the internal-error reply, old lines kept.
    json bad = two;
    // The bad element stands last, after two good ones. Had the old lines been removed or the good
    // ones added before it was reached, the count would no longer be 2.
    bad.push_back(7);
    const TReply refused = Post("lines/save", {{"id", id}, {"lines", bad}});
    EXPECT_EQ(refused.Status, 500);
    EXPECT_EQ(TSalesStore::GetDeliveryOrderLines(id).size(), 2u);

    // Anything but an array counts as an empty list and clears the lines. The same goes for a
    // request without "lines", so a caller that forgets the member empties the order.
    ASSERT_EQ(Post("lines/save", {{"id", id}, {"lines", "not an array"}}).Status, 200);
    EXPECT_TRUE(TSalesStore::GetDeliveryOrderLines(id).empty());
    // The lines are put back so that the next request has something to clear.
    ASSERT_EQ(Post("lines/save", {{"id", id}, {"lines", two}}).Status, 200);
    ASSERT_EQ(Post("lines/save", {{"id", id}}).Status, 200);
    EXPECT_TRUE(TSalesStore::GetDeliveryOrderLines(id).empty());
}

// An amount or quantity beyond what a fiscal printer takes is refused with
// its line, and the order keeps what it had.
TEST_F(DeliveryOrderRoutesTest, AmountsBeyondThePrintersLimitsAreRefused) {
    // The order starts with one saved line. After a refusal there must still be exactly one: a
    // count of 2 would mean the bad request was stored, 0 that the old line was lost.
    const int id = Pickup();
    const json line = {
        {"productId", 3}, {"productName", "Supa"}, {"quantity", 1}, {"unitPrice", 9}};
    ASSERT_EQ(Post("lines/save", {{"id", id}, {"lines", json::array({line})}}).Status, 200);
    struct Case {
        const char* Member;
        double Value;
        std::string Message;
    };
    const Case cases[] = {
        {"quantity", 1e308,
         "Linia 2: \"quantity\" depaseste cantitatea maxima acceptata (999999.999)."},
        {"unitPrice", -1e12,
         "Linia 2: \"unitPrice\" depaseste suma maxima acceptata (9999999.99)."},
        {"tierDiscountValue", 1e8,
         "Linia 2: \"tierDiscountValue\" depaseste suma maxima acceptata (9999999.99)."},
    };
    for (const auto& c : cases) {
        // The good line is sent first and the spoiled copy second, so the message must say "Linia
        // 2": lines are counted from 1. The price of -1e12 shows that the limit holds for negative
        // amounts too.
        json wrong = line;
        wrong[c.Member] = c.Value;
        const TReply r = Post("lines/save", {{"id", id}, {"lines", json::array({line, wrong})}});
        EXPECT_EQ(r.Status, 400) << c.Member;
        EXPECT_EQ(r.Body.value("errorMessage", ""), c.Message);
        EXPECT_EQ(TSalesStore::GetDeliveryOrderLines(id).size(), 1u) << c.Member;
    }
    const TReply total = Post("prenota-emisa", {{"id", id}, {"total", 1e308}});
    EXPECT_EQ(total.Status, 400);
    EXPECT_EQ(total.Body.value("errorMessage", ""),
              "\"total\" depaseste suma maxima acceptata (9999999.99).");
    // A refused total must not leave the order marked.
    EXPECT_EQ(Get(id).Body["prenotaEmisa"], false);
}

// Four orders are made, three of them belonging to ana. Users without the right get their own,
// while mara and dan get all four.
TEST_F(DeliveryOrderRoutesTest, OrdinarySessionsSeeOnlyTheirOwnOrders) {
    const int mine = Pickup();
    // Written straight to the store, because the create route puts the session's user on the order
    // and the test needs to choose the name.
    TDeliveryOrder typed;
    typed.OrderType = "pickup";
    // Owners are compared without regard to case, so this order counts as ana's.
    typed.CreatedBy = "ANA";
    const int mineUpper = TSalesStore::CreateDeliveryOrder(typed);
    // Create sends as ana, so this order is hers too and brings her count to 3.
    const int theirs = Create({{"orderType", "pickup"}});
    typed.CreatedBy = "bogdan";
    const int bogdans = TSalesStore::CreateDeliveryOrder(typed);
    (void)theirs;

    // The count must follow from the flag: 4 where all orders may be seen, otherwise just the
    // user's own.
    struct {
        const char* user;
        bool all;
        size_t count;
    } sessions[] = {{"ana", false, 3}, {"bogdan", false, 1}, {"mara", true, 4}, {"dan", true, 4}};
    for (const auto& s : sessions) {
        const TReply r = Call("GET", "/sale/delivery/orders/list", "", Login(s.user));
        EXPECT_EQ(r.Body["canSeeAllOrders"], s.all) << s.user;
        EXPECT_EQ(r.Body["items"].size(), s.count) << s.user;
    }
    EXPECT_EQ(Get(mineUpper).Status, 200);
    EXPECT_EQ(Get(bogdans, Login("mara")).Status, 200);

    // Another's order is answered like a missing one, and nothing changes.
    const std::string bogdan = Login("bogdan");
    // The reply is the one for an order that does not exist, so it does not reveal that the ID is
    // in use.
    ExpectError(Get(mine, bogdan), 404, "Comanda nu a fost gasita.");
    ExpectError(Call("POST", "/sale/delivery/orders/cancel", json{{"id", mine}}.dump(), bogdan),
                404, "Comanda nu a fost gasita.");
    // Read from the store, since opening it here would itself hand out a number. The 0 shows that
    // bogdan's refused opening did not.
    const TDeliveryOrder after = TSalesStore::GetDeliveryOrderByID(mine);
    EXPECT_EQ(after.Status, "preluata");
    EXPECT_EQ(after.OrderNr, 0);
}

// Sends one product that belongs to two kitchen sections and follows it to the places it must
// reach: the kitchen store, the section's display and its printer.
TEST_F(DeliveryOrderRoutesTest, MarcajSendsEachKitchenSectionItsLine) {
    kvtest::TFakeEscPosPrinter printer;
    // This section prints to the fake printer's port, while BAR below does not print. That is why
    // a single print result is expected later.
    FStore.CreateSection("PIZZA", "Pizzerie", true, true, "127.0.0.1", printer.Port());
    FStore.CreateSection("BAR", "Bar", true, false, "", 9100);
    FDisplay = std::make_unique<TDisplay>();
    FDisplay->Role = TWsRole::wsrKDS;
    FDisplay->SectionCode = "PIZZA";
    // The hub gets a plain pointer, which TearDown takes out again.
    FHub.Connections.Add(FDisplay.get());
    // Makes a sales section and ties it to a kitchen section by its code; products reach the
    // kitchen through this tie.
    auto section = [this](const std::string& code, const std::string& kitchen) {
        return TSalesStore::CreateSection(code, "Sectie " + code, "", 0, 0, "", kitchen, "",
                                          &FStore);
    };
    // A product may have two sections; 0 stands for no second one.
    auto product = [](const std::string& name, int s1, int s2) {
        TSalesProductInput in;
        in.Code = name;
        in.Name = name;
        in.VatClass = "A";
        in.SectionID = s1;
        in.Section2ID = s2;
        return TSalesStore::CreateProduct(in);
    };
    // The blank kitchen code counts as none, so water is sold but goes to no kitchen.
    const int water = product("Apa", section("S0", " "), 0);
    const int combo = product("Meniu", section("S1", "PIZZA"), section("S2", "BAR"));
    const int id = Pickup();
    // The order is opened to give it its number, which the kitchen order must carry.
    const int nr = Get(id).Body["orderNr"];

    // One product without a kitchen and one that does not exist: the request succeeds, but there
    // is nothing to send and no kitchen order may be created.
    const TReply none = Post(
        "lines/marcaj",
        {{"id", id},
         {"lines", json::array({{{"productId", water}, {"productName", "Apa"}, {"quantity", 1}},
                                {{"productId", 999}}})}});
    EXPECT_EQ(none.Body, (json{{"success", true}, {"printResults", json::array()}}));
    EXPECT_TRUE(FStore.GetActiveOrders().empty());

    const TReply sent =
        Post("lines/marcaj", {{"id", id},
                              {"posNr", "2"},
                              {"idCasaMarcat", "CM1"},
                              {"lines", json::array({{{"productId", combo},
                                                      {"productName", "Meniu zilei"},
                                                      {"quantity", 2},
                                                      {"note", "fara sos"},
                                                      {"servingOrder", 1}}})}});
    ASSERT_EQ(sent.Status, 200) << sent.Body.dump();
    // The line went to two sections, but BAR has no printer to report on.
    ASSERT_EQ(sent.Body["printResults"].size(), 1u);
    EXPECT_EQ(sent.Body["printResults"][0]["sectionCode"], "PIZZA");
    EXPECT_EQ(sent.Body["printResults"][0]["success"], true);
    const auto orders = FStore.GetActiveOrders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].OrderNumber, std::to_string(nr));
    // One line sold becomes two kitchen lines, one per section, and both belong to the same
    // kitchen order. The note and the serving order must travel along.
    ASSERT_EQ(orders[0].Lines.size(), 2u);
    EXPECT_EQ(orders[0].Lines[0].SectionCode, "PIZZA");
    EXPECT_EQ(orders[0].Lines[1].SectionCode, "BAR");
    EXPECT_EQ(orders[0].Lines[1].Notes, "fara sos");
    EXPECT_EQ(orders[0].Lines[1].ServingOrder, 1);
    ASSERT_EQ(FDisplay->Frames().size(), 1u);
    EXPECT_EQ(FDisplay->Frames()[0]["type"], "order_new");
    // The kitchen sees the name sent with the line, "Meniu zilei", and not the product's own
    // "Meniu".
    EXPECT_EQ(FDisplay->Frames()[0]["lines"][0]["productName"], "Meniu zilei");
    // The connection has to be closed before its bytes are read, or the text might still be
    // incomplete. Stopping on failure also protects the access to element 0 below.
    ASSERT_TRUE(printer.WaitClosedConnections(1));
    EXPECT_NE(printer.Connections()[0].find("Meniu zilei"), std::string::npos);
    EXPECT_TRUE(TSalesStore::GetDeliveryOrderLines(id).empty()) << "marcaj saves no lines";

    // An element that is no object dispatches nothing.
    const TReply bad =
        Post("lines/marcaj", {{"id", id}, {"lines", json::array({{{"productId", combo}}, "x"})}});
    EXPECT_EQ(bad.Status, 500);
    // The first element was good, yet the count stays at 1: the list is checked as a whole before
    // anything is sent.
    EXPECT_EQ(FStore.GetActiveOrders().size(), 1u);
}
