/*
 * Answers one request per connection on the loopback address, plain or over TLS. The listening
 * thread accepts in Run, and Serve reads the request, passes it to the test's handler and sends
 * the reply, or acts out the fault the reply asks for. With FConcurrent each connection gets its
 * own thread, so the handler must then bear parallel calls. Blocking steps are cut into short
 * waits on FStop where possible, which lets the destructor join the threads. MakeTestCertificates
 * makes the key files for the TLS side.
 */
#include "fakes/FakeHttpServer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>

#include "platform/ServiceManager.h"
#include "platform/Text.h"
#include "support/FakeDevice.h"
#include "support/TempDir.h"

namespace kvtest {

// Owns the context from which Serve creates the SSL object of each connection.
struct TFakeHttpServer::TTlsContext {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> Ctx{nullptr, &SSL_CTX_free};
};

namespace {

// One accepted connection, plain or TLS.
struct TConn {
    int Fd = -1;
    SSL* Ssl = nullptr;

    ssize_t Read(char* buf, size_t n) {
        if (Ssl) {
            int r = SSL_read(Ssl, buf, static_cast<int>(n));
            // A closed connection and an error both become -1 here, while recv reports a close as
            // 0, so callers test for n <= 0.
            return r > 0 ? r : -1;
        }
        return ::recv(Fd, buf, n, 0);
    }
    bool WriteAll(const std::string& data) {
        size_t off = 0;
        while (off < data.size()) {
            // Either call may take only part of the data, hence the loop. MSG_NOSIGNAL makes a
            // vanished client an error instead of a SIGPIPE; SSL_write has no such flag.
            ssize_t n = Ssl ? SSL_write(Ssl, data.data() + off, static_cast<int>(data.size() - off))
                            : ::send(Fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += static_cast<size_t>(n);
        }
        return true;
    }
};

// The first match counts. An absent header and an empty one look the same here; HasHeader tells
// them apart.
std::string HeaderOf(const TFakeHeaders& headers, const std::string& name) {
    for (const auto& [n, v] : headers)
        if (kv::SameIgnoringCase(n, name)) return v;
    return "";
}

// Reads the head and the body (by Content-Length) of one request.
bool ReadRequest(TConn& c, TFakeHttpRequest& rq) {
    std::string data;
    char buf[4096];
    size_t headEnd;
    // The head can arrive in pieces split anywhere, even inside the blank line, so the search
    // covers everything read so far.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = c.Read(buf, sizeof buf);
        if (n <= 0) return false;
        data.append(buf, static_cast<size_t>(n));
    }
    const std::string head = data.substr(0, headEnd);
    // The 2 extra bytes keep the line end of the last header.
    rq.RawHead = data.substr(0, headEnd + 2);
    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t sp1 = requestLine.find(' ');
    // For "GET /a?b=1 HTTP/1.1" sp1 is 3 and sp2 is 10, so the target is the 6 characters from 4.
    // With no space at all, sp1 + 1 wraps to 0 and the search is still defined; the next line then
    // rejects the request.
    const size_t sp2 = requestLine.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
    rq.Method = requestLine.substr(0, sp1);
    rq.Target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    // lineEnd is the break before the line about to be read; head stops short of the final break,
    // so the last header yields npos and ends the loop.
    while (lineEnd != std::string::npos) {
        const size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line =
            head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const size_t colon = line.find(':');
        if (colon != std::string::npos)
            rq.Headers.emplace_back(line.substr(0, colon), kv::Trim(line.substr(colon + 1)));
    }
    // Reads do not stop at the blank line, so part of the body may already be here; the loop below
    // fetches only the rest. Without a Content-Length nothing more is awaited.
    rq.Body = data.substr(headEnd + 4);
    const std::string length = HeaderOf(rq.Headers, "Content-Length");
    const size_t want = length.empty() ? 0 : std::stoul(length);
    while (rq.Body.size() < want) {
        ssize_t n = c.Read(buf, sizeof buf);
        if (n <= 0) return false;
        rq.Body.append(buf, static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

std::string TFakeHttpRequest::Header(const std::string& name) const {
    return HeaderOf(Headers, name);
}

bool TFakeHttpRequest::HasHeader(const std::string& name) const {
    for (const auto& h : Headers)
        if (kv::SameIgnoringCase(h.first, name)) return true;
    return false;
}

TFakeHttpServer::TFakeHttpServer(THandler handler) : FHandler(std::move(handler)) {
    Listen();
}

TFakeHttpServer::TFakeHttpServer(THandler handler, const TFakeHttpTls& tls)
    : FHandler(std::move(handler)), FTls(std::make_unique<TTlsContext>()) {
    // OpenSSL writes with write(2): an answer to a client that already left
    // (timed out) must fail, not kill the test program.
    std::signal(SIGPIPE, SIG_IGN);
    FTls->Ctx.reset(SSL_CTX_new(TLS_server_method()));
    SSL_CTX* ctx = FTls->Ctx.get();
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, tls.CertFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, tls.KeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("the fake server's certificate or key");
    // Equal minimum and maximum pin the handshake to one version; 0 leaves the library's own
    // range.
    if (tls.OnlyVersion != 0 && (SSL_CTX_set_min_proto_version(ctx, tls.OnlyVersion) != 1 ||
                                 SSL_CTX_set_max_proto_version(ctx, tls.OnlyVersion) != 1))
        throw std::runtime_error("the fake server's protocol version");
    if (!tls.ClientCaFile.empty()) {
        if (SSL_CTX_load_verify_locations(ctx, tls.ClientCaFile.c_str(), nullptr) != 1)
            throw std::runtime_error("the fake server's client authority");
        SSL_CTX_set_client_CA_list(ctx, SSL_load_client_CA_file(tls.ClientCaFile.c_str()));
        // SSL_VERIFY_PEER alone would accept a client that sends no certificate; the second flag
        // makes that handshake fail.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    // Last, because it starts the thread that uses the context set up above.
    Listen();
}

void TFakeHttpServer::Listen() {
    uint16_t port = 0;
    FListenFd = ListenOnLoopback(16, port);
    FPort = port;
    FThread = std::thread([this] { Run(); });
}

TFakeHttpServer::~TFakeHttpServer() {
    FStop = true;
    // The listening thread goes first: it alone adds to FWorkers, so the list is final once it has
    // ended. The socket is closed after that, as Run polls it.
    if (FThread.joinable()) FThread.join();
    for (auto& worker : FWorkers) worker.join();
    if (FListenFd >= 0) ::close(FListenFd);
}

std::string TFakeHttpServer::Url(const std::string& path) const {
    return std::string(FTls ? "https" : "http") + "://127.0.0.1:" + std::to_string(FPort) + path;
}

TFakeHttpRequest TFakeHttpServer::LastRequest() const {
    std::lock_guard lock(FM);
    return FLast;
}

void TFakeHttpServer::Run() {
    while (!FStop) {
        pollfd p{FListenFd, POLLIN, 0};
        // The 50 ms limit is what lets the loop notice FStop when no client comes.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // A client that stalls mid-request does not hold the server for long.
        timeval tv{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // Otherwise the connection is served on this thread, and a delayed or withheld answer
        // keeps the next client waiting. Worker threads are kept until the destructor joins them.
        if (FConcurrent) {
            FWorkers.emplace_back([this, fd] {
                Serve(fd);
                ::close(fd);
            });
            continue;
        }
        Serve(fd);
        ::close(fd);
    }
}

// The caller closes fd. The SSL object is freed on return, before that close, and does not close
// the descriptor itself.
void TFakeHttpServer::Serve(int fd) {
    TConn c;
    c.Fd = fd;
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(nullptr, &SSL_free);
    TFakeHttpRequest rq;
    if (FTls) {
        ssl.reset(SSL_new(FTls->Ctx.get()));
        SSL_set_fd(ssl.get(), fd);
        if (SSL_accept(ssl.get()) != 1) {
            // OpenSSL's error queue belongs to the thread, which may go on to serve other
            // connections, so leftovers are dropped at each exit that can leave some.
            ERR_clear_error();
            ++FHandshakeFailures;
            return;
        }
        c.Ssl = ssl.get();
        rq.TlsVersion = SSL_get_version(ssl.get());
        // The call hands over a reference of its own, hence the X509_free. It gives null when the
        // client sent no certificate, and ClientSubject then stays unset.
        if (X509* peer = SSL_get1_peer_certificate(ssl.get())) {
            char name[256] = {};
            X509_NAME_oneline(X509_get_subject_name(peer), name, sizeof name);
            rq.ClientSubject = name;
            X509_free(peer);
        }
    }
    if (!ReadRequest(c, rq)) {
        ERR_clear_error();
        return;
    }
    {
        std::lock_guard lock(FM);
        FLast = rq;
    }
    // Counted after FLast is stored and before the handler runs, so a test can see the request
    // even while its answer is delayed or withheld.
    ++FRequests;
    TFakeHttpReply reply = FHandler ? FHandler(rq) : TFakeHttpReply{};
    if (reply.CloseAtOnce) return;
    if (reply.NoAnswer) {
        // Held until the client leaves or the server stops.
        char buf[256];
        while (!FStop) {
            pollfd p{fd, POLLIN, 0};
            // Whatever the client still sends is read and dropped; only a close or a failed read
            // ends the wait early.
            if (::poll(&p, 1, 50) > 0 && c.Read(buf, sizeof buf) <= 0) break;
        }
        ERR_clear_error();
        return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.DelayMs);
    // Sleeps in steps of 5 ms so that stopping the server cuts the delay short; the reply is still
    // sent then.
    while (!FStop && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::string out = "HTTP/1.1 " + std::to_string(reply.Status) + " " + reply.Reason + "\r\n";
    for (const auto& [name, value] : reply.Headers) out += name + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(reply.Body.size()) + "\r\nConnection: close\r\n\r\n";
    // The length announced above is that of the whole body, so a cut leaves the client short: with
    // 100 bytes and CutBodyAfter 40 it is promised 100, gets 40 and sees the connection close.
    out += reply.Body.substr(0, reply.CutBodyAfter);
    c.WriteAll(out);
    if (c.Ssl) SSL_shutdown(c.Ssl);
    ERR_clear_error();
}

bool MakeTestCertificates(const std::string& dir, TTestCertificates& out,
                          const std::string& caName) {
    out.CaCert = dir + "/ca.pem";
    out.CaKey = dir + "/ca.key";
    out.ServerCert = dir + "/server.pem";
    out.ServerKey = dir + "/server.key";
    out.ClientCert = dir + "/client.pem";
    out.ClientKey = dir + "/client.key";
    out.ClientP12 = dir + "/client.p12";
    const std::string serverExt = dir + "/server.ext";
    const std::string clientExt = dir + "/client.ext";
    // Clients check the address against subjectAltName, so the server certificate names both the
    // IP address and localhost. The extensions go in a file because signing a request with x509
    // -req takes them from -extfile.
    WriteText(serverExt,
              "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
              "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    WriteText(clientExt, "basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n");
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt",
                                         "ec_paramgen_curve:prime256v1", "-nodes"};
    auto run = [](std::vector<std::string> args) { return kv::RunProgram(args) == 0; };
    // Puts the key options between head and tail, so all keys are made alike. They are P-256 and,
    // through -nodes, unencrypted, so they load without a passphrase.
    auto with = [&](std::vector<std::string> head, std::vector<std::string> tail) {
        head.insert(head.end(), ec.begin(), ec.end());
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // Makes a key with a signing request, then signs it with the authority, whose files must
    // already exist.
    auto leaf = [&](const std::string& name, const std::string& cert, const std::string& key,
                    const std::string& ext) {
        const std::string csr = dir + "/" + name + ".csr";
        return run(with({"openssl", "req", "-new"},
                        {"-keyout", key, "-out", csr, "-subj", "/CN=" + name})) &&
               run({"openssl", "x509", "-req", "-in", csr, "-CA", out.CaCert, "-CAkey", out.CaKey,
                    "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", ext});
    };
    // The chain of && keeps the order, authority first and the PKCS#12 bundle after the client
    // pair it packs, and stops at the first command that fails. The certificates last 2 days, so
    // they are meant to be made afresh for a run.
    return run(with({"openssl", "req", "-x509"}, {"-keyout", out.CaKey, "-out", out.CaCert, "-days",
                                                  "2", "-subj", "/CN=" + caName})) &&
           leaf("127.0.0.1", out.ServerCert, out.ServerKey, serverExt) &&
           leaf("kestrova-client", out.ClientCert, out.ClientKey, clientExt) &&
           run({"openssl", "pkcs12", "-export", "-in", out.ClientCert, "-inkey", out.ClientKey,
                "-out", out.ClientP12, "-passout", "pass:secret"});
}

}  // namespace kvtest
