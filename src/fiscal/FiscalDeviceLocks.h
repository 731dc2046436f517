// One lock per device identifier ("amef" for the fiscal register, "display",
// "scale"), so that only one request or job at a time talks to a physical
// device. Identifiers compare exactly ("amef" and "AMEF" are two locks);
// entries are made on first use and live until the process ends.
//
// The locks behave like operating-system mutexes: the holder is a thread, the
// holder may take the lock again without waiting and must then release it as
// often, and a release by a thread that does not hold the lock does nothing.
// When a thread ends while holding a lock, the lock is freed for the next
// waiter, so a lock can never stay held by nobody.
//
// Callers use TFiscalDeviceLockGuard, which releases on every path.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

namespace kv {

class TFiscalDeviceLocks {
public:
    // Waits up to ATimeoutMs for the device's lock (0 = one try); true when the
    // calling thread now holds it. A stop requested on AStop ends the wait at
    // once with false, so a stopping worker never sits out a long wait.
    static bool TryAcquire(const std::string& ADeviceID, std::uint32_t ATimeoutMs,
                           std::stop_token AStop = {});
    // Releases one hold of the calling thread; nothing when it holds none.
    static void Release(const std::string& ADeviceID);
    // Whether the calling thread holds the lock (for checks in tests and asserts).
    static bool IsHeldByCurrentThread(const std::string& ADeviceID);
    // How many threads wait for the device's lock now (for tests that order
    // a step after another request has come to the device).
    static int WaitingCount(const std::string& ADeviceID);
};

// Takes the lock in its constructor and releases it in its destructor when it
// was obtained.
class TFiscalDeviceLockGuard {
public:
    TFiscalDeviceLockGuard(std::string ADeviceID, std::uint32_t ATimeoutMs,
                           std::stop_token AStop = {});
    ~TFiscalDeviceLockGuard();
    TFiscalDeviceLockGuard(const TFiscalDeviceLockGuard&) = delete;
    TFiscalDeviceLockGuard& operator=(const TFiscalDeviceLockGuard&) = delete;

    bool Owns() const { return FOwns; }
    explicit operator bool() const { return FOwns; }
    // Releases early; the destructor then does nothing.
    void Release();

private:
    std::string FDeviceID;
    bool FOwns = false;
};

}  // namespace kv
