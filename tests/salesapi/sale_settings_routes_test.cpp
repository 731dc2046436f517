// The business-settings routes in-process, on a migrated database with real
// sale sessions: defaults, whole-group writes, read-only members, the log-off
// floor and the member order of every GET reply.
#include <gtest/gtest.h>

#include "host/JsonReply.h"
#include "host/RouteTable.h"
#include "salesapi/SettingsRoutes.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"
#include "support/SaleRouteFixture.h"
#include "support/SalesDbFixture.h"

using namespace kv;

namespace {

// Calls the settings handlers in-process and checks both their replies and the rows they leave in
// sales_settings. SetUp registers the routes on the base fixture's table and puts the cashier's
// token in FToken, which Call sends unless told otherwise; Get builds on Call for replies that
// must be 200. Tests switch FToken to FRoot where a company write has to pass the right check.
// Stored values are seeded through TSalesStore and read back with SQL, so a wrong write cannot
// hide behind a matching wrong read.
class SaleSettingsRoutesTest : public kvtest::TSaleRouteFixture {
protected:
    void SetUp() override {
        // The base goes first because the following lines use its routes, sessions and cashier
        // token.
        TSaleRouteFixture::SetUp();
        RegisterSettingsRoutes(FRoutes, FSessions);
        FToken = FCashier;
    }

    THttpResponse Call(const std::string& method, const std::string& path,
                       const std::string& body = "", bool withToken = true) {
        // This class's Call hides the base's, so the qualifier is required. The argument order
        // differs too: the base takes the path first and the method last. An empty token stands
        // for no session.
        return TSaleRouteFixture::Call(path, withToken ? FToken : "", body, method);
    }
    TJson Get(const std::string& path) {
        // A status other than 200 is reported together with the body, but the test goes on, since
        // ASSERT cannot be used in a function that returns a value.
        THttpResponse r = Call("GET", path);
        EXPECT_EQ(r.Status, 200) << r.Body;
        return TJson::parse(r.Body);
    }

    // The session the calls carry: the cashier's, but for the company data,
    // which only the catalogue right (here the super-user's) writes.
    std::string FToken;
};

const char* const kAllRoutes[] = {"/sale/settings/general",  "/sale/settings/sale",
                                  "/sale/settings/reports",  "/sale/settings/logoff",
                                  "/sale/settings/delivery", "/sale/settings/restaurant",
                                  "/sale/settings/company"};

TEST_F(SaleSettingsRoutesTest, FreshDatabaseAnswersTheDefaultsInMemberOrder) {
    // Golden replies: the member order is what the console relies on.
    const std::pair<const char*, const char*> cases[] = {
        {"/sale/settings/general", R"({"success":true})"},
        {"/sale/settings/sale",
         R"({"success":true,"categoryFirst":true,"disableNameSearch":false,)"
         R"("block24hFromFirstReceipt":false,"printBankTxOnFiscalReceipt":false,)"
         R"("marketUseScale":false,"marketUseCustomerDisplay":false,"marketUseOssKds":false,)"
         R"("marketAllowPendingOrders":false,"colorSection":"","colorCategory":"",)"
         R"("colorSubcategory":"","colorProduct":""})"},
        {"/sale/settings/reports",
         R"({"success":true,"printSoldProductsOnClose":false,"printModuleBreakdownOnClose":false,)"
         R"("printInvoicesAndCuiReceiptsOnClose":false,"bankPosEofOnClose":false,)"
         R"("blockZCloseWithOpenOrders":false})"},
        {"/sale/settings/logoff", R"({"success":true,"enabled":false,"seconds":120})"},
        {"/sale/settings/delivery", R"({"success":true,"autoSgrMarcaj":false})"},
        {"/sale/settings/restaurant", R"({"success":true,"autoSgrMarcaj":false})"},
        {"/sale/settings/company",
         R"({"success":true,"cui":"","tara":"Romania","denumire":"","adresa":"","judetId":"",)"
         R"("localitateId":"","administrator":"","nrRegCom":"","platitorTva":"","iban1":"",)"
         R"("banca1":"","iban2":"","banca2":"","anafRadiata":false,"anafInactiva":false,)"
         R"("anafStare":"","anafDataIesireInactivitate":"","workpointAdresa":"",)"
         R"("workpointJudet":"","workpointLocalitate":"","workpointTelefon":"",)"
         R"("invoiceNoteProcentTva":"","invoiceNoteObservatii":""})"},
    };
    for (const auto& [path, golden] : cases) {
        THttpResponse r = Call("GET", path);
        EXPECT_EQ(r.Status, 200) << path;
        // The raw text is compared, not parsed JSON, so member order, spacing and value types all
        // count: seconds must be the number 120, not the string "120".
        EXPECT_EQ(r.Body, golden) << path;
    }
}

TEST_F(SaleSettingsRoutesTest, EveryRouteNeedsASessionAndGetOrPost) {
    for (const char* path : kAllRoutes) {
        THttpResponse anon = Call("GET", path, "", false);
        EXPECT_EQ(anon.Status, 401) << path;
        EXPECT_EQ(anon.Body,
                  R"({"success":false,"errorCode":401,"errorMessage":"Neautentificat."})");
        // Sent with a valid token, so the 405 can come from the method alone.
        THttpResponse put = Call("PUT", path, "{}");
        EXPECT_EQ(put.Status, 405) << path;
        EXPECT_EQ(TJson::parse(put.Body)["errorMessage"], "Trebuie GET sau POST") << path;
        // The path is a char pointer; without the std::string, == would compare addresses instead
        // of text.
        if (std::string(path) == "/sale/settings/general") {
            // The general group reads no body and stores nothing.
            EXPECT_EQ(Call("POST", path, "not json").Body, R"({"success":true})");
            continue;
        }
        if (std::string(path) == "/sale/settings/company") {
            // Asked before the body is read.
            THttpResponse denied = Call("POST", path, "[1]");
            EXPECT_EQ(denied.Status, 403);
            EXPECT_EQ(TJson::parse(denied.Body)["errorMessage"],
                      "Nu aveti dreptul de administrare produse.");
            // The super-user holds the right, so the same body now gets past the 403 and reaches
            // the body check below.
            FToken = FRoot;
        }
        // An array is well-formed JSON, yet it is refused with the invalid-JSON message: the body
        // has to be an object.
        THttpResponse bad = Call("POST", path, "[1]");
        EXPECT_EQ(bad.Status, 400) << path;
        EXPECT_EQ(TJson::parse(bad.Body)["errorMessage"], "JSON invalid in corpul cererii.");
        // Put back after each path so the loop does not depend on the company route being last in
        // the list.
        FToken = FCashier;
    }
}

TEST_F(SaleSettingsRoutesTest, PostWritesEveryMemberAndSwitchesAsOneOrZero) {
    THttpResponse r = Call("POST", "/sale/settings/sale",
                           R"({"categoryFirst":false,"marketUseScale":true,)"
                           R"("colorProduct":"#ff0000","disableNameSearch":"yes"})");
    ASSERT_EQ(r.Body, R"({"success":true})");
    EXPECT_EQ(Text("SELECT value FROM sales_settings WHERE key='sale_category_first'"), "0");
    EXPECT_EQ(Text("SELECT value FROM sales_settings WHERE key='market_use_scale'"), "1");
    // A member of another kind takes the default.
    EXPECT_EQ(Text("SELECT value FROM sales_settings WHERE key='sale_disable_name_search'"), "0");
    TJson got = Get("/sale/settings/sale");
    EXPECT_EQ(got["categoryFirst"], false);
    EXPECT_EQ(got["marketUseScale"], true);
    EXPECT_EQ(got["colorProduct"], "#ff0000");

    // An empty body resets the group to its defaults: categoryFirst back to true.
    Call("POST", "/sale/settings/sale", "{}");
    got = Get("/sale/settings/sale");
    EXPECT_EQ(got["categoryFirst"], true);
    EXPECT_EQ(got["marketUseScale"], false);
    EXPECT_EQ(got["colorProduct"], "");

    // A switch is true only for a stored "1".
    TSalesStore::SetSetting("delivery_auto_sgr_marcaj", "true");
    EXPECT_EQ(Get("/sale/settings/delivery")["autoSgrMarcaj"], false);
    // Delivery and restaurant share the member name autoSgrMarcaj but are stored apart: switching
    // one on leaves the other reading false.
    Call("POST", "/sale/settings/restaurant", R"({"autoSgrMarcaj":true})");
    EXPECT_EQ(Get("/sale/settings/restaurant")["autoSgrMarcaj"], true);
    EXPECT_EQ(Get("/sale/settings/delivery")["autoSgrMarcaj"], false);
}

TEST_F(SaleSettingsRoutesTest, CompanyPostEmptiesLeftOutKeysAndLeavesTheVatLookupAlone) {
    // The name is seeded to be emptied by a POST that leaves it out; the two anaf values are
    // seeded to survive a POST that tries to change them.
    TSalesStore::SetSetting("company_denumire", "Magazin SRL");
    TSalesStore::SetSetting("company_anaf_radiata", "1");
    TSalesStore::SetSetting("company_anaf_stare", "ACTIV");
    FToken = FRoot;
    ASSERT_EQ(Call("POST", "/sale/settings/company",
                   R"({"cui":"RO123","anafRadiata":false,"anafStare":"x"})")
                  .Body,
              R"({"success":true})");
    TJson got = Get("/sale/settings/company");
    EXPECT_EQ(got["cui"], "RO123");
    EXPECT_EQ(got["denumire"], "");
    // Written empty, so the GET default no longer applies.
    EXPECT_EQ(got["tara"], "");
    // The body sent false and "x", yet the seeded "1" and "ACTIV" are still there: these members
    // are ignored on write.
    EXPECT_EQ(got["anafRadiata"], true);
    EXPECT_EQ(got["anafStare"], "ACTIV");
    // This key was neither seeded nor sent. A zero count shows that the POST does not even write a
    // default for a read-only member.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sales_settings WHERE key='company_anaf_inactiva'"), 0);
}

TEST_F(SaleSettingsRoutesTest, LogoffNeedsTenSecondsOnlyWhenEnabled) {
    THttpResponse low = Call("POST", "/sale/settings/logoff", R"({"enabled":true,"seconds":9})");
    EXPECT_EQ(low.Status, 400);
    EXPECT_EQ(TJson::parse(low.Body)["errorMessage"],
              "Numarul de secunde pentru logoff automat trebuie sa fie de cel putin 10.");
    // No row at all, not even for the enabled switch, so the refusal comes before the first write.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sales_settings WHERE key LIKE 'logoff_%'"), 0);

    // The floor of 10 does not apply while the log-off is disabled; 5 is accepted and read back as
    // 5, not raised.
    EXPECT_EQ(Call("POST", "/sale/settings/logoff", R"({"enabled":false,"seconds":5})").Body,
              R"({"success":true})");
    EXPECT_EQ(Call("GET", "/sale/settings/logoff").Body,
              R"({"success":true,"enabled":false,"seconds":5})");
    // The lowest value accepted with the log-off enabled; 9 was refused above.
    Call("POST", "/sale/settings/logoff", R"({"enabled":true,"seconds":10})");
    EXPECT_EQ(Text("SELECT value FROM sales_settings WHERE key='logoff_auto_seconds'"), "10");

    // A stored text that is no whole number reads as the default.
    for (const char* stored : {"abc", "", "12x", "99999999999"}) {
        // "12x" must not be read as 12, so the whole text has to be a number. 99999999999 is above
        // 2147483647, the largest 32-bit signed value, and gives the default 120 instead of a
        // cut-off number.
        TSalesStore::SetSetting("logoff_auto_seconds", stored);
        EXPECT_EQ(Get("/sale/settings/logoff")["seconds"], 120) << stored;
    }
}

}  // namespace
