// Entry point of the one Kestrova executable: service-manager switches, the
// service run in the foreground (--service), or the desktop window.
#include "app/App.h"

int main(int argc, char** argv) { return kv::RunApp(argc, argv); }
