// The bill-note routes called in process on a migrated sales database,
// printing to a fake network receipt printer.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/FakeEscPosPrinter.h"
#include "host/ServerRoutes.h"
#include "peripherals/billnote/BillNoteRoutes.h"
#include "stores/osskds/OssKdsStore.h"
#include "stores/sales/SalesStore.h"
#include "support/SaleRouteFixture.h"
#include "support/TestPictures.h"

using namespace kv;

namespace {

// The length is given because the last byte is NUL. Built from the plain literal, the string would
// stop after three bytes.
const std::string kRaster("\x1D\x76\x30\x00", 4);
// ESC/POS for centred, bold and double width and height. Tests append the digits directly, so a
// match shows that the number is printed in this style.
const std::string kBigNumber = "\x1B\x61\x01\x1B\x45\x01\x1D\x21\x11";

// Runs the bill-note routes against the database and session that the base fixture prepares, with
// a local fake printer as the target. Tests write settings through the store, call a route, then
// compare the JSON reply with the bytes captured for that connection.
class BillNoteRoutes : public kvtest::TSaleRouteFixture {
protected:
    void SetUp() override {
        TSaleRouteFixture::SetUp();
        // Must follow the base SetUp, which prepares the fixture state that the routes are
        // registered on. Tests open and switch FOrderDisplays after this point, and the routes
        // have to see those changes.
        RegisterBillNoteRoutes(
            FRoutes, FOrderDisplays,
            [this](const std::string& line) {
                // The lock lets the callback append from more than one thread without corrupting
                // the vector.
                std::lock_guard<std::mutex> lock(FLogLock);
                FLog.push_back(line);
            },
            FSessions);
    }
    static std::string Get(const char* key) { return TSalesStore::GetSetting(key, "<none>"); }
    // The extra text goes in just before the closing brace, so it must be empty or start with a
    // comma. The price 0.125 is exact in binary, so it is a true half: 0.13 when rounded away from
    // zero, 0.12 when rounded to even.
    std::string PrintBody(const std::string& extra = "") const {
        return R"({"ip":"127.0.0.1","port":)" + std::to_string(FPrinter.Port()) +
               R"(,"items":[{"name":"Ciorba","qty":1,"unitPrice":0.125}])" + extra + "}";
    }
    // Prints and answers the reply and the bytes that reached the printer.
    std::pair<TJson, std::string> Print(const std::string& body) {
        // Counted before the call, so this value is also the index of the connection that the
        // print opens. That holds as long as one print makes one connection, whatever the number
        // of copies.
        const size_t before = FPrinter.Connections().size();
        const auto r = Call("/sale/billnote/print", FCashier, body);
        EXPECT_EQ(r.Status, 200) << r.Body;
        const TJson reply = Json(r);
        // A refused or failed print may never reach FPrinter, so waiting for a connection here
        // would only run into the timeout.
        if (!reply.value("success", false)) return {reply, ""};
        // The capture is complete only when the connection is closed. Reading it earlier could
        // return part of a note.
        EXPECT_TRUE(FPrinter.WaitClosedConnections(before + 1));
        return {reply, FPrinter.Connections().at(before)};
    }
    kvtest::TFakeEscPosPrinter FPrinter;
    std::mutex FLogLock;
    std::vector<std::string> FLog;
    // Not opened until a test opens it.
    TOssKdsStore FOrderDisplays{FDir.File("osskds.sqlite3")};
};

TEST_F(BillNoteRoutes, SettingsAreStoredByTheirRules) {
    EXPECT_EQ(Call("/sale/settings/billnote", FCashier, "", "GET").Body,
              R"({"success":true,"enabled":false,"header1":"","header2":"","header3":"",)"
              R"("header1Size":"normal","header1Bold":false,"header1Font":"Arial","footer1":"",)"
              R"("footer2":"","footer3":"","logoPath":"","skipHeader":false,"skipFooter":false,)"
              R"("skipTip":false,"lastNumber":0,"copies":1,"reducedProductFont":false})");
    // The cases share one database and run in order. The "3" case expects 1 because the case
    // before it stored 1, and the numeric "enabled" case relies on the true stored just before.
    // Moving a row can change what the next one should find.
    struct Case {
        std::string body;
        const char* key;
        std::string stored;
    } cases[] = {
        {R"({"copies":25})", "billnote_copies", "10"},
        {R"({"copies":0})", "billnote_copies", "1"},
        {R"({"copies":"3"})", "billnote_copies", "1"},  // no integer: unchanged
        {R"({"header1Size":"TRIPLE"})", "billnote_header1_size", "triple"},
        {R"({"header1Size":"uriasa"})", "billnote_header1_size", "normal"},
        {R"({"header1Font":"   "})", "billnote_header1_font", "Arial"},
        {R"({"header1Font":" DejaVu Serif "})", "billnote_header1_font", "DejaVu Serif"},
        {R"({"logoPath":" /uploads/notaplata/x.png "})", "billnote_logo_path",
         "/uploads/notaplata/x.png"},
        {R"({"header2":" Str. Lunga 3 "})", "billnote_header2", " Str. Lunga 3 "},
        {R"({"lastNumber":-4})", "billnote_last_number", "-4"},
        {R"({"lastNumber":41})", "billnote_last_number", "41"},
        {R"({"enabled":true})", "billnote_enabled", "1"},
        {R"({"enabled":1})", "billnote_enabled", "1"},  // no Boolean: unchanged
        {R"({"skipTip":true,"skipTip2":false})", "billnote_skip_tip", "1"},
    };
    for (const Case& c : cases) {
        // The reply is success even when a field is limited, replaced by its default or ignored,
        // so only the stored value shows which rule was applied.
        EXPECT_EQ(Call("/sale/settings/billnote", FCashier, c.body).Body, R"({"success":true})");
        EXPECT_EQ(Get(c.key), c.stored) << c.body;
    }
    // Written straight to the store to get past the limit of 10 that saving through the route
    // applies.
    TSalesStore::SetSetting("billnote_copies", "25");
    auto read = Json(Call("/sale/settings/billnote", FCashier, "", "GET"));
    EXPECT_EQ(read["copies"], 25);  // not limited on reading
    EXPECT_EQ(read["lastNumber"], 41);
    EXPECT_EQ(read["skipTip"], true);
    // Stored text that is no number must not break the page: copies read as 1 and the last number
    // as 0.
    TSalesStore::SetSetting("billnote_copies", "doua");
    TSalesStore::SetSetting("billnote_last_number", "x");
    read = Json(Call("/sale/settings/billnote", FCashier, "", "GET"));
    EXPECT_EQ(read["copies"], 1);
    EXPECT_EQ(read["lastNumber"], 0);

    EXPECT_EQ(Call("/sale/settings/billnote", "", "", "GET").Status, 401);
    // The settings path takes both GET and POST, so its refusal names both. The other paths name
    // POST alone, which is why the loop below leaves this path out of its GET check.
    EXPECT_NE(
        Call("/sale/settings/billnote", FCashier, "", "DELETE").Body.find("Trebuie GET sau POST"),
        std::string::npos);
    for (const char* path : {"/sale/settings/billnote", "/sale/settings/billnote/test",
                             "/sale/settings/billnote/test-print", "/sale/billnote/print",
                             "/sale/billnote/print-report"}) {
        // The session is checked first: an unknown one gets 401 although the method and the body
        // are acceptable.
        const auto unauth = Call(path, "nu", "{}");
        EXPECT_EQ(unauth.Status, 401) << path;
        EXPECT_NE(unauth.Body.find("Neautentificat."), std::string::npos);
        if (std::string(path) != "/sale/settings/billnote") {
            const auto get = Call(path, FCashier, "{}", "GET");
            EXPECT_EQ(get.Status, 405) << path;
            EXPECT_NE(get.Body.find("Trebuie POST"), std::string::npos) << get.Body;
        }
    }
    // Printing looks at the switch before the body. With the switch off, the print route would
    // answer 200 with the "dezactivata" message instead of 400.
    TSalesStore::SetSetting("billnote_enabled", "1");
    for (const char* path : {"/sale/settings/billnote", "/sale/settings/billnote/test",
                             "/sale/billnote/print", "/sale/billnote/print-report"}) {
        // An empty array is valid JSON, so this shows that the body must be an object and not
        // merely parse.
        const auto bad = Call(path, FCashier, "[]");
        EXPECT_EQ(bad.Status, 400) << path;
        EXPECT_NE(bad.Body.find("JSON invalid in corpul cererii."), std::string::npos);
    }
}

TEST_F(BillNoteRoutes, RefusedNotesUseNoNumber) {
    // A start value other than 0 lets the check at the end tell an untouched counter from a
    // missing or reset one.
    TSalesStore::SetSetting("billnote_last_number", "7");
    struct Case {
        bool enabled;
        std::string body;
        std::string message;
    } cases[] = {
        {false, PrintBody(),
         "Tiparirea notelor de plata este dezactivata din Configurari -> Note de plata."},
        // The switch is looked at before the body.
        {false, "nu e JSON",
         "Tiparirea notelor de plata este dezactivata din Configurari -> Note de plata."},
        {true, R"({"ip":"  ","items":[{"name":"a","qty":1}]})",
         "IP-ul imprimantei de note de plata nu e configurat pe acest calculator (Configurare "
         "-> Generale -> Device-uri atasate)."},
        {true, R"({"ip":"127.0.0.1","items":[]})", "Bonul curent nu are niciun produs."},
    };
    for (const Case& c : cases) {
        TSalesStore::SetSetting("billnote_enabled", c.enabled ? "1" : "0");
        const auto r = Call("/sale/billnote/print", FCashier, c.body);
        // Refusals by the rules of the shop come back as status 200 with success false. The caller
        // has to read the body to notice them.
        EXPECT_EQ(r.Status, 200);
        EXPECT_EQ(Json(r), (TJson{{"success", false}, {"errorMessage", c.message}})) << r.Body;
    }
    EXPECT_EQ(Get("billnote_last_number"), "7");
    // Also makes sure that the report printed below is connection 0.
    EXPECT_TRUE(FPrinter.Connections().empty());

    // The report does not depend on the switch.
    TSalesStore::SetSetting("billnote_enabled", "0");
    const auto report = Call("/sale/billnote/print-report", FCashier,
                             R"({"ip":"127.0.0.1","port":)" + std::to_string(FPrinter.Port()) +
                                 R"(,"title":"Raport","copies":0,"lines":["\u0001Total",3,""]})");
    EXPECT_EQ(report.Body, R"({"success":true})");
    ASSERT_TRUE(FPrinter.WaitClosedConnections(1));
    const std::string bytes = FPrinter.Connections().at(0);
    EXPECT_NE(bytes.find("Raport\n"), std::string::npos);
    EXPECT_NE(bytes.find(std::string("\x1B\x45\x01Total\n\x1B\x45\x00", 12) + "3\n\n"),
              std::string::npos);
    // The request does not mention includeInvoiceLogo, so no picture is expected.
    EXPECT_EQ(bytes.find(kRaster), std::string::npos);
    // ESC @ takes the first two bytes of a job. Searching from offset 2 would find the start of a
    // second copy.
    EXPECT_EQ(bytes.find("\x1B\x40", 2), std::string::npos);  // once for copies 0
}

TEST_F(BillNoteRoutes, NoteTakesTheSettingsAndTheNextNumber) {
    TSalesStore::SetSetting("billnote_enabled", "1");
    TSalesStore::SetSetting("billnote_last_number", "41");
    TSalesStore::SetSetting("billnote_copies", "2");
    // The two bytes are the UTF-8 form of S with a comma below, which is expected on paper as a
    // plain S.
    TSalesStore::SetSetting("billnote_header2", "Bistro \xC8\x98tefan");
    TSalesStore::SetSetting("billnote_footer1", "Multumim!");
    auto [reply, bytes] = Print(PrintBody(R"(,"posNr":"","storeNr":"12","orderNr":3,)"
                                          R"("barcodeOrderId":57,"saleModule":"restaurant")"));
    EXPECT_EQ(reply, (TJson{{"success", true}, {"noteNumber", 42}}));
    EXPECT_EQ(Get("billnote_last_number"), "42");
    // Two copies of the same note on one connection.
    ASSERT_EQ(bytes.size() % 2, 0u);
    // The halves can be compared byte for byte because both copies carry the same number: two
    // copies advance the counter by one, from 41 to 42.
    const std::string note = bytes.substr(0, bytes.size() / 2);
    EXPECT_EQ(bytes.substr(bytes.size() / 2), note);
    // The subtotal line fills 48 columns: 8 for the word, 32 spaces and 8 for the amount. Empty or
    // absent fields print as "-". The barcode joins store 012, order id 000057, order number
    // 000003 and check digit 5, and a NUL ends its data.
    for (const std::string& part :
         {std::string("Nota nr: 42   Comanda Nr: 3\n"), std::string("Bistro Stefan\n"),
          "Subtotal" + std::string(32, ' ') + "0.13 lei\n", std::string("Multumim!\n"),
          std::string("P: -  S: 12  Cod Amef: -\n"), std::string("  U: casier  M: restaurant\n"),
          std::string("0120000570000035") + '\0'})
        EXPECT_NE(note.find(part), std::string::npos) << part;
    EXPECT_EQ(note.find(kBigNumber), std::string::npos);
}

TEST_F(BillNoteRoutes, AmountsRoundHalfAwayFromZeroAndNumbersPastThirtyOneBitsStayWhole) {
    TSalesStore::SetSetting("billnote_enabled", "1");
    // A line total not given is the quantity times the price less the
    // discount; every amount rounds as the display shows it.
    const struct {
        // 2.625 is an exact half, which rounding to even would print as 2.62. 3 x 0.875 reaches
        // the same half by multiplication. 2.675 is stored slightly below the half and must still
        // print 2.68. In the last row the given lineTotal wins over 1 x 5.
        const char* Item;
        const char* Printed;
    } cases[] = {
        {R"({"name":"A","qty":1,"unitPrice":2.625})", "2.63 lei\n"},
        {R"({"name":"A","qty":3,"unitPrice":0.875})", "2.63 lei\n"},
        {R"({"name":"A","qty":1,"unitPrice":2.675})", "2.68 lei\n"},
        {R"({"name":"A","qty":1,"unitPrice":5,"lineTotal":2.625})", "2.63 lei\n"},
    };
    for (const auto& c : cases) {
        auto [reply, bytes] =
            Print(R"({"ip":"127.0.0.1","port":)" + std::to_string(FPrinter.Port()) +
                  R"(,"items":[)" + c.Item + "]}");
        EXPECT_NE(bytes.find("Subtotal" + std::string(32, ' ') + c.Printed), std::string::npos)
            << c.Item << "\n"
            << bytes;
    }
    // The largest signed 32-bit value, so the next number fits only if the counter, the reply and
    // the printed text all use a wider type. It is set after the loop because each print above
    // moved the counter.
    TSalesStore::SetSetting("billnote_last_number", "2147483647");
    auto [reply, bytes] = Print(PrintBody());
    EXPECT_EQ(reply["noteNumber"], 2147483648LL);
    EXPECT_NE(bytes.find("Nota nr: 2147483648\n"), std::string::npos) << bytes;
}

TEST_F(BillNoteRoutes, LargeNumberVatAndPendingFollowTheirRules) {
    TSalesStore::SetSetting("billnote_enabled", "1");
    // The store must be open before the loop can switch the displays on and off.
    FOrderDisplays.Open();
    const std::string vat =
        R"(,"vatBreakdown":[{"percent":9,"net":1,"vatValue":0.09,"gross":1.09}])";
    // Only the first row gets the large number and the VAT block, and its module name also carries
    // spaces and a capital. The pending mark appears for a restaurant sale too, but not when the
    // order number is 0.
    struct Case {
        const char* name;
        bool ossOn;
        std::string vatSetting;
        std::string extra;
        bool bigNumber, pending, vatBlock;
    } cases[] = {
        {"market, display on", true, "da",
         R"(,"orderNr":12,"saleModule":" Market ","fromPendingOrder":true)" + vat, true, true,
         true},
        {"restaurant, display on", true, "DA", R"(,"orderNr":12,"saleModule":"restaurant")" + vat,
         false, false, false},
        {"market, display off", false, "nu", R"(,"orderNr":12)" + vat, false, false, false},
        {"pending without order", true, "", R"(,"orderNr":0,"fromPendingOrder":true)", false, false,
         false},
        {"pending, restaurant", true, "",
         R"(,"orderNr":5,"fromPendingOrder":true,"saleModule":"restaurant")", false, true, false},
    };
    for (const Case& c : cases) {
        FOrderDisplays.SetEnabled(c.ossOn);
        TSalesStore::SetSetting("company_platitor_tva", c.vatSetting);
        const auto [reply, note] = Print(PrintBody(c.extra));
        // Print gives empty bytes on failure, and the rows that expect nothing would then pass
        // without a note.
        ASSERT_EQ(reply["success"], true) << c.name << reply.dump();
        EXPECT_EQ(note.find(kBigNumber + "12\n") != std::string::npos, c.bigNumber) << c.name;
        EXPECT_EQ(note.find("ASTEPTARE\n") != std::string::npos, c.pending) << c.name;
        EXPECT_EQ(note.find("Defalcare TVA") != std::string::npos, c.vatBlock) << c.name;
    }
}

TEST_F(BillNoteRoutes, LogoIsTheUploadNamedByTheSetting) {
    TSalesStore::SetSetting("billnote_enabled", "1");
    {
        // BMP data under a .png name, so the picture has to be recognised by its content. The
        // temporary stream closes at the end of the statement, before a route reads the file.
        std::ofstream(UploadsFolder("notaplata") + "/x.png", std::ios::binary)
            << kvtest::Bmp(8, 2, [](int x, int) { return x < 4; });
        std::ofstream(UploadsFolder("facturi") + "/f.bmp", std::ios::binary)
            << kvtest::Bmp(8, 2, [](int x, int) { return x >= 4; });
    }
    // Only the part after the last slash counts, looked up in the notaplata uploads. A full
    // address and a bare name with spaces therefore both work, while backslashes do not split and
    // leave a name that matches no upload. A setting that leads to no picture still lets the note
    // print.
    const struct {
        const char* setting;
        bool logo;
    } cases[] = {
        {"https://casa.local:8443/uploads/notaplata/x.png", true},
        {" x.png ", true},
        {"C:\\poze\\x.png", false},
        {"/uploads/notaplata/..", false},
        {"/uploads/notaplata/lipsa.png", false},
    };
    for (const auto& c : cases) {
        TSalesStore::SetSetting("billnote_logo_path", c.setting);
        const auto [reply, note] = Print(PrintBody());
        ASSERT_EQ(reply["success"], true) << c.setting;
        // Offset 2 is right after the opening ESC @, so the logo must come before any text.
        // Without a logo, find gives npos, which is not 2 either.
        EXPECT_EQ(note.find(kRaster) == 2, c.logo) << c.setting;
    }
    TSalesStore::SetSetting("invoice_logo_path", "/uploads/facturi/f.bmp");
    // Left without its closing brace, which the loop adds together with the flag.
    const std::string reportBody = R"({"ip":"127.0.0.1","port":)" +
                                   std::to_string(FPrinter.Port()) + R"(,"title":"Z","lines":[])";
    for (bool include : {true, false}) {
        const size_t before = FPrinter.Connections().size();
        EXPECT_EQ(Call("/sale/billnote/print-report", FCashier,
                       reportBody + R"(,"includeInvoiceLogo":)" + (include ? "true}" : "false}"))
                      .Body,
                  R"({"success":true})");
        ASSERT_TRUE(FPrinter.WaitClosedConnections(before + 1));
        // The note's own logo setting still names a missing file here, so the picture can come
        // only from invoice_logo_path.
        EXPECT_EQ(FPrinter.Connections().at(before).find(kRaster) != std::string::npos, include);
    }
}

TEST_F(BillNoteRoutes, UnreachablePrinterStillUsesItsNumber) {
    TSalesStore::SetSetting("billnote_enabled", "1");
    // A second printer that refuses, so that FPrinter stays reachable for the last print of the
    // test.
    kvtest::TFakeEscPosPrinter refusing;
    refusing.SetRefusing(true);
    const auto r = Call("/sale/billnote/print", FCashier,
                        R"({"ip":"127.0.0.1","port":)" + std::to_string(refusing.Port()) +
                            R"(,"items":[{"name":"a","qty":1,"unitPrice":2}]})");
    EXPECT_EQ(r.Status, 200);
    const TJson reply = Json(r);
    EXPECT_EQ(reply["success"], false);
    // With no stored number, counting starts from 0 and this note gets 1. The number comes back
    // even on failure, because it is already used up.
    EXPECT_EQ(reply["noteNumber"], 1);
    // rfind from position 0 gives 0 only when the message starts with this text. The detail inside
    // the brackets depends on the system and is not compared.
    EXPECT_EQ(
        reply["errorMessage"].get<std::string>().rfind(
            "Nu s-a putut tipari nota la 127.0.0.1:" + std::to_string(refusing.Port()) + " (", 0),
        0u)
        << reply.dump();
    // The next note gets 2, so the number of the failed one is not given out again.
    EXPECT_EQ(Print(PrintBody()).first["noteNumber"], 2);
}

TEST_F(BillNoteRoutes, StatusAndTestPageGoToTheAddressOfTheRequest) {
    // Status 1 is the printer and status 4 the paper sensor in ESC/POS. 0x12 has only the fixed
    // bits set, which means ready; 0x72 below adds the two paper-end bits.
    FPrinter.SetStatus(1, 0x12);
    FPrinter.SetStatus(4, 0x12);
    // The spaces around the address must be trimmed; the test page below prints it without them.
    const std::string printer =
        R"({"ip":" 127.0.0.1 ","port":)" + std::to_string(FPrinter.Port()) + "}";
    EXPECT_EQ(Call("/sale/settings/billnote/test", FCashier, printer).Body, R"({"success":true})");
    FPrinter.SetStatus(4, 0x72);
    EXPECT_EQ(Call("/sale/settings/billnote/test", FCashier, printer).Body,
              R"({"success":false,"errorMessage":"Imprimanta a raspuns, dar semnaleaza hartie )"
              R"(terminata."})");
    EXPECT_EQ(Call("/sale/settings/billnote/test-print", FCashier, printer).Body,
              R"({"success":true})");
    // The two status checks each take a connection, so the test page is the third, at index 2.
    ASSERT_TRUE(FPrinter.WaitClosedConnections(3));
    EXPECT_NE(FPrinter.Connections().at(2).find(
                  "IP: 127.0.0.1   Port: " + std::to_string(FPrinter.Port()) + "\n"),
              std::string::npos);
    // Without an address in the request the route refuses, although the calls before it gave one:
    // nothing is remembered between requests.
    EXPECT_EQ(Call("/sale/settings/billnote/test-print", FCashier, "{}").Body,
              R"({"success":false,"errorMessage":"IP-ul imprimantei de note de plata nu e )"
              R"(configurat pe acest calculator."})");
}

}  // namespace
