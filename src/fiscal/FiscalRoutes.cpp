/*
 * Serves the HTTP routes under /fiscal/. Receipt and queue requests go to the job functions, which
 * work on the queue and its journal, while the device routes talk to the printer directly. A
 * device route checks its request first and then goes through WithDevice, which finds the device,
 * holds its lock, connects and runs the route's lambda; that lambda must disconnect and fill in
 * the answer itself. A proven cancel or a successful forced close also settles the blocked jobs in
 * the journal. RegisterFiscalRoutes makes the one handler object that the bound routes share.
 */
#include "fiscal/FiscalRoutes.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "fiscal/BNRExchangeRate.h"
#include "fiscal/FiscalDeviceLocks.h"
#include "fiscal/FiscalDeviceStore.h"
#include "fiscal/FiscalJobs.h"
#include "fiscal/FiscalReceiptEngine.h"
#include "fiscal/FiscalReceiptQueue.h"
#include "fiscal/FiscalReceiptRequest.h"
#include "fiscal/FiscalTypes.h"
#include "host/AdminGuard.h"
#include "host/AppSettings.h"
#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "host/ServiceLog.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/SerialPort.h"
#include "platform/Text.h"
#include "platform/Timeouts.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {

namespace {

namespace fs = std::filesystem;

// One text covers an unknown, an unconfigured and a deactivated device, because TryFind answers
// only true or false and WithDevice cannot tell the cases apart.
constexpr const char* kNoDevice =
    "Device fiscal negasit, neconfigurat, sau neactivat (vezi Configurari -> Device-uri atasate).";
constexpr const char* kBusy = "Device fiscal ocupat (timeout la asteptare).";
constexpr const char* kConnectFailed = "Nu s-a putut conecta la device-ul fiscal.";
// The fields of a body that is no JSON object: none.
const TJson kNoFields = TJson::object();

// The handlers are const and keep no state of a request in the object: what a request needs lives
// in locals, so the routes can share one instance. What changes between requests is reached
// through the queue, the sessions and the callbacks of the context.
class TFiscalRoutes {
public:
    TFiscalRoutes(TFiscalReceiptQueue& queue, TFiscalRoutesContext ctx, TSaleSessions& sessions)
        : FQueue(queue), FCtx(std::move(ctx)), FSessions(sessions) {}

    // Logging must not change the outcome of a request: an exception from the callback is dropped
    // here, since a receipt may already be printed when a line is written.
    void Log(const std::string& line) const {
        if (!FCtx.Log) return;
        try {
            FCtx.Log(line);
        } catch (...) {
        }
    }

    // Asked anew for each receipt, so a changed setting applies to the next request. Without
    // settings the submission is synchronous.
    bool AsyncMode() const {
        TSharedSettings* s = FCtx.Settings ? FCtx.Settings() : nullptr;
        return s ? s->Get().FiscalAsyncMode : false;
    }

    // How long a request may wait for the device, in milliseconds: 15000 when there are no
    // settings, otherwise the configured seconds.
    int WaitMs() const {
        TSharedSettings* s = FCtx.Settings ? FCtx.Settings() : nullptr;
        if (!s) return 15000;
        // Multiplied as long long, because the product can pass the range of int: 3000000 s gives
        // 3000000000 ms, which the clamp cuts to 2147483647. A negative setting becomes 0.
        const long long ms = static_cast<long long>(s->Get().FiscalWaitTimeoutSec) * 1000;
        return static_cast<int>(std::clamp(ms, 0LL, 2147483647LL));
    }

    // The shared pattern of the device routes: find, lock, make, connect, run
    // AOps (which answers), release. AOps gets the connected device.
    template <class F>
    void WithDevice(THttpResponse& resp, const std::string& deviceId, int waitMs, F ops,
                    bool rethrow = false) const {
        // The steps go from cheap to costly, and each failure answers and returns at once: no lock
        // is taken for an unknown device and no connection is tried without the lock.
        TFiscalDeviceConfig cfg;
        if (!FQueue.Devices().TryFind(deviceId, cfg)) {
            SendError(resp, 400, 400, kNoDevice);
            return;
        }
        // Locked under the id from the configuration, not the text in the request. A negative wait
        // is raised to 0 first, since -1 converted to an unsigned 32-bit value would become
        // 4294967295 ms. The guard is declared outside the try block, so the device object made
        // inside is destroyed before the lock is given up.
        TFiscalDeviceLockGuard guard(cfg.ID, static_cast<std::uint32_t>(std::max(0, waitMs)));
        if (!guard) {
            SendError(resp, 503, 503, kBusy);
            return;
        }
        // Covers making the device, connecting and the lambda, so an exception from any of them
        // becomes a 500 answer unless the caller asked for it to be passed on.
        try {
            IFiscalDevicePtr dev = FQueue.Devices().MakeDevice(cfg.Vendor, FCtx.Log);
            if (!dev || !dev->Connect(FiscalConnectionParams(cfg))) {
                // With rethrow the caller answers its errors through SendError, as Export does, so
                // a failed connection takes that form too; the other routes get the SendFailure
                // form.
                if (rethrow)
                    SendError(resp, 502, 502, kConnectFailed);
                else
                    SendFailure(resp, 502, kConnectFailed);
                return;
            }
            // Runs with the lock held and the device connected. WithDevice does not disconnect on
            // return, so each path through the lambda has to do it.
            ops(*dev, cfg);
        } catch (const std::exception& e) {
            // Rethrown as it is, so the exception keeps its type for whoever called the route.
            if (rethrow) throw;
            SendFailure(resp, 500, std::string("Eroare interna: ") + e.what());
        }
    }

    // The number and the password fall back to the configuration separately. For
    // {"operator":{"num":3}} the number stays 3 and the password is the configured default;
    // without an "operator" object both are the defaults.
    static void Operator(const TJson& body, const TFiscalDeviceConfig& cfg, int& num,
                         std::string& pwd) {
        num = 0;
        pwd.clear();
        if (auto it = body.find("operator"); it != body.end() && it->is_object()) {
            num = JsonInt(*it, "num", 0);
            pwd = JsonStr(*it, "password");
        }
        // A number of 0 counts as not given, so 0 cannot be chosen in a request.
        if (num == 0) num = cfg.DefaultOperatorNum;
        if (pwd.empty()) pwd = cfg.DefaultOperatorPassword;
    }

    // ---- job routes ----

    void Receipt(const THttpRequest& req, THttpResponse& resp) const {
        if (!RequirePost(req, resp)) return;
        int http = 200;
        std::string reply;
        {
            // The receipt's lines (the printer's trace of every command
            // among them) are written by the log's own thread while the
            // printer works, not each before the next command; the answer
            // leaves only once they are all in the file.
            TServiceLogBatch logBatch;
            const std::string& body = ReadRequestBody(req);
            // Read once for the log, the guards and the job.
            TJson doc;
            // Two conditions, because valid JSON such as [1] parses but has no members to look up;
            // it is then treated like unreadable text.
            const bool isObject = ParseJsonText(body, doc) && doc.is_object();
            // A parsed object is masked by its members; text that is no object can only be masked
            // as text. Either way the operator's password is masked before the body reaches the
            // log.
            Log("[AMEF] Fiscal receipt request: " +
                BodyForLog(isObject ? DumpMaskedRequest(doc) : MaskOperatorPassword(body)));
            // A body that is no JSON object has no "idCasaMarcat": the guard
            // answers it, so the job below always gets an object.
            if (!RequireCashRegisterIdJson(FSessions, req, isObject ? doc : kNoFields, resp))
                return;
            if (!Check24hBlockJson(FSessions, req, doc, resp)) return;
            try {
                // Gets the raw text and the document already parsed from it, and sets both the
                // reply and its HTTP status. Only EFiscalRequestShape is turned into a 400 here;
                // other exceptions leave the handler.
                reply =
                    SubmitFiscalReceipt(FQueue, body, doc, AsyncMode(), WaitMs(), FCtx.Log, http);
            } catch (const EFiscalRequestShape&) {
                SendError(resp, 400, 400, kJsonInvalidText);
                return;
            }
        }
        SendJson(resp, http, reply);
    }

    void Receipts(const THttpRequest& req, THttpResponse& resp) const {
        if (!RequireGet(req, resp)) return;
        int http = 200;
        // Without parameters the caller gets the first 50 jobs. The filters are passed on as given
        // and the status code is left to ListFiscalJobs.
        const std::string reply =
            ListFiscalJobs(FQueue.Journal(), req.Param("deviceId"), ParamInt(req, "limit", 50),
                           ParamInt(req, "offset", 0), req.Param("status"), http);
        SendJson(resp, http, reply);
    }

    void ReceiptStatus(const THttpRequest& req, THttpResponse& resp) const {
        static const std::string prefix = "/fiscal/receipt/status/";
        // The identifier is whatever follows the prefix: "/fiscal/receipt/status/abc" gives "abc".
        // The length is compared first because substr throws when its start lies past the end, and
        // a path equal to the prefix gives the empty id refused below.
        const std::string id =
            req.Document.size() > prefix.size() ? req.Document.substr(prefix.size()) : "";
        if (id.empty()) {
            SendError(resp, 400, 400, "ID lipsa in URL.");
            return;
        }
        int http = 200;
        const std::string reply = GetFiscalJobStatus(FQueue.Journal(), id, http);
        SendJson(resp, http, reply);
    }

    void Queue(const THttpRequest& req, THttpResponse& resp) const {
        if (!RequirePost(req, resp)) return;
        // Checked before the body is acted on, since a queue action can change jobs that belong to
        // other callers.
        if (!RequireAdminOrLoopback(req, resp, FCtx.AdminSession)) return;
        int http = 200;
        const std::string reply =
            ExecuteFiscalQueueAction(FQueue, ReadRequestBody(req), http, FCtx.Log);
        SendJson(resp, http, reply);
    }

    // ---- device routes ----

    void Report(const THttpRequest& req, THttpResponse& resp) const {
        if (!RequirePost(req, resp)) return;
        const std::string& raw = ReadRequestBody(req);
        Log("[AMEF] Fiscal report request: " + BodyForLog(raw));
        if (!RequireCashRegisterId(FSessions, req, raw, resp)) return;
        TJson body;
        if (!ParseJsonObjectBody(req, resp, body)) return;
        // Compared in upper case, so "z" works as "Z"; the upper-case form is also what the reply
        // returns as "reportType". An unknown type is refused before the device is locked.
        const std::string type = UpperAscii(JsonStr(body, "type"));
        if (type != "X" && type != "Z" && type != "PERIODIC") {
            SendError(resp, 400, 400, "\"type\" trebuie sa fie \"X\", \"Z\" sau \"PERIODIC\".");
            return;
        }
        TTimePoint from{}, to{};
        // The dates matter only to a periodic report; for X and Z both stay at their zero value
        // and are not passed on.
        if (type == "PERIODIC") PeriodFromBody(body, from, to);
        WithDevice(resp, JsonStr(body, "deviceId"), WaitMs(),
                   [&](IFiscalDevice& dev, const TFiscalDeviceConfig&) {
                       // The last branch can only mean X, because the check above let through no
                       // other type.
                       const auto r = type == "PERIODIC" ? dev.PrintPeriodicSummary(from, to)
                                      : type == "Z"      ? dev.PrintReport(frZ)
                                                         : dev.PrintReport(frX);
                       // The printer is let go as soon as it has answered, so its connection is
                       // not kept open during the card terminal's end of day, which can follow
                       // below. The lock stays held.
                       dev.Disconnect();
                       TJson j = DeviceResultDoc(r.Success, dev.VendorName());
                       j["reportType"] = type;
                       if (r.Success) {
                           j["slipNumber"] = r.SlipNumber;
                           j["zReportNumber"] = r.ZReportNum;
                           // Only after a Z that succeeded. The card step adds its own members to
                           // the reply and leaves "success" as the printer's result set it.
                           if (type == "Z") CardEndOfDayAfterZ(j);
                       }
                       SendDeviceResult(resp, std::move(j), r.Success, r.ErrorMsg);
                   });
    }

    // Still holding the fiscal device lock: fiscal lock, then the card lock.
    void CardEndOfDayAfterZ(TJson& j) const {
        // Off unless the setting is exactly "1"; a missing callback counts as "0".
        const std::string setting =
            FCtx.SalesSetting ? FCtx.SalesSetting("reports_bankpos_eof_on_close", "0") : "0";
        if (setting != "1") return;
        Log("[POS bancar] EOF automat dupa inchiderea Z - pornit...");
        // The Z report is already printed at this point, so a card failure must not escape:
        // WithDevice would answer 500 for a day that was closed. It is reported in
        // "bankPosEofError" beside the successful report instead.
        try {
            std::string error;
            // Without a card callback the step counts as failed, with a text of its own, so the
            // caller sees that the end of day did not run although the setting asks for it.
            const bool ok = FCtx.CardEndOfDay ? FCtx.CardEndOfDay(error) : false;
            if (!FCtx.CardEndOfDay) error = "POS bancar neconfigurat.";
            Log(fmt::format("[POS bancar] EOF automat dupa inchiderea Z - done ok={}",
                            ok ? "True" : "False"));
            j["bankPosEof"] = ok;
            if (!ok) j["bankPosEofError"] = error;
        } catch (const std::exception& e) {
            Log(std::string("[POS bancar] EOF automat dupa inchiderea Z - EXCEPTIE: ") + e.what());
            j["bankPosEof"] = false;
            j["bankPosEofError"] = std::string("Exceptie: ") + e.what();
        }
    }

    // A bound that is missing or is no valid date is replaced, not refused. The default start is
    // one month before now, whatever "to" says. A given date stands for 00:00 local time of that
    // day, while the default end is the present moment.
    static void PeriodFromBody(const TJson& body, TTimePoint& from, TTimePoint& to) {
        const TTimePoint now = TClock::Now();
        if (!ReadFiscalDate(JsonStr(body, "from"), from)) from = OneMonthBack(now);
        if (!ReadFiscalDate(JsonStr(body, "to"), to)) to = now;
    }

    // Keeps the time of day and steps back one calendar month, shortening the day when the earlier
    // month lacks it: 31 March 2024 becomes 29 February 2024.
    static TTimePoint OneMonthBack(TTimePoint now) {
        std::time_t t = std::chrono::system_clock::to_time_t(now);
        std::tm tm{};
        localtime_r(&t, &tm);
        // In January this gives month -1, which mktime on the probe below turns into December of
        // the year before.
        tm.tm_mon -= 1;
        // Lets mktime find out whether summer time applied on the earlier date. The flag of the
        // present day could be wrong a month back and would move the result by an hour.
        tm.tm_isdst = -1;
        // The same day of the previous month, clamped to its length.
        std::tm probe = tm;
        // Day 1 exists in every month, so mktime corrects only month and year. With day 31 kept,
        // February 2023 would roll over to 3 March and the wrong length would be looked up.
        probe.tm_mday = 1;
        std::mktime(&probe);
        static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const int y = probe.tm_year + 1900;
        int len = days[probe.tm_mon];
        // The Gregorian rule: 2024 and 2000 have 29 days in February, 1900 has 28. Months count
        // from 0 here, so 1 is February.
        if (probe.tm_mon == 1 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) len = 29;
        // Year and month come from the corrected probe. For 15 January 2025 that is December 2024,
        // and the 15th stays because December has 31 days.
        tm.tm_year = probe.tm_year;
        tm.tm_mon = probe.tm_mon;
        tm.tm_mday = std::min(tm.tm_mday, len);
        return std::chrono::system_clock::from_time_t(std::mktime(&tm));
    }

    void CashMovement(const THttpRequest& req, THttpResponse& resp) const {
        if (!RequirePost(req, resp)) return;
        const std::string& raw = ReadRequestBody(req);
        Log("[AMEF] Fiscal cash movement request: " + BodyForLog(MaskOperatorPassword(raw)));
        if (!RequireCashRegisterId(FSessions, req, raw, resp)) return;
        TJson body;
        if (!ParseJsonObjectBody(req, resp, body)) return;
        const double amount = JsonNum(body, "amount", 0);
        // JsonNum gives 0 for a missing amount, so one test refuses both a missing and a zero
        // amount. The sign carries the direction: positive puts cash in, negative takes it out.
        if (amount == 0) {
            SendError(resp, 400, 400,
                      "\"amount\" lipseste sau este 0 (pozitiv=depunere, negativ=retragere).");
            return;
        }
        // The limit holds for both directions, hence the absolute value. Refused here, the request
        // takes neither the lock nor a connection.
        if (std::fabs(amount) > kFiscalMaxAmount) {
            SendError(resp, 400, 400,
                      fmt::format("\"amount\" depaseste suma maxima acceptata de casa de marcat "
                                  "({:.2f}).",
                                  kFiscalMaxAmount));
            return;
        }
        const std::string text = JsonStr(body, "text");
        WithDevice(resp, JsonStr(body, "deviceId"), WaitMs(),
                   [&](IFiscalDevice& dev, const TFiscalDeviceConfig& cfg) {
                       int num;
                       std::string pwd;
                       // Resolved inside the lambda because the defaults come from the
                       // configuration that WithDevice looked up.
                       Operator(body, cfg, num, pwd);
                       const auto r = dev.CashInOut(num, pwd, amount, text);
                       dev.Disconnect();
                       TJson j = DeviceResultDoc(r.Success, dev.VendorName());
                       // The balance is part of the reply only when the movement succeeded, so a
                       // failed one shows no figure that could be taken for the drawer's content.
                       if (r.Success) j["cashBalance"] = r.CashBalance;
                       SendDeviceResult(resp, std::move(j), r.Success, r.ErrorMsg);
                   });
    }

    void NonFiscal(const THttpRequest& req, THttpResponse& resp) const {
        if (!RequirePost(req, resp)) return;
        // The text to print is not logged, only that a request came.
        Log("[AMEF] Fiscal print non-fiscal report request.");
        TJson body;
        if (!ParseJsonObjectBody(req, resp, body)) return;
        std::vector<std::string> lines;
        // "lines" is optional: when it is missing or no array, the report is printed with its
        // title and no lines. The order of the array is the order handed to the device.
        if (auto it = body.find("lines"); it != body.end() && it->is_array())
            for (const auto& l : *it) lines.push_back(JsonText(l));
        const std::string title = JsonStr(body, "title");
        WithDevice(resp, JsonStr(body, "deviceId"), WaitMs(),
                   [&](IFiscalDevice& dev, const TFiscalDeviceConfig& cfg) {
                       int num;
                       std::string pwd;
                       Operator(body, cfg, num, pwd);
                       const auto r = dev.PrintNonFiscalReport(num, pwd, title, lines);
                       dev.Disconnect();
                       SendDeviceResult(resp, DeviceResultDoc(r.Success, dev.VendorName()),
                                        r.Success, r.ErrorMsg);
                   });
    }

    void Export(const THttpRequest& req, THttpResponse& resp) const {
        if (!RequirePost(req, resp)) return;
        const std::string& raw = ReadRequestBody(req);
        Log("[AMEF] Fiscal export request: " + BodyForLog(raw));
        TJson body;
        if (!ParseJsonObjectBody(req, resp, body)) return;
        // By Z number only when both ends are given and not null. A body with just one of them is
        // exported by date, and the number it did give is not used.
        const bool byZ = body.contains("startZ") && body.contains("endZ") &&
                         !body["startZ"].is_null() && !body["endZ"].is_null();
        const int startZ = JsonInt(body, "startZ", 0);
        const int endZ = JsonInt(body, "endZ", 0);
        TTimePoint from{}, to{};
        if (!byZ) PeriodFromBody(body, from, to);
        // Waits by a timeout of its own instead of WaitMs. The last argument asks for errors in
        // the SendError form and for exceptions to be passed on.
        WithDevice(
            resp, JsonStr(body, "deviceId"), TimeoutMs("fiscal.export.lock", 20000),
            [&](IFiscalDevice& dev, const TFiscalDeviceConfig& cfg) {
                const TTimePoint now = TClock::Now();
                std::string stamp = FormatDateTimeMs(now);  // yyyy-mm-dd hh:nn:ss.zzz
                // Leaves only the digits, so the time can be part of a file name: "2024-03-05
                // 14:07:09.123" becomes "20240305140709123". The milliseconds keep exports made
                // within the same second apart.
                stamp.erase(std::remove_if(stamp.begin(), stamp.end(),
                                           [](char c) {
                                               return c == '-' || c == ' ' || c == ':' || c == '.';
                                           }),
                            stamp.end());
                const std::string place = TPaths::Folder("Temp") + "/export_" + stamp;
                // The two kinds of device deliver differently: fvOPit writes one XML file to the
                // path it is given, the others get a folder in which a ZIP archive is expected
                // afterwards.
                const bool folderForm = cfg.Vendor != fvOPit;
                std::error_code ec;
                if (folderForm) fs::create_directories(place, ec);
                const std::string target = folderForm ? place : place + ".xml";
                const auto r = byZ ? dev.ExportXMLReportByZ(startZ, endZ, target)
                                   : dev.ExportXMLReport(from, to, target);
                dev.Disconnect();
                if (!r.Success) {
                    // A failed export may have left part of its files, so the folder goes with
                    // everything in it. The error code overload keeps a failed removal from
                    // replacing the device's own message.
                    if (folderForm) fs::remove_all(place, ec);
                    SendError(resp, 422, 422, r.ErrorMsg);
                    return;
                }
                if (folderForm) {
                    std::string zip;
                    // The archive's name is up to the device, so it is searched for by extension
                    // and the first match is taken. This needs the folder to belong to this one
                    // export.
                    for (const auto& e : fs::directory_iterator(place, ec))
                        if (e.path().extension() == ".zip") {
                            zip = e.path().string();
                            break;
                        }
                    if (zip.empty()) {
                        fs::remove_all(place, ec);
                        SendError(resp, 500, 500,
                                  "Exportul a raportat succes, dar arhiva ZIP rezultata nu exista "
                                  "pe server (poate arhivarea a esuat - vezi Res.ErrorMsg / "
                                  "jurnalul serverului).");
                        return;
                    }
                    std::string data, readError;
                    // The whole archive is read into memory before the folder is deleted, so the
                    // answer no longer depends on the disk and the folder goes whether or not the
                    // reading worked.
                    const bool ok = ReadFile(zip, data, readError);
                    fs::remove_all(place, ec);
                    if (!ok) {
                        SendError(resp, 500, 500,
                                  "Arhiva ZIP a fost generata, dar nu a putut fi citita pentru "
                                  "trimitere: " +
                                      readError);
                        return;
                    }
                    resp.Status = 200;
                    resp.ContentType = "application/zip";
                    // The download keeps the name the device gave the archive, without the path of
                    // the temporary folder.
                    resp.SetHeader(
                        "Content-Disposition",
                        "attachment; filename=\"" + fs::path(zip).filename().string() + "\"");
                    resp.Body = std::move(data);
                    return;
                }
                // Success from the device is not taken as proof that the file is there: without
                // this test a missing file would be sent as an empty document.
                if (!fs::exists(target)) {
                    SendError(resp, 500, 500,
                              "Exportul a raportat succes, dar fisierul rezultat nu exista pe "
                              "server.");
                    return;
                }
                // Read completely and closed before the file is removed; the answer is then built
                // from memory.
                std::ifstream in(target, std::ios::binary);
                std::ostringstream data;
                data << in.rdbuf();
                in.close();
                fs::remove(target, ec);
                std::string name = FormatDateTime(now);  // yyyy-mm-dd hh:nn:ss
                // Picks the digit groups by position: "2024-03-05 14:07:09" becomes
                // "20240305_140709". It comes from the same moment as the temporary name.
                name = name.substr(0, 4) + name.substr(5, 2) + name.substr(8, 2) + "_" +
                       name.substr(11, 2) + name.substr(14, 2) + name.substr(17, 2);
                resp.Status = 200;
                resp.ContentType = "application/xml; charset=utf-8";
                resp.SetHeader("Content-Disposition",
                               "attachment; filename=\"raport_fiscal_" + name + ".xml\"");
                resp.Body = data.str();
            },
            true);
    }

    void Status(const THttpRequest& req, THttpResponse& resp) const {
        WithDevice(resp, req.Param("deviceId"), TimeoutMs("fiscal.status.lock", 10000),
                   [&](IFiscalDevice& dev, const TFiscalDeviceConfig&) {
                       const std::string vendor = dev.VendorName();
                       // Everything the reply needs from the printer is read before the
                       // disconnect; the rest of the lambda only builds JSON from these copies.
                       const auto diag = dev.ReadDiagnosticInfo();
                       TFiscalStatus st;
                       const bool ok = dev.ReadStatus(st);
                       dev.Disconnect();
                       TJson j = TJson::object();
                       // Says that the device was reached, not that it is in order. When its
                       // status could not be read the answer is still 200, with "statusError" in
                       // place of "status" and "needsIntervention".
                       j["success"] = true;
                       j["vendor"] = vendor;
                       j["model"] = diag.Name;
                       j["serialNumber"] = diag.SerialNumber;
                       j["fiscalNumber"] = diag.FiscalNumber;
                       j["firmwareRev"] = diag.FwRev;
                       j["taxNumber"] = diag.TaxNumber;
                       if (ok) {
                           TJson s = TJson::object();
                           s["coverOpen"] = st.CoverOpen;
                           s["generalError"] = st.GeneralError;
                           s["printerFailure"] = st.PrinterFailure;
                           s["paperOut"] = st.PaperOut;
                           s["nearPaperEnd"] = st.NearPaperEnd;
                           s["fiscalReceiptOpen"] = st.FiscalReceiptOpen;
                           s["nonFiscalReceiptOpen"] = st.NonFiscalReceiptOpen;
                           s["fiscalized"] = st.Fiscalized;
                           s["fmFormatted"] = st.FMFormatted;
                           s["fmFull"] = st.FMFull;
                           s["fmNearFull"] = st.FMNearFull;
                           s["ejFull"] = st.EJFull;
                           s["ejNearlyFull"] = st.EJNearlyFull;
                           s["clockNotSynced"] = st.ClockNotSynced;
                           s["taxNumberSet"] = st.TaxNumberSet;
                           s["serialAndFMNumSet"] = st.SerialAndFMNumSet;
                           s["noClientDisplay"] = st.NoClientDisplay;
                           s["over24Hours"] = st.Over24Hours;
                           s["fmNotFoundOrDamaged"] = st.FMNotFoundOrDamaged;
                           s["ramReset"] = st.RAMReset;
                           j["status"] = std::move(s);
                           std::string why;
                           // Reduces the flags to one answer, whether someone has to go to the
                           // printer, and the text that says why; the text is sent only when the
                           // answer is yes.
                           const bool needs = FiscalStatusProblems(st, why);
                           j["needsIntervention"] = needs;
                           if (needs) j["interventionReason"] = why;
                       } else {
                           j["statusError"] = "Citirea statusului a esuat.";
                       }
                       SendJson(resp, 200, DumpJsonEscaped(j));
                   });
    }

    void Cancel(const THttpRequest& req, THttpResponse& resp) const {
        if (!RequirePost(req, resp)) return;
        const std::string& raw = ReadRequestBody(req);
        Log("[AMEF] Fiscal cancel request: " + BodyForLog(raw));
        if (!RequireAdminOrLoopback(req, resp, FCtx.AdminSession)) return;
        // The body is optional here: one that is no JSON object counts as empty, and the device is
        // then looked up with an empty id.
        const TJson body = ParseJsonObjectOrEmpty(raw);
        WithDevice(
            resp, JsonStr(body, "deviceId"), TimeoutMs("fiscal.cancel.lock", 15000),
            [&](IFiscalDevice& dev, const TFiscalDeviceConfig& cfg) {
                // A blocked job is resolved only by a cancel the device proves:
                // a receipt open before it and none after. A device that holds
                // no open receipt (or cannot say) voided nothing a job could
                // have printed, whatever its answer. The number of the receipt
                // cancelled keeps a blocked job whose own receipt was another
                // from being taken for it.
                TFiscalReceiptState before, after;
                // Has to be read before the cancel, which changes the very state it asks about. A
                // failed reading counts as no open receipt, so nothing is resolved on a guess.
                const bool openBefore = ReadFiscalReceiptAccount(dev, before) && before.Open;
                // The open receipt is not counted yet, so its number is one past the last: with 41
                // as the last number the open one is 42. It is 0 when the number is not known.
                const int slip = openBefore && before.HasLastNumber ? before.LastNumber + 1 : 0;
                std::string error;
                const bool ok = dev.CancelFiscalReceipt(error);
                // The order matters: the second reading is made only after a successful cancel of
                // a receipt known to be open, and it needs the connection, so the disconnect comes
                // after it.
                const bool voided =
                    ok && openBefore && ReadFiscalReceiptAccount(dev, after) && !after.Open;
                dev.Disconnect();
                TJson j = DeviceResultDoc(ok, dev.VendorName());
                if (voided) {
                    // The receipt a blocked job left open is gone: the job is
                    // resolved, so the device takes new receipts again.
                    TJson stored = TJson::object();
                    // A document of its own for the journal: it becomes the reply stored with the
                    // job, while j answers the caller of this route.
                    stored["success"] = true;
                    stored["message"] =
                        "Bonul deschis a fost anulat (POST /fiscal/cancel) - casa "
                        "deblocata.";
                    // Still under the device lock, and limited to the jobs of this device. The
                    // false stands for cancelled; ForceClose passes true for a receipt that was
                    // completed.
                    const int n = ResolveBlockedFiscalJobs(FQueue.Journal(), cfg.ID, false,
                                                           DumpJsonEscaped(stored), slip);
                    if (n > 0)
                        Log(
                            fmt::format("[AMEF] Fiscal cancel: {} job(uri) blocat(e) "
                                        "marcat(e) ca anulat(e).",
                                        n));
                }
                // A cancel that succeeded on a device without an open receipt is still answered as
                // a success; it just leaves the journal alone.
                SendDeviceResult(resp, std::move(j), ok,
                                 error.empty() ? "Anularea a esuat (motiv necunoscut)." : error);
            });
    }

    void ForceClose(const THttpRequest& req, THttpResponse& resp) const {
        if (!RequirePost(req, resp)) return;
        const std::string& raw = ReadRequestBody(req);
        Log("[AMEF] Fiscal forceclose request: " + BodyForLog(raw));
        if (!RequireAdminOrLoopback(req, resp, FCtx.AdminSession)) return;
        const TJson body = ParseJsonObjectOrEmpty(raw);
        // Cash when not given. The lower-case copy serves the comparisons, while the reply repeats
        // the caller's spelling: "Card" is accepted, pays by card and comes back as "Card".
        const std::string paymentType = JsonStr(body, "paymentType", "cash");
        const std::string lower = LowerAscii(paymentType);
        if (lower != "cash" && lower != "card") {
            SendError(resp, 400, 400, "paymentType trebuie sa fie \"cash\" sau \"card\".");
            return;
        }
        WithDevice(
            resp, JsonStr(body, "deviceId"), TimeoutMs("fiscal.cancel.lock", 15000),
            [&](IFiscalDevice& dev, const TFiscalDeviceConfig& cfg) {
                TFiscalStatus st;
                // Without a status it is not known whether a receipt is open, and a payment must
                // not be sent blindly, so the route stops with 502.
                if (!dev.ReadStatus(st)) {
                    dev.Disconnect();
                    SendFailure(resp, 502, "Nu s-a putut citi statusul device-ului.");
                    return;
                }
                // Nothing is open, so there is nothing to pay: a 409 about the printer's state,
                // told apart from the 502 of a printer that could not be read.
                if (!st.FiscalReceiptOpen) {
                    dev.Disconnect();
                    SendFailure(resp, 409,
                                "Nu exista niciun bon fiscal deschis pe device - nimic de "
                                "inchis fortat.");
                    return;
                }
                const auto r = dev.ForceCloseWithExactPayment(lower == "card" ? fptCard : fptCash);
                dev.Disconnect();
                TJson j = DeviceResultDoc(r.Success, dev.VendorName());
                j["paymentType"] = paymentType;
                if (r.Success) {
                    j["slipNumber"] = r.SlipNumber;
                    j["zReportNumber"] = r.ZReportNum;
                    // What the job's later readers will find: the receipt counts as issued, with
                    // the slip and Z numbers the printer gave on closing.
                    TJson stored = TJson::object();
                    stored["success"] = true;
                    stored["message"] = "Bon inchis fortat (POST /fiscal/forceclose).";
                    stored["slipNumber"] = r.SlipNumber;
                    stored["zReportNumber"] = r.ZReportNum;
                    const std::string text = DumpJsonEscaped(stored);
                    // Only after a successful close, with the printer's own slip number to match
                    // the job by. After a failed close the job stays blocked.
                    ResolveBlockedFiscalJobs(FQueue.Journal(), cfg.ID, true, text, r.SlipNumber);
                }
                SendDeviceResult(resp, std::move(j), r.Success, r.ErrorMsg);
            });
    }

    // ---- settings routes ----

    // GET reads a device setting, any other method programs one. The device
    // is connected before "what" is looked at.
    void Config(const THttpRequest& req, THttpResponse& resp) const {
        // Anything that is not GET is treated as writing, so an unexpected method falls under the
        // administrator check and not under the open reading branch.
        const bool reading = req.Method == "GET";
        TJson body = TJson::object();
        std::string deviceId;
        if (reading) {
            deviceId = req.Param("deviceId");
        } else {
            // Programming the printer's clock, rates, header or payment names
            // is no business of a stranger on the network.
            if (!RequireAdminOrLoopback(req, resp, FCtx.AdminSession)) return;
            if (!ParseJsonObjectBody(req, resp, body)) return;
            deviceId = JsonStr(body, "deviceId");
        }
        WithDevice(resp, deviceId, TimeoutMs("fiscal.config.lock", 10000),
                   [&](IFiscalDevice& dev, const TFiscalDeviceConfig&) {
                       // An inner try, so that the device is disconnected on an exception too. The
                       // answer then names the error's class and text, where WithDevice would send
                       // only its general text.
                       try {
                           const std::string what =
                               LowerAscii(reading ? req.Param("what") : JsonStr(body, "what"));
                           TJson j = TJson::object();
                           // Only a write changes this. A setting that could not be read is
                           // answered with 200 and "success" false.
                           int status = 200;
                           if (reading)
                               ReadSetting(dev, what, j);
                           else
                               status = WriteSetting(dev, what, body, j);
                           dev.Disconnect();
                           SendJson(resp, status, DumpJsonEscaped(j));
                       } catch (...) {
                           dev.Disconnect();
                           SendUnexpected(resp);
                       }
                   });
    }

    static constexpr const char* kWhatText =
        "\"what\" trebuie sa fie datetime, vatrates, header sau paymentnames.";

    // Starts from a new object, so neither the "success" true set beforehand nor members already
    // filled in remain in a failed reply.
    static void Failed(TJson& j, const std::string& text) {
        j = TJson::object();
        j["success"] = false;
        j["errorMessage"] = text;
    }

    static void ReadSetting(IFiscalDevice& dev, const std::string& what, TJson& j) {
        // Set first and taken back by Failed. Each branch therefore has to return or finish
        // through Failed when the device refuses.
        j["success"] = true;
        if (what == "datetime") {
            std::string text;
            if (!dev.ReadDateTime(text)) return Failed(j, "Citire data/ora esuata.");
            j["dateTime"] = text;
        } else if (what == "vatrates") {
            TFiscalVATRates r;
            if (!dev.ReadVATRates(r)) return Failed(j, "Citire cote TVA esuata.");
            j["rateA"] = r.RateA;
            j["rateB"] = r.RateB;
            j["rateC"] = r.RateC;
            j["rateD"] = r.RateD;
            j["rateE"] = r.RateE;
            j["rateAlteTaxe"] = r.RateAlteTaxe;
            j["rateExempt"] = r.RateExempt;
        } else if (what == "header") {
            std::vector<std::string> lines;
            // -1 can be no real count, so it marks the number of remaining changes as not known if
            // the device leaves the variable alone.
            int remaining = -1;
            if (!dev.ReadHeaderLines(lines, remaining)) return Failed(j, "Citire antet esuata.");
            j["lines"] = lines;
            j["remainingChanges"] = remaining;
        } else if (what == "paymentnames") {
            std::vector<TFiscalPaymentSlot> slots;
            if (!dev.ReadPaymentNames(slots)) return Failed(j, "Citire moduri de plata esuata.");
            TJson list = TJson::array();
            for (const auto& slot : slots)
                list.push_back(
                    TJson{{"index", slot.ID}, {"name", slot.Name}, {"editable", slot.Editable}});
            j["slots"] = std::move(list);
        } else {
            Failed(j, kWhatText);
        }
    }

    // The reply's status: 200 on success, 422 for a refusal or a device error.
    static int WriteSetting(IFiscalDevice& dev, const std::string& what, const TJson& body,
                            TJson& j) {
        // The refusals below set only ErrorMsg and leave Success as it was constructed; they
        // depend on a new result not counting as a success.
        TFiscalReceiptResult r;
        if (what == "datetime") {
            TTimePoint when;
            // Text that is no valid time never reaches the printer, so its clock is not touched.
            if (!ReadFiscalDateTime(JsonStr(body, "value"), when))
                r.ErrorMsg = "Format data/ora invalid - astept \"yyyy-mm-dd hh:nn:ss\".";
            else
                r = dev.SetDateTime(when);
        } else if (what == "vatrates") {
            TFiscalVATRates rates;
            // The rates are programmed as one set, and a member missing from the body is sent as
            // 0. A caller who wants to change one rate has to send the others along with it.
            rates.RateA = JsonNum(body, "rateA", 0);
            rates.RateB = JsonNum(body, "rateB", 0);
            rates.RateC = JsonNum(body, "rateC", 0);
            rates.RateD = JsonNum(body, "rateD", 0);
            rates.RateE = JsonNum(body, "rateE", 0);
            rates.RateAlteTaxe = JsonNum(body, "rateAlteTaxe", 0);
            rates.RateExempt = JsonNum(body, "rateExempt", 0);
            r = dev.SetVATRates(rates);
        } else if (what == "header") {
            const TJson* lines = JsonMember(body, "lines");
            // A missing member and one of another type are refused alike. An empty array passes,
            // and the device decides about it.
            if (!lines || !lines->is_array()) {
                r.ErrorMsg = "Lipseste \"lines\" (array de string-uri).";
            } else {
                std::vector<std::string> texts;
                for (const auto& l : *lines) texts.push_back(JsonText(l));
                r = dev.SetHeaderLines(texts);
            }
        } else if (what == "paymentnames") {
            // The default is -1 because 0 is a valid index: a missing index can then be told from
            // the first slot. An empty name is refused as well.
            const int index = JsonInt(body, "index", -1);
            const std::string name = JsonStr(body, "name");
            if (index < 0 || name.empty())
                r.ErrorMsg = "Lipseste \"index\" sau \"name\".";
            else
                r = dev.SetPaymentName(index, name);
        } else {
            r.ErrorMsg = kWhatText;
        }
        // Refusals made here and errors from the printer come together in r, so both give the same
        // reply with 422.
        j["success"] = r.Success;
        if (r.Success) return 200;
        j["errorMessage"] = r.ErrorMsg;
        return 422;
    }

    // Inside a catch block: 500 with the error's class and text.
    static void SendUnexpected(THttpResponse& resp, const char* AFormat = "Eroare neasteptata") {
        std::string cls, msg;
        CurrentExceptionText(cls, msg);
        SendFailure(resp, 500, fmt::format("{} ({}): {}", AFormat, cls, msg));
    }

    // The stored configuration of the device: read without its passwords,
    // written whole.
    void Device(const THttpRequest& req, THttpResponse& resp) const {
        if (!RequireMethods(req, resp, "GET", "POST")) return;
        try {
            if (req.Method == "GET") {
                TFiscalDeviceConfig cfg;
                // TryFindRaw is used in place of the TryFind of WithDevice, because this route
                // edits the stored entry. No entry yet is a normal state for the settings page,
                // hence 200 with "success" false.
                if (!FQueue.Devices().TryFindRaw("", cfg)) {
                    SendFailure(resp, 200, "Niciun device fiscal configurat inca.");
                    return;
                }
                TJson j = TJson::object();
                j["success"] = true;
                j["vendor"] = FiscalVendorToStr(cfg.Vendor);
                j["connType"] = cfg.ConnType == fctEthernet ? "Ethernet"
                                : cfg.ConnType == fctBoth   ? "Both"
                                                            : "Serial";
                j["comPort"] = cfg.ComPort;
                j["baudRate"] = cfg.BaudRate;
                j["ip"] = cfg.IP;
                j["tcpPort"] = cfg.TcpPort;
                // Passwords are shown only as set or not set, so a page can display their state
                // without receiving them.
                j["passwordSet"] = !cfg.Password.empty();
                j["adminPasswordSet"] = !cfg.AdminPassword.empty();
                j["defaultOperatorNum"] = cfg.DefaultOperatorNum;
                j["defaultOperatorPasswordSet"] = !cfg.DefaultOperatorPassword.empty();
                SendJson(resp, 200, DumpJsonEscaped(j));
                return;
            }
            // The device's address and passwords, and the settings file: only
            // for this computer or an administrator.
            if (!RequireAdminOrLoopback(req, resp, FCtx.AdminSession)) return;
            TJson body;
            if (!ParseJsonObjectBody(req, resp, body)) return;
            // Built from new, not from the stored entry: a member missing from the body takes the
            // default given below, for example 9600 for "baudRate", even when another value was
            // stored. Only the passwords are carried over.
            TFiscalDeviceConfig cfg;
            if (!TryParseFiscalVendor(JsonStr(body, "vendor"), cfg.Vendor)) {
                SendFailure(resp, 400, "\"vendor\" trebuie sa fie Tremol, Datecs sau OPit.");
                return;
            }
            TFiscalDeviceConfig stored;
            FQueue.Devices().TryFindRaw("", stored);  // empty passwords when none
            const std::string conn = LowerAscii(JsonStr(body, "connType", "Serial"));
            // The id is fixed, so each save replaces the same single entry, whatever id the body
            // may hold.
            cfg.ID = kFiscalDeviceID;
            // Any text other than "ethernet" or "both" means serial, in keeping with the default
            // of "connType".
            cfg.ConnType = conn == "ethernet" ? fctEthernet : conn == "both" ? fctBoth : fctSerial;
            cfg.ComPort = JsonStr(body, "comPort");
            cfg.BaudRate = JsonInt(body, "baudRate", 9600);
            // "Both" uses the serial port as well, so only a pure Ethernet device skips the check.
            // It comes before the store is changed, so a refusal leaves the old configuration in
            // force.
            if (cfg.ConnType != fctEthernet) {
                // A speed the port's adapter cannot make is refused now.
                const std::string refusal = SerialSpeedRefusal(cfg.ComPort, cfg.BaudRate);
                if (!refusal.empty()) {
                    SendFailure(resp, 400, refusal);
                    return;
                }
            }
            cfg.IP = JsonStr(body, "ip");
            cfg.TcpPort = JsonInt(body, "tcpPort", 8000);
            cfg.DefaultOperatorNum = JsonInt(body, "defaultOperatorNum", 1);
            // A password member given as text replaces the stored one ("" clears
            // it); without one the stored password stays.
            auto secret = [&](const char* key, const std::string& current) {
                // Only a string counts: null or a number such as 1234 keeps the stored password. A
                // page that shows just "passwordSet" can thus save the other fields without
                // knowing the passwords.
                const TJson* v = JsonMember(body, key);
                return v && v->is_string() ? v->get<std::string>() : current;
            };
            cfg.Password = secret("password", stored.Password);
            cfg.AdminPassword = secret("adminPassword", stored.AdminPassword);
            cfg.DefaultOperatorPassword =
                secret("defaultOperatorPassword", stored.DefaultOperatorPassword);
            // Comes first, so that the device routes find the new configuration; the settings file
            // is then written from the same cfg. Without settings only this store is updated.
            FQueue.Devices().AddOrUpdate(cfg);
            if (TSharedSettings* settings = FCtx.Settings ? FCtx.Settings() : nullptr)
                settings->UpdateAndSave(
                    [&](TAppSettings& s) { TFiscalDeviceStore::WriteToSettings(cfg, s); },
                    TPaths::IniFile());
            TJson j = TJson::object();
            j["success"] = true;
            j["message"] = "Configurare device salvata cu succes.";
            SendJson(resp, 200, DumpJsonEscaped(j));
        } catch (...) {
            SendUnexpected(resp);
        }
    }

    // Needs nothing from the queue, the context or the sessions, so it is static and can be
    // registered without bind.
    static void SerialPorts(const THttpRequest& req, THttpResponse& resp) {
        if (!RequireGet(req, resp)) return;
        try {
            TJson j = TJson::object();
            j["success"] = true;
            j["ports"] = ListSerialPorts(SerialPortClassFolder());
            SendJson(resp, 200, DumpJsonEscaped(j));
        } catch (...) {
            SendUnexpected(resp, "Eroare la citirea porturilor seriale");
        }
    }

    void EurRate(const THttpRequest& req, THttpResponse& resp) const {
        // The only handler here that asks for a sale session directly, and it does so before
        // looking at the method.
        if (!RequireSaleSession(FSessions, req, resp)) return;
        if (!RequireGet(req, resp)) return;
        TJson j = TJson::object();
        j["success"] = true;
        j["rate"] = FQueue.EurRate().GetEURRate();
        SendJson(resp, 200, DumpJsonEscaped(j));
    }

private:
    // Kept as references: the queue and the sessions must outlive the route table, whose handlers
    // reach them through this object. The context is held by value.
    TFiscalReceiptQueue& FQueue;
    TFiscalRoutesContext FCtx;
    TSaleSessions& FSessions;
};

}  // namespace

namespace {

// The decimal number of ALen digits at APos of AText (0-based); false when
// one of them is no digit.
bool DigitsAt(const std::string& AText, size_t APos, size_t ALen, int& AOut) {
    // The caller must have made sure that APos + ALen lies within the text; both readers below
    // compare the size first. On false AOut may hold the digits read so far.
    AOut = 0;
    for (size_t i = APos; i < APos + ALen; ++i) {
        // The cast is needed because isdigit is undefined for negative values, which a plain char
        // can have for bytes above 127.
        if (!std::isdigit(static_cast<unsigned char>(AText[i]))) return false;
        // Each digit moves the earlier ones up a place: "2024" goes 2, 20, 202, 2024. With at most
        // four digits asked for here, an int cannot overflow.
        AOut = AOut * 10 + (AText[i] - '0');
    }
    return true;
}

// Year, month and day of a real calendar date at local time, plus the time
// of day, as a time point.
bool LocalTimePoint(int y, int m, int d, int hh, int nn, int ss, TTimePoint& AOut) {
    // Checked before mktime, which would not refuse an impossible date but move it on: 31 April
    // would become 1 May. The month must also be in range before it indexes the table. On false
    // AOut keeps its value.
    if (y <= 0 || m < 1 || m > 12 || d < 1 || d > 31) return false;
    if (hh < 0 || hh > 23 || nn < 0 || nn > 59 || ss < 0 || ss > 59) return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int len = days[m - 1];
    // 29 February passes for 2024 and is refused for 2023, where the length stays 28.
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) len = 29;
    if (d > len) return false;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = hh;
    tm.tm_min = nn;
    tm.tm_sec = ss;
    // Leaves the question of summer time to mktime, as the text does not say which applies.
    tm.tm_isdst = -1;
    AOut = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    return true;
}

}  // namespace

// Reads "yyyy-mm-dd" as midnight local time. Digits are taken by position and the separators are
// not looked at, so "2024/03/05" reads the same; anything after the tenth character is ignored, a
// time of day included. On false AOut is left alone.
bool ReadFiscalDate(const std::string& AText, TTimePoint& AOut) {
    if (AText.size() < 10) return false;
    int y, m, d;
    if (!DigitsAt(AText, 0, 4, y) || !DigitsAt(AText, 5, 2, m) || !DigitsAt(AText, 8, 2, d))
        return false;
    return LocalTimePoint(y, m, d, 0, 0, 0, AOut);
}

// Needs the full 19 characters of "yyyy-mm-dd hh:nn:ss". The character between date and time is
// not checked, so a "T" works there as well as a space, and fractions of a second after it are
// ignored.
bool ReadFiscalDateTime(const std::string& AText, TTimePoint& AOut) {
    if (AText.size() < 19) return false;
    int y, m, d, hh, nn, ss;
    if (!DigitsAt(AText, 0, 4, y) || !DigitsAt(AText, 5, 2, m) || !DigitsAt(AText, 8, 2, d) ||
        !DigitsAt(AText, 11, 2, hh) || !DigitsAt(AText, 14, 2, nn) || !DigitsAt(AText, 17, 2, ss))
        return false;
    return LocalTimePoint(y, m, d, hh, nn, ss, AOut);
}

void RegisterFiscalRoutes(TRouteTable& ARoutes, TFiscalReceiptQueue& AQueue,
                          TFiscalRoutesContext AContext, TSaleSessions& ASessions) {
    // Owned jointly by the handlers made with bind: each holds a copy of the pointer, so the
    // object lives as long as the last of them in the table.
    auto r = std::make_shared<TFiscalRoutes>(AQueue, std::move(AContext), ASessions);
    // Turns a member function into the plain handler the table takes. It fits only const members
    // with this signature, which keeps the handlers from changing the shared object.
    auto bind = [r](void (TFiscalRoutes::*fn)(const THttpRequest&, THttpResponse&) const) {
        return [r, fn](const THttpRequest& q, THttpResponse& s) { ((*r).*fn)(q, s); };
    };
    // Receipts and non-fiscal prints carry whole documents, so these two routes pass a body limit
    // of their own; the others use the table's default.
    ARoutes.Add("/fiscal/receipt", bind(&TFiscalRoutes::Receipt), kDocumentBodyLimit);
    ARoutes.Add("/fiscal/receipts", bind(&TFiscalRoutes::Receipts));
    ARoutes.Add("/fiscal/queue", bind(&TFiscalRoutes::Queue));
    ARoutes.Add("/fiscal/report", bind(&TFiscalRoutes::Report));
    ARoutes.Add("/fiscal/cash-movement", bind(&TFiscalRoutes::CashMovement));
    ARoutes.Add("/fiscal/print-nonfiscal-report", bind(&TFiscalRoutes::NonFiscal),
                kDocumentBodyLimit);
    ARoutes.Add("/fiscal/export", bind(&TFiscalRoutes::Export));
    ARoutes.Add("/fiscal/status", bind(&TFiscalRoutes::Status));
    ARoutes.Add("/fiscal/cancel", bind(&TFiscalRoutes::Cancel));
    ARoutes.Add("/fiscal/forceclose", bind(&TFiscalRoutes::ForceClose));
    ARoutes.Add("/fiscal/config", bind(&TFiscalRoutes::Config));
    ARoutes.Add("/fiscal/device", bind(&TFiscalRoutes::Device));
    ARoutes.Add("/fiscal/serialports", &TFiscalRoutes::SerialPorts);
    ARoutes.Add("/fiscal/eurrate", bind(&TFiscalRoutes::EurRate));
    // Registered as a prefix because the job's identifier is part of the path; ReceiptStatus cuts
    // off the same text, so the two must be changed together.
    ARoutes.AddPrefix("/fiscal/receipt/status/", bind(&TFiscalRoutes::ReceiptStatus));
}

}  // namespace kv
