// A sale station on "/ws/sale" for tests: a Boost.Beast WebSocket client
// that registers with a role ("r-sale", "m-sale", ...) and a cash-register id,
// keeps every text it receives and answers the hub's requests ("check_status",
// "close_now") as scripted: at once, after a pause, never, or with a text that
// is no JSON. Its socket lives on one thread of its own (reads, timers and
// writes), so a late answer never meets a read in progress.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kv {
class TWsRegistry;
}

namespace kvtest {

class TFakeSaleStation {
public:
    enum class TMode { Now, Late, Never, Garbage };
    struct TAnswer {
        TMode Mode = TMode::Now;
        int DelayMs = 0;  // Late: the pause before the answer
        // Members of the answer after "type" ("<request>_result") and
        // "correlationId"; Make, when set, builds them from the request.
        nlohmann::ordered_json Members = nlohmann::ordered_json::object();
        std::function<nlohmann::ordered_json(const nlohmann::ordered_json& request)> Make;
        std::string Text = "raspuns fara sens {";  // Garbage: sent as it is

        static TAnswer Now(nlohmann::ordered_json members) {
            TAnswer a;
            a.Members = std::move(members);
            return a;
        }
        static TAnswer Of(TMode mode) {
            TAnswer a;
            a.Mode = mode;
            return a;
        }
    };

    TFakeSaleStation();
    ~TFakeSaleStation();
    TFakeSaleStation(const TFakeSaleStation&) = delete;
    TFakeSaleStation& operator=(const TFakeSaleStation&) = delete;

    // Connects to 127.0.0.1:port, upgrades on "/ws/sale" and sends the
    // registration. False (see Error) when the connection failed.
    bool Connect(int port, const std::string& role, const std::string& idCasaMarcat);
    // How to answer requests of this type; unscripted requests get no answer.
    void Script(const std::string& requestType, TAnswer answer);
    // Every text received so far, parsed (a text that is no JSON is a string).
    std::vector<nlohmann::ordered_json> Received() const;
    std::vector<nlohmann::ordered_json> ReceivedOfType(const std::string& type) const;
    // Waits until `count` messages of the type came; false after timeoutMs
    // (no limit when it is negative).
    bool WaitFor(const std::string& type, size_t count, int timeoutMs = -1) const;
    // Sends the close frame and ends the thread; safe to call twice.
    void Close();
    const std::string& Error() const { return FError; }

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
    std::string FError;
};

// For a hub in this process: waits until it lists `count` connections that
// registered with the role (the hub confirms no registration on the wire).
bool WaitHubListsRole(kv::TWsRegistry& hub, const std::string& role, int count, int timeoutMs = -1);

}  // namespace kvtest
