// The WebSocket hub on an in-process server: "/ws/osskds" and "/ws/sale" on
// a plain and a TLS port of 127.0.0.1 (self-signed certificate), every other
// request answered 404. For tests that put real WebSocket clients against
// the hub without starting the service.
#pragma once

#include <memory>

#include "support/TempDir.h"

namespace kv {
class THttpServer;
struct TWsHub;
}  // namespace kv

namespace kvtest {

class TWsHubServer {
public:
    // The sessions register with `hub`, which outlives the server.
    explicit TWsHubServer(kv::TWsHub& hub);
    ~TWsHubServer();
    TWsHubServer(const TWsHubServer&) = delete;
    TWsHubServer& operator=(const TWsHubServer&) = delete;
    int Port() const { return FPort; }
    int TlsPort() const { return FTlsPort; }

private:
    kv::TWsHub& FHub;
    TTempDir FDir;
    std::unique_ptr<kv::THttpServer> FServer;
    int FPort = 0, FTlsPort = 0;
};

}  // namespace kvtest
