/*
 * Answers HTTP requests for a test from scripts and handlers chosen by verb and path, and records
 * each request. Every listener of a peer feeds the same Answer(), so all share one set of scripts,
 * counters and recorded requests, guarded by FLock. A handler goes before a script, and a script
 * before the Unscripted() reply. Tests set up the replies, let the code under test connect, and
 * then count or inspect what arrived.
 */
#include "support/FakeHttpPeer.h"

#include <chrono>
#include <thread>

#include "support/AwaitState.h"

namespace kvtest {
namespace {

// Drops the query, so "/jobs?id=7" is looked up as "/jobs". Without a '?' find returns npos and
// substr keeps the whole target.
std::string PathOf(const std::string& target) {
    return target.substr(0, target.find('?'));
}

std::string Key(const std::string& verb, const std::string& path) {
    return verb + " " + path;
}

}  // namespace

TFakeHttpPeer::TFakeHttpPeer()
    : FServer(std::make_unique<TFakeHttpServer>(
          [this](const TFakeHttpRequest& rq) { return Answer(rq); })),
      FPort(FServer->Port()) {}

TFakeHttpPeer::TFakeHttpPeer(const TFakeHttpTls& tls)
    : FServer(std::make_unique<TFakeHttpServer>(
          [this](const TFakeHttpRequest& rq) { return Answer(rq); }, tls)),
      FPort(FServer->Port()) {}

// The servers call back into this object through `this`, so they are destroyed before the scripts
// and the lock they use.
TFakeHttpPeer::~TFakeHttpPeer() {
    Stop();
}

void TFakeHttpPeer::Stop() {
    FServer.reset();
    FMoreServers.clear();
}

int TFakeHttpPeer::Listen(const TFakeHttpTls& tls) {
    FMoreServers.push_back(std::make_unique<TFakeHttpServer>(
        [this](const TFakeHttpRequest& rq) { return Answer(rq); }, tls));
    return FMoreServers.back()->Port();
}

// Reaches only the servers that exist now; one added by a later Listen() is not switched.
void TFakeHttpPeer::ServeConcurrently() {
    if (FServer) FServer->ServeConcurrently();
    for (auto& s : FMoreServers) s->ServeConcurrently();
}

TFakeHttpReply TFakeHttpPeer::Unscripted(const TFakeHttpRequest&) {
    return Json(404, R"({"error":"none"})");
}

TFakeHttpReply TFakeHttpPeer::Json(int status, const std::string& body) {
    TFakeHttpReply r;
    r.Status = status;
    r.Reason = status == 200 ? "OK" : "Status";
    r.Headers = {{"Content-Type", "application/json"}};
    r.Body = body;
    return r;
}

// Replaces any earlier script for the key and restarts its count. An empty list leaves the key to
// Unscripted().
void TFakeHttpPeer::Script(const std::string& verb, const std::string& path,
                           std::vector<TFakeHttpReply> replies) {
    std::vector<std::pair<TFakeHttpReply, long long>> script;
    for (auto& r : replies) script.emplace_back(std::move(r), 1);
    std::lock_guard lock(FLock);
    FScripts[Key(verb, path)] = std::move(script);
    FServed[Key(verb, path)] = 0;
}

void TFakeHttpPeer::ScriptPendingThen(const std::string& verb, const std::string& path,
                                      const TFakeHttpReply& pending, int times,
                                      const TFakeHttpReply& final) {
    std::vector<std::pair<TFakeHttpReply, long long>> script;
    // With no pending rounds the first request already gets the final reply.
    if (times > 0) script.emplace_back(pending, times);
    script.emplace_back(final, 1);
    std::lock_guard lock(FLock);
    FScripts[Key(verb, path)] = std::move(script);
    FServed[Key(verb, path)] = 0;
}

void TFakeHttpPeer::Handle(const std::string& verb, const std::string& path, THandler handler) {
    std::lock_guard lock(FLock);
    FHandlers[Key(verb, path)] = std::move(handler);
}

TFakeHttpReply TFakeHttpPeer::Answer(const TFakeHttpRequest& request) {
    const std::string key = Key(request.Method, PathOf(request.Target));
    // Copied out under the lock, so Handle() may replace the entry while the old handler is still
    // running.
    THandler handler;
    {
        std::lock_guard lock(FLock);
        FRequests.push_back(request);
        auto h = FHandlers.find(key);
        auto s = FScripts.find(key);
        if (h != FHandlers.end()) {
            handler = h->second;
        } else if (s != FScripts.end() && !s->second.empty()) {
            // The count of earlier requests is walked through the stages. With pending 3 times and
            // then final, requests 0 to 2 get pending; request 3 leaves 3 - 3 = 0, below 1, and
            // gets final. Later ones run past the end and repeat the last reply.
            long long n = FServed[key]++;
            for (const auto& [reply, times] : s->second) {
                if (n < times) return reply;
                n -= times;
            }
            return s->second.back().first;
        }
    }
    // Handlers and the default answer run unlocked: they may take their time.
    return handler ? handler(request) : Unscripted(request);
}

std::vector<TFakeHttpRequest> TFakeHttpPeer::Requests() const {
    std::lock_guard lock(FLock);
    return FRequests;
}

std::vector<TFakeHttpRequest> TFakeHttpPeer::Requests(const std::string& verb,
                                                      const std::string& path) const {
    std::vector<TFakeHttpRequest> out;
    std::lock_guard lock(FLock);
    for (const auto& r : FRequests)
        if (r.Method == verb && PathOf(r.Target) == path) out.push_back(r);
    return out;
}

int TFakeHttpPeer::Count(const std::string& verb, const std::string& path) const {
    return static_cast<int>(Requests(verb, path).size());
}

// Polls the record instead of waiting for a signal. Answer() records a request before choosing its
// reply, so the count can be reached while a handler is still working on the answer.
bool TFakeHttpPeer::WaitCount(const std::string& verb, const std::string& path, int count,
                              int timeoutMs) const {
    return AwaitStateWithin(
        timeoutMs, [&] { return Count(verb, path) >= count; }, 2);
}

}  // namespace kvtest
