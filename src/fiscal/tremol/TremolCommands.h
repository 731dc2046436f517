// Tremol fiscal printers: the command table, as pure functions (no I/O): the
// codes, the data each library call sends and the records read from the
// answers. Source keys as in TremolFrames.h; "RO?" marks what no source
// confirms for the Romanian firmware (every wire-level source describes the
// Bulgarian one, KE the Kenyan), to be checked on a Romanian printer.
//
// Which fields a command carries, and in which order, follow the Romanian
// library's argument lists; the syntax is the published one, shared by every
// country and source (P19 §2.1, PFU §2.1, PZK §2.1):
//   - mandatory fields are separated by ';';
//   - an optional field starts with its own marker: '*' quantity, ','
//     percent, ':' value, '!' department, '$' (after an amount) the
//     print-availability flag; one written {;X} starts with ';' and is left
//     out, separator and all, when it is not given;
//   - the article name is exactly 36 characters, padded with blanks (EN, UC,
//     KE: "otherwise syntax error");
//   - prices and values have a point and two decimals, quantities three,
//     percentages two and no '%' (EN, UC; P19 shows one, KE sends one);
//   - dates: a clock DD-MM-YY HH:MM:SS, a report's date DDMMYY, the clock's
//     answer DD-MM-YYYY HH:MM, without seconds (P19, PFU, EN, KE).
// Texts travel in CP1250; the printer tells its own encoding to GS 'M'
// (logged at connect), as no source documents the Romanian code page.
#pragma once

#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>
#include <string_view>

namespace kv::tremol {

enum TTremolCmd : std::uint8_t {
    // -> 7 status bytes (P19 §2.2.1, EN, UC)
    tcReadStatus = 0x20,
    // -> DeviceType;Certificate;CertificateDateTime;Model;Version (P19, EN),
    // kept whole as the device's name
    tcReadVersion = 0x21,
    // OperNum;OperPass;'0';NonFiscalPrintType (P19; PFU: the third field is
    // its journal flag, '0' alike)
    tcOpenNonFiscalReceipt = 0x2E,
    tcCloseNonFiscalReceipt = 0x2F,  // - (P19, UC)
    // OperNum;OperPass;FiscalReceiptPrintType: the Romanian library's three
    // arguments (P19, PFU, EN, UC give 30h five fields on the Bulgarian
    // firmware: RO?)
    tcOpenReceipt = 0x30,
    // NamePLU[36];VATClass;Price{'*'Quantity}{','Percent}{':'Value} (P19, EN,
    // UC, KE); a negative price is a correction (P19). VAT letters A..F are
    // the Romanian library's (BG: Cyrillic, KE: A..E): RO?
    tcSellPLU = 0x31,
    // OptionPrinting;OptionDisplay{':'Value}{','Percent} -> the subtotal
    // (P19, EN, UC)
    tcSubtotal = 0x33,
    // PaymentType;Amount{;PaymentName}: the code is every source's; the
    // fields follow the Romanian library (P19, EN, UC:
    // Type;OptionChange;Amount on the Bulgarian firmware: RO?). The amount
    // '"' pays exactly what is due (PFU, UC).
    tcPayment = 0x35,
    tcPrintText = 0x37,      // Text (P19, PFU)
    tcCloseReceipt = 0x38,   // - (P19, UC, KE)
    tcCancelReceipt = 0x39,  // - (P19, UC, KE)
    // OperNum;OperPass;'0';Amount{;Text}, a negative amount takes cash out
    // (P19, EN; the reserved '0' as every source sends it)
    tcCashInOut = 0x3B,
    // OperNum;OperPass;'1';BuyerVATNum{;...}: the Romanian library's fields;
    // no source has 3Ch (the Bulgarian invoice is a 30h variant): RO?
    tcOpenSpecialDocumentReceipt = 0x3C,
    // Type;OptionDisplay{':'Value}{','Percent} (P19, PFU: discount or
    // addition, type '1' over the subtotal)
    tcDiscountOrAddition = 0x3E,
    // Password;VATNum;FMNum;VATRegistrationType: the Romanian library's
    // fields (P19, PFU: Password;'1';UIC;UICType): RO?. Password;'2'
    // confirms the registration (P19, PFU). 43h is never sent: on the
    // documented firmware it moves the decimal point in fiscal memory.
    tcSetFiscalNum = 0x41,
    // Password;VATrateA..D as ##.## (P19, PFU; the Bulgarian firmware takes
    // eight rates: RO?)
    tcProgVATrates = 0x42,
    // PaymentNum;Name{;Rate} (P19; slots 1..8 are the Romanian library's,
    // the Bulgarian firmware renames 9..11 only: RO?)
    tcProgPayment = 0x44,
    tcSetDateTime = 0x48,  // DD-MM-YY HH:MM:SS (P19, PFU, EN, UC)
    // Line;Text with header lines '1'..'8' of the Romanian library (P19, PFU:
    // '1'..'7', '8' is the footer on the Bulgarian firmware: RO?)
    tcProgHeader = 0x49,
    // Password: no source (4Ah programs an operator on the Bulgarian
    // firmware): RO?
    tcStoreCurrentHeaderInFM = 0x4A,
    // Line;Text, footer lines '1'..'3': no source (4Bh programs an article
    // on the Bulgarian firmware): RO?
    tcProgFooter = 0x4B,
    tcReadSerialNum = 0x60,  // -> SerialNumber;FMNumber (P19, PFU; KE three fields)
    // -> VATNum;FMnum;VATRegistrationType: the Romanian library's result
    // (P19: UIC;UICType;RegNum;RegDate): RO?
    tcReadVATNum = 0x61,
    // -> rates "##.##%": A..E and F, the Romanian library's six (P19: eight,
    // PFU, UC): RO?
    tcReadVATrates = 0x62,
    // -> NamePaym0..8: the Romanian library's nine (P19: twelve and a rate): RO?
    tcReadPayments = 0x64,
    tcReadDateTime = 0x68,  // -> DD-MM-YYYY HH:MM (P19, PFU, EN, KE)
    tcReadHeader = 0x69,    // Line -> Line;Text (P19, UC)
    // Line -> Line;Text: no source (6Ah reads an operator on the Bulgarian
    // firmware): RO?
    tcReadFooter = 0x6A,
    // -> one counter: P19 TotalReceiptCounter[6], PFU the number of the last
    // receipt, UC takes field 0
    tcReadLastReceiptNum = 0x71,
    // -> IsOpen;SalesNumber;...;CurrentReceiptNumber, 20 fields (P19, UC)
    tcReadCurrentReceiptInfo = 0x72,
    // DDMMYY -> a Z number: no source (73h is the last daily report's
    // information and 74h the free fiscal-memory records on the Bulgarian
    // firmware): RO?
    tcReadFirstZReportNumFromDate = 0x73,
    tcReadLastZReportNumFromDate = 0x74,
    tcPrintBriefFMReportByDate = 0x7B,  // DDMMYY;DDMMYY (P19, PFU, UC)
    // 'X' or 'Z': the daily report (P19, PFU, EN, UC). The same code carries
    // the journal commands, '|' in the texts of DirectCommand; the XML
    // export's "JY"/"Jy" texts have no source: RO?
    tcDailyReport = 0x7C,
};

// Commands that only read: they go to a printer whose ping shows a state
// (no paper, overheated, no display); the others wait for the operator.
bool IsReadCommand(std::uint8_t ACmd);

// An optional number that is not given (the library's EmptyDouble).
constexpr double kNotGiven = std::numeric_limits<double>::quiet_NaN();
inline bool IsGiven(double v) {
    return !std::isnan(v);
}

// A text in the printer's code page, as it is.
std::string ToDevice(std::string_view AUtf8);
// A text field in the printer's code page. The field separator and line
// ends cannot travel inside a field: they become a comma and a blank.
std::string DeviceText(std::string_view AUtf8);
std::string FromDevice(std::string_view ABytes);

// ---- the data of each command ----

std::string OpenReceiptData(int AOperNum, const std::string& AOperPass,
                            const std::string& APrintType);
std::string OpenSpecialDocumentData(int AOperNum, const std::string& AOperPass,
                                    const std::string& APrintType, const std::string& AVATNum,
                                    const std::string& ARecipient, const std::string& AFree1,
                                    const std::string& AFree2, const std::string& AFree3,
                                    const std::string& AFree4, const std::string& AAddress);
std::string SaleData(const std::string& AName, const std::string& AVATClass, double APrice,
                     double AQuantity, double APercent, double AValue);
std::string DiscountOrAdditionData(const std::string& AType, const std::string& ADisplay,
                                   double AValue, double APercent);
std::string SubtotalData(const std::string& APrinting, const std::string& ADisplay, double AValue,
                         double APercent);
std::string PaymentData(const std::string& AType, double AAmount, const std::string& AName);
std::string ExactSumData(const std::string& AType, const std::string& AName);
std::string CashInOutData(int AOperNum, const std::string& AOperPass, double AAmount,
                          const std::string& AText);
std::string SetDateTimeData(const std::tm& ALocal);
std::string ReportDateData(const std::tm& ALocal);
std::string FMReportByDateData(const std::tm& AFrom, const std::tm& ATo);
std::string VATratesData(const std::string& APassword, double AA, double AB, double AC, double AD);
std::string LineData(const std::string& ALine, const std::string& AText);
std::string PaymentNameData(const std::string& ANum, const std::string& AName, double ARate);
std::string FiscalNumData(const std::string& APassword, const std::string& AVATNum,
                          const std::string& AFMNum, const std::string& AType);
std::string ConfirmFiscalisationData(const std::string& APassword);
std::string OpenNonFiscalData(int AOperNum, const std::string& AOperPass,
                              const std::string& APrintType);

// ---- the records read from the answers ----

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

struct TTremolCurrentReceiptInfo {
    bool IsOpen = false;
    int SalesNumber = 0;
    double Amount = 0;  // the sum of the subtotals by VAT group
    bool InitiatedPayment = false;
    bool FinalizedPayment = false;  // paid in full
    bool PowerDown = false;
    double ChangeAmount = 0;
    int CurrentReceiptNumber = 0;
};

struct TTremolVATratesRes {
    double VATrateA = 0, VATrateB = 0, VATrateC = 0, VATrateD = 0, VATrateE = 0;
    double AlteTaxeF = 0;
};

struct TTremolLineRes {
    std::string Line;
    std::string Text;
};

struct TTremolPaymentsRes {
    std::string NamePaym[9];  // NamePaym0 .. NamePaym8
};

// A number as the protocol writes one: blanks, an optional sign, digits and
// a point; nothing after it.
bool ParseNumber(std::string_view AText, double& AValue);
// 20h: the status bytes, with the state bits of the ping before it (no
// paper, overheated, no display). False when fewer than 7 bytes came.
bool ParseStatus(std::string_view ABytes, std::uint8_t APing, TTremolStatusRes& AOut);
// The answers below are texts, decoded from the code page.
bool ParseDateTime(std::string_view AText, std::tm& AOut);
bool ParseLastReceiptNum(std::string_view AText, TTremolLastAndTotalReceiptNumRes& AOut);
bool ParseCurrentReceiptInfo(std::string_view AText, TTremolCurrentReceiptInfo& AOut);
bool ParseVATrates(std::string_view AText, TTremolVATratesRes& AOut);
std::string ParseSerialNum(std::string_view AText);
TTremolVATNumRes ParseVATNum(std::string_view AText);
TTremolLineRes ParseLine(std::string_view AText);
TTremolPaymentsRes ParsePayments(std::string_view AText);

}  // namespace kv::tremol
