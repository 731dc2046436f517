#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/FakeHttpServer.h"
#include "invoicing/efactura/EfacturaSpvClient.h"
#include "platform/Timeouts.h"

namespace {

using namespace kv;
using kvtest::TFakeHttpReply;
using kvtest::TFakeHttpRequest;
using kvtest::TFakeHttpServer;

// A fake whose next answer the test sets.
class TScriptedServer {
public:
    TScriptedServer()
        : FServer([this](const TFakeHttpRequest&) {
              std::lock_guard<std::mutex> g(FLock);
              return FNext;
          }) {}
    void Next(int status, std::string body) {
        std::lock_guard<std::mutex> g(FLock);
        FNext = TFakeHttpReply{};
        FNext.Status = status;
        FNext.Reason = status == 200 ? "OK" : "Error";
        FNext.Body = std::move(body);
    }
    TFakeHttpServer& Server() { return FServer; }

private:
    std::mutex FLock;
    TFakeHttpReply FNext;
    TFakeHttpServer FServer;
};

TEST(EfacturaXmlAttrTest, AttributesAreFoundInEitherQuoteAndAnyCase) {
    const std::string text =
        R"(<header EXECUTIONSTATUS='1' x=y><Errors errorMessage="E1"/><Errors ErrorMessage='E2'/>)"
        R"(<a errormessage=bare/><b errorMessage="unclosed)";
    EXPECT_EQ(ExtractXmlAttr(text, "ExecutionStatus"), "1");
    EXPECT_EQ(ExtractXmlAttr(text, "x"), "");
    EXPECT_EQ(ExtractXmlAttr(text, "missing"), "");
    EXPECT_EQ(ExtractAllXmlAttrs(text, "errorMessage"), (std::vector<std::string>{"E1", "E2"}));
}

TEST(EfacturaSpvTest, UploadAnswersTable) {
    TScriptedServer fake;
    const struct {
        const char* Name;
        std::string Body;
        bool Success;
        const char* Index;
        std::string Error;
    } cases[] = {
        {"accepted", R"(<header ExecutionStatus="0" index_incarcare="5001"/>)", true, "5001", ""},
        {"rejected",
         R"(<header ExecutionStatus="1"><Errors errorMessage="E1"/><Errors errorMessage='E2'/></header>)",
         false, "", "E1; E2"},
        {"rejected silently", R"(<header ExecutionStatus="2"/>)", false, "",
         R"(ANAF a respins fisierul la incarcare (ExecutionStatus=2). Raspuns brut (primele 1000 caractere): <header ExecutionStatus="2"/>)"},
        {"no status", R"(<header index_incarcare="7"/>)", false, "7",
         R"(Raspuns ANAF neasteptat - lipseste "ExecutionStatus". Raspuns brut (primele 1000 caractere): <header index_incarcare="7"/>)"},
        {"no index", R"(<header executionstatus='0'/>)", false, "",
         R"(ANAF a acceptat fisierul (ExecutionStatus=0) dar raspunsul nu contine "index_incarcare". Raspuns brut (primele 1000 caractere): <header executionstatus='0'/>)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fake.Next(200, c.Body);
        const auto r = EfacturaUpload("<Invoice/>", " RO 123 ",
                                      fake.Server().Url("/test/FCTEL/rest/upload") + " ", "tok");
        EXPECT_EQ(r.Success, c.Success);
        EXPECT_EQ(r.IndexIncarcare, c.Index);
        EXPECT_EQ(r.ErrorMsg, c.Error);
    }
    const auto req = fake.Server().LastRequest();
    EXPECT_EQ(req.Method, "POST");
    EXPECT_EQ(req.Target, "/test/FCTEL/rest/upload?standard=UBL&cif=RO%20123");
    EXPECT_EQ(req.Body, "<Invoice/>");
    const auto ct = req.RawHead.find("\r\nContent-Type: text/plain\r\n");
    const auto auth = req.RawHead.find("\r\nAuthorization: Bearer tok\r\n");
    ASSERT_NE(ct, std::string::npos);
    ASSERT_NE(auth, std::string::npos);
    EXPECT_LT(ct, auth);

    fake.Next(500, std::string(1500, 'z'));
    EXPECT_EQ(EfacturaUpload("<I/>", "1", fake.Server().Url("/u"), "t").ErrorMsg,
              "ANAF a raspuns cu eroare HTTP 500 la incarcarea eFactura. Raspuns (primele 1000 "
              "caractere): " +
                  std::string(1000, 'z'));
    const int before = fake.Server().Requests();
    EXPECT_EQ(EfacturaUpload(" ", "1", "u", "t").ErrorMsg, "XML-ul de incarcat este gol.");
    EXPECT_EQ(EfacturaUpload("<I/>", "1", "u", " ").ErrorMsg,
              "Nu exista token de acces eFactura salvat - autentifica-te mai intai la ANAF "
              "(Configurare API - "
              "ANAF/eFactura).");
    EXPECT_EQ(EfacturaUpload("<I/>", "1", " ", "t").ErrorMsg,
              "URL-ul de incarcare eFactura nu este configurat.");
    EXPECT_EQ(EfacturaUpload("<I/>", " ", "u", "t").ErrorMsg,
              "CUI-ul firmei (Configurari -> Facturare) nu este configurat - obligatoriu la "
              "incarcarea in SPV.");
    EXPECT_EQ(fake.Server().Requests(), before);
}

TEST(EfacturaSpvTest, StateAnswersTable) {
    TScriptedServer fake;
    const struct {
        const char* Name;
        std::string Body;
        bool Success;
        const char* Stare;
        const char* Id;
        std::string Error;
    } cases[] = {
        {"xml in progress", R"(<header stare="in prelucrare"/>)", true, "in prelucrare", "", ""},
        {"xml nok", R"(<header stare='nok' id_descarcare="9"><Errors errorMessage="E1"/></header>)",
         true, "nok", "9", "E1"},
        {"json nok",
         R"({"stare":"NOK","id_descarcare":"3","errors":[{"errorMessage":"A"},7,{"x":1}]})", true,
         "NOK", "3", R"(A; {"x":1})"},
        {"json ok", R"({"stare":"ok","id_descarcare":"4"})", true, "ok", "4", ""},
        {"json only eroare", R"({"eroare":"Nu aveti drept"})", false, "", "", "Nu aveti drept"},
        {"json neither", R"({"x":"ă"})", false, "", "",
         R"(Raspuns ANAF neasteptat - lipseste campul "stare". Raspuns brut (primele 500 caractere): {"x":"\u0103"})"},
        {"neither json nor xml", "hello", false, "", "",
         "Raspuns ANAF invalid la verificarea starii eFactura (nici JSON, nici XML cu atributul "
         "\"stare\"). Raspuns "
         "(primele 500 caractere): hello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fake.Next(200, c.Body);
        const auto r = EfacturaVerifyStatus(" 5 001 ", "tok",
                                            fake.Server().Url("/test/FCTEL/rest/stareMesaj"));
        EXPECT_EQ(r.Success, c.Success);
        EXPECT_EQ(r.Stare, c.Stare);
        EXPECT_EQ(r.IdDescarcare, c.Id);
        EXPECT_EQ(r.ErrorMsg, c.Error);
    }
    const auto req = fake.Server().LastRequest();
    EXPECT_EQ(req.Method, "GET");
    EXPECT_EQ(req.Target, "/test/FCTEL/rest/stareMesaj?id_incarcare=5%20001");
    EXPECT_EQ(req.Header("Authorization"), "Bearer tok");
}

TEST(EfacturaSpvTest, ValidationAndConversion) {
    TScriptedServer fake;
    fake.Next(
        200,
        R"({"stare":"nok","trace_id":"t-1","Messages":[{"message":"m1"},{"code":"BR-1"},"skip"]})");
    for (const char* url : {"/prod/FCTEL/rest/validare", "/prod/FCTEL/rest/validare/"}) {
        const auto r = EfacturaValidateXml("<Invoice/>", " FACT1 ", fake.Server().Url(url));
        ASSERT_TRUE(r.Success) << r.ErrorMsg;
        EXPECT_FALSE(r.Valid);
        EXPECT_EQ(r.TraceId, "t-1");
        EXPECT_EQ(r.Messages, (std::vector<std::string>{"m1", R"({"code":"BR-1"})"}));
        EXPECT_EQ(fake.Server().LastRequest().Target, "/prod/FCTEL/rest/validare/FACT1");
    }
    fake.Next(200, R"({"stare":"OK","Messages":[]})");
    EXPECT_TRUE(EfacturaValidateXml("<I/>", "FCN", fake.Server().Url("/v")).Valid);
    fake.Next(200, "<html/>");
    EXPECT_EQ(EfacturaValidateXml("<I/>", "FCN", fake.Server().Url("/v")).ErrorMsg,
              "Raspuns ANAF invalid la validarea eFactura (nu e JSON). Raspuns (primele 500 "
              "caractere): <html/>");

    const std::string pdf = std::string("%PDF-1.4\n") + std::string("\0\xff binary", 9) + "%%EOF";
    fake.Next(200, pdf);
    const auto ok =
        EfacturaTransformToPdf("<I/>", "FACT1", fake.Server().Url("/prod/FCTEL/rest/transformare"));
    ASSERT_TRUE(ok.Success) << ok.ErrorMsg;
    EXPECT_EQ(ok.PdfBytes, pdf);
    EXPECT_EQ(fake.Server().LastRequest().Target, "/prod/FCTEL/rest/transformare/FACT1");
    fake.Next(200, "<Error>x</Error>");
    const auto bad = EfacturaTransformToPdf("<I/>", "FACT1", fake.Server().Url("/t"));
    EXPECT_FALSE(bad.Success);
    EXPECT_NE(bad.ErrorMsg.find("nu a generat un PDF valid"), std::string::npos);
    EXPECT_TRUE(bad.PdfBytes.empty());
}

TEST(EfacturaSpvTest, ProbeCountsAnyAnswerAndTimesOutOnSilence) {
    TScriptedServer fake;
    fake.Next(404, "not here");
    EXPECT_TRUE(EfacturaUrlReachable(fake.Server().Url("/x")));
    EXPECT_FALSE(EfacturaUrlReachable("  "));

    TFakeHttpServer silent([](const TFakeHttpRequest&) {
        TFakeHttpReply r;
        r.NoAnswer = true;
        return r;
    });
    SetTimeoutForTests("efactura.probe.connect", 300);
    SetTimeoutForTests("efactura.probe.answer", 300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(EfacturaUrlReachable(silent.Url("/x")));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    ClearTimeoutsForTests();
}

}  // namespace
