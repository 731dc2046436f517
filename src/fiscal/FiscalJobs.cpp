#include "fiscal/FiscalJobs.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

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

namespace kv {

namespace {

void LogLine(const TFiscalLogEvent& log, const std::string& line) {
    if (!log) return;
    try {
        log(line);
    } catch (...) {
    }
}

std::string ErrorReply(const std::string& message) {
    TJson j = TJson::object();
    j["success"] = false;
    j["errorMessage"] = message;
    return DumpJson(j);
}

std::string Confirmation(const std::string& message) {
    TJson j = TJson::object();
    j["success"] = true;
    j["message"] = message;
    return DumpJson(j);
}

std::string Apostrophes(std::string text) {
    std::replace(text.begin(), text.end(), '"', '\'');
    return text;
}

bool Contains(const std::string& text, const char* what) {
    return text.find(what) != std::string::npos;
}

// The classification of an engine result.
TFiscalRequestStatus Classify(const std::string& result, bool allowInvalid, int& http) {
    if (Contains(result, "\"success\":true")) {
        http = 200;
        return frsCompleted;
    }
    if (Contains(result, "\"blocked\":true")) {
        http = 409;
        return frsBlocked;
    }
    http = 422;
    if (allowInvalid && Contains(result, "\"invalid\":true")) return frsInvalid;
    return frsFailed;
}

TJson EmbeddedJson(const std::string& text) {
    if (text.empty()) return nullptr;
    TJson j = TJson::parse(text, nullptr, false);
    if (j.is_discarded()) return text;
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
    return DumpJson(j);
}

std::string Queue(const std::string& id, const std::string& deviceID, const std::string& body,
                  const std::string& message) {
    std::string refusal;
    if (!TFiscalReceiptQueue::Enqueue({id, deviceID, body}, &refusal))
        return PendingReply(id, refusal);
    return PendingReply(id, message);
}

// The device connection the queue actions make themselves.
IFiscalDevicePtr ConnectDevice(const TFiscalDeviceConfig& cfg, const TFiscalLogEvent& log) {
    IFiscalDevicePtr dev = MakeFiscalDevice(cfg.Vendor, log);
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

// cancel and fail of a blocked job: the open receipt is cancelled on the
// device (or found already gone), then the job ends in AFinal.
TActionReply CancelBlocked(const TFiscalRequestRecord& rec, TFiscalRequestStatus final,
                           const char* notBlockedText, const char* connectText,
                           const char* doneText, const TFiscalLogEvent& log) {
    TFiscalDeviceConfig cfg;
    if (!TFiscalDeviceStore::TryFind(rec.DeviceID, cfg))
        return Reply(400, ErrorReply("Device fiscal negasit."));
    TFiscalDeviceLockGuard guard(cfg.ID, ActionLockMs());
    if (!guard) return Reply(503, ErrorReply("Device fiscal ocupat - reincercati."));
    if (TFiscalReceiptStore::TryGetByID(rec.ID).Status != frsBlocked)
        return Reply(400, ErrorReply(notBlockedText));
    IFiscalDevicePtr dev = ConnectDevice(cfg, log);
    if (!dev) return Reply(502, ErrorReply(connectText));
    TFiscalStatus st;
    if (dev->ReadStatus(st) && !st.FiscalReceiptOpen) {
        // Nothing left open on the device (closed or cancelled elsewhere):
        // the job is resolved without touching the printer.
        dev->Disconnect();
        const std::string reply = Confirmation(
            "Device-ul nu mai are niciun bon deschis - job rezolvat fara anulare pe device, casa "
            "deblocata.");
        if (!TFiscalReceiptStore::UpdateStatusIf(rec.ID, {frsBlocked}, final, reply))
            return Reply(400, ErrorReply(notBlockedText));
        return Reply(200, reply);
    }
    std::string error;
    const bool ok = dev->CancelFiscalReceipt(error);
    dev->Disconnect();
    if (!ok)
        return Reply(
            422, ErrorReply("Anularea a esuat: " + (error.empty() ? std::string("motiv necunoscut")
                                                                  : Apostrophes(error))));
    const std::string reply = Confirmation(doneText);
    TFiscalReceiptStore::UpdateStatusIf(rec.ID, {frsBlocked}, final, reply);
    return Reply(200, reply);
}

TActionReply RunAction(const TJson& body, const TFiscalLogEvent& log) {
    const std::string action = LowerAscii(JsonStr(body, "action"));
    const std::string id = JsonStr(body, "id");
    const std::string paymentType = LowerAscii(JsonStr(body, "paymentType", "cash"));

    if (action == "count" || action == "resume" || action == "ignore") {
        std::vector<TFiscalRequestRecord> idle;
        for (auto& rec : TFiscalReceiptStore::GetAllPending())
            if (!TFiscalReceiptQueue::IsTracked(rec.ID)) idle.push_back(std::move(rec));
        TJson j = TJson::object();
        j["success"] = true;
        if (action == "count") {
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
        } else if (action == "resume") {
            int n = 0;
            for (const auto& rec : idle)
                if (TFiscalReceiptQueue::Enqueue({rec.ID, rec.DeviceID, rec.RequestJSON})) ++n;
            j["resumed"] = n;
        } else {
            int n = 0;
            const std::string reply = ErrorReply("Ignorat manual de utilizator.");
            for (const auto& rec : idle)
                if (TFiscalReceiptStore::UpdateStatusIf(rec.ID, {frsPending}, frsIgnored, reply))
                    ++n;
            j["ignored"] = n;
        }
        return Reply(200, DumpJson(j));
    }

    static const char* const actions[] = {"continue", "retry",      "cancel",
                                          "fail",     "forceclose", "delete"};
    if (std::find_if(std::begin(actions), std::end(actions),
                     [&](const char* a) { return action == a; }) == std::end(actions))
        return Reply(400, ErrorReply("action trebuie sa fie count, resume, ignore, continue, "
                                     "retry, cancel, fail, forceclose sau delete."));
    if (id.empty())
        return Reply(400, ErrorReply("Lipseste \"id\" pentru actiunea " + action + "."));
    if (action == "forceclose" && paymentType != "cash" && paymentType != "card")
        return Reply(400, ErrorReply("\"paymentType\" trebuie sa fie \"cash\" sau \"card\"."));
    TFiscalRequestRecord rec = TFiscalReceiptStore::TryGetByID(id);
    if (!rec.Found) return Reply(404, ErrorReply("ID negasit."));

    if (action == "continue") {
        static const char* kNotBlocked = "Job-ul nu este in stare blocata (nimic de continuat).";
        TFiscalDeviceConfig cfg;
        if (!TFiscalDeviceStore::TryFind(rec.DeviceID, cfg))
            return Reply(400, ErrorReply("Device fiscal negasit."));
        if (rec.Status != frsBlocked) return Reply(400, ErrorReply(kNotBlocked));
        TFiscalDeviceLockGuard guard(cfg.ID, ActionLockMs());
        if (!guard) return Reply(503, ErrorReply("Device fiscal ocupat - reincercati."));
        rec = TFiscalReceiptStore::TryGetByID(id);
        if (rec.Status != frsBlocked ||
            !TFiscalReceiptStore::UpdateStatusIf(id, {frsBlocked}, frsProcessing, rec.ResponseJSON))
            return Reply(400, ErrorReply(kNotBlocked));
        std::string result;
        try {
            result = ContinueBlockedFiscalJob(id, cfg, log);
        } catch (...) {
            std::string cls, msg;
            CurrentExceptionText(cls, msg);
            result = ErrorReply(
                fmt::format("Eroare neasteptata la reluare ({}): {}", cls, Apostrophes(msg)));
            LogLine(log, "[AMEF][Continue " + id + "] EROARE NEASTEPTATA: " + cls + ": " + msg);
        }
        int http = 200;
        const auto status = Classify(result, false, http);
        TFiscalReceiptStore::UpdateStatusIf(id, {frsProcessing}, status, result);
        return Reply(http, result);
    }

    if (action == "retry") {
        static const char* kNothing =
            "Job-ul nu este esuat si nici in asteptare (nimic de reincercat).";
        static const char* kTracked =
            "Job-ul este inca in coada sau in lucru - nu poate fi reincercat acum.";
        if (rec.Status != frsFailed && rec.Status != frsPending)
            return Reply(400, ErrorReply(kNothing));
        if (TFiscalReceiptQueue::IsTracked(id)) return Reply(409, ErrorReply(kTracked));
        TFiscalDeviceConfig cfg;
        if (!TFiscalDeviceStore::TryFind(rec.DeviceID, cfg))
            return Reply(400, ErrorReply("Device fiscal negasit."));
        TFiscalDeviceLockGuard guard(cfg.ID, ActionLockMs());
        if (!guard) return Reply(503, ErrorReply("Device fiscal ocupat - reincercati."));
        rec = TFiscalReceiptStore::TryGetByID(id);
        if (rec.Status != frsFailed && rec.Status != frsPending)
            return Reply(400, ErrorReply(kNothing));
        if (TFiscalReceiptQueue::IsTracked(id)) return Reply(409, ErrorReply(kTracked));
        auto refuse = [&](int http, const std::string& text) {
            const std::string reply = ErrorReply(text);
            TFiscalReceiptStore::UpdateStatusIf(id, {frsFailed, frsPending}, frsFailed, reply);
            return Reply(http, reply);
        };
        IFiscalDevicePtr dev = ConnectDevice(cfg, log);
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
        if (!TFiscalReceiptStore::UpdateStatusIf(id, {frsFailed, frsPending}, frsProcessing, ""))
            return Reply(400, ErrorReply(kNothing));
        std::string result;
        try {
            result = ProcessFiscalReceipt(rec.RequestJSON, cfg, log);
        } catch (...) {
            std::string cls, msg;
            CurrentExceptionText(cls, msg);
            result = ErrorReply(
                fmt::format("Eroare neasteptata la reincercare ({}): {}", cls, Apostrophes(msg)));
            LogLine(log, "[AMEF][Retry " + id + "] EROARE NEASTEPTATA: " + cls + ": " + msg);
        }
        int http = 200;
        const auto status = Classify(result, false, http);
        TFiscalReceiptStore::UpdateStatusIf(id, {frsProcessing}, status, result);
        return Reply(http, result);
    }

    if (action == "cancel" || action == "fail") {
        const bool cancel = action == "cancel";
        const char* notText =
            cancel ? "Job-ul nu este blocat si nici in asteptare (nimic de anulat)."
                   : "Job-ul nu este blocat si nici in asteptare (nimic de inchis ca esuat).";
        if (rec.Status == frsPending) {
            const std::string reply = Confirmation(
                cancel ? "Job renuntat (era in asteptare, fara bon deschis pe device)."
                       : "Job marcat ca esuat (era in asteptare, fara bon deschis pe device).");
            if (TFiscalReceiptStore::UpdateStatusIf(id, {frsPending},
                                                    cancel ? frsCancelled : frsFailed, reply))
                return Reply(200, reply);
            // The worker (or another action) took it meanwhile.
            rec = TFiscalReceiptStore::TryGetByID(id);
        }
        if (rec.Status != frsBlocked) return Reply(400, ErrorReply(notText));
        return CancelBlocked(
            rec, cancel ? frsCancelled : frsFailed, notText,
            cancel ? "Nu s-a putut conecta la device-ul fiscal pentru anulare."
                   : "Nu s-a putut conecta la device-ul fiscal pentru inchiderea bonului esuat.",
            cancel ? "Bon anulat cu succes - casa deblocata."
                   : "Bon anulat pe device - casa deblocata, job marcat ca esuat.",
            log);
    }

    if (action == "forceclose") {
        static const char* kNotBlocked =
            "Job-ul nu este in stare blocata (nimic de inchis fortat).";
        if (rec.Status != frsBlocked) return Reply(400, ErrorReply(kNotBlocked));
        TFiscalDeviceConfig cfg;
        if (!TFiscalDeviceStore::TryFind(rec.DeviceID, cfg))
            return Reply(400, ErrorReply("Device fiscal negasit."));
        TFiscalDeviceLockGuard guard(cfg.ID, ActionLockMs());
        if (!guard) return Reply(503, ErrorReply("Device fiscal ocupat - reincercati."));
        if (TFiscalReceiptStore::TryGetByID(id).Status != frsBlocked)
            return Reply(400, ErrorReply(kNotBlocked));
        IFiscalDevicePtr dev = ConnectDevice(cfg, log);
        if (!dev)
            return Reply(502, ErrorReply("Nu s-a putut conecta la device-ul fiscal pentru "
                                         "inchidere fortata."));
        TFiscalStatus st;
        if (!dev->ReadStatus(st)) {
            dev->Disconnect();
            return Reply(502, ErrorReply("Nu s-a putut citi statusul device-ului - inchiderea "
                                         "fortata nu e sigura fara aceasta confirmare."));
        }
        if (!st.FiscalReceiptOpen) {
            dev->Disconnect();
            return Reply(
                409, ErrorReply("Device-ul nu are niciun bon deschis - nimic de inchis fortat."));
        }
        const auto r = dev->ForceCloseWithExactPayment(ParsePaymentType(paymentType));
        dev->Disconnect();
        if (!r.Success)
            return Reply(422, ErrorReply("Inchiderea fortata a esuat: " +
                                         (r.ErrorMsg.empty() ? std::string("motiv necunoscut")
                                                             : Apostrophes(r.ErrorMsg))));
        TJson j = TJson::object();
        j["success"] = true;
        j["message"] = fmt::format("Bon inchis fortat cu succes ({}).", paymentType);
        j["slipNumber"] = r.SlipNumber;
        j["zReportNumber"] = r.ZReportNum;
        const std::string reply = DumpJson(j);
        TFiscalReceiptStore::UpdateStatusIf(id, {frsBlocked}, frsCompleted, reply);
        return Reply(200, reply);
    }

    // delete
    if (rec.Status == frsBlocked)
        return Reply(409, ErrorReply("Job-ul e inca BLOCAT - device-ul are fizic un bon deschis. "
                                     "Rezolva-l intai (continue / cancel / forceclose), abia apoi "
                                     "poate fi sters."));
    TFiscalReceiptStore::MarkDeleted(id);
    return Reply(200, Confirmation("Job marcat ca sters (ramane in baza, pentru audit)."));
}

}  // namespace

std::string SubmitFiscalReceipt(const std::string& ABody, bool AAsync, int AWaitMs,
                                const TFiscalLogEvent& AOnLog, int& AHttpStatus) {
    AHttpStatus = 200;
    TJson rq = TJson::parse(ABody, nullptr, false);
    if (rq.is_discarded() || !rq.is_object()) {
        AHttpStatus = 400;
        return ErrorReply("JSON invalid in corpul cererii.");
    }
    TFiscalDeviceConfig cfg;
    if (!TFiscalDeviceStore::TryFind(JsonStr(rq, "deviceId"), cfg)) {
        AHttpStatus = 400;
        return ErrorReply("Device fiscal negasit.");
    }
    TJson errors = TJson::array();
    const bool valid = ValidateFiscalReceipt(rq, errors);  // may raise EFiscalRequestShape
    const std::string mode = AAsync ? "async" : "sync";
    const std::string id = NewJobId();
    TFiscalReceiptStore::InsertPending(id, cfg.ID, mode, ABody);
    if (!valid) {
        TJson j = TJson::object();
        j["success"] = false;
        j["invalid"] = true;
        j["errorMessage"] = fmt::format("Bonul are {} {} de validare.", errors.size(),
                                        errors.size() == 1 ? "eroare" : "erori");
        j["errors"] = errors;
        j["id"] = id;
        const std::string reply = DumpJson(j);
        TFiscalReceiptStore::UpdateStatusIf(id, {frsPending}, frsInvalid, reply);
        AHttpStatus = 422;
        return reply;
    }

    const std::string statusHint = "Verificati GET /fiscal/receipt/status/" + id;
    if (TFiscalReceiptStore::HasBlockedJobs(cfg.ID)) {
        if (AAsync) {
            AHttpStatus = 202;
            return Queue(id, cfg.ID, ABody,
                         "Bon acceptat, in asteptare - device-ul are deja un bon blocat "
                         "neresolvat. " +
                             statusHint);
        }
        TJson j = TJson::object();
        j["success"] = false;
        j["errorMessage"] =
            "Bon deja deschis, dar blocat pe acest device - rezolvati intai (POST /fiscal/queue "
            "action=continue, sau /fiscal/cancel) inainte de a trimite bonuri noi.";
        j["id"] = id;
        const std::string reply = DumpJson(j);
        TFiscalReceiptStore::UpdateStatusIf(id, {frsPending}, frsFailed, reply);
        AHttpStatus = 409;
        return reply;
    }

    const int waitMs = AAsync ? 0 : std::max(0, AWaitMs);
    TFiscalDeviceLockGuard guard(cfg.ID, static_cast<std::uint32_t>(waitMs));
    if (!guard) {
        if (AAsync) {
            AHttpStatus = 202;
            return Queue(id, cfg.ID, ABody, "Bon acceptat, in asteptare. " + statusHint);
        }
        TJson j = TJson::object();
        j["success"] = false;
        j["errorMessage"] = fmt::format(
            "AMEF este ocupat cu un job aflat inca in executie - timpul de asteptare ({} sec) a "
            "fost depasit.",
            waitMs / 1000);
        j["busy"] = true;
        j["id"] = id;
        const std::string reply = DumpJson(j);
        TFiscalReceiptStore::UpdateStatusIf(id, {frsPending}, frsFailed, reply);
        AHttpStatus = 503;
        return reply;
    }
    // A resume of the queue may have handed this pending job to the worker
    // while we waited; whoever takes it first under the lock prints it.
    if (!TFiscalReceiptStore::UpdateStatusIf(id, {frsPending}, frsProcessing, "")) {
        AHttpStatus = 202;
        return PendingReply(id, "Bon preluat de coada fiscala. " + statusHint);
    }
    std::string result;
    try {
        result = ProcessFiscalReceipt(ABody, cfg, AOnLog);
    } catch (...) {
        std::string cls, msg;
        CurrentExceptionText(cls, msg);
        result = ErrorReply(
            fmt::format("Eroare neasteptata la procesare ({}): {}", cls, Apostrophes(msg)));
        LogLine(AOnLog, "[AMEF][Receipt " + id + "] EROARE NEASTEPTATA: " + cls + ": " + msg);
    }
    LogLine(AOnLog, fmt::format("[AMEF][Receipt {}] Salvez in baza de date: lungime={}, "
                                "inceput=\"{}\"",
                                id, result.size(), result.substr(0, 120)));
    const auto status = Classify(result, true, AHttpStatus);
    TFiscalReceiptStore::UpdateStatusIf(id, {frsProcessing}, status, result);
    const auto back = TFiscalReceiptStore::TryGetByID(id);
    LogLine(AOnLog, fmt::format("[AMEF][Receipt {}] Verificare dupa salvare: status={}, lungime "
                                "raspuns salvat={}",
                                id, back.Found ? "gasit" : "NEGASIT", back.ResponseJSON.size()));
    guard.Release();
    TJson reply = TJson::parse(result, nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) reply = TJson::parse(ErrorReply(result));
    reply["id"] = id;
    return DumpJson(reply);
}

std::string GetFiscalJobStatus(const std::string& AID, int& AHttpStatus) {
    const auto rec = TFiscalReceiptStore::TryGetByID(AID);
    if (!rec.Found) {
        AHttpStatus = 404;
        return ErrorReply("ID negasit.");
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
    return DumpJson(j);
}

std::string ListFiscalJobs(const std::string& ADeviceID, int ALimit, int AOffset,
                           const std::string& AStatusFilter, int& AHttpStatus) {
    AHttpStatus = 200;
    const int limit = ALimit < 1 ? 50 : std::min(ALimit, 500);
    const int offset = std::max(AOffset, 0);
    const auto rows = TFiscalReceiptStore::GetRecent(ADeviceID, limit, AStatusFilter, offset);
    TJson j = TJson::object();
    j["success"] = true;
    j["totalCount"] = TFiscalReceiptStore::GetCount(ADeviceID, AStatusFilter);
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
    return DumpJson(out);
}

std::string ExecuteFiscalQueueAction(const std::string& ABody, int& AHttpStatus,
                                     const TFiscalLogEvent& AOnLog) {
    TJson body = TJson::parse(ABody, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        AHttpStatus = 400;
        return ErrorReply("JSON invalid in corpul cererii.");
    }
    const auto r = RunAction(body, AOnLog);
    AHttpStatus = r.Http;
    return r.Text;
}

std::string ContinueBlockedFiscalJob(const std::string& AID, const TFiscalDeviceConfig& ACfg,
                                     const TFiscalLogEvent& AOnLog) {
    const auto rec = TFiscalReceiptStore::TryGetByID(AID);
    if (!rec.Found) return ErrorReply("ID negasit.");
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
    return ContinueFiscalReceiptRun(rec.RequestJSON, ACfg, n, AOnLog, lines);
}

int ResolveBlockedFiscalJobs(const std::string& ADeviceID, bool AClosed,
                             const std::string& AReply) {
    int n = 0;
    for (const auto& rec : TFiscalReceiptStore::GetRecent(ADeviceID, 500, "blocked", 0))
        if (TFiscalReceiptStore::UpdateStatusIf(rec.ID, {frsBlocked},
                                                AClosed ? frsCompleted : frsCancelled, AReply))
            ++n;
    return n;
}

int MarkInterruptedFiscalJobs(const TFiscalLogEvent& AOnLog) {
    int n = 0;
    for (const auto& rec : TFiscalReceiptStore::GetRecent("", 500, "processing", 0)) {
        // Whatever the lost run printed is unknown: the saved result has no
        // step records, so nothing counts as done.
        TJson j = TJson::object();
        j["success"] = false;
        j["blocked"] = true;
        j["blockReason"] =
            "Serviciul s-a oprit in timpul tiparirii acestui bon - verificati device-ul si "
            "rezolvati jobul (POST /fiscal/queue action=cancel, forceclose sau continue).";
        j["receiptStillOpen"] = true;
        j["remainingLines"] = TJson::array();
        j["lines"] = TJson::array();
        if (TFiscalReceiptStore::UpdateStatusIf(rec.ID, {frsProcessing}, frsBlocked, DumpJson(j))) {
            ++n;
            LogLine(AOnLog, "[AMEF][Receipt " + rec.ID +
                                "] Job intrerupt de oprirea serviciului - marcat blocat.");
        }
    }
    return n;
}

}  // namespace kv
