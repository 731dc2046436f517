// The tray: its hint and menu per service state, the order-status screen's
// trigger files on one screen, on two screens (offscreen platform with a
// screen configuration, in a child run) and the icon in a real tray host
// (Xvfb with trayer, in a child run).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <thread>

#include "desktop/DesktopFixture.h"
#include "desktop/TrayManager.h"
#include "host/AppSettings.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "support/AwaitState.h"

using namespace kv;
using namespace kvtest;

namespace {

// Drives the tray manager through files and a scripted shell: a trigger file in the home's Temp
// folder carries a request id and perhaps an address, CheckOssKioskTrigger() consumes it, a stub
// browser records its arguments and a result file named by the id holds the answer. The number of
// screens and the tray host are settled when the Qt application starts, so the two-screen and
// real-tray cases run in child processes with their own environment. KV_DESKTOP_CHILD selects
// those child tests, which skip themselves in a normal run.
const std::string kGuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
// The UTF-8 byte order mark. A trigger may start with it or not; a result file always does in
// these cases.
const std::string kBom = "\xEF\xBB\xBF";

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        DesktopApp();
        // PATH is kept before the stub folder changes it, so that TearDown() can put it back for
        // the tests that follow in this process.
        FOldPath = Env("PATH");
        TPaths::SetHomeForTests(FHome.Path());
        FBin.UsePath(false);
    }
    void TearDown() override {
        // The tray goes first, while PATH and the home folder are still the test's own.
        FTray.reset();
        ::setenv("PATH", FOldPath.c_str(), 1);
        TPaths::SetHomeForTests("");
    }
    // Builds the tray on first use. Timers fire only from the event loop, so stopping them right
    // here means that no trigger is consumed except by a test's own call.
    TTrayManager& Tray() {
        if (!FTray) {
            FTray = std::make_unique<TTrayManager>(FShell, nullptr);
            // The tests drive the trigger check themselves.
            FTray->Timer->stop();
            FTray->FastTimer->stop();
        }
        return *FTray;
    }
    void Trigger(const std::string& text) {
        // A fresh home has no Temp folder. With the folder already there the call does nothing, so
        // a test can trigger many times.
        std::filesystem::create_directories(FHome.File("Temp"));
        WriteText(KioskTriggerPath(), text);
    }
    std::vector<std::string> ResultFiles() {
        std::vector<std::string> out;
        // The iterator throws when Temp does not exist, so a Trigger() must have come before.
        for (const auto& e : std::filesystem::directory_iterator(FHome.File("Temp")))
            if (e.path().filename().string().rfind("osskiosk.result.", 0) == 0)
                out.push_back(e.path().filename().string());
        return out;
    }
    // What the stub browser was started with (it runs on its own).
    std::string BrowserCall(const std::string& name) {
        // The browser is started without waiting for it, so its record can appear after the check
        // has returned.
        kvtest::AwaitState([&] { return !FBin.Calls(name).empty(); }, 10);
        std::string calls = FBin.Calls(name);
        // Removing the record makes the next call see the next launch alone, and lets an empty
        // Calls() prove that nothing was started since.
        std::filesystem::remove(FBin.Dir() + "/" + name + ".calls");
        return calls;
    }

    TTempDir FHome;
    TStubBin FBin;
    TScriptedShell FShell;
    // Works through FShell, so it is declared after it and destroyed before it.
    std::unique_ptr<TTrayManager> FTray;
    std::string FOldPath;
};

TEST_F(TrayTest, HintAndServiceItemsFollowTheState) {
    // Start is offered only when stopped (1), Stop and Restart only when running (4). The two
    // states in between allow nothing, and neither do 0 and 7, which also get the bare hint.
    const struct {
        int State;
        const char* Hint;
        bool Start, Stop, Restart;
    } cases[] = {
        {0, "Kestrova", false, false, false},
        {1, "Kestrova - OPRIT", true, false, false},
        {2, "Kestrova - Pornire...", false, false, false},
        {3, "Kestrova - Oprire...", false, false, false},
        {4, "Kestrova - ACTIV", false, true, true},
        {7, "Kestrova", false, false, false},
    };
    // The same tray passes through all the states, so going from 4 to 7 also checks that items
    // once enabled are disabled again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.State);
        FShell.ForcedState = c.State;
        Tray().UpdateStatus();
        EXPECT_EQ(Tray().TrayIcon->toolTip(), c.Hint);
        EXPECT_EQ(Tray().miStart->isEnabled(), c.Start);
        EXPECT_EQ(Tray().miStop->isEnabled(), c.Stop);
        EXPECT_EQ(Tray().miRestart->isEnabled(), c.Restart);
    }
    QStringList items;
    for (QAction* a : Tray().Popup->actions()) items << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(items.join("|").toStdString(),
              "Configurare...|-|Start Service|Stop Service|Restart Service|-|Deschide clientul OSS "
              "pe monitorul 2|-|Deschide folder|-|Iesire");
    EXPECT_EQ(Tray().Popup->defaultAction(), Tray().miConfig);
}

TEST_F(TrayTest, OneScreenAnswersTheMonitorErrorAndConsumesTheTrigger) {
    // The expected text names one monitor, so the case holds only on a platform with a single
    // screen.
    ASSERT_EQ(QGuiApplication::screens().size(), 1);
    // A browser is there to be found, so the error can come only from the missing second monitor.
    FBin.Add("chromium");
    Trigger(kBom + kGuid + "\r\n");
    Tray().CheckOssKioskTrigger();
    // The trigger is removed even though the request failed; left in place, it would be answered
    // again at the next check.
    EXPECT_FALSE(std::filesystem::exists(KioskTriggerPath()));
    EXPECT_EQ(ReadText(KioskResultPath(kGuid)),
              kBom +
                  "ERR\r\nNu au fost detectate 2 monitoare conectate la acest calculator.\r\n"
                  "(monitoare detectate: 1)");
    EXPECT_EQ(FBin.Calls("chromium"), "");
    // The menu item shows the same text in a box.
    Tray().OnOssKiosk();
    EXPECT_EQ(FShell.LastText(),
              "Nu au fost detectate 2 monitoare conectate la acest calculator.\r\n(monitoare "
              "detectate: 1)");
}

TEST(KioskBaseUrl, AcceptsOnlyPlainHttpAddresses) {
    const struct {
        std::string Text;
        bool Valid;
    } cases[] = {
        {"http://localhost:8080", true},
        {"HTTPS://10.0.0.5:8443", true},
        {"https://casa.ro/\xC8\x98", true},  // above code 255
        {"", false},
        {"ftp://x", false},
        {"http://a b", false},
        {"http://a&b", false},
        {"http://a|b", false},
        {"http://a\"b", false},
        {"http://a'b", false},
        {"http://a<b>", false},
        {"http://a^b", false},
        {"http://a\tb", false},
        {"http://" + std::string(193, 'a'), true},  // 200 characters
        {"http://" + std::string(194, 'a'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidKioskBaseUrl(c.Text), c.Valid) << c.Text;
    // The id may be in lower case, but it needs its full 36 characters and hexadecimal digits: one
    // character less, or a final G, is refused.
    EXPECT_TRUE(IsKioskRequestId(LowerAscii(kGuid)));
    EXPECT_FALSE(IsKioskRequestId(kGuid.substr(1)));
    EXPECT_FALSE(IsKioskRequestId("0F8FAD5B-D9CB-469F-A165-70867728950G"));
}

TEST(KioskTwoScreens, ChildRunWithASecondScreen) {
    TTempDir dir;
    const std::string config = dir.File("screens.json");
    // Screen B begins where A ends, at x 1920, and differs from it in size, so the child can tell
    // from the window arguments which screen was used.
    WriteText(config, R"({"screens": [
  {"name": "A", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96},
  {"name": "B", "x": 1920, "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96}]})");
    std::string output;
    int code = RunChildTest(
        "TrayTest.TwoScreensChild",
        {"KV_DESKTOP_CHILD=two-screens", "QT_QPA_PLATFORM=offscreen:configfile=" + config},
        &output);
    EXPECT_EQ(code, 0) << output;
    // A skipped test also ends with code 0. Only the OK line shows that the child did run its
    // checks.
    EXPECT_NE(output.find("[       OK ] TrayTest.TwoScreensChild"), std::string::npos) << output;
}

TEST_F(TrayTest, TwoScreensChild) {
    if (Env("KV_DESKTOP_CHILD") != "two-screens") GTEST_SKIP() << "run by KioskTwoScreens";
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    // The position and size are those of screen B in the configuration of the parent test.
    const std::string tail =
        " --no-first-run --noerrdialogs --disable-session-crashed-bubble "
        "--window-position=1920,0 --window-size=1280,1024";
    const std::string profile = FHome.File("OssKioskProfile");
    // Gives the whole line the stub records for one launch, line end included, so an extra or
    // reordered argument fails the comparison.
    auto launch = [&](const std::string& url) {
        return "--kiosk " + url + "/osskds?role=oss_client --user-data-dir=" + profile + tail +
               "\n";
    };
    FBin.Add("chromium");

    // Upper-case GUID, no override: the local address, "OK" with a BOM.
    Trigger(kBom + kGuid + "\r\n");
    Tray().CheckOssKioskTrigger();
    EXPECT_EQ(BrowserCall("chromium"), launch("http://localhost:8080"));
    EXPECT_EQ(ReadText(KioskResultPath(kGuid)), kBom + "OK");
    EXPECT_TRUE(std::filesystem::is_directory(profile));
    // Removed so that the empty ResultFiles() below speaks for the next trigger alone.
    std::filesystem::remove(KioskResultPath(kGuid));

    // 35 characters: the screen opens, nothing is answered.
    Trigger(kGuid.substr(1) + "\r\n");
    Tray().CheckOssKioskTrigger();
    EXPECT_EQ(BrowserCall("chromium"), launch("http://localhost:8080"));
    EXPECT_TRUE(ResultFiles().empty());

    // An https override of another computer is used.
    Trigger(kGuid + "\r\n https://10.0.0.5:8443 \r\n");
    // The blanks around the address are trimmed: the launch line has it without them.
    Tray().CheckOssKioskTrigger();
    EXPECT_EQ(BrowserCall("chromium"), launch("https://10.0.0.5:8443"));

    // Overrides with a blank, "&" or "|" give way to the settings' address.
    TAppSettings s;
    s.UseHTTPS = true;
    s.ServerPort = 9443;
    // The tray already exists at this point, so the launches below show that the settings are read
    // again for a trigger and not kept from its start.
    s.SaveToIni(TPaths::IniFile());
    for (const char* bad : {"http://evil host", "http://x&y=1", "http://x|y"}) {
        SCOPED_TRACE(bad);
        Trigger(kGuid + "\r\n" + bad);
        Tray().CheckOssKioskTrigger();
        // A refused address is no error: the screen opens on localhost with the saved scheme and
        // port.
        EXPECT_EQ(BrowserCall("chromium"), launch("https://localhost:9443"));
    }

    // Edge first, with its full-screen kiosk switch last.
    FBin.Add("microsoft-edge");
    Trigger(kGuid);
    Tray().CheckOssKioskTrigger();
    // The extra switch is inserted at size() - 1, just before the line end, which makes it the
    // last argument.
    EXPECT_EQ(
        BrowserCall("microsoft-edge"),
        launch("https://localhost:9443")
            .insert(launch("https://localhost:9443").size() - 1, " --edge-kiosk-type=fullscreen"));
    EXPECT_EQ(FBin.Calls("chromium"), "");

    // No browser at all.
    std::filesystem::remove(FBin.Dir() + "/microsoft-edge");
    std::filesystem::remove(FBin.Dir() + "/chromium");
    Trigger(kGuid);
    Tray().CheckOssKioskTrigger();
    // Earlier triggers left an "OK" under the same id, so this also checks that a new answer
    // replaces the old one.
    EXPECT_EQ(ReadText(KioskResultPath(kGuid)),
              kBom +
                  "ERR\r\nNu a fost gasit niciun browser compatibil (Microsoft Edge sau Google "
                  "Chrome) instalat pe acest calculator.");
}

TEST(TrayIconInATrayHost, ChildRunUnderXvfbWithTrayer) {
    // A display number of our own.
    int display = 0;
    // The start depends on the process id, so runs side by side tend to begin at different
    // numbers: id 1234 gives 40 + 34 = 74. A display counts as taken when either its socket or its
    // lock file exists.
    for (int n = 40 + ::getpid() % 400; n < 1000; ++n)
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
            !std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
            display = n;
            break;
        }
    ASSERT_GT(display, 0);
    const std::string name = ":" + std::to_string(display);
    TBackgroundProgram xvfb({"Xvfb", name, "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, {});
    ASSERT_TRUE(xvfb.Started());
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
    // Programs started before the socket exists could not connect to the display.
    kvtest::AwaitState([&] { return std::filesystem::exists(socket); }, 10);
    // The panel lies along the top edge and is 40 pixels high; SeesTheWholeDesktop relies on that
    // height to tell the icon from the window.
    TBackgroundProgram trayer(
        {"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "40",
         "--transparent", "false", "--tint", "0xffffff", "--SetDockType", "true"},
        {"DISPLAY=" + name});
    ASSERT_TRUE(trayer.Started());
    std::string output;
    int code =
        RunChildTest("TrayIconChild.ShowsTheIcon",
                     {"KV_DESKTOP_CHILD=xvfb", "QT_QPA_PLATFORM=xcb", "DISPLAY=" + name}, &output);
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("[       OK ] TrayIconChild.ShowsTheIcon"), std::string::npos) << output;

    // The executable itself, started without a switch: the window and the icon.
    TTempDir home;
    TBackgroundProgram desktop(
        {KV_EXE}, {"DISPLAY=" + name, "QT_QPA_PLATFORM=xcb", "KESTROVA_HOME=" + home.Path()});
    ASSERT_TRUE(desktop.Started());
    code =
        RunChildTest("TrayIconChild.SeesTheWholeDesktop",
                     {"KV_DESKTOP_CHILD=xvfb", "QT_QPA_PLATFORM=xcb", "DISPLAY=" + name}, &output);
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("[       OK ] TrayIconChild.SeesTheWholeDesktop"), std::string::npos)
        << output;
}

TEST(TrayIconChild, ShowsTheIcon) {
    if (Env("KV_DESKTOP_CHILD") != "xvfb") GTEST_SKIP() << "run by TrayIconInATrayHost";
    DesktopApp();
    // The tray host may come up a moment after the display.
    kvtest::AwaitState(
        [] {
            QCoreApplication::processEvents();
            return QSystemTrayIcon::isSystemTrayAvailable();
        },
        50);
    TTempDir home;
    // This tray's timers keep running, unlike in TrayTest, so the home must be the test's own
    // before the tray is built.
    TPaths::SetHomeForTests(home.Path());
    TScriptedShell shell;
    shell.ForcedState = 4;
    TTrayManager tray(shell, nullptr);
    tray.UpdateStatus();
    // Until the icon has a place in the tray host (whose light face shows
    // around it) and its dark face is painted there on screen.
    QRect geometry;
    QPixmap shot;
    int dark = 0;
    kvtest::AwaitState(
        [&] {
            // This loop has no running event loop behind it; without processing events here the
            // icon would not be placed or painted.
            QCoreApplication::processEvents();
            geometry = tray.TrayIcon->geometry();
            if (geometry.isEmpty()) return false;
            shot = QGuiApplication::primaryScreen()->grabWindow(0);
            const QImage image = shot.toImage();
            // Counted afresh at each try, because the icon may have moved or been only half
            // painted the last time.
            dark = 0;
            // bottom() and right() of a QRect are the last row and column inside it, hence the <=
            // in both loops.
            for (int y = geometry.top(); y <= geometry.bottom(); ++y)
                for (int x = geometry.left(); x <= geometry.right(); ++x)
                    if (image.valid(x, y) && qGray(image.pixel(x, y)) < 80) ++dark;
            // One pixel more on each side; leaving out what geometry contains keeps just the ring
            // around the icon. Pixels beyond the screen's edge are passed over by valid().
            const QRect around = geometry.adjusted(-1, -1, 1, 1);
            int light = 0;
            for (int y = around.top(); y <= around.bottom(); ++y)
                for (int x = around.left(); x <= around.right(); ++x)
                    if (!geometry.contains(x, y) && image.valid(x, y) &&
                        qGray(image.pixel(x, y)) > 150)
                        ++light;
            // Both are needed: a light ring shows that the icon sits on the panel, and more than a
            // quarter of dark pixels shows that it is painted. For 24 x 24 that is more than 144.
            return light > 0 && dark > geometry.width() * geometry.height() / 4;
        },
        20);
    EXPECT_TRUE(tray.TrayIcon->isVisible());
    EXPECT_EQ(tray.TrayIcon->toolTip(), "Kestrova - ACTIV");
    std::filesystem::create_directories("test-output/desktop");
    // The last picture taken is kept outside the lambda and saved before the final check, so it is
    // there to look at when that check fails.
    shot.save("test-output/desktop/tray-xvfb.png");
    EXPECT_GT(dark, geometry.width() * geometry.height() / 4)
        << "geometry " << geometry.x() << "," << geometry.y() << " " << geometry.width() << "x"
        << geometry.height();
    TPaths::SetHomeForTests("");
}

// Another client of the same display looks at the screen until the
// window's title panel and the icon in the tray host are both on it.
TEST(TrayIconChild, SeesTheWholeDesktop) {
    if (Env("KV_DESKTOP_CHILD") != "xvfb") GTEST_SKIP() << "run by TrayIconInATrayHost";
    DesktopApp();
    // The window's title panel and the tray icon share this colour, so one exact comparison finds
    // both and their height on the screen tells them apart.
    const QRgb title = qRgb(0x2d, 0x34, 0x40);
    QImage image;
    int titlePixels = 0;
    int iconPixels = 0;
    kvtest::AwaitState(
        [&] {
            // Window 0 is the whole screen, which brings in the windows of the other programs on
            // the display.
            image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            titlePixels = iconPixels = 0;
            // Rows 0 to 39 are the tray panel, 40 pixels high at the top; a match there counts for
            // the icon, one below it for the title panel.
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (image.pixel(x, y) == title) (y < 40 ? iconPixels : titlePixels)++;
            // 600 * 30 is 18000 pixels, far more than an icon could give, so the panel must really
            // be on the screen.
            return titlePixels > 600 * 30 && iconPixels > 100;
        },
        100);
    std::filesystem::create_directories("test-output/desktop");
    image.save("test-output/desktop/desktop-xvfb.png");
    EXPECT_GT(titlePixels, 600 * 30);
    EXPECT_GT(iconPixels, 100);
}

}  // namespace
