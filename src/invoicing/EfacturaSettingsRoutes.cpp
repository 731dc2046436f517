/*
 * Serves the settings pages of the e-invoice connection and the two company look-ups, turning JSON
 * requests into reads and writes of the key/value settings in TSalesStore. A handler checks
 * session, method and body in turn, and each check that fails has already filled the reply, so the
 * handler just returns. Addresses are read through EfacturaSetting, which falls back to the
 * built-in defaults, while tokens and the client secret go through the secret-setting functions.
 * Both ways of handing in an authorisation code meet in ExchangeWithStoredClient, and only a
 * successful exchange reaches EfacturaSaveTokens. A failed authorisation leaves its text in
 * "efactura_last_refresh_error", which the invoicing settings then show.
 */
#include "invoicing/EfacturaSettingsRoutes.h"

#include <chrono>
#include <utility>
#include <vector>

#include "host/RouteHelpers.h"
#include "invoicing/AnafLookup.h"
#include "invoicing/efactura/EfacturaAuth.h"
#include "invoicing/efactura/EfacturaSpvClient.h"
#include "invoicing/efactura/EfacturaText.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {
namespace {

using TLog = std::function<void(const std::string&)>;

const char* const kClientDenied =
    "Doar super_user poate modifica client id / secret / redirect uri pentru eFactura.";
const char* const kTokensDenied =
    "Doar super_user poate modifica tokenurile de autentificare eFactura.";
const char* const kAuthorizeDenied = "Doar super_user poate efectua autentificarea eFactura.";
const char* const kRefreshDenied = "Doar super_user poate forta reinnoirea tokenului eFactura.";
// Sent with 409 by HandleEfacturaAuthorizeAuto, before any authorisation is started.
const char* const kAsServiceText =
    "Acest serviciu Kestrova ruleaza ca SERVICIU DE SISTEM pe acest calculator (fara desktop "
    "interactiv) - autentificarea prin certificat digital nu poate afisa dialogul Windows necesar "
    "in acest mod. Foloseste \"Autentificare automata ANAF\" (in tab-ul deschis se face "
    "autentificarea in browser) sau sectiunea \"Avansat\" de mai jos.";
// The long text goes into "efactura_last_refresh_error", where the settings page finds it later;
// the callback page shows the shorter kAccessDeniedShown instead. A change to the advice in one
// usually belongs in the other too.
const char* const kAccessDeniedStored =
    "ANAF: access_denied - autorizarea a fost REFUZATA. Cauze frecvente: (1) certificatul digital "
    "folosit nu este inrolat/imputernicit in SPV pentru comunicare electronica cu ANAF pentru "
    "firma (CIF-ul) din Configurari; (2) ai apasat \"Refuz\"/\"Anuleaza\" pe ecranul de "
    "confirmare ANAF, in loc de a permite accesul; (3) Client ID / Redirect URI din Configurari "
    "nu sunt EXACT cele inregistrate la ANAF pentru acest certificat. Verifica in SPV (Servicii "
    "oferite -> Imputernicire) ca certificatul are drept de reprezentare pentru acest CIF, apoi "
    "incearca din nou.";
const char* const kAccessDeniedShown =
    "ANAF a REFUZAT autorizarea (access_denied). Cel mai probabil, certificatul digital folosit "
    "nu este inrolat/imputernicit in SPV pentru acest CIF, sau ai apasat \"Refuz\" pe ecranul "
    "ANAF. Verifica in SPV (Servicii oferite -> Imputernicire) ca certificatul are drept de "
    "reprezentare pentru firma ta, apoi incearca din nou.";

// The token keys, emptied together by a clear.
const char* const kTokenKeys[] = {"efactura_access_token",       "efactura_refresh_token",
                                  "efactura_token_expires_at",   "efactura_token_expires_at_unix",
                                  "efactura_refresh_expires_at", "efactura_refresh_expires_at_unix",
                                  "efactura_last_refresh_error"};

// The six endpoints of the message space that the environment switch sets,
// with their member names and the name of the call in the REST tree.
struct TSpvEndpoint {
    const char* Key;
    const char* Member;
    // Appended to the tree's base address with nothing in between, so the base constants have to
    // end in their own separator.
    const char* Call;
};
// These keys and member names occur again in kApiUrls, because the same settings can also be
// edited one by one. A renamed key has to change in both tables, or the environment switch would
// write a setting that the configuration page no longer reads.
const TSpvEndpoint kSpvEndpoints[] = {
    {"api_efactura_upload_url_b2b", "efacturaUploadUrlB2b", "upload"},
    {"api_efactura_upload_url_b2c", "efacturaUploadUrlB2c", "uploadb2c"},
    {"api_efactura_stare_mesaj_url", "efacturaStareMesajUrl", "stareMesaj"},
    {"api_efactura_lista_mesaje_url", "efacturaListaMesajeUrl", "listaMesajeFactura"},
    {"api_efactura_lista_mesaje_paginatie_url", "efacturaListaMesajePaginatieUrl",
     "listaMesajePaginatieFactura"},
    {"api_efactura_descarcare_url", "efacturaDescarcareUrl", "descarcare"},
};

// The endpoint URLs of the configuration, in the order they are written.
// Guarded: the URL receives the client secret or a token, so only the
// super-user may point it elsewhere.
struct TApiUrl {
    const char* Key;
    const char* Member;
    // True makes HandleApiConfigPost refuse a changed value from anyone but the super-user. The
    // validation and transformation addresses are the two entries without it. A new address that
    // is sent credentials needs true here.
    bool Guarded;
};
// HandleApiConfigPost builds a vector parallel to this table and pairs the two by index, so the
// values must be collected and written by walking the table in the same order.
const TApiUrl kApiUrls[] = {
    {"api_efactura_upload_url_b2b", "efacturaUploadUrlB2b", true},
    {"api_efactura_upload_url_b2c", "efacturaUploadUrlB2c", true},
    {"api_efactura_stare_mesaj_url", "efacturaStareMesajUrl", true},
    {"api_efactura_lista_mesaje_url", "efacturaListaMesajeUrl", true},
    {"api_efactura_lista_mesaje_paginatie_url", "efacturaListaMesajePaginatieUrl", true},
    {"api_efactura_descarcare_url", "efacturaDescarcareUrl", true},
    {"api_efactura_validare_url", "efacturaValidareUrl", false},
    {"api_efactura_transformare_url", "efacturaTransformareUrl", false},
    {"api_efactura_authorize_url", "efacturaAuthorizeUrl", true},
    {"api_efactura_token_url", "efacturaTokenUrl", true},
};

// The table default of a key, before any older key is consulted.
std::string TableDefault(const std::string& AKey) {
    // An endpoint without a stored value points into the test tree, in step with the "test"
    // default of the environment below. For example "api_efactura_stare_mesaj_url" gives
    // kEfacturaRestTestUrl followed by "stareMesaj". Changing one default without the other would
    // make the page name one environment while the calls go to the other.
    for (const TSpvEndpoint& e : kSpvEndpoints)
        if (AKey == e.Key) return std::string(kEfacturaRestTestUrl) + e.Call;
    if (AKey == "api_efactura_environment") return "test";
    if (AKey == "api_efactura_validare_url") return kEfacturaDefaultValidareUrl;
    if (AKey == "api_efactura_transformare_url") return kEfacturaDefaultTransformareUrl;
    if (AKey == "api_efactura_authorize_url") return kEfacturaDefaultAuthorizeUrl;
    if (AKey == "api_efactura_token_url") return kEfacturaDefaultTokenUrl;
    if (AKey == "api_anaf_tva_url") return kAnafDefaultTvaUrl;
    // A key that has no built-in default yields an empty string, not an error.
    return "";
}

// The status is 200 even for a document whose "success" is false, so callers of these routes must
// look at that member and not at the HTTP status alone.
void SendDoc(THttpResponse& response, const TJson& doc) {
    SendJson(response, 200, DumpJsonEscaped(doc));
}

// The super-user's own session: 401 without a session, 403 with the route's
// text for any other operator.
bool RequireSuperUserSession(const THttpRequest& request, THttpResponse& response,
                             const char* ADeniedText, TSaleSessions& sessions) {
    // On false the reply is already complete, whichever check failed, so the caller must return
    // without writing to it again.
    TSaleSession session;
    if (!RequireSaleSession(sessions, request, response, session)) return false;
    if (session.IsSuperUser) return true;
    SendError(response, 403, 403, ADeniedText);
    return false;
}

// Whole seconds since the epoch of TClock, the unit in which "efactura_token_expires_at_unix" is
// compared.
int64_t NowUnix() {
    return std::chrono::duration_cast<std::chrono::seconds>(TClock::Now().time_since_epoch())
        .count();
}

// ---- /sale/settings/apiconfig ----

void HandleApiConfigGet(THttpResponse& response, bool AIsSuperUser) {
    // Open to any sale session, so what differs by operator is decided here: the client secret is
    // sent to the super-user alone, others get an empty string. "canEditEfactura" tells the page
    // which of the two cases it has.
    TJson doc;
    doc["success"] = true;
    doc["anafTvaUrl"] = EfacturaSetting("api_anaf_tva_url");
    doc["efacturaEnvironment"] = EfacturaSetting("api_efactura_environment");
    // Read through EfacturaSetting so that the page shows the address in effect, default included.
    // HandleApiConfigPost compares against the same values, so a form sent back unchanged passes
    // its check.
    for (const TApiUrl& u : kApiUrls) doc[u.Member] = EfacturaSetting(u.Key);
    doc["efacturaClientId"] = TSalesStore::GetSetting("api_efactura_client_id", "");
    doc["efacturaClientSecret"] =
        AIsSuperUser ? EfacturaReadSecretSetting("api_efactura_client_secret") : "";
    doc["efacturaRedirectUri"] = TSalesStore::GetSetting("api_efactura_redirect_uri", "");
    doc["canEditEfactura"] = AIsSuperUser;
    SendDoc(response, doc);
}

// Replaces the whole configuration, unlike HandleInvoicingPost, which leaves absent members alone.
// The values are all read first, then checked, then written, so a refused request changes no
// setting.
void HandleApiConfigPost(const THttpRequest& request, THttpResponse& response, bool AIsSuperUser) {
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    const std::string clientId = JsonStr(body, "efacturaClientId");
    const std::string clientSecret = JsonStr(body, "efacturaClientSecret");
    const std::string redirectUri = JsonStr(body, "redirectUri");
    std::vector<std::string> urls;
    // A member missing from the body takes the table default, not the stored value. An operator
    // who omits a guarded address that was customised is therefore refused below, since the
    // default differs from what is stored.
    for (const TApiUrl& u : kApiUrls) urls.push_back(JsonStr(body, u.Member, TableDefault(u.Key)));

    if (!AIsSuperUser) {
        // Another operator may save the endpoints that carry no credentials;
        // the client data and every URL that receives the secret or a token
        // must stay as they are, or the next renewal or upload would hand
        // them to whatever host was typed.
        const std::string storedSecret = EfacturaReadSecretSetting("api_efactura_client_secret");
        // An empty secret counts as unchanged, because HandleApiConfigGet sent this operator an
        // empty one. With "abc" stored, posting "" or "abc" passes and posting "abd" is refused.
        bool same = clientId == TSalesStore::GetSetting("api_efactura_client_id", "") &&
                    (clientSecret.empty() ? storedSecret : clientSecret) == storedSecret &&
                    redirectUri == TSalesStore::GetSetting("api_efactura_redirect_uri", "");
        // The loop ends at the first guarded address that differs. Unguarded entries are passed
        // over and leave the result as it was, so a change to the validation address alone is
        // accepted.
        for (std::size_t i = 0; same && i < std::size(kApiUrls); ++i)
            if (kApiUrls[i].Guarded) same = urls[i] == EfacturaSetting(kApiUrls[i].Key);
        // This return has to stay ahead of the first SetSetting: the settings are written one at a
        // time, and a later refusal would leave some of them already changed.
        if (!same) return SendError(response, 403, 403, kClientDenied);
    }

    TSalesStore::SetSetting("api_anaf_tva_url", JsonStr(body, "anafTvaUrl"));
    for (std::size_t i = 0; i < std::size(kApiUrls); ++i)
        TSalesStore::SetSetting(kApiUrls[i].Key, urls[i]);
    TSalesStore::SetSetting("api_efactura_client_id", clientId);
    // An empty secret from another operator means "not shown to me" and must not overwrite the
    // stored one. From the super-user, who does see the secret, an empty value is a real edit and
    // is written.
    if (AIsSuperUser || !clientSecret.empty())
        EfacturaWriteSecretSetting("api_efactura_client_secret", clientSecret);
    TSalesStore::SetSetting("api_efactura_redirect_uri", redirectUri);
    SendDoc(response, TJson{{"success", true}});
}

// A route that reads on GET and writes on POST, for any sale session.
void GetOrPost(const THttpRequest& request, THttpResponse& response,
               void (*AGet)(THttpResponse&, bool),
               void (*APost)(const THttpRequest&, THttpResponse&, bool), TSaleSessions& sessions) {
    // The session is checked before the method, so a caller without one learns nothing about which
    // methods the route takes. The super-user flag is handed on and not enforced here: each
    // handler decides what another operator may see or change.
    TSaleSession session;
    if (!RequireSaleSession(sessions, request, response, session)) return;
    if (!RequireMethods(request, response, "GET", "POST")) return;
    if (request.Method == "GET") return AGet(response, session.IsSuperUser);
    APost(request, response, session.IsSuperUser);
}

void HandleSettingsApiConfig(const THttpRequest& request, THttpResponse& response,
                             TSaleSessions& sessions) {
    GetOrPost(request, response, HandleApiConfigGet, HandleApiConfigPost, sessions);
}

// ---- environment and reachability ----

void HandleSettingsEfacturaEnvironment(const THttpRequest& request, THttpResponse& response,
                                       TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    if (!RequirePost(request, response)) return;
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    // Blanks around the word and its letter case are ignored, so " Productie " is stored as
    // "productie". The comparison below and the choice of tree rely on this normal form.
    const std::string env = LowerAscii(Trim(JsonStr(body, "environment")));
    if (env != "test" && env != "productie")
        return SendError(response, 400, 400,
                         "\"environment\" trebuie sa fie \"test\" sau \"productie\".");
    TSalesStore::SetSetting("api_efactura_environment", env);
    const std::string tree = env == "productie" ? kEfacturaRestProdUrl : kEfacturaRestTestUrl;
    // Overwrites all the endpoints of the table, including any typed by hand on the configuration
    // page. The validation, transformation, authorisation and token addresses are not in the table
    // and stay as they are.
    for (const TSpvEndpoint& e : kSpvEndpoints) TSalesStore::SetSetting(e.Key, tree + e.Call);
    TJson doc;
    doc["success"] = true;
    // The reply is read back from the store, so the page shows what later calls will use and not
    // what was asked for.
    doc["environment"] = TSalesStore::GetSetting("api_efactura_environment", "");
    for (const TSpvEndpoint& e : kSpvEndpoints) doc[e.Member] = TSalesStore::GetSetting(e.Key, "");
    SendDoc(response, doc);
}

void HandleSettingsEfacturaStatus(const THttpRequest& request, THttpResponse& response,
                                  TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    if (!RequireGet(request, response)) return;
    // One after the other: each probe is bounded by its own waits.
    const bool b2b = EfacturaUrlReachable(EfacturaSetting("api_efactura_upload_url_b2b"));
    // Each probe keeps its own result, so the later ones run even when an earlier one fails and
    // the page can tell which endpoint is down. The waits add up when several are out of reach.
    const bool b2c = EfacturaUrlReachable(EfacturaSetting("api_efactura_upload_url_b2c"));
    const bool stare = EfacturaUrlReachable(EfacturaSetting("api_efactura_stare_mesaj_url"));
    TJson doc;
    doc["success"] = true;
    doc["environment"] = EfacturaSetting("api_efactura_environment");
    doc["uploadB2bReachable"] = b2b;
    doc["uploadB2cReachable"] = b2c;
    doc["stareMesajReachable"] = stare;
    // True only when the three probes above all succeed; the remaining endpoints are not probed
    // and have no say in it.
    doc["allReachable"] = b2b && b2c && stare;
    SendDoc(response, doc);
}

// ---- /sale/settings/invoicing ----

bool SettingFlag(const char* AKey) {
    // Just the text "1" counts as on. A missing key, an empty value or a word such as "true" reads
    // as off, which is why HandleInvoicingPost writes "1" and "0".
    return TSalesStore::GetSetting(AKey, "0") == "1";
}

void HandleInvoicingGet(THttpResponse& response, bool AIsSuperUser) {
    int64_t lastNumber = 0;
    // A stored text that is not a whole number is shown as 0, so a damaged setting does not keep
    // the page from loading.
    if (!ParseInt64Strict(TSalesStore::GetSetting("invoice_last_number", "0"), lastNumber))
        lastNumber = 0;
    const std::string access = EfacturaReadSecretSetting("efactura_access_token");
    int64_t expiresAt = 0;
    // Zero stands for "expiry unknown". That is the state after a token was entered by hand, when
    // HandleInvoicingPost empties this key.
    if (!ParseInt64Strict(TSalesStore::GetSetting("efactura_token_expires_at_unix", ""), expiresAt))
        expiresAt = 0;
    // An unknown expiry does not count as expired, so a hand-entered token still shows as
    // connected. With an expiry of 1000, the token is valid at second 1000 and expired from 1001
    // on.
    const bool expired = expiresAt > 0 && expiresAt < NowUnix();

    TJson doc;
    doc["success"] = true;
    doc["invoiceSeries"] = TSalesStore::GetSetting("invoice_series", "");
    doc["invoiceLastNumber"] = lastNumber;
    doc["invoiceSalesModulesEnabled"] = SettingFlag("invoice_sales_modules_enabled");
    doc["invoiceLogoPath"] = TSalesStore::GetSetting("invoice_logo_path", "");
    doc["invoiceVatBreakdownEnabled"] = SettingFlag("invoice_vat_breakdown_enabled");
    doc["invoicePaymentModesEnabled"] = SettingFlag("invoice_payment_modes_enabled");
    doc["invoiceVatSummaryEnabled"] = SettingFlag("invoice_vat_summary_enabled");
    doc["invoiceAggregateTextMarket"] =
        TSalesStore::GetSetting("invoice_aggregate_text_market", "Produse conform bon fiscal");
    doc["invoiceAggregateTextRestaurant"] =
        TSalesStore::GetSetting("invoice_aggregate_text_restaurant", "Masa servita");
    doc["invoiceAggregateTextDelivery"] = TSalesStore::GetSetting(
        "invoice_aggregate_text_delivery", "Produse ridicate / livrate conform bon");
    // Judged from the stored values alone, without asking the service. It can be false while
    // "efacturaHasRefreshToken" is true: the access token has run out but a renewal can still be
    // tried.
    doc["efacturaConnected"] = !access.empty() && !expired;
    doc["efacturaTokenExpiresAt"] = TSalesStore::GetSetting("efactura_token_expires_at", "");
    doc["efacturaRefreshExpiresAt"] = TSalesStore::GetSetting("efactura_refresh_expires_at", "");
    doc["efacturaLastRefreshError"] = TSalesStore::GetSetting("efactura_last_refresh_error", "");
    doc["efacturaHasRefreshToken"] = !EfacturaReadSecretSetting("efactura_refresh_token").empty();
    doc["canEditEfactura"] = AIsSuperUser;
    SendDoc(response, doc);
}

// Updates just the members that are present with the expected type. A missing member, or one of
// another type, leaves its setting untouched and is not reported, so the page may send only what
// changed.
void HandleInvoicingPost(const THttpRequest& request, THttpResponse& response, bool AIsSuperUser) {
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    // Present with any value, null included.
    const bool touchesTokens = body.contains("efacturaAccessToken") ||
                               body.contains("efacturaRefreshToken") ||
                               body.contains("efacturaClear");
    // Refused before anything is written, so a request that mixes token members with ordinary
    // invoice settings saves neither for another operator. Even "efacturaClear" set to false
    // counts as touching the tokens.
    if (touchesTokens && !AIsSuperUser) return SendError(response, 403, 403, kTokensDenied);

    auto text = [&](const char* AMember, const char* AKey) {
        const auto it = body.find(AMember);
        if (it != body.end() && it->is_string())
            TSalesStore::SetSetting(AKey, it->get<std::string>());
    };
    auto flag = [&](const char* AMember, const char* AKey) {
        const auto it = body.find(AMember);
        if (it != body.end() && it->is_boolean())
            TSalesStore::SetSetting(AKey, it->get<bool>() ? "1" : "0");
    };
    text("invoiceSeries", "invoice_series");
    // Only a JSON integer is taken: 12 is stored as "12", while 12.5 or the string "12" is ignored
    // and the old number stays.
    if (const auto it = body.find("invoiceLastNumber"); it != body.end() && it->is_number_integer())
        TSalesStore::SetSetting("invoice_last_number", std::to_string(it->get<int64_t>()));
    flag("invoiceSalesModulesEnabled", "invoice_sales_modules_enabled");
    flag("invoiceVatBreakdownEnabled", "invoice_vat_breakdown_enabled");
    flag("invoicePaymentModesEnabled", "invoice_payment_modes_enabled");
    flag("invoiceVatSummaryEnabled", "invoice_vat_summary_enabled");
    text("invoiceLogoPath", "invoice_logo_path");
    text("invoiceAggregateTextMarket", "invoice_aggregate_text_market");
    text("invoiceAggregateTextRestaurant", "invoice_aggregate_text_restaurant");
    text("invoiceAggregateTextDelivery", "invoice_aggregate_text_delivery");

    // An "efacturaTokenExpiresAt" sent without one of the three token members does not lead in
    // here and is ignored.
    if (touchesTokens) {
        const TJson* clear = JsonMember(body, "efacturaClear");
        // Clearing wins over tokens sent in the same body, which are then not stored. Anything but
        // a literal true, such as the string "true", goes to the branch that replaces tokens.
        if (clear && clear->is_boolean() && clear->get<bool>()) {
            for (const char* key : kTokenKeys) TSalesStore::SetSetting(key, "");
        } else {
            // A member given as text replaces its token; the others stay.
            const std::pair<const char*, const char*> tokens[] = {
                {"efacturaAccessToken", "efactura_access_token"},
                {"efacturaRefreshToken", "efactura_refresh_token"}};
            for (const auto& [member, key] : tokens) {
                const auto it = body.find(member);
                if (it != body.end() && it->is_string())
                    EfacturaWriteSecretSetting(key, it->get<std::string>());
            }
            if (const auto it = body.find("efacturaTokenExpiresAt");
                it != body.end() && it->is_string()) {
                // The text is stored for display as it came and is not parsed. The seconds have to
                // be emptied with it, or the expiry of the previous token would go on deciding
                // whether this one has run out.
                TSalesStore::SetSetting("efactura_token_expires_at", it->get<std::string>());
                // Unknown in seconds: the next check renews.
                TSalesStore::SetSetting("efactura_token_expires_at_unix", "");
            }
            // The last error belonged to the tokens being replaced; left in place, the page would
            // go on showing it next to the new ones.
            TSalesStore::SetSetting("efactura_last_refresh_error", "");
        }
    }
    SendDoc(response, TJson{{"success", true}});
}

void HandleSettingsInvoicing(const THttpRequest& request, THttpResponse& response,
                             TSaleSessions& sessions) {
    GetOrPost(request, response, HandleInvoicingGet, HandleInvoicingPost, sessions);
}

// ---- authorisation ----

TEfacturaTokenResult ExchangeWithStoredClient(const std::string& ACodeOrText) {
    // Shared by the typed code and the browser callback, so both use the same client data. The
    // settings are read at the time of the call. OAuth expects the redirect address here to equal
    // the one used when the code was requested, so changing that setting in between makes the
    // exchange fail.
    return EfacturaExchangeAuthCode(ACodeOrText,
                                    TSalesStore::GetSetting("api_efactura_client_id", ""),
                                    EfacturaReadSecretSetting("api_efactura_client_secret"),
                                    TSalesStore::GetSetting("api_efactura_redirect_uri", ""),
                                    EfacturaSetting("api_efactura_token_url"));
}

// The expiry is read from the settings, so this must be called after the new tokens have been
// saved.
void SendExpiry(THttpResponse& response) {
    TJson doc;
    doc["success"] = true;
    doc["efacturaTokenExpiresAt"] = TSalesStore::GetSetting("efactura_token_expires_at", "");
    SendDoc(response, doc);
}

void HandleEfacturaAuthorize(const THttpRequest& request, THttpResponse& response,
                             TSaleSessions& sessions) {
    if (!RequireSuperUserSession(request, response, kAuthorizeDenied, sessions)) return;
    if (!RequirePost(request, response)) return;
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    const std::string code = JsonStr(body, "code");
    // The trimmed copy serves this test alone; the exchange below gets the text untrimmed.
    if (Trim(code).empty()) return SendError(response, 400, 400, "Lipseste codul de autorizare.");
    // The text as typed: a bare code or a whole pasted redirect address.
    const TEfacturaTokenResult result = ExchangeWithStoredClient(code);
    // Nothing is saved on this path, so tokens from an earlier authorisation stay in place. The
    // error is both stored, for the settings page, and returned with 422.
    if (!result.Success) {
        TSalesStore::SetSetting("efactura_last_refresh_error", result.ErrorMsg);
        return SendError(response, 422, 422, "Autentificare eFactura esuata: " + result.ErrorMsg);
    }
    EfacturaSaveTokens(result);
    SendExpiry(response);
}

void HandleEfacturaAuthorizeAuto(const std::function<bool()>& AInService,
                                 const THttpRequest& request, THttpResponse& response,
                                 TSaleSessions& sessions) {
    if (!RequireSuperUserSession(request, response, kAuthorizeDenied, sessions)) return;
    if (!RequirePost(request, response)) return;
    // The service has no desktop on which a certificate could be chosen.
    if (AInService && AInService()) return SendError(response, 409, 409, kAsServiceText);
    std::string error, expiry;
    // The authorisation runs inside this call, so the request stays open until it ends. Only the
    // error text is stored here on failure.
    if (!EfacturaAuthorizeAuto(TSalesStore::GetSetting("api_efactura_client_id", ""),
                               EfacturaReadSecretSetting("api_efactura_client_secret"),
                               EfacturaSetting("api_efactura_authorize_url"),
                               EfacturaSetting("api_efactura_token_url"),
                               TSalesStore::GetSetting("api_efactura_redirect_uri", ""), error,
                               expiry)) {
        TSalesStore::SetSetting("efactura_last_refresh_error", error);
        return SendError(response, 422, 422, "Autentificare automata eFactura esuata: " + error);
    }
    SendExpiry(response);
}

// The status is 200 for failures as well: the reader is a person in a browser window, and the
// heading and message carry the outcome.
void SendPage(THttpResponse& response, bool ASuccess, const std::string& AMessage) {
    response.Status = 200;
    response.ContentType = "text/html; charset=utf-8";
    response.Body = EfacturaCallbackPage(ASuccess, AMessage);
}

// Reached by the browser when the authorisation service redirects it back, so the result is a page
// and not JSON, and the route asks for no sale session. An error is looked for before the code, as
// OAuth sends one or the other.
void HandleEfacturaCallback(const THttpRequest& request, THttpResponse& response) {
    if (!RequireGet(request, response)) return;
    if (request.HasParam("error")) {
        const std::string error = request.Param("error");
        const std::string description = request.Param("error_description");
        if (SameIgnoringCase(error, "access_denied")) {
            TSalesStore::SetSetting("efactura_last_refresh_error", kAccessDeniedStored);
            return SendPage(response, false, kAccessDeniedShown);
        }
        // With error "server_error" and description "busy" the stored text is "ANAF: server_error
        // - busy", and the page says "server_error (busy)". Without a description both end after
        // the error name.
        TSalesStore::SetSetting(
            "efactura_last_refresh_error",
            "ANAF: " + error + (description.empty() ? "" : " - " + description));
        return SendPage(response, false,
                        "ANAF a raspuns cu o eroare: " + error +
                            (description.empty() ? "" : " (" + description + ")") + ".");
    }
    // An address without a code stores no error, so a page opened by hand does not replace the
    // last real message in the settings.
    const std::string code = Trim(request.Param("code"));
    if (code.empty())
        return SendPage(response, false, "Lipseste codul de autorizare din adresa de redirect.");
    const TEfacturaTokenResult result = ExchangeWithStoredClient(code);
    if (!result.Success) {
        TSalesStore::SetSetting("efactura_last_refresh_error", result.ErrorMsg);
        return SendPage(response, false, result.ErrorMsg);
    }
    EfacturaSaveTokens(result);
    SendPage(response, true,
             "Token-urile eFactura au fost obtinute si salvate. Reinnoirea automata este activa.");
}

void HandleEfacturaRefreshNow(const THttpRequest& request, THttpResponse& response,
                              TEfacturaTokenManager& tokens, TSaleSessions& sessions) {
    if (!RequireSuperUserSession(request, response, kRefreshDenied, sessions)) return;
    if (!RequirePost(request, response)) return;
    // Without a refresh token there is nothing to renew from, so the operator is sent to the
    // authorisation instead of getting a failed renewal.
    if (EfacturaReadSecretSetting("efactura_refresh_token").empty())
        return SendError(response, 400, 400,
                         "Nu exista nicio conexiune eFactura activa - foloseste intai "
                         "\"Autentificare ANAF\".");
    // True asks for the renewal now, whatever time is left on the token. A failed one is answered
    // with status 200 and "success" false, and its reason is taken from the stored last error.
    if (tokens.CheckAndRefreshIfNeeded(true)) return SendExpiry(response);
    TJson doc;
    doc["success"] = false;
    doc["errorMessage"] =
        TSalesStore::GetSetting("efactura_last_refresh_error", "Reinnoire esuata.");
    SendDoc(response, doc);
}

// ---- company look-ups ----

// The body's "cui" looked up; false after the refusal of a bad request.
bool LookUp(const THttpRequest& request, THttpResponse& response, std::string& ACui,
            TAnafCompanyInfo& AInfo, bool& AFound, TSaleSessions& sessions) {
    // Two results are told apart: the return value says whether the request was good enough to
    // look up, AFound whether a company came back. On false the reply is already filled; on true
    // the caller still has to send one, also when nothing was found.
    if (!RequireSaleSession(sessions, request, response)) return false;
    if (!RequirePost(request, response)) return false;
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return false;
    ACui = JsonStr(body, "cui");
    AFound = AnafLookupCompany(ACui, AInfo);
    return true;
}

void SendLookupFailure(THttpResponse& response, const std::string& AMessage) {
    TJson doc;
    doc["success"] = false;
    doc["errorMessage"] = AMessage;
    SendDoc(response, doc);
}

// The first members of a found company's reply, the same for both look-ups.
TJson CompanyReply(const TAnafCompanyInfo& AInfo) {
    TJson doc;
    doc["success"] = true;
    doc["denumire"] = AInfo.Denumire;
    doc["adresa"] = AInfo.Adresa;
    doc["nrRegCom"] = AInfo.NrRegCom;
    doc["stareInregistrare"] = AInfo.StareInreg;
    doc["esteRadiata"] = AInfo.EsteRadiata;
    return doc;
}

void HandleAnafLookup(const THttpRequest& request, THttpResponse& response,
                      TSaleSessions& sessions) {
    std::string cui;
    TAnafCompanyInfo info;
    bool found = false;
    if (!LookUp(request, response, cui, info, found, sessions)) return;
    // Returns before the settings below are written, so a failed look-up keeps the company state
    // of the last successful one.
    if (!found) return SendLookupFailure(response, info.ErrorMsg);
    // Kept for the shop's own company, so this route must not be used for a buyer's code: it would
    // overwrite the shop's state. HandleAnafLookupBuyer stores the result as a client instead.
    TSalesStore::SetSetting("company_anaf_radiata", info.EsteRadiata ? "1" : "0");
    TSalesStore::SetSetting("company_anaf_inactiva", info.EsteInactiva ? "1" : "0");
    TSalesStore::SetSetting("company_anaf_stare", info.StareInreg);
    TSalesStore::SetSetting("company_anaf_data_iesire_inactivitate", info.DataIesireInactivitate);
    TJson doc = CompanyReply(info);
    doc["dataIesireInactivitate"] = info.DataIesireInactivitate;
    doc["esteInactiva"] = info.EsteInactiva;
    doc["dataInactivare"] = info.DataInactivare;
    doc["estePlatitorTva"] = info.EstePlatitorTva;
    SendDoc(response, doc);
}

void HandleAnafLookupBuyer(const TLog& ALog, const THttpRequest& request, THttpResponse& response,
                           TSaleSessions& sessions) {
    std::string cui;
    TAnafCompanyInfo info;
    bool found = false;
    if (!LookUp(request, response, cui, info, found, sessions)) return;
    TJson doc;
    if (found) {
        // Stays 0 when saving the client throws. The look-up itself succeeded, so the reply still
        // carries the company data, and 0 tells the page that no stored client goes with it.
        int32_t clientId = 0;
        try {
            clientId = TSalesStore::UpsertClientFromAnaf(cui, info.Denumire, info.NrRegCom,
                                                         info.Adresa, info.EstePlatitorTva)
                           .ID;
        } catch (const std::exception& e) {
            // The log function may be empty, and calling an empty std::function would throw out of
            // this handler.
            if (ALog)
                ALog(std::string(
                         "[ANAF cumparator] EROARE la salvarea clientului din CUI verificat: ") +
                     e.what());
        }
        doc = CompanyReply(info);
        doc["esteInactiva"] = info.EsteInactiva;
        doc["estePlatitorTva"] = info.EstePlatitorTva;
        doc["clientId"] = clientId;
        return SendDoc(response, doc);
    }
    // Only a connection failure leads to the stored client. When the service did answer and found
    // no company, old local data would contradict it, so the failure is sent instead.
    if (info.IsConnectivityError) {
        // The service is out of reach: the client as this shop last stored it.
        const TSalesClient local = TSalesStore::TryGetClientByCui(Trim(cui));
        if (local.Found) {
            doc["success"] = true;
            doc["denumire"] = local.Name;
            doc["adresa"] = local.Address;
            doc["nrRegCom"] = local.NrRegCom;
            // The registration state and the two flags below are fixed values that fill the
            // reply's usual members, not findings about the company. "fromLocalCache" and the
            // warning tell the page to read them that way.
            doc["stareInregistrare"] = "";
            doc["esteRadiata"] = false;
            doc["esteInactiva"] = false;
            doc["estePlatitorTva"] = local.PlatitorTva == "da";
            doc["clientId"] = local.ID;
            doc["fromLocalCache"] = true;
            doc["warningMessage"] =
                "ANAF indisponibil - date preluate din baza locala (posibil neactualizate).";
            return SendDoc(response, doc);
        }
    }
    SendLookupFailure(response, info.ErrorMsg);
}

}  // namespace

std::string EfacturaSetting(const std::string& AKey) {
    if (AKey == "api_efactura_upload_url_b2b") {
        // An address kept under the older key "api_efactura_url" takes the place of the built-in
        // default for the B2B upload, so an installation that has just that key keeps its
        // endpoint. A blank older value is ignored. The key's own stored value is still asked for
        // first.
        const std::string older = Trim(TSalesStore::GetSetting("api_efactura_url", ""));
        if (!older.empty()) return TSalesStore::GetSetting(AKey, older);
    }
    return TSalesStore::GetSetting(AKey, TableDefault(AKey));
}

std::string EfacturaCallbackPage(bool ASuccess, const std::string& AMessage) {
    std::string message;
    // The message can carry text from the redirect address, so "<" is replaced and markup in it
    // appears as text: "<b>" becomes "&lt;b>". The message is placed in element content only;
    // putting it into an attribute would need quotes replaced too.
    for (char c : AMessage) {
        if (c == '<')
            message += "&lt;";
        else
            message += c;
    }
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"ro\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Autentificare eFactura</title>\n<style>\n"
        "html,body{height:100%;margin:0}\n"
        "body{background:#12161c;color:#e8ecf1;font-family:'Segoe UI',Arial,sans-serif;"
        "display:flex;align-items:center;justify-content:center}\n"
        ".card{background:#1b212b;border-radius:12px;padding:32px 40px;max-width:640px;"
        "text-align:center;box-shadow:0 8px 32px rgba(0,0,0,.4)}\n"
        ".ok{color:#4ade80}\n.err{color:#f87171}\n"
        "</style>\n</head>\n<body>\n<div class=\"card\">\n";
    page += ASuccess ? "<h1 class=\"ok\">Autentificare reusita</h1>\n"
                     : "<h1 class=\"err\">Autentificare esuata</h1>\n";
    page += "<p>" + message + "</p>\n";
    page += "<p>Poti inchide aceasta fereastra si sa revii la aplicatie.</p>\n";
    page += "</div>\n</body>\n</html>\n";
    return page;
}

// The handlers keep references to ATokens and sessions, so both must outlive the route table. The
// two functions are held by value inside their handlers and may go away after this call.
void RegisterEfacturaSettingsRoutes(TRouteTable& routes, TEfacturaTokenManager& ATokens, TLog ALog,
                                    std::function<bool()> AInService, TSaleSessions& sessions) {
    routes.Add("/sale/settings/apiconfig", WithSessions(sessions, HandleSettingsApiConfig));
    routes.Add("/sale/settings/efactura-environment",
               WithSessions(sessions, HandleSettingsEfacturaEnvironment));
    routes.Add("/sale/settings/efactura-status",
               WithSessions(sessions, HandleSettingsEfacturaStatus));
    routes.Add("/sale/settings/invoicing", WithSessions(sessions, HandleSettingsInvoicing));
    routes.Add("/sale/settings/invoicing/efactura-authorize",
               WithSessions(sessions, HandleEfacturaAuthorize));
    routes.Add(
        "/sale/settings/invoicing/efactura-authorize-auto",
        [AInService = std::move(AInService), &sessions](const THttpRequest& rq, THttpResponse& rs) {
            HandleEfacturaAuthorizeAuto(AInService, rq, rs, sessions);
        });
    // Registered without the session wrapper, since the handler takes no sessions.
    routes.Add("/sale/settings/invoicing/efactura-callback", HandleEfacturaCallback);
    routes.Add("/sale/settings/invoicing/efactura-refresh-now",
               [&ATokens, &sessions](const THttpRequest& rq, THttpResponse& rs) {
                   HandleEfacturaRefreshNow(rq, rs, ATokens, sessions);
               });
    routes.Add("/sale/anaf-lookup", WithSessions(sessions, HandleAnafLookup));
    routes.Add("/sale/anaf-lookup-buyer",
               [ALog, &sessions](const THttpRequest& rq, THttpResponse& rs) {
                   HandleAnafLookupBuyer(ALog, rq, rs, sessions);
               });
}

}  // namespace kv
