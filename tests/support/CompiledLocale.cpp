/*
 * Compiles a UTF-8 locale into the object's temporary folder, then points LOCPATH there and
 * switches one category to it.
 */
#include "support/CompiledLocale.h"

#include <clocale>
#include <cstdlib>

namespace kvtest {

TCompiledLocale::TCompiledLocale(const std::string& AName, int ACategory) : FCategory(ACategory) {
    const std::string full = AName + ".UTF-8";
    const std::string cmd =
        "localedef -i " + AName + " -f UTF-8 '" + FDir.File(full) + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        FWhy = "failed: " + cmd;
        return;
    }
    ::setenv("LOCPATH", FDir.Path().c_str(), 1);
    // LOCPATH must be set by now, since setlocale looks for the locale in that folder.
    FOk = std::setlocale(FCategory, full.c_str()) != nullptr;
    if (!FOk) FWhy = "setlocale refused " + full;
}

TCompiledLocale::~TCompiledLocale() {
    std::setlocale(FCategory, "C");
    ::unsetenv("LOCPATH");
}

}  // namespace kvtest
