/*
 * Compiles a pattern once with PCRE2 and runs it over subjects for searching, whole matches and
 * replacing. The constructor leaves either a compiled pattern or an error text; without the
 * pattern the other methods report failure instead of throwing. Search and FullMatch differ in the
 * options they hand to Run, which turns PCRE2's offsets into captures.
 */
#include "platform/Regex.h"

// Must stand before the include: it makes the plain pcre2_ names mean the 8-bit library, whose
// code type is the one the header declares.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace kv {
namespace {

using TMatchData = std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)>;

// An empty view may carry no pointer, which PCRE2 refuses even for no bytes.
PCRE2_SPTR Bytes(std::string_view s) {
    return reinterpret_cast<PCRE2_SPTR>(s.data() ? s.data() : "");
}

}  // namespace

void TRegex::TCodeFree::operator()(pcre2_real_code_8* code) const {
    pcre2_code_free(code);
}

TRegex::TRegex(std::string_view pattern, unsigned flags) {
    uint32_t options = 0;
    if (flags & rxCaseless) options |= PCRE2_CASELESS;
    if (flags & rxUtf) options |= PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    int err = 0;
    PCRE2_SIZE errOffset = 0;
    FCode.reset(pcre2_compile(Bytes(pattern), pattern.size(), options, &err, &errOffset, nullptr));
    if (!FCode) {
        PCRE2_UCHAR text[256] = {};
        pcre2_get_error_message(err, text, sizeof text);
        FError = std::string(reinterpret_cast<const char*>(text)) + " (la pozitia " +
                 std::to_string(errOffset) + ")";
    }
}

TRegex::~TRegex() = default;

bool TRegex::Run(std::string_view subject, size_t start, unsigned options,
                 TRegexMatch& match) const {
    // Cleared before any check, so a failed run leaves no captures of an earlier one behind.
    match.clear();
    if (!FCode || start > subject.size()) return false;
    // Match data per call: the compiled pattern is shared, this is not.
    TMatchData md(pcre2_match_data_create_from_pattern(FCode.get(), nullptr),
                  &pcre2_match_data_free);
    if (!md) return false;
    const int rc =
        pcre2_match(FCode.get(), Bytes(subject), subject.size(), start, options, md.get(), nullptr);
    // No match and a matching error, such as a resource limit reached, both end here as false.
    if (rc < 0) return false;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    const uint32_t pairs = pcre2_get_ovector_count(md.get());
    match.resize(pairs);
    // rc is the highest group that matched plus one. "(a)|(b)" on "a" gives rc 2 but three pairs,
    // so group 2 keeps its unmatched default; on "b" rc is 3 and group 1 is the unset pair skipped
    // below.
    for (uint32_t i = 0; i < pairs && i < static_cast<uint32_t>(rc); ++i) {
        if (ov[2 * i] == PCRE2_UNSET) continue;
        match[i].Matched = true;
        match[i].Offset = ov[2 * i];
        match[i].Text.assign(subject.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
    }
    return true;
}

bool TRegex::Search(std::string_view subject, TRegexMatch& match, size_t start) const {
    return Run(subject, start, 0, match);
}

bool TRegex::FullMatch(std::string_view subject, TRegexMatch& match) const {
    return Run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED, match);
}

std::optional<std::string> TRegex::Replace(std::string_view subject, std::string_view replacement,
                                           bool all) const {
    if (!FCode) return std::nullopt;
    // A first guess at the size; 64 spare bytes let small growth fit without a second pass.
    std::string out(subject.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Goes in as the room available. It comes back as the result's length without the closing
        // zero or, when the room was too small, as the size needed with that zero, so the second
        // attempt fits.
        PCRE2_SIZE outLen = out.size();
        const int rc =
            pcre2_substitute(FCode.get(), Bytes(subject), subject.size(), 0,
                             (all ? PCRE2_SUBSTITUTE_GLOBAL : 0) | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH,
                             nullptr, nullptr, Bytes(replacement), replacement.size(),
                             reinterpret_cast<PCRE2_UCHAR*>(out.data()), &outLen);
        if (rc >= 0) {
            out.resize(outLen);
            return out;
        }
        if (rc != PCRE2_ERROR_NOMEMORY) break;
        out.assign(outLen, '\0');  // the length needed, then once more
    }
    return std::nullopt;
}

}  // namespace kv
