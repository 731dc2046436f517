// What the hub does with the clients' messages, the messages it sends on its
// own (new pending order, pending-order counts), and the request-and-answer
// exchange with a sale station ("check_status", "close_now").
//
// Every message is one compact JSON object per text frame, characters below
// 32 and above 127 written as \u escapes. Incoming fields are read leniently:
// a missing field or null gives the default.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kitchen/WebSocketHub.h"
#include "stores/osskds/OssKdsRecords.h"

namespace kv {

class TOssKdsStore;

// Writes "state_sync" / "order_details" to one connection; a write failure
// is raised (EWsWriteError).
void WsSendStateSync(TWsHub& hub, TWsConnection& conn);
void WsSendOrderDetails(TWsHub& hub, TWsConnection& conn, const std::string& orderID);

// True when every line of the order whose section code equals `sectionCode`
// (any case) is "ready".
bool WsSectionLinesReady(const TOssKdsOrder& order, const std::string& sectionCode);

// "order_pending" to the order-status screens.
void WsNotifyOrderPending(TWsHub& hub, const std::string& orderID, const std::string& orderNumber,
                          const std::string& createdAt);
// "pending_orders_count" to the sale stations of a module.
void WsNotifyPendingOrdersCount(TWsHub& hub, const std::string& saleModule, int count);

// A new GUID: 36 upper-case characters without braces.
std::string WsNewCorrelationId();

// One request to a sale station waiting for its answer.
class TWsPendingRequest {
public:
    virtual ~TWsPendingRequest() = default;
    // Waits until the answer came or the time ran out; true with the answer.
    bool Wait(int timeoutMs, std::string& responseJSON);
    void Complete(const std::string& responseJSON);
    bool Answered();

private:
    std::mutex FLock;
    std::condition_variable FEvent;
    bool FSignalled = false;
    std::string FResponseJSON;
};

class TWsPendingRequestRegistry {
public:
    TWsPendingRequestRegistry() = default;
    TWsPendingRequestRegistry(const TWsPendingRequestRegistry&) = delete;
    TWsPendingRequestRegistry& operator=(const TWsPendingRequestRegistry&) = delete;

    // idCasaMarcat names the till the request goes to (see CompleteUnreadable).
    std::shared_ptr<TWsPendingRequest> Register(const std::string& correlationId,
                                                const std::string& idCasaMarcat = "");
    // Stores the answer and wakes the waiter; an unknown id is ignored.
    void Complete(const std::string& correlationId, const std::string& responseJSON);
    // A sale station answered with a text that is no JSON object, so it names
    // no request: the oldest request still unanswered that went to its till
    // gets the text (and reads it as an invalid answer). False when none waits.
    bool CompleteUnreadable(const std::string& idCasaMarcat, const std::string& text);
    void Unregister(const std::string& correlationId);
    // Drops every request still listed (process end).
    void Shutdown();
    int PendingCount();

private:
    struct TEntry {
        std::shared_ptr<TWsPendingRequest> Request;
        std::string IdCasaMarcat;
        uint64_t Seq = 0;  // registration order
    };
    std::mutex FLock;
    std::map<std::string, TEntry> FPending;
    uint64_t FSeq = 0;
};

// The hub of one service run: the order-display store whose orders the
// displays show, the live connections (with the hub's log) and the requests
// waiting for a sale station's answer. The composition root owns it and hands
// it to the kitchen's routes, the kitchen dispatch and the sale routes that
// talk to the stations; a test builds its own.
struct TWsHub {
    // The store outlives the hub.
    explicit TWsHub(TOssKdsStore& orders) : Orders(orders) {}

    TOssKdsStore& Orders;
    TWsRegistry Connections;
    TWsPendingRequestRegistry Requests;
};

// Sends {"type":messageType,"correlationId":...,"print":print} to the sale
// station of the cash register and waits up to waitMs for its answer.
bool WsRequestSaleStation(TWsHub& hub, const std::string& idCasaMarcat,
                          const std::string& messageType, int waitMs, bool print, bool& timedOut,
                          bool& notConnected, std::string& responseJSON);

bool WsRequestCheckStatus(TWsHub& hub, const std::string& idCasaMarcat, int waitMs, bool& online,
                          bool& timedOut, bool& notConnected, std::string& errorMessage);

bool WsRequestCloseNow(TWsHub& hub, const std::string& idCasaMarcat, int waitMs, bool print,
                       bool& timedOut, bool& notConnected, std::string& errorMessage,
                       int& zReportNumber, bool& success);

}  // namespace kv
