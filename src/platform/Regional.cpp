#include "platform/Regional.h"

#include <langinfo.h>
#include <locale.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace kv {

namespace {

std::string EnvOrEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The C library keeps a few bytes for every newlocale() of a locale it reads
// from files rather than from its archive, even after freelocale(): a
// service that formats amounts for every document all day would grow by
// them. So each locale is opened once and kept, keyed by its name and by
// what resolves the name (the variables the C library reads for ""), so a
// changed environment is still followed. A handful of entries at most,
// closed when the process ends.
struct TOpenedLocales {
    std::mutex Lock;
    std::map<std::string, locale_t> ByKey;
    ~TOpenedLocales() {
        for (const auto& entry : ByKey) freelocale(entry.second);
    }
};

locale_t NumericLocale(const std::string& localeName) {
    static TOpenedLocales opened;
    std::string key = localeName;
    for (const char* var : {"LOCPATH", "LC_ALL", "LC_NUMERIC", "LANG"}) {
        key += '\0';
        key += EnvOrEmpty(var);
    }
    std::lock_guard guard(opened.Lock);
    auto it = opened.ByKey.find(key);
    if (it != opened.ByKey.end()) return it->second;
    const locale_t loc = newlocale(LC_NUMERIC_MASK, localeName.c_str(), static_cast<locale_t>(0));
    // A locale that is not installed is asked for again next time: it may
    // be installed by then.
    if (loc != static_cast<locale_t>(0)) opened.ByKey.emplace(std::move(key), loc);
    return loc;
}

}  // namespace

char DecimalSeparatorOf(const std::string& localeName) {
    const locale_t loc = NumericLocale(localeName);
    if (loc == static_cast<locale_t>(0)) return '.';
    const char* radix = nl_langinfo_l(RADIXCHAR, loc);
    return (radix && radix[0] && !radix[1]) ? radix[0] : '.';
}

char DecimalSeparator() {
    // "" asks the C library for the locale the environment names.
    static const char separator = DecimalSeparatorOf("");
    return separator;
}

TNumberSeparators NumberSeparatorsOf(const std::string& localeName) {
    TNumberSeparators s{".", ""};
    const locale_t loc = NumericLocale(localeName);
    if (loc != static_cast<locale_t>(0)) {
        const char* dec = nl_langinfo_l(RADIXCHAR, loc);
        const char* thou = nl_langinfo_l(THOUSEP, loc);
        if (dec && *dec) s.Decimal = dec;
        if (thou && *thou) s.Thousands = thou;
    }
    if (s.Thousands.empty() || s.Thousands == s.Decimal) s.Thousands = s.Decimal == "," ? "." : ",";
    return s;
}

std::string FormatFixed(double value, int decimals, char separator) {
    if (decimals < 0) decimals = 0;
    if (decimals > 15) decimals = 15;
    if (!std::isfinite(value)) return value != value ? "NaN" : (value < 0 ? "-INF" : "INF");
    // The magnitude's 15 significant digits and where the point goes.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(value));
    std::string digits(1, buf[0]);
    digits.append(buf + 2, 14);
    const int exponent = std::atoi(std::strchr(buf, 'e') + 1);
    int integerDigits = exponent + 1;
    if (integerDigits <= 0) {
        digits = std::string(static_cast<size_t>(-integerDigits), '0') + digits;
        integerDigits = 0;
    } else if (static_cast<size_t>(integerDigits) > digits.size()) {
        digits.append(static_cast<size_t>(integerDigits) - digits.size(), '0');
    }
    const size_t keep = static_cast<size_t>(integerDigits + decimals);
    if (digits.size() < keep + 1) digits.append(keep + 1 - digits.size(), '0');
    const bool up = digits[keep] >= '5';
    std::string kept = digits.substr(0, keep);
    if (up) {
        size_t i = kept.size();
        while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
        if (i == 0)
            kept = '1' + kept;
        else
            ++kept[i - 1];
    }
    const size_t integerLength = kept.size() - static_cast<size_t>(decimals);
    std::string integer = kept.substr(0, integerLength);
    const size_t firstDigit = integer.find_first_not_of('0');
    integer = firstDigit == std::string::npos ? "0" : integer.substr(firstDigit);
    std::string text = integer;
    if (decimals > 0) text += separator + kept.substr(integerLength);
    if (value < 0 && kept.find_first_not_of('0') != std::string::npos) text = '-' + text;
    return text;
}

std::string FormatDecimal(double value, int maxDecimals, char separator) {
    if (maxDecimals < 0) maxDecimals = 0;
    if (maxDecimals > 15) maxDecimals = 15;
    std::string text = FormatFixed(value, maxDecimals, '.');
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    if (auto d = text.find('.'); d != std::string::npos) text[d] = separator;
    return text;
}

}  // namespace kv
