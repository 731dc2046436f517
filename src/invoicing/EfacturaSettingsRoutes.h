// The e-invoice connection as the sale console sets it up: endpoint URLs and
// the client data ("/sale/settings/apiconfig"), the test/production switch,
// the reachability probe, the invoicing options with the connection's state
// ("/sale/settings/invoicing"), the authorisation by pasted code, by the
// browser's redirect to the hub's callback and the forced renewal, and the
// company look-ups at the VAT-payer service.
#pragma once

#include <functional>
#include <string>

#include "host/RouteTable.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

class TEfacturaTokenManager;

// The e-invoice service's REST trees and the default endpoint of each key.
inline constexpr const char* kEfacturaRestTestUrl = "https://api.anaf.ro/test/FCTEL/rest/";
inline constexpr const char* kEfacturaRestProdUrl = "https://api.anaf.ro/prod/FCTEL/rest/";

// The stored value of an e-invoice endpoint or switch key ("api_efactura_*",
// "api_anaf_tva_url"), or its default when the key was never written. The
// B2B upload URL falls back to the older single upload URL when that is set.
std::string EfacturaSetting(const std::string& AKey);

// The HTML page the operator's browser lands on after the authorisation;
// every "<" of the message is written "&lt;".
std::string EfacturaCallbackPage(bool ASuccess, const std::string& AMessage);

// ATokens: the token thread whose refresh "refresh now" runs (it outlives the
// table); ALog: the service log (a look-up whose client could not be stored);
// AInService: whether the routes are served by a service run, which has no
// desktop for the certificate flow (unset: never).
void RegisterEfacturaSettingsRoutes(TRouteTable& routes, TEfacturaTokenManager& ATokens,
                                    std::function<void(const std::string&)> ALog,
                                    std::function<bool()> AInService, TSaleSessions& sessions);

}  // namespace kv
