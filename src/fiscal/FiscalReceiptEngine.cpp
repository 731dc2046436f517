#include "fiscal/FiscalReceiptEngine.h"

#include <fmt/format.h>

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

#include "fiscal/FiscalDeviceFactory.h"
#include "fiscal/FiscalReceiptRequest.h"
#include "fiscal/FiscalTypes.h"
#include "host/RouteHelpers.h"
#include "platform/Text.h"

namespace kv {

namespace {

std::atomic<bool> gReadStatusPerLine{false};

std::mutex gMakerM;
TFiscalDeviceMaker gMaker;

thread_local const std::function<void(const TJson&)>* tOnOpened = nullptr;
thread_local const std::function<bool(std::string&)>* tBeforeOpen = nullptr;

constexpr const char* kOpenStep = "openReceipt";
constexpr const char* kCloseStep = "closeReceipt";

constexpr const char* kNotClosedText =
    "Reluare imposibila: device-ul NU confirma un bon fiscal deschis (istoricul salvat presupune "
    "ca da - starea reala nu se potriveste, posibil bonul a fost inchis/anulat separat intre "
    "timp).";

// One step of the plan: the name and description its records carry, and
// what it does. Run prints the step and records it; false ends the run (the
// step failed, so the run failed or blocked). The open and close steps frame
// the others and run on their own, without Run.
struct TPlanStep;
using TStepRun = std::function<bool(const TPlanStep&)>;
struct TPlanStep {
    std::string Name;
    std::string Desc;
    bool HasDesc = false;
    TStepRun Run;
};

TPlanStep Step(std::string name, TStepRun run = {}) {
    return {std::move(name), "", false, std::move(run)};
}
TPlanStep Step(std::string name, std::string desc, TStepRun run = {}) {
    return {std::move(name), std::move(desc), true, std::move(run)};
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

// One run of either mode. The members mirror the run state the result is
// built from; Run() never raises.
class TReceiptRun {
public:
    TReceiptRun(const TFiscalDeviceConfig& cfg, const TFiscalLogEvent& log)
        : FCfg(cfg), FLog(log) {}

    // valid: the request already read and validated by the caller, who
    // then passes no text.
    std::string Run(const std::string& requestText, bool resume, int skip, const TJson* saved,
                    const TJson* valid = nullptr) {
        FResume = resume;
        FSkip = skip;
        if (resume && saved && saved->is_array()) {
            int executed = 0;
            for (const auto& rec : *saved) {
                if (executed >= skip) break;
                FLines.push_back(rec);
                if (rec.is_object() && JsonBool(rec, "executed", false)) ++executed;
            }
            FOpenSlip = SavedOpenSlipNumber(*saved);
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
        const TReceiptInput in = ReadInput(rq);
        for (const auto& p : in.Payments) FTotalPaid += JsonNum(p, "amount", 0);
        Plan(in);
        if (!CheckReceiptState()) return;
        FCounter = 1;
        if (!FResume && !OpenReceipt(in)) return;
        size_t next = 1;  // past the open step
        if (!RunSteps(next, in.Texts.size())) return;
        if (in.Lines.empty()) {
            Fail("Bonul trebuie sa contina cel putin un produs (\"items\" sau \"receiptLines\").");
            return;
        }
        if (!RunSteps(next, in.Lines.size())) return;
        if (in.Payments.empty()) {
            Fail("Bonul trebuie sa contina cel putin o incasare (\"payments\").");
            return;
        }
        if (!RunSteps(next, in.Payments.size() + in.PreClose.size())) return;
        CloseReceipt();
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
        FDev = MakeFiscalDevice(FCfg.Vendor, FLog);
        FConnected = FDev && FDev->Connect(FiscalConnectionParams(FCfg));
        if (FConnected) return true;
        Fail(FiscalConnectFailedText(FCfg));
        return false;
    }

    // A resume needs the job's receipt still open on the device: one the
    // device shows closed completes the job, one it shows never closed fails
    // it (so it may be printed anew), and when the device cannot tell the job
    // stays blocked. A fresh run needs no receipt open.
    bool CheckReceiptState() {
        TFiscalStatus st;
        if (FResume) {
            switch (ReadFiscalReceiptFate(*FDev, FOpenSlip)) {
                case rfOpen:
                    return true;
                case rfClosed:
                    CompleteFromDevice();
                    return false;
                case rfNotClosed:
                    FOpen = false;
                    Fail(kNotClosedText);
                    return false;
                case rfUnknown:
                    FUnknown = true;
                    Fail(std::string("Reluare imposibila: ") + kFiscalReceiptFateUnknownText);
                    return false;
            }
            return false;
        } else if (FDev->ReadStatus(st) && st.FiscalReceiptOpen) {
            Fail(
                "Nu se poate deschide un bon nou: device-ul are deja un bon fiscal DESCHIS, ramas "
                "dintr-o sesiune anterioara neinchisa (probabil un job blocat mai vechi). "
                "Rezolva-l intai explicit: fie continua acel job (POST /fiscal/queue "
                "action=continue cu id-ul lui), fie anuleaza-l (POST /fiscal/cancel) - abia apoi "
                "poti trimite bonuri noi.");
            return false;
        }
        return true;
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
        FPlan.push_back(in.Buyer.empty() ? Step(kOpenStep)
                                         : Step(kOpenStep, "CUI cumparator: " + in.Buyer));
        for (const auto& t : in.Texts)
            FPlan.push_back(Step("printText", t, [this](const TPlanStep& s) {
                return PrintText(s, "Eroare la printarea textului liber: \"" + s.Desc + "\"");
            }));
        int subtotals = 0;
        for (size_t i = 0; i < in.Lines.size(); ++i) {
            const TJson& line = in.Lines[i];
            const std::string type = LineType(line);
            if (type == "text") {
                FPlan.push_back(Step(fmt::format("printText[{}]", i), JsonStr(line, "text"),
                                     [this](const TPlanStep& s) {
                                         return PrintText(
                                             s, "Eroare la printarea textului \"" + s.Desc + "\"");
                                     }));
            } else if (type == "subtotal") {
                const int idx = subtotals++;
                FPlan.push_back(
                    Step(fmt::format("subtotal[{}]", idx),
                         [this, line, idx](const TPlanStep& s) { return Subtotal(s, line, idx); }));
            } else {
                FPlan.push_back(
                    Step(fmt::format("sellItem[{}]", i), JsonStr(line, "name"),
                         [this, line](const TPlanStep& s) { return SellItem(s, line); }));
            }
        }
        for (size_t j = 0; j < in.Payments.size(); ++j) {
            const TJson& p = in.Payments[j];
            FPlan.push_back(Step(fmt::format("payment[{}]", j), PaymentLabel(p),
                                 [this, p, j](const TPlanStep& s) { return Pay(s, p, j); }));
        }
        for (const auto& t : in.PreClose)
            FPlan.push_back(Step("preCloseText", t, [this](const TPlanStep& s) {
                return PrintText(
                    s, "Eroare la printarea textului \"" + s.Desc + "\" (inainte de inchidere)");
            }));
        FPlan.push_back(Step(kCloseStep));
    }

    // ---- the steps ----

    bool OpenReceipt(const TReceiptInput& in) {
        if (StatusBlocks()) return false;
        if (tBeforeOpen && *tBeforeOpen) {
            std::string error;
            if (!(*tBeforeOpen)(error)) {
                Fail("Bonul nu s-a tiparit: jurnalul fiscal nu a putut fi scris pe disc (" + error +
                     ").");
                return false;
            }
        }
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
            Record(kOpenStep, "", false, false, r.ErrorMsg);
            if (!AdoptOpenedReceipt(r)) {
                Fail("Deschidere bon esuata: " + r.ErrorMsg);
                return false;
            }
        }
        FOpen = true;
        FOpenSlip = r.SlipNumber;
        FOpenZ = r.ZReportNum;
        RecordDone(FPlan.front());
        // The number the device gave the receipt: what later tells whether
        // it was closed when a reply is lost.
        if (r.SlipNumber > 0) FLines.back()["slipNumber"] = r.SlipNumber;
        if (tOnOpened && *tOnOpened) {
            try {
                (*tOnOpened)(FLines.back());
            } catch (...) {
                // The run goes on: its final result records the same.
            }
        }
        return true;
    }

    // The open ran but its reply was lost: the device shows a receipt open,
    // which can only be this run's (none was open before and the device lock
    // is held), so the run goes on with it rather than leaving it orphaned.
    bool AdoptOpenedReceipt(TFiscalReceiptResult& r) {
        TFiscalReceiptState st;
        TFiscalStatus status;
        if (FDev->ReadReceiptState(st)) {
            if (!st.Open) return false;
            r.SlipNumber = st.SlipNumber;
        } else if (!FDev->ReadStatus(status) || !status.FiscalReceiptOpen) {
            return false;
        }
        r.Success = true;
        r.ErrorMsg.clear();
        if (FLog)
            FLog(
                "[AMEF] Raspunsul la deschiderea bonului s-a pierdut, dar device-ul arata bonul "
                "deschis - se continua pe el.");
        return true;
    }

    // Runs the next ACount steps of the plan from ANext on.
    bool RunSteps(size_t& ANext, size_t ACount) {
        for (const size_t end = ANext + ACount; ANext < end; ++ANext) {
            const TPlanStep& step = FPlan[ANext];
            if (Skip()) continue;
            if (StatusBlocks()) return false;
            if (!step.Run(step)) return false;
        }
        return true;
    }

    bool PrintText(const TPlanStep& s, const std::string& failure) {
        if (!FDev->PrintFiscalText(s.Desc)) {
            RecordFailed(s, "Eroare la printare");
            Fail(failure);
            return false;
        }
        RecordDone(s);
        return true;
    }

    bool Subtotal(const TPlanStep& s, const TJson& line, int idx) {
        const double adj = JsonNum(line, "discount", 0);
        const bool pct = JsonBool(line, "discountIsPercent", true);
        if (adj == 0) {
            Record(s.Name, "fara discount/adaos", true, true, "");
            return true;
        }
        const auto r = FDev->ApplySubtotalDiscount(adj, pct);
        if (!r.Success) {
            RecordFailed(s, r.ErrorMsg);
            Fail(fmt::format("Eroare aplicare discount/adaos la subtotal #{}: {}", idx + 1,
                             r.ErrorMsg));
            return false;
        }
        Record(s.Name, fmt::format("{:.2f}{}", adj, pct ? "%" : " RON"), true, true, "");
        return true;
    }

    bool SellItem(const TPlanStep& s, const TJson& line) {
        const auto r = FDev->SellPLU(
            s.Desc, ParseVatClass(JsonStr(line, "vatClass", "B")), JsonNum(line, "price", 0),
            JsonNum(line, "quantity", 1), JsonStr(line, "unit", "buc"),
            JsonInt(line, "department", 0), JsonNum(line, "discount", 0),
            JsonBool(line, "discountIsPercent", true), JsonBool(line, "discountEligible", true));
        if (!r.Success) {
            RecordFailed(s, r.ErrorMsg);
            Fail("Eroare vanzare produs \"" + s.Desc + "\": " + r.ErrorMsg);
            return false;
        }
        RecordDone(s);
        return true;
    }

    bool Pay(const TPlanStep& s, const TJson& p, size_t j) {
        const auto r = FDev->Payment(ParsePaymentType(JsonStr(p, "type", "cash")),
                                     JsonNum(p, "amount", 0), FChange, JsonInt(p, "payCode", -1));
        if (!r.Success) {
            RecordFailed(s, r.ErrorMsg);
            Fail(fmt::format("Eroare incasare #{}: {}", j + 1, r.ErrorMsg));
            return false;
        }
        RecordDone(s);
        return true;
    }

    void CloseReceipt() {
        if (Skip()) {
            // A saved history claiming more done steps than this receipt has:
            // the receipt stays open and the job blocked for the operator.
            Fail("Reluare imposibila: istoricul salvat are mai multi pasi executati decat bonul.");
            return;
        }
        if (StatusBlocks()) return;
        const auto r = FDev->CloseFiscalReceipt();
        if (!r.Success) {
            RecordFailed(FPlan.back(), r.ErrorMsg);
            Fail("Inchidere bon esuata: " + r.ErrorMsg);
            return;
        }
        FOpen = false;
        RecordDone(FPlan.back());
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
        FResult = TJson::object();
        FResult["success"] = true;
        FResult["vendor"] = FDev->VendorName();
        FResult["slipNumber"] = FOpenSlip;
        FResult["zReportNumber"] = FOpenZ;
        FResult["totalPaid"] = FTotalPaid;
        FResult["change"] = FChange;
        FResult["confirmedByDevice"] = true;
        FDev->Disconnect();
    }

    // A run that stops with the receipt open asks the device what became of
    // it: still open (blocked, as it was), closed after all (completed), or
    // never closed (failed, so it may be printed anew). When the device
    // cannot tell the job stays blocked and says so.
    void SettleBlockedReceipt() {
        if (!FBlocked || !FOpen || FUnknown || !FConnected) return;
        switch (ReadFiscalReceiptFate(*FDev, FOpenSlip)) {
            case rfOpen:
                return;
            case rfClosed:
                CompleteFromDevice();
                return;
            case rfNotClosed:
                FOpen = false;
                FBlocked = false;
                FResult["success"] = false;
                FResult["errorMessage"] =
                    FBlockReason + " Bonul nu a fost inchis pe device (anulat sau pierdut).";
                FDev->Disconnect();
                return;
            case rfUnknown:
                FUnknown = true;
                FBlockReason += std::string(" ") + kFiscalReceiptFateUnknownText;
                return;
        }
    }

    // ---- run state ----

    // Resume mode: the first N-1 steps after "openReceipt" were done before.
    bool Skip() {
        if (!FResume) return false;
        if (FCounter < FSkip) {
            ++FCounter;
            return true;
        }
        return false;
    }

    bool StatusBlocks() {
        if (!gReadStatusPerLine.load() || !FDev) return false;
        TFiscalStatus st;
        std::string msg;
        if (!FDev->ReadStatus(st) || !FiscalStatusProblems(st, msg)) return false;
        TJson rec = TJson::object();
        // The step the check stood before.
        rec["step"] = FPlan.size() > ExecutedCount() ? FPlan[ExecutedCount()].Name : kCloseStep;
        rec["executed"] = false;
        rec["errorMessage"] = msg;
        FLines.push_back(std::move(rec));
        FBlocked = true;
        FBlockReason = msg;
        return true;
    }

    void Record(const std::string& step, const std::string& desc, bool hasDesc, bool executed,
                const std::string& error) {
        TJson rec = TJson::object();
        rec["step"] = step;
        if (hasDesc) rec["description"] = desc;
        rec["executed"] = executed;
        if (!executed) rec["errorMessage"] = error;
        FLines.push_back(std::move(rec));
    }
    void RecordDone(const TPlanStep& s) { Record(s.Name, s.Desc, s.HasDesc, true, ""); }
    void RecordFailed(const TPlanStep& s, const std::string& error) {
        Record(s.Name, s.Desc, s.HasDesc, false, error);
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

    std::string Finish() {
        try {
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
            FResult = std::move(out);
            try {
                if (FDev) FDev->Disconnect();
            } catch (...) {
            }
        }
        // The run's last act: its records move into the result.
        FResult["lines"] = std::move(FLines);
        if (FHasErrors) FResult["errors"] = std::move(FErrors);
        FDev.reset();
        return DumpJsonEscaped(FResult);
    }

    const TFiscalDeviceConfig& FCfg;
    const TFiscalLogEvent& FLog;
    bool FResume = false;
    int FSkip = 0;
    int FCounter = 0;
    IFiscalDevicePtr FDev;
    bool FConnected = false;
    bool FOpen = false;
    int FOpenSlip = 0;  // the number the device gave the open receipt, 0 unknown
    int FOpenZ = 0;
    bool FUnknown = false;  // the device could not tell what became of the receipt
    double FTotalPaid = 0;
    bool FBlocked = false;
    std::string FBlockReason;
    TJson FResult = TJson::object();
    TJson FLines = TJson::array();
    TJson FErrors = TJson::array();
    bool FHasErrors = false;
    std::vector<TPlanStep> FPlan;
    double FChange = 0;
};

}  // namespace

std::string RunFiscalReceipt(const std::string& ARequestJSON, const TFiscalDeviceConfig& ACfg,
                             const TFiscalLogEvent& AOnLog) {
    TReceiptRun run(ACfg, AOnLog);
    return run.Run(ARequestJSON, false, 0, nullptr);
}

std::string ProcessFiscalReceipt(const std::string& ARequestJSON, const TFiscalDeviceConfig& ACfg,
                                 const TFiscalLogEvent& AOnLog) {
    return RunFiscalReceipt(ARequestJSON, ACfg, AOnLog);
}

std::string ProcessValidFiscalReceipt(const TJson& ARequest, const TFiscalDeviceConfig& ACfg,
                                      const TFiscalLogEvent& AOnLog) {
    TReceiptRun run(ACfg, AOnLog);
    return run.Run("", false, 0, nullptr, &ARequest);
}

std::string ContinueFiscalReceiptRun(const std::string& ARequestJSON,
                                     const TFiscalDeviceConfig& ACfg, int ASkipSteps,
                                     const TFiscalLogEvent& AOnLog, const TJson* ASavedLines) {
    TReceiptRun run(ACfg, AOnLog);
    return run.Run(ARequestJSON, true, ASkipSteps, ASavedLines);
}

TFiscalReceiptFate ReadFiscalReceiptFate(IFiscalDevice& ADev, int ASlipNumber) {
    TFiscalReceiptState st;
    if (ADev.ReadReceiptState(st)) {
        if (st.Open) return ASlipNumber <= 0 || st.SlipNumber == ASlipNumber ? rfOpen : rfUnknown;
        if (ASlipNumber <= 0) return rfUnknown;
        if (st.SlipNumber == ASlipNumber) return rfClosed;
        // Nothing closed since the receipt was opened, and it is gone.
        if (st.SlipNumber == ASlipNumber - 1) return rfNotClosed;
        return rfUnknown;
    }
    // A device that keeps no account of its receipts can still show one open.
    TFiscalStatus status;
    if (ADev.ReadStatus(status) && status.FiscalReceiptOpen) return rfOpen;
    return rfUnknown;
}

int SavedOpenSlipNumber(const TJson& ALines) {
    if (!ALines.is_array()) return 0;
    for (const auto& rec : ALines)
        if (rec.is_object() && JsonStr(rec, "step") == kOpenStep &&
            JsonBool(rec, "executed", false))
            return JsonInt(rec, "slipNumber", 0);
    return 0;
}

TFiscalReceiptOpenedScope::TFiscalReceiptOpenedScope(std::function<void(const TJson&)> AOnOpened,
                                                     std::function<bool(std::string&)> ABeforeOpen)
    : FOnOpened(std::move(AOnOpened)), FBeforeOpen(std::move(ABeforeOpen)) {
    tOnOpened = &FOnOpened;
    tBeforeOpen = &FBeforeOpen;
}

TFiscalReceiptOpenedScope::~TFiscalReceiptOpenedScope() {
    tOnOpened = nullptr;
    tBeforeOpen = nullptr;
}

void SetReadStatusPerLine(bool AFlag) {
    gReadStatusPerLine = AFlag;
}

bool ReadStatusPerLine() {
    return gReadStatusPerLine.load();
}

IFiscalDevicePtr MakeFiscalDevice(TFiscalVendor AVendor, const TFiscalLogEvent& AOnLog) {
    TFiscalDeviceMaker maker;
    {
        std::lock_guard lock(gMakerM);
        maker = gMaker;
    }
    if (maker) return maker(AVendor, AOnLog);
    return CreateFiscalDevice(AVendor, AOnLog);
}

void SetFiscalDeviceMakerForTests(TFiscalDeviceMaker AMaker) {
    std::lock_guard lock(gMakerM);
    gMaker = std::move(AMaker);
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
