// Composition root: the only place that knows every subsystem. It parses the
// command line, and for the service builds the route table from each
// subsystem's registration and fills the server's start/stop hooks.
//
// Adding a subsystem: one line in "routes" calling its Register...Routes, and
// its steps in "hooks" (see TServerHooks in host/KestrovaServer.h for the
// order in which the server runs them).
#include "app/App.h"

#include <cstdio>

#include "host/KestrovaServer.h"
#include "host/ServerRoutes.h"
#include "host/ServiceHost.h"

namespace kv {

namespace {

void RegisterRoutes(TKestrovaServer& server) {
    TRouteTable& routes = server.Routes();
    // ---- routes ----
    RegisterServerRoutes(routes, server);
}

void FillHooks(TKestrovaServer& server) {
    TServerHooks& hooks = server.Hooks();
    (void)hooks;
    // ---- hooks ----
}

void ComposeServer(TKestrovaServer& server) {
    RegisterRoutes(server);
    FillHooks(server);
}

int RunGui() {
    std::fprintf(stderr,
                 "Fereastra de configurare nu este disponibila in aceasta versiune. "
                 "Folositi --service sau unul din comutatoarele -install, -uninstall, -start, "
                 "-stop, -restart.\n");
    return 1;
}

}  // namespace

int RunApp(int argc, char** argv) {
    if (auto code = HandleServiceSwitches(argc, argv)) return *code;
    if (HasServiceSwitch(argc, argv)) return RunService(argc, argv, ComposeServer);
    return RunGui();
}

}  // namespace kv
