// Small ASCII text helpers used across the stores, the fiscal side and the
// payment side. Every one of them works byte by byte on ASCII only: UTF-8
// bytes above 0x7F pass through unchanged, so Romanian diacritics are never
// altered or cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// The white space most inputs are trimmed of: blank, tab, CR and LF.
inline constexpr std::string_view kLineSpace = " \t\r\n";
// The same plus vertical tab and form feed (the C "isspace" set).
inline constexpr std::string_view kAnySpace = " \t\r\n\v\f";

// `s` without the leading and trailing characters listed in `chars`.
std::string Trim(std::string_view s, std::string_view chars = kLineSpace);
// `s` without leading and trailing bytes up to and including the blank
// (every control character counts as white space, NUL included).
std::string TrimControl(std::string_view s);

// True when `s` holds nothing but characters from `chars` (or is empty).
bool IsBlank(std::string_view s, std::string_view chars = kLineSpace);
// True when `s` holds no byte above the blank.
bool IsBlankControl(std::string_view s);

std::string LowerAscii(std::string s);
std::string UpperAscii(std::string s);
// Equal when compared without regard to ASCII letter case.
bool SameIgnoringCase(std::string_view a, std::string_view b);

bool StartsWith(std::string_view s, std::string_view prefix);

// Characters of UTF-8 text (bytes that do not continue a character).
size_t Utf8Length(std::string_view text);
// The code point's UTF-8 bytes appended to `out`.
void AppendUtf8(std::string& out, char32_t cp);
// The first `count` characters of UTF-8 text.
std::string Utf8Prefix(std::string_view text, size_t count);

// The whole of `s` as a decimal integer (a leading '-' allowed); false, with
// `out` untouched, when it is empty, holds anything else or is out of range.
bool ParseInt64(std::string_view s, std::int64_t& out);

// The number of characters of a UTF-8 text (its bytes other than
// continuation bytes): what an operator counts against a length limit.
std::size_t Utf8CharCount(std::string_view s);

// `text` with every CR and LF turned into a blank, so a value cannot start a
// new line of a line-based file.
std::string OneLine(std::string text);

// "&" to "&amp;", then "<", ">" and the double quote to their entities: text
// made safe inside HTML or XML content and attribute values.
std::string HtmlEscape(std::string_view text);

}  // namespace kv
