// The HTTP/HTTPS listener: synchronous Beast with one thread per connection.
//
// Bounds, so that no client can exhaust the service:
//  - at most kMaxConnections HTTP connections are served at once, and at
//    most the peer limit (SetPeerLimit) from one peer address, WebSocket
//    sessions included; the next one is answered 503 (plain HTTP) or simply
//    closed (TLS) and never gets a thread;
//  - a WebSocket upgrade takes one of kMaxWebSocketSessions slots of its own
//    (503 when none is free) and gives its HTTP slot back, so sessions that
//    last all day never keep HTTP requests out;
//  - a request body larger than its route takes (the body limit function,
//    at most kMaxBodyBytes) is answered 413 and the connection closed: from
//    its Content-Length before any of it is read, or, sent in chunks, as
//    soon as it grows past the limit; a body whose framing is broken (a bad
//    chunk) is answered 400;
//  - a client must deliver the request head (and the TLS handshake) within
//    the "http.header" time-out (platform/Timeouts.h); an idle keep-alive
//    connection may wait "http.keepalive" for the first byte of its next
//    request, and then has "http.header" for the rest of the head;
//  - a body may take "http.body.grace"; past it the body must have arrived at
//    kMinBodyBytesPerSec on average since its start, so a body trickled in
//    cannot hold its connection for long;
//  - the client must take the reply within "http.write". While a handler
//    works no time-out runs;
//  - after the last reply of a connection what the client still sends is
//    read and dropped for at most "http.linger", so that a client still
//    sending a body that was refused unread gets the reply, not a reset.
// A watchdog (the accept thread) shuts down the socket of a connection whose
// deadline passed, which ends the blocked read or write on its thread.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/HttpTypes.h"
#include "platform/UniqueFd.h"

namespace kv {

inline constexpr size_t kMaxConnections = 256;
inline constexpr size_t kMaxWebSocketSessions = 256;
inline constexpr std::uint64_t kMaxBodyBytes = 64ull * 1024 * 1024;
inline constexpr size_t kDefaultConnectionsPerPeer = 32;
inline constexpr std::uint64_t kMinBodyBytesPerSec = 4096;

using TLogFn = std::function<void(const std::string&)>;
// The largest body the route of a request path (percent-decoded, lower case)
// takes.
using TBodyLimitFn = std::function<std::uint64_t(const std::string& pathLower)>;

// What a connection offers to a protocol upgrade (the WebSocket hub): the
// stream, the parsed request and the bytes already read past it. Exactly one
// of Plain and Tls is set. The hook uses the stream in place (by reference)
// and returns only when it is done with the connection; it must not move the
// socket away, so that the server can still wake it up at stop. The stream's
// executor is run by one server thread while the listeners are active, so
// the hook may run asynchronous operations on the stream (and must see them
// finished before it returns).
struct TUpgradeContext {
    boost::asio::ip::tcp::socket* Plain = nullptr;
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket>* Tls = nullptr;
    boost::beast::http::request<boost::beast::http::string_body>* Request = nullptr;
    boost::beast::flat_buffer* Buffer = nullptr;
};

// Runs the request. `upgrade` describes the connection for a protocol switch;
// when the callee takes the connection over it returns true and the server
// writes nothing more on it.
using TRequestCallback =
    std::function<bool(THttpRequest& request, THttpResponse& response, TUpgradeContext& upgrade)>;

struct TListenerSpec {
    std::string Address = "0.0.0.0";
    std::uint16_t Port = 0;
    bool Tls = false;
};

// A TLS 1.2-only server context. The key must not need a pass phrase (none is
// ever asked for); the CA / intermediate chain is added when caFile is not
// empty and exists. Throws std::runtime_error with the reason.
std::shared_ptr<boost::asio::ssl::context> MakeServerTlsContext(const std::string& certFile,
                                                                const std::string& keyFile,
                                                                const std::string& caFile);

class THttpServer {
public:
    // Without a body limit function every route takes kMaxBodyBytes.
    THttpServer(TRequestCallback onRequest, TLogFn onConnectionError,
                TBodyLimitFn bodyLimit = nullptr);
    ~THttpServer();
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    // Binds and listens on every listener, then starts accepting. Throws
    // std::runtime_error naming the address when a bind fails; nothing stays
    // open then. tls is needed when a listener has Tls set.
    void Start(const std::vector<TListenerSpec>& listeners,
               std::shared_ptr<boost::asio::ssl::context> tls);
    // Closes the listeners, wakes every connection and joins all threads.
    // A handler already running finishes first. Safe to call twice.
    void Stop();
    bool IsActive() const { return FActive.load(); }
    // Connections served at once for one peer address (at least 1); counts
    // from the next accepted connection.
    void SetPeerLimit(size_t limit) { FPeerLimit.store(limit > 0 ? limit : 1); }
    // Connections being served right now.
    size_t ActiveConnections() const;

private:
    struct TConnection;
    void AcceptLoop();
    void Serve(TConnection& conn, boost::asio::ip::tcp::socket socket, bool tls);
    void Refuse(boost::asio::ip::tcp::socket& socket, bool tls);
    // Moves the connection to a free WebSocket slot; false when none is free.
    bool ClaimWebSocketSlot(TConnection& conn);
    void Watchdog();
    void ReapFinished();

    TRequestCallback FOnRequest;
    TLogFn FOnConnectionError;
    TBodyLimitFn FBodyLimit;
    std::shared_ptr<boost::asio::ssl::context> FTls;
    int FHeaderMs = 10000;
    int FKeepAliveMs = 30000;
    int FBodyGraceMs = 10000;
    int FWriteMs = 300000;
    int FLingerMs = 1000;  // reading what a client still sends after our last reply
    std::atomic<size_t> FPeerLimit{kDefaultConnectionsPerPeer};
    boost::asio::io_context FIo;
    // Runs FIo for the asynchronous work of taken-over connections.
    std::thread FIoThread;
    // Plain connections are served by blocking calls on a context that no
    // thread runs: a socket of FIo is watched by FIoThread, which the kernel
    // then wakes for every request that arrives on it. A plain connection
    // moves to FIo only for a protocol upgrade; TLS connections stay on FIo.
    boost::asio::io_context FSyncIo;
    std::vector<std::pair<std::unique_ptr<boost::asio::ip::tcp::acceptor>, bool>> FAcceptors;
    TUniqueFd FWakeFd;
    std::thread FAcceptThread;
    std::atomic<bool> FActive{false};
    std::atomic<bool> FStopping{false};
    mutable std::mutex FConnLock;
    std::list<std::unique_ptr<TConnection>> FConnections;
};

// True when the peer address is a loopback address that the service trusts
// as "this computer". Setting KESTROVA_LOOPBACK_IS_REMOTE=1 in the service's
// environment makes loopback peers count as remote: it can only take rights
// away, and lets tests exercise the remote-peer refusals from 127.0.0.1.
bool PeerCountsAsLoopback(const boost::asio::ip::address& address);

}  // namespace kv
