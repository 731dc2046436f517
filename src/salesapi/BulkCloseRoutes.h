// Closing every till from one screen: the tills with receipts in no closing,
// and the questions to each till's sale station over its WebSocket (is it
// online; print your daily closing now). The hub never drives another till's
// printer: each station does the work and answers, the tills are asked one
// after the other and each answer, time-out or absence marks only its own
// item. The waits are "sales.bulkclose.check" (5000 ms a till) and
// "sales.bulkclose.close" (20000 ms a till) in the waits registry.
#pragma once

#include "host/HttpTypes.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

struct TSalesApiServices;

void HandleBulkCloseCandidates(const THttpRequest& request, THttpResponse& response,
                               TSaleSessions& sessions);
// The stations are reached through the services' hub; without one every
// till is reported as not connected.
void HandleBulkCloseCheck(const THttpRequest& request, THttpResponse& response,
                          const TSalesApiServices& services, TSaleSessions& sessions);
void HandleBulkCloseClose(const THttpRequest& request, THttpResponse& response,
                          const TSalesApiServices& services, TSaleSessions& sessions);

}  // namespace kv
