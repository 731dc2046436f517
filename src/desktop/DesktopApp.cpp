#include "desktop/DesktopApp.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QTranslator>
#include <exception>
#include <memory>

#include "desktop/ConfigForm.h"
#include "desktop/DesktopShell.h"
#include "desktop/TrayManager.h"
#include "stores/sqlite/SalesDb.h"

namespace kv {
namespace {

// An exception that escapes an event handler is shown and the application
// goes on (the window's own handlers catch theirs first).
class TDesktopApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            DefaultDesktopShell().Message(nullptr, TMsgKind::Error, e.what());
        }
        return false;
    }
};

}  // namespace

QIcon KestrovaIcon() {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x2d, 0x34, 0x40));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(2, 2, 60, 60, 12, 12);
    p.setBrush(QColor(0x00, 0x9e, 0x5a));
    p.drawEllipse(40, 40, 18, 18);
    QFont font("Liberation Sans", 30, QFont::Bold);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(2, 0, 48, 60), Qt::AlignCenter, "K");
    p.end();
    return QIcon(pixmap);
}

void UseRomanian(QCoreApplication& app) {
    const QLocale romanian(QLocale::Romanian, QLocale::Romania);
    QLocale::setDefault(romanian);
    // "qt" gathers every module's catalogue; "qtbase" alone where only it is installed.
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char* catalogue : {"qt", "qtbase"}) {
        auto translator = std::make_unique<QTranslator>();
        if (!translator->load(romanian, catalogue, "_", folder)) continue;
        translator->setParent(&app);  // lives as long as the application
        QCoreApplication::installTranslator(translator.release());
        break;
    }
}

int RunDesktop(int argc, char** argv) {
    TDesktopApplication app(argc, argv);
    QApplication::setApplicationName("Kestrova");
    UseRomanian(app);
    QApplication::setWindowIcon(KestrovaIcon());
    TDesktopShell& shell = DefaultDesktopShell();
    int code = 0;
    {
        TfrmConfig window(shell);
        window.show();
        TTrayManager tray(shell, &window);
        tray.UpdateStatus();
        code = app.exec();
    }
    TSalesDb::ResetWriteConnection();
    return code;
}

}  // namespace kv

// The entry of the desktop module: the executable opens the module and looks
// this name up, so it stays unmangled.
extern "C" int KvRunDesktop(int argc, char** argv) {
    return kv::RunDesktop(argc, argv);
}
