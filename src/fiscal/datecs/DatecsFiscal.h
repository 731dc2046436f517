// Datecs fiscal printers: the device operations (receipts, reports, cash,
// settings, identity) on top of the link, and the export of the Z-report files.
// Every operation is one or a few exchanges; none raises for device trouble.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fiscal/datecs/DatecsLink.h"
#include "platform/Clock.h"
#include "platform/CodePageConverter.h"

namespace kv {

// Conversion between the hub's UTF-8 texts and the printer's single-byte code
// page. A character the code page lacks goes out as "?"; the comma-below
// s and t of Romanian fall back to their cedilla forms, which the printers
// have.
class TDatecsCodePage {
public:
    explicit TDatecsCodePage(std::string codePage = "CP1250");
    ~TDatecsCodePage();
    TDatecsCodePage(const TDatecsCodePage&) = delete;
    TDatecsCodePage& operator=(const TDatecsCodePage&) = delete;

    const std::string& Name() const { return FName; }
    std::string ToDevice(const std::string& utf8);
    std::string FromDevice(const std::string& bytes);

private:
    std::string FName;
    TCodePageConverter FTo;
    TCodePageConverter FFrom;
};

namespace datecs {
// A text field may not carry the field separator or any other control
// character: each becomes a blank, so a name can never add fields to a command.
std::string CleanTextField(std::string text);
// "0.00" / "0.000": "." as separator, rounded half away from zero, "-" only
// when negative.
std::string FormatFixed(double value, int decimals);
// "dd-mm-yy hh:nn:ss" in local time.
std::string FormatDeviceDateTime(TTimePoint t);
bool ParseNumber(const std::string& text, double& out);
bool ParseWhole(const std::string& text, int& out);
std::string VATClassCode(TDatecsVATClass v);
std::string PaymentTypeCode(TDatecsPaymentType p);
// A non-empty text made only of "-" goes out as as many "~".
std::string DashLineToTildes(const std::string& text);
}  // namespace datecs

class TDatecsFiscal : public TDatecsLink {
public:
    TDatecsFiscal();
    ~TDatecsFiscal() override;

    // Code page of the printer's texts ("CP1250" unless set).
    void SetCodePage(const std::string& name);

    // Opens the transport named by ConnType and reads the device identity; a
    // no-op when already connected. The caller asks IsConnected.
    void Connect();
    const TDatecsDiagInfo& LastDiagInfo() const { return FLastDiag; }

    bool ReadStatus(TDatecsStatus& out);
    TDatecsDiagInfo ReadDiagnosticInfo();
    bool ReadTaxNumber(std::string& out);
    bool ReadDeviceIdentity(std::string& serial, std::string& fiscalNumber, std::string& taxNumber);
    bool ReadDateTime(std::string& out);
    // Command 76, the state of the fiscal receipt (TDatecsReceiptState).
    bool ReadFiscalReceiptState(TDatecsReceiptState& out);

    TDatecsReceiptResult OpenFiscalReceipt(int operNum, const std::string& operPwd, int tillNum,
                                           const std::string& buyerCui);
    TDatecsReceiptResult SellPLU(const std::string& pluName, TDatecsVATClass vatClass, double price,
                                 double quantity, const std::string& unit, int department,
                                 double discountValue, bool discountIsPercent);
    TDatecsReceiptResult ApplySubtotalDiscount(double discountValue, bool discountIsPercent);
    TDatecsReceiptResult Payment(TDatecsPaymentType type, double amount, double& change);
    TDatecsReceiptResult CloseFiscalReceipt();
    TDatecsReceiptResult ForceCloseWithExactPayment(TDatecsPaymentType type);
    bool CancelFiscalReceipt(std::string& errorMsg);
    TDatecsReceiptResult PrintReport(TDatecsReportType type);
    TDatecsReceiptResult CashInOut(double amount);
    bool PrintFreeFiscalText(const std::string& text);

    TDatecsReceiptResult OpenNonFiscalReceipt();
    bool PrintFreeNonFiscalText(const std::string& text, bool bold, bool doubleHeight,
                                int alignment);
    TDatecsReceiptResult CloseNonFiscalReceipt();

    bool SetDateTimeOnDevice(TTimePoint when);
    bool ReadVATRatesFromDevice(TDatecsVATRates& out);
    bool SetVATRatesOnDevice(const TDatecsVATRates& rates, int& remainingChanges);
    bool SetHeaderLinesOnDevice(const std::vector<std::string>& lines);
    bool ReadHeaderInfo(int& hdrChanges, int& maxHdrChanges, int& maxHdrLines);
    bool ReadHeaderLineText(int lineNum, int recordNum, std::string& text);
    bool ReadParam255(const std::string& name, int index, std::string& value);
    bool WriteParam255(const std::string& name, int index, const std::string& value);
    bool SetFooterLinesOnDevice(const std::vector<std::string>& lines);
    bool ReadFooterLinesFromDevice(std::vector<std::string>& lines);
    bool ReadOtherPaymentName(std::string& name);
    bool SetOtherPaymentName(const std::string& name);

    // Z-report files (command 128) into a new subfolder of outputFolder and a
    // zip beside it; true when at least one file was saved.
    bool ExportXMLByDate(TTimePoint from, TTimePoint to, const std::string& outputFolder,
                         std::string& errorMsg);
    bool ExportXMLByZRange(int startZ, int endZ, const std::string& outputFolder,
                           std::string& errorMsg);

    // One command with text fields (UTF-8). Returns whether a valid reply came;
    // the reply's fields (UTF-8) and code are filled. "Done" is true && code 0.
    bool Exec(int cmd, const std::vector<std::string>& fields, std::vector<std::string>& reply,
              int& code, const std::string& replySeparators = "\t");

private:
    struct TExportRun;
    bool ReadSelectedFile(std::string& name, std::string& bytes,
                          std::vector<std::string>& problems);
    bool RunExport(TExportRun& run, std::string& errorMsg);

    std::unique_ptr<TDatecsCodePage> FCodePage;
    TDatecsDiagInfo FLastDiag;
};

}  // namespace kv
