// An HTTP/1.1 server on 127.0.0.1 for the tests of HTTP clients: plain or
// TLS (its own certificate; optionally it demands a client certificate from
// a given authority), one request per connection, each answered by the
// test's handler, with the faults real peers make on demand: a slow answer,
// no answer at all, a body cut short.
//
// Connections are served one at a time on the server's own thread, which the
// destructor stops and joins (a held connection is let go then); a server
// told so serves each connection on a thread of its own, so that it sees
// requests that overlap (the handler must then be thread-safe).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kvtest {

using TFakeHeaders = std::vector<std::pair<std::string, std::string>>;

struct TFakeHttpRequest {
    // The head as it came, request line and header lines with their CR LF,
    // without the blank line that ends it.
    std::string RawHead;
    std::string Method;
    std::string Target;  // "/path?query"
    TFakeHeaders Headers;
    std::string Body;
    // TLS: the subject of the client's certificate ("/CN=..."), if it sent one.
    std::string ClientSubject;
    // TLS: the protocol spoken ("TLSv1.2", "TLSv1.3").
    std::string TlsVersion;
    // The first header of that name (any case); empty when none.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

struct TFakeHttpReply {
    int Status = 200;
    std::string Reason = "OK";
    TFakeHeaders Headers;  // Content-Length and Connection: close are added
    std::string Body;
    // Faults.
    int DelayMs = 0;           // wait before answering
    bool NoAnswer = false;     // keep the connection without a word until the client leaves
    bool CloseAtOnce = false;  // close the connection without a word
    // Send the head (with the whole body's length) and only this many bytes
    // of the body, then close.
    std::size_t CutBodyAfter = std::string::npos;
};

struct TFakeHttpTls {
    std::string CertFile;  // PEM
    std::string KeyFile;   // PEM
    // Not empty: a client certificate issued by this authority is required.
    std::string ClientCaFile;
    // Not 0: the only protocol version spoken (TLS1_2_VERSION, TLS1_3_VERSION).
    int OnlyVersion = 0;
};

class TFakeHttpServer {
public:
    using THandler = std::function<TFakeHttpReply(const TFakeHttpRequest&)>;

    explicit TFakeHttpServer(THandler handler);
    TFakeHttpServer(THandler handler, const TFakeHttpTls& tls);
    ~TFakeHttpServer();
    TFakeHttpServer(const TFakeHttpServer&) = delete;
    TFakeHttpServer& operator=(const TFakeHttpServer&) = delete;

    int Port() const { return FPort; }
    // Each later connection on a thread of its own (joined by the destructor).
    void ServeConcurrently() { FConcurrent = true; }
    // "http://127.0.0.1:<port><path>" (https with TLS).
    std::string Url(const std::string& path = "/") const;
    // Requests read whole so far.
    int Requests() const { return FRequests.load(); }
    TFakeHttpRequest LastRequest() const;
    // TLS connections whose handshake failed.
    int HandshakeFailures() const { return FHandshakeFailures.load(); }

private:
    struct TTlsContext;
    void Listen();
    void Run();
    void Serve(int fd);

    THandler FHandler;
    std::unique_ptr<TTlsContext> FTls;
    int FListenFd = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FConcurrent{false};
    std::atomic<int> FRequests{0};
    std::atomic<int> FHandshakeFailures{0};
    mutable std::mutex FM;
    TFakeHttpRequest FLast;
    std::thread FThread;
    std::vector<std::thread> FWorkers;  // touched by the server's thread only, then joined
};

// Makes a test authority, a server certificate for 127.0.0.1 and a client
// certificate (PEM, and PKCS#12 with the pass phrase "secret") in `dir`,
// with the openssl tool. False when the tool failed. Two sets made for one
// test need authorities of different names (OpenSSL finds issuers by name).
struct TTestCertificates {
    std::string CaCert, CaKey;
    std::string ServerCert, ServerKey;
    std::string ClientCert, ClientKey, ClientP12;
};
bool MakeTestCertificates(const std::string& dir, TTestCertificates& out,
                          const std::string& caName = "Kestrova Test CA");

}  // namespace kvtest
