// The sale console in a real browser against the running service: the
// fixture shared by the page tests. The fiscal printer and the card pinpad
// are fakes on pseudo-terminals, the users and the catalogue are made through
// the routes, and what a cashier does on the page is checked on the devices
// and in the sales database. Every test fails on a console error of the page
// and on any request to another origin; when a test fails, a screenshot of
// each of its steps is kept in $KV_BROWSER_SHOTS (default browser-shots/)
// under the test's name.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>
#include "fakes/FakeDatecsPinpad.h"
#include "fakes/FakeDatecsPrinter.h"
#include "stores/sales/SalesStoreUsers.h"
#include "support/ServiceProcess.h"
#include "support/TBrowser.h"
#include "support/TempDir.h"

namespace kvtest {

class SalesConsoleFixture : public ::testing::Test {
protected:
    using json = nlohmann::ordered_json;

    static constexpr int kOpen = 48, kSale = 49, kPay = 53, kClose = 56;

    void SetUp() override {
        TServiceOptions opt;
        opt.Ini["SaleAuth"]["SuperUserPasswordHash"] = kv::SaleUserPasswordHash("root-pass");
        opt.Ini["Fiscal"]["Vendor"] = "Datecs";
        opt.Ini["Fiscal"]["ConnType"] = "Serial";
        opt.Ini["Fiscal"]["ComPort"] = FPrinter.SlavePath();
        opt.Ini["Fiscal"]["BaudRate"] = "115200";
        opt.Ini["Fiscal"]["DefaultOperatorNum"] = "1";
        opt.Ini["Fiscal"]["DefaultOperatorPassword"] = "0000";
        opt.Ini["Fiscal"]["EurRateFeedUrl"] = "http://127.0.0.1:9/nbrfxrates.xml";
        opt.Ini["Provider"]["Type"] = "0";
        opt.Ini["Datecs"]["Port"] = FPinpad.Port();
        opt.Ini["Datecs"]["BaudRate"] = "115200";
        opt.Env.push_back({"KESTROVA_TIMEOUTS", "datecs.close.settle=5"});
        Configure(opt);
        FSvc = std::make_unique<TServiceProcess>(opt);
        ASSERT_TRUE(FSvc->Start()) << FSvc->Diagnostics();
        SignInRoot();
        MakePeople();
        MakeCatalogue();
        FTill.KeepLogs(true);
        ASSERT_TRUE(FTill.Start()) << FTill.Error();
    }

    virtual void Configure(TServiceOptions&) {}

    void TearDown() override {
        for (TBrowser* b : {&FTill, &FBoss}) CheckLogs(*b);
        FTill.Close();
        FBoss.Close();
        KeepStepShots();
        if (FSvc) {
            EXPECT_EQ(FSvc->Stop(), 0) << FSvc->Diagnostics();
        }
    }

    // ---- set-up through the routes ----

    void SignInRoot() {
        auto login =
            FSvc->Post("/sale/login", R"({"username":"super_user","password":"root-pass"})");
        ASSERT_EQ(login.Status, 200) << login.Body;
        FRoot = {{"X-Sale-Token", login.Json().value("token", "")}};
    }

    json Call(const std::string& path, const json& body) {
        auto r = FSvc->Post(path, body.dump(), FRoot);
        EXPECT_EQ(r.Status, 200) << path << ": " << r.Body;
        return r.Json();
    }
    int NewUser(const std::string& name, const std::string& role, bool canCloseDay) {
        const int id = Call("/sale/nomenclatoare/utilizatori/create",
                            {{"username", name}, {"password", name + "-pass"}, {"role", role}})
                           .value("id", 0);
        Call("/sale/nomenclatoare/utilizatori/module/save", {{"id", id}, {"modules", {"market"}}});
        if (canCloseDay)
            Call("/sale/nomenclatoare/utilizatori/drepturi/save",
                 {{"id", id}, {"canCloseDay", true}});
        return id;
    }
    // A cashier who may close her own till's day, and a manager who may
    // close every till.
    void MakePeople() {
        NewUser("ana", "User", true);
        NewUser("mihai", "Manager", true);
    }
    int Save(const std::string& path, const json& body) { return Call(path, body).value("id", 0); }
    void MakeCatalogue() {
        const int drinks = Save("/sale/nomenclatoare/categorii/save",
                                {{"name", "Bauturi"}, {"ord", 1}, {"color", "1f6fb2"}});
        const int bakery = Save("/sale/nomenclatoare/categorii/save",
                                {{"name", "Patiserie"}, {"ord", 2}, {"color", "f2b84b"}});
        const int hot = Save("/sale/nomenclatoare/subcategorii/save",
                             {{"categoryId", drinks}, {"name", "Calde"}, {"ord", 1}});
        const int cold = Save("/sale/nomenclatoare/subcategorii/save",
                              {{"categoryId", drinks}, {"name", "Reci"}, {"ord", 2}});
        auto product = [&](const std::string& name, double price, int cat, int sub) {
            return FProducts[name] = Save("/sale/products/save", {{"name", name},
                                                                  {"price", price},
                                                                  {"vatClass", "A"},
                                                                  {"categoryId", cat},
                                                                  {"subcategoryId", sub}});
        };
        const int coffee = product("Cafea", 12.50, drinks, hot);
        const int water = product("Apa plata", 5.00, drinks, cold);
        product("Croissant", 12.50, bakery, 0);
        Call("/sale/products/altnames/add", {{"productId", coffee}, {"altName", "Espresso"}});
        Call("/sale/products/barcodes/add", {{"productId", water}, {"barcode", "5940000000017"}});
        Call("/sale/products/pricetiers/add",
             {{"productId", water}, {"module", "market"}, {"minQuantity", 3}, {"price", 4.00}});
    }

    // ---- the page ----

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(FSvc->Port()) + path;
    }
    // Sets the station up (first start in this browser) and signs in.
    void OpenTill(TBrowser& b, const std::string& till, const std::string& user) {
        ASSERT_TRUE(b.Open(Url("/sale"))) << b.Error();
        ASSERT_TRUE(b.WaitFor("document.body.dataset.screen === 'setup'")) << b.Error();
        ASSERT_TRUE(b.Type("#set-casa", till));
        ASSERT_TRUE(b.Click("#set-save"));
        ASSERT_TRUE(b.WaitFor("document.body.dataset.screen === 'login'"));
        SignIn(b, user);
    }
    void SignIn(TBrowser& b, const std::string& user) {
        ASSERT_TRUE(b.Type("#login-user", user));
        ASSERT_TRUE(b.Type("#login-pass", user + "-pass"));
        ASSERT_TRUE(b.Click("#login-go"));
        ASSERT_TRUE(
            b.WaitFor("document.body.dataset.screen === 'till' && "
                      "document.body.dataset.catalog === '3' && "
                      "document.body.dataset.online === '1'"))
            << b.Text("#login-msg");
        Step(b, "signed-in-" + user);
    }
    void Pick(TBrowser& b, const std::string& product) {
        ASSERT_TRUE(b.Click(".product[data-id=\"" + std::to_string(FProducts.at(product)) + "\"]"))
            << product;
    }
    std::string Line(const std::string& product) const {
        return ".line[data-product=\"" + std::to_string(FProducts.at(product)) + "\"]";
    }
    // Opens the payment and fills card and cash ("" leaves a field empty).
    void FillPayment(TBrowser& b, const std::string& card, const std::string& cash) {
        ASSERT_TRUE(b.Click("#btn-pay"));
        ASSERT_TRUE(b.WaitFor("!document.getElementById('pay').classList.contains('hidden')"));
        ASSERT_TRUE(b.Type("#pay-card", card));
        ASSERT_TRUE(b.Type("#pay-cash", cash));
        Step(b, "payment");
    }
    void Pay(TBrowser& b, const std::string& card, const std::string& cash) {
        FillPayment(b, card, cash);
        ASSERT_TRUE(b.Click("#pay-go"));
    }
    // Sells the product while the printer refuses the payment: the page
    // keeps the sale with the printer's message.
    void PayIntoAPrinterFault(const std::string& product, const std::string& card,
                              const std::string& cash) {
        Pick(FTill, product);
        TDatecsFault fault;
        fault.Kind = TDatecsFaultKind::ErrorCode;
        fault.Cmd = kPay;
        fault.Code = TFakeDatecsPrinter::kErrBadData;
        FPrinter.AddFault(fault);
        Pay(FTill, card, cash);
        ASSERT_TRUE(Shows(FTill, "#pay-msg", "Bonul fiscal nu s-a tiparit"))
            << FTill.Text("#pay-msg");
    }
    // The sale was recorded: the change shows over an empty receipt.
    bool SaleDone(TBrowser& b) {
        return b.WaitFor(
            "!document.getElementById('last-sale').classList.contains('hidden') && "
            "document.querySelectorAll('#lines .line').length === 0");
    }
    bool Shows(TBrowser& b, const std::string& css, const std::string& text) {
        return b.WaitFor("(document.querySelector('" + css +
                         "') || {}).textContent && "
                         "document.querySelector('" +
                         css + "').textContent.includes(" + json(text).dump() + ")");
    }
    bool Visible(TBrowser& b, const std::string& id) {
        return b.WaitFor("!document.getElementById('" + id + "').classList.contains('hidden')");
    }
    void Confirm(TBrowser& b) {
        ASSERT_TRUE(Visible(b, "confirm"));
        ASSERT_TRUE(b.Click("#confirm-yes"));
    }

    // A screenshot of each step, kept only when the test fails.
    void Step(TBrowser& b, const std::string& label) {
        char name[16];
        std::snprintf(name, sizeof name, "%02d-", ++FSteps);
        b.SaveScreenshot(FShots.File(name + label + ".png"));
    }
    void KeepStepShots() {
        if (!HasFailure()) return;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const char* dir = std::getenv("KV_BROWSER_SHOTS");
        const std::filesystem::path to =
            std::filesystem::path(dir && *dir ? dir : "browser-shots") /
            (std::string(info->test_suite_name()) + "." + info->name());
        std::error_code ec;
        std::filesystem::create_directories(to, ec);
        for (const auto& f : std::filesystem::directory_iterator(FShots.Path(), ec))
            std::filesystem::copy_file(f.path(), to / f.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing, ec);
        std::fprintf(stderr, "step screenshots kept in %s\n",
                     std::filesystem::absolute(to).c_str());
    }

    // No script error or blocked load in the console (refused HTTP answers
    // are part of the scenarios and log as network entries), and nothing
    // fetched from or opened to another origin.
    void CheckLogs(TBrowser& b) {
        const std::string http = "http://127.0.0.1:" + std::to_string(FSvc->Port()) + "/";
        const std::string ws = "ws://127.0.0.1:" + std::to_string(FSvc->Port()) + "/";
        // The browser's own pages (chrome:, its PDF viewer) are not the page's.
        for (const auto& url : b.RequestedUrls()) {
            const auto colon = url.find(':');
            const std::string scheme = colon == std::string::npos ? "" : url.substr(0, colon);
            if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss")
                continue;
            const bool own = url.rfind(http, 0) == 0 || url.rfind(ws, 0) == 0;
            EXPECT_TRUE(own) << "request to another origin: " << url;
        }
        for (const auto& e : b.TakeLog("browser"))
            if (e.value("level", "") == "SEVERE" && e.value("source", "") != "network")
                ADD_FAILURE() << "console error: " << e.dump();
    }

    // ---- the records ----

    json Receipts() { return FSvc->Get("/sale/receipts/list", FRoot).Json()["items"]; }
    json Detail(int id) {
        return FSvc->Get("/sale/receipts/detail?id=" + std::to_string(id), FRoot).Json();
    }
    int Count(int cmd) const {
        const auto cmds = FPrinter.JournalCommands();
        return static_cast<int>(std::count(cmds.begin(), cmds.end(), cmd));
    }
    // The amounts of the payments the printer took, with their codes.
    std::vector<std::pair<std::string, double>> Payments() const {
        std::vector<std::pair<std::string, double>> out;
        for (const auto& c : FPrinter.Journal())
            if (c.Cmd == kPay && c.ReplyCode == 0 && c.Fields.size() >= 2)
                out.push_back({c.Fields[0], std::stod(c.Fields[1])});
        return out;
    }
    int Purchases() const {
        int n = 0;
        for (const auto& r : FPinpad.Requests())
            if (r.size() >= 2 && r[0] == 0x01 && r[1] == 0x01) ++n;
        return n;
    }

    TFakeDatecsPrinter FPrinter{TFakeDatecsPrinter::TTransport::Pty};
    TFakeDatecsPinpad FPinpad;
    std::unique_ptr<TServiceProcess> FSvc;
    THeaderList FRoot;
    std::map<std::string, int> FProducts;
    TBrowser FTill{"till"};
    TBrowser FBoss{"manager"};
    TTempDir FShots;
    int FSteps = 0;
};

}  // namespace kvtest
