// The receipt engine on the in-memory fake register: step records, the
// blocking rule, resume mode and the per-step status check.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fakes/FakeFiscalDevice.h"
#include "fiscal/BNRExchangeRate.h"
#include "fiscal/FiscalReceiptEngine.h"
#include "host/JsonReply.h"
#include "platform/DeviceIo.h"

using namespace kv;

namespace {

class FiscalEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        FCfg.ID = "amef";
        FCfg.Vendor = fvDatecs;
        FCfg.ConnType = fctSerial;
        FCfg.ComPort = "COM7";
        FCfg.DefaultOperatorNum = 1;
        FCfg.DefaultOperatorPassword = "0000";
    }

    static std::vector<std::string> Steps(const TJson& arr) {
        std::vector<std::string> out;
        for (const auto& s : arr)
            out.push_back(s["step"].get<std::string>() +
                          (s.contains("executed") && !s["executed"].get<bool>() ? "!" : ""));
        return out;
    }
    // The run's document, once its outcome is seen to say what the document
    // says: the job's status is taken from the outcome, the reply from the
    // document.
    static TJson Doc(const TFiscalRunResult& result) {
        const TJson j = TJson::parse(result.Document);
        const TFiscalRunOutcome said = j.value("success", false)   ? roCompleted
                                       : j.value("blocked", false) ? roBlocked
                                       : j.value("invalid", false) ? roInvalid
                                                                   : roFailed;
        EXPECT_EQ(result.Outcome, said) << result.Document;
        return j;
    }
    TJson Run(const std::string& body) {
        return Doc(RunFiscalReceipt(FDevices, body, FCfg, nullptr));
    }

    // One text, two products, card 50 then cash 100 (sent cash last).
    static constexpr const char* kBody =
        R"({"texts":["Bun venit"],"items":[{"name":"Paine","price":60,"quantity":1,"vatClass":"B"},)"
        R"({"name":"Lapte","price":60,"quantity":1,"vatClass":"A"}],)"
        R"("payments":[{"type":"cash","amount":100},{"type":"card","amount":50}]})";

    TFiscalDeviceConfig FCfg;
    // The engine's driver objects are fakes on FState.
    TFiscalDeviceStore FDevices{nullptr, [this](TFiscalVendor, TFiscalLogEvent log) {
                                    return std::make_shared<kvtest::TFakeFiscalDevice>(FState, log);
                                }};
    std::shared_ptr<kvtest::TFakeFiscalState> FState = std::make_shared<kvtest::TFakeFiscalState>();
};

}  // namespace

TEST_F(FiscalEngineTest, FailuresBeforeTheReceiptOpensEndTheRunPlainly) {
    EXPECT_EQ(RunFiscalReceipt(FDevices, "nu", FCfg, nullptr).Document,
              R"({"success":false,"errorMessage":"JSON invalid in corpul cererii.","lines":[]})");
    auto j = Run(R"({"items":[{"name":"a"}]})");
    EXPECT_EQ(j.begin().key(), "invalid");
    EXPECT_EQ(j["errorMessage"], "Bonul are 5 erori de validare.");
    EXPECT_TRUE(j["lines"].empty());

    FState->Reachable = false;
    j = Run(kBody);
    EXPECT_EQ(j["errorMessage"], "Nu s-a putut conecta la device-ul fiscal (Datecs, Serial COM7).");
    EXPECT_TRUE(j["lines"].empty());
    EXPECT_TRUE(j["errors"].empty());
    FCfg.ConnType = fctBoth;
    FCfg.IP = "10.0.0.5";
    FCfg.TcpPort = 4999;
    EXPECT_EQ(Run(kBody)["errorMessage"],
              "Nu s-a putut conecta la device-ul fiscal (Datecs, incercat Serial COM7 si Ethernet "
              "10.0.0.5:4999).");
    FState->Reachable = true;

    FState->ReceiptOpen = true;
    FState->Status.FiscalReceiptOpen = true;
    j = Run(kBody);
    EXPECT_EQ(j["success"], false);
    EXPECT_EQ(j["errorMessage"].get<std::string>().rfind("Nu se poate deschide un bon nou", 0), 0u);
    EXPECT_TRUE(j["lines"].empty());
}

// The claim's sync gates the device's first act: the reads before it run,
// the receipt opens only after a yes, and a no ends the run unprinted.
TEST_F(FiscalEngineTest, TheReceiptOpensOnlyAfterTheGateBeforeOpeningSaysYes) {
    std::vector<std::string> callsAtGate;
    {
        TFiscalReceiptProgressScope scope(nullptr, [&](std::string&) {
            callsAtGate = FState->CallsCopy();
            return true;
        });
        EXPECT_EQ(Run(kBody)["success"], true);
    }
    ASSERT_FALSE(callsAtGate.empty());
    for (const auto& call : callsAtGate) EXPECT_EQ(call.find("Open"), std::string::npos) << call;

    const auto callsBefore = FState->CallsCopy().size();
    TJson j;
    {
        TFiscalReceiptProgressScope scope(nullptr, [](std::string& error) {
            error = "disk I/O error";
            return false;
        });
        j = Run(kBody);
    }
    EXPECT_EQ(j["success"], false);
    EXPECT_EQ(j["errorMessage"],
              "Bonul nu s-a tiparit: jurnalul fiscal nu a putut fi scris pe disc (disk I/O "
              "error).");
    EXPECT_TRUE(j["lines"].empty());
    EXPECT_FALSE(j.contains("blocked"));
    const auto calls = FState->CallsCopy();
    for (std::size_t i = callsBefore; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].find("Open"), std::string::npos) << calls[i];
    EXPECT_FALSE(FState->ReceiptOpen);
}

TEST_F(FiscalEngineTest, ReceiptStepsCashLastAndTotals) {
    const auto j = Run(kBody);
    EXPECT_EQ(j["success"], true) << j.dump();
    EXPECT_EQ(Steps(j["lines"]),
              (std::vector<std::string>{"openReceipt", "printText", "sellItem[0]", "sellItem[1]",
                                        "payment[0]", "payment[1]", "closeReceipt"}));
    EXPECT_EQ(j["lines"][4]["description"], "card");
    EXPECT_EQ(j["totalPaid"], 150.0);
    EXPECT_EQ(j["change"], 30.0);
    EXPECT_EQ(j["slipNumber"], 1);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"success", "vendor", "slipNumber", "zReportNumber",
                                              "totalPaid", "change", "lines", "errors"}));
}

TEST_F(FiscalEngineTest, AFailureWithTheReceiptOpenBlocksAndResumeFinishesIt) {
    const std::string body =
        R"({"texts":["T"],"receiptLines":[{"name":"Paine","price":1,"quantity":1,"vatClass":"B"},)"
        R"({"lineType":"subtotal","discount":-10},{"name":"Lapte","price":60,"quantity":1,"vatClass":"A"},)"
        R"({"lineType":"subtotal","discount":-5,"discountIsPercent":false}],)"
        R"("payments":[{"type":"cash","amount":100}]})";
    // The first sale goes through; the run blocks at the first subtotal.
    FState->FailOnce["ApplySubtotalDiscount"] = "Eroare 33";
    auto j = Run(body);
    EXPECT_EQ(j["blocked"], true) << j.dump();
    EXPECT_EQ(j["blockReason"], "Eroare aplicare discount/adaos la subtotal #1: Eroare 33");
    EXPECT_EQ(j["receiptStillOpen"], true);
    EXPECT_EQ(Steps(j["lines"]), (std::vector<std::string>{"openReceipt", "printText",
                                                           "sellItem[0]", "subtotal[0]!"}));
    EXPECT_EQ(Steps(j["remainingLines"]),
              (std::vector<std::string>{"subtotal[0]", "sellItem[2]", "subtotal[1]", "payment[0]",
                                        "closeReceipt"}));
    EXPECT_TRUE(FState->ReceiptOpen);

    // Resume with the three executed steps: the subtotal and the rest run once.
    auto r = Doc(ContinueFiscalReceiptRun(FDevices, body, FCfg, 3, nullptr, &j["lines"]));
    EXPECT_EQ(r["success"], true) << r.dump();
    EXPECT_EQ(Steps(r["lines"]), (std::vector<std::string>{
                                     "openReceipt", "printText", "sellItem[0]", "subtotal[0]",
                                     "sellItem[2]", "subtotal[1]", "payment[0]", "closeReceipt"}));
    EXPECT_EQ(r["lines"][3]["description"], "-10.00%");
    EXPECT_EQ(r["lines"][5]["description"], "-5.00 RON");
    EXPECT_FALSE(r.contains("errors"));
    int sells = 0, opens = 0;
    for (const auto& c : FState->CallsCopy()) {
        sells += c.rfind("SellPLU", 0) == 0;
        opens += c.rfind("OpenFiscalReceipt", 0) == 0;
    }
    EXPECT_EQ(sells, 2);
    EXPECT_EQ(opens, 1);

    // A second resume finds the receipt closed by the first: the device's
    // account completes it with its number and nothing is printed again.
    r = Doc(ContinueFiscalReceiptRun(FDevices, body, FCfg, 3, nullptr, &j["lines"]));
    EXPECT_EQ(r["success"], true) << r.dump();
    EXPECT_EQ(r["slipNumber"], 1);
    EXPECT_EQ(r["confirmedByDevice"], true);
    EXPECT_EQ(FState->ClosedReceipts, 1);
}

// A resumed job asks the device what became of its receipt: still open, closed
// or cancelled behind the job's back, or the device cannot tell.
TEST_F(FiscalEngineTest, ResumeFollowsTheDevicesAccountOfTheReceipt) {
    enum class TWant { Completed, ConfirmedClosed, PrintedAnew, Blocked };
    struct TCase {
        const char* Name;
        std::function<void(kvtest::TFakeFiscalState&)> Meanwhile;
        TWant Want;
    };
    const std::vector<TCase> cases = {
        {"still open", [](kvtest::TFakeFiscalState&) {}, TWant::Completed},
        {"closed elsewhere",
         [](kvtest::TFakeFiscalState& s) {
             s.ReceiptOpen = false;
             ++s.NextSlip;
         },
         TWant::ConfirmedClosed},
        // Voided with nothing closed since: the receipt is not on the
        // printer, so the stored request is printed whole, once.
        {"cancelled elsewhere",
         [](kvtest::TFakeFiscalState& s) {
             s.ReceiptOpen = false;
             s.OpenLines.clear();
         },
         TWant::PrintedAnew},
        {"device cannot tell",
         [](kvtest::TFakeFiscalState& s) {
             s.ReceiptOpen = false;
             s.ReceiptStateReadable = false;
         },
         TWant::Blocked},
        {"device unreachable", [](kvtest::TFakeFiscalState& s) { s.Reachable = false; },
         TWant::Blocked},
        {"nothing readable",
         [](kvtest::TFakeFiscalState& s) {
             s.ReceiptStateReadable = false;
             s.StatusReadable = false;
         },
         TWant::Blocked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FState = std::make_shared<kvtest::TFakeFiscalState>();
        FState->NextSlip = 7;
        FState->FailOnce["Payment"] = "Eroare 53";
        const TJson blocked = Run(kBody);
        ASSERT_EQ(blocked["blocked"], true) << blocked.dump();
        EXPECT_EQ(blocked["lines"][0]["slipNumber"], 7);
        c.Meanwhile(*FState);
        const TJson r =
            Doc(ContinueFiscalReceiptRun(FDevices, kBody, FCfg, 4, nullptr, &blocked["lines"]));
        int closes = 0;
        for (const auto& call : FState->CallsCopy()) closes += call == "CloseFiscalReceipt";
        switch (c.Want) {
            case TWant::Completed:
            case TWant::ConfirmedClosed:
                EXPECT_EQ(r["success"], true) << r.dump();
                EXPECT_EQ(r["slipNumber"], 7);
                EXPECT_EQ(r["totalPaid"], 150.0);
                EXPECT_EQ(r.contains("confirmedByDevice"), c.Want == TWant::ConfirmedClosed);
                EXPECT_EQ(closes, c.Want == TWant::Completed ? 1 : 0);
                break;
            case TWant::PrintedAnew:
                EXPECT_EQ(r["success"], true) << r.dump();
                EXPECT_EQ(r["slipNumber"], 7);  // the voided receipt took no number
                EXPECT_EQ(r["abandonedLines"].size(), 1u);
                EXPECT_EQ(closes, 1);
                ASSERT_EQ(FState->Receipts.size(), 1u);
                EXPECT_EQ(FState->Receipts[0], (std::vector<std::string>{"Paine", "Lapte"}));
                break;
            case TWant::Blocked:
                EXPECT_EQ(r["blocked"], true) << r.dump();
                EXPECT_EQ(r["receiptStillOpen"], true);
                EXPECT_EQ(closes, 0);
                break;
        }
    }
}

// A continuation that blocks before it could settle what its blocked run
// left unknown (the printer unreadable, its open receipt not voided) hands it
// on, so the next one still does not send the step blindly: on a printer
// that cannot show its receipt, the receipt is voided and printed whole.
TEST_F(FiscalEngineTest, AContinuationThatCouldNotSettleHandsTheUnknownOn) {
    // As the queue action continues a job: from its last result.
    auto next = [this](const TJson& blocked) {
        int executed = 0;
        for (const auto& l : blocked["lines"]) executed += l["executed"].get<bool>() ? 1 : 0;
        return Doc(ContinueFiscalReceiptRun(FDevices, kBody, FCfg, executed, nullptr,
                                            &blocked["lines"],
                                            blocked.value("interrupted", false)));
    };
    struct TCase {
        const char* Name;
        std::function<TJson()> Block;  // the blocked job, its first continuation
    };
    const TCase cases[] = {
        {"an answer lost, the void refused",
         [&] {
             FState->LoseReplyAfter["SellPLU"] = 1;  // Lapte is sold, unanswered
             const TJson blocked = Run(kBody);
             EXPECT_EQ(blocked["blocked"], true) << blocked.dump();
             FState->FailOnce["CancelFiscalReceipt"] = "Capac deschis";
             return next(blocked);
         }},
        {"cut off by the end of the service, the printer unreadable",
         [&] {
             // The journal knew Paine sold; the printer sold Lapte too.
             FState->ReceiptOpen = true;
             FState->OpenLines = {"Paine", "Lapte"};
             FState->StatusReadable = false;
             const TJson saved = TJson::parse(
                 R"({"blocked":true,"interrupted":true,"lines":[{"step":"openReceipt","executed":true},)"
                 R"({"step":"printText","description":"Bun venit","executed":true},)"
                 R"({"step":"sellItem[0]","description":"Paine","executed":true}]})");
             const TJson r = next(saved);
             FState->StatusReadable = true;
             return r;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FState = std::make_shared<kvtest::TFakeFiscalState>();
        FState->ReceiptStateReadable = false;
        const TJson still = c.Block();
        ASSERT_EQ(still["blocked"], true) << still.dump();
        EXPECT_TRUE(FState->ReceiptOpen);
        const TJson r = next(still);
        EXPECT_EQ(r["success"], true) << r.dump();
        ASSERT_EQ(FState->Receipts.size(), 1u);
        EXPECT_EQ(FState->Receipts[0], (std::vector<std::string>{"Paine", "Lapte"}));
    }
}

// A run whose close reply is lost while the device did close the receipt
// ends by the device's account, not blocked with a receipt that is gone.
TEST_F(FiscalEngineTest, LostCloseReplyIsSettledByTheDevice) {
    struct TCase {
        const char* Name;
        bool Closed;       // the close ran on the device
        bool StateKnown;   // the device can tell
        const char* Want;  // "completed", "failed", "blocked"
    };
    const TCase cases[] = {{"closed, device tells", true, true, "completed"},
                           {"not closed, device tells", false, true, "blocked"},
                           {"closed, device cannot tell", true, false, "blocked"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FState = std::make_shared<kvtest::TFakeFiscalState>();
        FState->ReceiptStateReadable = c.StateKnown;
        if (c.Closed)
            FState->LoseReplyOnce.insert("CloseFiscalReceipt");
        else
            FState->FailOnce["CloseFiscalReceipt"] = "Timeout";
        const TJson r = Run(kBody);
        const std::string got = r["success"] == true    ? "completed"
                                : r.contains("blocked") ? "blocked"
                                                        : "failed";
        EXPECT_EQ(got, c.Want) << r.dump();
        EXPECT_EQ(FState->ClosedReceipts, c.Closed ? 1 : 0);
        if (got == "completed") {
            EXPECT_EQ(r["slipNumber"], 1);
            EXPECT_EQ(r["confirmedByDevice"], true);
        }
        if (got == "blocked") {
            // Still open on the device: continue-able; gone but untold: says so.
            EXPECT_EQ(r.contains("receiptStateUnknown"), c.Closed) << r.dump();
        }
    }
}

TEST_F(FiscalEngineTest, WrongOperatorPasswordRetriesWithTheDefaultOperator) {
    FState->FailOnce["OpenFiscalReceipt"] = "Wrong password";
    auto j = Run(
        R"({"operator":{"num":3,"password":"x"},"items":[{"name":"a","price":1,"quantity":1,"vatClass":"B"}],"payments":[{"amount":1}]})");
    EXPECT_EQ(j["success"], true);
    EXPECT_EQ(Steps(j["lines"])[0], "openReceipt!");
    EXPECT_EQ(j["lines"][0]["description"],
              "Autentificare esuata cu operatorul trimis - reincerc cu operatorul implicit "
              "configurat");
    EXPECT_EQ(Steps(j["lines"])[1], "openReceipt");

    FState->FailOnce["OpenFiscalReceipt"] = "Wrong password";
    j = Run(
        R"({"items":[{"name":"a","price":1,"quantity":1,"vatClass":"B"}],"payments":[{"amount":1}]})");
    EXPECT_EQ(j["errorMessage"], "Deschidere bon esuata: Wrong password");
    EXPECT_EQ(Steps(j["lines"]), (std::vector<std::string>{"openReceipt!"}));
}

TEST_F(FiscalEngineTest, PerStepStatusCheckBlocksBeforeTheStep) {
    FCfg.ReadStatusPerLine = true;
    FState->Status.PaperOut = true;
    auto j = Run(kBody);
    EXPECT_EQ(j["blocked"], true);
    EXPECT_EQ(j["receiptStillOpen"], false);
    EXPECT_EQ(j["remainingLines"].size(), 7u);
    EXPECT_EQ(j["blockReason"].get<std::string>().rfind("Necesita interventie: ", 0), 0u);
    EXPECT_EQ(j["printerMessage"],
              "Casa de marcat nu mai are hartie: puneti o rola noua de hartie.");
    EXPECT_EQ(Steps(j["lines"]), (std::vector<std::string>{"openReceipt!"}));

    // Nothing was opened, so once paper is in the continuation prints the
    // receipt whole.
    FState->Status.PaperOut = false;
    const TJson r = Doc(ContinueFiscalReceiptRun(FDevices, kBody, FCfg, 0, nullptr, &j["lines"]));
    EXPECT_EQ(r["success"], true) << r.dump();
    ASSERT_EQ(FState->Receipts.size(), 1u);
    EXPECT_EQ(FState->Receipts[0], (std::vector<std::string>{"Paine", "Lapte"}));
}

namespace {

// The fake register with a printer's pace: every receipt operation waits for
// its answer as a real link does (RunDeviceWaitWork before it may block), and
// notes the progress last reported before and after that wait.
class TPacedDevice : public kvtest::TFakeFiscalDevice {
public:
    TPacedDevice(std::shared_ptr<kvtest::TFakeFiscalState> AState, const std::string& ALast,
                 std::vector<std::pair<std::string, std::string>>& ASeen)
        : TFakeFiscalDevice(std::move(AState)), FLast(ALast), FSeen(ASeen) {}

    template <class TFn>
    auto Paced(TFn&& fn) {
        const std::string before = FLast;
        auto r = fn();
        RunDeviceWaitWork();  // the wait for the printer's answer
        FSeen.emplace_back(before, FLast);
        return r;
    }

    TFiscalReceiptResult SellPLU(const std::string& n, TFiscalVATClass v, double p, double q,
                                 const std::string& u, int d, double dv, bool dp,
                                 bool de) override {
        return Paced([&] { return TFakeFiscalDevice::SellPLU(n, v, p, q, u, d, dv, dp, de); });
    }
    TFiscalReceiptResult Payment(TFiscalPaymentType t, double a, double& c, int r) override {
        return Paced([&] { return TFakeFiscalDevice::Payment(t, a, c, r); });
    }
    bool PrintFiscalText(const std::string& ALine) override {
        return Paced([&] { return TFakeFiscalDevice::PrintFiscalText(ALine); });
    }
    TFiscalReceiptResult CloseFiscalReceipt() override {
        return Paced([&] { return TFakeFiscalDevice::CloseFiscalReceipt(); });
    }

private:
    const std::string& FLast;
    std::vector<std::pair<std::string, std::string>>& FSeen;
};

// The names of the executed steps in a progress document.
std::vector<std::string> ProgressSteps(const std::string& AProgress) {
    std::vector<std::string> out;
    if (AProgress.empty()) return out;
    const TJson doc = TJson::parse(AProgress);
    for (const auto& rec : doc["lines"]) out.push_back(rec["step"]);
    return out;
}

}  // namespace

// A step's record is made while the printer works on the next command, not
// between the printer's answer and that command, and is reported at that
// command's wait at the latest; the records and the result are those of a run
// without waits.
TEST_F(FiscalEngineTest, AStepIsRecordedWhileThePrinterWorksOnTheNext) {
    const TJson plain = Run(kBody);
    ASSERT_EQ(plain["success"], true);

    std::string last;
    std::vector<std::string> reports;
    std::vector<std::pair<std::string, std::string>> seen;
    TFiscalDeviceStore paced{nullptr, [&](TFiscalVendor, TFiscalLogEvent) {
                                 return std::make_shared<TPacedDevice>(FState, last, seen);
                             }};
    TJson j;
    {
        TFiscalReceiptProgressScope scope([&](const std::string& p) {
            last = p;
            reports.push_back(p);
        });
        j = Doc(RunFiscalReceipt(paced, kBody, FCfg, nullptr));
    }
    TJson lines = plain["lines"];
    lines[0]["slipNumber"] = 2;
    lines[0]["previousSlipNumber"] = 1;
    EXPECT_EQ(j["lines"], lines);
    EXPECT_EQ(j["slipNumber"], 2);

    // Text, two sales, two payments, the close: each operation after the
    // first starts before the step ahead of it is recorded, and its wait
    // reports it.
    const std::vector<std::string> steps{"openReceipt", "printText",  "sellItem[0]",
                                         "sellItem[1]", "payment[0]", "payment[1]"};
    ASSERT_EQ(seen.size(), 6u);
    for (std::size_t k = 0; k < seen.size(); ++k) {
        const std::vector<std::string> upTo(steps.begin(), steps.begin() + k);
        const std::vector<std::string> with(steps.begin(), steps.begin() + k + 1);
        EXPECT_EQ(ProgressSteps(seen[k].first), k == 0 ? with : upTo) << k;
        EXPECT_EQ(ProgressSteps(seen[k].second), with) << k;
    }
    // One report a step, each holding every record before it.
    ASSERT_EQ(reports.size(), 7u);
    EXPECT_EQ(ProgressSteps(reports.back()).size(), 7u);
    for (std::size_t k = 0; k < reports.size(); ++k)
        EXPECT_EQ(ProgressSteps(reports[k]).size(), k + 1) << reports[k];
}
