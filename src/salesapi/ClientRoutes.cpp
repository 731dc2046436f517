/*
 * Serves the customer file: each handler checks the caller's session first, refuses bad input with
 * a 400, calls a static TSalesStore method and answers in JSON. Reads take the client id from the
 * query, writes take their fields from a JSON body. In the two save routes an id of 0 or less
 * creates a record and a higher one updates it. Refusals return at once, before the store is asked
 * to write, so a refused request changes nothing. The handlers keep no state of their own; the
 * sessions object is bound to them at registration.
 */
#include "salesapi/ClientRoutes.h"

#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "platform/Text.h"
#include "salesapi/LinkChecks.h"
#include "salesapi/SessionChecks.h"
#include "stores/sales/RefDataStore.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {
namespace {

constexpr const char* kBadIdText = "\"id\" invalid.";
constexpr const char* kBadClientIdText = "\"clientId\" lipseste sau e invalid.";
constexpr const char* kLinkIdsText = "\"clientFizicId\" si \"clientJuridicId\" sunt obligatorii.";

// The reply's member names come from kClientMap, so a field is added or renamed there and not
// here.
TJson ClientJson(const TSalesClient& c) {
    return kClientMap.Json(c);
}

TJson AddressJson(const TSalesClientAddress& a) {
    return kClientAddressMap.Json(a);
}

// Used after both creating and updating, so the page learns the id of a new record the same way it
// gets back the one it sent.
void SendSaved(THttpResponse& response, int32_t AId) {
    SendJsonDoc(response, 200, TJson{{"id", AId}, {"success", true}});
}

void SendOk(THttpResponse& response) {
    SendJsonDoc(response, 200, TJson{{"success", true}});
}

void HandleClients(const THttpRequest& request, THttpResponse& response, TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    TJson items = TJson::array();
    // The "type" value goes to the store as given; the test for "J" or "F" is made only when a
    // client is saved.
    for (const TSalesClient& c : TSalesStore::GetAllClients(request.Param("type"), true))
        items.push_back(ClientJson(c));
    SendJsonDoc(response, 200, TJson{{"success", true}, {"items", std::move(items)}});
}

// Creates or updates one client. The details and the country are written by two store calls, so
// every check on the country has to come before the first of them; otherwise a refused country
// would leave a half-saved client.
void HandleClientsSave(const THttpRequest& request, THttpResponse& response,
                       TSaleSessions& sessions) {
    TJson body;
    if (!ReadSignedInPost(sessions, request, response, body)) return;
    const std::string name = JsonStr(body, "name");
    if (name.empty()) return SendError(response, 400, 400, "\"name\" este obligatoriu.");
    const std::string type = JsonStr(body, "type");
    if (type != "J" && type != "F")
        return SendError(response, 400, 400, "\"type\" trebuie sa fie \"J\" sau \"F\".");
    // The code is optional: an empty or blank one skips the check for a natural person, and a
    // company's is passed on unchecked.
    const std::string cnp = JsonStr(body, "cnp");
    // Only a natural person's code is checked, as given: blanks around it fail.
    if (type == "F" && !Trim(cnp).empty() && !IsValidCnp(cnp))
        return SendError(response, 400, 400, "CNP invalid (cifra de control nu corespunde).");
    // The country as its ISO code, upper case; Romania is kept as "".
    std::string country = UpperAscii(TrimControl(JsonStr(body, "country")));
    // A body with "ro" becomes "RO" and then "", so a Romanian client skips both country checks
    // below and can be saved even when the reference list has no ISO codes.
    if (country == "RO") country.clear();
    // Asked before the lookup, so that a reference list without codes gets its own advice instead
    // of a message that blames the country entered.
    if (!country.empty() && !TRefDataStore::HasCountryCodes())
        return SendError(response, 400, 400,
                         "Lista de tari din datele de referinta nu are codurile ISO: rulati "
                         "actualizarea datelor de referinta, apoi salvati din nou clientul.");
    // An empty name from the lookup means that no country has this code.
    if (!country.empty() && TRefDataStore::GetTaraByCod(country).empty())
        return SendError(response, 400, 400,
                         "\"country\" trebuie sa fie codul ISO al unei tari din lista de "
                         "referinta (de exemplu RO, DE, FR).");
    // The free-text city belongs to foreign clients only. With country "" any city sent is
    // dropped, so moving a client from "DE" back to "RO" also passes an empty city to the store.
    const std::string city = country.empty() ? "" : TrimControl(JsonStr(body, "city"));
    // A body without "id" gives 0 and therefore creates a client.
    const int id = JsonInt(body, "id", 0);
    const std::string phone = JsonStr(body, "phone"), email = JsonStr(body, "email"),
                      cui = JsonStr(body, "cui"), nrc = JsonStr(body, "nrRegCom"),
                      address = JsonStr(body, "address"), iban = JsonStr(body, "iban"),
                      banca = JsonStr(body, "banca"), tva = JsonStr(body, "platitorTva");
    const int judet = JsonInt(body, "judetId", 0), loc = JsonInt(body, "localitateId", 0);
    const double discount = JsonNum(body, "discountPercent", 0);
    if (id <= 0) {
        // The client has to be created first, because the country is saved under the id this call
        // returns. "active" is not read for a new client.
        const int32_t created =
            TSalesStore::CreateClient(type, name, phone, email, cnp, cui, nrc, judet, loc, address,
                                      iban, banca, discount, tva);
        TSalesStore::SaveClientCountry(created, country, city);
        return SendSaved(response, created);
    }
    // The whole record is passed on, so a field left out of the body goes in as its default: 0 for
    // "discountPercent", true for "active". Callers must send all the fields, not just the changed
    // ones. The type is not passed, so here it only decides whether the CNP is checked.
    TSalesStore::UpdateClient(id, name, phone, email, cnp, cui, nrc, judet, loc, address, iban,
                              banca, discount, JsonBool(body, "active", true), tva);
    TSalesStore::SaveClientCountry(id, country, city);
    SendSaved(response, id);
}

void HandleClientsDelete(const THttpRequest& request, THttpResponse& response,
                         TSaleSessions& sessions) {
    TJson body;
    if (!ReadSignedInPost(sessions, request, response, body)) return;
    const int id = JsonInt(body, "id", 0);
    if (id <= 0) return SendError(response, 400, 400, kBadIdText);
    // Whether the client exists is not asked first; the reply is a success unless the store
    // raises.
    TSalesStore::DeleteClient(id);
    SendOk(response);
}

void HandleClientsAddresses(const THttpRequest& request, THttpResponse& response,
                            TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    // A missing "clientId" reads as 0 and gets the same refusal as a negative one.
    const int clientId = ParamInt(request, "clientId", 0);
    if (clientId <= 0) return SendError(response, 400, 400, kBadClientIdText);
    TJson items = TJson::array();
    for (const TSalesClientAddress& a : TSalesStore::GetClientAddresses(clientId, true))
        items.push_back(AddressJson(a));
    SendJsonDoc(response, 200, TJson{{"success", true}, {"items", std::move(items)}});
}

// Creates or updates one delivery address. The rows it points to are checked before the write, so
// the caller gets a readable 400 that starts with what could not be saved.
void HandleClientsAddressesSave(const THttpRequest& request, THttpResponse& response,
                                TSaleSessions& sessions) {
    TJson body;
    if (!ReadSignedInPost(sessions, request, response, body)) return;
    const int clientId = JsonInt(body, "clientId", 0);
    const std::string address = JsonStr(body, "address");
    // Both fields are required on an update too, although the client is then not used.
    if (clientId <= 0 || address.empty())
        return SendError(response, 400, 400, "\"clientId\" si \"address\" sunt obligatorii.");
    const int id = JsonInt(body, "id", 0);
    const int judet = JsonInt(body, "judetId", 0), loc = JsonInt(body, "localitateId", 0);
    const std::string zona = JsonStr(body, "zona"), reper = JsonStr(body, "reper"),
                      interfon = JsonStr(body, "interfon"), phone = JsonStr(body, "phone");
    const bool isDefault = JsonBool(body, "isDefault", false);
    const int ord = JsonInt(body, "ord", 0);
    // Only a new address takes the body's client.
    const std::string missing =
        MissingRowRefusal("Adresa nu poate fi salvata",
                          {{TSalesLinkTable::Clients, id <= 0 ? clientId : 0, "clientul"},
                           {TSalesLinkTable::Judete, judet, "judetul"},
                           {TSalesLinkTable::Localitati, loc, "localitatea"}});
    // An empty text means nothing is missing. With id 0 and clientId 3 the client checked is 3;
    // with id 12 it is passed as 0, the same value an absent "judetId" or "localitateId" has.
    if (!missing.empty()) return SendError(response, 400, 400, missing);
    if (id <= 0)
        return SendSaved(
            response, TSalesStore::CreateClientAddress(clientId, address, judet, loc, zona, reper,
                                                       interfon, phone, isDefault, ord));
    // The address keeps its own client; the body's clientId is only required.
    TSalesStore::UpdateClientAddress(id, address, judet, loc, zona, reper, interfon, phone,
                                     isDefault, JsonBool(body, "active", true), ord);
    SendSaved(response, id);
}

void HandleClientsAddressesDelete(const THttpRequest& request, THttpResponse& response,
                                  TSaleSessions& sessions) {
    TJson body;
    if (!ReadSignedInPost(sessions, request, response, body)) return;
    // The address's own id is enough here; the client it belongs to is neither asked for nor
    // compared.
    const int id = JsonInt(body, "id", 0);
    if (id <= 0) return SendError(response, 400, 400, kBadIdText);
    TSalesStore::DeleteClientAddress(id);
    SendOk(response);
}

void HandleClientsInvoicing(const THttpRequest& request, THttpResponse& response,
                            TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    const int clientId = ParamInt(request, "clientId", 0);
    if (clientId <= 0) return SendError(response, 400, 400, kBadClientIdText);
    TJson items = TJson::array();
    // The items are bare numbers, not objects as in the client and address lists.
    for (int32_t id : TSalesStore::GetInvoicingLinksForClient(clientId)) items.push_back(id);
    SendJsonDoc(response, 200, TJson{{"success", true}, {"items", std::move(items)}});
}

// Both link routes: the pair's ids must be above 0; their types are not
// checked (the link itself refuses clients that do not exist).
bool ReadLinkPair(const THttpRequest& request, THttpResponse& response, int& AFizic, int& AJuridic,
                  TSaleSessions& sessions) {
    TJson body;
    if (!ReadSignedInPost(sessions, request, response, body)) return false;
    // Both outputs are overwritten even when the pair is then refused, and the refusal is already
    // in the response, so a caller must return at once on false.
    AFizic = JsonInt(body, "clientFizicId", 0);
    AJuridic = JsonInt(body, "clientJuridicId", 0);
    if (AFizic > 0 && AJuridic > 0) return true;
    SendError(response, 400, 400, kLinkIdsText);
    return false;
}

void HandleClientsInvoicingLink(const THttpRequest& request, THttpResponse& response,
                                TSaleSessions& sessions) {
    int fizic = 0, juridic = 0;
    if (!ReadLinkPair(request, response, fizic, juridic, sessions)) return;
    // Both ids are looked up in the same table, so an unknown client is refused with a 400 before
    // the link is tried.
    const std::string missing =
        MissingRowRefusal("Legatura de facturare nu poate fi salvata",
                          {{TSalesLinkTable::Clients, fizic, "clientul"},
                           {TSalesLinkTable::Clients, juridic, "clientul"}});
    if (!missing.empty()) return SendError(response, 400, 400, missing);
    TSalesStore::LinkClientInvoicing(fizic, juridic);
    SendOk(response);
}

void HandleClientsInvoicingUnlink(const THttpRequest& request, THttpResponse& response,
                                  TSaleSessions& sessions) {
    int fizic = 0, juridic = 0;
    if (!ReadLinkPair(request, response, fizic, juridic, sessions)) return;
    // Unlike linking, this makes no row check, so a pair whose client is gone still reaches the
    // store.
    TSalesStore::UnlinkClientInvoicing(fizic, juridic);
    SendOk(response);
}

}  // namespace

// WithSessions turns each three-argument handler into the request and response form the table
// calls. The HTTP method is not part of a registration, so a handler that needs POST must check it
// itself.
void RegisterClientRoutes(TRouteTable& routes, TSaleSessions& sessions) {
    routes.Add("/sale/clients", WithSessions(sessions, HandleClients));
    routes.Add("/sale/clients/save", WithSessions(sessions, HandleClientsSave));
    routes.Add("/sale/clients/delete", WithSessions(sessions, HandleClientsDelete));
    routes.Add("/sale/clients/addresses", WithSessions(sessions, HandleClientsAddresses));
    routes.Add("/sale/clients/addresses/save", WithSessions(sessions, HandleClientsAddressesSave));
    routes.Add("/sale/clients/addresses/delete",
               WithSessions(sessions, HandleClientsAddressesDelete));
    routes.Add("/sale/clients/invoicing", WithSessions(sessions, HandleClientsInvoicing));
    routes.Add("/sale/clients/invoicing/link", WithSessions(sessions, HandleClientsInvoicingLink));
    routes.Add("/sale/clients/invoicing/unlink",
               WithSessions(sessions, HandleClientsInvoicingUnlink));
}

}  // namespace kv
