#include "app/DesktopModule.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/Paths.h"

namespace kv {

int RunDesktopModule(int argc, char** argv) {
    const std::string path =
        (std::filesystem::path(TPaths::ExePath()).parent_path() / "kestrova-desktop.so").string();
    // The module is never closed: Qt's libraries and their threads stay for
    // the rest of the process, which ends when the window does.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr,
                     "Fereastra de configurare nu poate fi deschisa: %s\n"
                     "Serviciul porneste cu --service.\n",
                     dlerror());
        return 1;
    }
    using TRunDesktop = int (*)(int, char**);
    auto run = reinterpret_cast<TRunDesktop>(dlsym(module, "KvRunDesktop"));
    if (!run) {
        std::fprintf(stderr, "Fereastra de configurare nu poate fi deschisa: %s\n", dlerror());
        return 1;
    }
    return run(argc, argv);
}

}  // namespace kv
