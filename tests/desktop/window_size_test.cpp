// The configuration window on a 1366x768 screen at 100 % and 125 %
// scaling (offscreen platform with that screen, in a child run each): it
// fits the screen with room for the title bar, every tab's layout gets the
// room it asks for and no label is cut. Each tab's picture is kept as
// test-output/desktop/size-<percent>-tab<n>.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <string>

#include "desktop/DesktopFixture.h"

using namespace kv;
using namespace kvtest;

namespace {

// What a desktop's title bar and window frame take, in screen pixels at
// 125 % (about 37 px of title and a 2 px frame on common desktops).
constexpr int kDecorationPx = 48;

TEST(ConfigWindowSize, FitsA1366x768ScreenAt100And125Percent) {
    TTempDir dir;
    const std::string config = dir.File("screens.json");
    WriteText(config, R"({"screens": [
  {"name": "A", "x": 0, "y": 0, "width": 1366, "height": 768, "logicalDpi": 96}]})");
    for (const char* scale : {"1", "1.25"}) {
        SCOPED_TRACE(scale);
        std::string output;
        const int code =
            RunChildTest("ConfigWindowSizeChild.*",
                         {"KV_DESKTOP_CHILD=size", "QT_QPA_PLATFORM=offscreen:configfile=" + config,
                          std::string("QT_SCALE_FACTOR=") + scale},
                         &output);
        EXPECT_EQ(code, 0) << output;
        EXPECT_NE(output.find("[       OK ] ConfigWindowSizeChild.FitsItsScreen"),
                  std::string::npos)
            << output;
    }
}

class ConfigWindowSizeChild : public TWindowTest {};

TEST_F(ConfigWindowSizeChild, FitsItsScreen) {
    if (Env("KV_DESKTOP_CHILD") != "size") GTEST_SKIP() << "run by ConfigWindowSize";
    QScreen* screen = QGuiApplication::primaryScreen();
    const double ratio = screen->devicePixelRatio();
    const QSize physical = screen->geometry().size() * ratio;
    ASSERT_EQ(physical, QSize(1366, 768));
    const int percent = static_cast<int>(ratio * 100 + 0.5);

    Window().show();
    QApplication::processEvents();
    // At 100 % the window keeps its size of 720 x 620.
    if (percent == 100) {
        EXPECT_EQ(Window().size(), QSize(720, 620));
    }
    auto* tabs = Find<QTabWidget>("pgConfig");
    for (int i = 0; i < tabs->count(); ++i) {
        SCOPED_TRACE(tabs->tabText(i).toStdString());
        tabs->setCurrentIndex(i);
        QApplication::processEvents();
        SaveShot(&Window(), "size-" + std::to_string(percent) + "-tab" + std::to_string(i));
        const QPixmap shot = Window().grab();
        // The picture, its title bar and frame within the screen.
        EXPECT_LE(shot.width(), 1366);
        EXPECT_LE(shot.height() + kDecorationPx, 768) << shot.height();
        // The layouts have the room they ask for: nothing squeezed or overlapping.
        const QSize need = Window().layout()->minimumSize();
        EXPECT_LE(need.height(), Window().height());
        EXPECT_LE(need.width(), Window().width());
        // No label is cut: a wrapped one has the height its text needs, any
        // other the width.
        for (QLabel* label : Window().findChildren<QLabel*>()) {
            if (!label->isVisible() || label->text().isEmpty()) continue;
            if (label->wordWrap()) {
                EXPECT_LE(label->heightForWidth(label->width()), label->height())
                    << label->text().toStdString();
            } else {
                EXPECT_LE(label->sizeHint().width(), label->width()) << label->text().toStdString();
            }
        }
    }
}

}  // namespace
