#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/FakeAnaf.h"
#include "invoicing/efactura/EfacturaAuth.h"
#include "platform/Base64.h"
#include "platform/Clock.h"
#include "platform/SecretBox.h"
#include "platform/Timeouts.h"
#include "stores/sales/SalesStore.h"
#include "support/AwaitState.h"
#include "support/FakeHttpPeer.h"
#include "support/SalesDbFixture.h"

namespace {

using namespace kv;
using kvtest::TFakeHttpReply;
using kvtest::TFakeHttpRequest;

const char* kTokenPath = "/anaf-oauth2/v1/token";

int64_t NowUnix() {
    return std::chrono::duration_cast<std::chrono::seconds>(TClock::Now().time_since_epoch())
        .count();
}

// A JSON answer with a status.
constexpr auto Json = &kvtest::TFakeHttpPeer::Json;

class EfacturaAuthTest : public kvtest::TSalesDbFixture {
protected:
    void SetUp() override {
        kvtest::TSalesDbFixture::SetUp();
        FAnaf.TrustThroughIni();
        FAnaf.SetClient("client-1", "s3cret", "https://cb/x");
    }
    void TearDown() override {
        FTokens.Stop();
        // The log callback outlives Stop: leave none that points into a test.
        FTokens.Start({});
        FTokens.Stop();
        ClearTimeoutsForTests();
        kvtest::TSalesDbFixture::TearDown();
    }
    // Stored settings for a refresh against the fake, which expects the
    // stored refresh token.
    void Configure(const std::string& secret = "s3cret") {
        TSalesStore::SetSetting("api_efactura_client_id", "client-1");
        EfacturaWriteSecretSetting("api_efactura_client_secret", secret);
        TSalesStore::SetSetting("api_efactura_token_url", FAnaf.TokenUrl());
        EfacturaWriteSecretSetting("efactura_refresh_token", "old-refresh");
        EfacturaWriteSecretSetting("efactura_access_token", "old-access");
        FAnaf.SetRefreshToken("old-refresh");
    }
    kvtest::TFakeAnaf FAnaf;
    TEfacturaTokenManager FTokens;
};

TEST_F(EfacturaAuthTest, TokenRepliesGiveTheirResultsAndStoredExpiries) {
    const std::string body2000(2000, 'x');
    const struct {
        const char* Name;
        int Status;
        std::string Body;
        bool Success;
        std::string Error;    // exact, or its start for a transport failure
        int64_t AccessLife;   // stored expiry - now
        int64_t RefreshLife;  // stored refresh expiry - now
        const char* Refresh;  // stored refresh token after the save
    } cases[] = {
        {"expires 0", 200,
         R"({"access_token":"A","refresh_token":"R","expires_in":0,"refresh_expires_in":100})",
         true, "", 7776000, 100, "R"},
        {"expires negative", 200, R"({"access_token":"A","expires_in":-5})", true, "", 7776000,
         31536000, "old-refresh"},
        {"expires absent", 200, R"({"access_token":"A"})", true, "", 7776000, 31536000,
         "old-refresh"},
        {"expires as text", 200,
         R"({"access_token":"A","expires_in":"7776000","refresh_expires_in":"x"})", true, "",
         7776000, 31536000, "old-refresh"},
        {"expires given", 200, R"({"access_token":"A","expires_in":3600})", true, "", 3600,
         31536000, "old-refresh"},
        {"invalid grant", 200, R"({"error":"invalid_grant"})", false, "ANAF: invalid_grant", 0, 0,
         nullptr},
        {"invalid grant described", 200,
         R"({"error":"invalid_grant","error_description":"expirat"})", false,
         "ANAF: invalid_grant - expirat", 0, 0, nullptr},
        {"401 long body", 401, body2000, false,
         "ANAF a raspuns cu eroare HTTP 401 la cererea de token eFactura. Raspuns (primele 500 "
         "caractere): " +
             std::string(500, 'x'),
         0, 0, nullptr},
        {"not json", 200, "<html>", false,
         "Raspuns ANAF invalid la cererea de token eFactura (nu e JSON).", 0, 0, nullptr},
        {"json array", 200, "[1]", false,
         "Raspuns ANAF invalid la cererea de token eFactura (nu e JSON).", 0, 0, nullptr},
        {"no access token", 200, R"({"token_type":"Bearer","note":"ă"})", false,
         "Raspuns ANAF neasteptat - lipseste \"access_token\". Raspuns brut (primele 500 "
         "caractere): "
         R"({"token_type":"Bearer","note":"\u0103"})",
         0, 0, nullptr},
        // Faults of the connection: the transport text.
        {"dropped", -1, "", false, "Eroare comunicare cu ANAF (token eFactura): ", 0, 0, nullptr},
        {"too slow", -2, R"({"access_token":"A"})", false,
         "Eroare comunicare cu ANAF (token eFactura): ", 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Only the service that never answers meets a short wait: every other
        // answer is waited for as long as a loaded machine needs.
        SetTimeoutForTests("efactura.token.connect", 600000);
        SetTimeoutForTests("efactura.token.answer", c.Status == -2 ? 300 : 600000);
        EfacturaWriteSecretSetting("efactura_refresh_token", "old-refresh");
        TFakeHttpReply reply = Json(c.Status < 0 ? 200 : c.Status, c.Body);
        reply.CloseAtOnce = c.Status == -1;
        reply.NoAnswer = c.Status == -2;
        FAnaf.Script("POST", kTokenPath, {reply});
        const auto r =
            EfacturaRefreshWithToken("old-refresh", "client-1", "s3cret", FAnaf.TokenUrl());
        ASSERT_EQ(r.Success, c.Success) << r.ErrorMsg;
        if (!c.Success) {
            if (c.Status < 0)
                EXPECT_EQ(r.ErrorMsg.rfind(c.Error, 0), 0u) << r.ErrorMsg;
            else
                EXPECT_EQ(r.ErrorMsg, c.Error);
            continue;
        }
        const int64_t before = NowUnix();
        EfacturaSaveTokens(r);
        const int64_t exp = std::stoll(TSalesStore::GetSetting("efactura_token_expires_at_unix"));
        const int64_t rexp =
            std::stoll(TSalesStore::GetSetting("efactura_refresh_expires_at_unix"));
        EXPECT_NEAR(exp - before, c.AccessLife, 2);
        EXPECT_NEAR(rexp - before, c.RefreshLife, 2);
        EXPECT_EQ(EfacturaReadSecretSetting("efactura_refresh_token"), c.Refresh);
        EXPECT_EQ(EfacturaReadSecretSetting("efactura_access_token"), "A");
        EXPECT_EQ(TSalesStore::GetSetting("efactura_token_expires_at"),
                  FormatDateTime(TTimePoint(std::chrono::seconds(exp))).substr(0, 16));
    }
}

TEST_F(EfacturaAuthTest, TokenRequestsCarryHeadersInOrderAndNoClientIdInARefresh) {
    const std::string longSecret(120, 'k');  // Base64 past 76 characters must stay on one line
    FAnaf.SetClient("client-1", longSecret, "https://cb/x");
    FAnaf.SetRefreshToken("r/1 +");
    // The fake checks the Basic header and the form itself.
    const auto granted =
        EfacturaRefreshWithToken("r/1 +", "client-1", longSecret, FAnaf.TokenUrl());
    ASSERT_TRUE(granted.Success) << granted.ErrorMsg;
    EXPECT_EQ(FAnaf.RefreshToken(), granted.RefreshToken);
    auto req = FAnaf.Requests("POST", kTokenPath).back();
    EXPECT_EQ(req.Target, kTokenPath);
    EXPECT_EQ(req.Body,
              "grant_type=refresh_token&refresh_token=r%2F1%20%2B&token_content_type=jwt");
    EXPECT_EQ(req.Body.find("client"), std::string::npos);
    const auto ct = req.RawHead.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n");
    const auto auth = req.RawHead.find("\r\nAuthorization: Basic " +
                                       Base64Encode("client-1:" + longSecret) + "\r\n");
    ASSERT_NE(ct, std::string::npos) << req.RawHead;
    ASSERT_NE(auth, std::string::npos) << req.RawHead;
    EXPECT_LT(ct, auth);

    // A wrong secret: the fake refuses the client.
    const auto refused =
        EfacturaRefreshWithToken(FAnaf.RefreshToken(), "client-1", "wrong", FAnaf.TokenUrl());
    EXPECT_EQ(refused.ErrorMsg.rfind("ANAF a raspuns cu eroare HTTP 401 la cererea de token", 0),
              0u)
        << refused.ErrorMsg;

    FAnaf.Script("POST", kTokenPath, {Json(200, R"({"access_token":"A"})")});
    ASSERT_TRUE(EfacturaExchangeAuthCode(" https://cb/x?code=ab%2Fc&state=1 ", "client-1", "s",
                                         "https://cb/x", FAnaf.TokenUrl())
                    .Success);
    req = FAnaf.Requests("POST", kTokenPath).back();
    EXPECT_EQ(req.Body,
              "grant_type=authorization_code&code=ab%2Fc&redirect_uri=https%3A%2F%2Fcb%2Fx&token_"
              "content_type=jwt");
}

TEST_F(EfacturaAuthTest, ConfigurationFailuresMakeNoRequest) {
    const std::string url = FAnaf.TokenUrl();
    EXPECT_EQ(EfacturaRefreshWithToken("r", "", "s", url).ErrorMsg,
              "Client ID/Client Secret eFactura nu sunt configurate (Baza de date -> Configurare "
              "API - ANAF/eFactura).");
    EXPECT_EQ(EfacturaRefreshWithToken("r", "c", "s", "  ").ErrorMsg,
              "URL-ul de token eFactura nu este configurat.");
    EXPECT_EQ(EfacturaRefreshWithToken(" ", "c", "s", url).ErrorMsg,
              "Nu exista refresh_token stocat.");
    EXPECT_EQ(EfacturaExchangeAuthCode("  ", "c", "s", "https://cb", url).ErrorMsg,
              "Codul de autorizare este gol sau nu a putut fi extras din textul introdus.");
    EXPECT_EQ(EfacturaExchangeAuthCode("abc", "c", "s", " ", url).ErrorMsg,
              "Redirect URI eFactura nu este configurat (Baza de date -> Configurare API - "
              "ANAF/eFactura).");
    EXPECT_TRUE(FAnaf.Requests().empty());
}

TEST(EfacturaAuthCodeTest, CodeIsTakenFromAUrlOrAsABareCode) {
    const struct {
        const char* Text;
        const char* Code;
    } cases[] = {
        {"code=ab%2Fc&state=1", "ab/c"},
        {"https://cb/x?state=2&code=xy%20z", "xy z"},
        {"  ab%2Fc  ", "ab%2Fc"},   // bare: trimmed, not decoded
        {"code=bad%zz", "bad%zz"},  // a broken escape keeps the text
        {"   ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(EfacturaExtractAuthCode(c.Text), c.Code) << c.Text;
}

TEST_F(EfacturaAuthTest, RefreshHappensOnlyWithinFiveDaysOfExpiry) {
    const struct {
        const char* Stored;  // expiry, as an offset from now or a literal
        bool Offset;
        int64_t Left;
        bool Refreshes;
    } cases[] = {
        {"", true, 432001, false}, {"", true, 432000, true}, {"0", false, 0, true},
        {"", false, 0, true},      {"soon", false, 0, true}, {"", true, -10, true},
    };
    // Move the clock so that "now" is far from the wall clock's value.
    TClock::SetOffsetForTests(std::chrono::hours(24 * 40));
    for (const auto& c : cases) {
        // A second boundary crossed between writing the expiry and the check
        // shifts the time left by one: such a run is repeated.
        for (int attempt = 0; attempt < 3; ++attempt) {
            Configure();
            const int64_t now = NowUnix();
            const std::string stored = c.Offset ? std::to_string(now + c.Left) : c.Stored;
            SCOPED_TRACE(std::string("expiry ") + stored);
            TSalesStore::SetSetting("efactura_token_expires_at_unix", stored);
            const int before = FAnaf.Count("POST", kTokenPath);
            const bool refreshed = FTokens.CheckAndRefreshIfNeeded(false);
            if (c.Offset && NowUnix() != now) continue;
            EXPECT_EQ(refreshed, c.Refreshes);
            EXPECT_EQ(FAnaf.Count("POST", kTokenPath) - before, c.Refreshes ? 1 : 0);
            if (c.Refreshes) {
                // The fake turned the refresh token over: the new one is stored.
                EXPECT_EQ(EfacturaReadSecretSetting("efactura_refresh_token"),
                          FAnaf.RefreshToken());
                EXPECT_EQ(EfacturaReadSecretSetting("efactura_access_token").rfind("access-", 0),
                          0u);
                EXPECT_NEAR(std::stoll(TSalesStore::GetSetting("efactura_token_expires_at_unix")),
                            now + 7776000, 2);
                EXPECT_TRUE(TSalesStore::GetSetting("efactura_last_refresh_error").empty());
            } else {
                EXPECT_EQ(EfacturaReadSecretSetting("efactura_access_token"), "old-access");
            }
            break;
        }
    }
    // The stored rows hold sealed text only.
    const std::string access =
        Text("SELECT value FROM sales_settings WHERE key='efactura_access_token'");
    const std::string refresh =
        Text("SELECT value FROM sales_settings WHERE key='efactura_refresh_token'");
    const std::string secret =
        Text("SELECT value FROM sales_settings WHERE key='api_efactura_client_secret'");
    for (const auto& v : {access, refresh, secret}) {
        EXPECT_TRUE(TSecretBox::IsSealed(v)) << v;
        EXPECT_EQ(v.find("access-"), std::string::npos);
        EXPECT_EQ(v.find("refresh-"), std::string::npos);
        EXPECT_EQ(v.find("s3cret"), std::string::npos);
    }
}

TEST_F(EfacturaAuthTest, SkippedAndFailedRefreshesKeepTheStoredTokens) {
    std::vector<std::string> log;
    std::mutex logLock;
    FTokens.Start([&](const std::string& line) {
        std::lock_guard<std::mutex> g(logLock);
        log.push_back(line);
    });
    FTokens.Stop();
    FAnaf.Script("POST", kTokenPath, {Json(200, R"({"error":"invalid_grant"})")});

    // No refresh token: false, nothing written, no request.
    const auto rowsBefore = TableRows("sales_settings");
    EXPECT_FALSE(FTokens.CheckAndRefreshIfNeeded(true));
    EXPECT_EQ(TableRows("sales_settings"), rowsBefore);

    // Empty secret: the skip line.
    Configure("");
    EXPECT_FALSE(FTokens.CheckAndRefreshIfNeeded(true));
    EXPECT_TRUE(FAnaf.Requests().empty());
    {
        std::lock_guard<std::mutex> g(logLock);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(),
                  "[eFactura] Reinnoire automata omisa - Client ID/Client Secret eFactura nu sunt "
                  "configurate.");
    }

    // A refused refresh leaves tokens and expiries and records the reason.
    Configure();
    TSalesStore::SetSetting("efactura_token_expires_at_unix", "123");
    TSalesStore::SetSetting("efactura_refresh_expires_at_unix", "456");
    EXPECT_FALSE(FTokens.CheckAndRefreshIfNeeded(true));
    EXPECT_EQ(EfacturaReadSecretSetting("efactura_access_token"), "old-access");
    EXPECT_EQ(EfacturaReadSecretSetting("efactura_refresh_token"), "old-refresh");
    EXPECT_EQ(TSalesStore::GetSetting("efactura_token_expires_at_unix"), "123");
    EXPECT_EQ(TSalesStore::GetSetting("efactura_refresh_expires_at_unix"), "456");
    EXPECT_EQ(TSalesStore::GetSetting("efactura_last_refresh_error"), "ANAF: invalid_grant");
    std::lock_guard<std::mutex> g(logLock);
    EXPECT_EQ(log.back(), "[eFactura] Reinnoire token ESUATA: ANAF: invalid_grant");
    for (const auto& line : log) EXPECT_EQ(line.find("old-refresh"), std::string::npos);
}

TEST_F(EfacturaAuthTest, ClearValuesOfAnOlderStoreAreReadAndSealedAtTheNextWrite) {
    TSalesStore::SetSetting("efactura_refresh_token", "clear-refresh");
    EXPECT_EQ(EfacturaReadSecretSetting("efactura_refresh_token"), "clear-refresh");
    EfacturaWriteSecretSetting("efactura_refresh_token", "clear-refresh");
    EXPECT_TRUE(TSecretBox::IsSealed(TSalesStore::GetSetting("efactura_refresh_token")));
}

TEST_F(EfacturaAuthTest, ThreadStartsOnceStopsAtOnceAndRefreshesOneAtATime) {
    // Each grant turns the refresh token over and takes the fake a moment:
    // two refreshes at once would overlap there, and the later one would
    // send a spent token.
    FAnaf.SetTokenThinkMs(5);
    Configure();
    auto refreshes = [&] { return FAnaf.Count("POST", kTokenPath); };

    FTokens.Stop();  // without Start: nothing
    // The default period of hours: a Stop that did not end the wait would
    // hang here until the test runner's time-out.
    std::mutex startsLock;
    int starts = 0;  // token threads that began
    auto countStarts = [&](const std::string& line) {
        std::lock_guard<std::mutex> g(startsLock);
        starts += line.find("Fir reinnoire automata token pornit") != std::string::npos;
    };
    FTokens.Start(countStarts);
    FTokens.Start(countStarts);
    kvtest::AwaitState([&] { return refreshes() >= 1; });
    FTokens.Stop();             // joins the thread: every check it made is counted now
    EXPECT_EQ(refreshes(), 1);  // one thread, one initial check
    {
        std::lock_guard<std::mutex> g(startsLock);
        EXPECT_EQ(starts, 1);
    }
    FTokens.Stop();  // twice: nothing

    // A short period: checks follow one another (the first refresh left more
    // than five days, so the thread's checks only refresh with no expiry
    // recorded), while forced refreshes race the thread.
    SetTimeoutForTests("efactura.token.period", 10);
    TSalesStore::SetSetting("efactura_token_expires_at_unix", "0");
    FTokens.Start([](const std::string&) {});
    std::thread forcer([this] {
        for (int i = 0; i < 10; ++i) {
            FTokens.CheckAndRefreshIfNeeded(true);
            TSalesStore::SetSetting("efactura_token_expires_at_unix", "0");
        }
    });
    forcer.join();
    // The thread goes on by itself: a check with no expiry recorded refreshes.
    for (int i = 0; i < 3; ++i) {
        const int before = refreshes();
        kvtest::AwaitState([&] {
            if (refreshes() > before) return true;
            TSalesStore::SetSetting("efactura_token_expires_at_unix", "0");
            return false;
        });
    }
    FTokens.Stop();
    EXPECT_GE(refreshes(), 1 + 10 + 3);
    EXPECT_EQ(FAnaf.MostTokenRequestsAtOnce(), 1);
    EXPECT_EQ(FAnaf.SpentRefreshTokens(), 0);
    EXPECT_EQ(EfacturaReadSecretSetting("efactura_refresh_token"), FAnaf.RefreshToken());
}

}  // namespace
