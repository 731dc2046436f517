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

// `value` with exactly `decimals` decimals (the "0.00" pattern for 2) and the
// separator given. Every amount the system prints is rounded by this one
// rule: half away from zero, on the value's decimal digits as people read
// them (the value to 15 significant digits, which every double holds
// exactly), so 2.625 is "2.63", 2.675 is "2.68" and -2.625 is "-2.63", though
// the binary values lie a hair above or below. A value that rounds to zero
// has no sign.
std::string FormatFixed(double value, int decimals, char separator);

// `value` with at most `maxDecimals` decimals (rounded as FormatFixed),
// trailing zeros and a bare separator dropped, the separator given: the
// "0.##" pattern for maxDecimals 2 (1.5 -> "1,5", 3 -> "3", 0.25 -> "0,25").
std::string FormatDecimal(double value, int maxDecimals, char separator);

}  // namespace kv
