// The sale catalogue as a till's browser fetches it from the running
// service: compressed when asked for, not sent again while it is unchanged,
// sent again as soon as it changes.
#include <gtest/gtest.h>

#include "SuperUserService.h"
#include "stores/sales/SalesStore.h"
#include "support/Gunzip.h"

using namespace kv;
using kvtest::THeaderList;

namespace {

TEST(SalesCatalogueService, CompressedRevalidatedAndSentAgainWhenChanged) {
    kvtest::TSuperUserService svc;
    ASSERT_NO_FATAL_FAILURE(svc.StartAndLogIn());
    const std::string token = svc.Token();
    const std::string path = "/sale/products/salescatalog?module=market";
    const auto get = [&](THeaderList headers) {
        headers.emplace_back("X-Sale-Token", token);
        return svc.Get(path, headers);
    };

    const auto plain = get({});
    ASSERT_EQ(plain.Status, 200) << plain.Body;
    EXPECT_TRUE(plain.Json().value("success", false)) << plain.Body;
    EXPECT_FALSE(plain.HasHeader("Content-Encoding"));
    const std::string etag = plain.Header("ETag");
    ASSERT_FALSE(etag.empty());
    EXPECT_EQ(plain.Header("Vary"), "Accept-Encoding");

    const auto zipped = get({{"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_EQ(zipped.Status, 200);
    EXPECT_EQ(zipped.Header("Content-Encoding"), "gzip");
    EXPECT_EQ(zipped.Header("ETag"), etag);
    EXPECT_EQ(kvtest::Gunzip(zipped.Body), plain.Body);

    const auto same = get({{"Accept-Encoding", "gzip"}, {"If-None-Match", etag}});
    EXPECT_EQ(same.Status, 304);
    EXPECT_TRUE(same.Body.empty());
    EXPECT_EQ(same.Header("ETag"), etag);
    // The connection's next request is served as usual after a reply without body.
    EXPECT_EQ(get({}).Body, plain.Body);

    // A new category changes the catalogue: the copy the till holds is stale.
    TSalesStore::Init(svc.Home() + "/kestrova_sales.sqlite3");
    TSalesStore::CreateCategory("C1", "Lactate", 1, "", "");
    TSalesStore::ResetForTests();
    const auto changed = get({{"If-None-Match", etag}});
    ASSERT_EQ(changed.Status, 200);
    EXPECT_NE(changed.Header("ETag"), etag);
    EXPECT_NE(changed.Body.find("Lactate"), std::string::npos) << changed.Body;
    EXPECT_EQ(svc.Stop(), 0);
}

}  // namespace
