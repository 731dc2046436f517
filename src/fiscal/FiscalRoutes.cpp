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
#include "fiscal/FiscalReceiptRequest.h"
#include "fiscal/FiscalTypes.h"
#include "host/AdminGuard.h"
#include "host/AppSettings.h"
#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Timeouts.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {

namespace {

namespace fs = std::filesystem;

constexpr const char* kNoDevice =
    "Device fiscal negasit, neconfigurat, sau neactivat (vezi Configurari -> Device-uri atasate).";
constexpr const char* kBusy = "Device fiscal ocupat (timeout la asteptare).";
constexpr const char* kConnectFailed = "Nu s-a putut conecta la device-ul fiscal.";

class TFiscalRoutes {
public:
    explicit TFiscalRoutes(TFiscalRoutesContext ctx) : FCtx(std::move(ctx)) {}

    void Log(const std::string& line) const {
        if (!FCtx.Log) return;
        try {
            FCtx.Log(line);
        } catch (...) {
        }
    }

    bool AsyncMode() const {
        TSharedSettings* s = FCtx.Settings ? FCtx.Settings() : nullptr;
        return s ? s->Get().FiscalAsyncMode : false;
    }

    int WaitMs() const {
        TSharedSettings* s = FCtx.Settings ? FCtx.Settings() : nullptr;
        if (!s) return 15000;
        const long long ms = static_cast<long long>(s->Get().FiscalWaitTimeoutSec) * 1000;
        return static_cast<int>(std::clamp(ms, 0LL, 2147483647LL));
    }

    // The shared pattern of the device routes: find, lock, make, connect, run
    // AOps (which answers), release. AOps gets the connected device.
    template <class F>
    void WithDevice(THttpResponse& resp, const std::string& deviceId, int waitMs, F ops,
                    bool rethrow = false) const {
        TFiscalDeviceConfig cfg;
        if (!TFiscalDeviceStore::TryFind(deviceId, cfg)) {
            SendError(resp, 400, 400, kNoDevice);
            return;
        }
        TFiscalDeviceLockGuard guard(cfg.ID, static_cast<std::uint32_t>(std::max(0, waitMs)));
        if (!guard) {
            SendError(resp, 503, 503, kBusy);
            return;
        }
        try {
            IFiscalDevicePtr dev = MakeFiscalDevice(cfg.Vendor, FCtx.Log);
            if (!dev || !dev->Connect(FiscalConnectionParams(cfg))) {
                if (rethrow)
                    SendError(resp, 502, 502, kConnectFailed);
                else
                    SendFailure(resp, 502, kConnectFailed);
                return;
            }
            ops(*dev, cfg);
        } catch (const std::exception& e) {
            if (rethrow) throw;
            SendFailure(resp, 500, std::string("Eroare interna: ") + e.what());
        }
    }

    static void Operator(const TJson& body, const TFiscalDeviceConfig& cfg, int& num,
                         std::string& pwd) {
        num = 0;
        pwd.clear();
        if (auto it = body.find("operator"); it != body.end() && it->is_object()) {
            num = JsonInt(*it, "num", 0);
            pwd = JsonStr(*it, "password");
        }
        if (num == 0) num = cfg.DefaultOperatorNum;
        if (pwd.empty()) pwd = cfg.DefaultOperatorPassword;
    }

    // ---- job routes ----

    void Receipt(const THttpRequest& req, THttpResponse& resp) const {
        if (!RequirePost(req, resp)) return;
        const std::string& body = ReadRequestBody(req);
        Log("[AMEF] Fiscal receipt request: " + BodyForLog(MaskOperatorPassword(body)));
        if (!RequireCashRegisterId(req, body, resp)) return;
        if (!Check24hBlock(req, body, resp)) return;
        int http = 200;
        std::string reply;
        try {
            reply = SubmitFiscalReceipt(body, AsyncMode(), WaitMs(), FCtx.Log, http);
        } catch (const EFiscalRequestShape&) {
            SendError(resp, 400, 400, kJsonInvalidText);
            return;
        }
        SendJson(resp, http, reply);
    }

    static void Receipts(const THttpRequest& req, THttpResponse& resp) {
        if (!RequireGet(req, resp)) return;
        int http = 200;
        const std::string reply =
            ListFiscalJobs(req.Param("deviceId"), ParamInt(req, "limit", 50),
                           ParamInt(req, "offset", 0), req.Param("status"), http);
        SendJson(resp, http, reply);
    }

    static void ReceiptStatus(const THttpRequest& req, THttpResponse& resp) {
        static const std::string prefix = "/fiscal/receipt/status/";
        const std::string id =
            req.Document.size() > prefix.size() ? req.Document.substr(prefix.size()) : "";
        if (id.empty()) {
            SendError(resp, 400, 400, "ID lipsa in URL.");
            return;
        }
        int http = 200;
        const std::string reply = GetFiscalJobStatus(id, http);
        SendJson(resp, http, reply);
    }

    void Queue(const THttpRequest& req, THttpResponse& resp) const {
        if (!RequirePost(req, resp)) return;
        if (!RequireAdminOrLoopback(req, resp)) return;
        int http = 200;
        const std::string reply = ExecuteFiscalQueueAction(ReadRequestBody(req), http, FCtx.Log);
        SendJson(resp, http, reply);
    }

    // ---- device routes ----

    void Report(const THttpRequest& req, THttpResponse& resp) const {
        if (!RequirePost(req, resp)) return;
        const std::string& raw = ReadRequestBody(req);
        Log("[AMEF] Fiscal report request: " + BodyForLog(raw));
        if (!RequireCashRegisterId(req, raw, resp)) return;
        TJson body;
        if (!ParseJsonObjectBody(req, resp, body)) return;
        const std::string type = UpperAscii(JsonStr(body, "type"));
        if (type != "X" && type != "Z" && type != "PERIODIC") {
            SendError(resp, 400, 400, "\"type\" trebuie sa fie \"X\", \"Z\" sau \"PERIODIC\".");
            return;
        }
        TTimePoint from{}, to{};
        if (type == "PERIODIC") PeriodFromBody(body, from, to);
        WithDevice(resp, JsonStr(body, "deviceId"), WaitMs(),
                   [&](IFiscalDevice& dev, const TFiscalDeviceConfig&) {
                       const auto r = type == "PERIODIC" ? dev.PrintPeriodicSummary(from, to)
                                      : type == "Z"      ? dev.PrintReport(frZ)
                                                         : dev.PrintReport(frX);
                       dev.Disconnect();
                       TJson j = DeviceResultDoc(r.Success, dev.VendorName());
                       j["reportType"] = type;
                       if (r.Success) {
                           j["slipNumber"] = r.SlipNumber;
                           j["zReportNumber"] = r.ZReportNum;
                           if (type == "Z") CardEndOfDayAfterZ(j);
                       }
                       SendDeviceResult(resp, std::move(j), r.Success, r.ErrorMsg);
                   });
    }

    // Still holding the fiscal device lock: fiscal lock, then the card lock.
    void CardEndOfDayAfterZ(TJson& j) const {
        const std::string setting =
            FCtx.SalesSetting ? FCtx.SalesSetting("reports_bankpos_eof_on_close", "0") : "0";
        if (setting != "1") return;
        Log("[POS bancar] EOF automat dupa inchiderea Z - pornit...");
        try {
            std::string error;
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

    static void PeriodFromBody(const TJson& body, TTimePoint& from, TTimePoint& to) {
        const TTimePoint now = TClock::Now();
        if (!ReadFiscalDate(JsonStr(body, "from"), from)) from = OneMonthBack(now);
        if (!ReadFiscalDate(JsonStr(body, "to"), to)) to = now;
    }

    static TTimePoint OneMonthBack(TTimePoint now) {
        std::time_t t = std::chrono::system_clock::to_time_t(now);
        std::tm tm{};
        localtime_r(&t, &tm);
        tm.tm_mon -= 1;
        tm.tm_isdst = -1;
        // The same day of the previous month, clamped to its length.
        std::tm probe = tm;
        probe.tm_mday = 1;
        std::mktime(&probe);
        static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const int y = probe.tm_year + 1900;
        int len = days[probe.tm_mon];
        if (probe.tm_mon == 1 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) len = 29;
        tm.tm_year = probe.tm_year;
        tm.tm_mon = probe.tm_mon;
        tm.tm_mday = std::min(tm.tm_mday, len);
        return std::chrono::system_clock::from_time_t(std::mktime(&tm));
    }

    void CashMovement(const THttpRequest& req, THttpResponse& resp) const {
        if (!RequirePost(req, resp)) return;
        const std::string& raw = ReadRequestBody(req);
        Log("[AMEF] Fiscal cash movement request: " + BodyForLog(MaskOperatorPassword(raw)));
        if (!RequireCashRegisterId(req, raw, resp)) return;
        TJson body;
        if (!ParseJsonObjectBody(req, resp, body)) return;
        const double amount = JsonNum(body, "amount", 0);
        if (amount == 0) {
            SendError(resp, 400, 400,
                      "\"amount\" lipseste sau este 0 (pozitiv=depunere, negativ=retragere).");
            return;
        }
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
                       Operator(body, cfg, num, pwd);
                       const auto r = dev.CashInOut(num, pwd, amount, text);
                       dev.Disconnect();
                       TJson j = DeviceResultDoc(r.Success, dev.VendorName());
                       if (r.Success) j["cashBalance"] = r.CashBalance;
                       SendDeviceResult(resp, std::move(j), r.Success, r.ErrorMsg);
                   });
    }

    void NonFiscal(const THttpRequest& req, THttpResponse& resp) const {
        if (!RequirePost(req, resp)) return;
        Log("[AMEF] Fiscal print non-fiscal report request.");
        TJson body;
        if (!ParseJsonObjectBody(req, resp, body)) return;
        std::vector<std::string> lines;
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
        const bool byZ = body.contains("startZ") && body.contains("endZ") &&
                         !body["startZ"].is_null() && !body["endZ"].is_null();
        const int startZ = JsonInt(body, "startZ", 0);
        const int endZ = JsonInt(body, "endZ", 0);
        TTimePoint from{}, to{};
        if (!byZ) PeriodFromBody(body, from, to);
        WithDevice(
            resp, JsonStr(body, "deviceId"), TimeoutMs("fiscal.export.lock", 20000),
            [&](IFiscalDevice& dev, const TFiscalDeviceConfig& cfg) {
                const TTimePoint now = TClock::Now();
                std::string stamp = FormatDateTimeMs(now);  // yyyy-mm-dd hh:nn:ss.zzz
                stamp.erase(std::remove_if(stamp.begin(), stamp.end(),
                                           [](char c) {
                                               return c == '-' || c == ' ' || c == ':' || c == '.';
                                           }),
                            stamp.end());
                const std::string place = TPaths::Folder("Temp") + "/export_" + stamp;
                const bool folderForm = cfg.Vendor != fvOPit;
                std::error_code ec;
                if (folderForm) fs::create_directories(place, ec);
                const std::string target = folderForm ? place : place + ".xml";
                const auto r = byZ ? dev.ExportXMLReportByZ(startZ, endZ, target)
                                   : dev.ExportXMLReport(from, to, target);
                dev.Disconnect();
                if (!r.Success) {
                    if (folderForm) fs::remove_all(place, ec);
                    SendError(resp, 422, 422, r.ErrorMsg);
                    return;
                }
                if (folderForm) {
                    std::string zip;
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
                    resp.SetHeader(
                        "Content-Disposition",
                        "attachment; filename=\"" + fs::path(zip).filename().string() + "\"");
                    resp.Body = std::move(data);
                    return;
                }
                if (!fs::exists(target)) {
                    SendError(resp, 500, 500,
                              "Exportul a raportat succes, dar fisierul rezultat nu exista pe "
                              "server.");
                    return;
                }
                std::ifstream in(target, std::ios::binary);
                std::ostringstream data;
                data << in.rdbuf();
                in.close();
                fs::remove(target, ec);
                std::string name = FormatDateTime(now);  // yyyy-mm-dd hh:nn:ss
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
                       const auto diag = dev.ReadDiagnosticInfo();
                       TFiscalStatus st;
                       const bool ok = dev.ReadStatus(st);
                       dev.Disconnect();
                       TJson j = TJson::object();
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
        if (!RequireAdminOrLoopback(req, resp)) return;
        const TJson body = ParseJsonObjectOrEmpty(raw);
        WithDevice(
            resp, JsonStr(body, "deviceId"), TimeoutMs("fiscal.cancel.lock", 15000),
            [&](IFiscalDevice& dev, const TFiscalDeviceConfig& cfg) {
                // The number of the receipt about to be cancelled, so that a
                // blocked job whose own receipt was another is not taken for it.
                TFiscalReceiptState before;
                const int slip =
                    dev.ReadReceiptState(before) && before.Open ? before.SlipNumber : 0;
                std::string error;
                const bool ok = dev.CancelFiscalReceipt(error);
                dev.Disconnect();
                TJson j = DeviceResultDoc(ok, dev.VendorName());
                if (ok) {
                    // The receipt a blocked job left open is gone: the job is
                    // resolved, so the device takes new receipts again.
                    TJson stored = TJson::object();
                    stored["success"] = true;
                    stored["message"] =
                        "Bonul deschis a fost anulat (POST /fiscal/cancel) - casa "
                        "deblocata.";
                    const int n =
                        ResolveBlockedFiscalJobs(cfg.ID, false, DumpJsonEscaped(stored), slip);
                    if (n > 0)
                        Log(
                            fmt::format("[AMEF] Fiscal cancel: {} job(uri) blocat(e) "
                                        "marcat(e) ca anulat(e).",
                                        n));
                }
                SendDeviceResult(resp, std::move(j), ok,
                                 error.empty() ? "Anularea a esuat (motiv necunoscut)." : error);
            });
    }

    void ForceClose(const THttpRequest& req, THttpResponse& resp) const {
        if (!RequirePost(req, resp)) return;
        const std::string& raw = ReadRequestBody(req);
        Log("[AMEF] Fiscal forceclose request: " + BodyForLog(raw));
        if (!RequireAdminOrLoopback(req, resp)) return;
        const TJson body = ParseJsonObjectOrEmpty(raw);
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
                if (!dev.ReadStatus(st)) {
                    dev.Disconnect();
                    SendFailure(resp, 502, "Nu s-a putut citi statusul device-ului.");
                    return;
                }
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
                    TJson stored = TJson::object();
                    stored["success"] = true;
                    stored["message"] = "Bon inchis fortat (POST /fiscal/forceclose).";
                    stored["slipNumber"] = r.SlipNumber;
                    stored["zReportNumber"] = r.ZReportNum;
                    ResolveBlockedFiscalJobs(cfg.ID, true, DumpJsonEscaped(stored), r.SlipNumber);
                }
                SendDeviceResult(resp, std::move(j), r.Success, r.ErrorMsg);
            });
    }

    static void EurRate(const THttpRequest& req, THttpResponse& resp) {
        std::string role;
        if (!RequireSaleToken(req, role)) {
            SendNotAuthenticated(resp);
            return;
        }
        if (!RequireGet(req, resp)) return;
        TJson j = TJson::object();
        j["success"] = true;
        j["rate"] = TBNRExchangeRate::GetEURRate();
        SendJson(resp, 200, DumpJsonEscaped(j));
    }

private:
    TFiscalRoutesContext FCtx;
};

}  // namespace

bool ReadFiscalDate(const std::string& AText, TTimePoint& AOut) {
    if (AText.size() < 10) return false;
    auto part = [&](size_t pos, size_t len, int& out) {
        out = 0;
        for (size_t i = pos; i < pos + len; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(AText[i]))) return false;
            out = out * 10 + (AText[i] - '0');
        }
        return true;
    };
    int y, m, d;
    if (!part(0, 4, y) || !part(5, 2, m) || !part(8, 2, d)) return false;
    if (y <= 0 || m < 1 || m > 12 || d < 1 || d > 31) return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int len = days[m - 1];
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) len = 29;
    if (d > len) return false;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_isdst = -1;
    AOut = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    return true;
}

void RegisterFiscalRoutes(TRouteTable& ARoutes, TFiscalRoutesContext AContext) {
    auto r = std::make_shared<TFiscalRoutes>(std::move(AContext));
    auto bind = [r](void (TFiscalRoutes::*fn)(const THttpRequest&, THttpResponse&) const) {
        return [r, fn](const THttpRequest& q, THttpResponse& s) { ((*r).*fn)(q, s); };
    };
    ARoutes.Add("/fiscal/receipt", bind(&TFiscalRoutes::Receipt));
    ARoutes.Add("/fiscal/receipts", &TFiscalRoutes::Receipts);
    ARoutes.Add("/fiscal/queue", bind(&TFiscalRoutes::Queue));
    ARoutes.Add("/fiscal/report", bind(&TFiscalRoutes::Report));
    ARoutes.Add("/fiscal/cash-movement", bind(&TFiscalRoutes::CashMovement));
    ARoutes.Add("/fiscal/print-nonfiscal-report", bind(&TFiscalRoutes::NonFiscal));
    ARoutes.Add("/fiscal/export", bind(&TFiscalRoutes::Export));
    ARoutes.Add("/fiscal/status", bind(&TFiscalRoutes::Status));
    ARoutes.Add("/fiscal/cancel", bind(&TFiscalRoutes::Cancel));
    ARoutes.Add("/fiscal/forceclose", bind(&TFiscalRoutes::ForceClose));
    ARoutes.Add("/fiscal/eurrate", &TFiscalRoutes::EurRate);
    ARoutes.AddPrefix("/fiscal/receipt/status/", &TFiscalRoutes::ReceiptStatus);
}

}  // namespace kv
