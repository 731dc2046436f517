// The WebSocket session on Boost.Beast: the upgrade of a request that the
// HTTP server has already read, and the session that then runs on the
// connection's thread.
//
// One executor per session: the Beast stream (and the TLS stream under it)
// is only touched inside the session's strand on the server's I/O thread.
// The session thread starts each read there and waits for it; writers post
// their frame into a queue there and wait for its outcome (bounded by
// "ws.write"). The socket is never closed here: the HTTP server owns its
// descriptor, shuts it down at stop and closes it when the hook returns.
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <optional>

#include "host/HttpServer.h"
#include "kitchen/WebSocketHub.h"
#include "kitchen/WebSocketMessages.h"
#include "platform/Timeouts.h"

namespace kv {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

inline constexpr std::uint64_t kWsMaxMessageBytes = 10485760;

// The layer under the Beast stream: the server's own stream, by reference.
// While Capture is set, writes are kept instead of sent: Beast's handshake
// reply is replaced by the hub's own, which carries exactly the three
// headers of the switch.
template <class Inner>
class TWsNextLayer {
public:
    using executor_type = typename Inner::executor_type;

    TWsNextLayer(Inner& inner, tcp::socket& lowest) : FInner(inner), FLowest(lowest) {}

    executor_type get_executor() { return FInner.get_executor(); }
    tcp::socket& Lowest() { return FLowest; }

    bool Capture = false;
    std::string Captured;

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, error_code& ec) {
        return FInner.read_some(buffers, ec);
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        return FInner.read_some(buffers);
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, error_code& ec) {
        if (Capture) {
            ec = {};
            const std::size_t n = asio::buffer_size(buffers);
            Captured += beast::buffers_to_string(buffers);
            return n;
        }
        return FInner.write_some(buffers, ec);
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers) {
        error_code ec;
        const std::size_t n = write_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }
    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return FInner.async_read_some(buffers, std::forward<Token>(token));
    }
    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return FInner.async_write_some(buffers, std::forward<Token>(token));
    }

private:
    Inner& FInner;
    tcp::socket& FLowest;
};

// The end of a closed WebSocket: the sending half is shut down and nothing
// more; the HTTP server closes the socket (a TLS peer gets no close_notify,
// as it has already had the WebSocket close frame).
template <class Inner>
void teardown(beast::role_type, TWsNextLayer<Inner>& stream, error_code& ec) {
    stream.Lowest().shutdown(tcp::socket::shutdown_send, ec);
    if (ec == asio::error::not_connected) ec = {};
}

// What Beast does to a stream it gives up on: shut down, not closed.
template <class Inner>
void beast_close_socket(TWsNextLayer<Inner>& stream) {
    error_code ec;
    stream.Lowest().shutdown(tcp::socket::shutdown_both, ec);
}

template <class Inner, class Handler>
void async_teardown(beast::role_type role, TWsNextLayer<Inner>& stream, Handler&& handler) {
    error_code ec;
    teardown(role, stream, ec);
    asio::post(stream.get_executor(),
               beast::bind_front_handler(std::forward<Handler>(handler), ec));
}

namespace {

// The I/O context behind a stream of the server (the strand is made on its
// own executor type: Beast's saved handlers need work counting on it).
template <class Inner>
asio::io_context& IoContextOf(Inner& inner) {
    return static_cast<asio::io_context&>(
        asio::query(inner.get_executor(), asio::execution::context));
}

template <class Inner>
class TBeastWsConnection final : public TWsConnection {
public:
    TBeastWsConnection(Inner& inner, tcp::socket& lowest)
        : FWs(inner, lowest),
          FStrand(asio::make_strand(IoContextOf(inner))),
          FFd(lowest.native_handle()) {}

    websocket::stream<TWsNextLayer<Inner>>& Ws() { return FWs; }

    void SendText(const std::string& text) override {
        PostText(std::make_shared<const std::string>(text))();
    }

    TSendWait PostText(std::shared_ptr<const std::string> text) override {
        auto write = std::make_shared<TPendingWrite>();
        write->Data = std::move(text);
        std::shared_future<error_code> done = write->Done.get_future().share();
        asio::post(FStrand, [this, write] { Enqueue(write); });
        return [this, done] {
            const int limit = TimeoutMs("ws.write", 5000);
            if (done.wait_for(std::chrono::milliseconds(limit)) != std::future_status::ready) {
                // The peer takes nothing: its session ends, and the frames
                // queued behind this one fail with it.
                Abort();
                throw EWsWriteError("Scrierea nu s-a terminat in " + std::to_string(limit) +
                                    " ms; conexiunea se inchide.");
            }
            const error_code ec = done.get();
            if (ec) throw EWsWriteError(ec.message());
        };
    }

    // Reads one message; false when the session is over (ec says why). When
    // the deadline passes before a message has come, the connection is ended
    // and `late` set.
    bool Read(std::string& text, bool& isText, error_code& ec,
              std::optional<std::chrono::steady_clock::time_point> deadline, bool& late) {
        std::promise<error_code> promise;
        auto result = promise.get_future();
        asio::post(FStrand, [this, &promise, &isText] {
            FWs.async_read(FBuffer, asio::bind_executor(FStrand, [this, &promise, &isText](
                                                                     error_code e, std::size_t) {
                               isText = FWs.got_text();
                               promise.set_value(e);
                           }));
        });
        if (deadline && result.wait_until(*deadline) == std::future_status::timeout) {
            late = true;
            Abort();
        }
        ec = result.get();
        if (ec) return false;
        text = beast::buffers_to_string(FBuffer.data());
        FBuffer.consume(FBuffer.size());
        return true;
    }

    // Ends the connection: no more frames go out, the frames still queued
    // fail, and every operation of the session is over when this returns.
    void Finish() {
        Abort();
        std::promise<void> drained;
        auto over = drained.get_future();
        asio::post(FStrand, [this, &drained] {
            FEnding = true;
            if (!FWriting)
                drained.set_value();
            else
                FDrained = &drained;
        });
        over.wait();
    }

    // Shuts the socket down (not closed: the server owns the descriptor), so
    // whatever waits on it ends.
    void Abort() { ::shutdown(FFd, SHUT_RDWR); }

private:
    struct TPendingWrite {
        // One text shared by every display of a broadcast.
        std::shared_ptr<const std::string> Data;
        std::promise<error_code> Done;
    };

    // Strand only, from here on.
    void Enqueue(const std::shared_ptr<TPendingWrite>& write) {
        if (FEnding) {
            write->Done.set_value(asio::error::operation_aborted);
            return;
        }
        FQueue.push_back(write);
        if (!FWriting) WriteNext();
    }

    void WriteNext() {
        if (FQueue.empty()) {
            FWriting = false;
            if (FDrained) {
                FDrained->set_value();
                FDrained = nullptr;
            }
            return;
        }
        FWriting = true;
        auto write = FQueue.front();
        FQueue.pop_front();
        if (FEnding) {
            write->Done.set_value(asio::error::operation_aborted);
            WriteNext();
            return;
        }
        FWs.text(true);
        FWs.async_write(asio::buffer(*write->Data),
                        asio::bind_executor(FStrand, [this, write](error_code ec, std::size_t) {
                            write->Done.set_value(ec);
                            WriteNext();
                        }));
    }

    websocket::stream<TWsNextLayer<Inner>> FWs;
    asio::strand<asio::io_context::executor_type> FStrand;
    int FFd;
    beast::flat_buffer FBuffer;
    std::deque<std::shared_ptr<TPendingWrite>> FQueue;
    bool FWriting = false;
    bool FEnding = false;
    std::promise<void>* FDrained = nullptr;
};

template <class Inner>
bool RunSession(TWsHub& hub, Inner& inner, tcp::socket& lowest, const THttpRequest& request,
                const http::request<http::string_body>& raw) {
    TWsRegistry& registry = hub.Connections;
    const std::string peer = request.PeerIp.empty() ? "?" : request.PeerIp;
    auto conn = std::make_unique<TBeastWsConnection<Inner>>(inner, lowest);
    conn->PeerIP = peer;
    auto& ws = conn->Ws();
    ws.read_message_max(kWsMaxMessageBytes);
    // A frame per message: server frames are never split.
    ws.auto_fragment(false);
    // A client that falls silent is pinged after half of "ws.idle" and
    // closed when nothing at all comes back within the other half (a
    // browser answers pings by itself), so a session cannot sit on its slot.
    websocket::stream_base::timeout idle{};
    idle.handshake_timeout = websocket::stream_base::none();
    idle.idle_timeout = std::chrono::milliseconds(std::max(2, TimeoutMs("ws.idle", 60000)));
    idle.keep_alive_pings = true;
    ws.set_option(idle);

    // The hub has decided that this is an upgrade; Beast gets the request in
    // the form it insists on (method, version, host and version headers the
    // hub does not look at).
    http::request<http::string_body> req;
    req.method(http::verb::get);
    req.version(11);
    req.target(raw.target());
    req.set(http::field::host,
            raw[http::field::host].empty() ? "localhost" : raw[http::field::host]);
    req.set(http::field::upgrade, "websocket");
    req.set(http::field::connection, "upgrade");
    req.set(http::field::sec_websocket_key, request.Header("Sec-WebSocket-Key"));
    req.set(http::field::sec_websocket_version, "13");

    error_code ec;
    ws.next_layer().Capture = true;
    ws.accept(req, ec);
    ws.next_layer().Capture = false;
    if (!ec) {
        const std::string head =
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
            "Upgrade\r\nSec-WebSocket-Accept: " +
            WsComputeAcceptKey(request.Header("Sec-WebSocket-Key")) + "\r\n\r\n";
        asio::write(inner, asio::buffer(head), ec);
    }
    if (ec) {
        registry.Log("Handshake esuat la WriteHeader: " + ec.message());
        return true;
    }
    registry.Log("Handshake reusit - conexiune WebSocket noua de la " + peer + ".");
    {
        // A tablet that vanished from the network is noticed even while idle.
        error_code ignored;
        lowest.set_option(asio::socket_base::keep_alive(true), ignored);
    }
    registry.Add(conn.get());

    // Every screen and till registers as soon as it connects: a connection
    // that has not within "ws.register" is no client of the hub.
    const int registerMs = TimeoutMs("ws.register", 10000);
    std::optional<std::chrono::steady_clock::time_point> registerBy =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(registerMs);
    bool late = false;
    for (;;) {
        std::string text;
        bool isText = false;
        if (!conn->Read(text, isText, ec, registerBy, late)) break;
        if (!isText || text.empty()) continue;
        try {
            WsHandleMessage(hub, *conn, text);
        } catch (const std::exception& e) {
            registry.Log(std::string("Eroare la procesarea mesajului: ") + e.what());
        }
        if (registerBy) {
            TWsRole role = TWsRole::wsrNone;
            registry.Update(conn.get(), [&role](TWsConnection& c) { role = c.Role; });
            if (role != TWsRole::wsrNone) registerBy.reset();
        }
    }
    if (late)
        registry.Log("Conexiune WebSocket neinregistrata dupa " + std::to_string(registerMs) +
                     " ms - se inchide (" + peer + ").");
    else if (ec == beast::error::timeout)
        registry.Log("Conexiune WebSocket fara raspuns la ping - se inchide (" + peer + ").");
    if (ec == websocket::error::message_too_big)
        registry.Log("Frame refuzat - payload declarat prea mare: peste " +
                     std::to_string(kWsMaxMessageBytes));

    registry.Remove(conn.get());
    conn->Finish();
    conn.reset();
    registry.Log("Conexiune WebSocket inchisa (" + peer + ").");
    return true;
}

}  // namespace

bool WsHandleUpgrade(TWsHub& hub, const THttpRequest& request, THttpResponse&,
                     TUpgradeContext* connection, const TLogFn& log) {
    hub.Connections.SetLogSink(log);
    if (!WsIsUpgradeRequest(request)) return false;
    if (!connection || !connection->Request) return false;
    if (connection->Plain)
        return RunSession(hub, *connection->Plain, *connection->Plain, request,
                          *connection->Request);
    if (connection->Tls)
        return RunSession(hub, *connection->Tls, connection->Tls->next_layer(), request,
                          *connection->Request);
    return false;
}

}  // namespace kv
