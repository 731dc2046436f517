/*
 * Serves the label printer's settings, a test label and the automatic labels of sold lines. The
 * settings handler stores normalised texts under the label keys, and AutoPrintProductLabels reads
 * them back from the store when a line is to be printed. The test route takes the printer values
 * from its request instead, so they can be tried without being saved. The handlers check the
 * session, then the method, then the body, and return as soon as one check fails. Printing runs on
 * the calling thread, and nothing is kept in memory here between calls.
 */
#include "peripherals/label/LabelRoutes.h"

#include <fmt/format.h>

#include <exception>
#include <stdexcept>
#include <utility>

#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "peripherals/billnote/BillNoteBytes.h"
#include "peripherals/label/LabelPrinter.h"
#include "peripherals/label/LabelSettings.h"
#include "platform/Clock.h"
#include "platform/Regional.h"
#include "platform/Text.h"
#include "platform/Timeouts.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {

namespace {

// The settings route and AutoPrintProductLabels share these keys and must agree on their defaults
// as well: switch off, network, port 9100, TSPL, gap 2. Values already saved sit under these exact
// strings, so renaming a key makes the shop fall back to the default.
constexpr const char* kEnabledKey = "label_auto_print_enabled";
constexpr const char* kConnectionKey = "label_printer_connection";
constexpr const char* kQueueKey = "label_printer_windows_name";
constexpr const char* kIpKey = "label_printer_ip";
constexpr const char* kPortKey = "label_printer_port";
constexpr const char* kProtocolKey = "label_printer_protocol";
constexpr const char* kGapKey = "label_gap_mm";
// Written by AutoPrintProductLabels after an attempt to print, not by the settings or test routes.
// Empty means that the last attempt succeeded or that none has failed yet.
constexpr const char* kLastErrorKey = "label_auto_print_last_error";

// Applies to the network path alone; the USB call takes no time limit.
int NetworkWaitMs() {
    return TimeoutMs("label.print", 5000);
}

// Goes through the same normalisation as saving, so "ZPL" from a request and "zpl" from the store
// select the same language. Empty or unknown text ends in the last return, TSPL.
TLabelPrinterProtocol ProtocolOf(const std::string& text) {
    const std::string stored = LabelProtocolToStore(text);
    if (stored == "zpl") return TLabelPrinterProtocol::lppZPL;
    if (stored == "epl") return TLabelPrinterProtocol::lppEPL;
    if (stored == "tpcl") return TLabelPrinterProtocol::lppTPCL;
    return TLabelPrinterProtocol::lppTSPL;
}

// Two-way choice: whatever is not "usb" in some letter case, empty text included, is the network.
bool IsUsb(const std::string& connection) {
    return LabelConnectionToStore(connection) == "usb";
}

// "dd.mm.yyyy hh:nn" of now.
std::string LabelNowText() {
    // The 16 characters are 10 for the date, a blank and 5 for hours and minutes; what follows
    // them is cut.
    return BillNoteDayTime(TClock::Now()).substr(0, 16);
}

// The shop's name and work-point lines printed on every label.
void FillShopTexts(TLabelExtraInfo& extra) {
    // Read from the store for each label job, so a changed shop text shows on the next print
    // without a restart.
    extra.ShopName = TSalesStore::GetSetting("billnote_header1", "");
    extra.WorkpointLine = JoinNonEmpty({TSalesStore::GetSetting("company_workpoint_adresa", ""),
                                        TSalesStore::GetSetting("company_workpoint_localitate", ""),
                                        TSalesStore::GetSetting("company_workpoint_judet", "")},
                                       ", ");
    const std::string phone = TSalesStore::GetSetting("company_workpoint_telefon", "");
    // The prefix is added only to a real number, so that a shop without a phone does not get a
    // bare "Tel: " on its labels.
    extra.WorkpointPhone = phone.empty() ? "" : "Tel: " + phone;
}

// A printer failure is still answered with status 200: callers have to look at "success".
// "errorMessage" is present only when that is false.
void SendPrintResult(THttpResponse& response, const TLabelPrintResult& result) {
    TJson doc;
    doc["success"] = result.Success;
    if (!result.Success) doc["errorMessage"] = result.ErrorMsg;
    SendJsonDoc(response, 200, doc);
}

// GET returns the stored values with defaults filled in; POST is a partial update. A guard that
// returns false ends the handler with nothing added here, so the guards themselves must have
// written the refusal.
void HandleSettingsLabelPrinter(const THttpRequest& request, THttpResponse& response,
                                TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    if (!RequireMethods(request, response, "GET", "POST")) return;
    if (request.Method == "GET") {
        TJson doc;
        doc["success"] = true;
        // Exactly "1" means on; any other stored text reads as off, the same test
        // AutoPrintProductLabels makes.
        doc["enabled"] = TSalesStore::GetSetting(kEnabledKey, "0") == "1";
        doc["connection"] = TSalesStore::GetSetting(kConnectionKey, "network");
        doc["windowsPrinterName"] = TSalesStore::GetSetting(kQueueKey, "");
        doc["ip"] = TSalesStore::GetSetting(kIpKey, "");
        // Sent as a number, and unreadable stored text becomes 9100, the port that printing would
        // use too. The gap below is sent as the stored text.
        doc["port"] = LabelPortFromSetting(TSalesStore::GetSetting(kPortKey, "9100"));
        doc["protocol"] = TSalesStore::GetSetting(kProtocolKey, "tspl");
        doc["gapMm"] = TSalesStore::GetSetting(kGapKey, "2");
        SendJsonDoc(response, 200, doc);
        return;
    }
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    // Each setting is written on its own and only when its member is present: a body with just
    // "gapMm" leaves the other six untouched. A switch that is not a JSON boolean is ignored, not
    // treated as off.
    if (const TJson* v = JsonMember(body, "enabled"); v && v->is_boolean())
        TSalesStore::SetSetting(kEnabledKey, v->get<bool>() ? "1" : "0");
    // Presence alone triggers the write, so an unknown connection is stored as "network" instead
    // of keeping the old value. The protocol below behaves alike and falls back to "tspl".
    if (JsonMember(body, "connection"))
        TSalesStore::SetSetting(kConnectionKey,
                                LabelConnectionToStore(JsonStr(body, "connection")));
    if (JsonMember(body, "windowsPrinterName"))
        TSalesStore::SetSetting(kQueueKey, Trim(JsonStr(body, "windowsPrinterName")));
    if (JsonMember(body, "ip")) TSalesStore::SetSetting(kIpKey, Trim(JsonStr(body, "ip")));
    // Only a JSON integer is taken; "9100" in quotes leaves the stored port as it was. The dump is
    // the plain decimal text that LabelPortFromSetting parses later.
    if (const TJson* v = JsonMember(body, "port"); v && v->is_number_integer())
        TSalesStore::SetSetting(kPortKey, v->dump());
    if (JsonMember(body, "protocol"))
        TSalesStore::SetSetting(kProtocolKey, LabelProtocolToStore(JsonStr(body, "protocol")));
    // Stored in one form whatever was typed: "3" becomes "3.0", and text that is no number becomes
    // "2.0".
    if (JsonMember(body, "gapMm"))
        TSalesStore::SetSetting(kGapKey, LabelGapToStore(JsonStr(body, "gapMm")));
    TJson doc;
    doc["success"] = true;
    SendJsonDoc(response, 200, doc);
}

// Prints one label with the connection, protocol and gap of the request, using defaults for
// missing members. Nothing is saved, the global switch is not consulted and the last-error setting
// stays as it was; only the shop's texts come from the store.
void HandleSettingsLabelPrinterTestPrint(const THttpRequest& request, THttpResponse& response,
                                         TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    if (!RequirePost(request, response)) return;
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    const TLabelPrinterProtocol protocol = ProtocolOf(JsonStr(body, "protocol", "tspl"));
    const double gap = LabelGapFromSetting(JsonStr(body, "gapMm", "2"));
    TLabelExtraInfo extra;
    extra.DateTimeText = LabelNowText();
    extra.OrderText = "Comanda 999";
    extra.Username = "Test";
    FillShopTexts(extra);
    // The sample barcode is a valid EAN-13: its first twelve digits, weighted 1 and 3 in turn, add
    // up to 92, so the check digit is 8. A printer that verifies the digit can therefore draw it.
    const TLabelPrintResult result =
        IsUsb(JsonStr(body, "connection", "network"))
            ? TLabelPrinter::PrintProductLabelsUSB(Trim(JsonStr(body, "windowsPrinterName")),
                                                   protocol, gap, "ETICHETA TEST", "9.99 Lei",
                                                   "1234567890128", extra, 1)
            : TLabelPrinter::PrintProductLabels(
                  Trim(JsonStr(body, "ip")), JsonInt(body, "port", 9100), protocol, gap,
                  "ETICHETA TEST", "9.99 Lei", "1234567890128", extra, 1, NetworkWaitMs());
    SendPrintResult(response, result);
}

// Lines are printed one after another before the reply is sent, so waits on a slow printer add up
// over the request. "success" says that the lines were gone through, not that labels came out; the
// outcome of each goes to the log and the last-error setting.
void HandleLabelsAutoPrint(const THttpRequest& request, THttpResponse& response,
                           const TLabelLogFn& log, TSaleSessions& sessions) {
    TSaleSession session;
    if (!RequireSaleSession(sessions, request, response, session)) return;
    // The name on the label is the session's, not one the request could supply.
    const std::string& username = session.Username;
    if (!RequirePost(request, response)) return;
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    const int orderNr = JsonInt(body, "orderNr", 0);
    // A missing "lines", or one that is not an array, prints nothing and still succeeds.
    if (const TJson* lines = JsonMember(body, "lines"); lines && lines->is_array()) {
        for (const TJson& line : *lines) {
            // A line that is no object fails the request; the ones before it
            // have been printed.
            if (!line.is_object()) throw std::runtime_error("Linie invalida in \"lines\".");
            // Missing members become 0: without "productId" the line is passed over, and without
            // "qty" it still prints one label, since the count is never below 1.
            AutoPrintProductLabels(JsonInt(line, "productId", 0), orderNr, username,
                                   JsonNum(line, "qty", 0), log);
        }
    }
    TJson doc;
    doc["success"] = true;
    SendJsonDoc(response, 200, doc);
}

}  // namespace

// Checks run from the global switch to the product's own flags, and the printer settings are read
// only once all of them pass. A skipped line leaves the last-error setting unchanged.
void AutoPrintProductLabels(int32_t AProductID, int32_t AOrderNr, const std::string& AUsername,
                            double AQuantity, const TLabelLogFn& ALog) {
    // Calling an empty std::function throws, so a caller without a log is handled here once for
    // all the messages below.
    auto log = [&](const std::string& line) {
        if (ALog) ALog(line);
    };
    if (TSalesStore::GetSetting(kEnabledKey, "0") != "1") {
        log(
            fmt::format("[Etichetare] Sarita pentru produsul #{} - switch-ul global \"Permite "
                        "tiparirea etichetelor\" e oprit (Configurari -> Etichetare).",
                        AProductID));
        return;
    }
    // The one skip without a log line: an id of 0 or less cannot name a product.
    if (AProductID <= 0) return;
    try {
        const TSalesProduct product = TSalesStore::TryGetProductByID(AProductID);
        if (!product.Found) {
            log(fmt::format("[Etichetare] Sarita - produsul #{} nu a fost gasit in nomenclator.",
                            AProductID));
            return;
        }
        // Tested before the product's label switch, so a weighed product is refused here even when
        // that switch is on.
        if (product.ScaleEnabled) {
            log(
                fmt::format("[Etichetare] Sarita pentru \"{}\" - produsul e marcat \"Gestionare pe "
                            "cantar\" (etichetarea automata e doar pentru produse NEcantarite).",
                            product.Name));
            return;
        }
        if (!product.LabelPrintEnabled) {
            log(
                fmt::format("[Etichetare] Sarita pentru \"{}\" - produsul NU are bifat switch-ul "
                            "\"Tiparire etichete\" (tab Produse).",
                            product.Name));
            return;
        }
        const auto barcodes = TSalesStore::GetProductBarcodes(AProductID);
        // Only the first barcode of the product goes on the label. A product without one is still
        // printed, with empty barcode text.
        const std::string barcode = barcodes.empty() ? "" : barcodes.front().second;
        const std::string connection = TSalesStore::GetSetting(kConnectionKey, "network");
        const std::string queue = TSalesStore::GetSetting(kQueueKey, "");
        const std::string ip = TSalesStore::GetSetting(kIpKey, "");
        const int port = LabelPortFromSetting(TSalesStore::GetSetting(kPortKey, "9100"));
        const std::string protocolText = TSalesStore::GetSetting(kProtocolKey, "tspl");
        const double gap = LabelGapFromSetting(TSalesStore::GetSetting(kGapKey, "2"));
        // Two decimals and a point whatever the regional settings are: 12.5 prints as "12.50 Lei".
        const std::string price = FormatFixed(product.Price, 2, '.') + " Lei";
        // One label per unit, rounded and limited: 2.5 gives 2 and 3.5 gives 4 (halves to even),
        // 0.3 gives 1, 500 gives 200.
        const int count = LabelCountForQuantity(AQuantity);
        TLabelExtraInfo extra;
        extra.DateTimeText = LabelNowText();
        // Order numbers start at 1; 0, which the route passes when none was sent, leaves the text
        // empty.
        extra.OrderText = AOrderNr >= 1 ? "Comanda " + std::to_string(AOrderNr) : "";
        extra.Username = Trim(AUsername);
        FillShopTexts(extra);
        TLabelPrintResult result;
        if (!IsUsb(connection)) {
            log(fmt::format("[Etichetare] Tiparire \"{}\" x{} - retea {}:{}, protocol {}...",
                            product.Name, count, ip, port, protocolText));
            result = TLabelPrinter::PrintProductLabels(ip, port, ProtocolOf(protocolText), gap,
                                                       product.Name, price, barcode, extra, count,
                                                       NetworkWaitMs());
        } else {
            log(
                fmt::format("[Etichetare] Tiparire \"{}\" x{} - USB (RAW/spooler), imprimanta "
                            "Windows \"{}\", protocol {}...",
                            product.Name, count, queue, protocolText));
            result = TLabelPrinter::PrintProductLabelsUSB(
                queue, ProtocolOf(protocolText), gap, product.Name, price, barcode, extra, count);
        }
        // Success clears the stored error, so an old failure does not linger after the printer
        // works again.
        if (result.Success) {
            log("[Etichetare] OK - eticheta a fost trimisa.");
            TSalesStore::SetSetting(kLastErrorKey, "");
        } else {
            log("[Etichetare] EROARE - " + result.ErrorMsg);
            TSalesStore::SetSetting(kLastErrorKey, result.ErrorMsg);
        }
    } catch (const std::exception& e) {
        log(std::string("[Etichetare] EXCEPTIE - ") + e.what());
        // An exception thrown inside a catch block would leave the function and reach the caller,
        // so this write needs its own try.
        try {
            TSalesStore::SetSetting(kLastErrorKey, e.what());
        } catch (const std::exception&) {
            // The store that failed may fail again: the log line stays.
        }
    }
}

// The handlers keep a reference to `sessions`, which must outlive the route table. The log
// function is moved into the autoprint closure, the one route here that uses it.
void RegisterLabelRoutes(TRouteTable& ARoutes, TLabelLogFn ALog, TSaleSessions& sessions) {
    ARoutes.Add("/sale/settings/labelprinter", WithSessions(sessions, HandleSettingsLabelPrinter));
    ARoutes.Add("/sale/settings/labelprinter/test-print",
                WithSessions(sessions, HandleSettingsLabelPrinterTestPrint));
    ARoutes.Add(
        "/sale/labels/autoprint",
        [log = std::move(ALog), &sessions](const THttpRequest& q, THttpResponse& r) {
            HandleLabelsAutoPrint(q, r, log, sessions);
        },
        kDocumentBodyLimit);
}

}  // namespace kv
