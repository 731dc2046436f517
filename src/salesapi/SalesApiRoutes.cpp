#include "salesapi/SalesApiRoutes.h"

#include "salesapi/SaleReceiptRoutes.h"

namespace kv {

void RegisterSalesApiRoutes(TRouteTable& routes, const TSalesApiServices& services) {
    (void)services;  // taken by the receipt creation route
    routes.Add("/sale/receipts/nextordernr", HandleReceiptsNextOrderNr);
}

}  // namespace kv
