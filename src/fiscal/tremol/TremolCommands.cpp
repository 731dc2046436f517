/*
 * Builds the data part of printer commands and turns the answers into records, without sending
 * anything itself. On the way out, free texts pass through DeviceText and numbers through Fixed or
 * Rate, and the builders join them in a fixed order; short codes such as a print type go in as
 * they are, so callers must keep ';' out of them. On the way in, ParseStatus takes raw bytes,
 * while the other parsers take decoded text and mostly pick fields by position. Parsers returning
 * bool reject malformed input; those returning a record or string leave missing fields empty. The
 * only state is one converter per direction and thread.
 */
#include "fiscal/tremol/TremolCommands.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>

#include "fiscal/tremol/TremolFrames.h"
#include "platform/CodePageConverter.h"

namespace kv::tremol {
namespace {

constexpr std::size_t kArticleName = 36;

std::string Fixed(double v, int decimals) {
    std::string out = fmt::format("{:.{}f}", v, decimals);
    // A small negative value can round to "-0.00", as -0.004 does with two decimals. When nothing
    // but zeros, point and sign is left, the sign is dropped and "0.00" goes out.
    if (out.find_first_not_of("-0.") == std::string::npos && out[0] == '-') out.erase(0, 1);
    return out;
}

std::string Amount(double v) {
    return Fixed(v, 2);
}

// "##.##" (P19 42h).
std::string Rate(double v) {
    // The width of 5 includes the point, so 9 becomes "09.00" and 19 becomes "19.00".
    return fmt::format("{:05.2f}", v);
}

// A marked optional number: the marker and the number, or nothing.
std::string Marked(char marker, double v, int decimals) {
    // The marker alone identifies the field, so a number that is not given leaves no gap behind.
    // With '*' and three decimals, 2 becomes "*2.000".
    return IsGiven(v) ? marker + Fixed(v, decimals) : std::string();
}

// An optional text written {;X}: left out, separator and all, when empty.
std::string Optional(const std::string& text) {
    return text.empty() ? std::string() : ";" + DeviceText(text);
}

// The leading pair shared by the commands that name an operator. The password goes through
// DeviceText so that a ';' in it cannot shift the fields after it.
std::string Operator(int num, const std::string& pass) {
    return std::to_string(num) + ";" + DeviceText(pass);
}

// Reads a missing field as empty text, which lets the parsers that cannot fail accept short
// answers.
std::string Field(const std::vector<std::string>& f, std::size_t i) {
    return i < f.size() ? f[i] : std::string();
}

// Bits count from 0 at the low end. There is no length check here, so the caller must know that
// the byte exists.
bool Bit(std::string_view bytes, int byte, int bit) {
    return (static_cast<std::uint8_t>(bytes[byte]) >> bit & 1) != 0;
}

// Accepts a whole number even when it is written with decimals: "12.00" gives 12, "12.5" is
// refused. On false v keeps its value.
bool Whole(std::string_view s, int& v) {
    double d = 0;
    if (!ParseNumber(s, d) || d != std::floor(d)) return false;
    v = static_cast<int>(d);
    return true;
}

// Only the exact texts "0" and "1" count; an empty or padded field is an error and not a false.
bool Flag(std::string_view s, bool& v) {
    if (s != "0" && s != "1") return false;
    v = s == "1";
    return true;
}

}  // namespace

bool IsReadCommand(std::uint8_t ACmd) {
    switch (ACmd) {
        case tcReadStatus:
        case tcReadVersion:
        case tcReadSerialNum:
        case tcReadVATNum:
        case tcReadVATrates:
        case tcReadPayments:
        case tcReadDateTime:
        case tcReadHeader:
        case tcReadFooter:
        case tcReadLastReceiptNum:
        case tcReadCurrentReceiptInfo:
        case tcReadFirstZReportNumFromDate:
        case tcReadLastZReportNumFromDate:
            return true;
        // A code missing from the list counts as one that acts, so a new reading command has to be
        // added above to be treated as a read.
        default:
            return false;
    }
}

// Every command's text and every answer goes through these: one converter
// per direction and thread, opened once, instead of opening the code page
// anew for each text (a converter keeps state within a conversion only, and
// is never shared between threads).
std::string ToDevice(std::string_view AUtf8) {
    static thread_local TCodePageConverter converter("CP1250", "UTF-8", [] {
        TCodePageOptions o;
        o.WholeUtf8Characters = true;
        return o;
    }());
    return converter.Convert(AUtf8);
}

std::string DeviceText(std::string_view AUtf8) {
    std::string clean(AUtf8);
    // Each replacement is one character for one, so the length stays the same; a CR LF pair
    // becomes two blanks. It runs before the conversion, on ASCII characters that never occur
    // inside a multi-byte UTF-8 sequence.
    for (char& c : clean) {
        if (c == ';') c = ',';
        if (c == '\r' || c == '\n') c = ' ';
    }
    return ToDevice(clean);
}

std::string FromDevice(std::string_view ABytes) {
    static thread_local TCodePageConverter converter("UTF-8", "CP1250");
    return converter.Convert(ABytes);
}

std::string OpenReceiptData(int AOperNum, const std::string& AOperPass,
                            const std::string& APrintType) {
    return Operator(AOperNum, AOperPass) + ";" + APrintType;
}

std::string OpenSpecialDocumentData(int AOperNum, const std::string& AOperPass,
                                    const std::string& APrintType, const std::string& AVATNum,
                                    const std::string& ARecipient, const std::string& AFree1,
                                    const std::string& AFree2, const std::string& AFree3,
                                    const std::string& AFree4, const std::string& AAddress) {
    std::string out = Operator(AOperNum, AOperPass) + ";" + APrintType + ";" + DeviceText(AVATNum);
    // The buyer's further lines, up to the last one given.
    const std::string rest[] = {ARecipient, AFree1, AFree2, AFree3, AFree4, AAddress};
    // One past the last filled entry. Empty entries before it are still sent as empty fields,
    // because the printer tells them apart by position: with only AFree2 given this is 3 and the
    // loop adds ";;;" and the text. With none given nothing is added.
    std::size_t given = 0;
    for (std::size_t i = 0; i < std::size(rest); ++i)
        if (!rest[i].empty()) given = i + 1;
    for (std::size_t i = 0; i < given; ++i) out += ";" + DeviceText(rest[i]);
    return out;
}

std::string SaleData(const std::string& AName, const std::string& AVATClass, double APrice,
                     double AQuantity, double APercent, double AValue) {
    std::string name = DeviceText(AName);
    // Padded or cut after the conversion, when one character is one byte of CP1250, so the field
    // is exactly 36 wide on the wire whatever diacritics the name holds.
    name.resize(kArticleName, ' ');
    // No ';' stands before the optional parts, as their markers separate them. A price of 2.5 with
    // quantity 2 and percent -10 ends in "2.50*2.000,-10.00".
    return name + ";" + AVATClass + ";" + Amount(APrice) + Marked('*', AQuantity, 3) +
           Marked(',', APercent, 2) + Marked(':', AValue, 2);
}

std::string DiscountOrAdditionData(const std::string& AType, const std::string& ADisplay,
                                   double AValue, double APercent) {
    // The value comes before the percentage here and in SubtotalData, the reverse of SaleData.
    return AType + ";" + ADisplay + Marked(':', AValue, 2) + Marked(',', APercent, 2);
}

std::string SubtotalData(const std::string& APrinting, const std::string& ADisplay, double AValue,
                         double APercent) {
    return APrinting + ";" + ADisplay + Marked(':', AValue, 2) + Marked(',', APercent, 2);
}

std::string PaymentData(const std::string& AType, double AAmount, const std::string& AName) {
    return AType + ";" + Amount(AAmount) + Optional(AName);
}

std::string ExactSumData(const std::string& AType, const std::string& AName) {
    // The escaped quote is the whole amount field, standing where PaymentData writes a number.
    return AType + ";\"" + Optional(AName);
}

std::string CashInOutData(int AOperNum, const std::string& AOperPass, double AAmount,
                          const std::string& AText) {
    // The sign of AAmount passes through Amount unchanged, and it alone decides between paying in
    // and taking out.
    return Operator(AOperNum, AOperPass) + ";0;" + Amount(AAmount) + Optional(AText);
}

std::string SetDateTimeData(const std::tm& ALocal) {
    // tm_mon counts from 0 and tm_year from 1900, hence the + 1 and the remainder: the year 2025
    // is held as 125 and goes out as "25".
    return fmt::format("{:02d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", ALocal.tm_mday,
                       ALocal.tm_mon + 1, ALocal.tm_year % 100, ALocal.tm_hour, ALocal.tm_min,
                       ALocal.tm_sec);
}

std::string ReportDateData(const std::tm& ALocal) {
    return fmt::format("{:02d}{:02d}{:02d}", ALocal.tm_mday, ALocal.tm_mon + 1,
                       ALocal.tm_year % 100);
}

std::string FMReportByDateData(const std::tm& AFrom, const std::tm& ATo) {
    return ReportDateData(AFrom) + ";" + ReportDateData(ATo);
}

std::string VATratesData(const std::string& APassword, double AA, double AB, double AC, double AD) {
    // All four rates are mandatory fields, so kNotGiven cannot be used to leave one out as it can
    // with marked numbers.
    return DeviceText(APassword) + ";" + Rate(AA) + ";" + Rate(AB) + ";" + Rate(AC) + ";" +
           Rate(AD);
}

std::string LineData(const std::string& ALine, const std::string& AText) {
    return ALine + ";" + DeviceText(AText);
}

std::string PaymentNameData(const std::string& ANum, const std::string& AName, double ARate) {
    // The rate as ####.##### (P19 44h).
    return ANum + ";" + DeviceText(AName) + (IsGiven(ARate) ? ";" + Fixed(ARate, 5) : "");
}

std::string FiscalNumData(const std::string& APassword, const std::string& AVATNum,
                          const std::string& AFMNum, const std::string& AType) {
    return DeviceText(APassword) + ";" + DeviceText(AVATNum) + ";" + DeviceText(AFMNum) + ";" +
           AType;
}

std::string ConfirmFiscalisationData(const std::string& APassword) {
    // Travels under the same code as FiscalNumData; the fixed "2" in the second field is what
    // marks it as the confirmation.
    return DeviceText(APassword) + ";2";
}

std::string OpenNonFiscalData(int AOperNum, const std::string& AOperPass,
                              const std::string& APrintType) {
    return Operator(AOperNum, AOperPass) + ";0;" + APrintType;
}

bool ParseNumber(std::string_view AText, double& AValue) {
    std::string_view s = AText;
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    // std::from_chars accepts a minus but neither blanks nor a plus, so those are taken off first.
    // It also ignores the locale, so the point stays the decimal sign on any system.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), AValue);
    // The number must reach the end of the text. "12%" fails here, yet AValue already holds 12 by
    // then, so callers must not use it after false.
    return ec == std::errc() && end == s.data() + s.size();
}

bool ParseStatus(std::string_view ABytes, std::uint8_t APing, TTremolStatusRes& AOut) {
    // Bytes 0..3 as P19 and PFU agree; of bytes 4..6 the sources differ by
    // country, and only the near end of the paper (6.4, P19) is read: RO?
    if (ABytes.size() < 7) return false;
    // Starts from a blank record, so flags with no source below, such as Blocking_after_24_hours,
    // read false and nothing survives from an earlier status.
    AOut = TTremolStatusRes{};
    AOut.FM_Read_only = Bit(ABytes, 0, 0);
    AOut.Printer_not_ready_or_overheated = Bit(ABytes, 0, 2);
    AOut.Incorrect_time = Bit(ABytes, 0, 3);  // P19 date/time not set, PFU incorrect clock
    AOut.Incorrect_date = Bit(ABytes, 0, 4);  // P19 date/time wrong, PFU incorrect date
    AOut.RAM_reset = Bit(ABytes, 0, 5);
    AOut.Printer_not_ready_or_no_paper = Bit(ABytes, 1, 0);
    AOut.Opened_Non_fiscal_Receipt = Bit(ABytes, 2, 0);
    AOut.Opened_Fiscal_Receipt = Bit(ABytes, 2, 1);
    AOut.EJ_near_full = Bit(ABytes, 2, 5);  // P19 SD card near full, PFU few receipts left
    AOut.EJ_full = Bit(ABytes, 2, 6);
    AOut.No_FM_module = Bit(ABytes, 3, 0);
    AOut.FM_error = Bit(ABytes, 3, 1);
    AOut.FM_full = Bit(ABytes, 3, 2);
    AOut.FM_near_full = Bit(ABytes, 3, 3);
    AOut.FM_fiscalized = Bit(ABytes, 3, 5);
    AOut.FM_produced = Bit(ABytes, 3, 6);
    AOut.Near_Paper_end = Bit(ABytes, 6, 4);
    // No status bit tells these; the ping does (P19 §1.3). Bit 4.0 is the
    // automatic cutting setting, not the display. The 24-hour block has no
    // bit at all: it comes as STE1 3Bh when a command is refused.
    AOut.Printer_not_ready_or_no_paper |= (APing & kPingNoPaper) != 0;
    AOut.Printer_not_ready_or_overheated |= (APing & kPingOverheated) != 0;
    AOut.Missing_external_display = (APing & kPingNoDisplay) != 0;
    return true;
}

bool ParseDateTime(std::string_view AText, std::tm& AOut) {
    // DD-MM-YYYY HH:MM
    const std::string s(AText);
    int d = 0, mo = 0, y = 0, h = 0, mi = 0, used = 0;
    // The length and separators are checked first because sscanf would skip blanks and take
    // shorter numbers.
    if (s.size() != 16 || s[2] != '-' || s[5] != '-' || s[10] != ' ' || s[13] != ':') return false;
    // %n stores how many characters were read and is not counted in the result, hence 5 and not 6.
    // Comparing it with the length refuses text left over after the minutes.
    if (std::sscanf(s.c_str(), "%2d-%2d-%4d %2d:%2d%n", &d, &mo, &y, &h, &mi, &used) != 5 ||
        static_cast<std::size_t>(used) != s.size() || d < 1 || d > 31 || mo < 1 || mo > 12 ||
        h > 23 || mi > 59 || h < 0 || mi < 0)
        return false;
    AOut = std::tm{};
    AOut.tm_mday = d;
    AOut.tm_mon = mo - 1;
    AOut.tm_year = y - 1900;
    AOut.tm_hour = h;
    AOut.tm_min = mi;
    // Leaves it to mktime to find out whether daylight saving time applies.
    AOut.tm_isdst = -1;
    return true;
}

bool ParseLastReceiptNum(std::string_view AText, TTremolLastAndTotalReceiptNumRes& AOut) {
    // Every source answers one counter; a second field, the library's total
    // counter, is read when the printer sends one.
    const auto f = SplitFields(AText);
    double last = 0, total = 0;
    if (f.empty() || !ParseNumber(f[0], last)) return false;
    // With a single field both counters get the same number: "123" gives 123 twice. A second field
    // that is present but unreadable fails the whole answer.
    total = last;
    if (f.size() > 1 && !ParseNumber(f[1], total)) return false;
    AOut.LastReceiptNum = last;
    AOut.TotalReceiptCounter = total;
    return true;
}

bool ParseCurrentReceiptInfo(std::string_view AText, TTremolCurrentReceiptInfo& AOut) {
    const auto f = SplitFields(AText);
    // Filled aside and copied out only at the end, so AOut is untouched when any field fails.
    TTremolCurrentReceiptInfo r;
    // Field 19 is the last one read, hence the minimum of 20; further fields are ignored.
    if (f.size() < 20 || !Flag(f[0], r.IsOpen) || !Whole(f[1], r.SalesNumber) ||
        !Flag(f[8], r.InitiatedPayment) || !Flag(f[9], r.FinalizedPayment) ||
        !Flag(f[10], r.PowerDown) || !ParseNumber(f[12], r.ChangeAmount) ||
        !Whole(f[19], r.CurrentReceiptNumber))
        return false;
    // The receipt's amount so far: its subtotals by VAT group, SubtotVAT0..2
    // then, after the payment fields, SubtotVAT3..7.
    for (const std::size_t i : {2u, 3u, 4u, 14u, 15u, 16u, 17u, 18u}) {
        double v = 0;
        if (!ParseNumber(f[i], v)) return false;
        r.Amount += v;
    }
    AOut = r;
    return true;
}

bool ParseVATrates(std::string_view AText, TTremolVATratesRes& AOut) {
    const auto f = SplitFields(AText);
    // The order of the pointers is the order of the fields in the answer, so the two must change
    // together.
    double* rates[] = {&AOut.VATrateA, &AOut.VATrateB, &AOut.VATrateC,
                       &AOut.VATrateD, &AOut.VATrateE, &AOut.AlteTaxeF};
    if (f.size() < std::size(rates)) return false;
    for (std::size_t i = 0; i < std::size(rates); ++i) {
        std::string_view v = f[i];
        // The printer may write "19.00%", and ParseNumber refuses anything after the digits.
        if (!v.empty() && v.back() == '%') v.remove_suffix(1);
        // Writes straight into AOut, so after false the rates before the bad one are already
        // replaced.
        if (!ParseNumber(v, *rates[i])) return false;
    }
    return true;
}

std::string ParseSerialNum(std::string_view AText) {
    return Field(SplitFields(AText), 0);
}

TTremolVATNumRes ParseVATNum(std::string_view AText) {
    const auto f = SplitFields(AText);
    return {Field(f, 0), Field(f, 1), Field(f, 2)};
}

TTremolLineRes ParseLine(std::string_view AText) {
    // Cut at the first ';' only, so later ones stay in the text: "1;A;B" gives line "1" and text
    // "A;B". Without a separator the whole answer becomes Line.
    const std::size_t p = AText.find(';');
    if (p == std::string_view::npos) return {std::string(AText), ""};
    return {std::string(AText.substr(0, p)), std::string(AText.substr(p + 1))};
}

TTremolPaymentsRes ParsePayments(std::string_view AText) {
    const auto f = SplitFields(AText);
    TTremolPaymentsRes r;
    // Runs over the nine slots and not over the answer: missing names stay empty and extra fields
    // are dropped.
    for (std::size_t i = 0; i < std::size(r.NamePaym); ++i) r.NamePaym[i] = Field(f, i);
    return r;
}

}  // namespace kv::tremol
