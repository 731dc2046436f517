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

struct TFiscalReceiptQueue::TState {
    TState(const TFiscalDeviceStore& ADevices, TFiscalReceiptStore& AJournal,
           const TBNRExchangeRate& AEurRate, TFiscalCoreProcessFunc AFunc)
        : Devices(ADevices), Journal(AJournal), EurRate(AEurRate), Func(std::move(AFunc)) {}

    const TFiscalDeviceStore& Devices;
    TFiscalReceiptStore& Journal;
    const TBNRExchangeRate& EurRate;
    const TFiscalCoreProcessFunc Func;

    std::mutex M;  // the jobs and the shut-down flag
    std::condition_variable_any Changed;
    std::deque<TFiscalQueueJob> Jobs;
    bool Shutdown = false;

    mutable std::mutex TrackM;  // held only around one set operation
    std::set<std::string> Tracked;

    mutable std::mutex LogM;
    TFiscalLogEvent Log;

    mutable std::mutex WorkerM;
    std::unique_ptr<std::jthread> Worker;
};

namespace {

using TQueueState = TFiscalReceiptQueue::TState;

TFiscalLogEvent CurrentLog(const TQueueState& s) {
    std::lock_guard lock(s.LogM);
    return s.Log;
}

void LogLine(const TFiscalLogEvent& log, const std::string& line) {
    if (!log) return;
    try {
        log(line);
    } catch (...) {
        // A failing log sink must not end the worker.
    }
}

bool Track(TQueueState& s, const std::string& id) {
    std::lock_guard lock(s.TrackM);
    return s.Tracked.insert(id).second;
}

void Untrack(TQueueState& s, const std::string& id) noexcept {
    try {
        std::lock_guard lock(s.TrackM);
        s.Tracked.erase(id);
    } catch (...) {
    }
}

std::optional<TFiscalQueueJob> Pop(TQueueState& s, std::stop_token st) {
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
bool PushBack(TQueueState& s, const TFiscalQueueJob& job) {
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

void ProcessJob(TQueueState& s, const TFiscalQueueJob& job, std::stop_token st) {
    const TFiscalLogEvent log = CurrentLog(s);
    const std::string tag = "[AMEF][Coada " + job.ID + "] ";

    TFiscalRequestRecord rec;
    try {
        rec = s.Journal.TryGetByID(job.ID);
        if (!rec.Found) {
            // The journal was emptied (database reset) while the job waited:
            // there is nothing left that asks for this receipt.
            LogLine(log, tag + "Job inexistent in jurnal - scos din coada, nu se tipareste.");
            Untrack(s, job.ID);
            return;
        }
        if (rec.Status != frsPending) {
            Untrack(s, job.ID);
            return;
        }
        if (s.Journal.HasBlockedJobs(job.DeviceID)) {
            if (!PushBack(s, job)) Untrack(s, job.ID);
            SleepUnlessStopped(st, Timeout("fiscal.queue.blocked_retry", 2000));
            return;
        }
    } catch (...) {
        std::string cls, msg;
        CurrentExceptionText(cls, msg);
        LogLine(log, tag + "EROARE la citirea jurnalului (" + cls + "): " + msg +
                         " - jobul ramane in asteptare.");
        Untrack(s, job.ID);
        return;
    }

    try {
        // The job stays "pending" until the device lock is held: only then is
        // it taken, by a conditional update (the synced claim: on the disk
        // before the printer acts), so a queue action (cancel, retry)
        // or a synchronous submission that got to it first wins and the
        // receipt is never printed twice.
        TFiscalDeviceConfig cfg;
        if (!s.Devices.TryFind(job.DeviceID, cfg)) {
            s.Journal.UpdateStatusIf(job.ID, {frsPending}, frsFailed,
                                     ErrorReply("Device fiscal negasit la procesarea din coada."));
        } else {
            const auto waitMs = static_cast<std::uint32_t>(TimeoutMs("fiscal.queue.lock", 300000));
            TFiscalDeviceLockGuard guard(cfg.ID, waitMs, st);
            if (!guard && st.stop_requested()) {
                // The service is stopping: the job stays pending; the next
                // start resumes it.
                LogLine(log, tag + "Oprire serviciu - jobul ramane in asteptare.");
            } else if (!guard) {
                s.Journal.UpdateStatusIf(job.ID, {frsPending}, frsFailed,
                                         ErrorReply("Device fiscal indisponibil (timeout coada)."));
            } else if (TFiscalClaimSync claimSync; !s.Journal.ClaimPending(job.ID, claimSync)) {
                LogLine(log, tag + "Jobul nu mai este in asteptare - nu se tipareste.");
            } else {
                // The printer's trace lines are written while it prints.
                TServiceLogBatch logBatch;
                TFiscalProgressWriteBehind progress(s.Journal);
                TFiscalRunResult result;
                try {
                    if (!s.Func) throw std::bad_function_call();
                    // The claim's sync runs while the device is read; the
                    // receipt is opened only once it is on the disk.
                    TFiscalReceiptProgressScope scope(
                        FiscalJobProgressJournal(job.ID, progress),
                        [&claimSync](std::string& error) { return claimSync.Wait(error); });
                    result = s.Func(s.Devices, s.EurRate, job.RequestJSON, cfg, log);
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
                progress.DropUnhanded();
                s.Journal.UpdateStatus(job.ID, JobStatusOf(result.Outcome), result.Document,
                                       fjcLazy);
            }
        }
    } catch (...) {
        std::string cls, msg;
        CurrentExceptionText(cls, msg);
        try {
            s.Journal.UpdateStatus(
                job.ID, frsFailed,
                ErrorReply(fmt::format("Eroare fatala neasteptata in worker ({}): {}", cls,
                                       QuotesToApostrophes(msg))));
        } catch (...) {
        }
        LogLine(log, tag + "EROARE FATALA NEASTEPTATA (" + cls + "): " + msg);
    }
    Untrack(s, job.ID);
}

void WorkerRun(TQueueState& s, std::stop_token st) {
    while (!st.stop_requested()) {
        std::optional<TFiscalQueueJob> job = Pop(s, st);
        if (!job) continue;
        if (st.stop_requested()) {
            // Not printed: it stays "pending" in the journal for the next start.
            Untrack(s, job->ID);
            break;
        }
        ProcessJob(s, *job, st);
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

TFiscalReceiptQueue::TFiscalReceiptQueue(const TFiscalDeviceStore& ADevices,
                                         TFiscalReceiptStore& AJournal,
                                         const TBNRExchangeRate& AEurRate,
                                         TFiscalCoreProcessFunc AProcess)
    : FState(std::make_unique<TState>(ADevices, AJournal, AEurRate, std::move(AProcess))) {}

const TFiscalDeviceStore& TFiscalReceiptQueue::Devices() const {
    return FState->Devices;
}

TFiscalReceiptStore& TFiscalReceiptQueue::Journal() const {
    return FState->Journal;
}

const TBNRExchangeRate& TFiscalReceiptQueue::EurRate() const {
    return FState->EurRate;
}

TFiscalReceiptQueue::~TFiscalReceiptQueue() {
    StopWorker();
}

void TFiscalReceiptQueue::StartWorker(TFiscalLogEvent AOnLog) {
    auto& s = *FState;
    {
        std::lock_guard lock(s.LogM);
        s.Log = std::move(AOnLog);
    }
    std::lock_guard lock(s.WorkerM);
    if (!s.Worker)
        s.Worker = std::make_unique<std::jthread>([&s](std::stop_token st) { WorkerRun(s, st); });
}

void TFiscalReceiptQueue::StopWorker() {
    auto& s = *FState;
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

bool TFiscalReceiptQueue::IsWorkerRunning() const {
    auto& s = *FState;
    std::lock_guard lock(s.WorkerM);
    return s.Worker != nullptr;
}

bool TFiscalReceiptQueue::Enqueue(const TFiscalQueueJob& AJob, std::string* AError) {
    auto& s = *FState;
    const bool newlyTracked = Track(s, AJob.ID);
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
    if (newlyTracked) Untrack(s, AJob.ID);
    if (AError) *AError = refusal;
    return false;
}

bool TFiscalReceiptQueue::IsTracked(const std::string& AID) const {
    const auto& s = *FState;
    std::lock_guard lock(s.TrackM);
    return s.Tracked.count(AID) > 0;
}

int TFiscalReceiptQueue::TrackedCount() const {
    const auto& s = *FState;
    std::lock_guard lock(s.TrackM);
    return static_cast<int>(s.Tracked.size());
}

std::size_t TFiscalReceiptQueue::QueuedCount() const {
    auto& s = *FState;
    std::lock_guard lock(s.M);
    return s.Jobs.size();
}

int ResumePendingFiscalJobs(TFiscalReceiptQueue& AQueue, const TFiscalLogEvent& AOnLog) {
    int queued = 0;
    for (const auto& rec : AQueue.Journal().GetAllPending()) {
        if (AQueue.IsTracked(rec.ID)) continue;
        if (AQueue.Enqueue({rec.ID, rec.DeviceID, rec.RequestJSON})) ++queued;
    }
    if (queued > 0)
        LogLine(AOnLog,
                fmt::format("Fiscal: {} job(uri) pending reluate automat la pornire.", queued));
    return queued;
}

void StartFiscalQueueService(TFiscalReceiptQueue& AQueue, bool AAutoResume,
                             const TFiscalLogEvent& AOnLog) {
    AQueue.Journal().Init(TPaths::FiscalDbFile());
    AQueue.StartWorker(AOnLog);
    if (AAutoResume) ResumePendingFiscalJobs(AQueue, AOnLog);
}

}  // namespace kv
