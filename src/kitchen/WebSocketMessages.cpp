/*
 * Handles the clients' JSON messages and asks sale stations questions whose answers come back as
 * such messages. A message is parsed, its sender's role is read from the registry, and the action
 * goes to the order store, with the outcome broadcast to the screens concerned. A question is
 * listed under a new correlation id, sent to one station, and its calling thread sleeps until that
 * station's session thread completes it or time runs out. Registration must come first, because
 * most actions are ignored for a connection without the right role.
 */
#include "kitchen/WebSocketMessages.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>

#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "platform/Random.h"
#include "platform/Text.h"
#include "stores/osskds/OssKdsStore.h"

namespace kv {

namespace {

// Lenient readers: missing or null (or of another type) gives the default.
std::string Str(const TJson& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return "";
    return it->get<std::string>();
}

bool Bool(const TJson& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// A whole number that fits 32 bits; any other number (1e30, 12.5) is read
// as absent: a station's number is never converted out of its range.
int Int(const TJson& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return 0;
    if (it->is_number_integer()) {
        // Unsigned values are tested before any signed read: 18446744073709551615 read as a signed
        // 64-bit number would become -1 and pass the range test below.
        if (it->is_number_unsigned())
            return it->get<std::uint64_t>() <= INT32_MAX
                       ? static_cast<int>(it->get<std::uint64_t>())
                       : 0;
        const std::int64_t v = it->get<std::int64_t>();
        return v >= INT32_MIN && v <= INT32_MAX ? static_cast<int>(v) : 0;
    }
    const double d = it->get<double>();
    // Both limits are exact in a double, and the range is tested before the cast, which is
    // undefined for values outside it. 12.0 gives 12.
    return d == std::trunc(d) && d >= INT32_MIN && d <= INT32_MAX ? static_cast<int>(d) : 0;
}

// The distinct section codes of the order's lines, in order of first
// appearance; codes that differ only in letter case are one section (the
// first spelling stands for it), as the displays see them.
std::vector<std::string> DistinctSections(const TOssKdsOrder& order) {
    std::vector<std::string> codes;
    for (const auto& line : order.Lines)
        if (std::none_of(codes.begin(), codes.end(), [&](const std::string& c) {
                return SameIgnoringCase(c, line.SectionCode);
            }))
            codes.push_back(line.SectionCode);
    return codes;
}

std::string OrderRef(const char* type, const std::string& id, const std::string& number) {
    TJson msg;
    msg["type"] = type;
    msg["orderId"] = id;
    msg["orderNumber"] = number;
    return DumpJson(msg);
}

std::string OrderIdOnly(const char* type, const std::string& id) {
    TJson msg;
    msg["type"] = type;
    msg["orderId"] = id;
    return DumpJson(msg);
}

void Register(TWsHub& hub, TWsConnection& conn, const TJson& msg) {
    TWsRegistry& registry = hub.Connections;
    const std::string role = LowerAscii(Str(msg, "role"));
    const std::string section = Str(msg, "section");
    const std::string idCasa = Trim(Str(msg, "idCasaMarcat"));
    // Each role a connection may announce, with the line the log gets.
    struct TRoleEntry {
        const char* Name;
        TWsRole Role;
        const char* Line;
    };
    static constexpr TRoleEntry kRoles[] = {
        {"kds", TWsRole::wsrKDS, nullptr},
        {"oss_client", TWsRole::wsrOssClient, "Conexiune inregistrata: OSS-client."},
        {"oss_staff", TWsRole::wsrOssStaff, "Conexiune inregistrata: OSS-staff."},
        {"m-sale", TWsRole::wsrMarketSale,
         "Conexiune inregistrata: statie vanzare / Market (m-sale)."},
        {"r-sale", TWsRole::wsrRestaurantSale,
         "Conexiune inregistrata: statie vanzare / Restaurant (r-sale)."},
        {"d-sale", TWsRole::wsrDeliverySale,
         "Conexiune inregistrata: statie vanzare / Delivery (d-sale)."},
        {"h-sale", TWsRole::wsrHotelSale,
         "Conexiune inregistrata: statie vanzare / Hotel (h-sale)."},
    };
    // An unknown role leaves the connection's current role as it is and logs no registration line.
    TWsRole newRole = TWsRole::wsrNone;
    bool known = false;
    std::string line;
    for (const auto& entry : kRoles) {
        if (role != entry.Name) continue;
        known = true;
        newRole = entry.Role;
        line =
            entry.Line ? entry.Line : "Conexiune inregistrata: KDS / sectia \"" + section + "\".";
        break;
    }

    TWsRole now = TWsRole::wsrNone;
    // The role is set first, since the id is stored according to the role now in force. A sale
    // station that registers again without an id loses the one it had. `now` carries the resulting
    // role out of the lock.
    registry.Update(&conn, [&](TWsConnection& c) {
        if (known) {
            c.Role = newRole;
            if (newRole == TWsRole::wsrKDS) c.SectionCode = section;
        }
        if (WsIsSaleRole(c.Role)) c.IdCasaMarcat = idCasa;
        now = c.Role;
    });
    // Logged after the update, so that the sink does not run under the registry lock.
    if (!line.empty()) registry.Log(line);
    if (WsIsSaleRole(now) && !idCasa.empty())
        registry.Log("Statie de vanzare cu subrol AMEF activ - casa de marcat \"" + idCasa + "\".");
    // Only screens that show orders get the list. This has to stay outside the update above,
    // because WsSendStateSync takes the same lock itself.
    if (now == TWsRole::wsrKDS || now == TWsRole::wsrOssClient || now == TWsRole::wsrOssStaff)
        WsSendStateSync(hub, conn);
}

}  // namespace

// A section without lines counts as ready, as nothing in it is outstanding. Any status but "ready"
// holds the section back.
bool WsSectionLinesReady(const TOssKdsOrder& order, const std::string& sectionCode) {
    for (const auto& line : order.Lines)
        if (SameIgnoringCase(line.SectionCode, sectionCode) && line.LineStatus != "ready")
            return false;
    return true;
}

void WsSendStateSync(TWsHub& hub, TWsConnection& conn) {
    TWsRegistry& registry = hub.Connections;
    TWsRole role;
    std::string section;
    // Copied under the lock and used after it, so reading the store and writing the frame do not
    // hold up broadcasts.
    registry.Update(&conn, [&](TWsConnection& c) {
        role = c.Role;
        section = c.SectionCode;
    });
    TJson orders = TJson::array();
    for (const TOssKdsOrder& order : hub.Orders.GetActiveOrders()) {
        if (role == TWsRole::wsrKDS) {
            TJson lines = TJson::array();
            for (const auto& line : order.Lines) {
                // A kitchen display is sent only what its own section still has to prepare.
                if (!SameIgnoringCase(line.SectionCode, section) || line.LineStatus != "pending")
                    continue;
                TJson l;
                l["productName"] = line.ProductName;
                l["quantity"] = line.Quantity;
                l["notes"] = line.Notes;
                l["servingOrder"] = line.ServingOrder;
                lines.push_back(std::move(l));
            }
            // An order with nothing pending for this section is left out: with the bar's lines
            // ready and the kitchen's pending, only the kitchen display gets it.
            if (lines.empty()) continue;
            TJson o;
            o["orderId"] = order.ID;
            o["orderNumber"] = order.OrderNumber;
            o["createdAt"] = order.CreatedAt;
            o["lines"] = std::move(lines);
            orders.push_back(std::move(o));
        } else {
            // Every other role gets the order's overall status and none of its lines.
            TJson o;
            o["orderId"] = order.ID;
            o["orderNumber"] = order.OrderNumber;
            o["status"] = order.Status;
            o["createdAt"] = order.CreatedAt;
            orders.push_back(std::move(o));
        }
    }
    TJson msg;
    msg["type"] = "state_sync";
    msg["orders"] = std::move(orders);
    // A failed write is thrown to the caller here, unlike in the broadcasts, which log it and go
    // on.
    conn.SendText(DumpJson(msg));
}

void WsSendOrderDetails(TWsHub& hub, TWsConnection& conn, const std::string& orderID) {
    const TOssKdsOrder order = hub.Orders.TryGetOrder(orderID);
    // An unknown order gets no answer at all.
    if (!order.Found) return;
    TJson lines = TJson::array();
    for (const auto& line : order.Lines) {
        TJson l;
        l["productName"] = line.ProductName;
        l["quantity"] = line.Quantity;
        l["sectionCode"] = line.SectionCode;
        l["lineStatus"] = line.LineStatus;
        l["servingOrder"] = line.ServingOrder;
        lines.push_back(std::move(l));
    }
    TJson confirmed = TJson::array(), pending = TJson::array();
    // Each section goes into exactly one of the two lists. With lines "A" ready, "a" pending and
    // "B" ready, the sections are "A" and "B"; "A" is pending because both spellings are tested
    // together, and "B" is confirmed.
    for (const auto& code : DistinctSections(order))
        (WsSectionLinesReady(order, code) ? confirmed : pending).push_back(code);
    TJson msg;
    msg["type"] = "order_details";
    msg["orderId"] = order.ID;
    msg["orderNumber"] = order.OrderNumber;
    msg["status"] = order.Status;
    msg["lines"] = std::move(lines);
    msg["sectionsConfirmed"] = std::move(confirmed);
    msg["sectionsPending"] = std::move(pending);
    conn.SendText(DumpJson(msg));
}

void WsHandleMessage(TWsHub& hub, TWsConnection& conn, const std::string& text) {
    TWsRegistry& registry = hub.Connections;
    TWsRole role;
    std::string section, idCasa;
    // The lock is released before the message is handled, since the broadcasts below take it
    // again. The copies show the connection as it was before this message, so a "register" counts
    // from the next one on.
    registry.Update(&conn, [&](TWsConnection& c) {
        role = c.Role;
        section = c.SectionCode;
        idCasa = c.IdCasaMarcat;
    });
    // Read as request bodies are: in linear time and no deeper than they may
    // nest, as any connection may send one before it has registered.
    TJson msg;
    // Valid JSON that is not an object, such as a list, is treated like unreadable text.
    if (!ParseJsonText(text, msg) || !msg.is_object()) {
        // A station that cannot write its answer still answered: its request
        // ends now with an invalid answer instead of waiting out its time.
        if (WsIsSaleRole(role)) hub.Requests.CompleteUnreadable(idCasa, text);
        return;
    }
    // A missing or unknown type matches no branch, and the message is dropped without an answer.
    const std::string type = Str(msg, "type");
    const bool staff = role == TWsRole::wsrOssStaff;

    if (type == "register") {
        Register(hub, conn, msg);
    } else if (type == "order_bump") {
        // The section comes from the registration, not from the message, so a display bumps lines
        // of its own section only.
        if (role != TWsRole::wsrKDS || section.empty()) return;
        const std::string id = Str(msg, "orderId");
        hub.Orders.BumpSectionLines(id, section);
        // Read after the bump, because it may have been the last section outstanding. While the
        // order's status is not "ready", the screens are told nothing.
        const TOssKdsOrder order = hub.Orders.TryGetOrder(id);
        if (order.Found && order.Status == "ready")
            registry.BroadcastToOSS(OrderRef("order_ready", order.ID, order.OrderNumber));
    } else if (type == "order_call_client") {
        if (!staff) return;
        // The copy supplies the number for both frames and stops an unknown id before the store is
        // changed.
        const TOssKdsOrder order = hub.Orders.TryGetOrder(Str(msg, "orderId"));
        if (!order.Found) return;
        hub.Orders.ForceOrderReady(order.ID);
        // Client and staff screens get the call first and the ready state second.
        registry.BroadcastToOSS(OrderRef("order_call", order.ID, order.OrderNumber));
        registry.BroadcastToOSS(OrderRef("order_ready", order.ID, order.OrderNumber));
    } else if (type == "order_delivered") {
        if (!staff) return;
        const std::string id = Str(msg, "orderId");
        // The screens are told only when the store reports the delivery as done.
        if (hub.Orders.DeliverOrder(id)) registry.BroadcastToOSS(OrderIdOnly("order_removed", id));
    } else if (type == "order_cancel") {
        if (!staff) return;
        const std::string id = Str(msg, "orderId");
        // Read before the cancellation, because its lines tell which kitchen sections have to be
        // informed afterwards.
        const TOssKdsOrder order = hub.Orders.TryGetOrder(id);
        if (!order.Found) return;
        hub.Orders.CancelOrder(id);
        registry.BroadcastToOSS(OrderIdOnly("order_removed", id));
        const std::string cancelled = OrderIdOnly("order_cancelled", id);
        for (const auto& code : DistinctSections(order))
            registry.BroadcastToSection(code, cancelled);
    } else if (type == "clear_all_orders") {
        if (!staff) return;
        hub.Orders.ClearAllOrders();
        TJson all;
        all["type"] = "all_cleared";
        // Goes to sale stations and unregistered connections as well.
        registry.BroadcastToAll(DumpJson(all));
    } else if (type == "staff_message") {
        const std::string target = Str(msg, "targetSection");
        // The received text is passed on unchanged, so fields that are not read here reach the
        // displays too.
        if (!target.empty()) registry.BroadcastToSection(target, text);
    } else if (type == "get_order_details") {
        if (role != TWsRole::wsrOssClient && !staff) return;
        WsSendOrderDetails(hub, conn, Str(msg, "orderId"));
    } else if (type == "check_status_result" || type == "close_now_result") {
        if (!WsIsSaleRole(role)) return;
        // The whole text is handed over; the waiting thread parses it and picks its own fields.
        hub.Requests.Complete(Str(msg, "correlationId"), text);
    }
}

void WsNotifyOrderPending(TWsHub& hub, const std::string& orderID, const std::string& orderNumber,
                          const std::string& createdAt) {
    TJson msg;
    msg["type"] = "order_pending";
    msg["orderId"] = orderID;
    msg["orderNumber"] = orderNumber;
    msg["createdAt"] = createdAt;
    hub.Connections.BroadcastToOSS(DumpJson(msg));
}

void WsNotifyPendingOrdersCount(TWsHub& hub, const std::string& saleModule, int count) {
    TJson msg;
    msg["type"] = "pending_orders_count";
    msg["saleModule"] = saleModule;
    msg["count"] = count;
    // A module without a sale role reaches nobody, as BroadcastToSaleModule returns early.
    hub.Connections.BroadcastToSaleModule(saleModule, DumpJson(msg));
}

std::string WsNewCorrelationId() {
    return NewGuid();
}

// ---- pending requests ----

bool TWsPendingRequest::Wait(int timeoutMs, std::string& responseJSON) {
    std::unique_lock lock(FLock);
    // The condition is tested before sleeping, so an answer that came before this call is returned
    // at once, and a wake-up without an answer goes back to waiting. A negative time-out counts as
    // 0, which is a single test.
    if (!FEvent.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                         [this] { return FSignalled; }))
        return false;
    responseJSON = FResponseJSON;
    return true;
}

bool TWsPendingRequest::Answered() {
    std::lock_guard lock(FLock);
    return FSignalled;
}

void TWsPendingRequest::Complete(const std::string& responseJSON) {
    {
        std::lock_guard lock(FLock);
        if (FSignalled) return;  // the first answer holds
        FResponseJSON = responseJSON;
        FSignalled = true;
    }
    // Notified after the lock is released, so the woken thread does not run straight into it.
    FEvent.notify_all();
}

std::shared_ptr<TWsPendingRequest> TWsPendingRequestRegistry::Register(
    const std::string& correlationId, const std::string& idCasaMarcat) {
    auto request = std::make_shared<TWsPendingRequest>();
    std::lock_guard lock(FLock);
    // The sequence number grows under the lock and records the order of registration. The id is
    // trimmed here because CompleteUnreadable compares it with a trimmed one.
    FPending[correlationId] = {request, Trim(idCasaMarcat), ++FSeq};
    return request;
}

bool TWsPendingRequestRegistry::CompleteUnreadable(const std::string& idCasaMarcat,
                                                   const std::string& text) {
    const std::string till = Trim(idCasaMarcat);
    // Without this, a station with no id would complete requests that were listed with a blank
    // one.
    if (till.empty()) return false;
    std::lock_guard lock(FLock);
    const TEntry* oldest = nullptr;
    for (const auto& [id, entry] : FPending) {
        // An answered request stays listed until its waiter unregisters it. It is passed over, so
        // that a second unreadable answer reaches the next open request.
        if (!SameIgnoringCase(entry.IdCasaMarcat, till) || entry.Request->Answered()) continue;
        // The map is keyed by correlation id, which says nothing about age. Of two open requests
        // with Seq 7 and 4, the one with 4 is taken.
        if (!oldest || entry.Seq < oldest->Seq) oldest = &entry;
    }
    if (!oldest) return false;
    // Runs under the registry's lock, which keeps the entry alive; the request's own lock is taken
    // inside it. Code holding a request's lock must therefore not call the registry.
    oldest->Request->Complete(text);
    return true;
}

void TWsPendingRequestRegistry::Complete(const std::string& correlationId,
                                         const std::string& responseJSON) {
    std::lock_guard lock(FLock);
    auto it = FPending.find(correlationId);
    // An answer that arrives after its request was unregistered finds no entry and is dropped.
    if (it != FPending.end()) it->second.Request->Complete(responseJSON);
}

void TWsPendingRequestRegistry::Unregister(const std::string& correlationId) {
    // Declared before the lock so that it is destroyed after it: if this was the last owner, the
    // request is freed with the lock already released.
    std::shared_ptr<TWsPendingRequest> gone;
    std::lock_guard lock(FLock);
    auto it = FPending.find(correlationId);
    if (it == FPending.end()) return;
    gone = std::move(it->second.Request);
    FPending.erase(it);
}

void TWsPendingRequestRegistry::Shutdown() {
    std::lock_guard lock(FLock);
    // The requests are not completed. A waiting thread holds its own reference, so its request
    // stays alive until its wait time ends.
    FPending.clear();
}

int TWsPendingRequestRegistry::PendingCount() {
    std::lock_guard lock(FLock);
    return static_cast<int>(FPending.size());
}

// Blocks the calling thread for up to waitMs. It must not run on the station's own session thread,
// because that thread has to read the answer. On false, exactly one of notConnected and timedOut
// is set.
bool WsRequestSaleStation(TWsHub& hub, const std::string& idCasaMarcat,
                          const std::string& messageType, int waitMs, bool print, bool& timedOut,
                          bool& notConnected, std::string& responseJSON) {
    timedOut = false;
    notConnected = false;
    responseJSON.clear();
    TWsPendingRequestRegistry& requests = hub.Requests;
    const std::string id = WsNewCorrelationId();
    TJson msg;
    msg["type"] = messageType;
    msg["correlationId"] = id;
    msg["print"] = print;
    // Listed before the send, so that an early answer is not lost.
    auto request = requests.Register(id, idCasaMarcat);
    // Takes the request off the list on every way out, exceptions included. It refers to `id`,
    // which is declared earlier and so outlives it.
    struct TUnregister {
        TWsPendingRequestRegistry& Requests;
        const std::string& Id;
        ~TUnregister() { Requests.Unregister(Id); }
    } unregister{requests, id};
    // A write that failed is reported as not connected, just like a station that is not there, and
    // nothing is waited for.
    if (!hub.Connections.SendToSaleConnectionByCasaMarcat(idCasaMarcat, DumpJson(msg))) {
        notConnected = true;
        return false;
    }
    if (request->Wait(waitMs, responseJSON)) return true;
    timedOut = true;
    hub.Connections.Log("Timeout asteptand raspuns \"" + messageType +
                        "\" de la casa de marcat \"" + idCasaMarcat + "\".");
    return false;
}

namespace {
const char* const kInvalidAnswer = "Raspuns invalid (JSON nedecodabil) de la statia de vanzare.";
}

// True means that the station gave a readable answer, not that the device is online; `online`
// tells that. False with both flags clear means an unreadable answer, with its text in
// errorMessage.
bool WsRequestCheckStatus(TWsHub& hub, const std::string& idCasaMarcat, int waitMs, bool& online,
                          bool& timedOut, bool& notConnected, std::string& errorMessage) {
    online = false;
    errorMessage.clear();
    std::string answer;
    if (!WsRequestSaleStation(hub, idCasaMarcat, "check_status", waitMs, false, timedOut,
                              notConnected, answer))
        return false;
    TJson doc;
    // Also the end of the way for text passed on by CompleteUnreadable: it fails to parse here
    // again and becomes the fixed error sentence.
    if (!ParseJsonText(answer, doc) || !doc.is_object()) {
        errorMessage = kInvalidAnswer;
        return false;
    }
    online = Bool(doc, "online");
    errorMessage = Str(doc, "errorMessage");
    return true;
}

// Works as WsRequestCheckStatus does: the return value tells of the exchange and `success` of the
// closing itself, so a refused closing returns true with `success` false and the station's reason.
bool WsRequestCloseNow(TWsHub& hub, const std::string& idCasaMarcat, int waitMs, bool print,
                       bool& timedOut, bool& notConnected, std::string& errorMessage,
                       int& zReportNumber, bool& success) {
    success = false;
    zReportNumber = 0;
    errorMessage.clear();
    std::string answer;
    if (!WsRequestSaleStation(hub, idCasaMarcat, "close_now", waitMs, print, timedOut, notConnected,
                              answer))
        return false;
    TJson doc;
    if (!ParseJsonText(answer, doc) || !doc.is_object()) {
        errorMessage = kInvalidAnswer;
        return false;
    }
    success = Bool(doc, "success");
    // Stays 0 when the number is missing, fractional or outside 32 bits, so 0 can also mean that
    // none was given.
    zReportNumber = Int(doc, "zReportNumber");
    errorMessage = Str(doc, "errorMessage");
    return true;
}

}  // namespace kv
