/*
 * Runs the receipt queue against a real journal file in a temporary directory and a fake register
 * whose state the fixture keeps. A typical test builds a queue with the processing function it
 * needs, inserts a pending row, enqueues the same id, starts the worker and polls the journal or
 * the queue's counts until the job has settled. The worker calls back into the fixture from its
 * own thread, so the recorded lines sit behind a mutex and the counters are atomic. Tests steer
 * the worker from outside by holding the device lock, changing a status in the journal, shortening
 * a time-out or keeping a run waiting on a promise.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fakes/FakeFiscalDevice.h"
#include "fiscal/BNRExchangeRate.h"
#include "fiscal/FiscalDeviceLocks.h"
#include "fiscal/FiscalDeviceStore.h"
#include "fiscal/FiscalReceiptQueue.h"
#include "fiscal/FiscalReceiptStore.h"
#include "host/AppSettings.h"
#include "platform/Paths.h"
#include "platform/Timeouts.h"
#include "support/AwaitState.h"
#include "support/TempDir.h"

using namespace kv;
using kvtest::TFakeFiscalDevice;
using kvtest::TFakeFiscalState;

namespace {

// Waits for a condition the worker brings about, with no upper limit: one
// that never comes is caught by the runner's own time-out.
bool WaitUntil(const std::function<bool()>& done) {
    kvtest::AwaitState(done, 2);
    // Reaching this line already proves the condition, so the result is a constant that only lets
    // calls sit inside ASSERT_TRUE.
    return true;
}

class FiscalReceiptQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The home is redirected before the journal's path is asked for, so that the database
        // lands in this test's own directory.
        TPaths::SetHomeForTests(FDir.Path());
        FJournal->Init(TPaths::FiscalDbFile());
        TAppSettings s;
        s.FiscalVendor = "Datecs";
        s.FiscalConnType = "Serial";
        s.FiscalComPort = "/dev/ttyFAKE0";
        FSettings.Set(s);
        FDevice = std::make_shared<TFakeFiscalState>();
    }
    void TearDown() override {
        // The queue has to go first. Left to member destruction it would outlive FDevice, FLogM,
        // FLog and FSeen, which are declared after it and which the worker's callbacks use.
        FQueue.reset();
        ClearTimeoutsForTests();
    }

    // An id that is not in the journal also reads as frsPending, because that is the status of an
    // empty record. Where the difference matters, look at Found instead.
    TFiscalRequestStatus StatusOf(const std::string& id) { return FJournal->TryGetByID(id).Status; }

    // The row is written before the push because the worker drops a job it cannot find as pending
    // in the journal. With a worker already running, the opposite order could lose the job. The
    // ASSERT inside ends only this helper, not the calling test.
    void Add(const std::string& id, const std::string& request = "{}",
             const std::string& device = "amef") {
        FJournal->InsertPending(id, device, "async", request);
        ASSERT_TRUE(FQueue->Enqueue({id, device, request}));
    }

    // The returned callback keeps a pointer to the fixture and runs on the worker's thread, so it
    // must not be called once the fixture is gone.
    TFiscalLogEvent Log() {
        return [this](const std::string& line) {
            std::lock_guard lock(FLogM);
            FLog.push_back(line);
        };
    }
    // Takes the same non-recursive mutex as the log callback, so a test must not call it while it
    // holds FLogM itself.
    bool Logged(const std::string& part) {
        std::lock_guard lock(FLogM);
        for (const auto& l : FLog)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }

    // The processing function of these tests: prints one line on the fake
    // register and records what it saw.
    TFiscalCoreProcessFunc PrintOnFake() {
        // The reply starts as a failure and turns into a success only when both the connection and
        // the closing of the receipt succeed. The sale of 2.5 times 2 comes to 5, which the cash
        // payment of 5 covers exactly.
        return [this](const TFiscalDeviceStore&, const TBNRExchangeRate&, const std::string& req,
                      const TFiscalDeviceConfig& cfg, const TFiscalLogEvent& log) {
            // The increment returns the number of runs now inside, this one included, so a maximum
            // above 1 means that two runs overlapped.
            const int now = ++FInside;
            if (now > FMaxInside) FMaxInside = now;
            // The question has to be asked here, on the thread that prints. The flag is never set
            // back, so one run without the lock is enough to fail the test.
            if (!TFiscalDeviceLocks::IsHeldByCurrentThread(cfg.ID)) FUnlocked = true;
            {
                // The lock ends with this block because the fake device below receives the log
                // callback, which locks FLogM again and would deadlock.
                std::lock_guard lock(FLogM);
                FSeen.push_back(req);
            }
            // A new device object serves each run, but the state behind it is shared, which lets
            // slip numbers carry on from one job to the next.
            TFakeFiscalDevice dev(FDevice, log);
            TFiscalRunResult reply{roFailed, "{\"success\":false,\"errorMessage\":\"connect\"}"};
            if (dev.Connect(FiscalConnectionParams(cfg))) {
                dev.OpenFiscalReceipt(cfg.DefaultOperatorNum, "", 1, "");
                dev.SellPLU(req, fvcB, 2.5, 2, "buc", 0, 0, true, true);
                double change = 0;
                dev.Payment(fptCash, 5, change, -1);
                const auto closed = dev.CloseFiscalReceipt();
                dev.Disconnect();
                if (closed.Success)
                    reply = {roCompleted, "{\"success\":true,\"slipNumber\":" +
                                              std::to_string(closed.SlipNumber) + "}"};
            }
            --FInside;
            return reply;
        };
    }

    kvtest::TTempDir FDir;
    TSharedSettings FSettings;
    // The settings the device store reads; a test takes them away.
    std::atomic<TSharedSettings*> FStoreSettings{&FSettings};
    // The pointer is read when the store asks for it, not when the store is built, so a test can
    // swap the settings under a running worker. That is why FStoreSettings is atomic.
    TFiscalDeviceStore FDevices{[this] { return FStoreSettings.load(); }};
    // Must stay declared before FQueue, whose initialiser dereferences it.
    std::unique_ptr<TFiscalReceiptStore> FJournal = std::make_unique<TFiscalReceiptStore>();
    TBNRExchangeRate FEurRate;
    // Made again by a test with the processing function it needs.
    std::unique_ptr<TFiscalReceiptQueue> FQueue =
        std::make_unique<TFiscalReceiptQueue>(FDevices, *FJournal, FEurRate, nullptr);
    std::shared_ptr<TFakeFiscalState> FDevice;
    // Guards FLog and FSeen, which the worker appends to while the test reads them.
    std::mutex FLogM;
    std::vector<std::string> FLog;
    std::vector<std::string> FSeen;
    std::atomic<int> FInside{0}, FMaxInside{0};
    std::atomic<bool> FUnlocked{false};
};

}  // namespace

TEST_F(FiscalReceiptQueueTest, PrintsQueuedJobsOneAtATimeInOrderUnderTheDeviceLock) {
    FQueue = std::make_unique<TFiscalReceiptQueue>(FDevices, *FJournal, FEurRate, PrintOnFake());
    const std::vector<std::string> ids = {"Q1", "Q2", "Q3", "Q4", "Q5", "Q6"};
    for (const auto& id : ids) Add(id, "\"" + id + "\"");
    // The worker has not been started, so the count is stable: six pushed, none finished.
    EXPECT_EQ(FQueue->TrackedCount(), 6);
    EXPECT_TRUE(FQueue->IsTracked("Q3"));

    // While a route holds the device, the worker takes the job but waits; the
    // job stays pending until the worker holds the device.
    auto held = std::make_unique<TFiscalDeviceLockGuard>("amef", 0);
    ASSERT_TRUE(held->Owns());
    FQueue->StartWorker(Log());
    // Six jobs were pushed and one has been taken, which leaves five queued. The worker now has Q1
    // in hand and cannot go on without the lock held here.
    ASSERT_TRUE(WaitUntil([this] { return FQueue->QueuedCount() == 5; }));
    EXPECT_EQ(StatusOf("Q1"), frsPending);
    EXPECT_TRUE(FDevice->CallsCopy().empty());
    held.reset();

    // The journal is read straight after this wait, which relies on a job being untracked only
    // once its final status is stored.
    ASSERT_TRUE(WaitUntil([&] { return FQueue->TrackedCount() == 0; }));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto rec = FJournal->TryGetByID(ids[i]);
        EXPECT_EQ(rec.Status, frsCompleted) << ids[i];
        // The fake numbers receipts from 1 in printing order, so Q3, at index 2, must carry slip
        // 3. A swapped pair of jobs would show up here as well as in FSeen.
        EXPECT_EQ(rec.ResponseJSON,
                  "{\"success\":true,\"slipNumber\":" + std::to_string(i + 1) + "}");
        EXPECT_NE(rec.ResponseHistory.find(" -> completed]"), std::string::npos);
    }
    EXPECT_EQ(FMaxInside.load(), 1);
    EXPECT_FALSE(FUnlocked.load());
    EXPECT_EQ(FDevice->ClosedReceipts, 6);
    std::lock_guard lock(FLogM);
    ASSERT_EQ(FSeen.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(FSeen[i], "\"" + ids[i] + "\"");
}

TEST_F(FiscalReceiptQueueTest, TheRunsOutcomeDecidesTheStoredStatus) {
    // Each job's request names the outcome its run answers, with a document
    // that may say otherwise: the outcome decides, the document is stored as
    // it is. Each job has its own device so a blocked one does not hold back
    // the others.
    struct TCase {
        TFiscalRunOutcome Outcome;
        std::string Document;
        TFiscalRequestStatus Stored;
    };
    // The fifth case pairs a failed outcome with a document that claims success, and the last
    // pairs a completed one with an empty document. Both would come out differently if the status
    // were read from the text.
    const std::vector<TCase> cases = {
        {roCompleted, "{\"success\":true,\"lines\":[]}", frsCompleted},
        {roBlocked, "{\"success\":false,\"blocked\":true}", frsBlocked},
        {roInvalid, "{\"invalid\":true,\"success\":false}", frsFailed},
        {roFailed, "{\"success\":false}", frsFailed},
        {roFailed, "{\"success\":true}", frsFailed},
        {roCompleted, "", frsCompleted},
    };
    FQueue = std::make_unique<TFiscalReceiptQueue>(
        FDevices, *FJournal, FEurRate,
        [&cases](const TFiscalDeviceStore&, const TBNRExchangeRate&, const std::string& req,
                 const TFiscalDeviceConfig&, const TFiscalLogEvent&) {
            // The request is the case's index as text, so job R3 carries "3" and gets the fourth
            // case.
            const auto& c = cases.at(std::stoul(req));
            return TFiscalRunResult{c.Outcome, c.Document};
        });
    for (std::size_t i = 0; i < cases.size(); ++i)
        Add("R" + std::to_string(i), std::to_string(i), "dev" + std::to_string(i));
    FQueue->StartWorker(Log());
    // The processing function refers to the local cases, which is destroyed before TearDown
    // destroys the queue. Waiting for zero tracked jobs makes sure that no run still needs it.
    ASSERT_TRUE(WaitUntil([&] { return FQueue->TrackedCount() == 0; }));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto rec = FJournal->TryGetByID("R" + std::to_string(i));
        EXPECT_EQ(rec.Status, cases[i].Stored) << i;
        EXPECT_EQ(rec.ResponseJSON, cases[i].Document) << i;
    }
}

TEST_F(FiscalReceiptQueueTest, JobsNoLongerPendingOrGoneFromTheJournalAreDroppedUntouched) {
    FQueue = std::make_unique<TFiscalReceiptQueue>(FDevices, *FJournal, FEurRate, PrintOnFake());
    const std::pair<const char*, TFiscalRequestStatus> settled[] = {
        {"CANCELLED", frsCancelled}, {"IGNORED", frsIgnored}, {"DONE", frsCompleted}};
    // The statuses change after the push and before the worker starts, so the queue still carries
    // these jobs and only a fresh look at the journal can tell the worker to leave them alone.
    for (const auto& [id, status] : settled) {
        Add(id, "\"x\"");
        FJournal->UpdateStatus(id, status, "");
    }
    Add("DELETED", "\"x\"");
    FJournal->MarkDeleted("DELETED");
    // A database reset emptied the journal after this job was queued.
    ASSERT_TRUE(FQueue->Enqueue({"GONE", "amef", "\"gone\""}));
    Add("LAST", "\"last\"");

    FQueue->StartWorker(Log());
    // LAST was pushed last and jobs are taken in order, so once it is completed the worker has
    // already dealt with the five jobs before it.
    ASSERT_TRUE(WaitUntil([this] { return StatusOf("LAST") == frsCompleted; }));
    ASSERT_TRUE(WaitUntil([this] { return FQueue->TrackedCount() == 0; }));
    for (const auto& [id, status] : settled) EXPECT_EQ(StatusOf(id), status) << id;
    EXPECT_EQ(StatusOf("DELETED"), frsDeleted);
    // Found is checked here because the status of a missing row would read as pending. Dropping
    // the job must not create a row for it.
    EXPECT_FALSE(FJournal->TryGetByID("GONE").Found);
    std::lock_guard lock(FLogM);
    EXPECT_EQ(FSeen, std::vector<std::string>{"\"last\""});
    EXPECT_EQ(FDevice->ClosedReceipts, 1);
}

TEST_F(FiscalReceiptQueueTest, ABlockedJobHoldsBackTheDeviceUntilResolved) {
    SetTimeoutForTests("fiscal.queue.blocked_retry", 10);
    FQueue = std::make_unique<TFiscalReceiptQueue>(FDevices, *FJournal, FEurRate, PrintOnFake());
    // STUCK exists only in the journal and is never pushed. Its blocked row alone has to hold the
    // device back.
    FJournal->InsertPending("STUCK", "amef", "sync", "{}");
    FJournal->UpdateStatus("STUCK", frsBlocked, "{\"blocked\":true}");
    Add("WAITING", "\"w\"");
    FQueue->StartWorker(Log());

    // Checking that nothing happens needs some time to pass; the job must
    // cycle through the queue many times meanwhile (10 ms retry).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // With a retry of 10 ms, the 300 ms pause leaves room for about thirty rounds, and none of
    // them may print, change the status or lose track of the job.
    EXPECT_EQ(StatusOf("WAITING"), frsPending);
    EXPECT_TRUE(FQueue->IsTracked("WAITING"));
    EXPECT_TRUE(FDevice->CallsCopy().empty());

    // Nothing tells the queue about this change. The worker has to notice it by itself on a later
    // retry.
    FJournal->UpdateStatus("STUCK", frsCancelled, "{\"success\":true}");
    ASSERT_TRUE(WaitUntil([this] { return StatusOf("WAITING") == frsCompleted; }));
    // This is a separate wait because the status is stored a moment before the job stops being
    // tracked.
    ASSERT_TRUE(WaitUntil([this] { return !FQueue->IsTracked("WAITING"); }));
}

TEST_F(FiscalReceiptQueueTest, MissingDeviceOrBusyDeviceFailsTheJobWithAFixedReply) {
    FQueue = std::make_unique<TFiscalReceiptQueue>(FDevices, *FJournal, FEurRate, PrintOnFake());
    FQueue->StartWorker(Log());

    FStoreSettings = nullptr;
    Add("NODEV");
    // The settings may come back only after this job has failed, or the worker could still find
    // the device and print.
    ASSERT_TRUE(WaitUntil([this] { return StatusOf("NODEV") == frsFailed; }));
    EXPECT_EQ(FJournal->TryGetByID("NODEV").ResponseJSON,
              "{\"success\":false,\"errorMessage\":\"Device fiscal negasit la procesarea din "
              "coada.\"}");

    // Without the settings the next job would fail with the missing device reply and never get as
    // far as the lock.
    FStoreSettings = &FSettings;
    // Shortens the wait for the lock, so that the job gives up while this test still holds the
    // device.
    SetTimeoutForTests("fiscal.queue.lock", 30);
    TFiscalDeviceLockGuard held("amef", 0);
    ASSERT_TRUE(held.Owns());
    Add("BUSY");
    ASSERT_TRUE(WaitUntil([this] { return StatusOf("BUSY") == frsFailed; }));
    EXPECT_EQ(FJournal->TryGetByID("BUSY").ResponseJSON,
              "{\"success\":false,\"errorMessage\":\"Device fiscal indisponibil (timeout "
              "coada).\"}");
    EXPECT_TRUE(FDevice->CallsCopy().empty());
    ASSERT_TRUE(WaitUntil([this] { return FQueue->TrackedCount() == 0; }));
}

TEST_F(FiscalReceiptQueueTest, AnErrorInTheProcessingStillStoresValidJson) {
    FQueue = std::make_unique<TFiscalReceiptQueue>(
        FDevices, *FJournal, FEurRate,
        [](const TFiscalDeviceStore&, const TBNRExchangeRate&, const std::string&,
           const TFiscalDeviceConfig&, const TFiscalLogEvent&) -> TFiscalRunResult {
            // The message holds double quotes, a backslash and a line break, each of which would
            // break the reply if pasted into JSON unescaped. The checks below expect the quotes
            // turned into single ones and the other two preserved by escaping.
            throw std::runtime_error("capac \"deschis\" la C:\\AMEF\nlinia 2");
        });
    Add("ERR");
    FQueue->StartWorker(Log());
    ASSERT_TRUE(WaitUntil([this] { return StatusOf("ERR") == frsFailed; }));
    const auto reply = FJournal->TryGetByID("ERR").ResponseJSON;
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(reply)) << reply;
    EXPECT_EQ(j["success"], false);
    EXPECT_EQ(j["errorMessage"],
              "Eroare neasteptata in coada de procesare (std::runtime_error): capac 'deschis' la "
              "C:\\AMEF\nlinia 2");
    // The log line is polled for because nothing promises that it is written before the status the
    // test has just waited for.
    EXPECT_TRUE(WaitUntil(
        [&] { return Logged("[AMEF][Coada ERR] EROARE NEASTEPTATA: std::runtime_error: capac"); }));

    // No processing function at all is an error of the same kind, not a crash.
    FQueue = std::make_unique<TFiscalReceiptQueue>(FDevices, *FJournal, FEurRate, nullptr);
    FQueue->StartWorker(Log());
    // Pushed after the start, so the job also has to reach a worker that has nothing to do.
    Add("NOFUNC");
    ASSERT_TRUE(WaitUntil([this] { return StatusOf("NOFUNC") == frsFailed; }));
    EXPECT_NO_THROW(nlohmann::json::parse(FJournal->TryGetByID("NOFUNC").ResponseJSON));
}

TEST_F(FiscalReceiptQueueTest, AFullQueueRefusesAtOnceAndLeavesTheJobUntracked) {
    // No worker runs in this test, so nothing leaves the queue and the refusals below do not
    // depend on timing. The pushes need no journal rows either, since no one looks them up.
    for (std::size_t i = 0; i < TFiscalReceiptQueue::kCapacity; ++i)
        ASSERT_TRUE(FQueue->Enqueue({"F" + std::to_string(i), "amef", "{}"}));
    std::string error;
    EXPECT_FALSE(FQueue->Enqueue({"OVER", "amef", "{}"}, &error));
    EXPECT_EQ(error, kFiscalQueueFullText);
    EXPECT_FALSE(FQueue->IsTracked("OVER"));
    EXPECT_EQ(FQueue->TrackedCount(), 1000);
    // A job already queued keeps its place when a second push of it is refused.
    EXPECT_FALSE(FQueue->Enqueue({"F5", "amef", "{}"}));
    // Undoing a refused push by simply removing its id from the tracked set would also forget the
    // F5 that is still queued.
    EXPECT_TRUE(FQueue->IsTracked("F5"));
}

TEST_F(FiscalReceiptQueueTest, StopEndsTheLockWaitAndGivesTheJobBack) {
    FQueue = std::make_unique<TFiscalReceiptQueue>(FDevices, *FJournal, FEurRate, PrintOnFake());
    // The default 300 s wait: only the stop can end it within the test.
    TFiscalDeviceLockGuard held("amef", 0);
    ASSERT_TRUE(held.Owns());
    Add("INWORK");
    FQueue->StartWorker(Log());
    // An empty queue means the worker has taken INWORK. It is at the lock or about to reach it,
    // and the stop must give the job back in either case.
    ASSERT_TRUE(WaitUntil([this] { return FQueue->QueuedCount() == 0; }));

    FQueue->StopWorker();
    EXPECT_FALSE(FQueue->IsWorkerRunning());
    // The row stays pending, which is what lets a later start pick the job up again.
    EXPECT_EQ(StatusOf("INWORK"), frsPending);
    EXPECT_FALSE(FQueue->IsTracked("INWORK"));
    EXPECT_TRUE(FDevice->CallsCopy().empty());

    FQueue->StopWorker();  // a second stop does nothing
    std::string error;
    // A stopped queue refuses with a text of its own, so a caller can tell it from a full one.
    EXPECT_FALSE(FQueue->Enqueue({"LATE", "amef", "{}"}, &error));
    EXPECT_EQ(error, kFiscalQueueStoppedText);
}

TEST_F(FiscalReceiptQueueTest, StopFinishesTheJobInWorkAndLeavesQueuedOnesPending) {
    std::promise<void> entered;
    std::promise<void> finish;
    auto finishFuture = finish.get_future().share();
    FQueue = std::make_unique<TFiscalReceiptQueue>(
        FDevices, *FJournal, FEurRate,
        [&](const TFiscalDeviceStore&, const TBNRExchangeRate&, const std::string&,
            const TFiscalDeviceConfig&, const TFiscalLogEvent&) {
            // A promise can be set only once, so a second run would throw here and its job would
            // not stay pending as the checks at the end demand.
            entered.set_value();
            finishFuture.wait();
            return TFiscalRunResult{roCompleted, "{\"success\":true}"};
        });
    Add("FIRST");
    Add("SECOND");
    Add("THIRD");
    FQueue->StartWorker(Log());
    // From here on FIRST is inside its run and the other two are still queued, which is the state
    // the stop has to meet.
    entered.get_future().wait();

    // The stop runs on another thread because it has to wait for the job in work, and that job
    // ends only when this thread sets finish further down. Called directly, it would hang the
    // test.
    auto stopping = std::async(std::launch::async, [this] { FQueue->StopWorker(); });
    // Once pushes are refused the worker has been told to stop.
    ASSERT_TRUE(WaitUntil([this] { return !FQueue->Enqueue({"PROBE", "none", "{}"}); }));
    finish.set_value();
    // Waits until the stop has returned, so the statuses below are final.
    stopping.get();

    EXPECT_EQ(StatusOf("FIRST"), frsCompleted);
    EXPECT_EQ(StatusOf("SECOND"), frsPending);
    EXPECT_EQ(StatusOf("THIRD"), frsPending);
}

TEST_F(FiscalReceiptQueueTest, StartResumesPendingJobsOnlyWhenAutomaticResumeIsOn) {
    FQueue = std::make_unique<TFiscalReceiptQueue>(FDevices, *FJournal, FEurRate, PrintOnFake());
    FJournal->InsertPending("OLDEST", "amef", "async", "\"1\"");
    FJournal->InsertPending("OLDER", "amef", "async", "\"2\"");
    FJournal->InsertPending("NEWER", "amef", "sync", "\"3\"");
    FJournal->InsertPending("FINISHED", "amef", "sync", "\"x\"");
    FJournal->UpdateStatus("FINISHED", frsCompleted, "{\"success\":true}");

    // With automatic resume off the worker starts, but the pending rows are neither tracked nor
    // changed.
    StartFiscalQueueService(*FQueue, false, Log());
    EXPECT_TRUE(FQueue->IsWorkerRunning());
    EXPECT_EQ(FQueue->TrackedCount(), 0);
    EXPECT_EQ(StatusOf("OLDEST"), frsPending);
    FQueue->StopWorker();

    // A new queue is needed because one that has been stopped refuses pushes.
    FQueue = std::make_unique<TFiscalReceiptQueue>(FDevices, *FJournal, FEurRate, PrintOnFake());
    StartFiscalQueueService(*FQueue, true, Log());
    ASSERT_TRUE(WaitUntil([this] { return StatusOf("NEWER") == frsCompleted; }));
    ASSERT_TRUE(WaitUntil([this] { return FQueue->TrackedCount() == 0; }));
    EXPECT_EQ(StatusOf("OLDEST"), frsCompleted);
    EXPECT_EQ(StatusOf("OLDER"), frsCompleted);
    // Three rows were pending, the "sync" one among them. FINISHED was already completed and is
    // not counted.
    EXPECT_TRUE(Logged("Fiscal: 3 job(uri) pending reluate automat la pornire."));
    std::lock_guard lock(FLogM);
    ASSERT_EQ(FSeen.size(), 3u);  // the finished job is not printed again
    FQueue->StopWorker();
}
