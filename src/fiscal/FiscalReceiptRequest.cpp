/*
 * Turns a posted receipt request into one list of lines, checks it, and supplies the word, amount
 * and masking helpers around it. ValidateFiscalReceipt has the lines normalised first, then walks
 * them once, keeping a running total and the net amount of each accepted product, which later
 * subtotal lines adjust. The finished total is then compared with the payments and, for a receipt
 * with a buyer code, with the EUR limit. Problems found on the way are appended to the caller's
 * error array, while an element that is no JSON object ends the run with an exception.
 */
#include "fiscal/FiscalReceiptRequest.h"

#include <memory>
#include <optional>

#include <fmt/format.h>

#include <cmath>
#include <map>

#include "fiscal/BNRExchangeRate.h"
#include "host/RouteHelpers.h"
#include "platform/Random.h"
#include "platform/Regex.h"
#include "platform/Text.h"

namespace kv {

namespace {

// Must accept the same words as the table in ParseVatClass. That function answers fvcB for a word
// it does not know, so this check is what turns a mistyped class into error 104.
bool IsAcceptedVatWord(const std::string& w) {
    static const char* const words[] = {"A", "B", "C", "D", "E", "F", "AlteTaxe", "Exempt"};
    for (const char* x : words)
        if (SameIgnoringCase(w, x)) return true;
    return false;
}

void RequireObjects(const TJson& arr, const char* what) {
    for (const auto& el : arr)
        if (!el.is_object())
            throw EFiscalRequestShape(std::string("Element \"") + what +
                                      "\" care nu este obiect JSON.");
}

}  // namespace

// An array in "receiptLines" wins even when it is empty: "items" and "subtotalDiscount" are then
// not looked at, and the empty result leads to error 107 in validation.
TJson NormalizeReceiptLines(const TJson& ARequest) {
    TJson out = TJson::array();
    const TJson* rl = JsonMember(ARequest, "receiptLines");
    if (rl && rl->is_array()) {
        RequireObjects(*rl, "receiptLines");
        for (const auto& el : *rl) out.push_back(el);
        return out;
    }
    const TJson* items = JsonMember(ARequest, "items");
    if (items && items->is_array()) {
        RequireObjects(*items, "items");
        for (const auto& el : *items) {
            TJson copy = el;
            // A line's own "lineType" is kept, so "items" may also carry text or subtotal lines.
            if (!copy.contains("lineType")) copy["lineType"] = "item";
            out.push_back(std::move(copy));
        }
    }
    // Appended last, so the discount covers the products before it. Without items the array holds
    // this subtotal line alone, which is why validation also tests whether a product was seen.
    const double sub = JsonNum(ARequest, "subtotalDiscount", 0);
    if (sub != 0) {
        TJson line = TJson::object();
        line["lineType"] = "subtotal";
        line["discount"] = sub;
        line["discountIsPercent"] = JsonBool(ARequest, "subtotalDiscountIsPercent", true);
        out.push_back(std::move(line));
    }
    return out;
}

// ALine counts from 1 and is a position among the normalised lines or, for codes 109 and 113,
// among the payments; 0 means the receipt as a whole.
void AddValidationError(TJson& AErrors, int ACode, int ALine, const std::string& AExplanation) {
    TJson e = TJson::object();
    e["errorCode"] = ACode;
    e["line"] = ALine;
    e["explanation"] = AExplanation;
    AErrors.push_back(std::move(e));
}

bool ValidateFiscalReceipt(const TJson& ARequest, const TBNRExchangeRate& AEurRate,
                           TJson& AErrors) {
    if (!AErrors.is_array()) AErrors = TJson::array();
    // The array may already hold the caller's errors; only those added from here on decide the
    // answer.
    const size_t before = AErrors.size();
    const TJson lines = NormalizeReceiptLines(ARequest);
    if (lines.empty())
        AddValidationError(AErrors, 107, 0,
                           "Bonul trebuie sa contina cel putin un produs (\"items\" sau "
                           "\"receiptLines\").");

    double total = 0;
    bool sawProduct = false;
    // Net amounts of the products so far, by upper-cased VAT word. Each change to an entry is also
    // added to total, so the two stay in step.
    std::map<std::string, std::vector<double>> nets;
    int lineNo = 0;
    for (const auto& line : lines) {
        // Counted before any line is skipped, so text and subtotal lines take a number too and an
        // error points at the line's real position.
        ++lineNo;
        const std::string type = JsonStr(line, "lineType", "item");
        if (SameIgnoringCase(type, "text")) continue;
        if (SameIgnoringCase(type, "subtotal")) {
            const double adj = JsonNum(line, "discount", 0);
            const bool pct = JsonBool(line, "discountIsPercent", true);
            if (adj == 0) continue;
            // The percentage is rounded on each product, not on the sum: 10.00 and 5.55 at -10%
            // lose 1.00 and 0.56, leaving 9.00 + 4.99 = 13.99, where rounding the sum would give
            // 14.00.
            if (pct) {
                for (auto& [cls, list] : nets)
                    for (auto& net : list) {
                        if (net == 0) continue;
                        const double part = RoundReceiptAmount(net * adj / 100.0);
                        net = RoundReceiptAmount(net + part);
                        total += part;
                    }
            } else {
                double sum = 0;
                for (auto& [cls, list] : nets)
                    for (double net : list) sum += net;
                // No product yet, or sales and returns that cancel out: there is nothing to share
                // by and the division below would be by zero, so the amount goes into the total
                // alone.
                if (sum == 0) {
                    total += adj;
                } else {
                    for (auto& [cls, list] : nets)
                        for (auto& net : list) {
                            if (net == 0) continue;
                            // Each product takes a share in proportion to its net, rounded by
                            // itself, so the shares need not add up to the exact amount: -10 over
                            // three lines of 10.00 takes 3.33 from each and leaves 20.01.
                            const double part = RoundReceiptAmount(net / sum * adj);
                            net = RoundReceiptAmount(net + part);
                            total += part;
                        }
                }
            }
            continue;
        }
        // Set before the checks, so a faulty product gets its own errors and not "no product" as
        // well. Any type other than text or subtotal counts as a product.
        sawProduct = true;
        const std::string name = Trim(JsonStr(line, "name"));
        // The defaults for a missing price (-1) and quantity (0) fall outside the accepted ranges,
        // so absent and invalid values take the same path.
        const double price = JsonNum(line, "price", -1);
        const double qty = JsonNum(line, "quantity", 0);
        const std::string vat = Trim(JsonStr(line, "vatClass"));
        if (name.empty())
            AddValidationError(AErrors, 101, lineNo,
                               "Un produs de pe bon nu are denumire (\"name\" gol).");
        if (price <= 0 || price > kFiscalMaxAmount)
            AddValidationError(AErrors, 102, lineNo,
                               "Produsul \"" + name + "\" are pretul lipsa sau invalid.");
        // A negative quantity is accepted and gives a line of negative value; only its size is
        // limited.
        if (qty == 0 || std::fabs(qty) > kFiscalMaxQuantity)
            AddValidationError(AErrors, 103, lineNo,
                               "Produsul \"" + name + "\" are cantitatea lipsa sau zero.");
        if (vat.empty() || !IsAcceptedVatWord(vat))
            AddValidationError(AErrors, 104, lineNo,
                               "Produsul \"" + name +
                                   "\" are cota TVA lipsa sau invalida (\"vatClass\" trebuie sa "
                                   "fie A/B/C/D/E/F/AlteTaxe/Exempt).");
        // Without a usable price and quantity the line has no value and stays out of the total. A
        // missing name or bad VAT word does not stop it here, so the later checks still count its
        // amount.
        if (price <= 0 || qty == 0 || price > kFiscalMaxAmount ||
            std::fabs(qty) > kFiscalMaxQuantity)
            continue;
        const double value = price * qty;
        const double adj = JsonNum(line, "discount", 0);
        const bool pct = JsonBool(line, "discountIsPercent", true);
        // Negative adjustments are discounts, positive ones surcharges. Exactly -100% is refused
        // too, as the line would come to nothing.
        if (adj < 0 && pct && adj <= -100) {
            AddValidationError(
                AErrors, 105, lineNo,
                fmt::format("Produsul \"{}\" are un discount de {:.2f}% - nu poate fi 100% sau "
                            "mai mult din valoarea liniei.",
                            name, std::fabs(adj)));
            continue;
        }
        // Sizes are compared, so the rule also holds for a line of negative value. For 2 x 10.00,
        // a discount of 20.00 is refused and 19.99 leaves 0.01.
        if (adj < 0 && !pct && std::fabs(adj) >= std::fabs(value)) {
            AddValidationError(
                AErrors, 106, lineNo,
                fmt::format("Produsul \"{}\" are un discount ({:.2f}) mai mare sau egal cu "
                            "valoarea liniei ({:.2f}).",
                            name, std::fabs(adj), std::fabs(value)));
            continue;
        }
        // For 3 x 9.99 = 29.97, an adjustment of -10 gives 26.97 as a percentage (26.973 rounded)
        // and 19.97 as an amount.
        double net;
        if (adj == 0)
            net = RoundReceiptAmount(value);
        else if (pct)
            net = RoundReceiptAmount(value + value * adj / 100.0);
        else
            net = RoundReceiptAmount(value + adj);
        // Price and quantity can each be in range while their product is not, as in 5000000 x 3.
        // The net is tested as well because a surcharge can push it over the limit.
        if (std::fabs(net) > kFiscalMaxAmount || std::fabs(value) > kFiscalMaxAmount) {
            // The line's value does not fit the device's amount field.
            AddValidationError(AErrors, 102, lineNo,
                               "Produsul \"" + name + "\" are pretul lipsa sau invalid.");
            continue;
        }
        total += net;
        nets[UpperAscii(vat)].push_back(net);
    }
    // An empty list already got its 107 above; this one is for receipts with only text or subtotal
    // lines.
    if (!lines.empty() && !sawProduct)
        AddValidationError(AErrors, 107, 0, "Bonul trebuie sa contina cel putin un produs.");
    if (total > kFiscalMaxAmount)
        AddValidationError(
            AErrors, 110, 0,
            fmt::format("Totalul bonului dupa discounturi/adaosuri ({:.2f}) depaseste suma maxima "
                        "acceptata de casa de marcat ({:.2f}).",
                        total, kFiscalMaxAmount));
    // Refused lines are not in the total, so a receipt whose only product has no price reports 102
    // and also 110.
    if (total <= 0)
        AddValidationError(
            AErrors, 110, 0,
            fmt::format(
                "Totalul bonului dupa discounturi/adaosuri ({:.2f}) trebuie sa fie pozitiv.",
                total));

    const TJson* payments = JsonMember(ARequest, "payments");
    double paid = 0;
    bool anyPayment = false;
    if (!payments || !payments->is_array() || payments->empty()) {
        AddValidationError(AErrors, 108, 0,
                           "Bonul trebuie sa contina cel putin o incasare (\"payments\").");
    } else {
        RequireObjects(*payments, "payments");
        anyPayment = true;
        int n = 0;
        for (const auto& p : *payments) {
            ++n;
            // The amount of such a payment is not counted, so error 100 can follow from the same
            // entry.
            if (PaymentHasTypeAndPayCode(p)) {
                AddValidationError(AErrors, 113, n,
                                   fmt::format("Incasarea #{} are atat \"type\" cat si \"payCode\" "
                                               "- trimite DOAR unul din ele, niciodata ambele.",
                                               n));
                continue;
            }
            const double amount = JsonNum(p, "amount", -1);
            if (amount <= 0 || amount > kFiscalMaxAmount)
                AddValidationError(
                    AErrors, 109, n,
                    "Incasarea #" + std::to_string(n) + " are suma lipsa sau invalida.");
            else
                paid += amount;
        }
    }
    // The 0.01 margin absorbs the binary rounding of the sums. Paying more than the total is no
    // error here, and a receipt without payments has already been given 108.
    if (anyPayment && paid < total - 0.01)
        AddValidationError(AErrors, 100, 0,
                           fmt::format("Suma incasarilor ({:.2f}) este mai mica decat totalul "
                                       "bonului dupa discounturi ({:.2f}).",
                                       paid, total));

    if (!Trim(JsonStr(ARequest, "buyerCUI")).empty()) {
        const double rate = AEurRate.GetEURRate();
        // Without a rate the receipt is refused rather than let through unchecked, and the
        // division below never sees zero.
        if (rate <= 0) {
            AddValidationError(AErrors, 111, 0,
                               "Nu exista curs valutar EUR cunoscut (BNR) - nu se poate verifica "
                               "plafonul de 100 EUR pentru bonul cu CUI cumparator.");
        } else {
            const double eur = total / rate;
            // The limit itself is refused: at a rate of 5.0, 500.00 RON is 100 EUR and fails,
            // while 499.99 RON passes.
            if (eur >= 100)
                AddValidationError(
                    AErrors, 112, 0,
                    fmt::format("Bon cu CUI cumparator refuzat: valoarea ({:.2f} RON = {:.2f} EUR, "
                                "curs BNR {:.4f}) depaseste plafonul de 100 EUR.",
                                total, eur, rate));
        }
    }
    return AErrors.size() == before;
}

// Only a text "type" together with a whole-number "payCode" counts as both; an empty "type" text
// still counts as present.
bool PaymentHasTypeAndPayCode(const TJson& APayment) {
    const TJson* t = JsonMember(APayment, "type");
    const TJson* c = JsonMember(APayment, "payCode");
    return t && t->is_string() && c && c->is_number_integer();
}

// Compares the whole text without trimming it, so callers must pass it trimmed: " A" would come
// out as fvcB, the answer for any unknown word. "F" and "AlteTaxe" are the same class.
TFiscalVATClass ParseVatClass(const std::string& AText) {
    static const std::pair<const char*, TFiscalVATClass> table[] = {{"A", fvcA},
                                                                    {"B", fvcB},
                                                                    {"C", fvcC},
                                                                    {"D", fvcD},
                                                                    {"E", fvcE},
                                                                    {"F", fvcAlteTaxe},
                                                                    {"AlteTaxe", fvcAlteTaxe},
                                                                    {"Exempt", fvcExempt}};
    for (const auto& [w, v] : table)
        if (SameIgnoringCase(AText, w)) return v;
    return fvcB;
}

// An unknown word becomes fptOtherMethods; validation does not check the word, so no error is
// raised for it.
TFiscalPaymentType ParsePaymentType(const std::string& AText) {
    static const std::pair<const char*, TFiscalPaymentType> table[] = {
        {"cash", fptCash},
        {"card", fptCard},
        {"credit", fptCredit},
        {"mealVouchers", fptMealVouchers},
        {"valueTickets", fptValueTickets},
        {"voucher", fptVoucher},
        {"modernPayment", fptModernPayment},
        {"cardCashAdvance", fptCardCashAdvance},
        {"foreignCurrency", fptForeignCurrency}};
    for (const auto& [w, v] : table)
        if (SameIgnoringCase(AText, w)) return v;
    return fptOtherMethods;
}

std::string PaymentLabel(const TJson& APayment) {
    const std::string type = JsonStr(APayment, "type");
    if (!type.empty()) return type;
    const TJson* code = JsonMember(APayment, "payCode");
    if (code && code->is_number()) return "cod " + std::to_string(JsonInt(APayment, "payCode", 0));
    return "necunoscut";
}

// Card, cash, voucher becomes card, voucher, cash. A payment given only by "payCode" is labelled
// "cod N" and so stays among the others, whatever its code. APayments must outlive the result and
// stay unchanged while the pointers are used.
std::vector<const TJson*> OrderPaymentsCashLast(const TJson& APayments) {
    std::vector<const TJson*> others, cash;
    if (!APayments.is_array()) return others;
    for (const auto& p : APayments)
        (SameIgnoringCase(PaymentLabel(p), "cash") ? cash : others).push_back(&p);
    others.insert(others.end(), cash.begin(), cash.end());
    return others;
}

// The 1e-9 lifts halves that binary storage holds slightly too low: 1.005 is stored just under its
// value, and without the nudge would give 1.00 instead of 1.01.
double RoundReceiptAmount(double x) {
    const long double v = x;
    if (v >= 0) return static_cast<double>(std::floor(v * 100.0L + 0.5L + 1e-9L) / 100.0L);
    // Rounded by size and negated, so a discount rounds like a surcharge: -0.125 gives -0.13,
    // where a plain floor would give -0.12.
    return static_cast<double>(-(std::floor(-v * 100.0L + 0.5L + 1e-9L) / 100.0L));
}

std::string NewJobId() {
    return NewGuid();
}

// Works on a copy, so the caller's request keeps the real password. Only "password" inside the
// "operator" object is replaced, whatever its type; a null stays null.
TJson MaskOperatorPasswordJson(const TJson& ARequest) {
    TJson copy = ARequest;
    if (copy.is_object()) {
        auto it = copy.find("operator");
        if (it != copy.end() && it->is_object()) {
            auto pw = it->find("password");
            if (pw != it->end() && !pw->is_null()) *pw = "****";
        }
    }
    return copy;
}

// This test repeats the conditions of MaskOperatorPasswordJson. Change both together, or a
// password that only the other one recognises would be written out in clear.
std::string DumpMaskedRequest(const TJson& ARequest) {
    if (ARequest.is_object())
        if (auto it = ARequest.find("operator"); it != ARequest.end() && it->is_object())
            if (auto pw = it->find("password"); pw != it->end() && !pw->is_null())
                return DumpJson(MaskOperatorPasswordJson(ARequest));
    // Nothing to mask: written as it is, not copied first.
    return DumpJson(ARequest);
}

// A readable JSON object is masked by its structure and written out anew; anything else, a JSON
// array included, goes through the pattern. That takes a quoted value with its escapes or, failing
// that, everything up to a comma, brace or space, so a value cut off before its closing quote is
// masked too.
std::string MaskOperatorPassword(const std::string& ARequestText) {
    TJson j;
    if (ParseJsonText(ARequestText, j) && j.is_object()) return DumpMaskedRequest(j);
    // Not readable as JSON: mask every "password" value that can be found.
    static const TRegex kPassword(R"re(("password"\s*:\s*)("(?:[^"\\]|\\.)*"|[^,}\s]+))re",
                                  rxCaseless);
    if (std::optional<std::string> masked = kPassword.Replace(ARequestText, "$1\"****\""))
        return *masked;
    // Never hand back text that may still hold the password.
    return "****";
}

}  // namespace kv
