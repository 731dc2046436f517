// The Tremol fiscal printer behind the fiscal-device interface: tells the
// library where the printer is (serial first, then network, with retries),
// maps the hub's VAT groups, payment kinds and report types to the device's
// option characters and its status bits to TFiscalStatus, centres header
// lines on the device's real width, and exports the fiscal XML files by
// daily-report number (raw device reads, SHA-256 check, fixed names, zip).
// Every log line begins "[AMEF] ". Holds no receipt state: the receipt lives
// in the device, which gives its own account of it (ReadReceiptState). A
// receipt step that fails says whether the printer provably did not carry it
// out (an error answer, or nothing sent) or its answer was lost.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fiscal/FiscalDevice.h"
#include "fiscal/tremol/TremolFP.h"

namespace kv {

char TremolVatLetter(TFiscalVATClass AClass);
char TremolPaymentChar(TFiscalPaymentType AType);
// Trimmed; " * / : < > ? \ | become "_"; "export" when nothing is left.
std::string SanitizeFileNamePart(const std::string& AText);

class TTremolFiscalDevice final : public IFiscalDevice {
public:
    explicit TTremolFiscalDevice(TFiscalLogEvent AOnLog);
    ~TTremolFiscalDevice() override;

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
    // From the current receipt's information (72h) and the last receipt's
    // number (71h).
    bool ReadReceiptState(TFiscalReceiptState& AState) override;

    // The library underneath (benchmarks count the bytes on its link).
    TTremolFP& Library() { return *FFP; }

private:
    void Log(const std::string& ALine) const;
    bool ReadStatusWithRetry(int ATries, int ADelayMs);
    bool ApplyConnectionSettings(bool AUseNetwork, const std::string& AIP, int ATcpPort,
                                 const std::string& APassword, const std::string& AComPort,
                                 int ABaudRate, int ATries, int ADelayMs);
    bool ExportZFile(const std::string& ACommand, const std::string& AFileName, std::string& AError,
                     std::string& AWarning);
    void PrintNonFiscalLine(const std::string& AText);
    void ReadIdentity(TFiscalDiagInfo& ADiag);
    void LogCountryAndEncoding();
    void Subtotal();
    TFiscalReceiptResult CloseAndNumber(const char* AWhat);

    std::unique_ptr<TTremolFP> FFP;
    TFiscalLogEvent FOnLog;
    bool FConnected = false;
    std::string FPassword;
    std::string FAdminPassword;
    TFiscalDiagInfo FLastDiag;
};

}  // namespace kv
