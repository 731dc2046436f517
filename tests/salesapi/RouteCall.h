// Calls one route of a route table in-process, as the dispatcher would after
// matching the path: the method, the sale token header (when given) and the
// body, and returns what the handler answered.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host/RouteTable.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"
#include "support/SalesDbFixture.h"

namespace kvtest {

inline kv::THttpResponse CallRoute(const kv::TRouteTable& routes, const std::string& method,
                                   const std::string& path, const std::string& body,
                                   const std::string& token,
                                   const std::map<std::string, std::string>& params = {}) {
    kv::THttpRequest r;
    r.Method = method;
    r.Document = r.PathLower = path;
    if (!token.empty()) r.Headers[kv::kSaleTokenHeader] = token;
    r.Body = body;
    r.Params = params;
    kv::THttpResponse out;
    const kv::THttpHandler* h = routes.Find(path);
    EXPECT_NE(h, nullptr) << path;
    if (h) (*h)(r, out);
    return out;
}

// A migrated database, one route group registered by the test and a signed-in
// operator ("casier", role User) whose token FToken the calls carry.
class TSignedInRouteTest : public TSalesDbFixture {
protected:
    void SetUp() override {
        TSalesDbFixture::SetUp();
        kv::TSalesAuthManager::Shutdown();
        kv::TSalesStore::CreateSaleUser("casier", "p", "User");
        kv::TSaleSession s;
        ASSERT_TRUE(kv::TSalesAuthManager::Login("casier", "p", s));
        FToken = s.Token;
    }
    void TearDown() override {
        kv::TSalesAuthManager::Shutdown();
        TSalesDbFixture::TearDown();
    }

    kv::TRouteTable FRoutes;
    std::string FToken;
};

}  // namespace kvtest
