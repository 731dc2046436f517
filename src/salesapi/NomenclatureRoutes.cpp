/*
 * Serves the list, save and delete calls for VAT rates over HTTP. A request passes the session
 * check first, then, for save and delete, the POST and JSON body checks; the helpers send their
 * own refusal, so a handler that gets false just returns. Save copies the body into a
 * TSalesTvaRate, runs it through TvaRateRefusal and only then lets TSalesStore create or update
 * the row. No state is kept here between calls: the rates live in the store.
 */
#include "salesapi/NomenclatureRoutes.h"

#include <cstdint>
#include <string>

#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "platform/Text.h"
#include "salesapi/SalesApiJson.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {
namespace {

// The session found is dropped: these routes need to know that someone is signed in, not who it
// is.
bool RequireSession(const THttpRequest& request, THttpResponse& response) {
    TSaleSession session;
    if (CurrentSaleSession(request, session)) return true;
    SendNotAuthenticated(response);
    return false;
}

// The order of the three checks decides which refusal a bad call gets: without a session it is
// told so even when the method or body is wrong too. The body is filled only when the first two
// pass.
bool RequireSessionPost(const THttpRequest& request, THttpResponse& response, TJson& body) {
    return RequireSession(request, response) && RequirePost(request, response) &&
           ParseJsonObjectBody(request, response, body);
}

// "includeInactive" counts only as exactly "1".
bool IncludeInactive(const THttpRequest& request) {
    const auto it = request.Params.find("includeInactive");
    return it != request.Params.end() && it->second == "1";
}

void SendSaved(THttpResponse& response, int32_t id) {
    TJson reply;
    reply["id"] = id;
    reply["success"] = true;
    SendJsonDoc(response, 200, reply);
}

// The delete routes' shared start: a positive "id", else 400.
bool ReadDeleteID(const THttpRequest& request, THttpResponse& response, int32_t& id) {
    TJson body;
    if (!RequireSessionPost(request, response, body)) return false;
    // A missing "id" becomes 0 and so falls into the same 400 as a negative one.
    id = JsonInt(body, "id", 0);
    if (id > 0) return true;
    SendError(response, 400, 400, "\"id\" invalid.");
    return false;
}

// ---- VAT rates

TJson TvaRateJson(const TSalesTvaRate& r) {
    // The keys are the same ones HandleTvaRatesSave reads, so a listed rate can be edited and
    // posted back as it is. A key renamed here must be renamed there too.
    TJson j;
    j["id"] = r.ID;
    j["denumire"] = r.Denumire;
    j["procent"] = r.Procent;
    j["dfiscal"] = r.DFiscal;
    j["categorieEfactura"] = r.CategorieEfactura;
    j["motivScutire"] = r.MotivScutire;
    j["codMotivScutire"] = r.CodMotivScutire;
    j["active"] = r.Active;
    j["ord"] = r.Ord;
    return j;
}

void HandleTvaRates(const THttpRequest& request, THttpResponse& response) {
    if (!RequireSession(request, response)) return;
    SendItems(response, TSalesStore::GetAllTvaRates(IncludeInactive(request)), TvaRateJson);
}

// The e-invoice rules of a VAT rate, in the order they are told to the
// operator; empty when the rate may be stored.
std::string TvaRateRefusal(const TSalesTvaRate& r) {
    if (r.DFiscal.empty()) return "\"dfiscal\" este obligatoriu.";
    if (r.Procent < 0) return "Procentul nu poate fi negativ.";
    const std::string& cat = r.CategorieEfactura;
    // Compared exactly, so "s" or "S " is refused. An empty category is allowed and skips the
    // percent and reason rules below; only the fiscal code check still applies to it.
    if (!cat.empty() && cat != "S" && cat != "E" && cat != "AE" && cat != "O")
        return "\"categorieEfactura\" trebuie sa fie gol, S, E, AE sau O.";
    // Negative percents are already gone, so this catches 0: "S" with 19 passes, "S" with 0 does
    // not.
    if (cat == "S" && r.Procent <= 0)
        return "Categoria e-Factura \"S\" (cota standard/redusa) cere un procent mai mare decat 0.";
    if (cat == "E" || cat == "AE" || cat == "O") {
        if (r.Procent != 0)
            return "Categoriile E/AE/O (scutit/taxare inversa/neplatitor) cer procent 0.";
        // Only the reason text is demanded; CodMotivScutire may stay empty.
        if (r.MotivScutire.empty())
            return "Categoriile E/AE/O cer un motiv de scutire completat (obligatoriu conform "
                   "ghidului ANAF pentru e-Factura).";
    }
    // The one rule that asks the store, so it runs after the cheaper ones. A rate that finds
    // itself is no duplicate: saving ID 5 is fine when the code belongs to row 5 and refused when
    // it belongs to row 7. A new rate has no row of its own, so a match with a stored row refuses
    // it.
    const TSalesTvaRate other = TSalesStore::TryGetTvaRateByDFiscal(r.DFiscal);
    if (other.Found && other.ID != r.ID)
        return "Exista deja o cota TVA cu codul fiscal \"" + r.DFiscal + "\".";
    return {};
}

void HandleTvaRatesSave(const THttpRequest& request, THttpResponse& response) {
    TJson body;
    if (!RequireSessionPost(request, response, body)) return;
    TSalesTvaRate r;
    r.ID = JsonInt(body, "id", 0);
    r.Denumire = JsonStr(body, "denumire");
    r.Procent = JsonNum(body, "procent", 0);
    // Trimmed before the checks, so that the empty test, the duplicate lookup and the stored value
    // all work on the same text.
    r.DFiscal = TrimControl(JsonStr(body, "dfiscal"));
    r.CategorieEfactura = JsonStr(body, "categorieEfactura");
    r.MotivScutire = TrimControl(JsonStr(body, "motivScutire"));
    r.CodMotivScutire = TrimControl(JsonStr(body, "codMotivScutire"));
    r.Active = JsonBool(body, "active", true);
    r.Ord = JsonInt(body, "ord", 0);
    const std::string refusal = TvaRateRefusal(r);
    if (!refusal.empty()) return SendError(response, 400, 400, refusal);
    // An absent "id" reads as 0 and means a new rate; the reply then carries the id the store gave
    // it. An update answers with the id that was sent.
    if (r.ID <= 0)
        return SendSaved(response, TSalesStore::CreateTvaRate(r.Denumire, r.Procent, r.DFiscal,
                                                              r.CategorieEfactura, r.MotivScutire,
                                                              r.CodMotivScutire, r.Ord));
    TSalesStore::UpdateTvaRate(r.ID, r.Denumire, r.Procent, r.DFiscal, r.CategorieEfactura,
                               r.MotivScutire, r.CodMotivScutire, r.Active, r.Ord);
    SendSaved(response, r.ID);
}

void HandleTvaRatesDelete(const THttpRequest& request, THttpResponse& response) {
    int32_t id = 0;
    if (!ReadDeleteID(request, response, id)) return;
    TSalesStore::DeleteTvaRate(id);
    SendJsonDoc(response, 200, TJson{{"success", true}});
}

}  // namespace

void RegisterNomenclatureRoutes(TRouteTable& routes) {
    routes.Add("/sale/nomenclatoare/tvarates", HandleTvaRates);
    routes.Add("/sale/nomenclatoare/tvarates/save", HandleTvaRatesSave);
    routes.Add("/sale/nomenclatoare/tvarates/delete", HandleTvaRatesDelete);
}

}  // namespace kv
