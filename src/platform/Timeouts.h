// Every device or network wait takes its length from here, by name, with the
// documented value as its default. Tests shorten waits either in-process
// (SetTimeoutForTests) or for a whole service through the environment:
//   KESTROVA_TIMEOUTS="card.lock=200,fiscal.queue.lock=500"
// Names are "<area>.<what>" in lower case, e.g. "card.lock", "fiscal.sync.wait".
#pragma once

#include <chrono>
#include <string>

namespace kv {

int TimeoutMs(const std::string& name, int defaultMs);
inline std::chrono::milliseconds Timeout(const std::string& name, int defaultMs) {
    return std::chrono::milliseconds(TimeoutMs(name, defaultMs));
}
void SetTimeoutForTests(const std::string& name, int ms);
void ClearTimeoutsForTests();

}  // namespace kv
