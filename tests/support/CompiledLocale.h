// A locale the machine need not have installed: compiled with localedef into
// a folder of the test's own and made the process's locale for one category
// while the object lives (then back to "C").
#pragma once

#include <string>

#include "support/TempDir.h"

namespace kvtest {

class TCompiledLocale {
public:
    // AName as localedef takes it ("ro_RO"); the locale is AName + ".UTF-8".
    TCompiledLocale(const std::string& AName, int ACategory);
    ~TCompiledLocale();
    TCompiledLocale(const TCompiledLocale&) = delete;
    TCompiledLocale& operator=(const TCompiledLocale&) = delete;

    // True when the locale was compiled and set.
    bool Ok() const { return FOk; }
    // What went wrong, for a failed assertion.
    const std::string& Why() const { return FWhy; }

private:
    TTempDir FDir;
    int FCategory;
    bool FOk = false;
    std::string FWhy;
};

}  // namespace kvtest
