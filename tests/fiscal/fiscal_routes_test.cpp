// Fiscal routes through the real service, printing on the fake Datecs printer
// on a pseudo-terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/FakeDatecsPrinter.h"
#include "fakes/FakeFiscalDevice.h"
#include "fakes/FakeOPitDevice.h"
#include "fakes/FakeTremolPrinter.h"
#include "fakes/ScriptedPaymentProvider.h"
#include "fiscal/BNRExchangeRate.h"
#include "fiscal/FiscalDeviceLocks.h"
#include "fiscal/FiscalDeviceStore.h"
#include "fiscal/FiscalJobs.h"
#include "fiscal/FiscalReceiptEngine.h"
#include "fiscal/FiscalReceiptQueue.h"
#include "fiscal/FiscalReceiptStore.h"
#include "fiscal/FiscalRoutes.h"
#include "host/AppSettings.h"
#include "host/RouteTable.h"
#include "payments/CardPayments.h"
#include "payments/ProviderFactory.h"
#include "stores/sales/SalesStoreUsers.h"
#include "stores/sessions/SaleSessions.h"
#include "support/AwaitState.h"
#include "support/ServiceProcess.h"
#include "support/TempDir.h"

using kvtest::TDatecsFault;
using kvtest::TDatecsFaultKind;
using kvtest::TFakeDatecsPrinter;
using kvtest::TServiceOptions;
using kvtest::TServiceProcess;
using TJ = nlohmann::ordered_json;

namespace {

constexpr int kOpen = 48, kSale = 49, kPay = 53, kClose = 56, kCancel = 60;

// A service whose fiscal device is the fake printer.
struct TFiscalRig {
    explicit TFiscalRig(std::map<std::string, std::string> fiscal = {},
                        std::vector<std::pair<std::string, std::string>> env = {},
                        std::map<std::string, std::map<std::string, std::string>> ini = {}) {
        TServiceOptions opt;
        opt.Ini = std::move(ini);
        opt.Ini["Fiscal"]["Vendor"] = "Datecs";
        opt.Ini["Fiscal"]["ConnType"] = "Serial";
        opt.Ini["Fiscal"]["ComPort"] = Printer.SlavePath();
        opt.Ini["Fiscal"]["BaudRate"] = "115200";
        opt.Ini["Fiscal"]["DefaultOperatorNum"] = "1";
        opt.Ini["Fiscal"]["DefaultOperatorPassword"] = "0000";
        opt.Ini["Fiscal"]["EurRateFeedUrl"] = "http://127.0.0.1:9/nbrfxrates.xml";
        for (auto& [k, v] : fiscal) opt.Ini["Fiscal"][k] = v;
        opt.Env = std::move(env);
        Svc = std::make_unique<TServiceProcess>(opt);
    }
    TFakeDatecsPrinter Printer{TFakeDatecsPrinter::TTransport::Pty};
    std::unique_ptr<TServiceProcess> Svc;

    int Count(int cmd) const {
        int n = 0;
        for (int c : Printer.JournalCommands())
            if (c == cmd) ++n;
        return n;
    }
};

std::string Receipt(double price = 3.5, const std::string& extra = "") {
    return R"({"idCasaMarcat":"1","operator":{"num":1,"password":"s3cret"},)"
           R"("items":[{"name":"Paine","price":)" +
           std::to_string(price) +
           R"(,"quantity":2,"vatClass":"B"},{"name":"Lapte","price":5,"quantity":1,"vatClass":"A"}],)"
           R"("payments":[{"type":"cash","amount":100}])" +
           extra + "}";
}

// The [Fiscal] keys of a service whose register is the fake OPit.
std::map<std::string, std::string> OPitSettings(const kvtest::TFakeOPitDevice& AFake) {
    return {{"Vendor", "OPit"},
            {"ConnType", "Ethernet"},
            {"IP", "127.0.0.1"},
            {"TcpPort", std::to_string(AFake.Port())}};
}

// The job's status as the service tells it ("" when it does not answer).
std::string StatusOf(const TServiceProcess& svc, const std::string& id) {
    auto r = svc.Get("/fiscal/receipt/status/" + id);
    return r.Status == 200 ? r.Json().value("status", "") : "";
}

// Waits until the queue has brought the job to the status.
void AwaitStatus(const TServiceProcess& svc, const std::string& id, const std::string& status) {
    kvtest::AwaitState([&] { return StatusOf(svc, id) == status; }, 50);
}

}  // namespace

TEST(FiscalRoutesService, SyncReceiptPrintsAndTheJobShowsItsHistoryWithoutThePassword) {
    TFiscalRig rig;
    ASSERT_TRUE(rig.Svc->Start()) << rig.Svc->Diagnostics();

    auto r = rig.Svc->Post("/fiscal/receipt", Receipt());
    ASSERT_EQ(r.Status, 200) << r.Body << rig.Svc->Diagnostics();
    // The receipt's lines are written behind the printer, but all of them
    // are in the log by the time the answer comes: the last one with it.
    const std::string log = rig.Svc->LogText();
    EXPECT_NE(log.find("SendCommand: TX (cmd 56)"), std::string::npos);
    EXPECT_NE(log.find("Verificare dupa salvare: status=gasit"), std::string::npos) << log;
    auto j = r.Json();
    EXPECT_EQ(j["success"], true);
    EXPECT_EQ(j["vendor"], "Datecs");
    EXPECT_EQ(j["slipNumber"], 1);
    EXPECT_EQ(j["totalPaid"], 100.0);
    EXPECT_NEAR(j["change"].get<double>(), 88.0, 1e-9);
    ASSERT_TRUE(j["id"].is_string());
    const std::string id = j["id"];
    EXPECT_EQ(id.size(), 36u);
    std::vector<std::string> steps;
    for (const auto& l : j["lines"]) steps.push_back(l["step"]);
    EXPECT_EQ(steps, (std::vector<std::string>{"openReceipt", "sellItem[0]", "sellItem[1]",
                                               "payment[0]", "closeReceipt"}));
    EXPECT_EQ(rig.Printer.State().SlipCounter, 1);
    EXPECT_FALSE(rig.Printer.State().FiscalOpen);

    auto s = rig.Svc->Get("/fiscal/receipt/status/" + id);
    ASSERT_EQ(s.Status, 200);
    auto sj = s.Json();
    ASSERT_TRUE(sj["request"].is_object()) << s.Body;
    ASSERT_TRUE(sj["response"].is_object()) << s.Body;
    EXPECT_EQ(sj["status"], "completed");
    EXPECT_EQ(sj["response"]["slipNumber"], 1);
    EXPECT_EQ(sj["request"]["operator"]["password"], "****");
    EXPECT_EQ(s.Body.find("s3cret"), std::string::npos);
    EXPECT_NE(sj["responseHistory"].get<std::string>().find("-> completed]"), std::string::npos);
    // Nor does the request log show it.
    EXPECT_TRUE(rig.Svc->WaitLog("[AMEF] Fiscal receipt request:", 5000));
    EXPECT_EQ(rig.Svc->LogText().find("s3cret"), std::string::npos);

    auto list = rig.Svc->Get("/fiscal/receipts?limit=0&offset=-5");
    ASSERT_EQ(list.Status, 200);
    EXPECT_EQ(list.Json()["limit"], 50);
    EXPECT_EQ(list.Json()["offset"], 0);
    EXPECT_EQ(list.Json()["count"], 1);
    EXPECT_EQ(list.Json()["items"][0]["id"], id);
    EXPECT_EQ(list.Json()["items"][0]["mode"], "sync");

    // The journal is readable by the service's user only.
    struct stat st {};
    ASSERT_EQ(::stat((rig.Svc->Home() + "/kestrova_fiscal.sqlite3").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(rig.Svc->Stop(), 0);
}

TEST(FiscalRoutesService, RequestErrorsAreAnsweredBeforeAnyDeviceWork) {
    TFiscalRig rig;
    ASSERT_TRUE(rig.Svc->Start()) << rig.Svc->Diagnostics();
    struct TCase {
        std::string Path, Method, Body;
        int Status;
        std::string Text;
    };
    const std::vector<TCase> cases = {
        {"/fiscal/receipt", "POST", R"({"items":[]})", 403, "ID de casa de marcat"},
        {"/fiscal/receipt", "POST", "nu e json", 403, "ID de casa de marcat"},
        {"/fiscal/receipt", "GET", "", 405, "Trebuie POST"},
        // A line that is not an object is a malformed request, not a crash.
        {"/fiscal/receipt", "POST", R"({"idCasaMarcat":"1","items":[5],"payments":[]})", 400,
         "JSON invalid in corpul cererii."},
        {"/fiscal/receipt", "POST",
         R"({"idCasaMarcat":"1","items":[{"name":"a","price":1,"quantity":1,"vatClass":"B"}],"payments":["x"]})",
         400, "JSON invalid in corpul cererii."},
        {"/fiscal/receipt/status/", "GET", "", 400, "ID lipsa in URL."},
        {"/fiscal/receipt/status/NUEXISTA", "GET", "", 404, "ID negasit."},
        {"/fiscal/report", "POST", R"({"idCasaMarcat":"1","type":"Y"})", 400,
         R"("type" trebuie sa fie "X", "Z" sau "PERIODIC".)"},
        {"/fiscal/report", "POST", "{", 403, "ID de casa de marcat"},
        {"/fiscal/cash-movement", "POST", R"({"idCasaMarcat":"1","amount":0})", 400,
         R"("amount" lipseste sau este 0 (pozitiv=depunere, negativ=retragere).)"},
        // Amounts beyond the device's fields never reach it.
        {"/fiscal/cash-movement", "POST", R"({"idCasaMarcat":"1","amount":1e308})", 400,
         R"("amount" depaseste suma maxima acceptata de casa de marcat (9999999.99).)"},
        {"/fiscal/cash-movement", "POST", R"({"idCasaMarcat":"1","amount":-1e17})", 400,
         R"("amount" depaseste suma maxima acceptata de casa de marcat (9999999.99).)"},
        {"/fiscal/receipt", "POST",
         R"({"idCasaMarcat":"1","items":[{"name":"a","price":1e17,"quantity":1,"vatClass":"B"}],)"
         R"("payments":[{"type":"cash","amount":1e308}]})",
         422, "Produsul \"a\" are pretul lipsa sau invalid."},
        // A repeated member counts by its first pair.
        {"/fiscal/receipt", "POST",
         R"({"idCasaMarcat":"1","items":[{"name":"a","price":100,"quantity":1,"vatClass":"B"}],)"
         R"("payments":[{"type":"cash","amount":1}],"payments":[{"type":"cash","amount":100}]})",
         422, "Suma incasarilor (1.00) este mai mica"},
        {"/fiscal/receipts", "POST", "", 405, "Trebuie GET"},
        {"/fiscal/queue", "GET", "", 405, "Trebuie POST"},
        {"/fiscal/forceclose", "POST", R"({"paymentType":"voucher"})", 400,
         R"(paymentType trebuie sa fie "cash" sau "card".)"},
        {"/fiscal/queue", "POST", R"({"action":"zzz"})", 400,
         "action trebuie sa fie count, resume, ignore, continue, retry, cancel, fail, printed, "
         "forceclose sau delete."},
        {"/fiscal/queue", "POST", R"({"action":"continue"})", 400,
         R"(Lipseste "id" pentru actiunea continue.)"},
        {"/fiscal/eurrate", "POST", "", 401, "Neautentificat."},
    };
    for (const auto& c : cases) {
        kvtest::THttpCall call;
        call.Method = c.Method;
        call.Path = c.Path;
        call.Body = c.Body;
        auto r = rig.Svc->Request(call);
        EXPECT_EQ(r.Status, c.Status) << c.Path << " " << c.Body << " -> " << r.Body;
        EXPECT_NE(r.Body.find(TJ(c.Text).dump().substr(1, 20)), std::string::npos)
            << c.Path << " " << c.Body << " -> " << r.Body;
    }
    EXPECT_TRUE(rig.Printer.JournalCommands().empty() ||
                rig.Count(kOpen) == 0);  // no receipt was ever opened
    EXPECT_EQ(rig.Count(70), 0);         // no cash went in or out
    EXPECT_EQ(rig.Svc->Stop(), 0);
}

TEST(FiscalRoutesService, BusyDeviceQueuesAsyncReceiptsAndRefusesSyncOnesAfterTheWait) {
    TFiscalRig rig(std::map<std::string, std::string>{{"WaitTimeoutSec", "1"}});
    ASSERT_TRUE(rig.Svc->Start()) << rig.Svc->Diagnostics();

    // An X report keeps the printer busy: it answers "busy" (SYN) for several
    // seconds before the report's reply, and the route holds the device lock
    // from before its first command until after the last.
    TDatecsFault busy;
    busy.Kind = TDatecsFaultKind::SynBurst;
    busy.Cmd = 69;
    busy.SynCount = 100;
    busy.SynIntervalMs = 50;
    rig.Printer.AddFault(busy);
    rig.Printer.ClearJournal();
    std::thread report([&] {
        auto r = rig.Svc->Post("/fiscal/report", R"({"idCasaMarcat":"1","type":"x"})");
        EXPECT_EQ(r.Status, 200) << r.Body;
        EXPECT_EQ(r.Json()["reportType"], "X");
    });
    ASSERT_TRUE(rig.Printer.WaitJournalSize(1, TFakeDatecsPrinter::kNoLimit));

    auto sync = rig.Svc->Post("/fiscal/receipt", Receipt());
    EXPECT_EQ(sync.Status, 503) << sync.Body;
    EXPECT_EQ(sync.Json()["busy"], true);
    EXPECT_EQ(sync.Json()["errorMessage"],
              "AMEF este ocupat cu un job aflat inca in executie - timpul de asteptare (1 sec) a "
              "fost depasit.");
    const std::string syncId = sync.Json()["id"];

    ASSERT_EQ(rig.Svc->Post("/server/config", R"({"asyncMode":true})").Status, 200);
    auto async = rig.Svc->Post("/fiscal/receipt", Receipt());
    ASSERT_EQ(async.Status, 202) << async.Body;
    EXPECT_EQ(async.Json()["status"], "pending");
    EXPECT_TRUE(async.Json()["success"].is_null());
    const std::string asyncId = async.Json()["id"];
    EXPECT_EQ(async.Json()["message"],
              "Bon acceptat, in asteptare. Verificati GET /fiscal/receipt/status/" + asyncId);

    report.join();
    AwaitStatus(*rig.Svc, asyncId, "completed");
    EXPECT_EQ(StatusOf(*rig.Svc, syncId), "failed");
    EXPECT_EQ(rig.Count(kOpen), 1);
    EXPECT_EQ(rig.Count(kClose), 1);
    EXPECT_EQ(rig.Printer.State().SlipCounter, 1);

    // With the device idle an asynchronous submission prints at once.
    auto idle = rig.Svc->Post("/fiscal/receipt", Receipt());
    EXPECT_EQ(idle.Status, 200) << idle.Body;
    EXPECT_EQ(idle.Json()["slipNumber"], 2);
    EXPECT_EQ(rig.Svc->Stop(), 0);
}

// kill -9 in the middle of a queued batch: no job is lost. Pending jobs are
// taken again at the next start; the one cut off while printing blocks the
// device until the operator resolves it, then the rest print, each once.
TEST(FiscalRoutesService, KillDuringAQueuedBatchLosesNoJob) {
    TFiscalRig rig(
        std::map<std::string, std::string>{{"AsyncMode", "1"}, {"AutoResumeOnStartup", "1"}});
    rig.Printer.SetBaudRate(9600);
    ASSERT_TRUE(rig.Svc->Start()) << rig.Svc->Diagnostics();

    TDatecsFault busy;
    busy.Kind = TDatecsFaultKind::SynBurst;
    busy.Cmd = 69;
    busy.SynCount = 30;
    busy.SynIntervalMs = 50;
    rig.Printer.AddFault(busy);
    rig.Printer.ClearJournal();
    std::thread report(
        [&] { rig.Svc->Post("/fiscal/report", R"({"idCasaMarcat":"1","type":"X"})"); });
    ASSERT_TRUE(rig.Printer.WaitJournalSize(1, TFakeDatecsPrinter::kNoLimit));
    std::vector<std::string> ids;
    for (int i = 0; i < 8; ++i) {
        auto r = rig.Svc->Post("/fiscal/receipt", Receipt(1.0 + i));
        ASSERT_EQ(r.Status, 202) << r.Body;
        ids.push_back(r.Json()["id"]);
    }
    report.join();
    // Kill as soon as the first receipt of the batch is closed.
    rig.Printer.WaitCommand(kClose, 1, TFakeDatecsPrinter::kNoLimit);
    rig.Svc->Signal(SIGKILL);
    ASSERT_EQ(rig.Svc->WaitExit(10000), 128 + SIGKILL);
    const int printedBefore = rig.Printer.State().SlipCounter;
    ASSERT_GE(printedBefore, 1);
    ASSERT_LT(printedBefore, 8);

    rig.Printer.SetBaudRate(0);
    ASSERT_TRUE(rig.Svc->Start()) << rig.Svc->Diagnostics();
    // Every job is in the journal; a cut-off one is blocked and is resolved
    // by the operator, after which the held jobs print.
    auto settled = [&] {
        int open = 0;
        for (const auto& id : ids) {
            auto r = rig.Svc->Get("/fiscal/receipt/status/" + id);
            EXPECT_EQ(r.Status, 200) << id;
            const std::string st = r.Json()["status"];
            if (st == "blocked") {
                rig.Svc->Post("/fiscal/queue", R"({"action":"cancel","id":")" + id + "\"}");
                ++open;
            } else if (st == "pending" || st == "processing") {
                ++open;
            }
        }
        return open == 0;
    };
    kvtest::AwaitState(settled, 100);

    int completed = 0;
    for (const auto& id : ids) {
        const std::string st = rig.Svc->Get("/fiscal/receipt/status/" + id).Json()["status"];
        EXPECT_TRUE(st == "completed" || st == "cancelled") << id << " " << st;
        completed += st == "completed" ? 1 : 0;
    }
    EXPECT_GE(completed, 7);
    EXPECT_FALSE(rig.Printer.State().FiscalOpen);
    // Each receipt of the batch has its own price: none was sold twice.
    std::map<std::string, int> sold;
    for (const auto& c : rig.Printer.Journal())
        if (c.Cmd == kSale && c.ReplyCode == 0 && c.Fields.size() > 2 &&
            c.Fields[0].find("Paine") == 0)
            ++sold[c.Fields[2]];
    for (const auto& [price, n] : sold) EXPECT_EQ(n, 1) << price;
    EXPECT_EQ(rig.Svc->Stop(), 0);
}

// A till posts a receipt with its key; the reply is lost (here the service is
// killed while the printer closes the receipt); after the restart the till
// posts it again with the same key: the answer names the first job, and the
// printer holds one receipt.
TEST(FiscalRoutesService, ReceiptSentAgainWithItsClientKeyPrintsOnce) {
    TFiscalRig rig;
    ASSERT_TRUE(rig.Svc->Start()) << rig.Svc->Diagnostics();

    // Sent twice while the service runs.
    const std::string once = Receipt(2.0, R"(,"clientKey":"casa1-000041")");
    auto a = rig.Svc->Post("/fiscal/receipt", once);
    auto b = rig.Svc->Post("/fiscal/receipt", once);
    ASSERT_EQ(a.Status, 200) << a.Body;
    EXPECT_EQ(b.Status, 200) << b.Body;
    EXPECT_EQ(a.Json()["id"], b.Json()["id"]);
    EXPECT_EQ(b.Json()["slipNumber"], 1);
    EXPECT_EQ(rig.Printer.State().SlipCounter, 1);

    // Killed while the printer closes the receipt: its reply never leaves.
    TDatecsFault slow;
    slow.Kind = TDatecsFaultKind::SynBurst;
    slow.Cmd = kClose;
    slow.SynCount = 20;
    slow.SynIntervalMs = 50;
    rig.Printer.AddFault(slow);
    rig.Printer.ClearJournal();
    const std::string body = Receipt(3.5, R"(,"clientKey":"casa1-000042")");
    std::thread first([&] { rig.Svc->Post("/fiscal/receipt", body); });
    // Killed once the printer has the close and the steps before it are in
    // the journal, which writes them behind the printer.
    rig.Printer.WaitCommand(kClose, 1, TFakeDatecsPrinter::kNoLimit);
    kvtest::AwaitState(
        [&] {
            const auto list = rig.Svc->Get("/fiscal/receipts?status=processing").Json();
            if (list["count"] != 1) return false;
            int executed = 0;
            for (const auto& l : list["items"][0]["response"].value("lines", TJ::array()))
                executed += l.value("executed", false) ? 1 : 0;
            return executed >= 4;  // the open, both sales and the payment
        },
        20);
    rig.Svc->Signal(SIGKILL);
    ASSERT_EQ(rig.Svc->WaitExit(10000), 128 + SIGKILL);
    first.join();
    rig.Printer.ClearFaults();
    ASSERT_EQ(rig.Printer.State().SlipCounter, 2);
    // The printer finishes its busy signal and the lost reply before the
    // service comes back.
    rig.Printer.WaitAnswered();

    ASSERT_TRUE(rig.Svc->Start()) << rig.Svc->Diagnostics();
    auto again = rig.Svc->Post("/fiscal/receipt", body);
    EXPECT_EQ(again.Status, 409) << again.Body;  // cut off mid-print: blocked
    const std::string id = again.Json()["id"];
    auto list = rig.Svc->Get("/fiscal/receipts?status=blocked");
    ASSERT_EQ(list.Json()["count"], 1) << list.Body;
    EXPECT_EQ(list.Json()["items"][0]["id"], id);
    // The operator continues it: the printer shows the receipt closed.
    auto cont = rig.Svc->Post("/fiscal/queue", R"({"action":"continue","id":")" + id + "\"}");
    EXPECT_EQ(cont.Status, 200) << cont.Body;
    auto last = rig.Svc->Post("/fiscal/receipt", body);
    EXPECT_EQ(last.Status, 200) << last.Body;
    EXPECT_EQ(last.Json()["id"], id);
    EXPECT_EQ(last.Json()["slipNumber"], 2);
    EXPECT_EQ(rig.Printer.State().SlipCounter, 2);
    EXPECT_EQ(rig.Count(kOpen), 1);
    EXPECT_EQ(rig.Svc->Stop(), 0);
}

// ---- kill -9 in the middle of a receipt ----

namespace {

// After a restart the cut-off job is the device's one blocked job; it is
// resolved the way the hub proposes (continue, which reads the printer
// first), then the way the till goes on: the cashier's word where the
// printer cannot tell (APrintedNow says what the printer shows), a new print
// of what failed.
void ResolveAfterRestart(const TServiceProcess& svc, const std::function<bool()>& APrintedNow) {
    auto list = svc.Get("/fiscal/receipts?status=blocked");
    ASSERT_EQ(list.Json()["count"], 1) << list.Body;
    const std::string id = list.Json()["items"][0]["id"];
    EXPECT_NE(list.Json()["items"][0]["response"]["blockReason"].get<std::string>().find(
                  "action=continue"),
              std::string::npos);
    auto queue = [&](const std::string& action) {
        return svc.Post("/fiscal/queue", R"({"action":")" + action + R"(","id":")" + id + "\"}");
    };
    auto r = queue("continue");
    if (r.Json().value("receiptStateUnknown", false)) r = queue(APrintedNow() ? "printed" : "fail");
    if (svc.Get("/fiscal/receipt/status/" + id).Json()["status"] == "failed") r = queue("retry");
    EXPECT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(svc.Get("/fiscal/receipt/status/" + id).Json()["status"], "completed");
}

// A till posts the receipt; the service is killed as soon as AReached (an
// event of the printer's) says the printer carries out the step.
void KillWhilePrinting(TServiceProcess& svc, const std::string& body,
                       const std::function<bool()>& AReached) {
    std::thread till([&] { svc.Post("/fiscal/receipt", body); });
    const bool reached = AReached();
    svc.Signal(SIGKILL);
    const int exit = svc.WaitExit(10000);
    till.join();
    ASSERT_TRUE(reached);
    ASSERT_EQ(exit, 128 + SIGKILL);
}

}  // namespace

// The service killed while the Datecs printer carries out each step of a
// receipt (its answer never leaves), restarted, and the job continued as the
// hub proposes: the printer's own account of the receipt decides what is
// still to do, so every line is sold once, on one receipt.
TEST(FiscalRoutesService, KilledAtEachStepAReceiptIsFinishedOnceAfterTheRestart) {
    TFiscalRig rig;
    ASSERT_TRUE(rig.Svc->Start()) << rig.Svc->Diagnostics();
    struct TStep {
        const char* Name;
        int Cmd;
        int Nth;  // the step is the receipt's Nth frame of that command
    };
    const TStep steps[] = {{"open", kOpen, 1},
                           {"first sale", kSale, 1},
                           {"second sale", kSale, 2},
                           {"payment", kPay, 1},
                           {"close", kClose, 1}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Name);
        rig.Printer.ClearJournal();
        const size_t before = rig.Printer.State().Printed.size();
        TDatecsFault busy;
        busy.Kind = TDatecsFaultKind::Lost;
        busy.Cmd = step.Cmd;
        busy.Skip = step.Nth - 1;
        busy.Times = 1000;
        rig.Printer.AddFault(busy);
        ASSERT_NO_FATAL_FAILURE(KillWhilePrinting(*rig.Svc, Receipt(), [&] {
            return rig.Printer.WaitCommand(step.Cmd, step.Nth, TFakeDatecsPrinter::kNoLimit);
        }));
        rig.Printer.ClearFaults();

        ASSERT_TRUE(rig.Svc->Start()) << rig.Svc->Diagnostics();
        ASSERT_NO_FATAL_FAILURE(ResolveAfterRestart(
            *rig.Svc, [&] { return rig.Printer.State().Printed.size() > before; }));
        const auto printed = rig.Printer.State().Printed;
        ASSERT_EQ(printed.size(), before + 1);
        EXPECT_EQ(printed.back(), (std::vector<std::string>{"Paine", "Lapte"}));
        EXPECT_FALSE(rig.Printer.State().FiscalOpen);
    }
    EXPECT_EQ(rig.Printer.State().SlipCounter, 5);
    EXPECT_EQ(rig.Svc->Stop(), 0);
}

// The same on the Tremol printer, whose account of its receipt (open, lines
// sold, paid, the last receipt's number) decides what is still to do: every
// line sold once, on one receipt, and none voided.
TEST(FiscalRoutesService, KilledDuringATremolReceiptItIsFinishedOnceAfterTheRestart) {
    kvtest::TFakeTremolPrinter printer(kvtest::TFakeTremolPrinter::TTransport::Pty);
    // The killed service would wait long for the answer it never gets.
    TFiscalRig rig({{"Vendor", "Tremol"}, {"ComPort", printer.SlavePath()}},
                   {{"KESTROVA_TIMEOUTS", "fiscal.tremol.answer=30000"}});
    ASSERT_TRUE(rig.Svc->Start()) << rig.Svc->Diagnostics();
    struct TStep {
        const char* Name;
        int Cmd;
        int Nth;  // the step is the receipt's Nth frame of that command
    };
    const TStep steps[] = {{"open", 0x30, 1},
                           {"first sale", 0x31, 1},
                           {"second sale", 0x31, 2},
                           {"payment", 0x35, 1},
                           {"close", 0x38, 1}};
    auto printed = [&] {
        std::vector<std::vector<std::string>> out;
        for (const auto& r : printer.Receipts()) {
            EXPECT_FALSE(r.Cancelled) << "a receipt voided";
            if (r.Cancelled) continue;
            out.emplace_back();
            for (const auto& sale : r.Sales) out.back().push_back(sale.Name);
        }
        return out;
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Name);
        printer.ClearJournal();
        const size_t before = printed().size();
        kvtest::TTremolFault lost{kvtest::TTremolFaultKind::Lost, step.Cmd, step.Nth - 1};
        lost.Times = 1000;
        printer.AddFault(lost);
        ASSERT_NO_FATAL_FAILURE(KillWhilePrinting(
            *rig.Svc, Receipt(), [&] { return printer.WaitCommand(step.Cmd, step.Nth, 20000); }));
        printer.ClearFaults();

        ASSERT_TRUE(rig.Svc->Start()) << rig.Svc->Diagnostics();
        ASSERT_NO_FATAL_FAILURE(
            ResolveAfterRestart(*rig.Svc, [&] { return printed().size() > before; }));
        const auto now = printed();
        ASSERT_EQ(now.size(), before + 1);
        EXPECT_EQ(now.back(), (std::vector<std::string>{"Paine", "Lapte"}));
        EXPECT_FALSE(printer.State().ReceiptOpen);
    }
    EXPECT_EQ(printer.State().LastReceiptNum, 5);
    EXPECT_EQ(rig.Svc->Stop(), 0);
}

// The same on the OPit register, which is sent the receipt whole at its
// close: killed while it reads the register before the receipt, or while the
// register prints the sale. Nothing the register keeps tells whether the
// sale went through, so the continuation sends nothing and the cashier's word
// settles it: the receipt printed once either way.
TEST(FiscalRoutesService, KilledDuringAnOPitReceiptItIsPrintedOnceAfterTheRestart) {
    kvtest::TFakeOPitDevice opit;
    TFiscalRig rig(OPitSettings(opit));
    ASSERT_TRUE(rig.Svc->Start()) << rig.Svc->Diagnostics();
    int sales = 0, commands = 0;
    for (const std::string kind : {"command", "sale"}) {
        SCOPED_TRACE(kind);
        const int nth = (kind == "sale" ? sales : commands) + 1;
        opit.SetFault(kvtest::TFakeOPitDevice::TFault::RunThenSilent, 1, "", 0, kind);
        std::thread till([&] { rig.Svc->Post("/fiscal/receipt", Receipt()); });
        ASSERT_TRUE(opit.WaitCommands(kind, nth, 20000));
        rig.Svc->Signal(SIGKILL);
        ASSERT_EQ(rig.Svc->WaitExit(10000), 128 + SIGKILL);
        till.join();
        opit.SetFault(kvtest::TFakeOPitDevice::TFault::None);
        const size_t before = kind == "sale" ? static_cast<size_t>(sales) : opit.Sales().size();

        ASSERT_TRUE(rig.Svc->Start()) << rig.Svc->Diagnostics();
        ASSERT_NO_FATAL_FAILURE(
            ResolveAfterRestart(*rig.Svc, [&] { return opit.Sales().size() > before; }));
        EXPECT_EQ(opit.Sales().size(), before + 1);
        sales = static_cast<int>(opit.Sales().size());
        commands = 0;
        for (const auto& env : opit.Requests())
            commands += env["fiscalCommand"].contains("command");
    }
    EXPECT_EQ(opit.Sales().size(), 2u);
    EXPECT_EQ(rig.Svc->Stop(), 0);
}

// ---- the route handlers in-process, on the in-memory fake register ----

namespace {

class FiscalRoutesInProcess : public ::testing::Test {
protected:
    void SetUp() override {
        FJournal.Init(FDir.File("kestrova_fiscal.sqlite3"));
        kv::TAppSettings s;
        s.FiscalVendor = "Datecs";
        s.FiscalDefaultOperatorNum = 1;
        s.FiscalDefaultOperatorPassword = "0000";
        FSettings.Set(s);
        kv::TFiscalRoutesContext ctx;
        ctx.Settings = [this] { return &FSettings; };
        ctx.Log = [this](const std::string& l) {
            std::lock_guard lock(FLogM);
            FLog.push_back(l);
        };
        ctx.SalesSetting = [this](const std::string& key, const std::string& def) {
            return key == "reports_bankpos_eof_on_close" ? FEofSetting : def;
        };
        ctx.CardEndOfDay = [this](std::string& error) {
            // Called after the Z, still under the fiscal device lock.
            FEofUnderFiscalLock = kv::TFiscalDeviceLocks::IsHeldByCurrentThread("amef");
            FEofAfterZ = FState->CallsCopy().back() == "Disconnect" && FState->ZReportNum == 1;
            ++FEofCalls;
            error = FEofError;
            return FEofError.empty();
        };
        kv::RegisterFiscalRoutes(FRoutes, FQueue, ctx, FSessions);
    }
    kv::THttpResponse Call(const std::string& path, const std::string& body, bool loopback = true,
                           const std::string& method = "POST") {
        kv::THttpRequest q;
        q.Method = method;
        q.Document = path;
        q.PathLower = path;
        q.Body = body;
        q.PeerIp = loopback ? "127.0.0.1" : "192.168.1.20";
        q.PeerIsLoopback = loopback;
        kv::THttpResponse r;
        const auto* h = FRoutes.Find(path);
        EXPECT_NE(h, nullptr) << path;
        if (h) (*h)(q, r);
        return r;
    }

    std::string BlockedJob() {
        {
            std::lock_guard lock(FState->M);
            FState->FailOnce["SellPLU"] = "Hartie terminata";
        }
        int http = 0;
        const auto j = TJ::parse(kv::SubmitFiscalReceipt(
            FQueue,
            R"({"items":[{"name":"a","price":1,"quantity":1,"vatClass":"B"}],"payments":[{"amount":1}]})",
            false, 1000, nullptr, http));
        EXPECT_EQ(http, 409);
        return j["id"];
    }

    kvtest::TTempDir FDir;
    kv::TSharedSettings FSettings;
    std::shared_ptr<kvtest::TFakeFiscalState> FState = std::make_shared<kvtest::TFakeFiscalState>();
    // The register is the in-memory fake on FState.
    kv::TFiscalDeviceStore FDevices{[this] { return &FSettings; },
                                    [this](kv::TFiscalVendor, kv::TFiscalLogEvent log) {
                                        return std::make_shared<kvtest::TFakeFiscalDevice>(FState,
                                                                                           log);
                                    }};
    // Asynchronous receipts wait here; no worker prints them.
    kv::TFiscalReceiptStore FJournal;
    kv::TBNRExchangeRate FEurRate;
    kv::TFiscalReceiptQueue FQueue{FDevices, FJournal, FEurRate, kv::RunFiscalReceipt};
    kv::TSaleSessions FSessions;
    kv::TRouteTable FRoutes;
    std::mutex FLogM;
    std::vector<std::string> FLog;
    std::string FEofSetting = "0";
    std::string FEofError;
    bool FEofUnderFiscalLock = false;
    bool FEofAfterZ = false;
    int FEofCalls = 0;
};

}  // namespace

TEST_F(FiscalRoutesInProcess, ZReportEndsWithTheCardTerminalsEndOfDayUnderTheFiscalLock) {
    struct TCase {
        std::string Setting, EofError;
        bool FailZ;
        int Status, Calls;
        std::string Reply;
    };
    const std::vector<TCase> cases = {
        {"0", "", false, 200, 0,
         R"({"success":true,"vendor":"Datecs","reportType":"Z","slipNumber":0,"zReportNumber":1})"},
        {"1", "", false, 200, 1,
         R"({"success":true,"vendor":"Datecs","reportType":"Z","slipNumber":0,"zReportNumber":1,"bankPosEof":true})"},
        {"1", "Terminal deconectat", false, 200, 1,
         R"({"success":true,"vendor":"Datecs","reportType":"Z","slipNumber":0,"zReportNumber":1,"bankPosEof":false,"bankPosEofError":"Terminal deconectat"})"},
        {"1", "", true, 422, 0,
         R"({"success":false,"vendor":"Datecs","reportType":"Z","errorMessage":"Memorie plina"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Setting + c.EofError);
        FState = std::make_shared<kvtest::TFakeFiscalState>();
        FEofSetting = c.Setting;
        FEofError = c.EofError;
        FEofCalls = 0;
        if (c.FailZ) FState->FailOnce["PrintReport"] = "Memorie plina";
        auto r = Call("/fiscal/report", R"({"idCasaMarcat":"1","type":"z"})");
        EXPECT_EQ(r.Status, c.Status);
        EXPECT_EQ(r.Body, c.Reply);
        EXPECT_EQ(FEofCalls, c.Calls);
        if (c.Calls) {
            EXPECT_TRUE(FEofUnderFiscalLock);
            EXPECT_TRUE(FEofAfterZ);
        }
    }
    EXPECT_FALSE(kv::TFiscalDeviceLocks::IsHeldByCurrentThread("amef"));
}

// A successful cancel or force-close of the open receipt resolves the
// device's blocked job, so new receipts are taken again.
TEST_F(FiscalRoutesInProcess, CancelAndForceCloseResolveTheBlockedJob) {
    const std::string first = BlockedJob();
    auto r = Call("/fiscal/cancel", "{}");
    EXPECT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(r.Body, R"({"success":true,"vendor":"Datecs"})");
    auto rec = FJournal.TryGetByID(first);
    EXPECT_EQ(rec.Status, kv::frsCancelled);
    EXPECT_NE(rec.ResponseHistory.find("-> cancelled]"), std::string::npos);
    EXPECT_FALSE(FJournal.HasBlockedJobs("amef"));

    const std::string second = BlockedJob();
    r = Call("/fiscal/forceclose", R"({"paymentType":"CARD"})");
    EXPECT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(TJ::parse(r.Body)["paymentType"], "CARD");
    EXPECT_EQ(FJournal.TryGetByID(second).Status, kv::frsCompleted);

    // Nothing open: force-close changes nothing, cancel is refused by the device.
    r = Call("/fiscal/forceclose", "{}");
    EXPECT_EQ(r.Status, 409);
    r = Call("/fiscal/cancel", "nu e json");
    EXPECT_EQ(r.Status, 422);
    EXPECT_EQ(TJ::parse(r.Body)["errorMessage"], "Niciun bon deschis.");
}

TEST_F(FiscalRoutesInProcess, ConfigurationChangingRoutesRefuseNetworkPeersWithoutAdminSession) {
    const std::string blocked = BlockedJob();
    for (const char* path : {"/fiscal/queue", "/fiscal/cancel", "/fiscal/forceclose"}) {
        FState->Calls.clear();
        auto r = Call(path, R"({"action":"cancel","id":")" + blocked + "\"}", false);
        EXPECT_EQ(r.Status, 403) << path << " " << r.Body;
        EXPECT_TRUE(FState->CallsCopy().empty()) << path;
    }
    EXPECT_EQ(FJournal.TryGetByID(blocked).Status, kv::frsBlocked);
    // Reading the status stays open to the sale stations.
    auto r = Call("/fiscal/status", "", false, "GET");
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(TJ::parse(r.Body)["status"]["fiscalReceiptOpen"], true);
    EXPECT_EQ(TJ::parse(r.Body)["needsIntervention"], false);
}

TEST(FiscalRoutesService, DeviceRoutesReportCashNonFiscalStatusAndExport) {
    TFiscalRig rig;
    ASSERT_TRUE(rig.Svc->Start()) << rig.Svc->Diagnostics();

    auto r = rig.Svc->Post(
        "/fiscal/cash-movement",
        R"({"idCasaMarcat":"1","amount":100,"text":"Sold","operator":{"password":"pin-77"}})");
    ASSERT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(r.Body, R"({"success":true,"vendor":"Datecs","cashBalance":100.0})");
    r = rig.Svc->Post("/fiscal/cash-movement", R"({"idCasaMarcat":"1","amount":-1000})");
    EXPECT_EQ(r.Status, 422) << r.Body;
    EXPECT_EQ(r.Json()["success"], false);
    EXPECT_EQ(rig.Svc->LogText().find("pin-77"), std::string::npos);

    r = rig.Svc->Post("/fiscal/print-nonfiscal-report",
                      R"({"title":"Comanda","lines":["Masa 4","2 x Cafea"]})");
    EXPECT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(r.Body, R"({"success":true,"vendor":"Datecs"})");

    r = rig.Svc->Get("/fiscal/status");
    ASSERT_EQ(r.Status, 200) << r.Body;
    auto j = r.Json();
    EXPECT_EQ(j["model"], "FP-700MX");
    EXPECT_EQ(j["serialNumber"], "DT123456");
    EXPECT_EQ(j["status"].size(), 20u);
    EXPECT_EQ(j["status"]["fiscalReceiptOpen"], false);

    r = rig.Svc->Post("/fiscal/report", R"({"idCasaMarcat":"1","type":"z"})");
    ASSERT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(r.Json()["reportType"], "Z");
    EXPECT_EQ(r.Json()["zReportNumber"], 1);
    EXPECT_FALSE(r.Json().contains("bankPosEof"));  // the setting is off

    r = rig.Svc->Post("/fiscal/export", R"({"startZ":1,"endZ":1})");
    ASSERT_EQ(r.Status, 200) << r.Body.substr(0, 300);
    EXPECT_EQ(r.Header("Content-Type"), "application/zip");
    EXPECT_EQ(r.Header("Content-Disposition").rfind("attachment; filename=\"DT123456_", 0), 0u)
        << r.Header("Content-Disposition");
    EXPECT_EQ(r.Body.substr(0, 2), "PK");
    // The work folder is gone.
    int left = 0;
    for (const auto& e : std::filesystem::directory_iterator(rig.Svc->Home() + "/Temp"))
        left += e.path().filename().string().rfind("export_", 0) == 0;
    EXPECT_EQ(left, 0);
    EXPECT_EQ(rig.Svc->Stop(), 0);
}

// The real card side with a scripted terminal: after the Z the terminal's end
// of day runs through the card-terminal lock while the fiscal lock is held.
TEST_F(FiscalRoutesInProcess, ZReportRunsTheTerminalsEndOfDayThroughTheCardSide) {
    std::shared_ptr<kvtest::TScriptedPaymentProvider> terminal;
    kv::TSharedSettings cardSettings;
    kv::TAppSettings s;
    s.Provider = kv::ppDatecs;
    cardSettings.Set(s);
    auto card = std::make_unique<kv::TCardPayments>(
        [](const std::string&) {},
        [&](kv::TPayProvider, const kv::TProviderConfig& cfg) {
            terminal = std::make_shared<kvtest::TScriptedPaymentProvider>(cfg);
            return terminal;
        });
    card->Start(&cardSettings);
    ASSERT_TRUE(card->Manager().Connect());
    ASSERT_TRUE(terminal);

    kv::TRouteTable routes;
    kv::TFiscalRoutesContext ctx;
    ctx.SalesSetting = [](const std::string&, const std::string&) { return std::string("1"); };
    bool fiscalHeld = false;
    ctx.CardEndOfDay = [&](std::string& error) {
        fiscalHeld = kv::TFiscalDeviceLocks::IsHeldByCurrentThread("amef");
        return card->EndOfDayUnderCardLock(error);
    };
    kv::TFiscalReceiptQueue queue(FDevices, FJournal, FEurRate, kv::RunFiscalReceipt);
    kv::RegisterFiscalRoutes(routes, queue, ctx, FSessions);
    kv::THttpRequest q;
    q.Method = "POST";
    q.Document = q.PathLower = "/fiscal/report";
    q.Body = R"({"idCasaMarcat":"1","type":"Z"})";
    q.PeerIsLoopback = true;
    kv::THttpResponse r;
    (*routes.Find("/fiscal/report"))(q, r);
    EXPECT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(TJ::parse(r.Body)["bankPosEof"], true) << r.Body;
    EXPECT_TRUE(fiscalHeld);
    EXPECT_EQ(terminal->CountCalls("EndOfDay"), 1);

    terminal->SetEndOfDayAnswer(false, "Lot gol");
    FState->ZReportNum = 0;
    kv::THttpResponse r2;
    (*routes.Find("/fiscal/report"))(q, r2);
    EXPECT_EQ(TJ::parse(r2.Body)["bankPosEof"], false) << r2.Body;
    EXPECT_EQ(TJ::parse(r2.Body)["bankPosEofError"], "Lot gol") << r2.Body;

    card->Stop();
    terminal->StopThreads();
    card.reset();
}

// ---- the settings routes ----

TEST(FiscalSettingsService, ConfigReadsAndProgramsThePrintersOwnSettings) {
    TFiscalRig rig({}, {{"KESTROVA_TIMEOUTS", "fiscal.config.lock=300"}});
    ASSERT_TRUE(rig.Svc->Start()) << rig.Svc->Diagnostics();
    constexpr int kSetClock = 61, kReadClock = 62;

    auto r = rig.Svc->Get("/fiscal/config?what=DATETIME");
    ASSERT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(r.Body, R"({"success":true,"dateTime":"16-12-26 10:00:00"})");
    EXPECT_EQ(rig.Count(kReadClock), 1);

    // An unknown "what" still connects (the printer is asked something) and
    // is answered 200 with the failure.
    rig.Printer.ClearJournal();
    r = rig.Svc->Get("/fiscal/config?what=time");
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, R"({"success":false,"errorMessage":"\"what\" trebuie sa fie datetime, )"
                      R"(vatrates, header sau paymentnames."})");
    EXPECT_FALSE(rig.Printer.JournalCommands().empty());

    r = rig.Svc->Get("/fiscal/config?what=vatrates");
    ASSERT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(r.Json()["rateA"], 19.0);
    EXPECT_EQ(r.Json()["rateB"], 9.0);
    EXPECT_EQ(r.Json().size(), 8u);

    struct TCase {
        std::string Body;
        int Status;
        std::string Reply;
    };
    const std::string format =
        R"({"success":false,"errorMessage":"Format data/ora invalid - astept \"yyyy-mm-dd hh:nn:ss\"."})";
    const std::string indexOrName =
        R"({"success":false,"errorMessage":"Lipseste \"index\" sau \"name\"."})";
    const std::vector<TCase> refused = {
        {R"({"what":"datetime","value":"2026-02-30 10:00:00"})", 422, format},
        {R"({"what":"datetime","value":"2026-12-17 24:00:00"})", 422, format},
        {R"({"what":"datetime","value":"2026-12-17 10:00"})", 422, format},
        {R"({"what":"paymentnames","index":-1,"name":"Tichete"})", 422, indexOrName},
        {R"({"what":"paymentnames","index":2})", 422, indexOrName},
        {R"({"what":"header","lines":"Magazin"})", 422,
         R"({"success":false,"errorMessage":"Lipseste \"lines\" (array de string-uri)."})"},
        {R"({"what":"clock"})", 422,
         R"({"success":false,"errorMessage":"\"what\" trebuie sa fie datetime, vatrates, header sau paymentnames."})"},
        {"[1]", 400,
         R"({"success":false,"errorCode":400,"errorMessage":"JSON invalid in corpul cererii."})"},
    };
    for (const auto& c : refused) {
        auto w = rig.Svc->Post("/fiscal/config", c.Body);
        EXPECT_EQ(w.Status, c.Status) << c.Body;
        EXPECT_EQ(w.Body, c.Reply) << c.Body;
    }
    EXPECT_EQ(rig.Count(kSetClock), 0);  // the clock was never touched

    // Separators may be anything; what follows the seconds is ignored.
    r = rig.Svc->Post("/fiscal/config",
                      R"({"what":"DateTime","value":"2026/12/17T09.30.15+02:00"})");
    EXPECT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(r.Body, R"({"success":true})");
    EXPECT_EQ(rig.Count(kSetClock), 1);
    EXPECT_EQ(rig.Printer.State().DateTime, "17-12-26 09:30:15");

    // The device lock held by a slow read: the next request gives up after
    // its wait with 503, and the lock is released for the one after.
    TDatecsFault slow;
    slow.Kind = TDatecsFaultKind::Delay;
    slow.Cmd = kReadClock;
    slow.PauseMs = 1500;
    rig.Printer.AddFault(slow);
    // Counted before the reader starts: its command may reach the printer
    // before this thread looks.
    const std::size_t before = rig.Printer.JournalCommands().size();
    std::thread reader([&] { rig.Svc->Get("/fiscal/config?what=datetime"); });
    ASSERT_TRUE(rig.Printer.WaitJournalSize(before + 1, TFakeDatecsPrinter::kNoLimit));
    auto busy = rig.Svc->Get("/fiscal/config?what=datetime");
    reader.join();
    EXPECT_EQ(busy.Status, 503) << busy.Body;
    EXPECT_EQ(busy.Json()["errorMessage"], "Device fiscal ocupat (timeout la asteptare).");
    EXPECT_EQ(rig.Svc->Get("/fiscal/config?what=datetime").Status, 200);
    EXPECT_EQ(rig.Svc->Stop(), 0);
}

TEST(FiscalSettingsService, OPitRatesAndHeaderThroughTheConfigRoute) {
    kvtest::TFakeOPitDevice opit;
    TFiscalRig rig(OPitSettings(opit));
    ASSERT_TRUE(rig.Svc->Start()) << rig.Svc->Diagnostics();

    auto r = rig.Svc->Post("/fiscal/config", R"({"what":"vatrates","rateA":21})");
    EXPECT_EQ(r.Status, 200) << r.Body;
    // Only "rateA" given: the other groups are programmed 0.
    r = rig.Svc->Get("/fiscal/config?what=vatrates");
    ASSERT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(r.Body, R"({"success":true,"rateA":21.0,"rateB":0.0,"rateC":0.0,"rateD":0.0,)"
                      R"("rateE":0.0,"rateAlteTaxe":0.0,"rateExempt":0.0})");

    r = rig.Svc->Post("/fiscal/config",
                      R"({"what":"header","lines":["Magazin Sud","Str. Lunga 3"]})");
    EXPECT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(opit.CompanyName, "Magazin Sud");
    r = rig.Svc->Get("/fiscal/config?what=header");
    EXPECT_EQ(r.Json()["lines"], TJ::parse(R"(["Magazin Sud","Str. Lunga 3"])")) << r.Body;

    // The register refuses what it cannot do: a device error is 422 with its
    // text, a failed read is 200 with success false.
    r = rig.Svc->Post("/fiscal/config", R"({"what":"paymentnames","index":1,"name":"Tichete"})");
    EXPECT_EQ(r.Status, 422) << r.Body;
    EXPECT_EQ(r.Json()["success"], false);
    EXPECT_FALSE(r.Json()["errorMessage"].get<std::string>().empty());
    r = rig.Svc->Get("/fiscal/config?what=datetime");
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, R"({"success":false,"errorMessage":"Citire data/ora esuata."})");

    // A register that does not answer: 502.
    opit.SetFault(kvtest::TFakeOPitDevice::TFault::Http500);
    r = rig.Svc->Get("/fiscal/config?what=header");
    EXPECT_EQ(r.Status, 502);
    EXPECT_EQ(r.Body,
              R"({"success":false,"errorMessage":"Nu s-a putut conecta la device-ul fiscal."})");
    EXPECT_TRUE(opit.EnvelopeErrors().empty());
    EXPECT_EQ(rig.Svc->Stop(), 0);
}

TEST(FiscalSettingsService, DeviceConfigurationIsReadWithoutPasswordsAndSavedAcrossARestart) {
    TServiceOptions opt;
    opt.Ini["Fiscal"]["EurRateFeedUrl"] = "http://127.0.0.1:9/nbrfxrates.xml";
    opt.Ini["Fiscal"]["Vendor"] = "";
    TServiceProcess svc(opt);
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();

    auto r = svc.Get("/fiscal/device");
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body,
              R"({"success":false,"errorMessage":"Niciun device fiscal configurat inca."})");
    kvtest::THttpCall put;
    put.Method = "PUT";
    put.Path = "/fiscal/device";
    auto wrong = svc.Request(put);
    EXPECT_EQ(wrong.Status, 405);
    EXPECT_EQ(wrong.Json()["errorMessage"], "Trebuie GET sau POST");

    r = svc.Post("/fiscal/device",
                 R"({"vendor":"opit","connType":"ETHERNET","ip":"10.0.0.7","password":"pw-first",)"
                 R"("adminPassword":"adm-secret","defaultOperatorPassword":"op-pin"})");
    ASSERT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(r.Body, R"({"success":true,"message":"Configurare device salvata cu succes."})");
    const std::string stored =
        R"({"success":true,"vendor":"OPit","connType":"Ethernet","comPort":"","baudRate":9600,)"
        R"("ip":"10.0.0.7","tcpPort":8000,"passwordSet":true,"adminPasswordSet":true,)"
        R"("defaultOperatorNum":1,"defaultOperatorPasswordSet":true})";
    EXPECT_EQ(svc.Get("/fiscal/device").Body, stored);

    // Without the password members the stored passwords stay; one that is no
    // text counts as absent.
    r = svc.Post("/fiscal/device", R"({"vendor":"OPit","connType":"Ethernet","ip":"10.0.0.7",)"
                                   R"("adminPassword":null,"defaultOperatorPassword":5})");
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(svc.Get("/fiscal/device").Body, stored);

    // A bad vendor changes nothing.
    for (const char* body : {R"({"vendor":"Epson","ip":"1.2.3.4"})", R"({"ip":"1.2.3.4"})"}) {
        r = svc.Post("/fiscal/device", body);
        EXPECT_EQ(r.Status, 400) << body;
        EXPECT_EQ(
            r.Body,
            R"({"success":false,"errorMessage":"\"vendor\" trebuie sa fie Tremol, Datecs sau OPit."})");
    }
    EXPECT_EQ(svc.Post("/fiscal/device", "nu e json").Status, 400);
    EXPECT_EQ(svc.Get("/fiscal/device").Body, stored);

    // An empty text clears a password.
    r = svc.Post("/fiscal/device",
                 R"({"vendor":"Datecs","comPort":"/dev/ttyUSB0","baudRate":115200,)"
                 R"("password":"","defaultOperatorNum":3})");
    EXPECT_EQ(r.Status, 200);
    const std::string changed =
        R"({"success":true,"vendor":"Datecs","connType":"Serial","comPort":"/dev/ttyUSB0",)"
        R"("baudRate":115200,"ip":"","tcpPort":8000,"passwordSet":false,"adminPasswordSet":true,)"
        R"("defaultOperatorNum":3,"defaultOperatorPasswordSet":true})";
    EXPECT_EQ(svc.Get("/fiscal/device").Body, changed);

    // The settings file holds the change, never a password in the clear, and
    // the next start reads it back.
    ASSERT_EQ(svc.Stop(), 0);
    std::ifstream in(svc.IniPath());
    std::stringstream ini;
    ini << in.rdbuf();
    EXPECT_NE(ini.str().find("Vendor=Datecs"), std::string::npos) << ini.str();
    EXPECT_NE(ini.str().find("ComPort=/dev/ttyUSB0"), std::string::npos) << ini.str();
    for (const char* secret : {"pw-first", "adm-secret", "op-pin"})
        EXPECT_EQ(ini.str().find(secret), std::string::npos) << secret;
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    EXPECT_EQ(svc.Get("/fiscal/device").Body, changed);
    EXPECT_EQ(svc.Stop(), 0);
}

// A network peer (not this computer) may read the settings but change them
// only with an administrator's sale session; the EUR rate needs a sale token
// before its method is looked at; the serial ports come from the tty class
// folder.
TEST(FiscalSettingsService, NetworkPeersReadButChangeOnlyAsAdministrator) {
    kvtest::TTempDir tty;
    auto port = [&](const std::string& name, const char* type) {
        std::filesystem::create_directories(tty.File(name + "/device"));
        if (type) std::ofstream(tty.File(name + "/type")) << type << "\n";
    };
    port("ttyS10", "4");
    port("ttyS3", "4");
    port("ttyS1", "4");
    port("ttyS2", "0");  // a placeholder with no port behind it
    port("ttyUSB0", nullptr);
    port("ttyACM1", nullptr);
    std::filesystem::create_directories(tty.File("tty0"));  // no device link: a console
    std::filesystem::create_directories(tty.File("ptmx"));

    TFiscalRig rig(
        {}, {{"KESTROVA_LOOPBACK_IS_REMOTE", "1"}, {"KESTROVA_TTY_CLASS_DIR", tty.Path()}},
        {{"SaleAuth", {{"SuperUserPasswordHash", kv::SaleUserPasswordHash("root-pass")}}}});
    ASSERT_TRUE(rig.Svc->Start()) << rig.Svc->Diagnostics();

    auto r = rig.Svc->Get("/fiscal/serialports");
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, R"({"success":true,"ports":["/dev/ttyACM1","/dev/ttyS1","/dev/ttyS3",)"
                      R"("/dev/ttyS10","/dev/ttyUSB0"]})");
    EXPECT_EQ(rig.Svc->Post("/fiscal/serialports", "").Status, 405);

    const std::string device = R"({"vendor":"Tremol","comPort":"/dev/ttyS1"})";
    const std::string clock = R"({"what":"datetime","value":"2026-12-17 09:30:00"})";
    EXPECT_EQ(rig.Svc->Post("/fiscal/device", device).Status, 403);
    EXPECT_EQ(rig.Svc->Post("/fiscal/config", clock).Status, 403);
    EXPECT_EQ(rig.Count(61), 0);
    EXPECT_EQ(rig.Svc->Get("/fiscal/device").Json()["vendor"], "Datecs");
    EXPECT_EQ(rig.Svc->Get("/fiscal/config?what=datetime").Json()["success"], true);

    auto eur = rig.Svc->Post("/fiscal/eurrate", "");
    EXPECT_EQ(eur.Status, 401);
    EXPECT_EQ(eur.Json()["errorMessage"], "Neautentificat.");

    auto login =
        rig.Svc->Post("/sale/login", R"({"username":"super_user","password":"root-pass"})");
    ASSERT_EQ(login.Status, 200) << login.Body;
    const kvtest::THeaderList admin = {{"X-Sale-Token", login.Json()["token"]}};
    EXPECT_EQ(rig.Svc->Post("/fiscal/eurrate", "", admin).Status, 405);
    r = rig.Svc->Post("/fiscal/config", clock, admin);
    EXPECT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(rig.Count(61), 1);
    r = rig.Svc->Post("/fiscal/device", device, admin);
    EXPECT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(rig.Svc->Get("/fiscal/device").Json()["vendor"], "Tremol");
    EXPECT_EQ(rig.Svc->Stop(), 0);
}

// ---- the OPit register through the service ----

// A receipt goes to the register as one "sale". A close whose answer does
// not come in time may have printed: the job stays blocked, is never shown as
// a success, no queue action sends that sale again, and a cancel of the
// register (which holds no open receipt to void) leaves it as it is. The
// operator who sees the receipt printed says so, and the job completes.
TEST(FiscalRoutesService, OPitReceiptIsOneSaleAndALostCloseStaysBlocked) {
    kvtest::TFakeOPitDevice opit;
    // Waits long enough for every answer that comes on a loaded machine; the
    // lost close below is never answered, so its wait runs out whatever the
    // load.
    TFiscalRig rig(OPitSettings(opit),
                   {{"KESTROVA_TIMEOUTS", "fiscal.opit.connect=5000,fiscal.opit.answer=5000"}});
    ASSERT_TRUE(rig.Svc->Start()) << rig.Svc->Diagnostics();

    auto r = rig.Svc->Post("/fiscal/receipt", Receipt());
    ASSERT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(r.Json()["vendor"], "OPit");
    EXPECT_EQ(r.Json()["slipNumber"], 1);
    ASSERT_EQ(opit.Sales().size(), 1u);
    const auto sale = opit.Sales()[0];
    ASSERT_EQ(sale["products"].size(), 2u);
    EXPECT_EQ(sale["products"][0]["name"], "Paine");
    EXPECT_EQ(sale["products"][0]["quantity"], "2,00");
    EXPECT_EQ(sale["paymentMethods"][0]["value"], "100,00");

    // Printed, and its answer never comes.
    opit.SetFault(kvtest::TFakeOPitDevice::TFault::RunThenSilent, 1, "", 0, "sale");
    r = rig.Svc->Post("/fiscal/receipt", Receipt(4.5));
    EXPECT_NE(r.Status, 200) << r.Body;
    EXPECT_NE(r.Json()["success"], true);
    EXPECT_EQ(r.Json()["blocked"], true) << r.Body;
    const std::string id = r.Json()["id"];
    ASSERT_EQ(StatusOf(*rig.Svc, id), "blocked") << rig.Svc->Diagnostics();
    // The register did print it.
    ASSERT_TRUE(opit.WaitCommands("sale", 2));
    EXPECT_EQ(opit.Sales().size(), 2u);

    for (const char* action : {"continue", "retry", "cancel", "forceclose"}) {
        auto a =
            rig.Svc->Post("/fiscal/queue", std::string(R"({"action":")") + action +
                                               R"(","paymentType":"cash","id":")" + id + "\"}");
        EXPECT_NE(a.Json()["success"], true) << action << " " << a.Body;
        EXPECT_EQ(a.Status, 409) << action << " " << a.Body;
        EXPECT_EQ(StatusOf(*rig.Svc, id), "blocked") << action;
    }
    // A new receipt is refused while the job blocks the register.
    r = rig.Svc->Post("/fiscal/receipt", Receipt(6));
    EXPECT_NE(r.Json()["success"], true) << r.Body;
    EXPECT_EQ(opit.Sales().size(), 2u);

    // The register's own cancel voids nothing: the job stays blocked.
    auto cancel = rig.Svc->Post("/fiscal/cancel", R"({"deviceId":"amef"})");
    EXPECT_EQ(cancel.Status, 200) << cancel.Body;
    EXPECT_EQ(StatusOf(*rig.Svc, id), "blocked");

    // The operator, who sees the printed receipt, says so.
    auto printed =
        rig.Svc->Post("/fiscal/queue", R"({"action":"printed","slipNumber":2,"id":")" + id + "\"}");
    EXPECT_EQ(printed.Status, 200) << printed.Body;
    EXPECT_EQ(printed.Json()["slipNumber"], 2);
    EXPECT_EQ(StatusOf(*rig.Svc, id), "completed");
    EXPECT_EQ(rig.Svc->Post("/fiscal/receipt", Receipt(7)).Status, 200);
    EXPECT_EQ(opit.Sales().size(), 3u);
    EXPECT_TRUE(opit.EnvelopeErrors().empty());
    EXPECT_EQ(rig.Svc->Stop(), 0);
}
