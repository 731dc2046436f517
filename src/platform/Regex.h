// Regular expressions (PCRE2): compiled once, used by many threads at once.
// Patterns are Perl's; the subject is taken as bytes, or with Utf as UTF-8
// (bytes that are not valid UTF-8 then simply do not match, they raise no
// error).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// PCRE2's compiled pattern (8-bit code units), kept out of sight here.
struct pcre2_real_code_8;

namespace kv {

enum TRegexFlag : unsigned {
    rxCaseless = 1u << 0,  // letters match either case
    rxUtf = 1u << 1,       // the pattern and the subject are UTF-8
};

struct TRegexCapture {
    bool Matched = false;  // the group took part in the match
    size_t Offset = 0;     // in the subject, in bytes
    std::string Text;
};
// [0] the whole match, [n] group n.
using TRegexMatch = std::vector<TRegexCapture>;

class TRegex {
public:
    explicit TRegex(std::string_view pattern, unsigned flags = 0);
    ~TRegex();
    TRegex(const TRegex&) = delete;
    TRegex& operator=(const TRegex&) = delete;

    // False when the pattern did not compile; every use then finds nothing.
    bool Ok() const { return FCode != nullptr; }
    // Why it did not compile, with the offset in the pattern.
    const std::string& Error() const { return FError; }

    // The first match at or after `start`.
    bool Search(std::string_view subject, TRegexMatch& match, size_t start = 0) const;
    // A match of the whole subject.
    bool FullMatch(std::string_view subject, TRegexMatch& match) const;
    // The subject with every match (or only the first) replaced; "$1" in the
    // replacement stands for group 1, "$$" for "$". Nothing when the
    // replacement cannot be made (a bad group reference, or the pattern did
    // not compile).
    std::optional<std::string> Replace(std::string_view subject, std::string_view replacement,
                                       bool all = true) const;

private:
    bool Run(std::string_view subject, size_t start, unsigned options, TRegexMatch& match) const;

    struct TCodeFree {
        void operator()(pcre2_real_code_8* code) const;
    };
    std::unique_ptr<pcre2_real_code_8, TCodeFree> FCode;
    std::string FError;
};

}  // namespace kv
