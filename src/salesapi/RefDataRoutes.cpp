/*
 * Serves the reference tables over HTTP: reports which of them exist, runs a SQL script against
 * the database and returns the counties, localities and countries for address forms. Each handler
 * asks RequireSaleSession first and returns at once when it says no, adding nothing to the
 * response. Past that, the work is done by the static functions of TRefDataStore, and the handlers
 * turn the results into JSON. No state is kept here between requests.
 */
#include "salesapi/RefDataRoutes.h"

#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "stores/sales/RefDataStore.h"
#include "stores/sessions/SaleGuards.h"
#include "stores/sessions/SalesAuthManager.h"

namespace kv {
namespace {

inline constexpr const char* kOwnScriptDenied =
    "Doar utilizatorii super_user pot rula un script SQL propriu.";

// All flags and counts come from one GetStatus result, so "needsUpdate" cannot disagree with the
// flags sent beside it.
void HandleRefDataStatus(const THttpRequest& request, THttpResponse& response,
                         TSaleSessions& sessions) {
    TSaleSession session;
    if (!RequireSaleSession(sessions, request, response, session)) return;
    const TRefDataStatus s = TRefDataStore::GetStatus();
    TJson reply;
    reply["success"] = true;
    reply["judeteExista"] = s.JudeteExista;
    reply["judeteCount"] = s.JudeteCount;
    reply["localitatiExista"] = s.LocalitatiExista;
    reply["localitatiCount"] = s.LocalitatiCount;
    reply["coduriCpvExista"] = s.CoduriCpvExista;
    reply["coduriCpvCount"] = s.CoduriCpvCount;
    reply["coduriNcExista"] = s.CoduriNcExista;
    reply["coduriNcCount"] = s.CoduriNcCount;
    reply["tariExista"] = s.TariExista;
    reply["tariCount"] = s.TariCount;
    reply["scriptGasit"] = s.ScriptGasit;
    reply["scriptCale"] = s.ScriptCaleAsteptata;
    // Row counts do not matter: an empty table is the operator's choice.
    reply["needsUpdate"] = !(s.JudeteExista && s.LocalitatiExista && s.CoduriCpvExista &&
                             s.CoduriNcExista && s.TariExista);
    SendJsonDoc(response, 200, reply);
}

// {"success":false,"errorMessage"} as a pure-ASCII document: the message can
// quote a statement or a path with any characters.
void SendRefFailure(THttpResponse& response, int status, const std::string& message) {
    SendJsonDoc(response, status, TJson{{"success", false}, {"errorMessage", message}});
}

// Chooses the script, the shipped file or the caller's "sqlText", and runs it. From the script
// choice on, a failure is answered with status 200 and "success" false, except the 403 for a
// denied own script; a client has to read "success" and not rely on the status.
void HandleRefDataUpdate(const THttpRequest& request, THttpResponse& response,
                         TSaleSessions& sessions) {
    TSaleSession session;
    if (!RequireSaleSession(sessions, request, response, session)) return;
    if (!RequirePost(request, response)) return;
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    const bool useDefault = JsonBool(body, "useDefaultScript", false);
    std::string script = JsonStrOnly(body, "sqlText");
    if (useDefault) {
        // The file's existence is tested before reading, so a missing script gets a message that
        // names the expected path, apart from the message for a file that is there but cannot be
        // read.
        const std::string path = TRefDataStore::ScriptPath();
        if (!FileExists(path))
            return SendRefFailure(response, 200, "Scriptul implicit nu a fost gasit la: " + path);
        std::string error;
        if (!ReadFile(path, script, error))
            return SendRefFailure(response, 200, "Eroare la citirea scriptului: " + error);
    } else if (!IsBlankControl(script) && !session.IsSuperUser) {
        // A script of one's own can rewrite any table (receipts, users and
        // their rights, the VAT of every product); only the shipped script is
        // open to every session, an own one to the super-user's login alone,
        // like the bulk VAT change and the database maintenance.
        return SendError(response, 403, 403, kOwnScriptDenied);
    }
    // Covers both branches: a shipped file that is blank, and a request that names no script. A
    // body of {} reaches this point from any session, because the super-user test above lets a
    // blank text through; the caller then learns what is missing instead of getting a 403.
    if (IsBlankControl(script))
        return SendRefFailure(
            response, 200,
            "Niciun script de executat (nici \"useDefaultScript\", nici \"sqlText\").");
    std::string error;
    if (!TRefDataStore::ExecuteSqlScript(script, error))
        return SendRefFailure(response, 200, error);
    SendJsonDoc(response, 200, TJson{{"success", true}});
}

// Gives counties and localities the same item shape. Starting from array() makes an empty list go
// out as [] and not as null.
TJson IdNameItems(const std::vector<TRefIdName>& list) {
    TJson items = TJson::array();
    for (const auto& [id, name] : list) items.push_back(TJson{{"id", id}, {"nume", name}});
    return items;
}

void HandleRefDataJudete(const THttpRequest& request, THttpResponse& response,
                         TSaleSessions& sessions) {
    TSaleSession session;
    if (!RequireSaleSession(sessions, request, response, session)) return;
    SendJsonDoc(response, 200,
                TJson{{"success", true}, {"items", IdNameItems(TRefDataStore::GetJudeteList())}});
}

// The default of 0 sends an absent "judet_id" down the same path as a zero or negative one: a 400
// before the store is asked.
void HandleRefDataLocalitati(const THttpRequest& request, THttpResponse& response,
                             TSaleSessions& sessions) {
    TSaleSession session;
    if (!RequireSaleSession(sessions, request, response, session)) return;
    const int judet = ParamInt(request, "judet_id", 0);
    if (judet <= 0)
        return SendError(response, 400, 400, "Parametrul \"judet_id\" lipseste sau e invalid.");
    SendJsonDoc(response, 200,
                TJson{{"success", true},
                      {"items", IdNameItems(TRefDataStore::GetLocalitatiByJudet(judet))}});
}

// The items are plain strings, not the id and "nume" objects of the other two lists.
void HandleRefDataTari(const THttpRequest& request, THttpResponse& response,
                       TSaleSessions& sessions) {
    TSaleSession session;
    if (!RequireSaleSession(sessions, request, response, session)) return;
    TJson items = TJson::array();
    for (const auto& name : TRefDataStore::GetTariList()) items.push_back(name);
    SendJsonDoc(response, 200, TJson{{"success", true}, {"items", items}});
}

}  // namespace

void RegisterRefDataRoutes(TRouteTable& routes, TSaleSessions& sessions) {
    routes.Add("/sale/refdata/status", WithSessions(sessions, HandleRefDataStatus));
    // Only this route passes kFileBodyLimit, since its body may carry the text of a whole SQL
    // script.
    routes.Add("/sale/refdata/update", WithSessions(sessions, HandleRefDataUpdate), kFileBodyLimit);
    routes.Add("/sale/refdata/judete", WithSessions(sessions, HandleRefDataJudete));
    routes.Add("/sale/refdata/localitati", WithSessions(sessions, HandleRefDataLocalitati));
    routes.Add("/sale/refdata/tari", WithSessions(sessions, HandleRefDataTari));
}

}  // namespace kv
