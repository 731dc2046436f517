// Never printed twice, never stuck, whatever the printer.
//
// No action prints a receipt or a sale line twice, and none records a printed
// receipt as cancelled or failed: the answer to each step of a receipt is
// lost (the printer answering again at once, or silent until the operator
// acts), then the operator tries the queue actions in the orders one would,
// and the till takes the job to its end the way it does (continue what is
// blocked, print again what failed, ask the cashier what the printer cannot
// tell).
//
// What a printer refused, printed nothing of, or stopped for fails its job at
// once with the reason, so the till may print it again without anyone's
// action; a printer that stops says what must be done, in its own words.
//
// In-process, on the Datecs printer and the Tremol printer (real drivers,
// pseudo-terminal), the OPit register (real driver, HTTP) and a register that
// keeps no account of its receipts beyond an open flag, as a driver without
// the receipt query is.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fakes/FakeDatecsPrinter.h"
#include "fakes/FakeFiscalDevice.h"
#include "fakes/FakeOPitDevice.h"
#include "fakes/FakeTremolPrinter.h"
#include "fiscal/BNRExchangeRate.h"
#include "fiscal/FiscalDeviceFactory.h"
#include "fiscal/FiscalDeviceStore.h"
#include "fiscal/FiscalJobs.h"
#include "fiscal/FiscalReceiptEngine.h"
#include "fiscal/FiscalReceiptQueue.h"
#include "fiscal/FiscalReceiptStore.h"
#include "host/AppSettings.h"
#include "host/JsonReply.h"
#include "platform/Timeouts.h"
#include "support/TempDir.h"

using namespace kv;
using kvtest::TDatecsFault;
using kvtest::TDatecsFaultKind;
using kvtest::TFakeDatecsPrinter;
using kvtest::TFakeDatecsState;
using kvtest::TFakeOPitDevice;

namespace {

// A printer on a serial line, with the operator the receipts print under.
TAppSettings SerialSettings(const std::string& vendor, const std::string& port) {
    TAppSettings s;
    s.FiscalVendor = vendor;
    s.FiscalConnType = "Serial";
    s.FiscalComPort = port;
    s.FiscalBaudRate = 115200;
    s.FiscalDefaultOperatorNum = 1;
    s.FiscalDefaultOperatorPassword = "0000";
    return s;
}

TAppSettings DatecsSettings(const TFakeDatecsPrinter& printer) {
    return SerialSettings("Datecs", printer.SlavePath());
}

TAppSettings OPitSettings(const TFakeOPitDevice& opit) {
    TAppSettings s;
    s.FiscalVendor = "OPit";
    s.FiscalConnType = "Ethernet";
    s.FiscalIP = "127.0.0.1";
    s.FiscalTcpPort = opit.Port();
    return s;
}

// The fiscal journal in a folder of the test's own, and short waits for a
// silent Datecs line.
class FiscalJournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetTimeoutForTests("fiscal.datecs.timeout", 60);
        SetTimeoutForTests("fiscal.tremol.answer", 60);
        SetTimeoutForTests("fiscal.tremol.connect.retry", 1);
        SetTimeoutForTests("fiscal.tremol.status.retry.serial", 1);
        FJournal.Init(FDir.File("kestrova_fiscal.sqlite3"));
    }
    void TearDown() override { ClearTimeoutsForTests(); }
    void Use(const TAppSettings& s) { FSettings.Set(s); }

    kvtest::TTempDir FDir;
    TSharedSettings FSettings;
    // The printer's driver objects: FMaker's when set, else the real drivers.
    TFiscalDeviceMaker FMaker;
    TFiscalDeviceStore FDevices{[this] { return &FSettings; },
                                [this](TFiscalVendor vendor, TFiscalLogEvent log) {
                                    return FMaker ? FMaker(vendor, log)
                                                  : CreateFiscalDevice(vendor, log);
                                }};
    // Asynchronous receipts wait here; no worker prints them.
    TFiscalReceiptStore FJournal;
    TBNRExchangeRate FEurRate;
    TFiscalReceiptQueue FQueue{FDevices, FJournal, FEurRate, RunFiscalReceipt};
};

using TReceipts = std::vector<std::vector<std::string>>;

// A printer of one kind, fresh for each case.
class TPrinter {
public:
    virtual ~TPrinter() = default;
    // The steps whose answer can be lost.
    virtual std::vector<std::string> Steps() const = 0;
    // The answer to the step is lost; with ASilent the printer then answers
    // nothing (nor any account of the receipt) until Heal().
    virtual void LoseAnswer(const std::string& AStep, bool ASilent) = 0;
    virtual void Heal() = 0;
    // The sale lines of each receipt printed (closed, not voided).
    virtual TReceipts Printed() const = 0;
    virtual TAppSettings Settings() const = 0;
    // Its driver objects, when not the real drivers.
    virtual TFiscalDeviceMaker Maker() const { return nullptr; }
};

constexpr int kOpen = 48, kSale = 49, kPay = 53, kClose = 56, kState = 76;

class TDatecs : public TPrinter {
public:
    TAppSettings Settings() const override { return DatecsSettings(FPrinter); }
    std::vector<std::string> Steps() const override {
        return {"open", "sale 1", "sale 2", "payment", "close"};
    }
    void LoseAnswer(const std::string& AStep, bool ASilent) override {
        const std::map<std::string, std::pair<int, int>> at = {{"open", {kOpen, 0}},
                                                               {"sale 1", {kSale, 0}},
                                                               {"sale 2", {kSale, 1}},
                                                               {"payment", {kPay, 0}},
                                                               {"close", {kClose, 0}}};
        TDatecsFault lost;
        lost.Kind = TDatecsFaultKind::Lost;
        lost.Cmd = at.at(AStep).first;
        lost.Skip = at.at(AStep).second;
        lost.Times = 1000;
        FPrinter.AddFault(lost);
        if (!ASilent) return;
        TDatecsFault gone;
        gone.Kind = TDatecsFaultKind::Unplugged;
        gone.Cmd = kState;
        FPrinter.AddFault(gone);
    }
    void Heal() override { FPrinter.ClearFaults(); }
    TReceipts Printed() const override { return FPrinter.State().Printed; }

private:
    TFakeDatecsPrinter FPrinter{TFakeDatecsPrinter::TTransport::Pty};
};

class TOPit : public TPrinter {
public:
    TAppSettings Settings() const override { return OPitSettings(FRegister); }
    // Only the close reaches the register: its answer lost after the
    // register printed, or one that cannot be read from a register that
    // printed nothing.
    std::vector<std::string> Steps() const override { return {"close printed", "close unread"}; }
    void LoseAnswer(const std::string& AStep, bool) override {
        FRegister.SetFault(AStep == "close printed" ? TFakeOPitDevice::TFault::RunThenClosed
                                                    : TFakeOPitDevice::TFault::NotJson,
                           1, "x", 0, "sale");
    }
    void Heal() override { FRegister.SetFault(TFakeOPitDevice::TFault::None); }
    TReceipts Printed() const override {
        TReceipts out;
        for (const auto& sale : FRegister.Sales()) {
            out.emplace_back();
            for (const auto& p : sale["products"]) out.back().push_back(p["name"]);
        }
        return out;
    }

private:
    TFakeOPitDevice FRegister;
};

class TTremol : public TPrinter {
public:
    TAppSettings Settings() const override {
        return SerialSettings("Tremol", FPrinter.SlavePath());
    }
    std::vector<std::string> Steps() const override {
        return {"open", "sale 1", "sale 2", "payment", "close"};
    }
    void LoseAnswer(const std::string& AStep, bool ASilent) override {
        const std::map<std::string, std::pair<int, int>> at = {{"open", {0x30, 0}},
                                                               {"sale 1", {0x31, 0}},
                                                               {"sale 2", {0x31, 1}},
                                                               {"payment", {0x35, 0}},
                                                               {"close", {0x38, 0}}};
        kvtest::TTremolFault lost;
        lost.Kind = kvtest::TTremolFaultKind::Lost;
        lost.Cmd = at.at(AStep).first;
        lost.Skip = at.at(AStep).second;
        lost.Times = 1000;
        lost.ThenSilent = ASilent;
        FPrinter.AddFault(lost);
    }
    void Heal() override { FPrinter.ClearFaults(); }
    TReceipts Printed() const override {
        TReceipts out;
        for (const auto& r : FPrinter.Receipts()) {
            if (r.Cancelled) continue;
            out.emplace_back();
            for (const auto& sale : r.Sales) out.back().push_back(sale.Name);
        }
        return out;
    }

private:
    kvtest::TFakeTremolPrinter FPrinter{kvtest::TFakeTremolPrinter::TTransport::Pty};
};

class TCannotTell : public TPrinter {
public:
    TCannotTell() { FState->ReceiptStateReadable = false; }
    TFiscalDeviceMaker Maker() const override {
        return [state = FState](TFiscalVendor, TFiscalLogEvent log) {
            return std::make_shared<kvtest::TFakeFiscalDevice>(state, log);
        };
    }
    TAppSettings Settings() const override {
        TAppSettings s;
        s.FiscalVendor = "Tremol";
        s.FiscalComPort = "COM9";
        return s;
    }
    std::vector<std::string> Steps() const override {
        return {"open", "sale 1", "sale 2", "payment", "close"};
    }
    void LoseAnswer(const std::string& AStep, bool ASilent) override {
        const std::map<std::string, std::pair<std::string, int>> at = {
            {"open", {"OpenFiscalReceipt", 0}},
            {"sale 1", {"SellPLU", 0}},
            {"sale 2", {"SellPLU", 1}},
            {"payment", {"Payment", 0}},
            {"close", {"CloseFiscalReceipt", 0}}};
        std::lock_guard lock(FState->M);
        FState->LoseReplyAfter[at.at(AStep).first] = at.at(AStep).second;
        FState->StatusReadable = !ASilent;
    }
    void Heal() override {
        std::lock_guard lock(FState->M);
        FState->LoseReplyAfter.clear();
        FState->StatusReadable = true;
    }
    TReceipts Printed() const override {
        std::lock_guard lock(FState->M);
        return FState->Receipts;
    }

private:
    std::shared_ptr<kvtest::TFakeFiscalState> FState = std::make_shared<kvtest::TFakeFiscalState>();
};

enum class TKind { Datecs, Tremol, OPit, CannotTell };

struct TParam {
    TKind Kind;
    bool Silent;  // the printer answers nothing more until the operator acts
};

std::string Name(const ::testing::TestParamInfo<TParam>& info) {
    const char* kind = info.param.Kind == TKind::Datecs   ? "Datecs"
                       : info.param.Kind == TKind::Tremol ? "Tremol"
                       : info.param.Kind == TKind::OPit   ? "OPit"
                                                          : "CannotTell";
    return std::string(kind) + (info.param.Silent ? "SilentUntilTheOperator" : "AnsweringAgain");
}

class FiscalNeverTwice : public FiscalJournalTest, public ::testing::WithParamInterface<TParam> {
protected:
    void TearDown() override {
        FMaker = nullptr;
        FPrinter.reset();
        FiscalJournalTest::TearDown();
    }

    void NewPrinter() {
        FPrinter.reset();
        switch (GetParam().Kind) {
            case TKind::Datecs:
                FPrinter = std::make_unique<TDatecs>();
                break;
            case TKind::Tremol:
                FPrinter = std::make_unique<TTremol>();
                break;
            case TKind::OPit:
                FPrinter = std::make_unique<TOPit>();
                break;
            case TKind::CannotTell:
                FPrinter = std::make_unique<TCannotTell>();
                break;
        }
        FMaker = FPrinter->Maker();
        Use(FPrinter->Settings());
    }

    // Each sale of the test under a key of its own, as the till keys them.
    std::string Body() {
        return R"({"clientKey":"sale-)" + std::to_string(++FSales) +
               R"(","items":[{"name":"P1","price":2,"quantity":1,"vatClass":"B"},)"
               R"({"name":"P2","price":3,"quantity":1,"vatClass":"A"}],)"
               R"("payments":[{"type":"cash","amount":10}]})";
    }

    TFiscalRequestRecord Job(const std::string& id) { return FJournal.TryGetByID(id); }

    // The job's receipt is printed by its own record: completed, or
    // deleted (hidden from the lists) after it completed.
    bool Printed(const std::string& id) {
        const auto rec = Job(id);
        if (rec.Status == frsCompleted) return true;
        const TJson saved = TJson::parse(rec.ResponseJSON, nullptr, false);
        return rec.Status == frsDeleted && saved.is_object() && saved.value("success", false);
    }

    // "look": the operator looks at the printer and says whether the
    // receipt came out ("printed") or not ("fail").
    std::string Act(std::string action, const std::string& id) {
        if (action == "look") action = FPrinter->Printed().empty() ? "fail" : "printed";
        std::string body = R"({"action":")" + action + R"(","id":")" + id + "\"";
        if (action == "forceclose") body += R"(,"paymentType":"cash")";
        int http = 0;
        return ExecuteFiscalQueueAction(FQueue, body + "}", http, nullptr);
    }

    // What must hold after every act: at most one receipt printed, no line
    // twice on it, and a job recorded cancelled or failed only when nothing
    // of its sale was printed.
    void Check(const std::string& id, const std::string& after) {
        const TReceipts printed = FPrinter->Printed();
        ASSERT_LE(printed.size(), 1u) << after;
        if (!printed.empty()) {
            for (const char* line : {"P1", "P2"}) {
                EXPECT_LE(std::count(printed[0].begin(), printed[0].end(), line), 1)
                    << line << " after " << after;
            }
        }
        const auto status = Job(id).Status;
        if (status == frsCancelled || status == frsFailed) {
            EXPECT_TRUE(printed.empty()) << "printed, yet " << FiscalRequestStatusToStr(status)
                                         << " after " << after << ": " << Job(id).ResponseJSON;
        }
    }

    // The operator's actions in the given order, then the till's way to the
    // end: continue what is blocked, print again what failed or was given
    // up, and, where the printer cannot tell, say what the printer shows.
    void Run(const std::string& step, const std::vector<std::string>& actions) {
        NewPrinter();
        FPrinter->LoseAnswer(step, GetParam().Silent);
        int http = 0;
        const TJson first =
            TJson::parse(SubmitFiscalReceipt(FQueue, Body(), false, 1000, nullptr, http));
        FPrinter->Heal();
        std::string id = first.value("id", "");
        ASSERT_FALSE(id.empty()) << first.dump();
        ASSERT_NO_FATAL_FAILURE(Check(id, "the print"));
        for (const auto& action : actions) {
            const std::string reply = Act(action, id);
            ASSERT_NO_FATAL_FAILURE(Check(id, action + " -> " + reply));
        }
        for (int round = 0; round < 6 && !Printed(id); ++round) {
            const auto rec = Job(id);
            const TJson saved = TJson::parse(rec.ResponseJSON, nullptr, false);
            std::string what;
            if (rec.Status == frsBlocked && saved.is_object() &&
                saved.value("receiptStateUnknown", false)) {
                what = "look";
                Act(what, id);
            } else if (rec.Status == frsBlocked) {
                what = "continue";
                Act(what, id);
            } else if (rec.Status == frsFailed) {
                what = "retry";
                Act(what, id);
            } else {
                // Given up: the till prints the sale anew under a new key.
                what = "a new print";
                const TJson again =
                    TJson::parse(SubmitFiscalReceipt(FQueue, Body(), false, 1000, nullptr, http));
                id = again.value("id", "");
            }
            ASSERT_NO_FATAL_FAILURE(Check(id, "the till's " + what));
        }
        EXPECT_TRUE(Printed(id)) << Job(id).ResponseJSON;
        const TReceipts printed = FPrinter->Printed();
        ASSERT_EQ(printed.size(), 1u);
        // A receipt closed by force may lack what was never sold; what the
        // till finished holds every line.
        const bool forced =
            std::find(actions.begin(), actions.end(), "forceclose") != actions.end();
        if (!forced) {
            EXPECT_EQ(printed[0], (std::vector<std::string>{"P1", "P2"}));
        }
    }

    std::unique_ptr<TPrinter> FPrinter;
    int FSales = 0;
};

TEST_P(FiscalNeverTwice, LostAnswersThenTheOperatorsActionsPrintEachSaleOnce) {
    const std::vector<std::vector<std::string>> orders = {
        {},
        {"continue"},
        {"retry", "continue"},
        {"cancel"},
        {"forceclose"},
        {"look"},
        {"delete", "cancel", "retry", "look", "continue"},
    };
    NewPrinter();
    for (const auto& step : FPrinter->Steps()) {
        for (const auto& order : orders) {
            std::string name = step + " lost; then";
            for (const auto& a : order) name += " " + a;
            SCOPED_TRACE(name);
            ASSERT_NO_FATAL_FAILURE(Run(step, order));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Printers, FiscalNeverTwice,
                         ::testing::Values(TParam{TKind::Datecs, false},
                                           TParam{TKind::Datecs, true},
                                           TParam{TKind::Tremol, false},
                                           TParam{TKind::Tremol, true}, TParam{TKind::OPit, false},
                                           TParam{TKind::CannotTell, false},
                                           TParam{TKind::CannotTell, true}),
                         Name);

class FiscalRefusals : public FiscalJournalTest {
protected:
    static std::string Body(double quantity = 1) {
        return R"({"items":[{"name":"Paine","price":4,"quantity":)" + std::to_string(quantity) +
               R"(,"vatClass":"B"},{"name":"Lapte","price":5,"quantity":1,"vatClass":"A"}],)"
               R"("payments":[{"type":"cash","amount":20}]})";
    }
    TJson Submit(const std::string& body, int& http) {
        return TJson::parse(SubmitFiscalReceipt(FQueue, body, false, 1000, nullptr, http));
    }
    TFiscalRequestStatus Status(const TJson& reply) {
        return FJournal.TryGetByID(reply.value("id", "")).Status;
    }
};

// The OPit register takes a receipt whole at its close: a refusal before it,
// or of it, printed nothing, and the job fails at once with its reason; the
// next receipt prints without any action. Only an answer that cannot be read
// leaves the job blocked, for the cashier's word.
TEST_F(FiscalRefusals, OPitRefusalsThatPrintedNothingFailTheJobAtOnce) {
    struct TCase {
        const char* Name;
        std::function<void(TFakeOPitDevice&)> Fault;
        double Quantity;
        const char* Reason;   // in the failure's text
        const char* Printer;  // in "printerMessage", when the register told
    };
    const TCase cases[] = {
        {"a line the driver refuses", [](TFakeOPitDevice&) {}, -1, "Stornare (cantitate negativa)",
         ""},
        {"a register error code",
         [](TFakeOPitDevice& f) { f.SetFault(TFakeOPitDevice::TFault::Code12, 1, "", 0, "sale"); },
         1, "Cod eroare fiscal: 12 (E12)", ""},
        {"an HTTP error status",
         [](TFakeOPitDevice& f) {
             f.SetFault(TFakeOPitDevice::TFault::Http500, 1, "ocupat", 0, "sale");
         },
         1, "HTTP 500: ocupat", ""},
        {"a failure the API reports",
         [](TFakeOPitDevice& f) {
             f.SetFault(TFakeOPitDevice::TFault::SuccessFalseString, 1, "coada plina", 0, "sale");
         },
         1, "coada plina", ""},
        {"paper out", [](TFakeOPitDevice& f) { f.SetPaperOut(true); }, 1, "OUT_OF_PAPER",
         "Casa de marcat nu mai are hartie: puneti o rola noua de hartie."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeOPitDevice opit;
        Use(OPitSettings(opit));
        c.Fault(opit);
        int http = 0;
        const TJson failed = Submit(Body(c.Quantity), http);
        EXPECT_EQ(http, 422) << failed.dump();
        EXPECT_EQ(Status(failed), frsFailed);
        EXPECT_FALSE(failed.contains("blocked"));
        EXPECT_NE(failed.value("errorMessage", "").find(c.Reason), std::string::npos)
            << failed.dump();
        EXPECT_EQ(failed.value("printerMessage", ""), c.Printer);
        EXPECT_TRUE(opit.Sales().empty());

        opit.SetPaperOut(false);
        const TJson next = Submit(Body(), http);
        EXPECT_EQ(http, 200) << next.dump();
        EXPECT_EQ(opit.Sales().size(), 1u);
    }

    // An answer that cannot be read, from a register that printed nothing:
    // nothing tells, so the job waits for the cashier, and a new receipt
    // waits with it.
    TFakeOPitDevice opit;
    Use(OPitSettings(opit));
    opit.SetFault(TFakeOPitDevice::TFault::NotJson, 1, "", 0, "sale");
    int http = 0;
    const TJson blocked = Submit(Body(), http);
    EXPECT_EQ(http, 409) << blocked.dump();
    EXPECT_EQ(blocked["receiptStateUnknown"], true);
    Submit(Body(), http);
    EXPECT_EQ(http, 409);
    EXPECT_TRUE(opit.Sales().empty());
}

// A job left blocked by an OPit refusal before this hub failed such jobs at
// once: the register holds nothing of it, and the driver's buffer went with
// the run, so the continuation prints it from the stored request, once.
TEST_F(FiscalRefusals, ContinueOfAnOPitReceiptPrintsItFromTheStoredRequest) {
    TFakeOPitDevice opit;
    Use(OPitSettings(opit));
    FJournal.InsertPending("OLD", "amef", "sync", Body());
    FJournal.UpdateStatus(
        "OLD", frsBlocked,
        R"({"success":false,"blocked":true,"blockReason":"Eroare vanzare produs \"Lapte\": x",)"
        R"("receiptStillOpen":true,"receiptStateUnknown":true,"remainingLines":[],"lines":[)"
        R"({"step":"openReceipt","executed":true},)"
        R"({"step":"sellItem[0]","description":"Paine","executed":true},)"
        R"({"step":"sellItem[1]","description":"Lapte","executed":false,"errorMessage":"x"}]})");
    int http = 0;
    const std::string out =
        ExecuteFiscalQueueAction(FQueue, R"({"action":"continue","id":"OLD"})", http, nullptr);
    EXPECT_EQ(http, 200) << out;
    EXPECT_EQ(FJournal.TryGetByID("OLD").Status, frsCompleted);
    ASSERT_EQ(opit.Sales().size(), 1u);
    const auto products = opit.Sales()[0]["products"];
    ASSERT_EQ(products.size(), 2u);
    EXPECT_EQ(products[0]["name"], "Paine");
    EXPECT_EQ(products[1]["name"], "Lapte");
}

// What stops a Datecs printer reaches the cashier as the printer's sentence
// and what to do, whether the receipt was not opened (failed) or is left
// open (blocked); the code stays in the reason for the technician.
TEST_F(FiscalRefusals, DatecsStopsComeWithWhatToDo) {
    struct TCase {
        const char* Name;
        std::function<void(TFakeDatecsState&)> Stop;
        int RefusedCmd;  // refused from the first frame of this command on
        int Http;
        const char* Advice;
    };
    const TCase cases[] = {
        {"paper out", [](TFakeDatecsState& s) { s.PaperOut = true; }, 48, 422,
         "Casa de marcat nu mai are hartie: puneti o rola noua de hartie."},
        {"cover open", [](TFakeDatecsState& s) { s.CoverOpen = true; }, 48, 422,
         "Capacul casei de marcat este deschis: inchideti capacul."},
        {"no Z report for 24 hours", [](TFakeDatecsState& s) { s.Over24Hours = true; }, 48, 422,
         "Au trecut 24 de ore de la ultimul raport Z: faceti raportul Z (inchiderea zilei)."},
        {"paper out on the payment", [](TFakeDatecsState& s) { s.PaperOut = true; }, 53, 409,
         "Casa de marcat nu mai are hartie: puneti o rola noua de hartie."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeDatecsPrinter printer(TFakeDatecsPrinter::TTransport::Pty);
        Use(DatecsSettings(printer));
        if (c.RefusedCmd == 48) {
            printer.Update(c.Stop);
        } else {
            // The printer stops once the receipt is under way.
            TDatecsFault stop;
            stop.Kind = TDatecsFaultKind::ErrorCode;
            stop.Cmd = c.RefusedCmd;
            stop.Code = TFakeDatecsPrinter::kErrPrinterNotReady;
            printer.AddFault(stop);
            printer.Update([](TFakeDatecsState& s) { s.ExtraStatus[2] = 0x01; });
        }
        int http = 0;
        const TJson r = Submit(Body(), http);
        EXPECT_EQ(http, c.Http) << r.dump();
        EXPECT_EQ(r.value("printerMessage", ""), c.Advice) << r.dump();
        const std::string reason = r.value(c.Http == 409 ? "blockReason" : "errorMessage", "");
        EXPECT_NE(reason.find("(cod -11"), std::string::npos) << reason;
        EXPECT_NE(reason.find(c.Advice), std::string::npos) << reason;
        EXPECT_EQ(printer.State().SlipCounter, 0);
    }
}

}  // namespace
