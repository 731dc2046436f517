/*
 * Simulates a fiscal device in memory, on a state object that tests script and inspect. An
 * operation typically locks FState->M, has Begin() record the call and choose a scripted error,
 * checks the receipt rules, changes the state and answers through Result(). Where LosesReply()
 * says so, the change stays but the caller gets Lost(). Receipts run from open through sales and
 * payments to close or cancel, and NextSlip moves on only at a close. Only FConnected and the log
 * callback belong to the device object, so receipts and counters outlive a disconnect.
 */
#include "fakes/FakeFiscalDevice.h"

#include <fmt/format.h>

#include <cmath>
#include <utility>

namespace kvtest {

using namespace kv;

TFakeFiscalDevice::TFakeFiscalDevice(std::shared_ptr<TFakeFiscalState> AState,
                                     TFiscalLogEvent AOnLog)
    : FState(std::move(AState)), FOnLog(std::move(AOnLog)) {}

// The caller must hold FState->M. Returns the error to report, or an empty string to go ahead. The
// call is recorded even when it is then refused, so Calls lists attempts, not successes.
std::string TFakeFiscalDevice::Begin(const std::string& op, const std::string& detail) {
    FState->Calls.push_back(detail.empty() ? op : op + " " + detail);
    // Checked before the scripted failures, so a FailOnce entry is not used up by a call made
    // while disconnected.
    if (op != "Connect" && !FConnected) return "Device neconectat.";
    // FailOnce wins over FailAlways: with both set for one operation, the first call gets the
    // FailOnce text and later calls the FailAlways text.
    if (auto it = FState->FailOnce.find(op); it != FState->FailOnce.end()) {
        std::string error = it->second;
        FState->FailOnce.erase(it);
        return error;
    }
    if (auto it = FState->FailAlways.find(op); it != FState->FailAlways.end()) return it->second;
    return {};
}

// An empty error means success. Any other text marks the result as refused, which here means that
// the command changed no receipt, counter or setting, and is also sent to the log callback.
TFiscalReceiptResult TFakeFiscalDevice::Result(const std::string& error) {
    TFiscalReceiptResult r;
    r.Success = error.empty();
    r.ErrorMsg = error;
    r.Refused = !error.empty();
    r.RemainingChanges = -1;
    if (!error.empty() && FOnLog) FOnLog("[AMEF] " + error);
    return r;
}

// Callers ask this only after the command has succeeded, so refused calls do not use up a scripted
// loss. LoseReplyOnce is tried first and leaves the LoseReplyAfter count alone.
bool TFakeFiscalDevice::LosesReply(const std::string& op) {
    if (FState->LoseReplyOnce.erase(op) > 0) return true;
    const auto it = FState->LoseReplyAfter.find(op);
    if (it == FState->LoseReplyAfter.end()) return false;
    // The count is the number of replies let through: with 2, the first two calls answer, the
    // third loses its reply and the entry is removed.
    if (it->second-- > 0) return false;
    FState->LoseReplyAfter.erase(it);
    return true;
}

namespace {

// Unlike Result(), this neither sets Refused nor logs. The command has already run by then, so
// repeating a sale after this answer books it twice.
TFiscalReceiptResult Lost() {
    TFiscalReceiptResult r;
    r.ErrorMsg = "Timeout";
    r.RemainingChanges = -1;
    return r;
}

}  // namespace

// An unreachable device still leaves its attempt in Calls, but Connects counts only the successes.
// A failed attempt leaves FConnected as it was.
bool TFakeFiscalDevice::Connect(const TFiscalConnectionParams& AParams) {
    std::lock_guard lock(FState->M);
    const auto error = Begin("Connect", AParams.ComPort.empty() ? AParams.IP : AParams.ComPort);
    if (!error.empty() || !FState->Reachable) return false;
    FConnected = true;
    ++FState->Connects;
    return true;
}

// Does not go through Begin(), so scripted failures do not apply. An open receipt stays open in
// the shared state and is found again after a reconnect.
void TFakeFiscalDevice::Disconnect() {
    std::lock_guard lock(FState->M);
    FState->Calls.push_back("Disconnect");
    FConnected = false;
}

bool TFakeFiscalDevice::IsConnected() {
    return FConnected;
}

bool TFakeFiscalDevice::ReadStatus(TFiscalStatus& AStatus) {
    std::lock_guard lock(FState->M);
    // Reset first, so a failed read leaves default values and not those of an earlier read.
    AStatus = TFiscalStatus{};
    if (!Begin("ReadStatus", "").empty() || !FState->StatusReadable) return false;
    AStatus = FState->Status;
    // The open flag comes from the receipt itself, overriding whatever a test put in Status.
    AStatus.FiscalReceiptOpen = FState->ReceiptOpen;
    return true;
}

TFiscalDiagInfo TFakeFiscalDevice::ReadDiagnosticInfo() {
    std::lock_guard lock(FState->M);
    TFiscalDiagInfo info;
    info.ErrorMsg = Begin("ReadDiagnosticInfo", "");
    info.Success = info.ErrorMsg.empty();
    if (info.Success) {
        info.Name = "FAKE-FP";
        info.SerialNumber = "FK000001";
        info.FiscalNumber = "4000000001";
        // Follows SetFiscalRegistration(), while the name and the other numbers are fixed.
        info.TaxNumber = FState->CUI;
    }
    return info;
}

bool TFakeFiscalDevice::ReadDateTime(std::string& ADateTime) {
    std::lock_guard lock(FState->M);
    if (!Begin("ReadDateTime", "").empty()) return false;
    ADateTime = NowText();
    return true;
}

TFiscalReceiptResult TFakeFiscalDevice::OpenFiscalReceipt(int OperNum, const std::string&,
                                                          int TillNum,
                                                          const std::string& ABuyerCUI) {
    std::lock_guard lock(FState->M);
    auto error = Begin("OpenFiscalReceipt",
                       fmt::format("op={} till={} cui={}", OperNum, TillNum, ABuyerCUI));
    if (error.empty() && FState->ReceiptOpen) error = "Bon fiscal deja deschis.";
    if (error.empty()) {
        FState->ReceiptOpen = true;
        // The amounts are cleared here and not at close or cancel, so until the next open they
        // still hold those of the previous receipt.
        FState->ReceiptTotal = 0;
        FState->Paid = 0;
        FState->OpenLines.clear();
    }
    auto r = Result(error);
    // This is the number the receipt will take if it is closed. After a cancel the next receipt is
    // given the same one.
    if (error.empty()) r.SlipNumber = FState->NextSlip;
    // The receipt is open although the caller sees a timeout, so a second attempt is refused as
    // already open.
    if (error.empty() && LosesReply("OpenFiscalReceipt")) return Lost();
    return r;
}

bool TFakeFiscalDevice::ReadReceiptState(TFiscalReceiptState& AState) {
    std::lock_guard lock(FState->M);
    AState = TFiscalReceiptState{};
    if (!Begin("ReadReceiptState", "").empty() || !FState->ReceiptStateReadable) return false;
    AState.Open = FState->ReceiptOpen;
    AState.HasLastNumber = true;
    // While NextSlip is 8 the last closed receipt is 7, whether or not receipt 8 is open now.
    AState.LastNumber = FState->NextSlip - 1;
    if (FState->ReceiptContentKnown) {
        AState.HasContent = true;
        // A closed receipt reports zeros, because ReceiptTotal and Paid may still hold the old
        // amounts.
        AState.Sales = FState->ReceiptOpen ? static_cast<int>(FState->OpenLines.size()) : 0;
        AState.Amount = FState->ReceiptOpen ? FState->ReceiptTotal : 0;
        AState.Paid = FState->ReceiptOpen ? FState->Paid : 0;
    }
    return true;
}

TFiscalReceiptResult TFakeFiscalDevice::SellPLU(const std::string& PluName,
                                                TFiscalVATClass VATClass, double Price,
                                                double Quantity, const std::string&, int,
                                                double ADiscountValue, bool ADiscountIsPercent,
                                                bool) {
    std::lock_guard lock(FState->M);
    auto error = Begin("SellPLU", fmt::format("{} {}x{:.2f} {}", PluName, Quantity, Price,
                                              static_cast<int>(VATClass)));
    if (error.empty() && !FState->ReceiptOpen) error = "Niciun bon deschis.";
    if (error.empty()) {
        double value = Price * Quantity;
        // The discount is signed: 2 x 10.00 with -10 percent gives 20 - 2 = 18.00, and a positive
        // value is a surcharge.
        value += ADiscountIsPercent ? value * ADiscountValue / 100.0 : ADiscountValue;
        // Each line is rounded to cents before it is added, so the total is a sum of rounded
        // lines.
        FState->ReceiptTotal += std::round(value * 100.0) / 100.0;
        FState->OpenLines.push_back(PluName);
        if (LosesReply("SellPLU")) return Lost();
    }
    return Result(error);
}

TFiscalReceiptResult TFakeFiscalDevice::ApplySubtotalDiscount(double ADiscountValue,
                                                              bool ADiscountIsPercent) {
    std::lock_guard lock(FState->M);
    auto error = Begin("ApplySubtotalDiscount",
                       fmt::format("{:.2f}{}", ADiscountValue, ADiscountIsPercent ? "%" : ""));
    if (error.empty() && !FState->ReceiptOpen) error = "Niciun bon deschis.";
    if (error.empty()) {
        double& t = FState->ReceiptTotal;
        // Works on the running total, so sales made later are not discounted and repeated
        // percentages compound: 50.00 with -10 percent twice gives 45.00, then 40.50.
        t += ADiscountIsPercent ? t * ADiscountValue / 100.0 : ADiscountValue;
        t = std::round(t * 100.0) / 100.0;
        if (LosesReply("ApplySubtotalDiscount")) return Lost();
    }
    return Result(error);
}

TFiscalReceiptResult TFakeFiscalDevice::Payment(TFiscalPaymentType PType, double Amount,
                                                double& AChange, int ARawCode) {
    std::lock_guard lock(FState->M);
    AChange = 0;
    auto error = Begin("Payment",
                       fmt::format("{} {:.2f} raw={}", static_cast<int>(PType), Amount, ARawCode));
    if (error.empty() && !FState->ReceiptOpen) error = "Niciun bon deschis.";
    if (error.empty()) {
        FState->Paid += Amount;
        // Change is the whole excess over the total, not that of this payment alone: on 18.00,
        // payments of 10.00 and 10.00 give 0 and then 2.00.
        if (FState->Paid > FState->ReceiptTotal)
            AChange = std::round((FState->Paid - FState->ReceiptTotal) * 100.0) / 100.0;
        if (LosesReply("Payment")) return Lost();
    }
    return Result(error);
}

TFiscalReceiptResult TFakeFiscalDevice::CloseFiscalReceipt() {
    std::lock_guard lock(FState->M);
    auto error = Begin("CloseFiscalReceipt", "");
    if (error.empty() && !FState->ReceiptOpen) error = "Niciun bon deschis.";
    // Half a cent of tolerance absorbs floating-point error in the sums: 17.99 paid on 18.00 is
    // refused, 17.996 passes.
    if (error.empty() && FState->Paid + 0.005 < FState->ReceiptTotal) error = "Plata incompleta.";
    auto r = Result(error);
    if (error.empty()) {
        FState->ReceiptOpen = false;
        ++FState->ClosedReceipts;
        FState->Receipts.push_back(std::move(FState->OpenLines));
        // A moved-from vector has unspecified contents, so it is cleared explicitly.
        FState->OpenLines.clear();
        r.SlipNumber = FState->NextSlip++;
        // The receipt belongs to the Z report still to come: after Z 4 this gives 5, the number
        // the next Z report will return.
        r.ZReportNum = FState->ZReportNum + 1;
        if (LosesReply("CloseFiscalReceipt")) r = Lost();
    }
    return r;
}

// Closes whatever has been paid, without comparing or changing Paid. It does not consult
// LosesReply(), so a reply loss scripted for it has no effect.
TFiscalReceiptResult TFakeFiscalDevice::ForceCloseWithExactPayment(TFiscalPaymentType PType) {
    std::lock_guard lock(FState->M);
    auto error = Begin("ForceCloseWithExactPayment", std::to_string(static_cast<int>(PType)));
    if (error.empty() && !FState->ReceiptOpen) error = "Niciun bon deschis.";
    auto r = Result(error);
    if (error.empty()) {
        FState->ReceiptOpen = false;
        ++FState->ClosedReceipts;
        FState->Receipts.push_back(std::move(FState->OpenLines));
        FState->OpenLines.clear();
        r.SlipNumber = FState->NextSlip++;
        r.ZReportNum = FState->ZReportNum + 1;
    }
    return r;
}

bool TFakeFiscalDevice::CancelFiscalReceipt(std::string& AErrorMsg) {
    std::lock_guard lock(FState->M);
    AErrorMsg = Begin("CancelFiscalReceipt", "");
    if (AErrorMsg.empty() && !FState->ReceiptOpen) AErrorMsg = "Niciun bon deschis.";
    if (!AErrorMsg.empty()) return false;
    // NextSlip, ClosedReceipts and Receipts stay untouched, so a cancelled receipt leaves its
    // trace only in Calls.
    FState->ReceiptOpen = false;
    FState->OpenLines.clear();
    return true;
}

TFiscalReceiptResult TFakeFiscalDevice::PrintReport(TFiscalReportType RType) {
    std::lock_guard lock(FState->M);
    auto error = Begin("PrintReport", RType == frZ ? "Z" : "X");
    auto r = Result(error);
    // Only a Z report advances the counter. An X report returns no number from here.
    if (error.empty() && RType == frZ) r.ZReportNum = ++FState->ZReportNum;
    return r;
}

TFiscalReceiptResult TFakeFiscalDevice::CashInOut(int OperNum, const std::string&, double AAmount,
                                                  const std::string& AText) {
    std::lock_guard lock(FState->M);
    auto error = Begin("CashInOut", fmt::format("op={} {:.2f} {}", OperNum, AAmount, AText));
    // The amount is signed: with 50 in the drawer, -50 is accepted and leaves 0, while -80 is
    // refused. Payment() does not add to this balance, so only cash moved here counts.
    if (error.empty() && FState->CashBalance + AAmount < 0) error = "Numerar insuficient.";
    auto r = Result(error);
    if (error.empty()) {
        FState->CashBalance += AAmount;
        r.CashBalance = FState->CashBalance;
    }
    return r;
}

TFiscalReceiptResult TFakeFiscalDevice::PrintPeriodicSummary(TTimePoint AFrom, TTimePoint ATo) {
    std::lock_guard lock(FState->M);
    return Result(Begin("PrintPeriodicSummary", FormatDate(AFrom) + ".." + FormatDate(ATo)));
}

// Writes no file: the range and the output path are only recorded in Calls.
TFiscalReceiptResult TFakeFiscalDevice::ExportXMLReport(TTimePoint AFrom, TTimePoint ATo,
                                                        const std::string& AOutputFile) {
    std::lock_guard lock(FState->M);
    return Result(
        Begin("ExportXMLReport", FormatDate(AFrom) + ".." + FormatDate(ATo) + " " + AOutputFile));
}

TFiscalReceiptResult TFakeFiscalDevice::ExportXMLReportByZ(int AStartZ, int AEndZ,
                                                           const std::string& AOutputFile) {
    std::lock_guard lock(FState->M);
    return Result(
        Begin("ExportXMLReportByZ", fmt::format("{}..{} {}", AStartZ, AEndZ, AOutputFile)));
}

// The time is only recorded in Calls. Nothing is stored in the state, so ReadDateTime() does not
// return it.
TFiscalReceiptResult TFakeFiscalDevice::SetDateTime(TTimePoint ADateTime) {
    std::lock_guard lock(FState->M);
    return Result(Begin("SetDateTime", FormatDateTime(ADateTime)));
}

bool TFakeFiscalDevice::ReadVATRates(TFiscalVATRates& ARates) {
    std::lock_guard lock(FState->M);
    if (!Begin("ReadVATRates", "").empty()) return false;
    ARates = FState->VATRates;
    return true;
}

TFiscalReceiptResult TFakeFiscalDevice::SetVATRates(const TFiscalVATRates& ARates) {
    std::lock_guard lock(FState->M);
    auto error = Begin("SetVATRates", "");
    // A scripted error leaves the old rates in force, so ReadVATRates() shows whether the change
    // took place.
    if (error.empty()) FState->VATRates = ARates;
    return Result(error);
}

// Replaces the whole list. Calls holds only the number of lines, so their texts must be checked in
// FState->HeaderLines.
TFiscalReceiptResult TFakeFiscalDevice::SetHeaderLines(const std::vector<std::string>& ALines) {
    std::lock_guard lock(FState->M);
    auto error = Begin("SetHeaderLines", std::to_string(ALines.size()));
    if (error.empty()) FState->HeaderLines = ALines;
    return Result(error);
}

bool TFakeFiscalDevice::ReadHeaderLines(std::vector<std::string>& ALines, int& ARemainingChanges) {
    std::lock_guard lock(FState->M);
    // Stays -1 on success too, as no count of header changes is kept.
    ARemainingChanges = -1;
    if (!Begin("ReadHeaderLines", "").empty()) return false;
    ALines = FState->HeaderLines;
    return true;
}

TFiscalReceiptResult TFakeFiscalDevice::SetFooterLines(const std::vector<std::string>& ALines) {
    std::lock_guard lock(FState->M);
    auto error = Begin("SetFooterLines", std::to_string(ALines.size()));
    if (error.empty()) FState->FooterLines = ALines;
    return Result(error);
}

bool TFakeFiscalDevice::ReadFooterLines(std::vector<std::string>& ALines) {
    std::lock_guard lock(FState->M);
    if (!Begin("ReadFooterLines", "").empty()) return false;
    ALines = FState->FooterLines;
    return true;
}

bool TFakeFiscalDevice::ReadPaymentNames(std::vector<TFiscalPaymentSlot>& ASlots) {
    std::lock_guard lock(FState->M);
    if (!Begin("ReadPaymentNames", "").empty()) return false;
    ASlots = FState->PaymentSlots;
    return true;
}

TFiscalReceiptResult TFakeFiscalDevice::SetPaymentName(int AIndex, const std::string& AName) {
    std::lock_guard lock(FState->M);
    auto error = Begin("SetPaymentName", fmt::format("{} {}", AIndex, AName));
    if (error.empty()) {
        bool found = false;
        for (auto& slot : FState->PaymentSlots)
            if (slot.ID == AIndex) slot.Name = AName, found = true;
        // An unknown index is accepted and adds a slot, so setting a name does not need the slot
        // to exist beforehand.
        if (!found) FState->PaymentSlots.push_back({AIndex, AName, true});
    }
    return Result(error);
}

bool TFakeFiscalDevice::ReadFiscalRegistration(std::string& ACUI, std::string& AFMNum,
                                               bool& AVATPayer) {
    std::lock_guard lock(FState->M);
    // On failure the three outputs keep whatever the caller had in them.
    if (!Begin("ReadFiscalRegistration", "").empty()) return false;
    ACUI = FState->CUI;
    AFMNum = FState->FMNum;
    AVATPayer = FState->VATPayer;
    return true;
}

TFiscalReceiptResult TFakeFiscalDevice::SetFiscalRegistration(const std::string& ACUI,
                                                              const std::string& AFMNum,
                                                              bool AVATPayer) {
    std::lock_guard lock(FState->M);
    auto error = Begin("SetFiscalRegistration", ACUI + " " + AFMNum);
    if (error.empty()) {
        FState->CUI = ACUI;
        FState->FMNum = AFMNum;
        FState->VATPayer = AVATPayer;
    }
    return Result(error);
}

// The text is kept only in Calls. False stands for a refusal as well as for a lost reply, and the
// caller cannot tell them apart.
bool TFakeFiscalDevice::PrintFiscalText(const std::string& AText) {
    std::lock_guard lock(FState->M);
    auto error = Begin("PrintFiscalText", AText);
    if (error.empty() && !FState->ReceiptOpen) error = "Niciun bon deschis.";
    return error.empty() && !LosesReply("PrintFiscalText");
}

// Records the operator, the title and the number of lines, but not the lines themselves. It needs
// a connection but no receipt.
TFiscalReceiptResult TFakeFiscalDevice::PrintNonFiscalReport(
    int OperNum, const std::string&, const std::string& ATitle,
    const std::vector<std::string>& ALines) {
    std::lock_guard lock(FState->M);
    return Result(Begin("PrintNonFiscalReport",
                        fmt::format("op={} {} ({})", OperNum, ATitle, ALines.size())));
}

// Skips Begin(), so it answers without a connection and does not appear in Calls.
std::string TFakeFiscalDevice::VendorName() {
    std::lock_guard lock(FState->M);
    return FState->Vendor;
}

}  // namespace kvtest
