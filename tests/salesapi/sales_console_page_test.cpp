// The sale console page in a real browser against the running service: a
// cashier's day from the first sale to the day's closing (the fixture says
// how the devices and the records are set up and watched).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "salesapi/SalesConsoleFixture.h"
#include "support/AwaitState.h"

using namespace kvtest;
using json = nlohmann::ordered_json;

namespace {

// Every test opens its own till, sells through the page, and then checks the outcome on several
// sides: what the page shows, what the fake printer and card terminal were asked, and what the
// service stored. The page comes first because its "sale done" state is the point after which the
// records are read.
class SalesConsolePageTest : public SalesConsoleFixture {};

// The sums: two coffees and a croissant at 12.50 make 37.50, and 100 handed over leaves 62.50 as
// change. The same figures must turn up on the page, in the printer's journal and in the stored
// receipt.
TEST_F(SalesConsolePageTest, CashSaleLeavesTheChangeOnScreenAndTheSaleOnRecord) {
    // An ASSERT inside a helper leaves only that helper, so the wrapper is what stops the test
    // when the till did not open. The later calls to such helpers are wrapped for the same reason.
    ASSERT_NO_FATAL_FAILURE(OpenTill(FTill, "CM1", "ana"));
    // The search finds products by their other names too.
    ASSERT_TRUE(FTill.Type("#search", "espresso"));
    EXPECT_TRUE(FTill.WaitFor("document.querySelectorAll('#products .product').length === 1"));
    Pick(FTill, "Cafea");
    // The filter still holds "espresso", which left a single product in the list, so it is cleared
    // before the croissant is picked.
    ASSERT_TRUE(FTill.Click("#search-clear"));
    Pick(FTill, "Croissant");
    ASSERT_TRUE(FTill.Click(Line("Cafea") + " .plus"));
    EXPECT_TRUE(Shows(FTill, Line("Cafea") + " .qty", "2"));
    EXPECT_TRUE(Shows(FTill, "#total", "37.50"));
    Step(FTill, "receipt");
    // Parking is off in the market module unless the shop turns it on.
    EXPECT_TRUE(FTill.WaitFor("document.getElementById('btn-park').classList.contains('hidden')"));

    // The amounts are card first, then cash, and an empty text leaves that way of paying out. The
    // form is filled without being sent, so the change can be read before the press.
    FillPayment(FTill, "", "100");
    EXPECT_EQ(FTill.Text("#pay-change"), "62.50");
    ASSERT_TRUE(FTill.Click("#pay-go"));
    ASSERT_TRUE(SaleDone(FTill)) << FTill.Text("#pay-msg");
    EXPECT_NE(FTill.Text("#last-change").find("62.50"), std::string::npos);
    EXPECT_EQ(FTill.Text("#total"), "0.00");
    Step(FTill, "done");

    // The printer: one receipt of two sales, paid with 100 cash, closed.
    std::vector<int> receipt;
    // Other commands in the journal are dropped, so the comparison rests on just the order of
    // these four. Two coffees are one line with quantity 2, hence two sale commands and not three.
    for (int c : FPrinter.JournalCommands())
        if (c == kOpen || c == kSale || c == kPay || c == kClose) receipt.push_back(c);
    EXPECT_EQ(receipt, (std::vector<int>{kOpen, kSale, kSale, kPay, kClose}));
    // The printer is told the 100 handed over, not the 37.50 due. "0" is the printer's code for
    // cash.
    EXPECT_EQ(Payments(), (std::vector<std::pair<std::string, double>>{{"0", 100.0}}));

    const json list = Receipts();
    ASSERT_EQ(list.size(), 1u) << list.dump();
    const json d = Detail(list[0]["id"]);
    EXPECT_EQ(d["receipt"]["fiscalStatus"], "completed");
    EXPECT_EQ(d["receipt"]["fiscalSlipNumber"], "1");
    EXPECT_EQ(d["receipt"]["username"], "ana");
    EXPECT_EQ(d["receipt"]["idCasaMarcat"], "CM1");
    EXPECT_EQ(d["receipt"]["orderNr"], 1);
    EXPECT_DOUBLE_EQ(d["receipt"]["total"].get<double>(), 37.5);
    ASSERT_EQ(d["lines"].size(), 2u);
    EXPECT_EQ(d["lines"][0]["productName"], "Cafea");
    EXPECT_EQ(d["lines"][0]["quantity"], 2.0);
    ASSERT_EQ(d["payments"].size(), 1u);
    EXPECT_EQ(d["payments"][0]["paymentModeName"], "Numerar");
    EXPECT_DOUBLE_EQ(d["payments"][0]["tenderedAmount"].get<double>(), 100.0);
    EXPECT_DOUBLE_EQ(d["payments"][0]["changeGiven"].get<double>(), 62.5);
}

// Three sales attempts run in one session, so the counts add up: an approved card, a declined one,
// then the declined sale again with a split payment. The later checks depend on what the earlier
// steps left behind.
TEST_F(SalesConsolePageTest, CardPaymentsApprovedDeclinedAndSplitWithCash) {
    ASSERT_NO_FATAL_FAILURE(OpenTill(FTill, "CM1", "ana"));
    // Three scans of the water's barcode reach its quantity tier: 3 x 4.00.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(FTill.Type("#search", "5940000000017\xEE\x80\x87"));
        // Each scan is waited for by its quantity, 1, 2 and then 3, before the next one is typed,
        // so that two barcodes cannot run together in the search field.
        ASSERT_TRUE(Shows(FTill, Line("Apa plata") + " .qty", std::to_string(i + 1)));
    }
    // The tier price covers the whole quantity: 3 x 4.00 is 12.00, where the normal price of 5.00
    // would give 15.00.
    EXPECT_TRUE(Shows(FTill, "#total", "12.00"));
    EXPECT_TRUE(Shows(FTill, Line("Apa plata") + " .tier", "de la 3"));

    ASSERT_TRUE(FTill.Click("#btn-pay"));
    ASSERT_TRUE(Visible(FTill, "pay"));
    ASSERT_TRUE(FTill.Click("#pay-all-card"));
    ASSERT_TRUE(FTill.Click("#pay-go"));
    ASSERT_TRUE(SaleDone(FTill)) << FTill.Text("#pay-msg");
    Step(FTill, "card-approved");
    json list = Receipts();
    ASSERT_EQ(list.size(), 1u);
    json d = Detail(list[0]["id"]);
    ASSERT_EQ(d["cardTransactions"].size(), 1u) << d.dump();
    const json& tx = d["cardTransactions"][0];
    EXPECT_FALSE(tx["rrn"].get<std::string>().empty());
    EXPECT_EQ(tx["maskedPAN"], "5413********0011");
    // Card amounts are stored in hundredths: 12.00 becomes 1200, while the receipt's own totals
    // stay decimal numbers.
    EXPECT_EQ(tx["amount"], 1200);
    EXPECT_EQ(tx["success"], true);
    EXPECT_EQ(d["payments"][0]["paymentModeName"], "Card");
    // The unit price stays the normal 5.00 and only the line total carries the tier, so
    // multiplying quantity by unit price gives 15.00 and not the stored 12.00.
    EXPECT_EQ(d["lines"][0]["unitPrice"], 5.0);
    EXPECT_DOUBLE_EQ(d["lines"][0]["lineTotal"].get<double>(), 12.0);

    // Declined by the bank: the terminal's reason, no fiscal receipt, nothing stored.
    TFakeOutcome declined;
    declined.Approved = false;
    declined.HostCode = 51;
    // The outcome has to be queued before the payment is sent. It serves one purchase: the next
    // card payment in this test is approved without anything more being set.
    FPinpad.QueueOutcome(declined);
    Pick(FTill, "Croissant");
    Pay(FTill, "12.50", "");
    EXPECT_TRUE(Shows(FTill, "#pay-msg", "Fonduri insuficiente")) << FTill.Text("#pay-msg");
    Step(FTill, "card-declined");
    // Still the slip of the water sale: a declined card must stop the sale before the printer is
    // asked for anything.
    EXPECT_EQ(FPrinter.State().SlipCounter, 1);
    EXPECT_EQ(Receipts().size(), 1u);
    EXPECT_TRUE(FTill.Exists(Line("Croissant")));

    // The same sale paid part by card, the rest in cash handed over last.
    ASSERT_TRUE(FTill.Type("#pay-card", "10"));
    // The payment form is still open after the refusal, so new amounts are typed straight into it.
    // Card 10 and cash 5 make 15 against 12.50 due, which gives 2.50 back.
    ASSERT_TRUE(FTill.Type("#pay-cash", "5"));
    EXPECT_EQ(FTill.Text("#pay-change"), "2.50");
    ASSERT_TRUE(FTill.Click("#pay-go"));
    ASSERT_TRUE(SaleDone(FTill)) << FTill.Text("#pay-msg");
    EXPECT_NE(FTill.Text("#last-change").find("2.50"), std::string::npos);
    list = Receipts();
    ASSERT_EQ(list.size(), 2u);
    // The newest receipt comes first in the list, so the split sale is at index 0 although it was
    // made second.
    d = Detail(list[0]["id"]);
    ASSERT_EQ(d["payments"].size(), 2u) << d.dump();
    EXPECT_EQ(d["payments"][0]["paymentModeName"], "Card");
    EXPECT_DOUBLE_EQ(d["payments"][0]["amount"].get<double>(), 10.0);
    EXPECT_EQ(d["payments"][1]["paymentModeName"], "Numerar");
    // The stored amount is the part of the cash that pays for the goods, 5.00 less 2.50 change.
    // The printer, checked below, gets the full 5.00.
    EXPECT_DOUBLE_EQ(d["payments"][1]["amount"].get<double>(), 2.5);
    EXPECT_DOUBLE_EQ(d["payments"][1]["changeGiven"].get<double>(), 2.5);
    EXPECT_EQ(d["cardTransactions"][0]["amount"], 1000);
    // The printer took the card first and the cash last.
    const auto pays = Payments();
    // The size is unsigned, so with fewer than two payments the index below would wrap round to a
    // huge number. This has to stop the test first.
    ASSERT_GE(pays.size(), 2u);
    EXPECT_EQ(pays[pays.size() - 2].second, 10.0);
    EXPECT_EQ(pays.back(), (std::pair<std::string, double>{"0", 5.0}));
    // The declined attempt counts as well: one purchase for the water, one refused, one for the
    // split sale.
    EXPECT_EQ(Purchases(), 3);
}

// The danger here is a second charge or a second receipt when the cashier presses again. The retry
// must take up the open receipt and the approved card payment as they are.
TEST_F(SalesConsolePageTest, PrinterFaultAfterAnApprovedCardKeepsTheSaleUntilOnePrintFinishesIt) {
    ASSERT_NO_FATAL_FAILURE(OpenTill(FTill, "CM1", "ana"));
    ASSERT_NO_FATAL_FAILURE(PayIntoAPrinterFault("Cafea", "12.50", ""));
    Step(FTill, "printer-fault");
    EXPECT_NE(FTill.Text("#pay-msg").find("Eroare incasare"), std::string::npos)
        << FTill.Text("#pay-msg");
    // The sale and its approved card payment stay; nothing is recorded yet.
    EXPECT_TRUE(FTill.Exists(Line("Cafea")));
    EXPECT_NE(FTill.Text("#pay-card-state").find("aprobata"), std::string::npos);
    EXPECT_TRUE(Receipts().empty());
    // The slip counter has not moved because the receipt was opened but not closed.
    EXPECT_EQ(FPrinter.State().SlipCounter, 0);

    // The cashier cannot change a receipt whose card was charged.
    ASSERT_TRUE(FTill.Click("#pay-cancel"));
    ASSERT_TRUE(FTill.Click(Line("Cafea") + " .plus"));
    EXPECT_TRUE(Shows(FTill, Line("Cafea") + " .qty", "1"));
    EXPECT_TRUE(Visible(FTill, "lock-note"));

    // The fault has to be gone before the next press, which is expected to finish the print.
    FPrinter.ClearFaults();
    ASSERT_TRUE(FTill.Click("#btn-pay"));
    ASSERT_TRUE(Visible(FTill, "pay"));
    ASSERT_TRUE(FTill.Click("#pay-go"));
    ASSERT_TRUE(SaleDone(FTill)) << FTill.Text("#pay-msg");
    Step(FTill, "finished");
    EXPECT_EQ(FPrinter.State().SlipCounter, 1);
    // One open and one close over both presses show that the retry went on with the same receipt.
    // With a single purchase, the approved payment was used again and not repeated.
    EXPECT_EQ(Count(kOpen), 1);
    EXPECT_EQ(Count(kClose), 1);
    EXPECT_EQ(Purchases(), 1);
    const json list = Receipts();
    ASSERT_EQ(list.size(), 1u);
    const json d = Detail(list[0]["id"]);
    EXPECT_EQ(d["receipt"]["fiscalStatus"], "completed");
    EXPECT_EQ(d["receipt"]["fiscalSlipNumber"], "1");
    ASSERT_EQ(d["cardTransactions"].size(), 1u);
    EXPECT_EQ(d["cardTransactions"][0]["amount"], 1250);
}

// The print job ends behind the page's back, so the till has to find that out by itself. It takes
// two presses: the first reports how the old job ended, the second prints.
TEST_F(SalesConsolePageTest, ABlockedPrintCancelledElsewhereIsPrintedAnewOnTheNextPress) {
    ASSERT_NO_FATAL_FAILURE(OpenTill(FTill, "CM1", "ana"));
    ASSERT_NO_FATAL_FAILURE(PayIntoAPrinterFault("Cafea", "", "20"));

    // The back office cancels the open receipt on the printer meanwhile.
    const json blocked = FSvc->Get("/fiscal/receipts?status=blocked").Json()["items"];
    // Exactly one job may be blocked, since its id is the one sent with the cancel action below.
    ASSERT_EQ(blocked.size(), 1u) << blocked.dump();
    auto cancel =
        FSvc->Post("/fiscal/queue", json{{"action", "cancel"}, {"id", blocked[0]["id"]}}.dump());
    ASSERT_EQ(cancel.Status, 200) << cancel.Body;
    // The cancel must have reached the printer itself and not just the queue, or the new print
    // would find a receipt still open.
    EXPECT_FALSE(FPrinter.State().FiscalOpen);

    // The till learns the job's end and prints the sale anew, once.
    ASSERT_TRUE(FTill.Click("#pay-go"));
    ASSERT_TRUE(Shows(FTill, "#pay-msg", "s-a incheiat fara tiparire (anulat pe casa fiscala)"))
        << FTill.Text("#pay-msg");
    EXPECT_TRUE(Receipts().empty());
    // The press before this one only learned that the job was cancelled and stored nothing. This
    // one starts a new receipt.
    ASSERT_TRUE(FTill.Click("#pay-go"));
    ASSERT_TRUE(SaleDone(FTill)) << FTill.Text("#pay-msg");
    EXPECT_EQ(FPrinter.State().SlipCounter, 1);
    // Two opens, the cancelled receipt and the new one, but a single close and a single slip.
    EXPECT_EQ(Count(kOpen), 2);
    EXPECT_EQ(Count(kClose), 1);
    const json list = Receipts();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(Detail(list[0]["id"])["receipt"]["fiscalStatus"], "completed");
}

// Giving up a sale has to undo both devices: the receipt left open on the printer and the approved
// card payment on the terminal. Nothing may be stored for it.
TEST_F(SalesConsolePageTest, AnUnprintedSaleIsGivenUpWithItsCardPaymentVoided) {
    ASSERT_NO_FATAL_FAILURE(OpenTill(FTill, "CM1", "ana"));
    ASSERT_NO_FATAL_FAILURE(PayIntoAPrinterFault("Croissant", "12.50", ""));
    ASSERT_TRUE(FTill.Click("#pay-cancel"));
    ASSERT_TRUE(Visible(FTill, "btn-void"));
    ASSERT_TRUE(FTill.Click("#btn-void"));
    // Giving up asks for a confirmation, and the devices are checked only after the page has
    // reported the end of it.
    Confirm(FTill);
    ASSERT_TRUE(Shows(FTill, "#msg", "Vanzarea a fost anulata")) << FTill.Text("#msg");
    EXPECT_TRUE(FTill.WaitFor("document.querySelectorAll('#lines .line').length === 0"));
    Step(FTill, "given-up");
    EXPECT_FALSE(FPrinter.State().FiscalOpen);
    EXPECT_EQ(FPrinter.State().SlipCounter, 0);
    EXPECT_EQ(Count(60), 1);
    int voids = 0;
    // The length is tested first, so that a request shorter than two bytes is passed over and not
    // read beyond its end.
    for (const auto& r : FPinpad.Requests())
        if (r.size() >= 2 && r[0] == 0x01 && r[1] == 0x07) ++voids;
    EXPECT_EQ(voids, 1);
    EXPECT_TRUE(Receipts().empty());
}

TEST_F(SalesConsolePageTest, ADayLeftOpenForMoreThan24HoursStopsFiscalSales) {
    // The settings are read whole, changed in one field and sent back, so the shop's other
    // settings go back with the values they had.
    json settings = FSvc->Get("/sale/settings/sale", FRoot).Json();
    settings["block24hFromFirstReceipt"] = true;
    Call("/sale/settings/sale", settings);
    ASSERT_NO_FATAL_FAILURE(OpenTill(FTill, "CM1", "ana"));
    Pick(FTill, "Croissant");
    Pay(FTill, "", "12.50");
    ASSERT_TRUE(SaleDone(FTill)) << FTill.Text("#pay-msg");

    // The day's first receipt is a day and an hour old.
    std::string db;
    // The database is found by the end of its name in the service's own directory. The check that
    // follows stops the test if there was no such file.
    for (const auto& f : std::filesystem::directory_iterator(FSvc->Home()))
        if (f.path().filename().string().ends_with("_sales.sqlite3")) db = f.path();
    ASSERT_FALSE(db.empty());
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
    // The running service has the same database open. Without a timeout, a lock held at that
    // moment would fail the update at once with SQLITE_BUSY; now SQLite retries for up to five
    // seconds.
    sqlite3_busy_timeout(c, 5000);
    // The time is written as local time in text form. Twenty-five hours back is one hour past the
    // limit, and the update needs no filter because the sale above is the only one. An EXPECT is
    // used so that the connection is closed even when the update fails.
    EXPECT_EQ(sqlite3_exec(c,
                           "UPDATE sales_receipts SET created_at = "
                           "strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime', '-25 hours')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(c);
    sqlite3_close(c);

    Pick(FTill, "Cafea");
    Pay(FTill, "", "12.50");
    EXPECT_TRUE(Shows(FTill, "#pay-msg", "Au trecut peste 24 de ore de la primul bon fiscal"))
        << FTill.Text("#pay-msg");
    Step(FTill, "blocked");
    // Both counts are still those of the first sale: the block came before the print and before
    // the record. The coffee stays on the receipt.
    EXPECT_EQ(FPrinter.State().SlipCounter, 1);
    EXPECT_EQ(Receipts().size(), 1u);
    EXPECT_TRUE(FTill.Exists(Line("Cafea")));

    // The next sign-in says so at once.
    ASSERT_TRUE(FTill.Click("#pay-cancel"));
    ASSERT_TRUE(FTill.Click("#btn-logout"));
    ASSERT_TRUE(FTill.WaitFor("document.body.dataset.screen === 'login'"));
    // The till was already opened in this browser, so only the cashier signs in again. The warning
    // must appear without a sale being tried.
    ASSERT_NO_FATAL_FAILURE(SignIn(FTill, "ana"));
    EXPECT_TRUE(Shows(FTill, "#msg", "Au trecut peste 24 de ore")) << FTill.Text("#msg");
}

// Two orders are parked so that each can end differently, "Masa 5" sold and "Masa 6" deleted,
// while the counter is followed from 1 to 2, back to 1 and down to 0.
TEST_F(SalesConsolePageTest, ParkedOrdersAreCountedRecalledSoldAndCancelled) {
    // The market module parks orders only when the shop allows it.
    json settings = FSvc->Get("/sale/settings/sale", FRoot).Json();
    settings["marketAllowPendingOrders"] = true;
    // The setting is saved before the till opens, so the page starts with parking allowed.
    Call("/sale/settings/sale", settings);
    ASSERT_NO_FATAL_FAILURE(OpenTill(FTill, "CM1", "ana"));
    // The helper returns nothing because the ASSERT macros leave with a plain return. It waits for
    // the page's confirmation before closing the dialog, so the order is parked before the next
    // one begins.
    auto park = [&](const std::string& product, const std::string& label) {
        Pick(FTill, product);
        ASSERT_TRUE(FTill.Click("#btn-park"));
        ASSERT_TRUE(Visible(FTill, "pending"));
        ASSERT_TRUE(FTill.Type("#park-label", label));
        ASSERT_TRUE(FTill.Click("#park-go"));
        ASSERT_TRUE(Shows(FTill, "#pending-msg", "a fost pusa in asteptare"))
            << FTill.Text("#pending-msg");
        ASSERT_TRUE(FTill.Click("#pending-close"));
    };
    park("Croissant", "Masa 5");
    EXPECT_TRUE(Shows(FTill, "#pending-count", "1"));
    park("Apa plata", "Masa 6");
    EXPECT_TRUE(Shows(FTill, "#pending-count", "2"));
    EXPECT_TRUE(FTill.WaitFor("document.querySelectorAll('#lines .line').length === 0"));
    Step(FTill, "parked");

    // Recall: the order comes back onto the receipt; the count the hub
    // pushes drops at once.
    ASSERT_TRUE(FTill.Click("#btn-pending"));
    // The row is looked up by its label and waited for, because a click can only follow once the
    // list has been filled.
    ASSERT_TRUE(FTill.WaitFor("document.querySelector('#pending-list tr[data-label=\"Masa 5\"]')"));
    ASSERT_TRUE(FTill.Click("#pending-list tr[data-label=\"Masa 5\"] .recall"));
    ASSERT_TRUE(FTill.WaitFor("document.querySelector('" + Line("Croissant") + "')"));
    // Recalling takes the order off the waiting list at once, before it is paid: of the two only
    // "Masa 6" is left.
    EXPECT_TRUE(Shows(FTill, "#pending-count", "1"));
    Pay(FTill, "", "12.50");
    ASSERT_TRUE(SaleDone(FTill)) << FTill.Text("#pay-msg");
    const json sold = Receipts();
    ASSERT_EQ(sold.size(), 1u);
    EXPECT_EQ(Detail(sold[0]["id"])["lines"][0]["productName"], "Croissant");

    // Delete the other one: it is found among the cancelled orders.
    ASSERT_TRUE(FTill.Click("#btn-pending"));
    ASSERT_TRUE(FTill.WaitFor("document.querySelector('#pending-list tr[data-label=\"Masa 6\"]')"));
    ASSERT_TRUE(FTill.Click("#pending-list tr[data-label=\"Masa 6\"] .delete"));
    Confirm(FTill);
    // Both halves must hold at the same moment: the order is among the cancelled ones and no row
    // is left among the waiting ones. An order shown in both lists would not pass.
    EXPECT_TRUE(
        FTill.WaitFor("document.querySelector('#cancelled-list tr[data-label=\"Masa 6\"]') && "
                      "!document.querySelector('#pending-list tr.pending')"));
    EXPECT_TRUE(Shows(FTill, "#pending-count", "0"));
    Step(FTill, "cancelled");
    const json cancelled =
        FSvc->Get("/sale/pending-orders/cancelled?module=market", FRoot).Json()["items"];
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0]["orderLabel"], "Masa 6");
    EXPECT_EQ(cancelled[0]["cancelledBy"], "ana");
}

// One sale is enough to show each effect of the closing: the report number goes up, the day's
// totals start from zero, the receipt is tied to its closure and the order numbers begin again.
TEST_F(SalesConsolePageTest, DayClosingPrintsZRecordsTheDayAndRestartsTheNumbers) {
    ASSERT_NO_FATAL_FAILURE(OpenTill(FTill, "CM1", "ana"));
    Pick(FTill, "Croissant");
    Pay(FTill, "", "20");
    ASSERT_TRUE(SaleDone(FTill)) << FTill.Text("#pay-msg");

    ASSERT_TRUE(FTill.Click("#btn-day"));
    ASSERT_TRUE(Visible(FTill, "day"));
    EXPECT_TRUE(Shows(FTill, "#day-receipts", "1"));
    // The cash kept in the drawer: 20 was handed over and 7.50 went back.
    EXPECT_TRUE(Shows(FTill, "#day-cash", "12.50"));
    ASSERT_TRUE(FTill.Click("#day-x"));
    EXPECT_TRUE(Shows(FTill, "#day-msg", "Raportul X a fost tiparit")) << FTill.Text("#day-msg");
    // An X report only reads the totals. The Z counter must stay at 0, or the closing below would
    // not be number 1.
    EXPECT_EQ(FPrinter.State().ZCounter, 0);
    ASSERT_TRUE(FTill.Click("#day-z"));
    Confirm(FTill);
    ASSERT_TRUE(Shows(FTill, "#day-msg", "Raportul Z nr. 1")) << FTill.Text("#day-msg");
    Step(FTill, "z-report");
    EXPECT_EQ(FPrinter.State().ZCounter, 1);
    EXPECT_TRUE(Shows(FTill, "#day-receipts", "0"));

    const json closures = FSvc->Get("/sale/fiscal-closures/list", FRoot).Json()["items"];
    ASSERT_EQ(closures.size(), 1u);
    EXPECT_EQ(closures[0]["idCasaMarcat"], "CM1");
    EXPECT_EQ(closures[0]["nrRaportZ"], 1);
    EXPECT_EQ(closures[0]["receiptCount"], 1);
    EXPECT_EQ(closures[0]["success"], true);
    EXPECT_EQ(closures[0]["username"], "ana");
    // The stored receipt points at the closure that took it in, which is how a sale can be traced
    // to its Z report.
    EXPECT_EQ(Detail(Receipts()[0]["id"])["receipt"]["fiscalClosureId"], closures[0]["id"]);
    // The day's sale used number 1, so without the restart the next number would be 2.
    EXPECT_EQ(Call("/sale/receipts/nextordernr", {{"module", "market"}})["orderNr"], 1);

    // The closing report as a PDF, shown on the page.
    ASSERT_TRUE(FTill.Click("#day-pdf"));
    ASSERT_TRUE(Visible(FTill, "pdf"));
    EXPECT_TRUE(
        FTill.WaitFor("document.getElementById('pdf-frame').dataset.type === "
                      "'application/pdf'"));
    // The page only shows that a PDF was loaded into its frame, so the bytes are fetched from the
    // service directly and checked here.
    const auto pdf = FSvc->Get(
        "/sale/fiscal-closures/report/pdf?id=" + std::to_string(closures[0]["id"].get<int>()),
        FRoot);
    EXPECT_EQ(pdf.Status, 200);
    EXPECT_EQ(pdf.Header("Content-Type"), "application/pdf");
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // body begins with the PDF mark.
    EXPECT_EQ(pdf.Body.rfind("%PDF", 0), 0u);
}

// Two browsers stand for two stations. The manager's page only gives the order; the Z report is
// printed, recorded and shown by the cashier's station, which must therefore stay open during the
// whole test.
TEST_F(SalesConsolePageTest, ManagersPageClosesEveryTillThroughTheStations) {
    ASSERT_NO_FATAL_FAILURE(OpenTill(FTill, "CM1", "ana"));
    Pick(FTill, "Cafea");
    Pay(FTill, "", "12.50");
    ASSERT_TRUE(SaleDone(FTill)) << FTill.Text("#pay-msg");

    // The manager works at another station, in another browser.
    FBoss.KeepLogs(true);
    ASSERT_TRUE(FBoss.Start()) << FBoss.Error();
    // The manager signs in at a till of his own, so a closing recorded under CM1 cannot be
    // mistaken for one of his station.
    ASSERT_NO_FATAL_FAILURE(OpenTill(FBoss, "CM2", "mihai"));
    ASSERT_TRUE(Visible(FBoss, "btn-tills"));
    ASSERT_TRUE(FBoss.Click("#btn-tills"));
    ASSERT_TRUE(FBoss.WaitFor("document.querySelector('#tills-list tr[data-id=\"CM1\"]')"));
    // The check asks the stations whether they answer. The row must turn to "online" before the
    // closing is ordered.
    ASSERT_TRUE(FBoss.Click("#tills-check"));
    EXPECT_TRUE(
        FBoss.WaitFor("document.querySelector('#tills-list tr[data-id=\"CM1\"]')"
                      ".dataset.state === 'online'"))
        << FBoss.Text("#tills-list");
    ASSERT_TRUE(FBoss.Click("#tills-close"));
    Confirm(FBoss);
    ASSERT_TRUE(
        FBoss.WaitFor("document.querySelector('#tills-list tr[data-id=\"CM1\"]')"
                      ".dataset.state === 'closed'"))
        << FBoss.Text("#tills-list") << FBoss.Text("#tills-msg");
    EXPECT_NE(FBoss.Text("#tills-list").find("Raport Z nr. 1"), std::string::npos);
    Step(FBoss, "all-closed");

    // The cashier's station printed its Z, recorded it and shows the report.
    EXPECT_EQ(FPrinter.State().ZCounter, 1);
    // Nobody touched the cashier's page: the message and the report arrive there through the
    // manager's order.
    EXPECT_TRUE(Shows(FTill, "#msg", "Raportul Z nr. 1"));
    EXPECT_TRUE(Visible(FTill, "pdf"));
    Step(FTill, "station-closed");
    const json closures = FSvc->Get("/sale/fiscal-closures/list", FRoot).Json()["items"];
    ASSERT_EQ(closures.size(), 1u);
    EXPECT_EQ(closures[0]["idCasaMarcat"], "CM1");
    EXPECT_EQ(closures[0]["receiptCount"], 1);
    // The closure carries the name of the cashier signed in at that station, not of the manager
    // who ordered it.
    EXPECT_EQ(closures[0]["username"], "ana");
}

// Four ways back to the login are tried in turn: a service restart, the logout button, a session
// ended from outside and the quiet-time limit. Each is followed by a new sign-in, which shows that
// the page still works.
TEST_F(SalesConsolePageTest, LogoutAndAnEndedSessionLeadBackToTheLogin) {
    ASSERT_NO_FATAL_FAILURE(OpenTill(FTill, "CM1", "ana"));
    // A restart of the service: the station registers again on its own, and
    // the session the service forgot leads back to the login.
    FTill.Script("document.body.dataset.online = 'x'; return true;");
    ASSERT_EQ(FSvc->Stop(), 0) << FSvc->Diagnostics();
    ASSERT_TRUE(FSvc->Start()) << FSvc->Diagnostics();
    // The restart ended the administrator's session too, and the calls below that use FRoot need a
    // new one.
    SignInRoot();
    ASSERT_TRUE(FTill.WaitFor("document.body.dataset.online === '1'"));
    json check;
    kvtest::AwaitState(
        [&] {
            // The last reply is kept outside the lambda, so the check after the wait judges it
            // again and can print it if the station never came online.
            check = FSvc->Post("/sale/bulk-close/check", R"({"tills":["CM1"]})", FRoot).Json();
            return check["items"][0]["online"] == true;
        },
        25);
    EXPECT_EQ(check["items"][0]["online"], true) << check.dump();
    ASSERT_TRUE(FTill.WaitFor("document.body.dataset.screen === 'login'"));
    ASSERT_NO_FATAL_FAILURE(SignIn(FTill, "ana"));

    ASSERT_TRUE(FTill.Click("#btn-logout"));
    ASSERT_TRUE(FTill.WaitFor("document.body.dataset.screen === 'login'"));
    Step(FTill, "logged-out");

    // A session ended elsewhere: the next call brings the login back.
    ASSERT_NO_FATAL_FAILURE(SignIn(FTill, "ana"));
    // The page's own session token is read from the browser, so that the logout below ends exactly
    // that session without the page taking part.
    const json token =
        FTill.Script("return JSON.parse(sessionStorage.getItem('kv.sale.session')).token;");
    ASSERT_TRUE(token.is_string());
    EXPECT_EQ(FSvc->Post("/sale/logout", json{{"token", token}}.dump()).Status, 200);
    // The page does not know yet that its session is over. Opening the parked orders makes a call,
    // and its refusal is what brings the login back.
    ASSERT_TRUE(FTill.Click("#btn-pending"));
    ASSERT_TRUE(FTill.WaitFor("document.body.dataset.screen === 'login'"));
    EXPECT_NE(FTill.Text("#login-msg").find("Sesiunea s-a incheiat"), std::string::npos);
    EXPECT_TRUE(FTill.WaitFor("document.getElementById('pending').classList.contains('hidden')"));

    // Automatic log-off after the shop's quiet time.
    Call("/sale/settings/logoff", {{"enabled", true}, {"seconds", 10}});
    ASSERT_NO_FATAL_FAILURE(SignIn(FTill, "ana"));
    ASSERT_TRUE(FTill.WaitFor("document.body.dataset.screen === 'login'"));
    EXPECT_NE(FTill.Text("#login-msg").find("Deconectat automat"), std::string::npos);
    Step(FTill, "logged-off");
}

// With queued fiscal printing, a sale made while the printer is busy is
// recorded at once as pending, and its final fiscal state follows when the
// queued print job ends.
class SalesConsoleQueuedPrintTest : public SalesConsolePageTest {
protected:
    // Only the print mode differs from the parent. The parent's tests do not run again here, since
    // googletest ties each test to the fixture it names.
    void Configure(TServiceOptions& opt) override { opt.Ini["Fiscal"]["AsyncMode"] = "1"; }
};

// The order of events is what matters: the printer must already be busy when the cashier presses,
// the sale must finish on the page without waiting for it, and the final state may come only
// later.
TEST_F(SalesConsoleQueuedPrintTest, PendingSaleIsCompletedWhenThePrintJobEnds) {
    ASSERT_NO_FATAL_FAILURE(OpenTill(FTill, "CM1", "ana"));
    Pick(FTill, "Croissant");
    // The form is filled beforehand, so just the press has to fall within the three seconds in
    // which the printer is held.
    FillPayment(FTill, "", "50");
    // An X report holds the printer while the cashier presses.
    TDatecsFault slow;
    slow.Kind = TDatecsFaultKind::Delay;
    slow.Cmd = 69;
    slow.PauseMs = 3000;
    FPrinter.AddFault(slow);
    // The report call waits for the slow printer, so it runs in a thread of its own while the test
    // goes on with the page.
    std::thread report(
        [&] { FSvc->Post("/fiscal/report", R"({"idCasaMarcat":"CM1","type":"X"})"); });
    // Pressing before the report has reached the printer could let the sale print first, and it
    // would then not be pending at all.
    kvtest::AwaitState([&] { return Count(69) > 0; }, 10);
    ASSERT_TRUE(FTill.Click("#pay-go"));
    const bool done = SaleDone(FTill);
    // The result is kept and the thread joined before anything is asserted. A failing ASSERT would
    // leave the test with the thread still joinable, and its destructor would end the whole
    // program.
    report.join();
    ASSERT_TRUE(done) << FTill.Text("#pay-msg");
    // 50 handed over for 12.50 gives 37.50. The change is shown although the receipt has not been
    // printed yet.
    EXPECT_NE(FTill.Text("#last-change").find("37.50"), std::string::npos);
    EXPECT_NE(FTill.Text("#msg").find("se tipareste in curand"), std::string::npos)
        << FTill.Text("#msg");
    const json list = Receipts();
    ASSERT_EQ(list.size(), 1u);
    const int id = list[0]["id"];
    // A job id on the stored sale is what links it to the queued print.
    EXPECT_FALSE(list[0]["fiscalJobId"].get<std::string>().empty());
    json d;
    // The state is read again until the job has ended. The checks afterwards use the last reading,
    // so a wait that runs out fails there with the record printed.
    kvtest::AwaitState(
        [&] {
            d = Detail(id);
            return d["receipt"]["fiscalStatus"] == "completed";
        },
        50);
    EXPECT_EQ(d["receipt"]["fiscalStatus"], "completed") << d.dump();
    EXPECT_EQ(d["receipt"]["fiscalSlipNumber"], "1");
    EXPECT_EQ(FPrinter.State().SlipCounter, 1);
    const json ops =
        FSvc->Get("/sale/receipts/ops?id=" + std::to_string(id), FRoot).Json()["items"];
    // The change of state is looked for in the whole text of the operations, so its place among
    // the other entries does not matter.
    EXPECT_NE(ops.dump().find("pending -> completed (bon fiscal nr. 1)"), std::string::npos)
        << ops.dump();
}

}  // namespace
