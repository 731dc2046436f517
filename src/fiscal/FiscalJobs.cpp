#include "fiscal/FiscalJobs.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <optional>

#include "fiscal/FiscalDeviceLocks.h"
#include "fiscal/FiscalReceiptEngine.h"
#include "fiscal/FiscalReceiptQueue.h"
#include "fiscal/FiscalReceiptRequest.h"
#include "fiscal/FiscalReceiptStore.h"
#include "fiscal/FiscalTypes.h"
#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "platform/Text.h"
#include "platform/Timeouts.h"
#include "stores/sqlite/SqliteDb.h"

namespace kv {

namespace {

void LogLine(const TFiscalLogEvent& log, const std::string& line) {
    if (!log) return;
    try {
        log(line);
    } catch (...) {
    }
}

std::string Confirmation(const std::string& message) {
    TJson j = TJson::object();
    j["success"] = true;
    j["message"] = message;
    return DumpJsonEscaped(j);
}

std::string Apostrophes(std::string text) {
    std::replace(text.begin(), text.end(), '"', '\'');
    return text;
}

// The job's status after a run, and the reply's HTTP status. An invalid
// request ends its job "invalid" only where the run validated it; elsewhere
// it is a failure like any other.
TFiscalRequestStatus JobStatus(const TFiscalRunResult& result, bool allowInvalid, int& http) {
    switch (result.Outcome) {
        case roCompleted:
            http = 200;
            return frsCompleted;
        case roBlocked:
            http = 409;
            return frsBlocked;
        case roInvalid:
            http = 422;
            return allowInvalid ? frsInvalid : frsFailed;
        case roFailed:
            break;
    }
    http = 422;
    return frsFailed;
}

TJson EmbeddedJson(const std::string& text) {
    if (text.empty()) return nullptr;
    TJson j;
    if (!ParseJsonText(text, j)) return text;
    return j;
}

std::uint32_t ActionLockMs() {
    return static_cast<std::uint32_t>(TimeoutMs("fiscal.queue.action_lock", 15000));
}

std::string PendingReply(const std::string& id, const std::string& message) {
    TJson j = TJson::object();
    j["success"] = nullptr;
    j["status"] = "pending";
    j["id"] = id;
    j["message"] = message;
    return DumpJsonEscaped(j);
}

std::string Queue(TFiscalReceiptQueue& queue, const std::string& id, const std::string& deviceID,
                  const std::string& body, const std::string& message) {
    std::string refusal;
    if (!queue.Enqueue({id, deviceID, body}, &refusal)) return PendingReply(id, refusal);
    return PendingReply(id, message);
}

// The device connection the queue actions make themselves.
IFiscalDevicePtr ConnectDevice(const TFiscalDeviceStore& devices, const TFiscalDeviceConfig& cfg,
                               const TFiscalLogEvent& log) {
    IFiscalDevicePtr dev = devices.MakeDevice(cfg.Vendor, log);
    if (!dev || !dev->Connect(FiscalConnectionParams(cfg))) return nullptr;
    return dev;
}

struct TActionReply {
    int Http = 200;
    std::string Text;
};

TActionReply Reply(int http, std::string text) {
    return {http, std::move(text)};
}

// Runs the receipt engine for a job; an unexpected error becomes the job's
// failed result ("Eroare neasteptata la <ADuring> ...") and a log line
// tagged "[AMEF][<ATag> <id>]".
template <class F>
TFiscalRunResult RunJobGuarded(F run, const char* ADuring, const char* ATag, const std::string& id,
                               const TFiscalLogEvent& log) {
    try {
        return run();
    } catch (...) {
        std::string cls, msg;
        CurrentExceptionText(cls, msg);
        LogLine(log, fmt::format("[AMEF][{} {}] EROARE NEASTEPTATA: {}: {}", ATag, id, cls, msg));
        return {roFailed, FailureJson(fmt::format("Eroare neasteptata la {} ({}): {}", ADuring, cls,
                                                  Apostrophes(msg)))};
    }
}

}  // namespace

// A result as the engine writes it (an object without an "id", its control
// characters written as \u00XX) would come out of reading and writing it
// again unchanged, so the member is added to its text instead; anything else
// is read and written again.
std::string FiscalJobReply(const std::string& result, const std::string& id) {
    bool asWritten = result.size() >= 2 && result.front() == '{' && result.back() == '}' &&
                     result.find("\"id\":") == std::string::npos;
    for (std::size_t i = result.find('\\'); asWritten && i != std::string::npos;
         i = result.find('\\', i + 2))
        asWritten = i + 1 < result.size() &&
                    std::string_view("btnfr").find(result[i + 1]) == std::string_view::npos;
    if (asWritten) {
        std::string out = result;
        out.pop_back();
        if (out.size() > 1) out += ',';
        out += "\"id\":" + DumpJsonEscaped(TJson(id)) + "}";
        return out;
    }
    TJson reply = TJson::parse(result, nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) reply = TJson::parse(FailureJson(result));
    reply["id"] = id;
    return DumpJsonEscaped(reply);
}

namespace {

// The result of a run that held the device: written from "processing".
// Nothing else may move a job in print, so a refused write is a fault; the
// printed result is still what the device did, so it is written anyway and
// the fault logged rather than lost.
// The write is lazy: a job found "processing" at the next start is made
// blocked, never printed again, so losing this write to a power cut is safe.
void StoreRunResult(TFiscalReceiptStore& journal, const std::string& id,
                    TFiscalRequestStatus status, const std::string& result,
                    const TFiscalLogEvent& log) {
    if (journal.UpdateStatusIf(id, {frsProcessing}, status, result, fjcLazy)) return;
    LogLine(log, fmt::format("[AMEF][Receipt {}] Jobul nu mai era in lucru la salvarea "
                             "rezultatului - rezultatul tiparirii se salveaza oricum ({}).",
                             id, FiscalRequestStatusToStr(status)));
    journal.UpdateStatus(id, status, result);
}

// The answer for a request whose "clientKey" names an existing job: that
// job's current state and result, with the status the first answer had.
std::string KnownJobReply(const TFiscalRequestRecord& rec, int& http) {
    if (rec.Status == frsPending || rec.Status == frsProcessing) {
        http = 202;
        return PendingReply(rec.ID,
                            "Bon deja primit cu aceeasi cheie \"clientKey\" - in lucru. "
                            "Verificati GET /fiscal/receipt/status/" +
                                rec.ID);
    }
    TJson reply = TJson::parse(rec.ResponseJSON, nullptr, false);
    if (reply.is_discarded() || !reply.is_object())
        reply = TJson::parse(FailureJson("Job " + FiscalRequestStatusToStr(rec.Status) + "."));
    switch (rec.Status) {
        case frsCompleted:
            http = 200;
            break;
        case frsDeleted:
            // Hidden from the lists after it ended: its result tells how.
            http = JsonBool(reply, "success", false) ? 200 : 409;
            break;
        case frsFailed:
            http = JsonBool(reply, "busy", false) ? 503 : 422;
            break;
        case frsInvalid:
            http = 422;
            break;
        default:  // blocked, cancelled, ignored, deleted
            http = 409;
            break;
    }
    reply["id"] = rec.ID;
    return DumpJsonEscaped(reply);
}

// A job the action moved to "processing" takes the status of its result.
TActionReply StoreActionResult(TFiscalReceiptStore& journal, const std::string& id,
                               const TFiscalRunResult& result, const TFiscalLogEvent& log) {
    int http = 200;
    const auto status = JobStatus(result, false, http);
    StoreRunResult(journal, id, status, result.Document, log);
    return Reply(http, result.Document);
}

// The device of a blocked job, for an action that ends the job: found,
// locked, and connected once the job is seen still blocked under the lock.
// Refusal says why not when any of that failed. The lock is held as long as
// this lives.
struct TBlockedJobDevice {
    TBlockedJobDevice(const TFiscalReceiptQueue& queue, const TFiscalRequestRecord& rec,
                      const char* notBlockedText, const char* connectText,
                      const TFiscalLogEvent& log) {
        const TFiscalDeviceStore& devices = queue.Devices();
        if (!devices.TryFind(rec.DeviceID, Cfg)) {
            Refusal = Reply(400, FailureJson("Device fiscal negasit."));
            return;
        }
        Guard.emplace(Cfg.ID, ActionLockMs());
        if (!*Guard) {
            Refusal = Reply(503, FailureJson("Device fiscal ocupat - reincercati."));
            return;
        }
        if (queue.Journal().TryGetByID(rec.ID).Status != frsBlocked) {
            Refusal = Reply(400, FailureJson(notBlockedText));
            return;
        }
        Dev = ConnectDevice(devices, Cfg, log);
        if (!Dev) Refusal = Reply(502, FailureJson(connectText));
    }

    TFiscalDeviceConfig Cfg;
    std::optional<TFiscalDeviceLockGuard> Guard;
    IFiscalDevicePtr Dev;  // declared after Guard: let go of before the lock
    std::optional<TActionReply> Refusal;
};

// The numbers of a job's receipt, from its saved result.
TFiscalReceiptNumbers JobNumbers(const TFiscalRequestRecord& rec) {
    const TJson saved = TJson::parse(rec.ResponseJSON, nullptr, false);
    if (!saved.is_object()) return {};
    const auto it = saved.find("lines");
    return it == saved.end() ? TFiscalReceiptNumbers{} : SavedReceiptNumbers(*it);
}

// A blocked job whose receipt the device shows closed after all ends
// "completed" with the receipt's number, whatever the operator asked.
std::string CompleteFromDevice(TFiscalReceiptStore& journal, const std::string& id, int slip,
                               const std::string& message) {
    TJson j = TJson::object();
    j["success"] = true;
    j["message"] = message;
    j["slipNumber"] = slip;
    j["confirmedByDevice"] = true;
    const std::string reply = DumpJsonEscaped(j);
    journal.UpdateStatusIf(id, {frsBlocked}, frsCompleted, reply);
    return reply;
}

std::string ClosedOnDeviceText(int slip) {
    return fmt::format(
        "Bonul acestui job a fost deja inchis si tiparit pe casa de marcat (bon nr. {}) - nu mai "
        "poate fi anulat; jobul a fost marcat finalizat.",
        slip);
}

constexpr const char* kUnreadableText =
    "Nu s-a putut citi starea casei de marcat - actiunea nu e sigura fara aceasta confirmare.";

// cancel and fail of a blocked job: the open receipt is cancelled on the
// device (or found never closed), then the job ends in AFinal. A receipt the
// device shows closed is never taken for cancelled: the job completes and the
// action is refused. A cancel needs the device's proof: when nothing is open
// and the device cannot tell whether the receipt was printed, only "fail"
// (the operator stating that nothing was printed) ends the job.
TActionReply CancelBlocked(const TFiscalReceiptQueue& queue, const TFiscalRequestRecord& rec,
                           TFiscalRequestStatus final, const char* notBlockedText,
                           const char* connectText, const char* doneText,
                           const TFiscalLogEvent& log) {
    TFiscalReceiptStore& journal = queue.Journal();
    TBlockedJobDevice device(queue, rec, notBlockedText, connectText, log);
    if (device.Refusal) return *device.Refusal;
    IFiscalDevice* dev = device.Dev.get();
    const TFiscalReceiptNumbers numbers = JobNumbers(journal.TryGetByID(rec.ID));
    TFiscalReceiptState acct;
    const bool read = ReadFiscalReceiptAccount(*dev, acct);
    const TFiscalReceiptFate fate = read ? FiscalReceiptFate(acct, numbers) : rfUnreadable;
    if (fate == rfClosed) {
        dev->Disconnect();
        const std::string text = ClosedOnDeviceText(numbers.WhenClosed());
        CompleteFromDevice(journal, rec.ID, numbers.WhenClosed(), text);
        return Reply(409, FailureJson(text));
    }
    if (fate == rfUnreadable) {
        dev->Disconnect();
        return Reply(502, FailureJson(kUnreadableText));
    }
    if (!acct.Open) {
        // Nothing left open on the device (cancelled elsewhere, or never
        // closed): the job is resolved without touching the printer.
        dev->Disconnect();
        if (fate == rfUnknown && final != frsFailed)
            return Reply(409, FailureJson(kFiscalReceiptFateUnknownText));
        const std::string reply = Confirmation(
            "Casa de marcat nu mai are niciun bon deschis - job rezolvat fara anulare pe casa de "
            "marcat, casa deblocata.");
        if (!journal.UpdateStatusIf(rec.ID, {frsBlocked}, final, reply))
            return Reply(400, FailureJson(notBlockedText));
        return Reply(200, reply);
    }
    if (fate != rfOpen) {
        // Another receipt than the job's is open: it is not this job's to void.
        dev->Disconnect();
        return Reply(409, FailureJson(kFiscalReceiptFateUnknownText));
    }
    std::string error;
    const bool ok = dev->CancelFiscalReceipt(error);
    dev->Disconnect();
    if (!ok)
        return Reply(
            422, FailureJson("Anularea a esuat: " + (error.empty() ? std::string("motiv necunoscut")
                                                                   : Apostrophes(error))));
    const std::string reply = Confirmation(doneText);
    journal.UpdateStatusIf(rec.ID, {frsBlocked}, final, reply);
    return Reply(200, reply);
}

// What a queue action reads from the request body.
struct TActionRequest {
    std::string Action;
    std::string Id;
    std::string PaymentType;  // lower-cased, "cash" when not given
    int SlipNumber = 0;       // "printed": the number read on the slip, 0 when not given
    const TFiscalLogEvent& Log;
    TFiscalReceiptQueue& Queue;
};

// ---- actions on the pending jobs that no worker holds ----

void CountIdle(TFiscalReceiptQueue&, const std::vector<TFiscalRequestRecord>& idle, TJson& j) {
    j["count"] = idle.size();
    TJson jobs = TJson::array();
    for (const auto& rec : idle) {
        TJson o = TJson::object();
        o["id"] = rec.ID;
        o["deviceId"] = rec.DeviceID;
        o["createdAt"] = rec.CreatedAt;
        jobs.push_back(std::move(o));
    }
    j["jobs"] = std::move(jobs);
}

void ResumeIdle(TFiscalReceiptQueue& queue, const std::vector<TFiscalRequestRecord>& idle,
                TJson& j) {
    int n = 0;
    for (const auto& rec : idle)
        if (queue.Enqueue({rec.ID, rec.DeviceID, rec.RequestJSON})) ++n;
    j["resumed"] = n;
}

void IgnoreIdle(TFiscalReceiptQueue& queue, const std::vector<TFiscalRequestRecord>& idle,
                TJson& j) {
    int n = 0;
    const std::string reply = FailureJson("Ignorat manual de utilizator.");
    for (const auto& rec : idle)
        if (queue.Journal().UpdateStatusIf(rec.ID, {frsPending}, frsIgnored, reply)) ++n;
    j["ignored"] = n;
}

// ---- actions on one job, named by "id" ----

// Prints the rest of a blocked job's receipt.
TActionReply ContinueJob(TFiscalRequestRecord& rec, const TActionRequest& rq) {
    static const char* kNotBlocked = "Job-ul nu este in stare blocata (nimic de continuat).";
    TFiscalDeviceConfig cfg;
    if (!rq.Queue.Devices().TryFind(rec.DeviceID, cfg))
        return Reply(400, FailureJson("Device fiscal negasit."));
    if (rec.Status != frsBlocked) return Reply(400, FailureJson(kNotBlocked));
    TFiscalDeviceLockGuard guard(cfg.ID, ActionLockMs());
    if (!guard) return Reply(503, FailureJson("Device fiscal ocupat - reincercati."));
    rec = rq.Queue.Journal().TryGetByID(rq.Id);
    if (rec.Status != frsBlocked ||
        !rq.Queue.Journal().UpdateStatusIf(rq.Id, {frsBlocked}, frsProcessing, rec.ResponseJSON))
        return Reply(400, FailureJson(kNotBlocked));
    TFiscalProgressWriteBehind progress(rq.Queue.Journal());
    const TFiscalRunResult result = RunJobGuarded(
        [&] {
            TFiscalReceiptProgressScope scope(FiscalJobProgressJournal(rq.Id, progress));
            return ContinueBlockedFiscalJob(rq.Queue.Journal(), rq.Queue.Devices(), rq.Id, cfg,
                                            rq.Log);
        },
        "reluare", "Continue", rq.Id, rq.Log);
    progress.DropUnhanded();
    return StoreActionResult(rq.Queue.Journal(), rq.Id, result, rq.Log);
}

// Prints a failed or waiting job anew, once the device shows no open receipt.
TActionReply RetryJob(TFiscalRequestRecord& rec, const TActionRequest& rq) {
    static const char* kNothing =
        "Job-ul nu este esuat si nici in asteptare (nimic de reincercat).";
    static const char* kTracked =
        "Job-ul este inca in coada sau in lucru - nu poate fi reincercat acum.";
    static const char* kOpened =
        "Job-ul a deschis un bon pe device si rezultatul lui nu este stabilit - nu poate fi "
        "reincercat (s-ar putea tipari de doua ori). Rezolvati-l intai: continue, cancel sau "
        "forceclose; daca bonul NU s-a tiparit, declarati-l esuat cu action=fail.";
    const std::string& id = rq.Id;
    if (rec.Status == frsBlocked) return Reply(409, FailureJson(kOpened));
    if (rec.Status != frsFailed && rec.Status != frsPending)
        return Reply(400, FailureJson(kNothing));
    if (rq.Queue.IsTracked(id)) return Reply(409, FailureJson(kTracked));
    TFiscalDeviceConfig cfg;
    if (!rq.Queue.Devices().TryFind(rec.DeviceID, cfg))
        return Reply(400, FailureJson("Device fiscal negasit."));
    TFiscalDeviceLockGuard guard(cfg.ID, ActionLockMs());
    if (!guard) return Reply(503, FailureJson("Device fiscal ocupat - reincercati."));
    rec = rq.Queue.Journal().TryGetByID(id);
    if (rec.Status == frsBlocked) return Reply(409, FailureJson(kOpened));
    if (rec.Status != frsFailed && rec.Status != frsPending)
        return Reply(400, FailureJson(kNothing));
    if (rq.Queue.IsTracked(id)) return Reply(409, FailureJson(kTracked));
    auto refuse = [&](int http, const std::string& text) {
        const std::string reply = FailureJson(text);
        rq.Queue.Journal().UpdateStatusIf(id, {frsFailed, frsPending}, frsFailed, reply);
        return Reply(http, reply);
    };
    IFiscalDevicePtr dev = ConnectDevice(rq.Queue.Devices(), cfg, rq.Log);
    if (!dev)
        return refuse(502,
                      "Nu s-a putut conecta la device-ul fiscal pentru verificarea "
                      "statusului.");
    TFiscalStatus st;
    if (!dev->ReadStatus(st)) {
        dev->Disconnect();
        return refuse(502,
                      "Nu s-a putut citi statusul device-ului - reincercarea nu e sigura "
                      "fara aceasta confirmare.");
    }
    dev->Disconnect();
    if (st.FiscalReceiptOpen)
        return refuse(409,
                      "Device-ul are deja un bon fiscal DESCHIS (probabil orfan, dintr-un "
                      "alt job) - rezolva-l intai (continue/cancel) inainte de a "
                      "reincerca acest job.");
    dev.reset();
    if (!rq.Queue.Journal().UpdateStatusIf(id, {frsFailed, frsPending}, frsProcessing, ""))
        return Reply(400, FailureJson(kNothing));
    TFiscalProgressWriteBehind progress(rq.Queue.Journal());
    const TFiscalRunResult result = RunJobGuarded(
        [&] {
            TFiscalReceiptProgressScope scope(FiscalJobProgressJournal(id, progress));
            return RunFiscalReceipt(rq.Queue.Devices(), rq.Queue.EurRate(), rec.RequestJSON, cfg,
                                    rq.Log);
        },
        "reincercare", "Retry", id, rq.Log);
    progress.DropUnhanded();
    return StoreActionResult(rq.Queue.Journal(), id, result, rq.Log);
}

// The texts and final state of "cancel" and "fail", which differ in nothing else.
struct TCancelTexts {
    TFiscalRequestStatus Final;
    const char* NotCancellable;
    const char* PendingDone;
    const char* ConnectFailed;
    const char* Done;
};

const TCancelTexts kCancelTexts{
    frsCancelled,
    "Job-ul nu este blocat si nici in asteptare (nimic de anulat).",
    "Job renuntat (era in asteptare, fara bon deschis pe device).",
    "Nu s-a putut conecta la device-ul fiscal pentru anulare.",
    "Bon anulat cu succes - casa deblocata.",
};

const TCancelTexts kFailTexts{
    frsFailed,
    "Job-ul nu este blocat si nici in asteptare (nimic de inchis ca esuat).",
    "Job marcat ca esuat (era in asteptare, fara bon deschis pe device).",
    "Nu s-a putut conecta la device-ul fiscal pentru inchiderea bonului esuat.",
    "Bon anulat pe device - casa deblocata, job marcat ca esuat.",
};

// A waiting job ends at once; a blocked one has its open receipt cancelled
// on the device (or found already gone) first.
TActionReply EndJob(TFiscalRequestRecord& rec, const TActionRequest& rq, const TCancelTexts& t) {
    if (rec.Status == frsPending) {
        const std::string reply = Confirmation(t.PendingDone);
        if (rq.Queue.Journal().UpdateStatusIf(rq.Id, {frsPending}, t.Final, reply))
            return Reply(200, reply);
        // The worker (or another action) took it meanwhile.
        rec = rq.Queue.Journal().TryGetByID(rq.Id);
    }
    if (rec.Status != frsBlocked) return Reply(400, FailureJson(t.NotCancellable));
    return CancelBlocked(rq.Queue, rec, t.Final, t.NotCancellable, t.ConnectFailed, t.Done, rq.Log);
}

TActionReply CancelJob(TFiscalRequestRecord& rec, const TActionRequest& rq) {
    return EndJob(rec, rq, kCancelTexts);
}

TActionReply FailJob(TFiscalRequestRecord& rec, const TActionRequest& rq) {
    return EndJob(rec, rq, kFailTexts);
}

// Closes a blocked job's open receipt with the exact amount paid in one
// payment type.
TActionReply ForceCloseJob(TFiscalRequestRecord& rec, const TActionRequest& rq) {
    static const char* kNotBlocked = "Job-ul nu este in stare blocata (nimic de inchis fortat).";
    if (rec.Status != frsBlocked) return Reply(400, FailureJson(kNotBlocked));
    TBlockedJobDevice device(rq.Queue, rec, kNotBlocked,
                             "Nu s-a putut conecta la device-ul fiscal pentru inchidere fortata.",
                             rq.Log);
    if (device.Refusal) return *device.Refusal;
    IFiscalDevice* dev = device.Dev.get();
    TFiscalStatus st;
    if (!dev->ReadStatus(st)) {
        dev->Disconnect();
        return Reply(502, FailureJson("Nu s-a putut citi statusul device-ului - inchiderea "
                                      "fortata nu e sigura fara aceasta confirmare."));
    }
    if (!st.FiscalReceiptOpen) {
        const TFiscalReceiptNumbers numbers = JobNumbers(rq.Queue.Journal().TryGetByID(rec.ID));
        const bool closed = ReadFiscalReceiptFate(*dev, numbers) == rfClosed;
        dev->Disconnect();
        if (closed)
            return Reply(
                200, CompleteFromDevice(rq.Queue.Journal(), rec.ID, numbers.WhenClosed(),
                                        fmt::format("Bonul acestui job era deja inchis pe casa de "
                                                    "marcat (bon nr. {}) - job finalizat, nimic de "
                                                    "inchis fortat.",
                                                    numbers.WhenClosed())));
        return Reply(409,
                     FailureJson("Device-ul nu are niciun bon deschis - nimic de inchis fortat."));
    }
    const auto r = dev->ForceCloseWithExactPayment(ParsePaymentType(rq.PaymentType));
    dev->Disconnect();
    if (!r.Success)
        return Reply(422, FailureJson("Inchiderea fortata a esuat: " +
                                      (r.ErrorMsg.empty() ? std::string("motiv necunoscut")
                                                          : Apostrophes(r.ErrorMsg))));
    TJson j = TJson::object();
    j["success"] = true;
    j["message"] = fmt::format("Bon inchis fortat cu succes ({}).", rq.PaymentType);
    j["slipNumber"] = r.SlipNumber;
    j["zReportNumber"] = r.ZReportNum;
    const std::string reply = DumpJsonEscaped(j);
    rq.Queue.Journal().UpdateStatusIf(rq.Id, {frsBlocked}, frsCompleted, reply);
    return Reply(200, reply);
}

// The operator looked at the printer and says the blocked job's receipt was
// printed, where the device cannot tell: the sale is recorded without
// printing again. The device is asked first: a receipt it shows closed
// completes the job with its own number, one still open or never closed was
// not printed, and the statement is refused.
TActionReply PrintedJob(TFiscalRequestRecord& rec, const TActionRequest& rq) {
    static const char* kNotBlocked =
        "Job-ul nu este in stare blocata (nimic de confirmat ca tiparit).";
    if (rec.Status != frsBlocked) return Reply(400, FailureJson(kNotBlocked));
    TBlockedJobDevice device(rq.Queue, rec, kNotBlocked,
                             "Nu s-a putut conecta la casa de marcat pentru confirmarea bonului.",
                             rq.Log);
    if (device.Refusal) return *device.Refusal;
    IFiscalDevice* dev = device.Dev.get();
    const TFiscalReceiptNumbers numbers = JobNumbers(rq.Queue.Journal().TryGetByID(rec.ID));
    TFiscalReceiptState acct;
    const bool read = ReadFiscalReceiptAccount(*dev, acct);
    dev->Disconnect();
    if (!read) return Reply(502, FailureJson(kUnreadableText));
    if (acct.Open)
        return Reply(409, FailureJson("Pe casa de marcat este inca un bon deschis, deci bonul "
                                      "acestui job nu s-a tiparit: continuati-l (action=continue) "
                                      "sau anulati-l (action=cancel)."));
    switch (FiscalReceiptFate(acct, numbers)) {
        case rfClosed:
            return Reply(200, CompleteFromDevice(
                                  rq.Queue.Journal(), rec.ID, numbers.WhenClosed(),
                                  fmt::format("Bonul acestui job este inchis pe casa de marcat "
                                              "(bon nr. {}) - job finalizat.",
                                              numbers.WhenClosed())));
        case rfNotClosed: {
            const std::string reply = FailureJson(
                "Casa de marcat arata ca bonul acestui job NU s-a inchis, deci nu s-a tiparit - "
                "job marcat esuat; bonul poate fi tiparit din nou.");
            if (!rq.Queue.Journal().UpdateStatusIf(rq.Id, {frsBlocked}, frsFailed, reply))
                return Reply(400, FailureJson(kNotBlocked));
            return Reply(409, reply);
        }
        default:
            break;
    }
    TJson j = TJson::object();
    j["success"] = true;
    j["message"] = "Bon confirmat ca tiparit de operator - casa deblocata.";
    j["slipNumber"] = rq.SlipNumber;
    j["confirmedByOperator"] = true;
    const std::string reply = DumpJsonEscaped(j);
    if (!rq.Queue.Journal().UpdateStatusIf(rq.Id, {frsBlocked}, frsCompleted, reply))
        return Reply(400, FailureJson(kNotBlocked));
    return Reply(200, reply);
}

// Hides a job that no longer holds a receipt open and is not being printed;
// the row stays for audit.
TActionReply DeleteJob(TFiscalRequestRecord& rec, const TActionRequest& rq) {
    if (rec.Status == frsBlocked)
        return Reply(409, FailureJson("Job-ul e inca BLOCAT - device-ul are fizic un bon deschis. "
                                      "Rezolva-l intai (continue / cancel / forceclose), abia apoi "
                                      "poate fi sters."));
    if (!rq.Queue.Journal().MarkDeleted(rq.Id))
        return Reply(409, FailureJson("Job-ul este in lucru pe device - poate fi sters doar dupa "
                                      "ce tiparirea se termina."));
    return Reply(200, Confirmation("Job marcat ca sters (ramane in baza, pentru audit)."));
}

// The queue actions, in the order the refusal of an unknown one lists them.
// Each has either OnIdle or OnJob.
struct TQueueAction {
    const char* Name;
    // Adds its member to {"success":true} over the idle pending jobs.
    void (*OnIdle)(TFiscalReceiptQueue& queue, const std::vector<TFiscalRequestRecord>& idle,
                   TJson& reply);
    // Acts on the existing job named by "id".
    TActionReply (*OnJob)(TFiscalRequestRecord& rec, const TActionRequest& rq);
    // "paymentType" must be "cash" or "card" (checked before the job is looked up).
    bool NeedsPaymentType = false;
};

// clang-format off
const TQueueAction kQueueActions[] = {
    {"count",      CountIdle,  nullptr},
    {"resume",     ResumeIdle, nullptr},
    {"ignore",     IgnoreIdle, nullptr},
    {"continue",   nullptr,    ContinueJob},
    {"retry",      nullptr,    RetryJob},
    {"cancel",     nullptr,    CancelJob},
    {"fail",       nullptr,    FailJob},
    {"printed",    nullptr,    PrintedJob},
    {"forceclose", nullptr,    ForceCloseJob, true},
    {"delete",     nullptr,    DeleteJob},
};
// clang-format on

// "action trebuie sa fie count, resume, ..., forceclose sau delete."
std::string UnknownActionText() {
    std::string text = "action trebuie sa fie ";
    const size_t n = std::size(kQueueActions);
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) text += i + 1 == n ? " sau " : ", ";
        text += kQueueActions[i].Name;
    }
    return text + ".";
}

TActionReply RunAction(TFiscalReceiptQueue& queue, const TJson& body, const TFiscalLogEvent& log) {
    const TActionRequest rq{LowerAscii(JsonStr(body, "action")),
                            JsonStr(body, "id"),
                            LowerAscii(JsonStr(body, "paymentType", "cash")),
                            std::max(0, JsonInt(body, "slipNumber", 0)),
                            log,
                            queue};
    const auto* action = std::find_if(std::begin(kQueueActions), std::end(kQueueActions),
                                      [&](const TQueueAction& a) { return rq.Action == a.Name; });
    if (action == std::end(kQueueActions)) return Reply(400, FailureJson(UnknownActionText()));

    if (action->OnIdle) {
        std::vector<TFiscalRequestRecord> idle;
        for (auto& rec : queue.Journal().GetAllPending())
            if (!queue.IsTracked(rec.ID)) idle.push_back(std::move(rec));
        TJson j = TJson::object();
        j["success"] = true;
        action->OnIdle(queue, idle, j);
        return Reply(200, DumpJsonEscaped(j));
    }

    if (rq.Id.empty())
        return Reply(400, FailureJson("Lipseste \"id\" pentru actiunea " + rq.Action + "."));
    if (action->NeedsPaymentType && rq.PaymentType != "cash" && rq.PaymentType != "card")
        return Reply(400, FailureJson("\"paymentType\" trebuie sa fie \"cash\" sau \"card\"."));
    TFiscalRequestRecord rec = queue.Journal().TryGetByID(rq.Id);
    if (!rec.Found) return Reply(404, FailureJson("ID negasit."));
    return action->OnJob(rec, rq);
}

}  // namespace

std::string SubmitFiscalReceipt(TFiscalReceiptQueue& AQueue, const std::string& ABody, bool AAsync,
                                int AWaitMs, const TFiscalLogEvent& AOnLog, int& AHttpStatus) {
    TJson rq;
    if (!ParseJsonText(ABody, rq) || !rq.is_object()) {
        AHttpStatus = 400;
        return FailureJson(kJsonInvalidText);
    }
    return SubmitFiscalReceipt(AQueue, ABody, rq, AAsync, AWaitMs, AOnLog, AHttpStatus);
}

std::string SubmitFiscalReceipt(TFiscalReceiptQueue& AQueue, const std::string& ABody,
                                const TJson& rq, bool AAsync, int AWaitMs,
                                const TFiscalLogEvent& AOnLog, int& AHttpStatus) {
    AHttpStatus = 200;
    TFiscalDeviceConfig cfg;
    if (!AQueue.Devices().TryFind(JsonStr(rq, "deviceId"), cfg)) {
        AHttpStatus = 400;
        return FailureJson("Device fiscal negasit.");
    }
    // The caller's key for this receipt: a request sent again (its reply was
    // lost) is answered from the job the first one made, never printed anew.
    const std::string clientKey = Trim(JsonStr(rq, "clientKey"));
    if (const auto known = AQueue.Journal().TryGetByClientKey(clientKey); known.Found)
        return KnownJobReply(known, AHttpStatus);
    TJson errors = TJson::array();
    const bool valid =
        ValidateFiscalReceipt(rq, AQueue.EurRate(), errors);  // may raise EFiscalRequestShape
    const std::string mode = AAsync ? "async" : "sync";
    const std::string id = NewJobId();
    // Journals the job in one synced commit, with what it comes to: claimed
    // for printing under the device lock, accepted for the queue ("pending",
    // a promise to the caller), or the refusal it is answered with. False,
    // with the answer set, when another request made the job of the same key.
    std::string knownReply;
    const auto journal = [&](TFiscalRequestStatus status, const std::string& reply,
                             TFiscalClaimSync* claimSync = nullptr) {
        try {
            AQueue.Journal().InsertJob(id, cfg.ID, mode, ABody, clientKey, status, reply,
                                       claimSync);
            return true;
        } catch (const ESqliteError&) {
            // The same key sent twice at once: the other request made the job.
            const auto known = AQueue.Journal().TryGetByClientKey(clientKey);
            if (!known.Found) throw;
            knownReply = KnownJobReply(known, AHttpStatus);
            return false;
        }
    };
    // A refusal the caller is answered with, journalled as the job's end.
    const auto refuse = [&](int http, TFiscalRequestStatus status, const TJson& j) {
        const std::string reply = DumpJsonEscaped(j);
        if (!journal(status, reply)) return knownReply;
        AHttpStatus = http;
        return reply;
    };
    // An asynchronous job left to the queue.
    const auto queue = [&](const std::string& message) {
        if (!journal(frsPending, "")) return knownReply;
        AHttpStatus = 202;
        return Queue(AQueue, id, cfg.ID, ABody, message);
    };
    if (!valid) {
        TJson j = TJson::object();
        j["success"] = false;
        j["invalid"] = true;
        j["errorMessage"] = fmt::format("Bonul are {} {} de validare.", errors.size(),
                                        errors.size() == 1 ? "eroare" : "erori");
        j["errors"] = errors;
        j["id"] = id;
        return refuse(422, frsInvalid, j);
    }

    const std::string statusHint = "Verificati GET /fiscal/receipt/status/" + id;
    if (AQueue.Journal().HasBlockedJobs(cfg.ID)) {
        if (AAsync)
            return queue(
                "Bon acceptat, in asteptare - device-ul are deja un bon blocat neresolvat. " +
                statusHint);
        TJson j = TJson::object();
        j["success"] = false;
        j["errorMessage"] =
            "Bon deja deschis, dar blocat pe acest device - rezolvati intai (POST /fiscal/queue "
            "action=continue, sau /fiscal/cancel) inainte de a trimite bonuri noi.";
        j["id"] = id;
        return refuse(409, frsFailed, j);
    }

    const int waitMs = AAsync ? 0 : std::max(0, AWaitMs);
    TFiscalDeviceLockGuard guard(cfg.ID, static_cast<std::uint32_t>(waitMs));
    if (!guard) {
        if (AAsync) return queue("Bon acceptat, in asteptare. " + statusHint);
        TJson j = TJson::object();
        j["success"] = false;
        j["errorMessage"] = fmt::format(
            "AMEF este ocupat cu un job aflat inca in executie - timpul de asteptare ({} sec) a "
            "fost depasit.",
            waitMs / 1000);
        j["busy"] = true;
        j["id"] = id;
        return refuse(503, frsFailed, j);
    }
    // The claim, the one write that must be on the disk before the printer
    // acts: the job is journalled and claimed in this one commit, whose sync
    // runs while the device is connected and read; the receipt is opened
    // only once it is on the disk.
    TFiscalClaimSync claimSync;
    if (!journal(frsProcessing, "", &claimSync)) return knownReply;
    TFiscalProgressWriteBehind progress(AQueue.Journal());
    const TFiscalRunResult result = RunJobGuarded(
        [&] {
            TFiscalReceiptProgressScope scope(
                FiscalJobProgressJournal(id, progress),
                [&claimSync](std::string& error) { return claimSync.Wait(error); });
            return ProcessValidFiscalReceipt(AQueue.Devices(), rq, cfg, AOnLog);
        },
        "procesare", "Receipt", id, AOnLog);
    progress.DropUnhanded();
    LogLine(AOnLog, fmt::format("[AMEF][Receipt {}] Salvez in baza de date: lungime={}, "
                                "inceput=\"{}\"",
                                id, result.Document.size(), result.Document.substr(0, 120)));
    const auto status = JobStatus(result, true, AHttpStatus);
    StoreRunResult(AQueue.Journal(), id, status, result.Document, AOnLog);
    const auto back = AQueue.Journal().TryGetByID(id);
    LogLine(AOnLog, fmt::format("[AMEF][Receipt {}] Verificare dupa salvare: status={}, lungime "
                                "raspuns salvat={}",
                                id, back.Found ? "gasit" : "NEGASIT", back.ResponseJSON.size()));
    guard.Release();
    return FiscalJobReply(result.Document, id);
}

std::string GetFiscalJobStatus(TFiscalReceiptStore& AJournal, const std::string& AID,
                               int& AHttpStatus) {
    const auto rec = AJournal.TryGetByID(AID);
    if (!rec.Found) {
        AHttpStatus = 404;
        return FailureJson("ID negasit.");
    }
    AHttpStatus = 200;
    TJson j = TJson::object();
    j["id"] = rec.ID;
    j["status"] = FiscalRequestStatusToStr(rec.Status);
    j["createdAt"] = rec.CreatedAt;
    j["updatedAt"] = rec.UpdatedAt;
    // The stored request keeps the operator's password for the printing;
    // replies never show it.
    TJson request = EmbeddedJson(rec.RequestJSON);
    j["request"] = request.is_string() ? TJson(MaskOperatorPassword(request.get<std::string>()))
                                       : MaskOperatorPasswordJson(request);
    j["response"] = EmbeddedJson(rec.ResponseJSON);
    j["responseHistory"] = rec.ResponseHistory;
    return DumpJsonEscaped(j);
}

std::string ListFiscalJobs(TFiscalReceiptStore& AJournal, const std::string& ADeviceID, int ALimit,
                           int AOffset, const std::string& AStatusFilter, int& AHttpStatus) {
    AHttpStatus = 200;
    const int limit = ALimit < 1 ? 50 : std::min(ALimit, 500);
    const int offset = std::max(AOffset, 0);
    const auto rows = AJournal.GetRecent(ADeviceID, limit, AStatusFilter, offset);
    TJson j = TJson::object();
    j["success"] = true;
    j["totalCount"] = AJournal.GetCount(ADeviceID, AStatusFilter);
    j["limit"] = limit;
    j["offset"] = offset;
    TJson items = TJson::array();
    for (const auto& rec : rows) {
        TJson o = TJson::object();
        o["id"] = rec.ID;
        o["deviceId"] = rec.DeviceID;
        o["mode"] = rec.Mode;
        o["status"] = FiscalRequestStatusToStr(rec.Status);
        o["createdAt"] = rec.CreatedAt;
        o["updatedAt"] = rec.UpdatedAt;
        o["response"] = EmbeddedJson(rec.ResponseJSON);
        items.push_back(std::move(o));
    }
    j["count"] = items.size();
    j["items"] = std::move(items);
    // "count" comes after "items".
    TJson out = TJson::object();
    for (const char* k : {"success", "totalCount", "limit", "offset", "items", "count"})
        out[k] = j[k];
    return DumpJsonEscaped(out);
}

std::string ExecuteFiscalQueueAction(TFiscalReceiptQueue& AQueue, const std::string& ABody,
                                     int& AHttpStatus, const TFiscalLogEvent& AOnLog) {
    TJson body;
    if (!ParseJsonText(ABody, body) || !body.is_object()) {
        AHttpStatus = 400;
        return FailureJson(kJsonInvalidText);
    }
    const auto r = RunAction(AQueue, body, AOnLog);
    AHttpStatus = r.Http;
    return r.Text;
}

TFiscalRunResult ContinueBlockedFiscalJob(TFiscalReceiptStore& AJournal,
                                          const TFiscalDeviceStore& ADevices,
                                          const std::string& AID, const TFiscalDeviceConfig& ACfg,
                                          const TFiscalLogEvent& AOnLog) {
    const auto rec = AJournal.TryGetByID(AID);
    if (!rec.Found) return {roFailed, FailureJson("ID negasit.")};
    const std::string tag = "[AMEF][Continue " + AID + "] ";
    TJson saved = TJson::parse(rec.ResponseJSON, nullptr, false);
    int n = 0;
    const TJson* lines = nullptr;
    if (saved.is_discarded() || !saved.is_object()) {
        LogLine(AOnLog, tag +
                            "EROARE: Rec.ResponseJSON nu s-a putut parsa ca JSON. Continut brut: " +
                            rec.ResponseJSON);
    } else if (auto it = saved.find("lines"); it != saved.end() && it->is_array()) {
        lines = &*it;
        for (const auto& l : *it)
            if (l.is_object() && JsonBool(l, "executed", false)) ++n;
        LogLine(AOnLog, fmt::format("{}Istoric gasit: {} linii salvate, {} executate cu succes "
                                    "(ASkipSteps={}).",
                                    tag, it->size(), n, n));
    } else {
        LogLine(AOnLog, tag + "EROARE: raspunsul salvat nu are camp \"lines\". Continut: " +
                            rec.ResponseJSON);
    }
    const bool interrupted = saved.is_object() && JsonBool(saved, "interrupted", false);
    return ContinueFiscalReceiptRun(ADevices, rec.RequestJSON, ACfg, n, AOnLog, lines, interrupted);
}

int ResolveBlockedFiscalJobs(TFiscalReceiptStore& AJournal, const std::string& ADeviceID,
                             bool AClosed, const std::string& AReply, int ASlipNumber) {
    int n = 0;
    for (const auto& rec : AJournal.GetRecent(ADeviceID, 500, "blocked", 0)) {
        // A job known to have opened another receipt than the one acted on
        // stays blocked: what became of its own receipt is settled on it.
        const int slip = JobNumbers(rec).WhenClosed();
        if (ASlipNumber > 0 && slip > 0 && slip != ASlipNumber) continue;
        if (AJournal.UpdateStatusIf(rec.ID, {frsBlocked}, AClosed ? frsCompleted : frsCancelled,
                                    AReply))
            ++n;
    }
    return n;
}

std::function<void(const std::string&)> FiscalJobProgressJournal(
    const std::string& AID, TFiscalProgressWriteBehind& AWrite) {
    // Lazy, and written by the journal's thread while the next step goes to
    // the printer: lost to a power cut, the job is blocked at the next start
    // with less progress than the printer made, and the printer's own
    // account settles the rest.
    return [AID, &AWrite](const std::string& progress) { AWrite.Start(AID, progress); };
}

int MarkInterruptedFiscalJobs(TFiscalReceiptStore& AJournal, const TFiscalLogEvent& AOnLog) {
    int n = 0;
    for (const auto& rec : AJournal.GetRecent("", 500, "processing", 0)) {
        // How far the lost run got is known only as far as it journalled
        // the steps the printer confirmed; the step after them may have been
        // carried out. The continuation asks the printer before it sends
        // anything.
        TJson lines = TJson::array();
        const TJson saved = TJson::parse(rec.ResponseJSON, nullptr, false);
        if (saved.is_object())
            if (auto it = saved.find("lines"); it != saved.end() && it->is_array()) lines = *it;
        TJson j = TJson::object();
        j["success"] = false;
        j["blocked"] = true;
        j["blockReason"] =
            "Serviciul s-a oprit in timpul tiparirii acestui bon. La continuare (POST "
            "/fiscal/queue action=continue) se citeste intai bonul de pe casa de marcat: se reia "
            "de unde a ramas, sau, daca nu se poate sti cat s-a tiparit, bonul deschis se anuleaza "
            "si se tipareste din nou intreg; un bon gasit inchis incheie jobul fara alta tiparire.";
        j["receiptStillOpen"] = true;
        j["remainingLines"] = TJson::array();
        j["interrupted"] = true;
        j["lines"] = std::move(lines);
        if (AJournal.UpdateStatusIf(rec.ID, {frsProcessing}, frsBlocked, DumpJsonEscaped(j))) {
            ++n;
            LogLine(AOnLog, "[AMEF][Receipt " + rec.ID +
                                "] Job intrerupt de oprirea serviciului - marcat blocat.");
        }
    }
    return n;
}

}  // namespace kv
