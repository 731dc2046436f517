/*
 * Exercises the named locks that keep two threads off one fiscal device: zero and timed waits,
 * re-entry, release, abandonment and stop requests. A lock belongs to a thread and that thread may
 * take it again, so whether it is free can only be judged from another thread, which is what
 * OnOtherThread is for. The tests share one static lock table, so each uses its own lock names and
 * gives back what it takes. Promises and flags order the threads instead of sleeps.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stop_token>
#include <thread>
#include <vector>

#include "fiscal/FiscalDeviceLocks.h"

using namespace kv;

namespace {

// Runs fn on another thread and answers its result.
template <class F>
auto OnOtherThread(F fn) {
    // launch::async forces a separate thread, and get() waits for it and passes on its exception.
    // The caller's own locks stay held meanwhile.
    return std::async(std::launch::async, fn).get();
}

}  // namespace

TEST(FiscalDeviceLocks, ZeroWaitOnAHeldLockFailsAndAFreeOneSucceeds) {
    ASSERT_TRUE(TFiscalDeviceLocks::TryAcquire("lk-zero", 0));
    EXPECT_FALSE(OnOtherThread([] { return TFiscalDeviceLocks::TryAcquire("lk-zero", 0); }));
    // Other identifiers are other locks, case included.
    EXPECT_TRUE(OnOtherThread([] {
        // Acquire and release must happen in the same lambda, because the lock would belong to
        // this short-lived thread.
        const bool ok = TFiscalDeviceLocks::TryAcquire("LK-ZERO", 0);
        TFiscalDeviceLocks::Release("LK-ZERO");
        return ok;
    }));
    TFiscalDeviceLocks::Release("lk-zero");
    EXPECT_TRUE(OnOtherThread([] {
        const bool ok = TFiscalDeviceLocks::TryAcquire("lk-zero", 0);
        TFiscalDeviceLocks::Release("lk-zero");
        return ok;
    }));
}

// Two acquisitions need two releases: after the first the count is 1 and others are still refused,
// after the second the lock is free.
TEST(FiscalDeviceLocks, HolderReentersAndMustReleaseAsOften) {
    ASSERT_TRUE(TFiscalDeviceLocks::TryAcquire("lk-re", 0));
    ASSERT_TRUE(TFiscalDeviceLocks::TryAcquire("lk-re", 0));
    TFiscalDeviceLocks::Release("lk-re");
    EXPECT_TRUE(TFiscalDeviceLocks::IsHeldByCurrentThread("lk-re"));
    EXPECT_FALSE(OnOtherThread([] { return TFiscalDeviceLocks::TryAcquire("lk-re", 0); }));
    TFiscalDeviceLocks::Release("lk-re");
    EXPECT_FALSE(TFiscalDeviceLocks::IsHeldByCurrentThread("lk-re"));
    // A release too many does nothing.
    TFiscalDeviceLocks::Release("lk-re");
    EXPECT_TRUE(OnOtherThread([] {
        const bool ok = TFiscalDeviceLocks::TryAcquire("lk-re", 0);
        TFiscalDeviceLocks::Release("lk-re");
        return ok;
    }));
}

TEST(FiscalDeviceLocks, ReleaseByANonOwnerIsIgnored) {
    TFiscalDeviceLocks::Release("lk-never-seen");  // unknown identifier: nothing happens
    ASSERT_TRUE(TFiscalDeviceLocks::TryAcquire("lk-owner", 0));
    // Released twice, so that a count wrongly lowered by a stranger would show against the owner's
    // single acquisition.
    OnOtherThread([] {
        TFiscalDeviceLocks::Release("lk-owner");
        TFiscalDeviceLocks::Release("lk-owner");
        return 0;
    });
    EXPECT_TRUE(TFiscalDeviceLocks::IsHeldByCurrentThread("lk-owner"));
    EXPECT_FALSE(OnOtherThread([] { return TFiscalDeviceLocks::TryAcquire("lk-owner", 0); }));
    TFiscalDeviceLocks::Release("lk-owner");
}

TEST(FiscalDeviceLocks, TimedWaitSucceedsWhenTheHolderReleasesInTime) {
    std::promise<void> held, letGo;
    std::thread holder([&] {
        TFiscalDeviceLockGuard g("lk-timed", 0);
        // Signalled after the guard is built, so the test goes on only once the lock is taken.
        held.set_value();
        letGo.get_future().wait();
    });
    held.get_future().wait();
    std::atomic<bool> waiting{false};
    auto waiter = std::async(std::launch::async, [&] {
        // Set just before the wait, so it shows only that the waiter is about to ask. The test
        // holds in either order, since the lock is released within the 60000 limit.
        waiting = true;
        TFiscalDeviceLockGuard g("lk-timed", 60000);
        return g.Owns();
    });
    while (!waiting) std::this_thread::yield();
    letGo.set_value();
    EXPECT_TRUE(waiter.get());
    holder.join();
}

TEST(FiscalDeviceLocks, EightThreadsContendWithoutDeadlockOrOverlap) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    std::atomic<int> inside{0}, maxInside{0}, taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Mix re-entry and the two lock names a route and the queue share.
                TFiscalDeviceLockGuard g("lk-contend", 60000);
                ASSERT_TRUE(g.Owns());
                // A zero wait succeeds here only because this thread already holds the lock.
                TFiscalDeviceLockGuard again("lk-contend", 0);
                ASSERT_TRUE(again.Owns());
                const int now = ++inside;
                int seen = maxInside.load();
                // Raises the maximum to now. A failed exchange reloads seen, and the loop ends
                // once another thread has stored a value at least as high.
                while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
                }
                // Yields while holding the lock, at rounds that differ by thread (thread 0 at 0,
                // 7, 14; thread 3 at 4, 11), to invite an overlap.
                if ((i + t) % 7 == 0) std::this_thread::yield();
                // Must come before the guards end; otherwise the next holder could count 2 without
                // any real overlap.
                --inside;
                ++taken;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(taken.load(), kThreads * kRounds);
    EXPECT_EQ(maxInside.load(), 1);
    EXPECT_FALSE(
        OnOtherThread([] { return TFiscalDeviceLocks::IsHeldByCurrentThread("lk-contend"); }));
    EXPECT_TRUE(OnOtherThread([] {
        TFiscalDeviceLockGuard g("lk-contend", 0);
        return g.Owns();
    }));
}

// join() makes sure the owner has ended, so a zero wait must already take the lock over.
TEST(FiscalDeviceLocks, ALockLeftHeldByAnEndedThreadGoesToTheNextWaiter) {
    std::thread([] { ASSERT_TRUE(TFiscalDeviceLocks::TryAcquire("lk-abandoned", 0)); }).join();
    EXPECT_TRUE(TFiscalDeviceLocks::TryAcquire("lk-abandoned", 0));
    TFiscalDeviceLocks::Release("lk-abandoned");
}

TEST(FiscalDeviceLocks, AStopRequestEndsALongWait) {
    ASSERT_TRUE(TFiscalDeviceLocks::TryAcquire("lk-stop", 0));
    std::stop_source stop;
    std::atomic<bool> waiting{false};
    auto waiter = std::async(std::launch::async, [&] {
        waiting = true;
        // Far longer than the test may run: only the stop request can end it.
        return TFiscalDeviceLocks::TryAcquire("lk-stop", 3'600'000, stop.get_token());
    });
    while (!waiting) std::this_thread::yield();
    stop.request_stop();
    EXPECT_FALSE(waiter.get());
    // Frees the lock so that the refusal below can come only from the stopped token.
    TFiscalDeviceLocks::Release("lk-stop");
    // A stopped token refuses even a free lock: a stopping caller must not start work.
    EXPECT_FALSE(TFiscalDeviceLocks::TryAcquire("lk-stop", 0, stop.get_token()));
}

TEST(FiscalDeviceLocks, GuardReleasesOnEveryPath) {
    {
        TFiscalDeviceLockGuard g("lk-guard", 0);
        ASSERT_TRUE(g);
        g.Release();
        // The second call, and the destructor after it, must find nothing left to release.
        g.Release();
        EXPECT_FALSE(TFiscalDeviceLocks::IsHeldByCurrentThread("lk-guard"));
    }
    try {
        TFiscalDeviceLockGuard g("lk-guard", 0);
        throw 1;
    } catch (int) {
    }
    // Asked from another thread, since this one could re-enter a lock that was left held and hide
    // the leak.
    EXPECT_TRUE(OnOtherThread([] {
        TFiscalDeviceLockGuard g("lk-guard", 0);
        return g.Owns();
    }));
}
