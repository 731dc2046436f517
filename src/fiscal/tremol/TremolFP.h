// Tremol fiscal printers: the library of device calls the driver uses. Each
// call is one command on the printer's own protocol (TremolLink.h), its
// arguments written as the command's fields (texts in the printer's code
// page, amounts with two decimals, quantities with three) and its answer read
// back into the call's result. Optional numbers take EmptyDouble, which
// leaves the field empty. Every failure is thrown as TTremolError.
#pragma once

#include <cmath>
#include <limits>
#include <string>

#include "fiscal/tremol/TremolLink.h"
#include "platform/Clock.h"

namespace kv {

struct TTremolStatusRes {
    bool FM_Read_only = false;
    bool Printer_not_ready_or_overheated = false;
    bool Incorrect_time = false;
    bool Incorrect_date = false;
    bool RAM_reset = false;
    bool Printer_not_ready_or_no_paper = false;
    bool Opened_Non_fiscal_Receipt = false;
    bool Opened_Fiscal_Receipt = false;
    bool No_FM_module = false;
    bool FM_error = false;
    bool FM_full = false;
    bool FM_near_full = false;
    bool FM_fiscalized = false;
    bool FM_produced = false;
    bool Missing_external_display = false;
    bool Blocking_after_24_hours = false;
    bool Near_Paper_end = false;
    bool EJ_near_full = false;
    bool EJ_full = false;
};

struct TTremolVATNumRes {
    std::string VATNum;
    std::string FMnum;
    std::string OptionTypeVATregistration;
};

struct TTremolLastAndTotalReceiptNumRes {
    double LastReceiptNum = 0;
    double TotalReceiptCounter = 0;
};

struct TTremolVATratesRes {
    double VATrateA = 0, VATrateB = 0, VATrateC = 0, VATrateD = 0, VATrateE = 0;
    double AlteTaxeF = 0;
};

struct TTremolHeaderRes {
    std::string OptionHeaderLine;
    std::string HeaderText;
};

struct TTremolFooterRes {
    std::string OptionFooterLine;
    std::string FooterText;
};

struct TTremolPaymentsRes {
    std::string NamePaym[9];  // NamePaym0 .. NamePaym8
};

class TTremolFP {
public:
    static constexpr double EmptyDouble = std::numeric_limits<double>::quiet_NaN();
    static bool IsEmpty(double v) { return std::isnan(v); }

    TTremolFP();

    // Where the device is; each opens the line and pings it.
    void ServerSetDeviceSerialPortSettings(const std::string& serialPort, int baudRate);
    void ServerSetDeviceTcpSettings(const std::string& ip, int tcpPort,
                                    const std::string& password);
    // The address of the last settings call ("/dev/ttyUSB0@115200", "10.0.0.5:8000").
    std::string ServerAddress() const { return FLink.Address(); }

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
    void SellPLUwithSpecifiedVAT(const std::string& NamePLU, const std::string& OptionVATClass,
                                 double Price, double Quantity, double DiscAddP, double DiscAddV,
                                 const std::string& DiscNamed, const std::string& Category,
                                 const std::string& NamePLUextension,
                                 const std::string& AdditionalNamePLU);
    void StornoPLU(const std::string& NamePLU, const std::string& OptionVATClass, double Price,
                   double Quantity, double DiscAddP, double DiscAddV, const std::string& DiscNamed,
                   const std::string& Category, const std::string& NamePLUextension,
                   const std::string& AdditionalNamePLU);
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
    TTremolHeaderRes ReadHeader(const std::string& OptionHeaderLine);
    void ProgHeader(const std::string& OptionHeaderLine, const std::string& HeaderText);
    void StoreCurrentHeaderInFM(const std::string& Password);
    TTremolFooterRes ReadFooter(const std::string& OptionFooterLine);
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
    std::string Call(std::uint8_t cmd, const std::vector<std::string>& fields);
    std::vector<std::string> CallFields(std::uint8_t cmd, const std::vector<std::string>& fields);

    TTremolLink FLink;
};

}  // namespace kv
