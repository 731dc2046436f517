// The sale console's invoices: issue, list, detail, the live invoice of a
// receipt, and cancel, under "/sale/invoices/". Also the invoice's JSON form
// and the small texts that the invoice PDF and the bill-note report share.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/JsonReply.h"
#include "host/RouteTable.h"
#include "stores/sales/parties/SalesInvoiceRecords.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

// ALog: the service log (history-writing failures); unset: not logged.
void RegisterInvoiceRoutes(TRouteTable& routes, std::function<void(const std::string&)> ALog,
                           TSaleSessions& sessions);

TJson InvoiceToJson(const TSalesInvoice& AInvoice);
TJson InvoiceLineToJson(const TSalesInvoiceLine& ALine);

// The payment modes of the invoice's receipt joined with " + " (the
// receipt's own mode when it has no payment rows); "" without a receipt.
std::string InvoicePaymentModesText(const TSalesInvoice& AInvoice);
// "County, Locality", either alone when the other is unknown, "" for none.
std::string JudetLocalitateText(int32_t AJudetID, int32_t ALocalitateID);
// "Da" for "da", "Nu" for "nu", "" for anything else.
std::string VatPayerText(const std::string& AValue);

}  // namespace kv
