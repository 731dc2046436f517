/*
 * Answers the console's and the displays' HTTP requests for the kitchen. The handlers are free
 * functions without state of their own: each checks the method and, where the route asks for it,
 * the session or the administrator, and returns at once when a check has already written its
 * refusal. What passes is read from or written to the store and answered as JSON, or as HTML for
 * the print log page. Reprints and printer tests talk to TKitchenPrinter directly, while a test
 * order goes through the dispatch callback. RegisterKdsRoutes binds the handlers to the shared
 * objects by reference, so these must outlive the route table.
 */
#include "kitchen/KdsRoutes.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "host/AdminGuard.h"
#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "host/ServerRoutes.h"
#include "kitchen/WebSocketHub.h"
#include "platform/Clock.h"
#include "platform/Random.h"
#include "platform/Text.h"
#include "platform/Timeouts.h"
#include "stores/osskds/OssKdsStore.h"
#include "stores/sessions/SaleGuards.h"
#include "stores/sessions/SalesAuthManager.h"

namespace kv {

namespace {

// Sent with the HTML print log, whose own text tells the user to reload for new data; a cached
// copy would show the old rows again.
constexpr const char* kNoCache = "no-cache, no-store, must-revalidate";

// Limit handed to PrintTicket by the reprint and the printer test. It is asked for again at each
// ticket, not kept here.
int PrintMs() {
    return TimeoutMs("kitchen.print", 5000);
}
// Limit for the status query, separate from the print limit because the two calls run one after
// the other and their waits add up.
int StatusMs() {
    return TimeoutMs("kitchen.status", 2000);
}

// For the writes that have nothing to return beyond the fact that they went through.
void SendOk(THttpResponse& response) {
    TJson doc;
    doc["success"] = true;
    SendJsonDoc(response, 200, doc);
}

void SendKdsError(THttpResponse& response, int status, const std::string& message) {
    SendError(response, status, status, message);
}

// {"success":true,"items":[...]}.
void SendItems(THttpResponse& response, TJson items) {
    TJson doc;
    doc["success"] = true;
    doc["items"] = std::move(items);
    SendJsonDoc(response, 200, doc);
}

// The full record with the printer settings and time stamps. The "/kds/sections/list" route builds
// its own shorter objects, so a field added here does not appear there.
TJson SectionJson(const TOssKdsSection& s) {
    TJson j;
    j["code"] = s.Code;
    j["name"] = s.Name;
    j["active"] = s.Active;
    j["displayEnabled"] = s.DisplayEnabled;
    j["printEnabled"] = s.PrintEnabled;
    j["printerIP"] = s.PrinterIP;
    j["printerPort"] = s.PrinterPort;
    j["createdAt"] = s.CreatedAt;
    j["updatedAt"] = s.UpdatedAt;
    return j;
}

// Passes true to the store where the short list and the test order pass false; each item carries
// its "active" flag so the console can tell the sections apart.
void HandleKdsSections(const THttpRequest& request, THttpResponse& response, TOssKdsStore& store) {
    if (!RequireGet(request, response)) return;
    TJson items = TJson::array();
    for (const auto& s : store.GetAllSections(true)) items.push_back(SectionJson(s));
    SendItems(response, std::move(items));
}

// Creates or updates a section, with the code deciding which. Changing the code of an existing
// section is not possible here: an unknown code leads to a new section and leaves the old one as
// it was.
void HandleKdsSectionsSave(const THttpRequest& request, THttpResponse& response,
                           TOssKdsStore& store, const TAdminSessionCheck& adminSession) {
    if (!RequirePost(request, response)) return;
    // The administrator check comes before the body is parsed, so a refused caller gets that
    // refusal even when the body is broken too.
    if (!RequireAdminOrLoopback(request, response, adminSession)) return;
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    const std::string code = Trim(JsonStr(body, "code"));
    const std::string name = Trim(JsonStr(body, "name"));
    // The third argument stands in for a missing field, and an update passes on all the fields,
    // not just those sent. A body without "printEnabled" therefore switches printing off for an
    // existing section.
    const bool active = JsonBool(body, "active", true);
    const bool displayEnabled = JsonBool(body, "displayEnabled", true);
    const bool printEnabled = JsonBool(body, "printEnabled", false);
    const std::string printerIP = JsonStr(body, "printerIP");
    const int printerPort = JsonInt(body, "printerPort", 9100);
    // Both texts are trimmed by now, so a code of blanks alone is refused here, before the store
    // is touched.
    if (code.empty() || name.empty()) {
        SendKdsError(response, 400, "\"code\" si \"name\" sunt obligatorii.");
        return;
    }
    if (store.TryGetSectionByCode(code).Found) {
        store.UpdateSection(code, name, active, displayEnabled, printEnabled, printerIP,
                            printerPort);
    } else if (!store.CreateSection(code, name, displayEnabled, printEnabled, printerIP,
                                    printerPort)) {
        // The store wrote the reason into its own log; the console must not
        // show a section as saved that does not exist.
        SendKdsError(response, 500,
                     "Sectia \"" + code + "\" nu a putut fi creata (vezi jurnalul OSS/KDS).");
        return;
    }
    SendOk(response);
}

void HandleKdsSectionsDelete(const THttpRequest& request, THttpResponse& response,
                             TOssKdsStore& store, const TAdminSessionCheck& adminSession) {
    if (!RequirePost(request, response)) return;
    if (!RequireAdminOrLoopback(request, response, adminSession)) return;
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    store.DeleteSection(JsonStr(body, "code"));
    SendOk(response);
}

// Gives just code and name, without printer addresses, to callers that need no more than a choice
// of sections.
void HandleKdsSectionsList(const THttpRequest& request, THttpResponse& response,
                           TOssKdsStore& store) {
    if (!RequireGet(request, response)) return;
    TJson items = TJson::array();
    for (const auto& s : store.GetAllSections(false)) {
        TJson j;
        j["code"] = s.Code;
        j["name"] = s.Name;
        items.push_back(std::move(j));
    }
    SendItems(response, std::move(items));
}

// Reading the switch needs no administrator; the check stands after the GET branch and so applies
// to the POST alone. The reply to a POST warns that the saved value takes effect after a service
// restart.
void HandleKdsEnabled(const THttpRequest& request, THttpResponse& response, TOssKdsStore& store,
                      const TAdminSessionCheck& adminSession) {
    if (!RequireMethods(request, response, "GET", "POST")) return;
    TJson doc;
    doc["success"] = true;
    if (request.Method == "GET") {
        doc["enabled"] = store.IsEnabled();
        SendJsonDoc(response, 200, doc);
        return;
    }
    if (!RequireAdminOrLoopback(request, response, adminSession)) return;
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    // A body without "enabled" counts as switching off.
    store.SetEnabled(JsonBool(body, "enabled", false));
    doc["message"] =
        "Setare salvata. ATENTIE: nu se aplica efectiv pana la restart de serviciu (vezi butonul "
        "de Restart de mai jos).";
    SendJsonDoc(response, 200, doc);
}

// Works like the switch above: anyone may read the minutes, and an administrator or a loopback
// caller may set them.
void HandleKdsCriticalTimer(const THttpRequest& request, THttpResponse& response,
                            TOssKdsStore& store, const TAdminSessionCheck& adminSession) {
    if (!RequireMethods(request, response, "GET", "POST")) return;
    if (request.Method == "GET") {
        TJson doc;
        doc["success"] = true;
        doc["minutes"] = store.GetCriticalTimerMinutes();
        SendJsonDoc(response, 200, doc);
        return;
    }
    if (!RequireAdminOrLoopback(request, response, adminSession)) return;
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    // A missing "minutes" becomes 10 and is saved as such, whereas a 0 or a negative number that
    // was sent is refused below with 400.
    const int minutes = JsonInt(body, "minutes", 10);
    if (minutes < 1) {
        SendKdsError(response, 400, "\"minutes\" trebuie sa fie cel putin 1.");
        return;
    }
    store.SetCriticalTimerMinutes(minutes);
    SendOk(response);
}

// The header's session, else the query's token (a link opened from the
// display); the header's refusal when neither is valid.
bool RequirePrintLogSession(const THttpRequest& request, THttpResponse& response,
                            TSaleSessions& sessions) {
    TSaleSession session;
    if (CurrentSaleSession(sessions, request, session)) return true;
    if (sessions.Validate(request.Param("token"), session)) return true;
    return RequireSaleSession(sessions, request, response);
}

// The session is checked before the method, so a caller without one gets the session's refusal
// even for a wrong method. Both output formats are built from the same rows.
void HandleKdsPrintLog(const THttpRequest& request, THttpResponse& response, TOssKdsStore& store,
                       TSaleSessions& sessions) {
    if (!RequirePrintLogSession(request, response, sessions)) return;
    if (!RequireGet(request, response)) return;
    const int limit = ParamInt(request, "limit", 200);
    // Just the exact value "1" filters; "true" or "yes" lists all prints.
    const bool onlyFailed = request.Param("onlyFailed") == "1";
    const auto rows = store.GetRecentOrderPrints(limit, onlyFailed);
    if (SameIgnoringCase(request.Param("format"), "html")) {
        response.Status = 200;
        response.ContentType = "text/html; charset=utf-8";
        response.SetHeader("Cache-Control", kNoCache);
        response.Body = KdsPrintLogPage(rows);
        return;
    }
    TJson items = TJson::array();
    for (const auto& r : rows) {
        TJson j;
        j["id"] = r.ID;
        j["orderNumber"] = r.OrderNumber;
        j["sectionCode"] = r.SectionCode;
        j["sectionName"] = r.SectionName;
        j["printerIp"] = r.PrinterIP;
        j["printerPort"] = r.PrinterPort;
        j["lineCount"] = r.LineCount;
        j["success"] = r.Success;
        j["errorMessage"] = r.ErrorMessage;
        j["printerStatus"] = r.PrinterStatus;
        j["createdAt"] = r.CreatedAt;
        items.push_back(std::move(j));
    }
    SendItems(response, std::move(items));
}

// Prints a logged ticket again. The log row holds no product lines, so the ticket is rebuilt from
// the stored order, limited to the row's section; it thus shows the order as it is stored now. The
// attempt, good or failed, is written to the print log as a row of its own.
void HandleKdsPrintLogReprint(const THttpRequest& request, THttpResponse& response,
                              TOssKdsStore& store, const TLogFn& log, TSaleSessions& sessions) {
    TSaleSession session;
    if (!RequireSaleSession(sessions, request, response, session)) return;
    const std::string& user = session.Username;
    if (!RequirePost(request, response)) return;
    // A body that is no JSON at all counts as one without an id; JSON that is
    // no object is a fault of the caller's program and fails the request.
    TJson body = TJson::object();
    if (ParseJsonText(ReadRequestBody(request), body) && !body.is_object())
        throw std::runtime_error("Corpul cererii nu este un obiect JSON.");
    // Reached with something other than an object only after a failed parse; the reset gives the
    // lookup below an object whatever the parser left behind.
    if (!body.is_object()) body = TJson::object();
    const double idValue = JsonNum(body, "id", 0);
    // The range is tested before the cast, because converting a double that int64_t cannot hold is
    // undefined. 9.0e18 lies below the type's limit of about 9.22e18. An id of 12.7 becomes 12,
    // while 0.5, negative numbers and NaN become 0 and are refused.
    const int64_t id = idValue >= 1 && idValue < 9.0e18 ? static_cast<int64_t>(idValue) : 0;
    if (id <= 0) {
        SendKdsError(response, 400, "\"id\" obligatoriu");
        return;
    }
    const TOssKdsPrintLog row = store.TryGetOrderPrintByID(id);
    // The store reports a missing row as a record with ID 0, not as an error.
    if (row.ID == 0) {
        SendKdsError(response, 404, "Inregistrarea nu exista in jurnalul de tipariri.");
        return;
    }
    const TOssKdsOrder order = store.TryGetOrder(row.OrderID);
    // The log row can still be there when its order is gone, so this is answered with 409, apart
    // from the 404 for an unknown row.
    if (!order.Found) {
        SendKdsError(response, 409,
                     "Comanda " + row.OrderNumber + " nu mai exista in " +
                         "baza OSS/KDS, deci bonul de marcaj nu mai poate fi reconstruit.");
        return;
    }
    std::vector<TKitchenTicketLine> lines;
    for (const auto& l : order.Lines)
        if (SameIgnoringCase(l.SectionCode, row.SectionCode))
            lines.push_back({l.ProductName, l.Quantity, l.Notes, l.ServingOrder});
    // Happens when the order still exists but none of its lines carries the row's section code any
    // more; without this check an empty ticket would go to the printer.
    if (lines.empty()) {
        SendKdsError(response, 409,
                     "Comanda " + row.OrderNumber + " nu mai are linii " + "pentru sectia " +
                         row.SectionName + " - nu exista ce retipari.");
        return;
    }
    // Starts from the printer used the first time and prefers the section's present one if
    // printing is enabled and an address is set. After a printer has been replaced, the reprint
    // goes to the new one; if the section was deleted, it still goes to the old one.
    std::string address = row.PrinterIP;
    int port = row.PrinterPort;
    const TOssKdsSection section = store.TryGetSectionByCode(row.SectionCode);
    if (section.Found && section.PrintEnabled && !Trim(section.PrinterIP).empty()) {
        address = section.PrinterIP;
        port = section.PrinterPort;
    }
    // Both sources can be blank: the row was logged without an address and the section offers no
    // usable printer.
    if (Trim(address).empty()) {
        SendKdsError(response, 409,
                     "Sectia " + row.SectionName + " nu are nicio " +
                         "imprimanta configurata - nu exista unde retipari.");
        return;
    }
    TKitchenTicketMeta meta;
    meta.SaleModule = "reprint";
    meta.Username = user;
    const TKitchenPrintResult printed = TKitchenPrinter::PrintTicket(
        address, port, row.SectionName, row.OrderNumber, lines, meta, PrintMs());
    // Stays empty after a successful print; the printer's state is queried just to explain a
    // failure.
    std::string state;
    if (!printed.Success) {
        try {
            state = TKitchenPrinter::QueryPrinterStatus(address, port, StatusMs());
        } catch (const std::exception& e) {
            state = std::string("Starea imprimantei nu a putut fi citita: ") + e.what();
        }
    }
    // Counts the lines sent now, which can differ from the count in the original row if the order
    // has changed since.
    const int lineCount = static_cast<int>(lines.size());
    // Logs the address really used, not the one in the old row. The word RETIPARIRE goes into the
    // error text even on success, and that is what tells a reprint from a first print in the log.
    store.LogOrderPrint(row.OrderID, row.OrderNumber, row.SectionCode, row.SectionName, address,
                        port, lineCount, printed.Success,
                        printed.Success ? "RETIPARIRE" : "RETIPARIRE - " + printed.ErrorMsg, state);
    // The fixed text takes 32 characters and a 64-bit number at most 20, so 53 bytes with the
    // terminator fit in the 64.
    char head[64];
    std::snprintf(head, sizeof head, "[KDS retiparire] Bon #%lld, comanda ",
                  static_cast<long long>(row.ID));
    // The log function may be empty, and calling an empty std::function throws.
    if (log)
        log(head + row.OrderNumber + ", sectia " + row.SectionName + ", " + address + ":" +
            std::to_string(port) + " - " +
            (printed.Success ? std::string("OK") : "ESUAT: " + printed.ErrorMsg));
    TJson doc;
    // A failed print is still answered with HTTP 200, so the caller has to read "success" and
    // "errorMessage" to learn the outcome.
    doc["success"] = printed.Success;
    doc["lineCount"] = lineCount;
    doc["printerIP"] = address;
    doc["printerPort"] = port;
    doc["errorMessage"] = printed.ErrorMsg;
    doc["printerStatus"] = state;
    SendJsonDoc(response, 200, doc);
}

// The picker takes the length from the array itself, so names can be added or removed freely as
// long as one remains.
const char* const kTestProducts[] = {"Cappuccino", "Pizza Margherita", "Salata Caesar",
                                     "Bere draft", "Limonada",         "Paste Carbonara",
                                     "Tiramisu",   "Suc natural"};

// Builds a random order for one to three sections and hands it to the same dispatch callback type
// that real orders can use, so that storing, display and printing are exercised together.
void HandleKdsOrdersTest(const THttpRequest& request, THttpResponse& response, TOssKdsStore& store,
                         const TKdsSendSectionOrder& sendOrder) {
    if (!RequirePost(request, response)) return;
    std::vector<TOssKdsSection> sections = store.GetAllSections(false);
    // Must come before the draw below: with no sections the upper bound would be 0 and there would
    // be nothing to pick.
    if (sections.empty()) {
        SendKdsError(response, 400,
                     "Nicio sectie activa configurata - creeaza cel putin o sectie inainte de a "
                     "genera o comanda de test.");
        return;
    }
    // With five sections the bound is 3 and k falls in 1 to 3; with a single section k is 1. It
    // never exceeds the number of sections, which the shuffle and the indexing below rely on.
    const size_t k = 1 + RandomBelow(static_cast<uint32_t>(std::min<size_t>(sections.size(), 3)));
    // The first k of a partial shuffle: k distinct sections, each equally likely.
    for (size_t i = 0; i < k; ++i) {
        // With five sections and i = 1, j falls in 1 to 4, so the section already chosen at index
        // 0 stays where it is.
        const size_t j = i + RandomBelow(static_cast<uint32_t>(sections.size() - i));
        std::swap(sections[i], sections[j]);
    }
    std::vector<TOssKdsNewLine> lines;
    for (size_t i = 0; i < k; ++i) {
        // The first section gets 4 to 10 lines and the others 1 to 10, so a test order has at
        // least four lines in all.
        const uint32_t count = i == 0 ? 4 + RandomBelow(7) : 1 + RandomBelow(10);
        for (uint32_t n = 0; n < count; ++n) {
            TOssKdsNewLine line;
            line.SectionCode = sections[i].Code;
            line.ProductName = kTestProducts[RandomBelow(std::size(kTestProducts))];
            line.Quantity = 1 + RandomBelow(3);
            lines.push_back(std::move(line));
        }
    }
    // A two-digit number from 10 to 99, not compared with existing orders, so test orders can
    // share a number; "orderId" in the reply comes from the dispatch.
    const std::string orderNumber = std::to_string(10 + RandomBelow(90));
    TKitchenTicketMeta meta;
    meta.SaleModule = "test";
    std::string orderID;
    // The callback fills orderID through the reference, so the reply can be built only after it
    // returns.
    TJson printResults = sendOrder(orderNumber, lines, orderID, meta);
    TJson doc;
    doc["success"] = true;
    doc["orderId"] = orderID;
    doc["orderNumber"] = orderNumber;
    // This count and the next go out as JSON strings, such as "2", where the printer test's counts
    // are numbers.
    doc["sectionsUsed"] = std::to_string(k);
    doc["linesTotal"] = std::to_string(lines.size());
    doc["printResults"] = std::move(printResults);
    SendJsonDoc(response, 200, doc);
}

// Sends a real paper ticket to each section that has printing enabled and an address, one after
// another within the request. If three printers each used up limits of 2000 ms for the status and
// 5000 ms for the ticket, the caller would wait about 21 seconds.
void HandleKdsPrintersTest(const THttpRequest& request, THttpResponse& response,
                           TOssKdsStore& store, const TLogFn& log) {
    if (!RequireMethods(request, response, "POST", "GET")) return;
    int tested = 0, okCount = 0;
    TJson items = TJson::array();
    for (const auto& s : store.GetAllSections(true)) {
        // Skipped sections appear neither in "items" nor in "tested", so the counts speak of
        // printers actually tried.
        if (!s.PrintEnabled || Trim(s.PrinterIP).empty()) continue;
        ++tested;
        TJson item;
        item["code"] = s.Code;
        item["name"] = s.Name;
        item["active"] = s.Active;
        item["printerIP"] = s.PrinterIP;
        item["printerPort"] = s.PrinterPort;
        // A port out of range raises here and fails the whole request.
        const std::string state =
            TKitchenPrinter::QueryPrinterStatus(s.PrinterIP, s.PrinterPort, StatusMs());
        // Read before the ticket is sent, so it describes the printer as it was ahead of the test,
        // unlike in a reprint, where the state is queried after the failure.
        item["status"] = state;
        TKitchenTicketMeta meta;
        meta.SaleModule = "test";
        meta.Username = "administrator";
        const TKitchenPrintResult printed = TKitchenPrinter::PrintTicket(
            s.PrinterIP, s.PrinterPort, s.Name, "TEST",
            {{"TEST IMPRIMANTA", 1, "Bon de test emis din consola de administrare", 0}}, meta,
            PrintMs());
        item["ok"] = printed.Success;
        item["errorMessage"] = printed.ErrorMsg;
        // A ticket reported as failed is just recorded, and the loop goes on to the next printer.
        if (printed.Success) ++okCount;
        items.push_back(std::move(item));
        if (log)
            log("[KDS test imprimante] Sectia " + s.Code + " (" + s.Name + ") " + s.PrinterIP +
                ":" + std::to_string(s.PrinterPort) + " - " +
                (printed.Success ? std::string("OK") : "ESUAT: " + printed.ErrorMsg) +
                (state.empty() ? std::string() : " (stare: " + state + ")"));
    }
    TJson doc;
    // Says that the test ran, not that the printers work: with four tried and three good,
    // "okCount" is 3 and "failedCount" 1 while this is still true.
    doc["success"] = true;
    doc["tested"] = tested;
    doc["okCount"] = okCount;
    doc["failedCount"] = tested - okCount;
    doc["items"] = std::move(items);
    SendJsonDoc(response, 200, doc);
}

void HandleKdsConnections(const THttpRequest& request, THttpResponse& response,
                          TWsRegistry& connections) {
    if (!RequireGet(request, response)) return;
    // The count and the items are taken from this one snapshot, so they agree even if displays
    // connect or leave meanwhile.
    const auto snapshot = connections.Snapshot();
    TJson items = TJson::array();
    for (const auto& c : snapshot) {
        TJson j;
        j["role"] = c.RoleStr;
        j["section"] = c.SectionCode;
        j["peerIP"] = c.PeerIP;
        j["connectedAt"] = FormatDateTime(c.ConnectedAt);
        items.push_back(std::move(j));
    }
    TJson doc;
    doc["success"] = true;
    doc["count"] = snapshot.size();
    doc["items"] = std::move(items);
    SendJsonDoc(response, 200, doc);
}

}  // namespace

// Builds the whole page as one string with its styles inline, so it needs no other file. Texts
// from the log rows pass through HtmlEscape, because a name containing "<" or "&" would otherwise
// break the table; a new text column needs the same.
std::string KdsPrintLogPage(const std::vector<TOssKdsPrintLog>& rows) {
    // Counts failures among the rows given, not in the whole log, so the figure changes with the
    // request's limit and filter.
    const size_t failed = static_cast<size_t>(
        std::count_if(rows.begin(), rows.end(), [](const auto& r) { return !r.Success; }));
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"ro\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
        "<title>Tipariri bonuri de marcaj</title>\n<style>\n"
        "body{font-family:system-ui,Segoe UI,Arial,sans-serif;margin:0;padding:18px;"
        "background:#f6f7f9;color:#14181f;}\n"
        "h1{font-size:19px;margin:0 0 4px;}p.sub{margin:0 0 16px;color:#5b6472;font-size:13px;}\n"
        "table{border-collapse:collapse;width:100%;background:#fff;"
        "box-shadow:0 1px 3px rgba(0,0,0,.08);}\n"
        "th,td{padding:7px 10px;border-bottom:1px solid #e6e8ec;font-size:13px;text-align:left;"
        "vertical-align:top;}\n"
        "th{background:#eef0f3;font-size:11.5px;text-transform:uppercase;letter-spacing:.3px;"
        "color:#5b6472;}\n"
        "tr.fail td{background:#fdecec;}b.fail{color:#b91c1c;}\n"
        ".ok{color:#15803d;}.st{color:#5b6472;}\n"
        "</style>\n</head>\n<body>\n<h1>Tipariri bonuri de marcaj (OSS/KDS)</h1>\n";
    html += "<p class=\"sub\">" + std::to_string(rows.size()) +
            " inregistrari afisate, din care <b>" + std::to_string(failed) +
            " nereusite</b>. Se arata doar sectiile care au bifa \"Tipareste bon de marcaj\" "
            "activa. Reincarca pagina pentru date noi.</p>\n";
    html +=
        "<table>\n<tr><th>Data / ora</th><th>Comanda</th><th>Sectie</th><th>Imprimanta</th>"
        "<th>Produse</th><th>Rezultat</th><th>Stare imprimanta</th></tr>\n";
    // The 7 matches the number of headings above and has to change along with the columns.
    if (rows.empty()) html += "<tr><td colspan=\"7\">Nicio tiparire inregistrata inca.</td></tr>\n";
    for (const auto& r : rows) {
        html += r.Success ? "<tr>" : "<tr class=\"fail\">";
        html += "<td>" + HtmlEscape(r.CreatedAt) + "</td><td>" + HtmlEscape(r.OrderNumber) +
                "</td><td>" + HtmlEscape(r.SectionName) + "</td><td>";
        // A row logged without a printer address shows a dash instead of a bare colon and port.
        html += Trim(r.PrinterIP).empty()
                    ? std::string("-")
                    : HtmlEscape(r.PrinterIP) + ":" + std::to_string(r.PrinterPort);
        html += "</td><td>" + std::to_string(r.LineCount) + "</td>";
        html += r.Success ? "<td class=\"ok\">Tiparit</td>"
                          : "<td><b class=\"fail\">NU s-a tiparit</b><br>" +
                                HtmlEscape(r.ErrorMessage) + "</td>";
        html += "<td class=\"st\">" + HtmlEscape(r.PrinterStatus) + "</td></tr>\n";
    }
    html += "</table>\n</body>\n</html>\n";
    return html;
}

// All the console paths lead to the same page, so old or mistyped spellings work too. The file
// names are fixed here, and a missing or unreadable file is reported with the texts passed along.
void RegisterKdsPageRoutes(TRouteTable& routes) {
    for (const char* path : {"/console", "/consola", "/admin", "/kconsole", "/kconsol", "/kadmin",
                             "/oconsole", "/oconsol", "/oadmin"})
        routes.Add(path, [](const THttpRequest&, THttpResponse& response) {
            ServeWebPage(response, "server_console.html",
                         "Consola nu a fost gasita pe server. Copiaza server_console.html in: ",
                         "Eroare la citirea consolei: ");
        });
    for (const char* path : {"/osskds", "/kds"})
        routes.Add(path, [](const THttpRequest&, THttpResponse& response) {
            ServeWebPage(response, "osskds.html",
                         "Clientul OSS/KDS nu a fost gasit pe server. Copiaza osskds.html in: ",
                         "Eroare la citirea clientului OSS/KDS: ");
        });
}

// The store, the connections and the sessions are kept by reference in the handlers, so the
// sessions too must outlive the table. The log function and the administrator check are copied, as
// the parameters are gone once this returns.
void RegisterKdsRoutes(TRouteTable& routes, TOssKdsStore& store, TWsRegistry& connections,
                       TKdsSendSectionOrder sendOrder, TLogFn log, TAdminSessionCheck adminSession,
                       TSaleSessions& sessions) {
    // Helper for handlers that need the store alone. It lives only during registration, but the
    // lambda it adds stays in the table and refers to the store itself, not to this function's
    // locals.
    auto withStore = [&routes, &store](const char* path, auto handler) {
        routes.Add(path, [handler, &store](const THttpRequest& rq, THttpResponse& rs) {
            handler(rq, rs, store);
        });
    };
    // The routes that change the kitchen's settings take the administrator check.
    auto admin = [&routes, &store, &adminSession](const char* path, auto handler) {
        // Captures adminSession by value: a reference would dangle as soon as registration ends.
        routes.Add(path,
                   [handler, &store, adminSession](const THttpRequest& rq, THttpResponse& rs) {
                       handler(rq, rs, store, adminSession);
                   });
    };
    withStore("/kds/sections", HandleKdsSections);
    admin("/kds/sections/save", HandleKdsSectionsSave);
    admin("/kds/sections/delete", HandleKdsSectionsDelete);
    withStore("/kds/sections/list", HandleKdsSectionsList);
    admin("/kds/enabled", HandleKdsEnabled);
    admin("/kds/critical-timer", HandleKdsCriticalTimer);
    routes.Add("/kds/printlog", [&store, &sessions](const THttpRequest& rq, THttpResponse& rs) {
        HandleKdsPrintLog(rq, rs, store, sessions);
    });
    routes.Add("/kds/printlog/reprint",
               [&store, log, &sessions](const THttpRequest& rq, THttpResponse& rs) {
                   HandleKdsPrintLogReprint(rq, rs, store, log, sessions);
               });
    routes.Add("/kds/orders/test",
               [&store, send = std::move(sendOrder)](const THttpRequest& rq, THttpResponse& rs) {
                   HandleKdsOrdersTest(rq, rs, store, send);
               });
    routes.Add("/kds/printers/test", [&store, log](const THttpRequest& rq, THttpResponse& rs) {
        HandleKdsPrintersTest(rq, rs, store, log);
    });
    routes.Add("/kds/connections", [&connections](const THttpRequest& rq, THttpResponse& rs) {
        HandleKdsConnections(rq, rs, connections);
    });
}

}  // namespace kv
