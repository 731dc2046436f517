#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "host/ServiceLog.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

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

    std::string text = kvtest::ReadText(GetLogFilePath());
    const std::regex shape(
        R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] T(\d) #(\d+) \.{300} end\r$)");
    std::map<int, int> nextOf;  // per thread, lines come in the order written
    int lines = 0;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape))
            << "torn or malformed: " << line.substr(0, 80);
        int t = std::stoi(m[1]);
        int i = std::stoi(m[2]);
        EXPECT_EQ(i, nextOf[t]) << "thread " << t;
        nextOf[t] = i + 1;
        ++lines;
    }
    EXPECT_EQ(lines, kThreads * kPerThread);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(nextOf[t], kPerThread);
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
