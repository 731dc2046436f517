// Composition root: the only place that knows every subsystem. It builds the
// route table from each subsystem's registration and fills the server's
// start/stop hooks.
#pragma once

namespace kv {
int RunApp(int argc, char** argv);
}
