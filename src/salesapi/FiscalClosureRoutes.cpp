/*
 * Answers what a till asks around its day closing and records the outcome. Create is the POST
 * route; the others are GET and report. A stored closure and the preview of an open day both
 * arrive from TSalesStore as a TZClosingReport, so one function gives them the same JSON shape,
 * while the PDF route hands the stored report to the builder in TSalesApiServices. Helpers that
 * return false have already written the refusal, so handlers return at once. Create does not call
 * the 24-hour or open-orders check here; those are separate questions for the till to ask.
 */
#include "salesapi/FiscalClosureRoutes.h"

#include <stdexcept>

#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "platform/Text.h"
#include "salesapi/DownloadStamp.h"
#include "salesapi/SalesApiJson.h"
#include "salesapi/SessionChecks.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {

namespace {

// A default, not a ceiling: a higher "limit" in the query goes to the store as it is.
constexpr int kDefaultListLimit = 200;
constexpr const char* kNoCloseDayRight =
    "Nu aveti dreptul de inchidere de zi (Raport Z). Cereti unui utilizator cu acest drept sa "
    "vi-l activeze din Configurari.";
// Create has its own text because the id it misses is one the user fills in under the till's
// settings.
constexpr const char* kNoTillForClosure =
    "\"idCasaMarcat\" lipseste (completati ID-ul casei de marcat in Configurari -> Device-uri "
    "atasate).";

// The till named by the query; false after answering 400 when it is blank.
bool RequireTillParam(const THttpRequest& request, THttpResponse& response, std::string& ATill) {
    // The trim only tests for blanks; the id is handed on as it was sent.
    ATill = request.Param("idCasaMarcat");
    if (!Trim(ATill).empty()) return true;
    SendError(response, 400, 400, "\"idCasaMarcat\" lipseste.");
    return false;
}

// The closure's report named by "id"; false after answering 400 or 404.
bool LoadClosureReport(const THttpRequest& request, THttpResponse& response,
                       TZClosingReport& AOut) {
    // A missing "id" reads as 0, so it is refused as a bad request and never looked up.
    const int id = ParamInt(request, "id", 0);
    if (id <= 0) {
        SendError(response, 400, 400, "\"id\" este obligatoriu.");
        return false;
    }
    // Found tells an unknown closure from one whose totals are all zero. AOut is overwritten even
    // when the answer is 404, so it may be used only after true.
    AOut = TSalesStore::GetFiscalClosureReport(id);
    if (AOut.Found) return true;
    SendError(response, 404, 404, "Inchiderea (Raportul Z) nu a fost gasita.");
    return false;
}

// The rows' JSON objects, each from the record's map.
template <class T, std::size_t N>
TJson Rows(const std::vector<T>& ARows, const TRecordMap<T, N>& AMap) {
    return ArrayOf(ARows, [&](const T& x) { return AMap.Json(x); });
}

}  // namespace

TJson FiscalClosureReportToJson(const TZClosingReport& r) {
    TJson o;
    o["success"] = true;
    // WriteJson puts the head's members at the top level of the reply, beside those set here, so
    // their names must not clash. The breakdown and the totals go into nested objects instead.
    kZReportHeadMap.WriteJson(o, r);
    o["receiptBreakdown"] = kZReportBreakdownMap.Json(r);
    o["sections"] = Rows(r.Sections, kZReportSectionMap);
    o["categories"] = Rows(r.Categories, kZReportCategoryMap);
    o["products"] = Rows(r.Products, kZReportProductMap);
    o["invoicesIssued"] = Rows(r.InvoicesIssued, kZReportInvoiceMap);
    o["cuiReceipts"] = Rows(r.CuiReceipts, kZReportCuiReceiptMap);
    o["cancelledPending"] = Rows(r.CancelledPending, kZReportCancelledPendingMap);
    // Count and total are taken from the report, not worked out from the rows above; a change in
    // how they are computed belongs where the report is filled.
    o["cancelledPendingCount"] = r.CancelledPendingCount;
    o["cancelledPendingTotal"] = r.CancelledPendingTotal;
    o["totals"] = kZReportTotalsMap.Json(r);
    o["paymentModes"] = Rows(r.PaymentModes, kZReportPaymentModeMap);
    o["totalIncasat"] = r.TotalIncasat;
    o["vatBreakdown"] = Rows(r.VatBuckets, kZReportVatBucketMap);
    o["totalVatGross"] = r.TotalVatGross;
    o["reconciled"] = r.Reconciled;
    return o;
}

void HandleFiscalClosuresReport(const THttpRequest& request, THttpResponse& response,
                                TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    if (!RequireGet(request, response)) return;
    TZClosingReport report;
    if (!LoadClosureReport(request, response, report)) return;
    SendJsonDoc(response, 200, FiscalClosureReportToJson(report));
}

// Shows a till's report before it is closed. There is no closure id yet, so Found is not consulted
// and any till id that is not blank gets a report.
void HandleFiscalClosuresPreview(const THttpRequest& request, THttpResponse& response,
                                 TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    if (!RequireGet(request, response)) return;
    std::string till;
    if (!RequireTillParam(request, response, till)) return;
    // Only the exact text "1" includes non-fiscal cash; a missing parameter, "0" or "true" leaves
    // it out.
    SendJsonDoc(response, 200,
                FiscalClosureReportToJson(TSalesStore::GetFiscalClosurePreview(
                    till, request.Param("includeNonFiscalCash") == "1")));
}

void HandleFiscalClosuresReportPdf(const THttpRequest& request, THttpResponse& response,
                                   const TSalesApiServices& services, TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    if (!RequireGet(request, response)) return;
    TZClosingReport report;
    if (!LoadClosureReport(request, response, report)) return;
    // Both settings are read at download time and count as off when unset, so the same closure can
    // give a different PDF after a setting changes.
    const bool soldProducts =
        TSalesStore::GetSetting("reports_print_sold_products_on_close", "0") == "1";
    const bool invoices =
        TSalesStore::GetSetting("reports_print_invoices_and_cui_receipts_on_close", "0") == "1";
    std::string pdf;
    // The PDF is built before any part of the response is set, so a failure can still be answered
    // as a plain JSON error.
    try {
        // The builder is optional. Throwing here sends its absence through the same 500 reply as a
        // failed build.
        if (!services.BuildZReportPdf)
            throw std::runtime_error("generatorul de PDF nu este disponibil.");
        pdf = services.BuildZReportPdf(report, soldProducts, invoices);
    } catch (const std::exception& e) {
        return SendError(response, 500, 500,
                         std::string("Eroare la generarea PDF-ului: ") + e.what());
    }
    response.Status = 200;
    response.ContentType = "application/pdf";
    // Report 17 is offered as "Raport_Z_17_" followed by the stamp. The stamp is the moment of the
    // download, not of the closing, so repeated downloads of one report get different names.
    response.SetHeader("Content-Disposition", "attachment; filename=\"Raport_Z_" +
                                                  std::to_string(report.NrRaportZ) + "_" +
                                                  DownloadStamp() + ".pdf\"");
    response.Body = std::move(pdf);
}

void HandleFiscalClosuresSummary(const THttpRequest& request, THttpResponse& response,
                                 TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    if (!RequireGet(request, response)) return;
    std::string till;
    if (!RequireTillParam(request, response, till)) return;
    // One flag feeds both store calls below, so the receipts' total and the cash in the drawer
    // treat non-fiscal cash alike.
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
void HandleFiscalClosuresCreate(const THttpRequest& request, THttpResponse& response,
                                const TSalesApiServices& services, TSaleSessions& sessions) {
    TSaleSession session;
    // This overload also fills in the session, which is needed for the user's name and the closing
    // right.
    if (!RequireSaleSession(sessions, request, response, session)) return;
    const std::string& username = session.Username;
    // The right is checked before the method, so a GET without it learns no more.
    if (!session.CanCloseDay) return SendError(response, 403, 403, kNoCloseDayRight);
    if (!RequirePost(request, response)) return;
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    const std::string till = JsonStrOnly(body, "idCasaMarcat");
    // A body without "success" is recorded as a failed print, never as a good one, and a missing
    // report number becomes 0.
    const bool zSuccess = JsonBool(body, "success", false);
    const int32_t nrRaportZ = JsonInt(body, "nrRaportZ", 0);
    const std::string error = JsonStrOnly(body, "errorMessage");
    if (Trim(till).empty()) return SendError(response, 400, 400, kNoTillForClosure);
    // Filled by the store call below, so the reply shows the store's figures and not numbers sent
    // by the till.
    int32_t count = 0;
    double total = 0;
    // A failing write raises; the dispatcher answers 500 with its text.
    const int32_t id =
        TSalesStore::CreateFiscalClosure(till, username, zSuccess, nrRaportZ, error, count, total);
    // Journaled only after the closure is stored; a write that raises leaves no entry.
    services.JournalOp("fiscalclosure.create", username, ReadRequestBody(request));
    TJson reply;
    // "success" says the closure was recorded, "zSuccess" whether the till printed the report. A
    // failed print therefore answers success true, zSuccess false and the till's error text.
    reply["success"] = true;
    reply["closureId"] = id;
    reply["zSuccess"] = zSuccess;
    reply["nrRaportZ"] = nrRaportZ;
    reply["receiptCount"] = count;
    reply["totalAmount"] = total;
    if (!zSuccess) reply["errorMessage"] = error;
    SendJsonDoc(response, 200, reply);
}

void HandleFiscalClosuresList(const THttpRequest& request, THttpResponse& response,
                              TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    if (!RequireGet(request, response)) return;
    // Unlike the summary, the list does not refuse a blank till id; it is passed to the store as
    // it is.
    SendItems(response,
              TSalesStore::ListFiscalClosures(request.Param("idCasaMarcat"),
                                              ParamInt(request, "limit", kDefaultListLimit)),
              [](const TFiscalClosure& c) { return kFiscalClosureMap.Json(c); });
}

// Only reports: the routes that enforce the rule answer 423 with a longer text.
void HandleSaleFiscal24hCheck(const THttpRequest& request, THttpResponse& response,
                              TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    if (!RequireGet(request, response)) return;
    bool blocked = false;
    std::string first;
    // The return value says whether the rule applies; blocked and first are outputs that count
    // only when it does, which is why both flags are tested together below.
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

// Takes no till id: the orders are counted for the whole shop, so every till gets the same answer.
void HandleSaleFiscalOpenOrdersCheck(const THttpRequest& request, THttpResponse& response,
                                     TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    if (!RequireGet(request, response)) return;
    const bool applicable =
        TSalesStore::GetSetting("reports_block_z_close_with_open_orders", "0") == "1";
    TJson reply;
    reply["success"] = true;
    reply["applicable"] = applicable;
    // With the setting off or unset the orders are not counted at all, and the reply has no
    // "openOrdersCount".
    if (!applicable) {
        reply["blocked"] = false;
        return SendJsonDoc(response, 200, reply);
    }
    std::string details;
    // The call returns the count and also words the orders found in details, which goes into the
    // message. A count of 0 gives blocked false and no message.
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
