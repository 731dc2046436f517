// The console's "/kds/" routes and the kitchen pages through the running
// service: sections, the switch and the critical timer, the print log and
// its reprint, test orders and test tickets at a fake ESC/POS printer.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/FakeEscPosPrinter.h"
#include "kitchen/KdsRoutes.h"
#include "stores/osskds/OssKdsStore.h"
#include "stores/sales/SalesStoreUsers.h"
#include "support/ServiceProcess.h"
#include "support/TempDir.h"

using namespace kv;
using namespace kvtest;
using json = nlohmann::ordered_json;

namespace {

// Collects the member names in the order the document holds them. ordered_json keeps the order of
// the reply, so comparing the result with a vector checks the names, their number and their
// sequence at once.
std::vector<std::string> Keys(const json& obj) {
    std::vector<std::string> keys;
    for (auto it = obj.begin(); it != obj.end(); ++it) keys.push_back(it.key());
    return keys;
}

// Builds a save request for a section whose printer is on this machine, where the fake printers
// listen. "active" and "displayEnabled" are left out, so the route's defaults apply to them.
std::string Section(const std::string& code, const std::string& name, int port, bool print = true) {
    json s;
    s["code"] = code;
    s["name"] = name;
    s["printEnabled"] = print;
    s["printerIP"] = "127.0.0.1";
    s["printerPort"] = port;
    return s.dump();
}

// Each test runs a service process of its own and looks at it from two sides: over HTTP, and
// through a second handle on the same SQLite file. Tests call StartService themselves because its
// option has to be chosen before the process starts.
class KdsRoutesTest : public ::testing::Test {
protected:
    void StartService(bool loopbackIsRemote = false) {
        TServiceOptions opt;
        // Only the hash goes into the settings; Login later sends the matching plain password.
        opt.Ini["SaleAuth"]["SuperUserPasswordHash"] = SaleUserPasswordHash("root-pass");
        // The service is a separate process, so its waits cannot be changed by a call from the
        // test and are handed over in the environment.
        opt.Env.push_back({"KESTROVA_TIMEOUTS", "kitchen.print=2000,kitchen.status=300"});
        // Requests from the test come over loopback and normally count as made at this computer.
        // This variable makes the service treat them as remote, which is what lets the
        // administrator check be seen.
        if (loopbackIsRemote) opt.Env.push_back({"KESTROVA_LOOPBACK_IS_REMOTE", "1"});
        FSvc = std::make_unique<TServiceProcess>(opt);
        ASSERT_TRUE(FSvc->Start()) << FSvc->Diagnostics();
        // The test reads and prepares the service's own order-display store.
        FStore.emplace(DbPath());
        // The file's path comes from the service's home folder, so the store can be opened only
        // after the process object exists.
        FStore->Open();
    }
    // The test's handle on the file is closed before the service is stopped. The exit code must be
    // 0, so a service that fails while shutting down fails the test that used it.
    void TearDown() override {
        FStore.reset();
        if (FSvc) {
            EXPECT_EQ(FSvc->Stop(), 0) << FSvc->Diagnostics();
        }
    }
    std::string DbPath() const { return FSvc->Home() + "/kestrova-osskds.sqlite3"; }
    // Returns the session token, or an empty text when the reply has none, in which case the calls
    // that need a session are answered with 401.
    std::string Login() {
        auto r = FSvc->Post("/sale/login", R"({"username":"super_user","password":"root-pass"})");
        EXPECT_EQ(r.Status, 200) << r.Body;
        return r.Json().value("token", "");
    }
    // Returns just the parsed body and drops the status and headers. Tests that check those call
    // FSvc directly.
    json Post(const std::string& path, const std::string& body, const THeaderList& h = {}) {
        return FSvc->Post(path, body, h).Json();
    }
    json Get(const std::string& path, const THeaderList& h = {}) {
        return FSvc->Get(path, h).Json();
    }
    // Runs SQL on the service's store file (a fault the route must report).
    void Sql(const std::string& sql) {
        // Uses a short-lived connection of its own, so the statement bypasses both the service and
        // FStore and can plant states that the routes would not create.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(DbPath().c_str(), &db), SQLITE_OK);
        char* err = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
            << (err ? err : "");
        // The message pointer is still null when the statement succeeded; sqlite3_free accepts
        // null, so the clean-up needs no condition.
        sqlite3_free(err);
        sqlite3_close(db);
    }

    std::unique_ptr<TServiceProcess> FSvc;
    // The service's store file, opened by the test too.
    std::optional<TOssKdsStore> FStore;
};

TEST_F(KdsRoutesTest, SectionsAreSavedListedAndDeleted) {
    StartService();
    // Path case does not matter; a new section is created active whatever
    // "active" says, with the port and print defaults.
    auto saved = FSvc->Post("/KDS/Sections/Save", R"({"code":" PIZZA ","name":" Pizzerie ",
        "active":false})");
    ASSERT_EQ(saved.Status, 200) << saved.Body;
    EXPECT_EQ(saved.Body, R"({"success":true})");
    EXPECT_EQ(saved.Header("Content-Type"), "application/json; charset=utf-8");
    Post("/kds/sections/save", R"({"code":"BAR","name":"Bar","printerIP":" 10.0.0.9",
        "printerPort":9200,"printEnabled":true,"displayEnabled":false})");

    // PIZZA was saved first but comes second: the list is sorted by name, and "Bar" precedes
    // "Pizzerie".
    json all = Get("/kds/sections");
    ASSERT_EQ(all["items"].size(), 2u) << all;
    const json bar = all["items"][0], pizza = all["items"][1];  // by name
    // The two timestamps differ from run to run, so they are checked here by name and not by
    // value.
    EXPECT_EQ(Keys(pizza),
              (std::vector<std::string>{"code", "name", "active", "displayEnabled", "printEnabled",
                                        "printerIP", "printerPort", "createdAt", "updatedAt"}));
    EXPECT_EQ(pizza["code"], "PIZZA");
    EXPECT_EQ(pizza["name"], "Pizzerie");
    EXPECT_EQ(pizza["active"], true);
    // A section saved without these switches shows on the displays but does not print, and its
    // port is 9100.
    EXPECT_EQ(pizza["displayEnabled"], true);
    EXPECT_EQ(pizza["printEnabled"], false);
    EXPECT_EQ(pizza["printerPort"], 9100);
    EXPECT_EQ(bar["printerIP"], " 10.0.0.9");  // the address as given
    EXPECT_EQ(bar["printerPort"], 9200);
    EXPECT_EQ(bar["displayEnabled"], false);

    // Saved again inactive: it stays in the console's list, leaves the displays' list.
    Post("/kds/sections/save", R"({"code":"PIZZA","name":"Pizzerie","active":false})");
    // The index still points at PIZZA, because switching a section off does not move it in a list
    // sorted by name.
    EXPECT_EQ(Get("/kds/sections")["items"][1]["active"], false);
    // The displays get only the code and name of active sections; printer addresses stay in the
    // console's list.
    EXPECT_EQ(Get("/kds/sections/list").dump(),
              R"({"success":true,"items":[{"code":"BAR","name":"Bar"}]})");

    EXPECT_EQ(Post("/kds/sections/delete", R"({"code":"PIZZA"})").dump(), R"({"success":true})");
    // Deleting a code that does not exist also reports success, so repeating a delete is harmless
    // to the caller.
    EXPECT_EQ(Post("/kds/sections/delete", R"({"code":"NIMIC"})").dump(), R"({"success":true})");
    EXPECT_EQ(Get("/kds/sections")["items"].size(), 1u);
    // Paths ignore case but not a trailing slash: this one matches no route.
    EXPECT_EQ(FSvc->Get("/kds/sections/").Status, 404);
}

TEST_F(KdsRoutesTest, RefusalsCarryTheirTexts) {
    StartService();
    // The table relies on a fresh service. None of its rows manages to save a section, so the test
    // order near the end still finds none to use and is refused with 400.
    struct TCase {
        std::string Method, Path, Body;
        int Status;
        std::string Message;
    } cases[] = {
        {"POST", "/kds/sections/save", R"({"code":"   ","name":"X"})", 400,
         "\"code\" si \"name\" sunt obligatorii."},
        {"POST", "/kds/sections/save", R"({"code":"A"})", 400,
         "\"code\" si \"name\" sunt obligatorii."},
        {"POST", "/kds/sections/save", "[1]", 400, "JSON invalid in corpul cererii."},
        {"POST", "/kds/sections/delete", "nu e json", 400, "JSON invalid in corpul cererii."},
        {"POST", "/kds/enabled", "\"x\"", 400, "JSON invalid in corpul cererii."},
        {"POST", "/kds/critical-timer", R"({"minutes":0})", 400,
         "\"minutes\" trebuie sa fie cel putin 1."},
        {"GET", "/kds/sections/save", "", 405, "Trebuie POST"},
        {"POST", "/kds/sections", "", 405, "Trebuie GET"},
        {"POST", "/kds/sections/list", "", 405, "Trebuie GET"},
        {"PUT", "/kds/enabled", "", 405, "Trebuie GET sau POST"},
        {"DELETE", "/kds/critical-timer", "", 405, "Trebuie GET sau POST"},
        {"PUT", "/kds/printers/test", "", 405, "Trebuie POST sau GET"},
        {"GET", "/kds/orders/test", "", 405, "Trebuie POST"},
        {"POST", "/kds/connections", "", 405, "Trebuie GET"},
        {"POST", "/kds/orders/test", "", 400,
         "Nicio sectie activa configurata - creeaza cel putin o sectie inainte de a genera o "
         "comanda de test."},
        // The print log checks the session before the method.
        {"POST", "/kds/printlog", "", 401, "Neautentificat."},
        {"GET", "/kds/printlog/reprint", "", 401, "Neautentificat."},
    };
    // Refusals share one shape in which errorCode repeats the HTTP status. Comparing the whole
    // object means that an extra or missing member fails too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Method + " " + c.Path + " " + c.Body);
        THttpCall call;
        call.Method = c.Method;
        call.Path = c.Path;
        call.Body = c.Body;
        auto r = FSvc->Request(call);
        EXPECT_EQ(r.Status, c.Status) << r.Body;
        json want;
        want["success"] = false;
        want["errorCode"] = c.Status;
        want["errorMessage"] = c.Message;
        EXPECT_EQ(r.Json(), want);
    }
}

TEST_F(KdsRoutesTest, SwitchAndCriticalTimerAreStored) {
    StartService();
    // A fresh store reports the switch as off.
    EXPECT_EQ(Get("/kds/enabled").dump(), R"({"success":true,"enabled":false})");
    // Saving changes the stored setting at once, but the running service applies it only after a
    // restart, and the message has to say so. The reads below therefore show what was stored, not
    // what is in effect.
    EXPECT_EQ(Post("/kds/enabled", R"({"enabled":true})").dump(),
              R"({"success":true,"message":"Setare salvata. ATENTIE: nu se aplica efectiv pana )"
              R"(la restart de serviciu (vezi butonul de Restart de mai jos)."})");
    EXPECT_EQ(Get("/kds/enabled")["enabled"], true);
    Post("/kds/enabled", "{}");  // "enabled" missing: off
    EXPECT_EQ(Get("/kds/enabled")["enabled"], false);

    EXPECT_EQ(Post("/kds/critical-timer", R"({"minutes":4})").dump(), R"({"success":true})");
    EXPECT_EQ(Get("/kds/critical-timer").dump(), R"({"success":true,"minutes":4})");
    // An explicit 0 is refused and leaves the stored 4 alone, whereas a body without "minutes" is
    // accepted and puts the timer back to 10.
    Post("/kds/critical-timer", R"({"minutes":0})");
    EXPECT_EQ(Get("/kds/critical-timer")["minutes"], 4);
    Post("/kds/critical-timer", "{}");
    EXPECT_EQ(Get("/kds/critical-timer")["minutes"], 10);
}

TEST_F(KdsRoutesTest, ASectionTheStoreCannotCreateIsAnError) {
    StartService();
    // The trigger sits in the file the service writes to, so the service's own insert aborts. This
    // produces a genuine storage failure without any hook in the service.
    Sql("CREATE TRIGGER refuse BEFORE INSERT ON sections BEGIN SELECT RAISE(ABORT, 'refuzat'); "
        "END;");
    auto r = FSvc->Post("/kds/sections/save", R"({"code":"GRILL","name":"Gratar"})");
    // The failed write must surface as a 500 that names the section, not as the usual success
    // reply.
    EXPECT_EQ(r.Status, 500);
    EXPECT_EQ(r.Json()["errorMessage"],
              "Sectia \"GRILL\" nu a putut fi creata (vezi jurnalul OSS/KDS).");
    EXPECT_EQ(r.Json()["errorCode"], 500);
    // The aborted insert leaves no section behind, and reading the list still works after the
    // failure.
    EXPECT_TRUE(Get("/kds/sections")["items"].empty());
}

TEST_F(KdsRoutesTest, ConfigurationChangesNeedThisComputerOrAnAdministrator) {
    StartService(true);
    const std::string token = Login();
    // Guarded marks the calls that change settings: from a remote caller they need an
    // administrator's session. The reads, and the GET form of the printer test, are open to
    // anyone.
    struct TCase {
        std::string Method, Path, Body;
        bool Guarded;
    } cases[] = {
        {"POST", "/kds/sections/save", R"({"code":"A","name":"A"})", true},
        {"POST", "/kds/sections/delete", R"({"code":"A"})", true},
        {"POST", "/kds/enabled", R"({"enabled":true})", true},
        {"POST", "/kds/critical-timer", R"({"minutes":5})", true},
        {"GET", "/kds/sections", "", false},
        {"GET", "/kds/sections/list", "", false},
        {"GET", "/kds/enabled", "", false},
        {"GET", "/kds/critical-timer", "", false},
        {"GET", "/kds/printers/test", "", false},
        {"GET", "/kds/connections", "", false},
    };
    // The rows run in order: section A is saved and then deleted, so the later printer test has
    // nothing to print on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Method + " " + c.Path);
        THttpCall call;
        call.Method = c.Method;
        call.Path = c.Path;
        call.Body = c.Body;
        // The same call is sent first without and then with the token, so the session is the only
        // difference between the 403 and the 200.
        auto anonymous = FSvc->Request(call);
        EXPECT_EQ(anonymous.Status, c.Guarded ? 403 : 200) << anonymous.Body;
        call.Headers.push_back({"X-Sale-Token", token});
        auto admin = FSvc->Request(call);
        EXPECT_EQ(admin.Status, 200) << admin.Body;
    }
    // The values read back show that the administrator's calls really changed the settings and
    // were not merely answered with 200.
    EXPECT_EQ(Get("/kds/critical-timer")["minutes"], 5);
    EXPECT_EQ(Get("/kds/enabled")["enabled"], true);
}

TEST_F(KdsRoutesTest, TestOrdersUseOneToThreeActiveSections) {
    StartService();
    // With a single active section the choice is forced, which allows exact checks. Printing is
    // off, so port 9 is never contacted.
    Post("/kds/sections/save", Section("SOLO", "Singura", 9, false));
    // The order is made at random, so the limits are checked over several orders instead of one.
    for (int i = 0; i < 5; ++i) {
        auto r = Post("/kds/orders/test", "");
        ASSERT_EQ(r["success"], true) << r;
        EXPECT_EQ(Keys(r),
                  (std::vector<std::string>{"success", "orderId", "orderNumber", "sectionsUsed",
                                            "linesTotal", "printResults"}));
        // The reply carries its counts as text, hence the comparison with "1" and the stoi calls
        // below.
        EXPECT_EQ(r["sectionsUsed"], "1");
        const int lines = std::stoi(r["linesTotal"].get<std::string>());
        EXPECT_GE(lines, 4);
        EXPECT_LE(lines, 10);
        const int number = std::stoi(r["orderNumber"].get<std::string>());
        EXPECT_GE(number, 10);
        EXPECT_LE(number, 99);
        // The id from the reply is used to read the order from the store, so the announced figures
        // are checked against what was really saved.
        const TOssKdsOrder order = FStore->TryGetOrder(r["orderId"]);
        ASSERT_TRUE(order.Found);
        EXPECT_EQ(order.Lines.size(), static_cast<size_t>(lines));
        for (const auto& l : order.Lines) {
            EXPECT_EQ(l.SectionCode, "SOLO");
            EXPECT_GE(l.Quantity, 1);
            EXPECT_LE(l.Quantity, 3);
        }
        EXPECT_TRUE(r["printResults"].empty());  // the section does not print
    }

    // An inactive section is never chosen.
    for (const char* code : {"A", "B", "C", "D"})
        Post("/kds/sections/save", Section(code, code, 9, false));
    // Saving twice is deliberate: the first save creates the section, and a new section is always
    // active; only the second one finds it existing and switches it off.
    Post("/kds/sections/save", R"({"code":"OFF","name":"Oprita","active":false})");
    Post("/kds/sections/save", R"({"code":"OFF","name":"Oprita","active":false})");
    // Collects the different section counts seen across all orders, for the check after the loop.
    std::set<size_t> sectionCounts;
    for (int i = 0; i < 30; ++i) {
        auto r = Post("/kds/orders/test", "");
        const TOssKdsOrder order = FStore->TryGetOrder(r["orderId"]);
        // Counts the lines of each section. A section that received none does not appear, so the
        // size of the map is the number of sections really used.
        std::map<std::string, int> perSection;
        for (const auto& l : order.Lines) ++perSection[l.SectionCode];
        EXPECT_EQ(perSection.count("OFF"), 0u);
        EXPECT_GE(perSection.size(), 1u);
        EXPECT_LE(perSection.size(), 3u);
        // The announced number equals the sections that have lines, so a chosen section is never
        // left without any.
        EXPECT_EQ(r["sectionsUsed"], std::to_string(perSection.size()));
        EXPECT_EQ(r["linesTotal"], std::to_string(order.Lines.size()));
        // The first section chosen has 4 to 10 lines, so some section has 4 or more.
        int most = 0;
        for (const auto& [code, n] : perSection) most = std::max(most, n);
        EXPECT_GE(most, 4);
        sectionCounts.insert(perSection.size());
    }
    // A generator stuck on one number of sections would pass each check inside the loop; only the
    // spread over 30 orders reveals it.
    EXPECT_GT(sectionCounts.size(), 1u) << "30 orders all used the same number of sections";
}

TEST_F(KdsRoutesTest, PrinterTestPrintsOnEveryPrintingSection) {
    StartService();
    // With no section to print on, the test still succeeds and reports zeros. It is sent as POST
    // here and as GET below, since the route takes both.
    EXPECT_EQ(Post("/kds/printers/test", "").dump(),
              R"({"success":true,"tested":0,"okCount":0,"failedCount":0,"items":[]})");

    TFakeEscPosPrinter good, refusing;
    good.SetStatus(1, 0x16);
    refusing.SetRefusing(true);
    Post("/kds/sections/save", Section("BAR", "Bar", good.Port()));
    Post("/kds/sections/save", Section("ZEN", "Zona", refusing.Port()));
    // NOP points at the working printer, so if its print switch were ignored, "tested" would be 3
    // and okCount 2.
    Post("/kds/sections/save", Section("NOP", "Fara tiparire", good.Port(), false));
    auto r = FSvc->Get("/kds/printers/test").Json();
    // One dead printer does not stop the others: both are tried and "tested" is the sum of the two
    // outcomes, 1 + 1.
    EXPECT_EQ(r["tested"], 2);
    EXPECT_EQ(r["okCount"], 1);
    EXPECT_EQ(r["failedCount"], 1);
    ASSERT_EQ(r["items"].size(), 2u) << r;
    EXPECT_EQ(Keys(r["items"][0]),
              (std::vector<std::string>{"code", "name", "active", "printerIP", "printerPort",
                                        "status", "ok", "errorMessage"}));
    EXPECT_EQ(r["items"][0]["code"], "BAR");
    EXPECT_EQ(r["items"][0]["ok"], true);
    EXPECT_EQ(r["items"][1]["code"], "ZEN");
    EXPECT_EQ(r["items"][1]["ok"], false);
    EXPECT_NE(r["items"][1]["errorMessage"], "");

    // The fake printer records connections on its own time, so the test waits until both are
    // closed before reading what they carried.
    ASSERT_TRUE(good.WaitClosedConnections(2));  // the status query, then the ticket
    const auto conns = good.Connections();
    // The ticket comes after the status query, so its text is in the last connection.
    EXPECT_NE(conns.back().find("TEST IMPRIMANTA"), std::string::npos);
    EXPECT_NE(conns.back().find("Bon de test emis din consola de administrare"), std::string::npos);
    // The log is written by another process, so the line is waited for, up to the given limit,
    // instead of being read once.
    EXPECT_TRUE(FSvc->WaitLog("[KDS test imprimante] Sectia ZEN (Zona) 127.0.0.1:" +
                                  std::to_string(refusing.Port()) + " - ESUAT: ",
                              5000))
        << FSvc->LogText();
}

TEST_F(KdsRoutesTest, PrintLogPageAndRowsNeedASession) {
    StartService();
    const std::string token = Login();
    // A token that belongs to no session is refused just like a missing one.
    EXPECT_EQ(FSvc->Get("/kds/printlog?token=gresit").Status, 401);
    // The page takes the token from the address because a browser opening a link cannot add the
    // X-Sale-Token header. The format name ignores case: "Html" here, "HTML" below.
    auto empty = FSvc->Get("/kds/printlog?format=Html&token=" + token);
    ASSERT_EQ(empty.Status, 200) << empty.Body;
    EXPECT_EQ(empty.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(empty.Header("Cache-Control"), "no-cache, no-store, must-revalidate");
    // The fixed opening of the page is compared byte for byte, here with no rows and below with
    // two, so any change to its styles must be made here as well.
    const std::string head =
        "<!DOCTYPE html>\n<html lang=\"ro\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
        "<title>Tipariri bonuri de marcaj</title>\n<style>\n"
        "body{font-family:system-ui,Segoe UI,Arial,sans-serif;margin:0;padding:18px;"
        "background:#f6f7f9;color:#14181f;}\n"
        "h1{font-size:19px;margin:0 0 4px;}p.sub{margin:0 0 16px;color:#5b6472;font-size:13px;}\n"
        "table{border-collapse:collapse;width:100%;background:#fff;box-shadow:0 1px 3px "
        "rgba(0,0,0,.08);}\n"
        "th,td{padding:7px 10px;border-bottom:1px solid #e6e8ec;font-size:13px;text-align:left;"
        "vertical-align:top;}\n"
        "th{background:#eef0f3;font-size:11.5px;text-transform:uppercase;letter-spacing:.3px;"
        "color:#5b6472;}\n"
        "tr.fail td{background:#fdecec;}b.fail{color:#b91c1c;}\n"
        ".ok{color:#15803d;}.st{color:#5b6472;}\n"
        "</style>\n</head>\n<body>\n<h1>Tipariri bonuri de marcaj (OSS/KDS)</h1>\n";
    const std::string tableHead =
        "<table>\n<tr><th>Data / ora</th><th>Comanda</th><th>Sectie</th><th>Imprimanta</th>"
        "<th>Produse</th><th>Rezultat</th><th>Stare imprimanta</th></tr>\n";
    // The notice for an empty log spans seven columns, matching the seven headings of the table.
    EXPECT_EQ(empty.Body,
              head +
                  "<p class=\"sub\">0 inregistrari afisate, din care <b>0 nereusite</b>. Se arata "
                  "doar sectiile care au bifa \"Tipareste bon de marcaj\" activa. Reincarca "
                  "pagina pentru date noi.</p>\n" +
                  tableHead +
                  "<tr><td colspan=\"7\">Nicio tiparire inregistrata inca.</td></tr>\n"
                  "</table>\n</body>\n</html>\n");

    FStore->LogOrderPrint("o1", "12", "P", "Pizza <b>&\"", "127.0.0.1", 9100, 3, true, "", "");
    // The names, error and status contain characters that HTML reserves; the page must show them
    // as text and never as markup. The address is blank on purpose.
    FStore->LogOrderPrint("o2", "13<", "P", "Pizza", " ", 9100, 2, false, "Conexiune <refuzata>",
                          "Capac \"deschis\"");
    auto page = FSvc->Get("/kds/printlog?format=HTML&token=" + token).Body;
    EXPECT_EQ(page.substr(0, head.size()), head);
    EXPECT_NE(page.find("2 inregistrari afisate, din care <b>1 nereusite</b>."), std::string::npos);
    EXPECT_NE(page.find(tableHead), std::string::npos);
    // The blank address is shown as a dash, and its port 9100 is left out because it means nothing
    // alone. The error stands under the result in the same cell.
    EXPECT_NE(page.find("<td>13&lt;</td><td>Pizza</td><td>-</td><td>2</td><td><b class=\"fail\">"
                        "NU s-a tiparit</b><br>Conexiune &lt;refuzata&gt;</td><td class=\"st\">"
                        "Capac &quot;deschis&quot;</td></tr>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<td>12</td><td>Pizza &lt;b&gt;&amp;&quot;</td><td>127.0.0.1:9100</td>"
                        "<td>3</td><td class=\"ok\">Tiparit</td><td class=\"st\"></td></tr>"),
              std::string::npos)
        << page;
    // The row logged second has the "fail" class and must come before the plain row logged first.
    EXPECT_LT(page.find("<tr class=\"fail\"><td>"), page.find("<tr><td>"));  // newest first

    // JSON rows: the header's session; only failed; the limit.
    auto rows = Get("/kds/printlog?onlyFailed=1", {{"X-Sale-Token", token}});
    // The JSON form takes its session from the header, and the filter leaves the one failed
    // attempt of the two logged.
    ASSERT_EQ(rows["items"].size(), 1u) << rows;
    EXPECT_EQ(Keys(rows["items"][0]),
              (std::vector<std::string>{"id", "orderNumber", "sectionCode", "sectionName",
                                        "printerIp", "printerPort", "lineCount", "success",
                                        "errorMessage", "printerStatus", "createdAt"}));
    EXPECT_EQ(rows["items"][0]["orderNumber"], "13<");
    // The JSON rows carry the quotes as they were stored; the HTML entities belong to the page
    // only.
    EXPECT_EQ(rows["items"][0]["printerStatus"], "Capac \"deschis\"");
    // The recursion starts at 1 and stops at 205, adding that many successful rows. With the two
    // logged above there are 207, enough to exceed the default limit of 200.
    Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 205) "
        "INSERT INTO order_print_log (order_id, order_number, section_code, section_name, "
        "line_count, success, created_at) SELECT 'o', i, 'P', 'Pizza', 1, 1, '2020-01-01 10:00:00' "
        "FROM n");
    // A limit that is absent, not a number or 0 falls back to 200, while 500 is accepted and
    // returns all 207. The filter reacts to "1" alone: "true" is ignored and still gives 207 rows,
    // while "1" leaves the single failed one.
    struct TCase {
        std::string Query;
        size_t Rows;
    } cases[] = {{"", 200},
                 {"?limit=abc", 200},
                 {"?limit=0", 200},
                 {"?limit=3", 3},
                 {"?limit=500", 207},
                 {"?limit=500&onlyFailed=true", 207},
                 {"?limit=500&onlyFailed=1", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Query);
        EXPECT_EQ(Get("/kds/printlog" + c.Query, {{"X-Sale-Token", token}})["items"].size(),
                  c.Rows);
    }
}

TEST_F(KdsRoutesTest, ReprintGoesToTheSectionsCurrentPrinter) {
    StartService();
    const std::string token = Login();
    const THeaderList session = {{"X-Sale-Token", token}};
    TFakeEscPosPrinter first, second;
    // This is the only section, so the whole test order belongs to it and gives one ticket. That
    // is why the order's linesTotal can later be compared with the reprint's lineCount.
    Post("/kds/sections/save", Section("PIZZA", "Pizzerie", first.Port()));
    auto order = Post("/kds/orders/test", "");
    ASSERT_EQ(order["printResults"].size(), 1u) << order;
    EXPECT_EQ(order["printResults"][0]["success"], true);
    // The first ticket must be finished before the section moves; otherwise the later count of
    // connections on this printer would prove nothing.
    ASSERT_TRUE(first.WaitClosedConnections(1));
    // The newest row comes first, so this is the ticket just printed. Its id is what the reprint
    // calls refer to.
    const json row = Get("/kds/printlog", session)["items"][0];
    const std::string id = std::to_string(row["id"].get<int>());

    // The id must be a positive JSON number, so the text "5" is refused like 0 or a missing one. A
    // valid number with no row in the log is a different case and gives 404.
    struct TCase {
        std::string Body;
        int Status;
        std::string Message;
    } refused[] = {
        {"", 400, "\"id\" obligatoriu"},
        {"nu e json", 400, "\"id\" obligatoriu"},
        {R"({"id":0})", 400, "\"id\" obligatoriu"},
        {R"({"id":"5"})", 400, "\"id\" obligatoriu"},
        {R"({"id":999999})", 404, "Inregistrarea nu exista in jurnalul de tipariri."},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.Body);
        auto r = FSvc->Post("/kds/printlog/reprint", c.Body, session);
        EXPECT_EQ(r.Status, c.Status) << r.Body;
        EXPECT_EQ(r.Json()["errorMessage"], c.Message);
    }
    EXPECT_EQ(FSvc->Post("/kds/printlog/reprint", "[1]", session).Status, 500);
    // The id is valid here, so the refusal comes from the missing session alone.
    EXPECT_EQ(FSvc->Post("/kds/printlog/reprint", "{\"id\":" + id + "}").Status, 401);

    // The section moved to another printer: the reprint follows it.
    Post("/kds/sections/save", Section("PIZZA", "Pizzerie", second.Port()));
    // The request names only the log row. The section's printer is looked up at the time of the
    // reprint, so the address logged with the first attempt is not used.
    auto again = FSvc->Post("/kds/printlog/reprint", "{\"id\":" + id + "}", session);
    ASSERT_EQ(again.Status, 200) << again.Body;
    json want;
    want["success"] = true;
    want["lineCount"] = std::stoi(order["linesTotal"].get<std::string>());
    want["printerIP"] = "127.0.0.1";
    want["printerPort"] = second.Port();
    want["errorMessage"] = "";
    // After a successful print no printer state is reported; it is filled in only when the attempt
    // fails.
    want["printerStatus"] = "";
    EXPECT_EQ(again.Json(), want);
    ASSERT_TRUE(second.WaitClosedConnections(1));
    // The reprint sends no status query first, so the very first connection already holds the
    // ticket.
    const std::string ticket = second.Connections()[0];
    EXPECT_NE(ticket.find("BON DE MARCAJ"), std::string::npos);
    // The expected products come from the stored order: the log row keeps only a line count, so
    // the ticket has to be rebuilt from the order.
    for (const auto& line : FStore->TryGetOrder(order["orderId"]).Lines)
        EXPECT_NE(ticket.find(line.ProductName), std::string::npos) << line.ProductName;
    // The old printer still has just its original connection, so the reprint was not sent to both.
    EXPECT_EQ(first.Connections().size(), 1u);
    // A reprint adds a log row of its own at the top. The word in errorMessage marks it as a
    // reprint, even though the attempt succeeded.
    const json logged = Get("/kds/printlog", session)["items"][0];
    EXPECT_EQ(logged["errorMessage"], "RETIPARIRE");
    EXPECT_EQ(logged["printerPort"], second.Port());
    EXPECT_TRUE(FSvc->WaitLog(
        "[KDS retiparire] Bon #" + id + ", comanda " + order["orderNumber"].get<std::string>() +
            ", sectia Pizzerie, 127.0.0.1:" + std::to_string(second.Port()) + " - OK",
        5000));

    // A printer that fails is a result: the state is read and logged with the attempt.
    TFakeEscPosPrinter refusing;
    refusing.SetRefusing(true);
    Post("/kds/sections/save", Section("PIZZA", "Pizzerie", refusing.Port()));
    auto failed = FSvc->Post("/kds/printlog/reprint", "{\"id\":" + id + "}", session);
    // The request itself was handled, so the status stays 200 and the failure is told by "success"
    // and the error text.
    ASSERT_EQ(failed.Status, 200) << failed.Body;
    EXPECT_EQ(failed.Json()["success"], false);
    EXPECT_EQ(failed.Json()["printerPort"], refusing.Port());
    EXPECT_NE(failed.Json()["errorMessage"], "");
    EXPECT_NE(failed.Json()["printerStatus"], "");
    const json failedRow = Get("/kds/printlog", session)["items"][0];
    EXPECT_EQ(failedRow["success"], false);
    // The row keeps both facts, the reprint mark and then the cause, joined by " - ".
    EXPECT_EQ(failedRow["errorMessage"],
              "RETIPARIRE - " + failed.Json()["errorMessage"].get<std::string>());
    EXPECT_EQ(failedRow["printerStatus"], failed.Json()["printerStatus"]);

    // Nothing left to print, or nowhere to print it.
    const std::string other = FStore->CreateOrder("77", {{"GOL", "Ciorba", 1, "", 0}});
    // Order 77 has a single line, for GOL, so a reprint for section ALTA finds nothing to put on
    // the ticket.
    FStore->LogOrderPrint(other, "77", "ALTA", "Alta sectie", "127.0.0.1", 9100, 1, true, "", "");
    // Asking for one recent row, failed or not, returns the one just logged, which gives the test
    // its id.
    const auto noLines = FStore->GetRecentOrderPrints(1, false)[0].ID;
    // No section GOL was ever saved and the logged address is blank, so there is no printer
    // address to be found anywhere.
    FStore->LogOrderPrint(other, "77", "gol", "Gol", "  ", 9100, 1, false, "", "");
    const auto noPrinter = FStore->GetRecentOrderPrints(1, false)[0].ID;
    struct TConflict {
        int64_t Row;
        std::string Message;
    } conflicts[] = {
        {noLines, "Comanda 77 nu mai are linii pentru sectia Alta sectie - nu exista ce retipari."},
        {noPrinter, "Sectia Gol nu are nicio imprimanta configurata - nu exista unde retipari."},
    };
    // The log row exists but cannot be reprinted in the present state, so the answer is 409,
    // distinct from the 404 for an unknown row.
    for (const auto& c : conflicts) {
        auto r =
            FSvc->Post("/kds/printlog/reprint", "{\"id\":" + std::to_string(c.Row) + "}", session);
        EXPECT_EQ(r.Status, 409) << r.Body;
        EXPECT_EQ(r.Json()["errorMessage"], c.Message);
    }

    // Cleared orders cannot be rebuilt.
    FStore->ClearAllOrders();
    // Clearing the orders leaves the print log in place: the row is still found, giving 409 and
    // not 404, and the message can still name the order number.
    auto gone = FSvc->Post("/kds/printlog/reprint", "{\"id\":" + id + "}", session);
    EXPECT_EQ(gone.Status, 409);
    EXPECT_EQ(gone.Json()["errorMessage"],
              "Comanda " + order["orderNumber"].get<std::string>() +
                  " nu mai exista in baza OSS/KDS, deci bonul de marcaj nu mai poate fi "
                  "reconstruit.");
}

TEST_F(KdsRoutesTest, PagesAreServedFromTheWebFolder) {
    StartService();
    // The console answers under nine names and the order display under two. "/OAdmin" and "/KDS"
    // show that the case is ignored here too, and none of the pages asks for a session.
    struct TCase {
        std::string Path, Title;
    } cases[] = {
        {"/console", "Kestrova - Consola serverului"},
        {"/consola", "Kestrova - Consola serverului"},
        {"/admin", "Kestrova - Consola serverului"},
        {"/kconsole", "Kestrova - Consola serverului"},
        {"/kconsol", "Kestrova - Consola serverului"},
        {"/kadmin", "Kestrova - Consola serverului"},
        {"/oconsole", "Kestrova - Consola serverului"},
        {"/oconsol", "Kestrova - Consola serverului"},
        {"/OAdmin", "Kestrova - Consola serverului"},
        {"/osskds", "Kestrova - Afisaj comenzi"},
        {"/KDS", "Kestrova - Afisaj comenzi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        auto r = FSvc->Get(c.Path);
        ASSERT_EQ(r.Status, 200);
        EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
        // Browsers must not keep a copy, so that a page replaced in the Web folder is seen at the
        // next load.
        EXPECT_EQ(r.Header("Cache-Control"), "no-cache, no-store, must-revalidate");
        // The doctype is 15 characters long and must be the very first thing in the body.
        EXPECT_EQ(r.Body.substr(0, 15), "<!DOCTYPE html>");
        EXPECT_NE(r.Body.find("<title>" + c.Title + "</title>"), std::string::npos);
    }
    EXPECT_EQ(FSvc->Get("/console/").Status, 404);

    // Read at every request: a byte-order mark is dropped, a missing file named.
    WriteText(FSvc->Home() + "/Web/server_console.html", "\xEF\xBB\xBF<p>consola</p>");
    // The file was replaced while the service was running, and the new text is served without a
    // restart. The three leading bytes are the UTF-8 mark and must not reach the browser.
    EXPECT_EQ(FSvc->Get("/console").Body, "<p>consola</p>");
    // The removal is asserted, because a file left in place would be served normally and the
    // checks below would fail for the wrong reason.
    ASSERT_EQ(std::remove((FSvc->Home() + "/Web/osskds.html").c_str()), 0);
    auto missing = FSvc->Get("/kds");
    EXPECT_EQ(missing.Status, 404);
    EXPECT_EQ(missing.Header("Content-Type"), "text/plain; charset=utf-8");
    // The plain text gives the full path where the file belongs, so that whoever installs the
    // service can put it there.
    EXPECT_EQ(missing.Body, "Clientul OSS/KDS nu a fost gasit pe server. Copiaza osskds.html in: " +
                                FSvc->Home() + "/Web/osskds.html");
}

}  // namespace
