// The kitchen's pages in a real browser against the running service: a
// kitchen display, the customers' screen and the staff screen follow an
// order from the kitchen to the counter, the server console manages the
// section, the switch, the timer and the print log, and after a restart of
// the service the pages come back on their own. Once over http, once over
// https (ws: and wss: by the page's scheme).
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "fakes/FakeEscPosPrinter.h"
#include "stores/sales/SalesStoreUsers.h"
#include "support/ServiceProcess.h"
#include "support/TBrowser.h"

using namespace kvtest;
using json = nlohmann::ordered_json;

namespace {

// Every wait ends as soon as the page shows what is awaited; the bounds leave
// room for a loaded machine, except the one the displays promise (5 s).
constexpr int kShowMs = 5000;
constexpr int kPageMs = 15000;
constexpr int kRestartMs = 60000;

class KitchenPagesTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        TServiceOptions opt;
        opt.Https = GetParam();
        opt.Ini["SaleAuth"]["SuperUserPasswordHash"] = kv::SaleUserPasswordHash("root-pass");
        FSvc = std::make_unique<TServiceProcess>(opt);
        ASSERT_TRUE(FSvc->Start()) << FSvc->Diagnostics();
        ASSERT_TRUE(FBrowser.Start()) << FBrowser.Error();
    }
    void TearDown() override {
        if (FSvc) {
            EXPECT_EQ(FSvc->Stop(), 0) << FSvc->Diagnostics();
        }
    }
    std::string Url(const std::string& path) const {
        return std::string(GetParam() ? "https" : "http") +
               "://127.0.0.1:" + std::to_string(FSvc->Port()) + path;
    }
    // A new window showing the page, its handle.
    std::string OpenPage(const std::string& label, const std::string& path) {
        const std::string handle = FBrowser.NewWindow(label);
        EXPECT_FALSE(handle.empty()) << FBrowser.Error();
        EXPECT_TRUE(FBrowser.Open(Url(path))) << FBrowser.Error();
        return handle;
    }
    // Waits on the page of a window.
    bool On(const std::string& window, const std::string& expression, int ms = kPageMs) {
        if (!FBrowser.SwitchTo(window)) return false;
        return FBrowser.WaitFor(expression, ms);
    }
    bool ClickOn(const std::string& window, const std::string& css) {
        return FBrowser.SwitchTo(window) && FBrowser.Click(css);
    }
    struct TOrder {
        std::string Id, Number;
    };
    // A test order through the route. Pages are looked at by order id: two
    // test orders may draw the same number.
    TOrder TestOrder() {
        auto r = FSvc->Post("/kds/orders/test", "");
        EXPECT_EQ(r.Status, 200) << r.Body;
        return {r.Json().value("orderId", ""), r.Json().value("orderNumber", "")};
    }
    static std::string Ticket(const TOrder& o) {
        return "document.querySelector('#kds-orders .ticket[data-order=\"" + o.Id + "\"]')";
    }
    static std::string InColumn(const std::string& column, const TOrder& o) {
        return "document.querySelector('#" + column + " .order[data-order=\"" + o.Id + "\"]')";
    }
    static std::string StaffRow(const TOrder& o) {
        return "document.querySelector('#staff-orders tr[data-order=\"" + o.Id + "\"]')";
    }
    // Clicks a button of the order's row on the staff screen.
    void StaffClick(const std::string& staff, const TOrder& o, const std::string& button) {
        ASSERT_TRUE(FBrowser.SwitchTo(staff));
        ASSERT_EQ(FBrowser.Script("const row = " + StaffRow(o) +
                                  "; if (!row) return false; row.querySelector('." + button +
                                  "').click(); return true;"),
                  true)
            << button;
    }

    TBrowser& FBrowser = TBrowser::Shared();
    std::unique_ptr<TServiceProcess> FSvc;
};

TEST_P(KitchenPagesTest, OrderTravelsFromKitchenToCounterAndConsoleManagesIt) {
    TFakeEscPosPrinter printer;

    // ---- the console: sign-in, a section through the form, switch, timer ----
    const std::string console = OpenPage("console", "/console");
    ASSERT_TRUE(On(console, "document.readyState === 'complete'")) << FBrowser.Error();
    ASSERT_TRUE(FBrowser.Type("#login-user", "super_user"));
    ASSERT_TRUE(FBrowser.Type("#login-pass", "root-pass"));
    ASSERT_TRUE(FBrowser.Click("#login-go"));
    ASSERT_TRUE(On(console,
                   "document.getElementById('who').textContent === "
                   "'Autentificat: super_user'"))
        << FBrowser.Text("#login-msg");
    ASSERT_TRUE(FBrowser.Type("#sec-code", "PIZZA"));
    ASSERT_TRUE(FBrowser.Type("#sec-name", "Pizzerie"));
    ASSERT_TRUE(FBrowser.Type("#sec-ip", "127.0.0.1"));
    ASSERT_TRUE(FBrowser.Type("#sec-port", std::to_string(printer.Port())));
    ASSERT_TRUE(FBrowser.Click("#sec-print"));
    ASSERT_TRUE(FBrowser.Click("#sec-save"));
    ASSERT_TRUE(On(console, "document.querySelector('#sections tr[data-code=\"PIZZA\"]')"))
        << FBrowser.Text("#sec-msg");
    const json section = FSvc->Get("/kds/sections").Json()["items"][0];
    EXPECT_EQ(section["name"], "Pizzerie");
    EXPECT_EQ(section["printEnabled"], true);
    EXPECT_EQ(section["printerPort"], printer.Port());

    ASSERT_TRUE(FBrowser.Click("#kds-enabled"));
    EXPECT_TRUE(On(console, "document.getElementById('enabled-msg').dataset.state === 'on'"));
    EXPECT_NE(FBrowser.Text("#enabled-msg").find("nu se aplica efectiv pana la restart"),
              std::string::npos);
    EXPECT_EQ(FSvc->Get("/kds/enabled").Json()["enabled"], true);
    ASSERT_TRUE(FBrowser.Type("#timer-minutes", "7"));
    ASSERT_TRUE(FBrowser.Click("#timer-save"));
    EXPECT_TRUE(On(console, "document.getElementById('timer-msg').className === 'msg ok'"));
    EXPECT_EQ(FSvc->Get("/kds/critical-timer").Json()["minutes"], 7);

    // ---- the three screens ----
    const std::string pizza = OpenPage("pizza", "/kds?role=kds&section=PIZZA");
    const std::string client = OpenPage("client", "/osskds?role=oss_client");
    const std::string staff = OpenPage("staff", "/osskds?role=oss_staff");
    for (const auto& w : {pizza, client, staff})
        ASSERT_TRUE(On(w, "document.body.dataset.online === '1'")) << FBrowser.Error();
    EXPECT_TRUE(
        On(pizza, "location.protocol === '" + std::string(GetParam() ? "https:" : "http:") + "'"));
    EXPECT_TRUE(On(console,
                   "['kds', 'oss_client', 'oss_staff'].every(r => "
                   "document.querySelector('#connections tr[data-role=\"' + r + '\"]'))"))
        << FBrowser.Text("#connections");
    EXPECT_EQ(FBrowser.Text("#conn-count"), "3");

    // A test order from the console shows on all three screens.
    ASSERT_TRUE(ClickOn(console, "#test-order"));
    ASSERT_TRUE(On(console, "document.getElementById('test-order-msg').dataset.orderId"));
    const TOrder first = {
        FBrowser.Script("return document.getElementById('test-order-msg').dataset.orderId;"),
        FBrowser.Script("return document.getElementById('test-order-msg').dataset.order;")};
    EXPECT_TRUE(On(pizza, Ticket(first), kShowMs)) << FBrowser.Error();
    EXPECT_EQ(FBrowser.Script("return " + Ticket(first) + ".dataset.number;"), first.Number);
    EXPECT_TRUE(On(client, InColumn("col-pending", first), kShowMs));
    EXPECT_EQ(FBrowser.Script("return " + InColumn("col-pending", first) + ".textContent;"),
              first.Number);
    EXPECT_TRUE(On(staff, StaffRow(first), kShowMs));

    // Bump: the customers see it ready; the staff calls it, then hands it over.
    ASSERT_TRUE(ClickOn(pizza, ".ticket[data-order=\"" + first.Id + "\"] .bump"));
    EXPECT_TRUE(On(pizza, "!" + Ticket(first)));
    EXPECT_TRUE(On(client, InColumn("col-ready", first)));
    EXPECT_TRUE(On(client, "!" + InColumn("col-pending", first)));
    EXPECT_TRUE(On(staff, StaffRow(first) + ".classList.contains('ready')"));
    StaffClick(staff, first, "call");
    EXPECT_TRUE(On(client, InColumn("col-ready", first) + ".classList.contains('called')"));
    EXPECT_TRUE(On(client, "!document.getElementById('call-banner').classList.contains('hidden')"));
    EXPECT_NE(FBrowser.Text("#call-banner").find(first.Number), std::string::npos);
    StaffClick(staff, first, "deliver");
    EXPECT_TRUE(On(client, "!" + InColumn("col-ready", first)));
    EXPECT_TRUE(On(staff, "!" + StaffRow(first)));

    // Cancel: it leaves the kitchen display and the customers' screen.
    const TOrder second = TestOrder();
    ASSERT_TRUE(On(pizza, Ticket(second), kShowMs));
    ASSERT_TRUE(On(staff, StaffRow(second), kShowMs));
    StaffClick(staff, second, "cancel");
    EXPECT_TRUE(On(pizza, "!" + Ticket(second)));
    EXPECT_TRUE(On(client, "!" + InColumn("col-pending", second)));

    // Reprint from the console's print log: the ticket reaches the printer again.
    const size_t printed = printer.Connections().size();
    ASSERT_TRUE(ClickOn(console, "#printlog-refresh"));
    // The newest row is the cancelled order's ticket.
    ASSERT_TRUE(
        On(console, "document.querySelector('#printlog tr.print .order')?.textContent === '" +
                        second.Number + "'"));
    ASSERT_TRUE(FBrowser.Click("#printlog tr.print .reprint"));
    EXPECT_TRUE(On(console, "document.getElementById('reprint-msg').dataset.reprinted"))
        << FBrowser.Text("#reprint-msg");
    ASSERT_TRUE(printer.WaitClosedConnections(printed + 1));
    const std::string reprinted = printer.Connections().back();
    EXPECT_NE(reprinted.find("BON DE MARCAJ"), std::string::npos);
    EXPECT_NE(reprinted.find(second.Number), std::string::npos);

    // Clear all, confirmed on the staff screen.
    const TOrder third = TestOrder();
    ASSERT_TRUE(On(client, InColumn("col-pending", third), kShowMs));
    ASSERT_TRUE(ClickOn(staff, "#clear-all"));
    ASSERT_TRUE(FBrowser.AnswerDialog(true)) << FBrowser.Error();
    EXPECT_TRUE(On(staff, "document.querySelectorAll('#staff-orders tr').length === 0"));
    EXPECT_TRUE(On(client, "document.querySelectorAll('#client .order').length === 0"));
    EXPECT_TRUE(On(pizza, "document.querySelectorAll('#kds-orders .ticket').length === 0"));

    // A restart of the service: the pages reconnect, register again and show
    // the state the hub sends them.
    const TOrder fourth = TestOrder();
    ASSERT_TRUE(On(pizza, Ticket(fourth), kShowMs));
    for (const auto& w : {pizza, client, staff}) {
        ASSERT_TRUE(FBrowser.SwitchTo(w));
        FBrowser.Script("document.body.dataset.syncs = '0'; return true;");
    }
    const size_t notes = FSvc->Notifications().size();
    ASSERT_TRUE(ClickOn(console, "#restart"));
    ASSERT_TRUE(FBrowser.AnswerDialog(true)) << FBrowser.Error();
    ASSERT_TRUE(FSvc->WaitNotify("READY=1", kRestartMs, notes)) << FSvc->Diagnostics();
    for (const auto& w : {pizza, client, staff})
        EXPECT_TRUE(
            On(w, "document.body.dataset.syncs !== '0' && document.body.dataset.online === '1'",
               kRestartMs));
    EXPECT_TRUE(On(pizza, Ticket(fourth)));
    EXPECT_TRUE(On(client, InColumn("col-pending", fourth)));
    EXPECT_TRUE(On(staff, StaffRow(fourth)));
    // Registered again: a new order reaches the kitchen display of its section.
    const TOrder fifth = TestOrder();
    EXPECT_TRUE(On(pizza, Ticket(fifth), kShowMs));

    // The staff's view of one order, from the hub.
    StaffClick(staff, fourth, "details");
    EXPECT_TRUE(
        On(staff, "document.getElementById('details').dataset.order === '" + fourth.Id + "'"));
    EXPECT_NE(FBrowser.Text("#details").find("Comanda " + fourth.Number), std::string::npos);
    // The restarted service no longer knows the console's session: it asks
    // for a new sign-in instead of failing quietly.
    ASSERT_TRUE(ClickOn(console, "#printlog-refresh"));
    EXPECT_TRUE(On(console, "document.getElementById('who').textContent === 'Neautentificat'"));
}

INSTANTIATE_TEST_SUITE_P(Schemes, KitchenPagesTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

}  // namespace
