/*
 * Picks single values out of JSON text by plain search, and escapes text for building it. The
 * getters ask ValueStart for the offset just past the colon and take the value from there; the two
 * number getters cut a run of permitted characters with RunOf and accept it only when from_chars
 * uses it up whole. No state is kept between calls.
 */
#include "payments/JsonText.h"

#include <charconv>

namespace kv::jsontext {
namespace {

// Where the value of `"name":` starts, or npos.
std::size_t ValueStart(std::string_view AText, std::string_view AName) {
    std::string key;
    key.reserve(AName.size() + 3);
    key += '"';
    key += AName;
    key += "\":";
    const std::size_t at = AText.find(key);
    return at == std::string_view::npos ? at : at + key.size();
}

// AStart may equal the text's size, when the colon is its last character: the loop then does not
// run, and substr gives an empty view instead of throwing.
std::string_view RunOf(std::string_view AText, std::size_t AStart, std::string_view AChars) {
    std::size_t end = AStart;
    while (end < AText.size() && AChars.find(AText[end]) != std::string_view::npos) ++end;
    return AText.substr(AStart, end - AStart);
}

}  // namespace

std::string JsonStrValue(std::string_view AText, std::string_view AName) {
    std::size_t start = ValueStart(AText, AName);
    if (start == std::string_view::npos || start >= AText.size() || AText[start] != '"') return {};
    ++start;
    const std::size_t end = AText.find('"', start);
    if (end == std::string_view::npos) return {};
    return std::string(AText.substr(start, end - start));
}

std::int64_t JsonIntValue(std::string_view AText, std::string_view AName) {
    const std::size_t start = ValueStart(AText, AName);
    if (start == std::string_view::npos) return 0;
    const std::string_view run = RunOf(AText, start, "0123456789-");
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), value);
    // The whole run must be used: "5-3" stops after the 5 and gives 0, as does a number too big
    // for 64 bits. For 12.50 the run is just "12", so the result is 12.
    if (ec != std::errc{} || end != run.data() + run.size()) return 0;
    return value;
}

double JsonFloatValue(std::string_view AText, std::string_view AName) {
    const std::size_t start = ValueStart(AText, AName);
    if (start == std::string_view::npos) return 0;
    std::string_view run = RunOf(AText, start, "0123456789+-.Ee");
    // from_chars takes no leading "+"; a single one is a valid sign here.
    if (run.size() > 1 && run[0] == '+' && run[1] != '-' && run[1] != '+') run.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), value);
    if (ec != std::errc{} || end != run.data() + run.size()) return 0;
    return value;
}

std::string JsonEscape(std::string_view AValue) {
    std::string out;
    out.reserve(AValue.size());
    for (char c : AValue) {
        // Each input character is looked at once and the result goes to a separate text, so the
        // added backslashes are not escaped again.
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string JsonEscapeQuotes(std::string_view AValue) {
    std::string out;
    out.reserve(AValue.size());
    for (char c : AValue) {
        // The backslash goes in ahead of the character it protects; CR and LF pass through
        // unchanged.
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace kv::jsontext
