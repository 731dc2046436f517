/*
 * Carries out one HTTP or HTTPS request at a time per calling thread on libcurl, and reports how
 * it ended as a result rather than an exception for transfer errors. Perform builds the header
 * list, sets the options through Configure and then drives a private multi handle in its own loop.
 * Meanwhile libcurl's callbacks fill the result with headers and body through a TTransfer. Abort
 * may come from another thread: it sets a flag and wakes the handles listed in FRunning, which is
 * shared under FRunningLock.
 */
#include "platform/HttpClient.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "platform/DeviceIo.h"
#include "platform/Text.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {

void GlobalInit() {
    static std::once_flag once;
    // curl_global_init must not run twice at once, and call_once holds back other threads until it
    // is done. If it throws, the flag stays unset and the next call tries again.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using TEasy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using TMulti = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;
using TList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// What the callbacks see of one transfer.
struct TTransfer {
    // Borrowed pointers: the result and the abort flag must outlive the transfer.
    THttpResult* Result;
    const std::atomic<bool>* Abort;
    // Perform uses this after a failure to tell whether the answer had begun.
    bool HeadBegun = false;  // a status line came
    std::string AcceptDer;   // DER of the certificate accepted though untrusted
};

// The DER bytes of the first certificate of a PEM file; empty when none reads.
std::string FirstCertDer(const std::string& path) {
    // Only the first certificate in the file counts; others after it are not read.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), &BIO_free);
    if (!bio) return "";
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
    if (!cert) return "";
    // A null pointer asks i2d_X509 to allocate the buffer itself, which is why OPENSSL_free
    // follows once the bytes are copied.
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert.get(), &der);
    if (n <= 0) return "";
    std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    return out;
}

// The chain check, then the one exception: the peer's own certificate equal
// to the accepted one.
int VerifyWithException(X509_STORE_CTX* store, void* arg) {
    // A chain that passes needs no exception, so the accepted certificate matters only after a
    // failure.
    if (X509_verify_cert(store) == 1) return 1;
    const auto* accept = static_cast<const std::string*>(arg);
    X509* peer = X509_STORE_CTX_get0_cert(store);
    // An empty accepted certificate, as left by an unreadable file, must not match anything.
    if (peer == nullptr || accept->empty()) return 0;
    unsigned char* der = nullptr;
    const int n = i2d_X509(peer, &der);
    // The whole encoding is compared, so a renewed certificate no longer matches, even with the
    // same name and key.
    const bool same = n > 0 && static_cast<size_t>(n) == accept->size() &&
                      accept->compare(0, accept->size(), reinterpret_cast<const char*>(der),
                                      static_cast<size_t>(n)) == 0;
    OPENSSL_free(der);
    if (!same) return 0;
    // The failed chain check left its error in the store; it is reset so that the connection's
    // verify result agrees with the 1 returned.
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
}

CURLcode OnSslContext(CURL*, void* sslctx, void* user) {
    auto* t = static_cast<TTransfer*>(user);
    // OpenSSL keeps the address of AcceptDer, so the TTransfer must stay where it is until the
    // transfer is over.
    SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslctx), &VerifyWithException,
                                     &t->AcceptDer);
    return CURLE_OK;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
    static_cast<TTransfer*>(user)->Result->Body.append(data, size * n);
    // libcurl takes any other count as a write error and ends the transfer.
    return size * n;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<TTransfer*>(user);
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // Each answer's head starts anew (an interim 100, or a redirect
        // followed): the result keeps the last one's headers.
        t->HeadBegun = true;
        t->Result->Headers.clear();
        return size * n;
    }
    const auto colon = line.find(':');
    // Takes "Content-Type: text/html" apart at the first colon, so a value may hold colons itself.
    // The blank line that ends a head has none and is skipped.
    if (colon != std::string_view::npos && colon > 0)
        t->Result->Headers.emplace_back(std::string(line.substr(0, colon)),
                                        Trim(line.substr(colon + 1), " \t"));
    return size * n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero return makes libcurl end with CURLE_ABORTED_BY_CALLBACK, the code Perform's loop
    // also sets, so both routes are reported as Aborted.
    return static_cast<TTransfer*>(user)->Abort->load() ? 1 : 0;
}

THttpFailure FailureOf(CURLcode code) {
    // Groups libcurl's codes by the phase that failed. Perform relies on the groups to work out
    // the stage, so moving a code can change the reported stage too.
    switch (code) {
        case CURLE_OK:
            return THttpFailure::None;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_FAILED_INIT:
        case CURLE_URL_MALFORMAT:
        case CURLE_NOT_BUILT_IN:
        case CURLE_OUT_OF_MEMORY:
        case CURLE_BAD_FUNCTION_ARGUMENT:
        case CURLE_UNKNOWN_OPTION:
            return THttpFailure::Setup;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
            return THttpFailure::Resolve;
        case CURLE_COULDNT_CONNECT:
            return THttpFailure::Connect;
        case CURLE_OPERATION_TIMEDOUT:
            return THttpFailure::Timeout;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
            return THttpFailure::Tls;
        case CURLE_SEND_ERROR:
            return THttpFailure::Send;
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return THttpFailure::Receive;
        case CURLE_ABORTED_BY_CALLBACK:
            return THttpFailure::Aborted;
        default:
            return THttpFailure::Other;
    }
}

bool SameMethod(const std::string& a, const char* b) {
    return SameIgnoringCase(a, b);
}

// Sets the options of one request; the code of the first one libcurl refuses.
CURLcode Configure(CURL* c, const THttpClientRequest& rq, TTransfer& t, curl_slist* headers,
                   char* errorBuffer) {
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        // After the first refusal the later calls do nothing, so rc keeps the code of the option
        // that failed.
        if (rc == CURLE_OK) rc = curl_easy_setopt(c, option, value);
    };
    set(CURLOPT_ERRORBUFFER, errorBuffer);
    set(CURLOPT_URL, rq.Url.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_PROXY, "");  // an empty proxy: none, whatever the environment says
    // The connect's wait is libcurl's; the answer's is kept by Perform from
    // the moment the connection stands. libcurl's total is only a backstop.
    const long connectMs = rq.ConnectWait.Ms();
    set(CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    set(CURLOPT_TIMEOUT_MS, connectMs + rq.AnswerWait.Ms());
    set(CURLOPT_FOLLOWLOCATION, rq.FollowRedirects ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, static_cast<long>(rq.MaxRedirects));

    const bool head = SameMethod(rq.Method, "HEAD");
    // POST, PUT and PATCH count as sending even with an empty body, so that a length of 0 is sent.
    // libcurl does not copy the body, so the request must live as long as the transfer.
    const bool sendsBody = !rq.Body.empty() || SameMethod(rq.Method, "POST") ||
                           SameMethod(rq.Method, "PUT") || SameMethod(rq.Method, "PATCH");
    // Tested first, so a body given with HEAD is left out.
    if (head) {
        set(CURLOPT_NOBODY, 1L);
    } else if (sendsBody) {
        set(CURLOPT_POSTFIELDS, rq.Body.c_str());
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(rq.Body.size()));
        // Setting the post fields turns the request into a POST; any other method, such as PUT or
        // a GET with a body, needs its name put back.
        if (!SameMethod(rq.Method, "POST")) set(CURLOPT_CUSTOMREQUEST, rq.Method.c_str());
    } else if (SameMethod(rq.Method, "GET")) {
        set(CURLOPT_HTTPGET, 1L);
    } else {
        set(CURLOPT_CUSTOMREQUEST, rq.Method.c_str());
    }
    set(CURLOPT_HTTPHEADER, headers);

    const THttpTls& tls = rq.Tls;
    set(CURLOPT_SSL_VERIFYPEER, tls.VerifyPeer ? 1L : 0L);
    set(CURLOPT_SSL_VERIFYHOST, tls.VerifyPeer ? 2L : 0L);
    // The empty strings here and below leave libcurl's own defaults in force.
    if (!tls.CaFile.empty()) set(CURLOPT_CAINFO, tls.CaFile.c_str());
    if (!tls.CaPath.empty()) set(CURLOPT_CAPATH, tls.CaPath.c_str());
    if (!tls.ClientCert.empty()) {
        set(CURLOPT_SSLCERT, tls.ClientCert.c_str());
        set(CURLOPT_SSLCERTTYPE, tls.ClientCertType.c_str());
    }
    if (!tls.ClientKey.empty()) set(CURLOPT_SSLKEY, tls.ClientKey.c_str());
    if (!tls.KeyPassword.empty()) set(CURLOPT_KEYPASSWD, tls.KeyPassword.c_str());
    if (!tls.AcceptCertFile.empty()) {
        // An unreadable file accepts nothing beyond the usual checks.
        t.AcceptDer = FirstCertDer(tls.AcceptCertFile);
        set(CURLOPT_SSL_CTX_FUNCTION, &OnSslContext);
        set(CURLOPT_SSL_CTX_DATA, &t);
    }
    // Sets both the lowest and the highest version; the first value alone would still allow TLS
    // 1.3.
    if (tls.OnlyTls12)
        set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                                    static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));

    set(CURLOPT_WRITEFUNCTION, &OnBody);
    set(CURLOPT_WRITEDATA, &t);
    set(CURLOPT_HEADERFUNCTION, &OnHeader);
    set(CURLOPT_HEADERDATA, &t);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &OnProgress);
    set(CURLOPT_XFERINFODATA, &t);
    return rc;
}

// The caller's headers, and libcurl's own additions switched off unless the
// caller set them.
TList HeaderList(const THttpHeaders& given, bool defaultAccept) {
    TList list(nullptr, &curl_slist_free_all);
    auto add = [&](const std::string& line) {
        // On success curl_slist_append returns the head of the list, which for a non-empty list is
        // the pointer already held. It is released first, or reset would free the list just
        // extended. On failure the old list stays as it was.
        if (curl_slist* grown = curl_slist_append(list.get(), line.c_str())) {
            list.release();
            list.reset(grown);
        }
    };
    auto has = [&](const char* name) {
        return std::any_of(given.begin(), given.end(),
                           [&](const auto& h) { return SameIgnoringCase(h.first, name); });
    };
    // libcurl reads "Name:" with nothing after it as an order to drop that header; the form
    // "Name;" sends it with an empty value.
    for (const auto& [name, value] : given) add(value.empty() ? name + ";" : name + ": " + value);
    // Otherwise libcurl labels a posted body as a web form.
    if (!has("Content-Type")) add("Content-Type:");
    // Otherwise libcurl may hold back a larger body while it waits for an interim 100 answer.
    if (!has("Expect")) add("Expect:");
    if (!defaultAccept && !has("Accept")) add("Accept:");
    return list;
}

}  // namespace

std::string UrlEncode(const std::string& s) {
    GlobalInit();
    TEasy easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy) throw std::bad_alloc();
    // A length of 0 makes libcurl measure the text itself, which is right for an empty string
    // because data() ends in a zero byte.
    char* out = curl_easy_escape(easy.get(), s.data(), static_cast<int>(s.size()));
    if (out == nullptr) throw std::bad_alloc();
    std::string r(out);
    curl_free(out);
    return r;
}

int THttpWait::Ms() const {
    // A wait with a name is looked up at each call, with DefaultMs as the fallback; one without a
    // name is always DefaultMs.
    return Name.empty() ? DefaultMs : TimeoutMs(Name, DefaultMs);
}

std::string THttpResult::Header(const std::string& name) const {
    // The first match wins when a header is repeated; the others can still be read from Headers. A
    // missing header and an empty one both give an empty string.
    for (const auto& [n, v] : Headers)
        if (SameIgnoringCase(n, name)) return v;
    return "";
}

void THttpClient::Abort() {
    // The flag goes up before the wake-ups, so a woken loop finds it set. A Perform that has not
    // yet listed its handle misses the wake-up but sees the flag on its first turn.
    FAbort = true;
    // Perform takes its handle off the list under this lock before destroying it, so no wake-up
    // reaches a freed handle.
    std::lock_guard lock(FRunningLock);
    for (void* multi : FRunning) curl_multi_wakeup(multi);
}

void THttpClient::ClearAbort() {
    // Until this is called the flag stays up, and further Perform calls end as Aborted before
    // sending anything.
    FAbort = false;
}

THttpResult THttpClient::Perform(const THttpClientRequest& request) {
    THttpResult res;
    auto fail = [&](CURLcode code, const std::string& detail) -> const THttpResult& {
        res.CurlCode = code;
        res.Failure = FailureOf(code);
        res.ErrorMsg = curl_easy_strerror(code);
        res.ErrorDetail = detail;
        return res;
    };
    try {
        GlobalInit();
    } catch (const std::runtime_error& e) {
        // libcurl, opened on first use, cannot be loaded: no transfer at all,
        // reported like any other failed set-up rather than thrown at callers
        // (many run on threads of their own).
        res.CurlCode = CURLE_FAILED_INIT;
        res.Failure = THttpFailure::Init;
        res.ErrorMsg = res.ErrorDetail = e.what();
        return res;
    }
    TEasy easy(curl_easy_init(), &curl_easy_cleanup);
    auto noTransfer = [&](const char* what) -> const THttpResult& {
        fail(CURLE_FAILED_INIT, what);
        // FailureOf maps CURLE_FAILED_INIT to Setup, so the kind is set again after fail.
        res.Failure = THttpFailure::Init;
        return res;
    };
    if (!easy) return noTransfer("curl_easy_init a esuat");
    TMulti multi(curl_multi_init(), &curl_multi_cleanup);
    if (!multi) return noTransfer("curl_multi_init a esuat");

    TTransfer transfer{&res, &FAbort, false, {}};
    char errorBuffer[CURL_ERROR_SIZE] = {};
    TList headers = HeaderList(request.Headers, request.DefaultAccept);
    // A refused option returns here, before the handle is listed for Abort.
    if (CURLcode rc = Configure(easy.get(), request, transfer, headers.get(), errorBuffer);
        rc != CURLE_OK)
        return fail(rc, errorBuffer);
    if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK)
        return noTransfer("curl_multi_add_handle a esuat");
    {
        std::lock_guard lock(FRunningLock);
        FRunning.push_back(multi.get());
    }

    // The transfer runs in this thread; the wait between its steps can be
    // woken by Abort() at once.
    CURLcode code = CURLE_OK;
    std::string detail;
    const auto started = std::chrono::steady_clock::now();
    const int answerMs = request.AnswerWait.Ms();
    // Set once the connection (TLS included) stands: the answer's wait runs
    // from there, whatever part of the connect's wait was used.
    std::optional<std::chrono::steady_clock::time_point> answerDeadline;
    for (;;) {
        if (FAbort.load()) {
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi.get(), &running);
        // No running transfer means this one has finished, well or badly; the message carries its
        // result.
        if (mc == CURLM_OK && running == 0) {
            int left = 0;
            CURLMsg* msg = curl_multi_info_read(multi.get(), &left);
            code = msg && msg->msg == CURLMSG_DONE ? msg->data.result : CURLE_GOT_NOTHING;
            break;
        }
        if (!answerDeadline) {
            curl_off_t readyUs = 0;
            // The time stays 0 until the connection is ready to send. If that took 300 ms and the
            // answer's wait is 5000 ms, the deadline falls 5300 ms after the start.
            if (curl_easy_getinfo(easy.get(), CURLINFO_PRETRANSFER_TIME_T, &readyUs) == CURLE_OK &&
                readyUs > 0)
                answerDeadline = started + std::chrono::microseconds(readyUs) +
                                 std::chrono::milliseconds(answerMs);
        }
        // At most a second passes between turns, and less when the deadline is nearer: with 250 ms
        // left the poll lasts 250 ms at most.
        int pollMs = 1000;
        if (answerDeadline) {
            const int64_t left = MsUntil(*answerDeadline);
            if (left <= 0) {
                code = CURLE_OPERATION_TIMEDOUT;
                detail = "No answer within " + std::to_string(answerMs) +
                         " milliseconds of the connection";
                break;
            }
            if (left < pollMs) pollMs = static_cast<int>(left);
        }
        if (mc == CURLM_OK) {
            // A device spoken to over HTTP is waited for here.
            RunDeviceWaitWork();
            mc = curl_multi_poll(multi.get(), nullptr, 0, pollMs, nullptr);
        }
        if (mc != CURLM_OK) {
            // A failure of the multi handle itself has no CURLcode, so it is reported as a set-up
            // failure with the multi error's text as detail.
            code = CURLE_FAILED_INIT;
            detail = curl_multi_strerror(mc);
            break;
        }
    }
    {
        std::lock_guard lock(FRunningLock);
        FRunning.erase(std::find(FRunning.begin(), FRunning.end(), multi.get()));
    }

    // Stays 0 when no status line was received.
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    long osErrno = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_OS_ERRNO, &osErrno);
    long connects = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_NUM_CONNECTS, &connects);
    curl_multi_remove_handle(multi.get(), easy.get());

    res.Status = status;
    res.OsErrno = static_cast<int>(osErrno);
    if (code == CURLE_OK) {
        // Success means that the exchange completed, whatever the status: a 404 with its body
        // arrives here too, so callers must look at Status.
        res.Success = true;
        return res;
    }
    // The loop's own text comes first, since libcurl's buffer knows nothing of a deadline kept
    // here.
    fail(code, detail.empty() ? std::string(errorBuffer) : detail);
    const bool noConnection =
        res.Failure == THttpFailure::Init || res.Failure == THttpFailure::Setup ||
        res.Failure == THttpFailure::Resolve || res.Failure == THttpFailure::Connect ||
        res.Failure == THttpFailure::Tls || connects == 0;
    // A status line proves that the request went out, so it outranks the rest. A time-out after
    // connecting but before any status line gives Send; one with no connection made gives Connect.
    res.Stage = transfer.HeadBegun ? THttpStage::Receive
                : noConnection     ? THttpStage::Connect
                                   : THttpStage::Send;
    return res;
}

}  // namespace kv
