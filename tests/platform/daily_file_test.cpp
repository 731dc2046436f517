// The file-descriptor owner and the daily-file appender under the service
// log, the operations journal and the other day files.
#include "platform/DailyFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/UniqueFd.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

bool IsOpenFd(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TTimePoint At(const std::string& local) {
    TTimePoint t;
    EXPECT_TRUE(ParseDateTime(local, t));
    return t;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

class DailyFileTest : public ::testing::Test {
protected:
    void SetUp() override { TPaths::SetHomeForTests(FHome.Path()); }
    void TearDown() override { TPaths::SetHomeForTests(""); }
    kvtest::TTempDir FHome;
};

}  // namespace

TEST(UniqueFd, ClosesOnceAndHandsOnByMoving) {
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        TUniqueFd a(raw);
        TUniqueFd b(std::move(a));
        EXPECT_FALSE(a.Valid());
        EXPECT_EQ(b.Get(), raw);
        TUniqueFd c;
        c = std::move(b);
        EXPECT_TRUE(IsOpenFd(raw));
    }
    EXPECT_FALSE(IsOpenFd(raw));

    // Release gives it up; Reset closes the old one for the new one.
    TUniqueFd d(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    int kept = d.Release();
    EXPECT_FALSE(d);
    TUniqueFd e(kept);
    int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    e.Reset(other);
    EXPECT_FALSE(IsOpenFd(kept));
    EXPECT_TRUE(IsOpenFd(other));
    EXPECT_TRUE(e.Close());
    EXPECT_FALSE(IsOpenFd(other));
    EXPECT_TRUE(e.Close());  // nothing held

    // A close the system refuses is told.
    TUniqueFd bogus(1 << 20);
    int err = 0;
    EXPECT_FALSE(bogus.Close(&err));
    EXPECT_EQ(err, EBADF);
    EXPECT_FALSE(bogus.Valid());
}

TEST_F(DailyFileTest, EachDayHasItsFileInTheFolderWithTheMode) {
    TDailyFile file({"Logs/Sub", "kv-", ".txt", 0600, false});
    EXPECT_EQ(file.PathFor(At("2030-06-15 23:59:59")), FHome.File("Logs/Sub/kv-20300615.txt"));
    EXPECT_EQ(file.PathFor(At("2030-06-16 00:00:00")), FHome.File("Logs/Sub/kv-20300616.txt"));

    TFileAppend a = file.Append("one\n", At("2030-06-15 23:59:59"));
    TFileAppend b = file.Append("two\n", At("2030-06-16 00:00:00"));
    TFileAppend c = file.Append("three\n", At("2030-06-16 08:00:00"));
    for (const TFileAppend* r : {&a, &b, &c}) {
        EXPECT_TRUE(r->Ok);
        EXPECT_EQ(r->Errno, 0);
    }
    EXPECT_EQ(a.SizeBefore, 0);
    EXPECT_EQ(c.SizeBefore, 4);
    EXPECT_EQ(c.Written, 6u);
    EXPECT_EQ(kvtest::ReadText(a.Path), "one\n");
    EXPECT_EQ(kvtest::ReadText(c.Path), "two\nthree\n");
    EXPECT_EQ(ModeOf(a.Path), 0600u);

    // A file that exists keeps what it had.
    kvtest::WriteText(FHome.File("Logs/Sub/kv-20300617.txt"), "old\n");
    EXPECT_TRUE(file.Append("new\n", At("2030-06-17 10:00:00")).Ok);
    EXPECT_EQ(kvtest::ReadText(FHome.File("Logs/Sub/kv-20300617.txt")), "old\nnew\n");
    EXPECT_TRUE(file.Append("", At("2030-06-17 10:00:00")).Ok);
}

TEST_F(DailyFileTest, AKeptOpenFileFollowsTheHomeFolderAndAClearedFolder) {
    TDailyFile file({"Log", "k-", ".log", 0644, true});
    const TTimePoint day = At("2030-01-02 10:00:00");
    ASSERT_TRUE(file.Append("a", day).Ok);
    // Another home: the next line goes there at once.
    kvtest::TTempDir other;
    TPaths::SetHomeForTests(other.Path());
    ASSERT_TRUE(file.Append("b", day).Ok);
    EXPECT_EQ(kvtest::ReadText(other.File("Log/k-20300102.log")), "b");
    EXPECT_EQ(kvtest::ReadText(FHome.File("Log/k-20300102.log")), "a");

    // The file removed under it: within a second the name is opened anew.
    const std::string path = other.File("Log/k-20300102.log");
    ASSERT_EQ(::unlink(path.c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_TRUE(file.Append("c", day).Ok);
    EXPECT_EQ(kvtest::ReadText(path), "c");
}

TEST_F(DailyFileTest, AppendsThroughSeparateOpensNeverInterleave) {
    // Two appenders with descriptors of their own, as two processes have.
    const TTimePoint day = At("2030-03-03 12:00:00");
    TDailyFile kept({"Log", "shared-", ".log", 0644, true});
    TDailyFile perLine({"Log", "shared-", ".log", 0644, false});
    auto writer = [&](TDailyFile& file, char c) {
        const std::string line = std::string(3000, c) + "\n";
        for (int i = 0; i < 300; ++i) EXPECT_TRUE(file.Append(line, day).Ok);
    };
    std::thread other(writer, std::ref(perLine), 'c');
    writer(kept, 'p');
    other.join();
    const std::string text = kvtest::ReadText(kept.PathFor(day));
    ASSERT_EQ(text.size(), 600u * 3001u);
    for (size_t at = 0; at < text.size(); at += 3001) {
        const char c = text[at];
        ASSERT_TRUE(c == 'p' || c == 'c');
        ASSERT_EQ(text.find_first_not_of(c, at), at + 3000) << "torn line at " << at;
        ASSERT_EQ(text[at + 3000], '\n');
    }
}

TEST_F(DailyFileTest, AFailedAppendTellsWhyAndCanBeTakenBack) {
    // The folder's place is taken by a file: nothing can be opened.
    kvtest::WriteText(FHome.File("Blocked"), "x");
    TDailyFile blocked({"Blocked", "b-", ".log", 0644, false});
    TFileAppend r = blocked.Append("line", At("2030-01-01 00:00:00"));
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Errno, ENOTDIR);
    EXPECT_EQ(r.Written, 0u);

    // A partial append is cut back to the size the file had before it.
    TDailyFile file({"J", "j-", ".log", 0644, false});
    const TTimePoint day = At("2030-01-01 00:00:00");
    ASSERT_TRUE(file.Append("kept\n", day).Ok);
    TFileAppend more = file.Append("taken back\n", day);
    ASSERT_TRUE(more.Ok);
    EXPECT_TRUE(TDailyFile::CutBack(more));
    EXPECT_EQ(kvtest::ReadText(more.Path), "kept\n");
    more.SizeBefore = -1;
    EXPECT_FALSE(TDailyFile::CutBack(more));  // unknown size: nothing to cut to

    // With sync the bytes are on the disk when it returns (at least no error).
    EXPECT_TRUE(file.Append("synced\n", day, true).Ok);
}

TEST_F(DailyFileTest, EnsureFileModeNarrowsAFileBeforeUse) {
    const std::string path = FHome.File("private.db");
    kvtest::WriteText(path, "data");
    ::chmod(path.c_str(), 0644);
    EnsureFileMode(path, 0600);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(kvtest::ReadText(path), "data");  // content untouched
    const std::string fresh = FHome.File("fresh.db");
    EnsureFileMode(fresh, 0600);
    EXPECT_TRUE(FileExists(fresh));
    EXPECT_EQ(ModeOf(fresh), 0600u);
}

TEST_F(DailyFileTest, ADayFileAtItsCapRollsToNumberedFiles) {
    for (bool keepOpen : {false, true}) {
        SCOPED_TRACE(keepOpen ? "kept open" : "opened per append");
        kvtest::TTempDir home;
        TPaths::SetHomeForTests(home.Path());
        TDailyFile file({"Log", "kv-", ".log", 0644, keepOpen});
        file.SetMaxBytes(10);
        const TTimePoint day = At("2030-06-15 10:00:00");
        const std::string today = home.File("Log/kv-20300615.log");
        EXPECT_EQ(file.NumberedPath(today, 2), home.File("Log/kv-20300615.2.log"));
        for (const char* line : {"aaaa\n", "bbbb\n", "cccc\n", "dddd\n", "eeeeeeeeeeeeeeee\n"})
            ASSERT_TRUE(file.Append(line, day).Ok);
        // Two lines fill a file; the oldest lines sit in the lowest number,
        // and a line above the cap still lands whole.
        EXPECT_EQ(kvtest::ReadText(home.File("Log/kv-20300615.1.log")), "aaaa\nbbbb\n");
        EXPECT_EQ(kvtest::ReadText(home.File("Log/kv-20300615.2.log")), "cccc\ndddd\n");
        EXPECT_EQ(kvtest::ReadText(today), "eeeeeeeeeeeeeeee\n");
        // Without a cap the file simply grows.
        file.SetMaxBytes(0);
        ASSERT_TRUE(file.Append("ffff\n", day).Ok);
        EXPECT_EQ(kvtest::ReadText(today), "eeeeeeeeeeeeeeee\nffff\n");
        file.Close();
    }
}
