// A WebSocket client for tests (Beast, synchronous): plain or TLS to a port
// of 127.0.0.1. Every wait is bounded by the socket's receive time-out.
#pragma once

#include <memory>
#include <string>

namespace kvtest {

class TWsTestClient {
public:
    TWsTestClient();
    ~TWsTestClient();
    TWsTestClient(const TWsTestClient&) = delete;
    TWsTestClient& operator=(const TWsTestClient&) = delete;

    // Connects and upgrades. receiveBuffer > 0 sets a small socket receive
    // buffer first (a client that falls behind fills up at once).
    bool Connect(int port, bool tls, const std::string& path = "/ws/osskds", int receiveBuffer = 0,
                 int timeoutMs = 5000);
    bool SendText(const std::string& text);
    // The next text message; false when the connection ended or nothing came in time.
    bool ReadText(std::string& text);
    // Sends a close frame and waits for the server's.
    bool Close();
    const std::string& Error() const { return FError; }

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
    std::string FError;
};

// {"type":"register","role":role,...} as a kitchen display or sale station sends it.
std::string RegisterMessage(const std::string& role, const std::string& section = "",
                            const std::string& idCasaMarcat = "");

}  // namespace kvtest
