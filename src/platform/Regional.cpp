#include "platform/Regional.h"

#include <langinfo.h>
#include <locale.h>

#include <cmath>
#include <cstdio>
#include <string_view>

namespace kv {

namespace {

char RadixOf(locale_t loc) {
    if (loc == static_cast<locale_t>(0)) return '.';
    const char* radix = nl_langinfo_l(RADIXCHAR, loc);
    char c = (radix && radix[0] && !radix[1]) ? radix[0] : '.';
    freelocale(loc);
    return c;
}

}  // namespace

char DecimalSeparatorOf(const std::string& localeName) {
    return RadixOf(newlocale(LC_NUMERIC_MASK, localeName.c_str(), static_cast<locale_t>(0)));
}

char DecimalSeparator() {
    // "" asks the C library for the locale the environment names.
    static const char separator = DecimalSeparatorOf("");
    return separator;
}

TNumberSeparators NumberSeparatorsOf(const std::string& localeName) {
    TNumberSeparators s{".", ""};
    const locale_t loc = newlocale(LC_NUMERIC_MASK, localeName.c_str(), static_cast<locale_t>(0));
    if (loc != static_cast<locale_t>(0)) {
        const char* dec = nl_langinfo_l(RADIXCHAR, loc);
        const char* thou = nl_langinfo_l(THOUSEP, loc);
        if (dec && *dec) s.Decimal = dec;
        if (thou && *thou) s.Thousands = thou;
        freelocale(loc);
    }
    if (s.Thousands.empty() || s.Thousands == s.Decimal) s.Thousands = s.Decimal == "," ? "." : ",";
    return s;
}

std::string FormatDecimal(double value, int maxDecimals, char separator) {
    if (maxDecimals < 0) maxDecimals = 0;
    if (maxDecimals > 15) maxDecimals = 15;
    if (!std::isfinite(value)) return value != value ? "NaN" : (value < 0 ? "-INF" : "INF");
    // Rounded half away from zero on the decimal digits, as people read
    // them: 1.005 is stored a hair below, and a plain %.2f would give 1.00.
    const double scale = std::pow(10.0, maxDecimals);
    double scaled = value * scale;
    double rounded = std::round(scaled);
    // Correct for the representation error of values that are decimal halves.
    if (std::fabs(scaled - rounded) > 0.5 - 1e-9 && std::fabs(scaled - rounded) < 0.5 + 1e-9)
        rounded = scaled < 0 ? std::floor(scaled) : std::ceil(scaled);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", maxDecimals, rounded / scale);
    std::string_view digits(buf);
    if (digits.find('.') != std::string_view::npos) {
        while (digits.back() == '0') digits.remove_suffix(1);
        if (digits.back() == '.') digits.remove_suffix(1);
    }
    if (digits == "-0") return "0";
    std::string text(digits);
    if (auto d = text.find('.'); d != std::string::npos) text[d] = separator;
    return text;
}

}  // namespace kv
