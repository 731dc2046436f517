/*
 * Handles the HTTP calls on parked sale orders, from storing a basket to listing the cancelled
 * ones. Handlers check session, method and input first, then leave the decision to TSalesStore,
 * where the orders live. Create, recall and delete announce the new count after the store has
 * changed, while the list, get and cancelled calls only read. Create also passes the lines to the
 * kitchen under a name made from the order's code, which is why the order must be stored, and its
 * code known, before the kitchen steps run.
 */
#include "salesapi/PendingOrderRoutes.h"

#include <exception>

#include <fmt/format.h>

#include "host/RouteHelpers.h"
#include "kitchen/WebSocketMessages.h"
#include "platform/Text.h"
#include "salesapi/LinkChecks.h"
#include "salesapi/SaleReceiptRoutes.h"
#include "salesapi/SalesApiJson.h"
#include "salesapi/SalesApiRoutes.h"
#include "stores/osskds/OssKdsStore.h"
#include "stores/sales/SaleAmountCheck.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {

namespace {

constexpr const char* kIdInvalid = "\"id\" lipseste sau e invalid.";
constexpr const char* kNotFound =
    "Comanda in asteptare nu a fost gasita (poate a fost deja deschisa spre vanzare din alt "
    "loc).";
// For a delete whose order is already gone at the first read; kDeleteVanished is for one that
// disappears between that read and the delete itself.
constexpr const char* kDeleteNotFound =
    "Comanda in asteptare nu a fost gasita (poate a fost deja stearsa/deschisa spre vanzare din "
    "alt loc).";
constexpr const char* kDeleteVanished =
    "Comanda in asteptare nu a mai fost gasita (poate a fost deja stearsa/deschisa spre vanzare "
    "din alt loc, chiar in acest interval).";

void Log(const TSalesApiServices& services, const std::string& line) {
    // The log callback is optional; without one the line is dropped.
    if (services.Log) services.Log(line);
}

// The module's stations learn the new number of parked orders. It follows a
// change already made, so its failure is logged and the change still answered.
void NotifyCount(const TSalesApiServices& services, const std::string& module) {
    // Without a hub there is nobody to tell, so the store is not queried either.
    if (!services.Hub) return;
    try {
        // The count is read afresh from the store rather than kept and adjusted, so an
        // announcement that failed earlier is made good by the next one.
        const auto orders = TSalesStore::ListPendingOrders(module);
        WsNotifyPendingOrdersCount(*services.Hub, module, static_cast<int>(orders.size()));
    } catch (const std::exception& e) {
        Log(services,
            std::string("[WS] Numarul comenzilor in asteptare nu a putut fi anuntat: ") + e.what());
    }
}

// Shared by get and recall, so a station reads the same shape whether it only looks at an order or
// takes it over. The two maps and the client fields all write into one flat object; only the lines
// are nested.
TJson PendingOrderJson(const TPendingOrder& o) {
    TJson j = kPendingHeadMap.Json(o);
    j["clientName"] = o.ClientName;
    j["clientPhone"] = o.ClientPhone;
    kPendingTailMap.WriteJson(j, o);
    j["lines"] =
        ArrayOf(o.Lines, [](const TSalesReceiptLineInput& l) { return kPendingLineMap.Json(l); });
    j["success"] = true;
    return j;
}

TJson CancelledJson(const TCancelledPendingOrder& o) {
    TJson j = kCancelledPendingMap.Json(o);
    TJson lines;
    // The archived lines are stored as JSON text. Text that does not parse, or parses to something
    // else such as an object, is answered as an empty array, so one bad row does not fail the
    // whole list.
    if (!ParseJsonText(o.LinesJson, lines) || !lines.is_array()) lines = TJson::array();
    j["lines"] = std::move(lines);
    return j;
}

// The kitchen marks of an earlier parking of the same basket follow it to
// its new code; a failure leaves them where they were.
void MoveKitchenMarks(const TSalesApiServices& services, const std::string& previousCode,
                      const std::string& code) {
    // Nothing to move when the basket was not parked before, when the code is the same apart from
    // letter case, or when no display store is set.
    if (previousCode.empty() || SameIgnoringCase(previousCode, code) || !services.OrderDisplays)
        return;
    try {
        // Both names need the prefix, because the kitchen knows the order by the full name: code
        // A1 reparked as B2 turns "Asteptare A1" into "Asteptare B2". Create sends its lines under
        // the same prefix, so the two places must stay in step.
        const int rows = services.OrderDisplays->RenameOrderNumber(
            kPendingKitchenPrefix + previousCode, kPendingKitchenPrefix + code);
        // No rows simply means the earlier parking left no marks; that is not logged.
        if (rows > 0)
            Log(services, fmt::format("[KDS] Marcajele comenzii in asteptare {} au trecut pe noul "
                                      "cod de asteptare {} ({} randuri).",
                                      previousCode, code, rows));
    } catch (const std::exception& e) {
        Log(services,
            std::string("[KDS] Mutarea marcajelor pe noul cod de asteptare a esuat: ") + e.what());
    }
}

// A POST of a live sale session with a JSON object body; false when the
// refusal was sent.
bool ReadSessionPost(const THttpRequest& request, THttpResponse& response, std::string& username,
                     TJson& body, TSaleSessions& sessions) {
    TSaleSession session;
    if (!RequireSaleSession(sessions, request, response, session)) return false;
    // The name comes from the session, not from the body, so a station cannot park or delete under
    // another user's name by sending one.
    username = session.Username;
    return RequirePost(request, response) && ParseJsonObjectBody(request, response, body);
}

// The body's order "id" (above 0); false when the refusal was sent.
bool ReadBodyId(const TJson& body, THttpResponse& response, int& id) {
    id = JsonInt(body, "id", 0);
    if (id > 0) return true;
    SendError(response, 400, 400, kIdInvalid);
    return false;
}

}  // namespace

// Runs in two halves split by CreatePendingOrder. The checks before it send a 400 and leave
// nothing stored; after it the order exists, so the kitchen marks, the sent flags and the count
// are follow-up work that must not turn the reply into a refusal.
void HandlePendingOrdersCreate(const THttpRequest& request, THttpResponse& response,
                               const TSalesApiServices& services, TSaleSessions& sessions) {
    std::string username;
    TJson body;
    if (!ReadSessionPost(request, response, username, body, sessions)) return;

    TPendingOrderInput in;
    if (!ParseReceiptLines(body, in.Lines)) return SendError(response, 400, 400, kJsonInvalidText);
    in.SaleModule = JsonStr(body, "saleModule");
    in.Username = username;
    in.ClientID = JsonInt(body, "clientId", 0);
    // Trimmed here so that a label of blanks counts as empty in the client-or-label check below.
    in.OrderLabel = Trim(JsonStr(body, "orderLabel"));
    in.BuyerCUI = JsonStr(body, "buyerCUI");
    in.BuyerDenumire = JsonStr(body, "buyerDenumire");
    in.Total = JsonNum(body, "total", 0);
    const std::string previousCode = Trim(JsonStr(body, "previousPendingCode"));
    TKitchenTicketMeta meta;
    meta.PosNr = JsonStr(body, "posNr");
    meta.StoreNr = JsonStr(body, "storeNr");
    meta.IdCasaMarcat = JsonStr(body, "idCasaMarcat");
    meta.Username = username;
    meta.SaleModule = in.SaleModule;
    meta.MentionLines = ParseMentionLines(body);

    if (in.SaleModule.empty())
        return SendError(response, 400, 400, "\"saleModule\" este obligatoriu.");
    if (in.Lines.empty())
        return SendError(response, 400, 400, "Bonul este gol - nu poate fi pus in asteptare.");
    // Either one is enough to find the order again: client 7 without a label passes, and so does
    // client 0 with the label "Masa 4". With neither, the parked order could not be told apart
    // from others.
    if (in.ClientID <= 0 && in.OrderLabel.empty())
        return SendError(response, 400, 400,
                         "Aloca un client sau completeaza un nume/identificare pentru comanda.");
    // Covers the basket's total and its lines in one refusal text, empty when the amounts are
    // acceptable.
    const std::string refusal =
        TSaleAmountCheck().Amount("total", in.Total).Lines(in.Lines).Refusal();
    if (!refusal.empty()) return SendError(response, 400, 400, refusal);
    const std::string missing =
        MissingRowRefusal("Comanda nu poate fi pusa in asteptare",
                          {{TSalesLinkTable::Clients, in.ClientID, "clientul"}});
    if (!missing.empty()) return SendError(response, 400, 400, missing);

    int32_t pendingNr = 0;
    std::string code;
    // Gives back three identifiers with different uses: id names the row for marking lines, code
    // names the kitchen order, and pendingNr goes only into the reply.
    const int32_t id = TSalesStore::CreatePendingOrder(in, pendingNr, code, services.DrawCode);

    // The order is stored: what follows only logs its failures, since a
    // failed reply would make the station park the same basket twice.
    MoveKitchenMarks(services, previousCode, code);
    // The marks of an earlier parking have been renamed by now, so this sending meets them under
    // the new name unless the rename failed. With no sender set, sent is false and the lines stay
    // unmarked.
    const bool sent = services.SendKdsOrder &&
                      services.SendKdsOrder(kPendingKitchenPrefix + code, in.Lines, meta);
    if (sent) {
        try {
            // Done only after a successful sending, since a line flagged as sent without having
            // reached the kitchen would look settled. If the flagging fails, the order stays
            // parked and the reply still reports success.
            TSalesStore::MarkPendingOrderLinesMarcajSent(id);
        } catch (const std::exception& e) {
            Log(services, fmt::format("[KDS] Comanda in asteptare {}: marcarea liniilor trimise "
                                      "la bucatarie a esuat: {}",
                                      code, e.what()));
        }
    }
    NotifyCount(services, in.SaleModule);

    TJson reply;
    reply["success"] = true;
    reply["id"] = id;
    reply["pendingNr"] = pendingNr;
    reply["code"] = code;
    SendJsonDoc(response, 200, reply);
}

// Summaries only: lineCount stands in for the lines, which a station gets by asking for the single
// order.
void HandlePendingOrdersList(const THttpRequest& request, THttpResponse& response,
                             TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    if (!RequireGet(request, response)) return;
    SendItems(response, TSalesStore::ListPendingOrders(request.Param("saleModule")),
              [](const TPendingOrderSummary& s) {
                  TJson j;
                  j["id"] = s.ID;
                  j["pendingNr"] = s.PendingNr;
                  j["code"] = s.Code;
                  j["clientName"] = s.ClientName;
                  j["total"] = s.Total;
                  j["lineCount"] = s.LineCount;
                  j["createdAt"] = s.CreatedAt;
                  return j;
              });
}

// Looking at an order leaves it parked, so unlike recall this announces no count.
void HandlePendingOrdersGet(const THttpRequest& request, THttpResponse& response,
                            TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    if (!RequireGet(request, response)) return;
    const int id = ParamInt(request, "id", 0);
    if (id <= 0) return SendError(response, 400, 400, kIdInvalid);
    const TPendingOrder order = TSalesStore::GetPendingOrder(id);
    if (!order.Found) return SendError(response, 404, 404, kNotFound);
    SendJsonDoc(response, 200, PendingOrderJson(order));
}

void HandlePendingOrdersRecall(const THttpRequest& request, THttpResponse& response,
                               const TSalesApiServices& services, TSaleSessions& sessions) {
    std::string username;
    TJson body;
    int id = 0;
    if (!ReadSessionPost(request, response, username, body, sessions) ||
        !ReadBodyId(body, response, id))
        return;
    // A single store call finds the order and takes it out of the parked list, with no separate
    // read before it. When two stations ask for the same order, the later one sees Found false and
    // gets the 404.
    const TPendingOrder order = TSalesStore::RecallPendingOrder(id);
    if (!order.Found) return SendError(response, 404, 404, kNotFound);
    // The order has already left the parked list, so the reply below is what carries the basket to
    // the station. NotifyCount logs its exceptions instead of passing them on, which keeps that
    // reply from being lost.
    NotifyCount(services, order.SaleModule);
    SendJsonDoc(response, 200, PendingOrderJson(order));
}

void HandlePendingOrdersDelete(const THttpRequest& request, THttpResponse& response,
                               const TSalesApiServices& services, TSaleSessions& sessions) {
    std::string username;
    TJson body;
    int id = 0;
    if (!ReadSessionPost(request, response, username, body, sessions) ||
        !ReadBodyId(body, response, id))
        return;
    // Read before deleting because DeletePendingOrder returns only a bool, while the module for
    // the announcement and the number for the reply are needed once the order is gone.
    const TPendingOrder order = TSalesStore::GetPendingOrder(id);
    if (!order.Found) return SendError(response, 404, 404, kDeleteNotFound);
    // Another station may recall or delete the order after the read above; the store then returns
    // false, and neither an announcement nor a success is sent.
    if (!TSalesStore::DeletePendingOrder(id, username))
        return SendError(response, 404, 404, kDeleteVanished);
    NotifyCount(services, order.SaleModule);
    TJson reply;
    reply["success"] = true;
    reply["pendingNr"] = order.PendingNr;
    SendJsonDoc(response, 200, reply);
}

void HandlePendingOrdersCancelled(const THttpRequest& request, THttpResponse& response,
                                  TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    if (!RequireGet(request, response)) return;
    const auto rows = TSalesStore::ListCancelledPendingOrders(
        request.Param("module"), request.Param("dateFrom"), request.Param("dateTo"),
        ParamInt(request, "limit", 500));
    // The sum and the count cover the rows returned, so "limit" (500 when absent) and the date
    // filters shape them too: rows of 10, 20.5 and 4.5 give count 3 and totalAmount 35.
    double total = 0;
    for (const auto& r : rows) total += r.Total;
    TJson reply;
    reply["success"] = true;
    reply["count"] = rows.size();
    reply["totalAmount"] = total;
    reply["items"] = ArrayOf(rows, CancelledJson);
    SendJsonDoc(response, 200, reply);
}

}  // namespace kv
