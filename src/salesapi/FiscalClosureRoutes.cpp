#include "salesapi/FiscalClosureRoutes.h"

#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "platform/Text.h"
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

}  // namespace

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
