/*
 * Keeps a process-wide table of lock entries and lets threads take, nest and give up the lock of
 * each device. An acquire or release first finds the entry under the table's mutex, then works
 * under the entry's own mutex, so waiting for one device does not hold up another. Each hold is
 * also noted in a thread-local list, whose destructor frees what an ending thread still owns.
 */
#include "fiscal/FiscalDeviceLocks.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kv {

namespace {

struct TLockEntry {
    std::mutex M;
    std::condition_variable_any Freed;
    std::thread::id Owner;  // default id = nobody
    int Count = 0;
    int Waiting = 0;  // threads in a wait for the lock
};

using TLockEntryPtr = std::shared_ptr<TLockEntry>;

struct TLockTable {
    std::mutex M;
    std::map<std::string, TLockEntryPtr> Entries;
};

TLockTable& Table() {
    static TLockTable table;
    return table;
}

TLockEntryPtr Lookup(const std::string& id) {
    auto& t = Table();
    std::lock_guard lock(t.M);
    // A new identifier gets an empty slot here; filling it under the table's mutex gives two
    // simultaneous first users the same entry.
    auto& slot = t.Entries[id];
    if (!slot) slot = std::make_shared<TLockEntry>();
    return slot;
}

// The locks a thread holds, freed when the thread ends without releasing them.
// Entries are shared, so this never needs the table itself.
struct THeldLocks {
    std::vector<TLockEntryPtr> Held;  // one element per hold
    ~THeldLocks() {
        for (const auto& e : Held) {
            std::lock_guard lock(e->M);
            // With two holds of one lock the first element frees it; this check then skips the
            // second, even if another thread has taken the lock meanwhile.
            if (e->Owner == std::this_thread::get_id()) {
                e->Owner = std::thread::id();
                e->Count = 0;
                e->Freed.notify_all();
            }
        }
    }
};

thread_local THeldLocks tHeld;

// Erases one element, not all equal ones: after three acquires and one release, two stay listed.
// Must run on the holding thread, since the list is per thread.
void Forget(const TLockEntryPtr& e) {
    auto it = std::find(tHeld.Held.begin(), tHeld.Held.end(), e);
    if (it != tHeld.Held.end()) tHeld.Held.erase(it);
}

}  // namespace

bool TFiscalDeviceLocks::TryAcquire(const std::string& ADeviceID, std::uint32_t ATimeoutMs,
                                    std::stop_token AStop) {
    const auto e = Lookup(ADeviceID);
    const auto me = std::this_thread::get_id();
    std::unique_lock lock(e->M);
    if (e->Owner == me) {
        ++e->Count;
        tHeld.Held.push_back(e);
        return true;
    }
    const auto isFree = [&] { return e->Owner == std::thread::id(); };
    if (!isFree()) {
        if (ATimeoutMs == 0) return false;
        ++e->Waiting;
        const bool freed =
            e->Freed.wait_for(lock, AStop, std::chrono::milliseconds(ATimeoutMs), isFree);
        --e->Waiting;
        if (!freed) return false;
    }
    // The wait returns the predicate's value, so a stop that coincides with a freed lock still
    // arrives here as true; a free lock that needed no wait is covered too.
    if (AStop.stop_requested()) return false;
    e->Owner = me;
    e->Count = 1;
    tHeld.Held.push_back(e);
    return true;
}

void TFiscalDeviceLocks::Release(const std::string& ADeviceID) {
    const auto e = Lookup(ADeviceID);
    std::unique_lock lock(e->M);
    if (e->Owner != std::this_thread::get_id() || e->Count <= 0) return;
    Forget(e);
    if (--e->Count == 0) {
        e->Owner = std::thread::id();
        lock.unlock();
        // Every waiter re-checks: one that was stopped meanwhile must not swallow
        // the only wake-up.
        e->Freed.notify_all();
    }
}

bool TFiscalDeviceLocks::IsHeldByCurrentThread(const std::string& ADeviceID) {
    const auto e = Lookup(ADeviceID);
    std::lock_guard lock(e->M);
    return e->Owner == std::this_thread::get_id() && e->Count > 0;
}

int TFiscalDeviceLocks::WaitingCount(const std::string& ADeviceID) {
    const auto e = Lookup(ADeviceID);
    std::lock_guard lock(e->M);
    return e->Waiting;
}

TFiscalDeviceLockGuard::TFiscalDeviceLockGuard(std::string ADeviceID, std::uint32_t ATimeoutMs,
                                               std::stop_token AStop)
    : FDeviceID(std::move(ADeviceID)) {
    FOwns = TFiscalDeviceLocks::TryAcquire(FDeviceID, ATimeoutMs, std::move(AStop));
}

TFiscalDeviceLockGuard::~TFiscalDeviceLockGuard() {
    Release();
}

// Must run on the thread that built the guard: ownership belongs to that thread, and FOwns is
// cleared whether or not the lock was given up.
void TFiscalDeviceLockGuard::Release() {
    if (!FOwns) return;
    FOwns = false;
    TFiscalDeviceLocks::Release(FDeviceID);
}

}  // namespace kv
