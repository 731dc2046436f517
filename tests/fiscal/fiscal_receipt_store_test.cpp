/*
 * Tests the SQLite receipt journal directly: its schema and migrations, the life of a job,
 * listings and kept counts, the size of the write-ahead log, survival of a killed process and
 * progress written behind the printing. Tests write through the journal and read back either
 * through it or through a second connection to the same file. That second connection shows what is
 * really stored and can also create rows or changes that the journal's own methods do not make.
 * The fixture leaves the journal unopened, so a test that needs rows calls Open first.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "fiscal/FiscalReceiptStore.h"
#include "platform/DeviceIo.h"
#include "stores/sqlite/SqliteDb.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

class FiscalReceiptStoreTest : public ::testing::Test {
protected:
    // Only the path is set here. One test first has to build an old file at it, one opens the
    // journal in a child process, and one needs it never opened.
    void SetUp() override { FPath = FDir.File("kestrova_fiscal.sqlite3"); }

    // May be called again on a journal that is already open, as the first test does.
    void Open() { FJournal->Init(FPath); }

    int CountEntries(const std::string& history) {
        int n = 0;
        // An entry of the history opens with a rule of 72 equal signs. Each search resumes 72
        // characters after the last hit, so a rule is counted once and not again from its second
        // character. Text without a rule gives 0.
        for (auto p = history.find(std::string(72, '=')); p != std::string::npos;
             p = history.find(std::string(72, '='), p + 72))
            ++n;
        return n;
    }

    kvtest::TTempDir FDir;
    std::string FPath;
    // Held by pointer so that a test can replace it with a fresh journal on the same file, as a
    // restarted program would have.
    std::unique_ptr<TFiscalReceiptStore> FJournal = std::make_unique<TFiscalReceiptStore>();
};

}  // namespace

TEST_F(FiscalReceiptStoreTest, InitCreatesTheSchemaOnceAndRecordsEachMigrationOnce) {
    Open();
    Open();
    FJournal = std::make_unique<TFiscalReceiptStore>();
    Open();  // a second process start on the same file
    TSqliteConnection db(FPath);
    // Init has run three times on this file by now. Repeating the migrations would have recorded
    // more than these five rows or failed on the existing ones.
    EXPECT_EQ(db.QueryInt64("SELECT COUNT(*) FROM schema_migrations"), 5);
    EXPECT_EQ(db.QueryText("SELECT description FROM schema_migrations WHERE id = 2"),
              "Adauga deleted la fiscal_receipts (stergere logica, nu fizica)");
    EXPECT_EQ(db.QueryText("SELECT description FROM schema_migrations WHERE id = 3"),
              "Adauga client_key la fiscal_receipts (cheie de idempotenta de la client, unica)");
    for (const char* index : {"idx_fiscal_status", "idx_fiscal_client_key", "idx_fiscal_created",
                              "idx_fiscal_device_created"})
        EXPECT_EQ(db.QueryInt64(std::string("SELECT COUNT(*) FROM sqlite_master WHERE name = '") +
                                index + "'"),
                  1)
            << index;
    struct stat st {};
    ASSERT_EQ(::stat(FPath.c_str(), &st), 0);
    // The mask removes the file type bits from the mode. What remains must be read and write for
    // the owner and nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST_F(FiscalReceiptStoreTest, AFileFromBeforeTheSecondMigrationGetsOnlyThatOne) {
    {
        // The block closes this connection before the journal opens the file. The table it builds
        // has neither the deleted nor the client_key column, and only migration 1 is recorded as
        // applied.
        TSqliteConnection db(FPath);
        db.Exec(
            "CREATE TABLE fiscal_receipts (id TEXT PRIMARY KEY, device_id TEXT, mode TEXT, status "
            "TEXT, request_json TEXT, response_json TEXT, created_at TEXT, updated_at TEXT, "
            "response_history TEXT);"
            "CREATE TABLE schema_migrations (id INTEGER PRIMARY KEY, description TEXT, applied_at "
            "TEXT);"
            "INSERT INTO schema_migrations VALUES (1, 'old', '2024-01-01 10:00:00');"
            "INSERT INTO fiscal_receipts VALUES ('OLD', 'amef', 'async', 'Completed', '{}', "
            "'{\"success\":true}', '2024-01-01 10:00:00', '2024-01-01 10:00:00', NULL);");
    }
    Open();
    TSqliteConnection db(FPath);
    // The description written by hand is still there, so migration 1 was skipped and not recorded
    // anew. The one old row and the four added now make the five expected next.
    EXPECT_EQ(db.QueryText("SELECT description FROM schema_migrations WHERE id = 1"), "old");
    EXPECT_EQ(db.QueryInt64("SELECT COUNT(*) FROM schema_migrations"), 5);
    const auto rec = FJournal->TryGetByID("OLD");
    ASSERT_TRUE(rec.Found);
    EXPECT_EQ(rec.Status, frsCompleted);       // status texts read without regard to case
    EXPECT_EQ(FJournal->GetCount("", ""), 1);  // old rows count as not deleted
}

TEST_F(FiscalReceiptStoreTest, JobLifecycleKeepsEveryReplyInTheHistory) {
    Open();
    FJournal->InsertPending("J1", "amef", "async", "{\"items\":[]}");
    auto rec = FJournal->TryGetByID("J1");
    ASSERT_TRUE(rec.Found);
    EXPECT_EQ(rec.Status, frsPending);
    EXPECT_EQ(rec.DeviceID, "amef");
    EXPECT_EQ(rec.Mode, "async");
    EXPECT_EQ(rec.RequestJSON, "{\"items\":[]}");
    EXPECT_EQ(rec.ResponseJSON, "");
    EXPECT_EQ(rec.ResponseHistory, "");
    // A time is stored as text such as 2024-01-01 10:00:00: ten characters of date, a space and
    // eight of time make 19.
    EXPECT_EQ(rec.CreatedAt.size(), 19u);
    EXPECT_EQ(rec.CreatedAt, rec.UpdatedAt);

    // A change of status without a reply leaves the history alone, so taking a job into work adds
    // no entry.
    FJournal->UpdateStatus("J1", frsProcessing, "");
    rec = FJournal->TryGetByID("J1");
    EXPECT_EQ(rec.Status, frsProcessing);
    EXPECT_EQ(rec.ResponseHistory, "");

    const std::string failed = "{\"success\":false,\"errorMessage\":\"hartie\"}";
    const std::string blocked = "{\"success\":false,\"blocked\":true}";
    const std::string done = "{\"success\":true,\"slipNumber\":12}";
    // UpdateStatus does not look at the status it replaces: the job goes from failed to blocked to
    // completed without objection. Callers that need a condition use UpdateStatusIf.
    FJournal->UpdateStatus("J1", frsFailed, failed);
    FJournal->UpdateStatus("J1", frsBlocked, blocked);
    FJournal->UpdateStatus("J1", frsCompleted, done);
    rec = FJournal->TryGetByID("J1");
    EXPECT_EQ(rec.Status, frsCompleted);
    EXPECT_EQ(rec.ResponseJSON, done);
    EXPECT_EQ(CountEntries(rec.ResponseHistory), 3);
    // Each search covers the end of an entry's heading together with the reply below it, so a
    // reply filed under the wrong status would not be found.
    const auto pf = rec.ResponseHistory.find(" -> failed]\r\n" + failed + "\r\n");
    const auto pb = rec.ResponseHistory.find(" -> blocked]\r\n" + blocked + "\r\n");
    const auto pd = rec.ResponseHistory.find(" -> completed]\r\n" + done + "\r\n");
    ASSERT_NE(pf, std::string::npos) << rec.ResponseHistory;
    ASSERT_NE(pb, std::string::npos);
    ASSERT_NE(pd, std::string::npos);
    // Entries are appended, so the oldest reply comes first.
    EXPECT_LT(pf, pb);
    EXPECT_LT(pb, pd);
    // A reverse search limited to position 0 can match only at the very start, so this checks that
    // the history begins with a line break, the rule and the opening bracket of a heading.
    EXPECT_EQ(rec.ResponseHistory.rfind("\r\n" + std::string(72, '=') + "\r\n[", 0), 0u);

    // An empty reply clears the latest reply but adds nothing to the history.
    FJournal->UpdateStatus("J1", frsProcessing, "");
    rec = FJournal->TryGetByID("J1");
    EXPECT_EQ(rec.ResponseJSON, "");
    EXPECT_EQ(CountEntries(rec.ResponseHistory), 3);

    // Unknown identifiers change nothing and raise nothing.
    FJournal->UpdateStatus("nope", frsFailed, failed);
    const auto missing = FJournal->TryGetByID("nope");
    EXPECT_FALSE(missing.Found);
    // A record that was not found still carries frsPending, its default, so callers must test
    // Found before they trust the status.
    EXPECT_EQ(missing.Status, frsPending);
    EXPECT_EQ(missing.ID, "");
}

TEST_F(FiscalReceiptStoreTest, DuplicateIdentifierIsRefused) {
    Open();
    FJournal->InsertPending("DUP", "amef", "sync", "{}");
    // The second insert has to raise instead of replacing or ignoring the row, because two jobs
    // under one id could not be told apart.
    EXPECT_THROW(FJournal->InsertPending("DUP", "amef", "sync", "{}"), ESqliteError);
}

// A client key names one job; requests without one never collide.
TEST_F(FiscalReceiptStoreTest, ClientKeyIsUniqueAndOptional) {
    Open();
    FJournal->InsertPending("K1", "amef", "sync", "{}", "till-7/15");
    // The id is new and only the key repeats, so it is the key's own uniqueness that refuses the
    // row.
    EXPECT_THROW(FJournal->InsertPending("K2", "amef", "sync", "{}", "till-7/15"), ESqliteError);
    FJournal->InsertPending("N1", "amef", "sync", "{}");
    FJournal->InsertPending("N2", "amef", "sync", "{}");
    EXPECT_EQ(FJournal->TryGetByClientKey("till-7/15").ID, "K1");
    EXPECT_FALSE(FJournal->TryGetByClientKey("till-7/16").Found);
    // An empty key means no key. It must not match N1 or N2, which were stored without one.
    EXPECT_FALSE(FJournal->TryGetByClientKey("").Found);
    // K1, N1 and N2 make three. The refused K2 has left no row behind.
    EXPECT_EQ(FJournal->GetCount("", ""), 3);
}

// A job being printed, or holding a receipt open, cannot be deleted.
TEST_F(FiscalReceiptStoreTest, DeleteLeavesJobsInPrintAlone) {
    Open();
    for (const auto status : {frsPending, frsProcessing, frsBlocked, frsCompleted, frsFailed}) {
        // The status text doubles as the id, which gives each round of the loop a row of its own.
        const std::string id = FiscalRequestStatusToStr(status);
        FJournal->InsertPending(id, "amef", "sync", "{}");
        FJournal->UpdateStatus(id, status, "");
        const bool inPrint = status == frsProcessing || status == frsBlocked;
        // The result tells the caller whether the row was deleted. Of the five statuses,
        // processing and blocked give false and, as the next check shows, keep their status.
        EXPECT_EQ(FJournal->MarkDeleted(id), !inPrint) << id;
        EXPECT_EQ(FJournal->TryGetByID(id).Status, inPrint ? status : frsDeleted) << id;
    }
}

TEST_F(FiscalReceiptStoreTest, StatusTexts) {
    // Converts the values 0 to 8 to text and back. A status whose text the parser did not know
    // would come back as frsPending and fail here, unless it is frsPending itself.
    for (int i = 0; i <= 8; ++i) {
        const auto s = static_cast<TFiscalRequestStatus>(i);
        EXPECT_EQ(StrToFiscalRequestStatus(FiscalRequestStatusToStr(s)), s);
    }
    EXPECT_EQ(FiscalRequestStatusToStr(static_cast<TFiscalRequestStatus>(9)), "unknown");
    EXPECT_EQ(StrToFiscalRequestStatus("BLOCKED"), frsBlocked);
    // Text that is not recognised reads as pending, and so does an empty one. That includes
    // "unknown", so the text given for an out-of-range value does not convert back to it.
    for (const char* t : {"pending", "unknown", "", "done"})
        EXPECT_EQ(StrToFiscalRequestStatus(t), frsPending) << t;
}

TEST_F(FiscalReceiptStoreTest, ListingCountingAndBlockedLookups) {
    Open();
    {
        // Creation times one second apart, set directly so the order is certain.
        FJournal->InsertPending("A", "amef", "async", "{}");
        FJournal->InsertPending("B", "amef", "sync", "{}");
        FJournal->InsertPending("C", "other", "sync", "{}");
        FJournal->InsertPending("D", "amef", "async", "{}");
        // Stored times have whole seconds, so four inserts in a row would often share one and
        // leave their order open.
        TSqliteConnection db(FPath);
        db.Exec(
            "UPDATE fiscal_receipts SET created_at = CASE id WHEN 'A' THEN '2025-01-01 10:00:01' "
            "WHEN 'B' THEN '2025-01-01 10:00:02' WHEN 'C' THEN '2025-01-01 10:00:03' "
            "ELSE '2025-01-01 10:00:04' END");
    }
    FJournal->UpdateStatus("B", frsBlocked, "{\"blocked\":true}");
    FJournal->MarkDeleted("D");

    const auto deleted = FJournal->TryGetByID("D");
    EXPECT_TRUE(deleted.Found);
    EXPECT_EQ(deleted.Status, frsDeleted);

    // Joins the ids in the order of the rows, so one comparison checks both which rows came back
    // and how they are sorted.
    auto ids = [](const std::vector<TFiscalRequestRecord>& rows) {
        std::string s;
        for (const auto& r : rows) s += r.ID;
        return s;
    };
    // The newest comes first, and the deleted D is left out without being asked for.
    EXPECT_EQ(ids(FJournal->GetRecent("", 50, "", 0)), "CBA");
    EXPECT_EQ(ids(FJournal->GetRecent("amef", 50, "", 0)), "BA");
    EXPECT_EQ(ids(FJournal->GetRecent("", 50, "pending", 0)), "CA");
    // One row at most after skipping one: of C, B, A the list passes over C and returns B.
    EXPECT_EQ(ids(FJournal->GetRecent("", 1, "", 1)), "B");
    // Filtering by the deleted status does not bring such rows back. They can be reached only by
    // id, as D was above.
    EXPECT_EQ(ids(FJournal->GetRecent("", 50, "deleted", 0)), "");
    EXPECT_EQ(FJournal->GetCount("", ""), 3);
    EXPECT_EQ(FJournal->GetCount("amef", ""), 2);
    // Of the three rows on this device B is blocked and D deleted, which leaves A.
    EXPECT_EQ(FJournal->GetCount("amef", "pending"), 1);
    // Pending jobs come oldest first, the reverse of the listing, and from all devices, so they
    // can be queued again in the order they were made.
    EXPECT_EQ(ids(FJournal->GetAllPending()), "AC");

    EXPECT_TRUE(FJournal->HasBlockedJobs("amef"));
    EXPECT_FALSE(FJournal->HasBlockedJobs("other"));
    // Device ids are compared with regard to case, unlike the status texts.
    EXPECT_FALSE(FJournal->HasBlockedJobs("AMEF"));
}

TEST_F(FiscalReceiptStoreTest, OperationsBeforeInitRaiseInsteadOfUsingAStrayFile) {
    // A journal used before Init is a mistake in the calling code, so it raises std::logic_error
    // and not the database's ESqliteError.
    EXPECT_THROW(FJournal->TryGetByID("x"), std::logic_error);
    EXPECT_THROW(FJournal->InsertPending("x", "amef", "sync", "{}"), std::logic_error);
}

TEST_F(FiscalReceiptStoreTest, PendingRowsSurviveAKilledProcess) {
    // The fork comes before the parent opens the journal, because an SQLite connection must not be
    // carried across a fork.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child journals two jobs and dies without any clean-up.
        try {
            // Any exception has to end in _exit. Otherwise the child would unwind into the test
            // runner and go on as a second copy of it.
            Open();
            FJournal->InsertPending("K1", "amef", "async", "{\"n\":1}");
            FJournal->InsertPending("K2", "amef", "async", "{\"n\":2}");
            FJournal->UpdateStatus("K2", frsProcessing, "");
        } catch (...) {
            ::_exit(3);
        }
        ::raise(SIGKILL);
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Only a child ended by a signal has got through its writes. An exit code of 3 would mean that
    // a journal call threw, and 4 that the kill did not take effect.
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);

    Open();
    const auto pending = FJournal->GetAllPending();
    // K2 had been moved to processing before the kill. That change survived too, and opening the
    // journal does not turn the job back into a pending one.
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].ID, "K1");
    EXPECT_EQ(pending[0].RequestJSON, "{\"n\":1}");
    EXPECT_EQ(FJournal->TryGetByID("K2").Status, frsProcessing);
}

// The list's total comes from counts kept by triggers: after every kind of
// write, for every filter, it must equal a count of the journal itself.
TEST_F(FiscalReceiptStoreTest, KeptCountsFollowEveryWrite) {
    Open();
    TSqliteConnection db(FPath);
    // Compares three device filters with five status filters, fifteen pairs in all, where an empty
    // string means no filter. The expected number is counted from the rows themselves, so it does
    // not depend on the kept counts.
    const auto check = [&](const std::string& step) {
        for (const char* device : {"", "amef", "other"})
            for (const char* status : {"", "pending", "processing", "completed", "blocked"}) {
                std::string sql =
                    "SELECT COUNT(*) FROM fiscal_receipts WHERE (deleted IS NULL OR deleted = 0)";
                if (*device) sql += std::string(" AND device_id = '") + device + "'";
                if (*status) sql += std::string(" AND status = '") + status + "'";
                EXPECT_EQ(FJournal->GetCount(device, status), db.QueryInt64(sql))
                    << step << " device=" << device << " status=" << status;
            }
    };
    for (const char* id : {"A", "B", "C", "D"}) FJournal->InsertPending(id, "amef", "async", "{}");
    // These two rows enter with a status other than pending, so the count of an insert has to
    // follow the row's own status.
    FJournal->InsertJob("E", "other", "sync", "{}", "", frsProcessing, "");
    FJournal->InsertJob("F", "other", "sync", "{}", "", frsFailed, "{\"x\":1}");
    check("inserted");
    // The steps build on each other and must keep their order. Those that go through db change the
    // table without the journal's methods, so only the triggers can keep the counts right. When a
    // device goes missing, D still counts in the total of six but under neither device, leaving
    // two on amef and three on other.
    const std::pair<const char*, std::function<void()>> kSteps[] = {
        {"claim", [this] { FJournal->UpdateStatusIf("A", {frsPending}, frsProcessing, ""); }},
        {"same status again",
         [this] { FJournal->UpdateStatusIf("A", {frsProcessing}, frsProcessing, "{}", fjcLazy); }},
        {"lazy result",
         [this] { FJournal->UpdateStatus("A", frsCompleted, "{\"success\":true}", fjcLazy); }},
        {"blocked", [this] { FJournal->UpdateStatus("E", frsBlocked, "{}"); }},
        {"deleted", [this] { FJournal->MarkDeleted("B"); }},
        {"deleted twice", [this] { FJournal->MarkDeleted("B"); }},
        {"moved to another device",
         [&] { db.Exec("UPDATE fiscal_receipts SET device_id = 'other' WHERE id = 'C'"); }},
        {"undeleted",
         [&] {
             db.Exec(
                 "UPDATE fiscal_receipts SET deleted = 0, status = 'pending' "
                 "WHERE id = 'B'");
         }},
        {"device missing",
         [&] { db.Exec("UPDATE fiscal_receipts SET device_id = NULL WHERE id = 'D'"); }},
        {"rows removed", [&] { db.Exec("DELETE FROM fiscal_receipts WHERE id IN ('D', 'E')"); }},
    };
    // The counts are checked after each step, so a failure names the first write that upset them.
    for (const auto& [name, step] : kSteps) {
        step();
        check(name);
    }
}

// Under a reader that holds its snapshot, the log cannot start over and
// grows; once the reader is gone, a few commits later the log is checkpointed
// and cut back, instead of staying at its largest for good.
TEST_F(FiscalReceiptStoreTest, TheWriteAheadLogIsCutBackAfterALongRun) {
    Open();
    const std::string wal = FPath + "-wal";
    const std::string request(40000, 'x');  // ten pages a job
    const auto walBytes = [&] {
        struct stat st {};
        // A log file that does not exist counts as empty, since SQLite may remove it.
        return ::stat(wal.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0L;
    };
    {
        TSqliteConnection reader(FPath);
        reader.Exec("BEGIN");
        // BEGIN alone takes no snapshot in SQLite. The first read does, and from then on the log
        // may not be restarted under this reader.
        reader.QueryInt64("SELECT COUNT(*) FROM fiscal_receipts");
        for (int i = 0; i < 120; ++i)
            FJournal->InsertPending("R" + std::to_string(i), "amef", "async", request);
        // The requests alone come to 120 times 40000 bytes, or 4.8 million, which is above the
        // limit of 4194304.
        EXPECT_GT(walBytes(), 4L << 20);  // the reader kept it from starting over
        reader.Exec("COMMIT");
    }
    // Counts the small commits made until the log drops below 1 MiB, up to 100. The loop can also
    // end at that cap, so the size is checked again after it.
    int more = 0;
    for (; more < 100 && walBytes() >= (1L << 20); ++more)
        FJournal->InsertPending("S" + std::to_string(more), "amef", "async", "{}");
    EXPECT_LT(walBytes(), 1L << 20);
    EXPECT_EQ(FJournal->GetCount("", ""), 120 + more);
    // The first request was written while the log was growing, so reading it back whole shows that
    // cutting the log lost no data.
    EXPECT_EQ(FJournal->TryGetByID("R0").RequestJSON, request);
}

TEST_F(FiscalReceiptStoreTest, AProgressWrittenBehindKeepsTheLastAndNeverOverAFinalState) {
    Open();
    for (const char* id : {"W1", "W2"}) {
        FJournal->InsertPending(id, "amef", "sync", "{}");
        // A progress is stored only for a job in print, so both jobs are moved to processing
        // first.
        FJournal->UpdateStatus(id, frsProcessing, "");
    }
    {
        // Many progresses one after the other, handed over or not: the last
        // one given is the one that stays, and none is a reply of the
        // history.
        TFiscalProgressWriteBehind write(*FJournal);
        for (int i = 0; i < 50; ++i) {
            write.Start("W1", "{\"step\":" + std::to_string(i) + "}");
            // Waits at 0, 7, 14 and so on up to 49. In between, six progresses follow each other
            // without a wait, and a newer one may replace one not yet written.
            if (i % 7 == 0) write.Wait();
        }
        // The last pass, 49, has already waited, so this call also shows that waiting with nothing
        // outstanding simply returns.
        write.Wait();
        const auto rec = FJournal->TryGetByID("W1");
        EXPECT_EQ(rec.Status, frsProcessing);
        EXPECT_EQ(rec.ResponseJSON, "{\"step\":49}");
        EXPECT_EQ(CountEntries(rec.ResponseHistory), 0);
    }
    {
        // The job ended before the progress was written: it changes nothing,
        // since it applies only while the job is still in print.
        FJournal->UpdateStatus("W2", frsCompleted, "{\"success\":true}");
        TFiscalProgressWriteBehind write(*FJournal);
        write.Start("W2", "{\"opened\":true}");
    }  // the destructor waits for the write
    // Read after the block, when the destructor has finished with the progress. Before that the
    // check could pass merely because the write had not been tried yet.
    const auto rec = FJournal->TryGetByID("W2");
    EXPECT_EQ(rec.Status, frsCompleted);
    EXPECT_EQ(rec.ResponseJSON, "{\"success\":true}");
}

TEST_F(FiscalReceiptStoreTest, AProgressNotHandedOverIsDroppedBeforeTheFinalState) {
    Open();
    // handed: the printer was waited for after the progress, so the journal's
    // thread has it and it must be written before the final state is.
    for (const bool handed : {false, true}) {
        SCOPED_TRACE(handed ? "handed over" : "not handed over");
        const std::string id = handed ? "D2" : "D1";
        FJournal->InsertPending(id, "amef", "sync", "{}");
        FJournal->UpdateStatus(id, frsProcessing, "");
        // Made anew in each round, so the second case starts with nothing left over from the
        // first.
        TFiscalProgressWriteBehind write(*FJournal);
        write.Start(id, "{\"closed\":true}");
        // Runs the work kept for a wait on the device, which is the moment the progress passes to
        // the journal's thread. Without this call it stays where it can still be dropped.
        if (handed) RunDeviceWaitWork();
        write.DropUnhanded();
        // Read straight after DropUnhanded, with no Wait between. A progress already handed over
        // must therefore be in the journal when that call returns, and one not handed over must
        // never appear.
        EXPECT_EQ(FJournal->TryGetByID(id).ResponseJSON, handed ? "{\"closed\":true}" : "");
        // Nothing is left to be written behind a final state.
        FJournal->UpdateStatus(id, frsCompleted, "{\"success\":true}", fjcLazy);
        // A progress that had slipped past the drop would be written by now and would show in
        // place of the final reply.
        write.Wait();
        EXPECT_EQ(FJournal->TryGetByID(id).ResponseJSON, "{\"success\":true}");
    }
}
