// HTTP and HTTPS requests to outside services and to devices on the shop's
// network, on libcurl.
//
// Safe unless told otherwise: the peer's certificate chain and name are
// checked, redirects are not followed, no proxy is taken from the
// environment, only http and https are spoken. Every wait is bounded: the
// connect and the answer take their times from the waits registry under the
// names the caller gives. Abort() from another thread ends transfers at once.
//
// A failed transfer says where it stopped (before a connection, after the
// request went out, in the middle of the answer's body), why (refused,
// timed out, TLS, cut short) and keeps whatever part of the answer came, so
// a caller can word each case as its peers expect.
//
// Only what the caller sets goes out: libcurl's own form content type and
// "Expect: 100-continue" are left out. Nothing is shared between requests
// (connections, cookies, name lookups); libcurl's global set-up runs once.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kv {

using THttpHeaders = std::vector<std::pair<std::string, std::string>>;

// A wait of the waits registry: its name and its length when not overridden.
struct THttpWait {
    std::string Name;
    int DefaultMs = 0;
    int Ms() const;
};

struct THttpTls {
    // PEM file of the authorities to trust instead of the system's bundle.
    std::string CaFile;
    // Client certificate: a PEM file, or a PKCS#12 bundle with type "P12".
    std::string ClientCert;
    std::string ClientCertType = "PEM";
    // The client key (PEM) when it is not in ClientCert.
    std::string ClientKey;
    // Pass phrase of the key or of the PKCS#12 bundle.
    std::string KeyPassword;
    // Check the peer's certificate chain and that it names the host.
    bool VerifyPeer = true;
    // Speak TLS 1.2 and nothing else (peers that ask for it).
    bool OnlyTls12 = false;
    // A folder of hashed authority files trusted as well (with CaFile set,
    // "/etc/ssl/certs" keeps the system's authorities beside the file's).
    std::string CaPath{};
    // A PEM certificate file: a peer certificate the chain check refuses is
    // still accepted when it is byte for byte this file's first certificate
    // (a service's own self-signed certificate). Empty: no exception. The
    // host name is still checked.
    std::string AcceptCertFile{};
};

struct THttpClientRequest {
    std::string Method = "GET";  // any method: GET, POST, PUT, PATCH, DELETE, HEAD, ...
    std::string Url;
    THttpHeaders Headers;
    // Sent when not empty; POST, PUT and PATCH send it also when empty.
    std::string Body;
    // Until the connection (TLS included) stands.
    THttpWait ConnectWait{"http.connect", 10000};
    // From the moment the connection stands until the whole answer came,
    // however quickly the connection was made.
    THttpWait AnswerWait{"http.answer", 30000};
    THttpTls Tls;
    bool FollowRedirects = false;
    int MaxRedirects = 5;
    // libcurl's "Accept: */*" when the caller sets no Accept header; devices
    // that are spoken to byte for byte switch it off.
    bool DefaultAccept = true;
};

enum class THttpFailure {
    None,
    Init,     // libcurl could not set up a transfer at all (out of resources, or
              // libcurl itself cannot be loaded: ErrorMsg names it)
    Setup,    // the request could not be made (bad URL, unknown option, no memory)
    Resolve,  // the host name did not resolve
    Connect,  // the connection was refused or the host is unreachable
    Tls,      // the TLS handshake or a certificate failed
    Timeout,  // a wait ran out (Stage says which part)
    Send,     // the request could not be sent
    Receive,  // the answer broke off or did not come (the peer closed)
    Aborted,  // Abort() was called
    Other,    // anything else libcurl reports (too many redirects, ...)
};

// How far the transfer got when it failed.
enum class THttpStage {
    Connect,  // no connection stood: nothing was sent
    Send,     // connected; the answer's head did not come
    Receive,  // the answer's head came; its body is cut short
};

struct THttpResult {
    bool Success = false;  // a whole answer came (whatever its status)
    THttpFailure Failure = THttpFailure::None;
    THttpStage Stage = THttpStage::Connect;  // meaningful when !Success
    std::string ErrorMsg;     // libcurl's text for CurlCode ("Couldn't connect to server")
    std::string ErrorDetail;  // its longer account, when it gave one
    int CurlCode = 0;         // CURLcode
    int OsErrno = 0;          // errno of the failed connect or socket call, when known
    long Status = 0;          // HTTP status of the (last) answer; 0 when none came
    THttpHeaders Headers;     // of that answer, in order, names as sent
    std::string Body;         // what came of the body, also when the transfer failed
    // The value of the first header of that name (any case); empty when none.
    std::string Header(const std::string& name) const;
};

// Percent-encodes every byte of s outside the unreserved set (letters,
// digits, "-", ".", "_", "~"), for one segment of a request path.
std::string UrlEncode(const std::string& s);

class THttpClient {
public:
    THttpClient() = default;
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    // Runs one request to its end. Several threads may perform at once.
    THttpResult Perform(const THttpClientRequest& request);

    // From any thread: ends every transfer in progress at once (Failure
    // Aborted) and makes later ones fail at once, until ClearAbort().
    void Abort();
    void ClearAbort();
    bool AbortRaised() const { return FAbort.load(); }

private:
    std::atomic<bool> FAbort{false};
    std::mutex FRunningLock;
    std::vector<void*> FRunning;  // the multi handles of transfers in progress
};

}  // namespace kv
