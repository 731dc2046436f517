/*
 * Serves the requests that change a recorded receipt or read its history and pending state,
 * turning each one into calls on TSalesStore and a JSON reply. The three POST handlers share one
 * path: BeginPost checks the request, FindReceipt loads the receipt, the handler writes the
 * change, then a history entry, then the reply. A helper that returns false has already sent its
 * error reply, so the caller must return without writing another. The receipt is loaded before the
 * update because its old values go into the history text.
 */
#include "salesapi/ReceiptChangeRoutes.h"

#include <exception>

#include <fmt/format.h>

#include "host/RouteHelpers.h"
#include "platform/Text.h"
#include "salesapi/SalesApiJson.h"
#include "salesapi/SalesApiRoutes.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {

namespace {

constexpr const char* kIdRequiredText = "\"id\" este obligatoriu.";
constexpr const char* kReceiptNotFoundText = "Bonul de vanzare nu a fost gasit.";

void Log(const TSalesApiServices& services, const std::string& line) {
    // The log callback is optional, so it is tested before the call; without one the line is
    // dropped.
    if (services.Log) services.Log(line);
}

// The common start of the POST routes: session with user name, method, body
// and a receipt id above 0. False when a reply was sent.
bool BeginPost(const THttpRequest& request, THttpResponse& response, std::string& AUsername,
               TJson& ABody, int32_t& AID, TSaleSessions& sessions) {
    TSaleSession session;
    // The session is checked before the method and body, so a request without a session is turned
    // away before its body is parsed.
    if (!RequireSaleSession(sessions, request, response, session)) return false;
    AUsername = session.Username;
    if (!RequirePost(request, response)) return false;
    if (!ParseJsonObjectBody(request, response, ABody)) return false;
    // The default 0 makes a missing id fail the same test as a zero or negative one, and the reply
    // is 400.
    AID = JsonInt(ABody, "id", 0);
    if (AID <= 0) {
        SendError(response, 400, 400, kIdRequiredText);
        return false;
    }
    return true;
}

// Loads the receipt into AOut, which is overwritten even when nothing is found. On false the 404
// is already sent and AOut must not be used.
bool FindReceipt(int32_t AID, THttpResponse& response, TSalesReceipt& AOut) {
    AOut = TSalesStore::TryGetReceiptByID(AID);
    if (AOut.Found) return true;
    SendError(response, 404, 404, kReceiptNotFoundText);
    return false;
}

void SendSuccess(THttpResponse& response) {
    TJson reply;
    reply["success"] = true;
    SendJsonDoc(response, 200, reply);
}

// A history entry whose failure must not undo the change just made.
void LogOperationGuarded(const TSalesApiServices& services, int32_t AID,
                         const std::string& AUsername, const std::string& AAction,
                         const std::string& ADetails) {
    // Only exceptions derived from std::exception are caught and turned into a log line; the
    // caller then goes on to its success reply.
    try {
        TSalesStore::LogReceiptOperation(AID, AUsername, AAction, ADetails);
    } catch (const std::exception& e) {
        Log(services,
            fmt::format("[Istoric bon #{}] EROARE la scrierea in istoricul de operatii: {}", AID,
                        e.what()));
    }
}

}  // namespace

// Stores the fiscal outcome sent in the body and records the move from the old status to the new
// one. The status text is passed to the store as it came; this handler does not compare it with a
// list of known values.
void HandleReceiptsFiscalStatus(const THttpRequest& request, THttpResponse& response,
                                const TSalesApiServices& services, TSaleSessions& sessions) {
    std::string username;
    TJson body;
    int32_t id = 0;
    if (!BeginPost(request, response, username, body, id, sessions)) return;
    const std::string status = JsonStr(body, "status");
    const std::string slipNumber = JsonStr(body, "slipNumber");
    const std::string error = JsonStr(body, "error");
    const std::string jobId = JsonStr(body, "jobId");
    const bool clearSkipped = JsonBool(body, "clearSkipped", false);
    TSalesReceipt receipt;
    // This copy is taken before the update, so receipt.FiscalStatus below is still the old status.
    if (!FindReceipt(id, response, receipt)) return;

    // The extended update is needed only when there is a job id or a skipped mark to clear.
    // Otherwise the shorter call is used, which is given neither. A job id of spaces counts as
    // absent.
    if (!Trim(jobId).empty() || clearSkipped)
        TSalesStore::UpdateReceiptFiscalStatusEx(id, status, slipNumber, error, jobId,
                                                 clearSkipped);
    else
        TSalesStore::UpdateReceiptFiscalStatus(id, status, slipNumber, error);

    // With old status "pending", new status "completed" and slip 57 this gives "pending ->
    // completed (bon fiscal nr. 57)". Blank slip numbers and errors add nothing.
    std::string details = receipt.FiscalStatus + " -> " + status;
    if (!Trim(slipNumber).empty()) details += " (bon fiscal nr. " + slipNumber + ")";
    if (!Trim(error).empty()) details += " - " + error;
    if (clearSkipped) details += " [scos din numerar nefiscal, adus in numerar fiscal]";
    // The status is already stored at this point, so the guarded form is used and the caller still
    // gets success if the history write throws.
    LogOperationGuarded(services, id, username, "fiscal_status_change", details);
    SendSuccess(response);
}

// Drops the receipt's link to its fiscal closure and reports in "cleared" whether there was one to
// drop.
void HandleReceiptsClearClosure(const THttpRequest& request, THttpResponse& response,
                                const TSalesApiServices& services, TSaleSessions& sessions) {
    std::string username;
    TJson body;
    int32_t id = 0;
    if (!BeginPost(request, response, username, body, id, sessions)) return;
    TSalesReceipt receipt;
    if (!FindReceipt(id, response, receipt)) return;
    TJson reply;
    // A receipt without a closure is not an error: the reply is 200 with "cleared" false, and
    // neither the receipt nor its history is touched. A repeated call therefore ends here once the
    // link is gone.
    if (receipt.FiscalClosureID <= 0) {
        reply["cleared"] = false;
        reply["success"] = true;
        return SendJsonDoc(response, 200, reply);
    }
    // The closure is read only to describe it in the history. When it no longer exists the link is
    // still cleared, and the text falls back to the bare id held by the receipt.
    const TFiscalClosure closure = TSalesStore::TryGetFiscalClosureByID(receipt.FiscalClosureID);
    TSalesStore::ClearReceiptFiscalClosure(id);
    const std::string details =
        closure.Found ? fmt::format(
                            "Bonul era cuprins in inchiderea #{} (Raport Z nr. {}, casa {}, {}) - "
                            "legatura a fost stearsa inaintea reemiterii, bonul va intra pe "
                            "urmatorul Z deschis in casa de marcat.",
                            closure.ID, closure.NrRaportZ, closure.IdCasaMarcat, closure.CreatedAt)
                      : fmt::format(
                            "Bonul era cuprins in inchiderea #{} (inchidere negasita in istoric) - "
                            "legatura a fost stearsa inaintea reemiterii.",
                            receipt.FiscalClosureID);
    TSalesStore::LogReceiptOperation(id, username, "closure_cleared", details);
    Log(services, fmt::format("[Bon #{}] {}", id, details));
    reply["cleared"] = true;
    reply["success"] = true;
    SendJsonDoc(response, 200, reply);
}

// Lists the history entries of one receipt. The id comes from the query string, and the receipt
// itself is not looked up, so an unknown id does not get the 404 that the POST handlers give.
void HandleReceiptsOps(const THttpRequest& request, THttpResponse& response,
                       TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    if (!RequireGet(request, response)) return;
    const int id = ParamInt(request, "id", 0);
    if (id <= 0) return SendError(response, 400, 400, kIdRequiredText);
    SendItems(response, TSalesStore::GetReceiptOperations(id), [](const TSalesReceiptOp& op) {
        TJson item;
        item["id"] = op.ID;
        item["createdAt"] = op.CreatedAt;
        item["username"] = op.Username;
        item["action"] = op.Action;
        item["details"] = op.Details;
        return item;
    });
}

// Marks a receipt as cancelled unless its fiscal status is already "completed" or "cancelled";
// both are refused with 409. Any other status, an empty one included, can be cancelled.
void HandleReceiptsCancel(const THttpRequest& request, THttpResponse& response,
                          const TSalesApiServices& services, TSaleSessions& sessions) {
    std::string username;
    TJson body;
    int32_t id = 0;
    if (!BeginPost(request, response, username, body, id, sessions)) return;
    TSalesReceipt receipt;
    if (!FindReceipt(id, response, receipt)) return;
    const std::string old = receipt.FiscalStatus;
    // The comparison ignores ASCII case, so "Completed" is refused as well; the history keeps the
    // status as it was spelled.
    const std::string oldLower = ToLowerAscii(old);
    if (oldLower == "completed")
        return SendError(response, 409, 409,
                         "Bonul are deja un bon fiscal emis cu succes (nr. " +
                             receipt.FiscalSlipNumber +
                             ") - nu poate fi anulat de aici, un bon fiscal real ramane definitiv "
                             "in memoria fiscala a aparatului.");
    if (oldLower == "cancelled") return SendError(response, 409, 409, "Bonul este deja anulat.");
    // The receipt's own slip number is handed back so the update carries the value it already had.
    // The reason for the cancel travels in the argument that holds the error text in the fiscal
    // status route.
    TSalesStore::UpdateReceiptFiscalStatus(id, "cancelled", receipt.FiscalSlipNumber,
                                           "Comanda anulata manual de operator din Rapoarte.");
    TSalesStore::LogReceiptOperation(
        id, username, "cancelled",
        fmt::format("Comanda anulata manual (stare fiscala anterioara: {}).", old));
    Log(services, fmt::format("[Bon #{}] Comanda anulata manual de {} (stare anterioara: {}).", id,
                              username, old));
    SendSuccess(response);
}

// Lists pending receipts for the signed-in user. The name comes from the session and not from a
// parameter, so a request cannot ask for another user's list.
void HandleReceiptsPending(const THttpRequest& request, THttpResponse& response,
                           TSaleSessions& sessions) {
    TSaleSession session;
    if (!RequireSaleSession(sessions, request, response, session)) return;
    const std::string& username = session.Username;
    if (!RequireGet(request, response)) return;
    SendItems(response, TSalesStore::GetPendingReceiptsForUser(username),
              [](const TSalesReceipt& r) {
                  TJson item;
                  item["id"] = r.ID;
                  item["fiscalJobId"] = r.FiscalJobID;
                  item["saleModule"] = r.SaleModule;
                  item["orderNr"] = r.OrderNr;
                  item["total"] = r.Total;
                  item["createdAt"] = r.CreatedAt;
                  return item;
              });
}

}  // namespace kv
