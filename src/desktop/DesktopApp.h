// The desktop application: the configuration window as main window with the
// tray beside it, until the window is closed or the tray's "Iesire".
#pragma once

class QCoreApplication;
class QIcon;

namespace kv {

int RunDesktop(int argc, char** argv);
// The application's icon (drawn, so it needs no file beside the executable).
QIcon KestrovaIcon();
// Romanian for what Qt itself shows: the Romanian locale (dates, month and
// day names, numbers) and Qt's Romanian translations where the system has
// them. The boxes of the desktop shell name their buttons themselves.
void UseRomanian(QCoreApplication& app);

}  // namespace kv
