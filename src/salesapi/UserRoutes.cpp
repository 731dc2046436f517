/*
 * Lists, saves and deactivates job functions. Reading needs only a signed-in user, while both
 * writes need the right checked by RequireAdminUsersRight. The writes test the right first, then
 * the method, then the body, and the store is called only when all of them and the field checks
 * have passed.
 */
#include "salesapi/UserRoutes.h"

#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "platform/Text.h"
#include "salesapi/SessionChecks.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {
namespace {

// The right that guards the administration of accounts and functions.
bool RequireAdminUsersRight(const THttpRequest& request, THttpResponse& response) {
    // CheckSaleAuthRight wants somewhere to put the user and role; only its yes or no is used
    // here.
    std::string user, role;
    if (CheckSaleAuthRight(request, "general", "admin_utilizatori", user, role)) return true;
    SendRightDenied(response, "general", "admin_utilizatori");
    return false;
}

void HandleFunctii(const THttpRequest& request, THttpResponse& response) {
    // Unlike the two writes, the list answers through RequireSignedIn, so no particular right is
    // asked for.
    if (!RequireSignedIn(request, response)) return;
    TJson items = TJson::array();
    for (const TFunctieUtilizator& f :
         TSalesStore::GetAllFunctiiUtilizatori(request.Param("includeInactive") == "1"))
        items.push_back(
            TJson{{"id", f.ID}, {"denumire", f.Denumire}, {"active", f.Active}, {"ord", f.Ord}});
    SendJsonDoc(response, 200, TJson{{"success", true}, {"items", std::move(items)}});
}

// The right alone decides: without a session the answer is 403, not 401.
void HandleFunctiiSave(const THttpRequest& request, THttpResponse& response) {
    if (!RequireAdminUsersRight(request, response) || !RequirePost(request, response)) return;
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    const std::string name = Trim(JsonStr(body, "denumire"));
    if (name.empty()) return SendError(response, 400, 400, "\"denumire\" este obligatorie.");
    int id = JsonInt(body, "id", 0);
    const int ord = JsonInt(body, "ord", 0);
    // One route does both jobs: without "id", or with 0, a function is created and id becomes the
    // new one; with 7, function 7 is updated and 7 is answered back. "active" is read only on
    // update, where leaving it out means true. "ord" left out is 0 in both cases.
    if (id <= 0)
        id = TSalesStore::CreateFunctieUtilizator(name, ord);
    else
        TSalesStore::UpdateFunctieUtilizator(id, name, JsonBool(body, "active", true), ord);
    SendJsonDoc(response, 200, TJson{{"id", id}, {"success", true}});
}

void HandleFunctiiDelete(const THttpRequest& request, THttpResponse& response) {
    if (!RequireAdminUsersRight(request, response) || !RequirePost(request, response)) return;
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    const int id = JsonInt(body, "id", 0);
    // Here a missing id is an error, whereas in save it means create.
    if (id <= 0) return SendError(response, 400, 400, "\"id\" invalid.");
    // Only deactivated: accounts keep referring to it.
    TSalesStore::DeleteFunctieUtilizator(id);
    SendJsonDoc(response, 200, TJson{{"success", true}});
}

}  // namespace

void RegisterUserRoutes(TRouteTable& routes) {
    routes.Add("/sale/nomenclatoare/functii", HandleFunctii);
    routes.Add("/sale/nomenclatoare/functii/save", HandleFunctiiSave);
    routes.Add("/sale/nomenclatoare/functii/delete", HandleFunctiiDelete);
}

}  // namespace kv
