// The tax administration's services as the hub meets them, on 127.0.0.1
// over TLS with a test authority of its own:
//  - the OAuth2 server: "/anaf-oauth2/v1/authorize" on a port of its own
//    that demands a client certificate (302 to the registered redirect URI
//    with code= or error=) and "/anaf-oauth2/v1/token" (checks the Basic
//    header and the form; refresh tokens turn over at each grant);
//  - the e-invoice service under "/test/FCTEL/rest/" and "/prod/FCTEL/rest/":
//    "upload", "uploadb2c", "stareMesaj" and "descarcare", bearer token
//    checked;
//  - the public services: "validare/{standard}" (the official validation
//    rules run on the body, the broken fatal rules as "Messages"),
//    "transformare/{standard}" (a small PDF, or an XML error for an invoice
//    that breaks the rules) and "/api/PlatitorTvaRest/v9/tva".
// Any verb and path can be scripted instead (TFakeHttpPeer's Script and
// Handle: status, body, delay, silence, a dropped connection), and every
// request is recorded whole. Connections are served at once, each on its
// own thread, so requests that overlap are seen overlapping.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/FakeHttpServer.h"
#include "support/FakeHttpPeer.h"
#include "support/TempDir.h"

namespace kvtest {

// The fake's test authority with its server and client certificates, made
// once per test program (before the first fake's listeners need them), and
// a folder of the fake's own.
struct TFakeAnafCertificates {
    TFakeAnafCertificates();
    TTempDir FDir;
    TTestCertificates FCerts;
};

class TFakeAnaf : private TFakeAnafCertificates, public TFakeHttpPeer {
public:
    TFakeAnaf();
    ~TFakeAnaf() override;

    // "https://127.0.0.1:<port><path>" of the services.
    std::string Url(const std::string& path) const;
    // The authorisation endpoint, on the port that demands a client certificate.
    std::string AuthorizeUrl() const;
    std::string TokenUrl() const { return Url("/anaf-oauth2/v1/token"); }
    // The test authority (to trust) and the client certificate it issued.
    const TTestCertificates& Certificates() const { return FCerts; }
    // Makes the hub trust the fake's authority beside the system's: the
    // INI file's [EFactura] CAFile (the file is written anew).
    void TrustThroughIni() const;

    // The body of the sale console's configuration ("/sale/settings/apiconfig")
    // that points every endpoint at this fake, with this client.
    nlohmann::ordered_json ConsoleApiConfig(const std::string& clientId, const std::string& secret,
                                            const std::string& redirectUri) const;

    // The registered application.
    void SetClient(const std::string& id, const std::string& secret,
                   const std::string& redirectUri);
    // The refresh token the next refresh grant must carry.
    void SetRefreshToken(const std::string& token);
    std::string RefreshToken() const;
    // An access token the e-invoice service accepts (grants add theirs).
    void AcceptAccessToken(const std::string& token);
    // An authorisation code the token endpoint takes once, as the consent
    // step would have issued it to the redirect URI.
    std::string IssueCode();
    // Authorisation refused with this error (empty: granted).
    void RefuseAuthorization(const std::string& error);
    // Time the token endpoint takes over each grant.
    void SetTokenThinkMs(int ms);
    // The most token requests the fake had in hand at one time.
    int MostTokenRequestsAtOnce() const;
    // Refresh grants refused because they carried a spent refresh token.
    int SpentRefreshTokens() const;

    // A company the VAT-payer service knows: one element of its "found" array.
    void AddCompany(long long cui, const nlohmann::ordered_json& element);
    // The state the e-invoice service reports for every upload ("ok" at first).
    void SetUploadState(const std::string& stare);
    // Runs the validation rules over these invoices at once, so that later
    // validations and conversions of them answer at once; false when the
    // rules could not be run.
    bool JudgeAhead(const std::vector<std::string>& xmls);
    // The invoice uploaded under an index; empty when none.
    std::string Uploaded(const std::string& index) const;

protected:
    TFakeHttpReply Unscripted(const TFakeHttpRequest& request) override;

private:
    TFakeHttpReply Token(const TFakeHttpRequest& request);
    TFakeHttpReply Authorize(const TFakeHttpRequest& request);
    TFakeHttpReply Spv(const std::string& call, const TFakeHttpRequest& request);
    TFakeHttpReply Validate(const TFakeHttpRequest& request, bool toPdf);
    TFakeHttpReply VatPayers(const TFakeHttpRequest& request);
    // The official rules' verdict on an invoice: the broken fatal rules'
    // lines, "ok" alone when it passes; cached per document.
    std::vector<std::string> Verdict(const std::string& xml, bool& ran);

    int FAuthorizePort = 0;

    mutable std::mutex FStateLock;
    std::string FClientId = "client-id";
    std::string FClientSecret = "client-secret";
    std::string FRedirectUri = "https://127.0.0.1:1/callback";
    std::string FRefreshToken;
    std::set<std::string> FSpentRefreshTokens;
    std::set<std::string> FAccessTokens;
    std::set<std::string> FCodes;  // issued, not yet exchanged
    std::string FRefusal;
    int FThinkMs = 0;
    int FTokenInHand = 0;
    int FMostTokenInHand = 0;
    int FSpent = 0;
    int FGrants = 0;
    int FCodesIssued = 0;
    int FValidations = 0;
    std::map<long long, nlohmann::ordered_json> FCompanies;
    std::string FUploadState = "ok";
    long long FNextIndex = 5001;
    std::map<std::string, std::string> FUploads;
    std::map<std::string, std::vector<std::string>> FVerdicts;
    int FJudged = 0;
};

}  // namespace kvtest
