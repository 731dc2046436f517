/*
 * Runs the certificate-based ANAF authorisation against a fake service, first as the authorise
 * step alone and then as the full flow that trades the code for tokens and stores them. The
 * fixture points the client and its redirect URI at the fake, so the fake's request log can show
 * what was contacted and what was not. The code has to be read out of the final redirect: it
 * leaves the callback uncalled and appears again, escaped, in the token request. Refusals must
 * leave an empty code, a readable error and the stored tokens as they were.
 */
#include <gtest/gtest.h>

#include <string>

#include "fakes/FakeAnaf.h"
#include "invoicing/efactura/EfacturaAuth.h"
#include "platform/HttpClient.h"
#include "stores/sales/SalesStore.h"
#include "support/SalesDbFixture.h"

namespace {

using namespace kv;
using kvtest::TFakeHttpReply;

const char* kCallbackPath = "/sale/settings/invoicing/efactura-callback";
const char* kConsentPath = "/anaf-oauth2/v1/authorize/consent";

class EfacturaCertAuthTest : public kvtest::TSalesDbFixture {
protected:
    void SetUp() override {
        kvtest::TSalesDbFixture::SetUp();
        FAnaf.TrustThroughIni();
        // The redirect URI lies on the fake too: a request to it would be seen.
        FCallback = FAnaf.Url(kCallbackPath);
        // The space in the id has a purpose: it must arrive as client%201 in the authorise
        // request, which the first test checks.
        FAnaf.SetClient("client 1", "s3cret", FCallback);
    }
    // Stands in for the consent step when a test needs a callback query that the fake would not
    // produce by itself, such as one with an empty code.
    static TFakeHttpReply RedirectTo(const std::string& location) {
        TFakeHttpReply r;
        r.Status = 302;
        r.Reason = "Found";
        r.Headers = {{"Location", location}};
        return r;
    }
    kvtest::TFakeAnaf FAnaf;
    std::string FCallback;
};

// The rows share one fake, so their order counts: the second grant is expected to give code/2. A
// granted row added before it would shift that number.
TEST_F(EfacturaCertAuthTest, CodeComesFromTheRedirectAndRefusalsAreRefused) {
    const auto& certs = FAnaf.Certificates();
    const TEfacturaClientCert pem{certs.ClientCert, "PEM", certs.ClientKey, ""};
    // The bundle holds its own key, so the key path stays empty and the last field carries the
    // password.
    const TEfacturaClientCert p12{certs.ClientP12, "P12", "", "secret"};
    const struct {
        const char* Name;
        const char* Refusal;  // the fake refuses with this error
        std::string Query;    // or the consent step redirects to the callback with this
        TEfacturaClientCert Cert;
        bool Ok;
        const char* Code;
        std::string ErrorStart;
    } cases[] = {
        {"granted", "", "", pem, true, "code/1", ""},
        {"granted to a PKCS#12 bundle", "", "", p12, true, "code/2", ""},
        {"refused", "access_denied", "", pem, false, "", "ANAF a refuzat autorizarea"},
        {"error with a code", "", "?error=x&code=1", pem, false, "", "ANAF a refuzat autorizarea"},
        {"no code", "", "?state=1", pem, false, "",
         "Redirectul final de la ANAF nu contine codul de autorizare."},
        {"empty code", "", "?code=&state=1", pem, false, "",
         "Codul de autorizare extras din redirect este gol."},
        {"no certificate", "", "", TEfacturaClientCert{}, false, "",
         "Eroare la contactarea ANAF pentru autorizare (verifica daca certificatul digital este "
         "conectat fizic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Set on each pass, because the refusal would otherwise carry over to later rows; the
        // empty text means no refusal.
        FAnaf.RefuseAuthorization(c.Refusal);
        // An empty script hands the consent step back to the fake's own behaviour and so drops the
        // redirect scripted by an earlier row.
        if (c.Query.empty())
            FAnaf.Script("GET", kConsentPath, {});
        else
            FAnaf.Script("GET", kConsentPath, {RedirectTo(FCallback + c.Query)});
        // Both start with leftovers, so a failing call that forgets to clear the code or to set
        // the error is caught.
        std::string code = "stale", error = "stale";
        EXPECT_EQ(EfacturaAuthorizeWithCertificate(FAnaf.AuthorizeUrl(), "client 1", FCallback,
                                                   code, error, c.Cert),
                  c.Ok)
            << error;
        EXPECT_EQ(code, c.Code);
        // A prefix test: rfind from position 0 can match only at the start. Granted rows have an
        // empty prefix, which matches whatever text is there.
        EXPECT_EQ(error.rfind(c.ErrorStart, 0), 0u) << error;
    }
    const auto first = FAnaf.Requests("GET", "/anaf-oauth2/v1/authorize").front();
    EXPECT_EQ(first.Target,
              "/anaf-oauth2/v1/authorize?response_type=code&client_id=client%201&redirect_uri=" +
                  UrlEncode(FCallback) + "&token_content_type=jwt");
    // The subject comes from the certificate presented in the connection, so this shows that the
    // client certificate was really sent.
    EXPECT_EQ(first.ClientSubject, "/CN=kestrova-client");
    // The code is read from the redirect, never spent at the callback.
    EXPECT_EQ(FAnaf.Count("GET", kCallbackPath), 0);

    // Configuration first, before any request.
    const int before = static_cast<int>(FAnaf.Requests().size());
    std::string code, error;
    // A blank client id counts as missing, just like the blank redirect URI below.
    EXPECT_FALSE(
        EfacturaAuthorizeWithCertificate(FAnaf.AuthorizeUrl(), " ", FCallback, code, error, pem));
    EXPECT_EQ(error,
              "Client ID eFactura nu este configurat (Baza de date -> Configurare API - "
              "ANAF/eFactura).");
    EXPECT_FALSE(
        EfacturaAuthorizeWithCertificate(FAnaf.AuthorizeUrl(), "c", " ", code, error, pem));
    EXPECT_EQ(error,
              "Redirect URI eFactura nu este configurat (Baza de date -> Configurare API - "
              "ANAF/eFactura).");
    // An unchanged request count shows that both calls gave up before contacting the service.
    EXPECT_EQ(static_cast<int>(FAnaf.Requests().size()), before);
}

TEST_F(EfacturaCertAuthTest, AutomaticAuthorisationStoresTheGrantedTokens) {
    const auto& certs = FAnaf.Certificates();
    // The automatic call takes no certificate argument, so it has to find the file, type and
    // password in the settings. The password goes through the secret writer, not the plain one.
    TSalesStore::SetSetting("efactura_client_cert_file", certs.ClientP12);
    TSalesStore::SetSetting("efactura_client_cert_type", "P12");
    EfacturaWriteSecretSetting("efactura_client_cert_password", "secret");
    std::string error, expiry;
    ASSERT_TRUE(EfacturaAuthorizeAuto("client 1", "s3cret", FAnaf.AuthorizeUrl(), FAnaf.TokenUrl(),
                                      FCallback, error, expiry))
        << error;
    EXPECT_EQ(expiry, TSalesStore::GetSetting("efactura_token_expires_at"));
    EXPECT_FALSE(expiry.empty());
    EXPECT_EQ(EfacturaReadSecretSetting("efactura_refresh_token"), FAnaf.RefreshToken());
    // The code is escaped for the form body: code/1 is sent as code%2F1.
    EXPECT_EQ(FAnaf.Requests("POST", "/anaf-oauth2/v1/token").back().Body,
              "grant_type=authorization_code&code=code%2F1&redirect_uri=" + UrlEncode(FCallback) +
                  "&token_content_type=jwt");

    // The code was spent: exchanging it again is refused by the service.
    const auto again =
        EfacturaExchangeAuthCode("code/1", "client 1", "s3cret", FCallback, FAnaf.TokenUrl());
    EXPECT_FALSE(again.Success);
    // A refusal at the authorisation step keeps the stored tokens.
    const std::string stored = EfacturaReadSecretSetting("efactura_access_token");
    // The earlier grant has already filled the token settings, so the comparison below is between
    // real values.
    FAnaf.RefuseAuthorization("access_denied");
    EXPECT_FALSE(EfacturaAuthorizeAuto("client 1", "s3cret", FAnaf.AuthorizeUrl(), FAnaf.TokenUrl(),
                                       FCallback, error, expiry));
    EXPECT_EQ(error.rfind("ANAF a refuzat autorizarea", 0), 0u) << error;
    EXPECT_EQ(EfacturaReadSecretSetting("efactura_access_token"), stored);
    EXPECT_EQ(FAnaf.Count("GET", kCallbackPath), 0);
}

}  // namespace
