// Tremol fiscal printers: the library of device calls the driver uses. Each
// call is one command of the printer's own protocol (TremolLink.h), its data
// built and its answer read by the command table (TremolCommands.h).
// Optional numbers take EmptyDouble, which leaves the field out. Every
// failure is thrown as TTremolError.
#pragma once

#include <string>

#include "fiscal/tremol/TremolCommands.h"
#include "fiscal/tremol/TremolLink.h"
#include "platform/Clock.h"

namespace kv {

using tremol::TTremolCurrentReceiptInfo;
using tremol::TTremolLastAndTotalReceiptNumRes;
using tremol::TTremolLineRes;
using tremol::TTremolPaymentsRes;
using tremol::TTremolStatusRes;
using tremol::TTremolVATNumRes;
using tremol::TTremolVATratesRes;

class TTremolFP {
public:
    static constexpr double EmptyDouble = tremol::kNotGiven;
    static bool IsEmpty(double v) { return !tremol::IsGiven(v); }

    TTremolFP();

    // Where the device is; each opens the line and waits until it is ready.
    void ServerSetDeviceSerialPortSettings(const std::string& serialPort, int baudRate);
    void ServerSetDeviceTcpSettings(const std::string& ip, int tcpPort,
                                    const std::string& password);
    // The address of the last settings call ("/dev/ttyUSB0@115200", "10.0.0.5:8000").
    std::string ServerAddress() const { return FLink.Address(); }
    // The country and the encoding the printer reports to GS 'M'.
    void ReadCountryAndEncoding(std::string& Country, std::string& Encoding);

    TTremolStatusRes ReadStatus();
    std::string ReadSerialNum();
    TTremolVATNumRes ReadVATNum();
    std::string ReadVersion();
    TTimePoint ReadDateTime();
    void SetDateTime(TTimePoint DateTime);

    void OpenReceipt(double OperNum, const std::string& OperPass,
                     const std::string& OptionFiscalReceiptPrintType);
    void OpenSpecialDocumentReceipt(double OperNum, const std::string& OperPass,
                                    const std::string& OptionCustomerReceiptPrintType,
                                    const std::string& CustomerVATNum,
                                    const std::string& InvRecipient, const std::string& InvFree1,
                                    const std::string& InvFree2, const std::string& InvFree3,
                                    const std::string& InvFree4, const std::string& Address);
    // The sale's further arguments of the Romanian library (a named
    // discount, a category, name extensions) are never given by the driver
    // and have no documented wire form, so the calls leave them out.
    void SellPLUwithSpecifiedVAT(const std::string& NamePLU, const std::string& OptionVATClass,
                                 double Price, double Quantity, double DiscAddP, double DiscAddV);
    // A correction: a sale with a negative price, as every source writes
    // one (31h); no source has a command of its own for it.
    void StornoPLU(const std::string& NamePLU, const std::string& OptionVATClass, double Price,
                   double Quantity, double DiscAddP, double DiscAddV);
    // The printer acknowledges it; 0 when no amount comes back.
    double PrintDiscountOrAddition(const std::string& OptionType, const std::string& OptionDisplay,
                                   double DiscAddV, double DiscAddP);
    double Subtotal(const std::string& OptionPrinting, const std::string& OptionDisplay,
                    double DiscAddV, double DiscAddP);
    void Payment(const std::string& OptionPaymentType, double Amount,
                 const std::string& PaymentName);
    void PayExactSum(const std::string& OptionPaymentType, const std::string& PaymentName);
    void CloseReceipt();
    void CancelReceipt();
    TTremolLastAndTotalReceiptNumRes ReadLastAndTotalReceiptNum();
    TTremolCurrentReceiptInfo ReadCurrentReceiptInfo();
    void PrintText(const std::string& Text);

    void PrintDailyReport(const std::string& OptionZeroing);
    void ReceivedOnAccount_PaidOut(double OperNum, const std::string& OperPass, double Amount,
                                   const std::string& Text);
    void PrintBriefFMReportByDate(TTimePoint StartDate, TTimePoint EndDate);
    double ReadFirstZReportNumFromDate(TTimePoint DateFrom);
    double ReadLastZReportNumFromDate(TTimePoint DateFrom);

    TTremolVATratesRes ReadVATrates();
    void ProgVATrates(const std::string& Password, double VATrateA, double VATrateB,
                      double VATrateC, double VATrateD);
    TTremolLineRes ReadHeader(const std::string& OptionHeaderLine);
    void ProgHeader(const std::string& OptionHeaderLine, const std::string& HeaderText);
    void StoreCurrentHeaderInFM(const std::string& Password);
    TTremolLineRes ReadFooter(const std::string& OptionFooterLine);
    void ProgFooter(const std::string& OptionFooterLine, const std::string& FooterText);
    TTremolPaymentsRes ReadPayments();
    void ProgPayment(const std::string& OptionPaymentNum, const std::string& Name, double Rate);
    void SetFiscalNum(const std::string& Password, const std::string& VATNum,
                      const std::string& FMNum, const std::string& OptionTypeVATregistration);
    void ConfirmFiscalization(const std::string& Password);

    void OpenNonFiscalReceipt(double OperNum, const std::string& OperPass,
                              const std::string& OptionNonFiscalPrintType);
    void CloseNonFiscalReceipt();

    // A command given as text: its first character is the command code, the
    // rest its data. The answer's data as text.
    std::string DirectCommand(const std::string& Input);
    // Raw bytes after an answer (see TTremolLink::RawRead); EndChar empty:
    // no end character.
    std::string RawRead(double Count, const std::string& EndChar);

    TTremolLink& Link() { return FLink; }

private:
    // A command's answer, decoded from the code page.
    std::string Text(std::uint8_t cmd, const std::string& data = {});
    double ZReportNumFromDate(std::uint8_t cmd, TTimePoint date, const char* what);

    TTremolLink FLink;
};

}  // namespace kv
