/*
 * Serves a caller's hub on a plain and a TLS port from construction to destruction, offering each
 * request to the hub's upgrade handler first.
 */
#include "support/WsHubServer.h"

#include "host/HttpServer.h"
#include "kitchen/WebSocketHub.h"
#include "kitchen/WebSocketMessages.h"
#include "support/ServiceProcess.h"

namespace kvtest {

TWsHubServer::TWsHubServer(kv::TWsHub& hub) : FHub(hub) {
    // Both files must be written before MakeServerTlsContext below is given their paths.
    MakeSelfSignedCert(FDir.File("c.pem"), FDir.File("k.pem"));
    FServer = std::make_unique<kv::THttpServer>(
        [this](kv::THttpRequest& request, kv::THttpResponse& response,
               kv::TUpgradeContext& upgrade) {
            if (kv::WsHandleUpgrade(FHub, request, response, &upgrade, [](const std::string&) {}))
                return true;
            response.Status = 404;
            return false;
        },
        nullptr);
    FPort = FreePort();
    FTlsPort = FreePort();
    FServer->Start({{"127.0.0.1", static_cast<uint16_t>(FPort), false},
                    {"127.0.0.1", static_cast<uint16_t>(FTlsPort), true}},
                   kv::MakeServerTlsContext(FDir.File("c.pem"), FDir.File("k.pem"), ""));
}

TWsHubServer::~TWsHubServer() {
    // The request handler uses FHub through this object, so the server stops first; the hub lives
    // on with its log sink cleared.
    FServer->Stop();
    FHub.Connections.SetLogSink(nullptr);
}

}  // namespace kvtest
