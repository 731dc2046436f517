// The desktop window lives in the module kestrova-desktop.so beside the
// executable, with the Qt libraries it needs; the service never loads it.
#pragma once

namespace kv {

// Opens the module and runs the window; 1 with a line on stderr when the
// module cannot be opened.
int RunDesktopModule(int argc, char** argv);

}  // namespace kv
