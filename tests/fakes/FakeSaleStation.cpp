/*
 * Plays a scripted WebSocket client against the hub. Connect does the handshake and registration
 * synchronously, then starts one thread that runs the reads, the answers and the writes. Each
 * incoming message is recorded under Lock, matched by its type against the Answers a test set with
 * Script, and answered through the Outbox. WaitFor and Close sleep on Changed, which is signalled
 * on each message and when the read ends. Close hands the shutdown to the station's thread and
 * joins it.
 */
#include "fakes/FakeSaleStation.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "kitchen/WebSocketHub.h"
#include "support/AwaitState.h"
#include "support/WsTestClient.h"

namespace kvtest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::ordered_json;

struct TFakeSaleStation::TImpl {
    asio::io_context Io;
    std::unique_ptr<websocket::stream<tcp::socket>> Ws;
    beast::flat_buffer Buffer;
    // Touched on the station's thread only.
    std::deque<std::string> Outbox;
    bool Writing = false;
    std::list<asio::steady_timer> Timers;
    std::thread Thread;

    mutable std::mutex Lock;
    mutable std::condition_variable Changed;
    std::vector<json> Received;
    std::map<std::string, TAnswer> Answers;
    bool Ended = false;

    // Each finished read starts the next, so no two reads overlap. An error, the end of the
    // connection included, stops the chain and sets Ended, which Close waits for.
    void Read() {
        Ws->async_read(Buffer, [this](beast::error_code ec, size_t) {
            if (ec) {
                std::lock_guard lock(Lock);
                Ended = true;
                Changed.notify_all();
                return;
            }
            const std::string text = beast::buffers_to_string(Buffer.data());
            Buffer.consume(Buffer.size());
            OnMessage(text);
            Read();
        });
    }

    void OnMessage(const std::string& text) {
        json msg = json::parse(text, nullptr, false);
        // Text that does not parse is kept as a JSON string, so it shows in Received but fails
        // is_object and gets no answer.
        if (msg.is_discarded()) msg = text;
        TAnswer answer;
        bool scripted = false;
        {
            std::lock_guard lock(Lock);
            Received.push_back(msg);
            if (msg.is_object()) {
                auto it = Answers.find(msg.value("type", ""));
                if (it != Answers.end()) {
                    answer = it->second;
                    scripted = true;
                }
            }
            Changed.notify_all();
        }
        // The answer was copied under the lock, so Make runs without it and may itself call
        // Received or Script.
        if (!scripted || answer.Mode == TMode::Never) return;
        std::string reply = answer.Text;
        if (answer.Mode != TMode::Garbage) {
            json r;
            r["type"] = msg.value("type", "") + "_result";
            r["correlationId"] = msg.value("correlationId", "");
            const json members = answer.Make ? answer.Make(msg) : answer.Members;
            // Set after the two standard members, so a scripted type or correlationId replaces the
            // one taken from the request.
            for (const auto& [key, value] : members.items()) r[key] = value;
            reply = r.dump();
        }
        if (answer.Mode != TMode::Late) return Send(std::move(reply));
        // Destroying a timer cancels its wait, so it stays in the list until the station goes.
        auto& timer = Timers.emplace_back(Io, std::chrono::milliseconds(answer.DelayMs));
        timer.async_wait([this, reply = std::move(reply)](beast::error_code ec) mutable {
            if (!ec) Send(std::move(reply));
        });
    }

    void Send(std::string text) {
        // Beast allows one write at a time, so a text that comes during a write waits in the queue
        // for WriteNext.
        Outbox.push_back(std::move(text));
        if (!Writing) WriteNext();
    }

    void WriteNext() {
        Writing = true;
        Ws->text(true);
        // The buffer only points at the front text, which must stay in Outbox until the handler
        // runs; adding to the back of a deque does not move it.
        Ws->async_write(asio::buffer(Outbox.front()), [this](beast::error_code ec, size_t) {
            Outbox.pop_front();
            if (ec || Outbox.empty()) {
                Writing = false;
                return;
            }
            WriteNext();
        });
    }
};

TFakeSaleStation::TFakeSaleStation() : FImpl(std::make_unique<TImpl>()) {}

TFakeSaleStation::~TFakeSaleStation() {
    Close();
}

bool TFakeSaleStation::Connect(int port, const std::string& role, const std::string& idCasaMarcat) {
    try {
        tcp::socket socket(FImpl->Io);
        socket.connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
        FImpl->Ws = std::make_unique<websocket::stream<tcp::socket>>(std::move(socket));
        websocket::stream_base::timeout limits{};
        limits.handshake_timeout = std::chrono::seconds(5);
        limits.idle_timeout = websocket::stream_base::none();
        limits.keep_alive_pings = false;
        FImpl->Ws->set_option(limits);
        FImpl->Ws->handshake("127.0.0.1", "/ws/sale");
        FImpl->Ws->text(true);
        FImpl->Ws->write(asio::buffer(RegisterMessage(role, "", idCasaMarcat)));
    } catch (const std::exception& e) {
        FError = e.what();
        FImpl->Ws.reset();
        return false;
    }
    // The pending read is the work that keeps Io.run going; a thread started before it could find
    // nothing to do and return at once.
    FImpl->Read();
    FImpl->Thread = std::thread([this] { FImpl->Io.run(); });
    return true;
}

void TFakeSaleStation::Script(const std::string& requestType, TAnswer answer) {
    std::lock_guard lock(FImpl->Lock);
    FImpl->Answers[requestType] = std::move(answer);
}

std::vector<json> TFakeSaleStation::Received() const {
    std::lock_guard lock(FImpl->Lock);
    return FImpl->Received;
}

std::vector<json> TFakeSaleStation::ReceivedOfType(const std::string& type) const {
    std::vector<json> out;
    for (const auto& m : Received())
        if (m.is_object() && m.value("type", "") == type) out.push_back(m);
    return out;
}

bool TFakeSaleStation::WaitFor(const std::string& type, size_t count, int timeoutMs) const {
    std::unique_lock lock(FImpl->Lock);
    return AwaitSignal(FImpl->Changed, lock, timeoutMs, [&] {
        size_t n = 0;
        for (const auto& m : FImpl->Received)
            if (m.is_object() && m.value("type", "") == type) ++n;
        return n >= count;
    });
}

void TFakeSaleStation::Close() {
    // No thread means Connect failed or was never called, or Close already joined it.
    if (!FImpl->Thread.joinable()) return;
    // Ws, Timers and Writing belong to the station's thread, so the shutdown runs there. A
    // cancelled timer's handler gets an error and sends nothing.
    asio::post(FImpl->Io, [impl = FImpl.get()] {
        for (auto& t : impl->Timers) t.cancel();
        // A close may not overlap a write: a station cut off mid-answer just
        // drops its socket.
        if (impl->Writing) {
            beast::error_code ignored;
            impl->Ws->next_layer().close(ignored);
            return;
        }
        impl->Ws->async_close(websocket::close_code::normal, [](beast::error_code) {});
    });
    {
        // The read ends with the close handshake; a hub that never answers
        // the close is cut off.
        std::unique_lock lock(FImpl->Lock);
        FImpl->Changed.wait_for(lock, std::chrono::seconds(3), [&] { return FImpl->Ended; });
    }
    FImpl->Io.stop();
    FImpl->Thread.join();
}

bool WaitHubListsRole(kv::TWsRegistry& hub, const std::string& role, int count, int timeoutMs) {
    return AwaitStateWithin(timeoutMs, [&] {
        int n = 0;
        // The comparison adds 0 or 1; the count must match exactly, so one connection too many
        // keeps the wait going.
        for (const auto& c : hub.Snapshot()) n += c.RoleStr == role;
        return n == count;
    });
}

}  // namespace kvtest
