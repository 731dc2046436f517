/*
 * Drives a headless Chromium by spawning chromedriver as a child process and turning browser
 * actions into blocking HTTP requests to it on 127.0.0.1. Start has to succeed first, since it
 * sets the port, process and session id from which later requests are built. Apart from the
 * readiness poll in Start, requests pass through Call, which unwraps the reply or returns a
 * discarded JSON value and leaves the reason in FError. Element lookups yield an id that goes into
 * the path of the next command. FWindows records the open windows with their labels, so that
 * failure screenshots can be taken before a reset or a close destroys the pages.
 */
#include "support/TBrowser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "support/AwaitState.h"
#include "support/ServiceProcess.h"

// POSIX leaves this declaration to the program; it stands outside the namespace so that it names
// the C library's variable.
extern char** environ;

namespace kvtest {

namespace {

// The key under which WebDriver returns an element reference.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// Chromium's start-up under a loaded machine can take several seconds; these
// are upper bounds, every wait ends as soon as its event happens.
constexpr int kDriverReadyMs = 30000;
// Bounds one WebDriver command, session creation and page loads included; the readiness poll in
// Start sets its own shorter limit.
constexpr int kCallTimeoutMs = 60000;

std::string Base64Decode(const std::string& in) {
    static const std::string chars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int value = 0;
    // Holds the number of collected bits minus eight, so a whole byte is there once it reaches 0.
    // For "TWFu": T (19) gives -2, W (22) gives 4 and value 1238, and 1238 >> 4 is 77, 'M'; bits
    // then drops to -4 for the next byte.
    int bits = -8;
    for (char c : in) {
        auto pos = chars.find(c);
        if (pos == std::string::npos) continue;  // '=' and line breaks
        value = (value << 6) + static_cast<int>(pos);
        bits += 6;
        if (bits >= 0) {
            out.push_back(static_cast<char>((value >> bits) & 0xFF));
            bits -= 8;
        }
    }
    return out;
}

}  // namespace

TBrowser::TBrowser(std::string label) : FLabel(std::move(label)) {}

// Close skips both of its steps when there is neither a session nor a process, so a browser never
// started or already closed ends here without any request.
TBrowser::~TBrowser() {
    Close();
}

bool TBrowser::Start() {
    // The pid alone can stand for a running session because each failure path below sets it back
    // to -1, which also lets a failed Start be called again.
    if (FPid > 0) return true;
    FPort = FreePort();
    std::vector<std::string> args{"chromedriver", "--port=" + std::to_string(FPort),
                                  "--log-path=" + FFolder.File("chromedriver.log")};
    // The pointers lead into the strings of args, which must stay unchanged until the spawn; the
    // null pointer at the end is what exec requires.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string outPath = FFolder.File("chromedriver.out");
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    // File actions run in the order they were added: standard output must already point to the
    // file when standard error is made a copy of it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group: Close() ends chromedriver and the browsers it
    // started at once, even when the session could not be ended politely.
    posix_spawnattr_setpgroup(&attr, 0);
    // Without this flag the group set above is ignored. Group 0 makes the child's own pid the
    // group id, which the negative pid in Close relies on.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    int rc = ::posix_spawnp(&FPid, "chromedriver", &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns the error number itself, and the pid is unspecified after a failure,
    // hence the reset.
    if (rc != 0) {
        FPid = -1;
        FError = "chromedriver could not be started (is chromium-driver installed?)";
        return false;
    }

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kDriverReadyMs);
    bool ready = false;
    // Refused connections are normal while chromedriver starts and just lead to the next round.
    // The deadline is checked between requests, so one begun shortly before it can extend the wait
    // by up to about two seconds.
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        THttpCall call;
        call.Path = "/status";
        call.TimeoutMs = 2000;
        auto reply = TServiceProcess::RequestOn(FPort, false, call);
        // A 200 is not enough: value.ready in the status reply tells whether a new session would
        // be accepted, and a missing field counts as not ready.
        if (reply.Status == 200) ready = reply.Json().value("/value/ready"_json_pointer, false);
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ready) {
        FError = "chromedriver did not become ready: " + ReadText(outPath);
        Close();
        return false;
    }

    // The JSON library makes an object of a braced list whose elements are all pairs starting with
    // a string, and an array of any other; the list of switches therefore stays an array.
    nlohmann::json options = {
        {"binary", "/usr/bin/chromium"},
        {"args",
         {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
          "--disable-background-networking", "--disable-component-update", "--disable-sync",
          "--disable-dev-shm-usage", "--window-size=1280,900",
          // Pages of one test share the browser as windows side by side; each
          // must keep its timers and sockets running as a screen of its own.
          "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
          "--disable-backgrounding-occluded-windows",
          "--user-data-dir=" + FFolder.File("profile")}}};
    // Under "alwaysMatch" a capability that cannot be met fails the session request. With prompts
    // ignored, commands such as Script are refused while a dialog is open, so a WaitFor cannot
    // succeed until the dialog is answered.
    nlohmann::json caps = {{"capabilities",
                            {{"alwaysMatch",
                              {{"browserName", "chrome"},
                               {"acceptInsecureCerts", true},
                               // Dialogs stay open until the test answers them (AnswerDialog).
                               {"unhandledPromptBehavior", "ignore"},
                               {"goog:chromeOptions", options}}}}}};
    // Log preferences are read only when the session is created, which is why KeepLogs has to come
    // before Start.
    if (FKeepLogs)
        caps["capabilities"]["alwaysMatch"]["goog:loggingPrefs"] = {{"browser", "ALL"},
                                                                    {"performance", "ALL"}};
    auto value = Call("POST", "/session", caps);
    if (!value.is_object() || !value.contains("sessionId")) {
        // The FError on the right still holds the message from Call. FSession is empty here, so
        // Close only ends the processes.
        FError = "no browser session: " + FError;
        Close();
        return false;
    }
    FSession = value["sessionId"].get<std::string>();
    // This handle marks the one window that ResetWindows keeps.
    auto first = Call("GET", "/session/" + FSession + "/window");
    FFirstWindow = first.is_string() ? first.get<std::string>() : "";
    FWindows = {{FFirstWindow, FLabel}};
    return true;
}

namespace {

// Puts the shared browser back after every test of the program.
class TSharedBrowserReset : public ::testing::EmptyTestEventListener {
public:
    explicit TSharedBrowserReset(TBrowser& browser) : FBrowser(browser) {}
    // googletest still treats the ended test as the current one here, which the screenshot needs
    // for its verdict and name. The fixture object is already destroyed, so a service it owned no
    // longer answers the page.
    void OnTestEnd(const ::testing::TestInfo&) override { FBrowser.ResetWindows(); }

private:
    TBrowser& FBrowser;
};

}  // namespace

TBrowser& TBrowser::Shared() {
    // Ended by its destructor at the program's end (after the last test).
    static TBrowser shared("page");
    // The static initialiser runs once, so the listener is added once however often Shared is
    // called; googletest takes ownership of it. Added during a test, it already hears the end of
    // that test.
    static const bool listening = [] {
        ::testing::UnitTest::GetInstance()->listeners().Append(new TSharedBrowserReset(shared));
        return true;
    }();
    (void)listening;
    return shared;
}

std::string TBrowser::NewWindow(const std::string& label) {
    auto value = Call("POST", "/session/" + FSession + "/window/new", {{"type", "window"}});
    if (!value.is_object() || !value.contains("handle")) return "";
    const std::string handle = value["handle"].get<std::string>();
    // Creating a window leaves the old one current, so calls reach the new page only after this
    // switch.
    if (!SwitchTo(handle)) return "";
    FWindows.push_back({handle, label});
    return handle;
}

// A successful switch answers with a null value, so success is tested as "not discarded" rather
// than "not null".
bool TBrowser::SwitchTo(const std::string& handle) {
    return !Call("POST", "/session/" + FSession + "/window", {{"handle", handle}}).is_discarded();
}

void TBrowser::ResetWindows() {
    // Covers a shared browser that a test obtained but never started, or closed itself.
    if (FSession.empty()) return;
    KeepFailureScreenshot();
    for (const auto& [handle, label] : FWindows) {
        if (handle == FFirstWindow) continue;
        // A dialog left open would keep the window from closing.
        if (SwitchTo(handle)) {
            // Without an open dialog this is refused, and the refusal is ignored.
            Call("POST", "/session/" + FSession + "/alert/dismiss");
            Call("DELETE", "/session/" + FSession + "/window");
        }
    }
    FWindows = {{FFirstWindow, FLabel}};
    // After the deletions the current window may be one that no longer exists, so the first must
    // be selected before a page can be opened. Only the page is replaced: cookies and local
    // storage stay with the profile.
    SwitchTo(FFirstWindow);
    Open("about:blank");
}

// The order matters: the screenshot needs the session, and ending the session needs chromedriver
// alive. Clearing FSession keeps a second Close from repeating these requests.
void TBrowser::Close() {
    if (!FSession.empty()) {
        KeepFailureScreenshot();
        Call("DELETE", "/session/" + FSession);
        FSession.clear();
    }
    // The guard keeps -1 away from kill, where its negation would address process 1. SIGTERM gets
    // about two seconds (100 polls of 20 ms) before SIGKILL; waitpid also reaps chromedriver, so
    // no zombie remains.
    if (FPid > 0) {
        ::kill(-FPid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(FPid, &status, WNOHANG) == FPid) {
                FPid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (FPid > 0) {
            ::kill(-FPid, SIGKILL);
            ::waitpid(FPid, &status, 0);
            FPid = -1;
        }
    }
}

// Has three outcomes: discarded for a failure, null for a success without a result, otherwise the
// reply's "value". FError is written only on failure and not cleared on success, so it means
// something only right after a failed call.
nlohmann::json TBrowser::Call(const std::string& method, const std::string& path,
                              const nlohmann::json& body) {
    THttpCall call;
    call.Method = method;
    call.Path = path;
    call.TimeoutMs = kCallTimeoutMs;
    if (method == "POST") {
        // WebDriver expects a JSON object with every POST, so commands without parameters send
        // "{}".
        call.Body = body.is_null() ? "{}" : body.dump();
        call.Headers = {{"Content-Type", "application/json; charset=utf-8"}};
    }
    auto reply = TServiceProcess::RequestOn(FPort, false, call);
    if (reply.Status == 0) {
        FError = method + " " + path + ": " + reply.Error;
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    auto json = nlohmann::json::parse(reply.Body, nullptr, false);
    if (reply.Status != 200 || !json.is_object()) {
        // The whole body is kept because it carries the WebDriver error name, which OnElement
        // searches for.
        FError = method + " " + path + ": HTTP " + std::to_string(reply.Status) + " " + reply.Body;
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    return json.contains("value") ? json["value"] : nlohmann::json();
}

// By default WebDriver answers once the page's load event has fired; content that scripts add
// later needs a WaitFor.
bool TBrowser::Open(const std::string& url) {
    return !Call("POST", "/session/" + FSession + "/url", {{"url", url}}).is_discarded();
}

std::string TBrowser::Url() {
    auto value = Call("GET", "/session/" + FSession + "/url");
    return value.is_string() ? value.get<std::string>() : "";
}

// The arguments must form an array. A script that throws gives a discarded value, one that returns
// nothing gives null.
nlohmann::json TBrowser::Script(const std::string& body, const nlohmann::json& args) {
    return Call("POST", "/session/" + FSession + "/execute/sync",
                {{"script", body}, {"args", args}});
}

bool TBrowser::WaitFor(const std::string& expression, int timeoutMs) {
    const bool came = AwaitStateWithin(
        timeoutMs,
        [&] {
            // The parentheses keep an expression such as "a || b" whole, and "!!" reduces any
            // result to a boolean. A script error, such as reading a property of an element not
            // there yet, counts as "not yet" and is polled again.
            auto value = Script("return !!(" + expression + ");");
            return value.is_boolean() && value.get<bool>();
        },
        50);
    if (!came) FError = "timed out waiting for: " + expression;
    return came;
}

// Gives the first match in document order. "" stands for no match as well as for a failed call,
// with the reason in FError.
std::string TBrowser::Element(const std::string& css) {
    auto value = Call("POST", "/session/" + FSession + "/element",
                      {{"using", "css selector"}, {"value", css}});
    if (!value.is_object() || !value.contains(kElementKey)) return "";
    return value[kElementKey].get<std::string>();
}

bool TBrowser::Exists(const std::string& css) {
    // Asks by script because a missing element is then an ordinary false, not an error that
    // overwrites FError. The braces make a one-element argument array.
    auto value = Script("return document.querySelector(arguments[0]) !== null;", {css});
    return value.is_boolean() && value.get<bool>();
}

// A page that renders a list again between finding an element and acting on
// it (a count pushed over the WebSocket redraws the parked orders, say) leaves
// the found element stale: the same selector is looked up again. Any other
// refusal is the test's to see.
bool TBrowser::OnElement(const std::string& css,
                         const std::function<bool(const std::string& base)>& act) {
    // The action may run up to five times, so it must bear repetition, and it must return false
    // only right after a failed Call, whose FError decides on the retry. A selector that matches
    // nothing is not retried: wait for the element first.
    for (int attempt = 0; attempt < 5; ++attempt) {
        auto id = Element(css);
        if (id.empty()) return false;
        if (act("/session/" + FSession + "/element/" + id)) return true;
        if (FError.find("stale element reference") == std::string::npos) return false;
    }
    return false;
}

bool TBrowser::Click(const std::string& css) {
    return OnElement(css, [&](const std::string& base) {
        return !Call("POST", base + "/click").is_discarded();
    });
}

bool TBrowser::Type(const std::string& css, const std::string& text) {
    return OnElement(css, [&](const std::string& base) {
        // Sending keys adds to what the field holds, so it is emptied first; a retry clears it
        // again.
        if (Call("POST", base + "/clear").is_discarded()) return false;
        return !Call("POST", base + "/value", {{"text", text}}).is_discarded();
    });
}

// Returns the text as rendered, without hidden parts. An element gone stale after the lookup is
// not looked up again and gives "".
std::string TBrowser::Text(const std::string& css) {
    auto id = Element(css);
    if (id.empty()) return "";
    auto value = Call("GET", "/session/" + FSession + "/element/" + id + "/text");
    return value.is_string() ? value.get<std::string>() : "";
}

bool TBrowser::AnswerDialog(bool accept) {
    return !Call("POST", "/session/" + FSession + (accept ? "/alert/accept" : "/alert/dismiss"))
                .is_discarded();
}

bool TBrowser::Keys(const std::string& text) {
    // Starting from an explicit array makes empty text send [] instead of null.
    nlohmann::json actions = nlohmann::json::array();
    for (size_t i = 0; i < text.size();) {
        // One code point: its lead byte tells how many bytes follow.
        const auto lead = static_cast<unsigned char>(text[i]);
        // For example, "é" (C3 A9) has lead C3, below E0, so 2 bytes; U+E007 (EE 80 87) has lead
        // EE, below F0, so 3. The text must be valid UTF-8, since dumping the request throws
        // otherwise.
        const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::string key = text.substr(i, n);
        i += n;
        actions.push_back({{"type", "keyDown"}, {"value", key}});
        actions.push_back({{"type", "keyUp"}, {"value", key}});
    }
    nlohmann::json keyboard = {{"type", "key"}, {"id", "keyboard"}};
    keyboard["actions"] = actions;
    nlohmann::json body = nlohmann::json::object();
    // array() guarantees a list of one, whereas bare braces around a single JSON value may yield
    // just that value, depending on the compiler.
    body["actions"] = nlohmann::json::array({keyboard});
    return !Call("POST", "/session/" + FSession + "/actions", body).is_discarded();
}

bool TBrowser::Tap(const std::string& css) {
    auto id = Element(css);
    if (id.empty()) return false;
    nlohmann::json element = nlohmann::json::object();
    element[kElementKey] = id;
    // Pointer actions do not scroll by themselves, and a target outside the viewport is refused.
    Script("arguments[0].scrollIntoView({block: 'nearest', inline: 'nearest'});",
           nlohmann::json::array({element}));
    nlohmann::json move = {{"type", "pointerMove"}, {"duration", 0}, {"x", 0}, {"y", 0}};
    // With an element as origin the offsets count from its centre, so 0,0 is the middle.
    move["origin"] = element;
    nlohmann::json steps = nlohmann::json::array();
    steps.push_back(move);
    steps.push_back({{"type", "pointerDown"}, {"button", 0}});
    steps.push_back({{"type", "pointerUp"}, {"button", 0}});
    nlohmann::json finger = {{"type", "pointer"}, {"id", "finger"}};
    finger["parameters"] = {{"pointerType", "touch"}};
    finger["actions"] = steps;
    nlohmann::json body = nlohmann::json::object();
    body["actions"] = nlohmann::json::array({finger});
    return !Call("POST", "/session/" + FSession + "/actions", body).is_discarded();
}

bool TBrowser::SetViewport(int width, int height) {
    // This goes through Chromium's own DevTools command, not standard WebDriver, and affects the
    // current window. A scale factor of 1 makes one CSS pixel one screenshot pixel.
    nlohmann::json body = {{"cmd", "Emulation.setDeviceMetricsOverride"}};
    body["params"] = {
        {"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}};
    return !Call("POST", "/session/" + FSession + "/goog/cdp/execute", body).is_discarded();
}

bool TBrowser::SaveScreenshot(const std::string& pngPath) {
    auto value = Call("GET", "/session/" + FSession + "/screenshot");
    if (!value.is_string()) return false;
    std::filesystem::create_directories(std::filesystem::path(pngPath).parent_path());
    std::ofstream out(pngPath, std::ios::binary);
    out << Base64Decode(value.get<std::string>());
    // A file that could not be opened also shows here, since the stream stays in its failed state.
    return static_cast<bool>(out);
}

std::vector<nlohmann::json> TBrowser::TakeLog(const std::string& type) {
    std::vector<nlohmann::json> out;
    if (!FKeepLogs || FSession.empty()) return out;
    // Reading empties the log, so TakeLog("performance") and RequestedUrls take entries away from
    // each other.
    auto value = Call("POST", "/session/" + FSession + "/se/log", {{"type", type}});
    if (value.is_array())
        for (auto& entry : value) out.push_back(std::move(entry));
    return out;
}

std::vector<std::string> TBrowser::RequestedUrls() {
    std::vector<std::string> urls;
    for (const auto& entry : TakeLog("performance")) {
        // Each entry's "message" is itself a string of JSON whose own "message" holds the DevTools
        // event, hence the second parse.
        const auto event =
            nlohmann::json::parse(entry.value("message", std::string()), nullptr, false);
        if (!event.is_object() || !event.contains("message")) continue;
        const auto& message = event["message"];
        const std::string method = message.value("method", "");
        const auto& params = message.contains("params") ? message["params"] : nlohmann::json();
        // Requests carry the address inside "request", WebSockets directly in the parameters.
        // Addresses keep their order and repeats, and a redirect adds one for each hop.
        if (method == "Network.requestWillBeSent" && params.contains("request"))
            urls.push_back(params["request"].value("url", ""));
        else if (method == "Network.webSocketCreated")
            urls.push_back(params.value("url", ""));
    }
    return urls;
}

void TBrowser::KeepFailureScreenshot() {
    if (!::testing::Test::HasFailure() || FSession.empty()) return;
    // There is no current test once the program is ending; the name is then just "test".
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
    for (char& c : name)
        if (c == '/') c = '_';  // parameterised test names
    const char* dir = std::getenv("KV_BROWSER_SHOTS");
    // An empty variable counts as unset.
    const std::string folder = dir && *dir ? dir : "browser-shots";
    for (const auto& [handle, label] : FWindows) {
        // A window that cannot be selected is skipped, as the picture would show another page
        // under its label. The last one selected stays current. Browsers with equal labels in one
        // test write the same file, the later replacing the earlier.
        if (FWindows.size() > 1 && !SwitchTo(handle)) continue;
        const std::string path = folder + "/" + name + "-" + label + ".png";
        if (SaveScreenshot(path))
            std::fprintf(stderr, "browser screenshot kept: %s\n",
                         std::filesystem::absolute(path).c_str());
    }
}

}  // namespace kvtest
