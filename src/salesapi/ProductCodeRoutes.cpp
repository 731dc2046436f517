/*
 * Lets stations search, save and delete the NC and CPV product codes. Both kinds share one set of
 * handlers; what differs sits in a TCodeTable of store functions, and AddTable ties one such table
 * to three routes. A request is checked for a session, then reaches the store through the table's
 * function pointers. Deleting also looks for products that still use the code.
 */
#include "salesapi/ProductCodeRoutes.h"

#include <cstdint>
#include <string>
#include <vector>

#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "salesapi/CatalogueRouteChecks.h"
#include "salesapi/LinkChecks.h"
#include "salesapi/SalesApiJson.h"
#include "salesapi/SessionChecks.h"
#include "stores/sales/RefDataStore.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {
namespace {

// The store operations of one code table.
struct TCodeTable {
    std::vector<TRefCodRecord> (*Search)(const std::string&, int);
    // Returns a list rather than one record, so HandleList can send it just like a search result;
    // an empty list means no row has the id.
    std::vector<TRefCodRecord> (*ByID)(int64_t);
    int64_t (*Save)(int64_t, const std::string&, const std::string&);
    void (*Delete)(int64_t);
    TSalesLinkTable Table;  // what products name
    const char* Kind;       // "NC" / "CPV"
};

// The values are matched to the fields by position, and the NC and CPV functions have the same
// signatures, so mixing the two kinds up would still compile.
const TCodeTable kNc{TRefDataStore::SearchCoduriNC, TRefDataStore::GetCodNCByID,
                     TRefDataStore::SaveCodNC,      TRefDataStore::DeleteCodNC,
                     TSalesLinkTable::CoduriNC,     "NC"};
const TCodeTable kCpv{TRefDataStore::SearchCoduriCPV, TRefDataStore::GetCodCPVByID,
                      TRefDataStore::SaveCodCPV,      TRefDataStore::DeleteCodCPV,
                      TSalesLinkTable::CoduriCPV,     "CPV"};

TJson CodeJson(const TRefCodRecord& r) {
    TJson j;
    j["id"] = r.ID;
    j["cod"] = r.Cod;
    j["denumire"] = r.Denumire;
    return j;
}

void HandleList(const THttpRequest& request, THttpResponse& response, const TCodeTable& table,
                TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    const int id = ParamInt(request, "id", 0);
    // A positive id wins over "q" and "limit", which are then ignored.
    if (id > 0) return SendItems(response, table.ByID(id), CodeJson);
    // The limit goes on unchanged: a negative one lists every row. The store
    // lists all rows for a query of blanks and control characters.
    const auto q = request.Params.find("q");
    // With no parameters this becomes Search("", 50).
    SendItems(response,
              table.Search(q == request.Params.end() ? std::string() : q->second,
                           ParamInt(request, "limit", 50)),
              CodeJson);
}

void HandleSave(const THttpRequest& request, THttpResponse& response, const TCodeTable& table,
                TSaleSessions& sessions) {
    TJson body;
    if (!ReadSignedInPost(sessions, request, response, body)) return;
    const int64_t id = JsonInt(body, "id", 0);
    const std::string cod = JsonStr(body, "cod");
    const std::string denumire = JsonStr(body, "denumire");
    // Taken as sent: codes are not unique, and blanks are the operator's text.
    if (cod.empty() || denumire.empty())
        return SendError(response, 400, 400, "\"cod\" si \"denumire\" sunt obligatorii.");
    TJson reply;
    // An absent id goes to the store as 0. The reply carries the id that Save returns, not the one
    // sent.
    reply["id"] = table.Save(id, cod, denumire);
    reply["success"] = true;
    SendJsonDoc(response, 200, reply);
}

void HandleDelete(const THttpRequest& request, THttpResponse& response, const TCodeTable& table,
                  TSaleSessions& sessions) {
    TJson body;
    if (!ReadSignedInPost(sessions, request, response, body)) return;
    const int64_t id = JsonInt(body, "id", 0);
    if (id <= 0) return SendError(response, 400, 400, "\"id\" invalid.");
    // A code that products still name stays; one that no row has is no error.
    const auto code = table.ByID(id);
    // The row is fetched for its code, which the refusal quotes, as in: Codul NC "0901". An id
    // without a row skips the check, so repeating a delete is again answered with success.
    if (!code.empty()) {
        const std::string inUse = InUseRefusal(
            table.Table, id, std::string("Codul ") + table.Kind + " \"" + code.front().Cod + "\"",
            "folosit", "alegeti alt cod la aceste produse inainte de a-l sterge");
        // 409 rather than 400: the request is well formed, but products have to be given another
        // code first.
        if (!inUse.empty()) return SendError(response, 409, 409, inUse);
    }
    table.Delete(id);
    SendJsonDoc(response, 200, TJson{{"success", true}});
}

// The handlers keep a pointer to the table and a reference to the sessions, so both must live as
// long as the routes. kNc and kCpv do, being namespace constants; a table local to the caller
// would leave the handlers with a dangling pointer.
void AddTable(TRouteTable& routes, const std::string& base, const TCodeTable& table,
              TSaleSessions& sessions) {
    const TCodeTable* t = &table;
    routes.Add(base, [t, &sessions](const THttpRequest& q, THttpResponse& r) {
        HandleList(q, r, *t, sessions);
    });
    routes.Add(base + "/save", [t, &sessions](const THttpRequest& q, THttpResponse& r) {
        HandleSave(q, r, *t, sessions);
    });
    routes.Add(base + "/delete", [t, &sessions](const THttpRequest& q, THttpResponse& r) {
        HandleDelete(q, r, *t, sessions);
    });
}

}  // namespace

void RegisterProductCodeRoutes(TRouteTable& routes, TSaleSessions& sessions) {
    AddTable(routes, "/sale/nomenclatoare/codurinc", kNc, sessions);
    AddTable(routes, "/sale/nomenclatoare/coduricpv", kCpv, sessions);
}

}  // namespace kv
