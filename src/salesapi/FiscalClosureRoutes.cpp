#include "salesapi/FiscalClosureRoutes.h"

#include "host/JsonReply.h"
#include "host/OpsJournal.h"
#include "host/RouteHelpers.h"
#include "platform/Text.h"
#include "salesapi/SalesApiJson.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {

namespace {

bool RequireToken(const THttpRequest& request, THttpResponse& response) {
    std::string role;
    if (RequireSaleToken(request, role)) return true;
    SendNotAuthenticated(response);
    return false;
}

constexpr int kDefaultListLimit = 200;
constexpr const char* kNoCloseDayRight =
    "Nu aveti dreptul de inchidere de zi (Raport Z). Cereti unui utilizator cu acest drept sa "
    "vi-l activeze din Configurari.";
constexpr const char* kNoTillForClosure =
    "\"idCasaMarcat\" lipseste (completati ID-ul casei de marcat in Configurari -> Device-uri "
    "atasate).";

// The till named by the query; false after answering 400 when it is blank.
bool RequireTillParam(const THttpRequest& request, THttpResponse& response, std::string& ATill) {
    ATill = request.Param("idCasaMarcat");
    if (!Trim(ATill).empty()) return true;
    SendError(response, 400, 400, "\"idCasaMarcat\" lipseste.");
    return false;
}

}  // namespace

void HandleFiscalClosuresSummary(const THttpRequest& request, THttpResponse& response) {
    if (!RequireToken(request, response)) return;
    if (!RequireGet(request, response)) return;
    std::string till;
    if (!RequireTillParam(request, response, till)) return;
    const bool withNonFiscal = request.Param("includeNonFiscalCash") == "1";
    int32_t count = 0, pending = 0;
    double total = 0;
    TSalesStore::GetOpenReceiptsSummary(till, count, pending, total, withNonFiscal);
    const TCashInDrawerBreakdown drawer = TSalesStore::GetCashInDrawer(till, withNonFiscal);
    TJson reply;
    reply["success"] = true;
    reply["receiptCount"] = count;
    reply["pendingCount"] = pending;
    reply["totalAmount"] = total;
    reply["cashInDrawer"] = drawer.Total;
    reply["cashInDrawerIncasariDispozitii"] = drawer.IncasariDispozitii;
    reply["cashInDrawerPlatiDispozitii"] = drawer.PlatiDispozitii;
    reply["cashInDrawerNumerarVanzare"] = drawer.NumerarVanzare;
    SendJsonDoc(response, 200, reply);
}

// Records the Z report the till has printed, or failed to print.
void HandleFiscalClosuresCreate(const THttpRequest& request, THttpResponse& response) {
    std::string role, username;
    bool canCloseDay = false;
    if (!RequireSaleTokenCanCloseDay(request, role, username, canCloseDay))
        return SendNotAuthenticated(response);
    // The right is checked before the method, so a GET without it learns no more.
    if (!canCloseDay) return SendError(response, 403, 403, kNoCloseDayRight);
    if (!RequirePost(request, response)) return;
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    const std::string till = JsonStrOnly(body, "idCasaMarcat");
    const bool zSuccess = JsonBool(body, "success", false);
    const int32_t nrRaportZ = JsonInt(body, "nrRaportZ", 0);
    const std::string error = JsonStrOnly(body, "errorMessage");
    if (Trim(till).empty()) return SendError(response, 400, 400, kNoTillForClosure);
    int32_t count = 0;
    double total = 0;
    // A failing write raises; the dispatcher answers 500 with its text.
    const int32_t id =
        TSalesStore::CreateFiscalClosure(till, username, zSuccess, nrRaportZ, error, count, total);
    TOpsJournal::Write("fiscalclosure.create", username, ReadRequestBody(request));
    TJson reply;
    reply["success"] = true;
    reply["closureId"] = id;
    reply["zSuccess"] = zSuccess;
    reply["nrRaportZ"] = nrRaportZ;
    reply["receiptCount"] = count;
    reply["totalAmount"] = total;
    if (!zSuccess) reply["errorMessage"] = error;
    SendJsonDoc(response, 200, reply);
}

void HandleFiscalClosuresList(const THttpRequest& request, THttpResponse& response) {
    if (!RequireToken(request, response)) return;
    if (!RequireGet(request, response)) return;
    SendItems(response,
              TSalesStore::ListFiscalClosures(request.Param("idCasaMarcat"),
                                              ParamInt(request, "limit", kDefaultListLimit)),
              [](const TFiscalClosure& c) {
                  TJson o;
                  o["id"] = c.ID;
                  o["idCasaMarcat"] = c.IdCasaMarcat;
                  o["nrRaportZ"] = c.NrRaportZ;
                  o["receiptCount"] = c.ReceiptCount;
                  o["totalAmount"] = c.TotalAmount;
                  o["success"] = c.Success;
                  o["errorMessage"] = c.ErrorMessage;
                  o["username"] = c.Username;
                  o["createdAt"] = c.CreatedAt;
                  return o;
              });
}

// Only reports: the routes that enforce the rule answer 423 with a longer text.
void HandleSaleFiscal24hCheck(const THttpRequest& request, THttpResponse& response) {
    if (!RequireToken(request, response)) return;
    if (!RequireGet(request, response)) return;
    bool blocked = false;
    std::string first;
    const bool applicable = Is24hBlockActive(Trim(request.Param("idCasaMarcat")), blocked, first);
    TJson reply;
    reply["success"] = true;
    reply["applicable"] = applicable;
    reply["blocked"] = applicable && blocked;
    if (applicable && blocked) {
        reply["firstReceiptAt"] = first;
        reply["message"] =
            "Au trecut peste 24 de ore de la primul bon fiscal neinchis (" + first +
            ") pentru aceasta casa de marcat, fara sa se fi facut inchiderea zilnica (Raport Z) - "
            "emiterea de noi bonuri fiscale este blocata pana la efectuarea inchiderii "
            "(Rapoarte -> Inchidere de zi).";
    }
    SendJsonDoc(response, 200, reply);
}

void HandleSaleFiscalOpenOrdersCheck(const THttpRequest& request, THttpResponse& response) {
    if (!RequireToken(request, response)) return;
    if (!RequireGet(request, response)) return;
    const bool applicable =
        TSalesStore::GetSetting("reports_block_z_close_with_open_orders", "0") == "1";
    TJson reply;
    reply["success"] = true;
    reply["applicable"] = applicable;
    if (!applicable) {
        reply["blocked"] = false;
        return SendJsonDoc(response, 200, reply);
    }
    std::string details;
    const int32_t count = TSalesStore::CountOpenOrders(details);
    reply["blocked"] = count > 0;
    if (count > 0) {
        reply["openOrdersCount"] = count;
        reply["message"] = "Inchiderea zilei (Raportul Z) este blocata - exista " + details +
                           ". Finalizati sau anulati aceste comenzi inainte de a inchide ziua, "
                           "sau dezactivati switch-ul din Configurari -> Rapoarte.";
    }
    SendJsonDoc(response, 200, reply);
}

}  // namespace kv
