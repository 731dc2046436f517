/*
 * Builds the JSON requests for the register and takes its answers apart, along with the rounding,
 * number, time and text formatting they need. A request starts as a command object from one of the
 * builders, is wrapped by Envelope and becomes the text to send in RequestBody; the XML export
 * reports go through ExportEnvelope instead. ReadAnswer does the reverse: it unwraps the nested
 * answer and leaves the innermost object in Inner, which the tolerant readers such as TextAt and
 * IntAt can then query. Nothing is kept between calls, and the code here sends nothing itself.
 */
#include "fiscal/opit/OPitFrames.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <fmt/format.h>

#include "host/JsonReply.h"

namespace kv {

namespace {

// The code points of a UTF-8 text, each as its own bytes; a stray byte counts
// as one character so nothing is lost.
std::vector<std::string> CodePoints(const std::string& AText) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < AText.size()) {
        const auto c = static_cast<unsigned char>(AText[i]);
        std::size_t len = 1;
        // The lead byte alone decides the length, so the bytes 0xC4 0x83 come out as one item. The
        // bytes after it are taken without checking them.
        if (c >= 0xF0)
            len = 4;
        else if (c >= 0xE0)
            len = 3;
        else if (c >= 0xC0)
            len = 2;
        // A sequence cut short by the end of the text keeps the bytes it has, so joining all items
        // gives back the input.
        if (i + len > AText.size()) len = AText.size() - i;
        out.push_back(AText.substr(i, len));
        i += len;
    }
    return out;
}

std::string Join(const std::vector<std::string>& ACps, std::size_t AFrom, std::size_t ATo) {
    std::string s;
    for (std::size_t i = AFrom; i < ATo && i < ACps.size(); ++i) s += ACps[i];
    return s;
}

// Word wrap of one piece without line breaks: a line ends after a blank, "-"
// or "/" where it can; a blank at the break is dropped; a word longer than the
// width is cut.
void WrapPiece(const std::string& APiece, std::vector<std::string>& AOut) {
    std::vector<std::string> cur;
    // Puts the first count characters out as a line without their trailing blanks, then drops
    // everything before skip and the blanks that follow it. A head of blanks alone adds no line.
    auto emit = [&](std::size_t count, std::size_t skip) {
        std::size_t n = count;
        while (n > 0 && cur[n - 1] == " ") --n;
        if (n > 0) AOut.push_back(Join(cur, 0, n));
        std::size_t from = skip;
        while (from < cur.size() && cur[from] == " ") ++from;
        cur.erase(cur.begin(), cur.begin() + static_cast<std::ptrdiff_t>(from));
    };
    for (const auto& cp : CodePoints(APiece)) {
        cur.push_back(cp);
        // A cut happens as soon as there is one character too many. Each cut removes at least one
        // character, so cur is within the width again before the next is added.
        if (cur.size() <= kOPitLineWidth) continue;
        // Last break that leaves a head of at most the width.
        std::size_t cut = 0;
        for (std::size_t b = cur.size() - 1; b-- > 0;) {
            const auto& ch = cur[b];
            if (ch == " " && b <= kOPitLineWidth) {
                cut = b + 1;
                break;
            }
            if ((ch == "-" || ch == "/") && b + 1 <= kOPitLineWidth) {
                cut = b + 1;
                break;
            }
        }
        if (cut == 0) cut = kOPitLineWidth;
        emit(cut, cut);
    }
    if (!cur.empty()) emit(cur.size(), cur.size());
}

}  // namespace

// Rounds to cents with halves away from zero, the negative side mirroring the positive. The 1e-9
// makes up for binary fractions: 1.005 * 100 is stored just under 100.5 and would otherwise give
// 1.00 instead of 1.01.
double RoundMoney(double AValue) {
    if (AValue >= 0) return std::trunc(AValue * 100.0 + 0.5 + 1e-9) / 100.0;
    return -std::trunc(-AValue * 100.0 + 0.5 + 1e-9) / 100.0;
}

// The discount value carries its own sign, and a negative one lowers the total. With price 10 and
// quantity 2, type "1" (percent) and -10 give 18; type "0" is an amount per unit, so -1 also gives
// 18. The result is not rounded, which leaves that to the caller.
double LineTotal(const TOPitPendingProduct& AProduct) {
    double t = AProduct.Price * AProduct.Quantity;
    if (AProduct.DiscountType == "1")
        t *= 1.0 + AProduct.DiscountValue / 100.0;
    else if (AProduct.DiscountType == "0")
        t += AProduct.DiscountValue * AProduct.Quantity;
    return t;
}

std::string OPitFormatAmount(double AValue) {
    std::string s = fmt::format("{:.2f}", AValue);
    // A tiny negative such as -0.001 formats as "-0.00"; the sign is removed so that a zero looks
    // the same from either side.
    if (s == "-0.00") s = "0.00";
    for (auto& c : s)
        if (c == '.') c = ',';
    return s;
}

// Local time with the clock before the date: hour, minute, optional seconds, then day, month and
// two-digit year, without separators. That makes 12 digits with seconds and 10 without. tm_mon
// counts from 0, hence the + 1, and tm_year counts from 1900, so 125 becomes 25.
std::string OPitDateTime(TTimePoint AWhen, bool ASeconds) {
    const std::tm t = LocalTm(AWhen);
    if (ASeconds)
        return fmt::format("{:02}{:02}{:02}{:02}{:02}{:02}", t.tm_hour, t.tm_min, t.tm_sec,
                           t.tm_mday, t.tm_mon + 1, t.tm_year % 100);
    return fmt::format("{:02}{:02}{:02}{:02}{:02}", t.tm_hour, t.tm_min, t.tm_mday, t.tm_mon + 1,
                       t.tm_year % 100);
}

std::vector<std::string> OPitSplitTextLines(const std::string& AText) {
    // Text that fits is returned as it is, even when empty, so the caller then gets one empty
    // line. In longer text, empty lines between breaks add nothing, because WrapPiece emits no
    // line for them.
    if (CodePoints(AText).size() <= kOPitLineWidth) return {AText};
    std::vector<std::string> out;
    std::size_t start = 0;
    // With no further break, nl is the end of the text and start moves one past it, which ends the
    // loop. The test allows start to equal the size, where substr is still valid and gives an
    // empty piece.
    while (start <= AText.size()) {
        auto nl = AText.find('\n', start);
        if (nl == std::string::npos) nl = AText.size();
        std::string piece = AText.substr(start, nl - start);
        if (!piece.empty() && piece.back() == '\r') piece.pop_back();
        WrapPiece(piece, out);
        start = nl + 1;
    }
    return out;
}

// Counts characters, not bytes, so a multi-byte letter is not split. A count beyond the length
// returns the whole text.
std::string OPitFirstChars(const std::string& AText, std::size_t ACount) {
    const auto cps = CodePoints(AText);
    return Join(cps, 0, ACount);
}

std::size_t OPitCharCount(const std::string& AText) {
    return CodePoints(AText).size();
}

namespace opit {

TJson Envelope(const std::string& ARequestId, const TJson& ACommand) {
    TJson envelope = TJson::object();
    envelope["requestId"] = ARequestId;
    envelope["callBack"] = "";
    envelope["fiscalCommand"] = ACommand;
    return envelope;
}

// Takes the bare report from XmlByDateReport or XmlByZReport and adds the "report" level itself.
// ReportCommand and PeriodicReportCommand already contain that level and belong in Envelope. There
// is no "callBack" key here.
TJson ExportEnvelope(const std::string& ARequestId, const TJson& AReport) {
    TJson envelope = TJson::object();
    envelope["requestId"] = ARequestId;
    envelope["fiscalCommand"] = TJson{{"report", AReport}};
    return envelope;
}

std::string RequestBody(const TJson& AEnvelope) {
    // Compact JSON, every character below 32 or above 127 as a \u escape.
    return DumpJsonEscaped(AEnvelope);
}

// Success needs two layers to agree: "success" in the outer object and code 0 in the object held
// as text in extras.result.fiscalResult. Refused is separate from Error: an answer that cannot be
// parsed, or lacks a layer after a reported success, sets only Error, so the outcome stays unknown
// to the caller.
TAnswer ReadAnswer(const std::string& ABody) {
    TAnswer a;
    // With exceptions switched off, parse returns a discarded value for bad input, which the next
    // test catches.
    const TJson outer = TJson::parse(ABody, nullptr, false);
    if (outer.is_discarded() || !outer.is_object()) {
        a.Error = "Raspuns invalid (nu e JSON).";
        return a;
    }
    if (!BoolAt(outer, "success")) {
        a.Refused = true;
        const auto ex = outer.find("extras");
        if (ex == outer.end())
            a.Error = "Comanda a esuat.";
        else if (ex->is_string())
            a.Error = ex->get<std::string>();
        else
            a.Error = ex->dump();
        return a;
    }
    if (!HasObj(outer, "extras")) {
        a.Error = "Raspuns fara camp \"extras\".";
        return a;
    }
    // The HasObj test above must come first: operator[] on a const object requires the key to
    // exist. The same holds for "result" below.
    const TJson& extras = outer["extras"];
    if (!HasObj(extras, "result")) {
        a.Error = "Raspuns fara camp \"extras.result\".";
        return a;
    }
    const TJson& result = extras["result"];
    const auto fr = result.find("fiscalResult");
    if (fr == result.end() || fr->is_null() ||
        (fr->is_string() && fr->get<std::string>().empty())) {
        a.Error = "Raspuns fara camp \"fiscalResult\".";
        return a;
    }
    // fiscalResult must be a string that itself contains JSON, so it is parsed a second time. Any
    // other kind is turned into a discarded value and ends in the same error as unparsable text.
    TJson inner = fr->is_string() ? TJson::parse(fr->get<std::string>(), nullptr, false)
                                  : TJson(nlohmann::json::value_t::discarded);
    if (inner.is_discarded() || !inner.is_object()) {
        a.Error = "fiscalResult nu e JSON valid.";
        return a;
    }
    // -1 marks a missing or non-integer code, and it decides Refused at the end.
    std::int64_t code = -1;
    const bool hasResult = HasObj(inner, "result");
    if (hasResult) {
        const auto c = inner["result"].find("code");
        if (c != inner["result"].end() && c->is_number_integer()) code = c->get<std::int64_t>();
    }
    if (code == 0) {
        a.Ok = true;
        a.Inner = std::move(inner);
        return a;
    }
    a.Error = "Cod eroare fiscal: " + std::to_string(code);
    if (hasResult) a.Error += " (" + TextAt(inner["result"], "nativeCode") + ")";
    // A code the register gave: it refused. Without one the answer is not
    // understood, and what it did is not known.
    a.Refused = code != -1;
    return a;
}

bool BoolAt(const TJson& AObj, const char* AName) {
    if (!AObj.is_object()) return false;
    const auto it = AObj.find(AName);
    return it != AObj.end() && it->is_boolean() && it->get<bool>();
}

// Returns a reference, either into AObj or to a shared empty object, so lookups can be chained
// without checks. AObj must outlive the result. Use HasObj where a missing object must be told
// from an empty one.
const TJson& ObjAt(const TJson& AObj, const char* AName) {
    static const TJson kEmpty = TJson::object();
    if (!AObj.is_object()) return kEmpty;
    const auto it = AObj.find(AName);
    return (it != AObj.end() && it->is_object()) ? *it : kEmpty;
}

bool HasObj(const TJson& AObj, const char* AName) {
    if (!AObj.is_object()) return false;
    const auto it = AObj.find(AName);
    return it != AObj.end() && it->is_object();
}

// Missing and null both give an empty text, while other kinds give their JSON form, so a numeric 5
// reads as "5".
std::string TextAt(const TJson& AObj, const char* AName) {
    if (!AObj.is_object()) return {};
    const auto it = AObj.find(AName);
    if (it == AObj.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

std::int32_t IntAt(const TJson& AObj, const char* AName) {
    if (!AObj.is_object()) return 0;
    const auto it = AObj.find(AName);
    if (it == AObj.end()) return 0;
    if (it->is_number_integer()) return it->get<std::int32_t>();
    if (it->is_number()) return static_cast<std::int32_t>(it->get<double>());
    if (it->is_string()) {
        // stoi throws when the text has no leading number or the value does not fit, and both give
        // 0. It ignores what follows the digits, so "12abc" gives 12.
        try {
            return std::stoi(it->get<std::string>());
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

TJson Command(const char* ACode) {
    return TJson{{"command", TJson{{"cmdCode", ACode}}}};
}

// The subtotal adjustment is shared among the discountable lines by their totals after line
// discounts. With 60 in VAT "A", 40 in "B" and an amount of -10, eligible is 100 and the shares
// are -6 and -4; a percentage of -10 gives the same shares.
TJson SaleCommand(const TOPitReceipt& AReceipt) {
    double eligible = 0;
    for (const auto& p : AReceipt.Products)
        if (p.IsDiscountable) eligible += LineTotal(p);
    // Per VAT identifier, in the order the identifiers first appear.
    std::vector<std::pair<std::string, double>> spread;
    // An amount is divided by eligible, so a sum of practically zero skips the spread. A
    // percentage needs no divisor.
    if (AReceipt.TotDiscountSet &&
        (AReceipt.TotDiscountIsPercent || std::fabs(eligible) >= 0.005)) {
        for (const auto& p : AReceipt.Products) {
            if (!p.IsDiscountable) continue;
            const double t = LineTotal(p);
            if (std::fabs(t) < 0.005) continue;
            const double share = RoundMoney(AReceipt.TotDiscountIsPercent
                                                ? t * AReceipt.TotDiscountValue / 100.0
                                                : t / eligible * AReceipt.TotDiscountValue);
            // A share that rounds to zero must not create an entry for its VAT identifier.
            if (std::fabs(share) < 0.005) continue;
            auto it = std::find_if(spread.begin(), spread.end(),
                                   [&](const auto& e) { return e.first == p.VatId; });
            if (it == spread.end())
                spread.emplace_back(p.VatId, share);
            else
                it->second += share;
        }
    }

    TJson sale = TJson::object();
    sale["sysInfo"] = TJson{{"posNo", AReceipt.PosNo}, {"cashier", AReceipt.Cashier}};
    if (!AReceipt.Cui.empty()) sale["custInfo"] = TJson{{"cui", AReceipt.Cui}};
    TJson products = TJson::array();
    for (const auto& p : AReceipt.Products) {
        TJson o = TJson::object();
        o["name"] = p.Name;
        o["um"] = p.Unit_;
        o["quantity"] = OPitFormatAmount(p.Quantity);
        o["price"] = OPitFormatAmount(p.Price);
        o["vatId"] = p.VatId;
        // An empty type means no line discount, as in LineTotal, and both keys are then left out.
        if (!p.DiscountType.empty()) {
            o["discountType"] = p.DiscountType;
            o["discountValue"] = OPitFormatAmount(p.DiscountValue);
        }
        products.push_back(std::move(o));
    }
    sale["products"] = std::move(products);
    TJson payments = TJson::array();
    for (const auto& p : AReceipt.Payments)
        payments.push_back(
            TJson{{"paymentMethodId", p.MethodID}, {"value", OPitFormatAmount(p.Amount)}});
    sale["paymentMethods"] = std::move(payments);
    if (!AReceipt.Texts.empty()) {
        TJson texts = TJson::array();
        for (const auto& t : AReceipt.Texts)
            texts.push_back(TJson{{"freeText", t}, {"position", "head"}});
        sale["freeTexts"] = std::move(texts);
    }
    // Entries go out as amounts, type "0", even when the adjustment was given as a percentage,
    // since the spread has already turned it into money.
    if (!spread.empty()) {
        TJson tot = TJson::array();
        for (const auto& [vat, sum] : spread)
            tot.push_back(TJson{
                {"vatId", vat}, {"discountType", "0"}, {"discountValue", OPitFormatAmount(sum)}});
        sale["totDiscount"] = std::move(tot);
    }

    return TJson{{"sale", sale}};
}

TJson ReportCommand(bool AZReport) {
    return TJson{{"report", TJson{{"type", AZReport ? "Z" : "X"}}}};
}

TJson PeriodicReportCommand(TTimePoint AFrom, TTimePoint ATo) {
    return TJson{{"report", TJson{{"type", "Periodic"},
                                  {"startDate", OPitDateTime(AFrom, true)},
                                  {"stopDate", OPitDateTime(ATo, true)},
                                  {"media", "Printer"},
                                  {"size", "Compressed"}}}};
}

// The direction lies only in the sign of the amount: the operation type is the same for both, and
// -50 is sent as "-50,00".
TJson CashOperationCommand(double AAmount, const std::string& ADescription) {
    return TJson{{"cashOperation", TJson{{"operationType", "Current"},
                                         {"amount", OPitFormatAmount(AAmount)},
                                         {"description", ADescription}}}};
}

TJson DateTimeCommand(TTimePoint AWhen) {
    return TJson{{"dateTime", TJson{{"value", OPitDateTime(AWhen, true)}}}};
}

TJson VatRatesCommand(const std::vector<std::pair<std::string, double>>& ARates) {
    TJson rates = TJson::array();
    for (const auto& [id, rate] : ARates)
        rates.push_back(TJson{{"vatId", id}, {"vatRate", OPitFormatAmount(rate)}});
    return TJson{{"VATRates", rates}};
}

TJson CompanyDataCommand(const std::string& AName, const std::string& AAddress,
                         const std::string& ACui, const std::string& AFiscalSeries) {
    return TJson{{"companyData", TJson{{"name", AName},
                                       {"address", AAddress},
                                       {"cui", ACui},
                                       {"fiscalSeries", AFiscalSeries}}}};
}

TJson NonFiscalReceiptCommand(const std::vector<std::string>& ALines) {
    TJson textLines = TJson::array();
    // An empty line is sent as a single blank, so printLine always has a character and the line
    // keeps its place.
    for (const auto& l : ALines) textLines.push_back(TJson{{"printLine", l.empty() ? " " : l}});
    return TJson{{"nonFiscalReceipt",
                  TJson{{"hasHeader", true}, {"hasFooter", true}, {"textLines", textLines}}}};
}

// Uses the 10-digit time without seconds, unlike PeriodicReportCommand, which sends 12 digits.
TJson XmlByDateReport(TTimePoint AFrom, TTimePoint ATo) {
    return TJson{{"type", "XMLByDate"},
                 {"startDate", OPitDateTime(AFrom, false)},
                 {"stopDate", OPitDateTime(ATo, false)}};
}

// The Z numbers travel as JSON strings, and their order is not checked here.
TJson XmlByZReport(int AStartZ, int AEndZ) {
    return TJson{
        {"type", "XML"}, {"startZ", std::to_string(AStartZ)}, {"stopZ", std::to_string(AEndZ)}};
}

}  // namespace opit
}  // namespace kv
