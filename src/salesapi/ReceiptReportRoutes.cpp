/*
 * Answers the report requests by reading query parameters, calling TSalesStore and shaping the
 * rows into JSON. Each handler first checks access and method, and returns at once if a reply was
 * already sent. The receipt list and the card log need the reports right, while the detail and the
 * statistics need only a sale session. The list and the statistics start from the same RawFilter,
 * and the paged routes pair each page of rows with a separate count under the same filters.
 */
#include "salesapi/ReceiptReportRoutes.h"

#include "host/RouteHelpers.h"
#include "platform/Text.h"
#include "salesapi/SalesApiJson.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {

namespace {

// The scope and right are named once so that the check and the refusal sent to the client always
// speak of the same right.
constexpr const char* kReportsScope = "general";
constexpr const char* kReportsRight = "rapoarte";
constexpr int kDefaultPage = 100;
constexpr int kMaxPage = 500;
constexpr int kTopProducts = 10;

// The reports right, with or without a token: 403.
bool RequireReportsRight(const THttpRequest& request, THttpResponse& response,
                         TSaleSessions& sessions) {
    // Filled by the check but not used here; the handlers behind this gate do not depend on who is
    // asking.
    std::string username, role;
    if (CheckSaleAuthRight(sessions, request, kReportsScope, kReportsRight, username, role))
        return true;
    SendRightDenied(response, kReportsScope, kReportsRight);
    return false;
}

// An out-of-range limit falls back to the default and is not cut down to the maximum: 500 gives
// 500, but 501, 0 and -5 all give 100.
int PageLimit(const THttpRequest& request) {
    const int limit = ParamInt(request, "limit", kDefaultPage);
    return limit <= 0 || limit > kMaxPage ? kDefaultPage : limit;
}

// The filters the list, the statistics and the store share. The list cleans
// the cash-register id and the closure status; the statistics take every
// value as sent.
struct TReceiptFilter {
    std::string DateFrom, DateTo, Module, IdCasaMarcat, ClosureStatus;
    // 0 is also what a request without "fiscalClosureId" gives.
    int32_t FiscalClosureID = 0;
    bool IncludeNonFiscalCash = false;
};

// Reads the filters without trimming or checking them. Only the exact text "1" turns on
// IncludeNonFiscalCash; "true" leaves it off.
TReceiptFilter RawFilter(const THttpRequest& request) {
    TReceiptFilter f;
    f.DateFrom = request.Param("dateFrom");
    f.DateTo = request.Param("dateTo");
    f.Module = request.Param("module");
    f.IdCasaMarcat = request.Param("idCasaMarcat");
    f.ClosureStatus = request.Param("closureStatus");
    f.FiscalClosureID = ParamInt(request, "fiscalClosureId", 0);
    f.IncludeNonFiscalCash = request.Param("includeNonFiscalCash") == "1";
    return f;
}

// Builds the receipt object by letting the maps write into one JSON object in turn. The buyer's
// fields are added only on request: the list leaves them out and the detail includes them.
TJson ReceiptSummary(const TSalesReceipt& r, bool AWithBuyer) {
    TJson o = kReceiptHeadMap.Json(r);
    if (AWithBuyer) kReceiptBuyerMap.WriteJson(o, r);
    kReceiptTailMap.WriteJson(o, r);
    return o;
}

TJson CardTxJson(const TSalesReceiptCardTx& t) {
    return kReceiptCardTxMap.Json(t);
}

}  // namespace

// Sends one page of receipts along with the number of receipts that match the filters.
void HandleReceiptsList(const THttpRequest& request, THttpResponse& response,
                        TSaleSessions& sessions) {
    if (!RequireReportsRight(request, response, sessions)) return;
    if (!RequireGet(request, response)) return;
    TReceiptFilter f = RawFilter(request);
    f.IdCasaMarcat = Trim(f.IdCasaMarcat);
    // " OPEN " becomes "open" and is kept; a value such as "all" is emptied, so the store sees
    // only "open", "closed" or an empty text.
    f.ClosureStatus = ToLowerAscii(Trim(f.ClosureStatus));
    if (f.ClosureStatus != "open" && f.ClosureStatus != "closed") f.ClosureStatus.clear();
    const std::string fiscalStatus = request.Param("fiscalStatus");
    const int32_t paymentModeId = ParamInt(request, "paymentModeId", 0);
    const int32_t limit = PageLimit(request);
    const int32_t offset = ParamInt(request, "offset", 0);

    // The count below must get the same filters as this query, or "totalCount" would not belong to
    // the rows shown. It takes no limit or offset: with 250 matches and a limit of 100, the first
    // page has 100 items and "totalCount" is 250.
    const auto rows = TSalesStore::GetReceiptsFiltered(
        f.DateFrom, f.DateTo, f.Module, paymentModeId, fiscalStatus, f.IdCasaMarcat,
        f.ClosureStatus, f.FiscalClosureID, f.IncludeNonFiscalCash, limit, offset);
    const int32_t count = TSalesStore::CountReceiptsFiltered(
        f.DateFrom, f.DateTo, f.Module, paymentModeId, fiscalStatus, f.IdCasaMarcat,
        f.ClosureStatus, f.FiscalClosureID, f.IncludeNonFiscalCash);
    TJson reply;
    reply["success"] = true;
    reply["items"] = ArrayOf(rows, [](const TSalesReceipt& r) { return ReceiptSummary(r, false); });
    reply["totalCount"] = count;
    SendJsonDoc(response, 200, reply);
}

// Sends one receipt with everything recorded under it. Any valid sale session may ask; the reports
// right is not required here.
void HandleReceiptsDetail(const THttpRequest& request, THttpResponse& response,
                          TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    if (!RequireGet(request, response)) return;
    const int id = ParamInt(request, "id", 0);
    if (id <= 0) return SendError(response, 400, 400, "\"id\" este obligatoriu.");
    const TSalesReceipt receipt = TSalesStore::TryGetReceiptByID(id);
    // The lines, payments and card transactions are fetched only after this test, so an unknown id
    // gives 404 and not a receipt with empty lists.
    if (!receipt.Found) return SendError(response, 404, 404, "Bonul de vanzare nu a fost gasit.");

    TJson reply;
    reply["receipt"] = ReceiptSummary(receipt, true);
    reply["lines"] = ArrayOf(TSalesStore::GetReceiptLines(id),
                             [](const TSalesReceiptLine& l) { return kReceiptLineMap.Json(l); });
    reply["payments"] =
        ArrayOf(TSalesStore::GetReceiptPayments(id),
                [](const TSalesReceiptPayment& p) { return kReceiptPaymentMap.Json(p); });
    reply["cardTransactions"] = ArrayOf(TSalesStore::GetReceiptCardTransactions(id), CardTxJson);
    reply["success"] = true;
    SendJsonDoc(response, 200, reply);
}

// Sends one page of card transactions, each with some details of its receipt, so the client need
// not fetch the receipt to show a row.
void HandleReceiptsCardTxLog(const THttpRequest& request, THttpResponse& response,
                             TSaleSessions& sessions) {
    if (!RequireReportsRight(request, response, sessions)) return;
    if (!RequireGet(request, response)) return;
    const std::string success = Trim(request.Param("success"));
    // A three-way filter: "1" gives 1, "0" gives 0, and a missing or different value, such as
    // "true", gives -1. The rows and the count get the same number.
    const int32_t successFilter = success == "1" ? 1 : success == "0" ? 0 : -1;
    const int32_t limit = PageLimit(request);
    const int32_t offset = ParamInt(request, "offset", 0);
    const std::string dateFrom = request.Param("dateFrom");
    const std::string dateTo = request.Param("dateTo");

    const auto rows = TSalesStore::GetCardTxLog(dateFrom, dateTo, successFilter, limit, offset);
    const int32_t count = TSalesStore::CountCardTxLog(dateFrom, dateTo, successFilter);
    TJson reply;
    reply["success"] = true;
    reply["items"] = ArrayOf(rows, [](const TSalesCardTxLogEntry& t) {
        TJson o;
        o["id"] = t.ID;
        o["receiptId"] = t.ReceiptID;
        o["receiptUuid"] = t.ReceiptUuid;
        o["orderNr"] = t.OrderNr;
        o["receiptCreatedAt"] = t.ReceiptCreatedAt;
        o["username"] = t.Username;
        o["saleModule"] = t.SaleModule;
        o["fiscalStatus"] = t.FiscalStatus;
        o["fiscalSlipNumber"] = t.FiscalSlipNumber;
        o["paymentModeName"] = t.PaymentModeName;
        o["success"] = t.Success;
        o["status"] = t.Status;
        o["errorMessage"] = t.ErrorMessage;
        o["rrn"] = t.RRN;
        o["authID"] = t.AuthID;
        o["amount"] = t.Amount;
        o["maskedPAN"] = t.MaskedPAN;
        o["cardScheme"] = t.CardScheme;
        o["terminalID"] = t.TerminalID;
        o["merchantID"] = t.MerchantID;
        o["currency"] = t.Currency;
        o["transDate"] = t.TransDate;
        o["transTime"] = t.TransTime;
        o["createdAt"] = t.CreatedAt;
        return o;
    });
    reply["totalCount"] = count;
    SendJsonDoc(response, 200, reply);
}

// Gathers the totals, the breakdowns and the two product rankings for one set of filters. It needs
// a sale session but not the reports right.
void HandleReceiptsStats(const THttpRequest& request, THttpResponse& response,
                         TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    if (!RequireGet(request, response)) return;
    // No cleaning is done here, so a closure status the list would empty or lower-case reaches the
    // store unchanged.
    const TReceiptFilter f = RawFilter(request);

    const auto daily = TSalesStore::GetReceiptDailyStats(f.DateFrom, f.DateTo, f.Module,
                                                         f.IdCasaMarcat, f.ClosureStatus,
                                                         f.FiscalClosureID, f.IncludeNonFiscalCash);
    const auto byMode = TSalesStore::GetReceiptPaymentModeStats(
        f.DateFrom, f.DateTo, f.Module, f.IdCasaMarcat, f.ClosureStatus, f.FiscalClosureID,
        f.IncludeNonFiscalCash);
    // The module filter is not passed to this query, unlike the others. With a module chosen, the
    // figures by module need not add up to "totalAmount".
    const auto byModule =
        TSalesStore::GetReceiptModuleStats(f.DateFrom, f.DateTo, f.IdCasaMarcat, f.ClosureStatus,
                                           f.FiscalClosureID, f.IncludeNonFiscalCash);
    // The two rankings take the same filters and the same cap of 10 products; only the last
    // argument differs, false for the ranking by total and true for the one by quantity.
    const auto topByTotal = TSalesStore::GetReceiptTopProducts(
        f.DateFrom, f.DateTo, f.Module, f.IdCasaMarcat, f.ClosureStatus, f.FiscalClosureID,
        f.IncludeNonFiscalCash, kTopProducts, false);
    const auto topByQuantity = TSalesStore::GetReceiptTopProducts(
        f.DateFrom, f.DateTo, f.Module, f.IdCasaMarcat, f.ClosureStatus, f.FiscalClosureID,
        f.IncludeNonFiscalCash, kTopProducts, true);

    // The overall figures are summed from the daily rows, so they agree with "daily" in the same
    // reply. Days of 120.50 with 3 receipts and 79.50 with 2 give 200.00 and 5; with no days both
    // stay 0.
    double totalAmount = 0;
    int64_t totalCount = 0;
    for (const auto& d : daily) {
        totalAmount += d.Total;
        totalCount += d.Cnt;
    }
    // Shared by both rankings so that their items have the same shape.
    auto product = [](const TSalesProductStat& p) {
        TJson o;
        o["name"] = p.ProductName;
        o["quantity"] = p.Quantity;
        o["total"] = p.Total;
        return o;
    };
    TJson reply;
    reply["success"] = true;
    reply["totalAmount"] = totalAmount;
    reply["totalCount"] = totalCount;
    reply["daily"] = ArrayOf(daily, [](const TSalesDailyStat& d) {
        TJson o;
        o["date"] = d.SaleDate;
        o["total"] = d.Total;
        o["count"] = d.Cnt;
        return o;
    });
    reply["byPaymentMode"] = ArrayOf(byMode, [](const TSalesPaymentModeStat& m) {
        TJson o;
        o["name"] = m.PaymentModeName;
        o["total"] = m.Total;
        o["count"] = m.Cnt;
        return o;
    });
    reply["byModule"] = ArrayOf(byModule, [](const TSalesModuleStat& m) {
        TJson o;
        o["module"] = m.SaleModule;
        o["total"] = m.Total;
        o["count"] = m.Cnt;
        return o;
    });
    reply["topProducts"] = ArrayOf(topByTotal, product);
    reply["topProductsByQuantity"] = ArrayOf(topByQuantity, product);
    SendJsonDoc(response, 200, reply);
}

}  // namespace kv
