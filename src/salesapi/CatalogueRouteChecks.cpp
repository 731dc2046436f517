/*
 * Gives the catalogue routes a common gate for changes, a few readers of parameters, and the short
 * success replies. The checks answer a refusal themselves, so a handler that gets false only has
 * to return.
 */
#include "salesapi/CatalogueRouteChecks.h"

#include <string>

#include "host/RouteHelpers.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {
namespace {

inline constexpr const char* kRightScope = "general";
inline constexpr const char* kRightKey = "admin_produse";

}  // namespace

bool RequireProductAdmin(TSaleSessions& ASessions, const THttpRequest& request,
                         THttpResponse& response) {
    std::string user, role;
    // The user and role are filled in by the check but not needed here; just the yes or no counts.
    if (CheckSaleAuthRight(ASessions, request, kRightScope, kRightKey, user, role)) return true;
    SendRightDenied(response, kRightScope, kRightKey);
    return false;
}

bool RequireProductAdminPost(TSaleSessions& ASessions, const THttpRequest& request,
                             THttpResponse& response, TJson& body) {
    // The && stops at the first check that fails, so a single refusal is sent and the body is
    // parsed only for a permitted POST.
    return RequireProductAdmin(ASessions, request, response) && RequirePost(request, response) &&
           ParseJsonObjectBody(request, response, body);
}

bool IncludeInactive(const THttpRequest& request) {
    return ParamText(request, "includeInactive") == "1";
}

std::string ParamText(const THttpRequest& request, const char* AName) {
    const auto it = request.Params.find(AName);
    return it == request.Params.end() ? std::string() : it->second;
}

bool IsSaleModule(const std::string& AModule) {
    for (const char* m : {"market", "restaurant", "delivery", "facturare", "hotel"})
        if (AModule == m) return true;
    return false;
}

// The last two digits decide: 00 and 20 to 99 take "de", 01 to 19 do not. So 119 gives "119
// produse", 120 gives "120 de produse" and 100 gives "100 de produse", while a plain 0 is excepted
// and gives "0 produse".
std::string CountText(int64_t ACount, const char* ASingular, const char* APlural) {
    if (ACount == 1) return "1 " + std::string(ASingular);
    const int64_t lastTwo = ACount % 100;
    const bool withDe = ACount != 0 && (lastTwo == 0 || lastTwo >= 20);
    return std::to_string(ACount) + (withDe ? " de " : " ") + APlural;
}

void SendSaved(THttpResponse& response, std::int32_t id) {
    TJson reply;
    reply["id"] = id;
    reply["success"] = true;
    SendJsonDoc(response, 200, reply);
}

void SendSuccess(THttpResponse& response) {
    SendJsonDoc(response, 200, TJson{{"success", true}});
}

}  // namespace kv
