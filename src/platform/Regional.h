// Regional number formats of the service's locale. The service does not
// switch the C library's locale (JSON, SQL and logs keep the point); these
// functions read the shop's locale from the environment instead (LC_ALL,
// then LC_NUMERIC, then LANG, as the C library resolves them), which the
// systemd unit carries.
#pragma once

#include <string>

namespace kv {

// The decimal separator of the service's locale, read once; '.' when the
// locale names none or is not installed.
char DecimalSeparator();

// The decimal separator of a named locale ("ro_RO.UTF-8"); '.' when the
// locale is not installed on this computer.
char DecimalSeparatorOf(const std::string& localeName);

// The decimal and thousands separators of a named locale, or with "" of the
// locale the environment names (read at every call). The point when the
// locale is not installed or names no decimal separator; its thousands
// separator, else the comma (the point when the comma is the decimal one).
struct TNumberSeparators {
    std::string Decimal;
    std::string Thousands;
};
TNumberSeparators NumberSeparatorsOf(const std::string& localeName);

// `value` with at most `maxDecimals` decimals (rounded half away from zero),
// trailing zeros and a bare separator dropped, the separator given: the
// "0.##" pattern for maxDecimals 2 (1.5 -> "1,5", 3 -> "3", 0.25 -> "0,25").
std::string FormatDecimal(double value, int maxDecimals, char separator);

}  // namespace kv
