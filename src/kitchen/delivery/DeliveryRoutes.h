// Routes of the delivery sale station.
//
// Platform routes: the nomenclature of delivery processors
// ("/sale/nomenclatoare/deliveryprocesatori..."), the delivery-platform
// configuration of a processor, the menu publication, its status and the
// change of one product on the platform ("/sale/integrari/glovo/..."), with
// the platform operation log.
//
// Order routes ("/sale/delivery/orders/..."): delivery orders from creation
// to settlement or cancellation, their lines and the sending of lines to the
// kitchen, which runs on the request's own thread.
//
// Every route first needs a valid sale session ("X-Sale-Token"): without one
// it answers 401 "Neautentificat." whatever the method or body. Refusals go
// out as the standard error reply with the HTTP status as error code.
#pragma once

#include <functional>

#include "host/HttpTypes.h"
#include "host/JsonReply.h"
#include "host/RouteTable.h"
#include "stores/sessions/SalesAuthManager.h"

namespace kv {

class TKitchenDispatcher;
struct TGlovoBaseAddresses;

// The platform's calls go to ABases (copied) unless a processor's
// configuration overrides the address.
void RegisterDeliveryPlatformRoutes(TRouteTable& ARoutes, const TGlovoBaseAddresses& ABases,
                                    TSaleSessions& sessions);

// The kitchen dispatch of the service; null while it does not exist.
using TKitchenDispatcherFn = std::function<TKitchenDispatcher*()>;
void RegisterDeliveryOrderRoutes(TRouteTable& ARoutes, TKitchenDispatcherFn AKitchen,
                                 TSaleSessions& sessions);

// The session, then the method POST, then a body that is a JSON object; false
// after the refusal of the first that fails (401, 405, 400).
bool RequireDeliveryPost(TSaleSessions& ASessions, const THttpRequest& request,
                         THttpResponse& response, TSaleSession& ASession, TJson& ABody);
// The standard error reply with the HTTP status as error code.
void SendDeliveryError(THttpResponse& response, int AStatus, const std::string& AMessage);

}  // namespace kv
