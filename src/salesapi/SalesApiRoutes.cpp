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

namespace kv {

void TSalesApiServices::JournalOp(const std::string& AOp, const std::string& AUser,
                                  const std::string& APayload) const {
    if (OpsJournal) OpsJournal->Write(AOp, AUser, APayload);
}

void RegisterSalesApiRoutes(TRouteTable& routes, const TSalesApiServices& services) {
    // The routes share one copy of the services for the life of the table.
    const auto svc = std::make_shared<const TSalesApiServices>(services);
    auto with = [svc](void (*handler)(const THttpRequest&, THttpResponse&,
                                      const TSalesApiServices&)) -> THttpHandler {
        return [svc, handler](const THttpRequest& request, THttpResponse& response) {
            handler(request, response, *svc);
        };
    };
    routes.Add("/sale/receipts/nextordernr", HandleReceiptsNextOrderNr);
    routes.Add("/sale/receipts/create", with(HandleReceiptsCreate), kDocumentBodyLimit);
    routes.Add("/sale/receipts/fiscalstatus", with(HandleReceiptsFiscalStatus));
    routes.Add("/sale/receipts/clear-closure", with(HandleReceiptsClearClosure));
    routes.Add("/sale/receipts/ops", HandleReceiptsOps);
    routes.Add("/sale/receipts/cancel", with(HandleReceiptsCancel));
    routes.Add("/sale/receipts/pending", HandleReceiptsPending);
    routes.Add("/sale/receipts/list", HandleReceiptsList);
    routes.Add("/sale/receipts/detail", HandleReceiptsDetail);
    routes.Add("/sale/receipts/cardtxlog", HandleReceiptsCardTxLog);
    routes.Add("/sale/receipts/stats", HandleReceiptsStats);
    routes.Add("/sale/pending-orders/create", with(HandlePendingOrdersCreate), kDocumentBodyLimit);
    routes.Add("/sale/pending-orders/list", HandlePendingOrdersList);
    routes.Add("/sale/pending-orders/get", HandlePendingOrdersGet);
    routes.Add("/sale/pending-orders/recall", with(HandlePendingOrdersRecall));
    routes.Add("/sale/pending-orders/delete", with(HandlePendingOrdersDelete));
    routes.Add("/sale/pending-orders/cancelled", HandlePendingOrdersCancelled);
    routes.Add("/sale/bulk-close/candidates", HandleBulkCloseCandidates);
    routes.Add("/sale/bulk-close/check", with(HandleBulkCloseCheck));
    routes.Add("/sale/bulk-close/close", with(HandleBulkCloseClose));
    routes.Add("/sale/cash-movements/create", with(HandleCashMovementsCreate));
    routes.Add("/sale/cash-movements/list", HandleCashMovementsList);
    routes.Add("/sale/cash-movements/get", HandleCashMovementsGet);
    routes.Add("/sale/cash-movements/report/pdf", with(HandleCashMovementsReportPdf));
    routes.Add("/sale/cash-register", HandleCashRegister);
    routes.Add("/sale/fiscal-closures/summary", HandleFiscalClosuresSummary);
    routes.Add("/sale/fiscal-closures/create", with(HandleFiscalClosuresCreate));
    routes.Add("/sale/fiscal-closures/list", HandleFiscalClosuresList);
    routes.Add("/sale/fiscal-closures/report", HandleFiscalClosuresReport);
    routes.Add("/sale/fiscal-closures/preview", HandleFiscalClosuresPreview);
    routes.Add("/sale/fiscal-closures/report/pdf", with(HandleFiscalClosuresReportPdf));
    routes.Add("/sale/fiscal/24hcheck", HandleSaleFiscal24hCheck);
    routes.Add("/sale/fiscal/openorderscheck", HandleSaleFiscalOpenOrdersCheck);
}

}  // namespace kv
