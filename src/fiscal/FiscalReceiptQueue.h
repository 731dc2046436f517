// Background printing of fiscal receipt jobs, one at a time, by a single
// worker thread. The journal (TFiscalReceiptStore) stays the record of truth:
// the queue only carries job identifiers, devices and requests; the worker
// checks each job's status in the journal before printing it and writes the
// outcome there. How a receipt is printed is not known here: whoever makes the
// queue hands it a processing function.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "fiscal/FiscalDevice.h"
#include "fiscal/FiscalDeviceStore.h"
#include "fiscal/FiscalReceiptEngine.h"
#include "platform/ExceptionName.h"

namespace kv {

class TBNRExchangeRate;
class TFiscalReceiptStore;

struct TFiscalQueueJob {
    std::string ID;
    std::string DeviceID;  // as stored in the journal ("amef")
    std::string RequestJSON;
};

// Prints one job's request on the configured device (its driver object made
// by ADevices, checked against AEurRate) and answers the run's result: its
// outcome decides the job's status, its document is stored as the job's
// result. The worker calls it holding the device lock; it may throw.
using TFiscalCoreProcessFunc = std::function<TFiscalRunResult(
    const TFiscalDeviceStore& ADevices, const TBNRExchangeRate& AEurRate,
    const std::string& ARequestJSON, const TFiscalDeviceConfig& ADevCfg,
    const TFiscalLogEvent& AOnLog)>;

class TFiscalReceiptQueue {
public:
    static constexpr std::size_t kCapacity = 1000;

    // ADevices finds the device of each job and makes its driver objects;
    // AJournal records the jobs; AEurRate is the rate their receipts are
    // checked against. All three outlive the queue. AProcess prints each job
    // (RunFiscalReceipt in the service); an empty one fails every job it is
    // given.
    TFiscalReceiptQueue(const TFiscalDeviceStore& ADevices, TFiscalReceiptStore& AJournal,
                        const TBNRExchangeRate& AEurRate, TFiscalCoreProcessFunc AProcess);
    // Stops the worker (StopWorker).
    ~TFiscalReceiptQueue();
    TFiscalReceiptQueue(const TFiscalReceiptQueue&) = delete;
    TFiscalReceiptQueue& operator=(const TFiscalReceiptQueue&) = delete;

    // Stores the log callback (every call replaces it) and starts the worker
    // when there is none.
    void StartWorker(TFiscalLogEvent AOnLog);
    // Stops the worker: a job in work that still waits for the device lock
    // gives up at once and goes back to "pending"; a job already printing is
    // finished; queued jobs are not printed and stay "pending" in the journal.
    // The queue then refuses every push for the rest of its life. Nothing
    // when no worker runs.
    void StopWorker();
    bool IsWorkerRunning() const;

    // Tracks the job and appends it to the queue. Refused (false, with the
    // reason in AError) when the queue is full or stopped; the job then stays
    // "pending" in the journal, untracked, so a later resume takes it again.
    // Never waits.
    bool Enqueue(const TFiscalQueueJob& AJob, std::string* AError = nullptr);
    // The job is queued, pushed back or in work.
    bool IsTracked(const std::string& AID) const;
    int TrackedCount() const;
    std::size_t QueuedCount() const;

    // The device store, the journal and the rate given at construction,
    // which the job operations and the routes on this queue use too.
    const TFiscalDeviceStore& Devices() const;
    TFiscalReceiptStore& Journal() const;
    const TBNRExchangeRate& EurRate() const;

    struct TState;

private:
    std::unique_ptr<TState> FState;
};

// Reply texts of a refused push.
inline constexpr const char* kFiscalQueueFullText =
    "Coada fiscala este plina (1000 joburi in asteptare) - jobul ramane in asteptare in jurnal; "
    "reluati-l mai tarziu (POST /fiscal/queue action=resume).";
inline constexpr const char* kFiscalQueueStoppedText =
    "Coada fiscala este oprita - jobul ramane in asteptare in jurnal.";

// Queues every pending job of the journal again, oldest first (those already
// queued or in work excepted); logs "Fiscal: N job(uri) pending reluate automat
// la pornire." when at least one was queued. Answers how many were queued.
int ResumePendingFiscalJobs(TFiscalReceiptQueue& AQueue, const TFiscalLogEvent& AOnLog);

// The service start's part of fiscal printing: opens the queue's journal
// (TPaths::FiscalDbFile()), starts the worker and, when AAutoResume, queues the
// pending jobs again. Journal errors are raised (the start then fails).
void StartFiscalQueueService(TFiscalReceiptQueue& AQueue, bool AAutoResume,
                             const TFiscalLogEvent& AOnLog);

// Inside a catch block: the class name and the text of the exception being
// handled ("unknown" and a generic text for one that is no std::exception).
void CurrentExceptionText(std::string& cls, std::string& msg);

}  // namespace kv
