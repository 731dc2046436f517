// The sales and back-office routes a sale station uses to record and read its
// sales. What other subsystems do on a sale (kitchen dispatch, product labels)
// is reached through TSalesApiServices, so the routes do not wait for them:
// the composition root fills in what exists, an unset member is skipped, and
// tests put recording fakes there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/RouteTable.h"
#include "kitchen/KitchenPrinter.h"
#include "stores/sales/SalesStoreSettings.h"
#include "stores/sales/cash/SalesCashRecords.h"
#include "stores/sales/cash/SalesZReportRecords.h"
#include "stores/sales/receipts/SalesReceiptRecords.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

class TOpsJournal;
class TOssKdsStore;
class TReceiptSpool;
struct TWsHub;

struct TSalesApiServices {
    // The service log (route handlers' lines); unset: nothing is logged.
    std::function<void(const std::string& ALine)> Log;
    // Sends the sold lines of a saved receipt to the kitchen under the order
    // number AOrderNr; copies what it needs and returns at once.
    std::function<void(int32_t AOrderNr, const TSalesReceiptInput& AInput)> DispatchSoldLines;
    // Prints the labels of one sold line, when the product's settings ask for it.
    std::function<void(int32_t AProductID, int32_t AOrderNr, const std::string& AUsername,
                       double AQuantity)>
        AutoPrintProductLabels;
    // Sends what the lines still owe the kitchen (quantity minus MarcajSentQty)
    // under the kitchen order name, waiting for it; never raises. True when
    // the kitchen order was stored or nothing was left to send: only then do
    // the lines count as sent.
    std::function<bool(const std::string& AOrderName,
                       const std::vector<TSalesReceiptLineInput>& ALines,
                       const TKitchenTicketMeta& AMeta)>
        SendKdsOrder;
    // Draws the cash disposition of a movement as PDF bytes (supplier's and
    // client's names, "" for none); throws on failure. Unset: the PDF route
    // answers with the generation failure, never without a document.
    std::function<std::string(const TCashMovement& AMovement, const std::string& ASupplierName,
                              const std::string& AClientName)>
        BuildCashDispositionPdf;
    // Draws the closing report of a closure as PDF bytes, with the sold
    // products and with the invoices and buyer-tax-code receipts when asked;
    // throws on failure. Unset: as for the cash disposition.
    std::function<std::string(const TZClosingReport& AReport, bool APrintSoldProducts,
                              bool APrintInvoicesAndCuiReceipts)>
        BuildZReportPdf;
    // The receipt spool, replayed after each saved receipt (the composition
    // root owns it). Unset: no replay there.
    TReceiptSpool* Spool = nullptr;
    // The kitchen's WebSocket hub: the sale stations told of parked orders
    // and asked to close their tills (the composition root owns it). Unset:
    // nothing is announced and no station is reached.
    TWsHub* Hub = nullptr;
    // The order-display store, where a parked order's kitchen marks follow
    // it to its new code or to its receipt's order number (the composition
    // root owns it). Unset: the marks stay where they are.
    TOssKdsStore* OrderDisplays = nullptr;
    // Where a parked order's code and uuid are drawn from. Unset: the random
    // codes.
    TSalesCodeDraw DrawCode;
    // The operations journal the business events go to (the server owns
    // it). Unset: nothing is journaled.
    TOpsJournal* OpsJournal = nullptr;

    // One business event to OpsJournal, when there is one.
    void JournalOp(const std::string& AOp, const std::string& AUser,
                   const std::string& APayload) const;
};

// The routes check their callers' sale sessions against the service's
// sessions, which outlive the table.
void RegisterSalesApiRoutes(TRouteTable& routes, const TSalesApiServices& services,
                            TSaleSessions& sessions);

}  // namespace kv
