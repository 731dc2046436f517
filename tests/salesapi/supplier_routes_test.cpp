// The supplier routes in-process: check order, the required name, the
// active flag and the list filter.
#include <gtest/gtest.h>

#include "host/JsonReply.h"
#include "salesapi/SupplierRoutes.h"
#include "stores/sales/SalesStore.h"
#include "support/SaleRouteFixture.h"
#include "support/SalesDbFixture.h"

using namespace kv;

namespace {

// Both tests go through Call with the fixture's cashier token, so a request passes the same
// session, method and body checks as any other; List parses the reply, Post hands it back raw.
class SupplierRoutesTest : public kvtest::TSaleRouteFixture {
protected:
    // The base SetUp runs first because the supplier routes are registered into the FRoutes and
    // FSessions this class inherits.
    void SetUp() override {
        TSaleRouteFixture::SetUp();
        RegisterSupplierRoutes(FRoutes, FSessions);
    }
    // Takes only the path's tail, such as "/create", and relies on Call's default method being one
    // these POST-only routes accept.
    THttpResponse Post(const std::string& path, const std::string& body) {
        return Call("/sale/nomenclatoare/furnizori" + path, FCashier, body);
    }
    // The parameter is left out, not sent as "0", when inactive suppliers are not wanted, so
    // List(false) also covers the route's default filter.
    TJson List(bool includeInactive) {
        std::map<std::string, std::string> params;
        if (includeInactive) params["includeInactive"] = "1";
        THttpResponse r = Call("/sale/nomenclatoare/furnizori", FCashier, "", "GET", params);
        EXPECT_EQ(r.Status, 200) << r.Body;
        return TJson::parse(r.Body);
    }
};

TEST_F(SupplierRoutesTest, ChecksAndRefusals) {
    struct TCase {
        const char* Method;
        const char* Path;
        const char* Body;
        bool Token;
        int Status;
        const char* Message;
    };
    // Several rows break two rules at once to pin which check answers first: GET on /create
    // without a token gives 401, not 405, and an update with neither id nor name complains about
    // the id. The body "[]" parses as JSON but is still refused, since an object is needed.
    const TCase cases[] = {
        {"GET", "", "", false, 401, "Neautentificat."},
        {"POST", "", "{}", true, 405, "Trebuie GET"},
        {"GET", "/create", "{}", false, 401, "Neautentificat."},
        {"GET", "/create", "{}", true, 405, "Trebuie POST"},
        {"POST", "/create", "[]", true, 400, "JSON invalid in corpul cererii."},
        {"POST", "/create", R"({"denumire":"   "})", true, 400, "\"denumire\" este obligatorie."},
        {"POST", "/update", R"({"denumire":"   "})", true, 400, "\"id\" lipseste sau e invalid."},
        {"POST", "/update", R"({"id":1,"denumire":" "})", true, 400,
         "\"denumire\" este obligatorie."},
        {"POST", "/delete", R"({"id":-3})", true, 400, "\"id\" lipseste sau e invalid."},
    };
    for (const TCase& c : cases) {
        THttpResponse r = Call(std::string("/sale/nomenclatoare/furnizori") + c.Path,
                               c.Token ? FCashier : "", c.Body, c.Method);
        EXPECT_EQ(r.Status, c.Status) << c.Method << c.Path << c.Body;
        EXPECT_EQ(TJson::parse(r.Body)["errorMessage"], c.Message) << c.Method << c.Path << c.Body;
    }
    // Inactive rows are included, so a supplier stored by a refused create could not hide behind
    // the filter.
    EXPECT_EQ(List(true)["items"].size(), 0u);
}

TEST_F(SupplierRoutesTest, CreateUpdateListAndDelete) {
    THttpResponse created = Post("/create", R"({"denumire":"  Beta SRL ","cui":" RO1 ",)"
                                            R"("telefon":"0700","platitorTva":"da"})");
    ASSERT_EQ(created.Status, 200) << created.Body;
    const int id = TJson::parse(created.Body)["id"];
    Post("/create", R"({"denumire":"Alfa"})");
    // Alfa, created second with id 2, comes first because the list is ordered by name. The name
    // was trimmed, while " RO1 " kept its spaces.
    EXPECT_EQ(List(false).dump(),
              TJson::parse(R"({"success":true,"items":[)"
                           R"({"id":2,"denumire":"Alfa","cui":"","nrRegCom":"","adresa":"",)"
                           R"("telefon":"","email":"","platitorTva":"","activ":true},)"
                           R"({"id":1,"denumire":"Beta SRL","cui":" RO1 ","nrRegCom":"",)"
                           R"("adresa":"","telefon":"0700","email":"","platitorTva":"da",)"
                           R"("activ":true}]})")
                  .dump());

    // Deactivated: hidden unless asked for.
    const std::string upd = R"({"id":)" + std::to_string(id) + R"(,"denumire":"Beta")";
    EXPECT_EQ(Post("/update", upd + R"(,"activ":false})").Body, R"({"success":true})");
    EXPECT_EQ(List(false)["items"].size(), 1u);
    TJson all = List(true)["items"];
    ASSERT_EQ(all.size(), 2u);
    // Index 1 is the updated supplier, as "Beta" still sorts after "Alfa".
    EXPECT_EQ(all[1]["activ"], false);
    EXPECT_EQ(all[1]["telefon"], "");  // every field is overwritten
    // An update without "activ" reactivates.
    Post("/update", upd + "}");
    EXPECT_EQ(List(false)["items"].size(), 2u);
    // Unknown ids change nothing and still succeed.
    EXPECT_EQ(Post("/update", R"({"id":99,"denumire":"X"})").Body, R"({"success":true})");
    EXPECT_EQ(Post("/delete", R"({"id":99})").Body, R"({"success":true})");
    EXPECT_EQ(Post("/delete", R"({"id":)" + std::to_string(id) + "}").Body, R"({"success":true})");
    // Counting inactive rows too shows the delete removed the row, where a mere deactivation would
    // leave 2.
    EXPECT_EQ(List(true)["items"].size(), 1u);
}

}  // namespace
