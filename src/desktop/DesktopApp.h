// The desktop application: the configuration window as main window with the
// tray beside it, until the window is closed or the tray's "Iesire".
#pragma once

class QIcon;

namespace kv {

int RunDesktop(int argc, char** argv);
// The application's icon (drawn, so it needs no file beside the executable).
QIcon KestrovaIcon();

}  // namespace kv
