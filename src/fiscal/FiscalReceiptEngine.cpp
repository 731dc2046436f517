#include "fiscal/FiscalReceiptEngine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "fiscal/FiscalDeviceFactory.h"
#include "fiscal/FiscalReceiptRequest.h"
#include "fiscal/FiscalTypes.h"
#include "host/RouteHelpers.h"
#include "platform/DeviceIo.h"
#include "platform/Text.h"

namespace kv {

namespace {

thread_local const std::function<void(const std::string&)>* tOnProgress = nullptr;
thread_local const std::function<bool(std::string&)>* tBeforeOpen = nullptr;

constexpr const char* kOpenStep = "openReceipt";
constexpr const char* kCloseStep = "closeReceipt";
// Amounts the device reports are taken as equal within half a ban.
constexpr double kHalfBan = 0.005;

// What a step does on the device, which decides how its lost answer is
// settled: sales and payments show in the device's account of the receipt,
// texts and subtotal adjustments do not; a subtotal of 0 sends nothing.
enum class TStepKind : std::uint8_t { Open, Text, Subtotal, Nothing, Sale, Payment, Close };

// What a step's device call came to.
struct TStepCall {
    bool Done = false;
    bool Refused = false;  // provably not carried out
    std::string Error;     // the record's "errorMessage"
    std::string Message;   // the run's failure text
    // The executed record's description, where it is not the planned one.
    std::optional<std::string> Desc;
    TFiscalReceiptResult Result;  // the close's numbers
};

// One step of the plan: the name and description its records carry, and
// what it does on the device. The open step runs on its own, without Run.
struct TPlanStep;
using TStepRun = std::function<TStepCall(const TPlanStep&)>;
struct TPlanStep {
    std::string Name;
    std::string Desc;
    bool HasDesc = false;
    TStepKind Kind = TStepKind::Text;
    double Amount = 0;  // a payment's amount
    TStepRun Run;
};

TPlanStep Step(TStepKind kind, std::string name, TStepRun run = {}) {
    return {std::move(name), "", false, kind, 0, std::move(run)};
}
TPlanStep Step(TStepKind kind, std::string name, std::string desc, TStepRun run = {}) {
    return {std::move(name), std::move(desc), true, kind, 0, std::move(run)};
}

// A step the device's account cannot show as carried out or not.
bool Unobservable(TStepKind kind) {
    return kind == TStepKind::Text || kind == TStepKind::Subtotal;
}

std::string LineType(const TJson& line) {
    return LowerAscii(JsonStr(line, "lineType", "item"));
}

// What the receipt prints, read from the request once the device is ready.
struct TReceiptInput {
    int OperNum = 0;
    std::string OperPwd;
    int Till = 1;
    std::string Buyer;
    std::vector<std::string> Texts;
    std::vector<std::string> PreClose;
    TJson Lines;                  // as NormalizeReceiptLines gives them
    std::vector<TJson> Payments;  // cash last
};

// What the device's account of an open or vanished receipt means for a run
// that knows the steps before AExecuted done.
struct TDecision {
    enum TKind : std::uint8_t {
        Resume,      // go on at At: every step before it is carried out, At is not
        Closed,      // the receipt is closed: the job is done
        NotPrinted,  // nothing of the receipt is on the printer
        Reprint,     // open, but how far it got cannot be told: void it, print it whole
        Unknown,     // gone, and the device cannot tell whether it was printed
    } Kind = Unknown;
    size_t At = 0;
};

// One run of either mode. The members mirror the run state the result is
// built from; Run() never raises.
class TReceiptRun {
public:
    TReceiptRun(const TFiscalDeviceStore& devices, const TFiscalDeviceConfig& cfg,
                const TFiscalLogEvent& log)
        : FDevices(devices), FCfg(cfg), FLog(log) {}

    // valid: the request already read and validated by the caller, who
    // then passes no text.
    TFiscalRunResult Run(const std::string& requestText, bool resume, int skip, const TJson* saved,
                         bool interrupted, const TJson* valid = nullptr) {
        FResume = resume;
        if (resume) {
            FInterrupted = interrupted;
            FUncertain = interrupted;
            FCloseMayHaveRun = interrupted;
            FMayHaveOpened = interrupted;
            if (saved && saved->is_array()) TakeSavedLines(*saved, skip);
        }
        try {
            Body(requestText, valid);
        } catch (const std::exception& e) {
            Fail(std::string("Eroare interna: ") + e.what());
        } catch (...) {
            Fail("Eroare interna: exceptie necunoscuta");
        }
        return Finish();
    }

private:
    // The blocked run's records up to its skip-th executed one, and what its
    // last record says of the step after them.
    void TakeSavedLines(const TJson& saved, int skip) {
        int executed = 0;
        for (const auto& rec : saved) {
            if (executed >= skip) break;
            AddRecord(rec);
            if (rec.is_object() && JsonBool(rec, "executed", false)) ++executed;
        }
        FNumbers = SavedReceiptNumbers(saved);
        for (const auto& rec : saved) {
            if (!rec.is_object()) continue;
            const bool lost = JsonBool(rec, "answerLost", false);
            if (JsonStr(rec, "step") == kOpenStep && (lost || JsonBool(rec, "executed", false)))
                FMayHaveOpened = true;
            if (lost && JsonStr(rec, "step") == kCloseStep) FCloseMayHaveRun = true;
        }
        // The failed step the blocked run ended on may have been carried out.
        if (!saved.empty() && saved.back().is_object() &&
            !JsonBool(saved.back(), "executed", false) &&
            JsonBool(saved.back(), "answerLost", false)) {
            FUncertain = true;
            FSavedLostRecord = saved.back();
        }
    }

    void Body(const std::string& requestText, const TJson* valid) {
        // A resumed job may hold a receipt on the device until the device
        // says otherwise: every failure before that keeps it blocked.
        FOpen = FResume;
        TJson read;
        if (valid)
            FHasErrors = true;  // and none
        else if (!ReadRequest(requestText, read))
            return;
        const TJson& rq = valid ? *valid : read;
        if (!ConnectDevice()) return;
        FIn = ReadInput(rq);
        for (const auto& p : FIn.Payments) FTotalPaid += JsonNum(p, "amount", 0);
        Plan(FIn);
        if (FResume)
            Resume();
        else
            PrintWhole();
    }

    // ---- before the receipt ----

    // The request must be a JSON object; a fresh one must also pass validation.
    bool ReadRequest(const std::string& requestText, TJson& rq) {
        if (!ParseJsonText(requestText, rq) || !rq.is_object()) {
            Fail(FResume ? "JSON invalid in corpul cererii salvate." : kJsonInvalidText);
            return false;
        }
        if (FResume) return true;
        FHasErrors = true;
        if (ValidateFiscalReceipt(rq, FErrors)) return true;
        FResult["invalid"] = true;
        FResult["success"] = false;
        const auto n = FErrors.size();
        FResult["errorMessage"] =
            fmt::format("Bonul are {} {} de validare.", n, n == 1 ? "eroare" : "erori");
        return false;
    }

    bool ConnectDevice() {
        FDev = FDevices.MakeDevice(FCfg.Vendor, FLog);
        FConnected = FDev && FDev->Connect(FiscalConnectionParams(FCfg));
        if (FConnected) return true;
        Fail(FiscalConnectFailedText(FCfg));
        return false;
    }

    // Raises EFiscalRequestShape for a line or payment that is no object.
    TReceiptInput ReadInput(const TJson& rq) const {
        TReceiptInput in;
        in.OperNum = FCfg.DefaultOperatorNum;
        in.OperPwd = FCfg.DefaultOperatorPassword;
        if (auto op = rq.find("operator"); op != rq.end() && op->is_object()) {
            in.OperNum = JsonInt(*op, "num", FCfg.DefaultOperatorNum);
            in.OperPwd = JsonStr(*op, "password", FCfg.DefaultOperatorPassword);
        }
        in.Till = JsonInt(rq, "till", 1);
        in.Buyer = Trim(JsonStr(rq, "buyerCUI"));
        if (auto it = rq.find("texts"); it != rq.end() && it->is_array())
            for (const auto& t : *it) in.Texts.push_back(JsonText(t));
        if (auto it = rq.find("preCloseTexts"); it != rq.end() && it->is_array())
            for (const auto& t : *it) in.PreClose.push_back(JsonText(t));
        in.Lines = NormalizeReceiptLines(rq);
        TJson payments = TJson::array();
        if (auto it = rq.find("payments"); it != rq.end() && it->is_array()) payments = *it;
        for (const auto& p : payments)
            if (!p.is_object())
                throw EFiscalRequestShape("Element \"payments\" care nu este obiect JSON.");
        for (const TJson* p : OrderPaymentsCashLast(payments)) in.Payments.push_back(*p);
        return in;
    }

    // The plan: the same in both modes, so executed records count steps.
    void Plan(const TReceiptInput& in) {
        FPlan.push_back(in.Buyer.empty()
                            ? Step(TStepKind::Open, kOpenStep)
                            : Step(TStepKind::Open, kOpenStep, "CUI cumparator: " + in.Buyer));
        for (const auto& t : in.Texts)
            FPlan.push_back(Step(TStepKind::Text, "printText", t, [this](const TPlanStep& s) {
                return PrintText(s, "Eroare la printarea textului liber: \"" + s.Desc + "\"");
            }));
        FLinesStart = FPlan.size();
        int subtotals = 0;
        for (size_t i = 0; i < in.Lines.size(); ++i) {
            const TJson& line = in.Lines[i];
            const std::string type = LineType(line);
            if (type == "text") {
                FPlan.push_back(Step(TStepKind::Text, fmt::format("printText[{}]", i),
                                     JsonStr(line, "text"), [this](const TPlanStep& s) {
                                         return PrintText(
                                             s, "Eroare la printarea textului \"" + s.Desc + "\"");
                                     }));
            } else if (type == "subtotal") {
                const int idx = subtotals++;
                const auto kind =
                    JsonNum(line, "discount", 0) == 0 ? TStepKind::Nothing : TStepKind::Subtotal;
                FPlan.push_back(
                    Step(kind, fmt::format("subtotal[{}]", idx),
                         [this, line, idx](const TPlanStep&) { return Subtotal(line, idx); }));
            } else {
                FPlan.push_back(
                    Step(TStepKind::Sale, fmt::format("sellItem[{}]", i), JsonStr(line, "name"),
                         [this, line](const TPlanStep& s) { return SellItem(s, line); }));
            }
        }
        FPaymentsStart = FPlan.size();
        for (size_t j = 0; j < in.Payments.size(); ++j) {
            const TJson& p = in.Payments[j];
            TPlanStep step =
                Step(TStepKind::Payment, fmt::format("payment[{}]", j), PaymentLabel(p),
                     [this, p, j](const TPlanStep&) { return Pay(p, j); });
            step.Amount = JsonNum(p, "amount", 0);
            FPlan.push_back(std::move(step));
        }
        for (const auto& t : in.PreClose)
            FPlan.push_back(Step(TStepKind::Text, "preCloseText", t, [this](const TPlanStep& s) {
                return PrintText(
                    s, "Eroare la printarea textului \"" + s.Desc + "\" (inainte de inchidere)");
            }));
        FPlan.push_back(Step(TStepKind::Close, kCloseStep, [this](const TPlanStep&) {
            TStepCall c = Call(FDev->CloseFiscalReceipt());
            if (!c.Done) c.Message = "Inchidere bon esuata: " + c.Error;
            return c;
        }));
    }

    // ---- the receipt, whole ----

    // A new receipt for the whole plan: none may be open on the device.
    void PrintWhole() {
        TFiscalReceiptState acct;
        if (ReadFiscalReceiptAccount(*FDev, acct)) {
            if (acct.Open) {
                Fail(
                    "Nu se poate deschide un bon nou: device-ul are deja un bon fiscal DESCHIS, "
                    "ramas dintr-o sesiune anterioara neinchisa (probabil un job blocat mai "
                    "vechi). Rezolva-l intai explicit: fie continua acel job (POST /fiscal/queue "
                    "action=continue cu id-ul lui), fie anuleaza-l (POST /fiscal/cancel) - abia "
                    "apoi poti trimite bonuri noi.");
                return;
            }
            if (acct.HasLastNumber) FNumbers.Previous = acct.LastNumber;
        }
        if (OpenReceipt()) RunFrom(1);
    }

    bool OpenReceipt() {
        if (StatusBlocks(0)) return false;
        if (tBeforeOpen && *tBeforeOpen) {
            std::string error;
            if (!(*tBeforeOpen)(error)) {
                Fail("Bonul nu s-a tiparit: jurnalul fiscal nu a putut fi scris pe disc (" + error +
                     ").");
                return false;
            }
        }
        const TReceiptInput& in = FIn;
        FMayHaveOpened = true;
        auto r = FDev->OpenFiscalReceipt(in.OperNum, in.OperPwd, in.Till, in.Buyer);
        if (!r.Success && LowerAscii(r.ErrorMsg).find("wrong password") != std::string::npos &&
            (in.OperNum != FCfg.DefaultOperatorNum || in.OperPwd != FCfg.DefaultOperatorPassword)) {
            Record(kOpenStep,
                   "Autentificare esuata cu operatorul trimis - reincerc cu operatorul implicit "
                   "configurat",
                   true, false, r.ErrorMsg);
            r = FDev->OpenFiscalReceipt(FCfg.DefaultOperatorNum, FCfg.DefaultOperatorPassword,
                                        in.Till, in.Buyer);
        }
        if (!r.Success) {
            FStepFailed = true;
            TJson rec = StepRecord(kOpenStep, "", false, false, r.ErrorMsg);
            if (!r.Refused) rec["answerLost"] = true;
            // What later tells whether a receipt this open made was closed.
            if (FNumbers.Previous >= 0) rec["previousSlipNumber"] = FNumbers.Previous;
            AddRecord(std::move(rec));
            Progress();
            if (r.Refused || !AdoptOpenedReceipt(r)) {
                Fail("Deschidere bon esuata: " + r.ErrorMsg);
                return false;
            }
        }
        FOpen = true;
        if (r.SlipNumber > 0) FNumbers.Slip = r.SlipNumber;
        FOpenZ = r.ZReportNum;
        RecordOpened(false);
        return true;
    }

    // The open's answer was lost. The device shows a receipt open, which can
    // only be this run's (none was open before and the device lock is held):
    // the run goes on with it rather than leaving it orphaned. When the
    // device cannot be read the receipt may be open: the run blocks.
    bool AdoptOpenedReceipt(TFiscalReceiptResult& r) {
        TFiscalReceiptState acct;
        if (!ReadAccount(acct)) {
            FOpen = true;
            FSettled = true;
            return false;
        }
        if (!acct.Open) return false;
        r.SlipNumber = acct.HasLastNumber ? acct.LastNumber + 1 : 0;
        r.Success = true;
        r.ErrorMsg.clear();
        Log("[AMEF] Raspunsul la deschiderea bonului s-a pierdut, dar casa de marcat arata "
            "bonul deschis - se continua pe el.");
        return true;
    }

    // Runs the plan from step APos to the close.
    void RunFrom(size_t APos) {
        if (APos > FLinesStart && FIn.Lines.empty()) return NoLines();
        if (APos > FPaymentsStart && FIn.Payments.empty()) return NoPayments();
        for (size_t i = APos; i < FPlan.size(); ++i) {
            if (i == FLinesStart && FIn.Lines.empty()) return NoLines();
            if (i == FPaymentsStart && FIn.Payments.empty()) return NoPayments();
            if (StatusBlocks(i)) return;
            const TPlanStep& step = FPlan[i];
            const TStepCall c = step.Run(step);
            RecordPutOff();  // the step before's, when no wait of this one made it
            if (c.Done) {
                if (step.Kind != TStepKind::Close) {
                    PutOffRecord(i, c.Desc);
                    continue;
                }
                RecordDone(step, c.Desc);
                return Closed(c.Result);
            }
            FStepFailed = true;
            Record(step.Name, step.Desc, step.HasDesc, false, c.Error, !c.Refused);
            if (c.Refused) return Fail(c.Message);
            if (step.Kind == TStepKind::Close) FCloseMayHaveRun = true;
            size_t next = 0;
            if (!AfterLostAnswer(i, c.Message, next)) return;
            i = next - 1;
        }
    }

    void NoLines() {
        Fail("Bonul trebuie sa contina cel putin un produs (\"items\" sau \"receiptLines\").");
    }
    void NoPayments() { Fail("Bonul trebuie sa contina cel putin o incasare (\"payments\")."); }

    // The answer to step AAt was lost: the device's account says whether it
    // was carried out. True, with ANext, when the run goes on.
    bool AfterLostAnswer(size_t AAt, const std::string& AMessage, size_t& ANext) {
        FSettled = true;
        TFiscalReceiptState acct;
        if (!ReadAccount(acct)) {
            Fail(AMessage);
            return false;
        }
        const TDecision d = Decide(acct, AAt, true);
        switch (d.Kind) {
            case TDecision::Resume:
                if (d.At == AAt) {
                    // Not carried out: a continuation sends it.
                    Fail(AMessage);
                    return false;
                }
                ConfirmSteps(AAt, d.At);
                ANext = d.At;
                return true;
            case TDecision::Closed:
                CompleteFromDevice();
                return false;
            case TDecision::NotPrinted:
                FOpen = false;
                Fail(AMessage +
                     " Bonul nu s-a tiparit (casa de marcat nu are niciun bon deschis).");
                return false;
            case TDecision::Reprint:
                // A run never voids a receipt on its own: the continuation
                // does, when the cashier or the operator asks for it.
                Fail(AMessage);
                return false;
            case TDecision::Unknown:
                FUnknown = true;
                Fail(AMessage + " " + kFiscalReceiptFateUnknownText);
                return false;
        }
        return false;
    }

    // ---- resume mode ----

    void Resume() {
        TFiscalReceiptState acct;
        if (!ReadAccount(acct)) {
            Fail(
                "Reluare imposibila: nu s-a putut citi statusul device-ului (necesar pentru a "
                "confirma ca bonul e inca deschis).");
            return;
        }
        size_t executed = ExecutedCount();
        if (executed >= FPlan.size()) {
            // A saved history claiming more done steps than this receipt has:
            // the receipt stays as it is and the job blocked for the operator.
            Fail("Reluare imposibila: istoricul salvat are mai multi pasi executati decat bonul.");
            return;
        }
        if (acct.Open && executed == 0) {
            // The run died before it journalled its open: the receipt open
            // on the device is the job's (the device lock allows one at a
            // time).
            FNumbers.Slip = acct.HasLastNumber ? acct.LastNumber + 1 : 0;
            RecordOpened(true);
            executed = 1;
        }
        const TDecision d = Decide(acct, executed, FUncertain);
        // What the blocked run left unknown is settled, unless the device
        // cannot tell or the open receipt cannot be voided.
        FResolved = d.Kind != TDecision::Unknown && d.Kind != TDecision::Reprint;
        switch (d.Kind) {
            case TDecision::Resume:
                ConfirmSteps(executed, d.At);
                RunFrom(d.At);
                return;
            case TDecision::Closed:
                CompleteFromDevice();
                return;
            case TDecision::NotPrinted:
                Log("[AMEF] Bonul jobului nu este pe casa de marcat - se tipareste intreg din "
                    "cererea salvata.");
                StartOver();
                PrintWhole();
                return;
            case TDecision::Reprint:
                VoidAndReprint(
                    "Reluare: casa de marcat nu arata cat s-a tiparit din bonul deschis.");
                return;
            case TDecision::Unknown:
                FUnknown = true;
                Fail(std::string("Reluare imposibila: ") + kFiscalReceiptFateUnknownText);
                return;
        }
    }

    // What the device's account means for a run that knows the steps before
    // AExecuted carried out. AUncertain: the step at AExecuted may have been
    // carried out without the run knowing.
    TDecision Decide(const TFiscalReceiptState& acct, size_t AExecuted, bool AUncertain) const {
        TDecision d;
        if (!acct.Open) {
            switch (FiscalReceiptFate(acct, FNumbers)) {
                case rfClosed:
                    d.Kind = TDecision::Closed;
                    return d;
                case rfNotClosed:
                    d.Kind = TDecision::NotPrinted;
                    return d;
                default:
                    break;
            }
            // Without numbers: a receipt that was never opened is not on the
            // printer, nor is one whose close never ran on a device that takes
            // a receipt whole at its close. One that a device held open may
            // have been closed there by another.
            d.Kind = !FMayHaveOpened || (acct.WholeAtClose && !FCloseMayHaveRun)
                         ? TDecision::NotPrinted
                         : TDecision::Unknown;
            return d;
        }
        if (FiscalReceiptFate(acct, FNumbers) != rfOpen) {
            // Another receipt than the job's is open.
            d.Kind = TDecision::Unknown;
            return d;
        }
        d.Kind = TDecision::Resume;
        if (acct.HasContent) {
            bool consistent = false;
            const size_t k = Walk(AExecuted, acct, consistent);
            if (!consistent || (Unobservable(FPlan[k].Kind) && (AUncertain || k > AExecuted)))
                d.Kind = TDecision::Reprint;
            d.At = k;
            return d;
        }
        d.At = AExecuted;
        // Still open, so a close never ran; any other step the device cannot
        // show is settled by printing the receipt anew.
        if (AUncertain && FPlan[AExecuted].Kind != TStepKind::Close) d.Kind = TDecision::Reprint;
        return d;
    }

    // The first step from AFrom on that the device's account shows not carried
    // out: the sales and payments it holds are the plan's first ones, and a
    // text or adjustment before a step it shows was carried out too.
    // AConsistent: the account holds exactly the steps before it.
    size_t Walk(size_t AFrom, const TFiscalReceiptState& acct, bool& AConsistent) const {
        int sales = 0;
        double paid = 0;
        for (size_t i = 1; i < AFrom; ++i) {
            if (FPlan[i].Kind == TStepKind::Sale) ++sales;
            if (FPlan[i].Kind == TStepKind::Payment) paid += FPlan[i].Amount;
        }
        size_t k = AFrom;
        for (; k + 1 < FPlan.size(); ++k) {
            const TPlanStep& s = FPlan[k];
            if (s.Kind == TStepKind::Sale) {
                if (sales >= acct.Sales) break;
                ++sales;
            } else if (s.Kind == TStepKind::Payment) {
                if (paid + s.Amount > acct.Paid + kHalfBan) break;
                paid += s.Amount;
            } else if (sales >= acct.Sales && paid + kHalfBan >= acct.Paid) {
                break;
            }
        }
        AConsistent = sales == acct.Sales && std::abs(paid - acct.Paid) < kHalfBan;
        return k;
    }

    // Steps the device's account shows carried out though their answers
    // were lost (or never journalled).
    void ConfirmSteps(size_t AFrom, size_t ATo) {
        for (size_t i = AFrom; i < ATo; ++i) {
            TJson rec = StepRecord(FPlan[i].Name, FPlan[i].Desc, FPlan[i].HasDesc, true, "");
            rec["confirmedByDevice"] = true;
            AddRecord(std::move(rec));
        }
        if (ATo > AFrom) Progress();
    }

    // The open receipt holds what cannot be told apart: it is voided on the
    // printer and printed whole again. Anything else blocks.
    void VoidAndReprint(const std::string& AReason) {
        std::string error;
        if (!FDev->CancelFiscalReceipt(error))
            return Fail(AReason + " Bonul deschis nu a putut fi anulat pe casa de marcat" +
                        (error.empty() ? std::string(".") : ": " + error + "."));
        TFiscalReceiptState acct;
        if (!ReadAccount(acct) || acct.Open)
            return Fail(AReason + " Anularea bonului deschis nu a putut fi confirmata.");
        Log("[AMEF] Bonul deschis a fost anulat pe casa de marcat (nu se putea sti cat s-a "
            "tiparit din el) - se tipareste din nou intreg.");
        FResolved = true;
        FResult["voidedOpenReceipt"] = true;
        StartOver();
        PrintWhole();
    }

    // The records so far belong to a receipt that is not on the printer: they
    // are kept apart, and the receipt starts again from its open.
    void StartOver() {
        if (!FLines.empty()) FAbandoned.push_back(std::move(FLines));
        FLines = TJson::array();
        FLinesText.clear();
        FOpen = false;
        FNumbers = {};
        FUncertain = false;
        FCloseMayHaveRun = false;
    }

    // ---- the steps ----

    // A receipt operation's result as a step's outcome.
    static TStepCall Call(const TFiscalReceiptResult& r) {
        TStepCall c;
        c.Done = r.Success;
        c.Refused = r.Refused;
        c.Error = r.ErrorMsg;
        c.Result = r;
        return c;
    }

    TStepCall PrintText(const TPlanStep& s, const std::string& failure) {
        TStepCall c;
        c.Done = FDev->PrintFiscalText(s.Desc);
        if (!c.Done) {
            c.Error = "Eroare la printare";
            c.Message = failure;
        }
        return c;
    }

    TStepCall Subtotal(const TJson& line, int idx) {
        const double adj = JsonNum(line, "discount", 0);
        const bool pct = JsonBool(line, "discountIsPercent", true);
        if (adj == 0) {
            TStepCall c;
            c.Done = true;
            c.Desc = "fara discount/adaos";
            return c;
        }
        TStepCall c = Call(FDev->ApplySubtotalDiscount(adj, pct));
        if (c.Done)
            c.Desc = fmt::format("{:.2f}{}", adj, pct ? "%" : " RON");
        else
            c.Message =
                fmt::format("Eroare aplicare discount/adaos la subtotal #{}: {}", idx + 1, c.Error);
        return c;
    }

    TStepCall SellItem(const TPlanStep& s, const TJson& line) {
        TStepCall c = Call(FDev->SellPLU(
            s.Desc, ParseVatClass(JsonStr(line, "vatClass", "B")), JsonNum(line, "price", 0),
            JsonNum(line, "quantity", 1), JsonStr(line, "unit", "buc"),
            JsonInt(line, "department", 0), JsonNum(line, "discount", 0),
            JsonBool(line, "discountIsPercent", true), JsonBool(line, "discountEligible", true)));
        if (!c.Done) c.Message = "Eroare vanzare produs \"" + s.Desc + "\": " + c.Error;
        return c;
    }

    TStepCall Pay(const TJson& p, size_t j) {
        TStepCall c =
            Call(FDev->Payment(ParsePaymentType(JsonStr(p, "type", "cash")),
                               JsonNum(p, "amount", 0), FChange, JsonInt(p, "payCode", -1)));
        if (!c.Done) c.Message = fmt::format("Eroare incasare #{}: {}", j + 1, c.Error);
        return c;
    }

    void Closed(const TFiscalReceiptResult& r) {
        FOpen = false;
        FResult["success"] = true;
        FResult["vendor"] = FDev->VendorName();
        FResult["slipNumber"] = r.SlipNumber;
        FResult["zReportNumber"] = r.ZReportNum;
        FResult["totalPaid"] = FTotalPaid;
        FResult["change"] = FChange;
        FDev->Disconnect();
    }

    // The device shows the job's receipt closed though the run did not see
    // it close (a lost reply): the job is done, with the receipt's number.
    void CompleteFromDevice() {
        FOpen = false;
        FBlocked = false;
        Record(kCloseStep, "Inchidere confirmata de device (raspunsul s-a pierdut)", true, true,
               "");
        TJson result = TJson::object();
        result["success"] = true;
        result["vendor"] = FDev->VendorName();
        result["slipNumber"] = FNumbers.WhenClosed();
        result["zReportNumber"] = FOpenZ;
        result["totalPaid"] = FTotalPaid;
        result["change"] = FChange;
        result["confirmedByDevice"] = true;
        if (FResult.contains("voidedOpenReceipt")) result["voidedOpenReceipt"] = true;
        FResult = std::move(result);
        FDev->Disconnect();
    }

    // A run that stops with the receipt thought open, its last failure
    // refused (or a status problem before a step), asks the device what
    // became of it: still open (blocked, as it was), closed after all
    // (completed), or nothing of it on the printer (failed, so it may be
    // printed anew). When the device cannot tell the job stays blocked and
    // says so.
    void SettleBlockedReceipt() {
        if (!FBlocked || !FOpen || FUnknown || FSettled || !FConnected) return;
        TFiscalReceiptState acct;
        if (!ReadAccount(acct) || acct.Open) return;
        switch (Decide(acct, ExecutedCount(), false).Kind) {
            case TDecision::Closed:
                CompleteFromDevice();
                return;
            case TDecision::NotPrinted:
                FOpen = false;
                FBlocked = false;
                FResult["success"] = false;
                FResult["errorMessage"] =
                    FBlockReason +
                    " Bonul nu s-a tiparit (casa de marcat nu are niciun bon deschis).";
                FDev->Disconnect();
                return;
            default:
                FUnknown = true;
                FBlockReason += std::string(" ") + kFiscalReceiptFateUnknownText;
                return;
        }
    }

    // ---- run state ----

    bool StatusBlocks(size_t AAt) {
        if (!FCfg.ReadStatusPerLine || !FDev) return false;
        TFiscalStatus st;
        std::string msg;
        if (!FDev->ReadStatus(st) || !FiscalStatusProblems(st, msg)) return false;
        Record(FPlan.size() > AAt ? FPlan[AAt].Name : kCloseStep, "", false, false, msg);
        FPrinterMessage = FiscalStatusAdvice(st);
        FBlocked = true;
        FBlockReason = msg;
        return true;
    }

    static TJson StepRecord(const std::string& step, const std::string& desc, bool hasDesc,
                            bool executed, const std::string& error) {
        TJson rec = TJson::object();
        rec["step"] = step;
        if (hasDesc) rec["description"] = desc;
        rec["executed"] = executed;
        if (!executed) rec["errorMessage"] = error;
        return rec;
    }

    void RecordDone(const TPlanStep& step, const std::optional<std::string>& desc) {
        Record(step.Name, desc ? *desc : step.Desc, desc ? true : step.HasDesc, true, "");
    }

    // A carried-out step's record (and the progress it reports) is made at
    // the next step's first wait for the printer, while the printer works on
    // that step's command, rather than between the printer's answer and that
    // command; the progress is handed to the journal at that same wait, as it
    // would have been. Whatever comes first makes it: that wait, the next
    // record, or the end of the run, so the records keep their order.
    void PutOffRecord(size_t at, std::optional<std::string> desc) {
        FPutOffAt = at;
        FPutOffDesc = std::move(desc);
        FPutOffDue = true;
        FPutOff.emplace([this] {
            FPutOffDue = false;
            try {
                RecordDone(FPlan[FPutOffAt], FPutOffDesc);
                // At a wait: the progress it reported goes to the journal now.
                if (!FPutOffNow) RunDeviceWaitWork();
            } catch (...) {
                FPutOffError = std::current_exception();
            }
        });
    }

    void RecordPutOff() {
        if (!FPutOffDue) return;
        FPutOffNow = true;
        FPutOff->RunNow();
        FPutOffNow = false;
        if (FPutOffError) std::rethrow_exception(std::exchange(FPutOffError, nullptr));
    }

    // answerLost: the step failed without an answer, so it may have been
    // carried out; a continuation asks the device before sending it.
    void Record(const std::string& step, const std::string& desc, bool hasDesc, bool executed,
                const std::string& error, bool answerLost = false) {
        TJson rec = StepRecord(step, desc, hasDesc, executed, error);
        if (answerLost) rec["answerLost"] = true;
        AddRecord(std::move(rec));
        Progress();
    }

    // The open step's record, with the numbers that later tell what became
    // of the receipt.
    void RecordOpened(bool AConfirmedByDevice) {
        const TPlanStep& s = FPlan.front();
        TJson rec = StepRecord(s.Name, s.Desc, s.HasDesc, true, "");
        if (AConfirmedByDevice) rec["confirmedByDevice"] = true;
        if (FNumbers.Slip > 0) rec["slipNumber"] = FNumbers.Slip;
        if (FNumbers.Previous >= 0) rec["previousSlipNumber"] = FNumbers.Previous;
        AddRecord(std::move(rec));
        Progress();
    }

    void AddRecord(TJson rec) {
        RecordPutOff();
        if (!FLinesText.empty()) FLinesText += ',';
        FLinesText += DumpJsonEscaped(rec);
        FLines.push_back(std::move(rec));
    }

    // The job's progress to its journal, while it prints.
    void Progress() {
        if (!tOnProgress || !*tOnProgress) return;
        try {
            (*tOnProgress)(R"({"success":null,"status":"processing","lines":[)" + FLinesText +
                           "]}");
        } catch (...) {
            // The run goes on: its final result records the same.
        }
    }

    void Fail(const std::string& msg) {
        if (FOpen && !FBlocked) {
            FBlocked = true;
            FBlockReason = msg;
            return;
        }
        FResult["success"] = false;
        FResult["errorMessage"] = msg;
    }

    size_t ExecutedCount() const {
        size_t n = 0;
        for (const auto& rec : FLines)
            if (rec.is_object() && JsonBool(rec, "executed", false)) ++n;
        return n;
    }

    // The device's account; a device that gave none is not asked for its
    // status afterwards either (each wait for a silent printer is long).
    bool ReadAccount(TFiscalReceiptState& acct) {
        if (ReadFiscalReceiptAccount(*FDev, acct)) return true;
        FDeviceSilent = true;
        return false;
    }

    void Log(const std::string& line) const {
        if (!FLog) return;
        try {
            FLog(line);
        } catch (...) {
        }
    }

    // What the printer's status says the cashier must do, after a failed
    // step; read before the device is let go.
    void ReadPrinterMessage() {
        if (!FStepFailed || FDeviceSilent || !FPrinterMessage.empty() || !FConnected || !FDev)
            return;
        if (JsonBool(FResult, "success", false)) return;
        TFiscalStatus st;
        if (FDev->ReadStatus(st)) FPrinterMessage = FiscalStatusAdvice(st);
    }

    // A continuation that blocks before it settled what its blocked run left
    // unknown (the printer could not be read, or its open receipt not
    // voided) hands the same on: the next one must not take the step after
    // the executed records for not carried out.
    void KeepWhatIsStillUnknown(TJson& out) {
        if (!FResume || FResolved) return;
        if (FInterrupted) out["interrupted"] = true;
        const bool lostLast = !FLines.empty() && FLines.back().is_object() &&
                              JsonBool(FLines.back(), "answerLost", false);
        if (!FSavedLostRecord.is_null() && !lostLast) AddRecord(FSavedLostRecord);
    }

    TFiscalRunResult Finish() {
        try {
            RecordPutOff();
            ReadPrinterMessage();
            SettleBlockedReceipt();
        } catch (...) {
        }
        if (FBlocked) {
            TJson out = TJson::object();
            out["success"] = false;
            out["blocked"] = true;
            out["blockReason"] = FBlockReason;
            out["receiptStillOpen"] = FOpen;
            if (FUnknown) out["receiptStateUnknown"] = true;
            TJson remaining = TJson::array();
            for (size_t p = ExecutedCount(); p < FPlan.size(); ++p) {
                TJson s = TJson::object();
                s["step"] = FPlan[p].Name;
                if (FPlan[p].HasDesc) s["description"] = FPlan[p].Desc;
                remaining.push_back(std::move(s));
            }
            out["remainingLines"] = std::move(remaining);
            if (FResult.contains("voidedOpenReceipt")) out["voidedOpenReceipt"] = true;
            KeepWhatIsStillUnknown(out);
            FResult = std::move(out);
            try {
                if (FDev) FDev->Disconnect();
            } catch (...) {
            }
        }
        if (!FPrinterMessage.empty() && !JsonBool(FResult, "success", false))
            FResult["printerMessage"] = FPrinterMessage;
        if (!FAbandoned.empty()) FResult["abandonedLines"] = std::move(FAbandoned);
        // The run's last act: its records move into the result.
        FResult["lines"] = std::move(FLines);
        if (FHasErrors) FResult["errors"] = std::move(FErrors);
        FDev.reset();
        return {Outcome(), DumpJsonEscaped(FResult)};
    }

    TFiscalRunOutcome Outcome() const {
        if (FBlocked) return roBlocked;
        if (JsonBool(FResult, "success", false)) return roCompleted;
        return JsonBool(FResult, "invalid", false) ? roInvalid : roFailed;
    }

    const TFiscalDeviceStore& FDevices;
    const TFiscalDeviceConfig& FCfg;
    const TFiscalLogEvent& FLog;
    bool FResume = false;
    IFiscalDevicePtr FDev;
    bool FConnected = false;
    TReceiptInput FIn;
    std::vector<TPlanStep> FPlan;
    size_t FLinesStart = 0;     // the plan's first line step
    size_t FPaymentsStart = 0;  // its first payment step
    bool FOpen = false;
    TFiscalReceiptNumbers FNumbers;
    int FOpenZ = 0;
    // The step after the last executed record may have been carried out
    // (its answer was lost, or the run that sent it died).
    bool FUncertain = false;
    bool FCloseMayHaveRun = false;  // a close was sent and its answer lost
    bool FMayHaveOpened = false;    // this run or the blocked one sent an open
    // Resume: the blocked run was cut off by the end of the service; the
    // record of its step whose answer was lost; the device's account has
    // settled what those left unknown.
    bool FInterrupted = false;
    TJson FSavedLostRecord;
    bool FResolved = false;
    bool FSettled = false;  // the device's account was read at the block
    bool FUnknown = false;  // the device could not tell what became of the receipt
    bool FStepFailed = false;
    bool FDeviceSilent = false;  // its account could not be read
    std::string FPrinterMessage;
    double FTotalPaid = 0;
    double FChange = 0;
    bool FBlocked = false;
    std::string FBlockReason;
    TJson FResult = TJson::object();
    TJson FLines = TJson::array();
    std::string FLinesText;  // FLines, as written
    TJson FAbandoned = TJson::array();
    TJson FErrors = TJson::array();
    bool FHasErrors = false;
    // The carried-out step whose record waits for the next wait (PutOffRecord).
    size_t FPutOffAt = 0;
    std::optional<std::string> FPutOffDesc;
    bool FPutOffDue = false;
    bool FPutOffNow = false;  // made outside a wait
    std::exception_ptr FPutOffError;
    // Last: gone (and run, if still due) before the state it records.
    std::optional<TDeviceWaitWork> FPutOff;
};

}  // namespace

TFiscalRunResult RunFiscalReceipt(const TFiscalDeviceStore& ADevices,
                                  const std::string& ARequestJSON, const TFiscalDeviceConfig& ACfg,
                                  const TFiscalLogEvent& AOnLog) {
    TReceiptRun run(ADevices, ACfg, AOnLog);
    return run.Run(ARequestJSON, false, 0, nullptr, false);
}

TFiscalRunResult ProcessValidFiscalReceipt(const TFiscalDeviceStore& ADevices,
                                           const TJson& ARequest, const TFiscalDeviceConfig& ACfg,
                                           const TFiscalLogEvent& AOnLog) {
    TReceiptRun run(ADevices, ACfg, AOnLog);
    return run.Run("", false, 0, nullptr, false, &ARequest);
}

TFiscalRunResult ContinueFiscalReceiptRun(const TFiscalDeviceStore& ADevices,
                                          const std::string& ARequestJSON,
                                          const TFiscalDeviceConfig& ACfg, int ASkipSteps,
                                          const TFiscalLogEvent& AOnLog, const TJson* ASavedLines,
                                          bool AInterrupted) {
    TReceiptRun run(ADevices, ACfg, AOnLog);
    return run.Run(ARequestJSON, true, ASkipSteps, ASavedLines, AInterrupted);
}

bool ReadFiscalReceiptAccount(IFiscalDevice& ADev, TFiscalReceiptState& AState) {
    if (ADev.ReadReceiptState(AState)) return true;
    AState = TFiscalReceiptState{};
    TFiscalStatus status;
    if (!ADev.ReadStatus(status)) return false;
    AState.Open = status.FiscalReceiptOpen;
    return true;
}

TFiscalReceiptNumbers SavedReceiptNumbers(const TJson& ALines) {
    TFiscalReceiptNumbers n;
    if (!ALines.is_array()) return n;
    // An open whose answer was lost keeps the number before it too.
    for (const auto& rec : ALines) {
        if (!rec.is_object() || JsonStr(rec, "step") != kOpenStep) continue;
        if (const int prev = JsonInt(rec, "previousSlipNumber", -1); prev >= 0) n.Previous = prev;
        if (const int slip = JsonInt(rec, "slipNumber", 0);
            slip > 0 && JsonBool(rec, "executed", false))
            n.Slip = slip;
    }
    return n;
}

TFiscalReceiptFate FiscalReceiptFate(const TFiscalReceiptState& AState,
                                     const TFiscalReceiptNumbers& ANumbers) {
    const int closed = ANumbers.WhenClosed();
    const bool told = AState.HasLastNumber && closed > 0;
    if (AState.Open) return !told || AState.LastNumber + 1 == closed ? rfOpen : rfUnknown;
    if (!told) return rfUnknown;
    if (AState.LastNumber == closed) return rfClosed;
    // Nothing closed since the receipt was opened, and it is gone.
    if (AState.LastNumber == closed - 1) return rfNotClosed;
    return rfUnknown;
}

TFiscalReceiptFate ReadFiscalReceiptFate(IFiscalDevice& ADev,
                                         const TFiscalReceiptNumbers& ANumbers) {
    TFiscalReceiptState st;
    if (!ReadFiscalReceiptAccount(ADev, st)) return rfUnreadable;
    return FiscalReceiptFate(st, ANumbers);
}

TFiscalReceiptProgressScope::TFiscalReceiptProgressScope(
    std::function<void(const std::string&)> AOnProgress,
    std::function<bool(std::string&)> ABeforeOpen)
    : FOnProgress(std::move(AOnProgress)), FBeforeOpen(std::move(ABeforeOpen)) {
    tOnProgress = &FOnProgress;
    tBeforeOpen = &FBeforeOpen;
}

TFiscalReceiptProgressScope::~TFiscalReceiptProgressScope() {
    tOnProgress = nullptr;
    tBeforeOpen = nullptr;
}

std::string FiscalConnectFailedText(const TFiscalDeviceConfig& ACfg) {
    std::string s = "Nu s-a putut conecta la device-ul fiscal (" + FiscalVendorToStr(ACfg.Vendor);
    switch (ACfg.ConnType) {
        case fctSerial:
            s += ", Serial " + ACfg.ComPort + ").";
            break;
        case fctEthernet:
            s += ", Ethernet " + ACfg.IP + ":" + std::to_string(ACfg.TcpPort) + ").";
            break;
        case fctBoth:
            s += ", incercat Serial " + ACfg.ComPort + " si Ethernet " + ACfg.IP + ":" +
                 std::to_string(ACfg.TcpPort) + ").";
            break;
    }
    return s;
}

}  // namespace kv
