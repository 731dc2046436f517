/*
 * Turns amounts into the texts printed on documents. Money, quantities and percentages take one
 * path: a guard against values that cannot be shown, rounding to plain digits, then trimming,
 * grouping and separators. The amount in words takes another, splitting whole lei into millions,
 * thousands and units and wording each group with its noun. The padding helpers count characters
 * rather than bytes. No state is kept between calls.
 */
#include "invoicing/PdfTexts.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "platform/Regional.h"

namespace kv {

namespace {

// The comparison with this limit is strict, so exactly 1000000000 is still printed as money.
constexpr double kMoneyLimit = 1000000000.0;

// The service keeps the C library's locale at "C" (JSON, SQL and logs write
// the point): the shop's separators are those of the locale its environment
// names (LC_ALL, LC_NUMERIC or LANG in the service's unit), as on kitchen
// tickets.
TNumberSeparators ShopSeparators() {
    return NumberSeparatorsOf("");
}

// |x| as plain digits with exactly `decimals` decimals, rounded half away
// from zero where the scaled value fits a 64-bit integer, else by the
// shortest exact conversion.
std::string FixedDigits(double ax, int decimals) {
    // With two decimals 1486.75 becomes 148675, and the point goes in before the last two digits:
    // "1486.75".
    const double scale = std::pow(10.0, decimals);
    const double scaled = std::round(ax * scale);
    // The bound lies just under 2^53, so the rounded value is a whole number that a double holds
    // exactly and the cast cannot overflow.
    if (scaled < 9.0e15) {
        std::string digits = std::to_string(static_cast<int64_t>(scaled));
        if (decimals == 0) return digits;
        // Small values need leading zeros so that a digit stands before the point: 0.05 scales to
        // "5", is padded to "005" and becomes "0.05".
        if (digits.size() <= static_cast<std::size_t>(decimals))
            digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
        digits.insert(digits.size() - decimals, ".");
        return digits;
    }
    char buf[400];
    // The largest double has 309 digits before the point, so the buffer holds any finite value
    // with the few decimals asked for here.
    auto res = std::to_chars(buf, buf + sizeof buf, ax, std::chars_format::fixed, decimals);
    return std::string(buf, res.ptr);
}

// x written with between `minDecimals` and `maxDecimals` decimals, grouped by
// thousands when asked, with the process's separators.
std::string FormatNumber(double x, int minDecimals, int maxDecimals, bool group) {
    const TNumberSeparators sep = ShopSeparators();
    std::string digits = FixedDigits(std::fabs(x), maxDecimals);
    std::string intPart = digits;
    std::string fracPart;
    if (auto dot = digits.find('.'); dot != std::string::npos) {
        intPart = digits.substr(0, dot);
        fracPart = digits.substr(dot + 1);
    }
    // Drops trailing zeros down to the minimum: with 0 to 3 decimals "500" becomes "5" and "000"
    // becomes empty, which also leaves out the separator below. When both limits are equal nothing
    // is dropped.
    while (static_cast<int>(fracPart.size()) > minDecimals && fracPart.back() == '0')
        fracPart.pop_back();
    // Looks at the rounded digits, not at x, so that -0.004 with two decimals prints as "0.00"
    // without a minus sign.
    const bool zero = intPart.find_first_not_of('0') == std::string::npos &&
                      fracPart.find_first_not_of('0') == std::string::npos;
    std::string out;
    if (x < 0 && !zero) out = "-";
    if (group) {
        const std::size_t n = intPart.size();
        for (std::size_t i = 0; i < n; ++i) {
            // A separator precedes a digit when the digits left, this one included, are a multiple
            // of three: in "1486" that is the 4. The test on i keeps "486" from starting with one.
            if (i > 0 && (n - i) % 3 == 0) out += sep.Thousands;
            out += intPart[i];
        }
    } else {
        out += intPart;
    }
    if (!fracPart.empty()) out += sep.Decimal + fracPart;
    return out;
}

bool Unshowable(double x) {
    return !std::isfinite(x) || std::fabs(x) > kMoneyLimit;
}

// Word tables of the amount in words.
const char* const kUnitsMasc[] = {"",      "unu",  "doi",   "trei", "patru",
                                  "cinci", "sase", "sapte", "opt",  "noua"};
const char* const kUnitsFem[] = {"",      "una",  "doua",  "trei", "patru",
                                 "cinci", "sase", "sapte", "opt",  "noua"};
const char* const kTeens[] = {"zece",        "unsprezece",    "doisprezece", "treisprezece",
                              "paisprezece", "cincisprezece", "saisprezece", "saptesprezece",
                              "optsprezece", "nouasprezece"};
const char* const kTens[] = {"",          "",        "douazeci",  "treizeci", "patruzeci",
                             "cincizeci", "saizeci", "saptezeci", "optzeci",  "nouazeci"};

// Words for 0 to 999; 0 gives an empty text. The gender changes only 1 and 2, alone or after the
// tens: 342 is "trei sute patruzeci si doua" in the feminine and ends in "doi" in the masculine.
// The hundreds use the feminine table whatever the argument, because "suta" is itself feminine.
std::string GroupInWords(int n, bool feminine) {
    const int h = n / 100;
    const int r = n % 100;
    const char* const* units = feminine ? kUnitsFem : kUnitsMasc;
    std::string hundreds;
    if (h == 1)
        hundreds = "o suta";
    else if (h > 1)
        hundreds = std::string(kUnitsFem[h]) + " sute";
    std::string rest;
    if (r >= 1 && r <= 9)
        rest = units[r];
    else if (r >= 10 && r <= 19)
        rest = kTeens[r - 10];
    else if (r >= 20) {
        rest = kTens[r / 10];
        if (r % 10 > 0) rest += std::string(" si ") + units[r % 10];
    }
    if (hundreds.empty()) return rest;
    if (rest.empty()) return hundreds;
    return hundreds + " " + rest;
}

// One takes the article instead of the numeral ("un leu", "o mie"). Counts below 20 stand directly
// before the plural, and larger ones are joined to it by "de", as in "douazeci de lei".
std::string CountWithNoun(int n, const char* singular, const char* plural, bool feminine) {
    if (n <= 0) return "";
    if (n == 1) return std::string(feminine ? "o " : "un ") + singular;
    return GroupInWords(n, feminine) + (n < 20 ? " " : " de ") + plural;
}

}  // namespace

std::string FormatLei(double x) {
    if (Unshowable(x)) return "EROARE CALCUL";
    return FormatNumber(x, 2, 2, true) + " lei";
}

std::string FormatMoney(double x) {
    if (Unshowable(x)) return "EROARE";
    return FormatNumber(x, 2, 2, true);
}

// Without a size limit, a very large quantity can reach the second conversion in FixedDigits.
std::string FormatQuantity(double x) {
    if (!std::isfinite(x)) return "EROARE";
    return FormatNumber(x, 0, 3, true);
}

std::string FormatPercent(double x) {
    if (!std::isfinite(x)) return "EROARE";
    return FormatNumber(x, 0, 2, false);
}

// The sign is dropped, so a caller that needs it must show it elsewhere. An empty result tells the
// caller that there is nothing to print in words.
std::string AmountInWords(double x) {
    if (!std::isfinite(x)) return "";
    const double ax = std::fabs(x);
    // The small addition lifts amounts a hair under a whole leu: 2.9995 counts as 3 lei, and the
    // remainder of -0.05 cents rounds to none.
    const double leiWhole = std::trunc(ax + 0.001);
    // Tested before the cast, so the conversion to an integer stays in range.
    if (leiWhole > 999000000.0) return "";
    int64_t lei = static_cast<int64_t>(leiWhole);
    // Halves go to the even cent here (the rounding mode of the platform).
    int64_t bani = static_cast<int64_t>(std::nearbyint((ax - leiWhole) * 100.0));
    // Rounding the cents can fill a whole leu: 5.998 gives 5 lei and 100 bani, which become 6 lei
    // and 0 bani. The limit is tested again below because this carry can pass it.
    if (bani > 99) {
        bani -= 100;
        lei += 1;
    }
    if (bani < 0) bani = 0;
    if (lei > 999000000) return "";
    if (lei == 0 && bani == 0) return "Zero lei";

    // 1002003 splits into 1, 2 and 3 and reads "Un milion doua mii trei lei".
    const int millions = static_cast<int>(lei / 1000000);
    const int thousands = static_cast<int>((lei % 1000000) / 1000);
    const int units = static_cast<int>(lei % 1000);
    std::string text = CountWithNoun(millions, "milion", "milioane", false);
    auto append = [&text](const std::string& part) {
        if (!text.empty()) text += ' ';
        text += part;
    };
    // Empty groups are skipped, as an appended empty part would leave a stray blank.
    if (thousands > 0) append(CountWithNoun(thousands, "mie", "mii", true));
    // Without units the noun is still needed, so 2000 ends in "de lei". Below one leu the text
    // starts from "zero lei", to which the cents are added.
    if (units > 0)
        append(CountWithNoun(units, "leu", "lei", false));
    else if (lei > 0)
        text += " de lei";
    else
        text = "zero lei";
    if (bani > 0) text += " si " + CountWithNoun(static_cast<int>(bani), "ban", "bani", false);
    // The word tables hold plain ASCII letters, so the first byte is a whole letter and
    // subtracting 32 makes it a capital.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 32);
    return text;
}

// Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so a two-byte letter
// with a diacritic has length 1.
std::size_t TextLength(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string PadLeft(std::string_view text, std::size_t width) {
    const std::size_t len = TextLength(text);
    // Returning here also keeps the unsigned subtraction below from wrapping around.
    if (len >= width) return std::string(text);
    return std::string(width - len, ' ') + std::string(text);
}

std::string JustifyPair(std::string_view left, std::string_view right, std::size_t width) {
    const std::size_t used = TextLength(left) + TextLength(right);
    // Compared by addition because the sizes are unsigned. Texts of 5 and 4 characters in a width
    // of 12 get 3 blanks; in a width of 9 they get one and the result is 10 long.
    const std::size_t blanks = used + 1 > width ? 1 : width - used;
    return std::string(left) + std::string(blanks, ' ') + std::string(right);
}

}  // namespace kv
