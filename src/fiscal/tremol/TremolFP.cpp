/*
 * Turns each device call into one exchange on the link: a builder from the command table makes the
 * data, FLink sends it, and for reading calls the answer is decoded and parsed into a value or a
 * result struct. The link is the only state, so one of the two settings calls has to come before
 * any command. Calls that just order an action drop the answer's data and report failure by
 * exception alone. An answer that arrives but cannot be parsed is thrown as tekProtocol with its
 * text quoted, while a bad argument is thrown before anything is sent.
 */
#include "fiscal/tremol/TremolFP.h"

#include <cmath>
#include <ctime>

namespace kv {
namespace {

namespace tr = tremol;

// Operator numbers travel as double so that EmptyDouble can mean "not given", but the commands
// using this need one, so an empty value is refused before the link is touched. Rounding to
// nearest keeps 2.9999 as operator 3, where a plain cast would give 2.
int Whole(double v) {
    if (TTremolFP::IsEmpty(v)) throw TTremolError(tekArgument, "Numar de operator lipsa");
    return static_cast<int>(std::llround(v));
}

// Returns the error instead of throwing it, so that the throw stays visible at each call site. The
// whole answer is quoted because the log is often the only trace of what the printer sent.
TTremolError BadAnswer(const char* what, const std::string& answer) {
    return TTremolError(tekProtocol,
                        std::string("Raspuns nerecunoscut (") + what + "): \"" + answer + "\"");
}

}  // namespace

TTremolFP::TTremolFP() = default;

// Only the answer is converted here. The data goes to the link as it is, so any text in it must
// already be in the printer's code page when it arrives, which is the job of the builders and of
// DeviceText.
std::string TTremolFP::Text(std::uint8_t cmd, const std::string& data) {
    return tr::FromDevice(FLink.Command(cmd, data));
}

void TTremolFP::ServerSetDeviceSerialPortSettings(const std::string& serialPort, int baudRate) {
    FLink.OpenSerial(serialPort, baudRate);
}

void TTremolFP::ServerSetDeviceTcpSettings(const std::string& ip, int tcpPort,
                                           const std::string& password) {
    FLink.OpenTcp(ip, tcpPort, tr::DeviceText(password));
}

void TTremolFP::ReadCountryAndEncoding(std::string& Country, std::string& Encoding) {
    // This request has no command code and goes through Query, so Text cannot serve it and the
    // answer is decoded here.
    const std::string answer = tr::FromDevice(FLink.Query(tr::CountryQuery()));
    if (!tr::ParseCountryAnswer(answer, Country, Encoding)) throw BadAnswer("GS M", answer);
}

TTremolStatusRes TTremolFP::ReadStatus() {
    // The status answer stays undecoded because its bytes are flags, not text: a code page
    // conversion could change bytes of 80h and above, and with them the length that the error
    // reports.
    const std::string s = FLink.Command(tr::tcReadStatus, {});
    TTremolStatusRes r;
    if (!tr::ParseStatus(s, FLink.PingState(), r))
        throw TTremolError(tekProtocol,
                           "Raspuns de stare incomplet (" + std::to_string(s.size()) + " octeti)");
    return r;
}

std::string TTremolFP::ReadSerialNum() {
    return tr::ParseSerialNum(Text(tr::tcReadSerialNum));
}

TTremolVATNumRes TTremolFP::ReadVATNum() {
    return tr::ParseVATNum(Text(tr::tcReadVATNum));
}

std::string TTremolFP::ReadVersion() {
    return Text(tr::tcReadVersion);
}

TTimePoint TTremolFP::ReadDateTime() {
    const std::string s = Text(tr::tcReadDateTime);
    std::tm tm{};
    if (!tr::ParseDateTime(s, tm)) throw BadAnswer("data si ora", s);
    // The printer's clock is taken as this machine's local time, the counterpart of SetDateTime,
    // which sends local time. A date that mktime cannot represent is treated like an unreadable
    // answer.
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) throw BadAnswer("data si ora", s);
    return std::chrono::system_clock::from_time_t(t);
}

void TTremolFP::SetDateTime(TTimePoint dt) {
    FLink.Command(tr::tcSetDateTime, tr::SetDateTimeData(LocalTm(dt)));
}

void TTremolFP::OpenReceipt(double OperNum, const std::string& OperPass,
                            const std::string& OptionFiscalReceiptPrintType) {
    FLink.Command(tr::tcOpenReceipt,
                  tr::OpenReceiptData(Whole(OperNum), OperPass, OptionFiscalReceiptPrintType));
}

void TTremolFP::OpenSpecialDocumentReceipt(double OperNum, const std::string& OperPass,
                                           const std::string& OptionCustomerReceiptPrintType,
                                           const std::string& CustomerVATNum,
                                           const std::string& InvRecipient,
                                           const std::string& InvFree1, const std::string& InvFree2,
                                           const std::string& InvFree3, const std::string& InvFree4,
                                           const std::string& Address) {
    FLink.Command(tr::tcOpenSpecialDocumentReceipt,
                  tr::OpenSpecialDocumentData(
                      Whole(OperNum), OperPass, OptionCustomerReceiptPrintType, CustomerVATNum,
                      InvRecipient, InvFree1, InvFree2, InvFree3, InvFree4, Address));
}

void TTremolFP::SellPLUwithSpecifiedVAT(const std::string& NamePLU,
                                        const std::string& OptionVATClass, double Price,
                                        double Quantity, double DiscAddP, double DiscAddV) {
    FLink.Command(tr::tcSellPLU,
                  tr::SaleData(NamePLU, OptionVATClass, Price, Quantity, DiscAddP, DiscAddV));
}

void TTremolFP::StornoPLU(const std::string& NamePLU, const std::string& OptionVATClass,
                          double Price, double Quantity, double DiscAddP, double DiscAddV) {
    // The price goes out negative whatever sign the caller used: 5.00 and -5.00 both become -5.00.
    // The quantity is passed on as it is, so it has to be positive for the line to subtract; 2 at
    // -5.00 takes off 10.00, while -2 would add it.
    FLink.Command(tr::tcSellPLU, tr::SaleData(NamePLU, OptionVATClass, -std::fabs(Price), Quantity,
                                              DiscAddP, DiscAddV));
}

double TTremolFP::PrintDiscountOrAddition(const std::string& OptionType,
                                          const std::string& OptionDisplay, double DiscAddV,
                                          double DiscAddP) {
    const std::string s =
        Text(tr::tcDiscountOrAddition,
             tr::DiscountOrAdditionData(OptionType, OptionDisplay, DiscAddV, DiscAddP));
    double v = 0;
    // An empty answer is a plain acknowledgement and gives 0. The emptiness test must stay first,
    // since it guards the access to field 0; in a longer answer only that first field is read.
    if (!s.empty() && !tr::ParseNumber(tr::SplitFields(s)[0], v))
        throw BadAnswer("PrintDiscountOrAddition", s);
    return v;
}

double TTremolFP::Subtotal(const std::string& OptionPrinting, const std::string& OptionDisplay,
                           double DiscAddV, double DiscAddP) {
    const std::string s =
        Text(tr::tcSubtotal, tr::SubtotalData(OptionPrinting, OptionDisplay, DiscAddV, DiscAddP));
    double v = 0;
    // The answer is read by the same rule as in PrintDiscountOrAddition: empty gives 0, otherwise
    // the first field must be a number.
    if (!s.empty() && !tr::ParseNumber(tr::SplitFields(s)[0], v)) throw BadAnswer("Subtotal", s);
    return v;
}

void TTremolFP::Payment(const std::string& OptionPaymentType, double Amount,
                        const std::string& PaymentName) {
    FLink.Command(tr::tcPayment, tr::PaymentData(OptionPaymentType, Amount, PaymentName));
}

void TTremolFP::PayExactSum(const std::string& OptionPaymentType, const std::string& PaymentName) {
    // Shares its command code with Payment and differs only in the data, which holds no amount
    // from the caller.
    FLink.Command(tr::tcPayment, tr::ExactSumData(OptionPaymentType, PaymentName));
}

void TTremolFP::CloseReceipt() {
    FLink.Command(tr::tcCloseReceipt, {});
}

void TTremolFP::CancelReceipt() {
    FLink.Command(tr::tcCancelReceipt, {});
}

TTremolLastAndTotalReceiptNumRes TTremolFP::ReadLastAndTotalReceiptNum() {
    const std::string s = Text(tr::tcReadLastReceiptNum);
    TTremolLastAndTotalReceiptNumRes r;
    if (!tr::ParseLastReceiptNum(s, r)) throw BadAnswer("ReadLastAndTotalReceiptNum", s);
    return r;
}

TTremolCurrentReceiptInfo TTremolFP::ReadCurrentReceiptInfo() {
    const std::string s = Text(tr::tcReadCurrentReceiptInfo);
    TTremolCurrentReceiptInfo r;
    if (!tr::ParseCurrentReceiptInfo(s, r)) throw BadAnswer("ReadCurrentReceiptInfo", s);
    return r;
}

void TTremolFP::PrintText(const std::string& T) {
    FLink.Command(tr::tcPrintText, tr::DeviceText(T));
}

void TTremolFP::PrintDailyReport(const std::string& OptionZeroing) {
    // The option is the entire data of the command and is sent unconverted; the driver passes "Z"
    // or "X".
    FLink.Command(tr::tcDailyReport, OptionZeroing);
}

void TTremolFP::ReceivedOnAccount_PaidOut(double OperNum, const std::string& OperPass,
                                          double Amount, const std::string& T) {
    FLink.Command(tr::tcCashInOut, tr::CashInOutData(Whole(OperNum), OperPass, Amount, T));
}

void TTremolFP::PrintBriefFMReportByDate(TTimePoint StartDate, TTimePoint EndDate) {
    // Both ends are converted to local time, so the days covered are those of this machine's time
    // zone.
    FLink.Command(tr::tcPrintBriefFMReportByDate,
                  tr::FMReportByDateData(LocalTm(StartDate), LocalTm(EndDate)));
}

// Common body of the two Z number reads, which differ only in the command code. The whole answer
// must be one number, and anything else throws, so a 0 that comes back was really sent by the
// printer. The name in `what` is used for the error text alone.
double TTremolFP::ZReportNumFromDate(std::uint8_t cmd, TTimePoint date, const char* what) {
    const std::string s = Text(cmd, tr::ReportDateData(LocalTm(date)));
    double v = 0;
    if (!tr::ParseNumber(s, v)) throw BadAnswer(what, s);
    return v;
}

double TTremolFP::ReadFirstZReportNumFromDate(TTimePoint DateFrom) {
    return ZReportNumFromDate(tr::tcReadFirstZReportNumFromDate, DateFrom,
                              "ReadFirstZReportNumFromDate");
}

double TTremolFP::ReadLastZReportNumFromDate(TTimePoint DateFrom) {
    return ZReportNumFromDate(tr::tcReadLastZReportNumFromDate, DateFrom,
                              "ReadLastZReportNumFromDate");
}

TTremolVATratesRes TTremolFP::ReadVATrates() {
    const std::string s = Text(tr::tcReadVATrates);
    TTremolVATratesRes r;
    if (!tr::ParseVATrates(s, r)) throw BadAnswer("ReadVATrates", s);
    return r;
}

// Takes four rates, A to D, although ReadVATrates returns more groups than that.
void TTremolFP::ProgVATrates(const std::string& Password, double VATrateA, double VATrateB,
                             double VATrateC, double VATrateD) {
    FLink.Command(tr::tcProgVATrates,
                  tr::VATratesData(Password, VATrateA, VATrateB, VATrateC, VATrateD));
}

TTremolLineRes TTremolFP::ReadHeader(const std::string& OptionHeaderLine) {
    // The line option is sent without conversion, which is enough for the single digits the driver
    // passes.
    return tr::ParseLine(Text(tr::tcReadHeader, OptionHeaderLine));
}

void TTremolFP::ProgHeader(const std::string& OptionHeaderLine, const std::string& HeaderText) {
    FLink.Command(tr::tcProgHeader, tr::LineData(OptionHeaderLine, HeaderText));
}

void TTremolFP::StoreCurrentHeaderInFM(const std::string& Password) {
    FLink.Command(tr::tcStoreCurrentHeaderInFM, tr::DeviceText(Password));
}

TTremolLineRes TTremolFP::ReadFooter(const std::string& OptionFooterLine) {
    return tr::ParseLine(Text(tr::tcReadFooter, OptionFooterLine));
}

void TTremolFP::ProgFooter(const std::string& OptionFooterLine, const std::string& FooterText) {
    FLink.Command(tr::tcProgFooter, tr::LineData(OptionFooterLine, FooterText));
}

TTremolPaymentsRes TTremolFP::ReadPayments() {
    return tr::ParsePayments(Text(tr::tcReadPayments));
}

void TTremolFP::ProgPayment(const std::string& OptionPaymentNum, const std::string& Name,
                            double Rate) {
    FLink.Command(tr::tcProgPayment, tr::PaymentNameData(OptionPaymentNum, Name, Rate));
}

void TTremolFP::SetFiscalNum(const std::string& Password, const std::string& VATNum,
                             const std::string& FMNum,
                             const std::string& OptionTypeVATregistration) {
    FLink.Command(tr::tcSetFiscalNum,
                  tr::FiscalNumData(Password, VATNum, FMNum, OptionTypeVATregistration));
}

// Uses the command code of SetFiscalNum; the data alone makes it a confirmation.
void TTremolFP::ConfirmFiscalization(const std::string& Password) {
    FLink.Command(tr::tcSetFiscalNum, tr::ConfirmFiscalisationData(Password));
}

void TTremolFP::OpenNonFiscalReceipt(double OperNum, const std::string& OperPass,
                                     const std::string& OptionNonFiscalPrintType) {
    FLink.Command(tr::tcOpenNonFiscalReceipt,
                  tr::OpenNonFiscalData(Whole(OperNum), OperPass, OptionNonFiscalPrintType));
}

void TTremolFP::CloseNonFiscalReceipt() {
    FLink.Command(tr::tcCloseNonFiscalReceipt, {});
}

// For "|JY;Z;0007" the command code is 7Ch, the byte of '|', and the data is "JY;Z;0007". The
// first byte is taken before any conversion, so the code has to be a single-byte character. An
// input of one character sends a command with empty data.
std::string TTremolFP::DirectCommand(const std::string& Input) {
    if (Input.empty()) throw TTremolError(tekArgument, "Comanda directa goala");
    return tr::FromDevice(
        FLink.Command(static_cast<std::uint8_t>(Input[0]), tr::ToDevice(Input.substr(1))));
}

std::string TTremolFP::RawRead(double Count, const std::string& EndChar) {
    // A count of 0 passes, while EmptyDouble is caught by its own test and need not be negative to
    // be refused.
    if (IsEmpty(Count) || Count < 0)
        throw TTremolError(tekArgument, "Numar de octeti invalid pentru citirea bruta");
    // -1 stands for "no end character". The cast to an unsigned byte keeps FFh at 255, where a
    // signed char would turn it into -1 and switch the end character off. Only the first byte of
    // EndChar counts, and the bytes read are returned undecoded because they may be binary.
    return FLink.RawRead(static_cast<std::size_t>(std::llround(Count)),
                         EndChar.empty() ? -1 : static_cast<std::uint8_t>(EndChar[0]));
}

}  // namespace kv
