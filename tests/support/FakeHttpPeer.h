// A scripted HTTP peer on 127.0.0.1 for the tests of the network terminals'
// adapters: it keeps every request whole (head as it came, headers in order,
// body bytes) and answers each verb and path from a script of replies, the
// last one repeating, with the faults of TFakeHttpReply on demand (a delay,
// no answer, a body cut short). A path without a script answers 404 (or
// what a derived fake's Unscripted answers); a handler may also compute
// replies. It speaks plain HTTP or TLS, and may listen on further ports
// (another TLS set-up) that share its scripts and its record.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fakes/FakeHttpServer.h"

namespace kvtest {

class TFakeHttpPeer {
public:
    using THandler = std::function<TFakeHttpReply(const TFakeHttpRequest&)>;

    TFakeHttpPeer();
    explicit TFakeHttpPeer(const TFakeHttpTls& tls);
    virtual ~TFakeHttpPeer();
    TFakeHttpPeer(const TFakeHttpPeer&) = delete;
    TFakeHttpPeer& operator=(const TFakeHttpPeer&) = delete;

    int Port() const { return FPort; }
    // Stops answering (the port closes). Derived fakes call it first in
    // their destructor, so no request reaches their state as it goes away.
    void Stop();
    // One more listener answering like the first; returns its port.
    int Listen(const TFakeHttpTls& tls);
    // Every listener serves each connection on a thread of its own.
    void ServeConcurrently();

    // Replies for a verb and path (the target without its query), in order;
    // the last one answers every later request.
    void Script(const std::string& verb, const std::string& path,
                std::vector<TFakeHttpReply> replies);
    // `pending` answered `times` times, then `final` for ever.
    void ScriptPendingThen(const std::string& verb, const std::string& path,
                           const TFakeHttpReply& pending, int times, const TFakeHttpReply& final);
    // A handler for a verb and path; it takes precedence over a script.
    void Handle(const std::string& verb, const std::string& path, THandler handler);

    std::vector<TFakeHttpRequest> Requests() const;
    std::vector<TFakeHttpRequest> Requests(const std::string& verb, const std::string& path) const;
    int Count(const std::string& verb, const std::string& path) const;
    // Waits until `count` requests of the verb and path came; false when
    // the time ran out (no limit when timeoutMs is negative).
    bool WaitCount(const std::string& verb, const std::string& path, int count,
                   int timeoutMs = -1) const;

    // A JSON reply with a status.
    static TFakeHttpReply Json(int status, const std::string& body);

protected:
    // The answer where no handler and no script is set (any thread).
    virtual TFakeHttpReply Unscripted(const TFakeHttpRequest& request);

private:
    TFakeHttpReply Answer(const TFakeHttpRequest& request);

    mutable std::mutex FLock;
    std::vector<TFakeHttpRequest> FRequests;
    // Per verb and path: replies with how many times each answers in turn.
    std::map<std::string, std::vector<std::pair<TFakeHttpReply, long long>>> FScripts;
    std::map<std::string, long long> FServed;
    std::map<std::string, THandler> FHandlers;
    std::unique_ptr<TFakeHttpServer> FServer;
    std::vector<std::unique_ptr<TFakeHttpServer>> FMoreServers;
    int FPort = 0;
};

}  // namespace kvtest
