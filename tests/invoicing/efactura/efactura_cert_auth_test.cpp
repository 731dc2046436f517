#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>

#include "fakes/FakeHttpServer.h"
#include "invoicing/efactura/EfacturaAuth.h"
#include "platform/Paths.h"
#include "support/SalesDbFixture.h"

namespace {

using namespace kv;
using kvtest::TFakeHttpReply;
using kvtest::TFakeHttpRequest;
using kvtest::TFakeHttpServer;

const char* kCallback = "https://127.0.0.1:1/callback";

class EfacturaCertAuthTest : public kvtest::TSalesDbFixture {
protected:
    void SetUp() override {
        kvtest::TSalesDbFixture::SetUp();
        ASSERT_TRUE(kvtest::MakeTestCertificates(FDir.Path(), FCerts));
        // The fake's authority is trusted through the INI value.
        std::FILE* f = std::fopen(TPaths::IniFile().c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "[EFactura]\nCAFile=%s\n", FCerts.CaCert.c_str());
        std::fclose(f);
    }
    kvtest::TTestCertificates FCerts;
};

TEST_F(EfacturaCertAuthTest, CodeComesFromTheRedirectAndRefusalsAreRefused) {
    std::mutex lock;
    std::string location;
    std::atomic<int> authorizeRequests{0};
    TFakeHttpServer server(
        [&](const TFakeHttpRequest& req) {
            TFakeHttpReply r;
            if (req.Target.rfind("/anaf-oauth2/v1/authorize?", 0) == 0) {
                ++authorizeRequests;
                std::lock_guard<std::mutex> g(lock);
                r.Status = 302;
                r.Reason = "Found";
                r.Headers = {{"Location", location}};
                return r;
            }
            r.Status = 404;  // a hop on the fake's own host
            return r;
        },
        kvtest::TFakeHttpTls{FCerts.ServerCert, FCerts.ServerKey, FCerts.CaCert});
    const TEfacturaClientCert cert{FCerts.ClientCert, "PEM", FCerts.ClientKey, ""};
    const std::string authorize = server.Url("/anaf-oauth2/v1/authorize");

    const struct {
        std::string Location;
        bool Ok;
        const char* Code;
        std::string ErrorStart;
    } cases[] = {
        {std::string(kCallback) + "?code=ab%2Fc&state=1", true, "ab/c", ""},
        {std::string(kCallback) + "?error=access_denied", false, "", "ANAF a refuzat autorizarea"},
        {std::string(kCallback) + "?error=x&code=1", false, "", "ANAF a refuzat autorizarea"},
        {std::string(kCallback) + "?state=1", false, "",
         "Redirectul final de la ANAF nu contine codul"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Location);
        {
            std::lock_guard<std::mutex> g(lock);
            location = c.Location;
        }
        std::string code, error;
        EXPECT_EQ(
            EfacturaAuthorizeWithCertificate(authorize, "client 1", kCallback, code, error, cert),
            c.Ok)
            << error;
        EXPECT_EQ(code, c.Code);
        EXPECT_EQ(error.rfind(c.ErrorStart, 0), 0u) << error;
    }
    const auto req = server.LastRequest();
    EXPECT_EQ(req.Target,
              "/anaf-oauth2/v1/"
              "authorize?response_type=code&client_id=client%201&redirect_uri=https%3A%2F%2F127.0."
              "0.1%3A1%2Fcallback&token_content_type=jwt");
    EXPECT_EQ(req.ClientSubject.empty(), false);
    // The callback (port 1, nothing listens) was never requested: a request
    // there would have failed with the transport text.
    EXPECT_EQ(server.Requests(), authorizeRequests.load());

    // No certificate: the handshake fails, with the transport text.
    std::string code, error;
    EXPECT_FALSE(EfacturaAuthorizeWithCertificate(authorize, "c", kCallback, code, error,
                                                  TEfacturaClientCert{}));
    EXPECT_EQ(error.rfind("Eroare la contactarea ANAF pentru autorizare", 0), 0u) << error;
    EXPECT_TRUE(code.empty());
}

}  // namespace
