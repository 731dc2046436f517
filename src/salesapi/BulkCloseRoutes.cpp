/*
 * Lets a user with the close-all right list the tills with unclosed receipts, ask their sale
 * stations whether they are online, and have them run their closing. The check and the close share
 * one path: ReadBody settles the right, the method and the body, Tills turns the body into a list
 * of codes, and a loop questions one station at a time through the hub. What came of each question
 * goes into that till's own item, so an absent or late station does not end the round.
 */
#include "salesapi/BulkCloseRoutes.h"

#include <string>
#include <vector>

#include "host/RouteHelpers.h"
#include "kitchen/WebSocketMessages.h"
#include "platform/Text.h"
#include "platform/Timeouts.h"
#include "salesapi/SalesApiJson.h"
#include "salesapi/SalesApiRoutes.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {

namespace {

// The session may close all tills; otherwise the refusal is sent.
bool RequireCloseAllTills(const THttpRequest& request, THttpResponse& response,
                          TSaleSessions& sessions) {
    TSaleSession session;
    if (!RequireSaleSession(sessions, request, response, session)) return false;
    if (!session.CanCloseAllTills) {
        SendError(response, 403, 403, "Nu aveti dreptul de inchidere globala a caselor de marcat.");
        return false;
    }
    return true;
}

// The body's "tills" as trimmed texts, blanks left out; absent or not an
// array: none.
std::vector<std::string> Tills(const TJson& body) {
    std::vector<std::string> out;
    const TJson* a = JsonMember(body, "tills");
    if (!a || !a->is_array()) return out;
    for (const TJson& e : *a) {
        // Order and repeats are kept: ["2", " ", "2"] gives two entries, so that till is asked
        // twice and has two items in the reply.
        std::string till = Trim(JsonText(e));
        if (!till.empty()) out.push_back(std::move(till));
    }
    return out;
}

// The POST body of a check or close; false when the refusal was sent.
bool ReadBody(const THttpRequest& request, THttpResponse& response, TJson& body,
              TSaleSessions& sessions) {
    // The right comes first, so a caller without it gets that refusal whatever the method or body.
    // A helper that fails has already answered, and the handler must then just return.
    if (!RequireCloseAllTills(request, response, sessions)) return false;
    if (!RequirePost(request, response)) return false;
    return ParseJsonObjectBody(request, response, body);
}

}  // namespace

void HandleBulkCloseCandidates(const THttpRequest& request, THttpResponse& response,
                               TSaleSessions& sessions) {
    if (!RequireCloseAllTills(request, response, sessions)) return;
    if (!RequireGet(request, response)) return;
    SendItems(response, TSalesStore::GetOpenCasaMarcatCodes(),
              [](const TOpenTillSummary& s) { return kOpenTillSummaryMap.Json(s); });
}

void HandleBulkCloseCheck(const THttpRequest& request, THttpResponse& response,
                          const TSalesApiServices& services, TSaleSessions& sessions) {
    TJson body;
    if (!ReadBody(request, response, body, sessions)) return;
    // The wait counts per till and the tills are asked in turn: with 5000 ms, four silent stations
    // can hold this request for about 20 seconds.
    const int waitMs = TimeoutMs("sales.bulkclose.check", 5000);
    TJson items = TJson::array();
    for (const std::string& till : Tills(body)) {
        bool online = false, timedOut = false, notConnected = !services.Hub;
        std::string error;
        if (services.Hub)
            WsRequestCheckStatus(*services.Hub, till, waitMs, online, timedOut, notConnected,
                                 error);
        TJson item;
        item["idCasaMarcat"] = till;
        item["online"] = online;
        item["notConnected"] = notConnected;
        item["timedOut"] = timedOut;
        item["errorMessage"] = error;
        items.push_back(std::move(item));
    }
    TJson reply;
    reply["success"] = true;
    reply["items"] = std::move(items);
    SendJsonDoc(response, 200, reply);
}

void HandleBulkCloseClose(const THttpRequest& request, THttpResponse& response,
                          const TSalesApiServices& services, TSaleSessions& sessions) {
    TJson body;
    if (!ReadBody(request, response, body, sessions)) return;
    const bool print = JsonBool(body, "print", false);
    const int waitMs = TimeoutMs("sales.bulkclose.close", 20000);
    TJson results = TJson::array();
    for (const std::string& till : Tills(body)) {
        // Declared inside the loop so that no answer carries over to the next till. With no hub
        // the call is skipped and these starting values become the item: not connected, no
        // success, report number 0.
        bool timedOut = false, notConnected = !services.Hub, success = false;
        int zReportNumber = 0;
        std::string error;
        if (services.Hub)
            WsRequestCloseNow(*services.Hub, till, waitMs, print, timedOut, notConnected, error,
                              zReportNumber, success);
        TJson item;
        item["idCasaMarcat"] = till;
        item["success"] = success;
        item["zReportNumber"] = zReportNumber;
        item["notConnected"] = notConnected;
        item["timedOut"] = timedOut;
        item["errorMessage"] = error;
        results.push_back(std::move(item));
    }
    TJson reply;
    // Says that the round was run, not that the tills closed; that is in each item's own
    // "success".
    reply["success"] = true;
    reply["results"] = std::move(results);
    SendJsonDoc(response, 200, reply);
}

}  // namespace kv
