// "order_new" to 50 kitchen displays on loopback: frames per second that the
// hub's BroadcastToSection delivers (through its sessions, strands and write
// queues), as a ratio of a bare Beast WebSocket write loop to as many clients
// in the same run (one thread writing each frame to every client in turn).
//
//   bench_ws_broadcast [frames=2000] [displays=50]
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/HttpServer.h"
#include "kitchen/WebSocketHub.h"
#include "kitchen/WebSocketMessages.h"
#include "platform/Paths.h"
#include "stores/osskds/OssKdsStore.h"
#include "support/ServiceProcess.h"
#include "support/TempDir.h"
#include "support/WsTestClient.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Builds the message text, in which only orderNumber changes from frame to frame. Both senders
// call it once per frame inside the timed part, not once per client, so its cost weighs on both
// rates alike.
std::string OrderNew(int i) {
    nlohmann::ordered_json j;
    j["type"] = "order_new";
    j["orderId"] = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    j["orderNumber"] = std::to_string(i);
    j["createdAt"] = "2026-03-05 14:07:09";
    j["mentions"] = nlohmann::ordered_json::array({"La pachet"});
    j["lines"] = nlohmann::ordered_json::array();
    for (int k = 0; k < 4; ++k)
        j["lines"].push_back({{"productName", "Pizza Margherita"},
                              {"quantity", 2},
                              {"notes", "fara ceapa"},
                              {"servingOrder", k}});
    return j.dump();
}

// Reads `frames` messages on every client; returns when all are in.
double ReadAll(std::vector<std::unique_ptr<kvtest::TWsTestClient>>& clients, int frames,
               const std::function<void()>& send) {
    std::vector<std::thread> readers;
    std::atomic<int> done{0};
    // The raw pointer is copied into each thread, which then reads only its own client. The vector
    // keeps ownership and must stay unchanged until the joins.
    for (auto& c : clients)
        readers.emplace_back([&, client = c.get()] {
            std::string t;
            for (int i = 0; i < frames && client->ReadText(t); ++i) {
            }
            ++done;
        });
    // The readers are created before the clock starts, so they drain the sockets while send runs.
    // With nobody reading, full socket buffers would block the bare loop's writes.
    const auto t0 = Clock::now();
    send();
    // Time ends when the last reader finishes, not when send returns: a broadcast may return with
    // frames still queued.
    for (auto& r : readers) r.join();
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    // Counts deliveries, not messages: 2000 frames to 50 clients are 100,000, so 2 seconds would
    // give 50,000 frames/s.
    return frames * static_cast<double>(clients.size()) / secs;
}

double Hub(kv::TOssKdsStore& orders, int frames, int displays) {
    kv::TWsHub hub(orders);
    // The handler holds hub by reference, so hub is declared before the server and outlives it.
    auto server = std::make_unique<kv::THttpServer>(
        [&hub](kv::THttpRequest& rq, kv::THttpResponse& rs, kv::TUpgradeContext& up) {
            return kv::WsHandleUpgrade(hub, rq, rs, &up, [](const std::string&) {});
        },
        nullptr);
    const int port = kvtest::FreePort();
    server->Start({{"127.0.0.1", static_cast<uint16_t>(port), false}}, nullptr);
    std::vector<std::unique_ptr<kvtest::TWsTestClient>> clients;
    for (int i = 0; i < displays; ++i) {
        clients.push_back(std::make_unique<kvtest::TWsTestClient>());
        clients.back()->Connect(port, false, "/ws/osskds", 0, 30000);
        // Registering under PIZZA is what ties the client to the section broadcast to below.
        // Waiting for the reply also takes it off the socket; left there, it would count as the
        // first frame and the reader would stop one frame short.
        clients.back()->SendText(kvtest::RegisterMessage("kds", "PIZZA"));
        std::string sync;
        clients.back()->ReadText(sync);
    }
    const double rate = ReadAll(clients, frames, [&] {
        for (int i = 0; i < frames; ++i) hub.Connections.BroadcastToSection("PIZZA", OrderNew(i));
    });
    clients.clear();
    server->Stop();
    return rate;
}

// The yardstick: plain blocking writes with no queue or strand. Since every call is synchronous,
// io never has to be run.
double Bare(int frames, int displays) {
    asio::io_context io;
    // Port 0 lets the system pick a free port, which is read back on the next line.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const int port = acceptor.local_endpoint().port();
    std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> servers;
    std::vector<std::unique_ptr<kvtest::TWsTestClient>> clients;
    for (int i = 0; i < displays; ++i) {
        clients.push_back(std::make_unique<kvtest::TWsTestClient>());
        // Connect needs the other end to accept and answer the handshake, so it runs on its own
        // thread while this one does that. The join comes before the next push_back, which could
        // move the elements the thread reaches through clients.
        std::thread connector([&] { clients.back()->Connect(port, false, "/", 0, 30000); });
        auto ws = std::make_unique<websocket::stream<tcp::socket>>(acceptor.accept());
        ws->accept();
        // Sends each message as one WebSocket frame instead of splitting it.
        ws->auto_fragment(false);
        connector.join();
        servers.push_back(std::move(ws));
    }
    return ReadAll(clients, frames, [&] {
        for (int i = 0; i < frames; ++i) {
            // Built once and shared by all clients. Each write blocks until its data is handed
            // over, so the string need only live for this turn, and a slow client delays those
            // after it.
            const std::string frame = OrderNew(i);
            for (auto& ws : servers) ws->write(asio::buffer(frame));
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int displays = argc > 2 ? std::atoi(argv[2]) : 50;
    // The displays' state on registering comes from an order-display store of its own.
    kvtest::TTempDir home;
    // Comes before DefaultOptions and Open, so the store is set up with the temporary home already
    // in place.
    kv::TPaths::SetHomeForTests(home.Path());
    kv::TOssKdsStore orders(kv::TOssKdsStore::DefaultOptions());
    orders.Open();
    // The two runs follow one another, each closing its own clients, so they don't compete for the
    // processor.
    const double bare = Bare(frames, displays);
    const double hub = Hub(orders, frames, displays);
    std::printf("bare Beast write loop: %.0f frames/s\n", bare);
    std::printf("hub BroadcastToSection: %.0f frames/s\n", hub);
    std::printf("ratio hub/bare: %.2f\n", hub / bare);
    return 0;
}
