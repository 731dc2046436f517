// The receipt routes through the running service.
#include <gtest/gtest.h>

#include "stores/sales/SalesStore.h"
#include "support/ServiceProcess.h"

using namespace kv;
using kvtest::TServiceOptions;
using kvtest::TServiceProcess;

namespace {

class SaleReceiptRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        TServiceOptions opt;
        FSvc = std::make_unique<TServiceProcess>(opt);
        ASSERT_TRUE(FSvc->Start()) << FSvc->Diagnostics();
        // Users are written straight into the service's database, as the
        // back-office would.
        TSalesStore::ResetForTests();
        TSalesStore::Init(FSvc->Home() + "/kestrova_sales.sqlite3");
        const int32_t ana = TSalesStore::CreateSaleUser("ana", "p1", "User");
        TSalesStore::SetSaleUserModules(ana, {"market", "restaurant"});
        auto r = FSvc->Post("/sale/login", R"({"username":"ana","password":"p1"})");
        ASSERT_EQ(r.Status, 200) << r.Body;
        FToken = r.Json().value("token", "");
    }
    void TearDown() override {
        TSalesStore::ResetForTests();
        if (FSvc) {
            EXPECT_EQ(FSvc->Stop(), 0);
        }
    }
    kvtest::THttpReply Post(const std::string& path, const std::string& body) {
        return FSvc->Post(path, body, {{"X-Sale-Token", FToken}});
    }

    std::unique_ptr<TServiceProcess> FSvc;
    std::string FToken;
};

TEST_F(SaleReceiptRoutesTest, OrderNumbersCountPerModule) {
    const auto first = Post("/sale/receipts/nextordernr", R"({"module":"restaurant"})");
    ASSERT_EQ(first.Status, 200) << first.Body;
    const int64_t n = first.Json()["orderNr"];
    EXPECT_EQ(Post("/sale/receipts/nextordernr", R"({"module":"restaurant"})").Body,
              R"({"success":true,"orderNr":)" + std::to_string(n + 1) + "}");
    EXPECT_EQ(Post("/sale/receipts/nextordernr", R"({"module":"hotel-nou"})").Body,
              R"({"success":true,"orderNr":1})");

    struct Case {
        const char* name;
        bool token;
        bool get;
        const char* body;
        int status;
        const char* message;
    } cases[] = {
        {"no session", false, false, R"({"module":"x"})", 401, "Neautentificat."},
        {"no session before method", false, true, "", 401, "Neautentificat."},
        {"GET", true, true, "", 405, "Trebuie POST"},
        {"not JSON", true, false, "{", 400, "JSON invalid in corpul cererii."},
        {"array", true, false, "[1]", 400, "JSON invalid in corpul cererii."},
        {"no module", true, false, "{}", 400, "\"module\" este obligatoriu."},
        {"empty module", true, false, R"({"module":""})", 400, "\"module\" este obligatoriu."},
    };
    for (const auto& c : cases) {
        kvtest::THeaderList headers;
        if (c.token) headers.push_back({"X-Sale-Token", FToken});
        const auto r = c.get ? FSvc->Get("/sale/receipts/nextordernr", headers)
                             : FSvc->Post("/sale/receipts/nextordernr", c.body, headers);
        EXPECT_EQ(r.Status, c.status) << c.name << ": " << r.Body;
        EXPECT_EQ(r.Json().value("errorMessage", ""), c.message) << c.name;
        EXPECT_EQ(r.Json().value("errorCode", 0), c.status) << c.name;
    }
    // None of the refusals took a number.
    EXPECT_EQ(Post("/sale/receipts/nextordernr", R"({"module":"hotel-nou"})").Json()["orderNr"], 2);
}

}  // namespace
