// The checks a till asks before closing the day or issuing a fiscal receipt:
// the 24-hour rule and the open orders that block the closing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/Clock.h"
#include "salesapi/SalesApiRoutes.h"
#include "stores/sales/SalesStore.h"
#include "support/SaleRouteFixture.h"

using namespace kv;

namespace {

// Requests run in process against routes registered in SetUp. Each test inserts rows with Exec,
// turns a rule on with SetSetting and reads the verdict: applicable tells whether the rule is in
// force for that request, blocked whether it stops the till now. A rule that is off gives false
// for both, whatever the rows say.
class FiscalCheckRoutesTest : public kvtest::TSaleRouteFixture {
protected:
    void SetUp() override {
        TSaleRouteFixture::SetUp();
        RegisterSalesApiRoutes(FRoutes, TSalesApiServices{});
    }
    // Sends a GET as the cashier. A wrong status is reported together with the body but does not
    // end the test.
    TJson Check(const std::string& path, const std::map<std::string, std::string>& params = {}) {
        const auto r = Call(path, FCashier, "", "GET", params);
        EXPECT_EQ(r.Status, 200) << r.Body;
        return Json(r);
    }
};

TEST_F(FiscalCheckRoutesTest, TwentyFourHourRuleReportsTheOldestOpenFiscalReceipt) {
    // 25 hours is one past the limit. The text is kept because the route must return it unchanged,
    // in firstReceiptAt and inside the message.
    const std::string old = FormatDateTime(TClock::Now() - std::chrono::hours(25));
    Exec(
        "INSERT INTO sales_receipts (username, total, fiscal_status, id_casa_marcat, "
        "emite_bon_fiscal, created_at) VALUES ('casier', 5, 'completed', 'A', 1, '" +
        old + "')");
    const std::string path = "/sale/fiscal/24hcheck";
    EXPECT_EQ(Check(path, {{"idCasaMarcat", "A"}}),
              TJson::parse(R"({"success":true,"applicable":false,"blocked":false})"));

    // The receipt was already too old above; it blocks only once this setting is "1".
    TSalesStore::SetSetting("sale_block_24h_from_first_receipt", "1");
    // The spaces must be trimmed for the id to match the receipt stored under 'A'.
    TJson reply = Check(path, {{"idCasaMarcat", " A "}});
    EXPECT_EQ(reply["applicable"], true);
    EXPECT_EQ(reply["blocked"], true);
    EXPECT_EQ(reply["firstReceiptAt"], old);
    EXPECT_EQ(reply["message"],
              "Au trecut peste 24 de ore de la primul bon fiscal neinchis (" + old +
                  ") pentru aceasta casa de marcat, fara sa se fi facut inchiderea zilnica "
                  "(Raport Z) - emiterea de noi bonuri fiscale este blocata pana la efectuarea "
                  "inchiderii (Rapoarte -> Inchidere de zi).");
    // Another till, and no till at all.
    EXPECT_EQ(Check(path, {{"idCasaMarcat", "B"}}),
              TJson::parse(R"({"success":true,"applicable":true,"blocked":false})"));
    EXPECT_EQ(Check(path, {{"idCasaMarcat", "  "}})["applicable"], false);
    EXPECT_EQ(Call(path, "", "", "GET").Status, 401);
    EXPECT_EQ(Call(path, FCashier, "", "POST").Status, 405);
}

TEST_F(FiscalCheckRoutesTest, OpenOrdersBlockTheClosingOnlyWithTheSwitchOn) {
    const std::string path = "/sale/fiscal/openorderscheck";
    TSalesStore::SetSetting("reports_block_z_close_with_open_orders", "1");
    EXPECT_EQ(Check(path), TJson::parse(R"({"success":true,"applicable":true,"blocked":false})"));

    Exec("INSERT INTO pending_orders (sale_module, code) VALUES ('market', 'AAA')");
    // Only 'preluata' counts, since 'finalizata' is a finished order: 1 pending + 1 delivery = 2.
    Exec(
        "INSERT INTO delivery_orders (order_type, status) VALUES ('livrare', 'preluata'), "
        "('livrare', 'finalizata')");
    const TJson reply = Check(path);
    EXPECT_EQ(reply["blocked"], true);
    EXPECT_EQ(reply["openOrdersCount"], 2);
    EXPECT_EQ(reply["message"],
              "Inchiderea zilei (Raportul Z) este blocata - exista 1 comanda/comenzi in "
              "asteptare (Market/Restaurant/Hotel); 1 comanda/comenzi Delivery "
              "nefinalizate/nelivrate. Finalizati sau anulati aceste comenzi inainte de a "
              "inchide ziua, sau dezactivati switch-ul din Configurari -> Rapoarte.");

    // The text "true" does not count as on, so the same two orders no longer block.
    TSalesStore::SetSetting("reports_block_z_close_with_open_orders", "true");
    EXPECT_EQ(Check(path), TJson::parse(R"({"success":true,"applicable":false,"blocked":false})"));
}

}  // namespace
