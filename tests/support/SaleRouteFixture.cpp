/*
 * Builds a request by hand, gives it to the handler found in the route table and returns the
 * response that handler filled, with no server in between. The logins made in set-up need the
 * store that the base fixture opens, and their tokens are what the tests pass on to the calls.
 */
#include "support/SaleRouteFixture.h"

#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"

namespace kvtest {

void TSaleRouteFixture::SetUp() {
    TSalesDbFixture::SetUp();
    FSessions.SetSuperUserPasswordHash(kv::SaleUserPasswordHash("root-pass"));
    kv::TSalesStore::CreateSaleUser("casier", "p", "User");
    FCashier = Login("casier", "p");
    FRoot = Login("super_user", "root-pass");
}

void TSaleRouteFixture::TearDown() {
    TSalesDbFixture::TearDown();
}

std::string TSaleRouteFixture::Login(const std::string& user, const std::string& pass) {
    kv::TSaleSession s;
    EXPECT_TRUE(FSessions.Login(user, pass, s)) << user;
    return s.Token;
}

kv::THttpResponse TSaleRouteFixture::Call(const std::string& path, const std::string& token,
                                          const std::string& body, const std::string& method,
                                          const std::map<std::string, std::string>& params) {
    kv::THttpRequest q;
    q.Method = method;
    q.Document = path;
    q.PathLower = path;
    q.Body = body;
    q.Params = params;
    if (!token.empty()) q.Headers[kv::kSaleTokenHeader] = token;
    kv::THttpResponse r;
    const auto* h = FRoutes.Find(path);
    EXPECT_NE(h, nullptr) << path;
    // An unknown path has already failed the test above; it then gets a default response instead
    // of a null dereference.
    if (h) (*h)(q, r);
    return r;
}

void TSaleRouteFixture::ExpectProductRightAskedFirst(const std::string& path) {
    // The empty string makes Call leave the token header out, which is the case without a session.
    for (const std::string& token : {std::string(), FCashier}) {
        const kv::THttpResponse r = Call(path, token, "{}", "GET");
        EXPECT_EQ(r.Status, 403) << path;
        EXPECT_EQ(Json(r)["errorMessage"], "Nu aveti dreptul de administrare produse.") << path;
    }
}

}  // namespace kvtest
