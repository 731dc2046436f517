/*
 * Serves the bill note's HTTP routes: its settings, the printer checks, the note itself and a
 * plain report. Handlers check the sale session first, then the method, then the body; those
 * helpers answer a refused request themselves, so the handler just returns. Settings travel
 * through the kFields table in both directions, while printing reads its keys directly. A print
 * request is gathered into the note's structures, given a number and passed to TBillNotePrinter.
 * Printer failures are answered with status 200 and success false.
 */
#include "peripherals/billnote/BillNoteRoutes.h"

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "host/ServerRoutes.h"
#include "invoicing/InvoiceLogo.h"
#include "peripherals/billnote/BillNotePrinter.h"
#include "peripherals/billnote/BillNoteSettings.h"
#include "platform/Text.h"
#include "platform/Timeouts.h"
#include "stores/osskds/OssKdsStore.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {

namespace {

// The kind decides which JSON type a POST accepts, how the value is stored as text and how a GET
// turns it back.
enum class TFieldKind { Switch, Text, Number };

// The settings of the note in the order they are written.
struct TBillNoteField {
    // The member's name in the JSON of both GET and POST.
    const char* Member;
    // The key in the settings store, where values are kept as text.
    const char* Key;
    // Handed to the store as the default when a GET reads the key.
    const char* Default;
    TFieldKind Kind;
};

// A new row is served by GET and POST without further code, but it does not reach the paper:
// ReadContent and HandleBillNotePrint name their keys themselves. They also repeat the defaults,
// such as "Arial" and "normal", so a default changed in one place has to be changed in the other.
constexpr TBillNoteField kFields[] = {
    {"enabled", "billnote_enabled", "0", TFieldKind::Switch},
    {"header1", "billnote_header1", "", TFieldKind::Text},
    {"header2", "billnote_header2", "", TFieldKind::Text},
    {"header3", "billnote_header3", "", TFieldKind::Text},
    {"header1Size", "billnote_header1_size", "normal", TFieldKind::Text},
    {"header1Bold", "billnote_header1_bold", "0", TFieldKind::Switch},
    {"header1Font", "billnote_header1_font", "Arial", TFieldKind::Text},
    {"footer1", "billnote_footer1", "", TFieldKind::Text},
    {"footer2", "billnote_footer2", "", TFieldKind::Text},
    {"footer3", "billnote_footer3", "", TFieldKind::Text},
    {"logoPath", "billnote_logo_path", "", TFieldKind::Text},
    {"skipHeader", "billnote_skip_header", "0", TFieldKind::Switch},
    {"skipFooter", "billnote_skip_footer", "0", TFieldKind::Switch},
    {"skipTip", "billnote_skip_tip", "0", TFieldKind::Switch},
    {"lastNumber", "billnote_last_number", "0", TFieldKind::Number},
    {"copies", "billnote_copies", "1", TFieldKind::Number},
    {"reducedProductFont", "billnote_reduced_product_font", "0", TFieldKind::Switch},
};

constexpr const char* kDisabled =
    "Tiparirea notelor de plata este dezactivata din Configurari -> Note de plata.";
constexpr const char* kNoIp =
    "IP-ul imprimantei de note de plata nu e configurat pe acest calculator (Configurare -> "
    "Generale -> Device-uri atasate).";
constexpr const char* kNoItems = "Bonul curent nu are niciun produs.";

std::string Setting(const char* key, const char* def) {
    return TSalesStore::GetSetting(key, def);
}

bool SwitchOn(const char* key) {
    // Exactly "1" counts as on; other stored texts, "true" among them, are off. StoredValue writes
    // the matching "1" or "0".
    return TSalesStore::GetSetting(key, "0") == "1";
}

std::int64_t NumberOr(const std::string& text, std::int64_t def) {
    std::int64_t n = 0;
    // Spaces around the number are accepted; text that does not parse gives the default instead of
    // an error.
    return ParseInt64(Trim(text), n) ? n : def;
}

// What a settings POST stores for a member of the right type.
std::string StoredValue(const TBillNoteField& f, const TJson& v) {
    // HasType must have accepted the value first, because get throws on a value of another type.
    const std::string member = f.Member;
    if (f.Kind == TFieldKind::Switch) return v.get<bool>() ? "1" : "0";
    if (f.Kind == TFieldKind::Number) {
        // An integer beyond the 64-bit range is taken as the largest.
        const long long n =
            v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)
                ? INT64_MAX
                : v.get<long long>();
        // Just the number of copies goes through the helper that adjusts it; the last note number
        // is stored as sent.
        return std::to_string(member == "copies" ? BillNoteCopiesToStore(n) : n);
    }
    const std::string text = v.get<std::string>();
    // Size, font and logo path are put into their stored form. Other texts, such as header and
    // footer lines, keep their spaces.
    if (member == "header1Size") return BillNoteHeaderSize(text);
    if (member == "header1Font") return BillNoteHeaderFont(text);
    if (member == "logoPath") return Trim(text);
    return text;
}

bool HasType(const TBillNoteField& f, const TJson& v) {
    switch (f.Kind) {
        case TFieldKind::Switch:
            return v.is_boolean();
        case TFieldKind::Number:
            // A whole number written with a fraction, such as 2.0, is a floating-point value in
            // JSON parsing and is not accepted.
            return v.is_number_integer();
        case TFieldKind::Text:
            return v.is_string();
    }
    return false;
}

void SendResult(THttpResponse& response, const TBillNotePrintResult& result) {
    TJson doc;
    // A printer failure keeps status 200, so the caller has to look at success and not at the HTTP
    // status.
    doc["success"] = result.Success;
    if (!result.Success) doc["errorMessage"] = result.ErrorMsg;
    SendJsonDoc(response, 200, doc);
}

// Gives a request refused before printing the same shape as a failed print, so callers handle both
// alike.
void SendRefusal(THttpResponse& response, const std::string& message) {
    TJson doc;
    doc["success"] = false;
    doc["errorMessage"] = message;
    SendJsonDoc(response, 200, doc);
}

void HandleSettingsBillNote(const THttpRequest& request, THttpResponse& response,
                            TSaleSessions& sessions) {
    // The session is checked before the method, so a caller without one learns nothing more about
    // the route.
    if (!RequireSaleSession(sessions, request, response)) return;
    if (!RequireMethods(request, response, "GET", "POST")) return;
    TJson doc;
    doc["success"] = true;
    if (request.Method == "GET") {
        for (const TBillNoteField& f : kFields) {
            const std::string value = Setting(f.Key, f.Default);
            if (f.Kind == TFieldKind::Switch)
                doc[f.Member] = value == "1";
            else if (f.Kind == TFieldKind::Number)
                doc[f.Member] = NumberOr(value, std::string(f.Member) == "copies" ? 1 : 0);
            else
                doc[f.Member] = value;
        }
        SendJsonDoc(response, 200, doc);
        return;
    }
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    // The loop runs over the table and not over the body, so unknown members are ignored. A member
    // that is absent or of the wrong type leaves its setting unchanged, and the answer is still
    // success.
    for (const TBillNoteField& f : kFields) {
        const TJson* v = JsonMember(body, f.Member);
        if (v && HasType(f, *v)) TSalesStore::SetSetting(f.Key, StoredValue(f, *v));
    }
    SendJsonDoc(response, 200, doc);
}

// "/test" and "/test-print": the printer named by the body.
template <typename TAction>
void HandlePrinterCheck(const THttpRequest& request, THttpResponse& response, TAction action,
                        TSaleSessions& sessions) {
    // The session and the POST method are required even for the status check, which prints
    // nothing.
    if (!RequireSaleSession(sessions, request, response)) return;
    if (!RequirePost(request, response)) return;
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    // The address and port come from the body and not from stored settings, so a printer can be
    // tried before it is configured. A blank address is refused by the action itself, and the port
    // falls back to 9100.
    SendResult(response, action(Trim(JsonStr(body, "ip")), JsonInt(body, "port", 9100)));
}

void HandleSettingsBillNoteTest(const THttpRequest& request, THttpResponse& response,
                                TSaleSessions& sessions) {
    HandlePrinterCheck(
        request, response,
        [](const std::string& ip, int port) {
            // Asks for the state without using paper.
            return TBillNotePrinter::QueryStatus(ip, port, TimeoutMs("billnote.status", 1500));
        },
        sessions);
}

void HandleSettingsBillNoteTestPrint(const THttpRequest& request, THttpResponse& response,
                                     TSaleSessions& sessions) {
    HandlePrinterCheck(
        request, response,
        [](const std::string& ip, int port) {
            // Uses the same timeout entry as real notes, so a test page waits as long as they do.
            return TBillNotePrinter::PrintTestPage(ip, port, TimeoutMs("billnote.print", 5000));
        },
        sessions);
}

// Stops the whole request on a malformed element. An item silently left out would give a note with
// a wrong total. Both readers run before a note number is taken, so such a request uses none.
const TJson& ObjectElement(const TJson& element, const char* arrayName) {
    if (!element.is_object())
        throw std::runtime_error(std::string("Element invalid in \"") + arrayName + "\".");
    return element;
}

std::vector<TBillNoteItem> ReadItems(const TJson& body) {
    std::vector<TBillNoteItem> items;
    const TJson* list = JsonMember(body, "items");
    // A missing list is treated as an empty one; for the items, HandleBillNotePrint then refuses
    // the note.
    if (!list || !list->is_array()) return items;
    for (const TJson& element : *list) {
        const TJson& e = ObjectElement(element, "items");
        TBillNoteItem item;
        item.ProductName = JsonStr(e, "name");
        item.Quantity = JsonNum(e, "qty", 0);
        item.UnitPrice = JsonNum(e, "unitPrice", 0);
        item.DiscountValue = JsonNum(e, "discountValue", 0);
        // A line total sent by the caller wins. Otherwise it is worked out from the three values
        // above, which therefore have to be read first.
        item.LineTotal =
            JsonNum(e, "lineTotal",
                    BillNoteDefaultLineTotal(item.Quantity, item.UnitPrice, item.DiscountValue));
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<TBillNoteVatBreakdownLine> ReadVatLines(const TJson& body) {
    std::vector<TBillNoteVatBreakdownLine> lines;
    const TJson* list = JsonMember(body, "vatBreakdown");
    if (!list || !list->is_array()) return lines;
    for (const TJson& element : *list) {
        const TJson& e = ObjectElement(element, "vatBreakdown");
        // The values are matched by position, so they must stay in the order in which
        // TBillNoteVatBreakdownLine declares its fields: percent, net, VAT, gross.
        lines.push_back({JsonNum(e, "percent", 0), JsonNum(e, "net", 0), JsonNum(e, "vatValue", 0),
                         JsonNum(e, "gross", 0)});
    }
    return lines;
}

TBillNoteMeta ReadMeta(const TJson& body, const std::string& username) {
    TBillNoteMeta meta;
    meta.PosNr = JsonStr(body, "posNr");
    meta.StoreNr = JsonStr(body, "storeNr");
    meta.IdCasaMarcat = JsonStr(body, "idCasaMarcat");
    meta.OrderNr = JsonInt(body, "orderNr", 0);
    // A body without a module counts as "market", which also makes it eligible for the large order
    // number.
    meta.SaleModule = JsonStr(body, "saleModule", "market");
    // The name comes from the session and not from the body, so a caller cannot print a note under
    // another user's name.
    meta.Username = username;
    if (const TJson* list = JsonMember(body, "extraInfoLines"); list && list->is_array()) {
        for (const TJson& e : *list) {
            TBillNoteExtraInfoLine line;
            // An element that is no object is an empty entry: it prints nothing.
            if (e.is_object()) {
                line.Text = JsonStr(e, "text");
                line.Bold = JsonBool(e, "bold", false);
                line.BlankBefore = JsonBool(e, "blankBefore", false);
            }
            meta.ExtraInfoLines.push_back(std::move(line));
        }
    }
    meta.BarcodeOrderID = JsonInt(body, "barcodeOrderId", 0);
    meta.IsPrenota = JsonBool(body, "isPrenota", false);
    meta.PaymentModeName = JsonStr(body, "paymentMode");
    // The waiting mark needs an order number: with orderNr 0 it stays off even when the body asks
    // for it.
    meta.FromPendingOrder = meta.OrderNr > 0 && JsonBool(body, "fromPendingOrder", false);
    return meta;
}

// The shop's texts and switches, read in order; on a failure the fields not
// yet read stay empty or off.
TBillNoteContent ReadContent(const TBillNoteLogFn& log) {
    // LogoFullPath is not filled by this function; HandleBillNotePrint resolves it separately.
    TBillNoteContent c;
    try {
        c.Header1 = Setting("billnote_header1", "");
        c.Header1Font = Setting("billnote_header1_font", "Arial");
        c.Header1Size = Setting("billnote_header1_size", "normal");
        c.Header1Bold = SwitchOn("billnote_header1_bold");
        c.Header2 = Setting("billnote_header2", "");
        c.Header3 = Setting("billnote_header3", "");
        c.Footer1 = Setting("billnote_footer1", "");
        c.Footer2 = Setting("billnote_footer2", "");
        c.Footer3 = Setting("billnote_footer3", "");
        c.SkipHeader = SwitchOn("billnote_skip_header");
        c.SkipFooter = SwitchOn("billnote_skip_footer");
        c.SkipTip = SwitchOn("billnote_skip_tip");
        c.ReducedProductFont = SwitchOn("billnote_reduced_product_font");
    } catch (const std::exception& e) {
        log(std::string("[Nota de plata] Setarile de continut nu au putut fi citite (") + e.what() +
            ") - nota se tipareste fara antet/subsol.");
    }
    return c;
}

// The logo's file in the "notaplata" uploads folder; empty when the setting
// names none or names something that is not a plain file name there.
std::string BillNoteLogoLocalPath(const std::string& settingValue) {
    // An empty result makes BillNoteBuildBytes leave out the logo, so a setting that is not usable
    // does not stop the note.
    const std::string name = BillNoteLogoFileName(settingValue);
    if (name.empty() || !IsSafeUploadName(name)) return "";
    return UploadsFolder("notaplata") + "/" + name;
}

void HandleBillNotePrint(const THttpRequest& request, THttpResponse& response,
                         TOssKdsStore& orderDisplays, const TBillNoteLogFn& log,
                         TSaleSessions& sessions) {
    TSaleSession session;
    if (!RequireSaleSession(sessions, request, response, session)) return;
    const std::string& username = session.Username;
    if (!RequirePost(request, response)) return;
    // Checked before the body is read, so a disabled shop gets this refusal even for a malformed
    // request.
    if (!SwitchOn("billnote_enabled")) {
        SendRefusal(response, kDisabled);
        return;
    }
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    // NoteNumber and BigOrderNrFooter are still unset after this; they are filled in further down.
    TBillNoteMeta meta = ReadMeta(body, username);
    const std::vector<TBillNoteItem> items = ReadItems(body);
    std::vector<TBillNoteVatBreakdownLine> vat = ReadVatLines(body);
    TBillNoteBonDiscount discount;
    discount.Active = JsonBool(body, "bonDiscountActive", false);
    discount.IsPercent = JsonBool(body, "bonDiscountIsPercent", false);
    discount.PercentOrValue = JsonNum(body, "bonDiscountPercentOrValue", 0);
    discount.Amount = JsonNum(body, "bonDiscountAmount", 0);
    const double tip = JsonNum(body, "tipAmount", 0);
    const std::string ip = Trim(JsonStr(body, "ip"));
    const int port = JsonInt(body, "port", 9100);

    // The large number is meant for market sales with an order while the order displays are
    // enabled. If their state cannot be read, the note goes out without it.
    if (meta.OrderNr > 0 && LowerAscii(Trim(meta.SaleModule)) == "market") {
        try {
            meta.BigOrderNrFooter = orderDisplays.IsEnabled();
        } catch (const std::exception& e) {
            log(std::string("[Nota de plata] Starea subsistemului OSS+KDS nu a putut fi citita (") +
                e.what() + ") - nota se tipareste fara numarul de comanda marit.");
        }
    }
    try {
        // Any value but "da" removes the breakdown, whatever the caller sent. A failed read does
        // the same, so the breakdown appears only when the setting was read and confirms it.
        if (Setting("company_platitor_tva", "") != "da") vat.clear();
    } catch (const std::exception& e) {
        vat.clear();
        log(std::string("[Nota de plata] Statusul de platitor de TVA nu a putut fi citit (") +
            e.what() + ") - nota se tipareste fara defalcarea de TVA.");
    }
    // The address and the items are checked before the number is taken, so that a refused request
    // leaves no gap in the numbering.
    if (ip.empty()) {
        SendRefusal(response, kNoIp);
        return;
    }
    if (items.empty()) {
        SendRefusal(response, kNoItems);
        return;
    }
    std::string failure;
    // A number is returned even when saving it failed; the note is then printed with it and the
    // failure is only logged.
    const std::int64_t number = TSalesStore::NextBillNoteNumber(failure);
    if (!failure.empty())
        log("[Nota de plata] Numarul notei (" + std::to_string(number) +
            ") NU a putut fi salvat: " + failure + ". Nota se tipareste oricum.");
    meta.NoteNumber = number;
    TBillNoteContent content = ReadContent(log);
    if (const std::string logo = Trim(Setting("billnote_logo_path", "")); !logo.empty())
        content.LogoFullPath = BillNoteLogoLocalPath(logo);
    // Unreadable text counts as one copy, and SendCopies raises a number below 1 to 1.
    const int copies = static_cast<int>(NumberOr(Setting("billnote_copies", "1"), 1));
    const TBillNotePrintResult result =
        TBillNotePrinter::PrintNote(ip, port, content, items, tip, meta, vat, discount, copies,
                                    TimeoutMs("billnote.print", 5000));
    TJson doc;
    doc["success"] = result.Success;
    if (!result.Success) doc["errorMessage"] = result.ErrorMsg;
    // The number is returned after a failed print too, because it has been taken by then; another
    // attempt gets its number from a new call.
    doc["noteNumber"] = number;
    SendJsonDoc(response, 200, doc);
}

void HandleBillNotePrintReport(const THttpRequest& request, THttpResponse& response,
                               TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    // The billnote_enabled switch is not consulted, so reports can be printed while notes are
    // disabled. They take no note number either.
    if (!RequirePost(request, response)) return;
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    std::vector<std::string> lines;
    if (const TJson* list = JsonMember(body, "lines"); list && list->is_array())
        for (const TJson& e : *list) lines.push_back(JsonText(e));
    std::string logo;
    // The logo is the one from the invoice settings, not the note's own, and its setting is read
    // only when the body asks for it.
    if (JsonBool(body, "includeInvoiceLogo", false))
        logo = InvoiceLogoLocalPath(Setting("invoice_logo_path", ""));
    SendResult(response,
               TBillNotePrinter::PrintPlainReport(
                   JsonStr(body, "ip"), JsonInt(body, "port", 9100), JsonStr(body, "title"), lines,
                   JsonInt(body, "copies", 1), TimeoutMs("billnote.print", 5000), logo));
}

}  // namespace

// The handlers keep references to the order displays and the sessions, so both must outlive the
// route table. The log function is moved into the print handler, which owns it from then on.
void RegisterBillNoteRoutes(TRouteTable& ARoutes, TOssKdsStore& AOrderDisplays, TBillNoteLogFn ALog,
                            TSaleSessions& sessions) {
    ARoutes.Add("/sale/settings/billnote", WithSessions(sessions, HandleSettingsBillNote));
    ARoutes.Add("/sale/settings/billnote/test", WithSessions(sessions, HandleSettingsBillNoteTest));
    ARoutes.Add("/sale/settings/billnote/test-print",
                WithSessions(sessions, HandleSettingsBillNoteTestPrint));
    ARoutes.Add(
        "/sale/billnote/print",
        [&AOrderDisplays, log = std::move(ALog), &sessions](const THttpRequest& q,
                                                            THttpResponse& r) {
            // The log is wrapped because it may be empty, and calling an empty std::function
            // throws. HandleBillNotePrint can thus log without checking.
            HandleBillNotePrint(
                q, r, AOrderDisplays,
                [&log](const std::string& line) {
                    if (log) log(line);
                },
                sessions);
        },
        kDocumentBodyLimit);
    ARoutes.Add("/sale/billnote/print-report", WithSessions(sessions, HandleBillNotePrintReport),
                kDocumentBodyLimit);
}

}  // namespace kv
