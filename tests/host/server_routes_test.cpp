// The server core's own routes on the real service: the sale console page,
// uploaded files and the server configuration.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/ServiceProcess.h"
#include "support/TempDir.h"

using namespace kvtest;

namespace {

// The length is given because the literal holds zero bytes: built from the bare pointer, the
// string would end after 8 bytes instead of 16. With the 13 bytes of text added, the image is 29
// bytes long.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "rest-of-image";

// One service runs for the whole suite, so its log, its Web folder and its settings carry over
// from test to test. A test that needs a certain starting state has to set it up itself or rely on
// no other test changing it.
class ServerRoutes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TServiceOptions opt;
        opt.CopyWeb = false;  // the page is written by the tests
        Svc = std::make_unique<TServiceProcess>(opt);
        // The home folder exists once the object is built, so the files are in place before the
        // service starts.
        const std::string up = Svc->Home() + "/Web/uploads";
        // The stored name has mixed case on purpose: requests for Logo.PNG and logo.png must both
        // find it on a file system that tells them apart.
        WriteText(up + "/produse/Logo.PNG", kPng);
        WriteText(up + "/produse/poza.svg", "<svg/>");
        WriteText(up + "/categorii/a.jpeg", "jpeg");
        WriteText(up + "/secret.txt", "nu se serveste");
        WriteText(Svc->Home() + "/kestrova-secret.txt", "nu se serveste");
        // A folder and a link stand among the images under names that pass the name check, so only
        // the look at the file itself can turn them down. The link points outside the uploads
        // folder.
        std::filesystem::create_directories(up + "/produse/dosar");
        std::filesystem::create_symlink(Svc->Home() + "/kestrova-secret.txt",
                                        up + "/produse/link.png");
        ASSERT_TRUE(Svc->Start()) << Svc->Diagnostics();
    }
    static void TearDownTestSuite() {
        if (Svc) {
            // The exit code is checked here once for the whole suite, so a crash or a bad stop
            // shows even when each test has passed.
            EXPECT_EQ(Svc->Stop(), 0) << Svc->Diagnostics();
        }
        Svc.reset();
    }
    static std::unique_ptr<TServiceProcess> Svc;
};
std::unique_ptr<TServiceProcess> ServerRoutes::Svc;

}  // namespace

TEST_F(ServerRoutes, UploadsServeBareNamesOfTheSixCategoriesOnly) {
    struct TCase {
        const char* Path;
        int Status;
        const char* TypeOrText;  // content type on 200, body otherwise
    };
    // A 400 comes from the form of the path, a 404 from the look on disk. /uploads/produse has no
    // slash after the category, so the subfolder is missing; /uploads/produse/ has one but an
    // empty name. Names are checked after decoding: ..%2Fsecret.txt becomes ../secret.txt and is
    // refused like the plain form. An .svg is served, but as generic bytes and not as an image.
    const TCase cases[] = {
        {"/uploads/Produse/Logo.PNG", 200, "image/png"},
        {"/uploads/produse/logo.png", 200, "image/png"},
        {"/uploads/produse/poza.svg", 200, "application/octet-stream"},
        {"/uploads/categorii/a.jpeg", 200, "image/jpeg"},
        {"/uploads/produse", 400, "Cale invalida - lipseste subfolderul."},
        {"/uploads/produse/", 400, "Nume de fisier invalid."},
        {"/uploads/clienti/a.png", 400, "Categorie invalida."},
        {"/uploads/produse/a/b.png", 400, "Nume de fisier invalid."},
        {"/uploads/produse/../x.png", 400, "Nume de fisier invalid."},
        {"/uploads/produse/..", 400, "Nume de fisier invalid."},
        {"/uploads/produse/.", 400, "Nume de fisier invalid."},
        {"/uploads/produse/..%2Fsecret.txt", 400, "Nume de fisier invalid."},
        {"/uploads/produse/..%5Csecret.txt", 400, "Nume de fisier invalid."},
        {"/uploads/produse/c:x.png", 400, "Nume de fisier invalid."},
        {"/uploads/produse/a%00.png", 400, "Nume de fisier invalid."},
        {"/uploads/produse/lipsa.png", 404, "Fisierul nu a fost gasit."},
        {"/uploads/produse/dosar", 404, "Fisierul nu a fost gasit."},
        {"/uploads/produse/link.png", 404, "Fisierul nu a fost gasit."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        // Raw requests: the client must not tidy up the dots.
        TRawConnection conn;
        ASSERT_TRUE(conn.Connect(Svc->Port()));
        // Connection: close makes the service end the connection after its reply; otherwise
        // keep-alive would hold it open and ReadUntilClosed would go on waiting.
        ASSERT_TRUE(conn.Send(std::string("GET ") + c.Path +
                              " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
        std::string text = conn.ReadUntilClosed();
        // rfind with position 0 can match only at the very start, so this is a prefix test on the
        // status line.
        EXPECT_EQ(text.rfind("HTTP/1.1 " + std::to_string(c.Status), 0), 0u) << text;
        // No cross-origin headers on uploaded files, errors included.
        EXPECT_EQ(text.find("Access-Control-Allow-Origin"), std::string::npos);
        if (c.Status == 200) {
            EXPECT_NE(text.find(std::string("Content-Type: ") + c.TypeOrText), std::string::npos)
                << text;
        } else {
            EXPECT_NE(text.find("Content-Type: text/plain; charset=utf-8"), std::string::npos);
            // The body starts 4 characters after the start of the blank line's \r\n\r\n, and must
            // equal the message exactly.
            EXPECT_EQ(text.substr(text.find("\r\n\r\n") + 4), c.TypeOrText);
        }
    }
    auto png = Svc->Get("/uploads/produse/Logo.PNG");
    // Compares the zero bytes and line ends too, so an image passed through any text conversion
    // would fail here.
    EXPECT_EQ(png.Body, kPng);
    // Uploaded files write no request log line.
    Svc->Get("/dupa-uploads");
    // Works as a marker: once this later request is in the log, lines of the earlier ones would be
    // there too. Its path has "-uploads" and not "/uploads/", so it does not trip the search
    // below.
    ASSERT_TRUE(Svc->WaitLog("GET /dupa-uploads"));
    EXPECT_EQ(Svc->LogText().find("/uploads/"), std::string::npos);
}

TEST_F(ServerRoutes, SaleConsolePageIsReadAnewForEachRequest) {
    const std::string page = Svc->Home() + "/Web/sales.html";
    // Removing a file that does not exist is no error, so the test starts from a missing page
    // whatever ran before it.
    std::filesystem::remove(page);
    auto missing = Svc->Get("/sale");
    EXPECT_EQ(missing.Status, 404);
    EXPECT_EQ(missing.Body,
              "Consola de vanzari nu a fost gasita pe server. Copiaza sales.html in: " + page);

    WriteText(page, "\xEF\xBB\xBF<html>prima</html>");
    for (const char* alias : {"/sale", "/SALES", "/vanzare", "/vanzari"}) {
        SCOPED_TRACE(alias);
        auto r = Svc->Get(alias);
        EXPECT_EQ(r.Status, 200);
        EXPECT_EQ(r.Body, "<html>prima</html>");  // the byte-order mark is dropped
        EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(r.Header("Cache-Control"), "no-cache, no-store, must-revalidate");
        EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
    }
    // UTF-16 with its mark comes out as UTF-8.
    WriteText(page, std::string("\xFF\xFE<\0a\0\x03\x02>\0", 10));
    // The length of 10 keeps the zero bytes: a 2-byte mark and four little-endian units. The unit
    // 03 02 is U+0203, which takes two bytes in UTF-8, C8 83; the other three characters stay one
    // byte each.
    EXPECT_EQ(Svc->Get("/sale").Body, "<a\xC8\x83>");

    // A folder in the page's place cannot be read as a file: 500 with the reason.
    std::filesystem::remove(page);
    std::filesystem::create_directory(page);
    auto folder = Svc->Get("/sale");
    // Removed before the checks, so that no folder is left in the page's place for later tests.
    std::filesystem::remove(page);
    EXPECT_EQ(folder.Status, 500);
    EXPECT_EQ(folder.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(folder.Body, "Eroare la citirea consolei de vanzari: Is a directory");
}

TEST_F(ServerRoutes, PageScriptsComeFromTheScriptFolderOnly) {
    const std::string web = Svc->Home() + "/Web";
    WriteText(web + "/js/api.js", "\xEF\xBB\xBFvar a = 1;\n");
    // Each file that must stay hidden holds the same text, so one search of the reply body shows a
    // leak, whichever file it came from.
    WriteText(web + "/js/note.txt", "nu se serveste");
    WriteText(web + "/outside.js", "nu se serveste");
    std::filesystem::create_directories(web + "/js/sub");
    // An allowed extension in a subfolder: it is refused for its place and not for its type.
    WriteText(web + "/js/sub/b.js", "nu se serveste");

    for (const char* path : {"/js/api.js", "/JS/Api.js"}) {
        SCOPED_TRACE(path);
        auto r = Svc->Get(path);
        EXPECT_EQ(r.Status, 200);
        EXPECT_EQ(r.Body, "var a = 1;\n");  // the byte-order mark is dropped, as from a page
        EXPECT_EQ(r.Header("Content-Type"), "text/javascript; charset=utf-8");
        EXPECT_EQ(r.Header("Cache-Control"), "no-cache, no-store, must-revalidate");
    }
    // The file is read anew: a changed script reaches the next page load.
    WriteText(web + "/js/api.js", "var a = 2;");
    EXPECT_EQ(Svc->Get("/js/api.js").Body, "var a = 2;");

    // Unlike uploads, which answer 400 to a malformed name, this route gives a plain 404 for a
    // wrong type, a missing file, an empty name, a nested path and the folder itself.
    for (const char* path : {"/js/note.txt", "/js/missing.js", "/js/", "/js/sub/b.js",
                             "/js/../outside.js", "/js/sub", "/js"}) {
        SCOPED_TRACE(path);
        auto r = Svc->Get(path);
        EXPECT_EQ(r.Status, 404);
        // The status alone would not prove that the content was held back, so the body is searched
        // as well.
        EXPECT_EQ(r.Body.find("nu se serveste"), std::string::npos);
    }
}

TEST_F(ServerRoutes, ServerConfigReadsAndWritesTheFiscalMode) {
    auto r = Svc->Get("/server/config");
    ASSERT_EQ(r.Status, 200);
    // The whole text is compared, so the order of the keys counts too. These are the defaults, so
    // no earlier test in the suite may write the configuration.
    EXPECT_EQ(
        r.Body,
        R"({"success":true,"asyncMode":false,"waitTimeoutSec":15,"autoResumeOnStartup":false})");

    struct TCase {
        const char* Body;
        int Status;
        const char* After;  // GET body after the POST
    };
    // The cases build on each other, as each starts from the values the one before left. A timeout
    // of 0 or -5 is raised to 1. A value of the wrong type ("da", null, "7") is passed over and
    // the old one stays, while the reply is still 200. [1,2] is valid JSON but no object, so it
    // gets the same 400 as broken text and changes nothing.
    const TCase cases[] = {
        {R"({"asyncMode":true,"waitTimeoutSec":30,"autoResumeOnStartup":true})", 200,
         R"({"success":true,"asyncMode":true,"waitTimeoutSec":30,"autoResumeOnStartup":true})"},
        {R"({"waitTimeoutSec":0})", 200,
         R"({"success":true,"asyncMode":true,"waitTimeoutSec":1,"autoResumeOnStartup":true})"},
        {R"({"waitTimeoutSec":-5,"asyncMode":"da"})", 200,
         R"({"success":true,"asyncMode":true,"waitTimeoutSec":1,"autoResumeOnStartup":true})"},
        {R"({"asyncMode":false,"autoResumeOnStartup":null,"waitTimeoutSec":"7"})", 200,
         R"({"success":true,"asyncMode":false,"waitTimeoutSec":1,"autoResumeOnStartup":true})"},
        {R"({})", 200,
         R"({"success":true,"asyncMode":false,"waitTimeoutSec":1,"autoResumeOnStartup":true})"},
        {R"([1,2])", 400,
         R"({"success":true,"asyncMode":false,"waitTimeoutSec":1,"autoResumeOnStartup":true})"},
        {"nu e json", 400,
         R"({"success":true,"asyncMode":false,"waitTimeoutSec":1,"autoResumeOnStartup":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Body);
        auto post = Svc->Post("/server/config", c.Body);
        EXPECT_EQ(post.Status, c.Status) << post.Body;
        if (c.Status == 200) {
            EXPECT_EQ(post.Json()["message"],
                      "Setari salvate pe disc. ATENTIE: nu se aplica efectiv pana la restart de "
                      "serviciu (vezi butonul de Restart).");
        } else {
            EXPECT_EQ(post.Json()["errorMessage"], "JSON invalid in corpul cererii.");
        }
        // Shows the saved values at once, although the message says that they take effect only
        // after a restart: the reply reflects what is stored.
        EXPECT_EQ(Svc->Get("/server/config").Body, c.After);
    }
    // The file holds the change too.
    std::string ini = ReadText(Svc->IniPath());
    // Read while the service is still running, so the write must reach the disk with the request
    // and not at the stop. Booleans are stored as 1, and the timeout as the raised value.
    EXPECT_NE(ini.find("AutoResumeOnStartup=1"), std::string::npos) << ini;
    EXPECT_NE(ini.find("WaitTimeoutSec=1"), std::string::npos) << ini;

    // The path is known, so a wrong method gives 405 here, where an unknown path gives 404.
    for (const char* method : {"PUT", "DELETE"}) {
        THttpCall call;
        call.Method = method;
        call.Path = "/server/config";
        auto bad = Svc->Request(call);
        EXPECT_EQ(bad.Status, 405);
        EXPECT_EQ(bad.Json()["errorMessage"], "Trebuie GET sau POST");
    }
    // A GET must never restart the service, or merely opening the address in a browser would take
    // it down.
    auto getRestart = Svc->Get("/server/restart");
    EXPECT_EQ(getRestart.Status, 405);
    EXPECT_EQ(getRestart.Json()["errorMessage"], "Trebuie POST");
}
