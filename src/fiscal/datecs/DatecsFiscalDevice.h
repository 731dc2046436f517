// The Datecs fiscal printer behind the fiscal-device interface: maps the hub's
// enumerations, records and connection settings onto the Datecs driver and
// prefixes every log line with "[AMEF] ". Holds no receipt state of its own:
// the receipt in progress lives in the device.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fiscal/FiscalDevice.h"
#include "fiscal/datecs/DatecsFiscal.h"

namespace kv {

TDatecsVATClass ToDatecsVATClass(TFiscalVATClass v);
TDatecsPaymentType ToDatecsPaymentType(TFiscalPaymentType p);
TFiscalReceiptResult ToFiscalReceiptResult(const TDatecsReceiptResult& r);
TFiscalStatus ToFiscalStatus(const TDatecsStatus& s);

// The names the device prints for payment codes 0..9 (8 is read from the device).
std::vector<TFiscalPaymentSlot> DatecsPaymentNames();

class TDatecsFiscalDevice final : public IFiscalDevice {
public:
    explicit TDatecsFiscalDevice(TFiscalLogEvent AOnLog);
    ~TDatecsFiscalDevice() override;

    bool Connect(const TFiscalConnectionParams& AParams) override;
    void Disconnect() override;
    bool IsConnected() override;
    bool ReadStatus(TFiscalStatus& AStatus) override;
    TFiscalDiagInfo ReadDiagnosticInfo() override;
    bool ReadDateTime(std::string& ADateTime) override;
    TFiscalReceiptResult OpenFiscalReceipt(int OperNum, const std::string& OperPwd, int TillNum,
                                           const std::string& ABuyerCUI) override;
    TFiscalReceiptResult SellPLU(const std::string& PluName, TFiscalVATClass VATClass, double Price,
                                 double Quantity, const std::string& Unit_, int Department,
                                 double ADiscountValue, bool ADiscountIsPercent,
                                 bool ADiscountEligible) override;
    TFiscalReceiptResult ApplySubtotalDiscount(double ADiscountValue,
                                               bool ADiscountIsPercent) override;
    TFiscalReceiptResult Payment(TFiscalPaymentType PType, double Amount, double& AChange,
                                 int ARawCode) override;
    TFiscalReceiptResult CloseFiscalReceipt() override;
    TFiscalReceiptResult ForceCloseWithExactPayment(TFiscalPaymentType PType) override;
    bool CancelFiscalReceipt(std::string& AErrorMsg) override;
    TFiscalReceiptResult PrintReport(TFiscalReportType RType) override;
    TFiscalReceiptResult CashInOut(int OperNum, const std::string& OperPwd, double AAmount,
                                   const std::string& AText) override;
    TFiscalReceiptResult PrintPeriodicSummary(TTimePoint AFrom, TTimePoint ATo) override;
    TFiscalReceiptResult ExportXMLReport(TTimePoint AFrom, TTimePoint ATo,
                                         const std::string& AOutputFile) override;
    TFiscalReceiptResult ExportXMLReportByZ(int AStartZ, int AEndZ,
                                            const std::string& AOutputFile) override;
    TFiscalReceiptResult SetDateTime(TTimePoint ADateTime) override;
    bool ReadVATRates(TFiscalVATRates& ARates) override;
    TFiscalReceiptResult SetVATRates(const TFiscalVATRates& ARates) override;
    TFiscalReceiptResult SetHeaderLines(const std::vector<std::string>& ALines) override;
    bool ReadHeaderLines(std::vector<std::string>& ALines, int& ARemainingChanges) override;
    TFiscalReceiptResult SetFooterLines(const std::vector<std::string>& ALines) override;
    bool ReadFooterLines(std::vector<std::string>& ALines) override;
    bool ReadPaymentNames(std::vector<TFiscalPaymentSlot>& ASlots) override;
    TFiscalReceiptResult SetPaymentName(int AIndex, const std::string& AName) override;
    bool ReadFiscalRegistration(std::string& ACUI, std::string& AFMNum, bool& AVATPayer) override;
    TFiscalReceiptResult SetFiscalRegistration(const std::string& ACUI, const std::string& AFMNum,
                                               bool AVATPayer) override;
    bool PrintFiscalText(const std::string& AText) override;
    TFiscalReceiptResult PrintNonFiscalReport(int OperNum, const std::string& OperPwd,
                                              const std::string& ATitle,
                                              const std::vector<std::string>& ALines) override;
    std::string VendorName() override;
    bool ReadReceiptState(TFiscalReceiptState& AState) override;

    // The driver underneath (tests shorten its time-outs through it).
    TDatecsFiscal& Driver() { return *FDriver; }

private:
    void Log(const std::string& text) const;
    // Runs an operation; anything it throws becomes a log line and the
    // operation's failure value.
    template <class TResult, class TFn>
    TResult Guard(const char* what, TResult onError, TFn&& fn);
    TFiscalReceiptResult Failed(const std::string& msg, int remainingChanges = 0) const;
    // A command's result through the interface: a refusal (the device
    // answered with an error code) is marked Refused, with what the status
    // of that answer says the cashier must do.
    TFiscalReceiptResult Answered(const TDatecsReceiptResult& r) const;

    std::unique_ptr<TDatecsFiscal> FDriver;
    TFiscalLogEvent FOnLog;
};

}  // namespace kv
