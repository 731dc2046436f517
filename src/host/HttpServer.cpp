#include "host/HttpServer.h"

#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <boost/core/demangle.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <typeinfo>

#include "host/JsonReply.h"
#include "host/RouteTable.h"
#include "platform/Paths.h"
#include "platform/Timeouts.h"

namespace kv {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SetCloseOnExec(int fd) {
    if (fd < 0) return;
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// True when the peer of the socket has already closed its side (its
// connection only waits for its thread to notice).
bool PeerHungUp(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// After the last reply of a connection the client may still be sending a
// body that was never read (a head refused before its body). Closing then
// answers those bytes with a reset, which can destroy the reply before the
// client has read it; so what still comes is read and dropped until the
// client closes, for a short time and up to a few megabytes.
void DrainUntilPeerCloses(int fd, int timeMs) {
    constexpr std::size_t kMaxDrainBytes = 4 * 1024 * 1024;
    const std::int64_t end = NowMs() + timeMs;
    std::array<char, 16384> buf;
    std::size_t total = 0;
    while (total < kMaxDrainBytes) {
        const std::int64_t left = end - NowMs();
        if (left <= 0) return;
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(left));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return;
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return;  // the client closed (or reset): done
        total += static_cast<std::size_t>(n);
    }
}

std::string ClassName(const std::exception& e) {
    return boost::core::demangle(typeid(e).name());
}

}  // namespace

bool PeerCountsAsLoopback(const asio::ip::address& address) {
    static const bool loopbackIsRemote = [] {
        const char* v = std::getenv("KESTROVA_LOOPBACK_IS_REMOTE");
        return v && std::string(v) == "1";
    }();
    if (loopbackIsRemote) return false;
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
    return address.is_loopback();
}

std::shared_ptr<asio::ssl::context> MakeServerTlsContext(const std::string& certFile,
                                                         const std::string& keyFile,
                                                         const std::string& caFile) {
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    SSL_CTX* native = ctx->native_handle();
    // TLS 1.2 and nothing else, in both directions of the range.
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(native, TLS1_2_VERSION);
    ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                     asio::ssl::context::no_tlsv1_1 | asio::ssl::context::no_tlsv1_3 |
                     asio::ssl::context::single_dh_use);
    // Forward secrecy and authenticated encryption only: ECDHE key exchange
    // with AES-GCM or ChaCha20-Poly1305, in the server's order of preference
    // (no static-RSA key exchange, no CBC suites).
    if (SSL_CTX_set_cipher_list(native,
                                "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305") != 1)
        throw std::runtime_error("Suitele de cifrare TLS nu pot fi setate.");
    SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE);
    // A service has nobody to type a pass phrase: an encrypted key fails to
    // load instead of blocking on the terminal.
    ctx->set_password_callback(
        [](std::size_t, asio::ssl::context::password_purpose) { return std::string(); });
    try {
        ctx->use_certificate_chain_file(certFile);
    } catch (const std::exception& e) {
        throw std::runtime_error("Certificatul TLS nu poate fi incarcat din '" + certFile +
                                 "': " + e.what());
    }
    try {
        ctx->use_private_key_file(keyFile, asio::ssl::context::pem);
    } catch (const std::exception& e) {
        throw std::runtime_error("Cheia TLS nu poate fi incarcata din '" + keyFile +
                                 "': " + e.what());
    }
    if (SSL_CTX_check_private_key(native) != 1)
        throw std::runtime_error("Cheia TLS nu corespunde certificatului: " + keyFile);
    if (!caFile.empty() && FileExists(caFile)) {
        // The CA / intermediate chain goes out with the certificate.
        BIO* bio = BIO_new_file(caFile.c_str(), "r");
        if (!bio) throw std::runtime_error("Fisierul CA nu poate fi citit: " + caFile);
        while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            SSL_CTX_add1_chain_cert(native, cert);
            X509_free(cert);
        }
        BIO_free(bio);
        ERR_clear_error();
    }
    return ctx;
}

struct THttpServer::TConnection {
    std::thread Thread;
    int Fd = -1;                            // guarded by FConnLock; -1 once closed
    std::atomic<std::int64_t> Deadline{0};  // steady ms; 0: none
    std::atomic<bool> Fired{false};
    std::atomic<bool> Done{false};
    // Offered to (or taken by) the WebSocket hook: counted among the
    // sessions, not among the HTTP connections. Changed under FConnLock.
    std::atomic<bool> WebSocket{false};
    std::string Peer;  // the peer's address, for the limit per peer

    void Arm(int ms) { Deadline.store(NowMs() + (ms > 0 ? ms : 1)); }
    void ArmAt(std::int64_t when) { Deadline.store(when > 0 ? when : 1); }
    void Disarm() { Deadline.store(0); }
};

THttpServer::THttpServer(TRequestCallback onRequest, TLogFn onConnectionError,
                         TBodyLimitFn bodyLimit)
    : FOnRequest(std::move(onRequest)),
      FOnConnectionError(std::move(onConnectionError)),
      FBodyLimit(std::move(bodyLimit)) {}

THttpServer::~THttpServer() {
    Stop();
}

bool THttpServer::ClaimWebSocketSlot(TConnection& conn) {
    std::lock_guard lock(FConnLock);
    size_t sessions = 0;
    for (const auto& c : FConnections)
        if (!c->Done.load() && c->WebSocket.load()) ++sessions;
    if (sessions >= kMaxWebSocketSessions) return false;
    conn.WebSocket = true;
    return true;
}

size_t THttpServer::ActiveConnections() const {
    std::lock_guard lock(FConnLock);
    size_t n = 0;
    for (const auto& c : FConnections)
        if (!c->Done.load()) ++n;
    return n;
}

void THttpServer::Start(const std::vector<TListenerSpec>& listeners,
                        std::shared_ptr<asio::ssl::context> tls) {
    Stop();
    // Read once: the waits hold for the whole run of the listeners.
    FHeaderMs = TimeoutMs("http.header", 10000);
    FKeepAliveMs = TimeoutMs("http.keepalive", 30000);
    FBodyGraceMs = TimeoutMs("http.body.grace", 10000);
    FWriteMs = TimeoutMs("http.write", 300000);
    FLingerMs = TimeoutMs("http.linger", 1000);
    FTls = std::move(tls);
    FStopping = false;
    std::vector<std::pair<std::unique_ptr<tcp::acceptor>, bool>> acceptors;
    for (const auto& spec : listeners) {
        if (spec.Tls && !FTls) throw std::logic_error("TLS listener without TLS context");
        auto acc = std::make_unique<tcp::acceptor>(FIo);
        boost::system::error_code ec;
        tcp::endpoint ep(asio::ip::make_address(spec.Address, ec), spec.Port);
        if (!ec) acc->open(ep.protocol(), ec);
        if (!ec) acc->set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acc->bind(ep, ec);
        if (!ec) acc->listen(asio::socket_base::max_listen_connections, ec);
        if (!ec) acc->non_blocking(true, ec);
        if (ec)
            throw std::runtime_error("Nu se poate asculta pe " + spec.Address + ":" +
                                     std::to_string(spec.Port) + " - " + ec.message());
        SetCloseOnExec(acc->native_handle());
        acceptors.emplace_back(std::move(acc), spec.Tls);
    }
    FWakeFd.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!FWakeFd) throw std::runtime_error("eventfd a esuat");
    FAcceptors = std::move(acceptors);
    FActive = true;
    FIo.restart();
    FIoThread = std::thread([this] {
        auto work = asio::make_work_guard(FIo);
        FIo.run();
    });
    FAcceptThread = std::thread([this] { AcceptLoop(); });
}

void THttpServer::Stop() {
    if (FAcceptThread.joinable()) {
        FStopping = true;
        std::uint64_t one = 1;
        [[maybe_unused]] auto w = ::write(FWakeFd.Get(), &one, sizeof one);
        FAcceptThread.join();
    }
    FAcceptors.clear();  // closes the listening sockets
    FWakeFd.Reset();
    std::list<std::unique_ptr<TConnection>> connections;
    {
        std::lock_guard lock(FConnLock);
        for (auto& c : FConnections) {
            c->Fired = true;
            if (c->Fd >= 0) ::shutdown(c->Fd, SHUT_RDWR);
        }
        connections.swap(FConnections);
    }
    for (auto& c : connections)
        if (c->Thread.joinable()) c->Thread.join();
    if (FIoThread.joinable()) {
        FIo.stop();
        FIoThread.join();
    }
    FActive = false;
}

void THttpServer::Watchdog() {
    std::int64_t now = NowMs();
    std::lock_guard lock(FConnLock);
    for (auto& c : FConnections) {
        std::int64_t d = c->Deadline.load();
        if (d != 0 && d <= now && !c->Fired.load() && c->Fd >= 0) {
            c->Fired = true;
            ::shutdown(c->Fd, SHUT_RDWR);
        }
    }
}

void THttpServer::ReapFinished() {
    std::list<std::unique_ptr<TConnection>> finished;
    {
        std::lock_guard lock(FConnLock);
        for (auto it = FConnections.begin(); it != FConnections.end();) {
            if ((*it)->Done.load()) {
                finished.push_back(std::move(*it));
                it = FConnections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : finished)
        if (c->Thread.joinable()) c->Thread.join();
}

void THttpServer::Refuse(tcp::socket& socket, bool tls) {
    int fd = socket.native_handle();
    if (!tls) {
        // Without a thread to spare the answer is written at once, without
        // waiting: a fresh socket's send buffer always takes this much.
        std::string body =
            "{\"success\":false,\"errorCode\":503,\"errorMessage\":\"Prea multe conexiuni "
            "simultane. Reincercati.\"}";
        std::string reply =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: " + std::string(kJsonContentType) +
            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
            body;
        [[maybe_unused]] auto n =
            ::send(fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
    }
    boost::system::error_code ec;
    socket.close(ec);
}

void THttpServer::AcceptLoop() {
    std::vector<pollfd> fds;
    fds.push_back({FWakeFd.Get(), POLLIN, 0});
    for (auto& a : FAcceptors) fds.push_back({a.first->native_handle(), POLLIN, 0});
    while (!FStopping.load()) {
        for (auto& p : fds) p.revents = 0;
        int rc = ::poll(fds.data(), fds.size(), 100);
        Watchdog();
        ReapFinished();
        if (rc <= 0) continue;
        if (fds[0].revents) break;
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            auto& [acceptor, tls] = FAcceptors[i - 1];
            for (;;) {
                boost::system::error_code ec;
                tcp::socket socket(tls ? FIo : FSyncIo);
                acceptor->accept(socket, ec);
                if (ec) break;  // would_block: all taken; other errors: try at next wake-up
                SetCloseOnExec(socket.native_handle());
                // accepted sockets start blocking in the kernel; keep them so
                socket.non_blocking(false, ec);
                std::string peer;
                {
                    const tcp::endpoint ep = socket.remote_endpoint(ec);
                    if (!ec) peer = ep.address().to_string();
                }
                std::lock_guard lock(FConnLock);
                // The limit per address counts WebSocket sessions too; the
                // limit of all HTTP connections does not.
                size_t active = 0, fromPeer = 0;
                for (const auto& c : FConnections) {
                    if (c->Done.load()) continue;
                    if (!c->WebSocket.load()) ++active;
                    if (c->Peer == peer) ++fromPeer;
                }
                if (fromPeer >= FPeerLimit.load()) {
                    // Connections whose client has already gone (a quick
                    // request on a new connection each time) do not count.
                    fromPeer = 0;
                    for (const auto& c : FConnections)
                        if (!c->Done.load() && c->Peer == peer && c->Fd >= 0 && !PeerHungUp(c->Fd))
                            ++fromPeer;
                }
                if (active >= kMaxConnections || fromPeer >= FPeerLimit.load()) {
                    Refuse(socket, tls);
                    continue;
                }
                auto conn = std::make_unique<TConnection>();
                TConnection* raw = conn.get();
                raw->Fd = socket.native_handle();
                raw->Peer = std::move(peer);
                raw->Arm(FHeaderMs);
                bool isTls = tls;
                raw->Thread = std::thread([this, raw, isTls, s = std::move(socket)]() mutable {
                    Serve(*raw, std::move(s), isTls);
                });
                FConnections.push_back(std::move(conn));
            }
        }
    }
}

namespace {

bool IsHead(const http::request<http::string_body>& req) {
    return req.method() == http::verb::head;
}

std::string TooLargeText(std::uint64_t limit) {
    return "Corpul cererii depaseste limita de " + BodyLimitText(limit) + ".";
}

// A request the parser refused for what it holds, not for a client that
// went away in the middle of it.
bool IsMalformed(const boost::system::error_code& ec) {
    return ec.category() == boost::system::error_code(http::error::end_of_stream).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

template <class Stream>
void WritePlainReply(Stream& stream, unsigned version, int status, const std::string& text) {
    http::response<http::string_body> res{static_cast<http::status>(status), version};
    res.set(http::field::content_type, kJsonContentType);
    res.set(http::field::connection, "close");
    res.keep_alive(false);
    res.body() = "{\"success\":false,\"errorCode\":" + std::to_string(status) +
                 ",\"errorMessage\":\"" + JsonEscape(text) + "\"}";
    res.prepare_payload();
    boost::system::error_code ec;
    http::write(stream, res, ec);
}

// What the connection's peer looks like to handlers; the same for every
// request of the connection, so it is worked out once.
struct TPeerInfo {
    std::string Ip;
    bool Loopback = false;
};

TPeerInfo DescribePeer(const tcp::endpoint& peer) {
    TPeerInfo info;
    const asio::ip::address& a = peer.address();
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        info.Ip = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
    else
        info.Ip = a.to_string();
    info.Loopback = PeerCountsAsLoopback(a);
    return info;
}

// The path of a request target without its query, percent-decoded.
std::string TargetDocument(std::string_view target) {
    return UrlDecode(std::string(target.substr(0, target.find('?'))), false);
}

THttpRequest BuildRequest(http::request<http::string_body>& req, const TPeerInfo& peer, bool tls) {
    THttpRequest r;
    r.Method = std::string(req.method_string());
    const std::string_view target = req.target();
    std::string_view query;
    if (auto q = target.find('?'); q != std::string_view::npos) query = target.substr(q + 1);
    r.Document = TargetDocument(target);
    r.PathLower = ToLowerAscii(r.Document);
    r.QueryString = std::string(query);
    if (!query.empty()) r.Params = ParseQuery(r.QueryString);
    for (const auto& f : req)
        r.Headers.emplace(std::string(f.name_string()), std::string(f.value()));
    r.Body = std::move(req.body());
    r.PeerIp = peer.Ip;
    r.PeerIsLoopback = peer.Loopback;
    r.Secure = tls;
    return r;
}

// Writes the head of an ordinary reply into `out` exactly as Beast's own
// serialiser would (status line, Content-Type, the handler's headers in
// order, Connection, Content-Length), without building a Beast message per
// request. False for anything out of the ordinary (another HTTP version, a
// status without body, a handler setting the framing headers itself): the
// caller then lets Beast do it.
bool FormatPlainReply(unsigned version, bool keepAlive, const THttpResponse& response,
                      std::string& out) {
    if (version != 11 && version != 10) return false;
    const int status = response.Status;
    if (status < 200 || status > 999 || status == 204 || status == 304) return false;
    const std::string_view reason = http::obsolete_reason(static_cast<http::status>(status));
    if (reason == "<unknown-status>") return false;
    for (const auto& [name, value] : response.Headers) {
        if (boost::beast::iequals(name, "Connection") ||
            boost::beast::iequals(name, "Content-Length") ||
            boost::beast::iequals(name, "Transfer-Encoding") ||
            boost::beast::iequals(name, "Keep-Alive") || boost::beast::iequals(name, "Upgrade") ||
            boost::beast::iequals(name, "Proxy-Connection"))
            return false;
    }
    char number[24];
    out.clear();
    out += version == 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
    const auto code = std::to_chars(number, number + sizeof number, status);
    out.append(number, code.ptr);
    out += ' ';
    out += reason;
    out += "\r\n";
    if (!response.ContentType.empty()) {
        out += "Content-Type: ";
        out += response.ContentType;
        out += "\r\n";
    }
    for (const auto& [name, value] : response.Headers) {
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    if (version == 11 && !keepAlive) out += "Connection: close\r\n";
    if (version == 10 && keepAlive) out += "Connection: keep-alive\r\n";
    out += "Content-Length: ";
    const auto length = std::to_chars(number, number + sizeof number, response.Body.size());
    out.append(number, length.ptr);
    out += "\r\n\r\n";
    return true;
}

// Moves the open connection of `from` into `to` (another I/O context): the
// descriptor stays the same, so the watchdog and Stop still reach it. False
// when it cannot move; the connection then stays in `from` if it can.
bool MoveSocket(tcp::socket& from, tcp::socket& to) {
    boost::system::error_code ec;
    const tcp::endpoint local = from.local_endpoint(ec);
    if (ec) return false;
    const int fd = from.release(ec);
    if (ec) return false;
    to.assign(local.protocol(), fd, ec);
    if (!ec) return true;
    from.assign(local.protocol(), fd, ec);
    if (ec) ::close(fd);
    return false;
}

}  // namespace

void THttpServer::Serve(TConnection& conn, tcp::socket socket, bool tls) {
    tcp::endpoint peer;
    std::string peerText;
    {
        boost::system::error_code ec;
        peer = socket.remote_endpoint(ec);
        if (!ec) peerText = " [de la " + peer.address().to_string() + "]";
    }
    const TPeerInfo peerInfo = DescribePeer(peer);
    std::unique_ptr<asio::ssl::stream<tcp::socket>> tlsStream;
    tcp::socket* plain = nullptr;
    std::optional<tcp::socket> upgraded;  // a plain connection moved for an upgrade
    if (tls)
        tlsStream = std::make_unique<asio::ssl::stream<tcp::socket>>(std::move(socket), *FTls);
    else
        plain = &socket;

    auto serveOn = [&](auto& stream) {
        boost::beast::flat_buffer buffer;
        std::string replyHead;  // kept across the requests of the connection
        bool first = true;
        for (;;) {
            if (FStopping.load() || conn.Fired.load()) return;
            boost::system::error_code ec;
            if (!first && buffer.size() == 0) {
                // An idle keep-alive connection: it may wait longer for the
                // first byte of its next request than a head may take.
                conn.Arm(FKeepAliveMs);
                const size_t n = stream.read_some(buffer.prepare(4096), ec);
                if (ec) return;
                buffer.commit(n);
            }
            first = false;
            conn.Arm(FHeaderMs);
            http::request_parser<http::string_body> parser;
            parser.header_limit(64 * 1024);
            parser.body_limit(kMaxBodyBytes);
            http::read_header(stream, buffer, parser, ec);
            // The route's own limit, known from the head.
            const auto routeLimit = [&] {
                const std::uint64_t own =
                    FBodyLimit ? FBodyLimit(ToLowerAscii(TargetDocument(parser.get().target())))
                               : kMaxBodyBytes;
                return std::min(own, kMaxBodyBytes);
            };
            if (ec == http::error::body_limit) {
                conn.Arm(FWriteMs);
                WritePlainReply(stream, parser.get().version(), 413, TooLargeText(routeLimit()));
                return;
            }
            if (ec) {
                if (IsMalformed(ec) && !conn.Fired.load()) {
                    conn.Arm(FWriteMs);
                    WritePlainReply(stream, 11, 400, "Cerere HTTP invalida.");
                }
                return;
            }
            auto& head = parser.get();
            // A body announced larger than the route takes is refused before
            // a byte of it is read (and before the client is told to go on);
            // a chunked one stops at the limit.
            const std::uint64_t limit = routeLimit();
            if (parser.content_length() && *parser.content_length() > limit) {
                conn.Arm(FWriteMs);
                WritePlainReply(stream, head.version(), 413, TooLargeText(limit));
                return;
            }
            parser.body_limit(limit);
            if (boost::beast::iequals(head[http::field::expect], "100-continue")) {
                http::response<http::empty_body> cont{http::status::continue_, head.version()};
                conn.Arm(FWriteMs);
                http::write(stream, cont, ec);
                if (ec) return;
            }
            // The body: a grace time, then a minimum average rate.
            const std::int64_t bodyStart = NowMs();
            std::uint64_t bodyBytes = 0;
            conn.ArmAt(bodyStart + FBodyGraceMs);
            while (!parser.is_done()) {
                bodyBytes += http::read_some(stream, buffer, parser, ec);
                if (ec) break;
                conn.ArmAt(bodyStart + FBodyGraceMs +
                           static_cast<std::int64_t>(bodyBytes * 1000 / kMinBodyBytesPerSec));
            }
            if (ec == http::error::body_limit) {
                conn.Arm(FWriteMs);
                WritePlainReply(stream, head.version(), 413, TooLargeText(limit));
                return;
            }
            if (ec) {
                // A body whose framing is broken gets its answer; a client
                // that went away or ran out of time gets none.
                if (IsMalformed(ec) && !conn.Fired.load()) {
                    conn.Arm(FWriteMs);
                    WritePlainReply(stream, head.version(), 400, "Cerere HTTP invalida.");
                }
                return;
            }
            conn.Disarm();

            auto& raw = parser.get();
            const bool head_only = IsHead(raw);
            const unsigned version = raw.version();
            const bool keepAlive = raw.keep_alive();
            THttpRequest request = BuildRequest(raw, peerInfo, tls);
            THttpResponse response;
            TUpgradeContext upgrade;
            if constexpr (std::is_same_v<std::decay_t<decltype(stream)>, tcp::socket>)
                upgrade.Plain = &stream;
            else
                upgrade.Tls = &stream;
            upgrade.Request = &raw;
            upgrade.Buffer = &buffer;
            // A WebSocket session may last all day: while it is offered to
            // the hook its connection leaves the slots of HTTP requests for
            // one of the sessions' own, so sessions never keep a till's
            // request out.
            const bool webSocket = boost::beast::iequals(raw[http::field::upgrade], "websocket");
            if (webSocket && !ClaimWebSocketSlot(conn)) {
                conn.Arm(FWriteMs);
                WritePlainReply(stream, version, 503,
                                "Prea multe conexiuni WebSocket simultane. Reincercati.");
                return;
            }
            if constexpr (std::is_same_v<std::decay_t<decltype(stream)>, tcp::socket>) {
                if (!raw[http::field::upgrade].empty()) {
                    // The upgrade hook may work asynchronously: the
                    // connection moves to the context that a thread runs
                    // (same descriptor) and comes back if it is not taken.
                    if (!MoveSocket(stream, upgraded.emplace(FIo))) return;
                    upgrade.Plain = &*upgraded;
                    if (FOnRequest(request, response, upgrade)) {
                        plain = &*upgraded;  // taken over; closed below
                        return;
                    }
                    const bool back = MoveSocket(*upgraded, stream);
                    upgraded.reset();
                    if (!back) return;
                } else if (FOnRequest(request, response, upgrade)) {
                    return;  // taken over
                }
            } else if (FOnRequest(request, response, upgrade)) {
                return;  // taken over
            }
            conn.WebSocket = false;  // not taken: an HTTP request again

            const bool again = keepAlive && !response.CloseConnection && !FStopping.load();
            conn.Arm(FWriteMs);
            if (FormatPlainReply(version, again, response, replyHead)) {
                // The usual reply: head and body leave in one write.
                std::array<asio::const_buffer, 2> parts{
                    asio::buffer(replyHead),
                    asio::buffer(response.Body.data(), head_only ? 0 : response.Body.size())};
                asio::write(stream, parts, ec);
            } else {
                http::response<http::string_body> res;
                res.version(version);
                res.result(static_cast<unsigned>(response.Status));
                if (!response.ContentType.empty())
                    res.set(http::field::content_type, response.ContentType);
                for (const auto& [name, value] : response.Headers) res.insert(name, value);
                res.keep_alive(again);
                res.body() = std::move(response.Body);
                res.prepare_payload();
                if (head_only) {
                    http::response_serializer<http::string_body> sr{res};
                    http::write_header(stream, sr, ec);
                } else {
                    http::write(stream, res, ec);
                }
            }
            conn.Disarm();
            if (response.AfterSend && !ec) response.AfterSend();
            if (ec || !again) return;
        }
    };

    try {
        if (tlsStream) {
            boost::system::error_code ec;
            tlsStream->handshake(asio::ssl::stream_base::server, ec);
            if (!ec)
                serveOn(*tlsStream);
            else if (!conn.Fired.load() && FOnConnectionError && ec != asio::error::eof)
                FOnConnectionError("[Conexiune] Exceptie (" + std::string(ec.category().name()) +
                                   "): " + ec.message() + peerText);
        } else {
            serveOn(*plain);
        }
    } catch (const std::exception& e) {
        if (FOnConnectionError)
            FOnConnectionError("[Conexiune] Exceptie (" + ClassName(e) + "): " + e.what() +
                               peerText);
    } catch (...) {
        if (FOnConnectionError)
            FOnConnectionError("[Conexiune] Exceptie (necunoscuta): eroare necunoscuta" + peerText);
    }

    boost::system::error_code ec;
    tcp::socket& s = tlsStream ? tlsStream->next_layer() : *plain;
    s.shutdown(tcp::socket::shutdown_send, ec);
    // Still registered while it drains, so Stop and the watchdog can end it.
    if (!conn.Fired.load() && !FStopping.load()) DrainUntilPeerCloses(s.native_handle(), FLingerMs);
    // The descriptor is released under the lock, so the watchdog and Stop
    // never shut down a number that the system may already have reused.
    {
        std::lock_guard lock(FConnLock);
        conn.Fd = -1;
        conn.Disarm();
    }
    s.close(ec);
    conn.Done = true;
}

}  // namespace kv
