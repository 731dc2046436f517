// In-process harness for the sales routes: a migrated sales database in a
// temporary home, two signed-in users ("ana" with the reports right, "ion"
// without), the routes registered with recording fakes of the services, and a
// call that runs one request through the route table.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "host/JsonReply.h"
#include "host/OpsJournal.h"
#include "host/RouteTable.h"
#include "kitchen/WebSocketMessages.h"
#include "salesapi/ReceiptSpool.h"
#include "stores/osskds/OssKdsStore.h"
#include "stores/sessions/SaleSessions.h"
#include "support/SalesDbFixture.h"

namespace kvtest {

struct TApiReply {
    int Status = 0;
    std::string Body;
    kv::TJson Json() const;
};

class TSalesApiHarness : public TSalesDbFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // A request through the route table; the token is "ana"'s unless given
    // ("" sends none). AQuery is the raw query string of a GET.
    TApiReply Call(const std::string& AMethod, const std::string& APath,
                   const std::string& ABody = "", const std::string& AQuery = "") const;
    TApiReply CallAs(const std::string& AToken, const std::string& AMethod,
                     const std::string& APath, const std::string& ABody = "",
                     const std::string& AQuery = "") const;
    TApiReply Create(const std::string& ABody) const {
        return Call("POST", "/sale/receipts/create", ABody);
    }

    // A sale of one or more lines as a till posts it: one line of "total"
    // unless ALines is given, paid by the header payment mode.
    static std::string SaleBody(const std::string& AExtraMembers = "", double ATotal = 10.0);

    std::string Login(const std::string& AUser, const std::string& APassword);
    std::vector<std::string> LogLines() const;
    bool LogHas(const std::string& AText) const;
    std::vector<std::string> SpoolFiles() const;  // names of *.json in the spool folder

    // The sessions the routes check, declared before the table whose rows reach them.
    kv::TSaleSessions FSessions;
    kv::TRouteTable FRoutes;
    // The spool's clock: it moves only when a test moves it, so a replay
    // within the interval of the last one does nothing.
    std::atomic<uint32_t> FSpoolTick{1};
    kv::TReceiptSpool FSpool{[this] { return FSpoolTick.load(); }};
    // The order-display store the routes move kitchen marks in; not opened
    // until a test opens it.
    kv::TOssKdsStore FOrderDisplays{FDir.File("osskds.sqlite3")};
    // The kitchen's hub the routes reach the sale stations through.
    kv::TWsHub FWsHub{FOrderDisplays};
    // The operations journal the routes write to; it runs only where a test starts it.
    kv::TOpsJournal FJournal;
    std::string FToken;   // ana
    std::string FToken2;  // ion
    mutable std::mutex FMutex;
    std::vector<std::string> FLog;
    // (product id, order nr, user, quantity)
    std::vector<std::tuple<int, int, std::string, double>> FLabels;
    // (order nr, number of lines)
    std::vector<std::pair<int, size_t>> FDispatched;
};

}  // namespace kvtest
