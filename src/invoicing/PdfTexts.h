// The texts of amounts and table cells on the printed documents (closing
// report, cash disposition, invoice): money with the process's separators,
// quantities, VAT percentages, amounts in Romanian words and the padding of
// the fixed-pitch invoice table.
//
// Separators are those of the locale the service's environment names
// (LC_ALL, LC_NUMERIC or LANG): a Romanian system prints "1.486,75 lei", the
// C locale "1,486.75 lei". Digits are rounded half away from zero, as shop
// staff count.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// "#,##0.00" + " lei"; "EROARE CALCUL" for NaN, infinity or |x| > 1000000000.
std::string FormatLei(double x);
// "#,##0.00"; "EROARE" under the same three conditions.
std::string FormatMoney(double x);
// "#,##0.###" (no size limit); "EROARE" for NaN or infinity.
std::string FormatQuantity(double x);
// "0.##": up to two decimals, no grouping (VAT percentages).
std::string FormatPercent(double x);

// The amount in Romanian words without diacritics ("O mie un leu", "Zero lei
// si un ban"); the sign is ignored. Empty for NaN, infinity and amounts of
// 999000001 lei or more.
std::string AmountInWords(double x);

// Lengths count characters (UTF-8 code points), so names with diacritics
// line up in the fixed-pitch table.
std::size_t TextLength(std::string_view text);
// `text` preceded by blanks up to `width`; a longer text is returned whole.
std::string PadLeft(std::string_view text, std::size_t width);
// left, at least one blank, right: `width` characters when both fit.
std::string JustifyPair(std::string_view left, std::string_view right, std::size_t width);

}  // namespace kv
