#include "fiscal/FiscalReceiptEngine.h"

#include <fmt/format.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <vector>

#include "fiscal/FiscalDeviceFactory.h"
#include "fiscal/FiscalReceiptRequest.h"
#include "fiscal/FiscalTypes.h"
#include "platform/Text.h"

namespace kv {

namespace {

std::atomic<bool> gReadStatusPerLine{false};

std::mutex gMakerM;
TFiscalDeviceMaker gMaker;

struct TPlanStep {
    std::string Name;
    std::string Desc;
    bool HasDesc = false;
};

TPlanStep Step(std::string name) {
    return {std::move(name), "", false};
}
TPlanStep Step(std::string name, std::string desc) {
    return {std::move(name), std::move(desc), true};
}

std::string LineType(const TJson& line) {
    return LowerAscii(JsonStr(line, "lineType", "item"));
}

// One run of either mode. The members mirror the run state the result is
// built from; Run() never raises.
class TReceiptRun {
public:
    TReceiptRun(const TFiscalDeviceConfig& cfg, const TFiscalLogEvent& log)
        : FCfg(cfg), FLog(log) {}

    std::string Run(const std::string& requestText, bool resume, int skip, const TJson* saved) {
        FResume = resume;
        FSkip = skip;
        if (resume && saved && saved->is_array()) {
            int executed = 0;
            for (const auto& rec : *saved) {
                if (executed >= skip) break;
                FLines.push_back(rec);
                if (rec.is_object() && JsonBool(rec, "executed", false)) ++executed;
            }
        }
        try {
            Body(requestText);
        } catch (const std::exception& e) {
            Fail(std::string("Eroare interna: ") + e.what());
        } catch (...) {
            Fail("Eroare interna: exceptie necunoscuta");
        }
        return Finish();
    }

private:
    void Body(const std::string& requestText) {
        TJson rq = TJson::parse(requestText, nullptr, false);
        if (rq.is_discarded() || !rq.is_object()) {
            Fail(FResume ? "JSON invalid in corpul cererii salvate."
                         : "JSON invalid in corpul cererii.");
            return;
        }
        if (!FResume) {
            FHasErrors = true;
            if (!ValidateFiscalReceipt(rq, FErrors)) {
                FResult["invalid"] = true;
                FResult["success"] = false;
                const auto n = FErrors.size();
                FResult["errorMessage"] =
                    fmt::format("Bonul are {} {} de validare.", n, n == 1 ? "eroare" : "erori");
                return;
            }
        }
        FDev = MakeFiscalDevice(FCfg.Vendor, FLog);
        if (!FDev || !FDev->Connect(FiscalConnectionParams(FCfg))) {
            Fail(FiscalConnectFailedText(FCfg));
            return;
        }
        TFiscalStatus st;
        if (FResume) {
            if (!FDev->ReadStatus(st)) {
                Fail(
                    "Reluare imposibila: nu s-a putut citi statusul device-ului (necesar pentru a "
                    "confirma ca bonul e inca deschis).");
                return;
            }
            if (!st.FiscalReceiptOpen) {
                Fail(
                    "Reluare imposibila: device-ul NU confirma un bon fiscal deschis (istoricul "
                    "salvat presupune ca da - starea reala nu se potriveste, posibil bonul a fost "
                    "inchis/anulat separat intre timp).");
                return;
            }
            FOpen = true;
        } else if (FDev->ReadStatus(st) && st.FiscalReceiptOpen) {
            Fail(
                "Nu se poate deschide un bon nou: device-ul are deja un bon fiscal DESCHIS, ramas "
                "dintr-o sesiune anterioara neinchisa (probabil un job blocat mai vechi). "
                "Rezolva-l intai explicit: fie continua acel job (POST /fiscal/queue "
                "action=continue cu id-ul lui), fie anuleaza-l (POST /fiscal/cancel) - abia apoi "
                "poti trimite bonuri noi.");
            return;
        }

        int operNum = FCfg.DefaultOperatorNum;
        std::string operPwd = FCfg.DefaultOperatorPassword;
        int till = 1;
        if (!FResume) {
            auto op = rq.find("operator");
            if (op != rq.end() && op->is_object()) {
                operNum = JsonInt(*op, "num", FCfg.DefaultOperatorNum);
                operPwd = JsonStr(*op, "password", FCfg.DefaultOperatorPassword);
            }
            till = JsonInt(rq, "till", 1);
        }
        std::string buyer = Trim(JsonStr(rq, "buyerCUI"));
        std::vector<std::string> texts, preClose;
        if (auto it = rq.find("texts"); it != rq.end() && it->is_array())
            for (const auto& t : *it) texts.push_back(JsonText(t));
        if (auto it = rq.find("preCloseTexts"); it != rq.end() && it->is_array())
            for (const auto& t : *it) preClose.push_back(JsonText(t));
        const TJson lines = NormalizeReceiptLines(rq);
        TJson paymentsArr = TJson::array();
        if (auto it = rq.find("payments"); it != rq.end() && it->is_array()) paymentsArr = *it;
        for (const auto& p : paymentsArr)
            if (!p.is_object())
                throw EFiscalRequestShape("Element \"payments\" care nu este obiect JSON.");
        const std::vector<const TJson*> payments = OrderPaymentsCashLast(paymentsArr);

        // The plan: the same in both modes, so executed records count steps.
        FPlan.push_back(buyer.empty() ? Step("openReceipt")
                                      : Step("openReceipt", "CUI cumparator: " + buyer));
        for (const auto& t : texts) FPlan.push_back(Step("printText", t));
        int k = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            const auto type = LineType(lines[i]);
            if (type == "text")
                FPlan.push_back(Step(fmt::format("printText[{}]", i), JsonStr(lines[i], "text")));
            else if (type == "subtotal")
                FPlan.push_back(Step(fmt::format("subtotal[{}]", k++)));
            else
                FPlan.push_back(Step(fmt::format("sellItem[{}]", i), JsonStr(lines[i], "name")));
        }
        for (size_t j = 0; j < payments.size(); ++j)
            FPlan.push_back(Step(fmt::format("payment[{}]", j), PaymentLabel(*payments[j])));
        for (const auto& t : preClose) FPlan.push_back(Step("preCloseText", t));
        FPlan.push_back(Step("closeReceipt"));

        // openReceipt
        FCounter = 1;
        if (!FResume) {
            if (StatusBlocks()) return;
            auto r = FDev->OpenFiscalReceipt(operNum, operPwd, till, buyer);
            if (!r.Success) {
                const std::string low = LowerAscii(r.ErrorMsg);
                if (low.find("wrong password") != std::string::npos &&
                    (operNum != FCfg.DefaultOperatorNum ||
                     operPwd != FCfg.DefaultOperatorPassword)) {
                    Record("openReceipt",
                           "Autentificare esuata cu operatorul trimis - reincerc cu operatorul "
                           "implicit configurat",
                           true, false, r.ErrorMsg);
                    r = FDev->OpenFiscalReceipt(FCfg.DefaultOperatorNum,
                                                FCfg.DefaultOperatorPassword, till, buyer);
                }
            }
            if (!r.Success) {
                Record("openReceipt", "", false, false, r.ErrorMsg);
                Fail("Deschidere bon esuata: " + r.ErrorMsg);
                return;
            }
            FOpen = true;
            Record("openReceipt", FPlan[0].Desc, FPlan[0].HasDesc, true, "");
        }

        for (const auto& t : texts) {
            if (Skip()) continue;
            if (StatusBlocks()) return;
            if (!FDev->PrintFiscalText(t)) {
                Record("printText", t, true, false, "Eroare la printare");
                Fail("Eroare la printarea textului liber: \"" + t + "\"");
                return;
            }
            Record("printText", t, true, true, "");
        }

        if (lines.empty()) {
            Fail("Bonul trebuie sa contina cel putin un produs (\"items\" sau \"receiptLines\").");
            return;
        }
        k = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            const TJson& line = lines[i];
            const auto type = LineType(line);
            if (type == "text") {
                if (Skip()) continue;
                const std::string name = fmt::format("printText[{}]", i);
                const std::string text = JsonStr(line, "text");
                if (StatusBlocks()) return;
                if (!FDev->PrintFiscalText(text)) {
                    Record(name, text, true, false, "Eroare la printare");
                    Fail("Eroare la printarea textului \"" + text + "\"");
                    return;
                }
                Record(name, text, true, true, "");
            } else if (type == "subtotal") {
                const int idx = k++;
                if (Skip()) continue;
                const std::string name = fmt::format("subtotal[{}]", idx);
                const double adj = JsonNum(line, "discount", 0);
                const bool pct = JsonBool(line, "discountIsPercent", true);
                if (StatusBlocks()) return;
                if (adj == 0) {
                    Record(name, "fara discount/adaos", true, true, "");
                    continue;
                }
                const auto r = FDev->ApplySubtotalDiscount(adj, pct);
                if (!r.Success) {
                    Record(name, "", false, false, r.ErrorMsg);
                    Fail(fmt::format("Eroare aplicare discount/adaos la subtotal #{}: {}", idx + 1,
                                     r.ErrorMsg));
                    return;
                }
                Record(name, fmt::format("{:.2f}{}", adj, pct ? "%" : " RON"), true, true, "");
            } else {
                if (Skip()) continue;
                const std::string name = fmt::format("sellItem[{}]", i);
                const std::string pname = JsonStr(line, "name");
                if (StatusBlocks()) return;
                const auto r = FDev->SellPLU(
                    pname, ParseVatClass(JsonStr(line, "vatClass", "B")), JsonNum(line, "price", 0),
                    JsonNum(line, "quantity", 1), JsonStr(line, "unit", "buc"),
                    JsonInt(line, "department", 0), JsonNum(line, "discount", 0),
                    JsonBool(line, "discountIsPercent", true),
                    JsonBool(line, "discountEligible", true));
                if (!r.Success) {
                    Record(name, pname, true, false, r.ErrorMsg);
                    Fail("Eroare vanzare produs \"" + pname + "\": " + r.ErrorMsg);
                    return;
                }
                Record(name, pname, true, true, "");
            }
        }

        if (payments.empty()) {
            Fail("Bonul trebuie sa contina cel putin o incasare (\"payments\").");
            return;
        }
        FTotalPaid = 0;
        FChange = 0;
        for (size_t j = 0; j < payments.size(); ++j) {
            const TJson& p = *payments[j];
            const double amount = JsonNum(p, "amount", 0);
            FTotalPaid += amount;
            if (Skip()) continue;
            const std::string name = fmt::format("payment[{}]", j);
            const std::string label = PaymentLabel(p);
            if (StatusBlocks()) return;
            const auto r = FDev->Payment(ParsePaymentType(JsonStr(p, "type", "cash")), amount,
                                         FChange, JsonInt(p, "payCode", -1));
            if (!r.Success) {
                Record(name, label, true, false, r.ErrorMsg);
                Fail(fmt::format("Eroare incasare #{}: {}", j + 1, r.ErrorMsg));
                return;
            }
            Record(name, label, true, true, "");
        }

        for (const auto& t : preClose) {
            if (Skip()) continue;
            if (StatusBlocks()) return;
            if (!FDev->PrintFiscalText(t)) {
                Record("preCloseText", t, true, false, "Eroare la printare");
                Fail("Eroare la printarea textului \"" + t + "\" (inainte de inchidere)");
                return;
            }
            Record("preCloseText", t, true, true, "");
        }

        if (Skip()) {
            // A saved history claiming more done steps than this receipt has:
            // the receipt stays open and the job blocked for the operator.
            Fail("Reluare imposibila: istoricul salvat are mai multi pasi executati decat bonul.");
            return;
        }
        if (StatusBlocks()) return;
        const auto r = FDev->CloseFiscalReceipt();
        if (!r.Success) {
            Record("closeReceipt", "", false, false, r.ErrorMsg);
            Fail("Inchidere bon esuata: " + r.ErrorMsg);
            return;
        }
        FOpen = false;
        Record("closeReceipt", "", false, true, "");
        FResult["success"] = true;
        FResult["vendor"] = FDev->VendorName();
        FResult["slipNumber"] = r.SlipNumber;
        FResult["zReportNumber"] = r.ZReportNum;
        FResult["totalPaid"] = FTotalPaid;
        FResult["change"] = FChange;
        FDev->Disconnect();
    }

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
        rec["step"] = FPlan.size() > ExecutedCount() ? FPlan[ExecutedCount()].Name : "closeReceipt";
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
        if (FBlocked) {
            TJson out = TJson::object();
            out["success"] = false;
            out["blocked"] = true;
            out["blockReason"] = FBlockReason;
            out["receiptStillOpen"] = FOpen;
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
        FResult["lines"] = FLines;
        if (FHasErrors) FResult["errors"] = FErrors;
        FDev.reset();
        return DumpJson(FResult);
    }

    const TFiscalDeviceConfig& FCfg;
    const TFiscalLogEvent& FLog;
    bool FResume = false;
    int FSkip = 0;
    int FCounter = 0;
    IFiscalDevicePtr FDev;
    bool FOpen = false;
    bool FBlocked = false;
    std::string FBlockReason;
    TJson FResult = TJson::object();
    TJson FLines = TJson::array();
    TJson FErrors = TJson::array();
    bool FHasErrors = false;
    std::vector<TPlanStep> FPlan;
    double FTotalPaid = 0;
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

std::string ContinueFiscalReceiptRun(const std::string& ARequestJSON,
                                     const TFiscalDeviceConfig& ACfg, int ASkipSteps,
                                     const TFiscalLogEvent& AOnLog, const TJson* ASavedLines) {
    TReceiptRun run(ACfg, AOnLog);
    return run.Run(ARequestJSON, true, ASkipSteps, ASavedLines);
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
