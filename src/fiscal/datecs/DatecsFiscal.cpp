/*
 * Drives a Datecs fiscal printer by numbered commands whose data is a list of text fields. The
 * command methods go through Exec, which encodes the fields, sends them and splits the reply; the
 * methods then pick values by position, starting at field 1. Exec answering true only means a
 * reply came, so callers also test the device's code, where 0 is success. A sale runs as open,
 * sell lines, optional subtotal discount, payments and close, one command each, with the open
 * receipt held by the printer and not here. The driver's own state in this code is the code page
 * used for both directions and the last diagnostic result.
 */
#include "fiscal/datecs/DatecsFiscal.h"
#include "platform/Text.h"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>

namespace kv {
namespace {

// A reply may be shorter than expected; a missing field reads as empty text instead of going out
// of bounds.
std::string Field(const std::vector<std::string>& f, std::size_t i) {
    return i < f.size() ? f[i] : std::string();
}

// A missing field and an unreadable one both give def, so a caller that must tell them from a real
// value passes one the device would not send, such as -1.
int WholeOr(const std::vector<std::string>& f, std::size_t i, int def) {
    int v = 0;
    return i < f.size() && datecs::ParseWhole(f[i], v) ? v : def;
}

double NumberOr(const std::vector<std::string>& f, std::size_t i, double def) {
    double v = 0;
    return i < f.size() && datecs::ParseNumber(f[i], v) ? v : def;
}

std::string Code(int n) {
    return std::to_string(n);
}

// Discount type: 1 surcharge %, 2 discount %, 3 surcharge as sum, 4 discount as sum.
std::string DiscountType(double value, bool isPercent) {
    // The sign chooses between surcharge and discount, and callers send the magnitude separately:
    // -10 percent goes out as "2" with "10.00", and a sum of +5 as "3" with "5.00". Zero would
    // count as a discount, so both callers deal with it first.
    if (isPercent) return value > 0 ? "1" : "2";
    return value > 0 ? "3" : "4";
}

}  // namespace

// ---------------------------------------------------------------- code page

namespace {
// The comma-below s and t of Romanian, which the printers lack, go out as
// their cedilla forms, which they have.
std::string LegacyRomanian(const std::string& bad) {
    static const std::pair<const char*, const char*> kLegacy[] = {
        {"\xC8\x98", "\xC5\x9E"},  // S comma below -> S cedilla
        {"\xC8\x99", "\xC5\x9F"},
        {"\xC8\x9A", "\xC5\xA2"},  // T comma below -> T cedilla
        {"\xC8\x9B", "\xC5\xA3"},
    };
    // The comparison covers the whole of bad, so a replacement is found only when it holds exactly
    // one of these two-byte characters.
    for (const auto& [from, to] : kLegacy)
        if (bad == from) return std::string(to);
    return std::string();
}
}  // namespace

// The argument is moved into FName, so the two converters must read FName and not codePage.
// Members are initialised in the order the class declares them, which means FName has to be
// declared before FTo and FFrom.
TDatecsCodePage::TDatecsCodePage(std::string codePage)
    : FName(std::move(codePage)),
      FTo(FName, "UTF-8", TCodePageOptions{true, &LegacyRomanian}),
      FFrom("UTF-8", FName) {}

TDatecsCodePage::~TDatecsCodePage() = default;

std::string TDatecsCodePage::ToDevice(const std::string& utf8) {
    return FTo.Convert(utf8);
}

std::string TDatecsCodePage::FromDevice(const std::string& bytes) {
    return FFrom.Convert(bytes);
}

// ---------------------------------------------------------------- helpers

namespace datecs {

// Tab ends a field in the command data, so a tab inside a product name would shift the fields
// after it; it becomes a space like the other control characters. The cast matters: where char is
// signed, the bytes of UTF-8 letters are negative and would also be blanked.
std::string CleanTextField(std::string text) {
    for (auto& c : text)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return text;
}

// Rounds to a whole count of the smallest unit and builds the text from integers, so the separator
// is a point whatever the locale. For -0.05 with 2 decimals, units is -5, the whole part 0 and the
// remainder 5, giving "-0.05".
std::string FormatFixed(double value, int decimals) {
    double scale = std::pow(10.0, decimals);
    // A tiny nudge so that 2.675 (stored as 2.67499...) rounds as written.
    double scaled = value * scale;
    // Beyond what a 64-bit count of units holds (or not a number at all) the
    // rounding below has no defined result; callers refuse such amounts
    // before they get here, and this keeps the text at least true.
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.0e18)
        return std::isfinite(value) ? fmt::format("{:.{}f}", value, decimals) : "0";
    long long units = std::llround(scaled + (scaled >= 0 ? 1e-7 : -1e-7));
    // Taken from the rounded count and not from value, so -0.001 with 2 decimals gives "0.00"
    // without a minus sign.
    bool neg = units < 0;
    unsigned long long a = static_cast<unsigned long long>(neg ? -units : units);
    unsigned long long p = static_cast<unsigned long long>(std::llround(scale));
    std::string s = std::to_string(a / p);
    if (decimals > 0) {
        std::string frac = std::to_string(a % p);
        // The remainder loses its leading zeros as a number, so they are put back: 5 with two
        // decimals becomes "05".
        s += "." + std::string(static_cast<std::size_t>(decimals) - frac.size(), '0') + frac;
    }
    return neg ? "-" + s : s;
}

// Gives local time as day-month-year with a two-digit year. tm_mon counts from 0 and tm_year from
// 1900, so March 2025 (2 and 125) prints as 03 and 25.
std::string FormatDeviceDateTime(TTimePoint t) {
    std::tm tm = LocalTm(t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%02d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1,
                  tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// Accepts a number only if it fills the whole trimmed text: "12.50 " passes, "12x" and "1,5" do
// not. On failure out keeps its old value.
bool ParseNumber(const std::string& text, double& out) {
    std::string t = Trim(text, kAnySpace);
    if (t.empty()) return false;
    const char* b = t.data();
    // std::from_chars does not accept a leading plus sign, so it is stepped over here.
    if (*b == '+') ++b;
    double v = 0;
    auto [p, ec] = std::from_chars(b, t.data() + t.size(), v);
    if (ec != std::errc() || p != t.data() + t.size()) return false;
    out = v;
    return true;
}

// Same rules as ParseNumber for whole numbers: "12.0" fails because the point is left over, and a
// value that does not fit an int fails too, leaving out unchanged.
bool ParseWhole(const std::string& text, int& out) {
    std::string t = Trim(text, kAnySpace);
    if (t.empty()) return false;
    const char* b = t.data();
    if (*b == '+') ++b;
    int v = 0;
    auto [p, ec] = std::from_chars(b, t.data() + t.size(), v);
    if (ec != std::errc() || p != t.data() + t.size()) return false;
    out = v;
    return true;
}

std::string VATClassCode(TDatecsVATClass v) {
    switch (v) {
        case TDatecsVATClass::dvA:
            return "1";
        case TDatecsVATClass::dvB:
            return "2";
        case TDatecsVATClass::dvC:
            return "3";
        case TDatecsVATClass::dvD:
            return "4";
        case TDatecsVATClass::dvE:
            return "5";
        case TDatecsVATClass::dvAlteTaxe:
            return "6";
        case TDatecsVATClass::dvExempt:
            return "7";
    }
    // Reached only by a value outside the listed classes, which is sent with the code of class B.
    return "2";
}

// The cast to unsigned turns a negative value into a very large one, so the single comparison
// covers both ends of the range; whatever lies outside 0 to 9 is sent as "0".
std::string PaymentTypeCode(TDatecsPaymentType p) {
    auto n = static_cast<unsigned>(p);
    return n <= 9 ? std::to_string(n) : "0";
}

// Only a text made up entirely of dashes is changed, and its length is kept: "-----" becomes
// "~~~~~", while "a--" stays. Both free-text methods pass their text through here.
std::string DashLineToTildes(const std::string& text) {
    if (!text.empty() && text.find_first_not_of('-') == std::string::npos)
        return std::string(text.size(), '~');
    return text;
}

}  // namespace datecs

// ---------------------------------------------------------------- driver

TDatecsFiscal::TDatecsFiscal() : FCodePage(std::make_unique<TDatecsCodePage>()) {}
TDatecsFiscal::~TDatecsFiscal() = default;

// The new converter is built before the old one is dropped, so if building it throws, the previous
// code page stays in use. From then on it applies to both requests and replies.
void TDatecsFiscal::SetCodePage(const std::string& name) {
    FCodePage = std::make_unique<TDatecsCodePage>(name);
}

// Sends one command and splits its reply. True means only that SendCommand succeeded; the device's
// verdict is in code, which the caller must check. On failure reply is empty, so no fields of an
// earlier command linger in it.
bool TDatecsFiscal::Exec(int cmd, const std::vector<std::string>& fields,
                         std::vector<std::string>& reply, int& code,
                         const std::string& replySeparators) {
    std::string data;
    for (const auto& f : fields) {
        // Cleaning comes before the separator is added, or the separators would be blanked too.
        // Each field ends with a tab, the last and the empty ones included, so positions hold: "0"
        // and "12.50" become 0, tab, 12.50, tab.
        data += datecs::CleanTextField(f);
        data.push_back('\t');
    }
    std::string raw;
    bool ok = SendCommand(cmd, FCodePage->ToDevice(data), raw, code);
    reply = ok ? datecs::SplitFields(FCodePage->FromDevice(raw), replySeparators)
               : std::vector<std::string>{};
    return ok;
}

// Does nothing on an open connection. The diagnostic read after opening is informative: when it
// fails, that is logged and the connection stays open.
void TDatecsFiscal::Connect() {
    if (IsConnected()) return;
    OpenTransport();
    // OpenTransport returns no result here, so the connection state is asked again to learn
    // whether it worked.
    if (!IsConnected()) return;
    TDatecsDiagInfo d = ReadDiagnosticInfo();
    if (d.Success)
        Log(fmt::format("Diagnostic la conectare: model={} serie={} codfiscal={}", d.Name,
                        d.SerialNumber, d.TaxNumber));
    else
        Log("Diagnostic la conectare: nereusit (device conectat, dar fara raspuns valid).");
}

// The status comes from LastStatus, asked for right after command 74, and not from the reply's
// fields. That is why a nonzero code is logged but still answers true; only a failed exchange
// answers false and leaves out unchanged.
bool TDatecsFiscal::ReadStatus(TDatecsStatus& out) {
    std::vector<std::string> f;
    int code = -1;
    if (!Exec(74, {}, f, code)) return false;
    out = LastStatus();
    if (code != 0)
        Log("ReadStatus: comanda 74 a intors ErrorCode=" + Code(code) +
            " in campul DATA (posibil format nestandard pe acest hardware) - bitii de status din "
            "cadru au fost totusi cititi si sunt folositi.");
    return true;
}

// Combines commands 90, 99 and 123, the later ones filling or replacing what the earlier gave.
// Success reflects command 90 alone, yet command 123 is tried regardless, so an unsuccessful
// result may still carry a serial number.
TDatecsDiagInfo TDatecsFiscal::ReadDiagnosticInfo() {
    TDatecsDiagInfo d;
    std::vector<std::string> f;
    int code = -1;
    d.Success = Exec(90, {}, f, code);
    d.ErrorCode = code;
    if (d.Success) {
        // Field 7 is the highest one read, hence at least 8 fields. A shorter reply, or one with a
        // nonzero code, is kept whole in Name, joined by tabs, with ErrorCode set to 0.
        if (code == 0 && f.size() >= 8) {
            d.Name = f[1];
            d.FwRev = f[2];
            d.FwDate = f[3];
            d.FwTime = f[4];
            d.SerialNumber = f[7];
        } else {
            std::string whole;
            for (std::size_t i = 0; i < f.size(); ++i) whole += (i ? "\t" : "") + f[i];
            d.Name = whole;
            d.ErrorCode = 0;
        }
        std::string tax;
        if (ReadTaxNumber(tax)) d.TaxNumber = tax;
    }
    std::string serial, fiscal, tax;
    if (ReadDeviceIdentity(serial, fiscal, tax)) {
        // A serial number from command 123 takes precedence over the one from command 90. For the
        // tax number it is the reverse: the value from command 99 stays, and command 123 only
        // fills a gap.
        if (!serial.empty()) d.SerialNumber = serial;
        d.FiscalNumber = fiscal;
        if (d.TaxNumber.empty() && !tax.empty()) d.TaxNumber = tax;
    }
    // Stored after a failed read as well, so FLastDiag describes the latest attempt and not the
    // latest success.
    FLastDiag = d;
    return d;
}

// True with empty text is possible when the reply lacks field 1; ReadDiagnosticInfo then falls
// back to the number from command 123.
bool TDatecsFiscal::ReadTaxNumber(std::string& out) {
    std::vector<std::string> f;
    int code = -1;
    if (!Exec(99, {}, f, code) || code != 0) return false;
    out = Field(f, 1);
    return true;
}

// Fields absent from the reply come back empty while the answer is still true, so callers test
// each text before using it.
bool TDatecsFiscal::ReadDeviceIdentity(std::string& serial, std::string& fiscalNumber,
                                       std::string& taxNumber) {
    std::vector<std::string> f;
    int code = -1;
    if (!Exec(123, {"1"}, f, code) || code != 0) return false;
    serial = Field(f, 1);
    fiscalNumber = Field(f, 2);
    taxNumber = Field(f, 5);
    return true;
}

bool TDatecsFiscal::ReadDateTime(std::string& out) {
    std::vector<std::string> f;
    int code = -1;
    if (!Exec(62, {}, f, code) || code != 0) return false;
    out = Field(f, 1);
    return true;
}

// Fails unless both the open flag and the number can be read, and out then holds its default
// values. Unreadable receipt content is no failure: it only leaves HasContent unset.
bool TDatecsFiscal::ReadFiscalReceiptState(TDatecsReceiptState& out) {
    out = TDatecsReceiptState{};
    std::vector<std::string> f;
    int code = -1;
    int flag = 0;
    if (!Exec(76, {}, f, code) || code != 0 || !datecs::ParseWhole(Field(f, 1), flag) ||
        !datecs::ParseWhole(Field(f, 2), out.Number))
        return false;
    out.Open = flag != 0;
    // Fields 3 to 5: sale lines, total and paid amount of the open receipt.
    TDatecsReceiptState content = out;
    // Parsed into a copy because the chain stops at the first bad field. If the item count reads
    // but the amount does not, the half-filled copy is dropped, so out gets all three values or
    // none.
    content.HasContent = datecs::ParseWhole(Field(f, 3), content.Items) &&
                         datecs::ParseNumber(Field(f, 4), content.Amount) &&
                         datecs::ParseNumber(Field(f, 5), content.Paid);
    if (content.HasContent) out = content;
    return true;
}

TDatecsReceiptResult TDatecsFiscal::OpenFiscalReceipt(int operNum, const std::string& operPwd,
                                                      int tillNum, const std::string& buyerCui) {
    std::string buyer = buyerCui;
    auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // Drops a two-letter prefix, so "RO123" is sent as "123". The length test guarantees that
    // something remains: "RO" alone is left as it is, and so is "R123", whose second character is
    // a digit.
    if (buyer.size() >= 3 && isLetter(buyer[0]) && isLetter(buyer[1])) buyer.erase(0, 2);
    std::vector<std::string> data{Code(operNum), operPwd, Code(tillNum)};
    if (!buyerCui.empty()) {
        data.push_back("I");
        data.push_back(buyer);
    } else {
        // Without a buyer the two fields still go out, empty, so the command has five fields in
        // both cases.
        data.push_back("");
        data.push_back("");
    }
    TDatecsReceiptResult r;
    std::vector<std::string> f;
    int code = -1;
    r.Success = Exec(48, data, f, code) && code == 0;
    r.ErrorCode = code;
    if (!r.Success) {
        r.ErrorMsg = "Eroare deschidere bon (cod " + Code(code) + ")";
        return r;
    }
    r.SlipNumber = WholeOr(f, 1, 0);
    r.ZReportNum = WholeOr(f, 2, 0);
    return r;
}

// Sells one line on the open receipt. A positive discountValue is a surcharge and a negative one a
// discount; with zero, both discount fields stay empty.
TDatecsReceiptResult TDatecsFiscal::SellPLU(const std::string& pluName, TDatecsVATClass vatClass,
                                            double price, double quantity, const std::string& unit,
                                            int department, double discountValue,
                                            bool discountIsPercent) {
    std::string discType, discValue;
    if (discountValue != 0) {
        discType = DiscountType(discountValue, discountIsPercent);
        discValue = datecs::FormatFixed(std::fabs(discountValue), 2);
    }
    double p = price, q = quantity;
    // A negative quantity is sent as a negative price with a positive quantity: 4.50 times -2
    // becomes "-4.50" and "2.000". Taking the absolute price first keeps the sign negative even if
    // the price already was.
    if (quantity < 0) {
        p = -std::fabs(price);
        q = std::fabs(quantity);
    }
    // The order of the fields is their meaning to the device. Prices carry two decimals,
    // quantities three.
    std::vector<std::string> data{pluName,
                                  datecs::VATClassCode(vatClass),
                                  datecs::FormatFixed(p, 2),
                                  datecs::FormatFixed(q, 3),
                                  discType,
                                  discValue,
                                  Code(department),
                                  unit};
    TDatecsReceiptResult r;
    std::vector<std::string> f;
    int code = -1;
    r.Success = Exec(49, data, f, code) && code == 0;
    r.ErrorCode = code;
    if (!r.Success) {
        r.ErrorMsg = "Eroare vanzare articol (cod " + Code(code) + ")";
        return r;
    }
    r.SlipNumber = WholeOr(f, 1, 0);
    r.ZReportNum = WholeOr(f, 2, 0);
    return r;
}

TDatecsReceiptResult TDatecsFiscal::ApplySubtotalDiscount(double discountValue,
                                                          bool discountIsPercent) {
    TDatecsReceiptResult r;
    // Nothing to apply counts as success without contacting the device. Past this point
    // DiscountType would treat zero as a discount.
    if (discountValue == 0) {
        r.Success = true;
        return r;
    }
    std::vector<std::string> f;
    int code = -1;
    r.Success = Exec(51,
                     {"0", "0", DiscountType(discountValue, discountIsPercent),
                      datecs::FormatFixed(std::fabs(discountValue), 2)},
                     f, code) &&
                code == 0;
    r.ErrorCode = code;
    if (!r.Success) r.ErrorMsg = "Eroare discount/adaos subtotal (cod " + Code(code) + ")";
    return r;
}

// Pays towards the open receipt; several calls can follow one another for split payments. change
// is cleared first, so a failed call never leaves an older amount in it.
TDatecsReceiptResult TDatecsFiscal::Payment(TDatecsPaymentType type, double amount,
                                            double& change) {
    change = 0;
    TDatecsReceiptResult r;
    std::vector<std::string> f;
    int code = -1;
    r.Success =
        Exec(53, {datecs::PaymentTypeCode(type), datecs::FormatFixed(amount, 2)}, f, code) &&
        code == 0;
    r.ErrorCode = code;
    if (!r.Success) {
        r.ErrorMsg = "Eroare plata (cod " + Code(code) + ")";
        return r;
    }
    // Field 2 is taken as change only when field 1 is "R". With another mark the payment still
    // succeeds and change stays 0.
    if (f.size() >= 3 && f[1] == "R") change = NumberOr(f, 2, 0);
    return r;
}

// Closes the receipt and collects its numbers: DocNumber from field 1, ZReportNum from field 2 and
// SlipNumber from field 3. The raw fields are logged first, each with its index, so the mapping
// can be checked against a real device.
TDatecsReceiptResult TDatecsFiscal::CloseFiscalReceipt() {
    TDatecsReceiptResult r;
    std::vector<std::string> f;
    int code = -1;
    r.Success = Exec(56, {}, f, code) && code == 0;
    r.ErrorCode = code;
    if (!r.Success) {
        r.ErrorMsg = "Eroare inchidere bon (cod " + Code(code) + ")";
        return r;
    }
    Log("CloseFiscalReceipt: raspuns = \"" + datecs::JoinFields(f) + "\"");
    for (std::size_t i = 0; i < f.size(); ++i)
        Log(fmt::format("CloseFiscalReceipt: camp[{}] = \"{}\"", i, f[i]));
    r.DocNumber = WholeOr(f, 1, 0);
    r.ZReportNum = WholeOr(f, 2, 0);
    int slip = WholeOr(f, 3, 0);
    // A missing, unreadable or non-positive field 3 makes the document number stand in. With
    // fields 1 to 3 as 1520, 37 and 12 the slip is 12; without the third it is 1520.
    if (f.size() > 3 && slip > 0) {
        r.SlipNumber = slip;
    } else {
        r.SlipNumber = r.DocNumber;
        Log("CloseFiscalReceipt: raspunsul nu are al patrulea camp (numarul bonului fiscal) - se "
            "foloseste numarul unic de document (" +
            Code(r.DocNumber) + ") ca valoare de rezerva; vezi campurile logate mai sus.");
    }
    Log(fmt::format("CloseFiscalReceipt: bon fiscal nr. {}, raport Z nr. {}, secventa memorie {}",
                    r.SlipNumber, r.ZReportNum, r.DocNumber));
    return r;
}

// Finishes an open receipt by asking for the amount due, paying exactly that and closing. It stops
// at the first step that fails, so the close is sent only after the payment was accepted.
TDatecsReceiptResult TDatecsFiscal::ForceCloseWithExactPayment(TDatecsPaymentType type) {
    TDatecsReceiptResult r;
    std::vector<std::string> f;
    int code = -1;
    // The same command as in ApplySubtotalDiscount, with empty discount fields, so it only asks
    // for the subtotal; the amount due is read from field 2.
    if (!Exec(51, {"0", "0", "", ""}, f, code) || code != 0) {
        r.ErrorMsg = "Nu s-a putut citi suma datorata (Subtotal, cod " + Code(code) + ")";
        return r;
    }
    double due = 0;
    if (f.size() < 3 || !datecs::ParseNumber(f[2], due)) {
        r.ErrorMsg = "Raspuns Subtotal neasteptat (nu s-a putut citi suma).";
        return r;
    }
    double change = 0;
    TDatecsReceiptResult pay = Payment(type, due, change);
    if (!pay.Success) {
        // Puts the amount in front of Payment's own message, so both the sum tried and the
        // device's code reach the operator.
        pay.ErrorMsg =
            "Eroare la plata sumei exacte (" + datecs::FormatFixed(due, 2) + "): " + pay.ErrorMsg;
        return pay;
    }
    return CloseFiscalReceipt();
}

// errorMsg is written only on failure; after a success it holds whatever the caller had in it.
bool TDatecsFiscal::CancelFiscalReceipt(std::string& errorMsg) {
    std::vector<std::string> f;
    int code = -1;
    if (Exec(60, {}, f, code) && code == 0) return true;
    errorMsg = "Cod eroare Datecs: " + Code(code);
    return false;
}

// Every type other than drZ prints an X report. The report number lands in ZReportNum for both
// kinds, and SlipNumber is 0 since a report has none.
TDatecsReceiptResult TDatecsFiscal::PrintReport(TDatecsReportType type) {
    const std::string letter = type == TDatecsReportType::drZ ? "Z" : "X";
    TDatecsReceiptResult r;
    std::vector<std::string> f;
    int code = -1;
    r.Success = Exec(69, {letter}, f, code) && code == 0;
    r.ErrorCode = code;
    if (!r.Success) {
        r.ErrorMsg = "Eroare printare raport (cod " + Code(code) + ")";
        return r;
    }
    Log("PrintReport (" + letter + "): raspuns = \"" + datecs::JoinFields(f) + "\"");
    for (std::size_t i = 0; i < f.size(); ++i)
        Log(fmt::format("PrintReport: camp[{}] = \"{}\"", i, f[i]));
    r.SlipNumber = 0;
    r.ZReportNum = WholeOr(f, 1, 0);
    double total = 0;
    std::string list;
    // Fields 2 to 9 are the turnovers of classes A to H, so field 4 is shown as C. They are summed
    // for the log only and do not reach the result; the size test lets a shorter reply pass.
    for (std::size_t i = 2; i <= 9 && i < f.size(); ++i) {
        double v = NumberOr(f, i, 0);
        total += v;
        if (v != 0) list += fmt::format("{}={:.2f} ", static_cast<char>('A' + (i - 2)), v);
    }
    if (!list.empty())
        Log(fmt::format("PrintReport ({}): raport nr. {}, rulaj pe clase de TVA: {}- total {:.2f}",
                        letter, r.ZReportNum, list, total));
    else
        Log(fmt::format("PrintReport ({}): raport nr. {}, fara rulaj pe clase de TVA in raspuns.",
                        letter, r.ZReportNum));
    // The report has already been printed by now, so an unreadable number is logged and does not
    // turn the result into a failure.
    if (type == TDatecsReportType::drZ && r.ZReportNum < 1)
        Log("PrintReport (Z): numarul raportului Z nu a putut fi citit din campul 1 al "
            "raspunsului - \"zReportNumber\" va ramane 0 in raspunsul API si in inchiderea "
            "salvata; vezi campurile logate mai sus.");
    return r;
}

// The sign of amount picks the direction and the magnitude is sent apart: -50 goes out as "1" and
// "50.00", while zero counts as "0". Unlike the other commands, the reply is split at commas as
// well as tabs, and the balance is then field 1.
TDatecsReceiptResult TDatecsFiscal::CashInOut(double amount) {
    TDatecsReceiptResult r;
    std::vector<std::string> f;
    int code = -1;
    r.Success = Exec(70, {amount >= 0 ? "0" : "1", datecs::FormatFixed(std::fabs(amount), 2)}, f,
                     code, "\t,") &&
                code == 0;
    r.ErrorCode = code;
    if (!r.Success) {
        r.ErrorMsg = "Eroare depunere/retragere numerar (cod " + Code(code) + ")";
        return r;
    }
    r.CashBalance = NumberOr(f, 1, 0);
    return r;
}

// Only the text is set; the six empty fields keep the command's layout.
bool TDatecsFiscal::PrintFreeFiscalText(const std::string& text) {
    std::vector<std::string> f;
    int code = -1;
    return Exec(54, {datecs::DashLineToTildes(text), "", "", "", "", "", ""}, f, code) && code == 0;
}

// Starts a non-fiscal document; PrintFreeNonFiscalText adds its lines and CloseNonFiscalReceipt
// ends it.
TDatecsReceiptResult TDatecsFiscal::OpenNonFiscalReceipt() {
    TDatecsReceiptResult r;
    std::vector<std::string> f;
    int code = -1;
    r.Success = Exec(38, {}, f, code) && code == 0;
    r.ErrorCode = code;
    if (!r.Success) {
        r.ErrorMsg = "Eroare deschidere bon nefiscal (cod " + Code(code) + ")";
        return r;
    }
    r.SlipNumber = WholeOr(f, 1, 0);
    return r;
}

// A style that is off is sent as an empty field and not as "0", and so is alignment 0. Position
// carries the meaning: bold is the second field, double height the fourth, alignment the sixth.
bool TDatecsFiscal::PrintFreeNonFiscalText(const std::string& text, bool bold, bool doubleHeight,
                                           int alignment) {
    std::vector<std::string> f;
    int code = -1;
    return Exec(42,
                {datecs::DashLineToTildes(text), bold ? "1" : "", "", doubleHeight ? "1" : "", "",
                 alignment != 0 ? Code(alignment) : "", ""},
                f, code) &&
           code == 0;
}

TDatecsReceiptResult TDatecsFiscal::CloseNonFiscalReceipt() {
    TDatecsReceiptResult r;
    std::vector<std::string> f;
    int code = -1;
    r.Success = Exec(39, {}, f, code) && code == 0;
    r.ErrorCode = code;
    if (!r.Success) {
        r.ErrorMsg = "Eroare inchidere bon nefiscal (cod " + Code(code) + ")";
        return r;
    }
    r.SlipNumber = WholeOr(f, 1, 0);
    return r;
}

// The clock gets this computer's local time, as FormatDeviceDateTime writes it, so the time zone
// set here decides what the printer shows.
bool TDatecsFiscal::SetDateTimeOnDevice(TTimePoint when) {
    std::vector<std::string> f;
    int code = -1;
    return Exec(61, {datecs::FormatDeviceDateTime(when)}, f, code) && code == 0;
}

// True means the device answered with code 0, not that rates were read: a reply under 7 fields
// also answers true, and an unreadable rate becomes 0. Callers that go on to program the device
// should look at the values first.
bool TDatecsFiscal::ReadVATRatesFromDevice(TDatecsVATRates& out) {
    out = TDatecsVATRates{};
    std::vector<std::string> f;
    int code = -1;
    if (!Exec(50, {}, f, code) || code != 0) return false;
    std::string shown;
    for (std::size_t i = 0; i < f.size(); ++i) shown += f[i] + "|";
    Log("ReadVATRatesFromDevice: RX (" + Code(static_cast<int>(f.size())) + " campuri) = \"" +
        shown + "\"");
    if (f.size() >= 7) {
        // Rates A to E sit in fields 2 to 6, which is why 7 fields are needed.
        out.RateA = NumberOr(f, 2, 0);
        out.RateB = NumberOr(f, 3, 0);
        out.RateC = NumberOr(f, 4, 0);
        out.RateD = NumberOr(f, 5, 0);
        out.RateE = NumberOr(f, 6, 0);
    } else {
        Log("ReadVATRatesFromDevice: raspuns cu prea putine campuri (" +
            Code(static_cast<int>(f.size())) + ", asteptam minim 7) - cotele raman 0.");
    }
    return true;
}

// remainingChanges is -1 whenever the count is unknown: after a failure, or when the reply has no
// readable field 1.
bool TDatecsFiscal::SetVATRatesOnDevice(const TDatecsVATRates& rates, int& remainingChanges) {
    remainingChanges = -1;
    std::vector<std::string> f;
    int code = -1;
    if (!Exec(83,
              {datecs::FormatFixed(rates.RateA, 2), datecs::FormatFixed(rates.RateB, 2),
               datecs::FormatFixed(rates.RateC, 2), datecs::FormatFixed(rates.RateD, 2),
               datecs::FormatFixed(rates.RateE, 2)},
              f, code) ||
        code != 0)
        return false;
    if (f.size() >= 2) remainingChanges = WholeOr(f, 1, -1);
    return true;
}

// Writes all ten header lines, so positions the caller leaves out are overwritten too: with two
// lines given, 3 to 10 go out as a space. Entries after the tenth are ignored. A refusal stops the
// loop with the earlier lines already sent.
bool TDatecsFiscal::SetHeaderLinesOnDevice(const std::vector<std::string>& lines) {
    std::vector<std::string> f;
    int code = -1;
    for (int line = 1; line <= 10; ++line) {
        // The device counts header lines from 1, the vector from 0.
        std::string text = static_cast<std::size_t>(line) <= lines.size() ? lines[line - 1] : "";
        if (text.empty()) text = " ";
        if (!Exec(43, {"W", Code(line), text}, f, code) || code != 0) return false;
    }
    // This closing command, "W" without a line number, goes out only once all ten lines were
    // accepted.
    return Exec(43, {"W"}, f, code) && code == 0;
}

// A value of -1 means unknown. A reply with fewer than 4 fields leaves all three at -1 and still
// answers true.
bool TDatecsFiscal::ReadHeaderInfo(int& hdrChanges, int& maxHdrChanges, int& maxHdrLines) {
    hdrChanges = maxHdrChanges = maxHdrLines = -1;
    std::vector<std::string> f;
    int code = -1;
    if (!Exec(43, {"I"}, f, code) || code != 0) return false;
    if (f.size() >= 4) {
        hdrChanges = WholeOr(f, 1, -1);
        maxHdrChanges = WholeOr(f, 2, -1);
        maxHdrLines = WholeOr(f, 3, -1);
    }
    return true;
}

bool TDatecsFiscal::ReadHeaderLineText(int lineNum, int recordNum, std::string& text) {
    std::vector<std::string> f;
    int code = -1;
    if (!Exec(43, {"R", Code(lineNum), Code(recordNum)}, f, code) || code != 0) return false;
    text = Field(f, 1);
    return true;
}

// Reads a named device parameter. A negative index is sent as an empty field, for parameters that
// have none, and the empty third field is what marks the request as a read.
bool TDatecsFiscal::ReadParam255(const std::string& name, int index, std::string& value) {
    std::vector<std::string> f;
    int code = -1;
    if (!Exec(255, {name, index >= 0 ? Code(index) : "", ""}, f, code) || code != 0) return false;
    value = Field(f, 1);
    return true;
}

// Differs from ReadParam255 only in the third field, so value must not be empty: the command would
// then be identical to a read.
bool TDatecsFiscal::WriteParam255(const std::string& name, int index, const std::string& value) {
    std::vector<std::string> f;
    int code = -1;
    return Exec(255, {name, index >= 0 ? Code(index) : "", value}, f, code) && code == 0;
}

// Writes all ten footer slots, numbered from 0, unlike the header's 1 to 10. It stops at the first
// refusal, with the earlier slots already changed.
bool TDatecsFiscal::SetFooterLinesOnDevice(const std::vector<std::string>& lines) {
    for (int i = 0; i <= 9; ++i) {
        std::string text = static_cast<std::size_t>(i) < lines.size() ? lines[i] : "";
        // A single space blanks the slot; an empty text would make WriteParam255 send a read
        // request.
        if (text.empty()) text = " ";
        if (!WriteParam255("Footer", i, text)) return false;
    }
    return true;
}

// Slots that are blank or cannot be read are skipped, so positions are lost: texts in slots 0 and
// 3 come back as entries 0 and 1. False therefore means no text was found, whether the footer is
// blank or the reads failed.
bool TDatecsFiscal::ReadFooterLinesFromDevice(std::vector<std::string>& lines) {
    lines.clear();
    for (int i = 0; i <= 9; ++i) {
        std::string v;
        if (ReadParam255("Footer", i, v) && !Trim(v, kAnySpace).empty()) lines.push_back(v);
    }
    return !lines.empty();
}

// This parameter is addressed without an index, hence the -1 here and in SetOtherPaymentName.
bool TDatecsFiscal::ReadOtherPaymentName(std::string& name) {
    return ReadParam255("PayNamePgmbl", -1, name);
}

bool TDatecsFiscal::SetOtherPaymentName(const std::string& name) {
    return WriteParam255("PayNamePgmbl", -1, name);
}

}  // namespace kv
