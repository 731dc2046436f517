// The HTTP client against a fake server on 127.0.0.1: requests and answers
// both ways, the waits, an abort from another thread, and the failures a
// caller has to tell apart (refused, timed out, cut short, TLS).
#include "platform/DeviceIo.h"
#include "platform/HttpClient.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "fakes/FakeHttpServer.h"
#include "platform/Timeouts.h"
#include "support/AwaitState.h"
#include "support/FakeDevice.h"
#include "support/ServiceProcess.h"
#include "support/TempDir.h"

using namespace kv;
using kvtest::TFakeHttpReply;
using kvtest::TFakeHttpRequest;
using kvtest::TFakeHttpServer;
using Clock = std::chrono::steady_clock;

namespace {

// The steady clock is not moved by changes to the system time. The cast cuts off fractions, so
// 290.9 ms counts as 290.
long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Answers with what it was asked, so a test sees what went out.
TFakeHttpReply Echo(const TFakeHttpRequest& rq) {
    TFakeHttpReply r;
    // A status other than the usual 200 shows that the client reports what the server sent and not
    // a default of its own.
    r.Status = 201;
    r.Reason = "Created";
    r.Headers = {{"X-Method", rq.Method},
                 {"X-Target", rq.Target},
                 {"X-Token", rq.Header("X-Token")},
                 {"Set-Cookie", "a=1"},
                 {"Set-Cookie", "b=2"}};
    r.Body = rq.Body;
    return r;
}

class HttpClientTest : public ::testing::Test {
protected:
    // The timeouts set by name are not part of the fixture object, so they are cleared here;
    // otherwise a 300 ms wait from one test would still hold in the next.
    void TearDown() override { ClearTimeoutsForTests(); }
    // Gives both waits ten minutes under fixed names. SetTimeoutForTests overrides them by these
    // names, so a name changed here must be changed in the tests that shorten or lengthen a wait.
    THttpClientRequest Request(const std::string& url) {
        THttpClientRequest rq;
        rq.Url = url;
        // Long enough for a TLS handshake on a loaded machine; the tests of
        // the waits themselves shorten them by name.
        rq.ConnectWait = {"test.http.connect", 600000};
        rq.AnswerWait = {"test.http.answer", 600000};
        return rq;
    }
    // Each test gets a new fixture and so a new client, which keeps an abort raised in one test
    // from reaching another.
    THttpClient FClient;
};

}  // namespace

TEST_F(HttpClientTest, SendsAnyMethodWithHeadersAndBodyAndReadsTheAnswer) {
    TFakeHttpServer server(Echo);
    struct TCase {
        const char* Method;
        const char* Body;
    };
    // POST and DELETE come both with and without a body, since the method alone must not decide
    // whether a body is sent. The bodies are C strings, so a case cannot contain a zero byte.
    for (TCase c :
         {TCase{"GET", ""}, TCase{"POST", "{\"a\":1}"}, TCase{"POST", ""}, TCase{"PUT", "x=1"},
          TCase{"PATCH", "\x01\x02 binary"}, TCase{"DELETE", ""}, TCase{"DELETE", "why"}}) {
        SCOPED_TRACE(std::string(c.Method) + " with \"" + c.Body + "\"");
        THttpClientRequest rq = Request(server.Url("/api/v1/item?id=7"));
        rq.Method = c.Method;
        rq.Body = c.Body;
        rq.Headers = {{"X-Token", "abc 123"}, {"Accept", "application/json"}};
        THttpResult r = FClient.Perform(rq);
        ASSERT_TRUE(r.Success) << r.ErrorMsg << " " << r.ErrorDetail;
        EXPECT_EQ(r.Failure, THttpFailure::None);
        EXPECT_EQ(r.Status, 201);
        EXPECT_EQ(r.Body, c.Body);
        // The server sent "X-Method"; asking in lower case shows that the lookup ignores case.
        EXPECT_EQ(r.Header("x-method"), c.Method);
        EXPECT_EQ(r.Header("X-Target"), "/api/v1/item?id=7");
        EXPECT_EQ(r.Header("X-Token"), "abc 123");
        int cookies = 0;
        // The comparison adds 1 for each match. The list is counted directly because Header()
        // returns a single value and could not show that both cookies came through.
        for (const auto& h : r.Headers) cookies += h.first == "Set-Cookie";
        EXPECT_EQ(cookies, 2);  // repeated headers are all kept
        // Only what the caller set goes out: no content type of libcurl's own.
        const TFakeHttpRequest seen = server.LastRequest();
        EXPECT_EQ(seen.Header("Accept"), "application/json");
        EXPECT_FALSE(seen.HasHeader("Content-Type"));
        // libcurl can add "Expect: 100-continue" to a request with a body and then hold the body
        // back for the server's go-ahead, which a simple device may never send.
        EXPECT_FALSE(seen.HasHeader("Expect"));
    }
    // A content type the caller gives goes out as given.
    THttpClientRequest rq = Request(server.Url("/"));
    rq.Method = "POST";
    rq.Body = "<a/>";
    rq.Headers = {{"Content-Type", "text/xml; charset=utf-8"}};
    ASSERT_TRUE(FClient.Perform(rq).Success);
    EXPECT_EQ(server.LastRequest().Header("Content-Type"), "text/xml; charset=utf-8");

    // HEAD: the head only.
    rq = Request(server.Url("/"));
    rq.Method = "HEAD";
    THttpResult head = FClient.Perform(rq);
    EXPECT_TRUE(head.Success) << head.ErrorMsg;
    EXPECT_EQ(head.Status, 201);
    EXPECT_EQ(head.Body, "");
}

// A device spoken to over HTTP is waited for in the exchange: work the thread
// put off until its next wait for a device runs there.
TEST_F(HttpClientTest, TheExchangesWaitRunsTheThreadsPutOffWork) {
    TFakeHttpServer server(Echo);
    // Declared before the work, because the work also runs at the end of its own scope if no wait
    // has run it, and would then still write to this flag. The check comes while the work is
    // alive, so a true value can only come from the exchange.
    bool ran = false;
    TDeviceWaitWork work([&] { ran = true; });
    ASSERT_TRUE(FClient.Perform(Request(server.Url("/"))).Success);
    EXPECT_TRUE(ran);
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWhenAsked) {
    TFakeHttpServer server([](const TFakeHttpRequest& rq) {
        TFakeHttpReply r;
        if (rq.Target == "/old") {
            r.Status = 302;
            r.Reason = "Found";
            r.Headers = {{"Location", "/new"}};
            r.Body = "moved";
        } else {
            // Other targets keep the reply's default status, which the followed request below
            // reads as 200.
            r.Body = "here";
        }
        return r;
    });
    THttpClientRequest rq = Request(server.Url("/old"));
    THttpResult r = FClient.Perform(rq);
    ASSERT_TRUE(r.Success);
    EXPECT_EQ(r.Status, 302);
    EXPECT_EQ(r.Header("Location"), "/new");
    EXPECT_EQ(r.Body, "moved");

    // The same request is sent again with one option changed, so the different answer comes from
    // that option alone.
    rq.FollowRedirects = true;
    r = FClient.Perform(rq);
    ASSERT_TRUE(r.Success);
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, "here");
    EXPECT_EQ(r.Header("Location"), "");  // the headers of the last answer only
}

TEST_F(HttpClientTest, NoProxyIsTakenFromTheEnvironment) {
    TFakeHttpServer server(Echo);
    // Nothing is expected to listen on this port, so a client that took the proxy from the
    // environment would fail to connect.
    const int deadPort = kvtest::FreePort();
    const std::string proxy = "http://127.0.0.1:" + std::to_string(deadPort);
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY"})
        ::setenv(name, proxy.c_str(), 1);
    THttpResult r = FClient.Perform(Request(server.Url("/direct")));
    // The variables belong to the whole process, so they are removed before the result is judged
    // and do not reach later tests.
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY"}) ::unsetenv(name);
    EXPECT_TRUE(r.Success) << r.ErrorMsg << " " << r.ErrorDetail;
    // The server sees a bare path. A request sent through an HTTP proxy would carry the full URL
    // in its request line.
    EXPECT_EQ(server.LastRequest().Target, "/direct");
}

TEST_F(HttpClientTest, FailuresSayWhatHappenedAndKeepWhatCame) {
    // Refused: nothing listens.
    THttpResult refused =
        FClient.Perform(Request("http://127.0.0.1:" + std::to_string(kvtest::FreePort()) + "/"));
    EXPECT_FALSE(refused.Success);
    EXPECT_EQ(refused.Failure, THttpFailure::Connect);
    EXPECT_EQ(refused.Stage, THttpStage::Connect);
    EXPECT_EQ(refused.OsErrno, ECONNREFUSED);
    EXPECT_EQ(refused.ErrorMsg, "Couldn't connect to server");
    // Status stays 0 when no answer came, which tells this failure from one that broke off after
    // the head.
    EXPECT_EQ(refused.Status, 0);

    // The body breaks off: the part that came is kept, and the status.
    TFakeHttpServer cutting([](const TFakeHttpRequest&) {
        TFakeHttpReply r;
        r.Body = std::string(100, 'x');
        // The server stops 40 bytes into a body of 100. The result then has status 200 and 40
        // bytes, so a caller must look at Success before it trusts either.
        r.CutBodyAfter = 40;
        return r;
    });
    THttpResult cut = FClient.Perform(Request(cutting.Url("/")));
    EXPECT_FALSE(cut.Success);
    EXPECT_EQ(cut.Failure, THttpFailure::Receive);
    EXPECT_EQ(cut.Stage, THttpStage::Receive);
    EXPECT_EQ(cut.Status, 200);
    EXPECT_EQ(cut.Body, std::string(40, 'x'));

    // No answer: the transfer ends when the answer's wait, counted from the
    // connection, is spent; the connect's wait is not added to it (were it,
    // this would wait an hour).
    TFakeHttpServer silent([](const TFakeHttpRequest&) {
        TFakeHttpReply r;
        r.NoAnswer = true;
        return r;
    });
    SetTimeoutForTests("test.http.connect", 3600000);
    SetTimeoutForTests("test.http.answer", 300);
    auto start = Clock::now();
    THttpResult late = FClient.Perform(Request(silent.Url("/")));
    // The bound is 290 and not 300, which leaves 10 ms for a timer that fires slightly early.
    EXPECT_GE(MsSince(start), 290);
    EXPECT_EQ(late.Failure, THttpFailure::Timeout);
    // The connection stood but no byte of an answer came, so the stage is still Send; it becomes
    // Receive once an answer has begun, as in the cut body above.
    EXPECT_EQ(late.Stage, THttpStage::Send);
    EXPECT_EQ(late.ErrorMsg, "Timeout was reached");

    // Not a URL at all.
    THttpResult bad = FClient.Perform(Request("htp:/nowhere"));
    EXPECT_FALSE(bad.Success);
    // The scheme is not one the client can use, so this fails as Setup, apart from the network
    // failures.
    EXPECT_EQ(bad.Failure, THttpFailure::Setup);
}

TEST_F(HttpClientTest, AConnectNobodyAnswersEndsAtTheConnectWait) {
    kvtest::TStuckListener stuck;
    const int port = stuck.Port();

    // The answer's wait is an hour: ending within minutes is the connect wait.
    SetTimeoutForTests("test.http.connect", 300);
    SetTimeoutForTests("test.http.answer", 3600000);
    auto start = Clock::now();
    THttpResult r = FClient.Perform(Request("http://127.0.0.1:" + std::to_string(port) + "/"));
    EXPECT_GE(MsSince(start), 290);
    // Five minutes is generous for a loaded machine and still far below the hour of the answer's
    // wait, so passing means that the 300 ms connect wait ended the transfer.
    EXPECT_LT(MsSince(start), 300000);
    EXPECT_EQ(r.Failure, THttpFailure::Timeout);
    // Failure is Timeout here as for a silent server; the stage is what tells a caller that no
    // connection was ever made.
    EXPECT_EQ(r.Stage, THttpStage::Connect);
}

TEST_F(HttpClientTest, AbortFromAnotherThreadEndsATransferAtOnceUntilCleared) {
    TFakeHttpServer silent([](const TFakeHttpRequest&) {
        TFakeHttpReply r;
        r.NoAnswer = true;
        return r;
    });
    // An hour's answer wait: a transfer that ends within minutes was aborted.
    SetTimeoutForTests("test.http.answer", 3600000);
    // The lambda uses the client and the server by reference. Both outlive it, since a future from
    // std::async waits in its destructor for the task to end.
    auto running =
        std::async(std::launch::async, [&] { return FClient.Perform(Request(silent.Url("/"))); });
    // The abort must meet a transfer under way. Raised before the server has counted the request,
    // it could stop the transfer before it began, which is the other case, tested below.
    kvtest::AwaitState([&] { return silent.Requests() > 0; });
    auto start = Clock::now();
    FClient.Abort();
    THttpResult r = running.get();
    EXPECT_LT(MsSince(start), 300000);
    EXPECT_EQ(r.Failure, THttpFailure::Aborted);
    EXPECT_EQ(r.Stage, THttpStage::Send);

    // Still raised: the next transfer ends before it begins.
    TFakeHttpServer echo(Echo);
    EXPECT_EQ(FClient.Perform(Request(echo.Url("/"))).Failure, THttpFailure::Aborted);
    // The server saw no request, so the raised abort stopped the transfer before anything was
    // sent.
    EXPECT_EQ(echo.Requests(), 0);
    // An abort stays raised after the transfer it ended, so the client performs nothing more until
    // this call.
    FClient.ClearAbort();
    EXPECT_TRUE(FClient.Perform(Request(echo.Url("/"))).Success);
}

TEST_F(HttpClientTest, TlsChecksThePeerAndPresentsClientCertificates) {
    kvtest::TTempDir dir;
    kvtest::TTestCertificates certs;
    ASSERT_TRUE(kvtest::MakeTestCertificates(dir.Path(), certs));
    // Naming an authority here makes the server demand a client certificate, as the case without
    // one shows. The later tests leave it empty and connect without one.
    kvtest::TFakeHttpTls tls{certs.ServerCert, certs.ServerKey, certs.CaCert};
    TFakeHttpServer server(
        [](const TFakeHttpRequest& rq) {
            TFakeHttpReply r;
            // The answer is the subject of the certificate the server received, which proves that
            // the client presented it and did not merely connect.
            r.Body = rq.ClientSubject;
            return r;
        },
        tls);

    struct TCase {
        const char* Name;
        // The cases fill this in order: authority file, client certificate, its type, its key, the
        // pass phrase, and whether the peer is checked. A PKCS#12 file holds the key as well, so
        // its key path is empty.
        THttpTls Tls;
        bool Ok;
        THttpFailure Failure;  // when it fails (None: any failure)
    };
    const std::string p12 = certs.ClientP12;
    // The last case names no kind of failure. In TLS 1.3 a client can finish its side of the
    // handshake before the server refuses the missing certificate, so the refusal may surface
    // later, while sending or receiving.
    const TCase cases[] = {
        {"PEM client certificate and key",
         {certs.CaCert, certs.ClientCert, "PEM", certs.ClientKey, "", true},
         true,
         THttpFailure::None},
        {"PKCS#12 bundle",
         {certs.CaCert, p12, "P12", "", "secret", true},
         true,
         THttpFailure::None},
        {"peer not checked",
         {"", certs.ClientCert, "PEM", certs.ClientKey, "", false},
         true,
         THttpFailure::None},
        {"authority not trusted",
         {"", certs.ClientCert, "PEM", certs.ClientKey, "", true},
         false,
         THttpFailure::Tls},
        {"PKCS#12 with a wrong pass phrase",
         {certs.CaCert, p12, "P12", "", "wrong", true},
         false,
         THttpFailure::Tls},
        {"no client certificate",
         {certs.CaCert, "", "PEM", "", "", true},
         false,
         THttpFailure::None},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        THttpClientRequest rq = Request(server.Url("/secure"));
        rq.Tls = c.Tls;
        THttpResult r = FClient.Perform(rq);
        EXPECT_EQ(r.Success, c.Ok) << r.ErrorMsg << " " << r.ErrorDetail;
        if (c.Ok) {
            EXPECT_EQ(r.Status, 200);
            EXPECT_NE(r.Body.find("CN=kestrova-client"), std::string::npos) << r.Body;
        } else if (c.Failure != THttpFailure::None) {
            EXPECT_EQ(r.Failure, c.Failure) << r.ErrorMsg << " " << r.ErrorDetail;
        }
    }
}

// A peer whose chain is not trusted is accepted only when its certificate is
// byte for byte the one named; its issuer, another certificate or a missing
// file accept nothing.
TEST_F(HttpClientTest, AnUntrustedPeerIsAcceptedOnlyAsTheNamedCertificate) {
    kvtest::TTempDir dir;
    kvtest::TTestCertificates certs;
    ASSERT_TRUE(kvtest::MakeTestCertificates(dir.Path(), certs));
    // A well-formed certificate that the server does not use, so its refusal comes from the
    // comparison and not from an unreadable file.
    ASSERT_TRUE(kvtest::MakeSelfSignedCert(dir.File("other.crt"), dir.File("other.key")));
    TFakeHttpServer server([](const TFakeHttpRequest&) { return TFakeHttpReply{}; },
                           kvtest::TFakeHttpTls{certs.ServerCert, certs.ServerKey, "", 0});
    struct TCase {
        std::string Accept;
        bool Ok;
    };
    const TCase cases[] = {{certs.ServerCert, true},
                           {certs.CaCert, false},
                           {dir.File("other.crt"), false},
                           {dir.File("missing.crt"), false},
                           {"", false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Accept);
        THttpClientRequest rq = Request(server.Url("/"));
        // No authority file is set, so the ordinary check of the chain cannot succeed and the
        // named certificate alone decides. An empty name leaves the ordinary check in force, and
        // it refuses the peer.
        rq.Tls.AcceptCertFile = c.Accept;
        rq.Tls.OnlyTls12 = true;
        THttpResult r = FClient.Perform(rq);
        EXPECT_EQ(r.Success, c.Ok) << r.ErrorMsg << " " << r.ErrorDetail;
        if (!c.Ok) {
            EXPECT_EQ(r.Failure, THttpFailure::Tls);
        }
    }
}

TEST_F(HttpClientTest, TlsVersionCanBePinnedAndAFolderOfAuthoritiesAdded) {
    kvtest::TTempDir dir;
    kvtest::TTestCertificates certs, other;
    ASSERT_TRUE(kvtest::MakeTestCertificates(dir.Path(), certs));
    // This second authority did not sign the server's certificate, so trusting it alone must fail.
    ASSERT_TRUE(kvtest::MakeTestCertificates(dir.File("other"), other, "Another Test CA"));
    auto version = [](const TFakeHttpRequest& rq) {
        TFakeHttpReply r;
        r.Body = rq.TlsVersion;
        return r;
    };
    TFakeHttpServer any(version, {certs.ServerCert, certs.ServerKey, ""});
    // The fourth member is the lowest version the server takes. Left out, as for the server above,
    // it allows both 1.2 and 1.3.
    TFakeHttpServer only13(version, {certs.ServerCert, certs.ServerKey, "", TLS1_3_VERSION});

    // The server's authority in a hashed folder, as the system keeps its own.
    const std::string hashed = dir.File("hashed");
    {
        // The smart pointers free the OpenSSL objects even when an ASSERT below returns from the
        // test early.
        std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_file(certs.CaCert.c_str(), "r"),
                                                     &BIO_free);
        ASSERT_TRUE(in);
        std::unique_ptr<X509, decltype(&X509_free)> ca(
            PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr), &X509_free);
        ASSERT_TRUE(ca);
        char name[16];
        // OpenSSL looks up an authority in such a folder by file name: the hash of its subject in
        // eight hex digits, then a number that tells equal hashes apart. A hash of 0x1a2b gives
        // "00001a2b.0", 10 characters and the end zero, which fits the 16 bytes.
        std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(ca.get()));
        kvtest::WriteText(hashed + "/" + name, kvtest::ReadText(certs.CaCert));
    }

    struct TCase {
        const char* Name;
        const TFakeHttpServer* Server;
        std::string CaFile;
        std::string CaPath;
        bool Only12;
        bool Ok;
        // The protocol name the server reports in its body; it is not compared when the case
        // fails.
        const char* Version;
    };
    const TCase cases[] = {
        {"1.2 pinned", &any, certs.CaCert, "", true, true, "TLSv1.2"},
        {"not pinned", &any, certs.CaCert, "", false, true, "TLSv1.3"},
        {"1.2 pinned, peer speaks 1.3 only", &only13, certs.CaCert, "", true, false, ""},
        {"another authority only", &any, other.CaCert, "", false, false, ""},
        {"another authority and the folder", &any, other.CaCert, hashed, false, true, "TLSv1.3"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        THttpClientRequest rq = Request(c.Server->Url("/"));
        rq.Tls.CaFile = c.CaFile;
        // The last two cases differ only in this folder, and it turns a refusal into success
        // although CaFile names the wrong authority. The folder is therefore consulted in addition
        // to the file.
        rq.Tls.CaPath = c.CaPath;
        // The pin sets an upper limit as well: against the server that starts at 1.3 no common
        // version is left, and the handshake fails as Tls.
        rq.Tls.OnlyTls12 = c.Only12;
        THttpResult r = FClient.Perform(rq);
        EXPECT_EQ(r.Success, c.Ok) << r.ErrorMsg << " " << r.ErrorDetail;
        if (c.Ok)
            EXPECT_EQ(r.Body, c.Version);
        else
            EXPECT_EQ(r.Failure, THttpFailure::Tls) << r.ErrorMsg;
    }
}

TEST_F(HttpClientTest, ManyThreadsMayPerformAtOnce) {
    TFakeHttpServer server(Echo);
    // Declared after the server, so these futures are destroyed first, and their destructors wait
    // for the tasks that still use it.
    std::vector<std::future<bool>> runs;
    for (int i = 0; i < 4; ++i)
        runs.push_back(std::async(std::launch::async, [&, i] {
            // Each task builds its own request, while the client is shared by all four. The number
            // is captured by value because the loop goes on changing it.
            THttpClientRequest rq = Request(server.Url("/"));
            rq.Method = "POST";
            rq.Body = "n" + std::to_string(i);
            THttpResult r = FClient.Perform(rq);
            // The bodies "n0" to "n3" differ, so an answer delivered to the wrong thread fails
            // here even if its transfer succeeded.
            return r.Success && r.Body == rq.Body;
        }));
    for (auto& f : runs) EXPECT_TRUE(f.get());
}
