/*
 * Runs the eFactura client functions over HTTP against a fake server and compares the results with
 * exact messages. A test scripts an answer for a verb and path with Next, calls the client, then
 * reads the returned fields and, through Last, the request that arrived. Where nothing is scripted
 * the fake answers by its own logic, which the last two tests use to follow an upload through its
 * states and to have sample invoices judged. Refusals made before sending are proved by an
 * unchanged request count.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/FakeAnaf.h"
#include "fakes/FakeHttpServer.h"
#include "invoicing/efactura/EfacturaSpvClient.h"
#include "platform/Timeouts.h"
#include "support/SalesDbFixture.h"
#include "support/TempDir.h"

namespace {

using namespace kv;
using kvtest::TFakeHttpReply;
using kvtest::TFakeHttpRequest;
using kvtest::TFakeHttpServer;

class EfacturaSpvTest : public kvtest::TSalesDbFixture {
protected:
    void SetUp() override {
        kvtest::TSalesDbFixture::SetUp();
        FAnaf.TrustThroughIni();
        // Calls that the fake judges itself need this token: "tok" passes in
        // UploadAndStateAgainstTheService while "expired" gets a 401. A scripted answer comes even
        // for another token, as the 500 reply to "t" shows.
        FAnaf.AcceptAccessToken("tok");
    }
    void TearDown() override {
        // The overrides are set through free functions, not held by the fixture, so they are
        // dropped here. GoogleTest runs TearDown after a failed assertion too, so the short probe
        // timeouts cannot leak into later tests.
        ClearTimeoutsForTests();
        kvtest::TSalesDbFixture::TearDown();
    }
    // The next answers of a verb and path.
    void Next(const std::string& verb, const std::string& path, int status, std::string body) {
        TFakeHttpReply r;
        r.Status = status;
        r.Reason = status == 200 ? "OK" : "Error";
        r.Body = std::move(body);
        FAnaf.Script(verb, path, {r});
    }
    // Needs at least one recorded request, since back() on an empty list is undefined. The copy
    // stays usable when later calls add requests.
    TFakeHttpRequest Last() const { return FAnaf.Requests().back(); }
    kvtest::TFakeAnaf FAnaf;
};

TEST(EfacturaXmlAttrTest, AttributesAreFoundInEitherQuoteAndAnyCase) {
    // The text is not well-formed XML, so the helpers have to scan for name, equals sign and
    // quoted value instead of parsing. The bare value and the unclosed quote are skipped, which
    // leaves E1 and E2.
    const std::string text =
        R"(<header EXECUTIONSTATUS='1' x=y><Errors errorMessage="E1"/><Errors ErrorMessage='E2'/>)"
        R"(<a errormessage=bare/><b errorMessage="unclosed)";
    EXPECT_EQ(ExtractXmlAttr(text, "ExecutionStatus"), "1");
    EXPECT_EQ(ExtractXmlAttr(text, "x"), "");
    EXPECT_EQ(ExtractXmlAttr(text, "missing"), "");
    EXPECT_EQ(ExtractAllXmlAttrs(text, "errorMessage"), (std::vector<std::string>{"E1", "E2"}));
}

TEST_F(EfacturaSpvTest, UploadAnswersTable) {
    const char* upload = "/test/FCTEL/rest/upload";
    const struct {
        const char* Name;
        std::string Body;
        bool Success;
        // The index is reported even when the upload counts as failed: the "no status" row has
        // Success false and still returns "7".
        const char* Index;
        // Compared as a whole. Several errorMessage values are joined with "; ", and an answer
        // that explains nothing is quoted raw at the end of the message.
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
        Next("POST", upload, 200, c.Body);
        // Outer blanks are trimmed from the tax code and the URL, but an inner blank is kept and
        // percent-encoded, so " RO 123 " arrives as cif=RO%20123.
        const auto r = EfacturaUpload("<Invoice/>", " RO 123 ", FAnaf.Url(upload) + " ", "tok");
        EXPECT_EQ(r.Success, c.Success);
        EXPECT_EQ(r.IndexIncarcare, c.Index);
        EXPECT_EQ(r.ErrorMsg, c.Error);
    }
    const auto req = Last();
    EXPECT_EQ(req.Method, "POST");
    EXPECT_EQ(req.Target, "/test/FCTEL/rest/upload?standard=UBL&cif=RO%20123");
    EXPECT_EQ(req.Body, "<Invoice/>");
    // The line breaks on both sides make the search match a whole header line, and the offsets
    // then show the order of the two headers.
    const auto ct = req.RawHead.find("\r\nContent-Type: text/plain\r\n");
    const auto auth = req.RawHead.find("\r\nAuthorization: Bearer tok\r\n");
    ASSERT_NE(ct, std::string::npos);
    // Must be fatal: npos is the largest offset, so a missing Authorization header would otherwise
    // satisfy the order check below.
    ASSERT_NE(auth, std::string::npos);
    EXPECT_LT(ct, auth);

    // The body is longer than the quoted limit, so 1500 characters go in and exactly 1000 must
    // appear in the message.
    Next("POST", upload, 500, std::string(1500, 'z'));
    EXPECT_EQ(EfacturaUpload("<I/>", "1", FAnaf.Url(upload), "t").ErrorMsg,
              "ANAF a raspuns cu eroare HTTP 500 la incarcarea eFactura. Raspuns (primele 1000 "
              "caractere): " +
                  std::string(1000, 'z'));
    // The four calls below each have one blank argument and must be refused locally. The unchanged
    // count proves that no request left the client.
    const auto before = FAnaf.Requests().size();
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
    EXPECT_EQ(FAnaf.Requests().size(), before);
}

TEST_F(EfacturaSpvTest, StateAnswersTable) {
    const char* state = "/test/FCTEL/rest/stareMesaj";
    const struct {
        const char* Name;
        std::string Body;
        // Success means that a state could be read, not that the invoice was accepted: both "nok"
        // rows expect true.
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
        Next("GET", state, 200, c.Body);
        const auto r = EfacturaVerifyStatus(" 5 001 ", "tok", FAnaf.Url(state));
        EXPECT_EQ(r.Success, c.Success);
        EXPECT_EQ(r.Stare, c.Stare);
        EXPECT_EQ(r.IdDescarcare, c.Id);
        EXPECT_EQ(r.ErrorMsg, c.Error);
    }
    const auto req = Last();
    EXPECT_EQ(req.Method, "GET");
    EXPECT_EQ(req.Target, "/test/FCTEL/rest/stareMesaj?id_incarcare=5%20001");
    EXPECT_EQ(req.Header("Authorization"), "Bearer tok");
}

TEST_F(EfacturaSpvTest, ValidationAndConversionAnswers) {
    const char* validate = "/prod/FCTEL/rest/validare/FACT1";
    // Scripted once but requested twice by the loop below, so the expectations also rely on the
    // fake repeating its last answer.
    Next(
        "POST", validate, 200,
        R"({"stare":"nok","trace_id":"t-1","Messages":[{"message":"m1"},{"code":"BR-1"},"skip"]})");
    // The standard is appended to the base URL with exactly one slash between them, whether or not
    // the base already ends in one.
    for (const char* url : {"/prod/FCTEL/rest/validare", "/prod/FCTEL/rest/validare/"}) {
        const auto r = EfacturaValidateXml("<Invoice/>", " FACT1 ", FAnaf.Url(url));
        ASSERT_TRUE(r.Success) << r.ErrorMsg;
        // A "nok" verdict is still a successful call; Success turns on a readable answer and Valid
        // on the stare field.
        EXPECT_FALSE(r.Valid);
        EXPECT_EQ(r.TraceId, "t-1");
        // An entry without "message" is kept as its JSON text, and the plain string "skip" is left
        // out.
        EXPECT_EQ(r.Messages, (std::vector<std::string>{"m1", R"({"code":"BR-1"})"}));
        EXPECT_EQ(Last().Target, validate);
    }
    Next("POST", "/v/FCN", 200, R"({"stare":"OK","Messages":[]})");
    EXPECT_TRUE(EfacturaValidateXml("<I/>", "FCN", FAnaf.Url("/v")).Valid);
    Next("POST", "/v/FCN", 200, "<html/>");
    EXPECT_EQ(EfacturaValidateXml("<I/>", "FCN", FAnaf.Url("/v")).ErrorMsg,
              "Raspuns ANAF invalid la validarea eFactura (nu e JSON). Raspuns (primele 500 "
              "caractere): <html/>");

    // The explicit length 9 keeps the zero byte, at which a plain C string would end. The bytes
    // must come back unchanged, so the client may not treat the body as text.
    const std::string pdf = std::string("%PDF-1.4\n") + std::string("\0\xff binary", 9) + "%%EOF";
    Next("POST", "/prod/FCTEL/rest/transformare/FACT1", 200, pdf);
    const auto ok =
        EfacturaTransformToPdf("<I/>", "FACT1", FAnaf.Url("/prod/FCTEL/rest/transformare"));
    ASSERT_TRUE(ok.Success) << ok.ErrorMsg;
    EXPECT_EQ(ok.PdfBytes, pdf);
    EXPECT_EQ(Last().Target, "/prod/FCTEL/rest/transformare/FACT1");
    // Status 200 alone is not enough: a body that is no PDF makes the call fail and leaves
    // PdfBytes empty.
    Next("POST", "/t/FACT1", 200, "<Error>x</Error>");
    const auto bad = EfacturaTransformToPdf("<I/>", "FACT1", FAnaf.Url("/t"));
    EXPECT_FALSE(bad.Success);
    EXPECT_NE(bad.ErrorMsg.find("nu a generat un PDF valid"), std::string::npos);
    EXPECT_TRUE(bad.PdfBytes.empty());
}

TEST_F(EfacturaSpvTest, ProbeCountsAnyAnswerAndTimesOutOnSilence) {
    // An error status still proves that a server is there, so the probe counts it as reachable.
    EXPECT_TRUE(EfacturaUrlReachable(FAnaf.Url("/x")));  // 404
    EXPECT_EQ(FAnaf.Count("GET", "/x"), 1);
    EXPECT_FALSE(EfacturaUrlReachable("  "));

    TFakeHttpReply silent;
    silent.NoAnswer = true;
    FAnaf.Script("GET", "/silent", {silent});
    SetTimeoutForTests("efactura.probe.connect", 300);
    SetTimeoutForTests("efactura.probe.answer", 300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(EfacturaUrlReachable(FAnaf.Url("/silent")));
    // Three seconds leave wide slack over the two shortened timeouts, yet still fail if the
    // overrides are not used.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(EfacturaSpvTest, UploadAndStateAgainstTheService) {
    const std::string invoice = "<Invoice>x</Invoice>";
    const auto up = EfacturaUpload(invoice, "123", FAnaf.Url("/test/FCTEL/rest/uploadb2c"), "tok");
    ASSERT_TRUE(up.Success) << up.ErrorMsg;
    EXPECT_EQ(up.IndexIncarcare, "5001");
    EXPECT_EQ(FAnaf.Uploaded("5001"), invoice);
    const std::string state = FAnaf.Url("/test/FCTEL/rest/stareMesaj");
    const struct {
        const char* Stare;
        bool HasId;
        const char* Error;
    } states[] = {{"in prelucrare", false, ""},
                  {"ok", true, ""},
                  {"nok", true, "Factura nu trece validarea"}};
    // One upload is asked about three times while the fake's state changes, so the index stays
    // valid between the calls.
    for (const auto& c : states) {
        SCOPED_TRACE(c.Stare);
        FAnaf.SetUploadState(c.Stare);
        const auto r = EfacturaVerifyStatus(up.IndexIncarcare, "tok", state);
        ASSERT_TRUE(r.Success) << r.ErrorMsg;
        EXPECT_EQ(r.Stare, c.Stare);
        EXPECT_EQ(r.IdDescarcare.empty(), !c.HasId);
        EXPECT_EQ(r.ErrorMsg, c.Error);
    }
    // The service's own refusals.
    const auto badCif =
        EfacturaUpload(invoice, "RO123", FAnaf.Url("/test/FCTEL/rest/upload"), "tok");
    EXPECT_FALSE(badCif.Success);
    // The client passes the prefix on unchanged, and the service's own errorMessage becomes the
    // client's message without additions.
    EXPECT_EQ(badCif.ErrorMsg, "CIF introdus= RO123 nu este un numar");
    const auto noToken =
        EfacturaUpload(invoice, "123", FAnaf.Url("/test/FCTEL/rest/upload"), "expired");
    // Finding the text at offset 0 makes this a prefix check, since the service's body follows it.
    EXPECT_EQ(noToken.ErrorMsg.rfind(
                  "ANAF a raspuns cu eroare HTTP 401 la incarcarea eFactura. Raspuns", 0),
              0u)
        << noToken.ErrorMsg;
    const auto unknown = EfacturaVerifyStatus("999", "tok", state);
    EXPECT_FALSE(unknown.Success);
    EXPECT_EQ(unknown.ErrorMsg.rfind("Raspuns ANAF invalid la verificarea starii eFactura", 0), 0u);
}

TEST_F(EfacturaSpvTest, ShippedExamplesAreJudgedByTheOfficialRules) {
    const std::string dir = std::string(KV_SOURCE_DIR) + "/tests/data/efactura/";
    const std::string valid = kvtest::ReadText(dir + "examples/ubl_b2g_example0.xml");
    const std::string invalid = kvtest::ReadText(dir + "examples-invalid/ubl_b2g_example6.xml");
    ASSERT_FALSE(valid.empty());
    ASSERT_FALSE(invalid.empty());
    // Both documents are handed over before any request. Failure ends the test, because the
    // verdicts below depend on it.
    ASSERT_TRUE(FAnaf.JudgeAhead({valid, invalid}));
    const std::string validate = FAnaf.Url("/prod/FCTEL/rest/validare");
    const std::string transform = FAnaf.Url("/prod/FCTEL/rest/transformare/");

    const auto ok = EfacturaValidateXml(valid, "FACT1", validate);
    ASSERT_TRUE(ok.Success) << ok.ErrorMsg;
    EXPECT_TRUE(ok.Valid);
    EXPECT_TRUE(ok.Messages.empty());
    EXPECT_FALSE(ok.TraceId.empty());

    const auto nok = EfacturaValidateXml(invalid, "FACT1", validate);
    ASSERT_TRUE(nok.Success) << nok.ErrorMsg;
    EXPECT_FALSE(nok.Valid);
    bool brS08 = false;
    // The rule name is searched inside the messages because they may carry more text than the
    // name.
    for (const auto& m : nok.Messages) brS08 = brS08 || m.find("BR-S-08") != std::string::npos;
    EXPECT_TRUE(brS08);

    const auto pdf = EfacturaTransformToPdf(valid, "FACT1", transform);
    ASSERT_TRUE(pdf.Success) << pdf.ErrorMsg;
    EXPECT_EQ(pdf.PdfBytes.rfind("%PDF-", 0), 0u);
    const auto noPdf = EfacturaTransformToPdf(invalid, "FACT1", transform);
    EXPECT_FALSE(noPdf.Success);
    EXPECT_EQ(noPdf.ErrorMsg.rfind("ANAF nu a generat un PDF valid", 0), 0u) << noPdf.ErrorMsg;
    // The reason for the missing PDF must reach the caller, so the message has to include the
    // broken rule found by the service.
    EXPECT_NE(noPdf.ErrorMsg.find("BR-S-08"), std::string::npos);
}

}  // namespace
