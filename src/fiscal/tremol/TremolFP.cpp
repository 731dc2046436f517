#include "fiscal/tremol/TremolFP.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <ctime>

#include "platform/CodePageConverter.h"

namespace kv {
namespace {

namespace tr = tremol;

std::string ToDevice(const std::string& s) {
    TCodePageOptions o;
    o.WholeUtf8Characters = true;
    return ConvertCodePage("CP1250", "UTF-8", s, o);
}

// A text field in the printer's code page. The field separator cannot travel
// inside a field, nor can line ends: they become a comma and a blank.
std::string Text(const std::string& s) {
    std::string clean = s;
    for (char& c : clean) {
        if (c == ';') c = ',';
        if (c == '\r' || c == '\n') c = ' ';
    }
    return ToDevice(clean);
}

std::string FromDevice(const std::string& s) {
    return ConvertCodePage("UTF-8", "CP1250", s);
}

std::string Num(double v, int decimals) {
    if (TTremolFP::IsEmpty(v)) return {};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string out = buf;
    if (out == "-0.00" || out == "-0.000") out.erase(0, 1);
    return out;
}

std::string Whole(double v) {
    if (TTremolFP::IsEmpty(v)) return {};
    return std::to_string(static_cast<long long>(std::llround(v)));
}

std::string Date(TTimePoint t) {
    const std::tm tm = LocalTm(t);
    return fmt::format("{:02d}-{:02d}-{:04d}", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
}

std::string DateTime(TTimePoint t) {
    const std::tm tm = LocalTm(t);
    return fmt::format("{:02d}-{:02d}-{:04d} {:02d}:{:02d}:{:02d}", tm.tm_mday, tm.tm_mon + 1,
                       tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

double ParseNum(const std::string& s, const char* what) {
    double v = 0;
    const char* b = s.data();
    while (b < s.data() + s.size() && *b == ' ') ++b;
    auto [p, ec] = std::from_chars(b, s.data() + s.size(), v);
    if (ec != std::errc() || p == b)
        throw TTremolError(tekProtocol, std::string("Valoare nenumerica in raspuns (") + what +
                                            "): \"" + s + "\"");
    return v;
}

std::string Field(const std::vector<std::string>& f, std::size_t i) {
    return i < f.size() ? f[i] : std::string();
}

}  // namespace

TTremolFP::TTremolFP() = default;

std::string TTremolFP::Call(std::uint8_t cmd, const std::vector<std::string>& fields) {
    return FLink.Command(cmd, tr::JoinFields(fields));
}

std::vector<std::string> TTremolFP::CallFields(std::uint8_t cmd,
                                               const std::vector<std::string>& fields) {
    return tr::SplitFields(FromDevice(Call(cmd, fields)));
}

void TTremolFP::ServerSetDeviceSerialPortSettings(const std::string& serialPort, int baudRate) {
    FLink.OpenSerial(serialPort, baudRate);
}

void TTremolFP::ServerSetDeviceTcpSettings(const std::string& ip, int tcpPort,
                                           const std::string& password) {
    FLink.OpenTcp(ip, tcpPort, Text(password));
}

TTremolStatusRes TTremolFP::ReadStatus() {
    const std::string s = Call(tr::tcReadStatus, {});
    if (s.size() < static_cast<std::size_t>(tr::kStatusBytes))
        throw TTremolError(tekProtocol,
                           "Raspuns de stare incomplet (" + std::to_string(s.size()) + " octeti)");
    TTremolStatusRes r;
    r.FM_Read_only = tr::StatusBit(s, tr::tsFMReadOnly);
    r.Printer_not_ready_or_overheated = tr::StatusBit(s, tr::tsPrinterNotReadyOverheated);
    r.Incorrect_time = tr::StatusBit(s, tr::tsIncorrectTime);
    r.Incorrect_date = tr::StatusBit(s, tr::tsIncorrectDate);
    r.RAM_reset = tr::StatusBit(s, tr::tsRAMReset);
    r.Printer_not_ready_or_no_paper = tr::StatusBit(s, tr::tsPrinterNotReadyNoPaper);
    r.Opened_Non_fiscal_Receipt = tr::StatusBit(s, tr::tsOpenedNonFiscalReceipt);
    r.Opened_Fiscal_Receipt = tr::StatusBit(s, tr::tsOpenedFiscalReceipt);
    r.No_FM_module = tr::StatusBit(s, tr::tsNoFMModule);
    r.FM_error = tr::StatusBit(s, tr::tsFMError);
    r.FM_full = tr::StatusBit(s, tr::tsFMFull);
    r.FM_near_full = tr::StatusBit(s, tr::tsFMNearFull);
    r.FM_fiscalized = tr::StatusBit(s, tr::tsFMFiscalized);
    r.FM_produced = tr::StatusBit(s, tr::tsFMProduced);
    r.Missing_external_display = tr::StatusBit(s, tr::tsMissingExternalDisplay);
    r.Blocking_after_24_hours = tr::StatusBit(s, tr::tsBlockingAfter24Hours);
    r.Near_Paper_end = tr::StatusBit(s, tr::tsNearPaperEnd);
    r.EJ_near_full = tr::StatusBit(s, tr::tsEJNearFull);
    r.EJ_full = tr::StatusBit(s, tr::tsEJFull);
    return r;
}

std::string TTremolFP::ReadSerialNum() {
    return FromDevice(Call(tr::tcReadSerialNum, {}));
}

TTremolVATNumRes TTremolFP::ReadVATNum() {
    const auto f = CallFields(tr::tcReadVATNum, {});
    return {Field(f, 0), Field(f, 1), Field(f, 2)};
}

std::string TTremolFP::ReadVersion() {
    return FromDevice(Call(tr::tcReadVersion, {}));
}

TTimePoint TTremolFP::ReadDateTime() {
    const std::string s = FromDevice(Call(tr::tcReadDateTime, {}));
    std::tm tm{};
    int d = 0, mo = 0, y = 0, h = 0, mi = 0, se = 0;
    if (std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d", &d, &mo, &y, &h, &mi, &se) != 6)
        throw TTremolError(tekProtocol, "Data si ora nerecunoscute: \"" + s + "\"");
    tm.tm_mday = d;
    tm.tm_mon = mo - 1;
    tm.tm_year = y - 1900;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = se;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        throw TTremolError(tekProtocol, "Data si ora nerecunoscute: \"" + s + "\"");
    return std::chrono::system_clock::from_time_t(t);
}

void TTremolFP::SetDateTime(TTimePoint dt) {
    Call(tr::tcSetDateTime, {DateTime(dt)});
}

void TTremolFP::OpenReceipt(double OperNum, const std::string& OperPass,
                            const std::string& OptionFiscalReceiptPrintType) {
    Call(tr::tcOpenReceipt, {Whole(OperNum), Text(OperPass), OptionFiscalReceiptPrintType});
}

void TTremolFP::OpenSpecialDocumentReceipt(double OperNum, const std::string& OperPass,
                                           const std::string& OptionCustomerReceiptPrintType,
                                           const std::string& CustomerVATNum,
                                           const std::string& InvRecipient,
                                           const std::string& InvFree1, const std::string& InvFree2,
                                           const std::string& InvFree3, const std::string& InvFree4,
                                           const std::string& Address) {
    Call(tr::tcOpenSpecialDocumentReceipt,
         {Whole(OperNum), Text(OperPass), OptionCustomerReceiptPrintType, Text(CustomerVATNum),
          Text(InvRecipient), Text(InvFree1), Text(InvFree2), Text(InvFree3), Text(InvFree4),
          Text(Address)});
}

void TTremolFP::SellPLUwithSpecifiedVAT(const std::string& NamePLU,
                                        const std::string& OptionVATClass, double Price,
                                        double Quantity, double DiscAddP, double DiscAddV,
                                        const std::string& DiscNamed, const std::string& Category,
                                        const std::string& NamePLUextension,
                                        const std::string& AdditionalNamePLU) {
    Call(tr::tcSellPLU, {Text(NamePLU), OptionVATClass, Num(Price, 2), Num(Quantity, 3),
                         Num(DiscAddP, 2), Num(DiscAddV, 2), Text(DiscNamed), Text(Category),
                         Text(NamePLUextension), Text(AdditionalNamePLU)});
}

void TTremolFP::StornoPLU(const std::string& NamePLU, const std::string& OptionVATClass,
                          double Price, double Quantity, double DiscAddP, double DiscAddV,
                          const std::string& DiscNamed, const std::string& Category,
                          const std::string& NamePLUextension,
                          const std::string& AdditionalNamePLU) {
    Call(tr::tcStornoPLU, {Text(NamePLU), OptionVATClass, Num(Price, 2), Num(Quantity, 3),
                           Num(DiscAddP, 2), Num(DiscAddV, 2), Text(DiscNamed), Text(Category),
                           Text(NamePLUextension), Text(AdditionalNamePLU)});
}

double TTremolFP::PrintDiscountOrAddition(const std::string& OptionType,
                                          const std::string& OptionDisplay, double DiscAddV,
                                          double DiscAddP) {
    const auto f = CallFields(tr::tcPrintDiscountOrAddition,
                              {OptionType, OptionDisplay, Num(DiscAddV, 2), Num(DiscAddP, 2)});
    return f.empty() ? 0.0 : ParseNum(f[0], "PrintDiscountOrAddition");
}

double TTremolFP::Subtotal(const std::string& OptionPrinting, const std::string& OptionDisplay,
                           double DiscAddV, double DiscAddP) {
    const auto f = CallFields(tr::tcSubtotal,
                              {OptionPrinting, OptionDisplay, Num(DiscAddV, 2), Num(DiscAddP, 2)});
    return f.empty() ? 0.0 : ParseNum(f[0], "Subtotal");
}

void TTremolFP::Payment(const std::string& OptionPaymentType, double Amount,
                        const std::string& PaymentName) {
    Call(tr::tcPayment, {OptionPaymentType, Num(Amount, 2), Text(PaymentName)});
}

void TTremolFP::PayExactSum(const std::string& OptionPaymentType, const std::string& PaymentName) {
    Call(tr::tcPayExactSum, {OptionPaymentType, Text(PaymentName)});
}

void TTremolFP::CloseReceipt() {
    Call(tr::tcCloseReceipt, {});
}

void TTremolFP::CancelReceipt() {
    Call(tr::tcCancelReceipt, {});
}

TTremolLastAndTotalReceiptNumRes TTremolFP::ReadLastAndTotalReceiptNum() {
    const auto f = CallFields(tr::tcReadLastAndTotalReceiptNum, {});
    TTremolLastAndTotalReceiptNumRes r;
    r.LastReceiptNum = ParseNum(Field(f, 0), "LastReceiptNum");
    r.TotalReceiptCounter = ParseNum(Field(f, 1), "TotalReceiptCounter");
    return r;
}

void TTremolFP::PrintText(const std::string& T) {
    Call(tr::tcPrintText, {Text(T)});
}

void TTremolFP::PrintDailyReport(const std::string& OptionZeroing) {
    Call(tr::tcPrintDailyReport, {OptionZeroing});
}

void TTremolFP::ReceivedOnAccount_PaidOut(double OperNum, const std::string& OperPass,
                                          double Amount, const std::string& T) {
    Call(tr::tcReceivedOnAccountPaidOut, {Whole(OperNum), Text(OperPass), Num(Amount, 2), Text(T)});
}

void TTremolFP::PrintBriefFMReportByDate(TTimePoint StartDate, TTimePoint EndDate) {
    Call(tr::tcPrintBriefFMReportByDate, {Date(StartDate), Date(EndDate)});
}

double TTremolFP::ReadFirstZReportNumFromDate(TTimePoint DateFrom) {
    const auto f = CallFields(tr::tcReadFirstZReportNumFromDate, {Date(DateFrom)});
    return ParseNum(Field(f, 0), "ReadFirstZReportNumFromDate");
}

double TTremolFP::ReadLastZReportNumFromDate(TTimePoint DateFrom) {
    const auto f = CallFields(tr::tcReadLastZReportNumFromDate, {Date(DateFrom)});
    return ParseNum(Field(f, 0), "ReadLastZReportNumFromDate");
}

TTremolVATratesRes TTremolFP::ReadVATrates() {
    const auto f = CallFields(tr::tcReadVATrates, {});
    TTremolVATratesRes r;
    r.VATrateA = ParseNum(Field(f, 0), "VATrateA");
    r.VATrateB = ParseNum(Field(f, 1), "VATrateB");
    r.VATrateC = ParseNum(Field(f, 2), "VATrateC");
    r.VATrateD = ParseNum(Field(f, 3), "VATrateD");
    r.VATrateE = ParseNum(Field(f, 4), "VATrateE");
    r.AlteTaxeF = ParseNum(Field(f, 5), "AlteTaxeF");
    return r;
}

void TTremolFP::ProgVATrates(const std::string& Password, double VATrateA, double VATrateB,
                             double VATrateC, double VATrateD) {
    Call(tr::tcProgVATrates,
         {Text(Password), Num(VATrateA, 2), Num(VATrateB, 2), Num(VATrateC, 2), Num(VATrateD, 2)});
}

TTremolHeaderRes TTremolFP::ReadHeader(const std::string& OptionHeaderLine) {
    const std::string s = FromDevice(Call(tr::tcReadHeader, {OptionHeaderLine}));
    const std::size_t p = s.find(';');
    if (p == std::string::npos) return {s, ""};
    return {s.substr(0, p), s.substr(p + 1)};
}

void TTremolFP::ProgHeader(const std::string& OptionHeaderLine, const std::string& HeaderText) {
    Call(tr::tcProgHeader, {OptionHeaderLine, Text(HeaderText)});
}

void TTremolFP::StoreCurrentHeaderInFM(const std::string& Password) {
    Call(tr::tcStoreCurrentHeaderInFM, {Text(Password)});
}

TTremolFooterRes TTremolFP::ReadFooter(const std::string& OptionFooterLine) {
    const std::string s = FromDevice(Call(tr::tcReadFooter, {OptionFooterLine}));
    const std::size_t p = s.find(';');
    if (p == std::string::npos) return {s, ""};
    return {s.substr(0, p), s.substr(p + 1)};
}

void TTremolFP::ProgFooter(const std::string& OptionFooterLine, const std::string& FooterText) {
    Call(tr::tcProgFooter, {OptionFooterLine, Text(FooterText)});
}

TTremolPaymentsRes TTremolFP::ReadPayments() {
    const auto f = CallFields(tr::tcReadPayments, {});
    TTremolPaymentsRes r;
    for (std::size_t i = 0; i < 9; ++i) r.NamePaym[i] = Field(f, i);
    return r;
}

void TTremolFP::ProgPayment(const std::string& OptionPaymentNum, const std::string& Name,
                            double Rate) {
    Call(tr::tcProgPayment, {OptionPaymentNum, Text(Name), Num(Rate, 5)});
}

void TTremolFP::SetFiscalNum(const std::string& Password, const std::string& VATNum,
                             const std::string& FMNum,
                             const std::string& OptionTypeVATregistration) {
    Call(tr::tcSetFiscalNum,
         {Text(Password), Text(VATNum), Text(FMNum), OptionTypeVATregistration});
}

void TTremolFP::ConfirmFiscalization(const std::string& Password) {
    Call(tr::tcConfirmFiscalization, {Text(Password)});
}

void TTremolFP::OpenNonFiscalReceipt(double OperNum, const std::string& OperPass,
                                     const std::string& OptionNonFiscalPrintType) {
    Call(tr::tcOpenNonFiscalReceipt, {Whole(OperNum), Text(OperPass), OptionNonFiscalPrintType});
}

void TTremolFP::CloseNonFiscalReceipt() {
    Call(tr::tcCloseNonFiscalReceipt, {});
}

std::string TTremolFP::DirectCommand(const std::string& Input) {
    if (Input.empty()) throw TTremolError(tekArgument, "Comanda directa goala");
    return FromDevice(
        FLink.Command(static_cast<std::uint8_t>(Input[0]), ToDevice(Input.substr(1))));
}

std::string TTremolFP::RawRead(double Count, const std::string& EndChar) {
    if (IsEmpty(Count) || Count < 0)
        throw TTremolError(tekArgument, "Numar de octeti invalid pentru citirea bruta");
    return FLink.RawRead(static_cast<std::size_t>(std::llround(Count)),
                         EndChar.empty() ? -1 : static_cast<std::uint8_t>(EndChar[0]));
}

}  // namespace kv
