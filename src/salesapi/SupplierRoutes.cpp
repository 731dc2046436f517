/*
 * Answers the supplier list and its three writes, keeping no state of its own: each handler checks
 * the request, reads the JSON members it needs and calls TSalesStore. The writes share
 * ReadSignedInPost for session, method and body, and create and update also share ReadFields, so a
 * supplier is read alike in both. A check that fails has already written its reply, and the
 * handler just returns.
 */
#include "salesapi/SupplierRoutes.h"

#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "platform/Text.h"
#include "salesapi/SessionChecks.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {
namespace {

constexpr const char* kNameRequiredText = "\"denumire\" este obligatorie.";
constexpr const char* kBadIdText = "\"id\" lipseste sau e invalid.";

// The JSON member names come from kFurnizorMap, so a change there changes what the list answers.
TJson SupplierJson(const TFurnizor& f) {
    return kFurnizorMap.Json(f);
}

// The members that create and update share; the name is trimmed, the rest
// kept as given.
struct TSupplierFields {
    // ReadFields fills these by position. All seven are strings, so a changed order here would
    // compile and silently swap values; keep both in step.
    std::string Denumire, Cui, NrRegCom, Adresa, Telefon, Email, PlatitorTva;
};

TSupplierFields ReadFields(const TJson& body) {
    return {Trim(JsonStr(body, "denumire")), JsonStr(body, "cui"),     JsonStr(body, "nrRegCom"),
            JsonStr(body, "adresa"),         JsonStr(body, "telefon"), JsonStr(body, "email"),
            JsonStr(body, "platitorTva")};
}

void HandleFurnizori(const THttpRequest& request, THttpResponse& response,
                     TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response) || !RequireGet(request, response)) return;
    TJson items = TJson::array();
    // Only the exact value "1" adds the inactive suppliers; a missing parameter or "true" lists
    // the active ones.
    for (const TFurnizor& f : TSalesStore::GetAllFurnizori(request.Param("includeInactive") == "1"))
        items.push_back(SupplierJson(f));
    SendJsonDoc(response, 200, TJson{{"success", true}, {"items", std::move(items)}});
}

void HandleFurnizoriCreate(const THttpRequest& request, THttpResponse& response,
                           TSaleSessions& sessions) {
    TJson body;
    if (!ReadSignedInPost(sessions, request, response, body)) return;
    const TSupplierFields f = ReadFields(body);
    // The name was trimmed before this test, so a name of blanks only is refused like a missing
    // one.
    if (f.Denumire.empty()) return SendError(response, 400, 400, kNameRequiredText);
    const int32_t id = TSalesStore::CreateFurnizor(f.Denumire, f.Cui, f.NrRegCom, f.Adresa,
                                                   f.Telefon, f.Email, f.PlatitorTva);
    SendJsonDoc(response, 200, TJson{{"success", true}, {"id", id}});
}

void HandleFurnizoriUpdate(const THttpRequest& request, THttpResponse& response,
                           TSaleSessions& sessions) {
    TJson body;
    if (!ReadSignedInPost(sessions, request, response, body)) return;
    const int id = JsonInt(body, "id", 0);
    // A missing "id" reads as 0 and is refused here together with negative ones, before the store
    // is called.
    if (id <= 0) return SendError(response, 400, 400, kBadIdText);
    const TSupplierFields f = ReadFields(body);
    // Update replaces the whole set of fields, so the name is required again even when only
    // another field changes.
    if (f.Denumire.empty()) return SendError(response, 400, 400, kNameRequiredText);
    // "activ" left out reactivates: the form always sends it.
    TSalesStore::UpdateFurnizor(id, f.Denumire, f.Cui, f.NrRegCom, f.Adresa, f.Telefon, f.Email,
                                JsonBool(body, "activ", true), f.PlatitorTva);
    SendJsonDoc(response, 200, TJson{{"success", true}});
}

void HandleFurnizoriDelete(const THttpRequest& request, THttpResponse& response,
                           TSaleSessions& sessions) {
    TJson body;
    if (!ReadSignedInPost(sessions, request, response, body)) return;
    const int id = JsonInt(body, "id", 0);
    // Same rule as in update: 0 stands for a missing id and never reaches the store.
    if (id <= 0) return SendError(response, 400, 400, kBadIdText);
    TSalesStore::DeleteFurnizor(id);
    SendJsonDoc(response, 200, TJson{{"success", true}});
}

}  // namespace

void RegisterSupplierRoutes(TRouteTable& routes, TSaleSessions& sessions) {
    routes.Add("/sale/nomenclatoare/furnizori", WithSessions(sessions, HandleFurnizori));
    routes.Add("/sale/nomenclatoare/furnizori/create",
               WithSessions(sessions, HandleFurnizoriCreate));
    routes.Add("/sale/nomenclatoare/furnizori/update",
               WithSessions(sessions, HandleFurnizoriUpdate));
    routes.Add("/sale/nomenclatoare/furnizori/delete",
               WithSessions(sessions, HandleFurnizoriDelete));
}

}  // namespace kv
