/*
 * Drives the operations journal through Start, Write and Stop and then reads back the daily file
 * it leaves. Write only hands a line over and a writer thread puts it on disk later, so a test
 * must stop the journal or wait for a visible effect before it looks at the file. A temporary home
 * folder keeps the files of each test apart, and a sink collects what the journal reports about
 * itself. The tests cover the form of a line, an unwritable folder, writers racing a stop,
 * repeated runs and the change of day.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "host/JsonReply.h"
#include "host/OpsJournal.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Timeouts.h"
#include "support/AwaitState.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

// Collects the journal's own log lines.
class TLogSink {
public:
    TOpsJournalLog Fn() {
        // The returned function keeps a pointer to the sink and may be called from the writer
        // thread, so the sink must outlive the journal.
        return [this](const std::string& line) {
            std::lock_guard lock(FLock);
            FLines.push_back(line);
        };
    }
    std::vector<std::string> Lines() {
        // Returns a copy made under the lock, so callers can walk the lines while the journal goes
        // on logging.
        std::lock_guard lock(FLock);
        return FLines;
    }
    int Count(const std::string& part) {
        int n = 0;
        // Counts lines that contain the text, not occurrences: each comparison adds 0 or 1.
        for (const auto& l : Lines()) n += l.find(part) != std::string::npos;
        return n;
    }

private:
    std::mutex FLock;
    std::vector<std::string> FLines;
};

std::vector<std::string> FileLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(kvtest::ReadText(path));
    std::string line;
    // getline cuts at LF and leaves the CR, which is checked and then removed, so callers see only
    // the JSON.
    while (std::getline(in, line)) {
        EXPECT_TRUE(!line.empty() && line.back() == '\r') << "line without CR LF";
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Waits for a condition the writer thread brings about; the limit is only a
// guard against a hung test.
// Complete lines in the file so far (the writer may be in the middle of one).
size_t LinesSoFar(const std::string& path) {
    std::string text = kvtest::ReadText(path);
    size_t n = 0;
    // The search goes on two characters later, past the CR LF just found. A last line still
    // without its ending is not counted.
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
        ++n;
    return n;
}

// As long as it takes: the test program's own time-out is the backstop.
template <class F>
bool WaitFor(F done) {
    kvtest::AwaitState(done);
    return true;
}

void SetNow(const std::string& local) {
    TTimePoint target;
    ASSERT_TRUE(ParseDateTime(local, target));
    // The clock is shifted, not frozen: it runs on from the given time. The cast drops fractions
    // of a second, so tests should rely on no more than the minute.
    TClock::SetOffsetForTests(std::chrono::duration_cast<std::chrono::seconds>(
        target - std::chrono::system_clock::now()));
}

class OpsJournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        TPaths::SetHomeForTests(FHome.Path());
        // A short wake interval makes the writer thread try often, which keeps the waits for
        // retries brief.
        SetTimeoutForTests("journal.wake", 20);
    }
    void TearDown() override {
        // The journal is stopped and flushed while the home folder still points to this test's
        // directory, so lines left over land there and not in the next test's file.
        FJournal.Stop();
        FJournal.Flush();  // nothing of one test leaks into the next
        ClearTimeoutsForTests();
        TClock::SetOffsetForTests(std::chrono::seconds(0));
        TPaths::SetHomeForTests("");
    }
    // A regular file where the Journal folder should be: no process, root
    // included, can create the day's file until it is removed.
    void BlockJournalFolder() { kvtest::WriteText(FHome.File("Journal"), "blocked"); }
    void UnblockJournalFolder() { std::filesystem::remove(FHome.File("Journal")); }
    kvtest::TTempDir FHome;
    TLogSink FLog;
    TOpsJournal FJournal;  // after the sink its log lines go to
};

TEST_F(OpsJournalTest, LinesCarryPayloadAsJsonOrText) {
    struct TCase {
        std::string Op, User, Payload;
        std::string Tail;  // the line after "ts"
    };
    // A payload that parses as JSON is stored as a value, anything else as payloadText. So 42
    // becomes a number, the spaces in the first object disappear, and "abc", the empty text and a
    // text with a raw control character are kept as strings.
    const TCase cases[] = {
        {"receipt.create", "ana", R"({ "id": 7, "lines": [1, 2] })",
         R"("op":"receipt.create","user":"ana","payload":{"id":7,"lines":[1,2]}})"},
        {"cashmove.create", "ana", "abc",
         R"("op":"cashmove.create","user":"ana","payloadText":"abc"})"},
        {"receipt.spooled", "ana", "", R"("op":"receipt.spooled","user":"ana","payloadText":""})"},
        {"fiscalclosure.create", "\xC8\x99tefan", "42",
         R"("op":"fiscalclosure.create","user":"\u0219tefan","payload":42})"},
        {"x", "u", "{\"a\":\"\xC4\x83\\n\"}", R"("op":"x","user":"u","payload":{"a":"\u0103\n"}})"},
        {"x", "u", "line\x01two", R"("op":"x","user":"u","payloadText":"line\u0001two"})"},
    };
    FJournal.Start(FLog.Fn());
    for (const auto& c : cases) FJournal.Write(c.Op, c.User, c.Payload);
    // Stop returns only after the waiting lines are written, so the file can be read without
    // further waiting.
    FJournal.Stop();

    auto lines = FileLines(OpsJournalFilePath());
    ASSERT_EQ(lines.size(), std::size(cases));
    // A pattern in which each d stands for a digit and every other character for itself; the time
    // itself cannot be known in advance.
    const std::string head = "{\"ts\":\"dddd-dd-dd dd:dd:dd.ddd\",";
    for (size_t i = 0; i < lines.size(); ++i) {
        ASSERT_GE(lines[i].size(), head.size());
        for (size_t k = 0; k < head.size(); ++k) {
            bool digit = lines[i][k] >= '0' && lines[i][k] <= '9';
            EXPECT_TRUE(head[k] == 'd' ? digit : lines[i][k] == head[k]) << lines[i];
        }
        // The search finds the comma before "op" and the 1 steps over it, so the rest of the line
        // equals Tail.
        EXPECT_EQ(lines[i].substr(lines[i].find(",\"op\"") + 1), cases[i].Tail);
        for (char ch : lines[i]) ASSERT_TRUE(ch >= 32 && ch < 127) << lines[i];
    }
    EXPECT_EQ(
        FLog.Count("[Jurnal operatii] Pornit - fisier zilnic in " + FHome.Path() + "/Journal/"), 1);
}

TEST_F(OpsJournalTest, UnwritableFolderKeepsEveryLineUntilItCanWrite) {
    BlockJournalFolder();
    FJournal.Start(FLog.Fn());
    for (int i = 0; i < 2500; ++i)
        FJournal.Write("receipt.create", "ana", "{\"n\":" + std::to_string(i) + "}");
    // Two failures are awaited, not one, to show that the writer keeps trying and that the queue
    // survives each attempt.
    ASSERT_TRUE(WaitFor([&] { return FLog.Count("Scrierea pe disc a esuat (") >= 2; }));

    auto log = FLog.Lines();
    std::vector<std::string> warnings;
    for (const auto& l : log)
        if (l.find("ATENTIE") != std::string::npos) warnings.push_back(l);
    // The warning comes once for each full thousand of waiting lines. With 2500 lines that is at
    // 1000 and at 2000, and the repeated attempts add no more.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0],
              "[Jurnal operatii] ATENTIE: 1000 operatii inca nescrise pe disc - verificati spatiul "
              "liber si "
              "drepturile pe folderul Journal.");
    EXPECT_NE(warnings[1].find(" 2000 operatii"), std::string::npos);
    EXPECT_GE(FLog.Count(") - operatiile raman in coada si se reincearca."), 2);

    UnblockJournalFolder();
    ASSERT_TRUE(WaitFor([&] { return LinesSoFar(OpsJournalFilePath()) >= 2500; }));
    // One more line after the backlog is through shows that normal writing has resumed. It makes
    // 2501 lines, and each number must equal its line's position, so nothing was lost, doubled or
    // reordered.
    FJournal.Write("receipt.create", "ana", "{\"n\":2500}");
    FJournal.Stop();

    auto lines = FileLines(OpsJournalFilePath());
    ASSERT_EQ(lines.size(), 2501u);
    for (int i = 0; i <= 2500; ++i)
        ASSERT_EQ(TJson::parse(lines[i])["payload"]["n"].get<int>(), i) << "line " << i;
}

TEST_F(OpsJournalTest, WritesRacingStopAreWrittenOrDroppedNeverLost) {
    for (int round = 0; round < 5; ++round) {
        std::string file;
        {
            FJournal.Start(nullptr);
            file = OpsJournalFilePath();
            std::vector<std::thread> writers;
            for (int t = 0; t < 6; ++t)
                writers.emplace_back([this, t] {
                    for (int i = 0; i < 3000; ++i)
                        FJournal.Write("op", "t" + std::to_string(t), std::to_string(i));
                });
            // Six threads send 18000 lines in all. Waiting for the first 100 makes the stop fall
            // into running traffic instead of before it.
            ASSERT_TRUE(WaitFor([&] { return LinesSoFar(file) >= 100; }));
            // Stop comes before the joins on purpose: the threads must still be calling Write
            // while the journal shuts down.
            FJournal.Stop();
            for (auto& w : writers) w.join();
        }
        // Per writer the file holds an unbroken run 0..k-1: everything written
        // before the stop, nothing twice, nothing after it.
        std::map<std::string, int> next;
        for (const auto& line : FileLines(file)) {
            TJson j = TJson::parse(line);
            std::string user = j["user"];
            // A new user starts at 0 in the map, so the first number must be 0 and each further
            // one must be the next. A gap or a repeat fails at that line.
            ASSERT_EQ(j["payload"].get<int>(), next[user]) << user << " round " << round;
            ++next[user];
        }
        // Every round uses the same daily file, so it is removed; otherwise the next round's
        // numbers would start again in the middle.
        std::filesystem::remove(file);
    }
}

TEST_F(OpsJournalTest, StartStopAreIdempotentAndWriteOutsideARunIsIgnored) {
    FJournal.Write("op", "u", "before");
    FJournal.Start(FLog.Fn());
    FJournal.Start(FLog.Fn());
    EXPECT_EQ(FLog.Count("Pornit"), 1);
    FJournal.Write("op", "u", "during");
    FJournal.Stop();
    FJournal.Stop();
    EXPECT_FALSE(FJournal.Running());
    FJournal.Write("op", "u", "after");
    // A flush after the stop would bring out a line that had been queued instead of dropped.
    FJournal.Flush();

    auto lines = FileLines(OpsJournalFilePath());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"during\""), std::string::npos);

    FJournal.Start(FLog.Fn());  // a second run after a stop works again
    FJournal.Write("op", "u", "again");
    FJournal.Stop();
    // The second run adds to the day's file, so the line of the first run is still there.
    EXPECT_EQ(FileLines(OpsJournalFilePath()).size(), 2u);
}

TEST_F(OpsJournalTest, BatchGoesToTheFileOfTheDayItIsWritten) {
    SetNow("2030-06-15 23:59:30");
    BlockJournalFolder();
    FJournal.Start(FLog.Fn());
    FJournal.Write("op", "u", "late");
    // The line has to fail at least once on the first day, which proves it was waiting when
    // midnight passed.
    ASSERT_TRUE(WaitFor([&] { return FLog.Count("Scrierea pe disc a esuat") >= 1; }));
    // The clock moves before the folder is freed; the other way round, a retry could still write
    // the line to the file of the 15th.
    SetNow("2030-06-16 00:00:30");
    UnblockJournalFolder();
    FJournal.Stop();

    EXPECT_FALSE(FileExists(FHome.File("Journal/ops-20300615.jsonl")));
    auto lines = FileLines(FHome.File("Journal/ops-20300616.jsonl"));
    ASSERT_EQ(lines.size(), 1u);
    // The line keeps the time of its Write call, 23:59 on the 15th, although it stands in the file
    // of the 16th.
    EXPECT_TRUE(lines[0].starts_with("{\"ts\":\"2030-06-15 23:59:")) << lines[0];
}

}  // namespace
