// Tokens of the tax administration's e-invoice service: the authorisation-code
// and refresh grants, their storage in the business settings (the two tokens
// sealed with TSecretBox) and the background thread that renews the access
// token when fewer than five days are left.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace kv {

// Default endpoints of the tax administration's authorisation server.
inline constexpr const char* kEfacturaDefaultTokenUrl =
    "https://logincert.anaf.ro/anaf-oauth2/v1/token";
inline constexpr const char* kEfacturaDefaultAuthorizeUrl =
    "https://logincert.anaf.ro/anaf-oauth2/v1/authorize";

struct TEfacturaTokenResult {
    bool Success = false;
    std::string AccessToken;
    std::string RefreshToken;
    int32_t ExpiresInSec = 0;
    int32_t RefreshExpiresInSec = 0;
    std::string ErrorMsg;
};

using TEfacturaLogEvent = std::function<void(const std::string&)>;

std::string EfacturaExtractAuthCode(const std::string& text);
std::string EfacturaBasicAuthValue(const std::string& clientId, const std::string& clientSecret);
int64_t JsonIntMember(const nlohmann::ordered_json& object, const std::string& name,
                      int64_t defaultValue);

TEfacturaTokenResult EfacturaRequestToken(const std::string& tokenUrl, const std::string& clientId,
                                          const std::string& clientSecret,
                                          const std::string& formBody);
TEfacturaTokenResult EfacturaExchangeAuthCode(const std::string& codeOrText,
                                              const std::string& clientId,
                                              const std::string& clientSecret,
                                              const std::string& redirectUri,
                                              const std::string& tokenUrl);
TEfacturaTokenResult EfacturaRefreshWithToken(const std::string& refreshToken,
                                              const std::string& clientId,
                                              const std::string& clientSecret,
                                              const std::string& tokenUrl);
void EfacturaSaveTokens(const TEfacturaTokenResult& result);

// The client certificate of the certificate authorisation: a PEM file (key
// in KeyFile or in the same file) or a PKCS#12 bundle (Type "P12").
struct TEfacturaClientCert {
    std::string File;
    std::string Type = "PEM";
    std::string KeyFile;
    std::string Password;
};
// The certificate the settings name: efactura_client_cert_file,
// efactura_client_cert_type, efactura_client_key_file and the sealed
// efactura_client_cert_password.
TEfacturaClientCert EfacturaClientCertFromSettings();

// Runs the authorisation request with the client certificate and follows the
// redirects itself, stopping at the first one that leads to the redirect URI:
// the code is read there and never spent by following it to the callback.
bool EfacturaAuthorizeWithCertificate(const std::string& authorizeUrl, const std::string& clientId,
                                      const std::string& redirectUri, std::string& code,
                                      std::string& errorText, const TEfacturaClientCert& cert);
bool EfacturaAuthorizeWithCertificate(const std::string& authorizeUrl, const std::string& clientId,
                                      const std::string& redirectUri, std::string& code,
                                      std::string& errorText);
bool EfacturaAuthorizeAuto(const std::string& clientId, const std::string& clientSecret,
                           const std::string& authorizeUrl, const std::string& tokenUrl,
                           const std::string& redirectUri, std::string& errorText,
                           std::string& expiryText);

// Settings that hold secrets are sealed when written; a clear value left by an
// older store reads as it is. A sealed value that does not open reads as "".
std::string EfacturaReadSecretSetting(const std::string& key);
void EfacturaWriteSecretSetting(const std::string& key, const std::string& value);

// The token thread of one service run (the composition root owns it; a test
// builds its own).
class TEfacturaTokenManager {
public:
    TEfacturaTokenManager() = default;
    // Stops the thread.
    ~TEfacturaTokenManager();
    TEfacturaTokenManager(const TEfacturaTokenManager&) = delete;
    TEfacturaTokenManager& operator=(const TEfacturaTokenManager&) = delete;

    // Starts the token thread (nothing when it runs): a check at once, then
    // one every period ("efactura.token.period", six hours).
    void Start(TEfacturaLogEvent onLog);
    // Ends the wait at once and joins the thread; nothing without a thread.
    void Stop();
    // Refreshes when forced, when no expiry is recorded or when at most five
    // days are left. One refresh runs at a time.
    bool CheckAndRefreshIfNeeded(bool force);

private:
    void Log(const std::string& message);
    void RefreshLoop();

    std::mutex FLock;  // guards the three members below
    std::condition_variable FWake;
    bool FStopRaised = false;
    std::thread FThread;
    std::mutex FLogLock;
    TEfacturaLogEvent FOnLog;
    std::mutex FRefreshLock;  // one refresh at a time
};

}  // namespace kv
