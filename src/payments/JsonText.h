// Reading and writing JSON as text, the way the network terminals' replies
// are read and their requests built: a member is found by searching the text
// for its quoted name, nothing is parsed, nothing is decoded, and the getters
// never fail (a missing or malformed member gives an empty text or 0).
//
// The search is for `"name":` with no blanks, case-sensitive, anywhere in the
// document: the first occurrence wins, whatever its depth. The leading quote
// is part of the search, so "subamount" never answers for "amount".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {
// Their own namespace: host/JsonReply.h has a JsonEscape of its own for the
// service's replies (it also escapes tabs and other control characters).
namespace jsontext {

// The text after `"name":"` up to the next double quote (escapes are not
// decoded, so an escaped quote ends the value); empty when the member or the
// closing quote is missing, or when the value is not written right after the
// colon as a string.
std::string JsonStrValue(std::string_view AText, std::string_view AName);
// The run of digits and "-" right after `"name":` as a signed 64-bit number;
// 0 when the member is missing, the run is empty or no valid number (a
// quoted value, a blank after the colon). A decimal gives its whole part.
std::int64_t JsonIntValue(std::string_view AText, std::string_view AName);
// The run of digits, "+", "-", ".", "E" and "e" right after `"name":` as a
// decimal number with "." as the separator, whatever the locale; 0 when it
// is missing or no valid number.
double JsonFloatValue(std::string_view AText, std::string_view AName);

// For the inside of a JSON string: backslash, double quote, CR and LF become
// \\ \" \r \n; other control characters are left as they are.
std::string JsonEscape(std::string_view AValue);
// Only backslash and double quote are escaped.
std::string JsonEscapeQuotes(std::string_view AValue);

}  // namespace jsontext
}  // namespace kv
