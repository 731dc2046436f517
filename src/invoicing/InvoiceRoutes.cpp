/*
 * Answers the sale console's invoice requests: each handler checks the session, then the HTTP
 * method, then its input, and ends with a JSON reply or an error. Issuing turns the JSON body into
 * one input record that is filled from the client, checked, perhaps regrouped by VAT class,
 * completed and finally saved, so no number is taken for a request that an earlier step refused.
 * The store keeps all lasting state; the handlers hold none between requests. The receipt's
 * history is written after the invoice has been saved or cancelled, and a failure there cannot
 * undo it. The JSON and text helpers at the end look up client, county and payment data afresh on
 * each call.
 */
#include "invoicing/InvoiceRoutes.h"

#include <limits>
#include <stdexcept>
#include <vector>

#include "host/RouteHelpers.h"
#include "invoicing/EfacturaXmlBuilder.h"
#include "invoicing/InvoiceChecks.h"
#include "invoicing/InvoiceFigures.h"
#include "platform/Text.h"
#include "stores/sales/RefDataStore.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {
namespace {

using TLog = std::function<void(const std::string&)>;

const char* const kNotFound = "Factura nu a fost gasita.";
const char* const kIdRequired = "\"id\" este obligatoriu.";
const char* const kDefaultAggregateText = "Produse conform bon fiscal";

// Members of the create and cancel bodies. Absent and null give the default;
// a member of another kind (a text where a number belongs) is a malformed
// request that the dispatcher answers as an internal error, before anything
// is stored.
[[noreturn]] void WrongKind(const char* AKey) {
    // Returning is impossible here, which lets the readers below end in a call to this without a
    // return value after it.
    throw std::runtime_error(std::string("Campul \"") + AKey + "\" are un tip nepotrivit.");
}

// Fractions are cut toward zero, so 7.9 gives 7 and -7.9 gives -7. Zero and negative numbers pass;
// the callers decide what counts as a missing id.
int32_t ReadInt(const TJson& AObj, const char* AKey) {
    const TJson* v = JsonMember(AObj, AKey);
    if (!v) return 0;
    if (v->is_number_integer()) {
        // Read as 64 bits first, so that 2147483648 is refused instead of wrapping round to a
        // negative id.
        const int64_t n = v->get<int64_t>();
        if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
            WrongKind(AKey);
        return static_cast<int32_t>(n);
    }
    if (v->is_number_float()) {
        const double d = v->get<double>();
        // The range is tested before the cast because converting a double outside the int32 range
        // is undefined. The test is negated so that a NaN, for which both comparisons are false,
        // is refused too.
        if (!(d >= std::numeric_limits<int32_t>::min() && d <= std::numeric_limits<int32_t>::max()))
            WrongKind(AKey);
        return static_cast<int32_t>(d);
    }
    WrongKind(AKey);
}

// Accepts whole and fractional numbers alike and puts no limit on sign or size; amounts are judged
// later, when the complete input is checked.
double ReadNum(const TJson& AObj, const char* AKey) {
    const TJson* v = JsonMember(AObj, AKey);
    if (!v) return 0;
    if (!v->is_number()) WrongKind(AKey);
    return v->get<double>();
}

std::string ReadText(const TJson& AObj, const char* AKey) {
    const TJson* v = JsonMember(AObj, AKey);
    // Objects and arrays alone are refused here; a number or boolean goes on to JsonStr.
    if (v && v->is_structured()) WrongKind(AKey);
    return JsonStr(AObj, AKey);
}

bool ReadBool(const TJson& AObj, const char* AKey) {
    const TJson* v = JsonMember(AObj, AKey);
    if (!v) return false;
    // Numbers and texts such as 1 or "true" are not taken for a boolean.
    if (!v->is_boolean()) WrongKind(AKey);
    return v->get<bool>();
}

// Copies the body as sent, without judging it: an unknown type or an id of 0 comes through and is
// handled by the create handler. A member of the wrong kind ends the reading with an exception.
TSalesInvoiceInput ReadInvoiceInput(const TJson& ABody, const std::string& AUsername) {
    TSalesInvoiceInput in;
    in.InvoiceType = ReadText(ABody, "invoiceType");
    in.ReceiptID = ReadInt(ABody, "receiptId");
    in.CorrectedInvoiceID = ReadInt(ABody, "correctedInvoiceId");
    in.ClientID = ReadInt(ABody, "clientId");
    in.BuyerCUI = ReadText(ABody, "buyerCUI");
    in.BuyerDenumire = ReadText(ABody, "buyerDenumire");
    in.BuyerNrRegCom = ReadText(ABody, "buyerNrRegCom");
    in.BuyerAddress = ReadText(ABody, "buyerAddress");
    in.BuyerJudetID = ReadInt(ABody, "buyerJudetId");
    in.BuyerLocalitateID = ReadInt(ABody, "buyerLocalitateId");
    in.BuyerIban = ReadText(ABody, "buyerIban");
    in.BuyerBanca = ReadText(ABody, "buyerBanca");
    in.BuyerIsVatPayer = ReadBool(ABody, "buyerIsVatPayer");
    in.Observatii = ReadText(ABody, "observatii");
    // The name comes from the session, so a "username" in the body has no effect on who is
    // recorded.
    in.Username = AUsername;
    const TJson* lines = JsonMember(ABody, "lines");
    // A missing "lines", or one that is not an array, leaves the list empty, and the create
    // handler then answers 400. An array element that is not an object is a wrong kind instead.
    if (lines && lines->is_array()) {
        for (const TJson& item : *lines) {
            if (!item.is_object()) WrongKind("lines");
            TSalesInvoiceLineInput l;
            l.ProductID = ReadInt(item, "productId");
            l.ProductName = ReadText(item, "productName");
            l.Quantity = ReadNum(item, "quantity");
            l.UnitMeasure = ReadText(item, "unitMeasure");
            l.UnitPrice = ReadNum(item, "unitPrice");
            l.VatClass = ReadText(item, "vatClass");
            l.DiscountValue = ReadNum(item, "discountValue");
            l.LineTotal = ReadNum(item, "lineTotal");
            in.Lines.push_back(std::move(l));
        }
    }
    return in;
}

// Buyer fields left empty take the client's; the code and name never do.
void CompleteBuyerFromClient(TSalesInvoiceInput& AInput) {
    // An id of 0 or less means that no client was chosen. An id the store does not know changes
    // nothing either, and the buyer stays as typed in.
    if (AInput.ClientID <= 0) return;
    const TSalesClient c = TSalesStore::TryGetClientByID(AInput.ClientID);
    if (!c.Found) return;
    // A field holding nothing but blanks counts as empty, so it is replaced as well.
    // BuyerIsVatPayer is not filled here: a false that was sent looks the same as one that was
    // left out.
    auto fill = [](std::string& AField, const std::string& AValue) {
        if (IsBlankControl(AField)) AField = AValue;
    };
    fill(AInput.BuyerNrRegCom, c.NrRegCom);
    fill(AInput.BuyerAddress, c.Address);
    if (AInput.BuyerJudetID < 1) AInput.BuyerJudetID = c.JudetID;
    if (AInput.BuyerLocalitateID < 1) AInput.BuyerLocalitateID = c.LocalitateID;
    fill(AInput.BuyerIban, c.Iban);
    fill(AInput.BuyerBanca, c.Banca);
}

// Picks the text for the lines of an invoice grouped by VAT class, according to the module that
// made the sale. A receipt that is not found, or one from a module other than restaurant or
// delivery, takes the market text.
std::string AggregateLineName(int32_t AReceiptID) {
    const TSalesReceipt receipt = TSalesStore::TryGetReceiptByID(AReceiptID);
    // Lower case on this side lets "Restaurant" and "restaurant" select the same setting.
    const std::string module = receipt.Found ? LowerAscii(receipt.SaleModule) : "";
    std::string name;
    if (module == "restaurant")
        name = TSalesStore::GetSetting("invoice_aggregate_text_restaurant", "Masa servita");
    else if (module == "delivery")
        name = TSalesStore::GetSetting("invoice_aggregate_text_delivery",
                                       "Produse ridicate / livrate conform bon");
    else
        name = TSalesStore::GetSetting("invoice_aggregate_text_market", kDefaultAggregateText);
    // A setting saved as blanks would print lines without a name, so the general text replaces it,
    // whichever module the receipt came from.
    return IsBlankControl(name) ? kDefaultAggregateText : name;
}

// The "751" form with one line per VAT class: lines grouped by their exact
// class in order of first occurrence, each group one line named AName, of
// quantity 1 with the group's summed total as price and total.
std::vector<TSalesInvoiceLineInput> InvoiceLinesByVatClass(
    const std::vector<TSalesInvoiceLineInput>& ALines, const std::string& AName) {
    // Lines of class A at 10, class B at 5 and class A at 2.5 become two lines, A at 12.5 and B at
    // 5. Products, units and discounts of the single lines are not carried over.
    std::vector<TSalesInvoiceLineInput> out;
    for (const TSalesInvoiceLineInput& l : ALines) {
        // Looked up anew for every line: push_back may move the elements of the output, so a
        // pointer kept from an earlier round could dangle.
        TSalesInvoiceLineInput* group = nullptr;
        for (TSalesInvoiceLineInput& g : out)
            if (g.VatClass == l.VatClass) group = &g;
        if (!group) {
            TSalesInvoiceLineInput g;
            g.ProductName = AName;
            g.Quantity = 1;
            g.VatClass = l.VatClass;
            out.push_back(std::move(g));
            group = &out.back();
        }
        group->LineTotal += l.LineTotal;
        // With a quantity of 1 the price has to equal the total, so it follows the sum each time a
        // line is added.
        group->UnitPrice = group->LineTotal;
    }
    return out;
}

// The create reply and InvoiceToJson both take the number from here, so the console sees the same
// text in either.
std::string FullNumber(const TSalesInvoice& AInvoice) {
    return InvoiceNumberText(AInvoice.Series, AInvoice.Number);
}

// Serves both the early look-up and the store's own check, so a receipt that already has an
// invoice gets the same 409 answer from each.
void SendReceiptTaken(THttpResponse& response, const TSalesInvoice& AExisting) {
    SendError(response, 409, 409,
              "Exista deja o factura emisa pentru acest bon (seria " + AExisting.Series + " nr. " +
                  std::to_string(AExisting.Number) + ").");
}

// A history entry of the receipt; a failure is logged and does not fail the
// request.
void LogReceiptHistory(const TLog& ALog, int32_t AReceiptID, const std::string& AUsername,
                       const char* AAction, const std::string& ADetails, const char* AWhat) {
    // By now the invoice is already saved or cancelled. An exception let through would report a
    // failure for work that was done and invite a second attempt.
    try {
        TSalesStore::LogReceiptOperation(AReceiptID, AUsername, AAction, ADetails);
    } catch (const std::exception& e) {
        // Calling an unset std::function throws, and a throw from inside this handler would leave
        // the function after all.
        if (ALog)
            ALog("[Istoric bon #" + std::to_string(AReceiptID) +
                 "] EROARE la scrierea in istoricul de operatii (" + AWhat + "): " + e.what());
    }
}

// The order of the steps matters: the cheap checks on the raw input come first, then the receipt
// look-up, the regrouping, the completion with its checks, the save and the history entry.
void HandleInvoicesCreate(const TLog& ALog, const THttpRequest& request, THttpResponse& response,
                          TSaleSessions& sessions) {
    TSaleSession session;
    if (!RequireSaleSession(sessions, request, response, session)) return;
    const std::string& username = session.Username;
    if (!RequirePost(request, response)) return;
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    TSalesInvoiceInput in = ReadInvoiceInput(body, username);
    CompleteBuyerFromClient(in);

    const std::string& type = in.InvoiceType;
    if (type != "380" && type != "751" && type != "384" && type != "389")
        return SendError(response, 400, 400,
                         "\"invoiceType\" trebuie sa fie 380, 751, 384 sau 389.");
    // This type alone must have a receipt. The others may carry one, and then the rule of one live
    // invoice per receipt holds for them too.
    if (type == "751" && in.ReceiptID <= 0)
        return SendError(
            response, 400, 400,
            "Factura tip 751 (in baza unui bon fiscal) trebuie legata de un bon de vanzare.");
    if (type == "384" && in.CorrectedInvoiceID <= 0)
        return SendError(response, 400, 400,
                         "Factura de corectie (384) trebuie sa indice factura corectata.");
    if (in.Lines.empty())
        return SendError(response, 400, 400, "Factura trebuie sa aiba cel putin o linie.");
    // Asked early, so that the usual repeat request is answered before the input is completed and
    // checked. It does not replace the store's check, since another request may save in between.
    if (in.ReceiptID > 0) {
        const TSalesInvoice live = TSalesStore::TryGetInvoiceByReceiptID(in.ReceiptID);
        if (live.Found) return SendReceiptTaken(response, live);
    }
    // Grouping comes before completion and checking, so both work on the lines that will be
    // stored. It also comes after the test for empty lines, as grouping nothing would give
    // nothing.
    if (type == "751" && in.ReceiptID > 0 &&
        TSalesStore::GetSetting("invoice_vat_summary_enabled", "0") == "1")
        in.Lines = InvoiceLinesByVatClass(in.Lines, AggregateLineName(in.ReceiptID));
    // What the e-invoice needs is checked before a number is taken.
    std::string refusal = CompleteInvoiceInput(in);
    // The checks expect completed input, so they are skipped when completing it has already given
    // a reason to refuse. The first reason found is the one sent.
    if (refusal.empty()) refusal = InvoiceRefusal(in);
    if (!refusal.empty()) return SendError(response, 400, 400, refusal);

    int32_t id = 0;
    try {
        // The store looks for a live invoice of the receipt again inside its
        // write transaction: of two requests for one receipt only one saves.
        id = TSalesStore::CreateInvoice(in, true);
    } catch (const EInvoiceReceiptTaken& e) {
        // This handler stands before the general one, so a request that lost the race for its
        // receipt gets a 409 naming the winning invoice, not a 500.
        return SendReceiptTaken(response, e.Existing);
    } catch (const std::exception& e) {
        return SendError(response, 500, 500, std::string("Emiterea facturii a esuat: ") + e.what());
    }
    // Read back because the store assigns the series and number during the save; the input record
    // does not hold them.
    const TSalesInvoice stored = TSalesStore::TryGetInvoiceByID(id);
    if (in.ReceiptID > 0)
        LogReceiptHistory(ALog, in.ReceiptID, username, "invoice_issued",
                          "Factura emisa - seria " + stored.Series + " nr. " +
                              std::to_string(stored.Number) + ", tip " + stored.InvoiceType +
                              ", total " + FormatAmount2(stored.Total) + " lei.",
                          "factura emisa");
    TJson reply;
    reply["success"] = true;
    reply["id"] = id;
    reply["series"] = stored.Series;
    reply["number"] = stored.Number;
    reply["fullNumber"] = FullNumber(stored);
    SendJsonDoc(response, 200, reply);
}

// The date and type filters go to the store as text, just as they arrived.
void HandleInvoicesList(const THttpRequest& request, THttpResponse& response,
                        TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    if (!RequireGet(request, response)) return;
    int limit = ParamInt(request, "limit", 200);
    // A limit of 0 or less falls back to 200 and one of 5000 is cut to 1000, which bounds the
    // look-ups that InvoiceToJson makes for each item.
    if (limit <= 0) limit = 200;
    if (limit > 1000) limit = 1000;
    const int offset = ParamInt(request, "offset", 0);
    const std::string from = request.Param("dateFrom");
    const std::string to = request.Param("dateTo");
    const std::string type = request.Param("type");
    TJson items = TJson::array();
    for (const TSalesInvoice& i : TSalesStore::GetAllInvoices(from, to, type, limit, offset))
        items.push_back(InvoiceToJson(i));
    TJson reply;
    reply["success"] = true;
    reply["items"] = std::move(items);
    // Counted with the same filters but without limit and offset, so the caller can work out how
    // many pages there are. The filters of both calls must stay alike.
    reply["totalCount"] = TSalesStore::CountAllInvoices(from, to, type);
    SendJsonDoc(response, 200, reply);
}

void HandleInvoicesDetail(const THttpRequest& request, THttpResponse& response,
                          TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    if (!RequireGet(request, response)) return;
    const int id = ParamInt(request, "id", 0);
    // A missing id reads as 0 and is refused here, before the store is asked.
    if (id <= 0) return SendError(response, 400, 400, kIdRequired);
    const TSalesInvoice invoice = TSalesStore::TryGetInvoiceByID(id);
    if (!invoice.Found) return SendError(response, 404, 404, kNotFound);
    TJson lines = TJson::array();
    for (const TSalesInvoiceLine& l : TSalesStore::GetInvoiceLines(id))
        lines.push_back(InvoiceLineToJson(l));
    TJson reply;
    reply["invoice"] = InvoiceToJson(invoice);
    reply["lines"] = std::move(lines);
    reply["success"] = true;
    SendJsonDoc(response, 200, reply);
}

// A receipt without an invoice is an ordinary answer here: status 200 with "found" false and no
// "invoice" member, not a 404.
void HandleInvoicesByReceipt(const THttpRequest& request, THttpResponse& response,
                             TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    if (!RequireGet(request, response)) return;
    const int receiptId = ParamInt(request, "receiptId", 0);
    if (receiptId <= 0) return SendError(response, 400, 400, "\"receiptId\" este obligatoriu.");
    const TSalesInvoice invoice = TSalesStore::TryGetInvoiceByReceiptID(receiptId);
    TJson reply;
    reply["success"] = true;
    reply["found"] = invoice.Found;
    if (invoice.Found) reply["invoice"] = InvoiceToJson(invoice);
    SendJsonDoc(response, 200, reply);
}

// The invoice is read first, both to refuse unknown or already cancelled ones and to have the
// receipt, series and number for the history entry.
void HandleInvoicesCancel(const TLog& ALog, const THttpRequest& request, THttpResponse& response,
                          TSaleSessions& sessions) {
    TSaleSession session;
    if (!RequireSaleSession(sessions, request, response, session)) return;
    const std::string& username = session.Username;
    if (!RequirePost(request, response)) return;
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    const int32_t id = ReadInt(body, "id");
    if (id <= 0) return SendError(response, 400, 400, kIdRequired);
    const TSalesInvoice invoice = TSalesStore::TryGetInvoiceByID(id);
    if (!invoice.Found) return SendError(response, 404, 404, kNotFound);
    // Refusing a repeat here also keeps a second "invoice_cancelled" entry out of the receipt's
    // history.
    if (invoice.Status == "anulata")
        return SendError(response, 400, 400, "Factura este deja anulata.");
    // The e-invoicing state is left as it is: an invoice already sent is
    // cancelled here all the same.
    TSalesStore::CancelInvoice(id);
    if (invoice.ReceiptID > 0)
        LogReceiptHistory(ALog, invoice.ReceiptID, username, "invoice_cancelled",
                          "Factura anulata - seria " + invoice.Series + " nr. " +
                              std::to_string(invoice.Number) + ".",
                          "factura anulata");
    SendJsonDoc(response, 200, TJson{{"success", true}});
}

}  // namespace

// Adds to the mapped columns the values worked out from other records. These cost store look-ups
// for every invoice, which counts when a list holds hundreds.
TJson InvoiceToJson(const TSalesInvoice& i) {
    TJson j = kInvoiceNumberMap.Json(i);
    j["fullNumber"] = FullNumber(i);
    kInvoiceBodyMap.WriteJson(j, i);
    j["buyerJudetLocalitate"] = JudetLocalitateText(i.BuyerJudetID, i.BuyerLocalitateID);
    // Phone and VAT status come from the client's present record, so they follow later edits to
    // it. Without a known client both members are absent rather than empty.
    if (i.ClientID > 0) {
        const TSalesClient c = TSalesStore::TryGetClientByID(i.ClientID);
        if (c.Found) {
            j["buyerTelefon"] = c.Phone;
            j["buyerPlatitorTvaText"] = VatPayerText(c.PlatitorTva);
        }
    }
    // Absent without a receipt; a receipt for which no mode is found still gives the member, as an
    // empty text.
    if (i.ReceiptID > 0) j["paymentModesText"] = InvoicePaymentModesText(i);
    kInvoicePlaceMap.WriteJson(j, i);
    return j;
}

TJson InvoiceLineToJson(const TSalesInvoiceLine& l) {
    return kInvoiceLineMap.Json(l);
}

std::string InvoicePaymentModesText(const TSalesInvoice& AInvoice) {
    if (AInvoice.ReceiptID <= 0) return "";
    const auto payments = TSalesStore::GetReceiptPayments(AInvoice.ReceiptID);
    // Receipts without payment rows have their mode on the receipt itself, so a second look-up is
    // made for those alone.
    if (payments.empty()) {
        const TSalesReceipt receipt = TSalesStore::TryGetReceiptByID(AInvoice.ReceiptID);
        return receipt.Found ? receipt.PaymentModeName : "";
    }
    std::string text;
    for (const TSalesReceiptPayment& p : payments) {
        // The separator goes in front of every name but the first. Two payments in the same mode
        // are both listed, giving for instance "Card + Card".
        if (!text.empty()) text += " + ";
        text += p.PaymentModeName;
    }
    return text;
}

std::string JudetLocalitateText(int32_t AJudetID, int32_t ALocalitateID) {
    std::string judet, localitate;
    if (AJudetID > 0) {
        for (const auto& [id, name] : TRefDataStore::GetJudeteList())
            if (id == AJudetID) judet = name;
        // Localities are listed per county, so a locality id without a county id is not looked up
        // and gives "".
        if (ALocalitateID > 0)
            for (const auto& [id, name] : TRefDataStore::GetLocalitatiByJudet(AJudetID))
                if (id == ALocalitateID) localitate = name;
    }
    if (judet.empty()) return localitate;
    if (localitate.empty()) return judet;
    return judet + ", " + localitate;
}

// The comparison is exact, so "DA" or "da " also gives an empty text.
std::string VatPayerText(const std::string& AValue) {
    if (AValue == "da") return "Da";
    if (AValue == "nu") return "Nu";
    return "";
}

void RegisterInvoiceRoutes(TRouteTable& routes, std::function<void(const std::string&)> ALog,
                           TSaleSessions& sessions) {
    // The handler keeps its own copy of the log function but a reference to the sessions, which
    // must therefore outlive the route table. Creating has its own body limit because an invoice
    // can carry many lines.
    routes.Add(
        "/sale/invoices/create",
        [ALog, &sessions](const THttpRequest& rq, THttpResponse& rs) {
            HandleInvoicesCreate(ALog, rq, rs, sessions);
        },
        kDocumentBodyLimit);
    routes.Add("/sale/invoices/list", WithSessions(sessions, HandleInvoicesList));
    routes.Add("/sale/invoices/detail", WithSessions(sessions, HandleInvoicesDetail));
    routes.Add("/sale/invoices/by-receipt", WithSessions(sessions, HandleInvoicesByReceipt));
    routes.Add("/sale/invoices/cancel",
               [ALog, &sessions](const THttpRequest& rq, THttpResponse& rs) {
                   HandleInvoicesCancel(ALog, rq, rs, sessions);
               });
}

}  // namespace kv
