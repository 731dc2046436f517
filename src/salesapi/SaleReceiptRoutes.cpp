#include "salesapi/SaleReceiptRoutes.h"

#include <exception>

#include "host/RouteHelpers.h"
#include "platform/Text.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {

namespace {

int64_t WholeOrZero(const TJson& AObj, const char* AKey) {
    int64_t v = 0;
    return JsonWholeNumber(AObj, AKey, v) ? v : 0;
}

TSalesReceiptLineInput LineFrom(const TJson& o) {
    TSalesReceiptLineInput l;
    l.ProductID = JsonInt(o, "productId", 0);
    l.ProductName = JsonStr(o, "productName");
    l.Quantity = JsonNum(o, "quantity", 0);
    l.UnitMeasure = JsonStr(o, "unitMeasure");
    l.UnitPrice = JsonNum(o, "unitPrice", 0);
    l.VatClass = JsonStr(o, "vatClass");
    l.DiscountValue = JsonNum(o, "discountValue", 0);
    l.TierDiscountValue = JsonNum(o, "tierDiscountValue", 0);
    l.LineTotal = JsonNum(o, "lineTotal", 0);
    l.Note = JsonStr(o, "note");
    l.MarcajSentQty = JsonNum(o, "marcajSentQty", 0);
    return l;
}

TSalesReceiptPaymentInput PaymentFrom(const TJson& o) {
    TSalesReceiptPaymentInput p;
    p.PaymentModeID = JsonInt(o, "paymentModeId", 0);
    p.PaymentModeName = JsonStr(o, "paymentModeName");
    p.Amount = JsonNum(o, "amount", 0);
    p.TenderedAmount = JsonNum(o, "tenderedAmount", 0);
    return p;
}

TSalesReceiptCardTxInput CardTxFrom(const TJson& o) {
    TSalesReceiptCardTxInput t;
    t.PaymentModeID = JsonInt(o, "paymentModeId", 0);
    t.PaymentModeName = JsonStr(o, "paymentModeName");
    t.Success = JsonBool(o, "success", false);
    t.Status = JsonStr(o, "status");
    t.ResultCode = JsonInt(o, "result", 0);
    t.ErrorCode = JsonInt(o, "errorCode", 0);
    t.ErrorMessage = JsonStr(o, "errorMessage");
    t.Reference = JsonStr(o, "reference");
    t.DeclineCode = JsonStr(o, "declineCode");
    t.DeclineReason = JsonStr(o, "declineReason");
    t.RRN = JsonStr(o, "rrn");
    t.AuthID = JsonStr(o, "authID");
    t.Amount = WholeOrZero(o, "amount");
    t.MaskedPAN = JsonStr(o, "maskedPAN");
    t.CardScheme = JsonStr(o, "cardScheme");
    t.Cardholder = JsonStr(o, "cardholder");
    t.ProviderRef = JsonStr(o, "providerRef");
    t.MerchantID = JsonStr(o, "merchantID");
    t.TerminalID = JsonStr(o, "terminalID");
    t.AID = JsonStr(o, "aid");
    t.STAN = JsonStr(o, "stan");
    t.BatchNum = JsonStr(o, "batchNum");
    t.ReceiptNumber = JsonStr(o, "receiptNumber");
    t.HostRRN = JsonStr(o, "hostRRN");
    t.HostAuthID = JsonStr(o, "hostAuthID");
    t.HostCode = JsonInt(o, "hostCode", 0);
    t.Tip = WholeOrZero(o, "tip");
    t.Cashback = WholeOrZero(o, "cashback");
    t.Currency = JsonStr(o, "currency");
    t.TransDate = JsonStr(o, "transDate");
    t.TransTime = JsonStr(o, "transTime");
    t.PayInterface = JsonInt(o, "payInterface", 0);
    return t;
}

// Reads an array of objects; an absent member or one that is no array gives
// none. False when an element is no object.
template <typename T, typename F>
bool ReadObjects(const TJson& AObj, const char* AKey, std::vector<T>& AOut, F AFrom) {
    AOut.clear();
    const TJson* a = JsonMember(AObj, AKey);
    if (!a || !a->is_array()) return true;
    for (const TJson& e : *a) {
        if (!e.is_object()) return false;
        AOut.push_back(AFrom(e));
    }
    return true;
}

}  // namespace

bool ParseReceiptInput(const TJson& AObj, const std::string& AUsername, TSalesReceiptInput& AOut) {
    TSalesReceiptInput in;
    in.Username = AUsername.empty() ? JsonStr(AObj, "username") : AUsername;
    in.ClientKey = JsonStr(AObj, "clientKey");
    in.PendingCode = JsonStr(AObj, "pendingCode");
    in.SaleModule = JsonStr(AObj, "saleModule");
    in.PosNr = JsonStr(AObj, "posNr");
    in.StoreNr = JsonStr(AObj, "storeNr");
    in.OrderNr = JsonInt(AObj, "orderNr", 0);
    in.PaymentModeID = JsonInt(AObj, "paymentModeId", 0);
    in.PaymentModeName = JsonStr(AObj, "paymentModeName");
    in.EmiteBonFiscal = JsonBool(AObj, "emiteBonFiscal", false);
    in.Total = JsonNum(AObj, "total", 0);
    in.FiscalStatus = JsonStr(AObj, "fiscalStatus", "none");
    in.FiscalJobID = JsonStr(AObj, "fiscalJobId");
    in.FiscalSlipNumber = JsonStr(AObj, "fiscalSlipNumber");
    in.FiscalError = JsonStr(AObj, "fiscalError");
    in.BuyerCUI = JsonStr(AObj, "buyerCUI");
    in.BuyerDenumire = JsonStr(AObj, "buyerDenumire");
    in.IdCasaMarcat = JsonStr(AObj, "idCasaMarcat");
    if (const TJson* m = JsonMember(AObj, "mentions"); m && m->is_array()) {
        for (const TJson& e : *m) {
            std::string text = JsonText(e);
            if (!Trim(text).empty()) in.MentionLines.push_back(std::move(text));
        }
    }
    in.FiscalSkippedByOperator = JsonBool(AObj, "fiscalSkippedByOperator", false);
    if (in.FiscalSkippedByOperator) {
        // The operator chose not to print: whatever the station claimed, no
        // fiscal receipt exists for this sale.
        in.EmiteBonFiscal = false;
        in.FiscalStatus = "none";
    }
    if (!ReadObjects(AObj, "lines", in.Lines, LineFrom) ||
        !ReadObjects(AObj, "payments", in.Payments, PaymentFrom) ||
        !ReadObjects(AObj, "cardTransactions", in.CardTransactions, CardTxFrom))
        return false;
    AOut = std::move(in);
    return true;
}

void HandleReceiptsNextOrderNr(const THttpRequest& request, THttpResponse& response) {
    std::string role;
    if (!RequireSaleToken(request, role)) return SendNotAuthenticated(response);
    if (!RequirePost(request, response)) return;
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    const std::string module = JsonStr(body, "module");
    if (module.empty()) return SendError(response, 400, 400, "\"module\" este obligatoriu.");
    int64_t nr = 0;
    try {
        nr = TSalesStore::NextOrderNr(module);
    } catch (const std::exception& e) {
        return SendError(response, 500, 500,
                         std::string("Alocarea numarului de comanda a esuat: ") + e.what());
    }
    TJson reply;
    reply["success"] = true;
    reply["orderNr"] = nr;
    SendJsonDoc(response, 200, reply);
}

}  // namespace kv
