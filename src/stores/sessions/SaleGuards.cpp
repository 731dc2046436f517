/*
 * Decides whether an HTTP request may go on, from its sale session and from the cash register
 * named in its body. The session checks all validate the token header through CurrentSaleSession;
 * the Require forms also write the error reply, so after a false result the handler just returns.
 * The cash-register checks read the body through ReadCashRequest, where a proven administrator may
 * skip them. The 24-hour block adds a setting and a receipt look-up in the sales store.
 */
#include "stores/sessions/SaleGuards.h"

#include "host/AdminGuard.h"
#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "platform/Text.h"
#include "stores/sales/SalesStore.h"

namespace kv {
namespace {

// DeviceAdmin holds the proven result, not the claim in the body; it stays false unless the
// session confirms it.
struct TCashRequest {
    std::string IdCasaMarcat;
    bool DeviceAdmin = false;
};

// A body that is no JSON object counts as one without members. "deviceAdmin"
// lets a request past the cash-register checks, so it is honoured only for a
// caller that proves it is an administrator with its sale session.
TCashRequest ReadCashRequest(TSaleSessions& ASessions, const THttpRequest& request,
                             const TJson& doc) {
    TCashRequest out;
    out.IdCasaMarcat = JsonStrOnly(doc, "idCasaMarcat");
    // The session is looked up only when the body makes the claim, so ordinary requests do not pay
    // for a validation here.
    out.DeviceAdmin =
        JsonBool(doc, "deviceAdmin", false) && HasAdminSaleSession(ASessions, request);
    return out;
}

}  // namespace

THttpHandler WithSessions(TSaleSessions& ASessions, TSessionHandler AHandler) {
    // The session store is captured by reference and must outlive the returned handler; the
    // wrapped handler is copied into it.
    return [&ASessions, AHandler](const THttpRequest& request, THttpResponse& response) {
        AHandler(request, response, ASessions);
    };
}

bool CurrentSaleSession(TSaleSessions& ASessions, const THttpRequest& request,
                        TSaleSession& ASession) {
    return ASessions.Validate(request.Header(kSaleTokenHeader), ASession);
}

bool HasAdminSaleSession(TSaleSessions& ASessions, const THttpRequest& request) {
    TSaleSession s;
    // The rights are judged only on a session that has just been validated; without one, s is
    // never examined.
    return CurrentSaleSession(ASessions, request, s) && TSalesAuthManager::IsAdminSession(s);
}

// On true, ASession is filled and the response is untouched. On false, the 401 reply is already
// written and must not be followed by another.
bool RequireSaleSession(TSaleSessions& ASessions, const THttpRequest& request,
                        THttpResponse& response, TSaleSession& ASession) {
    if (CurrentSaleSession(ASessions, request, ASession)) return true;
    SendError(response, 401, 401, "Neautentificat.");
    return false;
}

bool RequireSaleSession(TSaleSessions& ASessions, const THttpRequest& request,
                        THttpResponse& response) {
    TSaleSession s;
    return RequireSaleSession(ASessions, request, response, s);
}

bool CheckSaleAuthRight(TSaleSessions& ASessions, const THttpRequest& request,
                        const std::string& AScope, const std::string& ARightKey,
                        std::string& AUsername, std::string& ARole) {
    TSaleSession s;
    if (!CurrentSaleSession(ASessions, request, s)) {
        // Cleared so that a caller reusing its variables does not keep the name of an earlier
        // user. When the session is valid but lacks the right, both are filled although the result
        // is false.
        AUsername.clear();
        ARole.clear();
        return false;
    }
    AUsername = s.Username;
    ARole = s.Role;
    return TSalesAuthManager::SessionHasRight(s.IsSuperUser, s.Role, s.Rights, AScope, ARightKey);
}

// The role comes before the user name here, the reverse of CheckSaleAuthRight. Both are strings,
// so the compiler does not notice a swap.
bool CheckSaleAuthModule(TSaleSessions& ASessions, const THttpRequest& request,
                         const std::string& AModuleKey, std::string& ARole,
                         std::string& AUsername) {
    TSaleSession s;
    if (!CurrentSaleSession(ASessions, request, s)) {
        AUsername.clear();
        ARole.clear();
        return false;
    }
    AUsername = s.Username;
    ARole = s.Role;
    return TSalesAuthManager::SessionHasModule(s.IsSuperUser, s.Role, s.Modules, AModuleKey);
}

std::string RightDeniedText(const std::string& AScope, const std::string& ARightKey) {
    // Scope and key are joined to pick a text: "general" and "rapoarte" give the reports message,
    // while an unlisted pair appears in the general message as "scope:key".
    const std::string right = AScope + ":" + ARightKey;
    if (right == "general:admin_utilizatori")
        return "Nu aveti dreptul de administrare utilizatori.";
    if (right == "general:admin_produse") return "Nu aveti dreptul de administrare produse.";
    if (right == "general:rapoarte") return "Nu aveti dreptul de acces la Rapoarte.";
    return "Nu aveti dreptul necesar (" + right + ").";
}

void SendRightDenied(THttpResponse& response, const std::string& AScope,
                     const std::string& ARightKey) {
    SendError(response, 403, 403, RightDeniedText(AScope, ARightKey));
}

bool RequireCashRegisterId(TSaleSessions& ASessions, const THttpRequest& request,
                           const std::string& ABody, THttpResponse& response) {
    // A body that is not a JSON object names no register and makes no administrator claim, so it
    // ends in the 403 reply.
    return RequireCashRegisterIdJson(ASessions, request, ParseJsonObjectOrEmpty(ABody), response);
}

bool RequireCashRegisterIdJson(TSaleSessions& ASessions, const THttpRequest& request,
                               const TJson& ABody, THttpResponse& response) {
    TCashRequest cr = ReadCashRequest(ASessions, request, ABody);
    // An id made of spaces counts as missing. A proven administrator passes even without an id, so
    // code after this check cannot rely on having one.
    if (Trim(cr.IdCasaMarcat).empty() && !cr.DeviceAdmin) {
        SendError(
            response, 403, 403,
            "Acest terminal nu are configurat un ID de casa de marcat (subrol AMEF inactiv) - "
            "completati \"ID casa de marcat\" in Configurari -> Setari generale inainte de a "
            "folosi aparatul fiscal (bon fiscal, rapoarte X/Z, depunere/retragere numerar).");
        return false;
    }
    return true;
}

// The return value says whether the check was made, and ABlocked gives its outcome. A false return
// leaves ABlocked false and the time empty.
bool Is24hBlockActive(const std::string& AIdCasaMarcat, bool& ABlocked,
                      std::string& AFirstReceiptAt) {
    ABlocked = false;
    AFirstReceiptAt.clear();
    // The block is off unless the setting is exactly "1"; a setting that was never stored reads as
    // "0".
    if (TSalesStore::GetSetting("sale_block_24h_from_first_receipt", "0") != "1") return false;
    if (Trim(AIdCasaMarcat).empty()) return false;
    ABlocked = TSalesStore::HasOpenFiscalReceiptOlderThan24h(AIdCasaMarcat, AFirstReceiptAt);
    return true;
}

bool Check24hBlock(TSaleSessions& ASessions, const THttpRequest& request, const std::string& ABody,
                   THttpResponse& response) {
    return Check24hBlockJson(ASessions, request, ParseJsonObjectOrEmpty(ABody), response);
}

bool Check24hBlockJson(TSaleSessions& ASessions, const THttpRequest& request, const TJson& ABody,
                       THttpResponse& response) {
    std::string first;
    // True means the request may go on, the opposite sense of Is24hBlockedJson. The 423 reply is
    // written only when blocked.
    if (!Is24hBlockedJson(ASessions, request, ABody, first)) return true;
    Send24hBlocked(response, first);
    return false;
}

bool Is24hBlockedJson(TSaleSessions& ASessions, const THttpRequest& request, const TJson& ABody,
                      std::string& AFirstReceiptAt) {
    // Cleared first, so the administrator exit below does not leave an older time in the caller's
    // variable.
    AFirstReceiptAt.clear();
    TCashRequest cr = ReadCashRequest(ASessions, request, ABody);
    if (cr.DeviceAdmin) return false;
    bool blocked = false;
    // The call must stand on the left: blocked is set by it and read only afterwards.
    return Is24hBlockActive(cr.IdCasaMarcat, blocked, AFirstReceiptAt) && blocked;
}

// Expects the time filled in by Is24hBlockedJson, since the message quotes it. For callers that
// test the block and send the reply in separate steps.
void Send24hBlocked(THttpResponse& response, const std::string& AFirstReceiptAt) {
    SendError(response, 423, 423,
              "Au trecut peste 24 de ore de la primul bon fiscal neinchis (" + AFirstReceiptAt +
                  ") pentru aceasta casa de marcat, fara sa se fi facut inchiderea zilnica "
                  "(Raport Z) - emiterea de noi bonuri fiscale este blocata pana la efectuarea "
                  "inchiderii (Rapoarte -> Inchidere de zi). Setarea poate fi dezactivata din "
                  "Configurari -> Vanzare -> Generale.");
}

}  // namespace kv
