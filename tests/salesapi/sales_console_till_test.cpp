// The sale console as a cashier uses it on a touch screen with a barcode
// scanner: a scan counts wherever the focus is but in a field being typed
// in, the receipt's newest line and its total stay in sight, and what the
// page says is Romanian (the fixture says how the devices and the records
// are set up and watched).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "salesapi/SalesConsoleFixture.h"

using namespace kvtest;
using json = nlohmann::ordered_json;

namespace {

const std::string kEnter = "\xEE\x80\x87";
const std::string kWater = "5940000000017";

class SalesConsoleTillTest : public SalesConsoleFixture {
protected:
    // A scanner's burst: the code's characters and Enter, where the focus is.
    void Scan(const std::string& code) { ASSERT_TRUE(FTill.Keys(code + kEnter)) << FTill.Error(); }
    bool Quantity(const std::string& product, const std::string& qty) {
        return Shows(FTill, Line(product) + " .qty", qty);
    }
    std::string Focused() {
        const json v = FTill.Script(
            "var e = document.activeElement;"
            "return !e || e === document.body ? 'body' : (e.id || e.className || e.tagName);");
        return v.is_string() ? v.get<std::string>() : "";
    }
    void Tap(const std::string& product) {
        ASSERT_TRUE(
            FTill.Tap(".product[data-id=\"" + std::to_string(FProducts.at(product)) + "\"]"))
            << FTill.Error();
    }
    // The lines of the till's receipts in the sales database, oldest first:
    // "name x quantity" each.
    std::vector<std::string> RecordedLines() {
        std::vector<std::string> out;
        json list = Receipts();
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            const json detail = Detail((*it)["id"]);
            for (const auto& l : detail["lines"])
                out.push_back(l["productName"].get<std::string>() + " x " +
                              std::to_string(static_cast<int>(l["quantity"].get<double>())));
        }
        return out;
    }
};

TEST_F(SalesConsoleTillTest, AScanAddsItsProductOnceWhereverTheFocusIsButInATypedField) {
    ASSERT_NO_FATAL_FAILURE(OpenTill(FTill, "CM1", "ana"));
    // A freshly opened till: nothing has the focus.
    EXPECT_EQ(Focused(), "body");
    Scan(kWater);
    EXPECT_TRUE(Quantity("Apa plata", "1")) << FTill.Text("#msg");
    Step(FTill, "scan-fresh-till");

    // A tapped tile keeps the focus: the scanner's Enter does not press it again.
    Tap("Croissant");
    ASSERT_TRUE(Quantity("Croissant", "1"));
    Scan(kWater);
    EXPECT_TRUE(Quantity("Apa plata", "2"));
    EXPECT_TRUE(Quantity("Croissant", "1"));
    Step(FTill, "scan-after-tile");

    // A product found by name and added clears the search, so the next scan
    // typed into the box finds its code.
    ASSERT_TRUE(FTill.Type("#search", "cafe"));
    ASSERT_TRUE(FTill.WaitFor("document.querySelectorAll('#products .product').length === 1"));
    Tap("Cafea");
    ASSERT_TRUE(Quantity("Cafea", "1"));
    EXPECT_TRUE(FTill.WaitFor("document.getElementById('search').value === ''"));
    ASSERT_TRUE(FTill.Click("#search"));
    Scan(kWater);
    EXPECT_TRUE(Quantity("Apa plata", "3"));
    EXPECT_TRUE(FTill.WaitFor("document.getElementById('search').value === ''"));

    // Typing the cash amount: the burst is the cashier's typing, not a scan.
    FillPayment(FTill, "", "");
    ASSERT_TRUE(FTill.Click("#pay-cash"));
    Scan("50");
    EXPECT_TRUE(FTill.WaitFor("document.getElementById('pay-cash').value === '50'"));
    Scan(kWater);
    EXPECT_TRUE(Visible(FTill, "pay"));
    EXPECT_EQ(FTill.Text(Line("Apa plata") + " .qty"), "3");
    EXPECT_EQ(FPrinter.State().SlipCounter, 0);
    Step(FTill, "scan-in-cash-field");

    ASSERT_TRUE(FTill.Click("#pay-all-cash"));
    ASSERT_TRUE(FTill.Click("#pay-go"));
    ASSERT_TRUE(SaleDone(FTill)) << FTill.Text("#pay-msg");
    // Right after a sale the focus is nowhere: the next customer's first
    // article is not lost.
    Scan(kWater);
    EXPECT_TRUE(Quantity("Apa plata", "1"));
    EXPECT_TRUE(Shows(FTill, "#total", "5.00"));
    Step(FTill, "scan-after-sale");
    Pay(FTill, "", "5");
    ASSERT_TRUE(SaleDone(FTill)) << FTill.Text("#pay-msg");

    // What was sold is what was scanned and tapped, each once.
    EXPECT_EQ(RecordedLines(), (std::vector<std::string>{"Apa plata x 3", "Croissant x 1",
                                                         "Cafea x 1", "Apa plata x 1"}));
    EXPECT_EQ(FPrinter.State().SlipCounter, 2);
}

TEST_F(SalesConsoleTillTest, TheNewestLineAndTheTotalStayInSightOnASmallScreen) {
    ASSERT_NO_FATAL_FAILURE(OpenTill(FTill, "CM1", "ana"));
    // Ten products, so ten taps make ten lines.
    const int bakery =
        Save("/sale/nomenclatoare/categorii/save", {{"name", "Covrigi"}, {"ord", 3}});
    for (int i = 1; i <= 7; ++i) {
        const std::string name = "Covrig " + std::to_string(i);
        FProducts[name] =
            Save("/sale/products/save",
                 {{"name", name}, {"price", 2.0 + i}, {"vatClass", "A"}, {"categoryId", bakery}});
    }
    ASSERT_TRUE(FTill.SetViewport(1024, 768)) << FTill.Error();
    ASSERT_TRUE(FTill.Open(Url("/sale")));
    ASSERT_TRUE(FTill.WaitFor(
        "document.body.dataset.screen === 'till' && document.body.dataset.catalog === '10'"));
    // In sight: inside the page's viewport and inside the list's visible part.
    const std::string inSight =
        "(function (el) { var r = el.getBoundingClientRect(), box = "
        "document.getElementById('lines').getBoundingClientRect();"
        "return r.top >= 0 && r.bottom <= window.innerHeight && "
        "(el.closest('#lines') === null || (r.top >= box.top - 1 && r.bottom <= box.bottom + 1));"
        "})";
    int taps = 0;
    for (const auto& [name, id] : FProducts) {
        SCOPED_TRACE(name);
        Tap(name);
        ++taps;
        ASSERT_TRUE(FTill.WaitFor("document.querySelectorAll('#lines .line').length === " +
                                  std::to_string(taps)));
        EXPECT_TRUE(FTill.WaitFor(inSight + "(document.querySelector('" + Line(name) + "'))"));
        EXPECT_TRUE(FTill.WaitFor(inSight + "(document.getElementById('total-row'))"));
    }
    EXPECT_EQ(taps, 10);
    // Scanning an article already on the receipt brings its line back into sight.
    Scan(kWater);
    EXPECT_TRUE(Quantity("Apa plata", "2"));
    EXPECT_TRUE(FTill.WaitFor(inSight + "(document.querySelector('" + Line("Apa plata") + "'))"));
    Step(FTill, "ten-lines-1024x768");
    FTill.SaveScreenshot("test-output/till/ten-lines-1024x768.png");
}

TEST_F(SalesConsoleTillTest, ANormalSaleLeavesNothingInTheConsoleAndSpeaksRomanian) {
    ASSERT_NO_FATAL_FAILURE(OpenTill(FTill, "CM1", "ana"));
    Tap("Croissant");
    Pay(FTill, "", "20");
    ASSERT_TRUE(SaleDone(FTill)) << FTill.Text("#pay-msg");
    // Not even a failed load (the page brings its own icon).
    for (const auto& e : FTill.TakeLog("browser"))
        if (e.value("level", "") == "SEVERE") ADD_FAILURE() << "console: " << e.dump();

    // The day's closing counts in Romanian: one receipt is "1 bon".
    ASSERT_TRUE(FTill.Click("#btn-day"));
    ASSERT_TRUE(Visible(FTill, "day"));
    ASSERT_TRUE(FTill.WaitFor("!document.getElementById('day-z').disabled"));
    ASSERT_TRUE(FTill.Click("#day-z"));
    Confirm(FTill);
    EXPECT_TRUE(Shows(FTill, "#day-msg", "inchiderea cuprinde 1 bon, total 12.50 lei."))
        << FTill.Text("#day-msg");
    Step(FTill, "day-closed");

    // The station set-up names the sale modules in Romanian.
    const json modules = FTill.Script(
        "return Array.prototype.map.call(document.querySelectorAll('#set-module option'), "
        "function (o) { return o.textContent; });");
    EXPECT_EQ(modules, json::parse(R"(["Market", "Restaurant", "Hotel", "Livrare"])"));
}

TEST_F(SalesConsoleTillTest, AfterAFailedPrintTheNoteSaysWhatHoldsTheReceipt) {
    ASSERT_NO_FATAL_FAILURE(OpenTill(FTill, "CM1", "ana"));
    ASSERT_NO_FATAL_FAILURE(PayIntoAPrinterFault("Croissant", "", "20"));
    ASSERT_TRUE(FTill.Click("#pay-cancel"));
    ASSERT_TRUE(Visible(FTill, "lock-note"));
    // Nothing runs now: the note does not say a payment is under way.
    const std::string note = FTill.Text("#lock-text");
    EXPECT_EQ(note.find("Plata este in curs"), std::string::npos) << note;
    EXPECT_NE(note.find("Bonul fiscal nu s-a terminat"), std::string::npos) << note;
    // A tap says the same; the receipt keeps its line.
    Tap("Cafea");
    EXPECT_TRUE(Shows(FTill, "#msg", "Bonul fiscal nu s-a terminat"));
    EXPECT_FALSE(FTill.Exists(Line("Cafea")));
    // The payment stays as it was sent to the printer.
    ASSERT_TRUE(FTill.Click("#btn-pay"));
    ASSERT_TRUE(Visible(FTill, "pay"));
    EXPECT_TRUE(FTill.WaitFor("document.getElementById('pay-cash').disabled"));
    Step(FTill, "locked-after-failed-print");
}

}  // namespace
