#include "platform/WebSocketClient.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

namespace kv {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Runs the context's handlers on this thread until ADone is set. Timers
// still armed by the finished operation are not waited for.
void RunUntil(asio::io_context& AIoc, const bool& ADone) {
    AIoc.restart();
    while (!ADone && AIoc.run_one() > 0) {
    }
}

}  // namespace

// One connection: its I/O context (run by the caller's thread during the
// connect and handshake, then by the I/O thread), the stream and the read
// buffer, touched only by the thread running the context.
struct TWebSocketClient::TLink {
    asio::io_context Ioc;
    websocket::stream<beast::tcp_stream> Ws{Ioc};
    beast::flat_buffer ReadBuffer;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> Guard;
    TMessageHandler OnMessage;
    TEndHandler OnEnd;
    std::thread Thread;

    void CloseSocket() {
        error_code ec;
        auto& socket = beast::get_lowest_layer(Ws).socket();
        socket.shutdown(tcp::socket::shutdown_both, ec);
        socket.close(ec);
    }

    void StartRead() {
        Ws.async_read(ReadBuffer, [this](error_code ec, std::size_t) {
            if (ec) {
                // The peer closed the connection or it broke: nothing more
                // is read or written on it.
                CloseSocket();
                if (OnEnd) OnEnd(ec.message());
                return;
            }
            if (Ws.got_text() && OnMessage) OnMessage(beast::buffers_to_string(ReadBuffer.data()));
            ReadBuffer.consume(ReadBuffer.size());
            StartRead();
        });
    }

    // Closing ends the read and any write in flight; with the guard gone the
    // I/O thread then runs out of work and ends.
    void Stop() {
        asio::post(Ioc, [this] { CloseSocket(); });
        Guard.reset();
        if (Thread.joinable()) Thread.join();
    }
};

TWebSocketClient::TWebSocketClient() = default;

TWebSocketClient::~TWebSocketClient() {
    Close();
}

TWebSocketOpenResult TWebSocketClient::Open(const TWebSocketOptions& AOptions) {
    Close();
    // The socket closes with the link on every failure.
    auto link = std::make_unique<TLink>();
    auto& lowest = beast::get_lowest_layer(link->Ws);
    TWebSocketOpenResult result;

    error_code ec;
    tcp::resolver resolver(link->Ioc);
    const auto endpoints =
        resolver.resolve(tcp::v4(), AOptions.Host, std::to_string(AOptions.Port), ec);
    if (ec || endpoints.empty()) {
        result.Error = TWebSocketOpenError::Resolve;
        return result;
    }

    lowest.expires_after(AOptions.ConnectWait);
    bool done = false;
    lowest.async_connect(endpoints.begin()->endpoint(), [&](error_code e) {
        ec = e;
        done = true;
    });
    RunUntil(link->Ioc, done);
    if (ec) {
        result.Error = TWebSocketOpenError::Connect;
        return result;
    }

    link->Ws.auto_fragment(false);
    link->Ws.text(true);
    link->Ws.read_message_max(AOptions.ReadLimit);
    link->Ws.set_option(websocket::stream_base::decorator(
        [subprotocol = AOptions.Subprotocol](websocket::request_type& req) {
            if (!subprotocol.empty())
                req.set(beast::http::field::sec_websocket_protocol, subprotocol);
            req.erase(beast::http::field::user_agent);
        }));
    // The stream's own timer bounds the opening handshake and the closing
    // one (a peer that sends a close and keeps the socket open); reads have
    // no limit.
    lowest.expires_never();
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = AOptions.HandshakeWait;
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    link->Ws.set_option(limits);
    websocket::response_type response;
    done = false;
    link->Ws.async_handshake(response, AOptions.Host + ":" + std::to_string(AOptions.Port),
                             AOptions.Target, [&](error_code e) {
                                 ec = e;
                                 done = true;
                             });
    RunUntil(link->Ioc, done);
    if (ec) {
        // The stream's own errors come from a reply it read and refused (a
        // status other than 101, a wrong accept key); any other error means
        // no reply came.
        if (ec.category() != websocket::make_error_code(websocket::error::closed).category()) {
            result.Error = TWebSocketOpenError::NoReply;
            return result;
        }
        std::ostringstream text;
        text << response;
        result.Error = TWebSocketOpenError::Refused;
        result.Reply = text.str();
        return result;
    }

    link->Ioc.restart();
    // The I/O thread runs until the connection is closed here, even after
    // the peer ended it, so a write handed to it always completes.
    link->Guard.emplace(link->Ioc.get_executor());
    std::lock_guard lock(FLock);
    FLink = std::move(link);
    return result;
}

void TWebSocketClient::StartReading(TMessageHandler AOnMessage, TEndHandler AOnEnd) {
    std::lock_guard lock(FLock);
    if (!FLink || FLink->Thread.joinable()) return;
    FLink->OnMessage = std::move(AOnMessage);
    FLink->OnEnd = std::move(AOnEnd);
    FLink->StartRead();
    TLink* open = FLink.get();
    FLink->Thread = std::thread([open] { open->Ioc.run(); });
}

TWebSocketSend TWebSocketClient::Send(const std::string& AMessage,
                                      std::chrono::milliseconds AWait) {
    std::lock_guard lock(FLock);
    if (!FLink) return TWebSocketSend::Failed;
    auto message = std::make_shared<std::string>(AMessage);
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> outcome = done->get_future();
    TLink* link = FLink.get();
    asio::post(link->Ioc, [link, message, done] {
        link->Ws.async_write(asio::buffer(*message),
                             [message, done](error_code ec, std::size_t) { done->set_value(!ec); });
    });
    if (outcome.wait_for(AWait) == std::future_status::ready)
        return outcome.get() ? TWebSocketSend::Sent : TWebSocketSend::Failed;
    // The peer takes nothing in: give the connection up, which also ends
    // the stuck write.
    asio::post(link->Ioc, [link] { link->CloseSocket(); });
    return TWebSocketSend::Stuck;
}

void TWebSocketClient::Close() {
    std::lock_guard lock(FLock);
    if (!FLink) return;
    FLink->Stop();
    FLink.reset();
}

bool TWebSocketClient::IsOpen() const {
    std::lock_guard lock(FLock);
    return FLink != nullptr;
}

}  // namespace kv
