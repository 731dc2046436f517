/*
 * Builds the sales routes in-process and feeds them requests without a socket. SetUp creates the
 * users, signs them in through FSessions and registers the routes on that same object, so the
 * tokens it stores are the ones the handlers check. The service callbacks append to vectors under
 * FMutex, and tests look at those records or the spool folder after a call.
 */
#include "SalesApiHarness.h"

#include <algorithm>
#include <filesystem>

#include "host/RouteHelpers.h"
#include "platform/Paths.h"
#include "platform/Timeouts.h"
#include "salesapi/ReceiptSpool.h"
#include "salesapi/SalesApiRoutes.h"
#include "stores/sales/SalesStore.h"

namespace kvtest {

kv::TJson TApiReply::Json() const {
    kv::TJson j;
    kv::ParseJsonText(Body, j);
    return j;
}

// Order matters: the base fixture comes first because the users are stored in its database, and
// both users must exist before Login.
void TSalesApiHarness::SetUp() {
    TSalesDbFixture::SetUp();
    // Cleared here and again in TearDown, so a timeout set by one test does not reach the next.
    kv::ClearTimeoutsForTests();
    const int32_t ana = kv::TSalesStore::CreateSaleUser("ana", "p1", "User");
    kv::TSalesStore::SetSaleUserModules(ana, {"market", "restaurant"});
    kv::TSalesStore::SetSaleUserRights(ana, {{"general", "rapoarte"}});
    // Unlike "ana", this user is given no modules and no rights.
    kv::TSalesStore::CreateSaleUser("ion", "p2", "User");
    FToken = Login("ana", "p1");
    FToken2 = Login("ion", "p2");

    // The struct is local, but its callbacks capture this and its pointers name fixture members,
    // so the routes may be called only while the fixture lives.
    kv::TSalesApiServices services;
    services.Log = [this](const std::string& line) {
        std::lock_guard lock(FMutex);
        FLog.push_back(line);
    };
    services.AutoPrintProductLabels = [this](int32_t product, int32_t orderNr,
                                             const std::string& user, double qty) {
        std::lock_guard lock(FMutex);
        FLabels.emplace_back(product, orderNr, user, qty);
    };
    services.DispatchSoldLines = [this](int32_t orderNr, const kv::TSalesReceiptInput& in) {
        std::lock_guard lock(FMutex);
        // Keeps just the number of lines; their content is not recorded.
        FDispatched.emplace_back(orderNr, in.Lines.size());
    };
    services.Spool = &FSpool;
    services.Hub = &FWsHub;
    services.OpsJournal = &FJournal;
    services.OrderDisplays = &FOrderDisplays;
    kv::RegisterSalesApiRoutes(FRoutes, services, FSessions);
}

void TSalesApiHarness::TearDown() {
    kv::ClearTimeoutsForTests();
    TSalesDbFixture::TearDown();
}

std::string TSalesApiHarness::Login(const std::string& AUser, const std::string& APassword) {
    // A failed login marks the test as failed but does not stop it; the token then comes from a
    // session Login did not fill successfully.
    kv::TSaleSession s;
    EXPECT_TRUE(FSessions.Login(AUser, APassword, s)) << AUser;
    return s.Token;
}

TApiReply TSalesApiHarness::Call(const std::string& AMethod, const std::string& APath,
                                 const std::string& ABody, const std::string& AQuery) const {
    return CallAs(FToken, AMethod, APath, ABody, AQuery);
}

// Looks the route up by the lower-cased path while Document keeps the caller's spelling. An empty
// token leaves the header out altogether. If no route matches, the test fails and the reply holds
// the response's initial status and body, with no null handler called.
TApiReply TSalesApiHarness::CallAs(const std::string& AToken, const std::string& AMethod,
                                   const std::string& APath, const std::string& ABody,
                                   const std::string& AQuery) const {
    kv::THttpRequest req;
    req.Method = AMethod;
    req.Document = APath;
    req.PathLower = kv::ToLowerAscii(APath);
    req.QueryString = AQuery;
    req.Params = kv::ParseQuery(AQuery);
    req.Body = ABody;
    req.PeerIp = "192.168.1.20";
    if (!AToken.empty()) req.Headers["X-Sale-Token"] = AToken;
    kv::THttpResponse resp;
    const kv::THttpHandler* h = FRoutes.Find(req.PathLower);
    EXPECT_NE(h, nullptr) << APath;
    if (h) (*h)(req, resp);
    return {resp.Status, resp.Body};
}

std::string TSalesApiHarness::SaleBody(const std::string& AExtraMembers, double ATotal) {
    kv::TJson j;
    j["saleModule"] = "restaurant";
    j["idCasaMarcat"] = "CM1";
    j["paymentModeId"] = 1;
    j["paymentModeName"] = "Numerar";
    j["total"] = ATotal;
    j["lines"] = kv::TJson::array({{{"productId", 5},
                                    {"productName", "Supa"},
                                    {"quantity", 1},
                                    {"unitPrice", ATotal},
                                    {"lineTotal", ATotal}}});
    std::string text = kv::DumpJson(j);
    // substr(1) drops the opening brace so the extra members go first: "a":1 yields {"a":1,
    // followed by the standard members. A name that is also standard therefore appears twice.
    if (!AExtraMembers.empty()) text = "{" + AExtraMembers + "," + text.substr(1);
    return text;
}

// Returns a copy made under the lock, so the caller can walk it while callbacks go on appending.
std::vector<std::string> TSalesApiHarness::LogLines() const {
    std::lock_guard lock(FMutex);
    return FLog;
}

bool TSalesApiHarness::LogHas(const std::string& AText) const {
    // LogLines takes FMutex itself, and the mutex is not recursive, so this must not be called
    // with it held.
    for (const auto& l : LogLines())
        if (l.find(AText) != std::string::npos) return true;
    return false;
}

std::vector<std::string> TSalesApiHarness::SpoolFiles() const {
    std::vector<std::string> out;
    const std::string folder = kv::TPaths::Home() + "/Spool/bonuri";
    // A folder that does not exist yet counts as an empty spool.
    if (!std::filesystem::is_directory(folder)) return out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.is_regular_file() && e.path().extension() == ".json")
            out.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting lets tests compare names by position.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace kvtest
