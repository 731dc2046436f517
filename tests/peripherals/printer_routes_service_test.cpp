// The label and bill-note routes on the running service: labels through a
// queue of a private print server (CUPS_SERVER given to the service) and a
// bill note to a fake network printer.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/FakeEscPosPrinter.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SalesAuthManager.h"
#include "stores/sqlite/SqliteDb.h"
#include "support/CupsServer.h"
#include "support/ServiceProcess.h"

using namespace kv;
using json = nlohmann::ordered_json;

namespace {

// Follows one label and one bill note from the HTTP request to the bytes the printers receive; the
// steps build on each other, from login through settings to printing.
TEST(PrinterRoutesService, LabelsThroughTheQueueAndANoteOverTheNetwork) {
    kvtest::TFakeEscPosPrinter labelPrinter;
    kvtest::TFakeEscPosPrinter notePrinter;
    kvtest::TCupsServer cups;
    // A machine without a usable print server skips the test; a server that is there but does not
    // start fails it.
    if (!cups.Available()) GTEST_SKIP() << cups.Why();
    ASSERT_TRUE(cups.Start()) << cups.Why();
    // The queue's target is the fake printer's own port, so what the service spools under the name
    // "etichete" ends up in labelPrinter.
    cups.AddRawQueue("etichete", "socket://127.0.0.1:" + std::to_string(labelPrinter.Port()));

    kvtest::TServiceOptions opt;
    // The service is given only the hash; the login below must send the same "root-pass".
    opt.Ini["SaleAuth"]["SuperUserPasswordHash"] = SaleUserPasswordHash("root-pass");
    opt.Env.push_back({"CUPS_SERVER", cups.Socket()});
    opt.Env.push_back({"KESTROVA_TIMEOUTS", "label.print=2000,billnote.print=2000"});
    kvtest::TServiceProcess svc(opt);
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    {
        // The rows go in after the service has started, because nothing here creates the tables.
        // The block closes this second connection before the first request.
        TSqliteConnection db(svc.Home() + "/kestrova_sales.sqlite3");
        db.Exec(
            "INSERT INTO products (id, code, name, price, label_print_enabled) VALUES "
            "(1, 'P1', 'Br\xC3\xA2nz\xC4\x83', 12.4, 1);"
            "INSERT INTO product_barcodes (product_id, barcode) VALUES (1, '5901234123457');");
    }
    const auto login =
        svc.Post("/sale/login", R"({"username":"super_user","password":"root-pass"})");
    ASSERT_EQ(login.Status, 200) << login.Body;
    const kvtest::THeaderList token = {{"X-Sale-Token", login.Json().value("token", "")}};

    // Uses EXPECT because ASSERT cannot be used in a lambda that returns a value; a failed request
    // is reported and the test goes on.
    auto post = [&](const std::string& path, const std::string& body) {
        const auto r = svc.Post(path, body, token);
        EXPECT_EQ(r.Status, 200) << path << " " << r.Body;
        return r.Json();
    };
    EXPECT_EQ(post("/sale/settings/labelprinter",
                   R"({"enabled":true,"connection":"USB","windowsPrinterName":" etichete ",)"
                   R"("protocol":"ZPL","gapMm":3})"),
              json({{"success", true}}));
    // Reading back shows the stored forms: the queue name trimmed, "USB" and "ZPL" in lower case,
    // the number 3 as the text "3.0", and port 9100 though none was sent.
    const auto settings = svc.Get("/sale/settings/labelprinter", token).Json();
    EXPECT_EQ(settings, json::parse(R"({"success":true,"enabled":true,"connection":"usb",)"
                                    R"("windowsPrinterName":"etichete","ip":"","port":9100,)"
                                    R"("protocol":"zpl","gapMm":"3.0"})"));
    EXPECT_EQ(post("/sale/labels/autoprint", R"({"orderNr":4,"lines":[{"productId":1,"qty":2}]})"),
              json({{"success", true}}));
    EXPECT_TRUE(svc.WaitLog("[Etichetare] OK - eticheta a fost trimisa.", 10000))
        << svc.Diagnostics() << cups.ErrorLog();
    // The bytes are read only after the connection has closed, so the label is complete. The long
    // wait leaves the spooler time to deliver after the service has logged its success.
    ASSERT_TRUE(labelPrinter.WaitClosedConnections(1, 20000)) << cups.ErrorLog();
    const std::string label = labelPrinter.Connections().at(0);
    // The product name arrives without its diacritics, the quantity 2 becomes ^PQ2, and order
    // number 4 appears as "Comanda 4".
    for (const char* part : {"^FDBranza^FS\n", "^FD5901234123457^FS\n", "Comanda 4", "^PQ2\n"})
        EXPECT_NE(label.find(part), std::string::npos) << part << "\n" << label;
    EXPECT_TRUE(
        svc.WaitLog("USB (RAW/spooler), imprimanta Windows \"etichete\", protocol zpl...", 1000));

    EXPECT_EQ(post("/sale/settings/billnote", R"({"enabled":true,"header2":"Bistro"})"),
              json({{"success", true}}));
    const auto note = post("/sale/billnote/print",
                           R"({"ip":"127.0.0.1","port":)" + std::to_string(notePrinter.Port()) +
                               R"(,"items":[{"name":"Ceai","qty":2,"unitPrice":4.5}]})");
    // This is the first note of a fresh service, hence number 1.
    EXPECT_EQ(note, json({{"success", true}, {"noteNumber", 1}}));
    ASSERT_TRUE(notePrinter.WaitClosedConnections(1));
    const std::string bytes = notePrinter.Connections().at(0);
    EXPECT_NE(bytes.find("Bistro\n"), std::string::npos);
    // The request names no user; super_user comes from the login behind the token.
    EXPECT_NE(bytes.find("  U: super_user  M: market\n"), std::string::npos) << bytes;
    EXPECT_EQ(svc.Stop(), 0) << svc.Diagnostics();
}

}  // namespace
