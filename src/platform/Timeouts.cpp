/*
 * Looks up wait lengths by name in a table of overrides, filled from the environment on first use
 * and guarded by gMutex.
 */
#include "platform/Timeouts.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

namespace kv {
namespace {
std::mutex gMutex;
std::map<std::string, int> gOverrides;
bool gEnvLoaded = false;

void LoadEnvLocked() {
    if (gEnvLoaded) return;
    gEnvLoaded = true;
    const char* v = std::getenv("KESTROVA_TIMEOUTS");
    if (!v) return;
    std::stringstream ss(v);
    std::string item;
    while (std::getline(ss, item, ',')) {
        auto eq = item.find('=');
        if (eq == std::string::npos) continue;
        try {
            // The right side is evaluated first, so a value that is not a number throws before an
            // entry is made.
            gOverrides[item.substr(0, eq)] = std::stoi(item.substr(eq + 1));
        } catch (...) {
        }
    }
}
}  // namespace

int TimeoutMs(const std::string& name, int defaultMs) {
    std::lock_guard lock(gMutex);
    LoadEnvLocked();
    auto it = gOverrides.find(name);
    return it == gOverrides.end() ? defaultMs : it->second;
}

void SetTimeoutForTests(const std::string& name, int ms) {
    std::lock_guard lock(gMutex);
    // Loading first keeps a later load from overwriting the test's value.
    LoadEnvLocked();
    gOverrides[name] = ms;
}

void ClearTimeoutsForTests() {
    std::lock_guard lock(gMutex);
    gOverrides.clear();
    gEnvLoaded = true;
}

}  // namespace kv
