// The shared browser harness: a headless Chromium reaches the running service
// over plain HTTP and over HTTPS with its self-signed certificate, and a page
// can be typed into, clicked, waited on, answered and photographed.
#include <gtest/gtest.h>

#include <string>

#include "support/ServiceProcess.h"
#include "support/TBrowser.h"
#include "support/TempDir.h"

using namespace kvtest;

namespace {

// With Https on, one process serves the same page twice: Port() takes HTTPS and HttpPort() takes
// plain HTTP. Both cases therefore run against a single start of the service.
TEST(PageBrowser, ReachesTheServiceOverHttpAndHttps) {
    TServiceOptions opt;
    opt.Https = true;
    TServiceProcess svc(opt);
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    TBrowser& browser = TBrowser::Shared();
    ASSERT_TRUE(browser.Start()) << browser.Error();

    struct TCase {
        std::string Url;
    } cases[] = {
        {"https://127.0.0.1:" + std::to_string(svc.Port()) + "/sale"},
        {"http://127.0.0.1:" + std::to_string(svc.HttpPort()) + "/sale"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Url);
        ASSERT_TRUE(browser.Open(c.Url)) << browser.Error();
        // The title is read only after loading has finished; before that document.title may still
        // be empty.
        EXPECT_TRUE(browser.WaitFor("document.readyState === 'complete'", 5000)) << browser.Error();
        EXPECT_EQ(browser.Script("return document.title;"), "Kestrova - Consola de vanzari");
        // The page's own scheme is what a page picks ws: or wss: by.
        EXPECT_EQ(browser.Script("return location.protocol;"),
                  c.Url.substr(0, c.Url.find(':') + 1));
    }
}

// The page is a data: URL, so no service is started.
TEST(PageBrowser, TypesClicksAnswersDialogsAndKeepsScreenshots) {
    TBrowser& browser = TBrowser::Shared();
    ASSERT_TRUE(browser.Start()) << browser.Error();
    ASSERT_FALSE(browser.NewWindow("form").empty()) << browser.Error();
    const std::string page =
        "data:text/html;charset=utf-8,"
        "<input id=name><button id=go onclick=\""
        "document.getElementById('out').textContent = confirm('Sigur?') ? "
        "'da:' + document.getElementById('name').value : 'nu'\">Go</button><p id=out></p>";
    ASSERT_TRUE(browser.Open(page)) << browser.Error();

    struct TCase {
        bool Accept;
        std::string Expected;
    } cases[] = {{true, "da:PIZZA"}, {false, "nu"}};
    // Both rounds use the same page without a reload. The second must turn "da:PIZZA" into "nu",
    // so text left from the first cannot pass for its result.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Expected);
        ASSERT_TRUE(browser.Type("#name", "PIZZA")) << browser.Error();
        ASSERT_TRUE(browser.Click("#go")) << browser.Error();
        // confirm() holds the page's script until it is answered, so #out changes only after this
        // call.
        ASSERT_TRUE(browser.AnswerDialog(c.Accept)) << browser.Error();
        EXPECT_TRUE(browser.WaitFor(
            "document.getElementById('out').textContent === '" + c.Expected + "'", 5000))
            << browser.Text("#out");
    }
    EXPECT_FALSE(browser.Exists("#missing"));
    EXPECT_FALSE(browser.Click("#missing"));

    TTempDir dir;
    ASSERT_TRUE(browser.SaveScreenshot(dir.File("shot.png"))) << browser.Error();
    // These eight bytes are the PNG signature; nothing further in the picture is checked.
    EXPECT_EQ(ReadText(dir.File("shot.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

}  // namespace
