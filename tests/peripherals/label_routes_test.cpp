// The label routes and the automatic label printing, called in process on a
// migrated sales database, printing to a fake network printer.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "fakes/FakeEscPosPrinter.h"
#include "peripherals/label/LabelRoutes.h"
#include "stores/sales/SalesStore.h"
#include "support/SaleRouteFixture.h"

using namespace kv;

namespace {

// Adds the label routes to the sale fixture and collects their log lines. The helpers store
// printer settings, insert products and post to the automatic print route.
class LabelRoutes : public kvtest::TSaleRouteFixture {
protected:
    void SetUp() override {
        TSaleRouteFixture::SetUp();
        RegisterLabelRoutes(
            FRoutes,
            [this](const std::string& line) {
                // FLogLock guards FLog here and in LogLines. The callback holds a pointer to this
                // fixture, so the routes must not log after the test has ended.
                std::lock_guard<std::mutex> lock(FLogLock);
                FLog.push_back(line);
            },
            FSessions);
    }
    // Returns a copy, so a test can walk through the lines without holding the lock.
    std::vector<std::string> LogLines() {
        std::lock_guard<std::mutex> lock(FLogLock);
        return FLog;
    }
    static std::string Get(const char* key) { return TSalesStore::GetSetting(key, "<none>"); }
    // Sets the switch, the address and the port. Connection and protocol keep their defaults,
    // network and tspl, and the tests that look for TSPL commands depend on that.
    void UsePrinter(int port) {
        TSalesStore::SetSetting("label_auto_print_enabled", "1");
        TSalesStore::SetSetting("label_printer_ip", "127.0.0.1");
        TSalesStore::SetSetting("label_printer_port", std::to_string(port));
    }
    // Products: 1 labelled with two barcodes, 2 weighed (labelled too), 3 not
    // labelled, 4 labelled without barcode.
    static void AddProducts() {
        CreateCodeTables();
        // Product 2 has its label switch on, so that weighing is the sole reason to skip it. Of
        // the two barcodes of product 1 the one with the lower id, 7, counts as the older. The
        // price 7.999 of product 4 has to be rounded to 8.00 in print.
        Exec(
            "INSERT INTO products (id, code, name, price, scale_enabled, label_print_enabled) "
            "VALUES (1, 'P1', 'Vin \"Cotnari\"', 42.5, 0, 1), (2, 'P2', 'Mere', 4, 1, 1), "
            "(3, 'P3', 'Paine', 3, 0, 0), (4, 'P4', 'Ceai', 7.999, 0, 1);"
            "INSERT INTO product_barcodes (id, product_id, barcode) VALUES "
            "(7, 1, '5940000000019'), (9, 1, '5940000000026');");
    }
    // Skipped lines are no error for the route: the answer is 200 whether labels were printed or
    // not.
    std::string AutoPrint(const std::string& body) {
        const auto r = Call("/sale/labels/autoprint", FCashier, body);
        EXPECT_EQ(r.Status, 200) << r.Body;
        return r.Body;
    }
    std::mutex FLogLock;
    std::vector<std::string> FLog;
};

TEST_F(LabelRoutes, SettingsAreStoredByTheirRules) {
    // Read before anything is stored, so these are the defaults. Comparing the dumped text pins
    // the order of the fields as well as their values.
    const auto empty = Json(Call("/sale/settings/labelprinter", FCashier, "", "GET"));
    EXPECT_EQ(empty.dump(), R"({"success":true,"enabled":false,"connection":"network",)"
                            R"("windowsPrinterName":"","ip":"","port":9100,"protocol":"tspl",)"
                            R"("gapMm":"2"})");
    // The cases share one database and run in this order, and some need the value left by the one
    // before. The text "9101" must leave 70000 in place, and the text "0" must leave the switch at
    // 1. Unknown protocols and connections fall back to tspl and network, and a gap that cannot be
    // read falls back to 2.0. The port is stored without a check of its range: 70000 is kept.
    struct Case {
        std::string body;
        const char* key;
        std::string stored;
    } cases[] = {
        {R"({"protocol":"ZPL"})", "label_printer_protocol", "zpl"},
        {R"({"protocol":"Tpcl"})", "label_printer_protocol", "tpcl"},
        {R"({"protocol":"dpl"})", "label_printer_protocol", "tspl"},
        {R"({"connection":"USB"})", "label_printer_connection", "usb"},
        {R"({"connection":"wifi"})", "label_printer_connection", "network"},
        {R"({"gapMm":3})", "label_gap_mm", "3.0"},
        {R"({"gapMm":"2.5"})", "label_gap_mm", "2.5"},
        {R"({"gapMm":"lat"})", "label_gap_mm", "2.0"},
        {R"({"gapMm":"2.25"})", "label_gap_mm", "2.3"},  // halves away from zero
        {R"({"gapMm":"2.05"})", "label_gap_mm", "2.1"},
        {R"({"gapMm":"+2.5"})", "label_gap_mm", "2.5"},
        {R"({"gapMm":"+-2"})", "label_gap_mm", "2.0"},
        {R"({"port":70000})", "label_printer_port", "70000"},
        {R"({"port":"9101"})", "label_printer_port", "70000"},  // no integer: unchanged
        {R"({"ip":" 10.0.0.5 "})", "label_printer_ip", "10.0.0.5"},
        {R"({"windowsPrinterName":" Zebra 1 "})", "label_printer_windows_name", "Zebra 1"},
        {R"({"enabled":true})", "label_auto_print_enabled", "1"},
        {R"({"enabled":"0"})", "label_auto_print_enabled", "1"},  // no Boolean: unchanged
        {R"({"enabled":false})", "label_auto_print_enabled", "0"},
    };
    for (const Case& c : cases) {
        const auto r = Call("/sale/settings/labelprinter", FCashier, c.body);
        // A value that is ignored or replaced by its default is still answered with success, so
        // the stored setting is what tells the cases apart.
        EXPECT_EQ(r.Body, R"({"success":true})") << c.body;
        EXPECT_EQ(Get(c.key), c.stored) << c.body;
    }
    // A stored port that is no number is read back as the default 9100 instead of failing the
    // request.
    TSalesStore::SetSetting("label_printer_port", "noua");
    const auto read = Json(Call("/sale/settings/labelprinter", FCashier, "", "GET"));
    EXPECT_EQ(read["port"], 9100);
    // Left by the last gap case, "+-2", which stored the fallback with one decimal. With nothing
    // stored the same field reads "2".
    EXPECT_EQ(read["gapMm"], "2.0");
    EXPECT_EQ(read["connection"], "network");

    // No token and an unknown token get the same answer. The body [1] is valid JSON but no object,
    // and is refused like a broken one.
    struct Refusal {
        std::string token, method, body;
        int status;
        std::string text;
    } refusals[] = {
        {"", "GET", "", 401, "Neautentificat."},
        {"bad", "POST", "{}", 401, "Neautentificat."},
        {FCashier, "PUT", "{}", 405, "Trebuie GET sau POST"},
        {FCashier, "POST", "[1]", 400, "JSON invalid in corpul cererii."},
    };
    for (const Refusal& f : refusals) {
        const auto r = Call("/sale/settings/labelprinter", f.token, f.body, f.method);
        EXPECT_EQ(r.Status, f.status) << f.method << " " << f.body;
        EXPECT_NE(r.Body.find(f.text), std::string::npos) << r.Body;
    }
    // Each request breaks one more rule than the first check needs: no session gives 401, a valid
    // session with GET gives 405, and a valid POST with an unreadable body gives 400.
    for (const char* path : {"/sale/settings/labelprinter/test-print", "/sale/labels/autoprint"}) {
        EXPECT_EQ(Call(path, "", "{}").Status, 401) << path;
        EXPECT_EQ(Call(path, FCashier, "{}", "GET").Status, 405) << path;
        EXPECT_EQ(Call(path, FCashier, "x").Status, 400) << path;
    }
}

TEST_F(LabelRoutes, TestLabelUsesTheBodyNotTheSettings) {
    kvtest::TFakeEscPosPrinter printer;
    UsePrinter(1);  // the stored address is not used
    TSalesStore::SetSetting("billnote_header1", "Bacania Ion");
    TSalesStore::SetSetting("company_workpoint_adresa", "Str. Lunga 3");
    TSalesStore::SetSetting("company_workpoint_judet", "Iasi");
    TSalesStore::SetSetting("company_workpoint_telefon", "0232 000 000");

    // An empty body counts as a printer without an address although one is stored, so the test
    // print does not fall back on the settings.
    EXPECT_EQ(Call("/sale/settings/labelprinter/test-print", FCashier, "{}").Body,
              R"({"success":false,"errorMessage":"IP-ul imprimantei de etichete nu este )"
              R"(configurat (Baza de date -> Etichete)."})");
    // The port goes in as a JSON number. The protocol and gap differ from the stored defaults,
    // which shows that they come from the body too.
    const auto r = Call("/sale/settings/labelprinter/test-print", FCashier,
                        R"({"ip":" 127.0.0.1 ","port":)" + std::to_string(printer.Port()) +
                            R"(,"protocol":"epl","gapMm":"2.5"})");
    EXPECT_EQ(r.Body, R"({"success":true})");
    ASSERT_TRUE(printer.WaitClosedConnections(1));
    const std::string job = printer.Connections().at(0);
    // A gap of 2.5 mm is 20 dots in EPL. The shop's details do come from the settings: street and
    // county are joined by a comma, and the telephone gets "Tel: " in front. The date is left out
    // of the check because it changes; the part after it starts with the three blanks of the
    // separator.
    for (const char* part : {"Q240,20\n", "\"Bacania Ion\"\n", "   Comanda 999   Test\"\n",
                             "\"ETICHETA TEST\"\n", "\"9.99 Lei\"\n", "\"Str. Lunga 3, Iasi\"\n",
                             "\"Tel: 0232 000 000\"\n", "\"1234567890128\"\n", "P1\n"})
        EXPECT_NE(job.find(part), std::string::npos) << part << "\n" << job;
}

TEST_F(LabelRoutes, SoldLinesPrintOnlyWhatTheProductAsksFor) {
    kvtest::TFakeEscPosPrinter printer;
    AddProducts();
    UsePrinter(printer.Port());
    // Six lines, of which two print. Product 1 prints with quantity 2.5 and product 4 without a
    // quantity; 2 is weighed, 3 has its label switch off, 99 does not exist, and 0 is no product
    // number.
    AutoPrint(R"({"orderNr":0,"lines":[{"productId":1,"qty":2.5},{"productId":2,"qty":1},)"
              R"({"productId":3,"qty":1},{"productId":99,"qty":1},{"productId":0,"qty":1},)"
              R"({"productId":4}]})");
    // Both jobs must be complete before they are read; their order is that of the lines in the
    // request.
    ASSERT_TRUE(printer.WaitClosedConnections(2));
    const auto jobs = printer.Connections();
    ASSERT_EQ(jobs.size(), 2u);
    // The older barcode, no order text (date, time and user only), 2 labels
    // for 2.5, the price with two decimals; the quote stays inside the text.
    EXPECT_NE(jobs[0].find("\"5940000000019\"\n"), std::string::npos) << jobs[0];
    // Finds the information line by its position on the label, row 24, then cuts it at the line
    // feed so that the expression has to match all of it.
    const size_t info = jobs[0].find("TEXT 20,24,");
    ASSERT_NE(info, std::string::npos) << jobs[0];
    const std::string infoLine = jobs[0].substr(info, jobs[0].find('\n', info) - info);
    EXPECT_TRUE(std::regex_match(
        infoLine, std::regex(R"(TEXT 20,24,"1",0,1,1,"\d\d\.\d\d\.\d{4} \d\d:\d\d   casier")")))
        << infoLine;
    EXPECT_NE(jobs[0].find("\"Vin \\[\"]Cotnari\\[\"]\"\n"), std::string::npos) << jobs[0];
    EXPECT_NE(jobs[0].find("\"42.50 Lei\"\n"), std::string::npos);
    EXPECT_NE(jobs[0].find("PRINT 2,1\n"), std::string::npos);
    // No barcode command for a product without barcode; quantity 0 prints one.
    EXPECT_EQ(jobs[1].find("BARCODE"), std::string::npos) << jobs[1];
    // 7.999 rounds up to 8.00 instead of being cut to 7.99.
    EXPECT_NE(jobs[1].find("\"8.00 Lei\"\n"), std::string::npos) << jobs[1];
    EXPECT_NE(jobs[1].find("PRINT 1,1\n"), std::string::npos);

    const auto log = LogLines();
    // Compares whole log lines, so a changed word in a message fails the test.
    auto has = [&](const std::string& line) {
        for (const auto& l : log)
            if (l == line) return true;
        return false;
    };
    EXPECT_TRUE(
        has("[Etichetare] Sarita pentru \"Mere\" - produsul e marcat \"Gestionare pe "
            "cantar\" (etichetarea automata e doar pentru produse NEcantarite)."));
    EXPECT_TRUE(
        has("[Etichetare] Sarita pentru \"Paine\" - produsul NU are bifat switch-ul "
            "\"Tiparire etichete\" (tab Produse)."));
    EXPECT_TRUE(has("[Etichetare] Sarita - produsul #99 nu a fost gasit in nomenclator."));
    EXPECT_TRUE(has("[Etichetare] Tiparire \"Vin \"Cotnari\"\" x2 - retea 127.0.0.1:" +
                    std::to_string(printer.Port()) + ", protocol tspl..."));
    EXPECT_TRUE(has("[Etichetare] OK - eticheta a fost trimisa."));
    // Three skips and two lines for each of the two prints make 3 + 2 * 2 = 7. The line with
    // product 0 therefore leaves no trace in the log.
    EXPECT_EQ(log.size(), 7u);  // three skips, two prints with their outcome
}

TEST_F(LabelRoutes, ThePriceIsRoundedAsTheDisplayShowsIt) {
    kvtest::TFakeEscPosPrinter printer;
    AddProducts();
    UsePrinter(printer.Port());
    // 2.625 and 0.125 are exact in binary, and rounding halves to even would give 2.62 and 0.12.
    // 2.675 is stored slightly below its written value, so plain rounding of the double would give
    // 2.67. The expected prices round the decimal digits as written, with halves away from zero.
    const struct {
        const char* Price;
        const char* Printed;
    } cases[] = {{"2.625", "2.63"},
                 {"2.675", "2.68"},
                 {"0.125", "0.13"},
                 {"7.999", "8.00"},
                 {"1234567.005", "1234567.01"}};
    for (const auto& c : cases) {
        Exec(std::string("UPDATE products SET price=") + c.Price + " WHERE id=4");
        // Taken before the print, so that at(before) below is the job of this round and not an
        // earlier one.
        const size_t before = printer.Connections().size();
        AutoPrint(R"({"orderNr":0,"lines":[{"productId":4,"qty":1}]})");
        ASSERT_TRUE(printer.WaitClosedConnections(before + 1));
        const std::string job = printer.Connections().at(before);
        EXPECT_NE(job.find("\"" + std::string(c.Printed) + " Lei\"\n"), std::string::npos)
            << c.Price << "\n"
            << job;
    }
}

TEST_F(LabelRoutes, QuantityGivesTheNumberOfLabels) {
    kvtest::TFakeEscPosPrinter printer;
    AddProducts();
    UsePrinter(printer.Port());
    // Halves go to the even number, so 2.5 gives 2 but 3.5 gives 4, unlike the prices. 0.3 rounds
    // to 0 and is raised to one label, and 500 is held at 200.
    const struct {
        double qty;
        const char* print;
    } cases[] = {
        {2.5, "PRINT 2,1\n"}, {3.5, "PRINT 4,1\n"}, {0.3, "PRINT 1,1\n"}, {500, "PRINT 200,1\n"}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Calls the function behind the route directly, without a log callback, which may be null.
        // Order number 12 appears as "Comanda 12", where the number 0 of the earlier test gave no
        // order text, and the user name is trimmed.
        AutoPrintProductLabels(4, 12, " ana ", cases[i].qty, nullptr);
        ASSERT_TRUE(printer.WaitClosedConnections(i + 1));
        const std::string job = printer.Connections().at(i);
        EXPECT_NE(job.find(cases[i].print), std::string::npos) << cases[i].qty;
        EXPECT_NE(job.find("   Comanda 12   ana\"\n"), std::string::npos) << job;
    }
}

TEST_F(LabelRoutes, SwitchOffSkipsEveryLine) {
    kvtest::TFakeEscPosPrinter printer;
    AddProducts();
    UsePrinter(printer.Port());
    TSalesStore::SetSetting("label_auto_print_enabled", "0");
    // Product 3 would be skipped for its own switch as well, yet its log line names the global
    // one, so the global switch is looked at first. There is one log line for each request line,
    // in the same order.
    AutoPrint(R"({"orderNr":5,"lines":[{"productId":1,"qty":1},{"productId":4,"qty":1},)"
              R"({"productId":3,"qty":2}]})");
    const auto log = LogLines();
    ASSERT_EQ(log.size(), 3u);
    const char* ids[] = {"1", "4", "3"};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(log[i], std::string("[Etichetare] Sarita pentru produsul #") + ids[i] +
                              " - switch-ul global \"Permite tiparirea etichetelor\" e oprit "
                              "(Configurari -> Etichetare).");
    EXPECT_TRUE(printer.Connections().empty());
}

TEST_F(LabelRoutes, LastErrorIsKeptUntilAPrintSucceeds) {
    kvtest::TFakeEscPosPrinter refusing;
    // Connections to this printer fail, which gives the first call an error to store.
    refusing.SetRefusing(true);
    kvtest::TFakeEscPosPrinter printer;
    AddProducts();
    UsePrinter(refusing.Port());
    AutoPrintProductLabels(4, 0, "ana", 1, nullptr);
    const std::string error = Get("label_auto_print_last_error");
    EXPECT_EQ(error.rfind("Nu s-a putut tipari eticheta la 127.0.0.1:" +
                              std::to_string(refusing.Port()) + " (",
                          0),
              0u)
        << error;
    // A skipped line leaves the last error alone.
    AutoPrintProductLabels(3, 0, "ana", 1, nullptr);
    EXPECT_EQ(Get("label_auto_print_last_error"), error);
    // Changing the port alone moves the settings from the refusing printer to the working one.
    TSalesStore::SetSetting("label_printer_port", std::to_string(printer.Port()));
    AutoPrintProductLabels(4, 0, "ana", 1, nullptr);
    EXPECT_EQ(Get("label_auto_print_last_error"), "");
    EXPECT_TRUE(printer.WaitClosedConnections(1));
}

TEST_F(LabelRoutes, ALineThatIsNoObjectEndsTheRequestAfterTheLinesBeforeIt) {
    kvtest::TFakeEscPosPrinter printer;
    AddProducts();
    UsePrinter(printer.Port());
    // The lines are handled one after another, so the first label has been sent by the time the 7
    // is reached. The exception leaves the route and reaches the caller instead of becoming an
    // error answer.
    EXPECT_THROW(Call("/sale/labels/autoprint", FCashier,
                      R"({"lines":[{"productId":4,"qty":1},7,{"productId":4,"qty":1}]})"),
                 std::exception);
    EXPECT_TRUE(printer.WaitClosedConnections(1));
    // The valid line after the 7 must not print, hence exactly one connection.
    EXPECT_EQ(printer.Connections().size(), 1u);
}

}  // namespace
