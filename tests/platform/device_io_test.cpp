#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "platform/DeviceIo.h"

namespace kv {
namespace {

// A pipe whose read end is ready at once.
struct TReadyPipe {
    TReadyPipe() {
        EXPECT_EQ(::pipe(Fds), 0);
        EXPECT_EQ(::write(Fds[1], "x", 1), 1);
    }
    ~TReadyPipe() {
        ::close(Fds[0]);
        ::close(Fds[1]);
    }
    int Fds[2] = {-1, -1};
};

// Work put off until the next device wait runs once: at the first wait that
// may block (not at a mere look), or when asked, or at the end of its scope,
// whichever comes first, and only on its own thread.
TEST(DeviceWaitWork, RunsOnceAtTheThreadsNextWaitOrAtTheLatestAtItsEnd) {
    TReadyPipe pipe;
    std::vector<int> ran;
    {
        TDeviceWaitWork first([&] { ran.push_back(1); });
        TDeviceWaitWork second([&] { ran.push_back(2); });
        // Another thread's wait leaves this thread's work alone.
        std::thread([&] { WaitFd(pipe.Fds[0], POLLIN, 50, nullptr); }).join();
        // A look that cannot block leaves it too.
        EXPECT_EQ(WaitFd(pipe.Fds[0], POLLIN, 0, nullptr), TWaitOutcome::Ready);
        EXPECT_TRUE(ran.empty());
        EXPECT_EQ(WaitFd(pipe.Fds[0], POLLIN, 50, nullptr), TWaitOutcome::Ready);
        EXPECT_EQ(ran, (std::vector<int>{1, 2}));
        first.RunNow();
        WaitFd(pipe.Fds[0], POLLIN, 50, nullptr);
    }
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));

    ran.clear();
    {
        TDeviceWaitWork asked([&] { ran.push_back(3); });
        TDeviceWaitWork left([&] { ran.push_back(4); });
        asked.RunNow();
        asked.RunNow();
        EXPECT_EQ(ran, (std::vector<int>{3}));
    }
    EXPECT_EQ(ran, (std::vector<int>{3, 4}));
    // Nothing is left queued to run at a later wait.
    WaitFd(pipe.Fds[0], POLLIN, 50, nullptr);
    EXPECT_EQ(ran, (std::vector<int>{3, 4}));
}

}  // namespace
}  // namespace kv
