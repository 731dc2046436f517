/*
 * Builds the path table of the sales routes and gives each handler what it needs to run. Handlers
 * that use only the sessions are wrapped by WithSessions; those that also reach other subsystems
 * are wrapped by a local adapter that adds the shared TSalesApiServices. The handlers themselves
 * come from the included route headers, so a new route needs its declaration there and one line
 * here.
 */
#include "salesapi/SalesApiRoutes.h"

#include <memory>

#include "host/OpsJournal.h"
#include "salesapi/BulkCloseRoutes.h"
#include "salesapi/CashMovementRoutes.h"
#include "salesapi/FiscalClosureRoutes.h"
#include "salesapi/PendingOrderRoutes.h"
#include "salesapi/ReceiptChangeRoutes.h"
#include "salesapi/ReceiptReportRoutes.h"
#include "salesapi/SaleReceiptRoutes.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {

void TSalesApiServices::JournalOp(const std::string& AOp, const std::string& AUser,
                                  const std::string& APayload) const {
    // Handlers can call this without testing the pointer, since a null journal makes it do
    // nothing. The journal is not owned here and must stay alive as long as the routes can be
    // called.
    if (OpsJournal) OpsJournal->Write(AOp, AUser, APayload);
}

void RegisterSalesApiRoutes(TRouteTable& routes, const TSalesApiServices& services,
                            TSaleSessions& sessions) {
    // The routes share one copy of the services for the life of the table.
    const auto svc = std::make_shared<const TSalesApiServices>(services);
    // Adapts a four-argument handler to THttpHandler. It takes a plain function pointer, so a
    // handler with other parameters does not compile here and belongs under WithSessions.
    auto with = [svc, &sessions](void (*handler)(const THttpRequest&, THttpResponse&,
                                                 const TSalesApiServices&,
                                                 TSaleSessions&)) -> THttpHandler {
        // Each route holds its own shared_ptr, so the services copy outlives this call and the
        // caller's struct. Later changes to that struct do not reach the routes. The sessions are
        // held by reference and the pointers inside the services are copied as pointers, so those
        // objects must outlive the table.
        return [svc, handler, &sessions](const THttpRequest& request, THttpResponse& response) {
            handler(request, response, *svc, sessions);
        };
    };
    routes.Add("/sale/receipts/nextordernr", WithSessions(sessions, HandleReceiptsNextOrderNr));
    // The two create routes that take a whole document, this one and pending-orders/create, pass
    // their own body limit; the other routes use the default of Add.
    routes.Add("/sale/receipts/create", with(HandleReceiptsCreate), kDocumentBodyLimit);
    routes.Add("/sale/receipts/fiscalstatus", with(HandleReceiptsFiscalStatus));
    routes.Add("/sale/receipts/clear-closure", with(HandleReceiptsClearClosure));
    routes.Add("/sale/receipts/ops", WithSessions(sessions, HandleReceiptsOps));
    routes.Add("/sale/receipts/cancel", with(HandleReceiptsCancel));
    routes.Add("/sale/receipts/pending", WithSessions(sessions, HandleReceiptsPending));
    routes.Add("/sale/receipts/list", WithSessions(sessions, HandleReceiptsList));
    routes.Add("/sale/receipts/detail", WithSessions(sessions, HandleReceiptsDetail));
    routes.Add("/sale/receipts/cardtxlog", WithSessions(sessions, HandleReceiptsCardTxLog));
    routes.Add("/sale/receipts/stats", WithSessions(sessions, HandleReceiptsStats));
    routes.Add("/sale/pending-orders/create", with(HandlePendingOrdersCreate), kDocumentBodyLimit);
    routes.Add("/sale/pending-orders/list", WithSessions(sessions, HandlePendingOrdersList));
    routes.Add("/sale/pending-orders/get", WithSessions(sessions, HandlePendingOrdersGet));
    // Recall and delete receive the services, while the list, get and cancelled routes beside them
    // work from the sessions alone.
    routes.Add("/sale/pending-orders/recall", with(HandlePendingOrdersRecall));
    routes.Add("/sale/pending-orders/delete", with(HandlePendingOrdersDelete));
    routes.Add("/sale/pending-orders/cancelled",
               WithSessions(sessions, HandlePendingOrdersCancelled));
    routes.Add("/sale/bulk-close/candidates", WithSessions(sessions, HandleBulkCloseCandidates));
    routes.Add("/sale/bulk-close/check", with(HandleBulkCloseCheck));
    routes.Add("/sale/bulk-close/close", with(HandleBulkCloseClose));
    routes.Add("/sale/cash-movements/create", with(HandleCashMovementsCreate));
    routes.Add("/sale/cash-movements/list", WithSessions(sessions, HandleCashMovementsList));
    routes.Add("/sale/cash-movements/get", WithSessions(sessions, HandleCashMovementsGet));
    // Needs the services because the PDF is drawn by a function the composition root supplies, as
    // for the closing report's PDF route below.
    routes.Add("/sale/cash-movements/report/pdf", with(HandleCashMovementsReportPdf));
    routes.Add("/sale/cash-register", WithSessions(sessions, HandleCashRegister));
    routes.Add("/sale/fiscal-closures/summary",
               WithSessions(sessions, HandleFiscalClosuresSummary));
    routes.Add("/sale/fiscal-closures/create", with(HandleFiscalClosuresCreate));
    routes.Add("/sale/fiscal-closures/list", WithSessions(sessions, HandleFiscalClosuresList));
    routes.Add("/sale/fiscal-closures/report", WithSessions(sessions, HandleFiscalClosuresReport));
    routes.Add("/sale/fiscal-closures/preview",
               WithSessions(sessions, HandleFiscalClosuresPreview));
    routes.Add("/sale/fiscal-closures/report/pdf", with(HandleFiscalClosuresReportPdf));
    routes.Add("/sale/fiscal/24hcheck", WithSessions(sessions, HandleSaleFiscal24hCheck));
    routes.Add("/sale/fiscal/openorderscheck",
               WithSessions(sessions, HandleSaleFiscalOpenOrdersCheck));
}

}  // namespace kv
