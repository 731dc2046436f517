/*
 * Runs AnafLookupCompany against a local fake HTTP service and checks both the request it sends
 * and the TAnafCompanyInfo it fills. The fixture stores the fake's address in the api_anaf_tva_url
 * setting, which is how the lookup is steered to it. The tests cover the codes accepted and the
 * record read back, then scripted replies, then failures of the connection itself. Throughout,
 * IsConnectivityError separates a service that could not give a usable answer from a refused code
 * or an answer without the company.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "fakes/FakeAnaf.h"
#include "fakes/FakeHttpServer.h"
#include "invoicing/AnafLookup.h"
#include "platform/Clock.h"
#include "stores/sales/SalesStore.h"
#include "support/FakeHttpPeer.h"
#include "support/SalesDbFixture.h"

namespace {

using namespace kv;
using kvtest::TFakeHttpReply;
using kvtest::TFakeHttpRequest;
using kvtest::TFakeHttpServer;

const char* kVatPath = "/api/PlatitorTvaRest/v9/tva";

class AnafLookupTest : public kvtest::TSalesDbFixture {
protected:
    void SetUp() override {
        kvtest::TSalesDbFixture::SetUp();
        FAnaf.TrustThroughIni();
        TSalesStore::SetSetting("api_anaf_tva_url", FAnaf.Url(kVatPath));
    }
    kvtest::TFakeAnaf FAnaf;
};

// Json is called without an object, so a plain pointer to it serves as a short name for building a
// reply from a status and a body.
constexpr auto Reply = &kvtest::TFakeHttpPeer::Json;

// One element of the service's "found" array.
const char* kCompany =
    R"({"date_generale":{"cui":123456,"denumire":"Magazin SRL",
  "adresa":"Str. Mare 1","nrRegCom":"J40/1/2020","stare_inregistrare":"INREGISTRAT din data 01.01.2020"},
  "stare_inactiv":{"statusInactivi":true,"dataInactivare":"2024-01-02","dataRadiere":"2024-03-04"},
  "inregistrare_scop_Tva":{"scpTVA":true}})";

TEST_F(AnafLookupTest, CodesAreNormalisedAndTheAnswerRead) {
    // The fake knows the company under every code the table sends.
    for (long long cui : {123456LL, 123LL, 42LL})
        FAnaf.AddCompany(cui, nlohmann::ordered_json::parse(kCompany));

    // The prefix, spaces and leading zeros go before sending: "RO0123" becomes the number 123.
    // Being numeric is not enough, as the eleven digits of the last row are refused too.
    const struct {
        const char* Code;
        int64_t Sent;  // -1: no request
    } codes[] = {{"ro 123456", 123456}, {"RO0123", 123}, {" 42 ", 42},
                 {"RO12A", -1},         {"RO", -1},      {"99999999999", -1}};
    for (const auto& c : codes) {
        SCOPED_TRACE(c.Code);
        // Requests add up over the rows, so a refused code is checked against the count taken just
        // before its own call.
        const int before = FAnaf.Count("POST", kVatPath);
        TAnafCompanyInfo info;
        const bool found = AnafLookupCompany(c.Code, info);
        // CUI keeps the caller's text, not the normalised number, even when the code is refused.
        EXPECT_EQ(info.CUI, c.Code);
        if (c.Sent < 0) {
            EXPECT_FALSE(found);
            EXPECT_EQ(info.ErrorMsg, "CUI invalid - trebuie sa fie numeric.");
            EXPECT_FALSE(info.IsConnectivityError);
            EXPECT_EQ(FAnaf.Count("POST", kVatPath), before);
            continue;
        }
        // A failed lookup must end the test here, because the next line takes the last request and
        // would otherwise read an earlier row's or none at all.
        ASSERT_TRUE(found) << info.ErrorMsg;
        const auto req = FAnaf.Requests().back();
        EXPECT_EQ(req.Method, "POST");
        EXPECT_EQ(req.Target, kVatPath);
        EXPECT_EQ(req.Header("Content-Type"), "application/json");
        EXPECT_EQ(req.Body, "[{\"cui\":" + std::to_string(c.Sent) + ",\"data\":\"" +
                                FormatDate(TClock::Now()) + "\"}]");
    }

    // Filled before the unknown code is looked up but checked after it, so the later failure must
    // leave this result untouched.
    TAnafCompanyInfo info;
    ASSERT_TRUE(AnafLookupCompany("123456", info));
    // A code the service does not know.
    TAnafCompanyInfo unknown;
    EXPECT_FALSE(AnafLookupCompany("777", unknown));
    EXPECT_EQ(unknown.ErrorMsg, "CUI negasit la ANAF - verifica daca e corect.");
    EXPECT_FALSE(unknown.IsConnectivityError);
    EXPECT_TRUE(info.Found);
    EXPECT_EQ(info.Denumire, "Magazin SRL");
    EXPECT_EQ(info.Adresa, "Str. Mare 1");
    EXPECT_EQ(info.NrRegCom, "J40/1/2020");
    // The record has a dataRadiere, yet this stays false: the flag follows the stare_inregistrare
    // text, which here says INREGISTRAT.
    EXPECT_FALSE(info.EsteRadiata);
    EXPECT_TRUE(info.EsteInactiva);
    EXPECT_EQ(info.DataInactivare, "2024-01-02");
    EXPECT_EQ(info.DataIesireInactivitate, "2024-03-04");
    EXPECT_TRUE(info.EstePlatitorTva);
}

TEST_F(AnafLookupTest, AnswersAndFailuresTable) {
    const struct {
        const char* Name;
        int Status;
        std::string Body;
        bool Found;
        std::string Error;
        // True for the 503 and for a body that cannot be parsed; readable JSON that lacks the
        // company or its general data gives false.
        bool Connectivity;
        bool Radiata;
    } cases[] = {
        {"empty found", 200, R"({"found":[],"notFound":[1]})", false,
         "CUI negasit la ANAF - verifica daca e corect.", false, false},
        {"no found", 200, R"({"cod":200})", false, "CUI negasit la ANAF - verifica daca e corect.",
         false, false},
        {"no general data", 200, R"({"found":[{"x":1}]})", false,
         "Raspuns ANAF neasteptat - lipseste \"date_generale\".", false, false},
        {"radiat lower case", 200,
         R"({"found":[{"date_generale":{"denumire":"X","stare_inregistrare":"radiat"}}]})", true,
         "", false, true},
        {"Radiata mixed", 200,
         R"({"found":[{"date_generale":{"stare_inregistrare":"RadiAT la cerere"}}]})", true, "",
         false, true},
        {"503", 503, "down for maintenance", false, "ANAF a raspuns cu eroare HTTP 503", true,
         false},
        {"not json", 200, "<html/>", false, "Raspuns ANAF invalid (nu e JSON).", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // One reply is scripted for the row's single lookup, so no company has to be added to the
        // fake.
        FAnaf.Script("POST", kVatPath, {Reply(c.Status, c.Body)});
        TAnafCompanyInfo info;
        EXPECT_EQ(AnafLookupCompany("RO123", info), c.Found);
        EXPECT_EQ(info.Found, c.Found);
        EXPECT_EQ(info.ErrorMsg, c.Error);
        EXPECT_EQ(info.IsConnectivityError, c.Connectivity);
        EXPECT_EQ(info.EsteRadiata, c.Radiata);
        // No row carries the inactivity or VAT sections, so their absence must read as false and
        // not fail the lookup.
        EXPECT_FALSE(info.EsteInactiva);
        EXPECT_FALSE(info.EstePlatitorTva);
    }
}

TEST_F(AnafLookupTest, ADroppedConnectionOrAClosedPortIsAConnectivityError) {
    TFakeHttpReply dropped;
    dropped.CloseAtOnce = true;
    FAnaf.Script("POST", kVatPath, {dropped});
    TAnafCompanyInfo cut;
    EXPECT_FALSE(AnafLookupCompany("123", cut));
    EXPECT_TRUE(cut.IsConnectivityError);
    // Searching from position 0 for a match at 0 tests the start only; the rest is the transport's
    // own text.
    EXPECT_EQ(cut.ErrorMsg.rfind("Eroare comunicare cu ANAF: ", 0), 0u) << cut.ErrorMsg;

    // Declared outside the block so that the number outlives the server, which is destroyed at the
    // closing brace before the lookup runs.
    int port = 0;
    {
        TFakeHttpServer gone([](const TFakeHttpRequest&) { return TFakeHttpReply{}; });
        port = gone.Port();
    }
    // Replaces the address stored by SetUp; the next lookup has to pick up the new value.
    TSalesStore::SetSetting("api_anaf_tva_url",
                            "http://127.0.0.1:" + std::to_string(port) + "/tva");
    TAnafCompanyInfo info;
    EXPECT_FALSE(AnafLookupCompany("123", info));
    EXPECT_TRUE(info.IsConnectivityError);
    EXPECT_EQ(info.ErrorMsg.rfind("Eroare comunicare cu ANAF: ", 0), 0u) << info.ErrorMsg;
}

}  // namespace
