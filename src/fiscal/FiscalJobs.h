// Fiscal receipt jobs: a posted request becomes a journalled job that is
// printed at once under the device lock or left to the queue worker; job
// status and list queries; the operator's queue actions (above all the ways
// out of a blocked job: continue, cancel, close by force).
//
// A device can hold one open receipt, so while one of its jobs is blocked no
// new receipt starts on it: synchronous requests are refused, asynchronous
// ones wait in the queue.
//
// A job's status moves only by conditional journal updates made while the
// device lock is held (from the states the action expects), so two actors
// racing for one job (the worker, a retry, a cancel, a synchronous
// submission) never both print it.
//
// Every operation answers a reply text and an HTTP status; only a request
// whose lines or payments are not JSON objects raises EFiscalRequestShape,
// which the routes answer 400.
#pragma once

#include <functional>
#include <string>

#include "fiscal/FiscalDevice.h"
#include "fiscal/FiscalDeviceStore.h"
#include "fiscal/FiscalReceiptEngine.h"
#include "host/JsonReply.h"

namespace kv {

class TFiscalProgressWriteBehind;
class TFiscalReceiptStore;
class TFiscalReceiptQueue;

// An asynchronous receipt that cannot print at once goes to AQueue.
std::string SubmitFiscalReceipt(TFiscalReceiptQueue& AQueue, const std::string& ABody, bool AAsync,
                                int AWaitMs, const TFiscalLogEvent& AOnLog, int& AHttpStatus);
// The same for a body the caller has already read: ARequest is ABody as a
// JSON object.
std::string SubmitFiscalReceipt(TFiscalReceiptQueue& AQueue, const std::string& ABody,
                                const TJson& ARequest, bool AAsync, int AWaitMs,
                                const TFiscalLogEvent& AOnLog, int& AHttpStatus);
// A run's result (a JSON object, or a failure's text) as the answer to its
// caller: the same object with the job's "id" last.
std::string FiscalJobReply(const std::string& AResult, const std::string& AID);
std::string GetFiscalJobStatus(TFiscalReceiptStore& AJournal, const std::string& AID,
                               int& AHttpStatus);
std::string ListFiscalJobs(TFiscalReceiptStore& AJournal, const std::string& ADeviceID, int ALimit,
                           int AOffset, const std::string& AStatusFilter, int& AHttpStatus);
// The operator's actions on AQueue's jobs (a job it holds is not retried;
// "resume" gives it the pending jobs it does not hold).
std::string ExecuteFiscalQueueAction(TFiscalReceiptQueue& AQueue, const std::string& ABody,
                                     int& AHttpStatus, const TFiscalLogEvent& AOnLog);
TFiscalRunResult ContinueBlockedFiscalJob(TFiscalReceiptStore& AJournal,
                                          const TFiscalDeviceStore& ADevices,
                                          const std::string& AID, const TFiscalDeviceConfig& ACfg,
                                          const TFiscalLogEvent& AOnLog);

// After the open receipt of the device was cancelled (AClosed false) or
// closed by force (AClosed true) outside the queue actions, the device's
// blocked jobs are resolved: cancelled, or completed, each with AReply as its
// latest result. ASlipNumber is the number of the receipt acted on (0 when the
// device did not tell): a job known to have opened another one is left
// blocked. Call it holding the device lock. Answers how many changed.
int ResolveBlockedFiscalJobs(TFiscalReceiptStore& AJournal, const std::string& ADeviceID,
                             bool AClosed, const std::string& AReply, int ASlipNumber = 0);

// For TFiscalReceiptProgressScope while job AID prints: writes each progress
// of the run as the job's latest result (the job stays "processing"), where
// the ways out of a blocked job and the start after a crash find how far the
// receipt got and its numbers. AWrite writes it behind the receipt; settle
// it (DropUnhanded) before the job's final state is stored.
std::function<void(const std::string&)> FiscalJobProgressJournal(
    const std::string& AID, TFiscalProgressWriteBehind& AWrite);

// At service start, before the queue runs: a job still "processing" was cut
// off by the end of the previous process, possibly with its receipt open on
// the device. It becomes "blocked" (so no new receipt starts on the device
// until it is resolved) with a result that says so ("interrupted"), keeping
// the steps it journalled; its continuation reads the printer's account of
// the receipt before sending anything. Answers how many were found.
int MarkInterruptedFiscalJobs(TFiscalReceiptStore& AJournal, const TFiscalLogEvent& AOnLog);

}  // namespace kv
