// A headless Chromium for page tests, driven through chromedriver over the
// W3C WebDriver protocol (JSON over HTTP to 127.0.0.1, spoken with libcurl).
//
//   kvtest::TBrowser pizza("pizza");             // the label names its failure screenshot
//   ASSERT_TRUE(pizza.Start()) << pizza.Error();
//   ASSERT_TRUE(pizza.Open(svc.PageUrl("/osskds.html?role=kds&section=PIZZA")));
//   EXPECT_TRUE(pizza.WaitFor("document.querySelectorAll('.order').length === 1"));
//   pizza.Click("#bump-17");
//
// A test program that drives several pages uses the one browser of the
// program (Shared()) with a window per page: Chromium starts once, and every
// test begins with one blank window.
//
//   kvtest::TBrowser& b = kvtest::TBrowser::Shared();
//   ASSERT_TRUE(b.Start()) << b.Error();
//   const std::string kitchen = b.NewWindow("kitchen");  // now the current window
//   b.Open(url1);
//   const std::string staff = b.NewWindow("staff");
//   b.Open(url2);
//   b.SwitchTo(kitchen);                                  // calls act on this window
//
// Every browser has its own chromedriver process on a free port and its own
// fresh profile folder, so the pages of one test do not share storage. The
// browser accepts the self-signed certificates of the HTTPS tests. When the
// running test has failed by the time the browser is closed, a screenshot of
// its page is kept in $KV_BROWSER_SHOTS (default: browser-shots/ under the
// working folder) as <suite>.<test>-<label>.png, one per window.
//
// A test that must see what the page logged or fetched asks for the logs
// before the start:
//
//   kvtest::TBrowser till("till");
//   till.KeepLogs(true);
//   ASSERT_TRUE(till.Start()) << till.Error();
//   ...
//   for (const auto& e : till.TakeLog("browser")) ...      // the console
//   for (const auto& url : till.RequestedUrls()) ...        // every request and socket
#pragma once

#include <sys/types.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "support/TempDir.h"

namespace kvtest {

class TBrowser {
public:
    explicit TBrowser(std::string label = "page");
    ~TBrowser();
    TBrowser(const TBrowser&) = delete;
    TBrowser& operator=(const TBrowser&) = delete;

    // The program's one browser, created at first use and ended with the
    // program. After each test it is brought back to one blank window (the
    // failure screenshots of the test's windows taken first).
    static TBrowser& Shared();

    // Starts chromedriver and opens a browser session (nothing when it runs
    // already). False with Error() set when either does not come up.
    bool Start();
    // Keeps a failure screenshot if the test failed, ends the session and
    // chromedriver (and every browser process it started).
    void Close();

    // Opens another window, makes it the current one and returns its handle
    // ("" on failure). The label names its failure screenshot.
    std::string NewWindow(const std::string& label);
    // Makes a window current: every later call acts on its page.
    bool SwitchTo(const std::string& handle);
    // Closes every window but the first, which shows a blank page again.
    void ResetWindows();

    bool Open(const std::string& url);
    std::string Url();

    // Runs a script in the page (its body: `return ...;` gives the result)
    // with arguments as `arguments[i]`; a discarded value on error.
    nlohmann::json Script(const std::string& body,
                          const nlohmann::json& args = nlohmann::json::array());
    // Polls a JavaScript expression until it is truthy; false when the time
    // ran out (no limit when timeoutMs is negative).
    bool WaitFor(const std::string& expression, int timeoutMs = -1);

    // CSS selector helpers; false / "" when no element matches.
    bool Exists(const std::string& css);
    bool Click(const std::string& css);
    // Clears the field and types the text into it.
    bool Type(const std::string& css, const std::string& text);
    std::string Text(const std::string& css);
    // Accepts (or dismisses) the open confirm() or alert() dialog.
    bool AnswerDialog(bool accept);
    // Types where the focus is, as a keyboard or a barcode scanner does: each
    // character (UTF-8) pressed and released in turn; "\xEE\x80\x87"
    // (U+E007) is Enter.
    bool Keys(const std::string& text);
    // A finger's tap in the middle of the element (brought into view first).
    bool Tap(const std::string& css);
    // The page's viewport in CSS pixels, as a screen of that size shows it.
    bool SetViewport(int width, int height);

    bool SaveScreenshot(const std::string& pngPath);

    // Before Start(): the browser keeps its console ("browser") and network
    // ("performance") logs for TakeLog.
    void KeepLogs(bool on) { FKeepLogs = on; }
    // The entries of a log since the last call ({"level", "message",
    // "source", "timestamp"} as chromedriver gives them); empty when the
    // logs are not kept.
    std::vector<nlohmann::json> TakeLog(const std::string& type);
    // The address of every request and WebSocket the pages of this browser
    // made since the last call (read from the network log).
    std::vector<std::string> RequestedUrls();

    const std::string& Error() const { return FError; }

private:
    nlohmann::json Call(const std::string& method, const std::string& path,
                        const nlohmann::json& body = nullptr);
    std::string Element(const std::string& css);
    bool OnElement(const std::string& css, const std::function<bool(const std::string& base)>& act);
    void KeepFailureScreenshot();

    std::string FLabel;
    TTempDir FFolder;  // profile and chromedriver log
    int FPort = 0;
    pid_t FPid = -1;
    std::string FSession;
    std::string FFirstWindow;
    std::vector<std::pair<std::string, std::string>> FWindows;  // handle, label
    std::string FError;
    bool FKeepLogs = false;
};

}  // namespace kvtest
