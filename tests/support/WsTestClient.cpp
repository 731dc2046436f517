/*
 * Drives a WebSocket connection with blocking Beast calls, over either a plain or a TLS stream.
 * Connect builds the stream and does the handshakes; after it, SendText, ReadText and Close reach
 * that stream through With. Exceptions thrown by these calls become a false result, and their text
 * stays in FError until the next failure replaces it.
 */
#include "support/WsTestClient.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>

namespace kvtest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct TWsTestClient::TImpl {
    // Io and Ctx are declared before the streams that use them, so they are destroyed after them.
    asio::io_context Io;
    asio::ssl::context Ctx{asio::ssl::context::tls_client};
    std::unique_ptr<websocket::stream<tcp::socket>> Plain;
    std::unique_ptr<websocket::stream<asio::ssl::stream<tcp::socket>>> Tls;
    beast::flat_buffer Buffer;

    template <class F>
    auto With(F&& f) {
        // Needs a stream made by Connect. The callable is compiled for both stream types, so its
        // two results must share a type.
        return Plain ? f(*Plain) : f(*Tls);
    }
};

TWsTestClient::TWsTestClient() : FImpl(std::make_unique<TImpl>()) {
    // Lets the handshake accept a self-signed certificate, such as the one TWsHubServer makes.
    FImpl->Ctx.set_verify_mode(asio::ssl::verify_none);
}

// Defined here because unique_ptr needs the complete TImpl to delete it.
TWsTestClient::~TWsTestClient() = default;

bool TWsTestClient::Connect(int port, bool tls, const std::string& path, int receiveBuffer,
                            int timeoutMs) {
    try {
        tcp::socket socket(FImpl->Io);
        socket.open(tcp::v4());
        // Set before connect, since TCP settles window scaling during its handshake.
        if (receiveBuffer > 0)
            socket.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
        // Splits the milliseconds into seconds and microseconds: 1500 gives 1 and 500000.
        timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        socket.connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
        if (tls) {
            FImpl->Tls = std::make_unique<websocket::stream<asio::ssl::stream<tcp::socket>>>(
                std::move(socket), FImpl->Ctx);
            FImpl->Tls->next_layer().handshake(asio::ssl::stream_base::client);
            FImpl->Tls->handshake("127.0.0.1", path);
        } else {
            FImpl->Plain = std::make_unique<websocket::stream<tcp::socket>>(std::move(socket));
            FImpl->Plain->handshake("127.0.0.1", path);
        }
        FImpl->With([](auto& ws) {
            // Each write goes out as a single frame; an incoming message above 64 MiB makes the
            // read fail.
            ws.auto_fragment(false);
            ws.read_message_max(64 * 1024 * 1024);
            return 0;
        });
        return true;
    } catch (const std::exception& e) {
        FError = e.what();
        return false;
    }
}

bool TWsTestClient::SendText(const std::string& text) {
    try {
        FImpl->With([&](auto& ws) {
            ws.text(true);
            ws.write(asio::buffer(text));
            return 0;
        });
        return true;
    } catch (const std::exception& e) {
        FError = e.what();
        return false;
    }
}

bool TWsTestClient::ReadText(std::string& text) {
    try {
        for (;;) {
            // Reading appends to the buffer, so the previous message, or a skipped binary one,
            // must be dropped first.
            FImpl->Buffer.clear();
            const bool isText = FImpl->With([&](auto& ws) {
                ws.read(FImpl->Buffer);
                return ws.got_text();
            });
            if (!isText) continue;
            text = beast::buffers_to_string(FImpl->Buffer.data());
            return true;
        }
    } catch (const std::exception& e) {
        FError = e.what();
        return false;
    }
}

bool TWsTestClient::Close() {
    try {
        FImpl->With([](auto& ws) {
            // Messages still arriving before the server's close frame are read and discarded here.
            ws.close(websocket::close_code::normal);
            return 0;
        });
        return true;
    } catch (const boost::system::system_error& e) {
        // The hub ends a TLS session with the WebSocket close and the TCP
        // end, without a TLS close_notify.
        if (e.code() == asio::ssl::error::stream_truncated) return true;
        FError = e.what();
        return false;
    } catch (const std::exception& e) {
        FError = e.what();
        return false;
    }
}

std::string RegisterMessage(const std::string& role, const std::string& section,
                            const std::string& idCasaMarcat) {
    nlohmann::ordered_json j;
    j["type"] = "register";
    j["role"] = role;
    // Empty values leave their key out: role "x" alone gives {"type":"register","role":"x"}, in
    // insertion order.
    if (!section.empty()) j["section"] = section;
    if (!idCasaMarcat.empty()) j["idCasaMarcat"] = idCasaMarcat;
    return j.dump();
}

}  // namespace kvtest
