#include "fiscal/FiscalReceiptQueue.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stop_token>
#include <thread>
#include <typeinfo>
#include <utility>

#include "fiscal/FiscalDeviceLocks.h"
#include "fiscal/FiscalJobs.h"
#include "fiscal/FiscalReceiptEngine.h"
#include "fiscal/FiscalReceiptStore.h"
#include "host/ServiceLog.h"
#include "platform/ExceptionName.h"
#include "platform/Paths.h"
#include "platform/Timeouts.h"

namespace kv {

namespace {

struct TQueueState {
    std::mutex M;  // the jobs and the shut-down flag
    std::condition_variable_any Changed;
    std::deque<TFiscalQueueJob> Jobs;
    bool Shutdown = false;

    std::mutex TrackM;  // held only around one set operation
    std::set<std::string> Tracked;

    std::mutex ConfigM;  // log callback and processing function
    TFiscalLogEvent Log;
    TFiscalCoreProcessFunc Func;

    std::mutex WorkerM;
    std::unique_ptr<std::jthread> Worker;
};

TQueueState& State() {
    static TQueueState state;
    return state;
}

TFiscalLogEvent CurrentLog() {
    auto& s = State();
    std::lock_guard lock(s.ConfigM);
    return s.Log;
}

TFiscalCoreProcessFunc CurrentFunc() {
    auto& s = State();
    std::lock_guard lock(s.ConfigM);
    return s.Func;
}

void LogLine(const TFiscalLogEvent& log, const std::string& line) {
    if (!log) return;
    try {
        log(line);
    } catch (...) {
        // A failing log sink must not end the worker.
    }
}

bool Track(const std::string& id) {
    auto& s = State();
    std::lock_guard lock(s.TrackM);
    return s.Tracked.insert(id).second;
}

void Untrack(const std::string& id) noexcept {
    try {
        auto& s = State();
        std::lock_guard lock(s.TrackM);
        s.Tracked.erase(id);
    } catch (...) {
    }
}

std::optional<TFiscalQueueJob> Pop(std::stop_token st) {
    auto& s = State();
    std::unique_lock lock(s.M);
    s.Changed.wait_for(lock, st, Timeout("fiscal.queue.pop", 500),
                       [&] { return !s.Jobs.empty() || s.Shutdown; });
    if (s.Jobs.empty()) return std::nullopt;
    TFiscalQueueJob job = std::move(s.Jobs.front());
    s.Jobs.pop_front();
    return job;
}

// The worker puts a job it cannot print yet behind the others. The job was
// already accepted, so the capacity does not refuse it; only a stopped queue does.
bool PushBack(const TFiscalQueueJob& job) {
    auto& s = State();
    {
        std::lock_guard lock(s.M);
        if (s.Shutdown) return false;
        s.Jobs.push_back(job);
    }
    s.Changed.notify_all();
    return true;
}

void SleepUnlessStopped(std::stop_token st, std::chrono::milliseconds d) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, st, d, [] { return false; });
}

// Error replies go through the JSON writer, so any character of a message
// (backslash, newline, control bytes, broken UTF-8) still gives valid JSON.
std::string ErrorReply(const std::string& message) {
    nlohmann::ordered_json j;
    j["success"] = false;
    j["errorMessage"] = message;
    return j.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string QuotesToApostrophes(std::string text) {
    std::replace(text.begin(), text.end(), '"', '\'');
    return text;
}

// A job the queue printed ends completed, blocked or failed: a request found
// invalid only now is a failure like any other.
TFiscalRequestStatus JobStatusOf(TFiscalRunOutcome outcome) {
    switch (outcome) {
        case roCompleted:
            return frsCompleted;
        case roBlocked:
            return frsBlocked;
        case roInvalid:
        case roFailed:
            break;
    }
    return frsFailed;
}

void ProcessJob(const TFiscalQueueJob& job, std::stop_token st) {
    const TFiscalLogEvent log = CurrentLog();
    const std::string tag = "[AMEF][Coada " + job.ID + "] ";

    TFiscalRequestRecord rec;
    try {
        rec = TFiscalReceiptStore::TryGetByID(job.ID);
        if (!rec.Found) {
            // The journal was emptied (database reset) while the job waited:
            // there is nothing left that asks for this receipt.
            LogLine(log, tag + "Job inexistent in jurnal - scos din coada, nu se tipareste.");
            Untrack(job.ID);
            return;
        }
        if (rec.Status != frsPending) {
            Untrack(job.ID);
            return;
        }
        if (TFiscalReceiptStore::HasBlockedJobs(job.DeviceID)) {
            if (!PushBack(job)) Untrack(job.ID);
            SleepUnlessStopped(st, Timeout("fiscal.queue.blocked_retry", 2000));
            return;
        }
    } catch (...) {
        std::string cls, msg;
        CurrentExceptionText(cls, msg);
        LogLine(log, tag + "EROARE la citirea jurnalului (" + cls + "): " + msg +
                         " - jobul ramane in asteptare.");
        Untrack(job.ID);
        return;
    }

    try {
        // The job stays "pending" until the device lock is held: only then is
        // it taken, by a conditional update (the synced claim: on the disk
        // before the printer acts), so a queue action (cancel, retry)
        // or a synchronous submission that got to it first wins and the
        // receipt is never printed twice.
        TFiscalDeviceConfig cfg;
        if (!TFiscalDeviceStore::TryFind(job.DeviceID, cfg)) {
            TFiscalReceiptStore::UpdateStatusIf(
                job.ID, {frsPending}, frsFailed,
                ErrorReply("Device fiscal negasit la procesarea din coada."));
        } else {
            const auto waitMs = static_cast<std::uint32_t>(TimeoutMs("fiscal.queue.lock", 300000));
            TFiscalDeviceLockGuard guard(cfg.ID, waitMs, st);
            if (!guard && st.stop_requested()) {
                // The service is stopping: the job stays pending; the next
                // start resumes it.
                LogLine(log, tag + "Oprire serviciu - jobul ramane in asteptare.");
            } else if (!guard) {
                TFiscalReceiptStore::UpdateStatusIf(
                    job.ID, {frsPending}, frsFailed,
                    ErrorReply("Device fiscal indisponibil (timeout coada)."));
            } else if (TFiscalClaimSync claimSync;
                       !TFiscalReceiptStore::ClaimPending(job.ID, claimSync)) {
                LogLine(log, tag + "Jobul nu mai este in asteptare - nu se tipareste.");
            } else {
                // The printer's trace lines are written while it prints.
                TServiceLogBatch logBatch;
                TFiscalProgressWriteBehind progress;
                TFiscalRunResult result;
                try {
                    const TFiscalCoreProcessFunc func = CurrentFunc();
                    if (!func) throw std::bad_function_call();
                    // The claim's sync runs while the device is read; the
                    // receipt is opened only once it is on the disk.
                    TFiscalReceiptProgressScope scope(
                        FiscalJobProgressJournal(job.ID, progress),
                        [&claimSync](std::string& error) { return claimSync.Wait(error); });
                    result = func(job.RequestJSON, cfg, log);
                } catch (...) {
                    std::string cls, msg;
                    CurrentExceptionText(cls, msg);
                    result = {roFailed, ErrorReply(fmt::format(
                                            "Eroare neasteptata in coada de procesare ({}): {}",
                                            cls, QuotesToApostrophes(msg)))};
                    LogLine(log, tag + "EROARE NEASTEPTATA: " + cls + ": " + msg);
                }
                // Stored before the lock goes, so nobody can start a receipt on
                // the device in the moment between a blocked run and its record.
                // Lazy: the claim above was synced, and a job a power cut
                // leaves "processing" is made blocked at the next start.
                progress.Wait();
                TFiscalReceiptStore::UpdateStatus(job.ID, JobStatusOf(result.Outcome),
                                                  result.Document, fjcLazy);
            }
        }
    } catch (...) {
        std::string cls, msg;
        CurrentExceptionText(cls, msg);
        try {
            TFiscalReceiptStore::UpdateStatus(
                job.ID, frsFailed,
                ErrorReply(fmt::format("Eroare fatala neasteptata in worker ({}): {}", cls,
                                       QuotesToApostrophes(msg))));
        } catch (...) {
        }
        LogLine(log, tag + "EROARE FATALA NEASTEPTATA (" + cls + "): " + msg);
    }
    Untrack(job.ID);
}

void WorkerRun(std::stop_token st) {
    while (!st.stop_requested()) {
        std::optional<TFiscalQueueJob> job = Pop(st);
        if (!job) continue;
        if (st.stop_requested()) {
            // Not printed: it stays "pending" in the journal for the next start.
            Untrack(job->ID);
            break;
        }
        ProcessJob(*job, st);
    }
}

}  // namespace

void CurrentExceptionText(std::string& cls, std::string& msg) {
    try {
        throw;
    } catch (const std::exception& e) {
        cls = ExceptionClassName(e);
        msg = e.what();
    } catch (...) {
        cls = "unknown";
        msg = "exceptie necunoscuta";
    }
}

void TFiscalReceiptQueue::SetCoreProcessFunc(TFiscalCoreProcessFunc AFunc) {
    auto& s = State();
    std::lock_guard lock(s.ConfigM);
    s.Func = std::move(AFunc);
}

void TFiscalReceiptQueue::StartWorker(TFiscalLogEvent AOnLog) {
    auto& s = State();
    {
        std::lock_guard lock(s.ConfigM);
        s.Log = std::move(AOnLog);
    }
    std::lock_guard lock(s.WorkerM);
    if (!s.Worker) s.Worker = std::make_unique<std::jthread>(WorkerRun);
}

void TFiscalReceiptQueue::StopWorker() {
    auto& s = State();
    std::unique_ptr<std::jthread> worker;
    {
        std::lock_guard lock(s.WorkerM);
        worker = std::move(s.Worker);
    }
    if (!worker) return;
    worker->request_stop();
    {
        std::lock_guard lock(s.M);
        s.Shutdown = true;
    }
    s.Changed.notify_all();
    worker->join();
}

bool TFiscalReceiptQueue::IsWorkerRunning() {
    auto& s = State();
    std::lock_guard lock(s.WorkerM);
    return s.Worker != nullptr;
}

bool TFiscalReceiptQueue::Enqueue(const TFiscalQueueJob& AJob, std::string* AError) {
    auto& s = State();
    const bool newlyTracked = Track(AJob.ID);
    const char* refusal = nullptr;
    {
        std::lock_guard lock(s.M);
        if (s.Shutdown)
            refusal = kFiscalQueueStoppedText;
        else if (s.Jobs.size() >= kCapacity)
            refusal = kFiscalQueueFullText;
        else
            s.Jobs.push_back(AJob);
    }
    if (!refusal) {
        s.Changed.notify_all();
        return true;
    }
    // Refused jobs are not in the queue, so a later resume must see them.
    if (newlyTracked) Untrack(AJob.ID);
    if (AError) *AError = refusal;
    return false;
}

bool TFiscalReceiptQueue::IsTracked(const std::string& AID) {
    auto& s = State();
    std::lock_guard lock(s.TrackM);
    return s.Tracked.count(AID) > 0;
}

int TFiscalReceiptQueue::TrackedCount() {
    auto& s = State();
    std::lock_guard lock(s.TrackM);
    return static_cast<int>(s.Tracked.size());
}

std::size_t TFiscalReceiptQueue::QueuedCount() {
    auto& s = State();
    std::lock_guard lock(s.M);
    return s.Jobs.size();
}

void TFiscalReceiptQueue::ResetForTests() {
    StopWorker();
    auto& s = State();
    {
        std::lock_guard lock(s.M);
        s.Jobs.clear();
        s.Shutdown = false;
    }
    {
        std::lock_guard lock(s.TrackM);
        s.Tracked.clear();
    }
    std::lock_guard lock(s.ConfigM);
    s.Log = nullptr;
    s.Func = nullptr;
}

int ResumePendingFiscalJobs(const TFiscalLogEvent& AOnLog) {
    int queued = 0;
    for (const auto& rec : TFiscalReceiptStore::GetAllPending()) {
        if (TFiscalReceiptQueue::IsTracked(rec.ID)) continue;
        if (TFiscalReceiptQueue::Enqueue({rec.ID, rec.DeviceID, rec.RequestJSON})) ++queued;
    }
    if (queued > 0)
        LogLine(AOnLog,
                fmt::format("Fiscal: {} job(uri) pending reluate automat la pornire.", queued));
    return queued;
}

void StartFiscalQueueService(bool AAutoResume, const TFiscalLogEvent& AOnLog) {
    TFiscalReceiptStore::Init(TPaths::FiscalDbFile());
    TFiscalReceiptQueue::StartWorker(AOnLog);
    if (AAutoResume) ResumePendingFiscalJobs(AOnLog);
}

void StopFiscalQueueService() {
    TFiscalReceiptQueue::StopWorker();
}

}  // namespace kv
