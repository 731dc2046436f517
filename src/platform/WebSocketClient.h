// A WebSocket client over plain TCP, for devices on the shop's network that
// speak JSON text messages over a WebSocket.
//
// One I/O thread per open connection runs the socket from the end of the
// opening handshake to Close(): it reads every message, hands each text
// message to the caller's handler (binary messages are dropped, pings are
// answered) and performs the writes handed to it. The stream is touched only
// by the thread running its I/O context, so a write from another thread goes
// to the I/O thread and the writer waits for its outcome.
//
// Reads have no limit in time (a quiet peer is no failure); the opening and
// the closing handshakes and each write are bounded by the waits the caller
// gives, which come from the waits registry.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kv {

struct TWebSocketOptions {
    std::string Host;
    std::uint16_t Port = 80;
    std::string Target = "/";
    // Sent as Sec-WebSocket-Protocol when not empty. No User-Agent is sent.
    std::string Subprotocol;
    std::chrono::milliseconds ConnectWait{10000};
    std::chrono::milliseconds HandshakeWait{10000};
    // The largest message read; a larger one ends the connection.
    std::size_t ReadLimit = 65536;
};

enum class TWebSocketOpenError {
    None,
    Resolve,  // the host name has no IPv4 address
    Connect,  // no TCP connection within the connect wait
    NoReply,  // no handshake reply (timed out, connection ended)
    Refused,  // the peer answered with something other than an upgrade
};

struct TWebSocketOpenResult {
    TWebSocketOpenError Error = TWebSocketOpenError::None;
    // With Refused: the reply the peer gave, as it came (status line and
    // header fields).
    std::string Reply;
    explicit operator bool() const { return Error == TWebSocketOpenError::None; }
};

enum class TWebSocketSend {
    Sent,
    Failed,  // not open, or the write failed
    Stuck,   // the write did not end within its wait: the connection is closed
};

class TWebSocketClient {
public:
    // A text message, called on the I/O thread.
    using TMessageHandler = std::function<void(std::string AMessage)>;
    // The read ended (the peer closed, the connection broke, or Close() was
    // called), called once on the I/O thread after the socket was closed.
    using TEndHandler = std::function<void(const std::string& AReason)>;

    TWebSocketClient();
    // Closes and joins the I/O thread.
    ~TWebSocketClient();
    TWebSocketClient(const TWebSocketClient&) = delete;
    TWebSocketClient& operator=(const TWebSocketClient&) = delete;

    // Connects and performs the opening handshake on the caller's thread.
    // An open connection is closed first.
    TWebSocketOpenResult Open(const TWebSocketOptions& AOptions);
    // Starts the I/O thread on the opened connection: from here on the
    // handlers are called. Once per successful Open.
    void StartReading(TMessageHandler AOnMessage, TEndHandler AOnEnd);
    // Writes one text message and waits at most AWait for the write to end.
    // Writes are one at a time; Close() waits for one in flight.
    TWebSocketSend Send(const std::string& AMessage, std::chrono::milliseconds AWait);
    // Closes the socket (which ends the read and any write) and joins the
    // I/O thread. Not to be called from a handler.
    void Close();
    bool IsOpen() const;

private:
    struct TLink;
    // One write at a time; held while the connection is replaced.
    mutable std::mutex FLock;
    std::unique_ptr<TLink> FLink;
};

}  // namespace kv
