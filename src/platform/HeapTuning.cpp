/*
 * Fixes two glibc malloc thresholds, once per process; call_once makes later or simultaneous calls
 * harmless.
 */
#include "platform/HeapTuning.h"

#include <malloc.h>

#include <mutex>

namespace kv {

namespace {
constexpr int kMmapThreshold = 32 << 20;
constexpr int kTrimThreshold = 64 << 20;
}  // namespace

void KeepFreedHeapMemory() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Setting either threshold also turns off glibc's own adjustment of them.
        mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
        mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    });
}

}  // namespace kv
