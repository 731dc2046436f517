// Jobs, queue actions and the queue worker printing on the fake Datecs
// printer (real driver, pseudo-terminal), in-process: faults at every step of
// a receipt, the ways out of a blocked job and actions racing the worker.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fakes/FakeDatecsPrinter.h"
#include "fiscal/BNRExchangeRate.h"
#include "fiscal/FiscalDeviceLocks.h"
#include "fiscal/FiscalDeviceStore.h"
#include "fiscal/FiscalJobs.h"
#include "fiscal/FiscalReceiptEngine.h"
#include "fiscal/FiscalReceiptQueue.h"
#include "fiscal/FiscalReceiptStore.h"
#include "host/AppSettings.h"
#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "platform/Timeouts.h"
#include "support/AwaitState.h"
#include "support/PowerCutVfs.h"
#include "support/TempDir.h"

using namespace kv;
using kvtest::TDatecsFault;
using kvtest::TDatecsFaultKind;
using kvtest::TFakeDatecsPrinter;

namespace {

constexpr int kOpen = 48, kSale = 49, kPay = 53, kClose = 56, kCancel = 60, kReceiptState = 76;

// Holds a device's lock on a thread of its own (the lock belongs to the
// thread that took it) until Release() or the end of the scope, so that
// submissions meanwhile are queued.
class THeldDevice {
public:
    explicit THeldDevice(std::string AID = "amef") {
        FThread = std::thread([this, id = std::move(AID)] {
            TFiscalDeviceLockGuard held(id, 0);
            FTaken.set_value();
            FRelease.get_future().wait();
        });
        FTaken.get_future().wait();
    }
    ~THeldDevice() {
        Release();
        FThread.join();
    }
    THeldDevice(const THeldDevice&) = delete;
    THeldDevice& operator=(const THeldDevice&) = delete;
    void Release() {
        if (FReleased) return;
        FReleased = true;
        FRelease.set_value();
    }

private:
    std::promise<void> FTaken, FRelease;
    bool FReleased = false;
    std::thread FThread;
};

class FiscalJobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetTimeoutForTests("fiscal.datecs.timeout", 150);
        SetTimeoutForTests("fiscal.queue.blocked_retry", 20);
        SetTimeoutForTests("fiscal.queue.pop", 20);
        FJournal->Init(FDir.File("kestrova_fiscal.sqlite3"));
        NewPrinter();
        FQueue =
            std::make_unique<TFiscalReceiptQueue>(FDevices, *FJournal, FEurRate, RunFiscalReceipt);
    }
    void TearDown() override {
        FQueue.reset();
        FJournal.reset();
        ClearTimeoutsForTests();
    }

    void NewPrinter() {
        FPrinter.reset();
        FPrinter = std::make_unique<TFakeDatecsPrinter>(TFakeDatecsPrinter::TTransport::Pty);
        TAppSettings s;
        s.FiscalVendor = "Datecs";
        s.FiscalConnType = "Serial";
        s.FiscalComPort = FPrinter->SlavePath();
        s.FiscalBaudRate = 115200;
        s.FiscalDefaultOperatorNum = 1;
        s.FiscalDefaultOperatorPassword = "0000";
        FSettings.Set(s);
    }

    // Commands the printer carried out (refused ones left out).
    int Done(int cmd, const std::string& field0 = "") const {
        int n = 0;
        for (const auto& c : FPrinter->Journal())
            if (c.Cmd == cmd && c.ReplyCode == 0 &&
                (field0.empty() || (!c.Fields.empty() && c.Fields[0].find(field0) == 0)))
                ++n;
        return n;
    }

    static std::string Body(const std::string& tag = "P") {
        return R"({"items":[{"name":")" + tag +
               R"(1","price":2,"quantity":1,"vatClass":"B"},)"
               R"({"name":")" +
               tag +
               R"(2","price":3,"quantity":1,"vatClass":"B"},)"
               R"({"name":")" +
               tag +
               R"(3","price":4,"quantity":1,"vatClass":"A"}],)"
               R"("payments":[{"type":"card","amount":5},{"type":"cash","amount":10}]})";
    }

    std::string Action(const std::string& action, const std::string& id, int& http) {
        return ExecuteFiscalQueueAction(
            *FQueue, R"({"action":")" + action + R"(","id":")" + id + "\"}", http, nullptr);
    }

    static TJson J(const std::string& s) { return TJson::parse(s); }

    kvtest::TTempDir FDir;
    TSharedSettings FSettings;
    TFiscalDeviceStore FDevices{[this] { return &FSettings; }};
    std::unique_ptr<TFakeDatecsPrinter> FPrinter;
    std::unique_ptr<TFiscalReceiptStore> FJournal = std::make_unique<TFiscalReceiptStore>();
    TBNRExchangeRate FEurRate;
    std::unique_ptr<TFiscalReceiptQueue> FQueue;
};

}  // namespace

// A run's answer is its result with the job's "id" last, exactly as reading
// the result, setting the member and writing it again gives it, whichever way
// the result was written.
TEST(FiscalJobReply, IsTheResultWithTheJobsIdLast) {
    const auto reference = [](const std::string& result, const std::string& id) {
        TJson j = TJson::parse(result, nullptr, false);
        if (j.is_discarded() || !j.is_object()) j = TJson::parse(FailureJson(result));
        j["id"] = id;
        return DumpJsonEscaped(j);
    };
    TJson engine = TJson::object();
    engine["success"] = true;
    engine["slipNumber"] = 3;
    engine["total"] = 1.5;
    engine["tiny"] = 1e-7;
    engine["lines"] = TJson::array({TJson::object(
        {{"step", "sale"}, {"description", "Cafea \u0103\u00ee\t\"mare\" C:\\nou"}})});
    engine["errors"] = TJson::array();
    const std::vector<std::string> results = {
        DumpJsonEscaped(engine),
        FailureJson("Eroare:\nrandul doi"),  // a control character written short
        R"({"success":false,"id":"OLD","x":1})",
        R"({"a":{"id":1}})",
        "{}",
        "[1,2]",
        "nu e JSON",
        "",
    };
    for (const auto& r : results) {
        SCOPED_TRACE(r);
        EXPECT_EQ(FiscalJobReply(r, "6F1C-ID"), reference(r, "6F1C-ID"));
    }
}

// Every step of a receipt can fail on the printer; the outcome must always
// match what the printer holds, and the way out must never print twice.
TEST_F(FiscalJobsTest, FaultsAtEveryStepEndConsistentlyAndNeverPrintTwice) {
    enum class TWant { Completed, Failed, Blocked };
    enum class TWayOut { Continue, Cancel, Fail, ForceClose };
    struct TCase {
        const char* Name;
        TDatecsFault Fault;
        TWant Want;
        TWayOut Way = TWayOut::Continue;
        int Times = 1;
    };
    auto fault = [](TDatecsFaultKind kind, int cmd, int skip, int times = 1) {
        TDatecsFault f;
        f.Kind = kind;
        f.Cmd = cmd;
        f.Skip = skip;
        f.Times = times;
        f.Code = TFakeDatecsPrinter::kErrBadData;
        f.PartialBytes = 6;
        f.PauseMs = -1;
        return f;
    };
    using K = TDatecsFaultKind;
    const std::vector<TCase> cases = {
        {"open refused", fault(K::ErrorCode, kOpen, 0), TWant::Failed},
        {"open unanswered", fault(K::Silence, kOpen, 0, 50), TWant::Failed},
        // The open ran but its reply was lost: the receipt the printer shows
        // open is the run's own and is finished, once.
        {"open reply lost", fault(K::Lost, kOpen, 0, 50), TWant::Completed},
        {"first sale refused", fault(K::ErrorCode, kSale, 0), TWant::Blocked, TWayOut::Continue},
        {"second sale refused", fault(K::ErrorCode, kSale, 1), TWant::Blocked, TWayOut::Cancel},
        {"third sale unanswered", fault(K::Silence, kSale, 2, 50), TWant::Blocked,
         TWayOut::Continue},
        {"second sale link cut once", fault(K::Partial, kSale, 1), TWant::Completed},
        {"card payment refused", fault(K::ErrorCode, kPay, 0), TWant::Blocked, TWayOut::ForceClose},
        {"cash payment unanswered", fault(K::Silence, kPay, 1, 50), TWant::Blocked, TWayOut::Fail},
        {"close refused", fault(K::ErrorCode, kClose, 0), TWant::Blocked, TWayOut::Continue},
        {"close link cut once", fault(K::Partial, kClose, 0), TWant::Completed},
        // The close ran but its reply never came: the printer's own account
        // shows the receipt closed, so the job is done with its number.
        {"close reply lost", fault(K::Partial, kClose, 0, 50), TWant::Completed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        NewPrinter();
        FPrinter->AddFault(c.Fault);
        int http = 0;
        const std::string reply = SubmitFiscalReceipt(*FQueue, Body(), false, 1000, nullptr, http);
        const TJson j = J(reply);
        const std::string id = j["id"];
        const auto rec = FJournal->TryGetByID(id);
        FPrinter->ClearFaults();
        const bool printerOpen = FPrinter->State().FiscalOpen;
        switch (c.Want) {
            case TWant::Completed:
                EXPECT_EQ(http, 200) << reply;
                EXPECT_EQ(rec.Status, frsCompleted);
                EXPECT_EQ(FPrinter->State().SlipCounter, 1);
                EXPECT_EQ(Done(kSale), 3);
                break;
            case TWant::Failed:
                EXPECT_EQ(http, 422) << reply;
                EXPECT_EQ(rec.Status, frsFailed);
                EXPECT_FALSE(printerOpen);  // never "failed" while a receipt is open
                EXPECT_EQ(FPrinter->State().SlipCounter, 0);
                break;
            case TWant::Blocked: {
                EXPECT_EQ(http, 409) << reply;
                EXPECT_EQ(rec.Status, frsBlocked);
                EXPECT_EQ(j["receiptStillOpen"], true);
                ASSERT_FALSE(j["remainingLines"].empty());
                // The remaining steps begin where the executed records end.
                int executed = 0;
                for (const auto& l : j["lines"]) executed += l["executed"].get<bool>() ? 1 : 0;
                EXPECT_EQ(j["remainingLines"].size() + executed, 7u) << reply;
                EXPECT_EQ(j["remainingLines"].back()["step"], "closeReceipt");
                // Another receipt is refused while the job is blocked.
                int other = 0;
                SubmitFiscalReceipt(*FQueue, Body("Q"), false, 1000, nullptr, other);
                EXPECT_EQ(other, 409);
                EXPECT_EQ(Done(kSale, "Q"), 0);

                std::string out;
                if (c.Way == TWayOut::Continue) {
                    out = Action("continue", id, http);
                    EXPECT_EQ(http, 200) << out;
                    EXPECT_EQ(FJournal->TryGetByID(id).Status, frsCompleted);
                    EXPECT_EQ(FPrinter->State().SlipCounter, 1);
                    // Each product sold once on the one receipt.
                    for (const char* p : {"P1", "P2", "P3"}) EXPECT_EQ(Done(kSale, p), 1) << p;
                    EXPECT_EQ(J(out)["totalPaid"], 15.0);
                } else if (c.Way == TWayOut::ForceClose) {
                    out = ExecuteFiscalQueueAction(
                        *FQueue,
                        R"({"action":"forceclose","paymentType":"CARD","id":")" + id + "\"}", http,
                        nullptr);
                    EXPECT_EQ(http, 200) << out;
                    EXPECT_EQ(FJournal->TryGetByID(id).Status, frsCompleted);
                    EXPECT_EQ(FPrinter->State().SlipCounter, 1);
                } else {
                    out = Action(c.Way == TWayOut::Cancel ? "cancel" : "fail", id, http);
                    EXPECT_EQ(http, 200) << out;
                    EXPECT_EQ(FJournal->TryGetByID(id).Status,
                              c.Way == TWayOut::Cancel ? frsCancelled : frsFailed);
                }
                EXPECT_FALSE(FPrinter->State().FiscalOpen) << out;
                EXPECT_LE(FPrinter->State().SlipCounter, 1);
                // The device takes receipts again.
                SubmitFiscalReceipt(*FQueue, Body("R"), false, 1000, nullptr, other);
                EXPECT_EQ(other, 200);
                break;
            }
        }
    }
}

// The printer closes the receipt but every reply from the close on is lost,
// so the job blocks without knowing whether it printed. Whatever the operator
// then tries, in whatever order, the receipt is never printed a second time
// and the job ends completed with the receipt's number once the printer can
// tell.
TEST_F(FiscalJobsTest, LostRepliesAfterTheCloseNeverPrintTwice) {
    struct TStep {
        const char* Action;
        int Http;
    };
    struct TCase {
        const char* Name;
        bool PrinterTellsAgain;
        std::vector<TStep> Steps;
        TFiscalRequestStatus Final;
    };
    const std::vector<TCase> cases = {
        {"continue", true, {{"continue", 200}}, frsCompleted},
        {"retry, then continue", true, {{"retry", 409}, {"continue", 200}}, frsCompleted},
        {"cancel", true, {{"cancel", 409}, {"retry", 400}}, frsCompleted},
        {"fail", true, {{"fail", 409}}, frsCompleted},
        {"forceclose", true, {{"forceclose", 200}, {"cancel", 400}}, frsCompleted},
        {"retry, cancel, retry, continue",
         true,
         {{"retry", 409}, {"cancel", 409}, {"retry", 400}, {"continue", 400}},
         frsCompleted},
        // The printer still cannot tell: the job stays blocked until the
        // operator states the outcome.
        {"printer still silent",
         false,
         {{"continue", 409}, {"retry", 409}, {"cancel", 409}, {"forceclose", 409}, {"fail", 200}},
         frsFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        NewPrinter();
        for (int cmd : {kClose, kReceiptState}) {
            TDatecsFault lost;
            lost.Kind = TDatecsFaultKind::Lost;
            lost.Cmd = cmd;
            lost.Times = 1000;
            FPrinter->AddFault(lost);
        }
        int http = 0;
        const TJson first = J(SubmitFiscalReceipt(*FQueue, Body(), false, 1000, nullptr, http));
        ASSERT_EQ(http, 409) << first.dump();
        EXPECT_EQ(first["receiptStateUnknown"], true);
        EXPECT_NE(first["blockReason"].get<std::string>().find(kFiscalReceiptFateUnknownText),
                  std::string::npos);
        const std::string id = first["id"];
        ASSERT_EQ(FPrinter->State().SlipCounter, 1);
        if (c.PrinterTellsAgain) FPrinter->ClearFaults();

        for (const auto& step : c.Steps) {
            const std::string out = ExecuteFiscalQueueAction(
                *FQueue, R"({"action":")" + std::string(step.Action) + R"(","id":")" + id + "\"}",
                http, nullptr);
            EXPECT_EQ(http, step.Http) << step.Action << " -> " << out;
        }
        const auto rec = FJournal->TryGetByID(id);
        EXPECT_EQ(rec.Status, c.Final) << rec.ResponseJSON;
        if (c.Final == frsCompleted) {
            EXPECT_EQ(J(rec.ResponseJSON)["slipNumber"], 1);
        }
        EXPECT_EQ(FPrinter->State().SlipCounter, 1);
        EXPECT_EQ(Done(kOpen), 1);
        EXPECT_EQ(Done(kCancel), 0);
        EXPECT_FALSE(FPrinter->State().FiscalOpen);
    }
}

// The operator's word that a blocked job's receipt printed is taken only
// where the printer cannot tell: a receipt still open was not printed, one
// the printer shows never closed was not printed (the job fails, so it may be
// printed again), one it shows closed completes the job with its own number.
TEST_F(FiscalJobsTest, PrintedIsTheOperatorsWordOnlyWhereThePrinterCannotTell) {
    struct TCase {
        const char* Name;
        std::function<void(TFakeDatecsPrinter&)> Before;  // the fault that blocks the job
        std::function<void(TFakeDatecsPrinter&)> Meanwhile;
        int Http;
        TFiscalRequestStatus Final;
    };
    auto refuseSale = [](TFakeDatecsPrinter& p) {
        TDatecsFault f;
        f.Kind = TDatecsFaultKind::ErrorCode;
        f.Cmd = kSale;
        f.Code = TFakeDatecsPrinter::kErrBadData;
        p.AddFault(f);
    };
    // The close runs but nothing answers until the operator acts.
    auto loseClose = [](TFakeDatecsPrinter& p) {
        for (int cmd : {kClose, kReceiptState}) {
            TDatecsFault lost;
            lost.Kind = TDatecsFaultKind::Lost;
            lost.Cmd = cmd;
            lost.Times = 1000;
            p.AddFault(lost);
        }
    };
    const TCase cases[] = {
        {"still open", refuseSale, [](TFakeDatecsPrinter&) {}, 409, frsBlocked},
        {"voided on the printer", refuseSale,
         [](TFakeDatecsPrinter& p) { p.Update([](auto& s) { s.FiscalOpen = false; }); }, 409,
         frsFailed},
        {"closed, the printer tells again", loseClose,
         [](TFakeDatecsPrinter& p) { p.ClearFaults(); }, 200, frsCompleted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        NewPrinter();
        c.Before(*FPrinter);
        int http = 0;
        const std::string id =
            J(SubmitFiscalReceipt(*FQueue, Body(), false, 1000, nullptr, http))["id"];
        ASSERT_EQ(http, 409);
        c.Meanwhile(*FPrinter);
        const std::string out = ExecuteFiscalQueueAction(
            *FQueue, R"({"action":"printed","slipNumber":99,"id":")" + id + "\"}", http, nullptr);
        EXPECT_EQ(http, c.Http) << out;
        const auto rec = FJournal->TryGetByID(id);
        EXPECT_EQ(rec.Status, c.Final) << rec.ResponseJSON;
        if (c.Final == frsCompleted) {
            EXPECT_EQ(J(rec.ResponseJSON)["slipNumber"], 1);  // the printer's, not the word's
            EXPECT_EQ(J(rec.ResponseJSON)["confirmedByDevice"], true);
        }
        EXPECT_LE(FPrinter->State().SlipCounter, 1);
        if (rec.Status == frsBlocked) Action("cancel", id, http);
    }
    // Only a blocked job is said to be printed.
    int http = 0;
    const std::string done =
        J(SubmitFiscalReceipt(*FQueue, Body("Q"), false, 1000, nullptr, http))["id"];
    ASSERT_EQ(http, 200);
    const std::string out = Action("printed", done, http);
    EXPECT_EQ(http, 400) << out;
    EXPECT_EQ(J(out)["errorMessage"],
              "Job-ul nu este in stare blocata (nimic de confirmat ca tiparit).");
}

TEST_F(FiscalJobsTest, QueueActionsKeepTheirPreconditions) {
    // A blocked job: the first sale refused.
    TDatecsFault f;
    f.Kind = TDatecsFaultKind::ErrorCode;
    f.Cmd = kSale;
    f.Code = TFakeDatecsPrinter::kErrBadData;
    FPrinter->AddFault(f);
    int http = 0;
    const std::string blocked =
        J(SubmitFiscalReceipt(*FQueue, Body(), false, 1000, nullptr, http))["id"];
    ASSERT_EQ(http, 409);

    struct TCase {
        std::string Body;
        int Status;
        std::string Text;
    };
    const std::vector<TCase> cases = {
        {"[]", 400, "JSON invalid in corpul cererii."},
        {R"({"action":"retry"})", 400, "Lipseste \"id\" pentru actiunea retry."},
        {R"({"action":"forceclose","id":"X","paymentType":"voucher"})", 400,
         "\"paymentType\" trebuie sa fie \"cash\" sau \"card\"."},
        {R"({"action":"cancel","id":"NIMIC"})", 404, "ID negasit."},
        {R"({"action":"delete","id":")" + blocked + "\"}", 409,
         "Job-ul e inca BLOCAT - device-ul are fizic un bon deschis. Rezolva-l intai (continue / "
         "cancel / forceclose), abia apoi poate fi sters."},
        {R"({"action":"retry","id":")" + blocked + "\"}", 409,
         "Job-ul a deschis un bon pe device si rezultatul lui nu este stabilit - nu poate fi "
         "reincercat (s-ar putea tipari de doua ori). Rezolvati-l intai: continue, cancel sau "
         "forceclose; daca bonul NU s-a tiparit, declarati-l esuat cu action=fail."},
    };
    for (const auto& c : cases) {
        const std::string out = ExecuteFiscalQueueAction(*FQueue, c.Body, http, nullptr);
        EXPECT_EQ(http, c.Status) << c.Body << " -> " << out;
        EXPECT_EQ(J(out)["errorMessage"], c.Text) << c.Body;
    }

    // Force-close then delete; continue of a completed job is refused.
    std::string out = ExecuteFiscalQueueAction(
        *FQueue, R"({"action":"forceclose","paymentType":"cash","id":")" + blocked + "\"}", http,
        nullptr);
    ASSERT_EQ(http, 200) << out;
    EXPECT_EQ(J(out)["message"], "Bon inchis fortat cu succes (cash).");
    out = Action("continue", blocked, http);
    EXPECT_EQ(http, 400);
    EXPECT_EQ(J(out)["errorMessage"], "Job-ul nu este in stare blocata (nimic de continuat).");
    out = Action("delete", blocked, http);
    EXPECT_EQ(http, 200) << out;
    EXPECT_EQ(FJournal->TryGetByID(blocked).Status, frsDeleted);

    // count / ignore see only pending jobs that no one has queued.
    FJournal->InsertPending("IDLE1", "amef", "async", Body());
    FJournal->InsertPending("IDLE2", "amef", "async", Body());
    ASSERT_TRUE(FQueue->Enqueue({"IDLE2", "amef", Body()}));  // worker not running
    out = ExecuteFiscalQueueAction(*FQueue, R"({"action":"count"})", http, nullptr);
    EXPECT_EQ(J(out)["count"], 1);
    EXPECT_EQ(J(out)["jobs"][0]["id"], "IDLE1");
    // A queued job cannot be retried: the worker will print it.
    out = Action("retry", "IDLE2", http);
    EXPECT_EQ(http, 409) << out;
    out = ExecuteFiscalQueueAction(*FQueue, R"({"action":"ignore"})", http, nullptr);
    EXPECT_EQ(J(out)["ignored"], 1);
    EXPECT_EQ(FJournal->TryGetByID("IDLE1").Status, frsIgnored);
    EXPECT_EQ(Done(kOpen), 1);
}

// A job cut off by the end of the service (status "processing", receipt
// perhaps open) blocks the device until resolved. When the printer holds
// nothing and the job never recorded its receipt's number, nobody can tell
// whether it printed: "cancel" is refused, and the operator's "fail" ends it,
// neither touching the printer.
TEST_F(FiscalJobsTest, InterruptedJobsBecomeBlockedAndResolveWithoutADeviceCall) {
    FJournal->InsertPending("CUT", "amef", "async", Body());
    FJournal->UpdateStatus("CUT", frsProcessing, "");
    EXPECT_EQ(MarkInterruptedFiscalJobs(*FJournal, nullptr), 1);
    EXPECT_EQ(FJournal->TryGetByID("CUT").Status, frsBlocked);
    int http = 0;
    SubmitFiscalReceipt(*FQueue, Body(), false, 1000, nullptr, http);
    EXPECT_EQ(http, 409);
    FPrinter->ClearJournal();
    std::string out = Action("cancel", "CUT", http);
    EXPECT_EQ(http, 409) << out;
    EXPECT_EQ(J(out)["errorMessage"], kFiscalReceiptFateUnknownText);
    EXPECT_EQ(FJournal->TryGetByID("CUT").Status, frsBlocked);
    out = Action("fail", "CUT", http);
    EXPECT_EQ(http, 200) << out;
    EXPECT_EQ(FJournal->TryGetByID("CUT").Status, frsFailed);
    for (int cmd : FPrinter->JournalCommands()) EXPECT_NE(cmd, 60);
    SubmitFiscalReceipt(*FQueue, Body(), false, 1000, nullptr, http);
    EXPECT_EQ(http, 200);
}

// A job cut off after its receipt opened carries the receipt's number into
// its blocked state, so the way out follows the printer: a receipt closed
// before the end completes the job, one still open is cancelled.
TEST_F(FiscalJobsTest, InterruptedJobsKeepTheirReceiptNumber) {
    for (const bool closedBeforeTheEnd : {true, false}) {
        SCOPED_TRACE(closedBeforeTheEnd);
        NewPrinter();
        const std::string id = closedBeforeTheEnd ? "CUT1" : "CUT2";
        FJournal->InsertPending(id, "amef", "sync", Body());
        FJournal->UpdateStatus(id, frsProcessing, "");
        {
            // A run that opened its receipt (and closed it, or not) and died.
            TFiscalDeviceConfig cfg;
            ASSERT_TRUE(FDevices.TryFind("", cfg));
            TDatecsFault lost;
            lost.Kind = TDatecsFaultKind::Silence;
            lost.Cmd = kClose;
            lost.Times = 50;
            if (!closedBeforeTheEnd) FPrinter->AddFault(lost);
            TFiscalProgressWriteBehind progress(*FJournal);  // written by the end of the block
            TFiscalReceiptProgressScope scope(FiscalJobProgressJournal(id, progress));
            RunFiscalReceipt(FDevices, FEurRate, Body(), cfg, nullptr);
            FPrinter->ClearFaults();
        }
        ASSERT_EQ(FJournal->TryGetByID(id).Status, frsProcessing);
        EXPECT_EQ(MarkInterruptedFiscalJobs(*FJournal, nullptr), 1);
        const TJson saved = J(FJournal->TryGetByID(id).ResponseJSON);
        EXPECT_EQ(saved["lines"][0]["slipNumber"], 1) << saved.dump();
        int http = 0;
        const std::string out = Action("cancel", id, http);
        const auto rec = FJournal->TryGetByID(id);
        if (closedBeforeTheEnd) {
            EXPECT_EQ(http, 409) << out;
            EXPECT_EQ(rec.Status, frsCompleted);
            EXPECT_EQ(J(rec.ResponseJSON)["slipNumber"], 1);
        } else {
            EXPECT_EQ(http, 200) << out;
            EXPECT_EQ(rec.Status, frsCancelled);
            EXPECT_EQ(Done(kCancel), 1);
        }
        EXPECT_EQ(FPrinter->State().SlipCounter, closedBeforeTheEnd ? 1 : 0);
        EXPECT_FALSE(FPrinter->State().FiscalOpen);
    }
}

// Retry and cancel fired at jobs while the worker takes them: each receipt
// reaches the printer at most once and every job ends in a final state.
TEST_F(FiscalJobsTest, RetryAndCancelRacingTheWorkerNeverPrintTwice) {
    FQueue->StartWorker(nullptr);
    constexpr int kJobs = 24;
    std::vector<std::string> ids;
    {
        // Another thread holds the device so every submission is queued.
        THeldDevice held;
        for (int i = 0; i < kJobs; ++i) {
            int http = 0;
            const TJson r = J(SubmitFiscalReceipt(*FQueue, Body("J" + std::to_string(i) + "-"),
                                                  true, 0, nullptr, http));
            ASSERT_EQ(http, 202);
            ids.push_back(r["id"]);
        }
    }
    // And jobs left pending in the journal but not queued (as after a
    // restart): a retry and a resume may both reach for them.
    for (int i = kJobs; i < kJobs + 8; ++i) {
        ids.push_back("UNQUEUED-" + std::to_string(i));
        FJournal->InsertPending(ids.back(), "amef", "async", Body("J" + std::to_string(i) + "-"));
    }
    const int total = static_cast<int>(ids.size());
    std::vector<std::thread> actors;
    for (int t = 0; t < 4; ++t)
        actors.emplace_back([&, t] {
            std::mt19937 rng(t + 1);
            for (int round = 0; round < 3; ++round)
                for (int i = 0; i < total; ++i) {
                    const auto& id = ids[(i + t * 5) % total];
                    int http = 0;
                    const auto dice = rng() % 5;
                    if (dice == 0)
                        ExecuteFiscalQueueAction(*FQueue, R"({"action":"resume"})", http, nullptr);
                    else
                        Action(dice < 3 ? "retry" : "cancel", id, http);
                }
        });
    for (auto& a : actors) a.join();
    int http = 0;
    ExecuteFiscalQueueAction(*FQueue, R"({"action":"resume"})", http, nullptr);
    // Settle: wait for the worker to finish with every job.
    kvtest::AwaitState([this] { return FQueue->TrackedCount() == 0; });

    int completed = 0;
    for (int i = 0; i < total; ++i) {
        const auto rec = FJournal->TryGetByID(ids[i]);
        EXPECT_TRUE(rec.Status == frsCompleted || rec.Status == frsCancelled ||
                    rec.Status == frsFailed)
            << ids[i] << " " << FiscalRequestStatusToStr(rec.Status);
        const std::string tag = "J" + std::to_string(i) + "-1";
        EXPECT_LE(Done(kSale, tag), 1) << tag;
        if (rec.Status == frsCompleted) {
            ++completed;
            EXPECT_EQ(Done(kSale, tag), 1) << tag;
        } else {
            EXPECT_EQ(Done(kSale, tag), 0) << tag;
        }
    }
    EXPECT_EQ(FPrinter->State().SlipCounter, completed);
    EXPECT_FALSE(FPrinter->State().FiscalOpen);
}

// An operator deleting a job while its receipt prints: refused, and the job
// keeps the printed result.
TEST_F(FiscalJobsTest, DeleteDuringThePrintIsRefusedAndTheResultKept) {
    TDatecsFault slow;
    slow.Kind = TDatecsFaultKind::SynBurst;
    slow.Cmd = kClose;
    slow.SynCount = 16;
    slow.SynIntervalMs = 50;
    FPrinter->AddFault(slow);
    int http = 0;
    std::string reply;
    std::thread print(
        [&] { reply = SubmitFiscalReceipt(*FQueue, Body(), false, 1000, nullptr, http); });
    // The receipt is opened only once its job is claimed ("processing").
    FPrinter->WaitCommand(kOpen, 1, TFakeDatecsPrinter::kNoLimit);
    std::string id;
    for (const auto& rec : FJournal->GetRecent("", 5, "processing", 0)) id = rec.ID;
    int deleteHttp = 0;
    const std::string out = id.empty() ? "" : Action("delete", id, deleteHttp);
    print.join();
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(deleteHttp, 409) << out;
    EXPECT_EQ(http, 200) << reply;
    const auto rec = FJournal->TryGetByID(id);
    EXPECT_EQ(rec.Status, frsCompleted);
    EXPECT_EQ(J(rec.ResponseJSON)["slipNumber"], 1);
    // Once printed it may be hidden.
    Action("delete", id, deleteHttp);
    EXPECT_EQ(deleteHttp, 200);
}

// A till that sends the same receipt again with its "clientKey" (its reply
// was lost) gets the first job's state and result, and nothing prints again.
TEST_F(FiscalJobsTest, ClientKeyAnswersTheFirstJob) {
    const auto withKey = [](const std::string& key, const std::string& tag = "P") {
        std::string b = Body(tag);
        return b.substr(0, b.size() - 1) + R"(,"clientKey":")" + key + "\"}";
    };
    struct TCase {
        const char* Name;
        std::function<void()> Before;  // what the printer does to the first
        bool Async;
        int Http;  // of both answers
    };
    const std::vector<TCase> cases = {
        {"printed", [] {}, false, 200},
        {"blocked",
         [this] {
             TDatecsFault f;
             f.Kind = TDatecsFaultKind::ErrorCode;
             f.Cmd = kSale;
             f.Code = TFakeDatecsPrinter::kErrBadData;
             FPrinter->AddFault(f);
         },
         false, 409},
        {"queued", [] {}, true, 202},
    };
    // Without the member every request is a job of its own.
    int http = 0;
    const TJson a = J(SubmitFiscalReceipt(*FQueue, Body(), false, 1000, nullptr, http));
    const TJson b = J(SubmitFiscalReceipt(*FQueue, Body(), false, 1000, nullptr, http));
    EXPECT_NE(a["id"], b["id"]);
    EXPECT_EQ(FPrinter->State().SlipCounter, 2);

    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        NewPrinter();
        c.Before();
        const std::string key = "till-1/" + std::to_string(++n);
        int http1 = 0, http2 = 0;
        const TJson a =
            J(SubmitFiscalReceipt(*FQueue, withKey(key), c.Async, 1000, nullptr, http1));
        // Sent again, even with other content: the key decides.
        const TJson b =
            J(SubmitFiscalReceipt(*FQueue, withKey(key, "X"), c.Async, 1000, nullptr, http2));
        EXPECT_EQ(http1, c.Http) << a.dump();
        EXPECT_EQ(http2, c.Http) << b.dump();
        EXPECT_EQ(a["id"], b["id"]);
        if (c.Http == 200) {
            EXPECT_EQ(b["slipNumber"], a["slipNumber"]);
        }
        EXPECT_EQ(Done(kOpen), c.Async ? 0 : 1);
        EXPECT_EQ(Done(kSale, "X"), 0);
        EXPECT_EQ(FJournal->GetCount("", ""), n + 2);  // one job per key
        EXPECT_EQ(FJournal->TryGetByClientKey(key).ID, a["id"]);
    }
}

// The same key sent twice at once: both requests find no job of the key, and
// the one that waits for the device finds, when it journals its claim, that
// the other made the job. It answers with that job, and the printer never
// hears of it: the journal is written before the device is touched.
TEST_F(FiscalJobsTest, ASameKeyClaimedMeanwhileAnswersThatJobUnprinted) {
    const std::string key = "till-2/7";
    std::string b = Body("R");
    b = b.substr(0, b.size() - 1) + R"(,"clientKey":")" + key + "\"}";
    int http = 0;
    std::future<std::string> second;
    const int framesBefore = FPrinter->FramesReceived();
    {
        THeldDevice held;
        second = std::async(std::launch::async, [&] {
            return SubmitFiscalReceipt(*FQueue, b, false, 5000, nullptr, http);
        });
        // The first request's job, journalled while the second waits for the device.
        kvtest::AwaitState([] { return TFiscalDeviceLocks::WaitingCount("amef") > 0; }, 1);
        FJournal->InsertJob("FIRST", "amef", "sync", b, key, frsCompleted,
                            R"({"success":true,"slipNumber":41})");
    }
    const TJson reply = J(second.get());
    EXPECT_EQ(http, 200) << reply.dump();
    EXPECT_EQ(reply["id"], "FIRST");
    EXPECT_EQ(reply["slipNumber"], 41);
    EXPECT_EQ(FPrinter->FramesReceived(), framesBefore);
    EXPECT_EQ(FJournal->GetCount("", ""), 1);
}

namespace {

// The journal on a disk that can lose its power: every write since the last
// sync is gone at the cut, as on a machine whose power fails. The printer
// keeps what it did; the line to it dies with the hub.
class FiscalPowerCutTest : public FiscalJobsTest {
protected:
    void SetUp() override {
        FVfs = std::make_unique<kvtest::TPowerCutVfs>();
        FiscalJobsTest::SetUp();
        SetTimeoutForTests("fiscal.datecs.timeout", 40);
        FQueue->StartWorker(nullptr);
    }

    // A journal of its own for the case AName, the worker running on it.
    void NewJournal(const std::string& AName) {
        FQueue.reset();
        FJournal = std::make_unique<TFiscalReceiptStore>();
        FJournalPath = FDir.File(AName + ".sqlite3");
        FJournal->Init(FJournalPath);
        FQueue =
            std::make_unique<TFiscalReceiptQueue>(FDevices, *FJournal, FEurRate, RunFiscalReceipt);
        FQueue->StartWorker(nullptr);
    }
    void TearDown() override {
        FiscalJobsTest::TearDown();
        FVfs.reset();
    }

    static std::string KeyedBody(const std::string& key) {
        const std::string b = Body(key);
        return b.substr(0, b.size() - 1) + R"(,"clientKey":")" + key + "\"}";
    }

    // The hub stops: the line goes dead and the disk keeps only what was
    // synced. Then every thread of the old run is let finish against the dead
    // disk and line, and every connection to the journal closed.
    void CutPower(std::future<int>& submission) {
        TDatecsFault dead;
        dead.Kind = TDatecsFaultKind::Unplugged;
        FPrinter->AddFault(dead);
        FVfs->CutPower();
        if (submission.valid()) submission.wait();
        FQueue.reset();
        FJournal.reset();
    }

    // The service starts again on the same journal and printer, as the
    // service start does it: interrupted jobs settled, then the queue with
    // the pending jobs resumed; waits until the worker holds no job.
    void Restart() {
        FVfs->RestorePower();
        FPrinter->ClearFaults();
        FJournal = std::make_unique<TFiscalReceiptStore>();
        FQueue =
            std::make_unique<TFiscalReceiptQueue>(FDevices, *FJournal, FEurRate, RunFiscalReceipt);
        FJournal->Init(FJournalPath);
        MarkInterruptedFiscalJobs(*FJournal, nullptr);
        StartFiscalQueueService(*FQueue, true, nullptr);
        kvtest::AwaitState([this] { return FQueue->TrackedCount() == 0; });
    }

    std::unique_ptr<kvtest::TPowerCutVfs> FVfs;
    std::string FJournalPath;
};

}  // namespace

// The power fails at every step of a receipt: before the claim, after each
// frame the printer answered (the open, each sale, the payments, the close,
// the reads around them) and after the final status. After the restart no
// receipt the printer holds is pending or can be retried, no job the caller
// was told was accepted is lost, and nothing is printed twice.
TEST_F(FiscalPowerCutTest, NoPrintedReceiptIsPrintableAgainAndNoAcceptedJobLost) {
    // The frames of one clean receipt, to cut after each of them.
    int frames = 0;
    {
        int http = 0;
        const int before = FPrinter->FramesReceived();
        SubmitFiscalReceipt(*FQueue, Body("CLEAN"), false, 1000, nullptr, http);
        ASSERT_EQ(http, 200);
        frames = FPrinter->FramesReceived() - before;
        ASSERT_GT(frames, 6);
    }
    for (const bool queued : {false, true})
        // -1: accepted, not yet claimed; frames: after the last frame, when
        // the run ended and its status was written.
        for (int cut = queued ? -1 : 0; cut <= frames; ++cut) {
            const std::string key = fmt::format("PC{}-{}", queued ? "Q" : "S", cut);
            SCOPED_TRACE(key);
            NewJournal(key);
            NewPrinter();
            const int opensBefore = Done(kOpen);
            if (cut >= 0 && cut < frames) {
                TDatecsFault dead;
                dead.Kind = TDatecsFaultKind::Unplugged;
                dead.Skip = cut;
                FPrinter->AddFault(dead);
            }
            // A queued job: another thread holds the device while it is
            // accepted, so the worker prints it once that one lets go.
            std::optional<THeldDevice> held;
            if (queued) held.emplace();
            const int framesBefore = FPrinter->FramesReceived();
            std::future<int> submission = std::async(std::launch::async, [&] {
                int http = 0;
                try {
                    SubmitFiscalReceipt(*FQueue, KeyedBody(key), queued, 2000, nullptr, http);
                } catch (const std::exception&) {
                    // The journal failed under the run: no answer reached the caller.
                    http = 0;
                }
                return http;
            });
            int answered = 0;
            if (queued) {
                answered = submission.get();
                ASSERT_EQ(answered, 202);
                if (cut >= 0) held->Release();
            }
            // A run may end before the point (a slow answer on a loaded
            // machine fails it): the cut then comes after its end.
            const auto runOver = [&] {
                return queued ? FQueue->TrackedCount() == 0
                              : submission.wait_for(std::chrono::seconds(0)) ==
                                    std::future_status::ready;
            };
            if (cut >= 0 && cut < frames) {
                // Cut once the printer has seen the frame after the cut point.
                kvtest::AwaitState(
                    [&] { return FPrinter->FramesReceived() - framesBefore > cut || runOver(); },
                    1);
            } else if (cut == frames) {
                // Cut once the run's final status is written.
                kvtest::AwaitState(
                    [&] {
                        const auto rec = FJournal->TryGetByClientKey(key);
                        return (rec.Found && rec.Status == frsCompleted) || runOver();
                    },
                    1);
                if (!queued) answered = submission.get();
            }
            CutPower(submission);
            held.reset();
            const bool printed = Done(kOpen) > opensBefore;
            Restart();

            const auto rec = FJournal->TryGetByClientKey(key);
            if (answered == 200 || answered == 202) {
                EXPECT_TRUE(rec.Found) << "accepted job lost";
            }
            if (printed) {
                ASSERT_TRUE(rec.Found) << "a printed receipt has no job";
                EXPECT_TRUE(rec.Status == frsBlocked || rec.Status == frsCompleted)
                    << FiscalRequestStatusToStr(rec.Status);
                int http = 0;
                Action("retry", rec.ID, http);
                EXPECT_NE(http, 200);
            }
            if (rec.Found && rec.Status == frsCompleted) {
                EXPECT_EQ(Done(kOpen) - opensBefore, 1);
            }
            EXPECT_LE(Done(kOpen) - opensBefore, 1) << "printed twice";
        }
}

// The commits a receipt waits for: one synced commit before a synchronous
// receipt prints (journalled and claimed at once), two for a queued one
// (accepted, then claimed); what follows the claim does not wait.
TEST_F(FiscalPowerCutTest, OnlyTheClaimWaitsForTheDisk) {
    int http = 0;
    SubmitFiscalReceipt(*FQueue, Body("WARM"), false, 1000, nullptr, http);  // the log is under way
    ASSERT_EQ(http, 200);
    int syncs = FVfs->SyncCount();
    SubmitFiscalReceipt(*FQueue, Body("S"), false, 1000, nullptr, http);
    ASSERT_EQ(http, 200);
    EXPECT_EQ(FVfs->SyncCount() - syncs, 1);

    TJson r;
    {
        THeldDevice held;
        syncs = FVfs->SyncCount();
        r = J(SubmitFiscalReceipt(*FQueue, Body("Q"), true, 0, nullptr, http));
    }
    ASSERT_EQ(http, 202);
    kvtest::AwaitState([&] { return FJournal->TryGetByID(r["id"]).Status == frsCompleted; }, 2);
    EXPECT_EQ(FVfs->SyncCount() - syncs, 2);
}
