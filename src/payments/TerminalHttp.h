// The request routine of the card terminals spoken to with JSON over plain
// HTTP on the shop's network, and what their adapters share besides: one
// request per call on a fresh connection, no proxy whatever the environment
// says, nothing cached, only the header lines the adapter gives (libcurl adds
// no Accept, Expect or content type of its own), the body bytes as given, the
// reply's bytes as they came (taken as UTF-8).
//
// The waits come from the waits registry: "card.http.connect" until the
// connection stands and "card.http.transfer" from then until the whole reply
// came (60000 ms each). Abort() from another thread ends the request in
// flight at once.
//
// Also here: the worker thread an adapter runs a payment on (its own request
// routine, a pause that a stop wakes, joined by its owner), the terminals'
// ISO 8601 date and time, and the system tick count.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "payments/PaymentProvider.h"
#include "platform/Clock.h"
#include "platform/HttpClient.h"

namespace kv {

struct TTerminalHttpRequest {
    std::string Host;  // a host name or an IPv4 address
    std::uint16_t Port = 0;
    std::string Verb = "GET";  // "GET", "POST", "DELETE"
    std::string Path = "/";    // the request target, beginning with "/"
    // Zero or more header lines, each ending in CR LF.
    std::string HeaderBlock;
    bool HasBody = false;
    std::string Body;  // UTF-8, sent byte for byte
    std::string UserAgent;
    THttpWait ConnectWait{"card.http.connect", 60000};
    THttpWait TransferWait{"card.http.transfer", 60000};
};

struct TTerminalHttpReply {
    // The reply's HTTP status, whatever its value; -1 when no reply came
    // (not resolved, refused, timed out, dropped before the reply's head).
    int Status = -1;
    // The reply's body; what came of it when it was cut short; empty when
    // there was no reply.
    std::string Reply;
    // How the transfer went, for adapters that word each failure.
    THttpResult Transport;
};

// The header lines of a block, in order ("Name: value\r\n" each; the value
// keeps its blanks but the one after the colon).
THttpHeaders ParseHeaderBlock(const std::string& ABlock);

class TTerminalHttp {
public:
    TTerminalHttpReply Send(const TTerminalHttpRequest& ARequest);
    // The same with ABody as the body (none when null): the status, and the
    // reply in AReply. AReached (when given): a connection stood, so the
    // terminal may have the request.
    int Send(TTerminalHttpRequest ARequest, const std::string* ABody, std::string& AReply,
             bool* AReached = nullptr);
    // Ends the request in flight and fails every later one at once.
    void Abort() { FClient.Abort(); }

private:
    THttpClient FClient;
};

// Whether a request may have reached the terminal: a connection stood.
bool RequestReached(const TTerminalHttpReply& AReply);

// What a network terminal's adapter reports when the request that starts a
// payment got no usable answer (AStatus as Send gives it, AText the reason):
// nothing reached the terminal when no connection stood; the terminal's own
// refusal of the request (4xx) is a plain error (-99); a missing, cut or
// failed answer (5xx) leaves the card's fate unknown.
TPayResult PaymentStartFailure(int AStatus, bool AReached, const std::string& AText);

// The longest one request of TTerminalHttp may take with its default waits:
// the connection and then the whole reply.
std::int64_t TerminalHttpRequestWaitMs();

// A text as one segment of a request path: every byte but letters, digits
// and "-._~" percent-encoded, so a plain identifier goes out unchanged.
std::string PathSegment(const std::string& AText);

// Milliseconds of the monotonic clock (the "system tick count").
std::uint64_t TickCountMs();

// An ISO 8601 date and time ("2026-03-14T09:26:53Z", "...+02:00",
// "...T09:26:53.250", without a zone taken as UTC) as a time point.
bool ParseIsoDateTime(const std::string& AText, TTimePoint& AOut);

// A thread of an adapter that runs one payment. It has its own request
// routine, so stopping it ends its request in flight without touching the
// adapter's other requests, and a pause that a stop wakes at once.
class TTerminalWorker {
public:
    using TBody = std::function<void(TTerminalWorker&)>;
    explicit TTerminalWorker(TBody ABody);
    // Stops quietly and joins.
    ~TTerminalWorker();
    TTerminalWorker(const TTerminalWorker&) = delete;
    TTerminalWorker& operator=(const TTerminalWorker&) = delete;

    // Asks the body to stop: its request in flight ends, its pause wakes.
    // A quiet stop (the owner goes away) asks it to raise nothing more.
    void Stop(bool AQuiet);
    void Join();
    bool StopRequested() const { return FStop.load(); }
    bool Quiet() const { return FQuiet.load(); }
    bool Finished() const { return FFinished.load(); }

    // Waits AMs; false when a stop came first (or had come).
    bool Pause(int AMs);
    // The worker's own request routine.
    TTerminalHttp& Http() { return FHttp; }

private:
    TTerminalHttp FHttp;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FQuiet{false};
    std::atomic<bool> FFinished{false};
    std::mutex FLock;
    std::condition_variable FWake;
    std::thread FThread;
};

// The transaction threads of an adapter whose transactions run to their end
// on their own: finished ones are joined when the next one starts, and the
// owner's destruction stops the rest quietly and joins them.
class TTerminalWorkers {
public:
    ~TTerminalWorkers() { StopAll(); }
    void Start(TTerminalWorker::TBody ABody);
    void StopAll();

private:
    std::mutex FLock;
    std::list<std::unique_ptr<TTerminalWorker>> FWorkers;
};

}  // namespace kv
