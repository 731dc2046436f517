#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "host/ServiceLog.h"
#include "platform/Clock.h"
#include "platform/DeviceIo.h"
#include "platform/Paths.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

// Matches "[yyyy-mm-dd hh:nn:ss] T<t> #<i> <padding> end" + CR.
bool ParseLine(const std::string& line, int& t, int& i, const std::string& padding) {
    const std::string mask = "[dddd-dd-dd dd:dd:dd] T";
    if (line.size() < mask.size() || line.back() != '\r') return false;
    for (size_t k = 0; k < mask.size(); ++k) {
        bool digit = line[k] >= '0' && line[k] <= '9';
        if (mask[k] == 'd' ? !digit : line[k] != mask[k]) return false;
    }
    std::string tail = " " + padding + " end\r";
    size_t hash = line.find(" #", mask.size());
    if (hash != mask.size() + 1 || !line.ends_with(tail)) return false;
    std::string num = line.substr(hash + 2, line.size() - tail.size() - hash - 2);
    if (num.empty() || num.find_first_not_of("0123456789") != std::string::npos) return false;
    t = line[mask.size()] - '0';
    i = std::stoi(num);
    return t >= 0 && t <= 9;
}

// The day's file holds exactly lines "T<t> #<i> <padding> end" for every
// thread t and i = 0, 1, ... in each thread's order, none torn.
void ExpectEveryLineWholeAndInOrder(const std::string& padding, int threads, int perThread) {
    std::string text = kvtest::ReadText(GetLogFilePath());
    std::map<int, int> nextOf;  // per thread, lines come in the order written
    int lines = 0;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        int t = -1;
        int i = -1;
        ASSERT_TRUE(ParseLine(line, t, i, padding)) << "torn or malformed: " << line.substr(0, 80);
        EXPECT_EQ(i, nextOf[t]) << "thread " << t;
        nextOf[t] = i + 1;
        ++lines;
    }
    EXPECT_EQ(lines, threads * perThread);
    for (int t = 0; t < threads; ++t) EXPECT_EQ(nextOf[t], perThread);
}

// The day's file once it holds `line` (a stamped line of that text), however
// long the writer takes (the test program's own time-out is the backstop).
std::string WaitForLastLine(const std::string& line) {
    std::string text = kvtest::ReadText(GetLogFilePath());
    while (text.find("] " + line + "\r\n") == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        text = kvtest::ReadText(GetLogFilePath());
    }
    return text;
}

class ServiceLogTest : public ::testing::Test {
protected:
    void SetUp() override { TPaths::SetHomeForTests(FHome.Path()); }
    void TearDown() override {
        TClock::SetOffsetForTests(std::chrono::seconds(0));
        TPaths::SetHomeForTests("");
    }
    kvtest::TTempDir FHome;
};

TEST_F(ServiceLogTest, LinesFromManyThreadsAllLandWhole) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 1250;  // 10,000 lines in all
    // Long lines make a torn write likely if writers were not serialised.
    const std::string padding(300, '.');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                ServiceLog("T" + std::to_string(t) + " #" + std::to_string(i) + " " + padding +
                           " end");
        });
    for (auto& th : threads) th.join();

    ExpectEveryLineWholeAndInOrder(padding, kThreads, kPerThread);
}

TEST_F(ServiceLogTest, QueuedLinesKeepTheirPlaceAmongWrittenOnes) {
    // Request lines are only queued; a line that is written waits for every
    // line queued before it, so whoever reads the file after it returns
    // finds them all, in the order they were logged.
    constexpr int kThreads = 6;
    constexpr int kPerThread = 400;
    const std::string padding(120, '.');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const std::string line =
                    "T" + std::to_string(t) + " #" + std::to_string(i) + " " + padding + " end";
                if (i % 50 == 49) {
                    ServiceLog(line);
                    // Everything this thread logged is in the file now.
                    const std::string text = kvtest::ReadText(GetLogFilePath());
                    ASSERT_NE(text.find("T" + std::to_string(t) + " #" + std::to_string(i - 1) +
                                        " " + padding + " end\r\n"),
                              std::string::npos);
                } else {
                    ServiceLogQueued(line);
                }
            }
        });
    for (auto& th : threads) th.join();
    FlushServiceLog();
    ExpectEveryLineWholeAndInOrder(padding, kThreads, kPerThread);
}

TEST_F(ServiceLogTest, AQueuedLineIsWrittenWithoutAnyLaterCall) {
    ServiceLogQueued("singur in coada");
    // Nobody logs after it and nobody flushes: the writer thread takes it.
    const std::string text = WaitForLastLine("singur in coada");
    EXPECT_TRUE(text.ends_with("] singur in coada\r\n")) << text;
}

TEST_F(ServiceLogTest, ABatchQueuesItsThreadsLinesAndEndsOnlyOnceTheyAreAllWritten) {
    // Threads inside batches (some nested) log among threads that write each
    // line at once: every thread's order holds in the file, and when a
    // thread's outermost batch ends all its lines are there. A line logged
    // inside a batch may be written later than it was logged, never lost.
    constexpr int kThreads = 6;
    constexpr int kPerThread = 600;
    const std::string padding(90, '.');
    auto line = [&](int t, int i) {
        return "T" + std::to_string(t) + " #" + std::to_string(i) + " " + padding + " end";
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread;) {
                if (t % 2 == 1) {  // no batch: each line is written before the call returns
                    ServiceLog(line(t, i++));
                    continue;
                }
                {
                    TServiceLogBatch outer;
                    for (int k = 0; k < 20 && i < kPerThread; ++k) ServiceLog(line(t, i++));
                    {
                        TServiceLogBatch inner;  // its end waits for nothing
                        for (int k = 0; k < 10 && i < kPerThread; ++k) ServiceLog(line(t, i++));
                    }
                    for (int k = 0; k < 5 && i < kPerThread; ++k) ServiceLog(line(t, i++));
                }
                const std::string text = kvtest::ReadText(GetLogFilePath());
                ASSERT_NE(text.find(line(t, i - 1) + "\r\n"), std::string::npos)
                    << "line " << i - 1;
            }
        });
    for (auto& th : threads) th.join();
    ExpectEveryLineWholeAndInOrder(padding, kThreads, kPerThread);
}

TEST_F(ServiceLogTest, ALineInAnOpenBatchReachesTheFileWhileTheBatchStaysOpen) {
    // Batch lines ring for nobody: the writer, asleep before the batch
    // opened, must still take them while the batch lasts.
    ServiceLog("inainte");
    WaitForLastLine("inainte");  // written: the writer goes back to sleep
    TServiceLogBatch batch;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the batch is long open
    ServiceLog("in lot");
    const std::string text = WaitForLastLine("in lot");
    EXPECT_TRUE(text.ends_with("] in lot\r\n")) << text;
}

TEST_F(ServiceLogTest, ABatchLineReachesTheFileOnceItsThreadWaitsForADevice) {
    // The writer asleep, lines logged in a batch between device commands are
    // taken once the thread waits for the device, batch after batch, and the
    // batch's end still finds them all written.
    ServiceLog("inainte");
    WaitForLastLine("inainte");
    for (int round = 0; round < 3; ++round) {
        TServiceLogBatch batch;
        for (int i = 0; i < 3; ++i) {
            const std::string line = "comanda " + std::to_string(round) + "." + std::to_string(i);
            ServiceLog(line);
            RunDeviceWaitWork();  // what a link does before it waits for the answer
            const std::string text = WaitForLastLine(line);
            EXPECT_TRUE(text.ends_with("] " + line + "\r\n")) << text;
        }
    }
}

// "T<t> #<i> " followed by a run of dots whose length depends on both (so
// a line cut short, run together or copied into the wrong place shows) and
// " end". Every few hundred lines one is longer than the queue copies.
std::string VariedLine(int t, int i) {
    const std::size_t dots =
        i % 300 == 299 ? 70 * 1024 + t : static_cast<std::size_t>(i * 7 + t) % 601;
    return "T" + std::to_string(t) + " #" + std::to_string(i) + " " + std::string(dots, '.') +
           " end";
}

// Every line of the file is a VariedLine, stamped "[<day> ", whole; per
// thread their numbers only go up. Returns each thread's numbers.
std::map<int, std::vector<int>> CheckVariedLines(const std::string& text, const std::string& day) {
    std::map<int, std::vector<int>> numbers;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t eol = text.find("\r\n", at);
        EXPECT_NE(eol, std::string::npos) << "last line cut short";
        if (eol == std::string::npos) break;
        const std::string line = text.substr(at, eol - at);
        at = eol + 2;
        const std::size_t body = line.find("] T");
        int t = -1;
        int i = -1;
        if (!line.starts_with("[" + day + " ") || body == std::string::npos ||
            std::sscanf(line.c_str() + body + 2, "T%d #%d ", &t, &i) != 2 || t < 0 || i < 0 ||
            line.substr(body + 2) != VariedLine(t, i)) {
            ADD_FAILURE() << "torn, malformed or in the wrong day's file: " << line.substr(0, 80);
            break;
        }
        std::vector<int>& mine = numbers[t];
        EXPECT_TRUE(mine.empty() || mine.back() < i) << "thread " << t << " line " << i;
        mine.push_back(i);
    }
    return numbers;
}

TEST_F(ServiceLogTest, ManyThreadsQueueAroundTheWholeQueueWhileOthersWaitForTheirLine) {
    // Several megabytes of lines of every length, so the queue's storage is
    // gone round several times and lines straddle its end; now and then a
    // line waits for the disk, and then every line that any thread had
    // finished queueing before it must be in the file already.
    constexpr int kThreads = 8;
    constexpr int kPerThread = 1500;
    std::vector<std::atomic<int>> done(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                if (i % 200 != 150) {
                    ServiceLogQueued(VariedLine(t, i));
                    done[t].store(i + 1);
                    continue;
                }
                std::vector<int> before(kThreads);
                for (int u = 0; u < kThreads; ++u) before[u] = done[u].load();
                ServiceLog(VariedLine(t, i));
                done[t].store(i + 1);
                const std::string text = kvtest::ReadText(GetLogFilePath());
                ASSERT_NE(text.find("] " + VariedLine(t, i) + "\r\n"), std::string::npos);
                for (int u = 0; u < kThreads; ++u) {
                    if (before[u] == 0) continue;
                    ASSERT_NE(text.find("] " + VariedLine(u, before[u] - 1) + "\r\n"),
                              std::string::npos)
                        << "thread " << u << " line " << before[u] - 1;
                }
            }
        });
    for (auto& th : threads) th.join();
    FlushServiceLog();
    const std::string file = GetLogFilePath();  // .../kestrova-yyyymmdd.log
    const std::string day = file.substr(file.size() - 12, 8);
    auto numbers = CheckVariedLines(
        kvtest::ReadText(file), day.substr(0, 4) + "-" + day.substr(4, 2) + "-" + day.substr(6, 2));
    // Going up, and as many as were logged: each line once.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(numbers[t].size(), size_t{kPerThread});
}

TEST_F(ServiceLogTest, QueuedLinesAroundMidnightLandInTheFileOfTheirOwnStamp) {
    // The day changes back and forth while threads queue: the queue then
    // holds lines for two files mixed, and each must reach its own day's
    // file, whole and once.
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    TTimePoint first;
    TTimePoint second;
    ASSERT_TRUE(ParseDateTime("2030-06-15 12:00:30", first));
    ASSERT_TRUE(ParseDateTime("2030-06-16 12:00:30", second));
    auto offsetTo = [](TTimePoint target) {
        return std::chrono::duration_cast<std::chrono::seconds>(target -
                                                                std::chrono::system_clock::now());
    };
    TClock::SetOffsetForTests(offsetTo(first));
    // The first half of each thread's lines on the first day, the rest while
    // the day flips every few hundred microseconds.
    std::atomic<int> halfway{0};
    std::atomic<bool> flipping{false};
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                if (i == kPerThread / 2) {
                    halfway.fetch_add(1);
                    while (!flipping.load()) std::this_thread::yield();
                }
                ServiceLogQueued(VariedLine(t, i));
            }
            running.fetch_sub(1);
        });
    while (halfway.load() < kThreads) std::this_thread::yield();
    for (int flip = 0; running.load() > 0; ++flip) {
        TClock::SetOffsetForTests(offsetTo(flip % 2 ? first : second));
        flipping.store(true);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    for (auto& th : threads) th.join();
    FlushServiceLog();

    std::map<int, std::vector<int>> all;
    for (const auto& [name, day] : {std::pair{"Log/kestrova-20300615.log", "2030-06-15"},
                                    std::pair{"Log/kestrova-20300616.log", "2030-06-16"}}) {
        const std::string text = kvtest::ReadText(FHome.File(name));
        EXPECT_FALSE(text.empty()) << name;
        for (auto& [t, numbers] : CheckVariedLines(text, day))
            all[t].insert(all[t].end(), numbers.begin(), numbers.end());
    }
    // Together the two files hold each line of each thread exactly once.
    for (int t = 0; t < kThreads; ++t) {
        std::sort(all[t].begin(), all[t].end());
        std::vector<int> expected(kPerThread);
        for (int i = 0; i < kPerThread; ++i) expected[i] = i;
        EXPECT_EQ(all[t], expected) << "thread " << t;
    }
}

// Moves the clock so that "now" is the given local time (give or take the
// few milliseconds the test runs).
void SetNow(const std::string& local) {
    TTimePoint target;
    ASSERT_TRUE(ParseDateTime(local, target));
    TClock::SetOffsetForTests(std::chrono::duration_cast<std::chrono::seconds>(
        target - std::chrono::system_clock::now()));
}

TEST_F(ServiceLogTest, EachDayHasItsOwnFileNamedByTheWriteDate) {
    SetNow("2030-06-15 12:00:30");
    ServiceLog("azi");
    SetNow("2030-06-16 12:00:30");
    ServiceLog("maine");

    std::string a = kvtest::ReadText(FHome.File("Log/kestrova-20300615.log"));
    std::string b = kvtest::ReadText(FHome.File("Log/kestrova-20300616.log"));
    EXPECT_EQ(GetLogFilePath(), FHome.File("Log/kestrova-20300616.log"));
    EXPECT_TRUE(a.starts_with("[2030-06-15 12:00:")) << a;
    EXPECT_TRUE(a.ends_with("] azi\r\n")) << a;
    EXPECT_TRUE(b.starts_with("[2030-06-16 12:00:")) << b;
    EXPECT_TRUE(b.ends_with("] maine\r\n")) << b;
}

TEST_F(ServiceLogTest, AnUnwritableLogFolderIsIgnored) {
    // A file where the Log folder should be: every write fails, none throws.
    kvtest::WriteText(FHome.File("Log"), "not a folder");
    EXPECT_NO_THROW(ServiceLog("pierdut"));
    EXPECT_EQ(kvtest::ReadText(FHome.File("Log")), "not a folder");
}

}  // namespace
