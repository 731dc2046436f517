// Parked ("pending") orders: a sale station puts an unfinished basket aside,
// lists and looks at the parked orders of its module, recalls one into the
// sale screen or deletes it into the cancelled archive. Parking sends what the
// lines still owe the kitchen under the kitchen order "Asteptare <code>", and
// every change of the parked list tells the module's stations the new count.
#pragma once

#include "host/HttpTypes.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

struct TSalesApiServices;

// The kitchen order name of a parked order.
inline constexpr const char* kPendingKitchenPrefix = "Asteptare ";

void HandlePendingOrdersCreate(const THttpRequest& request, THttpResponse& response,
                               const TSalesApiServices& services, TSaleSessions& sessions);
void HandlePendingOrdersList(const THttpRequest& request, THttpResponse& response,
                             TSaleSessions& sessions);
void HandlePendingOrdersGet(const THttpRequest& request, THttpResponse& response,
                            TSaleSessions& sessions);
// Two stations recalling or deleting the same order: the store's write
// transaction decides, the other one gets 404.
void HandlePendingOrdersRecall(const THttpRequest& request, THttpResponse& response,
                               const TSalesApiServices& services, TSaleSessions& sessions);
void HandlePendingOrdersDelete(const THttpRequest& request, THttpResponse& response,
                               const TSalesApiServices& services, TSaleSessions& sessions);
void HandlePendingOrdersCancelled(const THttpRequest& request, THttpResponse& response,
                                  TSaleSessions& sessions);

}  // namespace kv
