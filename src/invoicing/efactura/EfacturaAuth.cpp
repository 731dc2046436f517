/*
 * Obtains, stores and renews the OAuth 2.0 tokens for ANAF's e-invoicing service. A client
 * certificate yields an authorization code, the code is exchanged for tokens, and later a refresh
 * token buys new ones; both grants share one token request. Results live in the sales settings,
 * with the secrets sealed, and that is where the other steps read them back. A background thread
 * checks the stored expiry at intervals and renews ahead of time, under a lock that lets one
 * renewal run at a time.
 */
#include "invoicing/efactura/EfacturaAuth.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "invoicing/efactura/EfacturaText.h"
#include "platform/Base64.h"
#include "platform/Clock.h"
#include "platform/ExceptionName.h"
#include "platform/HttpClient.h"
#include "platform/SecretBox.h"
#include "platform/Text.h"
#include "platform/Timeouts.h"
#include "stores/sales/SalesStore.h"

namespace kv {

namespace {

using TJson = nlohmann::ordered_json;

// Equals 90 days; used when the reply gives no usable lifetime for the access token.
constexpr int32_t kDefaultAccessLifetimeSec = 7776000;
// Equals 365 days; the same fallback for the refresh token.
constexpr int32_t kDefaultRefreshLifetimeSec = 31536000;
// Equals 5 days: a token with this much time left or less is renewed.
constexpr int64_t kRefreshThresholdSec = 432000;
// Equals 6 hours, so a failed renewal is tried many times within the 5-day margin before the token
// expires.
constexpr int kThreadPeriodMs = 21600000;

int64_t NowUnix() {
    return std::chrono::duration_cast<std::chrono::seconds>(TClock::Now().time_since_epoch())
        .count();
}

// Keeps the first 16 characters of the formatted time. This text is for showing to people; the
// decision to renew reads the numeric key stored beside it.
std::string LocalMinuteText(int64_t unixSec) {
    return FormatDateTime(TTimePoint(std::chrono::seconds(unixSec))).substr(0, 16);
}

TEfacturaTokenResult Failed(std::string message) {
    TEfacturaTokenResult r;
    r.ErrorMsg = std::move(message);
    return r;
}

// Keeps a huge lifetime from wrapping to a negative number: 3000000000 becomes 2147483647.
int32_t ClampInt32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Writes the result of a successful grant to the token keys.
void StoreTokens(const TEfacturaTokenResult& result) {
    // Read once, so both expiry times count from the same moment.
    const int64_t now = NowUnix();
    EfacturaWriteSecretSetting("efactura_access_token", result.AccessToken);
    // A reply may bring no new refresh token. The stored one is then kept, since overwriting it
    // with an empty text would end automatic renewal.
    if (!result.RefreshToken.empty())
        EfacturaWriteSecretSetting("efactura_refresh_token", result.RefreshToken);
    const int64_t exp = now + result.ExpiresInSec;
    TSalesStore::SetSetting("efactura_token_expires_at_unix", std::to_string(exp));
    TSalesStore::SetSetting("efactura_token_expires_at", LocalMinuteText(exp));
    // Zero means that the reply did not state a lifetime, because the token request leaves this
    // field without a default of its own.
    const int64_t refreshLife =
        result.RefreshExpiresInSec <= 0 ? kDefaultRefreshLifetimeSec : result.RefreshExpiresInSec;
    TSalesStore::SetSetting("efactura_refresh_expires_at_unix", std::to_string(now + refreshLife));
    TSalesStore::SetSetting("efactura_refresh_expires_at", LocalMinuteText(now + refreshLife));
    // Clears the message of an earlier failed renewal, so that it does not outlast the success.
    TSalesStore::SetSetting("efactura_last_refresh_error", "");
}

}  // namespace

// Accepts either the bare code or the whole address the browser ended on. From
// "state=1&code=ab%2Fc&x=2" it takes "ab%2Fc" and decodes it to "ab/c". Text without "code=" is
// returned trimmed but not decoded, as it is taken to be the code itself.
std::string EfacturaExtractAuthCode(const std::string& text) {
    const std::string trimmed = Trim(text);
    if (trimmed.empty()) return "";
    const auto at = trimmed.find("code=");
    if (at == std::string::npos) return trimmed;
    // Skips the five characters of "code=".
    const auto start = at + 5;
    const auto end = trimmed.find('&', start);
    const std::string raw =
        Trim(trimmed.substr(start, end == std::string::npos ? std::string::npos : end - start));
    std::string decoded;
    // If the percent escapes are malformed the text is used as found, leaving it to the server to
    // accept or refuse it.
    return PercentDecodeStrict(raw, decoded) ? decoded : raw;
}

std::string EfacturaBasicAuthValue(const std::string& clientId, const std::string& clientSecret) {
    std::string encoded = Base64Encode(clientId + ":" + clientSecret);
    // The value goes into an HTTP header, which must stay on one line, so any line breaks in the
    // encoded text are removed.
    std::erase_if(encoded, [](char c) { return c == '\r' || c == '\n'; });
    return encoded;
}

// Reads a number that servers may send in several forms: an integer, a fraction, which is
// truncated, or a text such as "3600". A missing member, null, a boolean or a text that is no
// number gives the default.
int64_t JsonIntMember(const TJson& object, const std::string& name, int64_t defaultValue) {
    if (!object.is_object()) return defaultValue;
    const auto it = object.find(name);
    if (it == object.end()) return defaultValue;
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_number_float()) return static_cast<int64_t>(it->get<double>());
    if (it->is_string()) {
        int64_t v = 0;
        return ParseInt64Strict(Trim(it->get<std::string>()), v) ? v : defaultValue;
    }
    return defaultValue;
}

// The request shared by both grants. The reply is examined in layers: transport, HTTP status, JSON
// form, the error member and finally the access token itself. Each failure returns its own
// message, so a result marked successful has a non-empty access token and a positive lifetime.
TEfacturaTokenResult EfacturaRequestToken(const std::string& tokenUrl, const std::string& clientId,
                                          const std::string& clientSecret,
                                          const std::string& formBody) {
    if (clientId.empty() || clientSecret.empty())
        return Failed(
            "Client ID/Client Secret eFactura nu sunt configurate (Baza de date -> Configurare API "
            "- "
            "ANAF/eFactura).");
    if (Trim(tokenUrl).empty()) return Failed("URL-ul de token eFactura nu este configurat.");

    THttpClientRequest request;
    request.Method = "POST";
    request.Url = tokenUrl;
    request.Body = formBody;
    request.Headers = {
        {"Content-Type", "application/x-www-form-urlencoded"},
        {"Authorization", "Basic " + EfacturaBasicAuthValue(clientId, clientSecret)}};
    request.ConnectWait = {"efactura.token.connect", 12000};
    request.AnswerWait = {"efactura.token.answer", 20000};
    EfacturaTrust(request.Tls);
    THttpClient client;
    const THttpResult reply = client.Perform(request);
    if (!reply.Success)
        return Failed("Eroare comunicare cu ANAF (token eFactura): " + reply.ErrorMsg);
    // OAuth servers normally send a refused grant with status 400, so its explanation reaches the
    // user through the quoted start of the body.
    if (reply.Status < 200 || reply.Status > 299)
        return Failed("ANAF a raspuns cu eroare HTTP " + std::to_string(reply.Status) +
                      " la cererea de token eFactura. Raspuns (primele 500 caractere): " +
                      Utf8Prefix(reply.Body, 500));
    // Exceptions are turned off in the parser; malformed text yields a discarded value, which the
    // next test catches.
    TJson body = TJson::parse(reply.Body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return Failed("Raspuns ANAF invalid la cererea de token eFactura (nu e JSON).");
    const std::string error = JsonTextMember(body, "error");
    // Catches an error reported in a reply whose status was a success.
    if (!error.empty()) {
        const std::string description = JsonTextMember(body, "error_description");
        return Failed("ANAF: " + error + (description.empty() ? "" : " - " + description));
    }
    TEfacturaTokenResult result;
    result.AccessToken = JsonTextMember(body, "access_token");
    result.RefreshToken = JsonTextMember(body, "refresh_token");
    result.ExpiresInSec = ClampInt32(JsonIntMember(body, "expires_in", 0));
    result.RefreshExpiresInSec = ClampInt32(JsonIntMember(body, "refresh_expires_in", 0));
    // The body is quoted in ASCII escapes with invalid bytes replaced, so writing it out cannot
    // throw on bad UTF-8 and the cut at 500 cannot split a character.
    if (result.AccessToken.empty())
        return Failed(
            "Raspuns ANAF neasteptat - lipseste \"access_token\". Raspuns brut (primele 500 "
            "caractere): " +
            Utf8Prefix(body.dump(-1, ' ', true, TJson::error_handler_t::replace), 500));
    // Only the access lifetime gets its default here; the refresh lifetime may stay at zero and is
    // settled when the tokens are stored.
    if (result.ExpiresInSec <= 0) result.ExpiresInSec = kDefaultAccessLifetimeSec;
    result.Success = true;
    return result;
}

// Takes whatever the user pasted, a code or a full address. The redirect URI must be the one used
// when the code was requested, because OAuth servers compare the two.
TEfacturaTokenResult EfacturaExchangeAuthCode(const std::string& codeOrText,
                                              const std::string& clientId,
                                              const std::string& clientSecret,
                                              const std::string& redirectUri,
                                              const std::string& tokenUrl) {
    const std::string code = EfacturaExtractAuthCode(codeOrText);
    if (code.empty())
        return Failed("Codul de autorizare este gol sau nu a putut fi extras din textul introdus.");
    if (Trim(redirectUri).empty())
        return Failed(
            "Redirect URI eFactura nu este configurat (Baza de date -> Configurare API - "
            "ANAF/eFactura).");
    // The values are URL-encoded, since a "+", "/" or "&" in a code would otherwise change the
    // meaning of the form body.
    return EfacturaRequestToken(tokenUrl, clientId, clientSecret,
                                "grant_type=authorization_code&code=" + UrlEncode(code) +
                                    "&redirect_uri=" + UrlEncode(redirectUri) +
                                    "&token_content_type=jwt");
}

TEfacturaTokenResult EfacturaRefreshWithToken(const std::string& refreshToken,
                                              const std::string& clientId,
                                              const std::string& clientSecret,
                                              const std::string& tokenUrl) {
    if (Trim(refreshToken).empty()) return Failed("Nu exista refresh_token stocat.");
    // The client is known by the Basic header alone: no client id in the body.
    return EfacturaRequestToken(tokenUrl, clientId, clientSecret,
                                "grant_type=refresh_token&refresh_token=" +
                                    UrlEncode(refreshToken) + "&token_content_type=jwt");
}

// Gives callers outside this code the same writing step as the manager, so manual and automatic
// grants fill the same keys.
void EfacturaSaveTokens(const TEfacturaTokenResult& result) {
    StoreTokens(result);
}

// Callers judge the secret by the returned text: an empty one is treated as not configured.
std::string EfacturaReadSecretSetting(const std::string& key) {
    std::string plain;
    TSecretBox::Open(TSalesStore::GetSetting(key, ""), plain);
    return plain;
}

// The settings hold the sealed form, so a value written here must be read back through
// EfacturaReadSecretSetting and not directly.
void EfacturaWriteSecretSetting(const std::string& key, const std::string& value) {
    TSalesStore::SetSetting(key, TSecretBox::Seal(value));
}

// Read anew at each call, so changed settings apply to the next authorization. The key's password
// is stored sealed like the tokens, the file paths in plain form.
TEfacturaClientCert EfacturaClientCertFromSettings() {
    TEfacturaClientCert cert;
    cert.File = TSalesStore::GetSetting("efactura_client_cert_file", "");
    cert.Type = TSalesStore::GetSetting("efactura_client_cert_type", "PEM");
    cert.KeyFile = TSalesStore::GetSetting("efactura_client_key_file", "");
    cert.Password = EfacturaReadSecretSetting("efactura_client_cert_password");
    return cert;
}

namespace {

// "scheme://host[:port]" of an absolute URL.
std::string UrlOrigin(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return "";
    // The search starts after "://", so that its own slashes are not taken for the start of the
    // path. An address without a path is returned whole, one without a scheme gives an empty text.
    const auto path = url.find('/', scheme + 3);
    return path == std::string::npos ? url : url.substr(0, path);
}

}  // namespace

// Walks the redirect chain by hand and returns the code carried by its last address. Both output
// texts are cleared first; on false errorText says why, and the code is left empty.
bool EfacturaAuthorizeWithCertificate(const std::string& authorizeUrl, const std::string& clientId,
                                      const std::string& redirectUri, std::string& code,
                                      std::string& errorText, const TEfacturaClientCert& cert) {
    code.clear();
    errorText.clear();
    if (Trim(clientId).empty()) {
        errorText =
            "Client ID eFactura nu este configurat (Baza de date -> Configurare API - "
            "ANAF/eFactura).";
        return false;
    }
    if (Trim(redirectUri).empty()) {
        errorText =
            "Redirect URI eFactura nu este configurat (Baza de date -> Configurare API - "
            "ANAF/eFactura).";
        return false;
    }
    std::string url = authorizeUrl + "?response_type=code" + "&client_id=" + UrlEncode(clientId) +
                      "&redirect_uri=" + UrlEncode(redirectUri) + "&token_content_type=jwt";
    // Redirects are followed here, not by the client: the one that leads to
    // the redirect URI carries the code, and following it to the callback
    // would spend the code before the exchange.
    std::string finalUrl;
    // At most 11 requests are made, which ends a redirect loop. The loop stops as soon as a final
    // address is known, and that address is still empty only when the limit was used up.
    for (int hop = 0; hop <= 10 && finalUrl.empty(); ++hop) {
        THttpClientRequest request;
        request.Url = url;
        request.ConnectWait = {"efactura.authorize.connect", 120000};
        request.AnswerWait = {"efactura.authorize.answer", 120000};
        EfacturaTrust(request.Tls);
        // Each hop builds a new request and client, so the certificate has to be set again every
        // time.
        request.Tls.ClientCert = cert.File;
        request.Tls.ClientCertType = cert.Type;
        request.Tls.ClientKey = cert.KeyFile;
        request.Tls.KeyPassword = cert.Password;
        request.Tls.OnlyTls12 = true;
        THttpClient client;
        const THttpResult reply = client.Perform(request);
        if (!reply.Success) {
            errorText =
                "Eroare la contactarea ANAF pentru autorizare (verifica daca certificatul digital "
                "este conectat fizic "
                "la ACEST calculator si daca aceasta fereastra ruleaza interactiv, nu ca serviciu "
                "Windows): " +
                reply.ErrorMsg;
            return false;
        }
        const std::string location = Trim(reply.Header("Location"));
        // A reply that is no redirect, or names no target, ends the chain at the address just
        // requested; the tests below then look for an error or a code in it.
        if (reply.Status < 300 || reply.Status > 399 || location.empty()) {
            finalUrl = url;
            break;
        }
        url = location.starts_with("/") ? UrlOrigin(url) + location : location;
        // Setting the final address ends the loop before this target is requested.
        if (url.starts_with(Trim(redirectUri))) finalUrl = url;
    }
    if (finalUrl.empty()) {
        errorText = "Nu am putut determina URL-ul de redirect final primit de la ANAF.";
        return false;
    }
    // Tested before the code, so an address that reports an error is treated as a refusal whatever
    // else it carries.
    if (finalUrl.find("error=") != std::string::npos) {
        errorText =
            "ANAF a refuzat autorizarea (nu ai acces la serviciile SPV, sau certificatul gresit a "
            "fost selectat). URL "
            "final: " +
            finalUrl;
        return false;
    }
    if (finalUrl.find("code=") == std::string::npos) {
        errorText =
            "Redirectul final de la ANAF nu contine codul de autorizare. Verifica selectia "
            "certificatului digital. URL "
            "final: " +
            finalUrl;
        return false;
    }
    code = EfacturaExtractAuthCode(finalUrl);
    // Reached when "code=" is present but has nothing after it.
    if (code.empty()) {
        errorText = "Codul de autorizare extras din redirect este gol.";
        return false;
    }
    return true;
}

bool EfacturaAuthorizeWithCertificate(const std::string& authorizeUrl, const std::string& clientId,
                                      const std::string& redirectUri, std::string& code,
                                      std::string& errorText) {
    return EfacturaAuthorizeWithCertificate(authorizeUrl, clientId, redirectUri, code, errorText,
                                            EfacturaClientCertFromSettings());
}

// Runs the whole sign-in: certificate, code exchange, storage. The first stage that fails supplies
// errorText and nothing is stored, so tokens from an earlier sign-in stay in place. On success the
// expiry text is read back from the settings just written.
bool EfacturaAuthorizeAuto(const std::string& clientId, const std::string& clientSecret,
                           const std::string& authorizeUrl, const std::string& tokenUrl,
                           const std::string& redirectUri, std::string& errorText,
                           std::string& expiryText) {
    errorText.clear();
    expiryText.clear();
    std::string code;
    if (!EfacturaAuthorizeWithCertificate(authorizeUrl, clientId, redirectUri, code, errorText))
        return false;
    const TEfacturaTokenResult result =
        EfacturaExchangeAuthCode(code, clientId, clientSecret, redirectUri, tokenUrl);
    if (!result.Success) {
        errorText = result.ErrorMsg;
        return false;
    }
    EfacturaSaveTokens(result);
    expiryText = TSalesStore::GetSetting("efactura_token_expires_at", "");
    return true;
}

// Returns true only when new tokens were stored. False covers a failed renewal, missing settings
// and the ordinary case of a token not yet due. With force the expiry is ignored, but a refresh
// token and the client's credentials are still needed.
bool TEfacturaTokenManager::CheckAndRefreshIfNeeded(bool force) {
    // Held through the network request, so the background thread and a forced call cannot send the
    // same refresh token at once. A second unforced caller waits and then reads the new expiry.
    std::lock_guard<std::mutex> one(FRefreshLock);
    const std::string refreshToken = EfacturaReadSecretSetting("efactura_refresh_token");
    if (refreshToken.empty()) return false;
    const std::string clientId = TSalesStore::GetSetting("api_efactura_client_id", "");
    const std::string clientSecret = EfacturaReadSecretSetting("api_efactura_client_secret");
    const std::string tokenUrl =
        TSalesStore::GetSetting("api_efactura_token_url", kEfacturaDefaultTokenUrl);
    if (clientId.empty() || clientSecret.empty()) {
        Log("Reinnoire automata omisa - Client ID/Client Secret eFactura nu sunt configurate.");
        return false;
    }
    const int64_t now = NowUnix();
    int64_t exp = 0;
    // An unreadable expiry counts as unknown, and an unknown one leads to renewal and not to
    // waiting.
    if (!ParseInt64Strict(TSalesStore::GetSetting("efactura_token_expires_at_unix", "0"), exp))
        exp = 0;
    // With 10 days left, 864000 seconds exceed the threshold and nothing is done; with 4 days
    // left, 345600 do not and the token is renewed.
    if (!force && exp > 0 && exp - now > kRefreshThresholdSec) return false;

    const TEfacturaTokenResult result =
        EfacturaRefreshWithToken(refreshToken, clientId, clientSecret, tokenUrl);
    if (!result.Success) {
        // The old tokens are left untouched, so the access token can serve until it expires while
        // later checks try again.
        TSalesStore::SetSetting("efactura_last_refresh_error", result.ErrorMsg);
        Log("Reinnoire token ESUATA: " + result.ErrorMsg);
        return false;
    }
    StoreTokens(result);
    Log("Token reinnoit cu succes - valabil pana la " +
        TSalesStore::GetSetting("efactura_token_expires_at", ""));
    return true;
}

TEfacturaTokenManager::~TEfacturaTokenManager() {
    // A std::thread destroyed while still joinable terminates the program, so the loop must be
    // ended first.
    Stop();
}

void TEfacturaTokenManager::Start(TEfacturaLogEvent onLog) {
    std::lock_guard<std::mutex> guard(FLock);
    // While the thread exists a second start does nothing, and its log callback is not taken over
    // either.
    if (FThread.joinable()) return;
    {
        // The callback has its own lock because the thread logs without holding FLock. The scope
        // ends before the Log call below, which takes this same lock and would otherwise block on
        // itself.
        std::lock_guard<std::mutex> logGuard(FLogLock);
        FOnLog = std::move(onLog);
    }
    // Cleared so that a start after a stop does not end the new loop at its first wait.
    FStopRaised = false;
    try {
        FThread = std::thread(&TEfacturaTokenManager::RefreshLoop, this);
    } catch (const std::exception& e) {
        // When the system refuses a thread, FThread stays empty, so a later start can try again.
        Log(std::string("EROARE la pornirea firului de reinnoire token eFactura (") +
            ExceptionClassName(e) + "): " + e.what());
    }
}

// May be called repeatedly: once the thread has been taken, a further call finds nothing to join
// and returns.
void TEfacturaTokenManager::Stop() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (!FThread.joinable()) return;
        // Set under the lock the loop waits with, so the wake-up cannot fall between its test of
        // the flag and its sleep.
        FStopRaised = true;
        thread = std::move(FThread);
    }
    FWake.notify_all();
    // Joined after the lock is released, because the loop needs that lock to see the flag; holding
    // it here would block both sides. If a check is in progress, this waits until it has finished.
    thread.join();
}

void TEfacturaTokenManager::Log(const std::string& message) {
    // Held during the callback, so messages arrive one at a time. The callback must not cause
    // another Log call on the same thread, as the lock is not recursive.
    std::lock_guard<std::mutex> guard(FLogLock);
    if (!FOnLog) return;
    try {
        FOnLog("[eFactura] " + message);
    } catch (...) {
        // A failing log sink must not end the thread or the request.
    }
}

void TEfacturaTokenManager::RefreshLoop() {
    try {
        Log("Fir reinnoire automata token pornit - prima verificare in curs...");
        // The first check runs at once instead of after a full period, so a token that fell due
        // while the service was down is renewed at the start. It has its own handler so that a
        // failure here does not keep the loop from starting.
        try {
            CheckAndRefreshIfNeeded(false);
        } catch (const std::exception& e) {
            Log(std::string("Eroare neasteptata la verificarea initiala a tokenului (") +
                ExceptionClassName(e) + "): " + e.what());
        }
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(FLock);
                // Returns true when a stop was raised, which ends the thread, and false when the
                // period has passed, which leads to the next check. The test of the flag also
                // absorbs spurious wake-ups. The lock is released with this scope, so a stop can
                // be raised while a check is running.
                if (FWake.wait_for(lock, Timeout("efactura.token.period", kThreadPeriodMs),
                                   [&] { return FStopRaised; }))
                    return;
            }
            try {
                // An exception from one check is logged and the loop goes on to the next period.
                CheckAndRefreshIfNeeded(false);
            } catch (const std::exception& e) {
                Log(std::string("Eroare neasteptata la verificarea periodica a tokenului (") +
                    ExceptionClassName(e) + "): " + e.what());
            }
        }
    } catch (const std::exception& e) {
        // Catches what is thrown outside the checks. An exception leaving a thread function would
        // end the whole process, so here only renewal stops.
        Log(std::string("EROARE FATALA in firul de reinnoire token eFactura (") +
            ExceptionClassName(e) + "): " + e.what() + " - firul s-a oprit.");
    }
}

}  // namespace kv
