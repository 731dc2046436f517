// The live channel to kitchen displays, order-status screens and sale
// stations: the WebSocket upgrade of "/ws/osskds" and "/ws/sale" (plain and
// TLS, on Boost.Beast), the sessions, and TWsRegistry, the list of live
// connections with its role-filtered broadcasts and the hub's log (one per
// service run, owned with the rest of the hub by the composition root).
//
// Threads: every session keeps its HTTP connection thread, which reads the
// client's messages and handles them one at a time. The socket itself (and
// the TLS stream under wss) is only ever touched on one executor per session:
// reads and writes run there, and a writer on any other thread (broadcasts,
// dispatch threads, request threads) hands its frame over and waits for the
// outcome. A frame not written within "ws.write" fails, and the connection is
// closed so that its session ends: one tablet that dropped off the network
// cannot hold the registry lock, and with it every broadcast, for long.
//
// Lock order: the registry lock before any connection's write; the
// kitchen-dispatch lock (KitchenDispatch.h) before the registry lock.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/HttpTypes.h"
#include "platform/Clock.h"

namespace kv {

struct TUpgradeContext;
struct TWsHub;
using TLogFn = std::function<void(const std::string&)>;

enum class TWsRole : std::uint8_t {
    wsrNone = 0,
    wsrKDS = 1,
    wsrOssClient = 2,
    wsrOssStaff = 3,
    wsrMarketSale = 4,
    wsrRestaurantSale = 5,
    wsrDeliverySale = 6,
    wsrHotelSale = 7,
};

// The wire names: "neinregistrat", "kds", "oss_client", "oss_staff",
// "m-sale", "r-sale", "d-sale", "h-sale".
std::string WsRoleToStr(TWsRole role);
// "market", "restaurant", "delivery", "hotel" (any case) to their sale role;
// anything else wsrNone.
TWsRole WsSaleModuleToRole(const std::string& module);
bool WsIsSaleRole(TWsRole role);

// A write to a connection that failed or ran out of time.
class EWsWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One upgraded connection. The session creates and destroys it; the registry
// only lists it. Role, SectionCode and IdCasaMarcat change only under the
// registry lock (TWsRegistry::Update).
class TWsConnection {
public:
    TWsConnection();
    virtual ~TWsConnection();
    TWsConnection(const TWsConnection&) = delete;
    TWsConnection& operator=(const TWsConnection&) = delete;

    // Writes one text frame, whole; frames of different threads never
    // interleave. Throws EWsWriteError when the frame could not be written
    // within "ws.write" (the connection is then closed).
    virtual void SendText(const std::string& text) = 0;

    // What waits for the outcome of a frame handed over with PostText: it
    // returns when the frame is written and throws as SendText does.
    using TSendWait = std::function<void()>;
    // Hands one text frame to the connection's writer and returns without
    // waiting for it. A broadcast hands its frame to every display first and
    // then waits for them in turn, so the displays are written to side by
    // side instead of one round trip after the other. This one writes at once
    // (SendText) and leaves nothing to wait for.
    virtual TSendWait PostText(std::shared_ptr<const std::string> text);

    TWsRole Role = TWsRole::wsrNone;
    std::string SectionCode;
    std::string IdCasaMarcat;
    TTimePoint ConnectedAt;
    // The peer's address as text; "?" when it could not be read.
    std::string PeerIP = "?";
};

struct TWsConnectionInfo {
    std::string RoleStr;
    std::string SectionCode;
    TTimePoint ConnectedAt;
    std::string PeerIP;
};

class TWsRegistry {
public:
    TWsRegistry() = default;
    TWsRegistry(const TWsRegistry&) = delete;
    TWsRegistry& operator=(const TWsRegistry&) = delete;

    void Add(TWsConnection* conn);
    void Remove(TWsConnection* conn);
    int ConnectionCount();
    std::vector<TWsConnectionInfo> Snapshot();

    // Runs `change` on the connection's registration fields under the
    // registry lock.
    void Update(TWsConnection* conn, const std::function<void(TWsConnection&)>& change);

    // Each takes the registry lock for the whole pass and hands the frame, in
    // list order, to every connection that matches, then waits for each
    // outcome in the same order; a failed write is logged and the pass goes
    // on.
    void BroadcastToSection(const std::string& sectionCode, const std::string& json);
    void BroadcastToOSS(const std::string& json);
    void BroadcastToOssStaff(const std::string& json);
    void BroadcastToAll(const std::string& json);
    void BroadcastToSaleModule(const std::string& saleModule, const std::string& json);
    // The first sale station registered with the cash-register id (any case);
    // true when that one frame was written.
    bool SendToSaleConnectionByCasaMarcat(const std::string& idCasaMarcat, const std::string& json);

    // The hub's log: "[WS] " + line into the sink that the last upgrade
    // handed over (the server's log); dropped before the first upgrade.
    void Log(const std::string& line);
    void SetLogSink(TLogFn sink);

private:
    template <typename Match, typename Prefix>
    void BroadcastLocked(const std::string& json, Match match, Prefix failPrefix);
    bool TrySend(TWsConnection* conn, const std::string& json, const std::string& failPrefix);

    std::mutex FLock;
    std::list<TWsConnection*> FConnections;  // in order of registration
    std::mutex FSinkLock;
    TLogFn FSink;
};

// The Sec-WebSocket-Accept value of a client key (RFC 6455).
std::string WsComputeAcceptKey(const std::string& key);

// True when the request header asks for a WebSocket upgrade as the hub reads
// it: Upgrade "websocket" in any case, Connection containing "upgrade", and
// a non-empty Sec-WebSocket-Key.
bool WsIsUpgradeRequest(const THttpRequest& request);

// The upgrade hook of the server: false (nothing written) when the request is
// no upgrade; otherwise runs the whole session on the calling thread and
// returns true when it ended. The session registers with `hub`, whose log
// takes `log` as its sink.
bool WsHandleUpgrade(TWsHub& hub, const THttpRequest& request, THttpResponse& response,
                     TUpgradeContext* connection, const TLogFn& log);

// Called for every non-empty text message (WebSocketMessages.cpp).
void WsHandleMessage(TWsHub& hub, TWsConnection& conn, const std::string& text);

}  // namespace kv
