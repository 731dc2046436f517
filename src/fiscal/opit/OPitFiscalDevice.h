// The OPit fiscal register behind the fiscal-device interface: maps the hub's
// VAT groups, payment kinds, status bits and results onto the register's
// operations (OPitFiscal.h), and keeps the receipt in progress. The register
// offers a JSON API over plain HTTP on the shop's network (OPitLink.h); every
// log line begins "[AMEF] ".
//
// Nothing of a fiscal receipt reaches the register before the close: opening,
// lines, free texts, the subtotal adjustment and the payments are only kept in
// the object, and CloseFiscalReceipt sends the whole receipt as one "sale",
// after spreading a subtotal adjustment over the VAT groups itself. A close
// whose answer failed keeps the buffered receipt, so the caller may close again
// (a new request id) or cancel.
//
// What the API does not offer (footer lines, renaming payment methods, the
// fiscal registration, reading the clock, closing with exact payment) is a
// fixed refusal without traffic.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fiscal/FiscalDevice.h"
#include "fiscal/opit/OPitFiscal.h"

namespace kv {

// The register's VAT identifier of a VAT group ("A".."E", "F", "I").
std::string OPitVatId(TFiscalVATClass AClass);
// The register's payment method of a payment kind.
std::int32_t OPitPaymentMethodId(TFiscalPaymentType AType);

class TOPitFiscalDevice final : public IFiscalDevice {
public:
    static constexpr std::int32_t kDefaultPort = TOPitLink::kDefaultPort;

    explicit TOPitFiscalDevice(TFiscalLogEvent AOnLog);

    bool Connect(const TFiscalConnectionParams& AParams) override;
    void Disconnect() override;
    bool IsConnected() override { return FConnected; }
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
    std::string VendorName() override { return "OPit"; }
    // The register keeps no open receipt: one reaches it whole at its close
    // (WholeAtClose), and it keeps no numbers the hub can read. No traffic.
    bool ReadReceiptState(TFiscalReceiptState& AState) override;

    // The buffered receipt, for tests and diagnostics.
    const std::vector<TOPitPendingProduct>& PendingProducts() const { return FReceipt.Products; }
    const std::vector<TOPitPendingPayment>& PendingPayments() const { return FReceipt.Payments; }
    const std::vector<std::string>& PendingTexts() const { return FReceipt.Texts; }
    std::int32_t Port() const { return FFiscal.Port(); }

private:
    void Log(const std::string& ALine) const;
    // An operation whose answer carries nothing to read: a result with
    // Success, or with AErrorPrefix and the error text (and Refused when the
    // register provably did not carry it out).
    static TFiscalReceiptResult ToResult(const TOPitReply& AReply, const char* AErrorPrefix,
                                         TFiscalReceiptResult AResult = {});
    void ClearBuffers();

    TOPitFiscal FFiscal;
    TFiscalLogEvent FOnLog;
    bool FConnected = false;
    // The receipt in progress, kept here until its close.
    TOPitReceipt FReceipt;
};

}  // namespace kv
