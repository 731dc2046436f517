// Route handlers called in process on a migrated sales database, with
// in-memory sessions of a cashier ("casier", role User) and of the
// super-user. A test registers its routes into FRoutes in SetUp and calls
// them through Call.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/HttpTypes.h"
#include "host/JsonReply.h"
#include "host/RouteTable.h"
#include "stores/sessions/SaleSessions.h"
#include "support/SalesDbFixture.h"

namespace kvtest {

class TSaleRouteFixture : public TSalesDbFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Login(const std::string& user, const std::string& pass);
    // Runs the handler of the path (the path must be registered) with the
    // token in "X-Sale-Token" when it is not empty.
    kv::THttpResponse Call(const std::string& path, const std::string& token,
                           const std::string& body = "", const std::string& method = "POST",
                           const std::map<std::string, std::string>& params = {});
    static kv::TJson Json(const kv::THttpResponse& r) { return kv::TJson::parse(r.Body); }
    // A route of the products right (general / admin_produse) answers 403 with
    // its text without a session and to the cashier, before it looks at the
    // method (the call is a GET).
    void ExpectProductRightAskedFirst(const std::string& path);
    // The member names of a JSON object, in their order.
    static std::vector<std::string> Keys(const kv::TJson& j) {
        std::vector<std::string> keys;
        for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
        return keys;
    }

    // The sessions the routes check, declared before the table whose rows reach them.
    kv::TSaleSessions FSessions;
    kv::TRouteTable FRoutes;
    std::string FCashier, FRoot;
};

}  // namespace kvtest
