/*
 * Keeps the list of live connections and writes JSON frames to those whose role fits. The list
 * holds plain pointers owned by the sessions, so a connection must be taken out with Remove before
 * it is destroyed. One lock guards the list and the registration fields and is held through a
 * whole broadcast, waits included, which keeps the pointers valid meanwhile. The log sink has its
 * own lock, so Log can be called while the registry lock is held.
 */
#include "kitchen/WebSocketHub.h"

#include <algorithm>
#include <boost/core/demangle.hpp>
#include <exception>
#include <typeinfo>

#include "platform/Base64.h"
#include "platform/Digest.h"
#include "platform/Text.h"

namespace kv {

namespace {

// The error's class name without its namespaces, for the log lines.
std::string TypeName(const std::exception& e) {
    std::string name = boost::core::demangle(typeid(e).name());
    // "kv::EWsWriteError" becomes "EWsWriteError": the last "::" is at 2 and the first 4
    // characters go.
    if (auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
    return name;
}

}  // namespace

std::string WsRoleToStr(TWsRole role) {
    switch (role) {
        case TWsRole::wsrNone:
            return "neinregistrat";
        case TWsRole::wsrKDS:
            return "kds";
        case TWsRole::wsrOssClient:
            return "oss_client";
        case TWsRole::wsrOssStaff:
            return "oss_staff";
        case TWsRole::wsrMarketSale:
            return "m-sale";
        case TWsRole::wsrRestaurantSale:
            return "r-sale";
        case TWsRole::wsrDeliverySale:
            return "d-sale";
        case TWsRole::wsrHotelSale:
            return "h-sale";
    }
    // Reached only with a value outside the enumeration.
    return "neinregistrat";
}

TWsRole WsSaleModuleToRole(const std::string& module) {
    const std::string m = LowerAscii(module);
    if (m == "market") return TWsRole::wsrMarketSale;
    if (m == "restaurant") return TWsRole::wsrRestaurantSale;
    if (m == "delivery") return TWsRole::wsrDeliverySale;
    if (m == "hotel") return TWsRole::wsrHotelSale;
    return TWsRole::wsrNone;
}

bool WsIsSaleRole(TWsRole role) {
    const auto v = static_cast<int>(role);
    // Relies on the numbering of TWsRole: the sale roles are 4 to 7. A role added outside that
    // range is not a sale role until these bounds change.
    return v > 3 && v < 8;
}

TWsConnection::TWsConnection() : ConnectedAt(TClock::Now()) {}
TWsConnection::~TWsConnection() = default;

TWsConnection::TSendWait TWsConnection::PostText(std::shared_ptr<const std::string> text) {
    // A failure is thrown from here, before there is anything to wait for, so a broadcast logs it
    // in its first loop. The empty function returned tells it to skip the wait.
    SendText(*text);
    return {};
}

void TWsRegistry::SetLogSink(TLogFn sink) {
    std::lock_guard lock(FSinkLock);
    FSink = std::move(sink);
}

void TWsRegistry::Log(const std::string& line) {
    TLogFn sink;
    {
        // The sink is copied under the lock and called after its release, so a slow sink does not
        // block SetLogSink, and a sink that logs again does not lock itself out.
        std::lock_guard lock(FSinkLock);
        sink = FSink;
    }
    if (sink) sink("[WS] " + line);
}

std::string WsComputeAcceptKey(const std::string& key) {
    // The key goes in as the client sent it, still in Base64. The 20-byte SHA-1 digest encodes to
    // 28 characters.
    return Base64Encode(Sha1Digest(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
}

bool WsIsUpgradeRequest(const THttpRequest& request) {
    // Connection may be a list such as "keep-alive, Upgrade", hence the search within it, while
    // Upgrade has to match whole.
    return LowerAscii(request.Header("Upgrade")) == "websocket" &&
           LowerAscii(request.Header("Connection")).find("upgrade") != std::string::npos &&
           !request.Header("Sec-WebSocket-Key").empty();
}

// ---- registry ----

// Writes to one connection; a failure is logged with the line's own prefix.
// The caller holds the registry lock.
bool TWsRegistry::TrySend(TWsConnection* conn, const std::string& json,
                          const std::string& failPrefix) {
    try {
        conn->SendText(json);
        return true;
    } catch (const std::exception& e) {
        Log(failPrefix + TypeName(e) + " - " + e.what());
        return false;
    }
}

// One broadcast pass under the registry lock (held by the caller): the frame
// goes to every connection that `match` picks, all handed over first, and
// the outcomes are waited for in list order. A failed write is logged with
// the prefix that `failPrefix` gives for its connection and the pass goes on.
template <typename Match, typename Prefix>
void TWsRegistry::BroadcastLocked(const std::string& json, Match match, Prefix failPrefix) {
    // One copy of the text serves every connection; shared ownership keeps it alive for writers
    // that finish later.
    const auto frame = std::make_shared<const std::string>(json);
    std::vector<std::pair<TWsConnection*, TWsConnection::TSendWait>> sent;
    for (TWsConnection* c : FConnections) {
        if (!match(*c)) continue;
        try {
            // When PostText throws, nothing is added to the list, so that connection is not waited
            // for and is logged once.
            sent.emplace_back(c, c->PostText(frame));
        } catch (const std::exception& e) {
            Log(failPrefix(*c) + TypeName(e) + " - " + e.what());
        }
    }
    for (auto& [c, wait] : sent) {
        try {
            // An empty function means that the frame was already written by PostText.
            if (wait) wait();
        } catch (const std::exception& e) {
            Log(failPrefix(*c) + TypeName(e) + " - " + e.what());
        }
    }
}

void TWsRegistry::Add(TWsConnection* conn) {
    std::lock_guard lock(FLock);
    FConnections.push_back(conn);
}

void TWsRegistry::Remove(TWsConnection* conn) {
    std::lock_guard lock(FLock);
    auto it = std::find(FConnections.begin(), FConnections.end(), conn);
    // Removing a connection that is not listed does nothing.
    if (it != FConnections.end()) FConnections.erase(it);
}

int TWsRegistry::ConnectionCount() {
    std::lock_guard lock(FLock);
    return static_cast<int>(FConnections.size());
}

std::vector<TWsConnectionInfo> TWsRegistry::Snapshot() {
    std::lock_guard lock(FLock);
    std::vector<TWsConnectionInfo> out;
    out.reserve(FConnections.size());
    for (const TWsConnection* c : FConnections)
        out.push_back({WsRoleToStr(c->Role), c->SectionCode, c->ConnectedAt,
                       c->PeerIP.empty() ? "?" : c->PeerIP});
    return out;
}

void TWsRegistry::Update(TWsConnection* conn, const std::function<void(TWsConnection&)>& change) {
    std::lock_guard lock(FLock);
    // The lock is not recursive, so `change` must not call a method here that takes it again, such
    // as a broadcast or Snapshot. The connection is not looked up in the list; the caller must
    // know it is alive.
    change(*conn);
}

void TWsRegistry::BroadcastToSection(const std::string& sectionCode, const std::string& json) {
    std::lock_guard lock(FLock);
    BroadcastLocked(
        json,
        [&](const TWsConnection& c) {
            // The role is tested as well, because a connection that moved from kitchen display to
            // another role keeps its old SectionCode.
            return c.Role == TWsRole::wsrKDS && SameIgnoringCase(c.SectionCode, sectionCode);
        },
        [](const TWsConnection& c) {
            std::string who = WsRoleToStr(c.Role);
            if (!c.SectionCode.empty()) who += " / " + c.SectionCode;
            return "Scriere esuata catre o conexiune (" + who + "): ";
        });
}

void TWsRegistry::BroadcastToOSS(const std::string& json) {
    std::lock_guard lock(FLock);
    BroadcastLocked(
        json,
        [](const TWsConnection& c) {
            return c.Role == TWsRole::wsrOssClient || c.Role == TWsRole::wsrOssStaff;
        },
        [](const TWsConnection& c) {
            return "Scriere esuata catre OSS (" + WsRoleToStr(c.Role) + "): ";
        });
}

void TWsRegistry::BroadcastToOssStaff(const std::string& json) {
    std::lock_guard lock(FLock);
    BroadcastLocked(
        json, [](const TWsConnection& c) { return c.Role == TWsRole::wsrOssStaff; },
        [](const TWsConnection&) { return std::string("Scriere esuata catre OSS-staff: "); });
}

void TWsRegistry::BroadcastToAll(const std::string& json) {
    std::lock_guard lock(FLock);
    BroadcastLocked(
        json, [](const TWsConnection&) { return true; },
        [](const TWsConnection& c) {
            return "Scriere esuata catre o conexiune (" + WsRoleToStr(c.Role) + "): ";
        });
}

void TWsRegistry::BroadcastToSaleModule(const std::string& saleModule, const std::string& json) {
    const TWsRole role = WsSaleModuleToRole(saleModule);
    // Without this return an unknown module would match wsrNone, and the frame would go to every
    // connection that has not registered.
    if (role == TWsRole::wsrNone) return;
    std::lock_guard lock(FLock);
    BroadcastLocked(
        json, [role](const TWsConnection& c) { return c.Role == role; },
        [&](const TWsConnection&) {
            return "Scriere esuata catre o statie de vanzare (modul \"" + saleModule + "\"): ";
        });
}

bool TWsRegistry::SendToSaleConnectionByCasaMarcat(const std::string& idCasaMarcat,
                                                   const std::string& json) {
    // Stations registered without a cash register have an empty id, which an empty argument would
    // match.
    if (Trim(idCasaMarcat).empty()) return false;
    std::lock_guard lock(FLock);
    for (TWsConnection* c : FConnections) {
        if (!WsIsSaleRole(c->Role) || !SameIgnoringCase(c->IdCasaMarcat, idCasaMarcat)) continue;
        // The first match decides, even when its write fails: a second station with the same id is
        // not tried.
        return TrySend(c, json, "Scriere esuata catre casa de marcat \"" + idCasaMarcat + "\": ");
    }
    return false;
}

}  // namespace kv
