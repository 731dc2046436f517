// The OPit fiscal register behind the fiscal-device interface. The register
// offers a JSON API over plain HTTP on the shop's network; every command is one
// POST on a fresh connection, nothing is kept open between operations.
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

#include <nlohmann/json.hpp>

#include "fiscal/FiscalDevice.h"

namespace kv {

// One buffered sale line.
struct TOPitPendingProduct {
    std::string Name;   // first 40 characters
    std::string Unit_;  // first 10 characters
    double Quantity = 0.0;
    double Price = 0.0;
    std::string VatId;
    // "": no line adjustment; "0": an amount per unit; "1": a percentage.
    std::string DiscountType;
    // Signed: negative lowers the line, positive raises it; 0 without adjustment.
    double DiscountValue = 0.0;
    bool IsDiscountable = false;
};

struct TOPitPendingPayment {
    std::int32_t MethodID = 0;
    double Amount = 0.0;
};

// The register's VAT identifier of a VAT group ("A".."E", "F", "I").
std::string OPitVatId(TFiscalVATClass AClass);
// The register's payment method of a payment kind.
std::int32_t OPitPaymentMethodId(TFiscalPaymentType AType);
// Half away from zero to 0.01.
double RoundMoney(double AValue);
// Price x quantity with the line's own adjustment.
double LineTotal(const TOPitPendingProduct& AProduct);
// Two decimals, a comma, no thousands separator: 12.5 -> "12,50".
std::string OPitFormatAmount(double AValue);
// "hhnnssddmmyy" (with seconds) or "hhnnddmmyy" in local time.
std::string OPitDateTime(TTimePoint AWhen, bool ASeconds);
// The text as printable lines of at most 25 characters.
std::vector<std::string> OPitSplitTextLines(const std::string& AText);

class TOPitFiscalDevice final : public IFiscalDevice {
public:
    static constexpr std::int32_t kDefaultPort = 9292;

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
    const std::vector<TOPitPendingProduct>& PendingProducts() const { return FProducts; }
    const std::vector<TOPitPendingPayment>& PendingPayments() const { return FPayments; }
    const std::vector<std::string>& PendingTexts() const { return FTexts; }
    std::int32_t Port() const { return FPort; }

private:
    void Log(const std::string& ALine) const;
    std::string BaseUrl() const;
    // One command: on true AAnswer is the register's inner answer; on false
    // AError says why, and ARefused (when given) whether the register
    // provably did not carry the command out: nothing reached it, or it
    // answered with an error status, a failure or an error code. An answer
    // that broke off or cannot be read leaves ARefused false.
    bool SendFiscalCommand(const nlohmann::ordered_json& ACommand, nlohmann::ordered_json& AAnswer,
                           std::string& AError, bool* ARefused = nullptr);
    // SendFiscalCommand's work; ARefused is read only when it answers false.
    bool Exchange(const nlohmann::ordered_json& ACommand, nlohmann::ordered_json& AAnswer,
                  std::string& AError, bool& ARefused);
    // One command whose answer carries nothing to read: AResult with Success,
    // or with AErrorPrefix and the error text (and Refused as above).
    TFiscalReceiptResult SendCommandResult(const nlohmann::ordered_json& ACommand,
                                           const char* AErrorPrefix,
                                           TFiscalReceiptResult AResult = {});
    TFiscalReceiptResult SendExportCommand(const nlohmann::ordered_json& AReport,
                                           const std::string& AOutputFile);
    void ClearBuffers();

    std::string FIP;
    std::int32_t FPort = kDefaultPort;
    TFiscalLogEvent FOnLog;
    bool FConnected = false;
    std::string FPosNo;
    std::string FCashier;
    std::string FCui;
    std::vector<std::string> FTexts;
    std::vector<TOPitPendingProduct> FProducts;
    std::vector<TOPitPendingPayment> FPayments;
    bool FTotDiscountSet = false;
    bool FTotDiscountIsPercent = false;
    double FTotDiscountValue = 0.0;
};

}  // namespace kv
