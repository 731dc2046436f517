/*
 * Trims, compares, converts and escapes text without using the locale or any shared state. The
 * case and trimming helpers look at single bytes, and the UTF-8 ones find characters by skipping
 * continuation bytes (binary 10xxxxxx). They do not check that the text is well-formed UTF-8.
 */
#include "platform/Text.h"

#include <charconv>

namespace kv {
namespace {

char LowerChar(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char UpperChar(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsControlOrBlank(char c) {
    // Where plain char is signed, bytes from 0x80 up are negative; without the cast they would
    // count as blanks and diacritics would be trimmed off.
    return static_cast<unsigned char>(c) <= ' ';
}

}  // namespace

std::string Trim(std::string_view s, std::string_view chars) {
    const size_t b = s.find_first_not_of(chars);
    // Text made up only of `chars` ends here, since the length below needs a real first and last
    // position.
    if (b == std::string_view::npos) return std::string();
    const size_t e = s.find_last_not_of(chars);
    return std::string(s.substr(b, e - b + 1));
}

std::string TrimControl(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsControlOrBlank(s[b])) ++b;
    while (e > b && IsControlOrBlank(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

bool IsBlank(std::string_view s, std::string_view chars) {
    return s.find_first_not_of(chars) == std::string_view::npos;
}

bool IsBlankControl(std::string_view s) {
    for (char c : s)
        if (!IsControlOrBlank(c)) return false;
    return true;
}

std::string LowerAscii(std::string s) {
    for (char& c : s) c = LowerChar(c);
    return s;
}

std::string UpperAscii(std::string s) {
    for (char& c : s) c = UpperChar(c);
    return s;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    // Equal lengths also keep the index into `b` within range.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerChar(a[i]) != LowerChar(b[i])) return false;
    return true;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    // substr stops at the end of `s`, so a text shorter than the prefix simply compares unequal.
    return s.substr(0, prefix.size()) == prefix;
}

std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

size_t Utf8Length(std::string_view text) {
    size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

std::string Utf8Prefix(std::string_view text, size_t count) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // Cuts where the next character starts, never inside one: for "ață" and count 2 that
            // is byte 3, after one byte for "a" and two for "ț".
            if (chars == count) return std::string(text.substr(0, i));
            ++chars;
        }
    }
    return std::string(text);
}

bool ParseInt64(std::string_view s, std::int64_t& out) {
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first character it cannot use, so "12x" is refused only by the
    // comparison of `end`.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return false;
    out = v;
    return true;
}

// A single pass never sees its own output, so "<" becomes "&lt;" and its "&" is not escaped again.
std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Applies the same test as Utf8Length; a change to one has to be made in both.
std::size_t Utf8CharCount(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // Example: U+0103 gives 0xC0 | 4 and 0x80 | 3, the bytes C4 83.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace kv
